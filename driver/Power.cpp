#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// How long a power-down waits for the requests it aborted before it goes on without them.
constexpr ULONG PowerDownWaitMs = 5000;

struct POWER_REQUEST {
    KEVENT Done;
    NTSTATUS Status;
};

void PowerRequestComplete(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    auto* request = static_cast<POWER_REQUEST*>(context);
    request->Status = ioStatus->Status;
    KeSetEvent(&request->Done, IO_NO_INCREMENT, FALSE);
}

// Asks the power manager for a device set-power request and waits for its end. The request comes back
// through this driver's own power dispatch, so the caller must hold neither of the device's mutexes.
NTSTATUS RequestDevicePowerState(DEVICE_EXTENSION* extension, DEVICE_POWER_STATE state)
{
    if (ReadAcquire(&extension->DevicePowerState) == state)
        return STATUS_SUCCESS;
    POWER_REQUEST request;
    KeInitializeEvent(&request.Done, NotificationEvent, FALSE);
    request.Status = STATUS_PENDING;
    POWER_STATE target;
    target.DeviceState = state;
    NTSTATUS status =
        PoRequestPowerIrp(extension->Pdo, IRP_MN_SET_POWER, target, PowerRequestComplete, &request, nullptr);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&request.Done, Executive, KernelMode, FALSE, nullptr);
        status = request.Status;
    }
    return status;
}

// The device state the bus maps a system state to; a state it leaves open counts as off.
DEVICE_POWER_STATE MappedDeviceState(DEVICE_EXTENSION* extension, SYSTEM_POWER_STATE systemState)
{
    if (systemState <= PowerSystemUnspecified || systemState >= PowerSystemMaximum)
        return PowerDeviceD3;
    const DEVICE_POWER_STATE mapped = extension->Capabilities.DeviceState[systemState];
    return mapped >= PowerDeviceD0 && mapped <= PowerDeviceD3 ? mapped : PowerDeviceD3;
}

NTSTATUS PassDown(DEVICE_EXTENSION* extension, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->LowerDevice, irp);
}

// --- Work item --------------------------------------------------------------------------------------------

void RunPowerWork(DEVICE_EXTENSION* extension)
{
    LockDevice(extension);
    if (IsPresent(extension))
        EvaluateRemoteWakeup(extension);
    UnlockDevice(extension);
    ReleaseIoReference(extension);
}

#ifdef QV3SE_WIN98
void PowerQueueRoutine(PVOID context)
{
    auto* extension = static_cast<DEVICE_EXTENSION*>(context);
    InterlockedExchange(&extension->PowerWorkQueued, 0);
    RunPowerWork(extension);
}
#else
void PowerWorkItemRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* extension = static_cast<DEVICE_EXTENSION*>(context);
    // The item goes before the flag opens the way for the next one, which would take its place.
    IoFreeWorkItem(extension->PowerIoWorkItem);
    extension->PowerIoWorkItem = nullptr;
    InterlockedExchange(&extension->PowerWorkQueued, 0);
    RunPowerWork(extension);
}
#endif

// Re-evaluates remote wake-up at passive level, outside whatever completion asks for it.
void QueuePowerWork(DEVICE_EXTENSION* extension)
{
    if (InterlockedCompareExchange(&extension->PowerWorkQueued, 1, 0) != 0)
        return;
    if (!AcquireIoReference(extension)) {
        InterlockedExchange(&extension->PowerWorkQueued, 0);
        return;
    }
#ifdef QV3SE_WIN98
    ExInitializeWorkItem(&extension->PowerQueueItem, PowerQueueRoutine, extension);
    ExQueueWorkItem(&extension->PowerQueueItem, DelayedWorkQueue);
#else
    PIO_WORKITEM item = IoAllocateWorkItem(extension->Self);
    if (!item) {
        InterlockedExchange(&extension->PowerWorkQueued, 0);
        ReleaseIoReference(extension);
        return;
    }
    extension->PowerIoWorkItem = item;
    IoQueueWorkItem(item, PowerWorkItemRoutine, DelayedWorkQueue, extension);
#endif
}

// --- Remote wake-up ---------------------------------------------------------------------------------------

