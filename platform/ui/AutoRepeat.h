#pragma once

// Repeats an action while a button is held: after a delay of some ticks, every tick calls it. Ticks are
// counted on the program's clock (os::GetTickCount, with the tick length passed through os::ScaledWait), so
// a test steps a fake clock and polls; in the program a Qt timer polls several times a tick. A poll that
// finds several ticks due acts once, as a late timer would.

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace ui {

class TAutoRepeat {
public:
    static constexpr uint32_t DefaultIntervalMs = 100;
    static constexpr int DefaultDelayTicks = 5;

    TAutoRepeat();
    ~TAutoRepeat();
    TAutoRepeat(const TAutoRepeat&) = delete;
    TAutoRepeat& operator=(const TAutoRepeat&) = delete;

    // Starts (again) from now: the first delayTicks ticks only count down, each tick after them calls
    // onRepeat; with the defaults the first call comes on the sixth tick, 600 ms after the start.
    void Start(std::function<void()> onRepeat, uint32_t intervalMs = DefaultIntervalMs,
               int delayTicks = DefaultDelayTicks);
    void Stop();
    bool Active() const { return m_active; }
    // The delay ticks still to count down.
    int DelayLeft() const { return m_delayLeft; }

    // Runs what is due by the clock. onRepeat may stop or destroy this object.
    void Poll();
    // Polls every running auto-repeat (tests, after stepping the clock).
    static void PollAll();

private:
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_onRepeat;
    uint32_t m_startTick = 0;
    uint32_t m_tickMs = DefaultIntervalMs;
    uint32_t m_ticksDone = 0;
    int m_delayLeft = 0;
    bool m_active = false;
};

} // namespace ui
