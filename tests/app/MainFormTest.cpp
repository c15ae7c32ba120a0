// The main window on a simulated bus behind the real driver: start-up with one, none or several boards,
// the hand-shake's outcomes, every status byte, arrival and removal, connect and disconnect, closing in
// each mode, the close query, the settings file, and the exception handler.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "app/BtSeqRT.h"
#include "app/ConnectFormRT.h"
#include "app/ProgramRT.h"
#include "core/LogRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/ScreenRT.h"
#include "show/SysAreaRT.h"
#include "show/UsbDevRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"
#include "widgets/MaxBox.h"

using namespace std::chrono_literals;
using app::TMainForm;
using board::SimulatedBoard;
using showtest::Bytes;
using showtest::Occurrences;

namespace {

// Formats a board serial the way the comm layer shows it, so expectations compare against the
// program's own text instead of a hand-written format.
std::string SerialTextOf(uint32_t serial) {
    return os::Utf16ToUtf8(show::TQuoravelComm::SerialText(serial));
}

// Reads a whole file into a string; when the file cannot be opened nothing is inserted and the
// result is empty, so the later find checks fail instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The live controls as the program's reset leaves them, in the board's order.
const std::array<uint8_t, board::LiveControlCount> DefaultLiveControls = {128, 255, 255, 255, 255, 0,
                                                                          128, 128, 255, 0,   64,  0};

// Empty subclass so the tests read as MainForm.X; every helper used unqualified below
// (AddReadyBoard, Start, Pump, PumpUntil, TakeReceived, WriteSettings, dialogs, uiServices, home,
// form) comes from apptest::MainWindow.
class MainForm : public apptest::MainWindow {};

} // namespace

// A single ready board is bound without a dialog, and Start returns once the hand-shake has left
// the window in Edit, with the mode panel yellow.
TEST_F(MainForm, OneBoardIsBoundAndTheHandshakeReachesEdit) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();

    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_EQ(f.pnMode->text(), QStringLiteral("EDIT"));
    EXPECT_EQ(f.pnMode->palette().color(QPalette::Window), QColor(255, 255, 0));
    ASSERT_TRUE(f.Online());
    // The whole byte history of the command endpoint since the board was added, so every step of
    // the hand-shake can be looked for at once.
    const Bytes got = b->BytesOn(SimulatedBoard::CommandEndpoint);
    // Each hand-shake command is checked with at least one occurrence, not an exact count, because
    // timer-driven traffic may repeat some of them.
    for (uint8_t command : {show::CmdPing, show::CmdRequestInfo, show::CmdBoardInfo, show::CmdRequestInfo2})
        EXPECT_GE(Occurrences(got, {command}), 1u) << int(command);
    EXPECT_GE(Occurrences(got, {show::CmdReadPage}), 1u) << "the system area was read";
    EXPECT_EQ(f.SystemArea()->InfoMark(), show::TSystemArea::FormatMark);
    // After the hand-shake the board holds exactly the reset values of all twelve live controls.
    EXPECT_EQ(b->LiveControls(), DefaultLiveControls) << "all live controls were sent";
    // The first ready board carries serial 212345; the next ones get 212346 and 212347, as the
    // later tests show. That serial becomes the recent board and the status text.
    EXPECT_EQ(f.RecentBoard(), SerialTextOf(212345));
    EXPECT_EQ(os::Utf16ToUtf8(f.StatusMessage()), SerialTextOf(212345));
    // Both wait boxes of the hand-shake were shown, and the next check proves none is left open.
    EXPECT_TRUE(uiServices.SawWaitBox(u"Connecting to the Laser Hardware"));
    EXPECT_TRUE(uiServices.SawWaitBox(u"Reading System Area"));
    EXPECT_FALSE(ui::MsgFormShowing()) << "every wait box was closed";
    EXPECT_EQ(support::Messages().Count(), 0u);
    EXPECT_EQ(f.ExceptionCount(), 0);
    // The board has the DMX daughterboard: its boxes show; the BT boxes and sound triggering do not.
    EXPECT_TRUE(f.gbZoom->isVisibleTo(&f));
    EXPECT_TRUE(f.gbPosition->isVisibleTo(&f));
    EXPECT_FALSE(f.gbBtEffects->isVisibleTo(&f));
    EXPECT_FALSE(f.gbSoundTrig->isVisibleTo(&f));
    EXPECT_TRUE(f.mnFormatCard->isEnabled());
    EXPECT_FALSE(f.mnPreviewLaserOutput1->isEnabled());
    // Nine tab pages, the last one titled PAGE 9.
    EXPECT_EQ(f.tabPages->count(), 9);
    EXPECT_EQ(f.tabPages->tabText(8), QStringLiteral("PAGE 9"));
    EXPECT_TRUE(f.windowTitle().startsWith(QStringLiteral("ODRIN Prismet Showsoftware. Version ")));
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("(empty workspace)")));
}

// Without a board the window stays offline with the blue-violet panel. Preview output is
// available, while card formatting and upload are not.
TEST_F(MainForm, WithoutABoardTheWindowStartsOffline) {
    TMainForm& f = Start();
    EXPECT_EQ(f.Mode(), app::ModeOffline);
    EXPECT_FALSE(f.Online());
    EXPECT_EQ(f.pnMode->text(), QStringLiteral("LASER OFFLINE"));
    EXPECT_EQ(f.pnMode->palette().color(QPalette::Window), QColor(128, 128, 255));
    EXPECT_TRUE(f.mnPreviewLaserOutput1->isEnabled());
    EXPECT_FALSE(f.mnFormatCard->isEnabled());
    EXPECT_FALSE(f.mnUpload->isEnabled());
    // Two hundred milliseconds let the system timer tick several times, so a hand-shake started by
    // mistake would show in the count.
    Pump(200ms);
    EXPECT_EQ(f.InitialStartCount(), 0) << "no hand-shake without a board";
    EXPECT_EQ(support::Messages().Count(), 0u);
}

