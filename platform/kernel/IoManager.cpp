/*
 * Carries user-mode file requests to driver stacks as IRPs, runs the Plug and Play manager that
 * binds, starts, stops and removes devices, and hands interface arrivals and removals to
 * subscribed drivers. Each area has its own mutex and state inside one ManagerState, which
 * StartPnp creates and StopPnp destroys; the Plug and Play and notification areas each have a
 * thread that works through a queue one item at a time. A user request is tracked by a
 * GatewayRequest that the IRP's IoManagerContext points to, and holds a reference on its
 * FileRecord; the last reference sends the close and releases the device, which can let a pending
 * removal finish on the Plug and Play thread. KernelSystem starts the lower services before the
 * Plug and Play manager and stops it first.
 */
#include "platform/kernel/IoManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"

namespace kernel {

// Chosen once for this kernel; they only have to differ from each other and from every interface class.
const GUID GUID_DEVICE_INTERFACE_ARRIVAL = {0x8B3C61A0, 0x4E7D, 0x4F2A, {0x9C, 0x15, 0x6D, 0x0E, 0x3B, 0x72, 0xA1, 0x01}};
const GUID GUID_DEVICE_INTERFACE_REMOVAL = {0x8B3C61A0, 0x4E7D, 0x4F2A, {0x9C, 0x15, 0x6D, 0x0E, 0x3B, 0x72, 0xA1, 0x02}};

namespace {

// ---------------------------------------------------------------------------------------------------------
// State

struct GatewayRequest;

// One per open file. It is owned by the files map under its FILE_OBJECT's address and lives until
// its last reference is dropped, which sends IRP_MJ_CLOSE and erases it.
struct FileRecord {
    // The object drivers see. Its address is the map key and each user IRP's OriginalFileObject,
    // so the record is held by unique_ptr and never moves.
    FILE_OBJECT object{};
    // Taken with ObReferenceObject in IoUserOpen and released in CloseFile or after a failed
    // create, so an open file counts in StackReferences and holds off a removal.
    PDEVICE_OBJECT opened = nullptr; // referenced while the file exists
    // FileName.Buffer points into this string, so it has to live as long as the object.
    std::u16string name;
    LONG references = 1;             // the handle, and each request on its way
    // Set by IoUserClose after cleanup. FileOf then refuses new requests, while the record itself
    // stays until in-flight requests let go of it.
    bool handleClosed = false;
    // Counted requests not completed yet; IoUserCancelThreadIo picks the calling thread's requests
    // from here.
    std::vector<GatewayRequest*> outstanding;
};

// One per user IRP, owned by the requests map under the IRP's address and reached from the IRP
// through IoManagerContext when it completes.
struct GatewayRequest {
    PIRP irp = nullptr;
    FileRecord* file = nullptr;
    // The submitter's thread; IoUserCancelThreadIo cancels only requests whose thread matches its
    // caller.
    std::thread::id thread;
    UserIoCompletion completion;
    // The caller's output length for a buffered transfer, 0 otherwise; CompleteUserIrp compares
    // the completed byte count with it.
    ULONG bufferedOutputLength = 0;
    bool counted = false; // holds a reference on the file
    // Set together with status under gatewayLock once the caller's completion has run;
    // SubmitUserIrp compares both with what dispatch returned.
    bool completed = false;
    NTSTATUS status = STATUS_PENDING;
    // Whichever UnpinRequest takes this to zero erases the record and frees the IRP, so neither
    // the completing thread nor the submitter frees it under the other. IoUserCancelThreadIo adds
    // a third pin while it waits.
    int pins = 2; // the completion's and the submitter's
};

// One per device instance, kept under its instance id after removal so a returning instance reuses
// it; pdo may name a device object that has since been deleted.
struct DeviceNode {
    PDEVICE_OBJECT pdo = nullptr;
    std::u16string hardwareId;
    std::u16string instanceId;
    std::u16string service;
    PnpDeviceState state = PnpDeviceState::Unknown;
    // Set when the bus reports the device gone and cleared when it arrives again.
    bool gone = false;
    // Surprise removal was sent but the stack still had references; the remove request waits for
    // them to drop.
    bool removalPending = false;
    // The driver key got the installation's default values once; it stays set across arrivals and
    // re-enables.
    bool seeded = false;
};

struct LoadedDriver {
    PDRIVER_OBJECT object = nullptr;
};

// Its address is the handle given to the registrant and the key in entries. Clearing active stops
// further callbacks; the record is erased only when no callback of it runs.
struct NotificationEntry {
    GUID guid{};
    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback = nullptr;
    PVOID context = nullptr;
    bool active = true;
};

struct InterfaceEvent {
    GUID guid{};
    std::u16string link;
    bool arrival = false;
    // Null sends the event to every active subscription of the class.
    NotificationEntry* only = nullptr; // an existing interface, told to one new subscriber
};

// Each group below is guarded by the mutex at its head, and waits use that group's condition
// variables.
struct ManagerState {
    // User-mode gateway.
    std::mutex gatewayLock;
    std::condition_variable requestsEnded; // waits for the ending requests to finish wait here
    std::condition_variable cancelsEnded;  // cancelling threads wait here for their requests' ends
    // Threads inside IoUserCancelThreadIo's wait, so CompleteUserIrp notifies only when someone
    // listens.
    int cancelWaiters = 0;
    std::map<PFILE_OBJECT, std::unique_ptr<FileRecord>> files;
    std::map<PIRP, std::unique_ptr<GatewayRequest>> requests;
    // Requests whose caller may already have been told of their end while their hold on the file is not let
    // go yet: that may be the file's last reference, and so its close and its device's removal.
    int endingRequests = 0;

    // Plug and Play.
    std::mutex pnpLock;
    std::condition_variable pnpWork; // the Plug and Play thread waits here for tasks
    std::condition_variable pnpIdle; // waits for the Plug and Play thread to run dry wait here
    std::deque<std::function<void()>> pnpQueue;
    // True while a task runs with pnpLock released, so an idle check needs the queue empty and
    // this false.
    bool pnpBusy = false;
    bool pnpStop = false;
    std::thread pnpThread;
    // installations are keyed by hardware id, drivers by service name and nodes by instance id,
    // all compared without case.
    std::map<std::u16string, DriverInstallation, detail::NoCaseLess> installations;
    std::map<std::u16string, LoadedDriver, detail::NoCaseLess> drivers;
    std::map<std::u16string, DeviceNode, detail::NoCaseLess> nodes;

