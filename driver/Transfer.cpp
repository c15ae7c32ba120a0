/*
 * Carries read and write requests from the program's handles to the USB stack and keeps per-pipe
 * traffic statistics. DispatchRead and DispatchWrite check the handle's bound pipe and the device
 * state. They then take a preallocated context from the bulk or isochronous pool, build the URB in
 * it and send the caller's own IRP down. TransferComplete folds the outcome into the pipe's
 * counters and averaging ring, returns the context, and either lets the IRP complete or parks a
 * cancelled one on DeferredIrps for the timer DPC. PipeLock guards bindings, counters, the ring
 * and the deferred list, while each pipe's Outstanding count and the RequestDone event let the
 * abort and wait helpers tell when a pipe has drained.
 */
#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// Negative means relative in KeSetTimer, in 100 ns units, so -10 * 10000 is 10 ms after the call.
constexpr LONGLONG DeferredCompletionDelay = -10 * 10000; // 10 ms, relative
// Ring slots per second of averaging interval; SetupPipeStatistics scales it by the interval in
// milliseconds.
constexpr ULONG AveragingRingPerSecond = 256;

// Rounds up to the next multiple of 16, for example 33 to 48 and 48 to itself, so each context and
// the URB behind it start 16-aligned.
ULONG AlignUp(ULONG value)
{
    constexpr ULONG Alignment = 16;
    return (value + Alignment - 1) / Alignment * Alignment;
}

// Lays out count slots back to back in one nonpaged block, each a REQUEST_CONTEXT followed by its
// URB area, and links all of them on the free list. If the context rounded to 80 bytes and urbSize
// to 112, ContextSize is 192 and slot i starts at i * 192. Memory stays null on allocation
// failure, and FreeRequestPools skips a null block.
NTSTATUS CreatePool(REQUEST_POOL* pool, ULONG count, ULONG urbSize, DEVICE_EXTENSION* extension)
{
    KeInitializeSpinLock(&pool->Lock);
    InitializeListHead(&pool->Free);
    pool->Count = count;
    pool->ContextSize = AlignUp(sizeof(REQUEST_CONTEXT)) + AlignUp(urbSize);
    pool->Memory = static_cast<PUCHAR>(
        ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(pool->ContextSize) * count, TagRequestPool));
    if (!pool->Memory)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing leaves every context's other fields null or FALSE until a start routine fills them.
    RtlZeroMemory(pool->Memory, static_cast<SIZE_T>(pool->ContextSize) * count);
    for (ULONG i = 0; i < count; ++i) {
        auto* context = reinterpret_cast<REQUEST_CONTEXT*>(pool->Memory + static_cast<SIZE_T>(i) * pool->ContextSize);
        context->Extension = extension;
        // The URB lives in the same slot, so a request needs no allocation of its own.
        context->Urb = reinterpret_cast<PURB>(reinterpret_cast<PUCHAR>(context) + AlignUp(sizeof(REQUEST_CONTEXT)));
        InsertTailList(&pool->Free, &context->Link);
    }
    return STATUS_SUCCESS;
}

// Returns null when every context is in use; callers turn that into STROVA_ERR_POOL_EMPTY rather
// than waiting.
REQUEST_CONTEXT* TakeContext(REQUEST_POOL* pool)
{
    KIRQL irql;
    KeAcquireSpinLock(&pool->Lock, &irql);
    REQUEST_CONTEXT* context = nullptr;
    if (!IsListEmpty(&pool->Free))
        context = CONTAINING_RECORD(RemoveHeadList(&pool->Free), REQUEST_CONTEXT, Link);
    KeReleaseSpinLock(&pool->Lock, irql);
    return context;
}

void ReturnContext(REQUEST_POOL* pool, REQUEST_CONTEXT* context)
{
    KIRQL irql;
    KeAcquireSpinLock(&pool->Lock, &irql);
    InsertTailList(&pool->Free, &context->Link);
    KeReleaseSpinLock(&pool->Lock, irql);
}

// KeQueryTickCount counts clock ticks and KeQueryTimeIncrement gives 100 ns units per tick, so
// dividing by 10000 yields milliseconds since boot. The result is cut to 32 bits and wraps, which
// the unsigned subtraction in AverageRate absorbs.
ULONG NowMs()
{
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    return static_cast<ULONG>(static_cast<ULONGLONG>(ticks.QuadPart) * KeQueryTimeIncrement() / 10000);
}

