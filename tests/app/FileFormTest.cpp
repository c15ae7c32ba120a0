// The upload window, headless, uploading to the simulated board through the real driver: the cues it
// uploads, its captions, Cancel pressed once and twice, and the list of long frames.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/FileFormRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "platform/ui/MsgFormRT.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/CardCues.h"
#include "tests/show/CardBoardFixture.h"
#include "tests/support/TestEnv.h"

using namespace show;

namespace {

// The shared test main makes no QApplication; these tests need one, and the Qt event loop as the pump that
// the upload runs while it waits on the board (messages stay with the recording service).
class QtEnvironment final : public ::testing::Environment {
public:
    // SetUp creates the QApplication before it installs the Qt UI services, and TearDown undoes
    // the two steps in reverse order, clearing the services before the application is destroyed.
    void SetUp() override {
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        os::SetUiServices(&m_services);
    }
    void TearDown() override {
        os::SetUiServices(nullptr);
        m_app.reset();
    }

private:
    // QApplication keeps a reference to argc and uses argv for its whole life, so the argument
    // pair is stored in members that live as long as the application. m_name holds the eight
    // characters of "test_app" plus the terminating NUL in its 9 bytes.
    int m_argc = 1;
    char m_name[9] = "test_app";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
    ui::QtUiServices m_services;
};

// gtest takes ownership of the environment and runs its SetUp before the first test. g_qt exists
// only so that the registration runs during static initialisation.
[[maybe_unused]] const ::testing::Environment* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Point p of frame f is placed at x = -20000 + 13p, y = 1000f. For example, point 100 of frame 2
// lands at (-18700, 2000), so every point of a frame shares one y and the frames stack apart.
std::unique_ptr<core::TBoxList> TestCue(int frames, int points) {
    const apptest::PointAt at = [](int f, int p) {
        return std::pair(-20000.0f + 13.0f * static_cast<float>(p), 1000.0f * static_cast<float>(f));
    };
    return apptest::MakeCardCue(frames, points, 0x00FF00FF, at, 77, 45600.5);
}

class FileForm : public showtest::CardBoardLink {
protected:
    // The single-shot watchdog fires from inside whatever modal loop is still running once
    // HangLimit milliseconds pass, so an upload window that never closes ends the run with a
    // message instead of hanging.
    void SetUp() override {
        core::InitFrameUnit();
        support::Messages().Clear();
        comm = &Ready();
        // The window's own loop runs each upload; one that never closes ends the binary with a message.
        m_watchdog.setSingleShot(true);
        QObject::connect(&m_watchdog, &QTimer::timeout, [] { support::Hung("the upload window never closed"); });
        m_watchdog.start(std::chrono::milliseconds(support::HangLimit));
    }
    void TearDown() override {
        m_watchdog.stop();
        core::ResetLogSystemForTests();
    }

    // Every RepaintGrid call from the upload is counted in repaints, which the tests compare with
    // the number of cues uploaded.
    TUploadContext Context() {
        TUploadContext context = CardBoardLink::Context();
        context.RepaintGrid = [this] { ++repaints; };
        return context;
    }

