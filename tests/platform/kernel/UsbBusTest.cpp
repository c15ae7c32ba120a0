/*
 * Tests the USB bus driver with the test itself acting as function driver. It sends URBs straight
 * to the physical device object of a loopback device and checks descriptors, configuration, bulk
 * and interrupt transfers, stalls, vendor requests, port reset, wait-wake and renumeration. Send
 * and SendUrb issue requests that block until done. StartRead and Finish split a transfer that may
 * wait into a start and a later completion. Configure must run before Pipe, Write or StartRead,
 * since they look up pipe handles in the interface it records.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/LoopbackUsbDevice.h"
#include "platform/kernel/Usb.h"
#include "tests/support/KernelWait.h"

using namespace kernel;

namespace {

// The test acts as the function driver of a device that has none: it sends URBs straight to the bus
// driver's physical device object.
class UsbBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = std::make_shared<LoopbackUsbDevice>();
        m_port = m_bus->Plug(m_device);
        m_pdo = m_bus->PhysicalDeviceObject(m_port);
        ASSERT_NE(m_pdo, nullptr);
    }

    void TearDown() override
    {
        // The configuration URB comes from USBD_CreateConfigurationRequestEx and must be freed
        // from pool. The bus is reset here, before the kernel member is destroyed.
        if (m_configuration)
            ExFreePool(m_configuration);
        m_bus.reset();
    }

    NTSTATUS Send(ULONG code, PVOID argument)
    {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status{};
        // Builds an internal device control IRP with an event and a status block. The URB or other
        // argument goes into Argument1.
        PIRP irp = IoBuildDeviceIoControlRequest(code, m_pdo, nullptr, 0, nullptr, 0, TRUE, &done, &status);
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
        // The test waits only when the bus left the request pending. Either way the status block
        // holds the result afterwards.
        if (IoCallDriver(m_pdo, irp) == STATUS_PENDING)
            support::WaitOrHang(&done, "the bus never completed the request");
        return status.Status;
    }

    NTSTATUS SendUrb(URB& urb)
    {
        return Send(IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
    }

    // A transfer that may wait: the IRP comes back to the test through its completion routine.
    struct Pending {
        PIRP irp = nullptr;
        URB urb{};
        // completionIrql stays 0xFF until PendingDone records the IRQL its completion ran at.
        KEVENT done;
        std::vector<UCHAR> buffer;
        KIRQL completionIrql = 0xFF;
    };

    static NTSTATUS PendingDone(PDEVICE_OBJECT, PIRP, PVOID context)
    {
        static_cast<Pending*>(context)->completionIrql = KeGetCurrentIrql();
        KeSetEvent(&static_cast<Pending*>(context)->done, 0, FALSE);
        // Stops completion so the IRP stays allocated until Finish reads its status and frees it.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    std::unique_ptr<Pending> StartRead(UCHAR endpoint, ULONG length, ULONG flags)
    {
        // Heap-allocated so its address stays fixed while the IRP and its completion routine point
        // at it, even as the unique_ptr is moved.
        auto pending = std::make_unique<Pending>();
        KeInitializeEvent(&pending->done, NotificationEvent, FALSE);
        pending->buffer.resize(length);
        UsbBuildInterruptOrBulkTransferRequest(&pending->urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), Pipe(endpoint),
                                               pending->buffer.data(), nullptr, length,
                                               flags | USBD_TRANSFER_DIRECTION_IN, nullptr);
        pending->irp = IoAllocateIrp(m_pdo->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(pending->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = &pending->urb;
        IoSetCompletionRoutine(pending->irp, PendingDone, pending.get(), TRUE, TRUE, TRUE);
        // The result is not checked here. The transfer may complete inside this call or later, and
        // Finish learns the outcome from the event and IoStatus.
        IoCallDriver(m_pdo, pending->irp);
        return pending;
    }

    NTSTATUS Finish(Pending& pending)
    {
        support::WaitOrHang(&pending.done, "the bus never completed the transfer");
        const NTSTATUS status = pending.irp->IoStatus.Status;
        IoFreeIrp(pending.irp);
        pending.irp = nullptr;
        return status;
    }

    void Configure()
    {
        // 256 bytes is the limit for the descriptor here. The bus writes back the real length, and
        // the vector is cut to that.
        std::vector<UCHAR> configuration(256);
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                     0, configuration.data(), nullptr, static_cast<ULONG>(configuration.size()), nullptr);
        ASSERT_EQ(SendUrb(urb), STATUS_SUCCESS);
        configuration.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
        ASSERT_TRUE(UsbValidateConfigurationDescriptor(configuration.data(), static_cast<ULONG>(configuration.size())));
        // Kept in a member because the interface descriptor pointer and the configuration request
        // are built from these bytes.
        m_configurationBytes = configuration;
        auto* header = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_configurationBytes.data());
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        // The -1 arguments leave class, subclass and protocol unmatched, so this picks interface
        // 0, alternate setting 0.
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(header, header, 0, 0, -1, -1, -1);
        ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
        m_configuration = USBD_CreateConfigurationRequestEx(header, list);
        ASSERT_EQ(SendUrb(*m_configuration), STATUS_SUCCESS);
        // USBD_CreateConfigurationRequestEx points Interface into the URB, which is why
        // m_configuration lives until TearDown.
        m_interface = list[0].Interface;
    }

    USBD_PIPE_HANDLE Pipe(UCHAR endpoint) const
    {
        // Linear search by endpoint address. It returns null when no pipe matches.
        for (ULONG i = 0; i < m_interface->NumberOfPipes; ++i) {
            if (m_interface->Pipes[i].EndpointAddress == endpoint)
                return m_interface->Pipes[i].PipeHandle;
        }
        return nullptr;
    }

    NTSTATUS Write(UCHAR endpoint, std::vector<UCHAR> data, URB& urb)
    {
        // The data is taken by value and stays alive because SendUrb waits for the transfer to
        // finish. TransferBufferLength then holds the bytes actually sent.
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), Pipe(endpoint), data.data(),
                                               nullptr, static_cast<ULONG>(data.size()), 0, nullptr);
        return SendUrb(urb);
    }

    KernelSystem m_kernel;
    std::unique_ptr<UsbBus> m_bus = std::make_unique<UsbBus>();
    std::shared_ptr<LoopbackUsbDevice> m_device;
    ULONG m_port = 0;
    PDEVICE_OBJECT m_pdo = nullptr;
    std::vector<UCHAR> m_configurationBytes;
    PURB m_configuration = nullptr;
    PUSBD_INTERFACE_INFORMATION m_interface = nullptr;
};

TEST_F(UsbBusTest, SelectConfigurationReportsEveryPipeOfTheInterface)
{
    USB_DEVICE_DESCRIPTOR device{};
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &device,
                                 nullptr, sizeof(device), nullptr);
    ASSERT_EQ(SendUrb(urb), STATUS_SUCCESS);
    EXPECT_EQ(device.idVendor, 0x1209);
    EXPECT_EQ(device.idProduct, 0x7E57);

    Configure();
    // Selecting the first interface's configuration sets the device to configuration 1.
    EXPECT_EQ(m_device->CurrentConfiguration(), 1);
    ASSERT_EQ(m_interface->NumberOfPipes, 4u);
    const struct {
        UCHAR address;
        USBD_PIPE_TYPE type;
    } expected[] = {{0x02, UsbdPipeTypeBulk}, {0x86, UsbdPipeTypeBulk}, {0x88, UsbdPipeTypeBulk}, {0x04, UsbdPipeTypeBulk}};
    for (ULONG i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_interface->Pipes[i].EndpointAddress, expected[i].address);
        EXPECT_EQ(m_interface->Pipes[i].PipeType, expected[i].type);
        EXPECT_EQ(m_interface->Pipes[i].MaximumPacketSize, 64);
        EXPECT_NE(m_interface->Pipes[i].PipeHandle, nullptr);
    }
}

TEST_F(UsbBusTest, BulkDataLoopsBackAndAShortTransferNeedsTheFlag)
{
    Configure();
    std::vector<UCHAR> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<UCHAR>(i);
    URB write;
    ASSERT_EQ(Write(0x02, data, write), STATUS_SUCCESS);
    EXPECT_EQ(write.UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);

    // Of the 100 bytes written, the first read takes 64, holding the values 0 to 63.
    auto first = StartRead(0x86, 64, USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(Finish(*first), STATUS_SUCCESS);
    EXPECT_EQ(first->urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 64u);
    EXPECT_EQ(first->buffer[63], 63);

    // Only 100 - 64 = 36 bytes remain. Without USBD_SHORT_TRANSFER_OK the short read fails, yet
    // still reports 36 bytes and copies them, starting with 64.
    auto rest = StartRead(0x86, 64, 0);
    EXPECT_EQ(Finish(*rest), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(rest->urb.UrbHeader.Status, USBD_STATUS_ERROR_SHORT_TRANSFER);
    EXPECT_EQ(rest->urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 36u);
    EXPECT_EQ(rest->buffer[0], 64);
}

// The bus completes its transfers as a host controller's DPC does: completion routines run at
// DISPATCH_LEVEL, whether the transfer ends at once, later on the bus's thread, or by cancellation.
TEST_F(UsbBusTest, CompletionRoutinesRunAtDispatchLevel)
{
    Configure();
    URB write;
    ASSERT_EQ(Write(0x02, {1, 2, 3}, write), STATUS_SUCCESS);
    // Three bytes are already waiting on 0x86, so this read completes inside IoCallDriver. The
    // next two reads on 0x88 wait for device status.
    auto atOnce = StartRead(0x86, 64, USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "the caller is back at its own IRQL";
    auto later = StartRead(0x88, 16, USBD_SHORT_TRANSFER_OK);
    auto cancelled = StartRead(0x88, 16, USBD_SHORT_TRANSFER_OK);
    // One status byte satisfies only the earlier of the two waiting reads. The other stays pending
    // until it is cancelled.
    m_device->QueueStatus({0xF5});
    EXPECT_EQ(Finish(*later), STATUS_SUCCESS);
    EXPECT_TRUE(IoCancelIrp(cancelled->irp));
    EXPECT_EQ(Finish(*cancelled), STATUS_CANCELLED);
    // The events are notification events, so finishing atOnce last still sees the completion that
    // happened at the start.
    EXPECT_EQ(Finish(*atOnce), STATUS_SUCCESS);
    for (const Pending* pending : {atOnce.get(), later.get(), cancelled.get()})
        EXPECT_EQ(pending->completionIrql, DISPATCH_LEVEL);
}

TEST_F(UsbBusTest, AWaitingReadEndsWithDataWithCancellationOrWithTheDevice)
{
    Configure();
    auto byData = StartRead(0x88, 16, USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(KeReadStateEvent(&byData->done), 0);
    m_device->QueueStatus({0xF5, 0xF6});
    EXPECT_EQ(Finish(*byData), STATUS_SUCCESS);
    // The read asked for 16 bytes but ended with the 2 queued, since short transfers are allowed.
    EXPECT_EQ(byData->urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 2u);

    auto byCancel = StartRead(0x88, 16, USBD_SHORT_TRANSFER_OK);
    EXPECT_TRUE(IoCancelIrp(byCancel->irp));
    EXPECT_EQ(Finish(*byCancel), STATUS_CANCELLED);
    EXPECT_EQ(byCancel->urb.UrbHeader.Status, USBD_STATUS_CANCELED);

    auto byUnplug = StartRead(0x88, 16, USBD_SHORT_TRANSFER_OK);
    m_bus->Unplug(m_port);
    // Unplugging ends the waiting read with a device-gone status and frees the port.
    EXPECT_EQ(Finish(*byUnplug), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(byUnplug->urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_FALSE(m_bus->IsPlugged(m_port));
}

TEST_F(UsbBusTest, StalledEndpointStaysHaltedUntilItsPipeIsReset)
{
    Configure();
    m_device->Halt(0x86);
    auto stalled = StartRead(0x86, 8, USBD_SHORT_TRANSFER_OK);
    // The first read after Halt reports the stall itself, and later reads report the halted
    // endpoint, until the pipe is reset.
    EXPECT_EQ(Finish(*stalled), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(stalled->urb.UrbHeader.Status, USBD_STATUS_STALL_PID);
    auto halted = StartRead(0x86, 8, USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(Finish(*halted), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(halted->urb.UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);

    URB reset{};
    reset.UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
    reset.UrbPipeRequest.Hdr.Function = URB_FUNCTION_RESET_PIPE;
    reset.UrbPipeRequest.PipeHandle = Pipe(0x86);
    // Resetting the pipe clears the device's halt, so a byte written to 0x02 can be read back on
    // 0x86.
    ASSERT_EQ(SendUrb(reset), STATUS_SUCCESS);
    EXPECT_FALSE(m_device->IsHalted(0x86));
    URB write;
    ASSERT_EQ(Write(0x02, {7}, write), STATUS_SUCCESS);
    auto after = StartRead(0x86, 8, USBD_SHORT_TRANSFER_OK);
    EXPECT_EQ(Finish(*after), STATUS_SUCCESS);
}

TEST_F(UsbBusTest, VendorRequestsReachTheDeviceAndAnUnansweredOneWaitsForCancellation)
{
    std::vector<UCHAR> sent = {1, 2, 3};
    URB urb;
    // An OUT vendor request carrying 3 bytes with wValue 0x1234. The IN request after it reads
    // them back into an 8-byte buffer, so 3 bytes are returned.
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                          LoopbackUsbDevice::VendorEcho, 0x1234, 0, sent.data(), nullptr, 3, nullptr);
    ASSERT_EQ(SendUrb(urb), STATUS_SUCCESS);
    UCHAR back[8] = {};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, LoopbackUsbDevice::VendorEcho, 0, 0,
                          back, nullptr, sizeof(back), nullptr);
    ASSERT_EQ(SendUrb(urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 3u);
    EXPECT_EQ(back[2], 3);
    const auto log = m_device->ControlLog();
    ASSERT_FALSE(log.empty());
    // The log's first entry is the OUT request above, so it carries the vendor request type and
    // its wValue.
    EXPECT_EQ(log.front().bmRequestType, BMREQUEST_VENDOR);
    EXPECT_EQ(log.front().wValue, 0x1234);

    // The IRP is built by hand because VendorSilent is never answered. The request stays pending
    // until it is cancelled. Pending can live on the stack since Finish waits before the test
    // returns.
    Pending silent;
    KeInitializeEvent(&silent.done, NotificationEvent, FALSE);
    UsbBuildVendorRequest(&silent.urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0,
                          LoopbackUsbDevice::VendorSilent, 0, 0, nullptr, nullptr, 0, nullptr);
    silent.irp = IoAllocateIrp(m_pdo->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(silent.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &silent.urb;
    IoSetCompletionRoutine(silent.irp, PendingDone, &silent, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(m_pdo, silent.irp), STATUS_PENDING);
    IoCancelIrp(silent.irp);
    EXPECT_EQ(Finish(silent), STATUS_CANCELLED);
}

TEST_F(UsbBusTest, PortResetUnconfiguresTheDeviceAndStalesItsPipes)
{
    Configure();
    // After the reset the device is unconfigured, and pipe handles from Configure are no longer
    // valid.
    ASSERT_EQ(Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(m_device->CurrentConfiguration(), 0);
    EXPECT_EQ(m_device->PortResets(), 1u);
    URB write;
    EXPECT_EQ(Write(0x02, {1}, write), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(write.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    ULONG portStatus = 0;
    ASSERT_EQ(Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus), STATUS_SUCCESS);
    EXPECT_EQ(portStatus, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
}

// The wait-wake request a function driver holds: one at a time per port, ended by the device's wake signal,
// by its cancellation or by the device leaving.
TEST_F(UsbBusTest, AWaitWakeRequestWaitsForTheDeviceToSignalWakeUp)
{
    struct Outcome {
        KEVENT done;
        NTSTATUS status = STATUS_PENDING;
    };
    // Captures nothing, so it converts to the plain function pointer that PoRequestPowerIrp takes
    // as its completion.
    auto finished = [](PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus) {
        auto* outcome = static_cast<Outcome*>(context);
        outcome->status = ioStatus->Status;
        KeSetEvent(&outcome->done, 0, FALSE);
    };
    auto request = [&](Outcome& outcome) {
        KeInitializeEvent(&outcome.done, NotificationEvent, FALSE);
        POWER_STATE wakeFrom;
        wakeFrom.SystemState = PowerSystemSleeping1;
        PIRP irp = nullptr;
        EXPECT_EQ(PoRequestPowerIrp(m_pdo, IRP_MN_WAIT_WAKE, wakeFrom, finished, &outcome, &irp), STATUS_PENDING);
        return irp;
    };
    auto result = [](Outcome& outcome) {
        support::WaitOrHang(&outcome.done, "the wait-wake request never completed");
        return outcome.status;
    };

    Outcome first;
    Outcome second;
    request(first);
    EXPECT_TRUE(m_bus->IsWaitWakePending(m_port));
    request(second);
    // The first request is still pending, so the second completes at once with an invalid device
    // state.
    EXPECT_EQ(result(second), STATUS_INVALID_DEVICE_STATE) << "one request at a time";
    m_bus->SignalRemoteWakeup(m_port);
    EXPECT_EQ(result(first), STATUS_SUCCESS);
    EXPECT_FALSE(m_bus->IsWaitWakePending(m_port));

    Outcome cancelled;
    PIRP irp = request(cancelled);
    IoCancelIrp(irp);
    EXPECT_EQ(result(cancelled), STATUS_CANCELLED);
    EXPECT_FALSE(m_bus->IsWaitWakePending(m_port));

    Outcome unplugged;
    request(unplugged);
    m_bus->Unplug(m_port);
    // A wait-wake request pending at unplug ends with STATUS_NO_SUCH_DEVICE.
    EXPECT_EQ(result(unplugged), STATUS_NO_SUCH_DEVICE);
}

// A device that renumerates leaves its port and, after the delay, its successor arrives on the same port.
TEST_F(UsbBusTest, AReplacedDeviceComesBackOnItsPortAsItsSuccessor)
{
    // Makes the protected Link accessible so the test can ask for the device to be replaced.
    struct Renumerating : LoopbackUsbDevice {
        using LoopbackUsbDevice::Link;
    };
    auto device = std::make_shared<Renumerating>();
    const ULONG port = m_bus->Plug(device);
    const std::u16string before = m_bus->InstanceId(port);
    LoopbackOptions options;
    options.productId = 0x7E58;
    // The successor differs only in product id, so the port's instance id shows when it has
    // arrived.
    device->Link()->Replace(std::make_shared<LoopbackUsbDevice>(options), 20);
    // Polls the port's instance id for up to ten seconds for the successor's product id.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_bus->InstanceId(port).find(u"PID_7E58") == std::u16string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(m_bus->InstanceId(port).find(u"PID_7E58"), std::u16string::npos) << "the successor never arrived";
    // Once the port shows the successor its arrival is reported, so this waits for its driver search too.
    PnpWaitIdle();
    EXPECT_TRUE(m_bus->IsPlugged(port));
    // The predecessor's instance is reported removed, while the port stays plugged with the
    // successor.
    EXPECT_EQ(QueryPnpDeviceState(before), PnpDeviceState::Removed);
}

TEST(UsbConfigurationDescriptor, ValidationRejectsChainsThatLeaveTheirBounds)
{
    // A well-formed chain of configuration, one interface and one endpoint. The rows below break
    // it one bound at a time.
    const std::vector<UCHAR> good =
        UsbDescriptorWriter().Configuration(1, 0x80, 50).Interface(0, 0, 1).Endpoint(0x81, 2, 64).End();
    EXPECT_TRUE(UsbValidateConfigurationDescriptor(good.data(), static_cast<ULONG>(good.size())));
    struct Row {
        const char* what;
        std::vector<UCHAR> bytes;
        // The length handed to validation, which in some rows differs from the size of the bytes.
        ULONG length;
    } rows[] = {
        {"shorter than its header", {9, 2, 9, 0}, 4},
        {"total past the buffer", good, static_cast<ULONG>(good.size() - 1)},
        {"zero-length descriptor", UsbDescriptorWriter().Configuration(1, 0x80, 50).Raw({0, 4, 0, 0}).End(), 13},
        {"descriptor past the total", UsbDescriptorWriter().Configuration(1, 0x80, 50).Raw({9, 4, 0, 0}).End(), 13},
        {"short interface", UsbDescriptorWriter().Configuration(1, 0x80, 50).Raw({8, 4, 0, 0, 0, 0, 0, 0}).End(), 17},
        {"short endpoint", UsbDescriptorWriter().Configuration(1, 0x80, 50).Raw({6, 5, 0x81, 2, 64, 0}).End(), 15},
        {"trailing single byte", UsbDescriptorWriter().Configuration(1, 0x80, 50).Raw({2}).End(), 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(UsbValidateConfigurationDescriptor(row.bytes.data(), row.length));
    }
}

} // namespace