// Caller holds the pipe lock.
void AddToAverager(PIPE_CONTEXT* pipe, ULONG bytes)
{
    // A null ring means averaging is off. When a ring is set, SetupPipeStatistics made RingLength
    // at least 2, so the modulo below never divides by zero.
    if (!pipe->Ring)
        return;
    // Overwrites the oldest slot once the ring is full; RingCount stops at RingLength, so slots 0
    // to RingCount-1 are the filled ones.
    pipe->Ring[pipe->RingNext] = AVERAGING_ENTRY{bytes, NowMs()};
    pipe->RingNext = (pipe->RingNext + 1) % pipe->RingLength;
    if (pipe->RingCount < pipe->RingLength)
        ++pipe->RingCount;
}

// Bytes per second over the entries younger than the interval. Caller holds the pipe lock.
ULONG AverageRate(const PIPE_CONTEXT* pipe)
{
    // Sums every stored entry younger than AveragingInterval and divides by the age of the oldest
    // of them. With a 1000 ms interval and entries of 1000 bytes each aged 100, 300 and 500 ms,
    // the rate is 3000 * 1000 / 500 = 6000 bytes per second; an entry aged 1200 ms is left out.
    if (!pipe->Ring)
        return 0;
    const ULONG now = NowMs();
    ULONGLONG bytes = 0;
    ULONG oldestAge = 0;
    BOOLEAN counted = FALSE;
    for (ULONG i = 0; i < pipe->RingCount; ++i) {
        const AVERAGING_ENTRY& entry = pipe->Ring[i];
        // Unsigned subtraction gives the right age even when the millisecond counter has wrapped
        // between the entry and now.
        const ULONG age = now - entry.TickMs;
        if (age >= pipe->AveragingInterval)
            continue;
        bytes += entry.Bytes;
        if (age > oldestAge)
            oldestAge = age;
        counted = TRUE;
    }
    // No entry inside the interval means no recent traffic, reported as rate 0.
    if (!counted)
        return 0;
    // An entry made in this very millisecond counts as one millisecond old.
    if (oldestAge == 0)
        oldestAge = 1;
    const ULONGLONG rate = bytes * 1000 / oldestAge;
    // Saturates instead of truncating, so a huge burst in one millisecond reads as the maximum
    // rate.
    return rate > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(rate);
}

// Timer DPC for cancelled requests. It takes the whole deferred list under PipeLock and completes
// the IRPs after releasing it, so no completion routine of a driver above runs while the lock is
// held; each completion drops the I/O reference DispatchTransfer took.
void DeferredCompletionDpc(PKDPC, PVOID deferredContext, PVOID, PVOID)
{
    auto* extension = static_cast<DEVICE_EXTENSION*>(deferredContext);
    LIST_ENTRY ready;
    InitializeListHead(&ready);
    KeAcquireSpinLockAtDpcLevel(&extension->PipeLock);
    while (!IsListEmpty(&extension->DeferredIrps))
        InsertTailList(&ready, RemoveHeadList(&extension->DeferredIrps));
    KeReleaseSpinLockFromDpcLevel(&extension->PipeLock);
    while (!IsListEmpty(&ready)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&ready), IRP, Tail.Overlay.ListEntry);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        ReleaseIoReference(extension);
    }
}

// Completes the deferred requests of one pipe (or of all pipes) at once.
void CompleteDeferred(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe)
{
    // A null pipe selects every deferred request. Matching entries move to a local list under
    // PipeLock and are completed after it is released, each dropping the I/O reference the request
    // held.
    LIST_ENTRY ready;
    InitializeListHead(&ready);
    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    PLIST_ENTRY entry = extension->DeferredIrps.Flink;
    while (entry != &extension->DeferredIrps) {
        // The successor is saved first because RemoveEntryList unlinks the current entry from the
        // walk.
        PLIST_ENTRY next = entry->Flink;
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        // DriverContext[0] holds the pipe TransferComplete recorded when it deferred the IRP.
        if (!pipe || irp->Tail.Overlay.DriverContext[0] == pipe) {
            RemoveEntryList(entry);
            InsertTailList(&ready, entry);
        }
        entry = next;
    }
    KeReleaseSpinLock(&extension->PipeLock, irql);
    while (!IsListEmpty(&ready)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&ready), IRP, Tail.Overlay.ListEntry);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        ReleaseIoReference(extension);
    }
}

