#include "platform/win32/Win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/Ke.h"
#include "platform/kernel/ThreadParker.h"
#include "platform/win32/Win32Internal.h"

namespace win32 {

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

std::mutex g_tableLock;
std::map<uintptr_t, std::shared_ptr<detail::HandleObject>> g_handles;
uintptr_t g_nextHandle = 0x100;

// Guards every event's signal state and waiter list.
std::mutex g_waitLock;

ULONG_PTR CurrentProcess()
{
    return reinterpret_cast<ULONG_PTR>(kernel::PsGetCurrentProcessId());
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Handles

HANDLE detail::Insert(std::shared_ptr<HandleObject> object)
{
    object->process = CurrentProcess();
    std::scoped_lock lock(g_tableLock);
    const uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<detail::HandleObject> detail::Find(HANDLE handle)
{
    std::scoped_lock lock(g_tableLock);
    auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == g_handles.end() || found->second->process != CurrentProcess())
        return nullptr;
    return found->second;
}

std::shared_ptr<detail::HandleObject> detail::Remove(HANDLE handle)
{
    std::scoped_lock lock(g_tableLock);
    auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == g_handles.end() || found->second->process != CurrentProcess())
        return nullptr;
    auto object = std::move(found->second);
    g_handles.erase(found);
    return object;
}

detail::FileObject::~FileObject()
{
    kernel::IoUserClose(file);
}

BOOL CloseHandle(HANDLE object)
{
    // The object itself goes when the last call still using it returns.
    if (!detail::Remove(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD errorCode)
{
    t_lastError = errorCode;
}

// ---------------------------------------------------------------------------------------------------------
// Events and waits. A waiting thread puts a record of its wait on each event it waits for and sleeps on its
// own parker. Whoever signals an event hands it to the waiters it satisfies, oldest first, as the system
// does: an auto-reset event goes to one waiter (and is reset by that), a manual-reset one to all. Only those
// waiters wake, once the signaller has let go of the wait lock.

struct detail::EventWait {
    std::vector<EventObject*> events;
    bool waitAll = false;
    // An observer takes nothing: any signal of its event wakes it to look at what it waits for again.
    bool observer = false;
    // The index that ended the wait, set by the signaller under the wait lock; -1 while it waits.
    std::atomic<int> satisfied{-1};
    std::shared_ptr<kernel::ThreadParker> parker = kernel::ThreadParker::Current();
};

namespace {

// Whether the wait can end now, and if so takes what it waits for; the caller holds the wait lock.
bool TrySatisfy(detail::EventWait& wait, int& index)
{
    if (wait.waitAll) {
        for (detail::EventObject* event : wait.events) {
            if (!event->signaled)
                return false;
        }
        for (detail::EventObject* event : wait.events) {
            if (!event->manualReset)
                event->signaled = false;
        }
        index = 0;
        return true;
    }
    for (size_t i = 0; i < wait.events.size(); ++i) {
        if (wait.events[i]->signaled) {
            if (!wait.events[i]->manualReset)
                wait.events[i]->signaled = false;
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

void Enlist(detail::EventWait& wait)
{
    for (detail::EventObject* event : wait.events) {
        if (std::find(event->waiters.begin(), event->waiters.end(), &wait) == event->waiters.end())
            event->waiters.push_back(&wait);
    }
}

void Delist(detail::EventWait& wait)
{
    for (detail::EventObject* event : wait.events)
        std::erase(event->waiters, &wait);
}

// Ends a wait; the caller holds the wait lock. The waiter may leave as soon as it sees the index, so its
// parker is kept apart for the wake.
void EndWait(detail::EventWait& wait, int index, kernel::ParkerWakeList& wake)
{
    Delist(wait);
    wake.Add(wait.parker);
    wait.satisfied.store(index, std::memory_order_release);
}

// Sleeps until a signaller ends the wait or the deadline passes; the wait is listed, the lock not held.
bool SleepUntilEnded(detail::EventWait& wait, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (wait.satisfied.load(std::memory_order_acquire) >= 0)
            return true;
        if (!wait.parker->ParkUntil(deadline)) {
            std::scoped_lock lock(g_waitLock);
            if (wait.satisfied.load(std::memory_order_acquire) >= 0)
                return true;
            Delist(wait);
            return false;
        }
    }
}

} // namespace

void detail::Signal(EventObject& event)
{
    kernel::ParkerWakeList wake; // wakes after the lock below is let go
    std::scoped_lock lock(g_waitLock);
    event.signaled = true;
    for (size_t i = 0; i < event.waiters.size();) {
        EventWait& wait = *event.waiters[i];
        int index = 0;
        // Ending a wait takes it off this list, so the next one moves into its place.
        if (wait.observer)
            EndWait(wait, 0, wake);
        else if (event.signaled && TrySatisfy(wait, index))
            EndWait(wait, index, wake);
        else
            ++i;
    }
}

HANDLE CreateEventA(LPVOID, BOOL manualReset, BOOL initialState, LPCSTR)
{
    auto event = std::make_shared<detail::EventObject>();
    event->manualReset = manualReset != FALSE;
    event->signaled = initialState != FALSE;
    return detail::Insert(event);
}

BOOL SetEvent(HANDLE event)
{
    auto object = detail::Lookup<detail::EventObject>(event);
    if (!object)
        return FALSE;
    detail::Signal(*object);
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto object = detail::Lookup<detail::EventObject>(event);
    if (!object)
        return FALSE;
    std::scoped_lock lock(g_waitLock);
    object->signaled = false;
    return TRUE;
}

namespace {

// The event a wait on this handle watches: an event, or the "a request ended" event of a file.
std::shared_ptr<detail::EventObject> WaitableOf(HANDLE handle)
{
    auto object = detail::Find(handle);
    if (auto event = std::dynamic_pointer_cast<detail::EventObject>(object))
        return event;
    if (auto file = std::dynamic_pointer_cast<detail::FileObject>(object))
        return file->done;
    return nullptr;
}

} // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The handles' objects stay alive while the wait lists them, whoever closes the handles meanwhile.
    std::shared_ptr<detail::EventObject> held[MAXIMUM_WAIT_OBJECTS];
    detail::EventWait wait;
    wait.waitAll = waitAll != FALSE;
    for (DWORD i = 0; i < count; ++i) {
        held[i] = WaitableOf(handles[i]);
        if (!held[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        wait.events.push_back(held[i].get());
    }
    const auto deadline = milliseconds == INFINITE
                              ? std::chrono::steady_clock::time_point::max()
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    {
        std::scoped_lock lock(g_waitLock);
        int index = 0;
        if (TrySatisfy(wait, index))
            return WAIT_OBJECT_0 + static_cast<DWORD>(index);
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        Enlist(wait);
    }
    if (!SleepUntilEnded(wait, deadline))
        return WAIT_TIMEOUT;
    return WAIT_OBJECT_0 + static_cast<DWORD>(wait.satisfied.load(std::memory_order_acquire));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// ---------------------------------------------------------------------------------------------------------
// Files and device I/O

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD, LPVOID, DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (!fileName || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string name(fileName);
    std::u16string path;
    if (name.rfind("\\\\.\\", 0) == 0)
        path = u"\\DosDevices\\";
    else if (name.rfind("\\\\?\\", 0) == 0)
        path = u"\\??\\";
    else {
        SetLastError(ERROR_FILE_NOT_FOUND); // only devices open here
        return INVALID_HANDLE_VALUE;
    }
    for (size_t i = 4; i < name.size(); ++i)
        path += static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    kernel::PFILE_OBJECT file = nullptr;
    const kernel::NTSTATUS status = kernel::IoUserOpen(path, &file);
    if (!kernel::NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<detail::FileObject>();
    object->file = file;
    object->overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    return detail::Insert(object);
}

namespace {

enum class Operation { Control, Read, Write };

struct SynchronousResult {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    kernel::NTSTATUS status = kernel::STATUS_PENDING;
    ULONG_PTR information = 0;
};

kernel::NTSTATUS Submit(Operation operation, const std::shared_ptr<detail::FileObject>& file, DWORD code, LPVOID input,
                        DWORD inputSize, LPVOID output, DWORD outputSize, kernel::UserIoCompletion completion)
{
    switch (operation) {
    case Operation::Control:
        return kernel::IoUserDeviceControl(file->file, code, input, inputSize, output, outputSize, std::move(completion));
    case Operation::Read:
        return kernel::IoUserRead(file->file, output, outputSize, std::move(completion));
    default:
        return kernel::IoUserWrite(file->file, input, inputSize, std::move(completion));
    }
}

BOOL StartRequest(Operation operation, HANDLE handle, DWORD code, LPVOID input, DWORD inputSize, LPVOID output,
                  DWORD outputSize, LPDWORD transferred, LPOVERLAPPED overlapped)
{
    auto file = detail::Lookup<detail::FileObject>(handle);
    if (!file)
        return FALSE;
    if (file->overlapped && !overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (transferred)
        *transferred = 0;

    if (file->overlapped) {
        std::shared_ptr<detail::EventObject> event = file->done;
        if (overlapped->hEvent) {
            event = detail::Lookup<detail::EventObject>(overlapped->hEvent);
            if (!event)
                return FALSE;
        }
        {
            std::scoped_lock lock(g_waitLock);
            event->signaled = false;
            file->done->signaled = false;
        }
        std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(0);
        std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(static_cast<ULONG_PTR>(kernel::STATUS_PENDING));
        auto fileDone = file->done;
        auto completion = [overlapped, event, fileDone](kernel::NTSTATUS status, ULONG_PTR information) {
            std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(information, std::memory_order_relaxed);
            std::atomic_ref<ULONG_PTR>(overlapped->Internal)
                .store(static_cast<ULONG_PTR>(static_cast<uint32_t>(status)), std::memory_order_release);
            if (event != fileDone)
                detail::Signal(*fileDone);
            detail::Signal(*event);
        };
        const kernel::NTSTATUS status =
            Submit(operation, file, code, input, inputSize, output, outputSize, std::move(completion));
        if (status == kernel::STATUS_PENDING) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        if (!kernel::NT_SUCCESS(status)) {
            SetLastError(RtlNtStatusToDosError(status));
            return FALSE;
        }
        if (transferred)
            *transferred = static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load());
        return TRUE;
    }

    auto result = std::make_shared<SynchronousResult>();
    auto completion = [result](kernel::NTSTATUS status, ULONG_PTR information) {
        {
            std::scoped_lock lock(result->lock);
            result->status = status;
            result->information = information;
            result->done = true;
        }
        result->changed.notify_one();
    };
    Submit(operation, file, code, input, inputSize, output, outputSize, std::move(completion));
    std::unique_lock lock(result->lock);
    result->changed.wait(lock, [&] { return result->done; });
    if (!kernel::NT_SUCCESS(result->status)) {
        SetLastError(RtlNtStatusToDosError(result->status));
        return FALSE;
    }
    if (transferred)
        *transferred = static_cast<DWORD>(result->information);
    return TRUE;
}

} // namespace

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    return StartRequest(Operation::Control, device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                        bytesReturned, overlapped);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped)
{
    return StartRequest(Operation::Read, file, 0, nullptr, 0, buffer, numberOfBytesToRead, numberOfBytesRead,
                        overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
               LPOVERLAPPED overlapped)
{
    return StartRequest(Operation::Write, file, 0, const_cast<LPVOID>(buffer), numberOfBytesToWrite, nullptr, 0,
                        numberOfBytesWritten, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD numberOfBytesTransferred, BOOL wait)
{
    auto fileObject = detail::Lookup<detail::FileObject>(file);
    if (!fileObject)
        return FALSE;
    std::atomic_ref<ULONG_PTR> internal(overlapped->Internal);
    auto pending = [&] { return internal.load(std::memory_order_acquire) == static_cast<ULONG_PTR>(kernel::STATUS_PENDING); };
    if (pending()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The request's end is stored before its event is signalled: watching that event (without taking
        // its signal from anyone) until the request shows its end misses nothing.
        std::shared_ptr<detail::EventObject> watched;
        if (overlapped->hEvent)
            watched = std::dynamic_pointer_cast<detail::EventObject>(detail::Find(overlapped->hEvent));
        if (!watched)
            watched = fileObject->done;
        for (;;) {
            detail::EventWait wait;
            wait.observer = true;
            wait.events.push_back(watched.get());
            {
                std::scoped_lock lock(g_waitLock);
                if (!pending())
                    break;
                Enlist(wait);
            }
            SleepUntilEnded(wait, std::chrono::steady_clock::time_point::max());
        }
    }
    const auto status = static_cast<kernel::NTSTATUS>(static_cast<uint32_t>(internal.load(std::memory_order_acquire)));
    if (numberOfBytesTransferred)
        *numberOfBytesTransferred = static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load());
    if (!kernel::NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file)
{
    auto object = detail::Lookup<detail::FileObject>(file);
    if (!object)
        return FALSE;
    kernel::IoUserCancelThreadIo(object->file);
    return TRUE;
}

} // namespace win32
