#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// A folder of the benchmark's own for its files and logs, never beside the binary; it also becomes the
// program folder ($ZUDORAQV3_HOME). It goes, with everything in it, when the process ends.
inline const std::string& WorkDir()
{
    struct OwnFolder {
        OwnFolder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "zq-bench-XXXXXX").string();
            const char* made = ::mkdtemp(pattern.data());
            owned = made != nullptr;
            path = made ? made : std::filesystem::temp_directory_path().string();
            ::setenv("ZUDORAQV3_HOME", path.c_str(), 1);
        }
        ~OwnFolder()
        {
            std::error_code ignored;
            if (owned)
                std::filesystem::remove_all(path, ignored);
        }
        OwnFolder(const OwnFolder&) = delete;
        OwnFolder& operator=(const OwnFolder&) = delete;

        std::string path;
        bool owned = false;
    };
    static const OwnFolder folder;
    return folder.path;
}

} // namespace bench