// Fonts made at run time are Tahoma bold; the BT sequencer's step panel writes in a small bold font in orange.
TEST_F(MainForm, RunTimeFontsAndTheStepPanelFont) {
    // The run-time font keeps the application's point size and changes only the family and the
    // weight.
    const QFont runTime = ui::RunTimeDefaultFont();
    EXPECT_EQ(runTime.family(), QStringLiteral("Tahoma"));
    EXPECT_TRUE(runTime.bold());
    EXPECT_EQ(runTime.pointSize(), QApplication::font().pointSize());
    // The application font is set before the window is built, so the window's widgets take it over
    // when Start creates them.
    ui::UseRunTimeDefaultFont();
    EXPECT_EQ(QApplication::font(), runTime);

    TMainForm& f = Start();
    EXPECT_TRUE(f.pnMode->font().bold());
    EXPECT_TRUE(f.mnFile->font().bold()) << "a window's text takes the run-time font";
    // The step panel of the BT sequencer overrides the run-time font with its own family and size
    // and draws its text in orange.
    const QFont step = f.BtSeqBox->pnSeq->font();
    EXPECT_EQ(step.family(), QStringLiteral("Small font"));
    EXPECT_EQ(step.pointSize(), 7);
    EXPECT_TRUE(step.bold());
    EXPECT_EQ(f.BtSeqBox->StepTextColor, ui::RGB(255, 128, 0));
}

// The start-up workspace's selected cell holds a cue the card does not have: its commands are ready without a
// click on the grid, offline and after the hand-shake, and the upload item names the cue's cell.
TEST_F(MainForm, TheSelectedCueOfTheStartWorkspaceIsCurrentOfflineAndOnline) {
    {
        // The workspace is saved inside its own scope, so the object is gone before the window
        // loads the file named in the settings.
        show::TWorkspace saved;
        saved.SetItem(1, showtest::MakeCue(2, 20, 3));
        ASSERT_TRUE(saved.SaveWorkSpace(home + "/show.OLW"));
    }
    // The settings point the last workspace at the file just saved, so the window opens it at
    // start-up.
    WriteSettings("[UI]\nLastWorkspaceFileName=" + home + "/show.OLW\n");
    // The offline pass runs first; the online pass adds the board only for itself. Each pass
    // builds a new window from the same settings.
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        if (online)
            AddReadyBoard();
        TMainForm& f = Start();
        ASSERT_EQ(f.Online(), online);
        ASSERT_EQ(f.GetCurrentCue(), 1);
        // The cue in cell 1 is not on the card, so the upload item has something to upload.
        ASSERT_TRUE(f.Workspace()->NeedToUpload(1));
        for (QAction* item : {f.mnPlay, f.mnCopyCue, f.mnCutCue, f.mnSetLink, f.mnCueProperties, f.mnDeleteCue})
            EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
        for (QWidget* button : {static_cast<QWidget*>(f.sbPlay), static_cast<QWidget*>(f.sbSetLink),
                                static_cast<QWidget*>(f.sbCueProperties), static_cast<QWidget*>(f.sbDeleteCue)})
            EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        // The upload item names cell 1 as "Cue 01".
        EXPECT_EQ(f.mnUploadCurrentCue->text().toStdString(), "Upload \"Cue 01 only");
        // Uploading a single cue needs the board, so this item alone follows the online state.
        EXPECT_EQ(f.mnUploadCurrentCue->isEnabled(), online);
        // Destroying the window lets the next pass's Start build a fresh one.
        form.reset();
    }
}

// With two boards, a RecentBoard entry that names the second serial (212346) picks index 1 without
// showing the connect dialog.
TEST_F(MainForm, SeveralBoardsRecentBoardPicksWithoutAsking) {
    auto first = AddReadyBoard();
    auto second = AddReadyBoard();
    WriteSettings("[Hardware]\nRecentBoard=" + SerialTextOf(212346) + "\n");
    TMainForm& f = Start();
    EXPECT_TRUE(dialogs->FormsShown().empty());
    EXPECT_EQ(f.BoardIndex(), 1);
    EXPECT_EQ(f.QV()->GetSerialNumber(), 212346u);
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    // The board that was not chosen ends with a release command.
    const Bytes released = first->BytesOn(SimulatedBoard::CommandEndpoint);
    EXPECT_EQ(released.back(), show::CmdReleaseBoard) << "the other board was let go";
}

// Three boards and no recent board open the connect dialog. The queued handler checks the list,
// picks the third row and presses OK, so board index 2 (serial 212347) is bound.
TEST_F(MainForm, SeveralBoardsWithoutRecentBoardAskTheConnectDialog) {
    AddReadyBoard();
    AddReadyBoard();
    AddReadyBoard();
    dialogs->ExpectForm([](QDialog& dialog) {
        auto& connect = dynamic_cast<app::TConnectForm&>(dialog);
        ASSERT_EQ(connect.lbList->count(), 3);
        EXPECT_EQ(connect.SelectedIndex(), 0);
        EXPECT_EQ(connect.lbList->item(2)->text().toStdString(), "Board # 3, " + SerialTextOf(212347));
        connect.lbList->setCurrentRow(2);
        connect.bbOKClick();
    });
    TMainForm& f = Start();
    // No queued form handler is left, so the dialog was shown exactly as expected.
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_EQ(f.BoardIndex(), 2);
    EXPECT_EQ(f.QV()->GetSerialNumber(), 212347u);
    EXPECT_EQ(f.Mode(), app::ModeEdit);
}

// Cancelling the connect dialog binds nothing. Both boards receive a release command as their last
// byte and the window stays offline, with board index 0.
TEST_F(MainForm, SeveralBoardsAndTheConnectDialogCancelledLeaveTheProgramOffline) {
    auto first = AddReadyBoard();
    auto second = AddReadyBoard();
    dialogs->ExpectForm([](QDialog& dialog) { dynamic_cast<app::TConnectForm&>(dialog).bbCancelClick(); });
    TMainForm& f = Start();
    EXPECT_FALSE(f.Online());
    EXPECT_EQ(f.BoardIndex(), 0);
    EXPECT_EQ(f.Mode(), app::ModeOffline);
    for (const auto& b : {first, second})
        EXPECT_EQ(b->BytesOn(SimulatedBoard::CommandEndpoint).back(), show::CmdReleaseBoard);
}

