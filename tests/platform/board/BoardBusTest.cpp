/*
 * Tests a simulated board on the kernel's USB bus model by sending URBs straight to its physical
 * device object. BusHost plays the function driver: it fetches descriptors, selects the first
 * interface, writes to endpoint 0x02, and reads replies from 0x86 and status from 0x88, with every
 * wait capped at 10 s. The BoardOnBus fixture owns the kernel system, bus, stepped clock and
 * boards of each test, and drops the boards before the bus. Tests advance the clock by hand to
 * release delayed replies and stream room, and check unplug, replug, power cycle and the
 * re-enumeration after an update.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/board/BoardBytes.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Usb.h"
#include "tests/platform/board/BoardTestKit.h"
#include "tests/support/KernelWait.h"

using namespace board;
using namespace boardtest;
using namespace kernel;

namespace {

// The test acts as the function driver: it sends URBs straight to the bus driver's device object for the
// board's port, as the driver will.
class BusHost {
public:
    // Holds a reference, so the bus must outlive the host.
    BusHost(UsbBus& bus, ULONG port) : m_bus(bus), m_port(port) {}
    // Frees the select-configuration URB built in Configure.
    ~BusHost() {
        if (m_configuration)
            ExFreePool(m_configuration);
    }

    // Looked up on every call, so after re-enumeration it returns the new device object; tests
    // save the old one first to see the change.
    PDEVICE_OBJECT Pdo() const { return m_bus.PhysicalDeviceObject(m_port); }

    // Whether the event came within 10 s.
    static bool WaitBounded(KEVENT& event) {
        LARGE_INTEGER limit;
        // A negative value means a relative time-out: 10 * 1000 * 1000 * 10 = 10^8 units of 100
        // ns, which is 10 s.
        limit.QuadPart = -10LL * 1000 * 1000 * 10; // 10 s in 100 ns units
        // Any result other than STATUS_SUCCESS, such as a time-out, counts as not signalled.
        return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit) == STATUS_SUCCESS;
    }

    NTSTATUS SendUrb(URB& urb) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status{};
        // The IRP is built as an internal device control; the I/O manager sets done and fills
        // status when it completes.
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Pdo(), nullptr, 0, nullptr, 0, TRUE,
                                                 &done, &status);
        // The URB travels in Argument1 of the next stack location.
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
        // Only a pending IRP needs a wait. After a time-out the IRP is cancelled and then waited
        // for without limit, because completion still writes into the local status and urb.
        if (IoCallDriver(Pdo(), irp) == STATUS_PENDING && !WaitBounded(done)) {
            ADD_FAILURE() << "a transfer did not end within 10 s";
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
        return status.Status;
    }

    USB_DEVICE_DESCRIPTOR DeviceDescriptor() {
        USB_DEVICE_DESCRIPTOR device{};
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                     &device, nullptr, sizeof(device), nullptr);
        EXPECT_EQ(SendUrb(urb), STATUS_SUCCESS);
        return device;
    }

    void Configure() {
        // Asks for up to 256 bytes; the bus sets TransferBufferLength to what it returned, and the
        // buffer is cut to that length.
        m_bytes.assign(256, 0);
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                     0, m_bytes.data(), nullptr, static_cast<ULONG>(m_bytes.size()), nullptr);
        ASSERT_EQ(SendUrb(urb), STATUS_SUCCESS);
        m_bytes.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
        auto* header = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(m_bytes.data());
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        // The -1 arguments leave class, subclass and protocol open, so the first interface with
        // number 0 and alternate setting 0 is taken.
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(header, header, 0, 0, -1, -1, -1);
        ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
        if (m_configuration)
            ExFreePool(m_configuration);
        // list[1] stays zeroed to end the list. On success, list[0].Interface points into
        // m_configuration, which therefore has to stay allocated while Interface() and Pipe() are
        // used.
        m_configuration = USBD_CreateConfigurationRequestEx(header, list);
        ASSERT_EQ(SendUrb(*m_configuration), STATUS_SUCCESS);
        m_interface = list[0].Interface;
    }

    const USBD_INTERFACE_INFORMATION& Interface() const { return *m_interface; }

    // Returns nullptr for an endpoint the interface lacks; only valid after Configure.
    USBD_PIPE_HANDLE Pipe(UCHAR endpoint) const {
        for (ULONG i = 0; i < m_interface->NumberOfPipes; ++i) {
            if (m_interface->Pipes[i].EndpointAddress == endpoint)
                return m_interface->Pipes[i].PipeHandle;
        }
        return nullptr;
    }

    NTSTATUS Write(const Bytes& data) {
        // The copy gives the URB a writable buffer. Flags of 0 make this an OUT transfer.
        Bytes copy = data;
        URB urb;
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), Pipe(0x02), copy.data(),
                                               nullptr, static_cast<ULONG>(copy.size()), 0, nullptr);
        return SendUrb(urb);
    }

    // A read that may wait: it comes back through its completion routine.
    struct Read {
        // StartRead returns a Read on the heap, so the event and URB keep their addresses while
        // the IRP is in flight.
        PIRP irp = nullptr;
        URB urb{};
        KEVENT done;
        Bytes buffer;
        UCHAR endpoint = 0;
    };

    static NTSTATUS ReadDone(PDEVICE_OBJECT, PIRP, PVOID context) {
        KeSetEvent(&static_cast<Read*>(context)->done, 0, FALSE);
        // STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from finishing the IRP, so Finish
        // can still read its status and free it.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    // The IRP allocated here is freed only in Finish, so each StartRead must be matched by a
    // Finish. Short transfers are accepted.
    std::unique_ptr<Read> StartRead(UCHAR endpoint, ULONG length = 64) {
        auto read = std::make_unique<Read>();
        read->endpoint = endpoint;
        KeInitializeEvent(&read->done, NotificationEvent, FALSE);
        read->buffer.resize(length);
        UsbBuildInterruptOrBulkTransferRequest(&read->urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), Pipe(endpoint),
                                               read->buffer.data(), nullptr, length,
                                               USBD_SHORT_TRANSFER_OK | USBD_TRANSFER_DIRECTION_IN, nullptr);
        read->irp = IoAllocateIrp(Pdo()->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(read->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = &read->urb;
        // The routine is called on success, on error and on cancel alike, so done is always set.
        IoSetCompletionRoutine(read->irp, ReadDone, read.get(), TRUE, TRUE, TRUE);
        IoCallDriver(Pdo(), read->irp);
        return read;
    }

    // Waits (10 s at most) for the read's end; its bytes, or the status it failed with. A read that never
    // ends is cancelled and fails the test, so a board that stays silent cannot hang the suite.
    NTSTATUS Finish(Read& read, Bytes& bytes) {
        if (!WaitBounded(read.done)) {
            ADD_FAILURE() << "a read of endpoint 0x" << std::hex << int(read.endpoint) << " got nothing within 10 s";
            IoCancelIrp(read.irp);
            KeWaitForSingleObject(&read.done, Executive, KernelMode, FALSE, nullptr);
        }
        const NTSTATUS status = read.irp->IoStatus.Status;
        // After completion TransferBufferLength holds the number of bytes received, which can be
        // fewer than the buffer's 64.
        bytes.assign(read.buffer.begin(),
                     read.buffer.begin() + read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
        IoFreeIrp(read.irp);
        read.irp = nullptr;
        return status;
    }

    // A failed read is reported through EXPECT_EQ, and whatever bytes arrived, possibly none, are
    // returned.
    Bytes ReadNow(UCHAR endpoint, ULONG length = 64) {
        auto read = StartRead(endpoint, length);
        Bytes bytes;
        EXPECT_EQ(Finish(*read, bytes), STATUS_SUCCESS);
        return bytes;
    }

    // A reply may come in several reads of 64 bytes at most; e.g. the 258-byte board information
    // takes at least five. The result can be shorter than replyLength after a failed read, or
    // longer if the last read overshoots.
    Bytes Command(const Bytes& command, size_t replyLength) {
        EXPECT_EQ(Write(command), STATUS_SUCCESS);
        Bytes reply;
        while (reply.size() < replyLength) {
            const Bytes part = ReadNow(0x86);
            if (part.empty())
                break; // the read failed (and said so)
            reply.insert(reply.end(), part.begin(), part.end());
        }
        return reply;
    }

private:
    UsbBus& m_bus;
    ULONG m_port;
    Bytes m_bytes;
    PURB m_configuration = nullptr;
    PUSBD_INTERFACE_INFORMATION m_interface = nullptr;
};

class BoardOnBus : public ::testing::Test {
protected:
    // Each board runs on the fixture's shared clock and is kept in boards until TearDown.
    std::shared_ptr<SimulatedBoard> AddBoard(BoardSettings settings = {}) {
        auto board = SimulatedBoard::Create(std::move(settings), clock);
        board->PlugInto(*bus);
        boards.push_back(board);
        return board;
    }

    void TearDown() override {
        // Boards are released before the bus they are plugged into; kernelSystem, declared first,
        // is destroyed last.
        boards.clear();
        bus.reset();
    }

    KernelSystem kernelSystem;
    std::unique_ptr<UsbBus> bus = std::make_unique<UsbBus>();
    // On a stepped clock, board time moves only when Advance is called.
    std::shared_ptr<BoardClock> clock = BoardClock::Stepped();
    std::vector<std::shared_ptr<SimulatedBoard>> boards;
};

} // namespace

TEST_F(BoardOnBus, TheBoardStageHasItsOwnIdAndThreeBulkEndpoints) {
    // The pass runs at both speeds: bulk packets are 64 bytes at full speed and 512 at high speed.
    for (bool highSpeed : {false, true}) {
        SCOPED_TRACE(highSpeed);
        BoardSettings settings;
        settings.highSpeed = highSpeed;
        auto board = AddBoard(settings);
        BusHost host(*bus, board->Port());
        const USB_DEVICE_DESCRIPTOR device = host.DeviceDescriptor();
        EXPECT_EQ(device.idVendor, BoardVendorId);
        EXPECT_EQ(device.idProduct, BoardStageProductId);
        EXPECT_EQ(board->UsbDevice()->HardwareId(), u"USB\\VID_1209&PID_0C51");

        host.Configure();
        ASSERT_EQ(host.Interface().NumberOfPipes, 3u);
        const UCHAR addresses[] = {0x02, 0x86, 0x88};
        for (ULONG i = 0; i < 3; ++i) {
            EXPECT_EQ(host.Interface().Pipes[i].EndpointAddress, addresses[i]);
            EXPECT_EQ(host.Interface().Pipes[i].PipeType, UsbdPipeTypeBulk);
            EXPECT_EQ(host.Interface().Pipes[i].MaximumPacketSize, highSpeed ? 512 : 64);
        }
    }
}

TEST_F(BoardOnBus, RepliesAndStatusReachWaitingReads) {
    auto board = AddBoard();
    BusHost host(*bus, board->Port());
    host.Configure();
    EXPECT_EQ(host.Command({0xF4}, 1), Bytes{0xF4});

    auto status = host.StartRead(0x88);
    // The status read stays pending until Beat.
    EXPECT_EQ(KeReadStateEvent(&status->done), 0) << "nothing is reported at open";
    board->Beat();
    Bytes bytes;
    EXPECT_EQ(host.Finish(*status, bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, Bytes{254});

    // A delayed reply completes a read that waits for it once the board's time has come.
    board->InjectFault(0xF4, FaultKind::Delay, 1, 100ms);
    // The fault holds the 0xF4 reply until board time has moved by 100 ms.
    ASSERT_EQ(host.Write({0xF4}), STATUS_SUCCESS);
    auto reply = host.StartRead(0x86);
    clock->Advance(100ms);
    EXPECT_EQ(host.Finish(*reply, bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, Bytes{0xF4});
}

TEST_F(BoardOnBus, AStreamTransferWaitsOnTheBusUntilTheBoardHasRoom) {
    auto board = AddBoard();
    BusHost host(*bus, board->Port());
    host.Configure();
    ASSERT_EQ(host.Write({0x00, 0xFA}), STATUS_SUCCESS);
    // An 8-byte head plus 8000 points of 8 bytes makes 64008 bytes; with the two bytes written
    // first, the endpoint should see 64010.
    Bytes stream = {2, 30, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8000; ++i)
        stream.insert(stream.end(), {1, 0, 0, 0x88, 1, 1, 1, 255});
    // The write runs on its own thread because the bus keeps it waiting until the board has room.
    std::thread writer([&] { EXPECT_EQ(host.Write(stream), STATUS_SUCCESS); });
    ASSERT_TRUE(board->WaitUntil([&] { return board->QueuedStreamPoints() > 3500; }, 10s));
    EXPECT_LE(board->QueuedStreamPoints(), 4096u);
    // Each step frees room for a chunk; the bus retries the transfer when the board kicks its endpoint.
    for (int i = 0; i < 40 && board->BytesOn(0x02).size() < 2 + stream.size(); ++i) {
        clock->Advance(20ms);
        board->WaitUntil(
            [&] { return board->QueuedStreamPoints() > 3500 || board->BytesOn(0x02).size() == 2 + stream.size(); }, 2s);
    }
    writer.join();
    EXPECT_EQ(board->BytesOn(0x02).size(), 2 + stream.size());
}

TEST_F(BoardOnBus, SeveralBoardsAnswerEachForItself) {
    std::vector<ULONG> ports;
    for (uint32_t serial : {111111u, 222222u, 333333u}) {
        BoardSettings settings;
        settings.serial = serial;
        ports.push_back(AddBoard(settings)->Port());
    }
    // Ports are numbered from 1 in plug order.
    EXPECT_EQ(ports, (std::vector<ULONG>{1, 2, 3}));
    for (size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(i);
        BusHost host(*bus, ports[i]);
        host.Configure();
        const Bytes info = host.Command({0xEE}, 258);
        // The serial is read as little-endian from offset 5 of the reply.
        EXPECT_EQ(ReadLittleEndian<uint32_t>(info, 5), boards[i]->Settings().serial);
    }
}

TEST_F(BoardOnBus, AFinishedUpdateBringsTheBoardBackOnItsPortWithTheNewVersion) {
    BoardSettings settings;
    settings.firmware = {6, 42, 0};
    auto board = AddBoard(settings);
    const ULONG port = board->Port();
    BusHost host(*bus, port);
    host.Configure();
    // The reply is not checked here; the scaled-clock test expects 0xFE.
    host.Command({0xFD}, 1);
    const std::string access = "quillfernbake";
    EXPECT_EQ(host.Command(Bytes(access.begin(), access.end()), 1), Bytes{6});
    EXPECT_EQ(host.Command({0x45, 0xBB}, 1), Bytes{6});
    Bytes page = {0x44, 0};
    page.resize(258, 0);
    // The last byte makes the command sum to 0x100: 0x44 + 0 + 0xBC. The scaled test, with page 1,
    // uses 0x44 + 1 + 0xBB.
    page.push_back(static_cast<uint8_t>(256 - 0x44));
    EXPECT_EQ(host.Command(page, 1), Bytes{6});
    EXPECT_EQ(host.Command({0x58, 0xA8}, 1), Bytes{6});

    PDEVICE_OBJECT old = host.Pdo();
    // One second of board time lets the board come back; WaitForNewDevice waits for a different
    // device object on the same port.
    clock->Advance(1s);
    ASSERT_TRUE(WaitForNewDevice(*bus, port, old));
    // Waits for plug-and-play work to settle before the new device is configured.
    PnpWaitIdle();
    host.Configure();
    const Bytes info = host.Command({0xF3}, 14);
    EXPECT_EQ(info[1], 6);
    // The reply now shows 6 and 50, where the settings started at 6.42.
    EXPECT_EQ(info[2], 50);
    EXPECT_EQ(board->Mode(), BoardMode::Idle);
}

TEST_F(BoardOnBus, UnplugEndsWaitingReadsAndReplugKeepsTheBoardsState) {
    auto board = AddBoard();
    const ULONG port = board->Port();
    BusHost host(*bus, port);
    host.Configure();
    // The '4' written here shows up as CurrentPage 4 after the replug, and as 1 after the power
    // cycle.
    ASSERT_EQ(host.Write({'4'}), STATUS_SUCCESS);
    auto waiting = host.StartRead(0x88);
    board->Unplug();
    Bytes bytes;
    // Unplugging completes the pending status read with STATUS_DEVICE_NOT_CONNECTED.
    EXPECT_EQ(host.Finish(*waiting, bytes), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(bus->IsPlugged(port));

    ASSERT_TRUE(board->Replug());
    EXPECT_TRUE(bus->IsPlugged(port));
    host.Configure();
    EXPECT_EQ(host.Command({0xF4}, 1), Bytes{0xF4});
    EXPECT_EQ(board->CurrentPage(), 4) << "the board keeps its own power";

    PDEVICE_OBJECT old = host.Pdo();
    // A power cycle re-enumerates the board, so the port gets a new device object.
    board->PowerCycle();
    ASSERT_TRUE(WaitForNewDevice(*bus, port, old));
    EXPECT_EQ(board->CurrentPage(), 1) << "a power cycle starts the board afresh";
}

// A board on a scaled clock runs its waits by itself: the DMX progress and the return after an update come
// without anyone advancing time.
TEST(BoardOnScaledClock, ComesBackAfterAnUpdateWithoutAnyoneAdvancingTime) {
    // This test builds its own kernel system and bus instead of using the fixture.
    KernelSystem kernelSystem;
    auto bus = std::make_unique<UsbBus>();
    {
        // The host's pauses are real time, which a busy machine stretches past the board's argument time-out
        // (5 ms real on this clock) between the bootloader command and its access string. The test is about the
        // board's own waits, so that one is put out of reach. (The return after the update, 10 ms real, waits
        // for the host to read the finish's answer.)
        BoardSettings settings;
        settings.timings.argumentTimeout = std::chrono::hours(1);
        auto board = SimulatedBoard::Create(settings, BoardClock::Scaled(100));
        const ULONG port = board->PlugInto(*bus);
        BusHost host(*bus, port);
        host.Configure();
        ASSERT_EQ(host.Command({0xFD}, 1), Bytes{0xFE});
        const std::string access = "quillfernbake";
        ASSERT_EQ(host.Command(Bytes(access.begin(), access.end()), 1), Bytes{6});
        ASSERT_EQ(host.Command({0x45, 0xBB}, 1), Bytes{6});
        Bytes page = {0x44, 1};
        page.resize(258, 0);
        page.push_back(static_cast<uint8_t>(256 - 0x45));
        ASSERT_EQ(host.Command(page, 1), Bytes{6});
        const Bytes progress = host.Command({0x4D, 0xB3}, 35);
        ASSERT_EQ(progress.size(), 35u);
        EXPECT_EQ(progress.back(), '#');
        // The old device object is taken before the finish command, since the board may leave the
        // bus soon after answering it.
        PDEVICE_OBJECT old = host.Pdo();
        ASSERT_EQ(host.Command({0x58, 0xA8}, 1), Bytes{6});
        ASSERT_TRUE(WaitForNewDevice(*bus, port, old));
        EXPECT_TRUE(board->WaitUntil([&] { return board->Mode() == BoardMode::Idle; }, 5s));
    }
    // The block has already ended the host and the board, so the bus goes before kernelSystem.
    bus.reset();
}
