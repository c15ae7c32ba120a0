/*
 * Routes the program's time queries through one replaceable clock source, falling back to a
 * machine clock built on CLOCK_MONOTONIC and, on x86, the time-stamp counter. The free functions
 * read whatever SetClockSource last installed, at every call. Process-wide atomics also hold a
 * wait scale and a timeout floor, which ScaledWait and ScaledTimeout apply, and the timer period
 * last begun, which is only recorded.
 */
#include "platform/os/Clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define ZQ_HAS_RDTSC 1
#endif

namespace os {

namespace {

constexpr int64_t NanosecondsPerSecond = 1000000000;
constexpr int64_t NanosecondsPerMs = 1000000;

int64_t MonotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NanosecondsPerSecond + ts.tv_nsec;
}

class MachineClock final : public IClockSource {
public:
    // Milliseconds from the monotonic clock truncated to 32 bits, so the value wraps about every
    // 49.7 days; MultimediaTime reads the same clock.
    uint32_t TickCount() override { return static_cast<uint32_t>(MonotonicNs() / NanosecondsPerMs); }
    uint32_t MultimediaTime() override { return static_cast<uint32_t>(MonotonicNs() / NanosecondsPerMs); }
    bool PerformanceCounter(int64_t& value) override {
        value = MonotonicNs();
        return true;
    }
    // One tick per nanosecond, matching the units PerformanceCounter returns.
    bool PerformanceFrequency(int64_t& value) override {
        value = NanosecondsPerSecond;
        return true;
    }
    bool HasTimeStampCounter() override {
#ifdef ZQ_HAS_RDTSC
        // CPUID leaf 1 reports feature flags, and bit 4 of EDX is the time-stamp counter flag.
        constexpr unsigned CpuidFeatureLeaf = 1;
        constexpr unsigned EdxTimeStampBit = 1u << 4;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(CpuidFeatureLeaf, &eax, &ebx, &ecx, &edx))
            return false;
        return (edx & EdxTimeStampBit) != 0;
#else
        return false;
#endif
    }
    uint64_t TimeStampCounter() override {
#ifdef ZQ_HAS_RDTSC
        return __rdtsc();
#else
        return 0;
#endif
    }
    void Sleep(uint32_t ms) override {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        ts.tv_nsec = static_cast<long>(ms % 1000) * NanosecondsPerMs;
        // When a signal interrupts nanosleep, it writes the unslept remainder back into ts, so the
        // loop resumes with only what is left. For example, 1500 ms starts as 1 s and 500000000
        // ns.
        while (::nanosleep(&ts, &ts) != 0) {
        }
    }
};

MachineClock g_machineClock;
std::atomic<IClockSource*> g_source{nullptr};
std::atomic<double> g_waitScale{1.0};
std::atomic<uint32_t> g_timeoutFloor{0};
std::atomic<uint32_t> g_heldPeriod{0};

} // namespace

IClockSource& Clock() {
    IClockSource* source = g_source.load();
    return source ? *source : g_machineClock;
}

void SetClockSource(IClockSource* source) {
    g_source.store(source);
}

uint32_t GetTickCount() {
    return Clock().TickCount();
}

uint32_t TimeGetTime() {
    return Clock().MultimediaTime();
}

bool QueryPerformanceCounter(int64_t& value) {
    return Clock().PerformanceCounter(value);
}

bool QueryPerformanceFrequency(int64_t& value) {
    return Clock().PerformanceFrequency(value);
}

void Sleep(uint32_t ms) {
    Clock().Sleep(ms);
}

// Rounds ms times the scale to a whole number: 100 at scale 0.5 gives 50, a zero or negative scale
// gives 0, and results past the 32-bit range clamp to 0xFFFFFFFF.
uint32_t ScaledWait(uint32_t ms) {
    const double scaled = std::nearbyint(static_cast<double>(ms) * g_waitScale.load());
    if (!(scaled > 0)) // also catches NaN
        return 0;
    if (scaled >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(scaled);
}

uint32_t ScaledTimeout(uint32_t ms) {
    // The floor keeps a shrunken timeout from dropping too low, but never raises it above the
    // unscaled ms. With floor 200 and scale 0.01, 1000 gives max(10, 200) = 200 and 50 gives 50. A
    // scale above 1 passes through, so 1000 at scale 3 gives 3000.
    return std::max(ScaledWait(ms), std::min(ms, g_timeoutFloor.load()));
}

void SetTimeoutFloor(uint32_t ms) {
    g_timeoutFloor.store(ms);
}

void SetWaitScale(double factor) {
    g_waitScale.store(factor);
}

double WaitScale() {
    return g_waitScale.load();
}

TimerCaps TimeGetDevCaps() {
    // The Linux timers have no coarse period to raise; report the finest one the program could ask for.
    return TimerCaps{1, 1000000};
}

// Only the latest period is kept; nested calls are not counted.
void TimeBeginPeriod(uint32_t ms) {
    g_heldPeriod.store(ms);
}

void TimeEndPeriod(uint32_t ms) {
    // Clears the held period only when ms matches it: after Begin(1), Begin(5), End(1), the held
    // value stays 5.
    uint32_t expected = ms;
    g_heldPeriod.compare_exchange_strong(expected, 0);
}

uint32_t HeldTimerPeriod() {
    return g_heldPeriod.load();
}

} // namespace os