// A board without valid firmware puts the window in the update state, and the queued IDCANCEL
// answers the firmware question. The window is built and shown by hand here, and the test waits
// until the program is terminating.
TEST_F(MainForm, BoardInItsUpdateStateAsksAndCancelEndsTheProgram) {
    board::BoardSettings settings;
    settings.firmwareValid = false;
    AddReadyBoard(settings);
    support::Messages().QueueAnswer(os::IDCANCEL);
    form = std::make_unique<TMainForm>();
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return form->Terminating(); }));
    EXPECT_EQ(form->Mode(), app::ModeUpdate);
    EXPECT_EQ(form->pnMode->text(), QStringLiteral("UPDATE"));
    // The first recorded message is the firmware question, which names the version expected.
    const auto message = support::Messages().Messages().front();
    EXPECT_EQ(message.CaptionUtf8(), "Firmware must be updated");
    EXPECT_NE(message.TextUtf8().find("firmware version 6.50 ."), std::string::npos);
    // Cancelling closed the window through its close query, not by destroying it.
    EXPECT_FALSE(form->isVisible()) << "the window closed through the close query";
}

// IgnoreFirmwareVersion in the DEBUG section skips the firmware question, and the hand-shake goes
// on to request the board information.
TEST_F(MainForm, UpdateStateWithIgnoreFirmwareVersionGoesOnToTheInformationRequest) {
    board::BoardSettings settings;
    settings.firmwareValid = false;
    auto b = AddReadyBoard(settings);
    WriteSettings("[DEBUG]\nIgnoreFirmwareVersion=1\n");
    Start();
    EXPECT_FALSE(support::Messages().Saw("requires the Quoravel 3"));
    EXPECT_GE(Occurrences(b->BytesOn(SimulatedBoard::CommandEndpoint), {show::CmdRequestInfo}), 1u);
}

// A board without a flash card leaves the window Busy with a red panel and exactly one message
// asking for the card.
TEST_F(MainForm, BoardWithoutCardIsBusy) {
    board::BoardSettings settings;
    settings.cardPresent = false;
    AddReadyBoard(settings);
    TMainForm& f = Start();
    EXPECT_EQ(f.Mode(), app::ModeBusy);
    EXPECT_EQ(f.pnMode->palette().color(QPalette::Window), QColor(255, 0, 0));
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Please insert Flash Card");
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Flash card disconnected");
}

// Parameterised fixture whose parameter is the card size in megabytes.
class CardSize : public apptest::MainWindow, public ::testing::WithParamInterface<uint32_t> {};

// Sizes from 16 to 128 inclusive are accepted. For 8 and 256 the window shows the size message and
// stays in Offline mode, yet the board stays bound.
TEST_P(CardSize, OnlyCardsFrom16To128MbAreTaken) {
    board::BoardSettings settings;
    settings.cardSizeMb = GetParam();
    AddReadyBoard(settings);
    TMainForm& f = Start();
    const bool supported = GetParam() >= 16 && GetParam() <= 128;
    EXPECT_EQ(f.Mode(), supported ? app::ModeEdit : app::ModeOffline);
    EXPECT_EQ(support::Messages().Saw("Unsupported Flash Card size detected."), !supported);
    EXPECT_TRUE(f.Online()) << "the board stays bound";
}
// 16 and 128 are the two bounds; 8 and 256 lie just outside them.
INSTANTIATE_TEST_SUITE_P(MainForm, CardSize, ::testing::Values(8u, 16u, 128u, 256u));

// Feeds status bytes straight into the window's handler, row by row on one bound board, and checks
// the mode and what the window sends in reply. The rows share the board and the window, so each
// row starts from the state the previous one left.
TEST_F(MainForm, EveryStatusByteOfTheTable) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);

    // A status byte, the mode it must leave, an optional step run before it, and an optional check
    // of the bytes sent in reply; a null check skips both the pump and the byte check.
    struct Row {
        uint8_t status;
        int mode;
        std::function<void()> prepare;
        std::function<void(const Bytes&)> check;
    };
    // Shared check for the statuses that must not make the window send anything.
    const auto sentNothing = [](const Bytes& got) { EXPECT_TRUE(got.empty()); };
    const Row rows[] = {
        {201, app::ModeEdit, nullptr, [](const Bytes& got) { EXPECT_EQ(got, Bytes{61}); }},
        {200, app::ModeEdit, [&] { f.QV()->QVChangeZoom(10, false); },
         [](const Bytes& got) {
             // 13 bytes are the live-controls command byte plus the 12 controls. Byte 3 is the
             // control at index 2, which the prepare step set to 10.
             ASSERT_EQ(got.size(), 13u);
             EXPECT_EQ(got[0], show::CmdLiveControls);
             EXPECT_EQ(got[3], 10) << "zoom";
         }},
        {245, app::ModeEdit, nullptr, sentNothing},
        {246, app::ModePlay, nullptr, [](const Bytes& got) { EXPECT_EQ(got.front(), show::CmdLiveControls); }},
        {247, app::ModeBusy, nullptr, sentNothing},
        {249, app::ModeBusy, nullptr, sentNothing},
        {250, app::ModeBusy, nullptr, sentNothing},
        {252, app::ModeBusy, nullptr, sentNothing},
        {254, app::ModeBusy, nullptr, sentNothing},
        {255, app::ModeBusy, nullptr, sentNothing},
        {123, app::ModeBusy, nullptr, sentNothing},
        {248, app::ModeEdit, nullptr, nullptr},
    };
    // Status 201 answers with the single byte 61. 246 enters Play and resends the live controls.
    // Every status from 247 to 255 in the table, and the unknown 123, leaves the window Busy and
    // silent. 248 returns the window to Edit.
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.status));
        if (row.prepare)
            row.prepare();
        // The buffer is emptied after the prepare step and before the status, so a check sees only
        // the reply to the status.
        TakeReceived(b);
        f.OnBoardStatus(row.status);
        EXPECT_EQ(f.Mode(), row.mode);
        if (row.check) {
            // The sent bytes need a moment to reach the simulated board before they are taken.
            Pump(30ms);
            row.check(TakeReceived(b));
        }
    }
    // Of all the rows, only one counts as a beat and only status 250 counts as running out of
    // data; none of them raises a message.
    EXPECT_EQ(f.OutOfDataCount(), 1u) << "250 is counted, nothing else";
    EXPECT_EQ(f.BeatCount(), 1);
    EXPECT_EQ(support::Messages().Count(), 0u);
    // 248 asks for the hand-shake, which the next system-timer tick runs.
    EXPECT_TRUE(f.HandshakeRequested());
    // The run count is taken first, so the wait below is met only by a hand-shake run after this
    // point.
    const int runs = f.InitialStartCount();
    ASSERT_TRUE(PumpUntil([&] { return f.InitialStartCount() > runs; }));
    EXPECT_EQ(f.Mode(), app::ModeEdit);
}

