// The main window's "Edit cue" command: the frame editor opens on the selected cue, an accepted edit goes
// into the workspace marked for upload, a cancelled one leaves the cue as it was; an empty cell gets a cue
// only when the edit is accepted; the editor's "Play Animation..." opens the program's playback window; points
// copied and pasted in the editor go through the desktop clipboard the program's start installs.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <tuple>
#include <vector>

#include "core/CadrRT.h"
#include "app/ProgramRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/Undo3D.h"
#include "show/CuePropsRT.h"
#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/QtServices.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestEnv.h"

using app::TMainForm;
using editors::TD3Form;

namespace {

class EditCue : public apptest::MainWindow {
protected:
    EditCue() { core::InitFrameUnit(); }

    // Cue n with its upload mark cleared and the workspace saved, as after an upload.
    core::TBoxList& PutCleanCue(int n) {
        form->Workspace()->SetItem(n, showtest::MakeCue(3, 40, n));
        core::TBoxList& cue = *form->Workspace()->GetItem(n);
        show::TCueProps(cue).SetChanged(false);
        form->Workspace()->SetModified(false);
        return cue;
    }

    void SelectCue(int n) {
        int column = 0, row = 0;
        TMainForm::CueToCell(n, column, row);
        form->SelectCell(column, row);
        ASSERT_EQ(form->GetCurrentCue(), n);
    }

    // Moves the first lit point of frame 1 by 1000 in X through the editor.
    static void MovePoint(TD3Form& editor) {
        editor.SelectFrame(1);
        editor.PushPointsUndo("Move");
        editor.State().Edited->GetPoint(1)->X += 1000.0f;
        editor.StoreEditedFrame();
    }

    static float PointX(const core::TBoxList& cue, int frame, int point) {
        core::TCadr cadr;
        cadr.LoadFromBox(*cue.GetFrame(frame));
        return cadr.Point(point).X;
    }
};

TEST_F(EditCue, OkTakesTheEditIntoTheWorkspaceAndCancelKeepsTheCue) {
    Start(false);
    core::TBoxList& cue = PutCleanCue(1);
    SelectCue(1);
    const float x = PointX(cue, 1, 2);
    ASSERT_TRUE(form->mnEditCell->isEnabled());
    EXPECT_TRUE(form->pmGridPopup->actions().contains(form->mnEditCellPopup));

    // Cancel, and No to the closing question: nothing changes.
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        EXPECT_EQ(editor.windowTitle(), "Editing Page 1, Cue 1");
        EXPECT_FALSE(form->DG->isEnabled()) << "the grid waits while the editor is open";
        MovePoint(editor);
        support::Messages().QueueAnswer(os::IDNO);
        editor.bbCancel->click();
    });
    form->mnEditCell->trigger();
    EXPECT_EQ(form->Workspace()->GetItem(1), &cue);
    EXPECT_FLOAT_EQ(PointX(cue, 1, 2), x);
    EXPECT_FALSE(show::TCueProps(cue).Changed());
    EXPECT_FALSE(form->Workspace()->Modified());
    EXPECT_TRUE(form->DG->isEnabled());

    // OK: the same cue object holds the edit, marked for upload, and the workspace is modified.
    dialogs->ExpectForm([&](QDialog& dialog) {
        MovePoint(dynamic_cast<TD3Form&>(dialog));
        dynamic_cast<TD3Form&>(dialog).bbOK->click();
    });
    form->mnEditCellPopup->trigger();
    ASSERT_EQ(form->Workspace()->GetItem(1), &cue);
    EXPECT_FLOAT_EQ(PointX(cue, 1, 2), x + 1000.0f);
    EXPECT_TRUE(show::TCueProps(cue).Changed());
    EXPECT_TRUE(form->Workspace()->Modified());
    EXPECT_TRUE(form->DG->isEnabled());
    EXPECT_EQ(dialogs->Pending(), 0u);
}

TEST_F(EditCue, AnEmptyCellGetsACueOnlyWhenTheEditIsAccepted) {
    Start(false);
    SelectCue(5);
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
            ASSERT_EQ(editor.State().Animation->Count(), 1);
            editor.PushPointsUndo("Freehand");
            editor.State().Edited->Add(std::make_unique<core::T3Point>());
            editor.StoreEditedFrame();
            support::Messages().QueueAnswer(os::IDNO);
            (ok ? editor.bbOK : editor.bbCancel)->click();
        });
        form->mnEditCell->trigger();
        core::TBoxList* cue = form->Workspace()->GetItem(5);
        ASSERT_EQ(cue != nullptr, ok);
        if (ok) {
            EXPECT_EQ(cue->GetFrame(0)->Count(), 1);
            EXPECT_TRUE(show::TCueProps(*cue).Changed());
            // A new cue gets the size a new cue has, so it is not scaled to nothing on output.
            EXPECT_EQ(show::TCueProps(*cue).SizeX(), 100);
        }
        EXPECT_EQ(form->Workspace()->Modified(), ok);
    }
}

