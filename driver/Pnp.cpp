/*
 * Handles plug-and-play requests for the device. Each request takes an I/O reference first and
 * drops it at the end, except remove, which releases early. Every case that changes state does so
 * under the device mutex and then the PnP mutex, released in reverse order. Start, cancel and
 * capability requests go to the lower drivers synchronously, so they act first, while the query,
 * stop and removal requests update state before being passed down. Remove waits for the remove
 * event, frees resources and deletes the device object.
 */
#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion, so the IRP this driver allocated
// survives for QueryBusInterface to read its status and free it.
NTSTATUS SignalQueryDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Asks the bus driver for its direct-call interface (bus information, high-speed query).
void QueryBusInterface(DEVICE_EXTENSION* extension)
{
    extension->HasBusInterface = FALSE;
    PIRP irp = IoAllocateIrp(extension->LowerDevice->StackSize, FALSE);
    if (!irp)
        return;
    // PnP IRPs must start as STATUS_NOT_SUPPORTED; if no lower driver handles the query, that
    // status stays and HasBusInterface ends FALSE.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&extension->BusInterface);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalQueryDone, &done, TRUE, TRUE, TRUE);
    // The wait happens only when the call pended; otherwise the completion routine has already run
    // and the status is final.
    if (IoCallDriver(extension->LowerDevice, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    extension->HasBusInterface = NT_SUCCESS(irp->IoStatus.Status);
    IoFreeIrp(irp);
}

void HandleStart(DEVICE_EXTENSION* extension, NTSTATUS* status)
{
    // The device counts as present, powered and started before the bus query and configuration
    // run, and these flags stay set even if a later step fails.
    InterlockedExchange(&extension->Present, 1);
    InterlockedExchange(&extension->PoweredDown, 0);
    InterlockedExchange(&extension->Started, 1);
    extension->PnpState = Started;
    QueryBusInterface(extension);

    // A TRUE result skips configuration and interface registration for this start, and status is
    // left as the download set it.
    if (DownloadControllerFirmware(extension, status))
        return; // the device leaves and comes back with its firmware
    if (!NT_SUCCESS(*status))
        return;

    const REGISTRY_PARAMETERS& parameters = extension->Parameters;
    // Automatic configuration runs only when ConfigIndex was set in the registry and the device is
    // not configured yet, and it always selects exactly one interface.
    if (parameters.Values[ParamConfigIndex] != ConfigIndexNone && !extension->Configured) {
        STROVA_SET_CONFIGURATION request;
        RtlZeroMemory(&request, sizeof(request));
        request.ConfigurationIndex = static_cast<USHORT>(parameters.Values[ParamConfigIndex]);
        request.NbOfInterfaces = 1;
        request.InterfaceList[0].InterfaceIndex = static_cast<USHORT>(parameters.Values[ParamInterface]);
        request.InterfaceList[0].AlternateSettingIndex = static_cast<USHORT>(parameters.Values[ParamAlternateSetting]);
        request.InterfaceList[0].MaximumTransferSize = parameters.Values[ParamMaxTransferSize];
        if (!NT_SUCCESS(SetConfiguration(extension, request)))
            WriteEventLogEntry(extension->Self, STROVA_EVENT_ERROR, "Unable to configure the device during startup.");
    }
    // Interfaces are enabled even after a failed configuration, which is only logged.
    SetDeviceInterfaces(extension, TRUE);
}

// Takes the device out of use: its configuration goes (without telling the device) and its interfaces
// disappear from the lists.
void StopUsing(DEVICE_EXTENSION* extension)
{
    Unconfigure(extension, FALSE);
    SetDeviceInterfaces(extension, FALSE);
}

void Teardown(DEVICE_EXTENSION* extension)
{
    FlushDeferredCompletion(extension);
    DropStoredDescriptor(extension);
    FreeRequestPools(extension);
    if (extension->LinkName.Length)
        IoDeleteSymbolicLink(&extension->LinkName);
    if (extension->DefaultInterfaceName.Buffer)
        RtlFreeUnicodeString(&extension->DefaultInterfaceName);
    if (extension->UserInterfaceName.Buffer)
        RtlFreeUnicodeString(&extension->UserInterfaceName);
}

NTSTATUS PassDown(DEVICE_EXTENSION* extension, PIRP irp)
{
    // Skipping the stack location hands the parameters down unchanged with no completion routine,
    // so the IRP no longer belongs to this driver after the call.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->LowerDevice, irp);
}

} // namespace

NTSTATUS DispatchPnp(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // When no I/O reference can be taken, the request is completed with STATUS_NO_SUCH_DEVICE and
    // never reaches the lower drivers.
    if (!AcquireIoReference(extension))
        return CompleteRequest(irp, STATUS_NO_SUCH_DEVICE, 0);

    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // Lower drivers must finish starting before this driver touches the device; if they fail,
        // HandleStart is skipped and their status completes the IRP.
        status = ForwardIrpSynchronously(extension, irp);
        if (NT_SUCCESS(status)) {
            LockDevice(extension);
            LockPnp(extension);
            HandleStart(extension, &status);
            UnlockPnp(extension);
            UnlockDevice(extension);
        }
        CompleteRequest(irp, status, 0);
        break;

    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
        LockDevice(extension);
        LockPnp(extension);
        extension->PnpState = stack->MinorFunction == IRP_MN_QUERY_STOP_DEVICE ? StopPending : RemovePending;
        InterlockedExchange(&extension->PoweredDown, 1);
        UnlockPnp(extension);
        UnlockDevice(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        break;

    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        status = ForwardIrpSynchronously(extension, irp);
        LockDevice(extension);
        LockPnp(extension);
        // Only a pending state is rolled back, so a cancel with no earlier query changes nothing;
        // the IRP is completed with success whatever the lower drivers returned.
        if (extension->PnpState == StopPending || extension->PnpState == RemovePending) {
            extension->PnpState = Started;
            InterlockedExchange(&extension->PoweredDown, 0);
        }
        UnlockPnp(extension);
        UnlockDevice(extension);
        CompleteRequest(irp, STATUS_SUCCESS, 0);
        status = STATUS_SUCCESS;
        break;

    case IRP_MN_STOP_DEVICE:
        LockDevice(extension);
        LockPnp(extension);
        StopUsing(extension);
        InterlockedExchange(&extension->Started, 0);
        extension->PnpState = Stopped;
        UnlockPnp(extension);
        UnlockDevice(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        break;

    case IRP_MN_SURPRISE_REMOVAL:
        LockDevice(extension);
        LockPnp(extension);
        InterlockedExchange(&extension->Present, 0);
        StopUsing(extension);
        extension->PnpState = SurpriseRemoved;
        UnlockPnp(extension);
        UnlockDevice(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(extension, irp);
        break;

    case IRP_MN_REMOVE_DEVICE: {
        LockDevice(extension);
        LockPnp(extension);
        InterlockedExchange(&extension->Present, 0);
        // Surprise removal already took the device out of use, so StopUsing runs here only on an
        // orderly remove.
        if (extension->PnpState != SurpriseRemoved)
            StopUsing(extension);
        extension->PnpState = Removed;
        InterlockedExchange(&extension->Removing, 1);
        UnlockPnp(extension);
        UnlockDevice(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        PDEVICE_OBJECT lower = extension->LowerDevice;
        status = PassDown(extension, irp);
        // The device object goes once no request holds it any more: this one's reference and the base one.
        ReleaseIoReference(extension);
        ReleaseIoReference(extension);
        // The wait lasts until every other request has dropped its reference, so Teardown never
        // frees pools or names still in use.
        KeWaitForSingleObject(&extension->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
        Teardown(extension);
        IoDetachDevice(lower);
        // Returning here skips the common release at the end, which would touch the deleted
        // extension.
        IoDeleteDevice(deviceObject);
        return status;
    }

    case IRP_MN_QUERY_CAPABILITIES:
        status = ForwardIrpSynchronously(extension, irp);
        if (NT_SUCCESS(status)) {
            PDEVICE_CAPABILITIES capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
            capabilities->DeviceWake = PowerDeviceD3;
            capabilities->SystemWake = static_cast<SYSTEM_POWER_STATE>(PowerDeviceD3);
            if (extension->Parameters.Values[ParamSuppressPnPRemoveDlg])
                capabilities->SurpriseRemovalOK = 1;
            // The adjusted copy is kept for power handling, which maps system states to device
            // states through its DeviceState table.
            extension->Capabilities = *capabilities;
        }
        CompleteRequest(irp, status, irp->IoStatus.Information);
        break;

    default:
        status = PassDown(extension, irp);
        break;
    }
    ReleaseIoReference(extension);
    return status;
}

} // namespace driver