// Writes the bus results back into the caller's mapped buffer: StartFrame and ErrorCount into the
// header, and each packet's actual Length and Status into its entry. Records are packed and may be
// unaligned, so each is copied out, changed and copied back. Every packet counts as one success or
// failure, and only successful packets add to bytes.
void CopyIsochronousResults(REQUEST_CONTEXT* context, ULONG* succeeded, ULONG* failed, ULONGLONG* bytes)
{
    const URB_ISOCH_TRANSFER& urb = context->Urb->UrbIsochronousTransfer;
    STROVA_ISO_TRANSFER_HEADER header;
    RtlCopyMemory(&header, context->IsoBuffer, sizeof(header));
    header.StartFrame = urb.StartFrame;
    header.ErrorCount = urb.ErrorCount;
    RtlCopyMemory(context->IsoBuffer, &header, sizeof(header));
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i) {
        PUCHAR where = context->IsoBuffer + sizeof(header) + static_cast<SIZE_T>(i) * sizeof(STROVA_ISO_PACKET);
        STROVA_ISO_PACKET packet;
        RtlCopyMemory(&packet, where, sizeof(packet));
        packet.Length = urb.IsoPacket[i].Length;
        packet.Status = static_cast<ULONG>(urb.IsoPacket[i].Status);
        RtlCopyMemory(where, &packet, sizeof(packet));
        if (USBD_SUCCESS(urb.IsoPacket[i].Status)) {
            ++*succeeded;
            *bytes += packet.Length;
        } else {
            ++*failed;
        }
    }
}

