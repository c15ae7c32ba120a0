/*
 * Checks the board's firmware updates through DirectHost: the main firmware's bootloader session
 * and the UI and BT module loaders. A main update runs in a fixed order: 0xFD and the access
 * string, a memory clear, pages, the DMX step and the finish. After that the board restarts on the
 * stepped clock as a new USB device with firmwareAfterUpdate. MainPage and ModulePage build
 * packets whose check byte makes the byte sum a multiple of 256, and either can spoil it. Other
 * tests cover refusals, power loss, injected faults and boards that lack a module.
 */
#include <gtest/gtest.h>

#include "tests/platform/board/BoardTestKit.h"

using namespace board;
using namespace boardtest;

namespace {

const std::string AccessString = "quillfernbake";

// The access string's bytes as one transfer, with no terminator.
Bytes Access() {
    return Bytes(AccessString.begin(), AccessString.end());
}

// A page of the main image as the program sends it: 0x44, page, 256 bytes, check.
Bytes MainPage(uint8_t page, bool goodCheck = true) {
    Bytes packet = {0x44, page};
    unsigned sum = 0x44 + page;
    for (int i = 0; i < 256; ++i) {
        // Data byte i is i XOR page, so each page carries different content.
        packet.push_back(static_cast<uint8_t>(i ^ page));
        sum += packet.back();
    }
    // The check brings the sum of every byte, 0x44 and the page included, to a multiple of 256.
    // For page 0 the rest sums to 32708, which is 196 mod 256, so the check is 60. A bad check
    // adds 1 to it.
    packet.push_back(static_cast<uint8_t>((256 - sum % 256) % 256 + (goodCheck ? 0 : 1)));
    return packet;
}

// A module page packet: 0x00, page, 128 bytes, check.
Bytes ModulePage(uint8_t page, bool goodCheck = true) {
    // The leading 0x00 adds nothing to the sum, so the sum starts at the page; data byte i is 3·i
    // + page, truncated to 8 bits.
    Bytes packet = {0x00, page};
    unsigned sum = page;
    for (int i = 0; i < 128; ++i) {
        packet.push_back(static_cast<uint8_t>(3 * i + page));
        sum += packet.back();
    }
    packet.push_back(static_cast<uint8_t>((256 - sum % 256) % 256 + (goodCheck ? 0 : 1)));
    return packet;
}

BoardSettings WithFirmware(FirmwareVersion before, FirmwareVersion after) {
    BoardSettings settings;
    settings.firmware = before;
    settings.firmwareAfterUpdate = after;
    return settings;
}

} // namespace

TEST(MainFirmwareUpdate, RunsFromTheAccessStringToTheBoardsReturnWithItsNewVersion) {
    DirectHost host(WithFirmware({6, 42, 1}, {6, 50, 2}));
    // 0xFD answers 0xFE and the access string answers 6, entering the bootloader. There 0xF4
    // answers 0xF8 and a second 0xFD is refused with 0x15.
    EXPECT_EQ(host.Command({0xFD}), Bytes{0xFE});
    EXPECT_EQ(host.Command(Access()), Bytes{6});
    EXPECT_EQ(host.board->Mode(), BoardMode::Bootloader);
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF8});
    EXPECT_EQ(host.Command({0xFD}), Bytes{0x15}) << "already in the bootloader";

    // 0x45 0xBB clears the image, so FirmwareValid stays false until the finish. Pages may then
    // come in any order; a page with a bad check is refused and not counted, leaving 5 written.
    EXPECT_EQ(host.Command({0x45, 0xBB}), Bytes{6});
    EXPECT_FALSE(host.board->FirmwareValid());
    for (uint8_t page : {0, 1, 2, 40, 78})
        EXPECT_EQ(host.Command(MainPage(page)), Bytes{6}) << int(page);
    EXPECT_EQ(host.Command(MainPage(3, false)), Bytes{0x15});
    EXPECT_EQ(host.board->MainFirmwarePagesWritten(), 5u);

    // 0x4D 0xB3 gives no reply at once. The progress bytes 1 to 34 and then '#' arrive one per 20
    // ms: 35 bytes within the 36 steps of 720 ms.
    EXPECT_EQ(host.Command({0x4D, 0xB3}), Bytes{});
    Bytes progress;
    for (int step = 0; step < 36; ++step) {
        host.Advance(20ms);
        const Bytes got = host.Replies();
        ASSERT_LE(got.size(), 1u) << "progress comes one byte every 20 ms";
        progress.insert(progress.end(), got.begin(), got.end());
    }
    Bytes expected;
    for (uint8_t i = 1; i <= 34; ++i)
        expected.push_back(i);
    expected.push_back('#');
    EXPECT_EQ(progress, expected);

    // Command reads the finish's answer at once, so the restart falls exactly 1000 ms later: still
    // bootloader at 999 ms, then Idle with a new USB device and the new version. Byte 2 of 0xF3's
    // reply is the revision.
    EXPECT_EQ(host.Command({0x58, 0xA8}), Bytes{6});
    host.Advance(999ms);
    EXPECT_EQ(host.board->Mode(), BoardMode::Bootloader);
    auto before = host.board->UsbDevice();
    host.Advance(1ms);
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    EXPECT_NE(host.board->UsbDevice(), before) << "the board came back as a new device";
    EXPECT_EQ((host.board->Firmware()), (FirmwareVersion{6, 50, 2}));
    EXPECT_EQ(host.Command({0xF3})[2], 50);
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4});
}

