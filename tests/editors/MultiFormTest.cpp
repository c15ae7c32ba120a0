/*
 * Tests the TMultiForm point tools (joint points, remove online points, disjoint points and
 * visible density) through a TToolHost. Each fixture test loads frames, queues a script with
 * Dialogs->ExpectForm, then calls the matching Show*Tool routine. The script drives the form's
 * spin boxes and their user-click handlers and ends with OK or Cancel. Afterwards the test checks
 * the edited points, the stored frames and the undo list that the fixture shares with the host.
 * The form's remembered position is static and is cleared before each test; the screenshot test
 * builds the editor state by hand instead.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/EditorState.h"
#include "editors/MultiFR.h"
#include "editors/ToolHostRT.h"
#include "tests/editors/ToolsFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/Screenshots.h"
#include "widgets/GSpinRT.h"

namespace {

using editors::PointTool;
using editors::TMultiForm;
using editortest::ExpectPoints;
using editortest::Pt;

// Every field of two frames' points.
void ExpectSameFrame(const std::vector<Pt>& actual, const std::vector<Pt>& expected) {
    // Sizes are asserted first so the loop never indexes past either vector; only X, Y and Colour
    // are compared, so Z and selection may differ.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_FLOAT_EQ(actual[i].X, expected[i].X);
        EXPECT_FLOAT_EQ(actual[i].Y, expected[i].Y);
        EXPECT_EQ(actual[i].Colour, expected[i].Colour);
    }
}

// Adds to the tools fixture a host built on the fixture's state and undo list, the scripted dialog
// queue and a count of canvas refreshes.
class MultiFormTest : public editortest::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        Host = std::make_unique<editors::TToolHost>(State(), *Undo);
        // Counts each canvas refresh the host asks for; the cancel test needs at least one.
        Host->RefreshCanvas = [this] { ++Refreshes; };
        // The saved position is static and would otherwise carry over from an earlier test into
        // the (-1, -1) check.
        TMultiForm::ResetSavedPosition();
    }
    void TearDown() override {
        // The host is released before the base fixture tears down the state and undo list it was
        // built on.
        Host.reset();
        ToolsTest::TearDown();
    }

    std::unique_ptr<editors::TToolHost> Host;
    support::ScopedScriptedDialogs Dialogs;
    int Refreshes = 0;
};

// A blank jump of 100 units after point 1, and a longer one after point 3.
const std::vector<Pt> JumpFrame = {{0, 0, 0},      {1000, 0, 255},  {1000, 100, 0}, {2000, 100, 0x00FF00},
                                   {5000, 100, 0}, {6000, 100, 255}};

// Threshold 101 joins the 100-unit jump after point 1: the lit point at (1000, 0) and the blank
// point at (1000, 100) become one lit point at (1000, 100). The 3000-unit jump after point 3 stays
// above every threshold tried.
TEST_F(MultiFormTest, JointPointsRemovesShortBlankJumpsAndUndoRestores) {
    struct Case {
        int threshold;
        int removed;
        std::vector<Pt> expected;
    } cases[] = {
        {0, 0, JumpFrame},
        {100, 0, JumpFrame}, // the distance must be below the threshold
        {101, 1, {{0, 0, 0}, {1000, 100, 255}, {2000, 100, 0x00FF00}, {5000, 100, 0}, {6000, 100, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        // Each case reloads the frame, so a join from the case before does not carry over.
        LoadFrames({JumpFrame});
        QString label;
        Dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = static_cast<TMultiForm&>(dialog);
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Joint points"));
            EXPECT_EQ(form.lbRem->text(), QStringLiteral("Removed points: 0"));
            form.seJoint->SetValue(c.threshold);
            form.seJointUserClick();
            // A second pass starts from the opening points again.
            form.seJointUserClick();
            // Read after the second pass: with threshold 101 it still says 1, not 2, since the
            // count is taken against the opening points.
            label = form.lbRem->text();
            form.bbOk->click();
        });
        // OK makes the routine return true and writes the result into the stored frame as well as
        // the edited points.
        EXPECT_TRUE(editors::ShowJointPointsTool(*Host));
        EXPECT_EQ(label, QStringLiteral("Removed points: %1").arg(c.removed));
        ExpectPoints(Edited(), c.expected);
        ExpectSameFrame(Stored(0), c.expected);
        // Two passes inside the dialog still give a single undo entry.
        ASSERT_EQ(Undo->Count(), 1);
        EXPECT_EQ(Undo->Item(0).Description, "Joint points");
        // Undo reports a points change and puts the stored frame back to the opening points.
        EXPECT_EQ(Undo->Undo(), editors::UndoResult::Points);
        ExpectSameFrame(Stored(0), JumpFrame);
    }
}

TEST_F(MultiFormTest, CancelRestoresTheOpeningPointsOfEveryTool) {
    // Every tool changes this frame: a short jump, a point on a line, lit points, long lines.
    const std::vector<Pt> frame = {{0, 0, 0}, {500, 0, 255}, {1000, 0, 255}, {1000, 100, 0}, {2000, 100, 0x00FF00}};
    using Open = bool (*)(editors::TToolHost&, QWidget*);
    const Open routines[] = {editors::ShowJointPointsTool, editors::ShowRemoveOnlinePointsTool,
                             editors::ShowDisjointPointsTool, editors::ShowVisibleDensityTool};
    for (Open open : routines) {
        LoadFrames({frame});
        Dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = static_cast<TMultiForm&>(dialog);
            // All three spins are set whatever the tool; only the handler of the opened tool is
            // then run.
            form.seJoint->SetValue(500);
            form.seRem->SetValue(5);
            form.seDens->SetValue(512);
            switch (form.Tool()) {
            case PointTool::Joint:
                form.seJointUserClick();
                break;
            case PointTool::RemoveOnline:
                form.seRemUserClick();
                break;
            case PointTool::Disjoint:
                form.sePointUserClick();
                break;
            case PointTool::VisibleDensity:
                form.seDensUserClick();
                break;
            }
            // Proves the pass changed the point count, so the restore after Cancel is actually
            // tested.
            EXPECT_NE(Edited().Count(), static_cast<int>(frame.size()));
            form.bbCancel->click();
        });
        // Cancel makes the routine return false.
        EXPECT_FALSE(open(*Host, nullptr));
        ExpectPoints(Edited(), frame);
        ExpectSameFrame(Stored(0), frame);
        // A cancelled run still leaves one undo entry; it is cleared so the next routine counts
        // from zero.
        EXPECT_EQ(Undo->Count(), 1);
        Undo->ClearUndo();
    }
    EXPECT_GT(Refreshes, 0);
}

TEST_F(MultiFormTest, DisjointPointsDoublesTheSelectedVisiblePoints) {
    std::vector<Pt> frame;
    // The fourth field marks points 2, 5 and 7 as selected; point 0 is blank and the rest are lit.
    for (int i = 0; i < 10; ++i)
        frame.push_back({1000.0f * static_cast<float>(i), 0, i == 0 ? 0 : 255, i == 2 || i == 5 || i == 7});
    LoadFrames({frame});
    Dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = static_cast<TMultiForm&>(dialog);
        // The default stretch of 32 puts the two halves 16 units either side of the dot.
        EXPECT_EQ(form.sePoint->IntValue(), 32);
        // The pass has already run when the form opens: each of the 3 selected points became two,
        // so 10 + 3 = 13.
        ASSERT_EQ(Edited().Count(), 13);
        // Each selected dot: a blank move to -16 on every axis, then the lit point at +16.
        const core::T3Point& blank = *Edited().GetPoint(2);
        const core::T3Point& lit = *Edited().GetPoint(3);
        EXPECT_EQ(blank.Colour, 0);
        EXPECT_FLOAT_EQ(blank.X, 2000 - 16);
        EXPECT_FLOAT_EQ(blank.Y, -16);
        EXPECT_FLOAT_EQ(blank.Z, -16);
        EXPECT_EQ(lit.Colour, 255);
        EXPECT_FLOAT_EQ(lit.X, 2000 + 16);
        EXPECT_FLOAT_EQ(lit.Z, 16);
        EXPECT_TRUE(blank.Selected && lit.Selected);
        // Index 4 holds the original point 3, pushed up by the one extra point that point 2's
        // doubling added ahead of it.
        EXPECT_FLOAT_EQ(Edited().GetPoint(4)->X, 3000); // unselected: kept as it is

        // No axis: the stretch is off and the points are doubled in place.
        form.cbSX->click();
        form.cbSY->click();
        form.cbSZ->click();
        // Unticking all three axes disables the stretch spin.
        EXPECT_FALSE(form.sePoint->isEnabled());
        ASSERT_EQ(Edited().Count(), 13);
        // In-place doubling keeps the count at 13, with both halves at the dot's X of 2000 and the
        // first still blank.
        EXPECT_FLOAT_EQ(Edited().GetPoint(2)->X, 2000);
        EXPECT_EQ(Edited().GetPoint(2)->Colour, 0);
        EXPECT_FLOAT_EQ(Edited().GetPoint(3)->X, 2000);
        form.bbOk->click();
    });
    // OK writes the 13 points to the stored frame; undoing the "Make point frame" entry brings
    // back the 10 points.
    EXPECT_TRUE(editors::ShowDisjointPointsTool(*Host));
    EXPECT_EQ(Stored(0).size(), 13u);
    EXPECT_EQ(Undo->Item(0).Description, "Make point frame");
    Undo->Undo();
    ExpectSameFrame(Stored(0), frame);
}

// Point (2000, 3) is 3 units off the line through its neighbours, below the tolerance of 5, while
// the turn at (3000, 0) is a real corner.
TEST_F(MultiFormTest, RemoveOnlinePointsSmoothsOnlyWhenTicked) {
    const std::vector<Pt> frame = {{0, 0, 0},      {1000, 0, 255},    {2000, 3, 255},
                                   {3000, 0, 255}, {3000, 1000, 255}, {3000, 2000, 255}};
    std::vector<Pt> unsmoothed;
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        LoadFrames({frame});
        // The expected points come from running the same list operations on a clone with the spin
        // values, so the form is checked against them within 0.001.
        auto expected = Edited().Clone();
        if (smooth)
            expected->SmoothCorners(3, 180.0f, 1.0f);
        expected->Simplify(5.0f);
        Dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = static_cast<TMultiForm&>(dialog);
            form.sePreSmooth->SetValue(3);
            // The check box of the pre-smooth spin decides whether corners are smoothed before the
            // simplify pass.
            form.sePreSmooth->SetChecked(smooth);
            form.seRem->SetValue(5);
            form.seRemUserClick();
            form.bbOk->click();
        });
        EXPECT_TRUE(editors::ShowRemoveOnlinePointsTool(*Host));
        ExpectPoints(Edited(), editortest::PointsOf(*expected), 0.001f);
        if (!smooth) {
            EXPECT_EQ(Edited().Count(), 3); // the corner stays
            // The unsmoothed run comes first in the loop, so its points are ready when the
            // smoothed run compares.
            unsmoothed = editortest::PointsOf(Edited());
        } else {
            const std::vector<Pt> smoothed = editortest::PointsOf(Edited());
            bool differs = smoothed.size() != unsmoothed.size();
            for (size_t i = 0; !differs && i < smoothed.size(); ++i)
                differs = smoothed[i].X != unsmoothed[i].X || smoothed[i].Y != unsmoothed[i].Y;
            // Smoothing must change the count or some coordinate of the result.
            EXPECT_TRUE(differs);
        }
        // Undoing each run lets the next one start from the same stored frame.
        EXPECT_EQ(Undo->Undo(), editors::UndoResult::Points);
        ExpectSameFrame(Stored(0), frame);
    }
}

// The frame is a blank origin followed by two lit 4096-unit lines. With step 1024 each line splits
// into four, so 3 + 2 × 3 = 9 points. Frames 2 to 5 are selected, and frame 3 changes while the
// form is open.
TEST_F(MultiFormTest, VisibleDensityThinsTheSelectedRangeOnOkAndUndoesAsOneStep) {
    const std::vector<Pt> frame = {{0, 0, 0}, {4096, 0, 255}, {4096, 4096, 255}};
    LoadFrames({frame, frame, frame, frame, frame, frame, {{100, 100, 255}}}, 3);
    Host->FirstSelectedFrame = 2;
    Host->LastSelectedFrame = 5;
    Dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = static_cast<TMultiForm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Visible density"));
        // The density page opens with the point display switch on.
        EXPECT_TRUE(form.sbPnt->isChecked());
        // The default step of 2048 halves each 4096 line: one point more on each.
        EXPECT_EQ(Stored(3).size(), 5u);
        form.seDens->SetValue(1024);
        form.seDensUserClick();
        EXPECT_EQ(Edited().Count(), 9);
        // Frame 2 is inside the range but keeps 3 points until OK; only the edited frame changes
        // during the dialog.
        EXPECT_EQ(Stored(2).size(), 3u);
        form.bbOk->click();
    });
    EXPECT_TRUE(editors::ShowVisibleDensityTool(*Host));
    for (int f = 0; f < 7; ++f) {
        SCOPED_TRACE(f);
        const std::vector<Pt> stored = Stored(f);
        // Frames 0 and 1 lie before the range and keep 3 points; frame 6 lies after it and keeps
        // its single point.
        EXPECT_EQ(stored.size(), f < 2 ? 3u : f < 6 ? 9u : 1u);
    }
    const std::vector<Pt> thinned = Stored(4);
    // With step 1024, point 2 is (2048, 0) and point 6 is (4096, 2048), both lit.
    EXPECT_FLOAT_EQ(thinned[2].X, 2048);
    EXPECT_EQ(thinned[2].Colour, 255);
    EXPECT_FLOAT_EQ(thinned[6].Y, 2048);
    ASSERT_EQ(Undo->Count(), 1);
    EXPECT_EQ(Undo->Item(0).Description, "Vectorize");
    // One undo of kind Frames restores every range frame and the edited points.
    EXPECT_EQ(Undo->Undo(), editors::UndoResult::Frames);
    for (int f = 0; f < 6; ++f)
        ExpectSameFrame(Stored(f), frame);
    ExpectPoints(Edited(), frame);

    // A frame of one point is left alone.
    State().CurrentFrame = 6;
    editors::LoadCurrentFrame(State());
    Host->FirstSelectedFrame = Host->LastSelectedFrame = 6;
    Dialogs->ExpectForm([](QDialog& dialog) { static_cast<TMultiForm&>(dialog).bbOk->click(); });
    EXPECT_TRUE(editors::ShowVisibleDensityTool(*Host));
    EXPECT_EQ(Stored(6).size(), 1u);
    // A one-point frame still records a "Vectorize" entry even though nothing changes.
    EXPECT_EQ(Undo->Item(0).Description, "Vectorize");
}

// The switches start from ShowPoints and ShowBlanking, and each click calls the matching setter
// and RepaintCanvas once. The position is remembered statically and reused by the next form of any
// tool.
TEST_F(MultiFormTest, DisplaySwitchesAndTheRememberedPosition) {
    bool points = false, blanking = true;
    int repaints = 0;
    Host->ShowPoints = [&] { return points; };
    Host->SetShowPoints = [&](bool on) { points = on; };
    Host->ShowBlanking = [&] { return blanking; };
    Host->SetShowBlanking = [&](bool on) { blanking = on; };
    Host->RepaintCanvas = [&] { ++repaints; };
    LoadFrames({JumpFrame});
    // (-1, -1) means no position has been saved.
    EXPECT_EQ(TMultiForm::SavedPosition(), QPoint(-1, -1));
    {
        TMultiForm form(*Host, PointTool::Joint);
        EXPECT_FALSE(form.sbPnt->isChecked());
        EXPECT_TRUE(form.sbShowBlanking->isChecked());
        form.sbPnt->click();
        form.sbShowBlanking->click();
        EXPECT_TRUE(points);
        EXPECT_FALSE(blanking);
        EXPECT_EQ(repaints, 2);
        form.move(123, 45);
        form.reject();
    }
    // The position the form was moved to is remembered once the form is gone.
    EXPECT_EQ(TMultiForm::SavedPosition(), QPoint(123, 45));
    TMultiForm again(*Host, PointTool::Disjoint);
    // A form for another tool opens at the same place.
    EXPECT_EQ(again.pos(), QPoint(123, 45));
    again.reject();
}

// The disjoin page on a cue of circles, the points drawn as short lines.
TEST(Screens, TMultiForm) {
    core::InitFrameUnit();
    editors::CreateEditorState();
    editors::TEditorState& state = editors::EditorState();
    auto animation = editortest::MakeAnimation(4, 60);
    state.Animation = animation.get();
    state.CurrentFrame = 1;
    editors::LoadCurrentFrame(state);
    {
        // The undo list and host are scoped so they are gone before DestroyEditorState.
        editors::TUndo3D undo(state, ::testing::TempDir());
        editors::TToolHost host(state, undo);
        TMultiForm form(host, PointTool::Disjoint);
        form.sePoint->SetValue(120);
        // setChecked is not a click, so the pass is run directly by sePointUserClick afterwards.
        form.cbSZ->setChecked(false);
        form.sePointUserClick();
        form.show();
        // An empty result from SaveScreenshot counts as a failure.
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TMultiForm")).isEmpty());
        EXPECT_EQ(state.Edited->Count(), 119);
        form.reject();
    }
    editors::DestroyEditorState();
}

} // namespace
