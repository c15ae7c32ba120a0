/*
 * Exercises the user-mode emulation of kernel dispatcher objects through the same Ke and Ex calls
 * a driver makes: events, mutexes, spin locks, timers with DPCs, the interrupt clock and the
 * tagged pool. Most tests drive an object from the test thread and from std::thread workers and
 * read the outcome from wait statuses. Short sleeps and bounded polling loops give those threads
 * their order. Death tests check that the verifier aborts with a named message on misuse. The
 * timer and pool tests hold a KernelSystem for their whole run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "tests/support/KernelWait.h"

using namespace kernel;

namespace {

// Builds a relative timeout in the kernel's convention, a negative count of 100-nanosecond units;
// 10 ms becomes -100000.
LARGE_INTEGER RelativeMs(LONGLONG ms)
{
    LARGE_INTEGER time;
    time.QuadPart = -ms * 10000;
    return time;
}

TEST(Dispatcher, NotificationEventReleasesEveryWaitSynchronizationEventOne)
{
    KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    // A zero timeout polls: the wait returns STATUS_TIMEOUT at once if the object is not
    // signalled.
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);

    KeSetEvent(&notification, 0, FALSE);
    KeSetEvent(&synchronization, 0, FALSE);
    // A notification event stays signalled through any number of waits. A synchronization event is
    // reset by the first wait it satisfies, so its second poll times out.
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
}

TEST(Dispatcher, WaitWakesWhenAnotherThreadSetsTheEvent)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    // The 5 ms sleep makes it likely that the main thread is already blocked in its wait when the
    // event is set.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        KeSetEvent(&event, 0, FALSE);
    });
    LARGE_INTEGER limit = support::KernelHangLimit();
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
    setter.join();
    // The successful wait consumed the synchronization event's signal, so this wait times out
    // after 10 ms.
    LARGE_INTEGER timeout = RelativeMs(10);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
}

// Waits from a thread-local object's destructor that runs after the thread's own parker has gone with the
// other thread-local objects, as when a device is closed while the process ends.
struct LateWaits {
    // All four pointers stay null until the thread fills them, so a LateWaits destroyed without
    // them does nothing.
    KEVENT* never = nullptr;
    KEVENT* set = nullptr;
    std::atomic<NTSTATUS>* timedOut = nullptr;
    std::atomic<NTSTATUS>* taken = nullptr;
    ~LateWaits()
    {
        if (!never)
            return;
        // A 5 ms wait on an event nobody sets must time out, then a wait on an already signalled
        // event must succeed. Both results go into atomics that the main thread reads after join.
        LARGE_INTEGER shortWait = RelativeMs(5);
        timedOut->store(KeWaitForSingleObject(never, Executive, KernelMode, FALSE, &shortWait));
        LARGE_INTEGER limit = support::KernelHangLimit();
        taken->store(KeWaitForSingleObject(set, Executive, KernelMode, FALSE, &limit));
    }
};

TEST(Dispatcher, WaitsStillWorkAfterTheThreadsOwnParkerHasGone)
{
    KEVENT never, set;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    // set starts signalled and, as a notification event, stays signalled for the later wait in the
    // destructor.
    KeInitializeEvent(&set, NotificationEvent, TRUE);
    std::atomic<NTSTATUS> timedOut{STATUS_PENDING}, taken{STATUS_PENDING};
    std::thread([&] {
        // Made before the thread's parker, so it is destroyed after it.
        thread_local LateWaits late;
        late.never = &never;
        late.set = &set;
        late.timedOut = &timedOut;
        late.taken = &taken;
        LARGE_INTEGER poll{};
        // This is the thread's first wait and comes after late exists. Thread-local objects are
        // destroyed in reverse order of construction, so late outlives the parker.
        EXPECT_EQ(KeWaitForSingleObject(&set, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    }).join();
    // These are read only after join, by which time the thread-local destructor has run.
    EXPECT_EQ(timedOut.load(), STATUS_TIMEOUT);
    EXPECT_EQ(taken.load(), STATUS_SUCCESS);
}

TEST(Dispatcher, MutexIsRecursiveForItsOwnerAndExcludesOthers)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    LARGE_INTEGER poll{}; // a free mutex, and one its owner holds, are taken without waiting
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    std::atomic<NTSTATUS> other{STATUS_PENDING};
    std::thread([&] {
        LARGE_INTEGER poll{};
        // A thread that does not own the mutex cannot take it, so its poll times out.
        other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll);
    }).join();
    EXPECT_EQ(other.load(), STATUS_TIMEOUT);
    // Two acquisitions need two releases; a state of 1 means the mutex is free again.
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

// A signal goes only to the waits it ends: a synchronization event to one waiter per signal, a freed mutex to
// one waiter, who then owns it; a wait that timed out takes nothing from a later signal.
TEST(Dispatcher, SynchronizationObjectsGoToOneWaiterPerSignal)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    LARGE_INTEGER shortWait = RelativeMs(10);
    // This wait times out before the event is set, and the later set must still leave the event
    // signalled for the poll below.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
    KeSetEvent(&event, 0, FALSE);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS)
        << "the timed-out wait took nothing";

    std::atomic<int> released{0};
    auto waiter = [&] {
        LARGE_INTEGER limit = RelativeMs(10000);
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit) == STATUS_SUCCESS)
            ++released;
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // The 20 ms sleep lets both waiters block before the single set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KeSetEvent(&event, 0, FALSE);
    // Waits up to about a second for one waiter to wake, then 30 more ms so that a second,
    // wrongful release would be counted.
    for (int i = 0; i < 1000 && released.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released.load(), 1);
    // The second set frees the remaining waiter, so both joins return within the waiters' 10 s
    // limit.
    KeSetEvent(&event, 0, FALSE);
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(KeReadStateEvent(&event), 0) << "each signal went to a waiter";

    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // A null timeout waits without limit; the mutex is free here, so the test thread takes it at
    // once.
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    std::atomic<bool> owned{false};
    std::atomic<bool> letGo{false};
    std::thread other([&] {
        LARGE_INTEGER limit = RelativeMs(10000);
        if (KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &limit) != STATUS_SUCCESS)
            return;
        owned = true;
        while (!letGo.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        KeReleaseMutex(&mutex, FALSE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The release hands the mutex to the blocked waiter, which then owns it.
    KeReleaseMutex(&mutex, FALSE);
    for (int i = 0; i < 10000 && !owned.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(owned.load());
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT)
        << "the waiter owns the mutex now";
    // Lets the waiter release its hold so that the mutex ends free.
    letGo = true;
    other.join();
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(Dispatcher, SpinLockRaisesToDispatchLevelAndRestores)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    // The previous IRQL, here PASSIVE_LEVEL, is stored in old and must be handed back on release.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

using DispatcherDeathTest = ::testing::Test;

TEST_F(DispatcherDeathTest, VerifierStopsOnLockAndWaitMistakes)
{
    // The threadsafe style re-executes the test binary for each death statement, which gtest
    // advises when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Acquiring a spin lock that the same thread already holds must abort with this message.
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL old;
            KIRQL again;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLock(&lock, &again);
        },
        "taken twice by one thread");
    // Waiting while a held spin lock keeps IRQL at 2, DISPATCH_LEVEL, must abort.
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, FALSE);
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        },
        "at IRQL 2");
    // Releasing a mutex that was never acquired must abort.
    EXPECT_DEATH(
        {
            KMUTEX mutex;
            KeInitializeMutex(&mutex, 0);
            KeReleaseMutex(&mutex, FALSE);
        },
        "does not own it");
}

// m_kernel lives through each test of this fixture and of PoolDeathTest, which reuses the fixture.
class TimerTest : public ::testing::Test {
protected:
    KernelSystem m_kernel;
};

// RecordDpc fills this in on the thread that runs the DPC while the test thread reads it, hence
// the atomics. ran is set last, so the other fields are already stored when the test wakes.
struct DpcRecord {
    KEVENT ran;
    std::atomic<int> count{0};
    std::atomic<KIRQL> irql{0};
    std::atomic<ULONG_PTR> process{0};
};

// context is the DpcRecord passed to KeInitializeDpc; the other arguments are ignored.
void RecordDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* record = static_cast<DpcRecord*>(context);
    record->irql = KeGetCurrentIrql();
    record->process = reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId());
    ++record->count;
    KeSetEvent(&record->ran, 0, FALSE);
}

TEST_F(TimerTest, TimerRunsItsDpcAtDispatchLevelOnTheKernelThread)
{
    DpcRecord record;
    KeInitializeEvent(&record.ran, SynchronizationEvent, FALSE);
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordDpc, &record);
    // KeSetTimer returns FALSE because the timer was not already set.
    EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(5), &dpc));
    support::WaitOrHang(&record.ran, "the timer's DPC never ran");
    EXPECT_EQ(record.irql.load(), DISPATCH_LEVEL);
    EXPECT_EQ(record.process.load(), SystemProcessId);
    // The timer stays signalled after it expires.
    EXPECT_TRUE(KeReadStateTimer(&timer));
}

TEST_F(TimerTest, CancelledTimerNeverFiresAndAdvancedTimeFiresAtOnce)
{
    DpcRecord record;
    KeInitializeEvent(&record.ran, SynchronizationEvent, FALSE);
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, RecordDpc, &record);
    KeSetTimer(&timer, RelativeMs(60000), &dpc);
    // The first cancel finds the timer set and returns TRUE; the second finds nothing left to
    // cancel.
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));

    KeSetTimer(&timer, RelativeMs(60000), &dpc);
    // Advancing the interrupt clock by 60001 ms passes the 60000 ms due time, so the DPC runs
    // without any real wait.
    AdvanceInterruptTime(60001);
    support::WaitOrHang(&record.ran, "the timer's DPC never ran");
    // Flushing waits out any DPC still queued, so a count of 1 shows the cancelled timer never
    // fired.
    KeFlushQueuedDpcs();
    EXPECT_EQ(record.count.load(), 1);
}

TEST_F(TimerTest, PausedInterruptTimeMovesOnlyWhenAdvanced)
{
    // While paused, real time does not move the tick count; only AdvanceInterruptTime does, and
    // advancing by 250 moves it by exactly 250.
    PauseInterruptTime(true);
    LARGE_INTEGER before, after;
    KeQueryTickCount(&before);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    KeQueryTickCount(&after);
    EXPECT_EQ(after.QuadPart, before.QuadPart);
    AdvanceInterruptTime(250);
    KeQueryTickCount(&after);
    EXPECT_EQ(after.QuadPart - before.QuadPart, 250);
    // Unpausing returns the clock to real time so it does not stay frozen after the test.
    PauseInterruptTime(false);
}

TEST_F(TimerTest, PoolCountsPerTagAndInjectedFailuresHitOnlyTheirTag)
{
    const ULONG tag = PoolTag("TstA");
    void* first = ExAllocatePoolWithTag(NonPagedPool, 100, tag);
    void* second = ExAllocatePoolWithTag(NonPagedPool, 28, tag);
    EXPECT_EQ(QueryPoolTag(tag).allocations, 2u);
    // The per-tag count sums sizes: 100 + 28 = 128 bytes over two allocations.
    EXPECT_EQ(QueryPoolTag(tag).bytes, 128u);
    // After this call, one more allocation with the tag succeeds and the next returns null, while
    // allocations under another tag still succeed.
    FailPoolAllocations(tag, 1);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 1, tag);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 1, tag), nullptr);
    void* other = ExAllocatePoolWithTag(NonPagedPool, 1, PoolTag("TstB"));
    EXPECT_NE(other, nullptr);
    // Called with zeros before cleanup. After the four frees the tag counts no allocations, since
    // the failed request added none.
    FailPoolAllocations(0, 0);
    for (void* block : {first, second, third, other})
        ExFreePool(block);
    EXPECT_EQ(QueryPoolTag(tag).allocations, 0u);
}

using PoolDeathTest = TimerTest;

TEST_F(PoolDeathTest, VerifierStopsOnPoolMisuse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A block still allocated when VerifyPoolEmpty runs aborts with its tag, count and size. The
    // parentheses are escaped because the expected message is a regular expression.
    EXPECT_DEATH(
        {
            void* block = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Leak"));
            (void)block;
            VerifyPoolEmpty("driver test unloaded");
        },
        "driver test unloaded with pool allocations outstanding: 'Leak' x1 \\(8 bytes\\)");
    // Freeing the same block twice must abort.
    EXPECT_DEATH(
        {
            void* block = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("Twic"));
            ExFreePool(block);
            ExFreePool(block);
        },
        "freed twice");
    // Freeing pool memory that holds a timer which is still set must abort.
    EXPECT_DEATH(
        {
            auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), PoolTag("Tmr ")));
            KeInitializeTimer(timer);
            KeSetTimer(timer, RelativeMs(60000), nullptr);
            ExFreePool(timer);
        },
        "still set");
}

} // namespace
