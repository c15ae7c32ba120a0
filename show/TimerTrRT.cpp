#include "show/TimerTrRT.h"

#include <utility>

#include "core/SystemRT.h"

namespace show {

TTimerTr::TTimerTr(bool startRunning, uint32_t intervalMs, std::function<void()> onTimer)
    : m_interval(intervalMs), m_onTimer(std::move(onTimer)) {
    m_due = core::GetClockMs();
    if (startRunning)
        Start();
}

TTimerTr::~TTimerTr() {
    Stop();
    if (Started())
        WaitFor();
}

void TTimerTr::Stop() {
    Terminate();
    m_stop.SetEvent();
}

void TTimerTr::DoTimer() {
    if (m_onTimer)
        os::invokeOnMainBlocking(m_onTimer);
}

void TTimerTr::Execute() {
    // The schedule counts from the moment of the first beat, not from when the main thread served it.
    m_due = core::GetClockMs() + m_interval.load();
    DoTimer();
    while (!Terminated()) {
        const uint32_t now = core::GetClockMs();
        // The difference is signed so that the check holds across the 32-bit wrap of the clock.
        const bool due = static_cast<int32_t>(now + EarlyMs - m_due) >= 0;
        const bool fireNow = m_fireNow.load();
        if (due || fireNow) {
            m_due = (fireNow ? now : m_due) + m_interval.load();
            m_fireNow.store(false);
            if (Terminated())
                break;
            DoTimer();
        }
        if (m_stop.WaitFor(PollMs) == os::WaitResult::Signaled) {
            m_stop.ResetEvent();
            break;
        }
    }
}

} // namespace show
