#pragma once

#include <cstdint>
#include <mutex>

#include "platform/os/Clock.h"

namespace support {

// A clock whose time moves only when the test says so: Advance, or Sleep (which returns at once).
// Every source derives from one nanosecond count, so they all agree with each other.
class FakeClock final : public os::IClockSource {
public:
    static constexpr int64_t PerformanceFrequencyHz = 1000000;

    void Advance(uint32_t ms);
    void AdvanceNs(int64_t ns);
    // Puts the clock at a given millisecond count (for example just below the 32-bit wrap).
    void SetNowMs(uint64_t ms);
    uint64_t NowMs() const;
    // Each read of the performance counter or the time-stamp counter moves time on by this much, so that
    // code busy-waiting on a counter comes to an end (0, the default, keeps time still).
    void SetAutoAdvanceNs(int64_t ns);
    void SetHasTimeStampCounter(bool present);
    void SetTimeStampTicksPerSecond(uint64_t ticks);
    void SetPerformanceCounterWorks(bool works);
    // The milliseconds that Sleep was asked for, in all.
    uint64_t TotalSleptMs() const;

    uint32_t TickCount() override;
    uint32_t MultimediaTime() override;
    bool PerformanceCounter(int64_t& value) override;
    bool PerformanceFrequency(int64_t& value) override;
    bool HasTimeStampCounter() override;
    uint64_t TimeStampCounter() override;
    void Sleep(uint32_t ms) override;

private:
    int64_t ReadAndAdvance();

    mutable std::mutex m_mutex;
    int64_t m_nowNs = 0;
    int64_t m_autoAdvanceNs = 0;
    uint64_t m_tscPerSecond = 2000000000;
    uint64_t m_sleptMs = 0;
    bool m_hasTsc = true;
    bool m_counterWorks = true;
};

// Installs a FakeClock for the life of the guard and puts back the clock that was in use before.
class ScopedFakeClock {
public:
    ScopedFakeClock();
    ~ScopedFakeClock();
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

    FakeClock& Clock() { return m_clock; }
    FakeClock* operator->() { return &m_clock; }

private:
    FakeClock m_clock;
    os::IClockSource* m_previous;
};

} // namespace support
