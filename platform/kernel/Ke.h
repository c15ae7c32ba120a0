#pragma once

// The kernel's core services: the verifier's stop, IRQL, interlocked operations, spin locks, dispatcher
// objects (events, mutexes, timers) and waits, DPCs, time and the process a thread runs for.

#include "platform/kernel/BaseTypes.h"

namespace kernel {

// The verifier: stops the process with a message that names the fault. Drivers call KeBugCheckEx.
[[noreturn]] void VerifierStop(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);

// IRQL, tracked per thread.
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// Interlocked operations on plain fields.
LONG InterlockedIncrement(LONG* addend);
LONG InterlockedDecrement(LONG* addend);
LONG InterlockedExchange(LONG* target, LONG value);
LONG InterlockedExchangeAdd(LONG* addend, LONG value);
LONG InterlockedCompareExchange(LONG* destination, LONG exchange, LONG comparand);
LONG InterlockedOr(LONG* destination, LONG value);
LONG InterlockedAnd(LONG* destination, LONG value);
LONGLONG InterlockedExchangeAdd64(LONGLONG* addend, LONGLONG value);
PVOID InterlockedExchangePointer(PVOID* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID* destination, PVOID exchange, PVOID comparand);
LONG ReadAcquire(const LONG* source);
LONGLONG ReadAcquire64(const LONGLONG* source);
void WriteRelease(LONG* destination, LONG value);

// Spin locks. Holding one raises the thread to DISPATCH_LEVEL; taking one twice on a thread is a stop.
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// Dispatcher objects. They are plain records, valid once initialised, needing no clean-up.
enum DISPATCHER_OBJECT_TYPE : UCHAR {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9,
};

struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Inserted; // timers: in the timer queue
    UCHAR Reserved[2];
    LONG SignalState;
};

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

struct KMUTEX {
    DISPATCHER_HEADER Header; // SignalState 1 when free, 1 - depth when owned
    ULONG_PTR OwnerThread;
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

// Waits for an event, a mutex or a timer. A negative timeout is relative, in 100 ns units; nullptr waits
// without limit. Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
inline NTSTATUS KeWaitForMutexObject(PRKMUTEX mutex, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                     BOOLEAN alertable, PLARGE_INTEGER timeout)
{
    return KeWaitForSingleObject(mutex, reason, mode, alertable, timeout);
}
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

// DPCs run one at a time at DISPATCH_LEVEL on the kernel's DPC thread.
struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);

struct KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LONG Inserted;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
};

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID deferredContext);
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
// Returns when every DPC queued before the call has run.
void KeFlushQueuedDpcs();

enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };

struct KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;
    LONG Period; // ms, 0 for a one-shot timer
    PKDPC Dpc;
};
using PKTIMER = KTIMER*;

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// A negative due time is relative, in 100 ns units. Returns TRUE when the timer was already set.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
// Returns TRUE when the timer was set.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// Time: interrupt time counts 100 ns units since the kernel started; one tick is 1 ms.
ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
void KeQuerySystemTime(PLARGE_INTEGER currentTime);

// The process a thread runs for. Threads the kernel starts run for the system process.
HANDLE PsGetCurrentProcessId();
HANDLE PsGetCurrentThreadId();

inline constexpr ULONG_PTR SystemProcessId = 4;
inline constexpr ULONG_PTR DefaultUserProcessId = 1000;

// Makes the calling thread act for another process until the object goes (tests simulate processes so).
class ScopedProcess {
public:
    explicit ScopedProcess(ULONG_PTR processId);
    ~ScopedProcess();
    ScopedProcess(const ScopedProcess&) = delete;
    ScopedProcess& operator=(const ScopedProcess&) = delete;

private:
    ULONG_PTR m_previous;
};
void SetCurrentThreadProcessId(ULONG_PTR processId);

// Test controls of time: moves interrupt time and the timers forward; holds interrupt time still so that
// rates measured from it come out exactly (timers keep running meanwhile).
void AdvanceInterruptTime(ULONG milliseconds);
void PauseInterruptTime(bool paused);

} // namespace kernel
