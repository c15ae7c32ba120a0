/*
 * Wraps one owned QTimer per object with an enabled flag, a running flag and a one-shot mode.
 * File-wide counters record how many timers exist and how many run, and only Start and Kill move
 * the running count.
 */
#include "platform/ui/SimpleTimer.h"

#include <QTimer>

namespace ui {

namespace {

// The handler of all timers: it exists while a timer does (the first makes it, the last frees it).
struct Handler {
    int timers = 0;
    int running = 0;
};
Handler g_handler;

} // namespace

TSimpleTimer::TSimpleTimer() : TSimpleTimer(DefaultIntervalMs, nullptr) {}

TSimpleTimer::TSimpleTimer(uint32_t intervalMs, std::function<void()> onTimer)
    : m_timer(std::make_unique<QTimer>()), m_onTimer(std::move(onTimer)), m_interval(intervalMs) {
    ++g_handler.timers;
    // The lambda captures this, but the connection goes with m_timer, which this object owns.
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Tick(); });
}

TSimpleTimer::~TSimpleTimer() {
    if (m_running)
        Kill();
    --g_handler.timers;
}

int TSimpleTimer::HandlerTimerCount() {
    return g_handler.timers;
}

int TSimpleTimer::HandlerRunningCount() {
    return g_handler.running;
}

bool TSimpleTimer::HandlerExists() {
    return g_handler.timers > 0;
}

void TSimpleTimer::Kill() {
    m_timer->stop();
    // Guarded so repeated Kill or Stop calls lower the running count at most once per Start.
    if (m_running) {
        m_running = false;
        --g_handler.running;
    }
}

bool TSimpleTimer::Start() {
    if (m_interval == 0)
        return false;
    // Stopping first keeps the running count at one for this timer when Start is called while it
    // runs.
    if (m_running)
        Stop();
    m_timer->start(int(m_interval));
    m_enabled = true;
    m_running = true;
    ++g_handler.running;
    return true;
}

void TSimpleTimer::Stop(bool clearEnabled) {
    Kill();
    if (clearEnabled)
        m_enabled = false;
}

void TSimpleTimer::SetEnabled(bool enabled) {
    if (enabled)
        Start();
    else
        Stop();
}

void TSimpleTimer::SetInterval(uint32_t intervalMs) {
    if (intervalMs == m_interval)
        return;
    m_interval = intervalMs;
    if (!m_enabled)
        return;
    if (intervalMs == 0)
        Stop(false);
    else
        Start();
}

void TSimpleTimer::SetOnTimer(std::function<void()> onTimer) {
    m_onTimer = std::move(onTimer);
    if (!m_enabled)
        return;
    if (!m_onTimer)
        Stop(false);
    else if (!m_running)
        Start();
}

void TSimpleTimer::Tick() {
    // Stop clears m_enabled before the event runs, so the event can call Start to rearm a one-shot
    // timer.
    if (m_autoDisable)
        Stop();
    if (m_onTimer) {
        // The event may free this timer; nothing of it is used after the call.
        const std::function<void()> event = m_onTimer;
        event();
    }
}

} // namespace ui
