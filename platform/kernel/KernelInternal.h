#pragma once

// Shared between the kernel's own sources; drivers never include this.

#include <filesystem>
#include <functional>

#include "platform/kernel/BaseTypes.h"

namespace kernel::detail {

// A non-zero value unique to the calling thread (spin lock and mutex owners).
ULONG_PTR CurrentThreadTag();
void SetCurrentIrql(KIRQL irql);
// How many mutex acquisitions the calling thread holds.
ULONG HeldMutexCount();

// The clock that timers run on, in 100 ns units; interrupt time follows it unless paused.
LONGLONG TimerClockNow();

// Start and stop of the kernel's threads and tables, in the order KernelSystem calls them.
void StartDpcThread();
void StopDpcThread();
void StartWorkerThread();
void StopWorkerThread();
void StartIo();
void StopIo();
void StartRegistry();
void StopRegistry();
void SetSystemRoot(const std::filesystem::path& folder);

// The verifier's look at memory about to be freed: a queued DPC or a set timer inside it is a stop.
void VerifyNoKernelObjectsIn(const void* begin, SIZE_T size);

// Runs fn on the kernel's worker thread (system process, PASSIVE_LEVEL).
void QueueSystemWork(std::function<void()> fn);
// Returns when the worker thread has nothing queued and runs nothing; true when it was idle already.
bool WaitWorkerIdle();

// Pool bookkeeping for objects the kernel hands to drivers (IRPs, MDLs, work items, handles), so that a
// driver's leaks of them are found at unload like its pool leaks.
void* TrackedAllocate(SIZE_T size, ULONG tag);
// Counts one request for memory that a driver may see fail; true when the low-resources run fails it.
bool FailThisResourceRequest();
void TrackedFree(void* block);

inline constexpr ULONG TagOf(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

} // namespace kernel::detail
