#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// A folder of the benchmark's own for its files and logs, never beside the binary; it also becomes the
// program folder ($ZUDORAQV3_HOME).
inline const std::string& WorkDir()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        std::string path = made ? made : std::filesystem::temp_directory_path().string();
        ::setenv("ZUDORAQV3_HOME", path.c_str(), 1);
        return path;
    }();
    return dir;
}

} // namespace bench
