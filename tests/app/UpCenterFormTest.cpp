// The firmware update centre and the update windows on simulated boards: the board list and its states,
// main-firmware and module updates with their progress and result texts, refusals, closing refused while an
// update runs, the boards coming back, and the screenshots.

#include <gtest/gtest.h>

#include <QPointer>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <thread>

#include "app/Repower2FormRT.h"
#include "platform/os/Thread.h"
#include "platform/os/UiServices.h"
#include "app/UpCenterFormRT.h"
#include "app/Update2FormRT.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "tests/app/BoardWindowsFixture.h"
#include "tests/support/Screenshots.h"
#include "widgets/ActPanel.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;

// The wait box as the update drives it: captions, messages and progress, recorded.
class RecordingUi final : public os::IUiServices {
public:
    // Called from the update loops while they wait: it runs the test's hook first, then the calls
    // queued for the main thread, then Qt events. This is how windows stay live during a blocking
    // update.
    void ProcessMessages() override {
        if (onProcess)
            onProcess();
        os::ProcessMainThreadCalls();
        QCoreApplication::processEvents();
    }
    // Each wait box shown adds one caption and its first message. onShow lets a test act at the
    // exact moment a step starts, e.g. when the "Updating firmware" box appears.
    void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool) override {
        captions.push_back(os::Utf16ToUtf8(caption));
        messages.push_back(os::Utf16ToUtf8(message));
        showing = true;
        if (onShow)
            onShow();
    }
    void SetMsgText(const std::u16string& message) override { messages.push_back(os::Utf16ToUtf8(message)); }
    // A progress message is recorded only when it differs from the last one recorded, so repeated
    // progress calls with the same text leave a single entry. An empty message records nothing,
    // but the fraction and the call count still change.
    void SetMsgProgress(const std::u16string& message, float fraction) override {
        if (!message.empty() && (messages.empty() || messages.back() != os::Utf16ToUtf8(message)))
            messages.push_back(os::Utf16ToUtf8(message));
        lastFraction = fraction;
        ++progressCalls;
    }
    void CloseMsgForm() override { showing = false; }
    bool MsgFormShowing() override { return showing; }
    // Counts nested busy-cursor requests; 0 after an update means every "on" was matched by an
    // "off".
    void SetBusyCursor(bool busy) override { busyDepth += busy ? 1 : -1; }

    // Exact match against every message recorded so far, not only the last one.
    bool Saw(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }

    std::vector<std::string> captions;
    std::vector<std::string> messages;
    std::function<void()> onShow;
    std::function<void()> onProcess;
    float lastFraction = -1;
    int progressCalls = 0;
    int busyDepth = 0;
    bool showing = false;
};

// A simulated board running firmware 6.revision.0 that reports 6.50.1 once updated. Revision 40 is
// older than the program's 6.50 and so needs an update; revision 50 matches it.
board::BoardSettings QuickBoard(uint32_t serial, uint8_t revision, uint8_t id2 = board::ModuleDmx) {
    board::BoardSettings settings = apptest::SmallCard();
    settings.cardFormatted = true;
    settings.serial = serial;
    settings.firmware = {6, revision, 0};
    settings.firmwareAfterUpdate = {6, 50, 1};
    settings.id2Flag = id2;
    // Short re-enumeration and DMX progress timings, so boards come back and module updates finish
    // within the pump limits.
    settings.timings.reenumerationDelay = std::chrono::milliseconds(20);
    settings.timings.dmxProgressInterval = std::chrono::milliseconds(1);
    return settings;
}

// A module bit ORed into id2Flag next to ModuleDmx to give a board a UI module, listed as
// "DMX,UI".
constexpr uint8_t UiBit = 0x08;

class UpdateCentre : public apptest::BoardWindows {
protected:
    // The recording UI is installed after the base set-up, and the previous services are kept so
    // TearDown can restore them.
    void SetUp() override {
        apptest::BoardWindows::SetUp();
        previous = &os::UiServices();
        os::SetUiServices(&ui);
    }
    // The repower notice is closed and its deferred work processed before the old UI services
    // return, so nothing left over reports into the recorder that is about to go.
    void TearDown() override {
        app::CloseRepowerForm();
        QCoreApplication::processEvents();
        os::SetUiServices(previous);
        apptest::BoardWindows::TearDown();
    }

