#pragma once

// The board's USB function driver: its device extension and the routines its sources share.

#include "driver/public/StrovaIoctl.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Usb.h"

namespace driver {

using kernel::BOOLEAN;
using kernel::DEVICE_CAPABILITIES;
using kernel::DEVICE_POWER_STATE;
using kernel::HANDLE;
using kernel::KDPC;
using kernel::KEVENT;
using kernel::KMUTEX;
using kernel::KSPIN_LOCK;
using kernel::KTIMER;
using kernel::LIST_ENTRY;
using kernel::LONG;
using kernel::NTSTATUS;
using kernel::PDEVICE_OBJECT;
using kernel::PDRIVER_OBJECT;
using kernel::PFILE_OBJECT;
using kernel::PIRP;
using kernel::PMDL;
using kernel::PUCHAR;
using kernel::PUNICODE_STRING;
using kernel::PURB;
using kernel::PUSB_CONFIGURATION_DESCRIPTOR;
using kernel::PVOID;
using kernel::ULONG_PTR;
using kernel::UNICODE_STRING;
using kernel::URB;
using kernel::USB_BUS_INTERFACE_USBDI_V1;
using kernel::USBD_CONFIGURATION_HANDLE;
using kernel::USBD_INTERFACE_HANDLE;
using kernel::USBD_PIPE_INFORMATION;
using kernel::WCHAR;

// Pool tags, one per kind of allocation, so that a leak names what leaked.
inline constexpr ULONG TagHandle = kernel::PoolTag("StvH");
inline constexpr ULONG TagPipe = kernel::PoolTag("StvP");
inline constexpr ULONG TagDescriptor = kernel::PoolTag("StvD");
inline constexpr ULONG TagRequestPool = kernel::PoolTag("StvR");
inline constexpr ULONG TagAverager = kernel::PoolTag("StvA");
inline constexpr ULONG TagUrb = kernel::PoolTag("StvU");
inline constexpr ULONG TagFirmware = kernel::PoolTag("StvF");

// Event-log codes: errors, and the warning for a user interface GUID that is not a GUID.
inline constexpr NTSTATUS STROVA_EVENT_ERROR = kernel::MakeStatus(0xE0070003);
inline constexpr NTSTATUS STROVA_EVENT_GUID_WARNING = kernel::MakeStatus(0xA0070002);

// --- Registry parameters ----------------------------------------------------------------------------------

enum REGISTRY_PARAMETER : ULONG {
    ParamRequestTimeout,
    ParamShortTransferOk,
    ParamUnconfigureOnClose,
    ParamResetDeviceOnClose,
    ParamEnableRemoteWakeup,
    ParamMaxIsoPackets,
    ParamPowerStateOnOpen,
    ParamPowerStateOnClose,
    ParamMinPowerStateUsed,
    ParamMinPowerStateUnused,
    ParamAbortPipesOnPowerDown,
    ParamSuppressPnPRemoveDlg,
    ParamDeferCancelledIrps,
    ParamCheckPidOnUnconfig,
    ParamConfigIndex,
    ParamInterface,
    ParamAlternateSetting,
    ParamMaxTransferSize,
    ParamDisableDefaultInterface,
    ParamFxBootloaderCheck,
    ParamFxExtRamBase,
    PARAMETER_COUNT
};

inline constexpr ULONG MaxIsoPacketsMin = 16;
inline constexpr ULONG MaxIsoPacketsMax = 1024;
inline constexpr ULONG ConfigIndexNone = 255;
inline constexpr ULONG DeviceBaseNameMaxChars = 64;
inline constexpr ULONG FirmwareFileMaxChars = 260;
inline constexpr ULONG GuidTextMaxChars = 64;

struct REGISTRY_PARAMETERS {
    ULONG Values[PARAMETER_COUNT];
    // The power-state values as device states.
    DEVICE_POWER_STATE PowerStateOnOpen;
    DEVICE_POWER_STATE PowerStateOnClose;
    DEVICE_POWER_STATE MinPowerStateUsed;
    DEVICE_POWER_STATE MinPowerStateUnused;
    BOOLEAN HasUserInterfaceGuidText;
    WCHAR UserInterfaceGuidText[GuidTextMaxChars + 1];
    WCHAR DeviceBaseName[DeviceBaseNameMaxChars + 1]; // empty: no device name
    WCHAR FirmwareFile[FirmwareFileMaxChars + 1];      // empty: nothing to download
};

// --- Handles, pipes and interfaces ------------------------------------------------------------------------

struct PIPE_CONTEXT;

// One open handle (kept in the file object's FsContext).
struct HANDLE_CONTEXT {
    LIST_ENTRY Link;
    PFILE_OBJECT FileObject;
    HANDLE ProcessId;
    PIPE_CONTEXT* Pipe; // the pipe the handle is bound to, or null
};

struct AVERAGING_ENTRY {
    ULONG Bytes;
    ULONG TickMs;
};

struct PIPE_CONTEXT {
    USBD_PIPE_INFORMATION Info;
    kernel::UCHAR InterfaceNumber;
    LONG ShortTransferOk; // read by transfers while a control may change it
    HANDLE_CONTEXT* BoundHandle;
    LONG Outstanding; // requests sent to the bus and not yet back
    // Statistics, under the device's pipe lock.
    ULONGLONG BytesTransferred;
    ULONG RequestsSucceeded;
    ULONG RequestsFailed;
    ULONG AveragingInterval; // ms; 0 while the averager is off
    ULONG RingLength;
    ULONG RingNext;
    ULONG RingCount;
    AVERAGING_ENTRY* Ring;
};

struct INTERFACE_CONTEXT {
    kernel::UCHAR InterfaceNumber;
    kernel::UCHAR AlternateSetting;
    kernel::UCHAR Class;
    kernel::UCHAR SubClass;
    kernel::UCHAR Protocol;
    kernel::UCHAR NumberOfPipes;
    USBD_INTERFACE_HANDLE Handle;
    ULONG MaximumTransferSize;
};

// --- Request contexts -------------------------------------------------------------------------------------

struct DEVICE_EXTENSION;

// One transfer on its way to the bus: the caller's IRP travels down with this context's URB.
struct REQUEST_CONTEXT {
    LIST_ENTRY Link;
    DEVICE_EXTENSION* Extension;
    PIPE_CONTEXT* Pipe;
    PIRP Irp;
    PMDL PartialMdl;   // isochronous: the data behind the packet table
    PUCHAR IsoBuffer;  // isochronous: the caller's header and packet table
    ULONG Length;      // the caller's whole buffer
    BOOLEAN Isochronous;
    PURB Urb;          // the block behind this context
};

struct REQUEST_POOL {
    KSPIN_LOCK Lock;
    LIST_ENTRY Free;
    ULONG Count;
    ULONG ContextSize;
    PUCHAR Memory;
};

inline constexpr ULONG BulkRequestContexts = 128;
inline constexpr ULONG IsochronousRequestContexts = 32;

// --- The device -------------------------------------------------------------------------------------------

enum PNP_STATE : ULONG { NotStarted, Started, StopPending, Stopped, RemovePending, SurpriseRemoved, Removed };

struct DEVICE_EXTENSION {
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT Pdo;
    PDEVICE_OBJECT LowerDevice;