// Completion routine of every bulk, interrupt and isochronous transfer; SendTransfer registers it
// for success, error and cancel, so it runs for each request sent and returns the context to its
// pool.
NTSTATUS TransferComplete(PDEVICE_OBJECT, PIRP irp, PVOID contextPointer)
{
    auto* context = static_cast<REQUEST_CONTEXT*>(contextPointer);
    DEVICE_EXTENSION* extension = context->Extension;
    PIPE_CONTEXT* pipe = context->Pipe;
    const USBD_STATUS usbdStatus = context->Urb->UrbHeader.Status;
    // Cancellation shows either in the IRP's status or in the bus status, depending on which layer
    // ended the request.
    const BOOLEAN cancelled = irp->IoStatus.Status == STATUS_CANCELLED || usbdStatus == USBD_STATUS_CANCELED;
    NTSTATUS status = StatusFromUsb(irp->IoStatus.Status, usbdStatus);
    // A request cancelled while the device is powered down reports STROVA_ERR_POWER_DOWN instead
    // of a plain cancellation.
    if (cancelled && IsPoweredDown(extension))
        status = static_cast<NTSTATUS>(STROVA_ERR_POWER_DOWN);

    ULONG_PTR information;
    ULONG succeeded = 0;
    ULONG failed = 0;
    ULONGLONG bytes = 0;
    if (context->Isochronous) {
        CopyIsochronousResults(context, &succeeded, &failed, &bytes);
        // Isochronous requests report the full caller length, header and packet table included,
        // since results are written back across that whole buffer.
        information = NT_SUCCESS(status) ? context->Length : 0;
        // The partial MDL described the data of this request only; it is freed here so the pooled
        // context doesn't keep it.
        IoFreeMdl(context->PartialMdl);
        context->PartialMdl = nullptr;
    } else {
        // The USB stack updates TransferBufferLength to the bytes actually moved, for example 512
        // after a short read into a 4096-byte buffer.
        information = context->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        if (NT_SUCCESS(status)) {
            succeeded = 1;
            bytes = information;
        } else if (!cancelled) {
            failed = 1;
        }
    }

    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    pipe->BytesTransferred += bytes;
    pipe->RequestsSucceeded += succeeded;
    pipe->RequestsFailed += failed;
    // A successful zero-length transfer still adds a ring entry of 0 bytes.
    if (bytes || succeeded)
        AddToAverager(pipe, static_cast<ULONG>(bytes));
    KeReleaseSpinLock(&extension->PipeLock, irql);

    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    // The context is back in its pool before Outstanding drops and RequestDone fires, so a waiter
    // that sees the pipe idle finds none of its contexts still in use.
    ReturnContext(context->Isochronous ? &extension->IsoPool : &extension->BulkPool, context);
    InterlockedDecrement(&pipe->Outstanding);
    KeSetEvent(&extension->RequestDone, IO_NO_INCREMENT, FALSE);

    if (cancelled && extension->Parameters.Values[ParamDeferCancelledIrps]) {
        // Cancelled requests are completed a little later from the timer, not from inside the cancellation.
        KeAcquireSpinLock(&extension->PipeLock, &irql);
        // Recorded so CompleteDeferred can pick out one pipe's requests.
        irp->Tail.Overlay.DriverContext[0] = pipe;
        InsertTailList(&extension->DeferredIrps, &irp->Tail.Overlay.ListEntry);
        LARGE_INTEGER due;
        due.QuadPart = DeferredCompletionDelay;
        // Setting the timer again resets its due time, so each new deferred request pushes the DPC
        // to 10 ms after the latest one.
        KeSetTimer(&extension->DeferTimer, due, &extension->DeferDpc);
        KeReleaseSpinLock(&extension->PipeLock, irql);
        // Completion stops here; the IRP stays on the deferred list until the DPC,
        // CompleteDeferred or FlushDeferredCompletion completes it, and its I/O reference is
        // released then.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    ReleaseIoReference(extension);
    // A completion routine that lets completion continue must carry the pending flag into its own
    // stack location when a lower driver returned pending.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

// Sends the caller's IRP itself down with the context's URB.
NTSTATUS SendTransfer(DEVICE_EXTENSION* extension, REQUEST_CONTEXT* context, PIRP irp)
{
    // Counted before IoCallDriver because the completion routine, which decrements it, may run
    // before IoCallDriver returns.
    InterlockedIncrement(&context->Pipe->Outstanding);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = context->Urb;
    IoSetCompletionRoutine(irp, TransferComplete, context, TRUE, TRUE, TRUE);
    // STATUS_PENDING is returned whatever IoCallDriver gives back; the result reaches the caller
    // only through TransferComplete.
    IoMarkIrpPending(irp);
    IoCallDriver(extension->LowerDevice, irp);
    return STATUS_PENDING;
}

// The caller's buffer is described by irp->MdlAddress and handed to the URB as is, with no copy.
// On an empty pool it returns an error without touching Outstanding, and DispatchTransfer
// completes the IRP.
NTSTATUS StartBulkTransfer(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, PIRP irp, BOOLEAN read, ULONG length)
{
    REQUEST_CONTEXT* context = TakeContext(&extension->BulkPool);
    if (!context)
        return static_cast<NTSTATUS>(STROVA_ERR_POOL_EMPTY);
    context->Pipe = pipe;
    context->Irp = irp;
    context->Length = length;
    context->Isochronous = FALSE;
    ULONG flags = 0;
    // Writes carry no direction flag; short-packet tolerance applies only to reads, following the
    // pipe's ShortTransferOk setting.
    if (read) {
        flags |= USBD_TRANSFER_DIRECTION_IN;
        if (ReadAcquire(&pipe->ShortTransferOk))
            flags |= USBD_SHORT_TRANSFER_OK;
    }
    UsbBuildInterruptOrBulkTransferRequest(context->Urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Info.PipeHandle,
                                           nullptr, irp->MdlAddress, length, flags, nullptr);
    return SendTransfer(extension, context, irp);
}

// The caller's buffer holds a STROVA_ISO_TRANSFER_HEADER, then NumberOfPackets packet entries,
// then the data the entries' offsets point into. Everything is validated before a context is
// taken, so the early returns need no cleanup.
NTSTATUS StartIsochronousTransfer(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, PIRP irp, BOOLEAN read,
                                  ULONG length)
{
    if (length < sizeof(STROVA_ISO_TRANSFER_HEADER))
        return static_cast<NTSTATUS>(STROVA_ERR_INBUF_TOO_SMALL);
    // The system mapping is kept in the context so the completion routine, which runs in an
    // arbitrary thread, can write results back.
    auto* buffer = static_cast<PUCHAR>(MapCallerBuffer(irp->MdlAddress));
    if (!buffer)
        return static_cast<NTSTATUS>(STROVA_ERR_OUT_OF_ADDRESS_SPACE);
    STROVA_ISO_TRANSFER_HEADER header;
    RtlCopyMemory(&header, buffer, sizeof(header));
    // The packet count is bounded by ParamMaxIsoPackets, the same limit CreateRequestPools uses to
    // size each isochronous URB area.
    if (header.NumberOfPackets > extension->Parameters.Values[ParamMaxIsoPackets])
        return static_cast<NTSTATUS>(STROVA_ERR_TOO_MANY_ISO_PACKETS);
    if (header.NumberOfPackets == 0)
        return static_cast<NTSTATUS>(STROVA_ERR_INVALID_ISO_PACKET);
    // Computed in 64 bits so a huge packet count can't wrap. With 4 packets tableEnd is 16 + 4 *
    // 12 = 64, and a 1088-byte buffer leaves dataLength 1024.
    const ULONGLONG tableEnd =
        sizeof(STROVA_ISO_TRANSFER_HEADER) + static_cast<ULONGLONG>(header.NumberOfPackets) * sizeof(STROVA_ISO_PACKET);
    if (tableEnd > length)
        return static_cast<NTSTATUS>(STROVA_ERR_INBUF_TOO_SMALL);
    const auto dataLength = static_cast<ULONG>(length - tableEnd);
    for (ULONG i = 0; i < header.NumberOfPackets; ++i) {
        STROVA_ISO_PACKET packet;
        RtlCopyMemory(&packet, buffer + sizeof(header) + static_cast<SIZE_T>(i) * sizeof(packet), sizeof(packet));
        // Each packet must end within the data: with dataLength 1024, Offset 1000 and Length 24
        // pass, Length 25 fails. The widened sum keeps a large Offset from wrapping.
        if (static_cast<ULONGLONG>(packet.Offset) + packet.Length > dataLength)
            return static_cast<NTSTATUS>(STROVA_ERR_INVALID_ISO_PACKET);
    }

    REQUEST_CONTEXT* context = TakeContext(&extension->IsoPool);
    if (!context)
        return static_cast<NTSTATUS>(STROVA_ERR_POOL_EMPTY);
    // The partial MDL starts at the data, so packet offsets are relative to the data start and the
    // header and table never go on the bus.
    context->PartialMdl = IoAllocateMdl(buffer + tableEnd, dataLength, FALSE, FALSE, nullptr);
    if (!context->PartialMdl) {
        ReturnContext(&extension->IsoPool, context);
        return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    }
    IoBuildPartialMdl(irp->MdlAddress, context->PartialMdl, static_cast<char*>(MmGetMdlVirtualAddress(irp->MdlAddress)) + tableEnd,
                      dataLength);
    context->Pipe = pipe;
    context->Irp = irp;
    context->Length = length;
    context->Isochronous = TRUE;
    context->IsoBuffer = buffer;

    const ULONG urbSize = GET_ISO_URB_SIZE(header.NumberOfPackets);
    RtlZeroMemory(context->Urb, urbSize);
    URB_ISOCH_TRANSFER& urb = context->Urb->UrbIsochronousTransfer;
    urb.Hdr.Length = static_cast<USHORT>(urbSize);
    urb.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb.PipeHandle = pipe->Info.PipeHandle;
    // The host controller schedules the first packet as soon as it can, so the header's StartFrame
    // is an output filled in on completion.
    urb.TransferFlags = USBD_START_ISO_TRANSFER_ASAP | (read ? USBD_TRANSFER_DIRECTION_IN : 0);
    urb.TransferBufferLength = dataLength;
    urb.TransferBufferMDL = context->PartialMdl;
    urb.NumberOfPackets = header.NumberOfPackets;
    for (ULONG i = 0; i < header.NumberOfPackets; ++i) {
        STROVA_ISO_PACKET packet;
        RtlCopyMemory(&packet, buffer + sizeof(header) + static_cast<SIZE_T>(i) * sizeof(packet), sizeof(packet));
        urb.IsoPacket[i].Offset = packet.Offset;
        urb.IsoPacket[i].Length = packet.Length;
    }
    return SendTransfer(extension, context, irp);
}

// Shared body of DispatchRead and DispatchWrite. The I/O reference taken here stays with a pending
// request and is released here on any immediate failure, otherwise on the completion path.
NTSTATUS DispatchTransfer(PDEVICE_OBJECT deviceObject, PIRP irp, BOOLEAN read)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG length = read ? stack->Parameters.Read.Length : stack->Parameters.Write.Length;
    // A zero-length request succeeds at once without a reference or a pipe check.
    if (length == 0)
        return CompleteRequest(irp, STATUS_SUCCESS, 0);
    if (!AcquireIoReference(extension))
        return CompleteRequest(irp, static_cast<NTSTATUS>(STROVA_ERR_DEVICE_GONE), 0);

    LockPnp(extension);
    auto* handle = static_cast<HANDLE_CONTEXT*>(stack->FileObject->FsContext);
    // Binding changes under the device mutex; the pipe itself stays while this holds the Plug and Play mutex.
    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    PIPE_CONTEXT* pipe = handle ? handle->Pipe : nullptr;
    KeReleaseSpinLock(&extension->PipeLock, irql);
    NTSTATUS status;
    // Conditions are tested in order, so a device that has gone away reports
    // STROVA_ERR_DEVICE_GONE even for an unbound handle.
    if (!IsPresent(extension)) {
        status = static_cast<NTSTATUS>(STROVA_ERR_DEVICE_GONE);
    } else if (!pipe) {
        // An unbound handle on a started device is a usage error; before the device has started it
        // is a state error.
        status = static_cast<NTSTATUS>(ReadAcquire(&extension->Started) ? STROVA_ERR_NOT_BOUND
                                                                         : STROVA_ERR_INVALID_DEVICE_STATE);
    } else if (IsPoweredDown(extension)) {
        status = static_cast<NTSTATUS>(STROVA_ERR_INVALID_DEVICE_STATE);
    } else if (read != USB_ENDPOINT_DIRECTION_IN(pipe->Info.EndpointAddress)) {
        status = static_cast<NTSTATUS>(STROVA_ERR_INVALID_DIRECTION);
    } else if (pipe->Info.PipeType == UsbdPipeTypeControl) {
        status = static_cast<NTSTATUS>(STROVA_ERR_INVALID_TYPE);
    } else if (pipe->Info.PipeType == UsbdPipeTypeIsochronous) {
        status = StartIsochronousTransfer(extension, pipe, irp, read, length);
    } else {
        status = StartBulkTransfer(extension, pipe, irp, read, length);
    }
    UnlockPnp(extension);
    // Any status other than pending means the IRP was never sent, so its reference is dropped and
    // it is completed here with no data.
    if (status != STATUS_PENDING) {
        ReleaseIoReference(extension);
        return CompleteRequest(irp, status, 0);
    }
    return STATUS_PENDING;
}

} // namespace

