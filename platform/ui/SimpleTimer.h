#pragma once

// A light timer on the main thread: an interval in milliseconds, an event, and a one-shot mode. All the
// timers share one handler, which exists while at least one timer does and counts the running ones.

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace ui {

class TSimpleTimer {
public:
    static constexpr uint32_t DefaultIntervalMs = 1000;

    TSimpleTimer();
    TSimpleTimer(uint32_t intervalMs, std::function<void()> onTimer);
    ~TSimpleTimer();
    TSimpleTimer(const TSimpleTimer&) = delete;
    TSimpleTimer& operator=(const TSimpleTimer&) = delete;

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    uint32_t Interval() const { return m_interval; }
    // A new interval restarts a running timer; 0 stops its ticks but leaves it enabled.
    void SetInterval(uint32_t intervalMs);
    bool AutoDisable() const { return m_autoDisable; }
    void SetAutoDisable(bool oneShot) { m_autoDisable = oneShot; }
    // No event stops the ticks of an enabled timer and leaves it enabled.
    void SetOnTimer(std::function<void()> onTimer);

    // False for an interval of 0; a running timer is stopped first.
    bool Start();
    // Stops the ticks; with clearEnabled the timer also reads as disabled.
    void Stop(bool clearEnabled = true);
    bool Running() const { return m_running; }

    // The shared handler: how many timers exist and how many run.
    static int HandlerTimerCount();
    static int HandlerRunningCount();
    static bool HandlerExists();

private:
    void Tick();
    void Kill();

    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_onTimer;
    uint32_t m_interval = DefaultIntervalMs;
    bool m_enabled = false;
    bool m_running = false;
    bool m_autoDisable = false;
};

} // namespace ui
