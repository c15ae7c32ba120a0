#pragma once

// Pool memory, counted per tag, and the system work queue.

#include <string>
#include <vector>

#include "platform/kernel/BaseTypes.h"

namespace kernel {

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// A pool tag from its four characters, as they read in a pool dump: PoolTag("StrD").
inline constexpr ULONG PoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

// The system work queue (the older form of work items, without a device object).
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
using PWORKER_THREAD_ROUTINE = void (*)(PVOID parameter);

struct WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter);
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queueType);

// What tests and the verifier see of the pool.
struct PoolTagUsage {
    ULONG tag = 0;
    ULONG allocations = 0; // outstanding
    SIZE_T bytes = 0;      // outstanding
};
PoolTagUsage QueryPoolTag(ULONG tag);
std::vector<PoolTagUsage> OutstandingPool();
std::string PoolTagText(ULONG tag);
// Makes allocations with the tag fail once `successesBefore` more of them have succeeded; tag 0 clears.
void FailPoolAllocations(ULONG tag, ULONG successesBefore);
// The verifier's low-resources run: of the requests for memory that drivers make and may see fail (pool
// allocations, and the IRPs, MDLs, work items, power IRPs and buffer mappings they ask for), the one
// numbered `index` from this call on (0: the next) fails; all others succeed. A test runs its paths once per
// index until no request of that number comes.
void FailResourceRequestAt(ULONG index);
// Ends the run; true when the failure was handed out.
bool EndResourceFailures();
// The verifier's check when a driver unloads: any outstanding allocation is a stop naming its tags.
void VerifyPoolEmpty(const char* when);

} // namespace kernel