NTSTATUS DispatchRead(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    return DispatchTransfer(deviceObject, irp, TRUE);
}

NTSTATUS DispatchWrite(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    return DispatchTransfer(deviceObject, irp, FALSE);
}

// Both pools or neither: if the second allocation fails, the first is freed too.
NTSTATUS CreateRequestPools(DEVICE_EXTENSION* extension)
{
    NTSTATUS status = CreatePool(&extension->BulkPool, BulkRequestContexts, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), extension);
    if (NT_SUCCESS(status))
        status = CreatePool(&extension->IsoPool, IsochronousRequestContexts,
                            GET_ISO_URB_SIZE(extension->Parameters.Values[ParamMaxIsoPackets]), extension);
    if (!NT_SUCCESS(status))
        FreeRequestPools(extension);
    return status;
}

// Clearing Memory makes a second call do nothing.
void FreeRequestPools(DEVICE_EXTENSION* extension)
{
    for (REQUEST_POOL* pool : {&extension->BulkPool, &extension->IsoPool}) {
        if (pool->Memory)
            ExFreePoolWithTag(pool->Memory, TagRequestPool);
        pool->Memory = nullptr;
    }
}

// Must run before any transfer can complete, since TransferComplete may insert into DeferredIrps
// and set the timer.
void InitializeDeferredCompletion(DEVICE_EXTENSION* extension)
{
    InitializeListHead(&extension->DeferredIrps);
    KeInitializeTimer(&extension->DeferTimer);
    KeInitializeDpc(&extension->DeferDpc, DeferredCompletionDpc, extension);
}

