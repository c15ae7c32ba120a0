#pragma once

// The simulated board's own time source. Everything the board does in time (pacing points, card frames,
// throttled data requests, delayed replies, the DMX progress and re-enumeration after an update) is measured
// on it, so that tests can run the board in steps while the program runs in real time around it.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace board {

// Time since the clock was made.
using BoardTime = std::chrono::nanoseconds;

enum class ClockMode {
    RealTime, // board time is real time
    Scaled,   // board time runs a fixed factor faster (or slower) than real time
    Stepped,  // board time moves only when a test calls Advance
};

// What a board does when stepped time moves on: it catches up with the new time before Advance returns.
class IClockListener {
public:
    virtual ~IClockListener() = default;
    virtual void ClockAdvanced() = 0;
};

class BoardClock {
public:
    static std::shared_ptr<BoardClock> RealTime();
    // factor board seconds pass in one real second (100 makes a one-second wait last 10 ms).
    static std::shared_ptr<BoardClock> Scaled(double factor);
    static std::shared_ptr<BoardClock> Stepped();

    BoardClock(const BoardClock&) = delete;
    BoardClock& operator=(const BoardClock&) = delete;

    ClockMode Mode() const { return m_mode; }
    BoardTime Now() const;
    // Stepped clocks only: moves time on and lets every board on the clock catch up before returning.
    void Advance(BoardTime step);
    // The real time that a span of board time takes (for the boards' own timer threads).
    std::chrono::nanoseconds RealDuration(BoardTime span) const;
    // The board time that passes in a span of real time.
    BoardTime BoardSpan(std::chrono::nanoseconds real) const;

    void Subscribe(IClockListener* listener);
    // Returns once no call of Advance is inside the listener any more.
    void Unsubscribe(IClockListener* listener);

private:
    BoardClock(ClockMode mode, double factor);

    const ClockMode m_mode;
    const double m_factor;
    const std::chrono::steady_clock::time_point m_start;
    std::atomic<int64_t> m_steppedNs{0};

    std::mutex m_listenersLock;
    std::vector<IClockListener*> m_listeners;
};

} // namespace board
