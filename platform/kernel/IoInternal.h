#pragma once

// The I/O manager's records shared between its sources; drivers never include this.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/Io.h"
#include "platform/kernel/IoManager.h"

namespace kernel {

// The kernel's own record of a device object.
struct DEVOBJ_EXTENSION {
    PDEVICE_OBJECT DeviceObject = nullptr;
    PDEVICE_OBJECT AttachedTo = nullptr; // the device this one is attached on
    std::u16string Name;
    std::u16string InstanceId; // physical device objects that a bus reported
    bool DeletePending = false;
    std::unique_ptr<std::byte[]> Memory; // the device object followed by the driver's extension
    SIZE_T MemorySize = 0;
};

} // namespace kernel

namespace kernel::detail {

// Where an IRP came from decides what happens when it reaches the top of its stack.
enum IrpOrigin : UCHAR {
    IrpFromDriver = 0, // IoAllocateIrp: the driver's completion routine takes it back
    IrpThreaded = 1,   // IoBuildDeviceIoControlRequest: status block, event, freed
    IrpUser = 2,       // the user-mode gateway
    IrpKernel = 3,     // Plug and Play and power requests the kernel sends
};

enum IrpState : UCHAR {
    IrpIdle = 0,       // held by whoever allocated it, or taken back by a completion routine
    IrpDispatched = 1, // sent down a stack
    IrpCompleting = 2, // IoCompleteRequest runs
    IrpDone = 3,       // reached the top
};

// IRP flags the I/O manager uses for its own buffers.
inline constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
inline constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
inline constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;

// MDLs the I/O manager made for a request, freed with it.
inline constexpr SHORT MDL_IO_MANAGER_OWNED = 0x1000;

std::mutex& IoLock();

PIRP AllocateIrp(CHAR stackSize, IrpOrigin origin);
void FreeIrp(PIRP irp);
PMDL AllocateIoManagerMdl(PVOID virtualAddress, ULONG length);
void FreeIrpMdls(PIRP irp);
// Sets up the next stack location of a device-control IRP and its buffers by the code's transfer method.
void PrepareDeviceControlIrp(PIRP irp, UCHAR majorFunction, ULONG ioControlCode, const void* inputBuffer,
                             ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength);
// Copies a buffered request's output back and frees the I/O manager's buffers; returns the bytes copied.
void FinishIrpBuffers(PIRP irp);

// A kernel-sent IRP's end: the function travels in the IRP and runs once when it reaches the top.
using KernelIrpCompletion = std::function<void(PIRP irp)>;
void SetKernelIrpCompletion(PIRP irp, KernelIrpCompletion completion);

// Called by IoCompleteRequest when an IRP reaches the top.
void CompleteUserIrp(PIRP irp);
void CompleteKernelIrp(PIRP irp);

// Lookups under IoLock.
DEVOBJ_EXTENSION* DeviceRecordLocked(PDEVICE_OBJECT device);
PDEVICE_OBJECT ResolveOpenPathLocked(std::u16string_view path);
std::vector<std::u16string> EnabledInterfacesLocked(const GUID& guid);
PDEVICE_OBJECT AttachedDeviceLocked(PDEVICE_OBJECT device);

void SetDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject, const std::u16string& instanceId);
std::u16string DeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject);

// A device's references dropped to zero (a file closed or a work item ended): the Plug and Play manager
// may now finish a removal that waited for it.
void DeviceReferencesDropped(PDEVICE_OBJECT device);
// Queues an interface arrival or removal for the notification thread.
void NotifyInterfaceChange(const GUID& interfaceClass, const std::u16string& link, bool arrival);

// Drivers loaded for devices.
PDRIVER_OBJECT CreateDriverObject(const std::u16string& serviceName, bool builtIn);
void DeleteDriverObject(PDRIVER_OBJECT driver);

void AppendEventLog(EventLogRecord record);
void StartPnp();
void StopPnp();

// Text helpers.
std::u16string ToU16(PCUNICODE_STRING string);
std::u16string ToU16(std::string_view ascii);
std::string ToUtf8(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
struct NoCaseLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};
std::u16string GuidText(const GUID& guid);

// Power IRPs: sends one to a device object through the power manager's serialisation; the verifier's check
// when a power IRP completes; the end of the threads that hand held-back IRPs on (at kernel stop).
NTSTATUS CallPowerDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
void VerifyPowerIrpReleased(PIRP irp);
void StopPowerDispatch();

// The bus's own view of a transfer's buffer, as its controller reaches it: a mapping that is neither a
// driver's call nor subject to the low-resources run.
PVOID MapMdlForController(PMDL mdl);

} // namespace kernel::detail