    // Interface notifications.
    std::mutex notifyLock;
    std::condition_variable notifyWork; // the notification thread waits here for events
    std::condition_variable notifyDone; // waits for a callback or the queue to end wait here
    std::deque<InterfaceEvent> notifyQueue;
    std::map<NotificationEntry*, std::unique_ptr<NotificationEntry>> entries;
    // The entry whose callback runs now; an unregistering thread waits until it is another.
    NotificationEntry* runningEntry = nullptr;
    // Covers an event from its removal off the queue until its last callback, so an empty queue
    // alone does not look idle.
    bool notifyBusy = false;
    bool notifyStop = false;
    std::thread notifyThread;
};

// Exists from StartPnp to the end of StopPnp.
std::unique_ptr<ManagerState> g_manager;

// Every entry point reaches the state through this, so use outside a running kernel is reported by
// the verifier.
ManagerState& Manager()
{
    if (!g_manager)
        VerifierStop("the I/O manager was used while no kernel is running");
    return *g_manager;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Kernel-sent IRPs

void detail::SetKernelIrpCompletion(PIRP irp, KernelIrpCompletion completion)
{
    // The completion is moved to the heap and its raw pointer parked in IoManagerContext;
    // CompleteKernelIrp takes it back into a unique_ptr, so it runs at most once and is deleted
    // after.
    irp->IoManagerContext = std::make_unique<KernelIrpCompletion>(std::move(completion)).release();
}

// Takes the completion out and clears the context first, copies buffers back so the completion
// sees the output, runs it, then frees the IRP: the completion must not keep the IRP pointer.
void detail::CompleteKernelIrp(PIRP irp)
{
    std::unique_ptr<KernelIrpCompletion> completion(static_cast<KernelIrpCompletion*>(irp->IoManagerContext));
    irp->IoManagerContext = nullptr;
    FinishIrpBuffers(irp);
    // An empty std::function is skipped and the IRP is only freed.
    if (completion && *completion)
        (*completion)(irp);
    FreeIrp(irp);
}

namespace {

// Sends an IRP to the top of the device's stack and waits for its end.
NTSTATUS SendKernelIrpAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                              const std::function<void(PIO_STACK_LOCATION)>& setup, ULONG_PTR* information = nullptr)
{
    // The IRP goes to the top of the stack and gets one stack location per device, counted from
    // the top device's StackSize.
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    PIRP irp = detail::AllocateIrp(top->StackSize, detail::IrpKernel);
    // A Plug and Play IRP starts as STATUS_NOT_SUPPORTED, so a minor function no driver handles
    // comes back with that status; other IRPs start as success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    // setup fills the parameters of the location the top driver reads.
    if (setup)
        setup(next);
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR info = 0;
    // The completion writes into this frame's locals by reference; the frame stays because the
    // function does not return before finished is set.
    detail::SetKernelIrpCompletion(irp, [&](PIRP completed) {
        std::scoped_lock guard(lock);
        status = completed->IoStatus.Status;
        info = completed->IoStatus.Information;
        finished = true;
        done.notify_all();
    });
    // Power IRPs go through the power manager's serialisation, others straight down. The
    // dispatch's return value is not used; the result always comes from the completion.
    if (major == IRP_MJ_POWER)
        detail::CallPowerDriver(top, irp);
    else
        IoCallDriver(top, irp);
    std::unique_lock guard(lock);
    // Waits whether the IRP completed inside the call or later on another thread.
    done.wait(guard, [&] { return finished; });
    if (information)
        *information = info;
    return status;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// User-mode gateway

namespace {

// Declared ahead because DereferenceFile calls it.
void CloseFile(FileRecord* file);

// Drops a reference on the file; the last one sends the close request, at once when the caller may wait
// for it, else from the worker thread (a completion can run at DISPATCH_LEVEL).
void DereferenceFile(FileRecord* file, bool mayCloseInline)
{
    // The count drops under gatewayLock, but the close runs outside it, since CloseFile sends an
    // IRP, waits, and takes the lock itself.
    bool close = false;
    {
        std::scoped_lock lock(Manager().gatewayLock);
        close = --file->references == 0;
    }
    if (!close)
        return;
    // IoUserClose passes true, so at PASSIVE_LEVEL its last reference closes at once;
    // CompleteUserIrp passes false, so a close it causes always goes to the worker thread.
    if (mayCloseInline && KeGetCurrentIrql() == PASSIVE_LEVEL)
        CloseFile(file);
    else
        detail::QueueSystemWork([file] { CloseFile(file); });
}

// After the last pin the GatewayRequest is destroyed, so callers must not touch the request after
// calling this.
void UnpinRequest(GatewayRequest* request)
{
    PIRP irp = nullptr;
    {
        std::scoped_lock lock(Manager().gatewayLock);
        if (--request->pins > 0)
            return;
        irp = request->irp;
        Manager().requests.erase(irp);
    }
    // The IRP is freed outside the lock once its record is gone from the map.
    detail::FreeIrp(irp);
}

// Fills the first stack location with the major function and file object and presets success; the
// caller adds the parameters.
PIRP BuildUserIrp(FileRecord* file, PDEVICE_OBJECT top, UCHAR major)
{
    PIRP irp = detail::AllocateIrp(top->StackSize, detail::IrpUser);
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.Thread = PsGetCurrentThreadId();
    irp->Tail.Overlay.OriginalFileObject = &file->object;
    irp->IoStatus.Status = STATUS_SUCCESS;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = &file->object;
    return irp;
}

// Sends a user request; `counted` requests hold the file open and can be cancelled by their thread.
NTSTATUS SubmitUserIrp(FileRecord* file, PIRP irp, PDEVICE_OBJECT top, UserIoCompletion completion, bool counted,
                       ULONG bufferedOutputLength)
{
    // The record is built and linked through IoManagerContext before the IRP is sent, so a
    // completion on any thread during IoCallDriver finds it.
    auto request = std::make_unique<GatewayRequest>();
    request->irp = irp;
    request->file = file;
    request->thread = std::this_thread::get_id();
    request->completion = std::move(completion);
    request->counted = counted;
    request->bufferedOutputLength = bufferedOutputLength;
    GatewayRequest* raw = request.get();
    irp->IoManagerContext = raw;
    {
        std::scoped_lock lock(Manager().gatewayLock);
        Manager().requests.emplace(irp, std::move(request));
        // The file reference and the outstanding entry are added under the same lock as the map
        // entry, so a close running meanwhile cannot drop the file's last reference while this
        // request is in flight.
        if (counted) {
            file->outstanding.push_back(raw);
            ++file->references;
        }
    }
    // Read before the IRP is sent, for the messages below.
    const UCHAR major = IoGetNextIrpStackLocation(irp)->MajorFunction;
    const NTSTATUS status = IoCallDriver(top, irp);
    // A status other than STATUS_PENDING means dispatch completed the IRP inline, with that same
    // status. For example a driver that marks the IRP pending but returns STATUS_SUCCESS reaches
    // the first stop.
    if (status != STATUS_PENDING) {
        std::scoped_lock lock(Manager().gatewayLock);
        if (!raw->completed)
            VerifierStop("dispatch of major function 0x%02X returned 0x%08X without completing the IRP (mark it "
                         "pending and return STATUS_PENDING)",
                         major, static_cast<ULONG>(status));
        if (raw->status != status)
            VerifierStop("dispatch of major function 0x%02X returned 0x%08X but completed the IRP with 0x%08X", major,
                         static_cast<ULONG>(status), static_cast<ULONG>(raw->status));
    }
    // Drops the submitter's pin; when the completion already dropped its own, the IRP is freed
    // here.
    UnpinRequest(raw);
    return status;
}

// Sends a request and waits for its end (create, cleanup and close).
NTSTATUS SendUserIrpAndWait(FileRecord* file, PDEVICE_OBJECT top, UCHAR major)
{
    PIRP irp = BuildUserIrp(file, top, major);
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    NTSTATUS result = STATUS_PENDING;
    const NTSTATUS status = SubmitUserIrp(
        file, irp, top,
        [&](NTSTATUS completedStatus, ULONG_PTR) {
            std::scoped_lock guard(lock);
            result = completedStatus;
            finished = true;
            done.notify_all();
        },
        false, 0);
    if (status != STATUS_PENDING)
        return status;
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return finished; });
    return result;
}

// Runs once, when the file's references reach zero. It sends the close to the stack's top at that
// moment, erases the record, and only then releases the device.
void CloseFile(FileRecord* file)
{
    PDEVICE_OBJECT top = IoGetAttachedDevice(file->opened);
    SendUserIrpAndWait(file, top, IRP_MJ_CLOSE);
    // Copied because erasing the record destroys the file.
    PDEVICE_OBJECT opened = file->opened;
    {
        std::scoped_lock lock(Manager().gatewayLock);
        Manager().files.erase(&file->object);
    }
    // This reference is counted by StackReferences, so releasing it can let a pending removal
    // finish.
    ObDereferenceObject(opened);
}

// Returns the record of an open handle; it stays alive at least until IoUserClose drops the
// handle's reference.
FileRecord* FileOf(PFILE_OBJECT fileObject)
{
    std::scoped_lock lock(Manager().gatewayLock);
    auto found = Manager().files.find(fileObject);
    if (found == Manager().files.end() || found->second->handleClosed)
        VerifierStop("a user request on file object %p, which is not open", static_cast<void*>(fileObject));
    return found->second.get();
}

PnpDeviceState StackState(PDEVICE_OBJECT device);

} // namespace

// The order matters: endingRequests rises first, buffers are copied back, the caller is told, the
// request is marked completed, then the pin and the file reference go and endingRequests falls.
void detail::CompleteUserIrp(PIRP irp)
{
    auto* request = static_cast<GatewayRequest*>(irp->IoManagerContext);
    FileRecord* file = request->file;
    const bool counted = request->counted;
    if (counted) {
        std::scoped_lock lock(Manager().gatewayLock);
        // Raised before the caller hears of the end, so once the caller closes its handle and
        // waits in PnpWaitIdle, it still waits for this thread's file reference to go.
        ++Manager().endingRequests;
    }
    // Only an input operation that did not fail is checked; the status's top two bits equal 3 only
    // for error severity. A buffered 16-byte read completed with Information 32 and STATUS_SUCCESS
    // stops; with an error status it passes.
    if ((irp->Flags & IRP_INPUT_OPERATION) && irp->IoStatus.Information > request->bufferedOutputLength &&
        (static_cast<ULONG>(irp->IoStatus.Status) >> 30) != 3)
        VerifierStop("IRP %p completed with %lu bytes of output for a buffer of %u", static_cast<void*>(irp),
                     static_cast<unsigned long>(irp->IoStatus.Information), request->bufferedOutputLength);
    FinishIrpBuffers(irp);
    const NTSTATUS status = irp->IoStatus.Status;
    const ULONG_PTR information = irp->IoStatus.Information;
    // Runs outside gatewayLock, so the callback may issue or close requests itself.
    if (request->completion)
        request->completion(status, information);
    {
        std::scoped_lock lock(Manager().gatewayLock);
        request->completed = true;
        request->status = status;
        if (counted)
            std::erase(file->outstanding, request);
        // Wakes IoUserCancelThreadIo, which waits for every request it cancelled to be marked
        // completed.
        if (Manager().cancelWaiters > 0)
            Manager().cancelsEnded.notify_all();
    }
    // May free the request; file and counted were copied at the top for the steps after this.
    UnpinRequest(request);
    if (counted) {
        // A completion may run at DISPATCH_LEVEL, so a close it causes goes to the worker thread.
        DereferenceFile(file, false);
        std::scoped_lock lock(Manager().gatewayLock);
        // The last ending request wakes WaitRequestsEnded.
        if (--Manager().endingRequests == 0)
            Manager().requestsEnded.notify_all();
    }
}

// The path is resolved and the device's delete flag checked under IoLock; the stack's Plug and
// Play state is checked after the lock is released.
NTSTATUS IoUserOpen(std::u16string_view path, PFILE_OBJECT* fileObject)
{
    *fileObject = nullptr;
    PDEVICE_OBJECT device;
    {
        std::scoped_lock lock(detail::IoLock());
        device = detail::ResolveOpenPathLocked(path);
        if (!device)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        if (detail::DeviceRecordLocked(device)->DeletePending)
            return STATUS_DELETE_PENDING;
    }
    // Started, NoDriver and Unknown (no node for the stack's bottom) may be opened; a
    // surprise-removed or removed device gives STATUS_DELETE_PENDING, and any other state, such as
    // Disabled or StartFailed, STATUS_NO_SUCH_DEVICE.
    switch (StackState(device)) {
    case PnpDeviceState::Started:
    case PnpDeviceState::NoDriver:
    case PnpDeviceState::Unknown:
        break;
    case PnpDeviceState::SurpriseRemoved:
    case PnpDeviceState::Removed:
        return STATUS_DELETE_PENDING;
    default:
        return STATUS_NO_SUCH_DEVICE;
    }
    // Held for the file's life; released in CloseFile, or below if the create fails.
    ObReferenceObject(device);
    auto record = std::make_unique<FileRecord>();
    FileRecord* file = record.get();
    file->opened = device;
    file->name = std::u16string(path);
    file->object.Type = 5;
    file->object.Size = sizeof(FILE_OBJECT);
    file->object.DeviceObject = device;
    file->object.FileName.Buffer = file->name.data();
    // Length is in bytes: a 12-character path gives 24.
    file->object.FileName.Length = static_cast<USHORT>(file->name.size() * sizeof(WCHAR));
    file->object.FileName.MaximumLength = file->object.FileName.Length;
    {
        std::scoped_lock lock(Manager().gatewayLock);
        Manager().files.emplace(&file->object, std::move(record));
    }
    // Sent to whatever is attached on top of the named device now, so filters above it see the
    // create.
    const NTSTATUS status = SendUserIrpAndWait(file, IoGetAttachedDevice(device), IRP_MJ_CREATE);
    // A failed create gets no cleanup or close: the record is erased and the device reference
    // released directly.
    if (!NT_SUCCESS(status)) {
        {
            std::scoped_lock lock(Manager().gatewayLock);
            Manager().files.erase(&file->object);
        }
        ObDereferenceObject(device);
        return status;
    }
    *fileObject = &file->object;
    return STATUS_SUCCESS;
}

// Cleanup goes out while the handle still counts as open; afterwards new requests stop in FileOf,
// and the handle's reference is dropped, so the close waits for counted requests still in flight.
void IoUserClose(PFILE_OBJECT fileObject)
{
    FileRecord* file = FileOf(fileObject);
    SendUserIrpAndWait(file, IoGetAttachedDevice(file->opened), IRP_MJ_CLEANUP);
    {
        std::scoped_lock lock(Manager().gatewayLock);
        file->handleClosed = true;
    }
    DereferenceFile(file, true);
}

NTSTATUS IoUserDeviceControl(PFILE_OBJECT fileObject, ULONG ioControlCode, const void* inputBuffer,
                             ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength,
                             UserIoCompletion completion)
{
    FileRecord* file = FileOf(fileObject);
    PDEVICE_OBJECT top = IoGetAttachedDevice(file->opened);
    PIRP irp = BuildUserIrp(file, top, IRP_MJ_DEVICE_CONTROL);
    detail::PrepareDeviceControlIrp(irp, IRP_MJ_DEVICE_CONTROL, ioControlCode, inputBuffer, inputBufferLength,
                                    outputBuffer, outputBufferLength);
    IoGetNextIrpStackLocation(irp)->FileObject = fileObject;
    // Only a METHOD_BUFFERED code records its output length for CompleteUserIrp's size check;
    // other methods record 0.
    const ULONG buffered = METHOD_FROM_CTL_CODE(ioControlCode) == METHOD_BUFFERED ? outputBufferLength : 0;
    return SubmitUserIrp(file, irp, top, std::move(completion), true, buffered);
}

namespace {

// The transfer method follows the top device's flags, with direct I/O first: an I/O-manager MDL
// over the caller's buffer; a zeroed system buffer, filled from the caller for a write and copied
// back at completion for a read; or the caller's pointer as it is. A zero length always takes the
// last way.
NTSTATUS SubmitTransfer(PFILE_OBJECT fileObject, UCHAR major, void* buffer, ULONG length, UserIoCompletion completion)
{
    FileRecord* file = FileOf(fileObject);
    PDEVICE_OBJECT top = IoGetAttachedDevice(file->opened);
    PIRP irp = BuildUserIrp(file, top, major);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Written for both majors; the read and write parameters share the length's place.
    next->Parameters.Read.Length = length;
    ULONG buffered = 0;
    if (length && (top->Flags & DO_DIRECT_IO)) {
        irp->MdlAddress = detail::AllocateIoManagerMdl(buffer, length);
    } else if (length && (top->Flags & DO_BUFFERED_IO)) {
        irp->AssociatedIrp.SystemBuffer = std::calloc(1, length);
        irp->Flags |= detail::IRP_BUFFERED_IO | detail::IRP_DEALLOCATE_BUFFER;
        if (major == IRP_MJ_WRITE) {
            RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, buffer, length);
        } else {
            // The flag and UserBuffer tell FinishIrpBuffers to copy the system buffer back to the
            // caller, and buffered feeds the output size check.
            irp->Flags |= detail::IRP_INPUT_OPERATION;
            irp->UserBuffer = buffer;
            buffered = length;
        }
    } else {
        irp->UserBuffer = buffer;
    }
    return SubmitUserIrp(file, irp, top, std::move(completion), true, buffered);
}

} // namespace

NTSTATUS IoUserRead(PFILE_OBJECT fileObject, void* buffer, ULONG length, UserIoCompletion completion)
{
    return SubmitTransfer(fileObject, IRP_MJ_READ, buffer, length, std::move(completion));
}

NTSTATUS IoUserWrite(PFILE_OBJECT fileObject, const void* buffer, ULONG length, UserIoCompletion completion)
{
    return SubmitTransfer(fileObject, IRP_MJ_WRITE, const_cast<void*>(buffer), length, std::move(completion));
}

// Blocks until each of the calling thread's requests on this file has completed, so a driver that
// ignores the cancel keeps the caller waiting.
void IoUserCancelThreadIo(PFILE_OBJECT fileObject)
{
    FileRecord* file = FileOf(fileObject);
    std::vector<GatewayRequest*> mine;
    {
        std::scoped_lock lock(Manager().gatewayLock);
        for (GatewayRequest* request : file->outstanding) {
            if (request->thread == std::this_thread::get_id() && !request->completed) {
                // The extra pin keeps the IRP allocated between releasing the lock, IoCancelIrp
                // and the wait.
                ++request->pins;
                mine.push_back(request);
            }
        }
    }
    // Cancelled outside gatewayLock, since a cancel routine may complete the IRP inline and
    // CompleteUserIrp takes that lock.
    for (GatewayRequest* request : mine)
        IoCancelIrp(request->irp);
    {
        std::unique_lock lock(Manager().gatewayLock);
        ++Manager().cancelWaiters;
        Manager().cancelsEnded.wait(lock, [&] {
            return std::all_of(mine.begin(), mine.end(), [](GatewayRequest* request) { return request->completed; });
        });
        --Manager().cancelWaiters;
    }
    for (GatewayRequest* request : mine)
        UnpinRequest(request);
}

// ---------------------------------------------------------------------------------------------------------
// Interface lists and notifications

std::vector<std::u16string> EnabledDeviceInterfaces(const GUID& interfaceClassGuid)
{
    std::scoped_lock lock(detail::IoLock());
    return detail::EnabledInterfacesLocked(interfaceClassGuid);
}

// Queued with no target, so every active subscription of the class hears it, in queue order, on
// the notification thread.
void detail::NotifyInterfaceChange(const GUID& interfaceClass, const std::u16string& link, bool arrival)
{
    ManagerState& manager = Manager();
    {
        std::scoped_lock lock(manager.notifyLock);
        manager.notifyQueue.push_back(InterfaceEvent{interfaceClass, link, arrival, nullptr});
    }
    manager.notifyWork.notify_one();
}

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY eventCategory, ULONG eventCategoryFlags,
                                        PVOID eventCategoryData, PDRIVER_OBJECT,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callbackRoutine, PVOID context,
                                        PVOID* notificationEntry)
{
    // Only interface-change subscriptions are accepted; the data is the interface class GUID,
    // which is copied.
    if (eventCategory != EventCategoryDeviceInterfaceChange || !eventCategoryData || !callbackRoutine)
        return STATUS_INVALID_PARAMETER;
    ManagerState& manager = Manager();
    auto entry = std::make_unique<NotificationEntry>();
    entry->guid = *static_cast<const GUID*>(eventCategoryData);
    entry->callback = callbackRoutine;
    entry->context = context;
    NotificationEntry* raw = entry.get();
    {
        // Holding the I/O lock while the existing interfaces are queued keeps a change from slipping between
        // the list and the subscription.
        std::scoped_lock ioLock(detail::IoLock());
        std::scoped_lock lock(manager.notifyLock);
        manager.entries.emplace(raw, std::move(entry));
        // Existing interfaces are queued as arrivals aimed at the new entry only, so older
        // subscribers do not hear them twice.
        if (eventCategoryFlags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES) {
            for (const auto& link : detail::EnabledInterfacesLocked(raw->guid))
                manager.notifyQueue.push_back(InterfaceEvent{raw->guid, link, true, raw});
        }
    }
    manager.notifyWork.notify_one();
    *notificationEntry = raw;
    return STATUS_SUCCESS;
}