    // Lets the event loop and the device threads' calls run until done holds (false after the limit).
    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = support::HangLimit) {
        // Each pass runs the queued main-thread calls and up to 5 ms of Qt events, then sleeps 2
        // ms, letting the device threads move on. done is checked before the deadline, so a
        // condition already true returns at once.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            os::ProcessMainThreadCalls();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // List order is not tied to the order boards were added, so rows are found by serial; -1 when
    // no row carries it.
    int IndexOfSerial(const app::TUpCenterForm& form, uint32_t serial) const {
        for (int i = 0; i < form.BoardCount(); ++i)
            if (form.Board(i) && form.Board(i)->GetSerialNumber() == serial)
                return i;
        return -1;
    }

    RecordingUi ui;
    os::IUiServices* previous = nullptr;
};

TEST_F(UpdateCentre, ListsEveryBoardWithItsStateAndInformation) {
    AddBoard(QuickBoard(1001, 40, board::ModuleDmx | UiBit));
    AddBoard(QuickBoard(1002, 50));
    app::TUpCenterForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Firmware Update Center. (firmware version: 6.50)"));
    EXPECT_FALSE(form.sbUpdateMain->isEnabled());
    EXPECT_TRUE(form.NoBoard());
    // Detection runs in the background after the form is built, so the boards are counted only
    // once the pump lets it finish.
    ASSERT_TRUE(PumpUntil([&] { return form.BoardCount() == 2; }));
    EXPECT_EQ(ui.captions.front(), "Prismet");
    EXPECT_TRUE(ui.Saw("Checking board connection..."));
    EXPECT_TRUE(ui.Saw("Enumeration QV3-SE boards..."));

    EXPECT_EQ(form.lblStatus->text(), QStringLiteral("Detected 2 QV3-SE boards"));
    const int old = IndexOfSerial(form, 1001);
    const int current = IndexOfSerial(form, 1002);
    ASSERT_GE(old, 0);
    ASSERT_GE(current, 0);
    EXPECT_EQ(form.ItemState(old),
              std::make_pair(app::TUpCenterForm::ChipAttention, std::u16string(u"Firmware is out of date and must be updated.")));
    EXPECT_EQ(form.ItemState(current).first, app::TUpCenterForm::ChipReady);
    EXPECT_TRUE(form.ItemLines(old)[0].contains(QStringLiteral("Serial: ")));
    EXPECT_EQ(form.ItemLines(old)[1], QStringLiteral("Connected"));

    // Selecting the out-of-date board enables the main update. Its UiBit enables the UI update,
    // and without a BT module the BT button stays hidden.
    form.lbAll->setCurrentRow(old);
    EXPECT_EQ(form.CurrentBoard(), form.Board(old));
    EXPECT_FALSE(form.NoBoard());
    EXPECT_TRUE(form.sbUpdateMain->isEnabled());
    EXPECT_TRUE(form.sbUpdateUI->isEnabled());
    EXPECT_TRUE(form.sbUpdateBt->isHidden());
    auto value = [&](const char* name) {
        for (const auto& [n, v] : form.InfoLines())
            if (n == QLatin1String(name))
                return v;
        return QStringLiteral("<none>");
    };
    EXPECT_EQ(value("Daughterboards"), QStringLiteral("DMX,UI"));
    EXPECT_EQ(value("UI Firmware"), QStringLiteral("1.00"));
    EXPECT_EQ(value("Total size"), QStringLiteral("4 MB"));
    EXPECT_EQ(value("Pages per block"), QStringLiteral("32"));
    // Derived from the 32 pages per block: (32 * 528 - 546) / 6 = (16896 - 546) / 6 = 2725.
    EXPECT_EQ(value("Maximum points per frame"), QString::number((32 * 528 - 546) / 6));
    EXPECT_EQ(value("USB"), QStringLiteral("Full Speed (12 Mbits/Sec.)"));
    EXPECT_TRUE(value("Bandwidth").endsWith(QStringLiteral(" Mbits/Sec. out of 12 Mbits/Sec."))) << value("Bandwidth").toStdString();
    EXPECT_EQ(value("BT Firmware"), QStringLiteral("<none>"));

    form.lbAll->setCurrentRow(current);
    // Board 1002 was built without UiBit, so selecting it turns the UI update off again.
    EXPECT_FALSE(form.sbUpdateUI->isEnabled());
}

