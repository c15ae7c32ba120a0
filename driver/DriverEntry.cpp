/*
 * Sets up the driver and each board's device object, and keeps the handle bookkeeping that the
 * other sources rely on. DriverEntry only installs the dispatch table and AddDevice. AddDevice
 * reads the registry parameters, creates the device object, an optional symbolic link, the device
 * interfaces, the attachment to the stack and the request pools; any failure unwinds through
 * UndoAddDevice. The shared helpers complete requests, count I/O references against the removal
 * event, wrap the two mutexes and forward a request synchronously. Create, cleanup and close keep
 * the handle list and the open count, changing power on the first open and the last close.
 */
#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// Numbers 0 to 126 are tried, so at most 127 boards can share one base name.
constexpr ULONG MaxDeviceNumber = 127;

void DriverUnload(PDRIVER_OBJECT)
{
    // Every device went with its removal; nothing is left to free.
}

// Builds "<prefix><base><number>" into the string's buffer.
NTSTATUS BuildNumberedName(PUNICODE_STRING name, PCWSTR prefix, PCWSTR base, ULONG number)
{
    // Resetting Length rebuilds the name from scratch on each try; every later step runs only
    // while the ones before succeeded, and an append that would overrun MaximumLength fails
    // instead.
    name->Length = 0;
    NTSTATUS status = RtlAppendUnicodeToString(name, prefix);
    if (NT_SUCCESS(status))
        status = RtlAppendUnicodeToString(name, base);
    // Twelve characters hold any ULONG in base 10, which has at most ten digits.
    WCHAR digits[12];
    UNICODE_STRING numberText{0, sizeof(digits), digits};
    if (NT_SUCCESS(status))
        status = RtlIntegerToUnicodeString(number, 10, &numberText);
    if (NT_SUCCESS(status))
        status = RtlAppendUnicodeStringToString(name, &numberText);
    return status;
}