    // Controls, opens and closes take the device mutex; Plug and Play, cleanup, reads and writes and every
    // change of the configuration take the Plug and Play mutex, always after the device mutex.
    KMUTEX DeviceMutex;
    KMUTEX PnpMutex;
    LONG Present;
    LONG PoweredDown;
    LONG Started;
    PNP_STATE PnpState;

    LIST_ENTRY Handles;
    LONG OpenCount;
    HANDLE AcquiringProcess;
    HANDLE ConfiguringProcess;

    BOOLEAN Configured;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigDescriptor; // the configuration in use
    ULONG ConfigDescriptorLength;
    PUSB_CONFIGURATION_DESCRIPTOR StoredDescriptor; // given by the program, used in place of the device's
    ULONG StoredDescriptorLength;
    INTERFACE_CONTEXT Interfaces[STROVA_MAX_INTERFACES];
    ULONG NumberOfInterfaces;
    PIPE_CONTEXT* Pipes[STROVA_MAX_PIPES];
    ULONG NumberOfPipes;

    REQUEST_POOL BulkPool;
    REQUEST_POOL IsoPool;

    REGISTRY_PARAMETERS Parameters;
    ULONG Options;
    LONG RequestTimeout;   // ms; read by requests outside the device mutex
    DEVICE_CAPABILITIES Capabilities;
    LONG DevicePowerState; // a DEVICE_POWER_STATE; changed by power requests outside the device mutex