// The wait-wake request has ended. A wake signal brings the device back to D0; the power-up's work item then
// arms the next request. A cancelled or failed request is not renewed here, so a bus that refuses wait-wake
// requests is not asked again and again.
void WaitWakeDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus)
{
    auto* extension = static_cast<DEVICE_EXTENSION*>(context);
    InterlockedExchange(&extension->WaitWakeArmed, 0);
    if (NT_SUCCESS(ioStatus->Status) && IsPresent(extension)) {
        if (ReadAcquire(&extension->DevicePowerState) != PowerDeviceD0) {
            POWER_STATE working;
            working.DeviceState = PowerDeviceD0;
            PoRequestPowerIrp(extension->Pdo, IRP_MN_SET_POWER, working, nullptr, nullptr, nullptr);
        } else {
            QueuePowerWork(extension);
        }
    }
    ReleaseIoReference(extension);
}

// The completion of the wait-wake request in this driver's own stack location.
NTSTATUS WaitWakeCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* extension = static_cast<DEVICE_EXTENSION*>(context);
    if (!InterlockedExchangePointer(&extension->WaitWakeIrp, nullptr)) {
        // A cancellation has the request in hand and may still call IoCancelIrp on it: it stays alive until
        // both are through, and the second one finishes it.
        if (InterlockedExchange(&extension->WaitWakeCancelGate, 1) == 0)
            return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

void ArmWaitWake(DEVICE_EXTENSION* extension)
{
    if (InterlockedCompareExchange(&extension->WaitWakeArmed, 1, 0) != 0)
        return;
    if (!AcquireIoReference(extension)) {
        InterlockedExchange(&extension->WaitWakeArmed, 0);
        return;
    }
    InterlockedExchange(&extension->WaitWakeCancelGate, 0);
    POWER_STATE wakeFrom;
    wakeFrom.SystemState = extension->Capabilities.SystemWake;
    const NTSTATUS status = PoRequestPowerIrp(extension->Pdo, IRP_MN_WAIT_WAKE, wakeFrom, WaitWakeDone, extension,
                                              reinterpret_cast<PIRP*>(&extension->WaitWakeIrp));
    if (!NT_SUCCESS(status)) {
        InterlockedExchangePointer(&extension->WaitWakeIrp, nullptr);
        InterlockedExchange(&extension->WaitWakeArmed, 0);
        ReleaseIoReference(extension);
    }
}

// Marks the device powered down for new requests, as a sleep or a low-power state asks.
void MarkPoweredDown(DEVICE_EXTENSION* extension)
{
    LockDevice(extension);
    LockPnp(extension);
    InterlockedExchange(&extension->PoweredDown, 1);
    UnlockPnp(extension);
    UnlockDevice(extension);
}

// --- Power IRPs -------------------------------------------------------------------------------------------

NTSTATUS PoweredUp(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        InterlockedExchange(&extension->DevicePowerState, PowerDeviceD0);
        InterlockedExchange(&extension->PoweredDown, 0);
        POWER_STATE state;
        state.DeviceState = PowerDeviceD0;
        PoSetPowerState(deviceObject, DevicePowerState, state);
        QueuePowerWork(extension);
    }
    PoStartNextPowerIrp(irp);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

NTSTATUS SetDevicePower(DEVICE_EXTENSION* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
    if (state == PowerDeviceD0) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, PoweredUp, nullptr, TRUE, TRUE, TRUE);
        IoMarkIrpPending(irp);
        PoCallDriver(extension->LowerDevice, irp);
        return STATUS_PENDING;
    }
    LockDevice(extension);
    LockPnp(extension);
    InterlockedExchange(&extension->PoweredDown, 1);
    InterlockedExchange(&extension->DevicePowerState, state);
    if (extension->Parameters.Values[ParamAbortPipesOnPowerDown]) {
        // Requests still out after the wait are left to finish on their own; the device powers down anyway.
        AbortAllPipes(extension);
        WaitAllPipesIdle(extension, PowerDownWaitMs);
    }
    UnlockPnp(extension);
    UnlockDevice(extension);
    PoSetPowerState(extension->Self, DevicePowerState, stack->Parameters.Power.State);
    return PassDown(extension, irp);
}

NTSTATUS SetSystemPower(DEVICE_EXTENSION* extension, PIRP irp)
{
    const SYSTEM_POWER_STATE state = IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    if (IsPresent(extension)) {
        if (state == PowerSystemWorking) {
            LockDevice(extension);
            if (InterlockedExchange(&extension->PoweredDown, 0))
                EvaluateRemoteWakeup(extension);
            UnlockDevice(extension);
            RequestDevicePowerState(extension, PowerDeviceD0);
        } else {
            RequestDevicePowerState(extension, MappedDeviceState(extension, state));
        }
    }
    return PassDown(extension, irp);
}

NTSTATUS QueryPower(DEVICE_EXTENSION* extension, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type == SystemPowerState) {
        const SYSTEM_POWER_STATE state = stack->Parameters.Power.State.SystemState;
        if (state != PowerSystemWorking) {
            // The open count is read under the device mutex, so that no open slips in between the check and
            // the mark.
            LockDevice(extension);
            LockPnp(extension);
            const DEVICE_POWER_STATE deepest = ReadAcquire(&extension->OpenCount) > 0
                                                   ? extension->Parameters.MinPowerStateUsed
                                                   : extension->Parameters.MinPowerStateUnused;
            const BOOLEAN refused = MappedDeviceState(extension, state) > deepest;
            if (!refused)
                InterlockedExchange(&extension->PoweredDown, 1);
            UnlockPnp(extension);
            UnlockDevice(extension);
            if (refused) {
                PoStartNextPowerIrp(irp);
                return CompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
            }
        }
    } else if (stack->Parameters.Power.State.DeviceState != PowerDeviceD0) {
        MarkPoweredDown(extension);
    }
    return PassDown(extension, irp);
}

NTSTATUS PassWaitWake(DEVICE_EXTENSION* extension, PIRP irp)
{
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, WaitWakeCompletion, extension, TRUE, TRUE, TRUE);
    PoStartNextPowerIrp(irp);
    return PoCallDriver(extension->LowerDevice, irp);
}

} // namespace

NTSTATUS SetDevicePowerState(DEVICE_EXTENSION* extension, DEVICE_POWER_STATE state)
{
    if (state < PowerDeviceD0 || state > PowerDeviceD3)
        return static_cast<NTSTATUS>(STROVA_ERR_BAD_PARAMETER);
    if (!IsPresent(extension))
        return static_cast<NTSTATUS>(STROVA_ERR_DEVICE_GONE);
    const LONG current = ReadAcquire(&extension->DevicePowerState);
    if (state == current)
        return STATUS_SUCCESS;
    if (current != PowerDeviceD0 && state != PowerDeviceD0)
        return static_cast<NTSTATUS>(STROVA_ERR_INVALID_POWER_STATE);

    UnlockDevice(extension);
    const NTSTATUS status = RequestDevicePowerState(extension, state);
    LockDevice(extension);
    return status;
}

void EvaluateRemoteWakeup(DEVICE_EXTENSION* extension)
{
    const BOOLEAN announced =
        extension->Configured && extension->ConfigDescriptor &&
        (UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(extension->ConfigDescriptor).bmAttributes &
         USB_CONFIG_REMOTE_WAKEUP);
    if (announced && (extension->Options & STROVA_ENABLE_REMOTE_WAKEUP) && IsPresent(extension))
        ArmWaitWake(extension);
    else
        CancelWaitWake(extension);
}

void CancelWaitWake(DEVICE_EXTENSION* extension)
{
    auto* irp = static_cast<PIRP>(InterlockedExchangePointer(&extension->WaitWakeIrp, nullptr));
    if (!irp)
        return;
    IoCancelIrp(irp);
    if (InterlockedExchange(&extension->WaitWakeCancelGate, 1) == 1)
        IoCompleteRequest(irp, IO_NO_INCREMENT); // its completion ran meanwhile and left it to us
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        return stack->Parameters.Power.Type == SystemPowerState ? SetSystemPower(extension, irp)
                                                                 : SetDevicePower(extension, irp);
    case IRP_MN_QUERY_POWER:
        return QueryPower(extension, irp);
    case IRP_MN_WAIT_WAKE:
        return PassWaitWake(extension, irp);
    default:
        return PassDown(extension, irp);
    }
}

} // namespace driver
