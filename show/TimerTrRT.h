#pragma once

// The beat timer: a thread of its own that calls its OnTimer on the main thread once per interval. Due
// times advance by whole intervals, so a beat that the main thread serves late does not shift the next ones.

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/os/Event.h"
#include "platform/os/Thread.h"

namespace show {

class TTimerTr final : public os::TThread {
public:
    // A beat may fire this many milliseconds before it is due.
    static constexpr int32_t EarlyMs = 5;
    // The longest the thread sleeps between looks at the clock.
    static constexpr uint32_t PollMs = 10;

    // The thread starts at once when startRunning is set.
    TTimerTr(bool startRunning, uint32_t intervalMs, std::function<void()> onTimer);
    // Stops the thread and waits for it; on the main thread the wait keeps serving the calls the thread
    // makes there, so a beat in flight finishes first.
    ~TTimerTr() override;

    // The next check fires at once and the following beats count from that moment.
    void FireNow() { m_fireNow.store(true); }
    // Asks the thread to end; it does within about PollMs.
    void Stop();
    // May be changed from the main thread while the thread runs; the next due time uses it.
    void SetInterval(uint32_t ms) { m_interval.store(ms); }
    uint32_t Interval() const { return m_interval.load(); }

protected:
    void Execute() override;

private:
    void DoTimer();

    os::TEvent m_stop{os::TEvent::Reset::Manual, false};
    std::atomic<uint32_t> m_interval;
    std::function<void()> m_onTimer;
    std::atomic<bool> m_fireNow{false};
    uint32_t m_due = 0;
};

} // namespace show