    // Remote wake-up. The wait-wake request is held while wake-up is enabled; a cancellation and the
    // request's own completion meet at the gate, and whichever comes second finishes the request.
    PVOID WaitWakeIrp;       // the outstanding request while nobody is cancelling it
    LONG WaitWakeArmed;      // from asking for the request until its completion has run
    LONG WaitWakeCancelGate;
    // The work item that re-evaluates remote wake-up after power-up; queued once at a time.
    LONG PowerWorkQueued;
    kernel::PIO_WORKITEM PowerIoWorkItem;   // the per-device item while it is queued
    kernel::WORK_QUEUE_ITEM PowerQueueItem; // the system work queue's item (the Windows 98 build)

    // Pipe state, statistics and the deferred list.
    KSPIN_LOCK PipeLock;
    LIST_ENTRY DeferredIrps;
    KTIMER DeferTimer;
    KDPC DeferDpc;
    KEVENT RequestDone; // set whenever a pipe request comes back

    // References held by requests on their way; the removal waits for the last one.
    LONG IoReferences;
    LONG Removing;
    KEVENT RemoveEvent;

    UNICODE_STRING DefaultInterfaceName;
    UNICODE_STRING UserInterfaceName;
    WCHAR LinkNameBuffer[96];
    UNICODE_STRING LinkName;

    BOOLEAN HasBusInterface;
    USB_BUS_INTERFACE_USBDI_V1 BusInterface;
};

inline DEVICE_EXTENSION* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<DEVICE_EXTENSION*>(device->DeviceExtension);
}

// --- Entry points -----------------------------------------------------------------------------------------

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchRead(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchWrite(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp);

// --- Shared routines --------------------------------------------------------------------------------------

void WriteEventLogEntry(PVOID ioObject, NTSTATUS errorCode, const char* text);
void ReadRegistryParameters(PDEVICE_OBJECT pdo, PVOID logObject, REGISTRY_PARAMETERS* parameters);

BOOLEAN AcquireIoReference(DEVICE_EXTENSION* extension);
void ReleaseIoReference(DEVICE_EXTENSION* extension);
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);
NTSTATUS ForwardIrpSynchronously(DEVICE_EXTENSION* extension, PIRP irp);
void LockDevice(DEVICE_EXTENSION* extension);
void UnlockDevice(DEVICE_EXTENSION* extension);
void LockPnp(DEVICE_EXTENSION* extension);
void UnlockPnp(DEVICE_EXTENSION* extension);
inline BOOLEAN IsPresent(DEVICE_EXTENSION* extension)
{
    return kernel::ReadAcquire(&extension->Present) != 0;
}
inline BOOLEAN IsPoweredDown(DEVICE_EXTENSION* extension)
{
    return kernel::ReadAcquire(&extension->PoweredDown) != 0;
}

