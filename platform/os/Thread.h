#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace os {

enum class ThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

// The base of every worker thread: override Execute, poll Terminated().
class TThread {
public:
    TThread();
    // Stops and joins (serving main-thread calls) when still running. A derived class stops and joins in its
    // own destructor (Terminate, WaitFor): once it is gone its Execute cannot run on safely.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }
    bool Finished() const { return m_finished; }
    bool Started() const { return m_started; }
    // Waits for the end of Execute; on the main thread it keeps serving invokeOnMainBlocking calls.
    void WaitFor();
    void SetPriority(ThreadPriority priority);
    ThreadPriority Priority() const { return m_priority; }

protected:
    virtual void Execute() = 0;

private:
    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    bool m_started = false;
    std::atomic<ThreadPriority> m_priority{ThreadPriority::Normal};
};

// The main thread is the one that called SetMainThread (the program body and every test main do).
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits for it; runs it at once when called on the main thread.
void invokeOnMainBlocking(const std::function<void()>& fn);
// Queues fn for the main thread without waiting.
void invokeOnMain(std::function<void()> fn);
// Serves the queued main-thread calls; returns how many ran. The GUI loop and joins call it.
int ProcessMainThreadCalls();
// Called (from any thread) whenever a main-thread call is queued; the GUI installs one that wakes its loop.
using MainThreadWakeHook = void (*)();
void SetMainThreadWakeHook(MainThreadWakeHook hook);
// Waits until done() is true; on the main thread it keeps serving queued calls meanwhile.
void WaitServingMainThread(const std::function<bool()>& done);

} // namespace os
