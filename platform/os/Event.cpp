/*
 * Implements TEvent's flag with a mutex and a condition variable: setters change the flag under
 * the lock, and waiters sleep until it is set.
 */
#include "platform/os/Event.h"

#include <chrono>

namespace os {

TEvent::TEvent(Reset reset, bool initialState) : m_reset(reset), m_signaled(initialState) {}

void TEvent::SetEvent() {
    {
        std::scoped_lock lock(m_mutex);
        m_signaled = true;
    }
    // An auto-reset event releases one waiter; the first to wake takes the signal.
    if (m_reset == Reset::Auto)
        m_cv.notify_one();
    else
        m_cv.notify_all();
}

void TEvent::ResetEvent() {
    std::scoped_lock lock(m_mutex);
    m_signaled = false;
}

bool TEvent::IsSet() const {
    std::scoped_lock lock(m_mutex);
    return m_signaled;
}

WaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto signaled = [this] { return m_signaled; };
    // Infinite never times out; the predicate sends spurious wake-ups back to waiting.
    if (timeoutMs == Infinite)
        m_cv.wait(lock, signaled);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled))
        return WaitResult::Timeout;
    // Cleared while the lock is still held, so that one waiter consumes each auto-reset signal.
    if (m_reset == Reset::Auto)
        m_signaled = false;
    return WaitResult::Signaled;
}

} // namespace os