TEST_F(UpdateCentre, UpdateAllUpdatesOnlyTheBoardsThatNeedItAndFindsThemAgain) {
    auto first = AddBoard(QuickBoard(2001, 40));
    auto middle = AddBoard(QuickBoard(2002, 50));
    auto last = AddBoard(QuickBoard(2003, 40));
    app::TUpCenterForm form;
    ASSERT_TRUE(PumpUntil([&] { return form.BoardCount() == 3; }));

    // Closing is refused while a board is being written.
    bool closeRefused = false;
    // The hook fires when the "Updating firmware" box appears, while a board is being written. A
    // close attempted then must leave the form shown, with Updating() true and Close disabled.
    ui.onShow = [&] {
        if (ui.captions.back() == "Updating firmware") {
            form.show();
            form.close();
            closeRefused = form.isVisible() && form.Updating() && !form.bbClose->isEnabled();
        }
    };
    // Update All runs to its end inside this call, so closeRefused is already settled when it
    // returns.
    form.bbUpdateAllClick();
    EXPECT_TRUE(closeRefused);
    // Each updated board starts its new firmware; the current one was left alone.
    ASSERT_TRUE(PumpUntil([&] { return first->Firmware() == board::FirmwareVersion{6, 50, 1} &&
                                       last->Firmware() == board::FirmwareVersion{6, 50, 1}; }));
    EXPECT_EQ(middle->Firmware(), (board::FirmwareVersion{6, 50, 0}));
    // The middle board, already on 6.50, never received a command starting with 0xFD, the byte
    // bootloaderAt takes as the bootloader entry.
    EXPECT_EQ(showtest::Occurrences(middle->BytesOn(board::SimulatedBoard::CommandEndpoint), {0xFD}), 0u);
    // Top first: the first board entered its bootloader before the last one.
    auto bootloaderAt = [](const board::SimulatedBoard& b) {
        for (const board::TrafficRecord& record : b.Traffic())
            if (record.endpoint == board::SimulatedBoard::CommandEndpoint && !record.bytes.empty() &&
                record.bytes[0] == 0xFD)
                return record.time;
        // max() stands for "never entered", so a board that skipped the bootloader sorts last.
        return board::BoardTime::max();
    };
    EXPECT_LT(bootloaderAt(*first), bootloaderAt(*last));
    EXPECT_TRUE(ui.Saw("Main firmware update"));
    EXPECT_TRUE(ui.Saw("DMX firmware update"));
    EXPECT_TRUE(ui.Saw("Re-initialization"));
    EXPECT_FALSE(support::Messages().Saw("Firmware Update"));
    EXPECT_TRUE(form.bbClose->isEnabled());
    EXPECT_EQ(ui.busyDepth, 0);

    // The boards come back with the new firmware and are listed again.
    ASSERT_TRUE(PumpUntil([&] {
        if (form.BoardCount() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            if (!form.Board(i) || form.Board(i)->Offline() || form.Board(i)->FirmwareDiffers())
                return false;
        return true;
    })) << form.BoardCount();
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(UpdateCentre, ARefusedStepReportsItsTextAndKeepsTheBoard) {
    board::BoardSettings settings = QuickBoard(3001, 40);
    // A different access string makes the board refuse the update's first step.
    settings.accessString = "anotherkeyxyz";
    auto refusing = AddBoard(settings);
    app::TUpCenterForm form;
    ASSERT_TRUE(PumpUntil([&] { return form.BoardCount() == 1; }));
    form.lbAll->setCurrentRow(0);

    // No at the question does nothing.
    support::Messages().QueueAnswer(os::mrNo);
    // With No queued as the answer, the question is asked and nothing starts; only the two
    // start-up wait boxes exist.
    form.sbUpdateMainClick();
    EXPECT_TRUE(support::Messages().Saw("Are you sure you want to update QV3-SE firmware?"));
    EXPECT_EQ(ui.captions.size(), 2u); // only the start-up boxes

    // A board plugged in while the update runs is looked at only once it has ended.
    support::Messages().Clear();
    int countDuringUpdate = -1;
    ui.onShow = [&] {
        if (ui.captions.back() != "Updating firmware")
            return;
        // A board is plugged in while the update box is shown. Pumping 100 ms with a condition
        // that never holds just runs events, and the list must still hold one board.
        AddBoard(QuickBoard(3002, 50));
        PumpUntil([] { return false; }, 100ms);
        countDuringUpdate = form.BoardCount();
    };
    form.sbUpdateMainClick();
    ui.onShow = nullptr;
    EXPECT_EQ(countDuringUpdate, 1);
    // The refusal is reported as its own message box with the failure caption.
    const auto failed = support::Messages().Last();
    EXPECT_EQ(failed.TextUtf8(), "Unable to start updating process");
    EXPECT_EQ(failed.CaptionUtf8(), "Firmware Update Failed.");
    EXPECT_EQ(refusing->MainFirmwarePagesWritten(), 0u);
    EXPECT_TRUE(form.bbClose->isEnabled());
    // The refused board's UpdateState is cleared again, and the board added during the update is
    // listed only afterwards.
    EXPECT_FALSE(form.Board(0)->UpdateState);
    ASSERT_TRUE(PumpUntil([&] { return form.BoardCount() == 2; }));
    // The board that was being updated stays selected.
    EXPECT_EQ(form.CurrentBoard()->GetSerialNumber(), 3001u);
}

TEST_F(UpdateCentre, NoBoardAndNothingToUpdateAreTold) {
    app::TUpCenterForm form;
    // Unlike construction, this menu action detects at once, so the status is set when it returns.
    form.mnStartupConnectClick();
    EXPECT_EQ(form.lblStatus->text(), QStringLiteral("QV3-SE Hardware is not detected"));
    form.bbUpdateAllClick();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "QV3-SE Hardware is not connected");
    // With no board the module update adds one more message, making two with the one from Update
    // All.
    form.UpdateModule(false, false);
    EXPECT_EQ(support::Messages().Count(), 2u);

    AddBoard(QuickBoard(4001, 50));
    form.mnStartupConnectClick();
    EXPECT_EQ(form.lblStatus->text(), QStringLiteral("Detected one QV3-SE board"));
    form.bbUpdateAllClick();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Update Is Not Required");
    // After disconnecting, a refresh finds no board, since all were let go.
    form.mnDisconnectAllClick();
    form.RefreshBoardList();
    EXPECT_EQ(form.BoardCount(), 0);
}

// The information panel takes the focus on a click and every key; Tab still moves on and Escape still closes.
TEST_F(UpdateCentre, TheInformationPanelLeavesTabAndEscapeToTheWindow) {
    app::TUpCenterForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, support::HangLimitMs));
    // A click moves the focus into the panel; the Tab and Escape keys sent to it must still reach
    // the window.
    QTest::mouseClick(form.pnInfo, Qt::LeftButton);
    ASSERT_TRUE(form.pnInfo->hasFocus());
    QTest::keyClick(form.pnInfo, Qt::Key_Tab);
    EXPECT_FALSE(form.pnInfo->hasFocus());
    QTest::mouseClick(form.pnInfo, Qt::LeftButton);
    QTest::keyClick(form.pnInfo, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(UpdateCentre, ModuleUpdateRefusalsUrgentSkipsDetectionAndTheRepowerNoticeFollows) {
    auto withUi = AddBoard(QuickBoard(5001, 50, board::ModuleDmx | UiBit));
    app::TUpCenterForm form;
    form.mnStartupConnectClick();
    ASSERT_EQ(form.BoardCount(), 1);

    // The BT module is not there; the urgent item still asks before it starts.
    form.UpdateModule(true, false);
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "BT Module is not detected");
    support::Messages().QueueAnswer(os::mrNo);
    form.UpdateModule(true, true);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Are you sure you want to update BT firmware?");
    EXPECT_EQ(form.BoardCount(), 1);

    support::Messages().Clear();
    // The UI update shows its own progress box and writes UI pages, then raises the repower notice
    // with the success text.
    form.sbUpdateUI->click();
    EXPECT_TRUE(support::Messages().Saw("Are you sure you want to update UI firmware?"));
    EXPECT_EQ(ui.captions.back(), "Updating UI Firmware");
    EXPECT_GT(ui.progressCalls, 0);
    EXPECT_GT(withUi->UiPagesWritten(), 0u);
    ASSERT_NE(app::RepowerForm(), nullptr);
    EXPECT_EQ(app::RepowerForm()->lblInfo->text(), QStringLiteral("UI Firmware Updating finishes successfully."));
    EXPECT_EQ(app::RepowerForm()->windowTitle(), QStringLiteral("Firmware update complete"));
    // The board is let go until it has been switched off and on.
    EXPECT_EQ(form.BoardCount(), 0);

    // A second notice keeps the first text; an arriving board closes it.
    app::ShowRepowerForm(u"Other text");
    EXPECT_EQ(app::RepowerForm()->lblInfo->text(), QStringLiteral("UI Firmware Updating finishes successfully."));
    form.OnUsbDeviceArrival(true);
    EXPECT_TRUE(PumpUntil([] { return app::RepowerForm() == nullptr; }));
}

