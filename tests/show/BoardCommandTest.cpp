// The board command protocol end to end: what each command puts on the wire, what it makes of the
// replies, how often it tries again when replies go wrong, what it refuses, how a board is initialised
// and collected, and that a command started from inside another one's wait takes no reply away.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/UiServices.h"
#include "show/QuoravelRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/TestEnv.h"

using namespace show;
using namespace showtest;
using board::FaultKind;

namespace {

using BoardCommands = BoardLink;

// Fills one page with byte i equal to i*7+seed truncated to 8 bits, so seed 5 gives 5, 12, 19 and
// onward; pages with different seeds differ, and a shifted page would not match.
Bytes PageData(uint8_t seed) {
    Bytes data(CardPageSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + seed);
    return data;
}

// Opcode 0xE1, block high byte, block low byte, page, the page data and a closing 0xCF; block 300
// page 1 starts E1 01 2C 01, since 300 is 0x12C.
Bytes PageWrite(int block, int page, const Bytes& data) {
    Bytes bytes = {0xE1, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block), static_cast<uint8_t>(page)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0xCF);
    return bytes;
}

// The four erase bytes: opcode 0xDD, block high and low bytes, closing 0xCF.
Bytes Erase(int block) {
    return {0xDD, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block), 0xCF};
}

// The board reports first good block 3 and factory bad block 4; InitializeBoard pings, asks for
// information, checks blocks, reads the board information and the second information, then checks
// blocks again.
TEST_F(BoardCommands, InitializeBoardReadsWhatTheBoardReports) {
    board::BoardSettings settings;
    settings.serial = 123456;
    settings.cardSizeMb = 128;
    settings.firstGoodBlock = 3;
    settings.factoryBadBlocks = {4};
    TQuoravelComm& comm = Connect(settings);
    board->ClearTraffic();
    comm.InitializeBoard();

    EXPECT_EQ(comm.Status(), csOK);
    const TQVInfo& info = comm.QVInfo();
    EXPECT_EQ(info.Version, 6);
    EXPECT_EQ(info.Revision, 50);
    EXPECT_EQ(info.ManufacturerID, 0xEC);
    EXPECT_EQ(info.BlockPerCardx256, 32);
    EXPECT_EQ(info.PagePerBlock, 32);
    EXPECT_EQ(info.FirstGoodBlock, 3);
    EXPECT_TRUE(info.id2Bits[0]);
    // Checking starts at block 4 and stops at the first good block, 5, since 4 checks bad.
    EXPECT_EQ(comm.FirstUsableBlock(), 5) << "block 4 checks bad";
    EXPECT_EQ(comm.GetUsableBlockCount(), 8184);
    EXPECT_EQ(comm.GetCardSizeMB(), 128);
    EXPECT_EQ(comm.GetSerialNumber(), 123456u);
    EXPECT_EQ(comm.GetSerialText(), u"3456 KIRO Pro Series");
    EXPECT_EQ(comm.GetVersionText(), "6.50");
    EXPECT_EQ(comm.CompareFirmwareVersion(), 0);
    EXPECT_FALSE(comm.FirmwareDiffers());

    // Each block search sends check 4 then check 5; the expected traffic is ping, information,
    // search, board information, second information, then the same search again.
    const Bytes search = {0xDC, 0, 4, 0xDC, 0, 5};
    Bytes expected = {0xF4, 0xF3};
    expected.insert(expected.end(), search.begin(), search.end());
    expected.push_back(0xEE);
    expected.push_back(0x80);
    expected.insert(expected.end(), search.begin(), search.end());
    EXPECT_EQ(Received(), expected);
}