// An unknown handle gives STATUS_INVALID_PARAMETER. Clearing active stops further callbacks;
// another thread then waits for a running callback of this entry to return and erases it.
NTSTATUS IoUnregisterPlugPlayNotification(PVOID notificationEntry)
{
    ManagerState& manager = Manager();
    auto* entry = static_cast<NotificationEntry*>(notificationEntry);
    std::unique_lock lock(manager.notifyLock);
    auto found = manager.entries.find(entry);
    if (found == manager.entries.end())
        return STATUS_INVALID_PARAMETER;
    entry->active = false;
    // A callback unregistering cannot wait for itself; the thread erases an entry it finds
    // inactive after that entry's callback returns.
    if (std::this_thread::get_id() == manager.notifyThread.get_id())
        return STATUS_SUCCESS; // the thread drops it after the callback returns
    manager.notifyDone.wait(lock, [&] { return manager.runningEntry != entry; });
    manager.entries.erase(entry);
    return STATUS_SUCCESS;
}

namespace {

// Each event's targets are picked under notifyLock, then each callback runs with the lock
// released; the link string lives in the event, so it is valid only during the callback.
void NotificationThreadMain(ManagerState& manager)
{
    SetCurrentThreadProcessId(SystemProcessId);
    std::unique_lock lock(manager.notifyLock);
    for (;;) {
        manager.notifyWork.wait(lock, [&] { return manager.notifyStop || !manager.notifyQueue.empty(); });
        // Returns only once the queue is empty, so events queued before the stop are still
        // delivered.
        if (manager.notifyQueue.empty())
            return;
        InterfaceEvent event = std::move(manager.notifyQueue.front());
        manager.notifyQueue.pop_front();
        manager.notifyBusy = true;
        std::vector<NotificationEntry*> targets;
        for (auto& [raw, entry] : manager.entries) {
            // With only set, just that one new subscriber matches, whatever else listens to the
            // class.
            if (entry->active && IsEqualGUID(entry->guid, event.guid) && (!event.only || event.only == raw))
                targets.push_back(raw);
        }
        for (NotificationEntry* entry : targets) {
            // Checked again because a callback earlier in this event may have unregistered this
            // entry.
            if (!entry->active)
                continue;
            manager.runningEntry = entry;
            // Released so the callback may register or unregister subscriptions.
            lock.unlock();
            UNICODE_STRING link;
            link.Buffer = event.link.data();
            // UNICODE_STRING lengths are in bytes.
            link.Length = link.MaximumLength = static_cast<USHORT>(event.link.size() * sizeof(WCHAR));
            DEVICE_INTERFACE_CHANGE_NOTIFICATION notification{};
            notification.Version = 1;
            notification.Size = sizeof(notification);
            notification.Event = event.arrival ? GUID_DEVICE_INTERFACE_ARRIVAL : GUID_DEVICE_INTERFACE_REMOVAL;
            notification.InterfaceClassGuid = event.guid;
            notification.SymbolicLinkName = &link;
            entry->callback(&notification, entry->context);
            lock.lock();
            manager.runningEntry = nullptr;
            if (!entry->active)
                manager.entries.erase(entry);
            manager.notifyDone.notify_all();
        }
        manager.notifyBusy = false;
        if (manager.notifyQueue.empty())
            manager.notifyDone.notify_all();
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Plug and Play manager. Everything runs on its own thread, one event at a time, in the system process.

namespace {

// Queues without waiting; tasks run in queue order on the one thread.
void RunOnPnpThread(std::function<void()> task)
{
    ManagerState& manager = Manager();
    {
        std::scoped_lock lock(manager.pnpLock);
        manager.pnpQueue.push_back(std::move(task));
    }
    manager.pnpWork.notify_one();
}

// Runs a task on the Plug and Play thread and waits for its result.
NTSTATUS CallOnPnpThread(const std::function<NTSTATUS()>& task)
{
    ManagerState& manager = Manager();
    if (std::this_thread::get_id() == manager.pnpThread.get_id())
        VerifierStop("a Plug and Play request made from the Plug and Play thread would wait for itself");
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    NTSTATUS status = STATUS_PENDING;
    RunOnPnpThread([&] {
        const NTSTATUS result = task();
        std::scoped_lock guard(lock);
        status = result;
        finished = true;
        done.notify_all();
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return finished; });
    return status;
}

// The caller holds pnpLock. If a removed-and-gone node A and a newly arrived node B share address
// P, B is returned; with only stale matches, the first in instance-id order is.
DeviceNode* NodeOfPdo(PDEVICE_OBJECT pdo)
{
    // A node whose device went away and was removed keeps the address of a device object the bus driver has
    // deleted since; a new device object may have that address now, so a live node comes first.
    DeviceNode* stale = nullptr;
    for (auto& [instance, node] : Manager().nodes) {
        if (node.pdo != pdo)
            continue;
        if (!(node.gone && node.state == PnpDeviceState::Removed))
            return &node;
        stale = stale ? stale : &node;
    }
    return stale;
}

// Walks AttachedTo down to the bottom device under IoLock, then looks up its node under pnpLock;
// the two locks are never held together here.
PnpDeviceState StackState(PDEVICE_OBJECT device)
{
    PDEVICE_OBJECT bottom = device;
    {
        std::scoped_lock lock(detail::IoLock());
        while (DEVOBJ_EXTENSION* record = detail::DeviceRecordLocked(bottom)) {
            if (!record->AttachedTo)
                break;
            bottom = record->AttachedTo;
        }
    }
    std::scoped_lock lock(Manager().pnpLock);
    DeviceNode* node = NodeOfPdo(bottom);
    return node ? node->state : PnpDeviceState::Unknown;
}

// Sums ReferenceCount from the bottom device up through AttachedDevice. A function device with one
// open file on it gives 1, and the removal waits.
LONG StackReferences(PDEVICE_OBJECT pdo)
{
    std::scoped_lock lock(detail::IoLock());
    LONG references = 0;
    for (PDEVICE_OBJECT device = pdo; device; device = device->AttachedDevice)
        references += device->ReferenceCount;
    return references;
}

// State is written under pnpLock because StackState and QueryPnpDeviceState read it from other
// threads.
void SetState(DeviceNode& node, PnpDeviceState state)
{
    std::scoped_lock lock(Manager().pnpLock);
    node.state = state;
}

// The driver goes once no device uses it.
void UnloadDriverIfUnused(const std::u16string& service)
{
    ManagerState& manager = Manager();
    auto found = manager.drivers.find(service);
    if (found == manager.drivers.end())
        return;
    for (const auto& [instance, node] : manager.nodes) {
        if (detail::EqualsNoCase(node.service, service) &&
            (node.state == PnpDeviceState::Started || node.state == PnpDeviceState::SurpriseRemoved))
            return;
    }
    PDRIVER_OBJECT driver = found->second.object;
    if (driver->DeviceObject)
        return;
    const std::string name = detail::ToUtf8(service);
    if (driver->DriverUnload)
        driver->DriverUnload(driver);
    if (driver->DeviceObject)
        VerifierStop("driver %s unloaded with device object %p left", name.c_str(),
                     static_cast<void*>(driver->DeviceObject));
    VerifyPoolEmpty(("driver " + name + " unloaded").c_str());
    detail::DeleteDriverObject(driver);
    manager.drivers.erase(found);
}

// Returns the driver already loaded for the service; otherwise it runs the entry with the
// service's registry path and keeps the driver only if the entry succeeds.
PDRIVER_OBJECT LoadDriver(const DriverInstallation& installation)
{
    ManagerState& manager = Manager();
    auto found = manager.drivers.find(installation.serviceName);
    if (found != manager.drivers.end())
        return found->second.object;
    PDRIVER_OBJECT driver = detail::CreateDriverObject(installation.serviceName, false);
    std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + installation.serviceName;
    UNICODE_STRING registryPath;
    registryPath.Buffer = path.data();
    registryPath.Length = registryPath.MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR));
    const NTSTATUS status = installation.driverEntry(driver, &registryPath);
    if (!NT_SUCCESS(status)) {
        detail::DeleteDriverObject(driver);
        VerifyPoolEmpty(("driver " + detail::ToUtf8(installation.serviceName) + " failed its entry").c_str());
        return nullptr;
    }
    manager.drivers[installation.serviceName].object = driver;
    return driver;
}

// Each failing step leaves the node NoDriver or StartFailed; StartFailed after load tries to
// unload the driver again. A node counts as started only after start and the capabilities query.
void BindDriver(DeviceNode& node)
{
    ManagerState& manager = Manager();
    auto installation = manager.installations.find(node.hardwareId);
    if (installation == manager.installations.end()) {
        SetState(node, PnpDeviceState::NoDriver);
        return;
    }
    node.service = installation->second.serviceName;
    PDRIVER_OBJECT driver = LoadDriver(installation->second);
    if (!driver) {
        SetState(node, PnpDeviceState::StartFailed);
        return;
    }
    if (!node.seeded) {
        // A new device instance: its driver key gets the installation's values it does not have yet.
        for (const RegistryValue& value : installation->second.deviceParameters) {
            // Only values the driver key lacks are written, so values already stored there are
            // kept.
            if (!QueryDeviceRegistryValue(node.instanceId, PLUGPLAY_REGKEY_DRIVER, value.name))
                SetDeviceRegistryValue(node.instanceId, PLUGPLAY_REGKEY_DRIVER, value);
        }
        node.seeded = true;
    }
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    // A driver without an add-device routine fails with STATUS_NOT_SUPPORTED.
    if (driver->DriverExtension->AddDevice)
        status = driver->DriverExtension->AddDevice(driver, node.pdo);
    if (!NT_SUCCESS(status)) {
        SetState(node, PnpDeviceState::StartFailed);
        UnloadDriverIfUnused(node.service);
        return;
    }
    PDEVICE_OBJECT top = IoGetAttachedDevice(node.pdo);
    if (top->Flags & DO_DEVICE_INITIALIZING)
        VerifierStop("the add-device routine of %s left DO_DEVICE_INITIALIZING set on %p",
                     detail::ToUtf8(node.service).c_str(), static_cast<void*>(top));
    status = SendKernelIrpAndWait(node.pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, {});
    if (!NT_SUCCESS(status)) {
        // A failed start gets a remove, tearing down the stack add-device built, before the
        // driver's unload is tried.
        SendKernelIrpAndWait(node.pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, {});
        SetState(node, PnpDeviceState::StartFailed);
        UnloadDriverIfUnused(node.service);
        return;
    }
    DEVICE_CAPABILITIES capabilities{};
    capabilities.Size = sizeof(capabilities);
    // Size and Version are filled in before the structure is handed to the stack.
    capabilities.Version = 1;
    capabilities.Address = capabilities.UINumber = 0xFFFFFFFF;
    SendKernelIrpAndWait(node.pdo, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
                         [&](PIO_STACK_LOCATION stack) { stack->Parameters.DeviceCapabilities.Capabilities = &capabilities; });
    SetState(node, PnpDeviceState::Started);
}

// State becomes Removed before the remove IRP, so opens during it get STATUS_DELETE_PENDING.
void FinishRemovalIfUnreferenced(DeviceNode& node)
{
    if (!node.removalPending || StackReferences(node.pdo) != 0)
        return;
    node.removalPending = false;
    PDEVICE_OBJECT pdo = node.pdo;
    SetState(node, PnpDeviceState::Removed);
    SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, {});
    UnloadDriverIfUnused(node.service);
}

void HandleArrival(PDEVICE_OBJECT pdo, const std::u16string& hardwareId, const std::u16string& instanceId)
{
    // The instance id is given to the I/O side before the node exists.
    detail::SetDeviceInstanceId(pdo, instanceId);
    DeviceNode* node;
    {
        std::scoped_lock lock(Manager().pnpLock);
        // A new instance gets a fresh node; a returning one keeps its service name and seeded
        // flag.
        node = &Manager().nodes[instanceId];
        if (node->state == PnpDeviceState::Started || node->state == PnpDeviceState::SurpriseRemoved)
            VerifierStop("device instance %s reported again while its last arrival is still present",
                         detail::ToUtf8(instanceId).c_str());
        node->pdo = pdo;
        node->hardwareId = hardwareId;
        node->instanceId = instanceId;
        // An instance that comes back (a board renumerating after an update) starts afresh: its driver may
        // list its interfaces while it starts, and an open through them must not meet the last arrival's
        // removal.
        node->state = PnpDeviceState::Unknown;
        node->gone = false;
        node->removalPending = false;
    }
    BindDriver(*node);
}

// A started device gets surprise removal and waits for its references; any other state is removed
// at once.
void HandleGone(PDEVICE_OBJECT pdo)
{
    DeviceNode* node;
    {
        std::scoped_lock lock(Manager().pnpLock);
        node = NodeOfPdo(pdo);
        if (!node)
            VerifierStop("device %p reported gone but never reported present", static_cast<void*>(pdo));
        node->gone = true;
    }
    if (node->state == PnpDeviceState::Started) {
        SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, {});
        SetState(*node, PnpDeviceState::SurpriseRemoved);
        node->removalPending = true;
        FinishRemovalIfUnreferenced(*node);
    } else {
        // No function driver on it: the bus driver's own device goes at once.
        SetState(*node, PnpDeviceState::Removed);
        SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, {});
    }
}