// Order matters: cancelling the timer keeps a DPC from being queued, KeFlushQueuedDpcs waits for
// one already queued or running, and only then are the remaining deferred IRPs completed directly.
void FlushDeferredCompletion(DEVICE_EXTENSION* extension)
{
    KeCancelTimer(&extension->DeferTimer);
    KeFlushQueuedDpcs();
    CompleteDeferred(extension, nullptr);
}

// The abort URB goes down only if the device is present and the pipe has requests in flight;
// either way the pipe's deferred requests are completed at once instead of waiting for the timer.
// A pipe with nothing outstanding gives STATUS_SUCCESS.
NTSTATUS AbortPipe(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe)
{
    NTSTATUS status = STATUS_SUCCESS;
    if (IsPresent(extension) && ReadAcquire(&pipe->Outstanding) > 0) {
        // The URB can live on the stack because SendUrbSynchronously returns only after its IRP
        // has come back.
        URB urb;
        RtlZeroMemory(&urb, sizeof(URB_PIPE_REQUEST));
        urb.UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
        urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
        urb.UrbPipeRequest.PipeHandle = pipe->Info.PipeHandle;
        status = SendUrbSynchronously(extension, &urb);
    }
    CompleteDeferred(extension, pipe);
    return status;
}

void AbortAllPipes(DEVICE_EXTENSION* extension)
{
    for (ULONG i = 0; i < extension->NumberOfPipes; ++i)
        AbortPipe(extension, extension->Pipes[i]);
}

