// The board device: opening and closing, the status stream and its parser, reply waits, device loss and
// the arrival and removal reports, against the real driver and the simulated board.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Ke.h"
#include "platform/os/UiServices.h"
#include "show/UsbDevRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/TestEnv.h"

using namespace show;
using namespace showtest;

namespace {

using BoardDevice = BoardLink;

// ReadFromDev returns 0 when the bytes arrived, 1 when the wait ended without them (offline or
// timed out) and 2 once the device is lost.
TEST_F(BoardDevice, CreateObjectsOpensTheBoardAndDestroyObjectsClosesIt) {
    AddBoard();
    TQuoravelComm comm;
    EXPECT_TRUE(comm.Offline());
    EXPECT_EQ(comm.ReadFromDev(1, false), 1) << "offline waits end at once";
    EXPECT_FALSE(comm.SendCommand(Bytes{CmdPing}));

    ASSERT_TRUE(comm.CreateObjects(0));
    EXPECT_FALSE(comm.Offline());
    EXPECT_EQ(comm.Status(), csOK);
    EXPECT_EQ(comm.MaxPacketSize(), 64u);
    ASSERT_NE(comm.ReadThread(), nullptr);
    ASSERT_NE(comm.StatusThread(), nullptr);
    // Only the two ends of the prefix are checked: it starts with DEV0 for index 0 and ends in a
    // colon and a space.
    const std::string prefix = comm.LogPrefix();
    EXPECT_EQ(prefix.rfind("DEV0", 0), 0u) << prefix;
    EXPECT_EQ(prefix.substr(prefix.size() - 2), ": ");

    // The test expects the board's reply to a ping to be the ping byte itself, taken from the read
    // FIFO once the wait returns 0.
    ASSERT_TRUE(comm.SendCommand(Bytes{CmdPing}));
    ASSERT_EQ(comm.ReadFromDev(1, true), 0);
    EXPECT_EQ(comm.ReadFifo().Get(), CmdPing);

    // DestroyObjects leaves the object reusable: the status goes back to not initialized, the read
    // thread is dropped, and a second CreateObjects on the same object succeeds.
    comm.DestroyObjects(false);
    EXPECT_TRUE(comm.Offline());
    EXPECT_EQ(comm.Status(), csNotInitialized);
    EXPECT_EQ(comm.ReadThread(), nullptr);
    ASSERT_TRUE(comm.CreateObjects(0)) << "a closed device opens again";
    EXPECT_EQ(comm.Status(), csOK);
}

TEST_F(BoardDevice, FailedOpenTellsWhyAndStaysOffline) {
    AddBoard();
    {
        SCOPED_TRACE("no board at that index");
        TQuoravelComm comm;
        // Only one board was added, so index 1 names no instance. The status is csCannotOpen,
        // whose text does not depend on the cause; only LastUsbError tells the cases apart.
        EXPECT_FALSE(comm.CreateObjects(1));
        EXPECT_TRUE(comm.Offline());
        EXPECT_EQ(comm.Status(), csCannotOpen);
        EXPECT_EQ(comm.LastUsbError(), STROVA_ERR_NO_SUCH_INSTANCE);
        EXPECT_EQ(UsbStatusText(comm.Status()), "Aleady in use (can not open device)");
    }
    {
        SCOPED_TRACE("held by another process");
        constexpr kernel::ULONG_PTR OtherProcess = 2000;
        std::unique_ptr<TStrova> theirs;
        {
            // Another process id opens and acquires board 0 through the driver's own class. Its
            // device list is freed at once while the handle stays held.
            kernel::ScopedProcess other(OtherProcess);
            win32::HDEVINFO list = TStrova::CreateDeviceList(QV3InterfaceGuid);
            theirs = std::make_unique<TStrova>();
            ASSERT_EQ(theirs->Open(0, list, &QV3InterfaceGuid), 0u);
            ASSERT_EQ(theirs->AcquireDevice(), 0u);
            TStrova::DestroyDeviceList(list);
        }
        EXPECT_EQ(EnumirateQV3SE(), 1u) << "a board held elsewhere still counts";
        TQuoravelComm comm;
        EXPECT_FALSE(comm.CreateObjects(0));
        EXPECT_EQ(comm.Status(), csCannotOpen) << "the driver refuses the open itself";
        EXPECT_EQ(comm.LastUsbError(), STROVA_ERR_DEVICE_NOT_FOUND);
        // The other handle is released under the same process id it was acquired with.
        kernel::ScopedProcess other(OtherProcess);
        theirs.reset();
    }
}

// Status codes are taken modulo 128, so 128 + csNoFlashCard gives that code's text, and code 18,
// which has no text, gives back the default passed in.
TEST(StatusTexts, CodesAreTakenModulo128AndUnknownCodesKeepTheText) {
    EXPECT_EQ(UsbStatusText(csOK), "OK");
    EXPECT_EQ(UsbStatusText(128 + csNoFlashCard), "No Flash Card");
    EXPECT_EQ(UsbStatusText(18, "kept"), "kept");
    EXPECT_EQ(UsbStatusText(csSoftwareException), "Software Exception");
}

// The parser on its own: a device that never opened and a status thread that never ran.
TEST(StatusParser, WaitsForWholeMessagesAndSkipsZeros) {
    // A device that never opened, with a parser built straight on its status pipe. Each transfer
    // is handed to it by hand, and messages cut between transfers must be joined.
    TUsbDevice device;
    std::vector<std::string> seen;
    device.OnStatus = [&](TUsbDevice&, uint8_t status) { seen.push_back("status " + std::to_string(status)); };
    device.OnCueHeaderEcho = [&](TUsbDevice&, uint16_t value) { seen.push_back("echo " + std::to_string(value)); };
    TUsbReadThread parser(device, PipeType::Status);

    const Bytes transfers[] = {
        {0x00, 0xC8, 0x12},             // an echo cut after its second byte
        {0x34, 0xFF, 0xF6, 0x00, 0xFA}, // ... its end, then an underrun report cut after its head
        {1, 2, 3, 4, 5},
        {6, 7, 0xF7, 0xFE},
    };
    for (const Bytes& transfer : transfers)
        parser.HandleStatusData(transfer.data(), static_cast<uint32_t>(transfer.size()));

    // Zero bytes raise nothing. The echo value 0x1234 spans the first two transfers and is
    // reported before status 200. The underrun report 0xFA is followed by seven record bytes,
    // split 5 and 2 over two transfers.
    const std::vector<std::string> expected = {"echo 4660",  "status 200", "status 246",
                                               "status 250", "status 247", "status 254"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(parser.LastEcho(), 0x1234);
    EXPECT_EQ(parser.LastStatus(), 0xFE);
    EXPECT_EQ(LastUnderrunRecord(), (std::array<uint8_t, 7>{1, 2, 3, 4, 5, 6, 7}));
    // The flags follow the last state byte, 0xF7 for no card, and 0xFE sets the beat flag. Events
    // stay signalled once raised: evScanning from 0xF6 survives the later 0xF7, while evIdle was
    // never raised.
    EXPECT_FALSE(device.CardPresent());
    EXPECT_FALSE(device.OutputRunning());
    EXPECT_TRUE(device.BeatFlag());
    EXPECT_EQ(device.StatusFifo().Count(), 0);
    for (DeviceEvent event : {evScanning, evNoCard}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(win32::WaitForSingleObject(device.Event(event), 0), win32::WAIT_OBJECT_0);
    }
    EXPECT_EQ(win32::WaitForSingleObject(device.Event(evIdle), 0), win32::WAIT_TIMEOUT);
}

TEST(StatusParser, StateBytesSetTheirFlagsAndEvents) {
    const struct {
        uint8_t status;
        bool card;
        bool output;
        DeviceEvent event;
    } rows[] = {
        {0xF5, true, false, evIdle},   {0xF6, true, true, evScanning},   {0xF7, false, false, evNoCard},
        {0xF8, true, false, evCardIn}, {0xF9, true, true, evDirectFeed}, {0xFF, false, false, evError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.status));
        // A fresh device for each row, so every event found signalled comes from that row's byte
        // alone.
        TUsbDevice device;
        TUsbReadThread parser(device, PipeType::Status);
        parser.HandleStatusData(&row.status, 1);
        EXPECT_EQ(device.CardPresent(), row.card);
        EXPECT_EQ(device.OutputRunning(), row.output);
        EXPECT_EQ(win32::WaitForSingleObject(device.Event(row.event), 0), win32::WAIT_OBJECT_0);
    }
}

// The board's card removal, card insertion and beat arrive as 0xF7, 0xF8 and 0xFE. OnStatus runs
// only because WaitServing serves the calls the status thread hands to the main thread.
TEST_F(BoardDevice, StatusBytesOfTheBoardReachTheMainThread) {
    TQuoravelComm& comm = Connect();
    std::vector<uint8_t> seen;
    bool onMain = true;
    comm.OnStatus = [&](TUsbDevice&, uint8_t status) {
        onMain = onMain && os::IsMainThread();
        seen.push_back(status);
    };
    board->RemoveCard();
    board->InsertCard();
    board->Beat();
    ASSERT_TRUE(WaitServing([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<uint8_t>{0xF7, 0xF8, 0xFE}));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(comm.CardPresent());
    EXPECT_TRUE(comm.ActivityStatusData);
}

// Records when the pump ran, counted in the device's reply-wait slices; once asked, the first pump puts a
// reply byte into the device's read FIFO, as a reply that came meanwhile, so that the wait ends there.
class PumpProbe final : public os::IUiServices {
public:
    explicit PumpProbe(TUsbDevice& device) : m_device(device) { os::SetUiServices(this); }
    ~PumpProbe() override { os::SetUiServices(nullptr); }
    void ProcessMessages() override {
        // Records how many reply-wait slices had passed each time the pump ran.
        slicesAtPump.push_back(m_device.ReplyTimeouts());
        // The reply is put in only once, so one pump ends the wait and the probe records exactly
        // one slice count.
        if (replyAtPump) {
            replyAtPump = false;
            const uint8_t reply = 0xF4;
            m_device.ReadFifo().Put(&reply, 1);
        }
    }
    std::vector<uint32_t> slicesAtPump;
    bool replyAtPump = false;

private:
    TUsbDevice& m_device;
};

TEST_F(BoardDevice, ReplyWaitLetsTheGuiRunFromTheThirdSliceOn) {
    TQuoravelComm& comm = Connect();
    PumpProbe probe(comm);
    const uint32_t before = comm.ReplyTimeouts();
    // No pumping was asked for, so the 40 ms wait times out with 1 while the slice counter still
    // advances.
    EXPECT_EQ(comm.ReadFromDev(1, false, 40), 1);
    EXPECT_TRUE(probe.slicesAtPump.empty()) << "no pumping when not asked";
    EXPECT_GT(comm.ReplyTimeouts(), before);

    // However long the slices take on a loaded machine, the wait lasts until the pump has run.
    const uint32_t start = comm.ReplyTimeouts();
    probe.replyAtPump = true;
    EXPECT_EQ(comm.ReadFromDev(1, true, static_cast<int>(support::HangLimitMs)), 0);
    ASSERT_EQ(probe.slicesAtPump.size(), 1u);
    // The limit is the hang limit, so only the injected reply ends the wait with 0, and the pump
    // first runs three slices after the wait began.
    EXPECT_EQ(probe.slicesAtPump.front() - start, 3u);
}

TEST_F(BoardDevice, UnplugEndsReplyWaitsAndRaisesDeviceGoneOnce) {
    TQuoravelComm& comm = Connect();
    int gone = 0;
    comm.OnDeviceGone = [&] { ++gone; };
    board->Unplug();
    // After the unplug a wait returns 2 at once instead of waiting out its time.
    EXPECT_EQ(comm.ReadFromDev(1, false), 2);
    ASSERT_TRUE(
        WaitServing([&] { return gone > 0 && comm.StatusThread()->Finished() && comm.ReadThread()->Finished(); }));
    EXPECT_EQ(comm.ReadFromDev(1, true), 2) << "later waits see the loss too";
    // OnDeviceGone is counted after DestroyObjects as well, so a second raise during teardown
    // would also show.
    comm.DestroyObjects(false);
    EXPECT_EQ(gone, 1) << "both read threads saw the loss; the handler ran once";
}

TEST_F(BoardDevice, ComponentReportsArrivalAndRemovalOnTheMainThread) {
    // Arrival is reported when a board is added and removal complete when it is unplugged, both as
    // DBT event codes.
    TComponentUSB component;
    std::vector<uint32_t> events;
    component.OnUSBArrival = [&](TComponentUSB&, uint32_t event) { events.push_back(event); };
    component.OnUSBRemove = [&](TComponentUSB&, uint32_t event) {
        EXPECT_TRUE(os::IsMainThread());
        events.push_back(event);
    };
    auto added = AddBoard();
    ASSERT_TRUE(WaitServing([&] { return events.size() == 1; }));
    added->Unplug();
    ASSERT_TRUE(WaitServing([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<uint32_t>{win32::DBT_DEVICEARRIVAL, win32::DBT_DEVICEREMOVECOMPLETE}));

    component.Enabled = false;
    ASSERT_TRUE(added->Replug());
    // With Enabled false the replug must raise nothing: queued main-thread calls are flushed, and
    // the always-false wait just serves the main thread for 50 ms.
    os::ProcessMainThreadCalls();
    WaitServing([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(events.size(), 2u) << "a disabled component reports nothing";
}

} // namespace
