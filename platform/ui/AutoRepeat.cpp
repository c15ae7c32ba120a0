#include "platform/ui/AutoRepeat.h"

#include <QTimer>

#include <algorithm>
#include <vector>

#include "platform/os/Clock.h"

namespace ui {

namespace {

// The running auto-repeats, for PollAll. Main thread only, as the controls are.
std::vector<TAutoRepeat*>& Running() {
    static std::vector<TAutoRepeat*> running;
    return running;
}

void Unregister(TAutoRepeat* repeat) {
    auto& running = Running();
    running.erase(std::remove(running.begin(), running.end(), repeat), running.end());
}

// The Qt timer wakes this many times a tick, so a tick is never missed by timer jitter.
constexpr uint32_t PollsPerTick = 4;

} // namespace

TAutoRepeat::TAutoRepeat() = default;

TAutoRepeat::~TAutoRepeat() {
    Unregister(this);
}

void TAutoRepeat::Start(std::function<void()> onRepeat, uint32_t intervalMs, int delayTicks) {
    m_onRepeat = std::move(onRepeat);
    m_tickMs = std::max<uint32_t>(1, os::ScaledWait(intervalMs));
    m_startTick = os::GetTickCount();
    m_ticksDone = 0;
    m_delayLeft = std::max(0, delayTicks);
    if (!m_active) {
        m_active = true;
        Running().push_back(this);
    }
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Poll(); });
    }
    m_timer->start(int(std::max<uint32_t>(1, m_tickMs / PollsPerTick)));
}

void TAutoRepeat::Stop() {
    if (m_timer)
        m_timer->stop();
    if (m_active) {
        m_active = false;
        Unregister(this);
    }
    m_onRepeat = nullptr;
}

void TAutoRepeat::Poll() {
    if (!m_active)
        return;
    const uint32_t elapsed = os::GetTickCount() - m_startTick;
    const uint32_t due = elapsed / m_tickMs;
    bool fire = false;
    while (m_ticksDone < due) {
        ++m_ticksDone;
        if (m_delayLeft > 0) {
            --m_delayLeft;
        } else {
            fire = true;
            // The ticks a late poll missed are dropped, not made up.
            m_ticksDone = due;
        }
    }
    if (fire && m_onRepeat) {
        // The action may stop or destroy this object; keep the call last and hold what it needs.
        const std::function<void()> action = m_onRepeat;
        action();
    }
}

void TAutoRepeat::PollAll() {
    const std::vector<TAutoRepeat*> running = Running();
    for (TAutoRepeat* repeat : running) {
        const auto& now = Running();
        if (std::find(now.begin(), now.end(), repeat) != now.end())
            repeat->Poll();
    }
}

} // namespace ui
