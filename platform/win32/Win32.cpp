#include "platform/win32/Win32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/Ke.h"
#include "platform/win32/Win32Internal.h"

namespace win32 {

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

std::mutex g_tableLock;
std::map<uintptr_t, std::shared_ptr<detail::HandleObject>> g_handles;
uintptr_t g_nextHandle = 0x100;

std::mutex g_waitLock;
std::condition_variable g_waitChanged;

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
// Events and waits

void detail::Signal(EventObject& event)
{
    {
        std::scoped_lock lock(g_waitLock);
        event.signaled = true;
    }
    g_waitChanged.notify_all();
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
    std::vector<std::shared_ptr<detail::EventObject>> events;
    for (DWORD i = 0; i < count; ++i) {
        events.push_back(WaitableOf(handles[i]));
        if (!events.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(g_waitLock);
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (auto& event : events)
                all = all && event->signaled;
            if (all) {
                for (auto& event : events) {
                    if (!event->manualReset)
                        event->signaled = false;
                }
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (events[i]->signaled) {
                    if (!events[i]->manualReset)
                        events[i]->signaled = false;
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        if (milliseconds == INFINITE)
            g_waitChanged.wait(lock);
        else if (g_waitChanged.wait_until(lock, deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline)
            milliseconds = 0; // one last look, then time out
    }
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
        std::scoped_lock lock(result->lock);
        result->status = status;
        result->information = information;
        result->done = true;
        result->changed.notify_all();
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
    if (!detail::Lookup<detail::FileObject>(file))
        return FALSE;
    std::atomic_ref<ULONG_PTR> internal(overlapped->Internal);
    auto pending = [&] { return internal.load(std::memory_order_acquire) == static_cast<ULONG_PTR>(kernel::STATUS_PENDING); };
    if (pending()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        std::unique_lock lock(g_waitLock);
        g_waitChanged.wait(lock, [&] { return !pending(); });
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