// Undoes what AddDevice made, in reverse order.
void UndoAddDevice(DEVICE_EXTENSION* extension)
{
    // The steps run in reverse order of creation. The extension starts zeroed by IoCreateDevice,
    // so any member AddDevice has not reached yet is still null or zero, and its check skips it.
    FreeRequestPools(extension);
    if (extension->LowerDevice)
        IoDetachDevice(extension->LowerDevice);
    if (extension->UserInterfaceName.Buffer)
        RtlFreeUnicodeString(&extension->UserInterfaceName);
    if (extension->DefaultInterfaceName.Buffer)
        RtlFreeUnicodeString(&extension->DefaultInterfaceName);
    // Length is nonzero only once a created link has been stored into LinkName.
    if (extension->LinkName.Length)
        IoDeleteSymbolicLink(&extension->LinkName);
    IoDeleteDevice(extension->Self);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT pdo)
{
    REGISTRY_PARAMETERS parameters;
    ReadRegistryParameters(pdo, driverObject, &parameters);
    const BOOLEAN named = parameters.DeviceBaseName[0] != 0;

    // The first free number names the device; other boards with the same base name hold the ones before.
    PDEVICE_OBJECT fdo = nullptr;
    ULONG number = 0;
    WCHAR deviceNameBuffer[96];
    UNICODE_STRING deviceName{0, sizeof(deviceNameBuffer), deviceNameBuffer};
    // Starting at the collision status lets the named loop run its first try.
    NTSTATUS status = STATUS_OBJECT_NAME_COLLISION;
    if (named) {
        // The loop stops at the first name that is free or at any other failure. Example: boards
        // with this base name hold 0 and 1; tries 0 and 1 collide, 2 succeeds, and the loop's
        // increment leaves number at 3.
        for (number = 0; number < MaxDeviceNumber && status == STATUS_OBJECT_NAME_COLLISION; ++number) {
            status = BuildNumberedName(&deviceName, u"\\Device\\", parameters.DeviceBaseName, number);
            if (NT_SUCCESS(status))
                status = IoCreateDevice(driverObject, sizeof(DEVICE_EXTENSION), &deviceName, FILE_DEVICE_STROVA,
                                        FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
        }
        // This steps back past the loop's last increment to the number actually used, 2 in the
        // example. If all 127 collide, status is still the collision and the error path returns.
        --number;
    } else {
        status = IoCreateDevice(driverObject, sizeof(DEVICE_EXTENSION), nullptr, FILE_DEVICE_STROVA,
                                FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    }
    if (!NT_SUCCESS(status)) {
        WriteEventLogEntry(driverObject, STROVA_EVENT_ERROR, "Unable to create device object.");
        return status;
    }

    DEVICE_EXTENSION* extension = ExtensionOf(fdo);
    extension->Self = fdo;
    extension->Pdo = pdo;
    // The parameters read before creation are copied in, because the extension only exists from
    // here on.
    extension->Parameters = parameters;
    KeInitializeMutex(&extension->DeviceMutex, 0);
    KeInitializeMutex(&extension->PnpMutex, 0);
    InitializeListHead(&extension->Handles);
    KeInitializeSpinLock(&extension->PipeLock);
    // RequestDone is a synchronization event and resets after releasing one waiter; RemoveEvent is
    // a notification event and stays set.
    KeInitializeEvent(&extension->RequestDone, SynchronizationEvent, FALSE);
    KeInitializeEvent(&extension->RemoveEvent, NotificationEvent, FALSE);
    // The count starts at 1 for the device itself, so requests coming and going alone never bring
    // it to zero and never set RemoveEvent.
    extension->IoReferences = 1;
    extension->PnpState = NotStarted;
    extension->DevicePowerState = PowerDeviceD0;
    extension->RequestTimeout = static_cast<LONG>(parameters.Values[ParamRequestTimeout]);
    if (parameters.Values[ParamResetDeviceOnClose])
        extension->Options |= STROVA_RESET_DEVICE_ON_CLOSE;
    if (parameters.Values[ParamUnconfigureOnClose])
        extension->Options |= STROVA_UNCONFIGURE_ON_CLOSE;
    if (parameters.Values[ParamEnableRemoteWakeup])
        extension->Options |= STROVA_ENABLE_REMOTE_WAKEUP;
    // LinkName points at its buffer with Length 0, so UndoAddDevice deletes no link before one
    // exists.
    extension->LinkName = UNICODE_STRING{0, sizeof(extension->LinkNameBuffer), extension->LinkNameBuffer};

    if (named) {
        // The link is built in a local over the same buffer and stored only after
        // IoCreateSymbolicLink succeeds, so LinkName keeps Length 0 on failure.
        UNICODE_STRING link{0, sizeof(extension->LinkNameBuffer), extension->LinkNameBuffer};
        // The link uses the number that the device name got, so both names carry the same suffix.
        status = BuildNumberedName(&link, u"\\DosDevices\\", parameters.DeviceBaseName, number);
        if (NT_SUCCESS(status))
            status = IoCreateSymbolicLink(&link, &deviceName);
        if (!NT_SUCCESS(status)) {
            WriteEventLogEntry(fdo, STROVA_EVENT_ERROR, "Unable to create symbolic link for device object.");
            UndoAddDevice(extension);
            return status;
        }
        extension->LinkName = link;
    }

    if (!parameters.Values[ParamDisableDefaultInterface]) {
        // A registered interface starts disabled; SetDeviceInterfaces turns it on or off later.
        status = IoRegisterDeviceInterface(pdo, &STROVA_INTERFACE_GUID, nullptr, &extension->DefaultInterfaceName);
        if (!NT_SUCCESS(status)) {
            WriteEventLogEntry(fdo, STROVA_EVENT_ERROR, "Unable to register default device interface.");
            UndoAddDevice(extension);
            return status;
        }
    }

    if (parameters.HasUserInterfaceGuidText) {
        UNICODE_STRING guidText;
        RtlInitUnicodeString(&guidText, parameters.UserInterfaceGuidText);
        GUID userGuid;
        if (!NT_SUCCESS(RtlGUIDFromString(&guidText, &userGuid))) {
            // Only a warning: the device goes on without the second interface.
            WriteEventLogEntry(fdo, STROVA_EVENT_GUID_WARNING,
                               "Cannot convert user interface GUID string, invalid format.");
        } else {
            // Unlike a malformed GUID string, a failed registration of a well-formed GUID ends
            // AddDevice.
            status = IoRegisterDeviceInterface(pdo, &userGuid, nullptr, &extension->UserInterfaceName);
            if (!NT_SUCCESS(status)) {
                WriteEventLogEntry(fdo, STROVA_EVENT_ERROR, "Unable to register user-defined device interface.");
                UndoAddDevice(extension);
                return status;
            }
        }
    }

    // The device below is where every request this driver forwards goes; null means the attach
    // failed.
    extension->LowerDevice = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (!extension->LowerDevice) {
        WriteEventLogEntry(fdo, STROVA_EVENT_ERROR, "Unable to attach device to device stack.");
        UndoAddDevice(extension);
        return STATUS_NO_SUCH_DEVICE;
    }

    // Deferred completion is set up before the pools, ahead of any transfer that could use it.
    InitializeDeferredCompletion(extension);
    status = CreateRequestPools(extension);
    if (!NT_SUCCESS(status)) {
        WriteEventLogEntry(fdo, STROVA_EVENT_ERROR, "Unable to allocate memory.");
        UndoAddDevice(extension);
        return status;
    }

    // Direct I/O makes reads and writes arrive with an MDL for MapCallerBuffer; power-pagable asks
    // for power requests at passive level. Clearing the initializing flag last lets requests reach
    // a device that is fully built.
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// FsContext is the HANDLE_CONTEXT stored by DispatchCreate, or null when none was stored.
HANDLE_CONTEXT* HandleOf(PIRP irp)
{
    return static_cast<HANDLE_CONTEXT*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
}

} // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING)
{
    driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driverObject->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driverObject->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driverObject->DriverExtension->AddDevice = AddDevice;
    driverObject->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    // Returning the status lets a dispatch routine complete and return in one statement.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

BOOLEAN AcquireIoReference(DEVICE_EXTENSION* extension)
{
    // The increment comes before the check: a removal that sets Removing and then waits either
    // sees this reference or this caller sees Removing and backs out.
    InterlockedIncrement(&extension->IoReferences);
    if (ReadAcquire(&extension->Removing)) {
        // Backing out goes through the normal release, so if this was the last reference the
        // removal is woken.
        ReleaseIoReference(extension);
        return FALSE;
    }
    return TRUE;
}

void ReleaseIoReference(DEVICE_EXTENSION* extension)
{
    if (InterlockedDecrement(&extension->IoReferences) == 0)
        KeSetEvent(&extension->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

void LockDevice(DEVICE_EXTENSION* extension)
{
    // KMUTEX waits are non-alertable with no time-out, and a thread may take the same mutex again
    // without deadlocking.
    KeWaitForSingleObject(&extension->DeviceMutex, Executive, KernelMode, FALSE, nullptr);
}

void UnlockDevice(DEVICE_EXTENSION* extension)
{
    KeReleaseMutex(&extension->DeviceMutex, FALSE);
}

void LockPnp(DEVICE_EXTENSION* extension)
{
    KeWaitForSingleObject(&extension->PnpMutex, Executive, KernelMode, FALSE, nullptr);
}

void UnlockPnp(DEVICE_EXTENSION* extension)
{
    KeReleaseMutex(&extension->PnpMutex, FALSE);
}

namespace {

NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // This status stops the I/O manager's completion here, leaving the request with the forwarding
    // caller, who must complete it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace

NTSTATUS ForwardIrpSynchronously(DEVICE_EXTENSION* extension, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The routine is asked for on success, error and cancel alike, so the event is set however the
    // request ends.
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
    // Waiting only on STATUS_PENDING is enough: any other return means the completion routine has
    // already run.
    if (IoCallDriver(extension->LowerDevice, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

void SetDeviceInterfaces(DEVICE_EXTENSION* extension, BOOLEAN enable)
{
    // Only interfaces whose registration succeeded have a name buffer to switch.
    if (extension->DefaultInterfaceName.Buffer)
        IoSetDeviceInterfaceState(&extension->DefaultInterfaceName, enable);
    if (extension->UserInterfaceName.Buffer)
        IoSetDeviceInterfaceState(&extension->UserInterfaceName, enable);
}

// ---------------------------------------------------------------------------------------------------------
// Opening and closing handles

NTSTATUS DispatchCreate(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // The context is allocated before the device mutex is taken and freed after it is released if
    // the open fails.
    auto* handle = static_cast<HANDLE_CONTEXT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(HANDLE_CONTEXT), TagHandle));
    if (!handle)
        return CompleteRequest(irp, static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY), 0);
    RtlZeroMemory(handle, sizeof(*handle));
    handle->FileObject = file;
    handle->ProcessId = PsGetCurrentProcessId();

    NTSTATUS status = STATUS_SUCCESS;
    LockDevice(extension);
    if (!IsPresent(extension)) {
        status = static_cast<NTSTATUS>(STROVA_ERR_DEVICE_GONE);
    } else if (extension->AcquiringProcess && extension->AcquiringProcess != handle->ProcessId) {
        status = static_cast<NTSTATUS>(STROVA_ERR_DEVICE_ACQUIRED);
    } else {
        InsertTailList(&extension->Handles, &handle->Link);
        file->FsContext = handle;
        // The open is counted before the power change: that change lets go of the device mutex for a while,
        // and a second open meanwhile must not count as the first as well.
        if (InterlockedIncrement(&extension->OpenCount) == 1)
            SetDevicePowerState(extension, extension->Parameters.PowerStateOnOpen);
    }
    UnlockDevice(extension);
    // On success the context stays, reachable from the handle list and FsContext, until
    // DispatchClose frees it.
    if (!NT_SUCCESS(status))
        ExFreePoolWithTag(handle, TagHandle);
    return CompleteRequest(irp, status, 0);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    HANDLE_CONTEXT* handle = HandleOf(irp);
    // The device mutex is taken first, then the Plug and Play mutex, as the header's lock order
    // requires.
    LockDevice(extension);
    LockPnp(extension);
    if (handle && handle->Pipe) {
        // The pipe's requests are aborted while the handle is still bound to it, and only then is
        // the handle unbound.
        AbortPipe(extension, handle->Pipe);
        UnbindHandle(extension, handle);
    }
    UnlockPnp(extension);
    UnlockDevice(extension);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* handle = static_cast<HANDLE_CONTEXT*>(file->FsContext);
    LockDevice(extension);
    if (handle) {
        UnbindHandle(extension, handle);
        RemoveEntryList(&handle->Link);
        file->FsContext = nullptr;
        ExFreePoolWithTag(handle, TagHandle);
    }
    // Example of the choice below: reset on close while in D1-D3 only forgets the configuration;
    // reset on close in D0 resets; unconfigure on close alone sends the select-no-configuration
    // request.
    if (InterlockedDecrement(&extension->OpenCount) == 0) {
        // Processes are kept by identity only; once nobody has the device open they mean nothing.
        extension->AcquiringProcess = nullptr;
        if (IsPresent(extension)) {
            // A device in D1-D3 cannot be reset; its configuration is forgotten all the same, so that the
            // next open finds it unconfigured, as after the reset (the device is configured again anew).
            if ((extension->Options & STROVA_RESET_DEVICE_ON_CLOSE) && IsPoweredDown(extension))
                Unconfigure(extension, FALSE);
            else if (extension->Options & STROVA_RESET_DEVICE_ON_CLOSE)
                ResetDevice(extension);
            else if (extension->Options & STROVA_UNCONFIGURE_ON_CLOSE)
                Unconfigure(extension, TRUE);
            // The close power state is set after the configuration step above has run.
            SetDevicePowerState(extension, extension->Parameters.PowerStateOnClose);
        }
        // This is cleared on the last close even when the device is no longer present.
        extension->ConfiguringProcess = nullptr;
    }
    UnlockDevice(extension);
    return CompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    // System-control requests pass down with the same stack location, and this driver never sees
    // their completion.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ExtensionOf(deviceObject)->LowerDevice, irp);
}

} // namespace driver