// Returns only with the queue empty, so tasks queued before the stop still run.
void PnpThreadMain(ManagerState& manager)
{
    SetCurrentThreadProcessId(SystemProcessId);
    std::unique_lock lock(manager.pnpLock);
    for (;;) {
        manager.pnpWork.wait(lock, [&] { return manager.pnpStop || !manager.pnpQueue.empty(); });
        if (manager.pnpQueue.empty())
            return;
        auto task = std::move(manager.pnpQueue.front());
        manager.pnpQueue.pop_front();
        manager.pnpBusy = true;
        lock.unlock();
        task();
        lock.lock();
        manager.pnpBusy = false;
        if (manager.pnpQueue.empty())
            manager.pnpIdle.notify_all();
    }
}

// Returns whether it was idle before waiting; PnpWaitIdle repeats until a pass finds no area busy.
bool WaitPnpThreadIdle()
{
    ManagerState& manager = Manager();
    std::unique_lock lock(manager.pnpLock);
    const bool idle = manager.pnpQueue.empty() && !manager.pnpBusy;
    manager.pnpIdle.wait(lock, [&] { return manager.pnpQueue.empty() && !manager.pnpBusy; });
    return idle;
}

// A completion runs on whichever thread ends the request (the DPC thread, a bus's thread), and its caller may
// close the handle before the completing thread has let go of the file. This waits for that last step; it
// takes a moment only, unless a completion callback hangs, which is a fault of its own.
bool WaitRequestsEnded()
{
    // A hang past this is reported rather than waited out.
    constexpr auto Limit = std::chrono::seconds(10);
    ManagerState& manager = Manager();
    std::unique_lock lock(manager.gatewayLock);
    const bool idle = manager.endingRequests == 0;
    if (!manager.requestsEnded.wait_for(lock, Limit, [&] { return manager.endingRequests == 0; }))
        VerifierStop("%d request(s) still ending after 10 s (a completion callback does not return?)",
                     manager.endingRequests);
    return idle;
}

