#pragma once

// A thread's own place to sleep until another thread wakes it, for the waits of the kernel's dispatcher
// objects and of the Win32 events: a signal wakes exactly the threads it ends a wait for, and wakes them
// after letting go of the lock that decided it, so that no woken thread runs straight into that lock.

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace kernel {

class ThreadParker {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's parker. A waker holds it as a shared pointer, so it may wake a thread that has
    // stopped waiting meanwhile; that thread's next sleep then ends at once. Every sleeper therefore looks
    // again at what it waits for after each wake.
    // A wait may still come after the thread's own parker has gone with its thread-local objects (a device
    // closed by a static's destructor or an exit handler while the process ends): such a wait gets a parker
    // of its own, which lives as long as the wait and its waker hold it.
    static std::shared_ptr<ThreadParker> Current();

    // Ends the owner's sleep, or the next one if it is awake.
    void Unpark();
    // Sleeps until unparked (true) or until the deadline (false); Clock::time_point::max() sleeps on.
    bool ParkUntil(Clock::time_point deadline);

private:
    static constexpr int Idle = 0;
    static constexpr int Token = 1;     // unparked, not yet seen by the owner
    static constexpr int Sleeping = -1; // the owner sleeps (or is about to)
    std::atomic<int> m_state{Idle};
};

// The parkers of the threads whose waits a signal ended, woken when the list goes: declared before the lock
// that decided the wakes, so that they happen after it is let go. Nearly always one or none.
class ParkerWakeList {
public:
    ParkerWakeList() = default;
    ParkerWakeList(const ParkerWakeList&) = delete;
    ParkerWakeList& operator=(const ParkerWakeList&) = delete;
    ~ParkerWakeList();

    void Add(std::shared_ptr<ThreadParker> parker);

private:
    std::shared_ptr<ThreadParker> m_first;
    std::vector<std::shared_ptr<ThreadParker>> m_more;
};

} // namespace kernel