// Each row builds a fresh board, optionally changes its settings or injects a fault, and expects
// InitializeBoard to end in one status; the three resets at the end of the loop tear the row down
// so the next Connect starts clean.
TEST_F(BoardCommands, InitializeBoardMapsWhatGoesWrongToAStatus) {
    {
        SCOPED_TRACE("never opened");
        TQuoravelComm offline;
        offline.InitializeBoard();
        EXPECT_EQ(offline.Status(), csOffline);
    }
    struct Row {
        const char* name;
        std::function<void(board::BoardSettings&)> configure;
        std::function<void(board::SimulatedBoard&)> before;
        uint8_t status;
    };
    const Row rows[] = {
        {"silence", nullptr, [](board::SimulatedBoard& b) { b.InjectFault(0xF4, FaultKind::DropReply, 3); }, csNoPing},
        {"no firmware", [](board::BoardSettings& s) { s.firmwareValid = false; }, nullptr, csFirmwareNotLoaded},
        {"no card", [](board::BoardSettings& s) { s.cardPresent = false; }, nullptr, csNoFlashCard},
        {"unplugged", nullptr, [](board::SimulatedBoard& b) { b.Unplug(); }, csNoPing},
        {"older firmware",
         [](board::BoardSettings& s) {
             // Firmware one step below 6.50 and a later major version both count as mismatched, so
             // only the version the info test reports, 6.50, passes.
             s.firmware = {6, 49, 0};
         },
         nullptr, csFirmwareMismatched},
        {"newer firmware",
         [](board::BoardSettings& s) {
             s.firmware = {7, 0, 0};
         },
         nullptr, csFirmwareMismatched},
        {"unexpected ping bytes", nullptr,
         [](board::SimulatedBoard& b) { b.InjectFault(0xF4, FaultKind::WrongFirstByte, 3); }, csOK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        board::BoardSettings settings;
        if (row.configure)
            row.configure(settings);
        TQuoravelComm& comm = Connect(settings);
        if (row.before)
            row.before(*board);
        comm.InitializeBoard();
        EXPECT_EQ(comm.Status(), row.status) << UsbStatusText(comm.Status());
        comms.clear();
        board.reset();
        boards.clear();
    }
}

// Firmware 6.20 compares lower (-1), and the second information request, opcode 0x80, is never
// sent, so the card size read from the info bytes stays 0.
TEST_F(BoardCommands, OldFirmwareIsNotAskedForTheSecondInformation) {
    board::BoardSettings settings;
    settings.firmware = {6, 20, 0};
    TQuoravelComm& comm = Connect(settings);
    comm.InitializeBoard();
    EXPECT_EQ(comm.Status(), csFirmwareMismatched);
    EXPECT_EQ(comm.CompareFirmwareVersion(), -1);
    EXPECT_TRUE(comm.FirmwareDiffers());
    EXPECT_EQ(Occurrences(Received(), {0x80}), 0u);
    EXPECT_EQ(comm.GetCardSizeMB(), 0) << "the info bytes stay zero";
}

TEST_F(BoardCommands, BoardLostWhileAnsweringGivesDeviceGone) {
    TQuoravelComm& comm = Connect();
    // Up to ten information replies are dropped so initialisation keeps retrying; the thread
    // unplugs the board once the first 0xF3 is seen, and the status must be csDeviceGone rather
    // than a no-reply status.
    board->InjectFault(0xF3, FaultKind::DropReply, 10);
    std::thread unplug([&] {
        board->WaitUntil([&] { return Occurrences(Received(), {0xF3}) > 0; }, HostWait);
        board->Unplug();
    });
    comm.InitializeBoard();
    unplug.join();
    EXPECT_EQ(comm.Status(), csDeviceGone);
}

TEST_F(BoardCommands, RepliesGoneWrongAreAskedForAgainUpToTheLimit) {
    TQuoravelComm& comm = Connect();
    ASSERT_EQ(comm.RequestInfo(), qvDone);
    uint8_t page[CardPageSize] = {};
    bool good = false;
    int reply = 0;
    struct Row {
        const char* name;
        uint8_t opcode;
        FaultKind fault;
        unsigned count;
        std::function<int()> command;
        Bytes sent;
        int result;
        size_t sends;
    };
    // Each row injects count faults of one kind on one opcode, runs the command and counts how
    // often its bytes went out, which gives the number of tries: page reads give up after 10,
    // block checks after 11, information succeeds on the 4th after 3 faults, ping stops at 3
    // sends, and a page write gets no second try; ReadPage(300, 1) sends E0 01 2C 01 because 300
    // is 0x12C.
    const Row rows[] = {
        {"read page, two bad sums",
         0xE0,
         FaultKind::CorruptSum,
         2,
         [&] { return comm.ReadPage(9, 2, page); },
         {0xE0, 0, 9, 2},
         qvDone,
         3},
        {"read page, never right",
         0xE0,
         FaultKind::WrongFirstByte,
         10,
         [&] { return comm.ReadPage(9, 2, page); },
         {0xE0, 0, 9, 2},
         qvError,
         10},
        {"read page, one silence",
         0xE0,
         FaultKind::DropReply,
         1,
         [&] { return comm.ReadPage(300, 1, page); },
         {0xE0, 1, 44, 1},
         qvDone,
         2},
        {"erase, echo lost",
         0xDD,
         FaultKind::WrongFirstByte,
         1,
         [&] { return comm.EraseBlock(9, nullptr); },
         {0xDD, 0, 9, 0xCF},
         qvDone,
         2},
        {"check block",
         0xDC,
         FaultKind::WrongFirstByte,
         11,
         [&] { return comm.CheckBlock(7, good); },
         {0xDC, 0, 7},
         qvError,
         11},
        {"information", 0xF3, FaultKind::WrongFirstByte, 3, [&] { return comm.RequestInfo(); }, {0xF3}, qvDone, 4},
        {"second information",
         0x80,
         FaultKind::WrongFirstByte,
         10,
         [&] { return comm.ASRequestInfo2(); },
         {0x80},
         qvError,
         10},
        {"board information",
         0xEE,
         FaultKind::CorruptSum,
         10,
         [&] { return comm.GetBoardInfo(); },
         {0xEE},
         qvError,
         10},
        {"ping", 0xF4, FaultKind::WrongFirstByte, 3, [&] { return comm.Ping(reply); }, {0xF4}, qvDone, 3},
        {"page write", 0xE1, FaultKind::CorruptSum, 1, [&] { return comm.ASWritePage(9, 3, PageData(1).data()); },
         PageWrite(9, 3, PageData(1)), qvError, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        board->ClearFaults();
        board->InjectFault(row.opcode, row.fault, row.count);
        board->ClearTraffic();
        EXPECT_EQ(row.command(), row.result);
        EXPECT_EQ(Occurrences(Received(), row.sent), row.sends);
    }
    // Ping returns qvDone after three wrong bytes but sets reply to -1.
    EXPECT_EQ(reply, -1) << "three unexpected ping bytes leave no reply";
    // Board information with a bad sum is never stored, so the block stays all zero.
    EXPECT_EQ(comm.BoardInfoBlock(), (std::array<uint8_t, BoardInfoBlockSize>{})) << "a bad block is not kept";
}

TEST_F(BoardCommands, PagesRoundTripAndAreWrittenWhole) {
    TQuoravelComm& comm = Connect();
    ASSERT_EQ(comm.RequestInfo(), qvDone);
    const Bytes data = PageData(5);
    board->ClearTraffic();
    ASSERT_EQ(comm.ASWritePage(10, 4, data.data()), qvDone);
    EXPECT_EQ(Received(), PageWrite(10, 4, data));
    Bytes back(CardPageSize);
    ASSERT_EQ(comm.ReadPage(10, 4, back.data()), qvDone);
    EXPECT_EQ(back, data);

    // Page 32 is out of range and refused with a logged message before anything is sent.
    EXPECT_EQ(comm.ASWritePage(10, 32, data.data()), qvError);
    EXPECT_TRUE(support::Messages().Saw("Invalid page index in ASWritePage()"));
}

TEST_F(BoardCommands, AFailingEraseMarksTheBlockBadAndEndsTheBlockWrite) {
    TQuoravelComm& comm = Connect();
    ASSERT_EQ(comm.RequestInfo(), qvDone);
    // With 21 failing erases the block write runs one round of 21 erase tries, then marks block 12
    // bad by writing its page 0 as zeros, and CheckBlock reports the block not good afterwards.
    board->InjectFault(0xDD, FaultKind::Fail, 21);
    board->ClearTraffic();
    std::vector<std::u16string> progress;
    const Bytes pages = PageData(3);
    const int result = comm.ASWriteBlock(
        12, 0, [&](const std::u16string& text) { progress.push_back(text); }, pages, 1);
    EXPECT_EQ(result, qvError);
    EXPECT_EQ(Occurrences(Received(), Erase(12)), 21u) << "one round of erase tries, not 21";
    EXPECT_EQ(Occurrences(Received(), PageWrite(12, 0, Bytes(CardPageSize, 0))), 1u) << "marked bad";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), u"21 error(s) during operation EraseBlock()");
    EXPECT_TRUE(support::Messages().Saw("Prismet detects that block #12 is not writeable."));
    bool good = true;
    EXPECT_EQ(comm.CheckBlock(12, good), qvDone);
    EXPECT_FALSE(good);
}

