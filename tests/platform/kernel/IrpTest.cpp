/*
 * Tests the kernel's IRP handling against small test drivers: completion order through a filter
 * stack, buffered and direct user requests, per-thread cancellation, name lookup through links,
 * work items, Plug and Play idle waits, and the verifier's stops. LowerDispatch answers each
 * device control by its code, FilterDispatch forwards everything down with a completion routine
 * that traces, and PassDispatch sends Plug and Play requests to a USB bus. Held requests sit in
 * g_held until ReleaseHeld or cancellation completes them. g_trace records the order of steps, and
 * SetUp clears it before each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/LoopbackUsbDevice.h"
#include "platform/kernel/UsbBus.h"
#include "tests/support/KernelWait.h"

using namespace kernel;

namespace {

// A small driver of the test's own: it completes, holds or fails device controls by their code, and an
// optional filter above it records its completion routine.
constexpr ULONG TestDeviceType = 0x8123;
// All six codes share the test device type and differ only in function number. CodeDirect alone
// uses METHOD_OUT_DIRECT, so its output reaches LowerDispatch as an MDL rather than in
// SystemBuffer.
constexpr ULONG CodeComplete = CTL_CODE(TestDeviceType, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG CodeHold = CTL_CODE(TestDeviceType, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG CodeDirect = CTL_CODE(TestDeviceType, 0x902, METHOD_OUT_DIRECT, FILE_ANY_ACCESS);
constexpr ULONG CodeForgetToComplete = CTL_CODE(TestDeviceType, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG CodeCompleteTwice = CTL_CODE(TestDeviceType, 0x904, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG CodeCompleteWithCancelRoutine = CTL_CODE(TestDeviceType, 0x905, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Guards both g_held and g_trace, because completion and cancellation can run on threads other
// than the test's.
std::mutex g_heldLock;
std::vector<PIRP> g_held;
std::vector<std::string> g_trace;

void Trace(const std::string& step)
{
    std::scoped_lock lock(g_heldLock);
    g_trace.push_back(step);
}

// Runs as a cancel routine with the cancel spin lock held. It releases that lock first, at the
// IRQL saved in the IRP, and only then takes g_heldLock and completes the IRP as cancelled.
void CancelHeld(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    {
        std::scoped_lock lock(g_heldLock);
        std::erase(g_held, irp);
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Completes every held IRP with success.
void ReleaseHeld()
{
    // The list is swapped out under the lock so IoCompleteRequest runs without g_heldLock held. A
    // completion callback or CancelHeld may take that lock again.
    std::vector<PIRP> held;
    {
        std::scoped_lock lock(g_heldLock);
        held.swap(g_held);
    }
    for (PIRP irp : held) {
        // Clearing the cancel routine returns the previous one. A null result means CancelHeld has
        // already claimed this IRP and will complete it, so completing it here would complete it
        // twice.
        if (IoSetCancelRoutine(irp, nullptr)) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }
}

// Returns the status so a dispatch routine can complete and return in one statement.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Any major function other than device control, including the create and close behind
    // IoUserOpen and IoUserClose, simply succeeds.
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        return Complete(irp, STATUS_SUCCESS);
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case CodeComplete: {
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        for (ULONG i = 0; i < outputLength; ++i)
            buffer[i] = static_cast<UCHAR>(0xA0 + i);
        Trace("lower completes");
        // Reports half the output length as returned bytes. With an 8-byte buffer, Information is
        // 4 and buffer[3] holds 0xA0 + 3 = 0xA3.
        return Complete(irp, STATUS_SUCCESS, outputLength / 2);
    }
    case CodeDirect: {
        auto* buffer = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        std::fill_n(buffer, outputLength, 0x5A);
        return Complete(irp, STATUS_SUCCESS, outputLength);
    }
    case CodeHold: {
        // The IRP is marked pending before it is queued, because once it is visible to ReleaseHeld
        // or cancellation it may be completed, and the dispatch routine must then return
        // STATUS_PENDING.
        IoMarkIrpPending(irp);
        {
            std::scoped_lock lock(g_heldLock);
            // The IRP is added to g_held before the cancel routine is set, so the erase in
            // CancelHeld always finds it.
            g_held.push_back(irp);
        }
        IoSetCancelRoutine(irp, CancelHeld);
        // This catches a cancel that came before the routine was set. If taking the routine back
        // succeeds, this code owns the IRP and completes it. If it fails, CancelHeld is already
        // running and completes it instead.
        if (IoIsIrpCancelled(irp) && IoSetCancelRoutine(irp, nullptr)) {
            {
                std::scoped_lock lock(g_heldLock);
                std::erase(g_held, irp);
            }
            Complete(irp, STATUS_CANCELLED);
        }
        return STATUS_PENDING;
    }
    // This code and the two after it break completion rules on purpose. The death test expects the
    // verifier to stop on each of them.
    case CodeForgetToComplete:
        return STATUS_SUCCESS;
    case CodeCompleteTwice:
        Complete(irp, STATUS_SUCCESS);
        return Complete(irp, STATUS_SUCCESS);
    case CodeCompleteWithCancelRoutine:
        IoSetCancelRoutine(irp, CancelHeld);
        return Complete(irp, STATUS_SUCCESS);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS FilterCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID)
{
    Trace(device ? "filter completion with its device" : "filter completion without device");
    // The filter's completion routine must carry the pending mark up to its own stack location
    // when the lower driver returned STATUS_PENDING.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

struct FilterExtension {
    PDEVICE_OBJECT lower;
};

NTSTATUS FilterDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    auto* extension = static_cast<FilterExtension*>(device->DeviceExtension);
    // Copies the current location to the next one, so the lower driver sees the same request
    // parameters. The completion routine set next then runs on success, error and cancel alike.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, FilterCompletion, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(extension->lower, irp);
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Every major function, Plug and Play and power included, is routed to the same dispatcher.
    for (auto& dispatch : driver->MajorFunction)
        dispatch = LowerDispatch;
    return STATUS_SUCCESS;
}

NTSTATUS FilterDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    for (auto& dispatch : driver->MajorFunction)
        dispatch = FilterDispatch;
    return STATUS_SUCCESS;
}

class IrpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_trace.clear();
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Driver\\ktest");
        ASSERT_EQ(IoCreateDriver(&name, TestDriverEntry), STATUS_SUCCESS);
        m_driver = IoFindDriver(u"\\Driver\\ktest");
        RtlInitUnicodeString(&name, u"\\Driver\\kfilter");
        ASSERT_EQ(IoCreateDriver(&name, FilterDriverEntry), STATUS_SUCCESS);
        m_filterDriver = IoFindDriver(u"\\Driver\\kfilter");
        UNICODE_STRING deviceName;
        RtlInitUnicodeString(&deviceName, u"\\Device\\KTest");
        // The lower device is named so that IoUserOpen and the symbolic link can reach it.
        // Clearing DO_DEVICE_INITIALIZING marks it ready once creation is done.
        ASSERT_EQ(IoCreateDevice(m_driver, 0, &deviceName, TestDeviceType, 0, FALSE, &m_lower), STATUS_SUCCESS);
        m_lower->Flags &= ~DO_DEVICE_INITIALIZING;
        ASSERT_EQ(IoCreateDevice(m_filterDriver, sizeof(FilterExtension), nullptr, TestDeviceType, 0, FALSE, &m_filter),
                  STATUS_SUCCESS);
        // Attaching returns the device that was at the top of the stack, here m_lower.
        // FilterDispatch forwards to that device.
        static_cast<FilterExtension*>(m_filter->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(m_filter, m_lower);
        m_filter->Flags &= ~DO_DEVICE_INITIALIZING;
    }

    void TearDown() override
    {
        // Held IRPs are completed before anything is detached or deleted, so no request still
        // points at these devices.
        ReleaseHeld();
        PnpWaitIdle();
        // IoDetachDevice takes the device below and cuts off the filter above it. Deleting the
        // filter while it is still attached stops the verifier, as the death test shows.
        IoDetachDevice(m_lower);
        IoDeleteDevice(m_filter);
        IoDeleteDevice(m_lower);
        IoDeleteDriver(m_filterDriver);
        IoDeleteDriver(m_driver);
    }

    KernelSystem m_kernel;
    PDRIVER_OBJECT m_driver = nullptr;
    PDRIVER_OBJECT m_filterDriver = nullptr;
    PDEVICE_OBJECT m_lower = nullptr;
    PDEVICE_OBJECT m_filter = nullptr;
};

// The caller's own completion routine sits in the top stack location, which has no device, so it
// sees a null device. Returning STATUS_MORE_PROCESSING_REQUIRED stops completion there and leaves
// the IRP for the test to free.
NTSTATUS TakeBack(PDEVICE_OBJECT device, PIRP, PVOID context)
{
    Trace(device ? "owner completion with a device" : "owner completion at the top");
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_F(IrpTest, CompletionRoutinesRunBottomUpAndTheOwnerTakesItsIrpBack)
{
    // The IRP gets the filter's stack size: one location for the filter and one for the lower
    // device. Its allocation is counted under the pool tag until IoFreeIrp.
    PIRP irp = IoAllocateIrp(m_filter->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(QueryPoolTag(PoolTag("Irp ")).allocations, 1u);
    UCHAR buffer[8] = {};
    irp->AssociatedIrp.SystemBuffer = buffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = CodeComplete;
    next->Parameters.DeviceIoControl.OutputBufferLength = sizeof(buffer);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Sets the owner's routine in the same location the filter will use. The filter's own routine
    // goes one location lower, so routines unwind lower, then filter, then owner.
    IoSetCompletionRoutine(irp, TakeBack, &done, TRUE, TRUE, TRUE);

    EXPECT_EQ(IoCallDriver(m_filter, irp), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"lower completes", "filter completion with its device",
                                                 "owner completion at the top"}));
    // The buffer is 8 bytes, so LowerDispatch reports 8 / 2 = 4 bytes returned.
    EXPECT_EQ(irp->IoStatus.Information, 4u);
    EXPECT_EQ(buffer[3], 0xA3);
    IoFreeIrp(irp);
    EXPECT_EQ(QueryPoolTag(PoolTag("Irp ")).allocations, 0u);
}

TEST_F(IrpTest, UserRequestsCopyBufferedOutputAndMapDirectOutput)
{
    PFILE_OBJECT file;
    ASSERT_EQ(IoUserOpen(u"\\Device\\KTest", &file), STATUS_SUCCESS);
    UCHAR input[4] = {1, 2, 3, 4};
    UCHAR output[6] = {};
    // Starts at 99 so the checks prove the completion callback wrote the value.
    ULONG_PTR returned = 99;
    NTSTATUS completed = STATUS_PENDING;
    auto record = [&](NTSTATUS status, ULONG_PTR information) {
        completed = status;
        returned = information;
    };
    EXPECT_EQ(IoUserDeviceControl(file, CodeComplete, input, sizeof(input), output, sizeof(output), record),
              STATUS_SUCCESS);
    EXPECT_EQ(completed, STATUS_SUCCESS);
    // The output buffer is 6 bytes, so 6 / 2 = 3 bytes are returned. Only output[0..2] are copied
    // back to the caller.
    EXPECT_EQ(returned, 3u);
    EXPECT_EQ(output[0], 0xA0);
    EXPECT_EQ(output[2], 0xA2);
    EXPECT_EQ(output[3], 0) << "only the returned bytes travel back";

    UCHAR direct[5] = {};
    EXPECT_EQ(IoUserDeviceControl(file, CodeDirect, input, sizeof(input), direct, sizeof(direct), record), STATUS_SUCCESS);
    EXPECT_EQ(returned, 5u);
    EXPECT_EQ(direct[4], 0x5A);
    IoUserClose(file);
}

TEST_F(IrpTest, CancelThreadIoEndsOnlyTheCallingThreadsRequestsAndWaitsForThem)
{
    PFILE_OBJECT file;
    ASSERT_EQ(IoUserOpen(u"\\Device\\KTest", &file), STATUS_SUCCESS);
    std::atomic<NTSTATUS> mine{STATUS_PENDING};
    std::atomic<NTSTATUS> theirs{STATUS_PENDING};
    // The other thread issues its held request and exits before this thread issues its own. The
    // two requests therefore belong to different threads.
    std::thread other([&] {
        EXPECT_EQ(IoUserDeviceControl(file, CodeHold, nullptr, 0, nullptr, 0,
                                      [&](NTSTATUS status, ULONG_PTR) { theirs = status; }),
                  STATUS_PENDING);
    });
    other.join();
    EXPECT_EQ(IoUserDeviceControl(file, CodeHold, nullptr, 0, nullptr, 0, [&](NTSTATUS status, ULONG_PTR) { mine = status; }),
              STATUS_PENDING);

    // Cancels only this thread's request, and has completed it by the time it returns, as the next
    // check shows. The other thread's request stays held until ReleaseHeld completes it with
    // success.
    IoUserCancelThreadIo(file);
    EXPECT_EQ(mine.load(), STATUS_CANCELLED);
    EXPECT_EQ(theirs.load(), STATUS_PENDING);

    ReleaseHeld();
    EXPECT_EQ(theirs.load(), STATUS_SUCCESS);
    IoUserClose(file);
}

TEST_F(IrpTest, OpenFailsForUnknownNamesAndLinksResolveToTheirDevice)
{
    PFILE_OBJECT file;
    EXPECT_EQ(IoUserOpen(u"\\Device\\Nothing", &file), STATUS_OBJECT_NAME_NOT_FOUND);
    UNICODE_STRING link, target;
    RtlInitUnicodeString(&link, u"\\DosDevices\\KTestLink");
    RtlInitUnicodeString(&target, u"\\Device\\KTest");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
    // Creating the same link name a second time collides rather than replacing the first link.
    EXPECT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(IoUserOpen(u"\\??\\ktestlink", &file), STATUS_SUCCESS);
    EXPECT_EQ(m_lower->ReferenceCount, 1);
    IoUserClose(file);
    EXPECT_EQ(m_lower->ReferenceCount, 0);
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
}

// The work item thread writes these fields and the test thread reads them, so the data fields are
// atomic and the event orders the two.
struct WorkRecord {
    KEVENT ran;
    std::atomic<ULONG_PTR> process{0};
    std::atomic<LONG> references{0};
};

void RecordWork(PDEVICE_OBJECT device, PVOID context)
{
    auto* record = static_cast<WorkRecord*>(context);
    // Recorded from inside the work item, so it shows which process and which device reference
    // count the item runs with.
    record->process = reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId());
    record->references = device->ReferenceCount;
    KeSetEvent(&record->ran, 0, FALSE);
}

TEST_F(IrpTest, WorkItemsRunInTheSystemProcessAndHoldTheirDevice)
{
    WorkRecord record;
    KeInitializeEvent(&record.ran, NotificationEvent, FALSE);
    PIO_WORKITEM item = IoAllocateWorkItem(m_lower);
    ASSERT_NE(item, nullptr);
    IoQueueWorkItem(item, RecordWork, DelayedWorkQueue, &record);
    support::WaitOrHang(&record.ran, "the work item never ran");
    PnpWaitIdle();
    // The item ran in the system process and held one reference on its device while running. The
    // count is back to 0 once the item has finished, which the test waits for with PnpWaitIdle
    // before checking.
    EXPECT_EQ(record.process.load(), SystemProcessId);
    EXPECT_EQ(record.references.load(), 1);
    EXPECT_EQ(m_lower->ReferenceCount, 0);
    IoFreeWorkItem(item);
}

// A function driver of the test's own for the loopback USB device: Plug and Play requests pass down to the
// bus, everything else is answered as the small driver above answers it.
struct PassExtension {
    PDEVICE_OBJECT lower;
};

// Requests other than Plug and Play get the same answers as the test's lower driver.
NTSTATUS PassDispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_PNP)
        return LowerDispatch(device, irp);
    PDEVICE_OBJECT lower = static_cast<PassExtension*>(device->DeviceExtension)->lower;
    // Read before the request is sent down: once IoCallDriver returns, the IRP may be completed
    // and its stack location gone.
    const bool removal = stack->MinorFunction == IRP_MN_REMOVE_DEVICE;
    // Skipping lets the bus driver use this same stack location, with no completion routine of
    // this driver on the way back.
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(lower, irp);
    // On removal the device detaches and deletes itself only after the bus has handled the
    // request.
    if (removal) {
        IoDetachDevice(lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS PassAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDeviceObject)
{
    UNICODE_STRING name;
    // The fixed name lets the Plug and Play test open this device with IoUserOpen. A second
    // creation under the same name would fail and return its status.
    RtlInitUnicodeString(&name, u"\\Device\\KPass");
    PDEVICE_OBJECT device = nullptr;
    const NTSTATUS status = IoCreateDevice(driver, sizeof(PassExtension), &name, TestDeviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    static_cast<PassExtension*>(device->DeviceExtension)->lower =
        IoAttachDeviceToDeviceStack(device, physicalDeviceObject);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS PassDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    for (auto& dispatch : driver->MajorFunction)
        dispatch = PassDispatch;
    // With AddDevice set, Plug and Play creates this driver's device on top of the physical device
    // object when a matching device arrives.
    driver->DriverExtension->AddDevice = PassAddDevice;
    return STATUS_SUCCESS;
}

// A request's completion wakes the program, which may close its handle and pull the device while the
// completing thread still holds the request's reference on the file: the file's last one, so its close and
// the device's removal wait for that thread. Waiting for Plug and Play to be idle has to wait for it too, or
// the bus goes while its device is still there.
TEST(UserRequestCompletion, PlugAndPlayIdleWaitsForTheCompletingThreadToLetGoOfTheFile)
{
    KernelSystem kernel;
    auto device = std::make_shared<LoopbackUsbDevice>();
    // Registers kpass for the loopback device's hardware id, so plugging the device starts it with
    // PassAddDevice above the bus.
    InstallDriver({device->HardwareId(), u"kpass", PassDriverEntry, {}});
    auto bus = std::make_unique<UsbBus>();
    const ULONG port = bus->Plug(device);
    const std::u16string instance = bus->InstanceId(port);
    ASSERT_EQ(QueryPnpDeviceState(instance), PnpDeviceState::Started);
    PFILE_OBJECT file;
    ASSERT_EQ(IoUserOpen(u"\\Device\\KPass", &file), STATUS_SUCCESS);

    // The completion tells the program, then keeps the completing thread until the gate below lets it go.
    std::mutex lock;
    std::condition_variable changed;
    bool told = false;
    bool letGo = false;
    bool waitReturned = false;
    // CodeHold keeps the request pending in g_held. Its completion callback later runs on
    // whichever thread calls ReleaseHeld.
    ASSERT_EQ(IoUserDeviceControl(file, CodeHold, nullptr, 0, nullptr, 0,
                                  [&](NTSTATUS, ULONG_PTR) {
                                      std::unique_lock guard(lock);
                                      told = true;
                                      changed.notify_all();
                                      if (!changed.wait_for(guard, support::HangLimit, [&] { return letGo; }))
                                          support::Hung("the gate never let the completing thread go");
                                  }),
              STATUS_PENDING);
    std::thread completing(ReleaseHeld);
    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, support::HangLimit, [&] { return told; }))
            support::Hung("the held request never completed");
    }
    // This closes the program's handle, but the completing thread still holds the file's last
    // reference.
    IoUserClose(file);

    // The gate opens when the wait below returns, or after a short grace while that wait goes on, as it
    // should. Only a gate opened before the wait returned passes; the grace just bounds a correct wait.
    std::thread gate([&] {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(50), [&] { return waitReturned; });
        letGo = true;
        changed.notify_all();
    });
    bus->Unplug(port); // reports the device gone and waits until Plug and Play is idle
    bool letGoBeforeReturn = false;
    {
        std::scoped_lock guard(lock);
        waitReturned = true;
        letGoBeforeReturn = letGo;
        changed.notify_all();
    }
    // The state is read right after Unplug returns, before the threads are joined. It must already
    // show the removal.
    const PnpDeviceState afterWait = QueryPnpDeviceState(instance);
    gate.join();
    completing.join();
    EXPECT_TRUE(letGoBeforeReturn) << "the wait returned while the completing thread still held the file";
    EXPECT_EQ(afterWait, PnpDeviceState::Removed);
    // The bus is destroyed only after both threads have let go of the file and the device.
    bus.reset();
}

using IrpDeathTest = IrpTest;

TEST_F(IrpDeathTest, VerifierStopsOnCompletionMistakes)
{
    // The threadsafe style starts each death test in a fresh run of the binary, so the child
    // rebuilds the fixture rather than inheriting the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Opens the device and sends one control with no completion callback. The dispatch routine's
    // mistake for that code is what ends the child.
    auto send = [](ULONG code) {
        PFILE_OBJECT file;
        IoUserOpen(u"\\Device\\KTest", &file);
        IoUserDeviceControl(file, code, nullptr, 0, nullptr, 0, {});
    };
    EXPECT_DEATH(send(CodeCompleteTwice), "completed twice");
    EXPECT_DEATH(send(CodeCompleteWithCancelRoutine), "cancel routine still set");
    EXPECT_DEATH(send(CodeForgetToComplete), "without completing the IRP");
    // The filter is still attached to m_lower here, so deleting it must stop the verifier.
    EXPECT_DEATH(IoDeleteDevice(m_filter), "still attached to device");
}

} // namespace