bool WaitNotificationsDelivered()
{
    ManagerState& manager = Manager();
    std::unique_lock lock(manager.notifyLock);
    const bool idle = manager.notifyQueue.empty() && !manager.notifyBusy;
    manager.notifyDone.wait(lock, [&] { return manager.notifyQueue.empty() && !manager.notifyBusy; });
    return idle;
}

} // namespace

// The device is not looked at; every node with a pending removal is checked again on the Plug and
// Play thread, one event at a time. Without a running kernel it does nothing.
void detail::DeviceReferencesDropped(PDEVICE_OBJECT)
{
    if (!g_manager)
        return;
    RunOnPnpThread([] {
        std::vector<DeviceNode*> pending;
        {
            std::scoped_lock lock(Manager().pnpLock);
            for (auto& [instance, node] : Manager().nodes) {
                if (node.removalPending)
                    pending.push_back(&node);
            }
        }
        for (DeviceNode* node : pending)
            FinishRemovalIfUnreferenced(*node);
    });
}

// A later installation for the same hardware id replaces the earlier one and affects later
// bindings only.
void InstallDriver(const DriverInstallation& installation)
{
    ManagerState& manager = Manager();
    std::scoped_lock lock(manager.pnpLock);
    manager.installations[installation.hardwareId] = installation;
}

