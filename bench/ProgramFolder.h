#pragma once

// For benchmarks that run the log system or the board link: the program folder and the log viewer's folder
// point at a temporary folder of the benchmark's own (never beside the binary), made once per process and
// removed at exit, after the log system has ended.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/ProgramDir.h"

namespace bench {

inline void UseOwnProgramFolder()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static char pattern[] = "/tmp/zq-bench-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern)) {
            ::setenv("ZUDORAQV3_HOME", dir, 1);
            ::setenv("ZUDORAQV3_LOGVIEWER_DIR", (std::string(dir) + "/logviewer").c_str(), 1);
            std::atexit([] {
                core::TerminateLogSystem();
                std::error_code ignored;
                std::filesystem::remove_all(pattern, ignored);
            });
        }
        os::ResetProgramDirCache();
    });
}

// The benchmark's own program folder, and a program clock that is ready before anything is measured.
inline void PrepareProgram()
{
    UseOwnProgramFolder();
    // The clock calibrates by busy-waiting; the performance counter needs none.
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::PerformanceCounter));
}

} // namespace bench
