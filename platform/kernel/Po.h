#pragma once

// The power manager's calls: power IRPs a driver asks for, and passing power IRPs down.

#include "platform/kernel/Io.h"

namespace kernel {

using PREQUEST_POWER_COMPLETE = void (*)(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                                         PVOID context, PIO_STATUS_BLOCK ioStatus);

// Sends a power IRP (set, query or wait-wake) to the top of the device's stack; the completion function runs
// when it ends. Returns STATUS_PENDING once the IRP is on its way.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);
// Records the device's new state; returns the state recorded before.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE type, POWER_STATE state);

} // namespace kernel
