/*
 * Provides SetupDi device-interface enumeration and device notifications over the kernel's
 * plug-and-play calls. SetupDiGetClassDevsA snapshots one class's enabled interface links into a
 * handle-table list. SetupDiEnumDeviceInterfaces records an index in the caller's interface data,
 * and SetupDiGetDeviceInterfaceDetailA reads it back to copy that path.
 * RegisterDeviceNotificationA registers a NotificationObject as kernel callback context, and
 * InterfaceChanged turns each change into a DEV_BROADCAST_DEVICEINTERFACE_A message for the
 * recipient.
 */
#include <cstring>

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Internal.h"

namespace win32 {

namespace {

// "\??\x" in the kernel is "\\?\x" to a program.
std::string ProgramPath(const std::u16string& link)
{
    std::string path = "\\\\?\\";
    for (size_t i = 4; i < link.size(); ++i)
        path += static_cast<char>(link[i] < 0x80 ? link[i] : '?');
    return path;
}

} // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags)
{
    if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    auto list = std::make_shared<detail::DeviceInfoObject>();
    list->guid = *classGuid;
    // The list is a snapshot: interfaces enabled or removed later do not change it.
    for (const auto& link : kernel::EnabledDeviceInterfaces(*classGuid))
        list->paths.push_back(ProgramPath(link));
    return detail::Insert(list);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA, const GUID* interfaceClassGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData)
{
    auto list = detail::Lookup<detail::DeviceInfoObject>(deviceInfoSet);
    if (!list)
        return FALSE;
    if (!deviceInterfaceData || deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!interfaceClassGuid || !kernel::IsEqualGUID(*interfaceClassGuid, list->guid) ||
        memberIndex >= list->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    deviceInterfaceData->InterfaceClassGuid = list->guid;
    deviceInterfaceData->Flags = SPINT_ACTIVE;
    // Reserved holds the index plus one, so a zeroed structure never names an entry;
    // SetupDiGetDeviceInterfaceDetailA checks it against the list and subtracts one.
    deviceInterfaceData->Reserved = memberIndex + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA)
{
    auto list = detail::Lookup<detail::DeviceInfoObject>(deviceInfoSet);
    if (!list)
        return FALSE;
    if (!deviceInterfaceData || deviceInterfaceData->Reserved == 0 ||
        deviceInterfaceData->Reserved > list->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = list->paths[deviceInterfaceData->Reserved - 1];
    // Example: a 20-character path needs the DevicePath offset plus 21 bytes, counting its NUL.
    const auto needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (requiredSize)
        *requiredSize = needed;
    // A missing buffer fails with ERROR_INSUFFICIENT_BUFFER for a size of 0, the usual size query,
    // and with ERROR_INVALID_USER_BUFFER for any other size.
    if (!detail) {
        SetLastError(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) &&
        detail->cbSize != SP_DEVICE_INTERFACE_DETAIL_DATA_A_SIZE_32) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet)
{
    if (!detail::Lookup<detail::DeviceInfoObject>(deviceInfoSet))
        return FALSE;
    return CloseHandle(deviceInfoSet);
}

// ---------------------------------------------------------------------------------------------------------
// Notifications

namespace {

kernel::NTSTATUS InterfaceChanged(void* notificationStructure, void* context)
{
    const auto* change = static_cast<const kernel::DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notificationStructure);
    auto* recipient = static_cast<detail::NotificationObject*>(context);
    const std::string path = ProgramPath(std::u16string(change->SymbolicLinkName->Buffer,
                                                        change->SymbolicLinkName->Length / sizeof(char16_t)));
    std::vector<unsigned char> message(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1);
    DEV_BROADCAST_DEVICEINTERFACE_A head{};
    head.dbcc_size = static_cast<DWORD>(message.size());
    head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    head.dbcc_classguid = change->InterfaceClassGuid;
    std::memcpy(message.data(), &head, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
    std::memcpy(message.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), path.c_str(), path.size() + 1);
    const bool arrival = kernel::IsEqualGUID(change->Event, kernel::GUID_DEVICE_INTERFACE_ARRIVAL);
    recipient->recipient(arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                         reinterpret_cast<const DEV_BROADCAST_HDR*>(message.data()));
    return kernel::STATUS_SUCCESS;
}

} // namespace

detail::NotificationObject::~NotificationObject()
{
    // entry is null when the handle was already unregistered, so the kernel registration is ended
    // only once.
    if (entry)
        kernel::IoUnregisterPlugPlayNotification(entry);
}

HDEVNOTIFY RegisterDeviceNotificationA(DeviceNotificationRecipient recipient, LPVOID notificationFilter, DWORD)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    if (!recipient || !notificationFilter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the fixed header up to dbcc_name is read from the filter, and the class GUID is all
    // that is kept from it.
    std::memcpy(&filter, notificationFilter, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
    if (filter.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        filter.dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto object = std::make_shared<detail::NotificationObject>();
    object->recipient = std::move(recipient);
    object->guid = filter.dbcc_classguid;
    // The kernel gets pointers into the object: its guid, and the object itself as callback
    // context. It also writes the registration into entry, which the destructor or
    // UnregisterDeviceNotification ends.
    const kernel::NTSTATUS status =
        kernel::IoRegisterPlugPlayNotification(kernel::EventCategoryDeviceInterfaceChange, 0, &object->guid, nullptr,
                                               InterfaceChanged, object.get(), &object->entry);
    if (!kernel::NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return nullptr;
    }
    return detail::Insert(object);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    auto object = detail::Lookup<detail::NotificationObject>(handle);
    if (!object)
        return FALSE;
    kernel::IoUnregisterPlugPlayNotification(object->entry);
    // Cleared so the object's destructor does not unregister a second time.
    object->entry = nullptr;
    return CloseHandle(handle);
}

} // namespace win32
