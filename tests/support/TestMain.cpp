#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/ProgramDir.h"
#include "platform/os/Thread.h"

int main(int argc, char** argv)
{
    // Every test binary works in a program folder of its own, never beside the binary.
    char pattern[] = "/tmp/zq-test-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir)
        ::setenv("ZUDORAQV3_HOME", dir, 1);
    os::SetMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