TEST_F(BoardCommands, AWrongPageSumRepeatsTheWholeBlock) {
    TQuoravelComm& comm = Connect();
    ASSERT_EQ(comm.RequestInfo(), qvDone);
    // The data holds four pages and is indexed by page number, so writing from page 2 takes the
    // third and fourth pages; three pages are therefore too short.
    Bytes pages;
    for (uint8_t p = 0; p < 4; ++p) {
        const Bytes page = PageData(p);
        pages.insert(pages.end(), page.begin(), page.end());
    }
    // Each of the two bad page-write sums restarts the whole block with a fresh erase, giving
    // three erases, and the progress texts carry the try counter.
    board->InjectFault(0xE1, FaultKind::CorruptSum, 2);
    board->ClearTraffic();
    std::vector<std::u16string> progress;
    EXPECT_EQ(comm.ASWriteBlock(
                  7, 2, [&](const std::u16string& text) { progress.push_back(text); }, pages, 2),
              qvDone);
    EXPECT_EQ(Occurrences(Received(), Erase(7)), 3u);
    const std::vector<std::u16string> expected = {
        u"Write page 7-2",
        u"Next try to write page 7-2 (1)",
        u"Write page 7-2,  repeat: 2",
        u"Next try to write page 7-2 (2)",
        u"Write page 7-2,  repeat: 3",
        u"Write page 7-3,  repeat: 3",
    };
    EXPECT_EQ(progress, expected);
    for (uint8_t p = 2; p < 4; ++p) {
        const board::CardPage raw = board->RawPage(7, p);
        EXPECT_EQ(Bytes(raw.begin(), raw.end()), PageData(p));
    }

    // With 100 bad sums the block write erases 21 times and gives up, as tries stop once their
    // count passes 20.
    board->InjectFault(0xE1, FaultKind::CorruptSum, 100);
    board->ClearTraffic();
    EXPECT_EQ(comm.ASWriteBlock(7, 2, nullptr, pages, 2), qvError);
    EXPECT_EQ(Occurrences(Received(), Erase(7)), 21u) << "tries stop once they pass 20";
    EXPECT_EQ(comm.ASWriteBlock(7, 2, nullptr, Bytes(CardPageSize * 3), 2), qvError) << "data too short";
}

