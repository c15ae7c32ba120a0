/*
 * Implements a test clock whose sources all derive from one nanosecond count under one mutex.
 * Setters move or configure that count, and counter reads go through ReadAndAdvance so each read
 * can step time on. ScopedFakeClock installs itself as the process clock source for its lifetime.
 */
#include "tests/support/FakeClock.h"

namespace support {

namespace {

constexpr int64_t NsPerMs = 1000000;
constexpr int64_t NsPerSecond = 1000000000;

} // namespace

void FakeClock::Advance(uint32_t ms) {
    AdvanceNs(static_cast<int64_t>(ms) * NsPerMs);
}

void FakeClock::AdvanceNs(int64_t ns) {
    std::scoped_lock lock(m_mutex);
    m_nowNs += ns;
}

void FakeClock::SetNowMs(uint64_t ms) {
    std::scoped_lock lock(m_mutex);
    m_nowNs = static_cast<int64_t>(ms) * NsPerMs;
}

uint64_t FakeClock::NowMs() const {
    std::scoped_lock lock(m_mutex);
    return static_cast<uint64_t>(m_nowNs / NsPerMs);
}

void FakeClock::SetAutoAdvanceNs(int64_t ns) {
    std::scoped_lock lock(m_mutex);
    m_autoAdvanceNs = ns;
}

void FakeClock::SetHasTimeStampCounter(bool present) {
    std::scoped_lock lock(m_mutex);
    m_hasTsc = present;
}

void FakeClock::SetTimeStampTicksPerSecond(uint64_t ticks) {
    std::scoped_lock lock(m_mutex);
    m_tscPerSecond = ticks;
}

void FakeClock::SetPerformanceCounterWorks(bool works) {
    std::scoped_lock lock(m_mutex);
    m_counterWorks = works;
}

uint64_t FakeClock::TotalSleptMs() const {
    std::scoped_lock lock(m_mutex);
    return m_sleptMs;
}

// Takes no lock of its own, since each caller already holds m_mutex. It returns the time before
// the step, so the first read sees the time that was set.
int64_t FakeClock::ReadAndAdvance() {
    const int64_t now = m_nowNs;
    m_nowNs += m_autoAdvanceNs;
    return now;
}

uint32_t FakeClock::TickCount() {
    std::scoped_lock lock(m_mutex);
    // Keeps only the low 32 bits of the milliseconds, so it wraps as a tick count does:
    // SetNowMs(4294967301) reads 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(m_nowNs / NsPerMs));
}

uint32_t FakeClock::MultimediaTime() {
    return TickCount();
}

bool FakeClock::PerformanceCounter(int64_t& value) {
    std::scoped_lock lock(m_mutex);
    if (!m_counterWorks)
        return false;
    // With PerformanceFrequencyHz at 1000000 the divisor is 1000, so the counter counts
    // microseconds: 2500000 ns reads as 2500.
    value = ReadAndAdvance() / (NsPerSecond / PerformanceFrequencyHz);
    return true;
}

bool FakeClock::PerformanceFrequency(int64_t& value) {
    std::scoped_lock lock(m_mutex);
    if (!m_counterWorks)
        return false;
    value = PerformanceFrequencyHz;
    return true;
}

bool FakeClock::HasTimeStampCounter() {
    std::scoped_lock lock(m_mutex);
    return m_hasTsc;
}

uint64_t FakeClock::TimeStampCounter() {
    std::scoped_lock lock(m_mutex);
    if (!m_hasTsc)
        return 0;
    // Widened to 128 bits so that nanoseconds times ticks per second cannot overflow. At the
    // default 2000000000 ticks per second, 1000 ns gives 2000 ticks.
    const auto ns = static_cast<unsigned __int128>(ReadAndAdvance());
    return static_cast<uint64_t>(ns * m_tscPerSecond / NsPerSecond);
}

void FakeClock::Sleep(uint32_t ms) {
    std::scoped_lock lock(m_mutex);
    m_sleptMs += ms;
    m_nowNs += static_cast<int64_t>(ms) * NsPerMs;
}

ScopedFakeClock::ScopedFakeClock() : m_previous(&os::Clock()) {
    os::SetClockSource(&m_clock);
}

ScopedFakeClock::~ScopedFakeClock() {
    os::SetClockSource(m_previous);
}

} // namespace support
