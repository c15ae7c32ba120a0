/*
 * Declares an event that threads wait on until another thread sets it, with Infinite as the wait
 * that never ends.
 */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {

constexpr uint32_t Infinite = 0xFFFFFFFF;

enum class WaitResult { Signaled, Timeout };

// A Win32-style event: auto-reset (one waiter released, then reset) or manual-reset.
class TEvent {
public:
    enum class Reset { Auto, Manual };
    explicit TEvent(Reset reset = Reset::Manual, bool initialState = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSet() const;
    WaitResult WaitFor(uint32_t timeoutMs);

private:
    const Reset m_reset;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by m_mutex; auto-reset waiters clear it when they return Signaled.
    bool m_signaled;
};

} // namespace os