// The urgent BT update (its keys) on a board without a BT module fails: the notice's caption says so. A
// notice still shown from an earlier update that worked takes the failure over rather than hide it.
TEST_F(UpdateCentre, AModuleUpdateThatFailsSaysSoInTheNoticesCaption) {
    AddBoard(QuickBoard(5101, 50, board::ModuleDmx | UiBit));
    AddBoard(QuickBoard(5102, 50, board::ModuleDmx | UiBit));
    app::TUpCenterForm form;
    form.mnStartupConnectClick();
    ASSERT_EQ(form.BoardCount(), 2);
    form.show();

    // The urgent BT update is reached through Ctrl+Shift+B. The form is made active first so the
    // shortcut reaches it, and Yes is queued for the question.
    const auto urgentBt = [&] {
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form, support::HangLimitMs));
        support::Messages().Clear();
        support::Messages().QueueAnswer(os::mrYes);
        QTest::keyClick(&form, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(support::Messages().Saw("Are you sure you want to update BT firmware?"));
    };
    urgentBt();
    ASSERT_NE(app::RepowerForm(), nullptr);
    EXPECT_EQ(app::RepowerForm()->windowTitle(), QStringLiteral("Firmware update failed"));
    EXPECT_EQ(app::RepowerForm()->lblInfo->text(),
              QString::fromStdString(show::BtUpdateResultText(show::muLoaderNotEntered)));
    // Neither board has a BT module, so the loader is never entered. The failure is shown in the
    // notice, and the board tried is dropped, leaving one.
    ASSERT_EQ(form.BoardCount(), 1);

    // The notice of an update that worked, still shown when the next one fails.
    app::CloseRepowerForm();
    QCoreApplication::processEvents();
    app::ShowRepowerForm(u"UI Firmware Updating finishes successfully.");
    urgentBt();
    ASSERT_NE(app::RepowerForm(), nullptr);
    EXPECT_EQ(app::RepowerForm()->windowTitle(), QStringLiteral("Firmware update failed"));
    EXPECT_EQ(app::RepowerForm()->lblInfo->text(),
              QString::fromStdString(show::BtUpdateResultText(show::muLoaderNotEntered)));
    // The second failure also drops its board, so none is left.
    EXPECT_EQ(form.BoardCount(), 0);
}

