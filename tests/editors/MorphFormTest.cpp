/*
 * Tests the morph window on a six-frame, 12-point animation loaded into the editor state. The
 * window picks the current and next frames as start and finish and sets a frame count. On OK it
 * replaces the frames between them with the generated ones and records one undo step; Cancel
 * leaves everything as it was. Other tests cover copying to the clipboard, dragging the corners
 * and the brightness sliders, and a screenshot on a cue of large circles.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/EditorState.h"
#include "editors/MorphFR.h"
#include "editors/Undo3D.h"
#include "platform/os/Clipboard.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/support/Screenshots.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/RotatorRT.h"

namespace {

using editors::TMorphForm;
using editortest::MakeAnimation;

// The fixture's state points at an animation it owns, and the undo history keeps its files in the
// test's temporary directory.
class MorphFormTest : public editortest::EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        m_animation = MakeAnimation(6, 12);
        State().Animation = m_animation.get();
        m_undo = std::make_unique<editors::TUndo3D>(State(), ::testing::TempDir());
    }
    void TearDown() override {
        // The form holds the undo history and the undo holds the state, so they are released in
        // that order, before the state itself is destroyed.
        m_form.reset();
        m_undo.reset();
        EditorTest::TearDown();
    }
    TMorphForm& Open(int current) {
        // The current frame has to be loaded before the form is built, because the form takes its
        // start and finish columns from it.
        State().CurrentFrame = current;
        editors::LoadCurrentFrame(State());
        m_form = std::make_unique<TMorphForm>(State(), *m_undo);
        return *m_form;
    }
    // The X of every point of a frame, to compare frames point by point.
    static std::vector<float> Xs(const core::TBoxEx& box) {
        core::TCadr cadr;
        box.ExtractCadr(&cadr);
        std::vector<float> xs;
        for (int i = 1; i <= cadr.Count(); ++i)
            xs.push_back(cadr.Point(i).X);
        return xs;
    }

    std::unique_ptr<core::TBoxList> m_animation;
    std::unique_ptr<editors::TUndo3D> m_undo;
    std::unique_ptr<TMorphForm> m_form;
};

TEST_F(MorphFormTest, PicksCurrentAndNextFrameAndSetsTheFrameCount) {
    TMorphForm& form = Open(2);
    EXPECT_EQ(form.DGA->Col(), 2);
    EXPECT_EQ(form.DGB->Col(), 3);
    // The count follows the gap between the chosen frames: 3 for frames 2 and 3, then 5 for frames
    // 2 and 5 below, while the same frame gets the default.
    EXPECT_EQ(form.seMax->IntValue(), 3);
    EXPECT_TRUE(form.sbCOpy->isEnabled());
    EXPECT_EQ(form.lbSrcCount->text(), QStringLiteral("Total points: 12"));
    form.DGB->SetCol(2);
    form.DGBClick();
    EXPECT_EQ(form.seMax->IntValue(), TMorphForm::DefaultFrameCount);
    form.DGB->SetCol(5);
    form.DGBClick();
    EXPECT_EQ(form.seMax->IntValue(), 5);
}

TEST_F(MorphFormTest, OkReplacesTheFramesBetweenAndUndoBringsThemBack) {
    struct Case {
        int start, finish, frames, expectedCount;
    } cases[] = {
        {1, 2, 3, 7},   // one frame inserted between neighbours
        {1, 4, 6, 8},   // two frames replaced by four
        {4, 1, 6, 8},   // reversed: still runs from frame 1 to frame 4
        {2, 2, 4, 10},  // the same frame: all generated frames follow it
    };
    for (const Case& c : cases) {
        // Encodes the pair as two digits, for example 14 for frame 1 to frame 4.
        SCOPED_TRACE(c.start * 10 + c.finish);
        const int lo = std::min(c.start, c.finish), hi = std::max(c.start, c.finish);
        const std::vector<float> first = Xs(*m_animation->GetFrame(lo));
        const std::vector<float> last = Xs(*m_animation->GetFrame(hi));
        const std::vector<float> frame4 = Xs(*m_animation->GetFrame(4));
        // Each case replaces the previous form, and the undo at the end of the case returns the
        // animation to six frames, so every case starts from the same frames.
        TMorphForm& form = Open(0);
        form.DGA->SetCol(c.start);
        form.DGAClick();
        form.DGB->SetCol(c.finish);
        form.DGBClick();
        form.seMax->SetValue(c.frames);
        form.bbOKClick();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        // When start and finish differ, the count is 6 minus the frames lo..hi plus the generated
        // frames: 6 - 2 + 3 = 7 and 6 - 4 + 6 = 8.
        ASSERT_EQ(m_animation->Count(), c.expectedCount);
        // After OK the generated frames belong to the animation, so the form's own list is empty.
        EXPECT_EQ(form.Generated().Count(), 0);
        if (c.start != c.finish) {
            EXPECT_EQ(Xs(*m_animation->GetFrame(lo)), first);
            // The last generated frame is the old finish, so the run ends exactly on it.
            EXPECT_EQ(Xs(*m_animation->GetFrame(lo + c.frames - 1)), last);
            // The frame after the start is one step on the way to the finish.
            const std::vector<float> step = Xs(*m_animation->GetFrame(lo + 1));
            EXPECT_NE(step, first);
            EXPECT_NE(step, last);
        } else {
            EXPECT_EQ(Xs(*m_animation->GetFrame(3)), Xs(*m_animation->GetFrame(2)));
        }
        ASSERT_EQ(m_undo->Count(), 1);
        EXPECT_EQ(m_undo->Item(0).Description, "Animate");
        EXPECT_EQ(m_undo->Undo(), editors::UndoResult::Frames);
        EXPECT_EQ(m_animation->Count(), 6);
        // Frame 4 lies inside the replaced range in two of the cases, so this checks that undo
        // restored its points.
        EXPECT_EQ(Xs(*m_animation->GetFrame(4)), frame4);
    }
}

TEST_F(MorphFormTest, CancelChangesNothingAndCopyPutsTheFramesOnTheClipboard) {
    TMorphForm& form = Open(0);
    form.bbCancel->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(m_animation->Count(), 6);
    EXPECT_EQ(m_undo->Count(), 0);

    // The memory clipboard is installed before the formats are registered, so the copy and the
    // paste below find them.
    auto clipboard = os::CreateMemoryClipboard();
    os::SetClipboard(clipboard.get());
    core::RegisterClipboardFormats();
    form.sbCOpyClick();
    // Frames 0 and 1 give the count 3, and the copy generates those frames without touching the
    // animation or the undo history.
    EXPECT_EQ(form.Generated().Count(), 3);
    core::TBoxList pasted;
    ASSERT_TRUE(pasted.PasteFromClipboard());
    EXPECT_EQ(pasted.Count(), 3);
    EXPECT_EQ(m_undo->Count(), 0);
    // The clipboard is cleared before the memory clipboard is freed at the end of the scope.
    os::SetClipboard(nullptr);
}

TEST_F(MorphFormTest, CornersDragInsideTheSquareAndRightClickRestoresThem) {
    TMorphForm& form = Open(0);
    form.show();
    // Corner handles sit 4 px in from the view's edge, so (259, 259) is corner 2 at the square's
    // far corner.
    QTest::mousePress(form.PBA, Qt::LeftButton, {}, QPoint(4 + 255, 4 + 255));
    EXPECT_EQ(form.DraggedCorner(), 2);
    // Sent directly with the left button still held, so the view treats it as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, -20), QPointF(300, -20), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(form.PBA, &move);
    // The drag target (300, -20) lies outside the square and is clamped to its edge, giving {255,
    // 0}.
    EXPECT_EQ(form.Engine().Side(editors::MorphEnd::Start).Corners[2], (editors::TCorner{255, 0}));
    QTest::mouseRelease(form.PBA, Qt::LeftButton, {}, QPoint(300, 0));
    EXPECT_EQ(form.DraggedCorner(), -1);
    // A right click anywhere puts all four corners back to their defaults.
    QTest::mousePress(form.PBA, Qt::RightButton, {}, QPoint(100, 100));
    EXPECT_EQ(form.Engine().Side(editors::MorphEnd::Start).Corners, editors::DefaultCorners);
}

TEST_F(MorphFormTest, BrightnessSlidersSetTheirSideByTheUsersHand) {
    TMorphForm& form = Open(0);
    form.show();
    const auto brightness = [&](editors::MorphEnd end) { return form.Engine().Side(end).Brightness; };
    EXPECT_EQ(form.seBrightA->Max(), 100);
    EXPECT_EQ(form.seBrightA->Value(), 100);
    EXPECT_TRUE(form.seBrightA->Gradient());
    // Grabbing forces a layout, so that TrackRect and CaptionRect return real geometry.
    form.seBrightA->grab(); // lays the slider out
    const ui::TRect track = form.seBrightA->TrackRect();
    // The left end of the track is 0, and only the start side changes; the finish stays at 100.
    QTest::mouseClick(form.seBrightA, Qt::LeftButton, {}, QPoint(track.Left, (track.Top + track.Bottom) / 2));
    EXPECT_EQ(brightness(editors::MorphEnd::Start), 0);
    EXPECT_EQ(brightness(editors::MorphEnd::Finish), 100);
    // A click on the caption puts the default back.
    const ui::TRect caption = form.seBrightA->CaptionRect();
    QTest::mouseClick(form.seBrightA, Qt::LeftButton, {},
                      QPoint((caption.Left + caption.Right) / 2, (caption.Top + caption.Bottom) / 2));
    EXPECT_EQ(brightness(editors::MorphEnd::Start), 100);
}

// The window on a cue of growing circles of imported size (the last one reaching the frame range's edge):
// the start frame warped, the finish rotated, the preview halfway.
TEST(Screens, TMorphForm) {
    // There is no fixture here, so the frame unit and the state are set up in the test and the
    // state is destroyed at its end.
    core::InitFrameUnit();
    editors::CreateEditorState();
    editors::TEditorState& state = editors::EditorState();
    auto animation = std::make_unique<core::TBoxList>();
    // The radius grows by 2000 per frame from 18000, so frame 7 has radius 32000, close to the
    // range's edge at 32768.
    for (int f = 0; f < 8; ++f)
        animation->AddFrame(
            editortest::CircleFrame(60, 18000.0f + 2000.0f * static_cast<float>(f), 0x0000FF << ((f % 3) * 8)));
    state.Animation = animation.get();
    state.CurrentFrame = 1;
    editors::LoadCurrentFrame(state);
    {
        // The undo history and the form live in this block, so both are gone before
        // DestroyEditorState.
        editors::TUndo3D undo(state, ::testing::TempDir());
        TMorphForm form(state, undo);
        form.DGB->SetCol(6);
        form.DGBClick();
        form.Engine().Side(editors::MorphEnd::Start).Corners[3] = {200, 40};
        form.seRB->SetValue(90);
        form.sePos->SetValue(4);
        form.DrawAll();
        form.show();
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TMorphForm")).isEmpty());
        // Frame 1 to frame 6 gives the count 7, the same gap-plus-two rule as 3 for frames 2 and
        // 3.
        EXPECT_EQ(form.seMax->IntValue(), 7);
    }
    editors::DestroyEditorState();
}

} // namespace
