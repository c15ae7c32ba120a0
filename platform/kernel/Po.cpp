#include "platform/kernel/Po.h"

#include <map>
#include <mutex>

#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"

namespace kernel {

namespace {

std::mutex g_powerLock;
std::map<PDEVICE_OBJECT, POWER_STATE> g_deviceStates;

} // namespace

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irp)
{
    if (minorFunction != IRP_MN_SET_POWER && minorFunction != IRP_MN_QUERY_POWER && minorFunction != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER_2;
    if (detail::FailThisResourceRequest())
        return STATUS_INSUFFICIENT_RESOURCES;
    PDEVICE_OBJECT top = IoGetAttachedDevice(deviceObject);
    PIRP request = detail::AllocateIrp(top->StackSize, detail::IrpKernel);
    if (!request)
        return STATUS_INSUFFICIENT_RESOURCES;
    request->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    if (minorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = powerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = powerState;
    }
    detail::SetKernelIrpCompletion(request, [=](PIRP completed) {
        if (completionFunction)
            completionFunction(deviceObject, minorFunction, powerState, context, &completed->IoStatus);
    });
    if (irp)
        *irp = request;
    IoCallDriver(top, request);
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    return IoCallDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP)
{
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE, POWER_STATE state)
{
    std::scoped_lock lock(g_powerLock);
    POWER_STATE previous{};
    previous.DeviceState = PowerDeviceD0;
    auto found = g_deviceStates.find(deviceObject);
    if (found != g_deviceStates.end())
        previous = found->second;
    g_deviceStates[deviceObject] = state;
    return previous;
}

} // namespace kernel
