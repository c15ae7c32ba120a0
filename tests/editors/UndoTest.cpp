/*
 * Tests TUndo3D, the editor's undo history over the shared editor state. A points step restores
 * the current frame's edited points, and a frames step restores the whole animation. Frames steps
 * for animations of up to 100 frames are kept in memory; from 101 to 1000 frames they go to a swap
 * file in a per-test folder, and above that the history is emptied instead. Each test opens a
 * generated animation, pushes steps, changes the animation as a command would, then undoes and
 * compares the frame bytes, the current frame and the animation's identity fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/PointsRT.h"
#include "editors/EditSession.h"
#include "editors/EditorState.h"
#include "editors/Undo3D.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using editors::TUndo3D;
using editors::UndoResult;
using editortest::MakeAnimation;

namespace {

// Every byte of every frame, to compare animations.
std::vector<std::vector<uint8_t>> FrameBytes(const core::TBoxList& list) {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < list.Count(); ++i) {
        const core::TBoxEx* f = list.GetFrame(i);
        // Copies each frame's raw point bytes, so two results compare equal only when the frame
        // count and every byte of every frame match.
        out.emplace_back(f->PointBytes(), f->PointBytes() + f->ByteSize());
    }
    return out;
}

int FilesIn(const std::string& folder) {
    std::error_code ec;
    // The error_code overload of exists does not throw, and a folder that was never created counts
    // as zero files, which is what tests expect before any swap file is written.
    if (!fs::exists(folder, ec))
        return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

class UndoTest : public editortest::EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // Naming the folder after the test keeps tests from sharing swap files; removing it first
        // stops leftovers from an earlier run from raising FilesIn counts.
        m_swapFolder = support::TempDir() + "/swap-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(m_swapFolder);
    }
    void TearDown() override {
        // The undo goes first, because destroying it deletes its own swap files, as
        // SwapFilesGetUniqueNamesAndGoWithTheHistory checks.
        m_undo.reset();
        fs::remove_all(m_swapFolder);
        EditorTest::TearDown();
    }
    void Open(int frames, int points, std::string swapFolder = {}) {
        m_animation = MakeAnimation(frames, points);
        State().Animation = m_animation.get();
        State().CurrentFrame = 0;
        editors::LoadCurrentFrame(State());
        // An empty swapFolder means the fixture's folder; the undo is built after the frame is
        // loaded because it works on State().
        m_undo = std::make_unique<TUndo3D>(State(), swapFolder.empty() ? m_swapFolder : swapFolder);
    }
    // What undo must never touch.
    struct Identity {
        std::string name, fileName;
        double date;
        bool modified;
    };
    // Taken just before Undo, so ExpectIdentity can check that a step restores frames without
    // reverting the name, file, date or modified flag set since.
    Identity IdentityOf() const {
        return {m_animation->Name, m_animation->FileName, m_animation->FileDate, m_animation->Modified};
    }
    void ExpectIdentity(const Identity& id) const {
        EXPECT_EQ(m_animation->Name, id.name);
        EXPECT_EQ(m_animation->FileName, id.fileName);
        EXPECT_EQ(m_animation->FileDate, id.date);
        EXPECT_EQ(m_animation->Modified, id.modified);
    }

    std::string m_swapFolder;
    std::unique_ptr<core::TBoxList> m_animation;
    std::unique_ptr<TUndo3D> m_undo;
};

TEST_F(UndoTest, PointsStepRestoresTheCurrentFrameOnly) {
    Open(3, 50);
    const auto before = FrameBytes(*m_animation);
    State().CurrentFrame = 1;
    editors::LoadCurrentFrame(State());
    // The step is pushed before the edit and marks the animation and the session as changed at
    // once.
    m_undo->PushPointsUndo("Move");
    EXPECT_TRUE(m_animation->Modified);
    EXPECT_TRUE(State().ChangedSinceOpen);
    State().Edited->GetPoint(5)->SetXYZ(100.0f, 200.0f, 0.0f);
    State().Edited->DeletePoint(7);
    editors::StoreEditedFrame(State());
    ASSERT_NE(FrameBytes(*m_animation), before);

    const auto id = IdentityOf();
    State().CurrentFrame = 2; // the user went on to another frame meanwhile
    // The points step remembers its frame, so undo returns to frame 1 even though frame 2 is
    // current, and no other frame's bytes change.
    EXPECT_EQ(m_undo->Undo(), UndoResult::Points);
    EXPECT_EQ(State().CurrentFrame, 1);
    EXPECT_EQ(FrameBytes(*m_animation), before);
    EXPECT_EQ(State().Edited->Count(), 50);
    EXPECT_FALSE(m_undo->CanUndo());
    ExpectIdentity(id);
}

TEST_F(UndoTest, InMemoryAnimationStepRestoresFramesIntoTheSameList) {
    Open(100, 20); // the largest animation kept in memory
    const auto before = FrameBytes(*m_animation);
    core::TBoxList* const object = m_animation.get();
    State().CurrentFrame = 40;
    m_undo->PushFramesUndo("Delete frame");
    // At 100 frames the snapshot stays in memory: no swap file, and AnimationSnapshot is set.
    EXPECT_EQ(FilesIn(m_swapFolder), 0);
    ASSERT_TRUE(m_undo->Item(0).AnimationSnapshot);
    for (int i = 0; i < 30; ++i)
        m_animation->Delete(10);
    m_animation->AddFrame(editortest::CircleFrame(3, 100.0f, 255));
    State().CurrentFrame = 70;
    m_animation->Name = "Renamed by Save";
    m_animation->Modified = false;

    const auto id = IdentityOf();
    EXPECT_EQ(m_undo->Undo(), UndoResult::Frames);
    // Frames are restored into the same TBoxList object, so the pointer held in State().Animation
    // stays valid.
    EXPECT_EQ(State().Animation, object);
    EXPECT_EQ(FrameBytes(*m_animation), before);
    EXPECT_EQ(State().CurrentFrame, 40);
    EXPECT_EQ(State().Edited->Count(), 20);
    ExpectIdentity(id);
}

TEST_F(UndoTest, SwappedAnimationStepRestoresFromItsFileAndDeletesIt) {
    // 101 and 1000 are the lowest and highest frame counts that go to a swap file.
    for (const int frames : {101, 1000}) {
        SCOPED_TRACE(frames);
        Open(frames, 10);
        const auto before = FrameBytes(*m_animation);
        State().CurrentFrame = frames - 1;
        m_undo->PushFramesUndo("Clear frame");
        ASSERT_EQ(m_undo->Count(), 1);
        const std::string swap = m_undo->Item(0).SwapFileName;
        EXPECT_FALSE(m_undo->Item(0).AnimationSnapshot);
        // rfind with start position 0 is a prefix test: the file lies in the swap folder and its
        // name begins with "Swap".
        EXPECT_EQ(swap.rfind(m_swapFolder + "Swap", 0), 0u);
        EXPECT_TRUE(fs::exists(swap));
        EXPECT_EQ(m_animation->FileName, "/shows/sample.lpc");
        EXPECT_EQ(m_animation->Name, "Sample");
        for (int i = 0; i < 5; ++i)
            m_animation->Delete(0);
        State().CurrentFrame = 3;

        const auto id = IdentityOf();
        EXPECT_EQ(m_undo->Undo(), UndoResult::Frames);
        EXPECT_EQ(FrameBytes(*m_animation), before);
        EXPECT_EQ(State().CurrentFrame, frames - 1);
        // Undoing the step deletes its swap file.
        EXPECT_FALSE(fs::exists(swap));
        ExpectIdentity(id);
    }
}

TEST_F(UndoTest, UndoAcrossPointsAndSwappedAnimationSteps) {
    Open(120, 30);
    const auto original = FrameBytes(*m_animation);
    m_undo->PushPointsUndo("Move");
    State().Edited->GetPoint(3)->SetXYZ(-5000.0f, 5000.0f, 0.0f);
    editors::StoreEditedFrame(State());
    const auto afterMove = FrameBytes(*m_animation);
    m_undo->PushFramesUndo("Add frame");
    m_animation->AddFrame(editortest::CircleFrame(4, 10.0f, 255));
    State().CurrentFrame = 120;
    editors::LoadCurrentFrame(State());
    m_undo->PushPointsUndo("Delete points");
    State().Edited->Clear();
    editors::StoreEditedFrame(State());

    EXPECT_EQ(m_undo->MenuCaption(), "Undo \"Delete points\"");
    // Steps are listed newest first, numbered from 1 and separated by CR LF; the menu caption
    // quotes only the newest.
    EXPECT_EQ(m_undo->ButtonHint(), "Undo\r\n1. Delete points\r\n2. Add frame\r\n3. Move");
    EXPECT_EQ(m_undo->Undo(), UndoResult::Points);
    // Undoing the points step gives frame 120 back the 4 points it had before Clear.
    EXPECT_EQ(m_animation->GetFrame(120)->Count(), 4);
    EXPECT_EQ(m_undo->Undo(), UndoResult::Frames);
    EXPECT_EQ(FrameBytes(*m_animation), afterMove);
    EXPECT_EQ(m_undo->Undo(), UndoResult::Points);
    EXPECT_EQ(FrameBytes(*m_animation), original);
    EXPECT_EQ(m_undo->Undo(), UndoResult::Empty);
    EXPECT_EQ(m_undo->MenuCaption(), "Undo");
    // Once every step is undone, no swap file is left.
    EXPECT_EQ(FilesIn(m_swapFolder), 0);
}

TEST_F(UndoTest, FailedSwapWriteClearsTheHistoryAndKeepsTheEdit) {
    // A file where the swap folder should be: no one, root included, can write below it.
    const std::string blocker = support::TempDir() + "/not-a-folder";
    { std::ofstream(blocker) << "x"; }
    // A file stands where a folder is needed, so nothing can be created below it and the swap
    // write fails.
    Open(150, 10, blocker + "/Temp/");
    m_undo->PushPointsUndo("Move");
    m_undo->PushPointsUndo("Recolor");
    int changes = 0;
    m_undo->OnChange = [&] { ++changes; };
    m_animation->Modified = false;

    m_undo->PushFramesUndo("Delete frame");
    m_animation->Delete(0); // the command goes on after its step

    // The failed push empties the whole history, including the two earlier points steps; it fires
    // OnChange and still marks the animation modified.
    EXPECT_EQ(m_undo->Count(), 0);
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(m_animation->Modified);
    EXPECT_EQ(m_animation->Count(), 149);
    EXPECT_EQ(m_undo->Undo(), UndoResult::Empty);
    fs::remove(blocker);
}

TEST_F(UndoTest, AnimationAboveTheSwapLimitEmptiesTheHistory) {
    // At 1001 frames the push writes no file and empties the history, but still marks the
    // animation modified.
    Open(1001, 1);
    m_undo->PushPointsUndo("Move");
    m_animation->Modified = false;
    m_undo->PushFramesUndo("Add frame");
    EXPECT_FALSE(m_undo->CanUndo());
    EXPECT_TRUE(m_animation->Modified);
    EXPECT_EQ(FilesIn(m_swapFolder), 0);
    // The toolbar glyph switches to the large form at 1000.
    EXPECT_EQ(TUndo3D::UndoGlyph(999), TUndo3D::GlyphUndo);
    EXPECT_EQ(TUndo3D::UndoGlyph(1000), TUndo3D::GlyphUndoLarge);
}

TEST_F(UndoTest, EleventhStepDropsTheOldestAndItsSwapFile) {
    Open(101, 2);
    m_undo->PushFramesUndo("Step 1");
    const std::string oldest = m_undo->Item(0).SwapFileName;
    // Eleven pushes against MaxSteps drop Step 1, delete its swap file and renumber the hint so
    // that Step 2 is tenth.
    for (int i = 2; i <= 11; ++i)
        m_undo->PushPointsUndo("Step " + std::to_string(i));
    EXPECT_EQ(m_undo->Count(), TUndo3D::MaxSteps);
    EXPECT_EQ(m_undo->Item(0).Description, "Step 2");
    EXPECT_FALSE(fs::exists(oldest));
    const std::string hint = m_undo->ButtonHint();
    EXPECT_NE(hint.find("10. Step 2"), std::string::npos);
    EXPECT_EQ(hint.find("Step 1\r"), std::string::npos);
}

TEST_F(UndoTest, SwapFilesGetUniqueNamesAndGoWithTheHistory) {
    Open(101, 2);
    m_undo->PushFramesUndo("A");
    m_undo->PushFramesUndo("B");
    m_undo->PushFramesUndo("C");
    EXPECT_NE(m_undo->Item(0).SwapFileName, m_undo->Item(1).SwapFileName);
    EXPECT_NE(m_undo->Item(1).SwapFileName, m_undo->Item(2).SwapFileName);
    EXPECT_EQ(FilesIn(m_swapFolder), 3);
    // A name that is taken is never given again.
    const std::string next = m_undo->NewSwapFileName();
    // The name handed out is not yet on disk.
    EXPECT_FALSE(fs::exists(next));

    m_undo->ClearUndo();
    // ClearUndo deletes every swap file, and the test expects Modified to be false afterwards.
    EXPECT_FALSE(m_animation->Modified);
    EXPECT_EQ(FilesIn(m_swapFolder), 0);
    m_undo->PushFramesUndo("D");
    // Destroying the undo deletes the swap file of the step still held.
    m_undo.reset(); // the editor closes
    EXPECT_EQ(FilesIn(m_swapFolder), 0);
}

TEST_F(UndoTest, MissingOrDamagedSwapFileLeavesTheAnimation) {
    Open(110, 5);
    m_undo->PushFramesUndo("Delete frame");
    m_undo->PushFramesUndo("Delete frame");
    m_animation->Delete(0);
    const auto now = FrameBytes(*m_animation);
    // The newest step's file is removed and the oldest one's is overwritten with text that is not
    // a swap record.
    fs::remove(m_undo->Item(1).SwapFileName);
    { std::ofstream(m_undo->Item(0).SwapFileName, std::ios::trunc) << "Hello cracker, be easy, mail me\0garbage"; }
    State().CurrentFrame = 500;
    // Each undo still reports Frames and uses up its step, but leaves the frames as they were; the
    // out-of-range current frame 500 ends at 0.
    EXPECT_EQ(m_undo->Undo(), UndoResult::Frames);
    EXPECT_EQ(FrameBytes(*m_animation), now);
    EXPECT_EQ(m_undo->Undo(), UndoResult::Frames);
    EXPECT_EQ(FrameBytes(*m_animation), now);
    EXPECT_FALSE(m_undo->CanUndo());
    EXPECT_EQ(State().CurrentFrame, 0);
}

TEST_F(UndoTest, StaleFrameIndexIsClamped) {
    Open(8, 5);
    State().CurrentFrame = 7;
    editors::LoadCurrentFrame(State());
    m_undo->PushPointsUndo("Move");
    // The frame set can shrink after a points step was recorded; its frame index must still land on a
    // frame of the animation.
    while (m_animation->Count() > 3)
        m_animation->Delete(0);
    EXPECT_EQ(m_undo->Undo(), UndoResult::Points);
    // The recorded frame 7 is clamped to 2, the last of the 3 frames left, and that frame gets
    // back its 5 points.
    EXPECT_EQ(State().CurrentFrame, 2);
    EXPECT_EQ(m_animation->GetFrame(2)->Count(), 5);
}

TEST_F(UndoTest, NoAnimationDoesNothing) {
    TUndo3D undo(State(), m_swapFolder);
    // With no animation, Undo reports NoAnimation and a push records nothing.
    EXPECT_EQ(undo.Undo(), UndoResult::NoAnimation);
    undo.PushFramesUndo("Add frame");
    EXPECT_EQ(undo.Count(), 0);
}

} // namespace
