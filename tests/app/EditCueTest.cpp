// The main window's "Edit cue" command: the frame editor opens on the selected cue, an accepted edit goes
// into the workspace marked for upload, a cancelled one leaves the cue as it was; an empty cell gets a cue
// only when the edit is accepted; the editor's "Play Animation..." opens the program's playback window.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "show/CuePropsRT.h"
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

} // namespace
