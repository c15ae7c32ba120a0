#pragma once

// The Win32 layer's handle table, shared between its sources.

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/IoManager.h"
#include "platform/win32/Win32.h"

namespace win32::detail {

// Every object a handle names. A handle is valid only in the process that made it.
struct HandleObject {
    virtual ~HandleObject() = default;
    ULONG_PTR process = 0;
};

struct EventWait;

// Signal state and the list of waiting threads are guarded by the wait lock, so that a wait on several
// events sees them all at one moment. A signal wakes only the threads that wait on this event.
struct EventObject : HandleObject {
    bool manualReset = false;
    bool signaled = false;
    std::vector<EventWait*> waiters; // oldest first
};

struct FileObject : HandleObject {
    ~FileObject() override;
    kernel::PFILE_OBJECT file = nullptr;
    bool overlapped = false;
    std::shared_ptr<EventObject> done = std::make_shared<EventObject>(); // set when any request ends
};

struct DeviceInfoObject : HandleObject {
    GUID guid{};
    std::vector<std::string> paths;
};

struct NotificationObject : HandleObject {
    ~NotificationObject() override;
    DeviceNotificationRecipient recipient;
    GUID guid{};
    void* entry = nullptr;
};

HANDLE Insert(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> Find(HANDLE handle);
std::shared_ptr<HandleObject> Remove(HANDLE handle);

template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle)
{
    auto object = std::dynamic_pointer_cast<T>(Find(handle));
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

void Signal(EventObject& event);

} // namespace win32::detail