TEST_F(UpdateCentre, TheUpdateWindowRunsTheMainUpdateAndRefusesToClose) {
    auto target = AddBoard(QuickBoard(6001, 40));
    show::TQuoravelComm& comm = Open(0);
    comm.InitializeBoard();
    support::ScopedScriptedDialogs dialogs;
    bool started = false;
    bool closeRefused = false;
    std::vector<std::string> labels;
    // The window starts the update from its own start-up timer, which may fire while it is being shown: the
    // watcher is in place before.
    dialogs->ExpectForm(
        [&](QDialog& dialog) {
            auto* form = static_cast<app::TUpdate2Form*>(&dialog);
            EXPECT_EQ(form->lbProgress->text(), QStringLiteral("Initialization..."));
            // Escape while it runs is refused; the window ends by itself.
            ui.onProcess = [&, form] {
                if (!form->Running())
                    return;
                if (!closeRefused) {
                    form->reject();
                    closeRefused = form->isVisible();
                }
                if (labels.empty() || labels.back() != form->lbProgress->text().toStdString())
                    labels.push_back(form->lbProgress->text().toStdString());
            };
        },
        [&](QDialog& dialog) { ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); })); });
    // The callback runs when the update starts; the comm's UpdateState is already set at that
    // point and is cleared again when ShowFirmwareUpdate returns.
    const uint8_t result = app::ShowFirmwareUpdate(comm, show::FirmwareModule().Main.GetStream(), [&] {
        started = true;
        EXPECT_TRUE(comm.UpdateState);
    });
    ui.onProcess = nullptr;
    EXPECT_EQ(result, app::TUpdate2Form::Succeeded);
    EXPECT_TRUE(started);
    EXPECT_TRUE(closeRefused);
    EXPECT_FALSE(comm.UpdateState);
    // A space means no log activity mark is left set after the update.
    EXPECT_EQ(core::LogActivityMark(), ' ');
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Main firmware update"), labels.end());
    // Re-initialization is waited for after the window has returned, until the board reports
    // 6.50.1.
    ASSERT_TRUE(PumpUntil([&] { return target->Firmware() == board::FirmwareVersion{6, 50, 1}; }));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Re-initialization"), labels.end());
}