// Unlike the table above, the status here comes from the simulated board over the bus. A beat is
// counted, a suspend shows "PC suspended" with icon 0, and taking the card out makes the window
// Busy.
TEST_F(MainForm, StatusFromTheBoardReachesTheWindow) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    b->Beat();
    EXPECT_TRUE(PumpUntil([&] { return f.BeatCount() == 1; }));
    b->Suspend();
    EXPECT_TRUE(PumpUntil([&] { return f.StatusMessage().find(u"PC suspended") != std::u16string::npos; }));
    EXPECT_EQ(f.StatusIcon(), 0);

    auto card = b->RemoveCard();
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeBusy; }));
    // Putting the card back must start a new hand-shake, which returns the window to Edit.
    const int runs = f.InitialStartCount();
    b->InsertCard(std::move(card));
    ASSERT_TRUE(PumpUntil([&] { return f.InitialStartCount() > runs; }));
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_EQ(f.ExceptionCount(), 0);
}

// In Play, a cue-header echo for cue 100 records it as the playing cue and turns the tabs to the
// page that holds it. Leaving Play clears the playing cue to -1.
TEST_F(MainForm, CueHeaderEchoFollowsThePlayingCue) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    f.SetMode(app::ModePlay);
    f.OnCueHeaderEcho(*f.QV(), 100);
    EXPECT_EQ(f.PlayingCue(), 100);
    EXPECT_EQ(f.tabPages->currentIndex(), 2) << "cue 100 lies on page 3";
    f.SetMode(app::ModeEdit);
    EXPECT_EQ(f.PlayingCue(), -1);
}

// Unplugging the bound board takes the window offline. Replugging it within the hang limit runs
// the hand-shake again and returns the window to Edit.
TEST_F(MainForm, RemovalAndArrival) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    b->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return !f.Online(); }));
    EXPECT_EQ(f.Mode(), app::ModeOffline);

    const int runs = f.InitialStartCount();
    ASSERT_TRUE(b->Replug(support::HangLimit));
    ASSERT_TRUE(PumpUntil([&] { return f.InitialStartCount() > runs; }));
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_TRUE(f.Online());

    // Another board comes and goes: the bound one stays as it is.
    auto other = AddReadyBoard();
    // The pump gives the second board's arrival time to be noticed before it is unplugged again.
    Pump(100ms);
    other->Unplug();
    Pump(200ms);
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_TRUE(f.Online());
    EXPECT_EQ(f.ExceptionCount(), 0);
}

// The first ping is delayed by two seconds, and the board is unplugged 100 ms into the manual
// hand-shake. The window goes offline only after the waiting command has returned, with the
// not-responding message and no exception.
TEST_F(MainForm, RemovalWhileACommandWaitsGoesOfflineOnceTheCommandHasReturned) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    b->InjectFault(show::CmdPing, board::FaultKind::Delay, 1, 2000ms);
    QTimer::singleShot(100, [&] { b->Unplug(); });
    f.mnInitialStartClick();
    ASSERT_TRUE(PumpUntil([&] { return !f.Online(); }));
    EXPECT_EQ(f.Mode(), app::ModeOffline);
    EXPECT_EQ(f.ExceptionCount(), 0);
    EXPECT_TRUE(support::Messages().Saw("The Laser Hardware is not responding."));
}

// Connect while bound only reports that the board is already connected. Disconnect sends exactly
// blackout then release. Connect runs the hand-shake at once, before any pump.
TEST_F(MainForm, DisconnectAndConnectCommands) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    support::Messages().Clear();

    f.mnConnectClick();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Laser hardware already connected");

    TakeReceived(b);
    f.mnDisconnectClick();
    EXPECT_FALSE(f.Online());
    EXPECT_EQ(f.Mode(), app::ModeOffline);
    EXPECT_EQ(TakeReceived(b), (Bytes{show::CmdBlackout, show::CmdReleaseBoard}));

    const int runs = f.InitialStartCount();
    f.mnConnectClick();
    EXPECT_GT(f.InitialStartCount(), runs);
    EXPECT_EQ(f.Mode(), app::ModeEdit);

    // Once the board is disconnected and then unplugged, Connect finds nothing and reports that no
    // board was detected.
    f.mnDisconnectClick();
    b->Unplug();
    Pump(100ms);
    support::Messages().Clear();
    f.mnConnectClick();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "No board detected");
}

// Private messages posted to the window release the board and turn USB notifications off.
// EnableUsb turns them back on, and HotPlug binds the board again and reaches Edit.
TEST_F(MainForm, PrivateMessagesReleaseAndTakeTheBoardBack) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    QCoreApplication::postEvent(&f, new app::TPrivateMessageEvent(app::TPrivateMessage::ReleaseBoard));
    ASSERT_TRUE(PumpUntil([&] { return !f.Online(); }));
    EXPECT_FALSE(f.USB()->Enabled);
    QCoreApplication::postEvent(&f, new app::TPrivateMessageEvent(app::TPrivateMessage::EnableUsb));
    ASSERT_TRUE(PumpUntil([&] { return f.USB()->Enabled; }));
    QCoreApplication::postEvent(&f, new app::TPrivateMessageEvent(app::TPrivateMessage::HotPlug));
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeEdit && f.Online(); }));
}