void IoReportDeviceArrival(PDEVICE_OBJECT physicalDeviceObject, std::u16string hardwareId, std::u16string instanceId)
{
    // Arguments are captured by value because the task runs later.
    RunOnPnpThread([=] { HandleArrival(physicalDeviceObject, hardwareId, instanceId); });
}

void IoReportDeviceGone(PDEVICE_OBJECT physicalDeviceObject)
{
    RunOnPnpThread([=] { HandleGone(physicalDeviceObject); });
}

// If one pass found, say, the worker busy, it returns false and the loop runs another pass.
void PnpWaitIdle()
{
    if (std::this_thread::get_id() == Manager().pnpThread.get_id())
        VerifierStop("PnpWaitIdle on the Plug and Play thread would wait for itself");
    // A request's end can leave a file's close to the worker thread, closing a file can queue a removal, and
    // a removal can queue notifications: wait until all four are quiet at once.
    for (;;) {
        const bool requests = WaitRequestsEnded();
        const bool worker = detail::WaitWorkerIdle();
        const bool pnp = WaitPnpThreadIdle();
        const bool notify = WaitNotificationsDelivered();
        if (requests && worker && pnp && notify)
            return;
    }
}

PnpDeviceState QueryPnpDeviceState(const std::u16string& instanceId)
{
    std::scoped_lock lock(Manager().pnpLock);
    auto found = Manager().nodes.find(instanceId);
    // An unknown instance reads as Unknown.
    return found == Manager().nodes.end() ? PnpDeviceState::Unknown : found->second.state;
}