// USB requests the driver sends itself: they wait at most the request time-out.
NTSTATUS SendUrbSynchronously(DEVICE_EXTENSION* extension, PURB urb);
NTSTATUS SendInternalControl(DEVICE_EXTENSION* extension, ULONG ioControlCode, PVOID argument1);
// The driver's status for what the bus reported.
NTSTATUS StatusFromUsb(NTSTATUS status, kernel::USBD_STATUS usbdStatus);
// The caller's data block, mapped as the build asks for it; null when it cannot be mapped.
PVOID MapCallerBuffer(PMDL mdl);

// Configuration.
NTSTATUS SetConfiguration(DEVICE_EXTENSION* extension, const STROVA_SET_CONFIGURATION& request);
NTSTATUS SetInterface(DEVICE_EXTENSION* extension, const STROVA_SET_INTERFACE& request);
// Aborts and forgets the configuration; sends the select-no-configuration request when asked.
NTSTATUS Unconfigure(DEVICE_EXTENSION* extension, BOOLEAN sendRequest);
NTSTATUS ResetDevice(DEVICE_EXTENSION* extension);
NTSTATUS StoreConfigDescriptor(DEVICE_EXTENSION* extension, const void* descriptor, ULONG length);
void DropStoredDescriptor(DEVICE_EXTENSION* extension);
PIPE_CONTEXT* FindPipe(DEVICE_EXTENSION* extension, kernel::UCHAR endpointAddress);

// Pipes and transfers.
NTSTATUS CreateRequestPools(DEVICE_EXTENSION* extension);
void FreeRequestPools(DEVICE_EXTENSION* extension);
void InitializeDeferredCompletion(DEVICE_EXTENSION* extension);
// Cancels the deferred timer and completes whatever is still deferred.
void FlushDeferredCompletion(DEVICE_EXTENSION* extension);
NTSTATUS AbortPipe(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe);
void AbortAllPipes(DEVICE_EXTENSION* extension);
// Waits until the pipe has no request at the bus; false when `timeoutMs` passed first (0: no limit).
BOOLEAN WaitPipeIdle(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, ULONG timeoutMs);
// The same for every pipe, within one shared time limit. The caller holds the Plug and Play mutex.
BOOLEAN WaitAllPipesIdle(DEVICE_EXTENSION* extension, ULONG timeoutMs);
void BindPipe(DEVICE_EXTENSION* extension, HANDLE_CONTEXT* handle, PIPE_CONTEXT* pipe);
void UnbindHandle(DEVICE_EXTENSION* extension, HANDLE_CONTEXT* handle);
void FreePipe(PIPE_CONTEXT* pipe);
NTSTATUS SetupPipeStatistics(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, ULONG interval);
void QueryPipeStatistics(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, ULONG resetFlags,
                         STROVA_PIPE_STATISTICS* statistics);

// Controller firmware. TRUE when the firmware was loaded and the start ends there (the controller comes back
// as a new device); FALSE with *status set when there was nothing to load (success) or the load failed.
BOOLEAN DownloadControllerFirmware(DEVICE_EXTENSION* extension, NTSTATUS* status);
// Walks a controller firmware file in Intel HEX without sending anything: the event-log text of its first
// fault, or null when its end-of-file record is reached.
const char* CheckFirmwareHex(const UCHAR* text, ULONG size);

// Power. The caller of SetDevicePowerState holds the device mutex; it is let go while the request travels.
NTSTATUS SetDevicePowerState(DEVICE_EXTENSION* extension, DEVICE_POWER_STATE state);
// Arms or disarms remote wake-up as the configuration and the options now ask. The caller holds the device
// mutex.
void EvaluateRemoteWakeup(DEVICE_EXTENSION* extension);
void CancelWaitWake(DEVICE_EXTENSION* extension);

// Device interfaces.
void SetDeviceInterfaces(DEVICE_EXTENSION* extension, BOOLEAN enable);

} // namespace driver
