/*
 * Records each device's last power state and serialises set-power and query-power IRPs per device
 * object and power type. CallPowerDriver lets one such IRP per key reach the driver and parks
 * later ones as pending; PoStartNextPowerIrp frees the key and hands the next parked IRP to its
 * driver from a new thread. VerifyPowerIrpReleased and StopPowerDispatch stop the verifier when an
 * IRP is completed while still active or left parked at shutdown. PoRequestPowerIrp builds its IRP
 * and sends it through the same path.
 */
#include "platform/kernel/Po.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"

namespace kernel {

namespace {

std::mutex g_powerLock;
// Guarded by g_powerLock alone, apart from the serialisation state; a device never passed to
// PoSetPowerState has no entry.
std::map<PDEVICE_OBJECT, POWER_STATE> g_deviceStates;

// Power IRPs are serialised per device object, as the power manager of Windows 2000 and XP does it: while a
// device object handles one set-power or query-power IRP of a type (system or device), the next of that type
// is held back until the driver calls PoStartNextPowerIrp for the first. Wait-wake IRPs are not serialised.
struct PowerQueueKey {
    PDEVICE_OBJECT device;
    POWER_STATE_TYPE type;
    auto operator<=>(const PowerQueueKey&) const = default;
};

struct PowerQueue {
    PIRP active = nullptr;
    std::deque<PIRP> waiting;
};

struct PowerSerialisation {
    std::mutex lock;
    std::map<PowerQueueKey, PowerQueue> queues;
    // Number of queues with an active IRP across all devices; at zero VerifyPowerIrpReleased
    // returns without taking the lock.
    std::atomic<ULONG> active{0};
    // The threads that hand held-back IRPs to their drivers, as the power manager's own threads do.
    std::vector<std::thread> presenters;
};

PowerSerialisation& Serialisation()
{
    static PowerSerialisation state;
    return state;
}

bool IsSerialised(PIO_STACK_LOCATION stack)
{
    return stack->MajorFunction == IRP_MJ_POWER &&
           (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER);
}

} // namespace

NTSTATUS detail::CallPowerDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    // The next location is read because IoCallDriver has not yet moved the IRP to it; its power
    // type picks the queue.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    if (!IsSerialised(next))
        return IoCallDriver(deviceObject, irp);
    PowerSerialisation& state = Serialisation();
    {
        std::scoped_lock lock(state.lock);
        PowerQueue& queue = state.queues[PowerQueueKey{deviceObject, next->Parameters.Power.Type}];
        if (queue.active) {
            // Held back: the IRP is pending in the location the device will take it in.
            next->Control |= SL_PENDING_RETURNED;
            queue.waiting.push_back(irp);
            return STATUS_PENDING;
        }
        queue.active = irp;
        ++state.active;
    }
    // The driver is called after the lock is released, so its dispatch routine may itself call
    // PoStartNextPowerIrp.
    return IoCallDriver(deviceObject, irp);
}

void detail::VerifyPowerIrpReleased(PIRP irp)
{
    PowerSerialisation& state = Serialisation();
    if (state.active.load() == 0)
        return;
    std::scoped_lock lock(state.lock);
    for (const auto& [key, queue] : state.queues) {
        if (queue.active == irp)
            VerifierStop("power IRP %p completed while device %p still handles it: its driver did not call "
                         "PoStartNextPowerIrp, and the next power IRP for the device would never come",
                         static_cast<void*>(irp), static_cast<void*>(key.device));
    }
}

void detail::StopPowerDispatch()
{
    PowerSerialisation& state = Serialisation();
    std::vector<std::thread> presenters;
    {
        std::scoped_lock lock(state.lock);
        // The threads are taken out under the lock and joined without it, since a presenter's
        // driver call can reach PoStartNextPowerIrp, which takes this lock.
        presenters.swap(state.presenters);
    }
    for (std::thread& presenter : presenters)
        presenter.join();
    std::scoped_lock lock(state.lock);
    for (const auto& [key, queue] : state.queues) {
        if (!queue.waiting.empty())
            VerifierStop("the kernel stops with power IRP %p held back for device %p",
                         static_cast<void*>(queue.waiting.front()), static_cast<void*>(key.device));
    }
    state.queues.clear();
    state.active = 0;
}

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
        // Set and query requests are always device-power requests; only wait-wake carries a system
        // state.
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = powerState;
    }
    // The lambda copies the caller's arguments, so the completion function receives the device,
    // minor code and state given here plus the IRP's final status.
    detail::SetKernelIrpCompletion(request, [=](PIRP completed) {
        if (completionFunction)
            completionFunction(deviceObject, minorFunction, powerState, context, &completed->IoStatus);
    });
    if (irp)
        *irp = request;
    // STATUS_PENDING is returned whatever this call returns, including when the IRP is parked.
    detail::CallPowerDriver(top, request);
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    return detail::CallPowerDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP irp)
{
    // A current location past the stack count means the IRP is inside no driver.
    if (irp->CurrentLocation > irp->StackCount)
        VerifierStop("PoStartNextPowerIrp(%p) for an IRP that no driver holds", static_cast<void*>(irp));
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!IsSerialised(stack))
        return;
    // The key comes from the current location, which holds the device object of the driver now
    // handling the IRP.
    const PowerQueueKey key{stack->DeviceObject, stack->Parameters.Power.Type};
    PowerSerialisation& state = Serialisation();
    std::scoped_lock lock(state.lock);
    auto found = state.queues.find(key);
    if (found == state.queues.end() || found->second.active != irp)
        VerifierStop("PoStartNextPowerIrp(%p) for device %p, which is not handling that IRP (called twice, or "
                     "from another driver's stack location)",
                     static_cast<void*>(irp), static_cast<void*>(stack->DeviceObject));
    PowerQueue& queue = found->second;
    queue.active = nullptr;
    // On hand-over the count falls by one here and rises by one below, so it stays the same.
    --state.active;
    if (queue.waiting.empty()) {
        state.queues.erase(found);
        return;
    }
    PIRP next = queue.waiting.front();
    queue.waiting.pop_front();
    queue.active = next;
    ++state.active;
    // The held-back IRP goes to its driver from a thread of its own at PASSIVE_LEVEL, never from inside the
    // caller, who may hold locks or run at DISPATCH_LEVEL.
    PDEVICE_OBJECT device = key.device;
    state.presenters.emplace_back([device, next] {
        // The thread runs as the system process; the parked IRP's next location was filled before
        // it was parked, so IoCallDriver can send it as it is.
        SetCurrentThreadProcessId(SystemProcessId);
        IoCallDriver(device, next);
    });
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE, POWER_STATE state)
{
    std::scoped_lock lock(g_powerLock);
    POWER_STATE previous{};
    previous.DeviceState = PowerDeviceD0;
    auto found = g_deviceStates.find(deviceObject);
    if (found != g_deviceStates.end())
        previous = found->second;
    // The type argument is unused, so one state per device is kept whichever type is given; a
    // device seen first reports D0 as its previous state.
    g_deviceStates[deviceObject] = state;
    return previous;
}

} // namespace kernel