    TQuoravelComm* comm = nullptr;
    int repaints = 0;
    QTimer m_watchdog;
};

// Both cues start out marked for upload. After the run, each is cleared, the grid was repainted
// once per cue, no modal window is left and no message was shown. Directory entry 49 is expected
// to be filled by cell 50's cue.
TEST_F(FileForm, UploadsEveryChangedCueAndCloses) {
    for (int n : {2, 50})
        workspace.SetItem(n, TestCue(3, 200));
    app::UploadChangedCues(Context(), 2);
    EXPECT_FALSE(workspace.NeedToUpload(2));
    EXPECT_FALSE(workspace.NeedToUpload(50));
    EXPECT_EQ(repaints, 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(support::Messages().Count(), 0u);
    EXPECT_TRUE(board->SystemArea().directory[49].present);
}

// The caption is read in OnStep while the upload runs, not after exec returns. Cue 8 staying
// pending shows that the single-cue job touches only the cue it was given.
TEST_F(FileForm, UploadsOneCueUnderItsOwnCaption) {
    workspace.SetItem(8, TestCue(1, 50));
    workspace.SetItem(9, TestCue(1, 50));
    QString caption;
    app::TFileForm form(Context(), app::TFileForm::TJob::SingleCue, 9, 1);
    form.OnStep = [&](int) { caption = form.windowTitle(); };
    form.exec();
    EXPECT_EQ(caption, QStringLiteral("Uploading file"));
    EXPECT_FALSE(workspace.NeedToUpload(9));
    EXPECT_TRUE(workspace.NeedToUpload(8));
}

// One press during the uploading step keeps Abort enabled for a second press, ticks "stop after
// file" and shows the cancel label. Only cue 1 therefore finishes, while cues 2 and 3 remain
// pending.
TEST_F(FileForm, CancelOnceLetsTheCueFinishAndStopsTheJob) {
    for (int n : {1, 2, 3})
        workspace.SetItem(n, TestCue(4, 300));
    app::TFileForm form(Context(), app::TFileForm::TJob::ChangedCues, 0, 3);
    bool pressed = false;
    form.OnStep = [&](int step) {
        if (step == StepUploading && !pressed) {
            pressed = true;
            form.bbAbort->click();
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Canceling. Please wait..."));
            EXPECT_TRUE(form.cbStopAfterFile->isChecked());
            EXPECT_TRUE(form.lbCancel->isVisible());
            EXPECT_TRUE(form.bbAbort->isEnabled());
        }
    };
    form.exec();
    EXPECT_FALSE(workspace.NeedToUpload(1));
    EXPECT_TRUE(workspace.NeedToUpload(2));
    EXPECT_TRUE(workspace.NeedToUpload(3));
    EXPECT_EQ(form.lbStep->text(), QString());
}

// The isEnabled guard keeps the double press to a single step. The second press aborts the running
// cue with one beep, leaves both cues pending, and leaves the BAT and directory entry 0 as they
// were.
TEST_F(FileForm, CancelTwiceAbortsTheRunningCue) {
    for (int n : {1, 2})
        workspace.SetItem(n, TestCue(4, 300));
    const auto bat = area.Bat();
    app::TFileForm form(Context(), app::TFileForm::TJob::ChangedCues, 0, 2);
    form.OnStep = [&](int step) {
        if (step == StepUploading && form.bbAbort->isEnabled()) {
            form.bbAbort->click();
            form.bbAbort->click();
        }
    };
    const int beeps = support::Messages().Beeps();
    form.exec();
    EXPECT_FALSE(form.bbAbort->isEnabled());
    EXPECT_EQ(support::Messages().Beeps(), beeps + 1);
    EXPECT_TRUE(form.Upload().Aborted());
    EXPECT_TRUE(workspace.NeedToUpload(1));
    EXPECT_TRUE(workspace.NeedToUpload(2));
    EXPECT_EQ(area.Bat(), bat);
    EXPECT_FALSE(board->SystemArea().directory[0].present);
}

// The long-frame list runs its own modal loop, so a 5 ms timer polls for it, copies its title and
// rows, and then closes it. The queued mrOk answers the recorded message. A 2800-point cue of two
// frames is expected to list both frames, numbered from 1.
TEST_F(FileForm, ListsTheLongFramesUntilTheUserClosesTheList) {
    workspace.SetItem(12, TestCue(2, 2800));
    support::Messages().QueueAnswer(os::mrOk);
    QStringList shown;
    QString title;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* list = dynamic_cast<app::TLongFrameForm*>(QApplication::activeModalWidget())) {
            title = list->windowTitle();
            for (int i = 0; i < list->lbFrames->count(); ++i)
                shown << list->lbFrames->item(i)->text();
            list->bbClose->click();
        }
    });
    watcher.start();
    app::UploadSingleCue(Context(), 12);
    watcher.stop();
    EXPECT_EQ(title, QStringLiteral("Information about long frames"));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Frame number: 1, points in frame: ")));
    EXPECT_FALSE(workspace.NeedToUpload(12));
}

} // namespace