// Once the termination has begun, news of a board (another instance handing it back) connects nothing: the
// board that the termination let go stays let go.
TEST_F(MainForm, NoBoardIsTakenOnceTheTerminationHasBegun) {
    // The close starts the termination and frees the connection. The HotPlug event is delivered at
    // once with sendEvent, and afterwards no connection exists and no dialog is waiting.
    AddReadyBoard();
    TMainForm& f = Start();
    f.close();
    ASSERT_TRUE(f.Terminating());
    ASSERT_EQ(f.QV(), nullptr);
    app::TPrivateMessageEvent hotPlug(app::TPrivateMessage::HotPlug);
    QCoreApplication::sendEvent(&f, &hotPlug);
    EXPECT_EQ(f.QV(), nullptr);
    EXPECT_FALSE(f.Online());
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// One close case: a name for the test suffix, the mode set before closing, the exact bytes the
// close must send, and whether the disconnecting wait box appears.
struct CloseCase {
    const char* name;
    int mode;
    Bytes last;
    bool disconnectingBox;
};

// Parameterised fixture over the close cases.
class CloseInMode : public apptest::MainWindow, public ::testing::WithParamInterface<CloseCase> {};

// The mode is set and the received bytes and shown boxes are cleared first, so only what the close
// itself does is compared. Every case must free the connection and write the MainForm section.
TEST_P(CloseInMode, EndsTheBoardConnectionByTheMode) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    f.SetMode(GetParam().mode);
    TakeReceived(b);
    uiServices.Shown.clear();
    f.close();
    ASSERT_TRUE(f.Terminating());
    const Bytes got = TakeReceived(b);
    EXPECT_EQ(got, GetParam().last);
    EXPECT_EQ(uiServices.SawWaitBox(u"Disconnecting / Ending hardware connection"), GetParam().disconnectingBox);
    EXPECT_EQ(f.QV(), nullptr) << "the connection was freed";
    EXPECT_NE(ReadFile(SettingsFile()).find("[MainForm]"), std::string::npos);
}
// Edit sends only release. Play and Preview send blackout then release, but only Play shows the
// wait box. Busy sends nothing. The name generator makes the suffixes read Edit, Play, Preview and
// Busy.
INSTANTIATE_TEST_SUITE_P(
    MainForm, CloseInMode,
    ::testing::Values(CloseCase{"Edit", app::ModeEdit, {show::CmdReleaseBoard}, false},
                      CloseCase{"Play", app::ModePlay, {show::CmdBlackout, show::CmdReleaseBoard}, true},
                      CloseCase{"Preview", app::ModePreview, {show::CmdBlackout, show::CmdReleaseBoard}, false},
                      CloseCase{"Busy", app::ModeBusy, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing without a board still writes the window's section and the last workspace name.
TEST_F(MainForm, ClosingOfflineSendsNothingAndStillWritesTheSettings) {
    TMainForm& f = Start();
    f.close();
    EXPECT_TRUE(f.Terminating());
    const std::string text = ReadFile(SettingsFile());
    EXPECT_NE(text.find("[MainForm]"), std::string::npos);
    EXPECT_NE(text.find("LastWorkspaceFileName="), std::string::npos);
}

// A close that arrives while a job waits in its pump (as the hand-shake's card reads do) must not take the board
// away under the job: the window closes once the pump has returned.
TEST_F(MainForm, ACloseDuringAJobsPumpWaitsForTheJob) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    ASSERT_TRUE(f.Online());
    bool closedInside = true;
    // The zero-delay timer queues the close to run inside the next message pump, which stands in
    // for the pump of a running job.
    QTimer::singleShot(0, &f, [&] { closedInside = f.close(); });
    os::UiServices().ProcessMessages();
    EXPECT_FALSE(closedInside);
    EXPECT_FALSE(f.Terminating());
    EXPECT_TRUE(f.Online()) << "the job still has its board";
    EXPECT_TRUE(PumpUntil([&] { return f.Terminating(); })) << "the close comes once the job has returned";
    EXPECT_FALSE(f.isVisible());
}

// A modified workspace makes close ask first. Cancel refuses the close and turns USB notifications
// back on. Yes followed by a cancelled file dialog also refuses it and keeps the workspace
// modified. No closes without saving.
TEST_F(MainForm, ClosingWithAModifiedWorkspace) {
    TMainForm& f = Start();
    f.Workspace()->SetModified(true);

    support::Messages().QueueAnswer(os::mrCancel);
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.Terminating());
    EXPECT_TRUE(f.USB()->Enabled) << "notifications back on";
    EXPECT_TRUE(support::Messages().Saw("Would you like to save current workspace?"));

    support::Messages().QueueAnswer(os::mrYes);
    dialogs->QueueFileCancel();
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.Terminating());
    EXPECT_TRUE(f.Workspace()->Modified());

    support::Messages().QueueAnswer(os::mrNo);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.Terminating());
}

// Answering Yes and choosing show.txt saves the workspace as show.OLW, and the settings record
// that path as the last workspace.
TEST_F(MainForm, ClosingWithYesSavesTheWorkspaceUnderTheChosenName) {
    TMainForm& f = Start();
    f.Workspace()->SetModified(true);
    support::Messages().QueueAnswer(os::mrYes);
    dialogs->QueueFiles({QString::fromStdString(home + "/show.txt")});
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(std::filesystem::exists(home + "/show.OLW")) << "the extension becomes .OLW";
    EXPECT_NE(ReadFile(SettingsFile()).find("LastWorkspaceFileName=" + home + "/show.OLW"), std::string::npos);
}

// A caught exception marks a problem, and the close then shows the Problem Detected report, which
// names the log file to send.
TEST_F(MainForm, AProblemDuringTheSessionIsReportedAtTheEndWithTheLogFile) {
    TMainForm& f = Start();
    f.AppEventsException("something broke");
    f.close();
    ASSERT_TRUE(support::Messages().Saw("A problem was detected some time during the last Prismet session."));
    // The log file by the name the end of the log system gives it for sending.
    const std::string log = core::GetLogFileName();
    // The file to send keeps the log's folder and prefixes the fixed text to the log's name; a log
    // /x/a.log gives /x/ followed by that prefix and a.log.
    const std::string sent = os::ExtractFilePath(log) + "SendToVelkaron_" + os::ExtractFileName(log);
    // The report is expected to quote the name with a space inside each quote.
    EXPECT_NE(support::Messages().Last().TextUtf8().find("\" " + sent + " \""), std::string::npos)
        << support::Messages().Last().TextUtf8();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Problem Detected");
}