// The board restarts once its answer to the finish has gone out: a host that reads it late (a busy machine)
// still gets it, and the board comes back as soon as it has; one that never reads it is not waited for long.
TEST(MainFirmwareUpdate, ComesBackOnceTheFinishsAnswerHasGoneOut) {
    // The finish goes out with Send, so its answer stays unread. The board holds its restart past
    // 1500 ms while the answer waits. It comes back 1 ms after the answer is read, or by the end
    // of 10 more seconds if it never is.
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "read late" : "never read");
        DirectHost host(WithFirmware({6, 42, 1}, {6, 50, 2}));
        host.Command({0xFD});
        host.Command(Access());
        host.Command({0x45, 0xBB});
        ASSERT_EQ(host.Command(MainPage(0)), Bytes{6});
        host.Send({0x58, 0xA8});
        auto before = host.board->UsbDevice();
        host.Advance(1500ms);
        EXPECT_EQ(host.board->UsbDevice(), before) << "the answer has not gone out";
        if (reads) {
            EXPECT_EQ(host.Replies(), Bytes{6});
            host.Advance(1ms);
            EXPECT_NE(host.board->UsbDevice(), before) << "the board came back as soon as its answer went out";
        } else {
            host.Advance(10s);
            EXPECT_NE(host.board->UsbDevice(), before) << "the board came back without the host";
        }
        EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    }
}

TEST(MainFirmwareUpdate, RefusesWhatIsOutOfOrderOrWrong) {
    DirectHost host;
    host.Command({0xFD});
    // Thirteen bytes, as many as the access string but not it: the board refuses with 0x15 and
    // stays Idle.
    EXPECT_EQ(host.Command(Bytes(13, 'x')), Bytes{0x15});
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4}) << "a wrong access string leaves the board as it was";

    host.Command({0xFD});
    host.Command(Access());
    // Inside the bootloader the order is enforced. A page before the clear, a clear with the wrong
    // second byte and a finish before any page are all refused, while 0x4D 0xB2 answers 0 at once.
    EXPECT_EQ(host.Command(MainPage(0)), Bytes{0x15}) << "pages only after the memory was cleared";
    EXPECT_EQ(host.Command({0x45, 0xBC}), Bytes{0x15});
    EXPECT_EQ(host.Command({0x45, 0xBB}), Bytes{6});
    EXPECT_EQ(host.Command({0x58, 0xA8}), Bytes{0x15}) << "nothing written yet";
    EXPECT_EQ(host.Command({0x4D, 0xB2}), Bytes{0});

    // Power lost in the middle: the cleared firmware leaves the board in its bootloader.
    host.board->PowerCycle();
    EXPECT_EQ(host.board->Mode(), BoardMode::Bootloader);
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF8});
}

