/*
 * Emulates the kernel's pool allocator over calloc, and a single system worker thread, with
 * verifier stops on misuse of either. Each block gets a hidden header, is recorded by address and
 * counted per tag, so frees of unknown or twice-freed blocks, tag mismatches and blocks left at a
 * checkpoint stop the run. Two failure injectors share the allocation path: one fails a chosen
 * request overall, the other fails one tag after a number of successes. Work items run one at a
 * time on the worker, which detail::StartWorkerThread must create before anything is queued.
 */
#include "platform/kernel/Ex.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/kernel/Ke.h"
#include "platform/kernel/KernelInternal.h"

namespace kernel {

namespace {

// Every block begins with this header; the caller gets the memory behind it, aligned for any type.
struct alignas(16) PoolHeader {
    // The caller's requested size, 0 included, though a zero request still gets one byte.
    SIZE_T size;
    ULONG tag;
    ULONG magic;
};
constexpr ULONG PoolMagic = 0x6C6F6F50;

// blocks maps each pointer handed out to its header, so a free never trusts a header it did not
// issue; usage keeps every tag ever used, even once its count is back to zero.
struct PoolState {
    std::mutex lock;
    std::unordered_map<void*, PoolHeader*> blocks;
    std::map<ULONG, PoolTagUsage> usage;
    ULONG failTag = 0;
    ULONG failAfter = 0;
};

PoolState& Pool()
{
    static PoolState state;
    return state;
}

// The low-resources run: requests counted since it began, the number that fails, and whether it came.
struct ResourceFailureState {
    std::mutex lock;
    bool active = false;
    ULONG counted = 0;
    ULONG failAt = 0;
    bool failed = false;
};

ResourceFailureState& ResourceFailures()
{
    static ResourceFailureState state;
    return state;
}

// The overall injector is asked first, then the per-tag limit, and only when mayFail is set; after
// FailPoolAllocations(tag, 2) two requests for that tag succeed, failAfter dropping to 1 then 0,
// and every later one returns null.
void* AllocateBlock(SIZE_T size, ULONG tag, bool mayFail)
{
    PoolState& pool = Pool();
    if (mayFail && detail::FailThisResourceRequest())
        return nullptr;
    {
        std::scoped_lock lock(pool.lock);
        if (mayFail && pool.failTag == tag) {
            if (pool.failAfter == 0)
                return nullptr;
            --pool.failAfter;
        }
    }
    // A zero-byte request still gets one byte so each block has its own map key; the memory comes
    // zeroed.
    auto* header = static_cast<PoolHeader*>(std::calloc(1, sizeof(PoolHeader) + (size ? size : 1)));
    if (!header)
        return nullptr;
    header->size = size;
    header->tag = tag;
    header->magic = PoolMagic;
    void* block = header + 1;
    std::scoped_lock lock(pool.lock);
    pool.blocks.emplace(block, header);
    PoolTagUsage& usage = pool.usage[tag];
    usage.tag = tag;
    ++usage.allocations;
    usage.bytes += size;
    return block;
}

void FreeBlock(void* block, const ULONG* expectedTag);

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Queued work items, kept here so that freeing memory that holds a queued item is caught.

namespace {

struct WorkerState {
    std::mutex lock;
    std::condition_variable work; // the worker thread waits here for work
    std::condition_variable idle; // waits for the queue to run dry wait here
    std::deque<std::function<void()>> queue;
    std::set<const void*> queuedItems;
    bool stop = false;
    bool running = false;
    std::thread thread;
};

std::unique_ptr<WorkerState> g_worker;

// queuedItems is ordered by address, so lower_bound finds the lowest item at or above begin; a
// block at 0x1000 of 0x40 bytes catches an item starting at 0x1020 but not one at 0x1040.
void VerifyNoQueuedItemsIn(const void* begin, SIZE_T size)
{
    if (!g_worker)
        return;
    const auto* low = static_cast<const char*>(begin);
    std::scoped_lock lock(g_worker->lock);
    auto it = g_worker->queuedItems.lower_bound(low);
    if (it != g_worker->queuedItems.end() && static_cast<const char*>(*it) < low + size)
        VerifierStop("memory at %p freed while the work item %p inside it is still queued", begin, *it);
}

void FreeBlock(void* block, const ULONG* expectedTag)
{
    if (!block)
        VerifierStop("pool free of a null pointer");
    PoolState& pool = Pool();
    PoolHeader* header;
    {
        std::scoped_lock lock(pool.lock);
        auto found = pool.blocks.find(block);
        if (found == pool.blocks.end())
            VerifierStop("pool free of %p, which is not an allocated block (freed twice?)", block);
        header = found->second;
        if (expectedTag && *expectedTag != header->tag)
            VerifierStop("pool block %p freed with tag '%s' but allocated with '%s'", block,
                         PoolTagText(*expectedTag).c_str(), PoolTagText(header->tag).c_str());
    }
    // The pool lock is released for these scans; the queued-item scan takes the worker lock.
    detail::VerifyNoKernelObjectsIn(block, header->size);
    VerifyNoQueuedItemsIn(block, header->size);
    {
        std::scoped_lock lock(pool.lock);
        pool.blocks.erase(block);
        PoolTagUsage& usage = pool.usage[header->tag];
        --usage.allocations;
        usage.bytes -= header->size;
    }
    header->magic = 0;
    std::free(header);
}

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag)
{
    // Nonpaged requests pass at any level; paged ones only at PASSIVE_LEVEL or APC_LEVEL.
    if (poolType == PagedPool && KeGetCurrentIrql() > APC_LEVEL)
        VerifierStop("paged pool allocation (tag '%s') at IRQL %u", PoolTagText(tag).c_str(), KeGetCurrentIrql());
    return AllocateBlock(numberOfBytes, tag, true);
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes)
{
    // All untagged blocks are counted under this one tag.
    return ExAllocatePoolWithTag(poolType, numberOfBytes, PoolTag("None"));
}

void ExFreePoolWithTag(PVOID block, ULONG tag)
{
    FreeBlock(block, &tag);
}

void ExFreePool(PVOID block)
{
    FreeBlock(block, nullptr);
}

void* detail::TrackedAllocate(SIZE_T size, ULONG tag)
{
    // Never subject to either failure injector.
    return AllocateBlock(size, tag, false);
}

void detail::TrackedFree(void* block)
{
    FreeBlock(block, nullptr);
}

PoolTagUsage QueryPoolTag(ULONG tag)
{
    PoolState& pool = Pool();
    std::scoped_lock lock(pool.lock);
    auto found = pool.usage.find(tag);
    // An unknown tag gives zero counts and is not added to usage.
    if (found == pool.usage.end())
        return PoolTagUsage{tag, 0, 0};
    return found->second;
}

std::vector<PoolTagUsage> OutstandingPool()
{
    PoolState& pool = Pool();
    std::scoped_lock lock(pool.lock);
    std::vector<PoolTagUsage> result;
    for (const auto& [tag, usage] : pool.usage) {
        if (usage.allocations)
            result.push_back(usage);
    }
    return result;
}

std::string PoolTagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

bool detail::FailThisResourceRequest()
{
    ResourceFailureState& state = ResourceFailures();
    std::scoped_lock lock(state.lock);
    if (!state.active)
        return false;
    // Fails only the request whose zero-based count equals failAt: after FailResourceRequestAt(2),
    // requests 0 and 1 succeed, 2 fails and later ones succeed.
    const bool fail = state.counted++ == state.failAt;
    state.failed = state.failed || fail;
    return fail;
}

void FailResourceRequestAt(ULONG index)
{
    ResourceFailureState& state = ResourceFailures();
    std::scoped_lock lock(state.lock);
    state.active = true;
    state.counted = 0;
    state.failAt = index;
    state.failed = false;
}

// False means the run made fewer than failAt + 1 requests, so the chosen one never came.
bool EndResourceFailures()
{
    ResourceFailureState& state = ResourceFailures();
    std::scoped_lock lock(state.lock);
    state.active = false;
    return state.failed;
}

void FailPoolAllocations(ULONG tag, ULONG successesBefore)
{
    PoolState& pool = Pool();
    std::scoped_lock lock(pool.lock);
    pool.failTag = tag;
    pool.failAfter = successesBefore;
}

void VerifyPoolEmpty(const char* when)
{
    const auto outstanding = OutstandingPool();
    if (outstanding.empty())
        return;
    std::string list;
    for (const auto& usage : outstanding) {
        list += " '" + PoolTagText(usage.tag) + "' x" + std::to_string(usage.allocations) + " (" +
                std::to_string(usage.bytes) + " bytes)";
    }
    VerifierStop("%s with pool allocations outstanding:%s", when, list.c_str());
}

// ---------------------------------------------------------------------------------------------------------
// The system worker thread

void detail::StartWorkerThread()
{
    g_worker = std::make_unique<WorkerState>();
    g_worker->thread = std::thread([state = g_worker.get()] {
        SetCurrentThreadProcessId(SystemProcessId);
        std::unique_lock lock(state->lock);
        for (;;) {
            // The thread leaves only when stop is set and the queue is empty, so items queued
            // before the stop still run.
            state->work.wait(lock, [&] { return state->stop || !state->queue.empty(); });
            if (state->queue.empty())
                return;
            auto work = std::move(state->queue.front());
            state->queue.pop_front();
            // Set before unlocking so that WaitWorkerIdle does not treat an empty queue as idle
            // while an item runs.
            state->running = true;
            lock.unlock();
            work();
            if (KeGetCurrentIrql() != PASSIVE_LEVEL)
                VerifierStop("a work item returned at IRQL %u", KeGetCurrentIrql());
            lock.lock();
            state->running = false;
            if (state->queue.empty())
                state->idle.notify_all();
        }
    });
}

// Requires a started worker; the join waits for the queue to drain, and afterwards any queueing is
// a stop.
void detail::StopWorkerThread()
{
    {
        std::scoped_lock lock(g_worker->lock);
        g_worker->stop = true;
    }
    g_worker->work.notify_one();
    g_worker->thread.join();
    g_worker.reset();
}

// These closures are not recorded in queuedItems, so the free-time check does not cover them.
void detail::QueueSystemWork(std::function<void()> fn)
{
    if (!g_worker)
        VerifierStop("work queued while no kernel is running");
    {
        std::scoped_lock lock(g_worker->lock);
        g_worker->queue.push_back(std::move(fn));
    }
    g_worker->work.notify_one();
}

// Returns whether the worker was idle on entry, and in every case blocks until the queue is empty
// and nothing runs.
bool detail::WaitWorkerIdle()
{
    if (!g_worker)
        return true;
    std::unique_lock lock(g_worker->lock);
    const bool idle = g_worker->queue.empty() && !g_worker->running;
    g_worker->idle.wait(lock, [] { return g_worker->queue.empty() && !g_worker->running; });
    return idle;
}

// The List links are only cleared; the queue holds closures, not these links.
void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter)
{
    item->List.Flink = item->List.Blink = nullptr;
    item->WorkerRoutine = routine;
    item->Parameter = parameter;
}

// The queue type is ignored: every item shares the one worker, in queue order.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE)
{
    if (!g_worker)
        VerifierStop("work queued while no kernel is running");
    {
        std::scoped_lock lock(g_worker->lock);
        if (!g_worker->queuedItems.insert(item).second)
            VerifierStop("work item %p queued while it is still queued", static_cast<void*>(item));
        // The routine and its parameter are read when the item is queued: the routine may free the item.
        g_worker->queue.push_back([item, routine = item->WorkerRoutine, parameter = item->Parameter] {
            {
                // The item leaves queuedItems before its routine runs, so the routine may free it
                // or queue it again.
                std::scoped_lock lock(g_worker->lock);
                g_worker->queuedItems.erase(item);
            }
            routine(parameter);
        });
    }
    g_worker->work.notify_one();
}

} // namespace kernel
