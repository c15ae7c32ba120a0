// The built-in firmware images, their loading into the page tables, and the main, DMX, UI and BT updates
// against the simulated board.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/TestEnv.h"

namespace {

using showtest::Bytes;

// Writes only non-empty data, then rewinds to position 0 so that loaders read from the first byte;
// an empty vector gives an empty stream.
std::unique_ptr<core::TMemoryStream> StreamOf(const Bytes& bytes) {
    auto stream = std::make_unique<core::TMemoryStream>();
    if (!bytes.empty())
        stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
}

// The record is the page number, MainPageSize copies of fill, then a check byte that brings the
// sum of all bytes to 0 mod 256. If page and fills sum to 0x1F3, the check byte is 256 - 0xF3 =
// 0x0D; the outer % 256 turns a sum already at 0 into a check byte of 0 rather than 256.
Bytes MainRecord(uint8_t page, uint8_t fill) {
    Bytes record{page};
    unsigned sum = page;
    for (size_t i = 0; i < show::MainPageSize; ++i) {
        record.push_back(fill);
        sum += fill;
    }
    record.push_back(static_cast<uint8_t>((256 - sum % 256) % 256));
    return record;
}

// The bytes of the built-in main image, as they sit in its memory stream.
Bytes BuiltInMain() {
    auto& stream = show::FirmwareModule().Main.GetStream();
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Writes UpdateAccess under Hardware in the settings file for the guard's lifetime, and deletes
// the key when the guard is destroyed, so later tests read the default again.
class SettingGuard {
public:
    explicit SettingGuard(const std::string& value) {
        os::TIniFile ini(os::SettingsFileName());
        ini.WriteString("Hardware", "UpdateAccess", value);
        ini.UpdateFile();
    }
    ~SettingGuard() {
        os::TIniFile ini(os::SettingsFileName());
        ini.DeleteKey("Hardware", "UpdateAccess");
        ini.UpdateFile();
    }
};

} // namespace

// The sizes, version and line counts are those of the built-in images. The main image fills 79
// pages, the same count the bootloader update writes, and each module image loads and counts as
// complete. The firmware text in use is UI_VAM, checked by address.
TEST(FirmwareImages, BuiltInImagesHaveTheirShapeAndLoad) {
    show::TFirmwareModule& module = show::FirmwareModule();
    EXPECT_EQ(module.Main.DataSize(), 20382);
    EXPECT_EQ(module.Main.Version, 642u);
    EXPECT_EQ(module.BT.Lines().size(), 103u);
    EXPECT_EQ(module.UI_KIRO.Lines().size(), 847u);
    EXPECT_EQ(module.UI_VAM.Lines().size(), 846u);
    EXPECT_EQ(&module.GetFirmwareText(), &module.UI_VAM);

    auto main = StreamOf(BuiltInMain());
    ASSERT_TRUE(show::LoadFirmwareImage(*main));
    EXPECT_TRUE(show::MainPageTable().loaded);
    int used = 0;
    for (bool u : show::MainPageTable().used)
        used += u ? 1 : 0;
    EXPECT_EQ(used, 79);
    for (const auto* image : {&module.BT, &module.UI_KIRO, &module.UI_VAM}) {
        EXPECT_TRUE(show::LoadUiModuleImage(image->Lines()));
        EXPECT_TRUE(show::ModuleImageComplete(image->Lines()));
    }
}

TEST(FirmwareImages, MainImageLoadRules) {
    // A trailing part record is ignored; pages no record names stay unused and erased.
    Bytes image = MainRecord(3, 0x11);
    const Bytes second = MainRecord(200, 0x22);
    image.insert(image.end(), second.begin(), second.end());
    image.insert(image.end(), 100, 0x55);
    auto stream = StreamOf(image);
    ASSERT_TRUE(show::LoadFirmwareImage(*stream));
    const auto& table = show::MainPageTable();
    EXPECT_TRUE(table.loaded);
    EXPECT_TRUE(table.used[3]);
    EXPECT_TRUE(table.used[200]);
    EXPECT_FALSE(table.used[4]);
    EXPECT_EQ(table.data[3][255], 0x11);
    EXPECT_EQ(table.data[4][0], 0xFF);

    // One wrong check byte refuses the whole image.
    image[second.size() + show::MainRecordSize - 1] ^= 1;
    auto bad = StreamOf(image);
    EXPECT_FALSE(show::LoadFirmwareImage(*bad));
    EXPECT_FALSE(show::MainPageTable().loaded);
    EXPECT_FALSE(show::MainPageTable().used[3]);
}

TEST(FirmwareImages, ModuleHexLoadRules) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool loads;
    };
    // "bad record sum" differs from "data record" only in its last byte. A record that ends on the
    // table's last byte loads, while one that runs past the table refuses the whole list. A line
    // without ':' and an empty line are skipped.
    const std::vector<Case> cases = {
        {"empty list", {}, true},
        {"data record", {":0300800001020377"}, true},
        {"end record and line without colon skipped", {":00000001FF", "0300800001020377", ""}, true},
        {"bad record sum", {":0300800001020378"}, false},
        {"last byte of the table", {":0137FF00AA1F"}, true},
        {"beyond the table", {":0237FF00AABB63"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // LoadBtModuleImage accepts an empty list; whether an image is whole is a separate
        // question, answered by ModuleImageComplete.
        EXPECT_EQ(show::LoadBtModuleImage(c.lines), c.loads);
    }
    // Only an image whose last record is the end-of-file record is whole; a file cut at a line boundary
    // holds nothing but good records.
    const std::vector<std::string> head(show::FirmwareModule().UI_KIRO.Lines().begin(),
                                        show::FirmwareModule().UI_KIRO.Lines().begin() + 100);
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool complete;
    } ends[] = {
        {"end record last", {":0300800001020377", ":00000001FF"}, true},
        {"lines without ':' after the end", {":0300800001020377", ":00000001FF", "", "; done"}, true},
        {"no end record", {":0300800001020377"}, false},
        {"first 100 lines of an image", head, false},
        {"data after the end record", {":00000001FF", ":0300800001020377"}, false},
        {"end record with a bad sum", {":0300800001020377", ":00000001FE"}, false},
        {"end record carrying data", {":0300800001020377", ":0100000100FE"}, false},
        {"empty list", {}, false},
    };
    for (const auto& c : ends) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show::ModuleImageComplete(c.lines), c.complete);
    }

    // The record's three data bytes land at the start of page 1, the byte after them stays erased
    // at 0xFF, and page 0 stays unused.
    ASSERT_TRUE(show::LoadUiModuleImage({":0300800001020377", ":00000001FF"}));
    const auto& table = show::ModulePageTable();
    EXPECT_TRUE(table.used[1]);
    EXPECT_FALSE(table.used[0]);
    EXPECT_EQ(table.data[1][0], 0x01);
    EXPECT_EQ(table.data[1][2], 0x03);
    EXPECT_EQ(table.data[1][3], 0xFF);
}