// The end from inside the problem report's box (as when the display goes while it is open) finishes what the
// termination has not done yet, before the box returns: the settings, the board's last bytes by the mode and
// its connection freed. Each step is done once: nothing runs again when the box returns or the window goes.
TEST_F(MainForm, AnEndFromInsideTheProblemReportFinishesTheTerminationOnce) {
    // Play mode and the problem flag are set so the close shows the report and has blackout and
    // release still to send. Bytes and wait boxes are cleared before the close so only its effects
    // count.
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    f.SetMode(app::ModePlay);
    TakeReceived(b);
    uiServices.Shown.clear();
    app::SetProblemDetected(true);

    // The recording service, which ends the program from inside the problem report.
    class EndingInTheReport final : public os::IMessageService {
    public:
        std::function<void()> end;
        // Forwards to the recording service, so counts and the last message still reflect what the
        // window showed.
        int MessageDialog(const std::u16string& text, int kind, unsigned buttons, int helpContext) override {
            return support::Messages().MessageDialog(text, kind, buttons, helpContext);
        }
        int MessageBox(void* owner, const std::u16string& text, const std::u16string& caption,
                       unsigned flags) override {
            // The report is recorded before the end runs, so it counts as the single message.
            const int answer = support::Messages().MessageBox(owner, text, caption, flags);
            if (caption == u"Problem Detected")
                end();
            return answer;
        }
        void Beep() override { support::Messages().Beep(); }
    } messages;
    // The destructor puts the recording service back and clears the problem flag even when an
    // assertion leaves the test early.
    struct Restore {
        ~Restore() {
            os::SetMessageService(&support::Messages());
            app::SetProblemDetected(false);
        }
    } restore;
    Bytes inside;
    bool freedInside = false;
    bool settingsInside = false;
    // The end runs inside the report box. It captures the bytes, whether the connection was freed
    // and whether the settings were written, then deletes the settings file so any second write
    // would bring it back.
    messages.end = [&] {
        f.EndWithoutQuestions();
        f.FinishTermination();
        inside = TakeReceived(b);
        freedInside = f.QV() == nullptr;
        settingsInside = ReadFile(SettingsFile()).find("[MainForm]") != std::string::npos;
        std::filesystem::remove(SettingsFile());
    };
    // The service is installed only after its end action is set, since the close below triggers
    // the action.
    os::SetMessageService(&messages);
    f.close();
    // Destroying the window is the last chance for a termination step to run a second time.
    form.reset();

    EXPECT_EQ(support::Messages().Count(), 1u) << "the report, once";
    EXPECT_TRUE(settingsInside);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "the settings are not written a second time";
    EXPECT_EQ(inside, (Bytes{show::CmdBlackout, show::CmdReleaseBoard}));
    EXPECT_TRUE(freedInside) << "the board's connection is freed before the box returns";
    EXPECT_TRUE(TakeReceived(b).empty()) << "nothing is sent a second time";
    // The disconnecting wait box appeared exactly once over the close, the inner end and the
    // window's destruction.
    EXPECT_EQ(
        std::count(uiServices.Shown.begin(), uiServices.Shown.end(), u"Disconnecting / Ending hardware connection"), 1);
}

// Without a MainForm section the window is centred: on a 1920-pixel-wide screen an 800-pixel
// window gets x = (1920 - 800) / 2 = 560. The other keys are read as written, and RecentBoard
// keeps "abc" even though it is not a serial.
TEST_F(MainForm, SettingsWithoutAMainFormSectionCentreTheWindow) {
    WriteSettings("[UI]\ncfDragAdnDropGate=20\nDisplayGC=1\n[Hardware]\nRecentBoard=abc\n");
    TMainForm& f = Start();
    const QRect screen = QGuiApplication::screens().front()->geometry();
    EXPECT_EQ(f.x(), (screen.width() - f.width()) / 2);
    EXPECT_EQ(f.y(), (screen.height() - f.height()) / 2);
    EXPECT_EQ(f.DragGate, 20);
    EXPECT_TRUE(f.mnDisplayGC->isChecked());
    EXPECT_EQ(f.RecentBoard(), "abc");
    f.close();

    // After the close the file keeps the keys it had, adds the window's size, and gains the
    // Display and DefaultAnimationOptions sections.
    os::TIniFile ini(SettingsFile());
    EXPECT_EQ(ini.ReadInteger("UI", "cfDragAdnDropGate", 0), 20);
    EXPECT_TRUE(ini.ReadBool("UI", "DisplayGC", false));
    EXPECT_EQ(ini.ReadString("Hardware", "RecentBoard", ""), "abc");
    EXPECT_EQ(ini.ReadInteger("MainForm", "Width", 0), f.width());
    EXPECT_TRUE(ini.SectionExists("Display")) << "the projector settings";
    EXPECT_TRUE(ini.SectionExists("DefaultAnimationOptions"));
}

// A placement inside the screen comes back unchanged, and a DEBUG key the window does not read
// survives the rewrite.
TEST_F(MainForm, SettingsRoundTripThePlacement) {
    WriteSettings("[MainForm]\nLeft=40\nTop=30\nWidth=640\nHeight=420\n[DEBUG]\nSimulatedBoards=3\n");
    TMainForm& f = Start();
    EXPECT_EQ(f.geometry(), QRect(40, 30, 640, 420));
    f.close();
    os::TIniFile ini(SettingsFile());
    EXPECT_EQ(ini.ReadInteger("MainForm", "Left", 0), 40);
    EXPECT_EQ(ini.ReadInteger("MainForm", "Top", 0), 30);
    EXPECT_EQ(ini.ReadInteger("MainForm", "Width", 0), 640);
    EXPECT_EQ(ini.ReadInteger("MainForm", "Height", 0), 420);
    EXPECT_EQ(ini.ReadInteger("DEBUG", "SimulatedBoards", 0), 3) << "sections the window does not own are kept";
}