TEST_F(BoardCommands, CommandsDoNothingOfflineAndWhileStreaming) {
    uint8_t page[CardPageSize] = {};
    bool good = false;
    const Bytes data = PageData(0);
    struct Row {
        const char* name;
        std::function<int(TQuoravelComm&)> command;
        int refused;
    };
    // Refused commands return qvError, except EraseBlock and CheckBlock, which return qvTimeout
    // both offline and while streaming.
    const Row rows[] = {
        {"StartCue", [](TQuoravelComm& c) { return c.StartCue(3); }, qvError},
        {"SendByte", [](TQuoravelComm& c) { return c.SendByte(61); }, qvError},
        {"ChangePage", [](TQuoravelComm& c) { return c.ChangePage(2); }, qvError},
        {"EraseBlock", [](TQuoravelComm& c) { return c.EraseBlock(9, nullptr); }, qvTimeout},
        {"CheckBlock", [&](TQuoravelComm& c) { return c.CheckBlock(9, good); }, qvTimeout},
        {"ASWritePage", [&](TQuoravelComm& c) { return c.ASWritePage(9, 1, data.data()); }, qvError},
        {"ReadPage", [&](TQuoravelComm& c) { return c.ReadPage(9, 1, page); }, qvError},
        {"RequestInfo", [](TQuoravelComm& c) { return c.RequestInfo(); }, qvError},
        {"ASRequestInfo2", [](TQuoravelComm& c) { return c.ASRequestInfo2(); }, qvError},
        {"GetBoardInfo", [](TQuoravelComm& c) { return c.GetBoardInfo(); }, qvError},
        {"SendControlByte", [](TQuoravelComm& c) { return c.SendControlByte(106, 9); }, qvError},
        {"QVUpdateLiveControls", [](TQuoravelComm& c) { return c.QVUpdateLiveControls(); }, qvError},
        {"SendBtState", [](TQuoravelComm& c) { return c.SendBtState(1, 2, 3, 4, 5, 6, 7, 8, 9); }, qvError},
    };
    TQuoravelComm offline;
    TQuoravelComm& streaming = Connect();
    // The stream runs with the real time-outs: its transfers drain at the board's real rate, and a shortened
    // completion wait would let a loaded machine end the feed (four time-outs in a row) before the checks are
    // done. The refusals below return at once whatever the time-outs; the blackout and ping bytes queue
    // behind the stream's transfers and so need the real write and reply time-outs too.
    os::SetWaitScale(1.0);
    streaming.StartDirectFeed();
    ASSERT_TRUE(streaming.IsDirectFeedActive());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.command(offline), row.refused);
        EXPECT_EQ(row.command(streaming), row.refused);
    }
    // Blackout needs only an online board, Ping goes out in any state and gets back the ping
    // opcode 0xF4, and the loopback test fails offline.
    EXPECT_EQ(offline.Blackout(), qvError);
    EXPECT_EQ(streaming.Blackout(), qvDone) << "blackout only needs the board online";
    int reply = 0;
    EXPECT_EQ(streaming.Ping(reply), qvDone) << "ping goes out whatever the state";
    EXPECT_EQ(reply, 0xF4);
    uint32_t elapsed = 0, errors = 0;
    EXPECT_FALSE(offline.LoopbackTest(1, 10, elapsed, errors));
    streaming.StopDirectFeed();
}

