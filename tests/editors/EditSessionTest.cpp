/*
 * Checks TEditSession, which gives the editor a copy of a cue's animation and writes a backup file
 * when it opens. Finish(true) puts the edited frames back into the original list object, and
 * Finish(false) leaves the cue as it was, with its Modified flag intact; the backup is removed
 * afterwards. A session can also feed TUndo3D through the shared editor State.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "editors/EditSession.h"
#include "editors/Undo3D.h"
#include "tests/editors/EditorFixtures.h"

namespace fs = std::filesystem;
using editors::TEditSession;

namespace {

class EditSessionTest : public editortest::EditorTest {};

TEST_F(EditSessionTest, EditsACopyAndOkPutsTheResultIntoTheSameList) {
    auto cue = editortest::MakeAnimation(4, 10);
    core::TBoxList* const object = cue.get();
    {
        TEditSession session(*cue, 7);
        EXPECT_TRUE(session.BackupSaved());
        EXPECT_TRUE(fs::exists(TEditSession::BackupFileName()));
        core::TBoxList& edited = session.Animation();
        // The session hands out a distinct copy that keeps the name and file name.
        EXPECT_NE(&edited, cue.get());
        EXPECT_EQ(edited.Name, "Sample");
        EXPECT_EQ(edited.FileName, "/shows/sample.lpc");
        edited.Delete(0);
        edited.AddFrame(editortest::CircleFrame(7, 10.0f, 255));
        edited.AddFrame(editortest::CircleFrame(8, 10.0f, 255));
        EXPECT_EQ(cue->Count(), 4); // the cue is untouched while the editor runs
        session.Finish(true);
    }
    // OK replaces the contents, not the list object, so outside pointers stay valid.
    EXPECT_EQ(cue.get(), object);
    ASSERT_EQ(cue->Count(), 5);
    EXPECT_EQ(cue->GetFrame(4)->Count(), 8);
    EXPECT_FALSE(fs::exists(TEditSession::BackupFileName()));
}

TEST_F(EditSessionTest, CancelKeepsTheCueEvenWithoutABackup) {
    auto cue = editortest::MakeAnimation(3, 10);
    cue->Modified = false;
    {
        TEditSession session(*cue, 1);
        session.Animation().Delete(0);
        session.Animation().Delete(0);
        session.Animation().Delete(0);
        // A backup that is gone (or could not be read) must not matter.
        fs::remove(TEditSession::BackupFileName());
        session.Finish(false);
    }
    EXPECT_EQ(cue->Count(), 3);
    EXPECT_EQ(cue->GetFrame(0)->Count(), 10);
    EXPECT_FALSE(cue->Modified);
}

TEST_F(EditSessionTest, ChangedFlagSurvivesClearUndo) {
    auto cue = editortest::MakeAnimation(2, 4);
    // NoCue opens a session that is not tied to a cue number.
    TEditSession session(*cue, editors::NoCue);
    State().Animation = &session.Animation();
    editors::TUndo3D undo(State(), editors::TempFolder());
    EXPECT_FALSE(State().ChangedSinceOpen);
    undo.PushFramesUndo("Add frame");
    session.Animation().AddFrame(editortest::CircleFrame(3, 1.0f, 255));
    undo.ClearUndo(); // as Save does
    EXPECT_FALSE(session.Animation().Modified);
    // ClearUndo resets the animation's Modified flag, but ChangedSinceOpen still records the edit.
    EXPECT_TRUE(State().ChangedSinceOpen);
}

TEST(EditSession, WaitBoxAboveFiveHundredFrames) {
    // The wait box is shown only above 500 frames; exactly 500 does not need one.
    EXPECT_FALSE(TEditSession::NeedsBackupWaitBox(500));
    EXPECT_TRUE(TEditSession::NeedsBackupWaitBox(501));
}

} // namespace