// SetDataSize(3) on five bytes keeps all five, while SetDataSize(0) below empties the data.
// WriteTheData puts four bytes in front of the five data bytes. Cut to seven bytes, the stored
// data is short, so ReadTheData throws and leaves the copy empty.
TEST(FirmwareImages, BinaryDataStoresAndRefusesTruncatedData) {
    show::TBinaryData data;
    auto source = StreamOf({1, 2, 3, 4, 5});
    data.LoadFromStream(source.get());
    data.SetDataSize(3);
    EXPECT_EQ(data.DataSize(), 5);

    core::TMemoryStream stored;
    data.WriteTheData(stored);
    EXPECT_EQ(stored.Size(), 4 + 5);
    stored.SetPosition(0);
    show::TBinaryData copy;
    copy.ReadTheData(stored);
    EXPECT_EQ(copy.DataSize(), 5);
    EXPECT_EQ(copy.GetStream().Memory()[4], 5);

    stored.SetSize(7);
    stored.SetPosition(0);
    EXPECT_ANY_THROW(copy.ReadTheData(stored));
    EXPECT_EQ(copy.DataSize(), 0);

    data.SetDataSize(0);
    EXPECT_EQ(data.DataSize(), 0);
    data.LoadFromStream(source.get());
    // A missing file returns false and also drops the five bytes loaded just before.
    EXPECT_FALSE(data.LoadFromFile(support::TempDir() + "/no such image.bin"));
    EXPECT_EQ(data.DataSize(), 0);
    EXPECT_TRUE(data.LoadFromFile(support::WriteTemp("image.bin", {9, 8})));
    EXPECT_EQ(data.DataSize(), 2);

    // A file far larger than any image is refused before it is read, whatever it holds; one at the limit is read.
    std::vector<uint8_t> big(1024 * 1024 + 1, '\n');
    const std::string bigFile = support::WriteTemp("big.hex", big);
    EXPECT_FALSE(data.LoadFromFile(bigFile));
    EXPECT_EQ(data.DataSize(), 0);
    show::TTextData text;
    text.SetLines({"old"});
    EXPECT_FALSE(text.LoadFromFile(bigFile));
    EXPECT_TRUE(text.Lines().empty());
    big.pop_back();
    EXPECT_TRUE(text.LoadFromFile(support::WriteTemp("limit.hex", big)));
    EXPECT_EQ(text.Lines().size(), big.size());
}

// Codes without a text of their own get a fallback: a fixed text for the main update from 8 on,
// and for the UI and BT updates a text with the number appended, as -1 and 6 show.
TEST(FirmwareImages, ResultTexts) {
    EXPECT_EQ(show::FirmwareUpdateResultText(0), "Firmware update successfull");
    EXPECT_EQ(show::FirmwareUpdateResultText(5), "Unable to update DMX firmware memory");
    EXPECT_EQ(show::FirmwareUpdateResultText(7), "Exception");
    EXPECT_EQ(show::FirmwareUpdateResultText(8), "Unknown error code");
    EXPECT_EQ(show::UiUpdateResultText(2), "Unable to enter UI loader. Possibly UI loader is not connected.");
    EXPECT_EQ(show::UiUpdateResultText(-1), "Unknown error code: -1");
    EXPECT_EQ(show::BtUpdateResultText(0), "BT Firmware Updating finished successfully.");
    EXPECT_EQ(show::BtUpdateResultText(1), "Unable to load BT Firmare. Data format error.");
    EXPECT_EQ(show::BtUpdateResultText(6), "Unknown error code: 6");
}

// With no setting the built-in default string is returned; the guard's value replaces it until the
// guard is destroyed.
TEST(FirmwareImages, AccessStringComesFromTheSettings) {
    EXPECT_EQ(show::FirmwareAccessString(), "quillfernbake");
    SettingGuard guard("othersecretab");
    EXPECT_EQ(show::FirmwareAccessString(), "othersecretab");
}

// ---------------------------------------------------------------------------------------------------------
// Updates against the simulated board

class FirmwareUpdate : public showtest::BoardLink {
protected:
    // Shortens the board's re-enumeration delay and the spacing of its DMX progress bytes, so that
    // updates finish quickly.
    static board::BoardSettings Quick() {
        board::BoardSettings settings;
        settings.timings.reenumerationDelay = std::chrono::milliseconds(20);
        settings.timings.dmxProgressInterval = std::chrono::milliseconds(1);
        return settings;
    }

    // Runs the main update on the image and records every progress call, in order, in progress.
    int RunMain(show::TQuoravelComm& comm, const Bytes& image) {
        auto stream = StreamOf(image);
        return show::UpdateFirmware(comm, *stream, [this](int position, int maximum, const std::string& text) {
            progress.push_back({position, maximum, text});
        });
    }

    struct Step {
        int position;
        int maximum;
        std::string text;
    };
    std::vector<Step> progress;
};

