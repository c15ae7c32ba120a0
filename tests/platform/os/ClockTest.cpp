/*
 * Tests the clock layer. A global scale shrinks waits and time-outs, and time-outs keep a floor. A
 * fake clock, installed by ScopedFakeClock, replaces the machine source for the tick count,
 * timeGetTime, the performance counter and the time-stamp counter, and Sleep only advances it. The
 * machine source is checked for monotonic, consistent readings and for holding a timer period
 * until it is ended.
 */
#include <gtest/gtest.h>

#include "platform/os/Clock.h"
#include "tests/support/TestEnv.h"

namespace {

class WaitScaleGuard {
public:
    // Saves the current scale and restores it on destruction, so each case leaves the global scale
    // as it found it.
    explicit WaitScaleGuard(double scale) : m_previous(os::WaitScale()) { os::SetWaitScale(scale); }
    ~WaitScaleGuard() { os::SetWaitScale(m_previous); }

private:
    double m_previous;
};

TEST(Clock, ScaledWaitMultipliesRoundsAndNeverGoesNegative) {
    struct Case {
        double scale;
        uint32_t ms;
        uint32_t expected;
    };
    // Results are rounded half to even: 0.5 x 5 = 2.5 gives 2 and 0.5 x 7 = 3.5 gives 4. Negative
    // products give 0, and 2 x 0xFFFFFFFF is clamped to 0xFFFFFFFF.
    const Case cases[] = {
        {1.0, 3000, 3000}, {0.01, 3000, 30}, {0.01, 1200, 12}, {0.0, 1200, 0},
        {-1.0, 1200, 0},   {0.5, 5, 2},      {0.5, 7, 4},      {2.0, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ms << " x " << c.scale);
        WaitScaleGuard scale(c.scale);
        EXPECT_EQ(os::ScaledWait(c.ms), c.expected);
    }
    // The guards restored the scale the test started with.
    EXPECT_EQ(os::WaitScale(), 1.0);
}

// A time-out is scaled as the waits are, but not below the floor the tests set, nor above itself.
TEST(Clock, ScaledTimeoutKeepsTheFloor) {
    // Traces: 0.05 x 3000 = 150 is raised to the 1000 floor; 0.05 x 200 = 10 is raised only to
    // 200, the time-out itself; 10 x 200 = 2000 is kept.
    const struct {
        double scale;
        uint32_t floor, ms, expected;
    } cases[] = {
        {0.05, 1000, 200, 200},  {0.05, 1000, 3000, 1000}, {0.05, 1000, 180000, 9000},
        {1.0, 1000, 3000, 3000}, {10.0, 1000, 200, 2000},  {0.05, 0, 3000, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ms << " x " << c.scale << ", floor " << c.floor);
        WaitScaleGuard scale(c.scale);
        os::SetTimeoutFloor(c.floor);
        EXPECT_EQ(os::ScaledTimeout(c.ms), c.expected);
    }
    // Puts back the floor the test environment uses for every other test.
    os::SetTimeoutFloor(support::TimeoutFloorMs);
}

TEST(Clock, FakeClockDrivesEverySourceAndSleepDoesNotWait) {
    support::ScopedFakeClock fake;
    fake->SetNowMs(0xFFFFFFFFull - 5);
    EXPECT_EQ(os::GetTickCount(), 0xFFFFFFFFu - 5);

    os::Sleep(10); // would be ten real milliseconds with the machine's clock
    // 0xFFFFFFFF - 5 + 10 = 2^32 + 4, and the 32-bit count keeps 4.
    EXPECT_EQ(os::GetTickCount(), 4u) << "the tick count wraps at 2^32";
    EXPECT_EQ(os::TimeGetTime(), 4u);
    EXPECT_EQ(fake->TotalSleptMs(), 10u);

    int64_t frequency = 0, counter = 0;
    ASSERT_TRUE(os::QueryPerformanceFrequency(frequency));
    ASSERT_TRUE(os::QueryPerformanceCounter(counter));
    // Counter divided by frequency gives whole seconds: (2^32 + 4) ms / 1000 = 4294967.
    EXPECT_EQ(counter / frequency, static_cast<int64_t>((0xFFFFFFFFull + 5) / 1000));

    fake->SetPerformanceCounterWorks(false);
    EXPECT_FALSE(os::QueryPerformanceCounter(counter));
    fake->SetHasTimeStampCounter(false);
    EXPECT_FALSE(os::Clock().HasTimeStampCounter());
}

TEST(Clock, FakeCountersCanMoveOnByThemselvesSoBusyWaitsEnd) {
    support::ScopedFakeClock fake;
    // Every counter read, of the performance counter or the time-stamp counter, moves the fake
    // time on. The frequency query does not.
    fake->SetAutoAdvanceNs(250000000); // a quarter second per read
    fake->SetTimeStampTicksPerSecond(3000000000);
    const uint64_t tsc0 = os::Clock().TimeStampCounter();
    int64_t start = 0, now = 0, frequency = 0;
    ASSERT_TRUE(os::QueryPerformanceFrequency(frequency));
    ASSERT_TRUE(os::QueryPerformanceCounter(start));
    int reads = 0;
    do {
        ASSERT_TRUE(os::QueryPerformanceCounter(now));
        ++reads;
    } while (now - start < frequency);
    const uint64_t tsc1 = os::Clock().TimeStampCounter();
    // Four reads of 0.25 s each bring now - start to one second.
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(tsc1 - tsc0, 4500000000u); // six reads from first to last: 1.5 s at 3 GHz
}

TEST(Clock, InstallingAndRemovingAFakeRestoresTheMachineClock) {
    os::IClockSource* machine = &os::Clock();
    {
        support::ScopedFakeClock fake;
        EXPECT_EQ(&os::Clock(), &fake.Clock());
    }
    EXPECT_EQ(&os::Clock(), machine);
}

TEST(Clock, MachineSourcesAreMonotonicAndAgree) {
    int64_t frequency = 0, c0 = 0, c1 = 0;
    ASSERT_TRUE(os::QueryPerformanceFrequency(frequency));
    // A frequency of 10^9 means the counter counts nanoseconds, so 2 ms is at least 2,000,000
    // below.
    EXPECT_EQ(frequency, 1000000000);
    const uint32_t tick0 = os::GetTickCount();
    ASSERT_TRUE(os::QueryPerformanceCounter(c0));
    os::Sleep(2);
    ASSERT_TRUE(os::QueryPerformanceCounter(c1));
    const uint32_t tick1 = os::GetTickCount();
    EXPECT_GE(c1 - c0, 2000000);
    EXPECT_GE(tick1 - tick0, 2u);
    EXPECT_LT(tick1 - tick0, 1000u);
#if defined(__x86_64__)
    if (os::Clock().HasTimeStampCounter()) {
        const uint64_t t0 = os::Clock().TimeStampCounter();
        EXPECT_GT(os::Clock().TimeStampCounter(), t0);
    }
#endif
}

TEST(Clock, TimerPeriodIsKeptUntilEnded) {
    const os::TimerCaps caps = os::TimeGetDevCaps();
    EXPECT_GE(caps.periodMin, 1u);
    EXPECT_GE(caps.periodMax, caps.periodMin);
    os::TimeBeginPeriod(caps.periodMin);
    // The period stays recorded until the matching TimeEndPeriod, which sets it back to 0.
    EXPECT_EQ(os::HeldTimerPeriod(), caps.periodMin);
    os::TimeEndPeriod(caps.periodMin);
    EXPECT_EQ(os::HeldTimerPeriod(), 0u);
}

} // namespace