// A timeoutMs of 0 waits without limit. Waiting runs in 10 ms slices on RequestDone, which each
// completion sets, and waited advances a whole slice per wake-up, so the limit counts slices
// rather than elapsed time. Once the pipe is idle its deferred requests are completed.
BOOLEAN WaitPipeIdle(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, ULONG timeoutMs)
{
    constexpr LONGLONG Slice = -10 * 10000; // 10 ms
    ULONG waited = 0;
    while (ReadAcquire(&pipe->Outstanding) > 0) {
        if (timeoutMs && waited >= timeoutMs)
            return FALSE;
        LARGE_INTEGER slice;
        slice.QuadPart = Slice;
        KeWaitForSingleObject(&extension->RequestDone, Executive, KernelMode, FALSE, &slice);
        waited += 10;
    }
    CompleteDeferred(extension, pipe);
    return TRUE;
}

// Unlike WaitPipeIdle, one budget of timeoutMs covers all pipes together, and 0 allows no waiting:
// the first pipe with requests in flight returns FALSE at once. Pipes drain one after another,
// each having its deferred requests completed when idle.
BOOLEAN WaitAllPipesIdle(DEVICE_EXTENSION* extension, ULONG timeoutMs)
{
    constexpr ULONG SliceMs = 10;
    ULONG waited = 0;
    for (ULONG i = 0; i < extension->NumberOfPipes; ++i) {
        PIPE_CONTEXT* pipe = extension->Pipes[i];
        while (ReadAcquire(&pipe->Outstanding) > 0) {
            if (waited >= timeoutMs)
                return FALSE;
            LARGE_INTEGER slice;
            slice.QuadPart = -static_cast<LONGLONG>(SliceMs) * 10000;
            KeWaitForSingleObject(&extension->RequestDone, Executive, KernelMode, FALSE, &slice);
            waited += SliceMs;
        }
        CompleteDeferred(extension, pipe);
    }
    return TRUE;
}