TEST_F(UpdateCentre, TheUpdateWindowReportsARefusal) {
    board::BoardSettings settings = QuickBoard(6002, 40);
    settings.accessString = "anotherkeyxyz";
    auto target = AddBoard(settings);
    show::TQuoravelComm& comm = Open(0);
    comm.InitializeBoard();
    support::ScopedScriptedDialogs dialogs;
    // The failure is told at once: the window never waits for a board to start new firmware.
    std::vector<std::string> labels;
    dialogs->ExpectForm(
        [&](QDialog& dialog) {
            auto* form = static_cast<app::TUpdate2Form*>(&dialog);
            // Every label seen while pumping is recorded, so a "Re-initialization" step would show
            // up if the failed update waited for the board.
            ui.onProcess = [&, form] { labels.push_back(form->lbProgress->text().toStdString()); };
        },
        [&](QDialog& dialog) { ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); })); });
    EXPECT_EQ(app::ShowFirmwareUpdate(comm, show::FirmwareModule().Main.GetStream()), app::TUpdate2Form::Failed);
    ui.onProcess = nullptr;
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Unable to start updating process");
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Update error");
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "Re-initialization"), labels.end());
    EXPECT_FALSE(comm.UpdateState);
    EXPECT_EQ(ui.busyDepth, 0);
}

TEST(RepowerNotice, PulsesUntilTheMainWindowIsBackInEditMode) {
    // Any mode other than EditMode keeps the notice pulsing; here the mode is taken from a local
    // variable the test changes.
    int mode = 3;
    app::SetRepowerModeSource([&mode] { return mode; });
    app::ShowRepowerForm(u"");
    ASSERT_NE(app::RepowerForm(), nullptr);
    EXPECT_EQ(app::RepowerForm()->lblInfo->text(), QStringLiteral("Firmware update complete."));
    app::RepowerForm()->Timer1Timer();
    app::RepowerForm()->Timer1Timer();
    // Two ticks advance the pulse counter by two steps, and the label colour reached after them is
    // checked exactly.
    EXPECT_EQ(app::RepowerForm()->PulseCounter(), 2 * app::TRepower2Form::PulseStep);
    EXPECT_EQ(app::RepowerForm()->lblRepower->palette().color(QPalette::WindowText), QColor(16, 0, 0));
    mode = app::TRepower2Form::EditMode;
    // The first tick after the mode has become EditMode closes the notice and clears the global
    // pointer.
    app::RepowerForm()->Timer1Timer();
    EXPECT_EQ(app::RepowerForm(), nullptr);
    // The mode source is reset and events processed, so a later test gets neither this lambda nor
    // this notice.
    app::SetRepowerModeSource(nullptr);
    QCoreApplication::processEvents();
}

