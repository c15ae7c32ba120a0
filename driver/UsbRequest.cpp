/*
 * Sends internal requests to the USB stack below from a thread that can wait, and maps bus and
 * system status into the driver's status codes. SendUrbSynchronously and SendInternalControl both
 * go through SendAndWait, which waits up to the device's request time-out and cancels on expiry,
 * then pass the result through StatusFromUsb.
 */
#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// Stops completion so the I/O manager doesn't free the IRP; SendAndWait reads and frees it itself.
NTSTATUS SignalRequestDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends an internal control down the stack and waits for it, at most the device's request time-out. The
// IRP is our own so that it stays ours after a time-out until its cancellation has come back.
NTSTATUS SendAndWait(DEVICE_EXTENSION* extension, ULONG ioControlCode, PVOID argument1, BOOLEAN* timedOut)
{
    *timedOut = FALSE;
    // The event lives on this stack, so after a time-out the routine cancels and then waits
    // without limit, never returning before the completion routine has signalled.
    PIRP irp = IoAllocateIrp(extension->LowerDevice->StackSize, FALSE);
    if (!irp)
        return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.Others.Argument1 = argument1;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalRequestDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(extension->LowerDevice, irp) == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        // Milliseconds become a negative relative time in 100 ns units: 5000 ms gives -50,000,000.
        // A time-out of 0 ends a pending wait at once.
        timeout.QuadPart = -static_cast<LONGLONG>(static_cast<ULONG>(ReadAcquire(&extension->RequestTimeout))) * 10000;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            *timedOut = TRUE;
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

} // namespace

// A nonzero upper half of the bus status wins and is ORed into the driver's error range, so
// 0xC0000004 becomes 0xE0000004. Otherwise success stays success, STATUS_INVALID_PARAMETER becomes
// STROVA_ERR_BAD_PARAMETER and other NT statuses pass through.
NTSTATUS StatusFromUsb(NTSTATUS status, USBD_STATUS usbdStatus)
{
    constexpr ULONG UpperBits = 0xFFFF0000;
    constexpr ULONG CustomerErrorBits = 0xE0000000;
    // A bus status equal to the driver's own "operation failed" is moved aside so the two stay apart.
    constexpr ULONG RemappedFailure = 0xE8001000;
    const auto usbd = static_cast<ULONG>(usbdStatus);
    if ((usbd & UpperBits) == 0 && NT_SUCCESS(status))
        return STATUS_SUCCESS;
    if (usbd & UpperBits) {
        const ULONG result = usbd | CustomerErrorBits;
        return static_cast<NTSTATUS>(result == STROVA_ERR_FAILED ? RemappedFailure : result);
    }
    if (status == STATUS_INVALID_PARAMETER)
        return static_cast<NTSTATUS>(STROVA_ERR_BAD_PARAMETER);
    return status;
}

NTSTATUS SendUrbSynchronously(DEVICE_EXTENSION* extension, PURB urb)
{
    BOOLEAN timedOut;
    const NTSTATUS status = SendAndWait(extension, IOCTL_INTERNAL_USB_SUBMIT_URB, urb, &timedOut);
    if (timedOut)
        return static_cast<NTSTATUS>(STROVA_ERR_TIMEOUT);
    return StatusFromUsb(status, urb->UrbHeader.Status);
}

NTSTATUS SendInternalControl(DEVICE_EXTENSION* extension, ULONG ioControlCode, PVOID argument1)
{
    BOOLEAN timedOut;
    const NTSTATUS status = SendAndWait(extension, ioControlCode, argument1, &timedOut);
    if (timedOut)
        return static_cast<NTSTATUS>(STROVA_ERR_TIMEOUT);
    return StatusFromUsb(status, USBD_STATUS_SUCCESS);
}

// The QV3SE_WIN98 build maps with MmGetSystemAddressForMdl; otherwise the Safe variant returns
// null on failure, which callers check.
PVOID MapCallerBuffer(PMDL mdl)
{
#ifdef QV3SE_WIN98
    return MmGetSystemAddressForMdl(mdl);
#else
    return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
#endif
}

} // namespace driver
