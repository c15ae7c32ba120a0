/*
 * Emulates core kernel services on ordinary threads, checking each call as a verifier would and
 * stopping the process on a fault. Per-thread state holds the IRQL, a thread tag (the address of a
 * thread_local) that names the owners of spin locks and mutexes, the current process id and a
 * count of held mutexes. Events, mutexes and timers keep their signal state in a
 * DISPATCHER_HEADER; waiters queue in a bucket picked by the object's address and sleep on a
 * parker until a signaller hands them the object. One DPC thread, started by StartDpcThread,
 * expires timers into signals and DPCs and runs queued DPCs, so timer and DPC calls need it
 * running. Interrupt time counts from the first clock read, and tests can advance it or hold it
 * still.
 */
#include "platform/kernel/Ke.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/ThreadParker.h"

namespace kernel {

namespace {

// Each thread starts at PASSIVE_LEVEL; the DPC thread sets DISPATCH_LEVEL around each routine it
// runs.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
// Only its address is used: it differs between threads alive at the same time, so it serves as the
// thread tag for spin lock words, mutex owners and thread ids.
thread_local char t_threadTagAnchor;
// Changed by ScopedProcess, SetCurrentThreadProcessId and the DPC thread, which runs for
// SystemProcessId.
thread_local ULONG_PTR t_process = DefaultUserProcessId;
// Mutex acquisitions the thread holds (a recursive one counts again), for the verifier's look at dispatch
// routines that return.
thread_local ULONG t_heldMutexes = 0;

// Wraps a plain field in std::atomic_ref, so driver-visible structs keep their plain layout while
// every access through here is atomic.
template <typename T>
std::atomic_ref<T> Atomic(T* value)
{
    return std::atomic_ref<T>(*value);
}

} // namespace

namespace detail {

ULONG_PTR CurrentThreadTag()
{
    return reinterpret_cast<ULONG_PTR>(&t_threadTagAnchor);
}

void SetCurrentIrql(KIRQL irql)
{
    t_irql = irql;
}

ULONG HeldMutexCount()
{
    return t_heldMutexes;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Verifier

void VerifierStop(const char* format, ...)
{
    std::fprintf(stderr, "\n*** DRIVER VERIFIER STOP: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    // fflush runs first so the whole message is written before abort ends the process.
    std::abort();
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4)
{
    VerifierStop("bug check 0x%08X (%#lx, %#lx, %#lx, %#lx)", code, static_cast<unsigned long>(p1),
                 static_cast<unsigned long>(p2), static_cast<unsigned long>(p3), static_cast<unsigned long>(p4));
}

// ---------------------------------------------------------------------------------------------------------
// IRQL

KIRQL KeGetCurrentIrql()
{
    return t_irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    // Raising to the current level is allowed; only a drop is a stop.
    if (newIrql < t_irql)
        VerifierStop("KeRaiseIrql to %u from the higher IRQL %u", newIrql, t_irql);
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql)
{
    // Lowering to the current level is allowed; only a rise is a stop.
    if (newIrql > t_irql)
        VerifierStop("KeLowerIrql to %u from the lower IRQL %u", newIrql, t_irql);
    t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// ---------------------------------------------------------------------------------------------------------
// Interlocked operations

LONG InterlockedIncrement(LONG* addend)
{
    // fetch_add returns the old value, so one is added to give the new value the kernel call
    // returns; 5 becomes 6 and 6 is returned.
    return Atomic(addend).fetch_add(1) + 1;
}

LONG InterlockedDecrement(LONG* addend)
{
    return Atomic(addend).fetch_sub(1) - 1;
}

LONG InterlockedExchange(LONG* target, LONG value)
{
    return Atomic(target).exchange(value);
}

LONG InterlockedExchangeAdd(LONG* addend, LONG value)
{
    // Unlike InterlockedIncrement this returns the value before the addition.
    return Atomic(addend).fetch_add(value);
}

LONG InterlockedCompareExchange(LONG* destination, LONG exchange, LONG comparand)
{
    // On failure compare_exchange_strong writes the value it found into comparand; on success
    // comparand already equals it. Either way comparand ends up as the original value: destination
    // 3, comparand 3 stores the new value and returns 3; destination 7, comparand 3 leaves 7 and
    // returns 7.
    Atomic(destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LONG InterlockedOr(LONG* destination, LONG value)
{
    return Atomic(destination).fetch_or(value);
}

LONG InterlockedAnd(LONG* destination, LONG value)
{
    return Atomic(destination).fetch_and(value);
}

LONGLONG InterlockedExchangeAdd64(LONGLONG* addend, LONGLONG value)
{
    return Atomic(addend).fetch_add(value);
}

PVOID InterlockedExchangePointer(PVOID* target, PVOID value)
{
    return Atomic(target).exchange(value);
}

PVOID InterlockedCompareExchangePointer(PVOID* destination, PVOID exchange, PVOID comparand)
{
    // As in InterlockedCompareExchange, comparand ends up holding the pointer found in
    // destination, which is what is returned.
    Atomic(destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}

LONG ReadAcquire(const LONG* source)
{
    return Atomic(const_cast<LONG*>(source)).load(std::memory_order_acquire);
}

LONGLONG ReadAcquire64(const LONGLONG* source)
{
    return Atomic(const_cast<LONGLONG*>(source)).load(std::memory_order_acquire);
}

void WriteRelease(LONG* destination, LONG value)
{
    Atomic(destination).store(value, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------------------
// Spin locks

void KeInitializeSpinLock(PKSPIN_LOCK lock)
{
    // Zero means free; a held lock stores the owning thread's tag.
    Atomic(lock).store(0);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    // Callers at PASSIVE_LEVEL must use KeAcquireSpinLock, which raises first.
    if (t_irql < DISPATCH_LEVEL)
        VerifierStop("spin lock %p taken below DISPATCH_LEVEL", static_cast<void*>(lock));
    const ULONG_PTR self = detail::CurrentThreadTag();
    auto word = Atomic(lock);
    for (unsigned spins = 0;; ++spins) {
        ULONG_PTR expected = 0;
        // Succeeds only when the word is 0; otherwise expected now holds the tag of the current
        // owner.
        if (word.compare_exchange_weak(expected, self, std::memory_order_acquire))
            return;
        // The owner tag equal to our own means this thread already holds the lock and would spin
        // for ever.
        if (expected == self)
            VerifierStop("spin lock %p taken twice by one thread (it would deadlock)", static_cast<void*>(lock));
        // After 65 failed attempts each further attempt yields the processor, so a long hold does
        // not burn a full core.
        if (spins > 64)
            std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock)
{
    auto word = Atomic(lock);
    // A relaxed load suffices here: only the owner's own store can have put its tag in the word.
    if (word.load(std::memory_order_relaxed) != detail::CurrentThreadTag())
        VerifierStop("spin lock %p released by a thread that does not hold it", static_cast<void*>(lock));
    if (t_irql != DISPATCH_LEVEL)
        VerifierStop("spin lock %p released at IRQL %u", static_cast<void*>(lock), t_irql);
    word.store(0, std::memory_order_release);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql)
{
    // The raise comes first so the DISPATCH_LEVEL check in KeAcquireSpinLockAtDpcLevel passes.
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql)
{
    // Release comes before the lowering because KeReleaseSpinLockFromDpcLevel checks that the
    // thread is still at DISPATCH_LEVEL.
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(newIrql);
}

// ---------------------------------------------------------------------------------------------------------
// Dispatcher objects. Each object's address picks one of a fixed set of buckets; a bucket's mutex guards
// the signal states of its objects and the list of threads waiting on them. A waiting thread sleeps on its
// own parker. Whoever signals an object hands it to its waiters, oldest first, as the kernel does: a
// synchronization event or a mutex to one (which takes it), a notification event or timer to all. Only
// those waiters wake, once the signaller has let go of the bucket's mutex.

namespace {

// One waiting thread's record, built on its stack by KeWaitForSingleObject and listed in the
// object's bucket until it is satisfied or times out.
struct WaitBlock {
    DISPATCHER_HEADER* object = nullptr;
    ULONG_PTR thread = 0;
    // Set by the signaller, which took the object for the waiter, under the bucket's mutex.
    std::atomic<bool> satisfied{false};
    // Initialised from ThreadParker::Current() when the waiting thread builds the block, so
    // signallers wake that thread.
    std::shared_ptr<ThreadParker> parker = ThreadParker::Current();
};

// All fields are guarded by lock; waiters may hold blocks for several objects that share the
// bucket.
struct WaitBucket {
    std::mutex lock;
    std::vector<WaitBlock*> waiters; // oldest first
};

WaitBucket& BucketOf(const void* object)
{
    static std::array<WaitBucket, 64> buckets;
    const auto address = reinterpret_cast<uintptr_t>(object);
    // The low four bits are dropped before the modulo; address 0x1230 gives 0x123 = 291, and 291 %
    // 64 = 35. Objects sharing a bucket only share its mutex, since waiters are matched by object.
    return buckets[(address >> 4) % buckets.size()];
}

LONG LoadState(DISPATCHER_HEADER* header)
{
    return Atomic(&header->SignalState).load(std::memory_order_acquire);
}

void StoreState(DISPATCHER_HEADER* header, LONG value)
{
    Atomic(&header->SignalState).store(value, std::memory_order_release);
}

// Takes the object for the thread when it is signalled; the caller holds the bucket's mutex.
bool TryAcquire(DISPATCHER_HEADER* header, ULONG_PTR thread)
{
    switch (header->Type) {
    case EventNotificationObject:
    case TimerNotificationObject:
        return LoadState(header) > 0;
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
        if (LoadState(header) > 0) {
            StoreState(header, 0);
            return true;
        }
        return false;
    case MutantObject: {
        auto* mutex = reinterpret_cast<KMUTEX*>(header);
        if (LoadState(header) > 0 || mutex->OwnerThread == thread) {
            StoreState(header, LoadState(header) - 1);
            mutex->OwnerThread = thread;
            return true;
        }
        return false;
    }
    default:
        VerifierStop("wait on an object of unknown type %u at %p", header->Type, static_cast<void*>(header));
    }
}

// Hands a newly signalled object to the waiters it satisfies; the caller holds the bucket's mutex. A waiter
// may leave as soon as it sees its block satisfied, and take the object with it (an event on its stack), so
// neither is touched after that: its parker is kept apart for the wake.
void SatisfyWaiters(WaitBucket& bucket, DISPATCHER_HEADER* header, ParkerWakeList& wake)
{
    for (size_t i = 0; i < bucket.waiters.size();) {
        WaitBlock* block = bucket.waiters[i];
        if (block->object != header) {
            ++i;
            continue;
        }
        // Waiters are served in order, so once the object no longer satisfies the oldest matching
        // waiter, later ones are left waiting too.
        if (!TryAcquire(header, block->thread))
            return; // taken: nobody behind this waiter gets it either
        // Read before the block is published as satisfied, after which the object may no longer
        // exist.
        const bool stillSignalled = LoadState(header) > 0;
        // After the erase the next waiter sits at index i, so i is not advanced.
        bucket.waiters.erase(bucket.waiters.begin() + static_cast<ptrdiff_t>(i));
        wake.Add(block->parker);
        block->satisfied.store(true, std::memory_order_release);
        // A synchronization object or a mutex is used up by one waiter; a notification object
        // stays signalled and the loop goes on to wake all matching waiters.
        if (!stillSignalled)
            return;
    }
}

// Used for expiring timers: marks the object signalled and passes it to waiters under the bucket's
// mutex.
void SignalObject(DISPATCHER_HEADER* header)
{
    WaitBucket& bucket = BucketOf(header);
    // Declared before the lock, so it is destroyed after the lock is released.
    ParkerWakeList wake; // wakes after the lock below is let go
    std::scoped_lock lock(bucket.lock);
    StoreState(header, 1);
    SatisfyWaiters(bucket, header, wake);
}

} // namespace

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Header.Type = type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
    event->Header.Inserted = 0;
    // Inserted is only used by timers; it is cleared here for a consistent header.
    StoreState(&event->Header, state ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
{
    WaitBucket& bucket = BucketOf(event);
    ParkerWakeList wake; // wakes after the lock below is let go
    std::scoped_lock lock(bucket.lock);
    // The previous state is returned, so 0 means the event was not signalled before this call.
    const LONG previous = LoadState(&event->Header);
    StoreState(&event->Header, 1);
    SatisfyWaiters(bucket, &event->Header, wake);
    return previous;
}

LONG KeResetEvent(PRKEVENT event)
{
    WaitBucket& bucket = BucketOf(event);
    std::scoped_lock lock(bucket.lock);
    // Taken under the bucket's mutex so the reset cannot interleave with a signaller handing the
    // event to waiters.
    const LONG previous = LoadState(&event->Header);
    StoreState(&event->Header, 0);
    return previous;
}

void KeClearEvent(PRKEVENT event)
{
    KeResetEvent(event);
}

LONG KeReadStateEvent(PRKEVENT event)
{
    // Read without the bucket's mutex; the value can change as soon as it is returned.
    return LoadState(&event->Header);
}

void KeInitializeMutex(PRKMUTEX mutex, ULONG)
{
    mutex->Header.Type = MutantObject;
    mutex->OwnerThread = 0;
    // State 1 means free with no owner; see TryAcquire for how takes lower it.
    StoreState(&mutex->Header, 1);
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN)
{
    WaitBucket& bucket = BucketOf(mutex);
    ParkerWakeList wake; // wakes after the lock below is let go
    std::scoped_lock lock(bucket.lock);
    // An owned mutex has state 0 or less, so a positive state means nobody holds it.
    if (mutex->OwnerThread != detail::CurrentThreadTag() || LoadState(&mutex->Header) > 0)
        VerifierStop("mutex %p released by a thread that does not own it", static_cast<void*>(mutex));
    const LONG previous = LoadState(&mutex->Header);
    // Each release undoes one take: state -1 becomes 0 and the mutex stays owned; state 0 becomes
    // 1 and it is freed.
    StoreState(&mutex->Header, previous + 1);
    --t_heldMutexes;
    // Only the final release clears the owner and passes the mutex to the oldest waiter.
    if (previous + 1 == 1) {
        mutex->OwnerThread = 0;
        SatisfyWaiters(bucket, &mutex->Header, wake);
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex)
{
    return LoadState(&mutex->Header);
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    // A zero time-out means only test the object and return at once.
    const bool poll = timeout && timeout->QuadPart == 0;
    // Only a poll is allowed at DISPATCH_LEVEL; above it any wait is a stop.
    if (t_irql > DISPATCH_LEVEL || (t_irql == DISPATCH_LEVEL && !poll))
        VerifierStop("KeWaitForSingleObject(%p) at IRQL %u: a wait there would stall the processor", object, t_irql);
    if (timeout && timeout->QuadPart > 0)
        VerifierStop("KeWaitForSingleObject(%p) with an absolute time-out, which this kernel does not keep", object);

    using Clock = std::chrono::steady_clock;
    // The negative relative time-out in 100 ns units is turned into nanoseconds: -10000 gives a
    // deadline 1 ms from now. Without a time-out the deadline is never reached.
    const auto deadline =
        timeout ? Clock::now() + std::chrono::nanoseconds(-timeout->QuadPart * 100) : Clock::time_point::max();

    WaitBucket& bucket = BucketOf(object);
    WaitBlock block;
    block.object = header;
    block.thread = detail::CurrentThreadTag();
    // A mutex may be taken for this thread by the thread that frees it, so the count of mutexes this thread
    // holds is kept here, on the thread itself.
    auto acquired = [header] {
        if (header->Type == MutantObject)
            ++t_heldMutexes;
        return STATUS_SUCCESS;
    };
    {
        std::scoped_lock lock(bucket.lock);
        // Testing and registering under the same lock means a signal between the test and
        // push_back cannot be missed.
        if (TryAcquire(header, block.thread))
            return acquired();
        if (poll)
            return STATUS_TIMEOUT;
        bucket.waiters.push_back(&block);
    }
    for (;;) {
        // Acquire pairs with the signaller's release store, so the object's new state is seen once
        // satisfied is true.
        if (block.satisfied.load(std::memory_order_acquire))
            return acquired();
        // A return from ParkUntil other than false only leads back to the satisfied check, so
        // early wakes are harmless.
        if (!block.parker->ParkUntil(deadline)) {
            std::scoped_lock lock(bucket.lock);
            // Checked again under the lock, because a signaller may have taken the object for this
            // thread between the park and the lock; returning STATUS_TIMEOUT then would lose an
            // acquired object.
            if (block.satisfied.load(std::memory_order_acquire))
                return acquired();
            // The block is on this stack frame and must leave the list before the function
            // returns.
            std::erase(bucket.waiters, &block);
            return STATUS_TIMEOUT;
        }
    }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
{
    if (t_irql > APC_LEVEL)
        VerifierStop("KeDelayExecutionThread at IRQL %u", t_irql);
    // Only negative (relative) intervals delay: -10000 sleeps 1 ms, while zero or a positive value
    // sleeps for no time.
    const LONGLONG units = interval->QuadPart < 0 ? -interval->QuadPart : 0;
    std::this_thread::sleep_for(std::chrono::nanoseconds(units * 100));
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------
// Time

namespace {

std::chrono::steady_clock::time_point ClockStart()
{
    // Fixed on the first call, so interrupt time counts from the first clock read.
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// Total units added by AdvanceInterruptTime, on top of real elapsed time.
std::atomic<LONGLONG> g_advance{0};
// While set, KeQueryInterruptTime returns g_pausedAt instead of the running clock.
std::atomic<bool> g_paused{false};
std::atomic<LONGLONG> g_pausedAt{0};

void WakeDpcThread();

} // namespace

LONGLONG detail::TimerClockNow()
{
    const auto elapsed = std::chrono::steady_clock::now() - ClockStart();
    // Nanoseconds divided by 100 give 100 ns units; 3 ms elapsed plus 5 ms advanced gives 30000 +
    // 50000 = 80000.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100 + g_advance.load();
}

ULONGLONG KeQueryInterruptTime()
{
    if (g_paused.load())
        return static_cast<ULONGLONG>(g_pausedAt.load());
    return static_cast<ULONGLONG>(detail::TimerClockNow());
}

namespace {
constexpr ULONG TimeIncrement = 10000; // 100 ns units per tick: one tick is a millisecond
}

void KeQueryTickCount(PLARGE_INTEGER tickCount)
{
    // 25000 units of interrupt time give 2 ticks; the remainder is dropped.
    tickCount->QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime() / TimeIncrement);
}

ULONG KeQueryTimeIncrement()
{
    return TimeIncrement;
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    // 100 ns units since 1601-01-01.
    constexpr LONGLONG EpochDifference = 116444736000000000LL;
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    // The Unix-epoch count in nanoseconds is cut to 100 ns units and shifted by EpochDifference.
    currentTime->QuadPart =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnixEpoch).count() / 100 + EpochDifference;
}

void AdvanceInterruptTime(ULONG milliseconds)
{
    // Each millisecond adds 10000 units, so 5 ms adds 50000.
    const LONGLONG units = static_cast<LONGLONG>(milliseconds) * TimeIncrement;
    g_advance += units;
    if (g_paused.load())
        g_pausedAt += units;
    // Timers that the jump has made due expire at once instead of waiting out the DPC thread's old
    // sleep.
    WakeDpcThread();
}

void PauseInterruptTime(bool paused)
{
    // The value is captured only on the change from running to paused, so a repeated pause does
    // not move the frozen time.
    if (paused && !g_paused.load())
        g_pausedAt = detail::TimerClockNow();
    g_paused = paused;
}

// ---------------------------------------------------------------------------------------------------------
// Processes

HANDLE PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(t_process);
}

HANDLE PsGetCurrentThreadId()
{
    return reinterpret_cast<HANDLE>(detail::CurrentThreadTag());
}

// The previous id is saved so nested scopes restore correctly in reverse order.
ScopedProcess::ScopedProcess(ULONG_PTR processId) : m_previous(t_process)
{
    t_process = processId;
}

ScopedProcess::~ScopedProcess()
{
    t_process = m_previous;
}

void SetCurrentThreadProcessId(ULONG_PTR processId)
{
    t_process = processId;
}

// ---------------------------------------------------------------------------------------------------------
// DPCs and timers: one thread expires timers and runs DPCs in order, as one processor would.

namespace {

// All fields are guarded by lock, except thread, which is set once at start and joined at stop.
struct DpcThreadState {
    std::mutex lock;
    std::condition_variable work;    // the DPC thread waits here for DPCs, timers and time changes
    std::condition_variable drained; // flushes wait here for the queue to run dry
    std::deque<PKDPC> queue;
    // Set timers ordered by due time; the first entry is the next to expire.
    std::multimap<LONGLONG, PKTIMER> timers;
    // Finds a timer's entry in timers for removal; multimap iterators stay valid while other
    // entries come and go.
    std::map<PKTIMER, std::multimap<LONGLONG, PKTIMER>::iterator> timerIndex;
    // True while a DPC routine runs with the lock released, so flushes also wait for it.
    bool running = false;
    bool stop = false;
    std::thread thread;
};

// Present only between StartDpcThread and StopDpcThread.
std::unique_ptr<DpcThreadState> g_dpc;

DpcThreadState& Dpc()
{
    if (!g_dpc)
        VerifierStop("a timer or DPC was used while no kernel is running");
    return *g_dpc;
}

void WakeDpcThread()
{
    if (g_dpc) {
        // Passing through the lock makes sure the thread is either waiting (and hears this) or has yet to
        // read the new time.
        { std::scoped_lock lock(g_dpc->lock); }
        g_dpc->work.notify_one();
    }
}

// Caller holds the DPC lock.
bool QueueDpcLocked(DpcThreadState& state, PKDPC dpc, PVOID argument1, PVOID argument2)
{
    // A DPC already queued stays queued once, keeping its first arguments, and the call returns
    // false.
    if (dpc->Inserted)
        return false;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = argument1;
    dpc->SystemArgument2 = argument2;
    state.queue.push_back(dpc);
    return true;
}

// Caller holds the DPC lock.
bool RemoveTimerLocked(DpcThreadState& state, PKTIMER timer)
{
    auto found = state.timerIndex.find(timer);
    if (found == state.timerIndex.end())
        return false;
    state.timers.erase(found->second);
    state.timerIndex.erase(found);
    timer->Header.Inserted = 0;
    return true;
}

void InsertTimerLocked(DpcThreadState& state, PKTIMER timer, LONGLONG due)
{
    timer->DueTime.QuadPart = static_cast<ULONGLONG>(due);
    timer->Header.Inserted = 1;
    // Every set timer has exactly one entry in both containers, added here and removed together in
    // RemoveTimerLocked.
    state.timerIndex[timer] = state.timers.emplace(due, timer);
}

void DpcThreadMain(DpcThreadState& state)
{
    t_process = SystemProcessId;
    std::unique_lock lock(state.lock);
    while (!state.stop) {
        const LONGLONG now = detail::TimerClockNow();
        // Timers due at or before now expire in due-time order.
        while (!state.timers.empty() && state.timers.begin()->first <= now) {
            PKTIMER timer = state.timers.begin()->second;
            RemoveTimerLocked(state, timer);
            // The DPC lock is held while the bucket's mutex is taken; KeSetTimerEx takes them in
            // the same order.
            SignalObject(&timer->Header);
            if (timer->Period > 0)
                InsertTimerLocked(state, timer, now + static_cast<LONGLONG>(timer->Period) * TimeIncrement);
            if (timer->Dpc)
                QueueDpcLocked(state, timer->Dpc, nullptr, nullptr);
        }
        if (!state.queue.empty()) {
            PKDPC dpc = state.queue.front();
            state.queue.pop_front();
            // Cleared before the routine runs, so the routine can queue its own DPC again.
            dpc->Inserted = 0;
            // The fields are copied under the lock, because once it is released another thread may
            // queue the DPC again with new arguments.
            const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext;
            PVOID argument1 = dpc->SystemArgument1;
            PVOID argument2 = dpc->SystemArgument2;
            state.running = true;
            lock.unlock();
            t_irql = DISPATCH_LEVEL;
            routine(dpc, context, argument1, argument2);
            // The routine must leave the IRQL as it found it; any raise or lower left unbalanced
            // is a stop.
            if (t_irql != DISPATCH_LEVEL)
                VerifierStop("DPC routine %p returned at IRQL %u", reinterpret_cast<void*>(routine), t_irql);
            t_irql = PASSIVE_LEVEL;
            lock.lock();
            state.running = false;
            if (state.queue.empty())
                state.drained.notify_all();
            // Timers are checked again before the next DPC, so one that fell due meanwhile is not
            // delayed by a long queue.
            continue;
        }
        if (state.timers.empty()) {
            state.work.wait(lock);
        } else {
            // Sleeps until the first timer is due, or until a notify: due 1200000 at now 1000000
            // is 200000 units, 20 ms.
            const LONGLONG wait = state.timers.begin()->first - now;
            state.work.wait_for(lock, std::chrono::nanoseconds(wait * 100));
        }
    }
}

} // namespace

void detail::StartDpcThread()
{
    g_dpc = std::make_unique<DpcThreadState>();
    // The thread gets the raw state pointer; g_dpc keeps owning the state until StopDpcThread has
    // joined the thread.
    g_dpc->thread = std::thread([state = g_dpc.get()] { DpcThreadMain(*state); });
}

void detail::StopDpcThread()
{
    {
        std::scoped_lock lock(g_dpc->lock);
        // Stopping with any timer still set is a stop, since its expiry would touch memory after
        // the kernel is gone.
        if (!g_dpc->timers.empty())
            VerifierStop("the kernel stops with %zu timer(s) still set", g_dpc->timers.size());
        g_dpc->stop = true;
    }
    // notify_one comes after stop is set under the lock, so the thread either sees stop or hears
    // the notify.
    g_dpc->work.notify_one();
    g_dpc->thread.join();
    // The thread checks stop before taking the next DPC, so DPCs still queued when it exits cause
    // a stop.
    if (!g_dpc->queue.empty())
        VerifierStop("the kernel stops with %zu DPC(s) still queued", g_dpc->queue.size());
    g_dpc.reset();
}

// Checks memory about to be freed: any set timer or queued DPC lying inside it is a stop. Skipped
// while no kernel runs.
void detail::VerifyNoKernelObjectsIn(const void* begin, SIZE_T size)
{
    if (!g_dpc)
        return;
    const auto low = reinterpret_cast<uintptr_t>(begin);
    const auto high = low + size;
    auto inside = [&](const void* object) {
        const auto address = reinterpret_cast<uintptr_t>(object);
        // The range is half-open, so an object at begin + size lies outside it.
        return address >= low && address < high;
    };
    std::scoped_lock lock(g_dpc->lock);
    for (const auto& [timer, position] : g_dpc->timerIndex) {
        if (inside(timer))
            VerifierStop("memory at %p freed while the timer %p inside it is still set", begin,
                         static_cast<void*>(timer));
    }
    for (PKDPC dpc : g_dpc->queue) {
        if (inside(dpc))
            VerifierStop("memory at %p freed while the DPC %p inside it is still queued", begin,
                         static_cast<void*>(dpc));
    }
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID deferredContext)
{
    RtlZeroMemory(dpc, sizeof(*dpc));
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = deferredContext;
}

// The thread is only notified when a DPC was newly queued; the notify happens after the lock is
// released.
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2)
{
    DpcThreadState& state = Dpc();
    bool queued;
    {
        std::scoped_lock lock(state.lock);
        queued = QueueDpcLocked(state, dpc, systemArgument1, systemArgument2);
    }
    if (queued)
        state.work.notify_one();
    return queued;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc)
{
    DpcThreadState& state = Dpc();
    std::scoped_lock lock(state.lock);
    // An unqueued DPC, including one whose routine has started, returns FALSE.
    if (!dpc->Inserted)
        return FALSE;
    for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
        if (*it == dpc) {
            state.queue.erase(it);
            break;
        }
    }
    dpc->Inserted = 0;
    return TRUE;
}

void KeFlushQueuedDpcs()
{
    // Only PASSIVE_LEVEL is allowed, so a DPC routine (at DISPATCH_LEVEL) cannot wait for a queue
    // that needs it to return.
    if (t_irql != PASSIVE_LEVEL)
        VerifierStop("KeFlushQueuedDpcs at IRQL %u", t_irql);
    DpcThreadState& state = Dpc();
    std::unique_lock lock(state.lock);
    // The predicate also needs running false, so a DPC already taken off the queue but still
    // running is waited for.
    state.drained.wait(lock, [&] { return state.queue.empty() && !state.running; });
}

void KeInitializeTimer(PKTIMER timer)
{
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    // A zeroed timer is unset, not signalled and has no period or DPC.
    RtlZeroMemory(timer, sizeof(*timer));
    timer->Header.Type = type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    DpcThreadState& state = Dpc();
    bool wasSet;
    {
        std::scoped_lock lock(state.lock);
        // A timer that was set is taken out first, so setting it again replaces its due time
        // rather than adding a second entry.
        wasSet = RemoveTimerLocked(state, timer);
        {
            std::scoped_lock bucketLock(BucketOf(timer).lock);
            // The signal is cleared under the bucket's mutex, as every change waiters can see is;
            // the DPC lock is already held, the order DPC lock then bucket used on the DPC thread.
            StoreState(&timer->Header, 0);
        }
        const LONGLONG now = detail::TimerClockNow();
        LONGLONG due;
        if (dueTime.QuadPart <= 0) {
            // A relative time is negative: -100000 at now 1000000 gives due 1100000, 10 ms later.
            // Zero makes the timer due at once.
            due = now - dueTime.QuadPart;
        } else {
            LARGE_INTEGER systemNow;
            KeQuerySystemTime(&systemNow);
            // An absolute system time is turned into a distance from the present; a time already
            // past gives due now.
            due = now + (dueTime.QuadPart > systemNow.QuadPart ? dueTime.QuadPart - systemNow.QuadPart : 0);
        }
        timer->Period = period;
        timer->Dpc = dpc;
        InsertTimerLocked(state, timer, due);
    }
    // The DPC thread recomputes its sleep, since this timer may now be the first to expire.
    state.work.notify_one();
    return wasSet ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER timer)
{
    DpcThreadState& state = Dpc();
    std::scoped_lock lock(state.lock);
    // Cancelling leaves the signal state as it was; only KeSetTimerEx clears it.
    return RemoveTimerLocked(state, timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer)
{
    return LoadState(&timer->Header) > 0 ? TRUE : FALSE;
}

} // namespace kernel