TEST(MainFirmwareUpdate, DmxStepAnswersByTheDaughterboardAndFaults) {
    BoardSettings noDmx;
    // With id2Flag 0 the board answers the DMX step with 'd'; with default settings and an
    // injected Fail on 0x4D it answers 0.
    noDmx.id2Flag = 0;
    const struct {
        const char* what;
        BoardSettings settings;
        bool fail;
        Bytes answer;
    } rows[] = {{"absent", noDmx, false, {'d'}}, {"failing", {}, true, {0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        DirectHost host(row.settings);
        host.Command({0xFD});
        host.Command(Access());
        if (row.fail)
            host.board->InjectFault(0x4D, FaultKind::Fail);
        EXPECT_EQ(host.Command({0x4D, 0xB3}), row.answer);
    }
}

TEST(MainFirmwareUpdate, MayWaitForAPowerCycleBeforeComingBack) {
    BoardSettings settings = WithFirmware({6, 30, 0}, {6, 50, 0});
    // The finish still answers 6, but the board stays in the bootloader through 10 s and comes
    // back with the new revision only after PowerCycle.
    settings.waitForPowerCycleAfterUpdate = true;
    DirectHost host(settings);
    host.Command({0xFD});
    host.Command(Access());
    host.Command({0x45, 0xBB});
    host.Command(MainPage(7));
    EXPECT_EQ(host.Command({0x58, 0xA8}), Bytes{6});
    host.Advance(10s);
    EXPECT_EQ(host.board->Mode(), BoardMode::Bootloader);
    host.board->PowerCycle();
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    EXPECT_EQ(host.board->Firmware().revision, 50);
}

// One module's loader protocol. start, page and end are the command bytes, each sent with 0xCF as
// a second byte; bt picks which mode and page counter the test checks.
struct ModuleCase {
    const char* name;
    uint8_t start, page, end;
    bool readyByte; // the UI module says it is ready before each page
    bool bt;
};

class ModuleUpdate : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleUpdate, RunsWithTheModuleAndOnlyEchoesWithoutIt) {
    const ModuleCase& c = GetParam();
    BoardSettings with;
    with.uiModule = ModuleVersion{1, 0};
    with.btModule = ModuleVersion{2, 0};
    DirectHost host(with);
    // The start echoes its byte and adds 6 only when the module is present, which also enters that
    // module's loader mode.
    EXPECT_EQ(host.Command({c.start, 0xCF}), (Bytes{c.start, 6}));
    EXPECT_EQ(host.board->Mode(), c.bt ? BoardMode::BtLoader : BoardMode::UiLoader);
    for (uint8_t page : {0, 1, 111}) {
        SCOPED_TRACE(page);
        // Each page is first announced by the page command, answered with the echo plus 6 by the
        // UI module and with the echo alone by the BT module. The page packet follows.
        EXPECT_EQ(host.Command({c.page, 0xCF}), c.readyByte ? (Bytes{c.page, 6}) : Bytes{c.page});
        EXPECT_EQ(host.Command(ModulePage(page)), Bytes{6});
    }
    host.Command({c.page, 0xCF});
    EXPECT_EQ(host.Command(ModulePage(4, false)), Bytes{0x15}) << "a bad check asks for the page again";
    host.Command({c.page, 0xCF});
    EXPECT_EQ(host.Command(ModulePage(112)), Bytes{0x15}) << "the module has 112 pages";

    // An injected fault makes the module refuse: the UI module at its ready byte, the BT module at the page.
    host.board->InjectFault(c.page, FaultKind::Fail);
    if (c.readyByte) {
        EXPECT_EQ(host.Command({c.page, 0xCF}), (Bytes{c.page, 0x15}));
    } else {
        host.Command({c.page, 0xCF});
        EXPECT_EQ(host.Command(ModulePage(5)), Bytes{0x15});
    }
    // Only pages 0, 1 and 111 count; the bad check, page 112 and the faulted attempt leave the
    // count at 3.
    EXPECT_EQ(c.bt ? host.board->BtPagesWritten() : host.board->UiPagesWritten(), 3u);
    EXPECT_EQ(host.Command({c.end, 0xCF}), (Bytes{c.end, 6}));
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);

    BoardSettings without;
    without.uiModule.reset();
    without.btModule.reset();
    DirectHost bare(without);
    // Without either module the start only echoes, the mode stays Idle, and nothing more is
    // replied even 5 s later.
    EXPECT_EQ(bare.Command({c.start, 0xCF}), Bytes{c.start});
    EXPECT_EQ(bare.board->Mode(), BoardMode::Idle);
    bare.Advance(5s);
    EXPECT_EQ(bare.Replies(), Bytes{}) << "no module, no answer";
}

// Runs the module test once per module, naming each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleUpdate,
                         ::testing::Values(ModuleCase{"Ui", 0xD2, 0xD3, 0xD5, true, false},
                                           ModuleCase{"Bt", 0xD7, 0xD8, 0xDA, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });
