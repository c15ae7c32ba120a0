// The main window's firmware commands on simulated boards (the built-in update from the hand-shake, the
// updates from files, the update centre with two boards, refusals at each step, the board coming back), the
// information page online and offline, the settings commands marking cues for upload, and the loopback test.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <fstream>
#include <vector>

#include "app/ConnectFormRT.h"
#include "app/GeoCorFormRT.h"
#include "app/Repower2FormRT.h"
#include "app/ScanSetFormRT.h"
#include "app/UpCenterFormRT.h"
#include "app/Update2FormRT.h"
#include "show/CuePropsRT.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "show/PlaybackRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Screenshots.h"
#include "widgets/FSliderRT.h"

using namespace std::chrono_literals;
using app::TMainForm;

namespace {

constexpr uint8_t UiBit = 0x08;
constexpr uint8_t BtBit = 0x10;
constexpr uint8_t BtxBit = 0x40;

// A board whose updates run quickly: short re-enumeration and DMX progress.
board::BoardSettings QuickBoard(uint8_t revision = 50, uint8_t id2 = board::ModuleDmx) {
    board::BoardSettings settings;
    settings.firmware = {6, revision, 0};
    settings.firmwareAfterUpdate = {6, 50, 1};
    settings.id2Flag = id2;
    settings.timings.reenumerationDelay = 20ms;
    settings.timings.dmxProgressInterval = 1ms;
    return settings;
}

class MainFirmware : public apptest::MainWindow {
protected:
    MainFirmware() { core::InitFrameUnit(); }
    ~MainFirmware() override {
        show::StopPlayback();
        app::CloseRepowerForm();
        QCoreApplication::processEvents();
    }

    QString InfoValue(const char* label) const {
        const QString prefix = QString::fromLatin1(label) + QStringLiteral(": ");
        for (const QString& line : form->BoardInfoLines())
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        return QStringLiteral("<none>");
    }

    // Writes text lines or bytes to a file of the program folder and queues it for the next open dialog.
    std::string QueueFile(const std::string& name, const std::vector<std::string>& lines) {
        const std::string path = home + "/" + name;
        std::ofstream out(path);
        for (const std::string& line : lines)
            out << line << "\r\n";
        dialogs->QueueFiles({QString::fromStdString(path)});
        return path;
    }
    std::string QueueMainImage(const std::string& name) {
        const std::string path = home + "/" + name;
        core::TMemoryStream& image = show::FirmwareModule().Main.GetStream();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.Memory()), static_cast<std::streamsize>(image.Size()));
        dialogs->QueueFiles({QString::fromStdString(path)});
        return path;
    }

    // Runs the update window that the next ExecForm shows until it closes by itself.
    void ExpectUpdateWindow() {
        dialogs->ExpectForm([](QDialog& dialog) {
            ASSERT_NE(dynamic_cast<app::TUpdate2Form*>(&dialog), nullptr);
            ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }));
        });
    }

    bool BackInEdit(const std::shared_ptr<board::SimulatedBoard>& b, board::FirmwareVersion version) {
        return PumpUntil([&] {
            return form->Online() && form->Mode() == app::ModeEdit && b->Firmware() == version;
        });
    }

    core::TBoxList& PutCue(int n) {
        form->Workspace()->SetItem(n, showtest::MakeCue(2, 20, n));
        core::TBoxList& cue = *form->Workspace()->GetItem(n);
        show::TCueProps(cue).SetChanged(false);
        return cue;
    }
};

TEST(InfoFormatting, PatternsAndModuleNames) {
    EXPECT_EQ(app::FormatInfoNumber("0.00", 1.07), QStringLiteral("1.07"));
    EXPECT_EQ(app::FormatInfoNumber("0.000 MB", 60.1234), QStringLiteral("60.123 MB"));
    EXPECT_EQ(app::FormatInfoNumber("%f", 1234.0), QStringLiteral("1234.00"));
    EXPECT_EQ(app::FormatInfoNumber("0", 2.4), QStringLiteral("2"));

    const struct {
        uint8_t flags;
        const char* names;
    } rows[] = {
        {0x00, "-"},
        {0x01 | BtxBit | BtBit, "DMX,BTX"},
        {0xFF, "DMX,USB,LAN,UI,Nimbet,BTX,UI(slave)"},
        {BtBit | UiBit | 0x04, "LAN,BT,UI"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.flags));
        EXPECT_EQ(app::DaughterboardNames(row.flags), QString::fromLatin1(row.names));
    }
}

TEST_F(MainFirmware, InformationPageOnlineAndOffline) {
    board::BoardSettings settings = QuickBoard(50, board::ModuleDmx | UiBit | BtBit | BtxBit);
    settings.uiModule = board::ModuleVersion{2, 5};
    auto b = AddReadyBoard(settings);
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_FALSE(f.BoardInfoGreyed());

    EXPECT_EQ(InfoValue("Upload version"), QStringLiteral("1.07"));
    EXPECT_EQ(InfoValue("Total size"), QStringLiteral("64 MB"));
    const int freeBlocks = f.SystemArea()->CountFreeBlocks();
    EXPECT_EQ(InfoValue("Free blocks"), QString::number(freeBlocks));
    EXPECT_EQ(InfoValue("Free memory"), app::FormatInfoNumber("0.000 MB", freeBlocks * 31.0 * 528 / 1048576));
    EXPECT_EQ(InfoValue("Total blocks"), QString::number(f.QV()->GetUsableBlockCount()));
    EXPECT_EQ(InfoValue("Serial Number"), QString::fromStdU16String(f.QV()->GetSerialText()));
    EXPECT_EQ(InfoValue("Firmware version"), QString::fromStdString(f.QV()->GetVersionText()));
    EXPECT_EQ(InfoValue("Pages per block"), QStringLiteral("32"));
    EXPECT_EQ(InfoValue("Maximum points per frame"), QStringLiteral("2725"));
    EXPECT_EQ(InfoValue("Daughterboards"), QStringLiteral("DMX,UI,BTX"));
    EXPECT_EQ(InfoValue("UI Firmware"), QStringLiteral("2.05"));
    EXPECT_EQ(InfoValue("BT Firmware"), QStringLiteral("Standard"));
    EXPECT_EQ(f.BoardInfoLines().filter(QStringLiteral("USB: ")).value(0),
              QStringLiteral("USB: Full speed Speed (12 Mbits/Sec.)"));
    EXPECT_TRUE(InfoValue("Bandwidth").endsWith(QStringLiteral(" Mbits/Sec. out of 12 Mbits/Sec.")))
        << InfoValue("Bandwidth").toStdString();
    // Every line fits the page at the page's width in the side panel, the longest (the bandwidth) too.
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    f.pcSide->setCurrentWidget(f.tsInformation);
    f.show();
    ASSERT_TRUE(PumpUntil([&] { return f.pbInfo->isVisible() && f.pbInfo->width() > 100; }));
    for (const QString& line : f.BoardInfoLines())
        EXPECT_LE(QFontMetrics(f.InfoLineFont(line)).horizontalAdvance(line), f.InfoLineWidth()) << line.toStdString();
    // Three separators between four groups, one at the end.
    EXPECT_EQ(f.BoardInfoLines().count(QString()), 4);
    EXPECT_TRUE(f.BoardInfoLines().at(3).isEmpty());

    // The card's format word decides the first lines and whether the free space is known.
    const struct {
        uint16_t word;
        const char* version;
        const char* date;
        const char* freeMemory;
    } rows[] = {
        {0, "Not initialized", "Not initialized", "no idea"},
        {106, "(Obsolete Data format)", "(not known)", "no idea"},
    };
    const uint32_t infoBlock = static_cast<uint32_t>(f.QV()->FirstGoodBlock());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        b->WithCard([&](board::FlashCard& card) {
            board::CardPage page = card.ReadPage(infoBlock, show::TSystemArea::InfoPageIndex);
            page[0] = static_cast<uint8_t>(row.word);
            page[1] = static_cast<uint8_t>(row.word >> 8);
            card.WritePage(infoBlock, show::TSystemArea::InfoPageIndex, page);
        });
        f.SystemArea()->ReadSysInfo();
        f.RefreshBoardInfo(true);
        EXPECT_EQ(InfoValue("Upload version"), QString::fromLatin1(row.version));
        EXPECT_EQ(InfoValue("Upload date"), QString::fromLatin1(row.date));
        EXPECT_EQ(InfoValue("Upload time"), QString::fromLatin1(row.date));
        EXPECT_EQ(InfoValue("Free memory"), QString::fromLatin1(row.freeMemory));
        EXPECT_EQ(InfoValue("Free blocks"), QString::fromLatin1(row.freeMemory));
        EXPECT_EQ(InfoValue("Total blocks"), QString::number(f.QV()->GetUsableBlockCount()));
    }

    b->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeOffline; }));
    EXPECT_TRUE(f.BoardInfoGreyed());
    EXPECT_TRUE(f.BoardInfoLines().isEmpty());
}

// The version prompt answered OK runs the built-in update in the update window; the board leaves the bus,
// comes back with the new firmware and is bound again. A board without DMX reports that and still succeeds.
TEST_F(MainFirmware, HandshakeRunsTheMainUpdateWithAndWithoutDmx) {
    for (uint8_t id2 : {board::ModuleDmx, uint8_t{0}}) {
        SCOPED_TRACE(int(id2));
        auto b = AddReadyBoard(QuickBoard(40, id2));
        support::Messages().QueueAnswer(os::IDOK);
        ExpectUpdateWindow();
        TMainForm& f = Start(false);
        ASSERT_TRUE(BackInEdit(b, {6, 50, 1}));
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_TRUE(support::Messages().Saw("Would you like to automatically update the firmware now?"));
        const showtest::Bytes got = b->BytesOn(board::SimulatedBoard::CommandEndpoint);
        EXPECT_GE(showtest::Occurrences(got, {0x4D, 0xB3}), 1u) << "the DMX step ran";
        EXPECT_FALSE(f.QV()->UpdateState);
        EXPECT_EQ(f.ExceptionCount(), 0);
        form.reset();
        b->Unplug();
        boards.clear();
        support::Messages().Clear();
    }
}

// A board that starts in its bootloader asks for the update at the hand-shake; each step refused is named
// by the update window, the board stays bound in UPDATE mode with the repower notice, and the next attempt
// succeeds and brings the board back with its new firmware.
TEST_F(MainFirmware, MainUpdateRefusedAtEachStepThenDone) {
    board::BoardSettings settings = QuickBoard();
    settings.firmwareValid = false;
    auto b = AddReadyBoard(settings);
    const struct {
        uint8_t opcode;
        std::vector<uint8_t> reply;
        const char* text;
    } rows[] = {
        {0xFD, {0x00}, "Unable to start updating process"},
        {0x45, {}, "Unable to clear firmware memory"},
        {0x44, {}, "Unable to update firmware memory"},
        {0x4D, {}, "Unable to update DMX firmware memory"},
        {0x58, {}, "Unable to finish updating process"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        support::Messages().Clear();
        // No reply given: the board itself refuses the step.
        if (row.reply.empty())
            b->InjectFault(row.opcode, board::FaultKind::Fail);
        else
            b->InjectReply(row.opcode, row.reply);
        ExpectUpdateWindow();
        if (!form) {
            support::Messages().QueueAnswer(os::IDOK);
            Start();
            EXPECT_TRUE(support::Messages().Saw("Would you like to update the firmware now?"));
            EXPECT_NE(app::RepowerForm(), nullptr);
        } else {
            form->___mnUpdateFirmwareClick();
        }
        const int handshakes = form->InitialStartCount();
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_TRUE(support::Messages().Saw(row.text));
        EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Update error");
        EXPECT_FALSE(form->QV()->UpdateState);
        ASSERT_TRUE(PumpUntil([&] { return form->InitialStartCount() > handshakes; }))
            << "the hand-shake looked at the board again";
        EXPECT_TRUE(form->Online());
        EXPECT_EQ(form->Mode(), app::ModeUpdate);
        b->ClearFaults();
    }
    support::Messages().Clear();
    ExpectUpdateWindow();
    form->___mnUpdateFirmwareClick();
    ASSERT_TRUE(BackInEdit(b, {6, 50, 1}));
    EXPECT_EQ(support::Messages().Count(), 0u);
    EXPECT_TRUE(PumpUntil([] { return app::RepowerForm() == nullptr; })) << "the notice goes in edit mode";
}

TEST_F(MainFirmware, UpdateRefusedByTheMode) {
    auto b = AddReadyBoard(QuickBoard());
    TMainForm& f = Start();
    const struct {
        int mode;
        const char* text;
    } rows[] = {
        {app::ModeOffline, "Program is in OFFLINE mode.\r\n\r\nFirmware Update command terminated."},
        {app::ModeBusy, "Unable to start the firmware update process.\r\n\r\nFlash card is not inserted, or system "
                        "error."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        b->ClearTraffic();
        f.SetMode(row.mode);
        f.___mnUpdateFirmwareClick();
        EXPECT_EQ(support::Messages().Last().TextUtf8(), row.text);
        EXPECT_EQ(showtest::Occurrences(b->BytesOn(board::SimulatedBoard::CommandEndpoint), {0xFD}), 0u);
    }
    EXPECT_TRUE(dialogs->FormsShown().empty());
}

// UI and BT updates from files: the board is let go and the repower notice names the result; each step
// refused names its own result.
TEST_F(MainFirmware, ModuleUpdatesFromFiles) {
    board::BoardSettings settings = QuickBoard(50, board::ModuleDmx | UiBit | BtBit);
    settings.btModule = board::ModuleVersion{1, 2};
    auto b = AddReadyBoard(settings);
    TMainForm& f = Start();
    const struct {
        bool bt;
        uint8_t opcode; // 0: nothing refused
        std::vector<uint8_t> reply;
        const char* text;
    } rows[] = {
        {false, 0, {}, "UI Firmware Updating finishes successfully."},
        {false, 0xD2, {0xD2, 0x00}, "Unable to enter UI loader. Possibly UI loader is not connected."},
        {false, 0xD3, {0xD3, 0x00}, "Updating failure."},
        {false, 0xD5, {0xD5, 0x15}, "Unable exit from UI loader"},
        {true, 0, {}, "BT Firmware Updating finished successfully."},
        {true, 0xD7, {0xD7, 0x00}, "Unable to enter BT Loader. Possibly BT module is not connected"},
        {true, 0xDA, {0xDA, 0x15}, "Unable exit from BT loader"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        if (!f.Online()) {
            b->PowerCycle();
            ASSERT_TRUE(PumpUntil([&] { return f.Online() && f.Mode() == app::ModeEdit; }));
        }
        app::CloseRepowerForm();
        uiServices.Shown.clear();
        const unsigned pagesBefore = row.bt ? b->BtPagesWritten() : b->UiPagesWritten();
        if (row.opcode != 0)
            b->InjectReply(row.opcode, row.reply);
        if (row.bt) {
            QueueFile("module.BTF", show::FirmwareModule().BT.Lines());
            f.mnDebugUpdateBTClick();
        } else {
            QueueFile("module.UIF", show::FirmwareModule().GetFirmwareText().Lines());
            f.mnDebugUpdateUIClick();
        }
        EXPECT_TRUE(uiServices.SawWaitBox(row.bt ? u"Updating BT Firmware" : u"Updating UI Firmware"));
        EXPECT_FALSE(ui::MsgFormShowing());
        ASSERT_NE(app::RepowerForm(), nullptr);
        EXPECT_EQ(app::RepowerForm()->lblInfo->text(), QString::fromLatin1(row.text));
        EXPECT_EQ(app::RepowerForm()->windowTitle(), row.opcode == 0 ? QStringLiteral("Firmware update complete")
                                                                     : QStringLiteral("Firmware update failed"));
        EXPECT_FALSE(f.Online()) << "the board is let go until it is switched off and on";
        EXPECT_EQ(f.Mode(), app::ModeOffline);
        if (row.opcode == 0) {
            EXPECT_GT(row.bt ? b->BtPagesWritten() : b->UiPagesWritten(), pagesBefore);
        }
        b->ClearFaults();
    }
    EXPECT_EQ(f.ExceptionCount(), 0);
}

// Offline, a UI update from a good file, chosen from the menu, cannot reach the board: the notice that
// names the result says in its caption that the update failed.
TEST_F(MainFirmware, AModuleUpdateFromAFileThatFailsSaysSoInTheNoticesCaption) {
    TMainForm& f = Start(false);
    ASSERT_FALSE(f.Online());
    QueueFile("module.UIF", show::FirmwareModule().GetFirmwareText().Lines());
    ClickMenuItem(f.mnDebugMenu, f.mnDebugUpdateUI);
    ASSERT_NE(app::RepowerForm(), nullptr);
    EXPECT_EQ(app::RepowerForm()->windowTitle(), QStringLiteral("Firmware update failed"));
    EXPECT_EQ(app::RepowerForm()->lblInfo->text(),
              QString::fromStdString(show::UiUpdateResultText(show::muLoaderNotEntered)));
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// The main firmware from a file: the window goes offline while the board restarts and binds it again; a
// refused update names its step in a message box.
TEST_F(MainFirmware, MainAndDmxFromFile) {
    auto b = AddReadyBoard(QuickBoard());
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);

    // A file the update cannot use is refused before anything is sent (FirmwareFilesWithoutAnImage).
    support::Messages().Clear();
    QueueMainImage("good.qvs");
    f.UpdateMainDMX1Click();
    EXPECT_EQ(f.Mode(), app::ModeOffline) << "offline until the board is back";
    EXPECT_TRUE(uiServices.SawWaitBox(u"Updating QV3-SE Firmware"));
    EXPECT_EQ(support::Messages().Count(), 0u);
    ASSERT_TRUE(BackInEdit(b, {6, 50, 1}));
    EXPECT_FALSE(ui::MsgFormShowing());
}

// A firmware file that holds no image for its target, or a damaged one, is refused by each of the three
// debug updates with a message naming the file, before anything is sent: the board stays online.
TEST_F(MainFirmware, FirmwareFilesWithoutAnImageAreRefusedBeforeAnythingIsSent) {
    auto b = AddReadyBoard(QuickBoard(50, board::ModuleDmx | UiBit | BtBit));
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);

    std::string mainImage;
    {
        core::TMemoryStream& image = show::FirmwareModule().Main.GetStream();
        mainImage.assign(reinterpret_cast<const char*>(image.Memory()), static_cast<size_t>(image.Size()));
    }
    std::string badCheck = mainImage;
    badCheck[show::MainRecordSize - 1] = static_cast<char>(badCheck[show::MainRecordSize - 1] ^ 0x5A);
    // A HEX image cut inside a data line.
    auto cutHex = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            if (line.size() > 20 && line.compare(7, 2, "00") == 0) {
                text += line.substr(0, line.size() / 2);
                break;
            }
            text += line + "\r\n";
        }
        return text;
    };
    const std::string uiCut = cutHex(show::FirmwareModule().GetFirmwareText().Lines());
    const std::string btCut = cutHex(show::FirmwareModule().BT.Lines());
    // A HEX image cut at a line boundary (as head -n gives it): good records, but no end-of-file record.
    auto headHex = [](const std::vector<std::string>& lines, size_t count) {
        std::string text;
        for (size_t i = 0; i < count && i < lines.size(); ++i)
            text += lines[i] + "\r\n";
        return text;
    };
    const std::string uiHead = headHex(show::FirmwareModule().UI_KIRO.Lines(), 100);
    const std::string btHead = headHex(show::FirmwareModule().BT.Lines(), 50);

    enum Path { Main, Ui, Bt };
    const struct {
        Path path;
        const char* file;
        std::string content;
        const char* text; // the message's start: the update's own load failure text
        const char* why;
    } rows[] = {
        {Main, "empty.qvs", "", "Firmware can not be loaded.", " holds no firmware data."},
        {Main, "text.qvs", "garbage\n", "Firmware can not be loaded.", " holds no firmware data."},
        {Main, "cut.qvs", mainImage.substr(0, show::MainRecordSize + 100), "Firmware can not be loaded.",
         " is damaged or cut short."},
        {Main, "badcheck.qvs", badCheck, "Firmware can not be loaded.", " is damaged or cut short."},
        {Ui, "empty.UIF", "", "Unable to load UI Firmate. Data format error.", " holds no firmware data."},
        {Ui, "text.UIF", "garbage\n", "Unable to load UI Firmate. Data format error.", " holds no firmware data."},
        {Ui, "end.UIF", ":00000001FF\r\n", "Unable to load UI Firmate. Data format error.", " holds no firmware data."},
        {Ui, "cut.UIF", uiCut, "Unable to load UI Firmate. Data format error.", " is damaged or cut short."},
        {Ui, "head.UIF", uiHead, "Unable to load UI Firmate. Data format error.", " is damaged or cut short."},
        {Bt, "empty.BTF", "", "Unable to load BT Firmare. Data format error.", " holds no firmware data."},
        {Bt, "text.BTF", "garbage\n", "Unable to load BT Firmare. Data format error.", " holds no firmware data."},
        {Bt, "cut.BTF", btCut, "Unable to load BT Firmare. Data format error.", " is damaged or cut short."},
        {Bt, "head.BTF", btHead, "Unable to load BT Firmare. Data format error.", " is damaged or cut short."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = home + "/" + row.file;
        std::ofstream(path, std::ios::binary) << row.content;
        dialogs->QueueFiles({QString::fromStdString(path)});
        support::Messages().Clear();
        uiServices.Shown.clear();
        TakeReceived(b);
        const unsigned pages[] = {b->MainFirmwarePagesWritten(), b->UiPagesWritten(), b->BtPagesWritten()};
        (row.path == Main ? f.UpdateMainDMX1 : row.path == Ui ? f.mnDebugUpdateUI : f.mnDebugUpdateBT)->trigger();
        Pump(20ms);

        EXPECT_EQ(support::Messages().Count(), 1u);
        EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Firmware Update Failed.");
        EXPECT_EQ(support::Messages().Last().TextUtf8(),
                  std::string(row.text) + "\r\n\r\nThe file " + path + row.why + "\r\nNothing was sent to the board.");
        EXPECT_TRUE(TakeReceived(b).empty()) << "nothing is sent";
        EXPECT_EQ(b->MainFirmwarePagesWritten(), pages[0]);
        EXPECT_EQ(b->UiPagesWritten(), pages[1]);
        EXPECT_EQ(b->BtPagesWritten(), pages[2]);
        EXPECT_FALSE(uiServices.SawWaitBox(u"Updating QV3-SE Firmware"));
        EXPECT_FALSE(uiServices.SawWaitBox(u"Updating UI Firmware"));
        EXPECT_FALSE(uiServices.SawWaitBox(u"Updating BT Firmware"));
        EXPECT_EQ(app::RepowerForm(), nullptr);
        EXPECT_TRUE(f.Online()) << "the board stays online";
        EXPECT_EQ(f.Mode(), app::ModeEdit);
    }
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_EQ(f.ExceptionCount(), 0);
}

// The status strip keeps the bound board's name while the board is online: after the connect's timed
// message has run out, and after a firmware file was refused; once the board is let go it goes.
TEST_F(MainFirmware, TheStatusStripKeepsTheBoardsNameWhileItIsOnline) {
    auto b = AddReadyBoard(QuickBoard(50, board::ModuleDmx | UiBit));
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    const std::u16string name = f.QV()->GetSerialText();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(f.StatusStripText(), name);
    {
        const uint64_t now = os::GetTickCount();
        support::ScopedFakeClock clock;
        clock->SetNowMs(now);
        QueueFile("text.UIF", {"garbage"});
        support::Messages().Clear();
        f.mnDebugUpdateUI->trigger();
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Last().TextUtf8().find(" holds no firmware data.") != std::string::npos);
        // The user reads the message for a while: the connect's timed message runs out meanwhile.
        clock->Advance((TMainForm::SerialStatusSeconds + 1) * 1000);
        f.tmSysTimer();
        EXPECT_TRUE(f.StatusMessage().empty());
        EXPECT_TRUE(f.Online());
        EXPECT_EQ(f.StatusStripText(), name) << "the board stays online and its name stays";

        // A timed message shows over the name and gives way to it when it runs out.
        f.ShowStatusMessage(u"short", -1, 1, ui::clInfoBk, ui::clWindowText);
        EXPECT_EQ(f.StatusStripText(), u"short");
        clock->Advance(2000);
        f.tmSysTimer();
        EXPECT_EQ(f.StatusStripText(), name);
    }
    f.mnDisconnect->trigger();
    EXPECT_EQ(f.Mode(), app::ModeOffline);
    EXPECT_TRUE(f.StatusStripText().empty()) << "no board, no name";
    f.mnConnect->trigger();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_EQ(f.StatusStripText(), name);
    EXPECT_EQ(f.ExceptionCount(), 0);
}

// The update centre from the main window with two boards: the window lets its board go, the centre updates
// the UI module of one board and the main firmware of the other, and the window binds a board again.
TEST_F(MainFirmware, UpdateCentreWithTwoBoards) {
    auto withUi = AddReadyBoard(QuickBoard(50, board::ModuleDmx | UiBit));
    auto old = AddReadyBoard(QuickBoard(40));
    WriteSettings("[Hardware]\nRecentBoard=" +
                  os::Utf16ToUtf8(show::TQuoravelComm::SerialText(withUi->Settings().serial)) + "\n");
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);

    bool closeRefused = false;
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& centre = dynamic_cast<app::TUpCenterForm&>(dialog);
        EXPECT_FALSE(f.Online()) << "the window let its board go";
        ASSERT_TRUE(PumpUntil([&] { return centre.BoardCount() == 2; }));
        for (int i = 0; i < 2; ++i) {
            if (centre.Board(i)->GetSerialNumber() == withUi->Settings().serial)
                centre.lbAll->setCurrentRow(i);
        }
        support::Messages().QueueAnswer(os::mrYes);
        centre.UpdateModule(false, false);
        EXPECT_GT(withUi->UiPagesWritten(), 0u);
        ASSERT_EQ(centre.BoardCount(), 1);
        // The main update of the other board; closing while it runs is refused.
        uiServices.Shown.clear();
        centre.lbAll->setCurrentRow(0);
        std::function<void()> tryClose = [&] {
            if (centre.Updating()) {
                centre.reject();
                closeRefused = centre.isVisible();
            }
        };
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, tryClose);
        probe.start(1);
        centre.bbUpdateAllClick();
        probe.stop();
        ASSERT_TRUE(PumpUntil([&] { return old->Firmware() == board::FirmwareVersion{6, 50, 1}; }));
        // Both boards are back in the list before the centre closes, so the window finds two to choose from.
        ASSERT_TRUE(PumpUntil([&] { return centre.BoardCount() == 2; }));
        centre.accept();
    });
    // Two boards again: the window asks which one to bind.
    dialogs->ExpectForm([](QDialog& dialog) { dynamic_cast<app::TConnectForm&>(dialog).bbOKClick(); });
    f.mnUpdateCenterClick();
    ASSERT_TRUE(PumpUntil([&] { return f.Online() && f.Mode() == app::ModeEdit; }));
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_TRUE(closeRefused);
    EXPECT_NE(f.USB(), nullptr);
    EXPECT_EQ(f.ExceptionCount(), 0);
}

// Projector settings mark the cues that use what changed; Cancel marks nothing.
TEST_F(MainFirmware, ProjectorSettingsMarkCuesForUpload) {
    TMainForm& f = Start();
    // Cue 1 follows the projector's rate; cue 2 has its own rate and its own colour maxima; cue 3 its own
    // colour maxima only.
    show::TCueProps(PutCue(1)).SetColorOverride(false);
    PutCue(1).Header().SetScanMode(core::TFrameParams::ScanByRate);
    PutCue(2).Header().SetScanMode(core::TFrameParams::ScanByPPS);
    show::TCueProps(*f.Workspace()->GetItem(2)).SetColorOverride(true);
    PutCue(3).Header().SetScanMode(core::TFrameParams::ScanByPPS);
    show::TCueProps(*f.Workspace()->GetItem(3)).SetColorOverride(true);
    show::TCueProps(*f.Workspace()->GetItem(1)).SetColorOverride(false);
    auto marked = [&] {
        std::vector<int> cues;
        for (int n = 1; n <= 3; ++n)
            if (show::TCuePropsView(*f.Workspace()->GetItem(n)).Changed())
                cues.push_back(n);
        return cues;
    };
    auto clear = [&] {
        for (int n = 1; n <= 3; ++n)
            show::TCueProps(*f.Workspace()->GetItem(n)).SetChanged(false);
        f.Workspace()->SetModified(false);
    };

    const struct {
        const char* name;
        std::function<void(app::TScanSetForm&)> change;
        bool ok;
        std::vector<int> cues;
    } rows[] = {
        {"colour mode only", [](app::TScanSetForm& d) { d.cbColorMode->setCurrentIndex(
                                 (d.cbColorMode->currentIndex() + 1) % d.cbColorMode->count()); }, true, {1}},
        {"rate", [&](app::TScanSetForm&) { f.ScannerConfig()->DefaultKPPS += 1; }, true, {1}},
        {"cancelled", [](app::TScanSetForm& d) { d.cbColorMode->setCurrentIndex(
                          (d.cbColorMode->currentIndex() + 1) % d.cbColorMode->count()); }, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& settings = dynamic_cast<app::TScanSetForm&>(dialog);
            row.change(settings);
            (row.ok ? settings.bbOK : settings.bbCancel)->click();
        });
        f.nmScannerSettingsClick();
        EXPECT_EQ(marked(), row.cues);
        EXPECT_EQ(f.Workspace()->Modified(), !row.cues.empty());
        if (!row.cues.empty()) {
            EXPECT_EQ(os::Utf16ToUtf8(f.StatusMessage()),
                      std::to_string(row.cues.size()) +
                          " cues must be uploaded again because of changes made to Projector settings");
        }
    }
}

// A changed correction zone marks exactly the cues projected through it, read as the grid and the output
// read a cue's zone (a stored zone above 3 goes out through zone 3); Cancel marks nothing.
TEST_F(MainFirmware, GeometricCorrectionMarksTheCuesOfAChangedZone) {
    TMainForm& f = Start();
    const uint16_t storedZones[] = {0, 1, 2, 3, 5};
    const struct {
        int zone;
        bool ok;
        std::vector<int> marked; // cues 1..5
    } rows[] = {{1, false, {}}, {1, true, {2}}, {3, true, {4, 5}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "zone " << row.zone << (row.ok ? " OK" : " Cancel"));
        for (int n = 1; n <= 5; ++n)
            PutCue(n).ListHeader().SetProjZone(storedZones[n - 1]);
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& geo = dynamic_cast<app::TGeoCorForm&>(dialog);
            geo.Tabs->setCurrentIndex(row.zone);
            geo.rbType[app::gtPosition]->click();
            geo.seAX->SetValue(geo.seAX->Value() + 12);
            (row.ok ? geo.bbOk : geo.bbCancel)->click();
        });
        f.mnGeometricCorrectionClick();
        for (int n = 1; n <= 5; ++n) {
            const bool marked = std::find(row.marked.begin(), row.marked.end(), n) != row.marked.end();
            EXPECT_EQ(show::TCuePropsView(*f.Workspace()->GetItem(n)).Changed(), marked) << n;
        }
        EXPECT_NE(f.ScannerConfig()->Zones[static_cast<size_t>(row.zone)].Grid(), nullptr);
    }
}

TEST_F(MainFirmware, LoopbackReportsTheLastRunFirst) {
    AddReadyBoard();
    TMainForm& f = Start();
    uiServices.Shown.clear();
    f.debugLoopbackTestClick();
    EXPECT_TRUE(uiServices.SawWaitBox(u"Connection test / USB Connection test, please wait..."));
    const auto last = support::Messages().Last();
    EXPECT_EQ(last.CaptionUtf8(), "Loopback test results");
    const std::string text = last.TextUtf8();
    const size_t p256 = text.find("Packet size: 256, time: ");
    const size_t p128 = text.find("Packet size: 128, time: ");
    const size_t p64 = text.find("Packet size: 64, time: ");
    const size_t p8 = text.find("Packet size: 8, time: ");
    ASSERT_NE(p8, std::string::npos) << text;
    EXPECT_TRUE(p256 == 0 && p256 < p128 && p128 < p64 && p64 < p8) << text;
    EXPECT_NE(text.find(", errors: 0\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(MainFirmware, MenuItemsAndAbout) {
    TMainForm& f = Start();
    EXPECT_EQ(f.nmScannerSettings->text(), QStringLiteral("Projector Settings..."));
    EXPECT_EQ(f.mnUpdateCenter->text(), QStringLiteral("Firmware Update Center..."));
    EXPECT_FALSE(f.___mnUpdateFirmware->isVisible());
    EXPECT_FALSE(f.__mnUpdateBtModuleFirmware->isVisible());
    EXPECT_EQ(f.mnDebugUpdateBT->text(), QStringLiteral("Update BT firmware from file.."));
    EXPECT_EQ(f.debugLoopbackTest->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    dialogs->ExpectForm([](QDialog& dialog) {
        EXPECT_NE(dynamic_cast<app::TAboutOdrinForm*>(&dialog), nullptr);
        dialog.accept();
    });
    f.mnAbout->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
}

} // namespace

// The same fixture as the window's other screenshots, so that they share their suite.
class Screens : public apptest::MainWindow {};

TEST_F(Screens, MainInformationPage) {
    AddReadyBoard(QuickBoard(50, board::ModuleDmx | UiBit));
    TMainForm& f = Start();
    f.pcSide->setCurrentWidget(f.tsInformation);
    QCoreApplication::processEvents();
    EXPECT_FALSE(support::SaveScreenshot(f, QStringLiteral("MainInformationPage")).isEmpty());
}