// The board starts at version 6, revision 40, build 0, and after the update reports 6, 50, 1. The
// info read at the end therefore shows the new firmware.
TEST_F(FirmwareUpdate, MainUpdateEndToEndAndTheBoardComesBack) {
    board::BoardSettings settings = Quick();
    settings.firmware = {6, 40, 0};
    settings.firmwareAfterUpdate = {6, 50, 1};
    show::TQuoravelComm& comm = Connect(settings);

    EXPECT_EQ(RunMain(comm, BuiltInMain()), show::fuDone);
    // A good update leaves the connection offline; a failed one keeps it, as MainUpdateRefusal
    // checks.
    EXPECT_TRUE(comm.Offline());
    const Bytes received = Received();
    // The access string reaches the board exactly once in all the traffic.
    EXPECT_EQ(showtest::Occurrences(received, Bytes{'q', 'u', 'i', 'l', 'l', 'f', 'e', 'r', 'n', 'b', 'a', 'k', 'e'}),
              1u);
    // The DMX part reported its progress, and the re-initialisation wait ran to its end.
    auto has = [&](const std::string& text) {
        return std::any_of(progress.begin(), progress.end(), [&](const Step& s) { return s.text == text; });
    };
    EXPECT_TRUE(has("Initializing firmware update"));
    EXPECT_TRUE(has("Main firmware update"));
    EXPECT_TRUE(has("DMX firmware update"));
    EXPECT_TRUE(has("Re-initialization"));
    EXPECT_EQ(progress.back().maximum, 30);

    // The board re-enumerates with the new firmware; the caller reconnects.
    ASSERT_TRUE(WaitServing([&] { return board->Mode() == board::BoardMode::Idle && board->FirmwareValid(); }));
    show::TQuoravelComm* again = nullptr;
    // Each try adds a new comm to comms, kept even when CreateObjects fails, until one opens the
    // board that has come back.
    ASSERT_TRUE(WaitServing([&] {
        comms.push_back(std::make_unique<show::TQuoravelComm>());
        if (!comms.back()->CreateObjects(0))
            return false;
        again = comms.back().get();
        return true;
    }));
    // InitializeBoard fills QVInfo from the board, which now answers with firmwareAfterUpdate.
    again->InitializeBoard();
    EXPECT_EQ(again->QVInfo().Version, 6);
    EXPECT_EQ(again->QVInfo().Revision, 50);
    EXPECT_EQ(again->QVInfo().build, 1);
}

// setUp changes the settings before Connect, fault arms the board after it, image builds the bytes
// handed to the update, and code is the result expected. Empty functions are skipped.
struct RefusalCase {
    const char* name;
    std::function<void(board::BoardSettings&)> setUp;
    std::function<void(board::SimulatedBoard&)> fault;
    std::function<Bytes()> image;
    int code;
};

// Flipping one bit of byte 300 breaks the sum of the record holding it, so the whole image fails
// to load.
Bytes BadMain() {
    Bytes image = BuiltInMain();
    image[300] ^= 0x40;
    return image;
}

// The 100 bytes of EmptyImage are shorter than one main record, so no page loads. Each fault names
// a command byte on which the board fails or drops its reply.
const RefusalCase RefusalCases[] = {
    {"BadImage", {}, {}, BadMain, show::fuImageNotLoaded},
    {"EmptyImage", {}, {}, [] { return Bytes(100, 0x55); }, show::fuImageNotLoaded},
    {"WrongAccessString",
     [](board::BoardSettings& s) { s.accessString = "anotherkeyxyz"; },
     {},
     BuiltInMain,
     show::fuStartFailed},
    {"ClearRefused",
     {},
     [](board::SimulatedBoard& b) { b.InjectFault(0x45, board::FaultKind::Fail); },
     BuiltInMain,
     show::fuClearFailed},
    {"PageRefused",
     {},
     [](board::SimulatedBoard& b) { b.InjectFault(0x44, board::FaultKind::Fail); },
     BuiltInMain,
     show::fuWriteFailed},
    {"PageReplyLost",
     {},
     [](board::SimulatedBoard& b) { b.InjectFault(0x44, board::FaultKind::DropReply); },
     BuiltInMain,
     show::fuWriteFailed},
    {"DmxError",
     {},
     [](board::SimulatedBoard& b) { b.InjectFault(0x4D, board::FaultKind::Fail); },
     BuiltInMain,
     show::fuDmxFailed},
    {"FinishRefused",
     {},
     [](board::SimulatedBoard& b) { b.InjectFault(0x58, board::FaultKind::Fail); },
     BuiltInMain,
     show::fuFinishFailed},
};

class MainUpdateRefusal : public FirmwareUpdate, public ::testing::WithParamInterface<size_t> {};

// The fault is armed only once Connect has finished.
TEST_P(MainUpdateRefusal, GivesTheCodeOfTheFailingStep) {
    const RefusalCase& c = RefusalCases[GetParam()];
    board::BoardSettings settings = Quick();
    if (c.setUp)
        c.setUp(settings);
    show::TQuoravelComm& comm = Connect(settings);
    if (c.fault)
        c.fault(*board);
    EXPECT_EQ(RunMain(comm, c.image()), c.code);
    // A failed update keeps the connection and still ends with the re-initialisation wait.
    EXPECT_FALSE(comm.Offline());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().text, "Re-initialization");
    if (c.code == show::fuImageNotLoaded) {
        EXPECT_EQ(showtest::Occurrences(Received(), Bytes{0xFD}), 0u);
    }
}

