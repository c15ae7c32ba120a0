#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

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

NTSTATUS PoweredUp(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        InterlockedExchange(&extension->DevicePowerState, PowerDeviceD0);
        InterlockedExchange(&extension->PoweredDown, 0);
        POWER_STATE state;
        state.DeviceState = PowerDeviceD0;
        PoSetPowerState(deviceObject, DevicePowerState, state);
    }
    PoStartNextPowerIrp(irp);
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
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

    // The power IRP comes back through this driver's own power dispatch: the device mutex is let go while
    // it travels.
    POWER_REQUEST request;
    KeInitializeEvent(&request.Done, NotificationEvent, FALSE);
    request.Status = STATUS_PENDING;
    POWER_STATE target;
    target.DeviceState = state;
    UnlockDevice(extension);
    NTSTATUS status = PoRequestPowerIrp(extension->Pdo, IRP_MN_SET_POWER, target, PowerRequestComplete, &request, nullptr);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&request.Done, Executive, KernelMode, FALSE, nullptr);
        status = request.Status;
    }
    LockDevice(extension);
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER && stack->Parameters.Power.Type == DevicePowerState) {
        const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
        if (state == PowerDeviceD0) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, PoweredUp, nullptr, TRUE, TRUE, TRUE);
            IoMarkIrpPending(irp);
            PoCallDriver(extension->LowerDevice, irp);
            return STATUS_PENDING;
        }
        InterlockedExchange(&extension->PoweredDown, 1);
        InterlockedExchange(&extension->DevicePowerState, state);
        if (extension->Parameters.Values[ParamAbortPipesOnPowerDown]) {
            LockPnp(extension);
            AbortAllPipes(extension);
            for (ULONG i = 0; i < extension->NumberOfPipes; ++i)
                WaitPipeIdle(extension, extension->Pipes[i], PowerDownWaitMs);
            UnlockPnp(extension);
        }
        PoSetPowerState(deviceObject, DevicePowerState, stack->Parameters.Power.State);
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->LowerDevice, irp);
}

} // namespace driver