// Binding starts a fresh statistics period: counters and ring positions are cleared, while the
// ring's allocation and interval are kept. Both links are written under PipeLock, the lock
// DispatchTransfer reads handle->Pipe under.
void BindPipe(DEVICE_EXTENSION* extension, HANDLE_CONTEXT* handle, PIPE_CONTEXT* pipe)
{
    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    handle->Pipe = pipe;
    pipe->BoundHandle = handle;
    pipe->BytesTransferred = 0;
    pipe->RequestsSucceeded = 0;
    pipe->RequestsFailed = 0;
    pipe->RingNext = pipe->RingCount = 0;
    KeReleaseSpinLock(&extension->PipeLock, irql);
}

void UnbindHandle(DEVICE_EXTENSION* extension, HANDLE_CONTEXT* handle)
{
    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    // The back link is cleared only if it still points at this handle, so a pipe already bound to
    // another handle keeps that binding.
    if (handle->Pipe && handle->Pipe->BoundHandle == handle)
        handle->Pipe->BoundHandle = nullptr;
    handle->Pipe = nullptr;
    KeReleaseSpinLock(&extension->PipeLock, irql);
}

void FreePipe(PIPE_CONTEXT* pipe)
{
    if (pipe->Ring)
        ExFreePoolWithTag(pipe->Ring, TagAverager);
    ExFreePoolWithTag(pipe, TagPipe);
}

// Allocates the new ring before taking PipeLock, swaps it in under the lock and frees the old one
// after releasing it, keeping pool calls outside the spinlock. A nonzero interval is clamped to 10
// to 5000 ms; at 256 slots per second, 100 ms gets 25 slots, 10 ms gets 2 (2560 / 1000 truncated)
// and 5000 ms gets 1280. Interval 0 leaves the ring null. On allocation failure the old settings
// stay.
NTSTATUS SetupPipeStatistics(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, ULONG interval)
{
    AVERAGING_ENTRY* ring = nullptr;
    ULONG ringLength = 0;
    if (interval) {
        if (interval < STROVA_AVERAGING_INTERVAL_MIN)
            interval = STROVA_AVERAGING_INTERVAL_MIN;
        if (interval > STROVA_AVERAGING_INTERVAL_MAX)
            interval = STROVA_AVERAGING_INTERVAL_MAX;
        ringLength = interval * AveragingRingPerSecond / 1000;
        if (ringLength < 2)
            ringLength = 2;
        ring = static_cast<AVERAGING_ENTRY*>(
            ExAllocatePoolWithTag(NonPagedPool, ringLength * sizeof(AVERAGING_ENTRY), TagAverager));
        if (!ring)
            return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
        RtlZeroMemory(ring, ringLength * sizeof(AVERAGING_ENTRY));
    }
    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    AVERAGING_ENTRY* old = pipe->Ring;
    pipe->Ring = ring;
    pipe->RingLength = ringLength;
    pipe->RingNext = pipe->RingCount = 0;
    pipe->AveragingInterval = interval;
    KeReleaseSpinLock(&extension->PipeLock, irql);
    if (old)
        ExFreePoolWithTag(old, TagAverager);
    return STATUS_SUCCESS;
}

// Reads and resets under one hold of PipeLock, so no completion can add to a counter between the
// value reported and its reset. The record is zeroed first so its reserved fields go out as zero.
void QueryPipeStatistics(DEVICE_EXTENSION* extension, PIPE_CONTEXT* pipe, ULONG resetFlags,
                         STROVA_PIPE_STATISTICS* statistics)
{
    RtlZeroMemory(statistics, sizeof(*statistics));
    KIRQL irql;
    KeAcquireSpinLock(&extension->PipeLock, &irql);
    statistics->Flags = pipe->Ring ? STROVA_STATISTICS_AVERAGING : 0;
    statistics->AverageRate = AverageRate(pipe);
    statistics->BytesTransferred = pipe->BytesTransferred;
    statistics->RequestsSucceeded = pipe->RequestsSucceeded;
    statistics->RequestsFailed = pipe->RequestsFailed;
    if (resetFlags & STROVA_RESET_BYTES_TRANSFERRED)
        pipe->BytesTransferred = 0;
    if (resetFlags & STROVA_RESET_REQUESTS_SUCCEEDED)
        pipe->RequestsSucceeded = 0;
    if (resetFlags & STROVA_RESET_REQUESTS_FAILED)
        pipe->RequestsFailed = 0;
    KeReleaseSpinLock(&extension->PipeLock, irql);
}

} // namespace driver
