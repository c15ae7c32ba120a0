#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/os/Event.h"
#include "platform/os/Thread.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;

// Short real waits only: long enough to see a thread stay blocked, never seconds.
constexpr uint32_t ShortWaitMs = 20;

TEST(Event, AutoResetReleasesOneWaitThenResets) {
    os::TEvent event(os::TEvent::Reset::Auto);
    EXPECT_EQ(event.WaitFor(0), os::WaitResult::Timeout);
    event.SetEvent();
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(event.WaitFor(0), os::WaitResult::Signaled);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(event.WaitFor(0), os::WaitResult::Timeout);
}

TEST(Event, ManualResetStaysSetUntilReset) {
    os::TEvent event(os::TEvent::Reset::Manual, true);
    EXPECT_EQ(event.WaitFor(0), os::WaitResult::Signaled);
    EXPECT_EQ(event.WaitFor(os::Infinite), os::WaitResult::Signaled);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), os::WaitResult::Timeout);
}

TEST(Event, TimedWaitEndsWithTimeoutAfterItsTime) {
    os::TEvent event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.WaitFor(ShortWaitMs), os::WaitResult::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ShortWaitMs));
}

TEST(Event, AutoResetWakesOneWaiterPerSignalManualWakesAll) {
    for (const auto reset : {os::TEvent::Reset::Auto, os::TEvent::Reset::Manual}) {
        SCOPED_TRACE(reset == os::TEvent::Reset::Auto ? "auto" : "manual");
        os::TEvent event(reset);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                EXPECT_EQ(event.WaitFor(support::HangLimitMs), os::WaitResult::Signaled);
                ++woken;
            });
        }
        event.SetEvent();
        if (!support::WaitUntil([&] { return woken > 0; }))
            support::Hung("no waiter woke on the signal");
        std::this_thread::sleep_for(std::chrono::milliseconds(ShortWaitMs));
        EXPECT_EQ(woken.load(), reset == os::TEvent::Reset::Auto ? 1 : 3);
        // Release the rest so the threads end; a signal nobody has taken yet is not counted twice.
        if (!support::WaitUntil([&] {
                event.SetEvent();
                return woken == 3;
            }))
            support::Hung("the waiters were never all released");
        for (std::thread& t : waiters)
            t.join();
        EXPECT_EQ(woken.load(), 3);
    }
}

// A worker that asks the main thread for something, as a playback or read thread does.
class AskingThread final : public os::TThread {
public:
    ~AskingThread() override {
        Terminate();
        WaitFor();
    }

    std::atomic<bool> ranOnMain{false};
    std::atomic<int> steps{0};

protected:
    void Execute() override {
        os::invokeOnMainBlocking([this] { ranOnMain = os::IsMainThread(); });
        while (!Terminated()) {
            ++steps;
            std::this_thread::sleep_for(1ms);
        }
    }
};

TEST(Thread, JoinOnTheMainThreadServesTheWorkersMainThreadCalls) {
    AskingThread worker;
    worker.Start();
    // The worker is blocked until the main thread serves its call; a plain join here would never end.
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(worker.ranOnMain);
}

std::atomic<bool> g_pollingEntered{false};

// A thread whose Execute uses only what the base keeps, so the base's destructor alone may stop it once
// it runs.
class PollingThread final : public os::TThread {
protected:
    void Execute() override {
        g_pollingEntered = true;
        while (!Terminated())
            std::this_thread::sleep_for(1ms);
    }
};

TEST(Thread, DestructorStopsAndJoinsARunningThread) {
    g_pollingEntered = false;
    auto worker = std::make_unique<PollingThread>();
    worker->Start();
    if (!support::WaitUntil([] { return g_pollingEntered.load(); }))
        support::Hung("the thread never ran");
    worker.reset(); // a thread still running here would abort the program
    SUCCEED();
}

TEST(Thread, BlockingCallRethrowsInTheCallerAndRunsInlineOnMain) {
    bool ranInline = false;
    os::invokeOnMainBlocking([&] { ranInline = os::IsMainThread(); });
    EXPECT_TRUE(ranInline);

    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            os::invokeOnMainBlocking([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "refused";
        }
        done = true;
    });
    if (!support::WaitUntil([&] { return done.load(); }))
        support::Hung("the worker's main-thread call never came back");
    worker.join();
    EXPECT_TRUE(caught);
}

std::atomic<int> g_wakeCalls{0};

TEST(Thread, QueuedCallsWakeTheLoopAndRunOnlyWhenServed) {
    os::SetMainThreadWakeHook([] { ++g_wakeCalls; });
    g_wakeCalls = 0;
    int ran = 0;
    std::thread([&] { os::invokeOnMain([&] { ++ran; }); }).join();
    EXPECT_EQ(g_wakeCalls.load(), 1);
    EXPECT_EQ(ran, 0) << "nothing runs until the main thread serves the queue";
    EXPECT_EQ(os::ProcessMainThreadCalls(), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(os::ProcessMainThreadCalls(), 0);
    os::SetMainThreadWakeHook(nullptr);

    // A worker cannot serve the queue.
    os::invokeOnMain([&] { ++ran; });
    int servedByWorker = -1;
    std::thread([&] { servedByWorker = os::ProcessMainThreadCalls(); }).join();
    EXPECT_EQ(servedByWorker, 0);
    EXPECT_EQ(os::ProcessMainThreadCalls(), 1);
}

TEST(Thread, ManyWorkersAskingAtOnceAreAllServed) {
    std::vector<std::unique_ptr<AskingThread>> workers;
    for (int i = 0; i < 8; ++i) {
        workers.push_back(std::make_unique<AskingThread>());
        workers.back()->Start();
    }
    for (auto& worker : workers)
        worker->Terminate();
    for (auto& worker : workers) {
        worker->WaitFor();
        EXPECT_TRUE(worker->ranOnMain);
    }
}

// Two workers queue a call each; the first call, served on the main thread, waits for the second worker,
// which waits for its own call queued behind the first. That wait must serve the call behind it.
TEST(Thread, ACallThatWaitsForAnotherWorkerServesTheCallQueuedBehindIt) {
    std::atomic<bool> secondDone{false};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::thread first([&] {
        os::invokeOnMainBlocking([&] {
            os::WaitServingMainThread(
                [&] { return secondDone.load() || std::chrono::steady_clock::now() > deadline; });
        });
    });
    std::this_thread::sleep_for(50ms); // the first call is queued
    std::thread second([&] {
        os::invokeOnMainBlocking([] {});
        secondDone = true;
    });
    std::this_thread::sleep_for(50ms); // and the second one behind it
    while (!secondDone && std::chrono::steady_clock::now() < deadline)
        os::ProcessMainThreadCalls();
    EXPECT_TRUE(secondDone) << "the call queued behind a waiting call was never served";
    while (os::ProcessMainThreadCalls() > 0 || !secondDone) {
        if (std::chrono::steady_clock::now() > deadline + 5s)
            break;
    }
    first.join();
    second.join();
}

TEST(Thread, PriorityIsKept) {
    AskingThread worker;
    EXPECT_EQ(worker.Priority(), os::ThreadPriority::Normal);
    worker.SetPriority(os::ThreadPriority::Idle);
    EXPECT_EQ(worker.Priority(), os::ThreadPriority::Idle);
    EXPECT_FALSE(worker.Started());
    worker.WaitFor(); // never started: returns at once
}

} // namespace
