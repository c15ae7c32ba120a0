#pragma once

#include <cstdint>

namespace os {

// The raw time sources of the machine, behind one interface so that tests can drive time.
class IClockSource {
public:
    virtual ~IClockSource() = default;
    // Milliseconds since boot, wrapping at 2^32.
    virtual uint32_t TickCount() = 0;
    // The multimedia timer's milliseconds.
    virtual uint32_t MultimediaTime() = 0;
    virtual bool PerformanceCounter(int64_t& value) = 0;
    virtual bool PerformanceFrequency(int64_t& value) = 0;
    virtual bool HasTimeStampCounter() = 0;
    virtual uint64_t TimeStampCounter() = 0;
    virtual void Sleep(uint32_t ms) = 0;
};

// The source in use: the machine's, unless a test installed its own.
IClockSource& Clock();
// Installs a source (not owned); nullptr restores the machine's.
void SetClockSource(IClockSource* source);

uint32_t GetTickCount();
uint32_t TimeGetTime();
bool QueryPerformanceCounter(int64_t& value);
bool QueryPerformanceFrequency(int64_t& value);
void Sleep(uint32_t ms);

// The system's fixed waits (1200 ms, 3000 ms and the like) pass through here so that tests can scale them.
uint32_t ScaledWait(uint32_t ms);
void SetWaitScale(double factor);
double WaitScale();
// A time-out: the longest wait for what a working board gives at once (a reply, the end of a write). It is
// scaled as the fixed waits are, but not below the floor (nor above ms): scaled to a few milliseconds, it would
// end waits that a loaded machine, or a sanitizer build, takes longer to serve. The floor is 0 unless set (the
// program's time-outs are its own); tests that scale the waits set it.
uint32_t ScaledTimeout(uint32_t ms);
void SetTimeoutFloor(uint32_t ms);

// Multimedia-timer resolution held for the life of the program.
struct TimerCaps {
    uint32_t periodMin;
    uint32_t periodMax;
};
TimerCaps TimeGetDevCaps();
void TimeBeginPeriod(uint32_t ms);
void TimeEndPeriod(uint32_t ms);
// The period last begun and not yet ended (0 when none); the Linux timers need no period, so it is only kept.
uint32_t HeldTimerPeriod();

} // namespace os
