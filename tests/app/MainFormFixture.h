#pragma once

// The machine the main-window tests run on: a program folder of the test's own, a simulated bus with any
// number of boards behind the real driver, the scripted dialog service, the program's fixed waits scaled
// down, the wait box and its event icons, and a "pump until" that runs the event loop while waiting.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/LogDataRT.h"
#include "app/MainRT.h"
#include "core/LogRT.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/Thread.h"
#include "platform/ui/MsgFormRT.h"
#include "platform/ui/OpenWork.h"
#include "show/CueNumbers.h"
#include "show/QuoravelRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace apptest {

class MainWindow : public showtest::BoardLink {
protected:
    using Clock = std::chrono::steady_clock;

    MainWindow() {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        home = support::TempDir() + "/home-" + name;
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("ZUDORAQV3_HOME", home.c_str(), 1);
        os::ResetProgramDirCache();
        os::SetUiServices(&uiServices);
        app::SetProblemDetected(false);
        core::SetSendLogs(false);
        show::SetIgnoreConnectErrors(false);
        logData = std::make_unique<app::TLogDataModule>();
    }

    ~MainWindow() override {
        form.reset();
        // A test that ended the program without questions leaves the next one asking again.
        ui::EndWithoutQuestions(false);
        ui::CloseMsgForm();
        logData.reset();
        // A problem a test raised must not mark the test run's own logs for sending.
        core::SetSendLogs(false);
        os::SetUiServices(nullptr);
        ::setenv("ZUDORAQV3_HOME", support::TempDir().c_str(), 1);
        os::ResetProgramDirCache();
    }

    // A board as the factory ships it: formatted card, its own serial.
    std::shared_ptr<board::SimulatedBoard> AddReadyBoard(board::BoardSettings settings = {}) {
        settings.cardFormatted = true;
        settings.serial = 212345 + static_cast<uint32_t>(boards.size());
        return AddBoard(std::move(settings));
    }

    // The settings file's text before the window starts.
    void WriteSettings(const std::string& text) const { std::ofstream(SettingsFile()) << text; }
    std::string SettingsFile() const { return home + "/zudoraqv3.ini"; }

    // Makes the main window and shows it; with handshake it waits for the first hand-shake to end.
    app::TMainForm& Start(bool handshake = true) {
        form = std::make_unique<app::TMainForm>();
        form->show();
        if (handshake && form->Online()) {
            EXPECT_TRUE(PumpUntil([this] { return form->InitialStartCount() > 0; })) << "no hand-shake";
        }
        return *form;
    }

    // Runs the event loop and the calls queued for the main thread until done() holds or the limit passes.
    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = support::HangLimit) {
        return support::PumpUntil(done, limit);
    }
    static void Pump(std::chrono::milliseconds time) {
        PumpUntil([] { return false; }, time);
    }

    // A click on the item in its open menu, as a user makes it.
    void ClickMenuItem(QMenu* menu, QAction* item) {
        menu->popup(form->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
        const QRect at = menu->actionGeometry(item);
        ASSERT_FALSE(at.isEmpty()) << item->objectName().toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, at.center());
        menu->close();
    }

    // A right click on cue n in the grid, on its page, as a user makes it; the cue's menu opens.
    void RightClickCue(int n) {
        form->resize(app::TMainForm::DesignWidth, app::TMainForm::DesignHeight);
        QApplication::processEvents();
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        app::TMainForm::CueToCell(n, column, row);
        QTest::mouseClick(form->DG, Qt::RightButton, {}, form->CellRect(column, row).center());
        ASSERT_TRUE(PumpUntil([this] { return form->pmGridPopup->isVisible(); }));
    }

    // Cue n's page shown and its cell selected without playing it, as a click on a cell of a stopped board does.
    void SelectCue(int n) {
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        app::TMainForm::CueToCell(n, column, row);
        form->SelectCell(column, row);
    }

    // A frame file given to cue n: dropped on its cell, or through File > "Import file into cue...".
    void ImportInto(int n, const std::string& path, bool drop) {
        if (drop) {
            form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
            int column = 0, row = 0;
            app::TMainForm::CueToCell(n, column, row);
            form->DropFiles({QString::fromStdString(path)}, form->CellRect(column, row).center());
            return;
        }
        SelectCue(n);
        dialogs->QueueFiles({QString::fromStdString(path)});
        ClickMenuItem(form->mnFile, form->mnOpenFrameFile);
        EXPECT_EQ(dialogs->Pending(), 0u);
    }

    // What the board received on its command endpoint since the last call.
    showtest::Bytes TakeReceived(const std::shared_ptr<board::SimulatedBoard>& from) {
        showtest::Bytes bytes = from->BytesOn(board::SimulatedBoard::CommandEndpoint);
        from->ClearTraffic();
        return bytes;
    }

    std::string home;
    support::RecordingUiServices uiServices;
    support::ScopedScriptedDialogs dialogs;
    std::unique_ptr<app::TLogDataModule> logData;
    std::unique_ptr<app::TMainForm> form;
};

} // namespace apptest
