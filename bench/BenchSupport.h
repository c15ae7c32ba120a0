#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/LogRT.h"

namespace bench {

// A folder of the benchmark's own for its files and logs, never beside the binary; it also becomes the
// program folder ($ZUDORAQV3_HOME). It is removed with everything in it when the benchmark ends, after the
// log system has stopped writing there.
inline const std::string& WorkDir()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        std::string path = made ? made : std::filesystem::temp_directory_path().string();
        ::setenv("ZUDORAQV3_HOME", path.c_str(), 1);
        if (made) {
            // A plain array: it must still hold the name when the exit handler runs, after the statics.
            static char removeAtExit[4096];
            std::snprintf(removeAtExit, sizeof removeAtExit, "%s", made);
            std::atexit([] {
                core::TerminateLogSystem();
                std::error_code ignored;
                std::filesystem::remove_all(removeAtExit, ignored);
            });
        }
        return path;
    }();
    return dir;
}

} // namespace bench
