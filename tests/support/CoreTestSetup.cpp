#include <gtest/gtest.h>

#include "core/LogRT.h"
#include "core/SystemRT.h"

namespace {

// Test binaries that use the core read the clock through the performance counter: the default time-stamp
// clock calibrates by busy-waiting a second, which every test process would pay at its first log line.
// Tests of the clock modes set the mode they test.
class CoreTestEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { core::SetProgramClockMode(static_cast<int>(core::ClockMode::PerformanceCounter)); }
    void TearDown() override { core::ResetLogSystemForTests(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CoreTestEnvironment);

} // namespace