// A placement from a damaged or hand-edited settings file never reaches the window system as it stands: the
// window always lies within the monitor, and what is saved at the end is what the window had.
TEST_F(MainForm, AnyPlacementInTheSettingsGivesAWindowWithinTheScreen) {
    // Rows of extreme, negative, zero and oversized placements, each written as the only MainForm
    // section.
    struct Row {
        const char* what;
        const char* placement;
    };
    const Row rows[] = {
        {"the largest size", "Left=10\nTop=20\nWidth=2147483647\nHeight=2147483647"},
        {"the largest size and corner", "Left=2147483647\nTop=2147483647\nWidth=2147483647\nHeight=2147483647"},
        {"a corner far beyond the screen", "Left=2147483000\nTop=-2147483000\nWidth=640\nHeight=420"},
        {"the smallest values", "Left=-2147483648\nTop=-2147483648\nWidth=-2147483648\nHeight=-2147483648"},
        {"a negative size", "Left=30\nTop=40\nWidth=-640\nHeight=-1"},
        {"a size of zero", "Left=0\nTop=0\nWidth=0\nHeight=0"},
        {"more than a monitor", "Left=-5\nTop=0\nWidth=100000\nHeight=100000"},
    };
    // The available geometry leaves out the parts of the screen the desktop reserves.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteSettings(std::string("[MainForm]\n") + row.placement + "\n");
        TMainForm& f = Start(false);
        const QRect placed = f.geometry();
        // The window system keeps the frame it adds on the screen and moves the window in by as much.
        const QRect frame = f.frameGeometry();
        // Each margin is the frame's extent beyond the client rectangle on that side; a frame left
        // at 92 with the client at 100 gives a left margin of 8. The area widened by these margins
        // must hold the client rectangle.
        const QMargins margins(placed.left() - frame.left(), placed.top() - frame.top(),
                               frame.right() - placed.right(), frame.bottom() - placed.bottom());
        EXPECT_TRUE(area.marginsAdded(margins).contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        EXPECT_LE(placed.width(), area.width());
        EXPECT_LE(placed.height(), area.height());
        // More than one pixel each way rules out the zero and negative sizes of the rows.
        EXPECT_GT(placed.width(), 1);
        EXPECT_GT(placed.height(), 1);
        f.close();
        os::TIniFile ini(SettingsFile());
        // The saved placement is the geometry the window actually had, not the values read from
        // the file.
        EXPECT_EQ(ini.ReadInteger("MainForm", "Left", 0), placed.left());
        EXPECT_EQ(ini.ReadInteger("MainForm", "Top", 0), placed.top());
        EXPECT_EQ(ini.ReadInteger("MainForm", "Width", 0), placed.width());
        EXPECT_EQ(ini.ReadInteger("MainForm", "Height", 0), placed.height());
        // Each row starts from a new window built from its own settings.
        form.reset();
    }
}

// The end of a second end signal: nothing more is asked, neither the changed workspace nor the problem
// report, and the termination still saves the settings.
TEST_F(MainForm, EndingWithoutQuestionsAsksNothingAndStillSavesTheSettings) {
    // The workspace is modified and a problem is flagged, yet the end shows no message. The flag
    // is cleared after the window is destroyed so later tests start clean.
    TMainForm& f = Start(false);
    f.Workspace()->SetModified(true);
    app::SetProblemDetected(true);
    f.EndWithoutQuestions();
    form.reset();
    app::SetProblemDetected(false);
    EXPECT_EQ(support::Messages().Count(), 0u);
    EXPECT_TRUE(os::TIniFile(SettingsFile()).SectionExists("MainForm"));
}