TEST_F(BoardCommands, SingleByteCommandsRefuseBytesThatMeanSomethingElse) {
    TQuoravelComm& comm = Connect();
    board->ClearTraffic();
    // StartCue(48) sends byte 48, ChangePage(3) sends the character '3' and SendByte(61) sends 61.
    EXPECT_EQ(comm.StartCue(48), qvDone);
    EXPECT_EQ(comm.ChangePage(3), qvDone);
    EXPECT_EQ(comm.SendByte(61), qvDone);
    EXPECT_EQ(comm.StartCue(49), qvError);
    EXPECT_EQ(comm.StartCue(0), qvError);
    // The character '0' is byte 48, the same byte as StartCue(48), so ChangePage(0) is refused
    // like cue numbers 49 and 0.
    EXPECT_EQ(comm.ChangePage(0), qvError) << "'0' would start cue 48";
    EXPECT_EQ(Received(), (Bytes{48, '3', 61}));
}

TEST_F(BoardCommands, LiveControlsGoOutWhenChangedAndAllTogetherInTheBoardsOrder) {
    TQuoravelComm& comm = Connect();
    board->ClearTraffic();
    comm.QVChangeZoom(200, true);
    comm.QVChangeZoom(200, true);
    comm.QVChangeSpeed(300, false);
    comm.QVChangeRelease(64, true);
    comm.QVChangeRelease(64, true);
    // The test expects the repeated zoom value to go out once as 106 200, speed 300 to be clamped
    // to 255 and only stored since its send flag is false, and both release calls to go out as 114
    // 64.
    EXPECT_EQ(Received(), (Bytes{106, 200, 114, 64, 114, 64}));
    EXPECT_EQ(comm.LiveValue(lcSpeed), 255) << "clamped and kept though not sent";
    EXPECT_TRUE(comm.LiveChanged(lcSpeed));

    const struct {
        double angle;
        int value;
    } rotations[] = {{180, 128}, {360, 255}, {90, 64}, {-10, 0}, {400, 255}, {1, 1}};
    for (const auto& row : rotations) {
        SCOPED_TRACE(row.angle);
        comm.QVChangeZrotation(row.angle, false);
        EXPECT_EQ(comm.LiveValue(lcZRotation), row.value);
    }
    // Only the low byte of a position is kept, so 0x1FF becomes 0xFF.
    comm.QVChangeXposition(0x1FF, false);
    EXPECT_EQ(comm.LiveValue(lcXPosition), 0xFF) << "positions are taken as bytes";

    comm.ResetLiveControls();
    comm.QVChangeColor(40, false);
    comm.QVChangeRelease(10, false);
    board->ClearTraffic();
    ASSERT_EQ(comm.QVUpdateLiveControls(), qvDone);
    // The update sends 0x7F and then twelve values in the board's order, the defaults after
    // ResetLiveControls except release 10 and colour 40 in the last two places, which the board
    // stores at indexes 10 and 11.
    EXPECT_EQ(Received(), (Bytes{0x7F, 128, 255, 255, 255, 255, 0, 128, 128, 255, 0, 10, 40}));
    EXPECT_FALSE(comm.AnyLiveChanged());
    EXPECT_FALSE(comm.LiveChanged(lcColour));
    ASSERT_TRUE(board->WaitUntil([&] { return board->LiveControls()[11] == 40; }, HostWait));
    EXPECT_EQ(board->LiveControls()[10], 10);
}