// The notice exists once: a second show keeps the first text. Escape, like OK, ends it and frees it.
TEST(RepowerNotice, ShownOnceAndFreedWhenClosedByEscape) {
    app::ShowRepowerForm(u"first");
    QPointer<app::TRepower2Form> notice = app::RepowerForm();
    ASSERT_NE(notice, nullptr);
    app::ShowRepowerForm(u"second");
    EXPECT_EQ(app::RepowerForm(), notice.data());
    EXPECT_EQ(notice->lblInfo->text(), QStringLiteral("first"));
    // Escape closes the notice, and the global pointer clears at once. The object itself goes only
    // once the deferred deletions are run, which the QPointer then shows.
    QTest::keyClick(notice, Qt::Key_Escape);
    EXPECT_EQ(app::RepowerForm(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull()) << "the closed notice is freed";
}

} // namespace

using apptest::Screens;

// At its opening size the window shows every board's lines, its state and the information rows in full.
TEST_F(Screens, TUpCenterForm) {
    AddBoard(QuickBoard(212345, 40, board::ModuleDmx | UiBit));
    AddBoard(QuickBoard(7002, 50));
    app::TUpCenterForm form;
    form.show();
    form.mnStartupConnectClick();
    ASSERT_EQ(form.BoardCount(), 2);
    form.lbAll->setCurrentRow(0);
    QCoreApplication::processEvents();

    const QFontMetrics values(form.lbAll->font());
    QFont boldFont = form.lbAll->font();
    boldFont.setBold(true);
    // The value column starts at whichever is wider: 88 pixels, or 24 + the bold width of
    // "Firmware:" + 6. Each line must fit from there to the viewport's right edge.
    const int valueX = std::max(88, 24 + QFontMetrics(boldFont).horizontalAdvance(QStringLiteral("Firmware:")) + 6);
    const int listWidth = form.lbAll->viewport()->width();
    for (int n = 0; n < form.BoardCount(); ++n) {
        for (const QString& line : form.ItemLines(n)) {
            SCOPED_TRACE(line.toStdString());
            EXPECT_LE(valueX + values.horizontalAdvance(line), listWidth);
        }
        const QString state = QString::fromStdU16String(form.ItemState(n).second);
        SCOPED_TRACE(state.toStdString());
        // A state text starts at 28 pixels and needs 3 pixels of margin after it.
        EXPECT_LE(28 + values.horizontalAdvance(state) + 3, listWidth);
    }
    // The line ends with the serial's last four digits (212345 gives 2345) followed by the series
    // name.
    EXPECT_TRUE(form.ItemLines(0)[0].endsWith(QStringLiteral("2345 KIRO Semi-Pro Series")));
    for (const auto& [name, value] : form.InfoLines()) {
        const QString line = value.isEmpty() ? name : name + QStringLiteral(": ") + value;
        SCOPED_TRACE(line.toStdString());
        // Each information row, "name: value" or the bare name, must fit inside the panel less 6
        // pixels.
        EXPECT_LE(form.pbInfo->fontMetrics().horizontalAdvance(line), form.pbInfo->width() - 6);
    }
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TUpCenterForm")).isEmpty());
}

TEST_F(Screens, TUpdate2Form) {
    show::TQuoravelComm& comm = Connect(QuickBoard(7003, 40));
    core::TMemoryStream empty;
    app::TUpdate2Form form(comm, empty);
    // The start-up timer is stopped before showing, so no update runs on the empty stream; the
    // progress is set by hand instead.
    form.tmStartup->stop();
    form.show();
    form.ShowProgress(120, 256, "Main firmware update");
    EXPECT_EQ(form.pbCode->maximum(), 256);
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TUpdate2Form")).isEmpty());
}

TEST_F(Screens, TRepower2Form) {
    app::ShowRepowerForm(u"UI Firmware Updating finishes successfully.");
    ASSERT_NE(app::RepowerForm(), nullptr);
    EXPECT_FALSE(support::SaveScreenshot(*app::RepowerForm(), QStringLiteral("TRepower2Form")).isEmpty());
    app::CloseRepowerForm();
}