TEST_F(EditCue, PlayAnimationInTheEditorOpensThePlaybackWindow) {
    AddReadyBoard();
    Start();
    ASSERT_TRUE(form->Online());
    PutCleanCue(2);
    SelectCue(2);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        ASSERT_TRUE(editor.mnPlayAnimation->isEnabled());
        dialogs->ExpectForm([&](QDialog& playback) {
            QTest::keyClick(&playback, Qt::Key_Escape);
        });
        editor.mnPlayAnimation->trigger();
        EXPECT_TRUE(form->QV()->IsDirectFeedActive()) << "the editor's output runs again afterwards";
        editor.bbOK->click();
    });
    form->mnEditCell->trigger();
    const std::vector<QString> shown = dialogs->FormsShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], QStringLiteral("TD3Form"));
    EXPECT_EQ(shown[1], QStringLiteral("PlaybackForm"));
    EXPECT_FALSE(form->QV()->IsDirectFeedActive());
}

// The program's start as RunProgram runs it, for a test in this process: its units, then the desktop's
// services once the application exists. The test's own message and UI services go back in place; the
// desktop clipboard the program installed stays.
class ProgramStart {
public:
    explicit ProgramStart(os::IUiServices& uiServices) : m_uiServices(uiServices) {
        app::StartUnits();
        ui::InstallQtServices();
        os::SetMessageService(&support::Messages());
        os::SetUiServices(&m_uiServices);
    }
    ~ProgramStart() {
        ui::RemoveQtServices();
        os::SetMessageService(&support::Messages());
        os::SetUiServices(&m_uiServices);
        app::EndUnits();
    }
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

private:
    os::IUiServices& m_uiServices;
};

// A frame's points as (X, Y, colour).
std::vector<std::tuple<float, float, int32_t>> FramePoints(const core::TBoxList& list, int frame) {
    core::TCadr cadr;
    cadr.LoadFromBox(*list.GetFrame(frame));
    std::vector<std::tuple<float, float, int32_t>> points;
    for (int i = 1; i <= cadr.Count(); ++i)
        points.emplace_back(cadr.Point(i).X, cadr.Point(i).Y, cadr.Point(i).Color);
    return points;
}

// Points go from frame to frame through the desktop clipboard the program installs at its start: copied in
// one frame with Ctrl+C they are pasted into another with Ctrl+V, cut with Ctrl+X they paste back, and text
// another program put on the clipboard pastes nothing.
TEST_F(EditCue, PointsCopiedInOneFramePasteIntoAnotherThroughTheDesktopClipboard) {
    const ProgramStart start(uiServices);
    Start(false);
    core::TBoxList& cue = PutCleanCue(1);
    const auto frame0 = FramePoints(cue, 0), frame1 = FramePoints(cue, 1), frame2 = FramePoints(cue, 2);
    SelectCue(1);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        core::TBoxList& animation = *editor.State().Animation;
        const auto clickFrame = [&](int frame) {
            const QRect cell = editor.dgFrames->visualRect(editor.dgFrames->model()->index(0, frame));
            QTest::mouseClick(editor.dgFrames->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            ASSERT_EQ(editor.State().CurrentFrame, frame);
        };
        const auto key = [&](Qt::Key letter) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus && focus->window() == &editor ? focus : &editor, letter, Qt::ControlModifier);
        };

        clickFrame(0);
        key(Qt::Key_A);
        ASSERT_EQ(editor.State().Edited->SelectedCount(), 40);
        key(Qt::Key_C);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->hasFormat(QStringLiteral("application/x-zudoraqv3-ZQSBoxList")));
        clickFrame(1);
        key(Qt::Key_V);
        auto expected = frame1;
        expected.insert(expected.end(), frame0.begin(), frame0.end());
        EXPECT_EQ(FramePoints(animation, 1), expected);

        clickFrame(2);
        key(Qt::Key_A);
        key(Qt::Key_X);
        EXPECT_EQ(animation.GetFrame(2)->Count(), 0);
        key(Qt::Key_V);
        EXPECT_EQ(FramePoints(animation, 2), frame2);

        QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
        const int steps = editor.Undo3D().Count();
        key(Qt::Key_V);
        EXPECT_EQ(FramePoints(animation, 2), frame2);
        EXPECT_EQ(editor.Undo3D().Count(), steps) << "no undo step for a paste of nothing";
        editor.bbOK->click();
    });
    form->mnEditCell->trigger();
    ASSERT_EQ(form->Workspace()->GetItem(1), &cue);
    EXPECT_EQ(FramePoints(cue, 0), frame0);
    EXPECT_EQ(FramePoints(cue, 1).size(), 80u);
    EXPECT_EQ(FramePoints(cue, 2), frame2);
    EXPECT_EQ(dialogs->Pending(), 0u);
}

} // namespace
