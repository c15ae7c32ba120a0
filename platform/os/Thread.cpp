#include "platform/os/Thread.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace os {

namespace {

// One queued main-thread call. A blocking caller waits on its own `finished` for `done` and takes fn's
// exception over: the main thread keeps no reference to it, so the caller alone frees it. (An exception's
// reference count is kept inside libstdc++, where ThreadSanitizer cannot see that the last release orders the
// free after the caller's reads.)
struct MainCall {
    std::function<void()> fn;
    bool blocking = false;
    bool done = false;
    std::exception_ptr error;
    std::condition_variable finished;
};

std::atomic<std::thread::id> g_mainThread{};
std::atomic<MainThreadWakeHook> g_wakeHook{nullptr};

// Guards the queue and every call's done/error. The condition wakes the threads that serve while they wait
// (a call was queued, a thread finished); each blocking caller waits on its call's own condition.
std::mutex g_queueMutex;
std::deque<std::shared_ptr<MainCall>> g_queue;
std::condition_variable g_queueChanged;

// How long a serving wait sleeps before it looks at its condition again when nobody wakes it.
constexpr auto ServingPollInterval = std::chrono::milliseconds(5);

void Enqueue(const std::shared_ptr<MainCall>& call) {
    {
        std::scoped_lock lock(g_queueMutex);
        g_queue.push_back(call);
    }
    g_queueChanged.notify_all();
    if (MainThreadWakeHook hook = g_wakeHook.load())
        hook();
}

void WakeServingWaiters() {
    { std::scoped_lock lock(g_queueMutex); }
    g_queueChanged.notify_all();
}

} // namespace

// ---- TThread

TThread::TThread() = default;

TThread::~TThread() {
    // A derived class whose Execute uses its own members must stop and join in its own destructor; by the
    // time this runs those members are gone. This join is the last safety net.
    if (m_thread.joinable()) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start() {
    assert(!m_started && "a thread starts once");
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // Nothing may leave a thread; Execute reports its own failures.
        }
        m_finished = true;
        WakeServingWaiters();
    });
}

void TThread::WaitFor() {
    if (!m_thread.joinable())
        return;
    assert(m_thread.get_id() != std::this_thread::get_id() && "a thread cannot wait for itself");
    if (m_thread.get_id() == std::this_thread::get_id())
        return;
    WaitServingMainThread([this] { return m_finished.load(); });
    m_thread.join();
}

void TThread::SetPriority(ThreadPriority priority) {
    // Scheduling classes need privileges the program does not have; the priority is kept for those who ask.
    m_priority = priority;
}

// ---- Main-thread calls

void SetMainThread() {
    g_mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
    return g_mainThread.load() == std::this_thread::get_id();
}

void invokeOnMainBlocking(const std::function<void()>& fn) {
    // Without a main thread nobody would serve the queue; the caller is then as good as the main thread.
    if (IsMainThread() || g_mainThread.load() == std::thread::id()) {
        fn();
        return;
    }
    auto call = std::make_shared<MainCall>();
    call->fn = fn;
    call->blocking = true;
    Enqueue(call);
    std::exception_ptr error;
    {
        std::unique_lock lock(g_queueMutex);
        call->finished.wait(lock, [&] { return call->done; });
        error = std::move(call->error);
    }
    if (error)
        std::rethrow_exception(error);
}

void invokeOnMain(std::function<void()> fn) {
    auto call = std::make_shared<MainCall>();
    call->fn = std::move(fn);
    Enqueue(call);
}

int ProcessMainThreadCalls() {
    if (!IsMainThread())
        return 0;
    // Only as many calls as were queued when this round began run; a call that queues another leaves it for
    // the next round, so a self-renewing call cannot starve the caller. Each call stays in the queue until it
    // is taken, one at a time: a call that waits for another thread, while that thread waits for a call
    // queued behind it, serves that call from its own wait.
    size_t pending;
    {
        std::scoped_lock lock(g_queueMutex);
        pending = g_queue.size();
    }
    int count = 0;
    for (; pending > 0; --pending) {
        std::shared_ptr<MainCall> call;
        {
            std::scoped_lock lock(g_queueMutex);
            if (g_queue.empty())
                break;
            call = std::move(g_queue.front());
            g_queue.pop_front();
        }
        std::exception_ptr error;
        try {
            call->fn();
        } catch (...) {
            error = std::current_exception();
        }
        ++count;
        {
            std::scoped_lock lock(g_queueMutex);
            if (call->blocking)
                call->error = std::move(error);
            call->done = true;
        }
        // The call is held here, so its condition outlives the caller's wait. Threads that serve while they
        // wait may be waiting for what the call did.
        call->finished.notify_one();
        g_queueChanged.notify_all();
    }
    return count;
}

void SetMainThreadWakeHook(MainThreadWakeHook hook) {
    g_wakeHook.store(hook);
}

void WaitServingMainThread(const std::function<bool()>& done) {
    const bool serving = IsMainThread();
    for (;;) {
        if (serving)
            ProcessMainThreadCalls();
        if (done())
            return;
        std::unique_lock lock(g_queueMutex);
        if (serving && !g_queue.empty())
            continue;
        g_queueChanged.wait_for(lock, ServingPollInterval);
    }
}

} // namespace os