// The parameters are indexes into RefusalCases, and each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Steps, MainUpdateRefusal, ::testing::Range<size_t>(0, std::size(RefusalCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return RefusalCases[info.param].name; });

// A DMX part that keeps reporting progress and never finishes fails the update after a bounded number of
// progress bytes, or after a bounded time when the bytes come slowly.
TEST_F(FirmwareUpdate, ADmxPartThatNeverFinishesFailsTheUpdate) {
    const struct {
        const char* what;
        std::chrono::milliseconds interval;
        // The wait scale as the DMX step starts, which sets the step's overall limit: the slow row shortens it
        // to 1.8 s.
        double dmxWaitScale;
        // The wait scale from the first progress byte on, for each byte's own wait. The slow row puts it back
        // to real time, so that each byte may take the rest of the overall limit: a busy machine's pause
        // between two bytes never ends the step before that limit (each byte's wait would be 50 ms on the
        // step's scale, hardly more than the bytes' own spacing). At one byte each 10 ms, about 180 come
        // before the limit, short of the byte limit.
        double byteWaitScale;
    } rows[] = {
        {"many quick bytes", std::chrono::milliseconds(1), TestWaitScale, TestWaitScale},
        {"slow bytes for longer than the step may take", std::chrono::milliseconds(10), 0.01, 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        board::BoardSettings settings = Quick();
        // The board would send 20000 progress bytes, more than the update accepts, so only the
        // update's own limits end the DMX step. dmxSteps has to land between 36 and 256 in both
        // rows.
        settings.dmxProgressBytes = 20000;
        settings.timings.dmxProgressInterval = row.interval;
        show::TQuoravelComm& comm = Connect(settings);
        os::SetWaitScale(TestWaitScale);
        auto stream = StreamOf(BuiltInMain());
        int dmxSteps = 0;
        const auto started = std::chrono::steady_clock::now();
        // The scale switches once when the main part reports its last step, and again at the first
        // DMX progress call; dmxSteps counts the DMX calls.
        const int code = show::UpdateFirmware(comm, *stream, [&](int position, int maximum, const std::string& text) {
            if (text == "Main firmware update" && position == maximum)
                os::SetWaitScale(row.dmxWaitScale);
            if (text == "DMX firmware update" && dmxSteps++ == 0)
                os::SetWaitScale(row.byteWaitScale);
        });
        EXPECT_EQ(code, show::fuDmxFailed);
        EXPECT_GT(dmxSteps, 35);
        EXPECT_LE(dmxSteps, 256);
        // Each row has to finish within 30 s, whatever the scales.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}

// With the firmware marked invalid, the access string is never sent and all 79 pages of the
// built-in image are written, yet the update still succeeds.
TEST_F(FirmwareUpdate, BootloaderSkipsTheAccessStringAndMissingDmxStillSucceeds) {
    board::BoardSettings settings = Quick();
    settings.firmwareValid = false;
    settings.id2Flag = 0;
    settings.waitForPowerCycleAfterUpdate = true;
    show::TQuoravelComm& comm = Connect(settings);
    EXPECT_EQ(RunMain(comm, BuiltInMain()), show::fuDone);
    EXPECT_EQ(showtest::Occurrences(Received(), Bytes{'q', 'u', 'i', 'l', 'l'}), 0u);
    EXPECT_EQ(board->MainFirmwarePagesWritten(), 79u);
}

// The board expects the changed string and the guard writes the same string into the settings, so
// success shows that the update takes its string from the settings.
TEST_F(FirmwareUpdate, TheAccessStringSettingIsWhatTheBoardGets) {
    board::BoardSettings settings = Quick();
    settings.accessString = "othersecretab";
    settings.waitForPowerCycleAfterUpdate = true;
    SettingGuard guard("othersecretab");
    show::TQuoravelComm& comm = Connect(settings);
    EXPECT_EQ(RunMain(comm, BuiltInMain()), show::fuDone);
}

// The callback records each page and the last page number, and asks to cancel on the page equal to
// cancelAt; -1 never matches.
class ModuleUpdate : public showtest::BoardLink {
protected:
    std::vector<int> pages;
    int lastPage = -1;
    int cancelAt = -1;

    show::TModuleProgress Progress() {
        return [this](int page, int last, bool& cancel) {
            pages.push_back(page);
            lastPage = last;
            if (page == cancelAt)
                cancel = true;
        };
    }
};

// The refused ready answer adds no progress call: 106 UI pages, numbered 0 to 105, are each
// reported once. The BT image takes 13 packets, numbered up to 12.
TEST_F(ModuleUpdate, UiAndBtImagesReachTheirModules) {
    board::BoardSettings settings;
    settings.btModule = board::ModuleVersion{1, 2};
    show::TQuoravelComm& comm = Connect(settings);
    // The UI loader's first ready answer is a refusal: the page is asked for again.
    board->InjectFault(0xD3, board::FaultKind::Fail);
    EXPECT_EQ(show::UpdateUiModule(comm, show::FirmwareModule().GetFirmwareText().Lines(), Progress()), show::muDone);
    EXPECT_EQ(board->UiPagesWritten(), 106u);
    EXPECT_EQ(lastPage, 105);
    EXPECT_EQ(pages.size(), 106u);
    EXPECT_EQ(board->Mode(), board::BoardMode::Idle);

    pages.clear();
    // A refused BT packet is sent again.
    board->InjectFault(0xD8, board::FaultKind::Fail);
    EXPECT_EQ(show::UpdateBtModule(comm, show::FirmwareModule().BT.Lines(), Progress()), show::muDone);
    EXPECT_EQ(board->BtPagesWritten(), 13u);
    EXPECT_EQ(lastPage, 12);
    EXPECT_EQ(board->Mode(), board::BoardMode::Idle);
}

// With no UI module, the image with the bad sum is refused as not loaded, the good UI and BT
// images fail to enter their loaders, and no page is reported.
TEST_F(ModuleUpdate, RefusalsAndCancel) {
    board::BoardSettings settings;
    settings.uiModule.reset();
    show::TQuoravelComm& comm = Connect(settings);
    const auto& ui = show::FirmwareModule().UI_KIRO.Lines();
    EXPECT_EQ(show::UpdateUiModule(comm, {":0300800001020378"}, Progress()), show::muImageNotLoaded);
    EXPECT_EQ(show::UpdateUiModule(comm, ui, Progress()), show::muLoaderNotEntered);
    EXPECT_EQ(show::UpdateBtModule(comm, show::FirmwareModule().BT.Lines(), Progress()), show::muLoaderNotEntered);
    EXPECT_TRUE(pages.empty());
}

// An image with no data record has nothing to write: it is refused before the loader is entered, where
// the loader would otherwise report success. One without its end record was cut short: sent, it would
// leave the module with part of its firmware.
TEST_F(ModuleUpdate, AnImageWithoutDataOrCutShortIsRefusedBeforeAnythingIsSent) {
    show::TQuoravelComm& comm = Connect();
    board->ClearTraffic();
    const auto& ui = show::FirmwareModule().UI_KIRO.Lines();
    const std::vector<std::vector<std::string>> images = {
        {}, {"garbage"}, {":00000001FF"}, {ui.begin(), ui.begin() + 100}, {":0300800001020377"}};
    for (const auto& lines : images) {
        EXPECT_EQ(show::UpdateUiModule(comm, lines, Progress()), show::muImageNotLoaded);
        EXPECT_EQ(show::UpdateBtModule(comm, lines, Progress()), show::muImageNotLoaded);
    }
    // Traffic was cleared after connecting, so an empty command endpoint means none of the ten
    // calls sent anything.
    EXPECT_TRUE(board->BytesOn(board::SimulatedBoard::CommandEndpoint).empty());
    EXPECT_TRUE(pages.empty());
}

// A cancel asked on page 2 still writes that page, so three pages are written before the update
// fails. A dropped reply to 0xD5 then gives the exit failure for a one-record image.
TEST_F(ModuleUpdate, CancelAndLostRepliesStopTheUpdate) {
    show::TQuoravelComm& comm = Connect();
    const auto& ui = show::FirmwareModule().UI_VAM.Lines();
    cancelAt = 2;
    EXPECT_EQ(show::UpdateUiModule(comm, ui, Progress()), show::muUpdateFailed);
    EXPECT_EQ(board->UiPagesWritten(), 3u);

    cancelAt = -1;
    board->InjectFault(0xD5, board::FaultKind::DropReply);
    EXPECT_EQ(show::UpdateUiModule(comm, {":0300800001020377", ":00000001FF"}, Progress()), show::muExitFailed);
}