// A successful query is still refused while any reference is open on the stack, and a refused
// query is followed by a cancel.
NTSTATUS PnpDisableDevice(const std::u16string& instanceId)
{
    return CallOnPnpThread([&]() -> NTSTATUS {
        auto found = Manager().nodes.find(instanceId);
        if (found == Manager().nodes.end() || found->second.state != PnpDeviceState::Started)
            return STATUS_INVALID_DEVICE_STATE;
        DeviceNode& node = found->second;
        NTSTATUS status = SendKernelIrpAndWait(node.pdo, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, {});
        if (NT_SUCCESS(status) && StackReferences(node.pdo) != 0)
            status = STATUS_SHARING_VIOLATION; // open handles veto the removal
        if (!NT_SUCCESS(status)) {
            SendKernelIrpAndWait(node.pdo, IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, {});
            return status;
        }
        SendKernelIrpAndWait(node.pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, {});
        SetState(node, PnpDeviceState::Disabled);
        UnloadDriverIfUnused(node.service);
        return STATUS_SUCCESS;
    });
}

// Only a disabled instance still present can be enabled; success means BindDriver left it Started.
NTSTATUS PnpEnableDevice(const std::u16string& instanceId)
{
    return CallOnPnpThread([&]() -> NTSTATUS {
        auto found = Manager().nodes.find(instanceId);
        if (found == Manager().nodes.end() || found->second.state != PnpDeviceState::Disabled || found->second.gone)
            return STATUS_INVALID_DEVICE_STATE;
        BindDriver(found->second);
        return found->second.state == PnpDeviceState::Started ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    });
}

// A refused query is followed by a cancel; otherwise the device is stopped and started again, and
// the start's status is returned.
NTSTATUS PnpRebalanceDevice(const std::u16string& instanceId)
{
    return CallOnPnpThread([&]() -> NTSTATUS {
        auto found = Manager().nodes.find(instanceId);
        if (found == Manager().nodes.end() || found->second.state != PnpDeviceState::Started)
            return STATUS_INVALID_DEVICE_STATE;
        PDEVICE_OBJECT pdo = found->second.pdo;
        NTSTATUS status = SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, {});
        if (!NT_SUCCESS(status)) {
            SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, {});
            return status;
        }
        SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, {});
        return SendKernelIrpAndWait(pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, {});
    });
}

namespace {

// Runs on the Plug and Play thread so power requests come in order with Plug and Play events; only
// started devices get them.
NTSTATUS SendSystemPowerIrp(const std::u16string& instanceId, UCHAR minorFunction, SYSTEM_POWER_STATE state)
{
    return CallOnPnpThread([&]() -> NTSTATUS {
        auto found = Manager().nodes.find(instanceId);
        if (found == Manager().nodes.end() || found->second.state != PnpDeviceState::Started)
            return STATUS_INVALID_DEVICE_STATE;
        return SendKernelIrpAndWait(found->second.pdo, IRP_MJ_POWER, minorFunction, [&](PIO_STACK_LOCATION stack) {
            stack->Parameters.Power.Type = SystemPowerState;
            stack->Parameters.Power.State.SystemState = state;
            stack->Parameters.Power.ShutdownType = PowerActionNone;
        });
    });
}

} // namespace

NTSTATUS PowerQuerySystemState(const std::u16string& instanceId, SYSTEM_POWER_STATE state)
{
    return SendSystemPowerIrp(instanceId, IRP_MN_QUERY_POWER, state);
}

NTSTATUS PowerSetSystemState(const std::u16string& instanceId, SYSTEM_POWER_STATE state)
{
    return SendSystemPowerIrp(instanceId, IRP_MN_SET_POWER, state);
}

// The state exists before either thread starts, and each thread gets a pointer to it.
void detail::StartPnp()
{
    g_manager = std::make_unique<ManagerState>();
    g_manager->pnpThread = std::thread([state = g_manager.get()] { PnpThreadMain(*state); });
    g_manager->notifyThread = std::thread([state = g_manager.get()] { NotificationThreadMain(*state); });
}

// The Plug and Play thread is joined first because removals can queue notifications; drivers left
// unused unload last, then the state goes.
void detail::StopPnp()
{
    PnpWaitIdle();
    ManagerState& manager = *g_manager;
    {
        std::scoped_lock lock(manager.pnpLock);
        for (const auto& [instance, node] : manager.nodes) {
            if (node.state == PnpDeviceState::Started || node.state == PnpDeviceState::SurpriseRemoved)
                VerifierStop("the kernel stops while device %s is still present", ToUtf8(instance).c_str());
        }
        manager.pnpStop = true;
    }
    manager.pnpWork.notify_one();
    manager.pnpThread.join();
    {
        std::scoped_lock lock(manager.notifyLock);
        manager.notifyStop = true;
    }
    manager.notifyWork.notify_one();
    manager.notifyThread.join();
    {
        std::scoped_lock lock(manager.gatewayLock);
        if (!manager.files.empty())
            VerifierStop("the kernel stops with %zu file(s) open", manager.files.size());
    }
    // Names are copied first because UnloadDriverIfUnused erases from drivers.
    std::vector<std::u16string> services;
    for (const auto& [service, driver] : manager.drivers)
        services.push_back(service);
    for (const auto& service : services)
        UnloadDriverIfUnused(service);
    g_manager.reset();
}

// ---------------------------------------------------------------------------------------------------------
// The kernel's life

KernelSystem::KernelSystem(KernelOptions options)
{
    // Plug and Play starts last, once the threads, I/O and registry it uses are running.
    detail::StartDpcThread();
    detail::StartWorkerThread();
    detail::StartIo();
    detail::StartRegistry();
    detail::SetSystemRoot(options.systemRoot);
    detail::StartPnp();
}

KernelSystem::~KernelSystem()
{
    // Plug and Play stops first, while the worker and DPC threads that finish requests still run.
    detail::StopPnp();
    detail::StopPowerDispatch();
    detail::StopWorkerThread();
    detail::StopDpcThread();
    detail::StopRegistry();
    detail::StopIo();
    VerifyPoolEmpty("the kernel stops");
}

} // namespace kernel
