/*
 * Board time comes from one of three sources: steady-clock time since construction, that time
 * multiplied by a fixed factor, or an atomic nanosecond counter that only Advance moves.
 * RealDuration and BoardSpan convert between board and real spans, dividing or multiplying by the
 * factor only in scaled mode. Advance holds the listener lock while it bumps the counter and calls
 * each subscriber. Unsubscribe takes the same lock, so it cannot return while a listener is still
 * being called.
 */
#include "platform/board/BoardClock.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace board {

BoardClock::BoardClock(ClockMode mode, double factor)
    : m_mode(mode), m_factor(factor), m_start(std::chrono::steady_clock::now()) {}

std::shared_ptr<BoardClock> BoardClock::RealTime() {
    // Built with new because the constructor is private, which make_shared could not call.
    return std::shared_ptr<BoardClock>(new BoardClock(ClockMode::RealTime, 1.0));
}

std::shared_ptr<BoardClock> BoardClock::Scaled(double factor) {
    assert(factor > 0 && std::isfinite(factor) && "a scaled clock needs a positive factor");
    return std::shared_ptr<BoardClock>(new BoardClock(ClockMode::Scaled, factor));
}

std::shared_ptr<BoardClock> BoardClock::Stepped() {
    return std::shared_ptr<BoardClock>(new BoardClock(ClockMode::Stepped, 1.0));
}

BoardTime BoardClock::Now() const {
    switch (m_mode) {
    case ClockMode::Stepped:
        return BoardTime(m_steppedNs.load());
    case ClockMode::RealTime:
        return std::chrono::duration_cast<BoardTime>(std::chrono::steady_clock::now() - m_start);
    case ClockMode::Scaled:
        break;
    }
    const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start);
    // With factor 100, 10 ms of real time gives one second of board time.
    return BoardTime(static_cast<int64_t>(static_cast<double>(real.count()) * m_factor));
}

void BoardClock::Advance(BoardTime step) {
    assert(m_mode == ClockMode::Stepped && "only a stepped clock is advanced by hand");
    assert(step.count() >= 0 && "time does not run backwards");
    // Listeners run under this lock, so they must not call Subscribe or Unsubscribe on this clock.
    std::scoped_lock lock(m_listenersLock);
    m_steppedNs += step.count();
    for (IClockListener* listener : m_listeners)
        listener->ClockAdvanced();
}

std::chrono::nanoseconds BoardClock::RealDuration(BoardTime span) const {
    if (m_mode != ClockMode::Scaled)
        return span;
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(span.count()) / m_factor));
}

BoardTime BoardClock::BoardSpan(std::chrono::nanoseconds real) const {
    if (m_mode != ClockMode::Scaled)
        return real;
    return BoardTime(static_cast<int64_t>(static_cast<double>(real.count()) * m_factor));
}

void BoardClock::Subscribe(IClockListener* listener) {
    std::scoped_lock lock(m_listenersLock);
    m_listeners.push_back(listener);
}

void BoardClock::Unsubscribe(IClockListener* listener) {
    std::scoped_lock lock(m_listenersLock);
    std::erase(m_listeners, listener);
}

} // namespace board