// A wrong echo gives qvError and a missing echo gives qvTimeout; in neither case does the value
// byte follow the control byte.
TEST_F(BoardCommands, ControlByteWithoutItsEchoSendsNoValue) {
    TQuoravelComm& comm = Connect();
    board->ClearTraffic();
    board->InjectFault(106, FaultKind::WrongFirstByte, 1);
    EXPECT_EQ(comm.SendControlByte(106, 77), qvError);
    board->InjectFault(107, FaultKind::DropReply, 1);
    EXPECT_EQ(comm.SendControlByte(107, 78), qvTimeout);
    EXPECT_EQ(Received(), (Bytes{106, 107}));
}

TEST_F(BoardCommands, BtStateAndLoopbackFrames) {
    TQuoravelComm& comm = Connect();
    board->ClearTraffic();
    EXPECT_EQ(comm.SendBtState(0x7F, 1, 2, 3, 4, 5, 6, 7, 8), qvDone);
    // The state frame is '~' followed by the nine values, which the board stores in order.
    EXPECT_EQ(Received(), (Bytes{'~', 0x7F, 1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(board->WaitUntil([&] { return board->BtState()[8] == 8; }, HostWait));

    board->ClearTraffic();
    uint32_t elapsed = 0, errors = 99;
    ASSERT_TRUE(comm.LoopbackTest(3, 64, elapsed, errors));
    EXPECT_EQ(errors, 0u);
    const Bytes sent = Received();
    ASSERT_EQ(sent.size(), 3u * 64);
    for (size_t round = 0; round < 3; ++round) {
        // Each 64-byte loopback frame starts with 0x81 and the payload length 62, that is 64 minus
        // the two header bytes, followed by payload bytes from 1 to 250.
        EXPECT_EQ(sent[round * 64], 0x81);
        EXPECT_EQ(sent[round * 64 + 1], 62);
        for (size_t i = 2; i < 64; ++i) {
            EXPECT_GE(sent[round * 64 + i], 1);
            EXPECT_LE(sent[round * 64 + i], 250);
        }
    }
    // A 258-byte frame is refused.
    EXPECT_FALSE(comm.LoopbackTest(1, 258, elapsed, errors));
}

// The GUI that runs while a command waits: its handlers start more commands on the same connection.
class ReenteringGui final : public os::IUiServices {
public:
    // Installs itself as the UI services on construction and removes itself on destruction, so it
    // must not outlive the test.
    explicit ReenteringGui(std::function<void()> handler) : m_handler(std::move(handler)) { os::SetUiServices(this); }
    ~ReenteringGui() override { os::SetUiServices(nullptr); }
    void ProcessMessages() override {
        os::ProcessMainThreadCalls();
        if (m_handler) {
            // The handler is moved out and cleared before it runs, so a nested ProcessMessages
            // called from the handler's own commands cannot run it again.
            auto handler = std::move(m_handler);
            m_handler = nullptr;
            handler();
        }
    }

private:
    std::function<void()> m_handler;
};

TEST_F(BoardCommands, CommandsStartedInsideAWaitTakeNoReplyAway) {
    TQuoravelComm& comm = Connect();
    ASSERT_EQ(comm.RequestInfo(), qvDone);
    const Bytes data = PageData(9);
    ASSERT_EQ(comm.ASWritePage(20, 1, data.data()), qvDone);
    // A 60 ms delay on the page read keeps ReadPage waiting long enough for the GUI handler to run
    // inside that wait.
    board->InjectFault(0xE0, FaultKind::Delay, 1, std::chrono::milliseconds(60));
    board->ClearTraffic();

    int blackout = -1, zoom = -1, check = -1;
    bool good = false;
    ReenteringGui gui([&] {
        blackout = comm.Blackout();
        comm.QVChangeZoom(99, true);
        zoom = comm.LiveValue(lcZoom);
        check = comm.CheckBlock(20, good);
    });
    Bytes back(CardPageSize);
    EXPECT_EQ(comm.ReadPage(20, 1, back.data()), qvDone);
    EXPECT_EQ(back, data);
    EXPECT_EQ(blackout, qvDone) << "taken for later";
    EXPECT_EQ(zoom, 99);
    EXPECT_EQ(check, qvTimeout) << "a command with a reply to give is refused";
    // The blackout byte 0x00 and the zoom bytes 106 99 follow the read command only after the page
    // arrived, so no queued byte came between the request and its reply.
    EXPECT_EQ(Received(), (Bytes{0xE0, 0, 20, 1, 0x00, 106, 99})) << "sent once the page had come";
}

// Records the wait box's texts.
class WaitBoxProbe final : public os::IUiServices {
public:
    WaitBoxProbe() { os::SetUiServices(this); }
    ~WaitBoxProbe() override { os::SetUiServices(nullptr); }
    bool MsgFormShowing() override { return true; }
    void SetMsgText(const std::u16string& message) override { texts.push_back(message); }
    std::vector<std::u16string> texts;
};

// One board with a card and one without: both are opened and initialised, the second ends in
// csNoFlashCard, and its list line carries mark 2.
TEST_F(BoardCommands, CollectAndCheckOpensAndInitialisesEveryBoard) {
    AddBoard();
    board::BoardSettings noCard;
    noCard.cardPresent = false;
    AddBoard(noCard);
    WaitBoxProbe probe;
    std::unique_ptr<TQuoravelCommCollection> collection;
    CollectAndCheckQV3(collection);
    ASSERT_NE(collection, nullptr);
    ASSERT_EQ(collection->Count(), 2);
    EXPECT_EQ(collection->GetBoard(0)->Status(), csOK);
    EXPECT_EQ(collection->GetBoard(1)->Status(), csNoFlashCard);

    std::vector<TBoardListLine> lines;
    collection->FillBoardList(lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, u"Board # 1, 2345 KIRO Semi-Pro Series");
    EXPECT_EQ(lines[0].mark, 0);
    EXPECT_EQ(lines[1].text, u"Board # 2, (No Flash Card)");
    EXPECT_EQ(lines[1].mark, 2);

    const std::vector<std::u16string> opening = {u"Enumirating QV3-SE",    u"Connecting board #1",
                                                 u"Connecting board #2",   u"Initialization...",
                                                 u"Initializing board #1", u"Checking connection..."};
    ASSERT_GE(probe.texts.size(), opening.size());
    EXPECT_EQ(std::vector<std::u16string>(probe.texts.begin(), probe.texts.begin() + 6), opening);

    boards[0]->ClearTraffic();
    // ReleaseNoNils sets both entries to null, and board 0 receives 0x00 then 0xFF on its command
    // endpoint.
    collection->ReleaseNoNils();
    EXPECT_EQ(collection->GetBoard(0), nullptr);
    EXPECT_EQ(collection->GetBoard(1), nullptr);
    EXPECT_EQ(boards[0]->BytesOn(board::SimulatedBoard::CommandEndpoint), (Bytes{0x00, 0xFF}));
}

// A serial of 0 or all ones gets a fixed text; six-digit serials starting with 1, 2 or 3 give
// their last four digits plus a series name; other serials print in decimal, padded to six digits,
// so 42 gives 000042.
TEST(BoardFacts, SerialTextsAndVersionsFollowTheirRules) {
    const struct {
        uint32_t serial;
        const char16_t* text;
    } serials[] = {
        {0, u"Unknown"},
        {0xFFFFFFFF, u"(no serial number)"},
        {123456, u"3456 KIRO Pro Series"},
        {212345, u"2345 KIRO Semi-Pro Series"},
        {300001, u"0001 QV Series"},
        {412345, u"412345"},
        {42, u"000042"},
        {1234567, u"1234567"},
    };
    for (const auto& row : serials) {
        SCOPED_TRACE(row.serial);
        EXPECT_EQ(TQuoravelComm::SerialText(row.serial), row.text);
    }
    // A comm object that was never connected reports an unknown firmware version, serial 0, no
    // usable blocks and release 64, and counts its live controls as changed.
    TQuoravelComm comm;
    EXPECT_TRUE(comm.FirmwareVersionUnknown());
    EXPECT_EQ(comm.GetSerialNumber(), 0u);
    EXPECT_EQ(comm.GetUsableBlockCount(), 0);
    EXPECT_EQ(comm.LiveValue(lcRelease), 64);
    EXPECT_TRUE(comm.AnyLiveChanged());
}

} // namespace