// The end signals reach the event loop through a pipe: the first closes (after the window acts on them,
// when it came before), the second ends.
TEST_F(MainForm, TheFirstEndSignalClosesAndTheSecondEnds) {
    // The SIGTERM disposition is saved before the watcher exists, to compare once it is gone.
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    int closes = 0;
    int ends = 0;
    {
        app::TEndSignals endSignals;
        ::raise(SIGHUP);
        // The SIGHUP is counted but waits, because no actions have been given yet.
        ASSERT_TRUE(PumpUntil([&] { return endSignals.Received() == 1; }));
        Pump(20ms);
        // The actions are the close for the first signal and the end for the second; giving them
        // makes the waiting first signal act.
        endSignals.Act({[&] { ++closes; }, [&] { ++ends; }});
        ASSERT_TRUE(PumpUntil([&] { return closes == 1; })) << "the signal that came first acts now";
        ::raise(SIGTERM);
        ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(endSignals.EndWanted());
        // After Stop, signals are still counted (three in all) but start neither action.
        endSignals.Stop();
        ::raise(SIGINT);
        ASSERT_TRUE(PumpUntil([&] { return endSignals.Received() == 3; }));
        Pump(20ms);
        EXPECT_EQ(ends, 1) << "after Stop nothing more happens";
    }
    // When the object goes, the signals are handled as before it came.
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Caught at the program's first step, before the application's objects exist, a signal waits and acts
// once they watch; afterwards the signal is handled as before.
TEST_F(MainForm, AnEndSignalCaughtBeforeAnythingWatchesActsOnceTheWindowRuns) {
    // The SIGHUP disposition is saved before CatchEndSignals, so the final check also proves that
    // its catching is undone.
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    // With the signals caught, raising SIGHUP returns 0 instead of ending the process, and the
    // signal waits.
    app::CatchEndSignals();
    ASSERT_EQ(::raise(SIGHUP), 0) << "caught, so the process goes on";
    int closes = 0;
    {
        app::TEndSignals endSignals;
        // The watcher made afterwards finds the waiting signal, and giving it the actions runs the
        // close once.
        ASSERT_TRUE(PumpUntil([&] { return endSignals.Received() == 1; }));
        endSignals.Act({[&] { ++closes; }, [] {}});
        EXPECT_TRUE(PumpUntil([&] { return closes == 1; }));
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

namespace {

// An object whose event handler fails, as any handler of the program might.
class Failing final : public QObject {
protected:
    // Throws only for QEvent::User and leaves every other event to QObject.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("boom");
        return QObject::event(event);
    }
};

} // namespace

// The exception thrown from an unrelated object's handler reaches the window. It is counted, shown
// numbered in the exception panel and flagged as a problem, and since the board is playing,
// blackout follows.
TEST_F(MainForm, AnExceptionInAHandlerShowsInTheExceptionPanelAndMakesThePlayingBoardSafe) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    f.SetMode(app::ModePlay);
    TakeReceived(b);
    Failing failing;
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    ASSERT_TRUE(PumpUntil([&] { return f.ExceptionCount() == 1; }));
    EXPECT_TRUE(f.pnException->isVisibleTo(&f));
    EXPECT_EQ(f.lbException->text(), QStringLiteral("1) EXCEPTION: boom"));
    EXPECT_TRUE(app::ProblemDetected());
    // The blackout comes when the loop next runs out of work; later idles must not send it again.
    ASSERT_TRUE(PumpUntil([&] { return !b->BytesOn(SimulatedBoard::CommandEndpoint).empty(); }));
    Pump(150ms);
    EXPECT_EQ(TakeReceived(b), Bytes{show::CmdBlackout}) << "the next idle sends blackout once";

    // Clicking the exception label hides the panel again.
    f.lbExceptionClick();
    EXPECT_FALSE(f.pnException->isVisibleTo(&f));
}

// The settings are emptied after the start, so nothing asks for the debug menu, whose commands are
// then called directly. Each toggle is checked both ways.
TEST_F(MainForm, DebugCommands) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    WriteSettings("");
    EXPECT_FALSE(f.mnDebugMenu->menuAction()->isVisible()) << "hidden unless DEBUG asks for it";

    f.mnIgnoreConnectErrorsClick();
    EXPECT_TRUE(show::IgnoreConnectErrors());
    f.mnIgnoreConnectErrorsClick();
    EXPECT_FALSE(show::IgnoreConnectErrors());

    TakeReceived(b);
    // Start ping makes the board receive the single byte 244.
    f.mnStartPingClick();
    Pump(30ms);
    EXPECT_EQ(TakeReceived(b), Bytes{244});

    f.mnShowAllLiveControlTabsClick();
    EXPECT_TRUE(f.gbBtEffects->isVisibleTo(&f));
    EXPECT_TRUE(f.gbBtSequencer->isVisibleTo(&f));

    std::vector<int> order;
    // The user handlers run in the order they are held.
    f.LiveControlUserHandlers = {[&] { order.push_back(1); }, [&] { order.push_back(2); }};
    f.mnLiveControlsToQVClick();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // The system timer toggle reports its new state in the window title.
    f.mnStopSystemTimerClick();
    EXPECT_FALSE(f.tmSys->isActive());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("System timer terminated"));
    f.mnStopSystemTimerClick();
    EXPECT_TRUE(f.tmSys->isActive());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("System timer is active now"));

    f.mnSimulEraseErrorClick();
    EXPECT_TRUE(show::SimulEraseError());
    f.mnSimulEraseErrorClick();
    EXPECT_FALSE(show::SimulEraseError());

    // Each queued colour answers the next colour dialog, and nullopt stands for a cancelled
    // dialog, which leaves the colour as it was.
    dialogs->QueueColor(QColor(10, 20, 30));
    f.mnUploadColorClick();
    EXPECT_EQ(f.UploadColor, ui::RGB(10, 20, 30));
    dialogs->QueueColor(std::nullopt);
    const ui::TColor before = f.DownloadColor;
    f.mnDownloadColorClick();
    EXPECT_EQ(f.DownloadColor, before);
}

// ShowDebugMenu shows the debug menu. The log panel starts hidden, shows after the click, and
// receives lines written to the log afterwards; the second click hides it again.
TEST_F(MainForm, DebugMenuShowsWhenTheSettingsAskForIt) {
    WriteSettings("[DEBUG]\nShowDebugMenu=1\n");
    TMainForm& f = Start();
    EXPECT_TRUE(f.mnDebugMenu->menuAction()->isVisible());
    EXPECT_FALSE(f.lbLog->isVisibleTo(&f));
    f.mnLogPanelClick();
    EXPECT_TRUE(f.lbLog->isVisibleTo(&f));
    core::WriteLog("a line for the panel", core::LogWarning);
    EXPECT_TRUE(PumpUntil(
        [&] { return !f.lbLog->findItems(QStringLiteral("a line for the panel"), Qt::MatchContains).isEmpty(); }));
    f.mnLogPanelClick();
}

// The last workspace no longer exists, so the default search opens Workspaces/ZUDORA.OLW in
// preference to the .ZWS file in the home folder. The wait box and the title name the file it
// opened.
TEST_F(MainForm, ADeletedLastWorkspaceFallsBackToTheDefaultSearchOlwBeforeZws) {
    std::filesystem::create_directories(home + "/Workspaces");
    {
        show::TWorkspace saved;
        ASSERT_TRUE(saved.SaveWorkSpace(home + "/zudoraqv3.ZWS"));
        ASSERT_TRUE(saved.SaveWorkSpace(home + "/Workspaces/ZUDORA.OLW"));
    }
    WriteSettings("[UI]\nLastWorkspaceFileName=" + home + "/gone.OLW\n");
    TMainForm& f = Start();
    EXPECT_EQ(f.StartWorkspace(), home + "/Workspaces/ZUDORA.OLW");
    EXPECT_EQ(f.Workspace()->FileName(), home + "/Workspaces/ZUDORA.OLW");
    EXPECT_TRUE(uiServices.SawWaitBox(u"Loading Workspace: ZUDORA.OLW"));
    EXPECT_FALSE(ui::MsgFormShowing());
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("Editing workspace: \"ZUDORA.OLW\"")));
    // Searching by the .ZWS extension finds the fixed name in the home folder.
    EXPECT_EQ(f.FindDefaultWorkspace(".ZWS"), home + "/zudoraqv3.ZWS");

    // The fixed names are found in any letter case, before any other workspace of the folders.
    std::filesystem::rename(home + "/Workspaces/ZUDORA.OLW", home + "/Workspaces/zudora.olw");
    std::filesystem::rename(home + "/zudoraqv3.ZWS", home + "/zudoraqv3.zws");
    // Another workspace in the same folder does not win over the fixed name, even once that name
    // is in lower case.
    ASSERT_TRUE(show::TWorkspace().SaveWorkSpace(home + "/Workspaces/another.OLW"));
    EXPECT_EQ(f.FindDefaultWorkspace(".OLW"), home + "/Workspaces/zudora.olw");
    EXPECT_EQ(f.FindDefaultWorkspace(".ZWS"), home + "/zudoraqv3.zws");
}
