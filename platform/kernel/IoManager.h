#pragma once

// The I/O manager's outward faces: driver installation and the Plug and Play manager that binds drivers to
// the devices bus drivers report, the user-mode gateway that the Win32 layer turns its calls into, device
// interface lists and their notifications, and the captured event log.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/Io.h"
#include "platform/kernel/Registry.h"

namespace kernel {

// --- Installation and Plug and Play -----------------------------------------------------------------------

// What an installation file says for one hardware id: the driver that binds it and the values every new
// device instance's driver key starts with.
struct DriverInstallation {
    std::u16string hardwareId; // "USB\VID_xxxx&PID_xxxx"
    std::u16string serviceName;
    PDRIVER_INITIALIZE driverEntry = nullptr;
    std::vector<RegistryValue> deviceParameters;
};
// Installs (or replaces) the driver for a hardware id. Devices already present keep their driver.
void InstallDriver(const DriverInstallation& installation);

// Bus drivers report their children; the Plug and Play manager then loads the driver, calls its add-device
// routine and starts the device, or sends surprise removal and, once every handle is closed, removal.
void IoReportDeviceArrival(PDEVICE_OBJECT physicalDeviceObject, std::u16string hardwareId,
                           std::u16string instanceId);
void IoReportDeviceGone(PDEVICE_OBJECT physicalDeviceObject);
// Returns when the Plug and Play manager has handled everything reported before the call, including the close
// (and a removal waiting for it) that a request ended on another thread leaves behind.
void PnpWaitIdle();

enum class PnpDeviceState { Unknown, NoDriver, Started, StartFailed, Disabled, SurpriseRemoved, Removed };
PnpDeviceState QueryPnpDeviceState(const std::u16string& instanceId);
// An orderly removal (query remove, then remove), refused while handles are open; the device stays known.
NTSTATUS PnpDisableDevice(const std::u16string& instanceId);
// Binds the driver again to a disabled device.
NTSTATUS PnpEnableDevice(const std::u16string& instanceId);
// Query stop, stop and start again, as when the system moves a device's resources.
NTSTATUS PnpRebalanceDevice(const std::u16string& instanceId);

// --- Power manager ----------------------------------------------------------------------------------------

// The system power transitions as one started device's stack sees them: the query (may the system enter
// the state?) and the change itself, each a system power IRP sent to the top of the stack and waited for.
NTSTATUS PowerQuerySystemState(const std::u16string& instanceId, SYSTEM_POWER_STATE state);
NTSTATUS PowerSetSystemState(const std::u16string& instanceId, SYSTEM_POWER_STATE state);

// --- User-mode gateway ------------------------------------------------------------------------------------

// Called once when a request ends, on the thread that completes it.
using UserIoCompletion = std::function<void(NTSTATUS status, ULONG_PTR information)>;

// Opens a device by an object name ("\Device\x", "\DosDevices\x", "\??\x" or an interface link) for the
// calling thread's process. The create request runs to its end before this returns.
NTSTATUS IoUserOpen(std::u16string_view path, PFILE_OBJECT* fileObject);
// The handle goes: the cleanup request runs now; the close request follows when no request is outstanding.
void IoUserClose(PFILE_OBJECT fileObject);
// These return STATUS_PENDING, or the final status after the completion has already been called.
NTSTATUS IoUserDeviceControl(PFILE_OBJECT fileObject, ULONG ioControlCode, const void* inputBuffer,
                             ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength,
                             UserIoCompletion completion);
NTSTATUS IoUserRead(PFILE_OBJECT fileObject, void* buffer, ULONG length, UserIoCompletion completion);
NTSTATUS IoUserWrite(PFILE_OBJECT fileObject, const void* buffer, ULONG length, UserIoCompletion completion);
// Cancels the calling thread's outstanding requests on the file and returns once they have all completed.
void IoUserCancelThreadIo(PFILE_OBJECT fileObject);

// --- Device interfaces ------------------------------------------------------------------------------------

// The enabled interfaces of a class, as link names ("\??\...").
std::vector<std::u16string> EnabledDeviceInterfaces(const GUID& interfaceClassGuid);

enum IO_NOTIFICATION_EVENT_CATEGORY { EventCategoryDeviceInterfaceChange = 2 };
inline constexpr ULONG PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES = 0x00000001;

extern const GUID GUID_DEVICE_INTERFACE_ARRIVAL;
extern const GUID GUID_DEVICE_INTERFACE_REMOVAL;

struct DEVICE_INTERFACE_CHANGE_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event;
    GUID InterfaceClassGuid;
    PUNICODE_STRING SymbolicLinkName;
};

using PDRIVER_NOTIFICATION_CALLBACK_ROUTINE = NTSTATUS (*)(PVOID notificationStructure, PVOID context);

// Callbacks run one at a time on the kernel's notification thread, in the order of the changes.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY eventCategory, ULONG eventCategoryFlags,
                                        PVOID eventCategoryData, PDRIVER_OBJECT driverObject,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callbackRoutine, PVOID context,
                                        PVOID* notificationEntry);
// Returns when no callback of the entry runs any more (unless called from that callback).
NTSTATUS IoUnregisterPlugPlayNotification(PVOID notificationEntry);

// --- Event log --------------------------------------------------------------------------------------------

struct EventLogRecord {
    NTSTATUS errorCode = 0;
    NTSTATUS finalStatus = 0;
    ULONG uniqueErrorValue = 0;
    std::vector<std::u16string> strings;
};
std::vector<EventLogRecord> EventLogEntries();
void ClearEventLog();

// --- The kernel's life ------------------------------------------------------------------------------------

struct KernelOptions {
    // The folder that "\SystemRoot\" names.
    std::filesystem::path systemRoot;
};

// The running kernel: its DPC, worker, Plug and Play and notification threads and its tables. One at a time
// per process; the bus drivers on it go before it does. At its end every device must be gone and no driver
// may hold pool.
class KernelSystem {
public:
    explicit KernelSystem(KernelOptions options = {});
    ~KernelSystem();
    KernelSystem(const KernelSystem&) = delete;
    KernelSystem& operator=(const KernelSystem&) = delete;
};

} // namespace kernel
