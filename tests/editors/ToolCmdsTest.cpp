/*
 * Tests the point-editing commands of TEditTools through the ToolsTest fixture. Each test loads
 * frames of points, then drives the tools with key presses, mouse events or direct command calls.
 * It checks the edited frame, the frame as stored in the animation, the status-line and dialog
 * messages, and the undo stack. Some tests replace process-wide state (the clipboard, the log
 * hook, the transform list), and each one puts that state back before it ends so later tests see
 * the defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LogRT.h"
#include "core/PointsRT.h"
#include "editors/ToolsRT.h"
#include "editors/TransformListRT.h"
#include "platform/os/Clipboard.h"
#include "platform/os/IniFile.h"
#include "platform/os/MessageService.h"
#include "tests/support/RecordingMessages.h"
#include "tests/editors/ToolsFixture.h"

using editors::ssAlt;
using editors::ssCtrl;
using editors::ssShift;
using editors::TEditTools;
using editortest::ExpectPoints;
using editortest::PointsOf;
using editortest::Pt;
namespace VK = editors::VK;

namespace {

// Two lit runs: 0 blank lead, 1-2 lit, 3 blank lead, 4-5 lit.
const std::vector<Pt> TwoRuns = {{0, 0, 0},     {1000, 0, 255},        {1000, 1000, 255},
                                 {-2000, 0, 0}, {-2000, 2000, 0xFF00}, {-3000, 2000, 0xFF00}};

// Adds two checks to the fixture. ExpectUndoRestores performs an undo itself, so call it only
// after the step under test and only once per step.
class ToolCmdsTest : public editortest::ToolsTest {
protected:
    // The command was refused with an information box, not on the status line.
    void ExpectRefusedWith(const std::string& text) {
        // Last() returns the newest recorded message, so call this directly after the refused
        // command, before anything else can show a box.
        const support::RecordingMessages::Message shown = support::Messages().Last();
        EXPECT_EQ(shown.source, support::RecordingMessages::Source::Dialog);
        EXPECT_EQ(shown.kind, os::mtInformation);
        EXPECT_EQ(shown.buttons, os::mbOK);
        EXPECT_EQ(shown.TextUtf8(), text);
        // Passes when the status line is empty or its latest line is different text, which shows
        // the refusal went only to the dialog.
        EXPECT_TRUE(Messages.empty() || Messages.back() != text) << "not on the status line";
    }
    // Undo brings back exactly the points the frame had before the command.
    void ExpectUndoRestores(const std::vector<Pt>& before) {
        // An assertion here stops the test when no undo step exists, instead of comparing against
        // points that never changed.
        ASSERT_TRUE(Undo->CanUndo());
        Undo->Undo();
        // The count is checked first so before[i] is never read past its end. Only X, Y and colour
        // are compared, so callers may leave selection flags out of the expected points.
        ASSERT_EQ(Edited().Count(), static_cast<int>(before.size()));
        for (int i = 0; i < Edited().Count(); ++i) {
            EXPECT_FLOAT_EQ(Edited().GetPoint(i)->X, before[static_cast<size_t>(i)].X);
            EXPECT_FLOAT_EQ(Edited().GetPoint(i)->Y, before[static_cast<size_t>(i)].Y);
            EXPECT_EQ(Edited().GetPoint(i)->Colour, before[static_cast<size_t>(i)].Colour);
        }
    }
};

// Each letter pressed with no shift state must set ToolMode to its paired number and post that
// mode's hint. The numbers are taken as they stand.
TEST_F(ToolCmdsTest, LetterKeysChooseTools) {
    LoadFrames({TwoRuns});
    const std::pair<char, int32_t> table[] = {{'A', 19}, {'B', 26}, {'C', 2},  {'D', 18}, {'E', 9},
                                              {'F', 8},  {'G', 25}, {'M', 12}, {'N', 7},  {'O', 11},
                                              {'P', 0},  {'R', 17}, {'S', 16}, {'T', 10}, {'Y', 27}};
    for (const auto& [key, mode] : table) {
        SCOPED_TRACE(std::string(1, key));
        EXPECT_TRUE(Tools->KeyDown(key, 0));
        EXPECT_EQ(State().ToolMode, mode);
        EXPECT_EQ(Messages.back(), TEditTools::ToolModeHint(mode));
    }
    // An unbound letter, Ctrl plus a tool letter and Shift+Delete must all be refused. Choosing
    // tools never adds an undo step.
    EXPECT_FALSE(Tools->KeyDown('Q', 0));
    EXPECT_FALSE(Tools->KeyDown('A', ssCtrl));
    EXPECT_FALSE(Tools->KeyDown(VK::Delete, ssShift));
    EXPECT_EQ(Undo->Count(), 0);
}

// Navigation clamps and does not wrap. Left at index 0 stays at 0, and eight Right presses over
// six points stop at index 5.
TEST_F(ToolCmdsTest, ArrowKeysStepThroughThePointsAndStopAtTheEnds) {
    LoadFrames({TwoRuns});
    Tools->KeyDown(VK::Left, 0);
    EXPECT_EQ(Edited().CurrentIndex, 0);
    for (int i = 0; i < 8; ++i)
        Tools->KeyDown(VK::Right, 0);
    EXPECT_EQ(Edited().CurrentIndex, 5);
    Tools->KeyDown(VK::Left, 0);
    EXPECT_EQ(Edited().CurrentIndex, 4);
}

// Each row loads its own frame, presses one key and checks the resulting points, the current
// index, the written-back size and exactly one new undo step, then undoes that step.
TEST_F(ToolCmdsTest, PointKeysChangeThePointsAndUndoRestoresThem) {
    struct Row {
        const char* name;
        int key;
        unsigned shift;
        int current;
        std::vector<Pt> frame;
        std::vector<Pt> expected;
        int expectedCurrent;
        const char* message; // nullptr: none
    };
    // Backspace trace: with point 1 current, three points are inserted before it at its position.
    // The first takes the next point's colour (0xFF00) and the other two are blank, so the
    // original point moves to index 4 and stays current.
    const Row rows[] = {
        {"Insert duplicates the current point",
         VK::Insert,
         0,
         0,
         {{0, 0, 0}, {1000, 0, 255}},
         {{0, 0, 0}, {0, 0, 0}, {1000, 0, 255}},
         1,
         nullptr},
        {"Delete removes the current point",
         VK::Delete,
         0,
         1,
         {{0, 0, 0}, {1000, 0, 255}, {2000, 0, 255}},
         {{0, 0, 0}, {2000, 0, 255}},
         1,
         nullptr},
        {"Delete removes the selected points",
         VK::Delete,
         0,
         0,
         {{0, 0, 0}, {1000, 0, 255, true}, {2000, 0, 255, true}},
         {{0, 0, 0}},
         0,
         nullptr},
        {"Backspace splits at the current point",
         VK::Back,
         0,
         1,
         {{0, 0, 0}, {1000, 0, 255}, {2000, 0, 0xFF00}},
         {{0, 0, 0}, {1000, 0, 0xFF00}, {1000, 0, 0}, {1000, 0, 0}, {1000, 0, 255}, {2000, 0, 0xFF00}},
         4,
         nullptr},
        {"Ctrl+Backspace recolours the selected points",
         VK::Back,
         ssCtrl,
         0,
         {{0, 0, 0, true}, {1000, 0, 255, true}, {2000, 0, 255}},
         {{0, 0, 77, true}, {1000, 0, 77, true}, {2000, 0, 255}},
         0,
         nullptr},
    };
    // Ctrl+Backspace recolours to State().CurrentColour, which is set to 77 for every row, so the
    // expected colours of 77 come from there.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadFrames({row.frame});
        Edited().CurrentIndex = row.current;
        State().CurrentColour = 77;
        // The count is read per row, so each row only has to add one step to whatever count the
        // earlier rows left behind.
        const int steps = Undo->Count();
        EXPECT_TRUE(Tools->KeyDown(row.key, row.shift));
        ExpectPoints(Edited(), row.expected);
        EXPECT_EQ(Edited().CurrentIndex, row.expectedCurrent);
        // Stored(0) is the frame as held by the animation, so a matching size shows the change was
        // written back and not only made in the edited list.
        EXPECT_EQ(Stored(0).size(), row.expected.size());
        EXPECT_EQ(Undo->Count(), steps + 1);
        ExpectUndoRestores(row.frame);
    }
}

// With the last point current, Backspace has no following point to split toward. With no
// selection, Ctrl+Backspace has nothing to recolour. Both only report, leaving two points and no
// undo step.
TEST_F(ToolCmdsTest, KeysThatOnlyReport) {
    LoadFrames({{{0, 0, 0}, {1000, 0, 255}}});
    Edited().CurrentIndex = 1;
    Tools->KeyDown(VK::Back, 0);
    EXPECT_EQ(Messages.back(), "There is no place to insert a point");
    Tools->KeyDown(VK::Back, ssCtrl);
    EXPECT_EQ(Messages.back(), "There are no points selected");
    EXPECT_EQ(Edited().Count(), 2);
    EXPECT_EQ(Undo->Count(), 0);
}

// At each zoom, px and py are the frame distances covered by two screen pixels, so the expected
// nudges scale with the view rather than being fixed frame units.
TEST_F(ToolCmdsTest, ShiftArrowsNudgeByTwoPixelsOfTheView) {
    for (float zoom : {1.0f, 4.0f}) {
        SCOPED_TRACE(zoom);
        View.FitView(zoom);
        LoadFrames({{{0, 0, 0}, {1000, 500, 255, true}, {2000, 0, 255}}});
        const float px = View.ScreenToFrame(2, 0).X - View.ScreenToFrame(0, 0).X;
        const float py = View.ScreenToFrame(0, 2).Y - View.ScreenToFrame(0, 0).Y;
        Tools->KeyDown(VK::Left, ssShift);
        ExpectPoints(Edited(), {{0, 0, 0}, {1000 - px, 500, 255, true}, {2000, 0, 255}}, 0.01f);
        // After the Left nudge, Shift+Next is expected to return X to 1000 and add py to Y, so it
        // moves right by px as well as down by py.
        Tools->KeyDown(VK::Next, ssShift);
        ExpectPoints(Edited(), {{0, 0, 0}, {1000, 500 + py, 255, true}, {2000, 0, 255}}, 0.01f);
        // Without a selection the current point moves.
        Edited().ClearSelection();
        Edited().CurrentIndex = 2;
        // Once the selection is cleared, the nudge applies to point 2, the current point. Up takes
        // its Y from 0 to -py.
        Tools->KeyDown(VK::Up, ssShift);
        EXPECT_NEAR(Edited().GetPoint(2)->Y, -py, 0.01f);
    }
    // Guards against a zero pixel step, which would let the nudge checks above pass without
    // anything moving.
    EXPECT_NE(View.ScreenToFrame(2, 0).X - View.ScreenToFrame(0, 0).X, 0.0f);
}

TEST_F(ToolCmdsTest, SpaceAndZeroMoveTheViewDepth) {
    LoadFrames({{{0, 0, 0}, {1000, 0, 255}}});
    Edited().GetPoint(1)->Z = 2048.0f;
    Edited().CurrentIndex = 1;
    Tools->KeyDown(VK::Space, 0);
    // Space sets the view depth from the current point's Z divided by View.Scale, here 2048 /
    // Scale. Zero resets it to 0.
    EXPECT_FLOAT_EQ(View.MoveZ, static_cast<float>(2048.0 / View.Scale));
    Tools->KeyDown(VK::Zero, 0);
    EXPECT_EQ(View.MoveZ, 0.0f);
}

TEST_F(ToolCmdsTest, CheckStartAnchorsAnchorsUnanchoredStarts) {
    LoadFrames({{{0, 0, 0}, {1000, 0, 255}, {5000, 0, 0}, {5000, 0, 0xFF00}, {6000, 0, 0xFF00}}});
    // Trace: blank point 0 at (0,0) is followed by a lit point at (1000,0), so a lit point is
    // inserted at (0,0) to anchor that run. The run at 5000 already starts with a lit point where
    // its blank lead sits, so it gets none.
    Tools->CheckStartAnchors();
    ExpectPoints(Edited(),
                 {{0, 0, 0}, {0, 0, 255}, {1000, 0, 255}, {5000, 0, 0}, {5000, 0, 0xFF00}, {6000, 0, 0xFF00}});
    EXPECT_EQ(Messages.back(), "1 anchor(s) added");
    // A second pass finds every run anchored, so the command adds nothing and repeating it is
    // harmless.
    Tools->CheckStartAnchors();
    EXPECT_EQ(Messages.back(), "0 anchor(s) added");
    EXPECT_EQ(Edited().Count(), 6);
}

TEST_F(ToolCmdsTest, SelectionCommands) {
    LoadFrames({TwoRuns});
    Tools->SelectAll();
    EXPECT_EQ(Edited().SelectedCount(), 6);
    // SelectAll toggles. A second call with everything selected clears the selection.
    Tools->SelectAll();
    EXPECT_EQ(Edited().SelectedCount(), 0);
    Edited().GetPoint(2)->Selected = 1;
    Edited().GetPoint(5)->Selected = 1;
    // With one selected point in each of the two runs, completion extends each selection to its
    // whole run, including the blank lead, which covers all six points.
    Tools->CompleteSelection();
    EXPECT_EQ(Edited().SelectedCount(), 6);
    Edited().ClearSelection();
    Edited().GetPoint(1)->Selected = 1;
    // Inversion flips each flag: one selected point out of six leaves five, and point 1 becomes
    // unselected. None of these selection commands adds an undo step.
    Tools->InvertSelection();
    EXPECT_EQ(Edited().SelectedCount(), 5);
    EXPECT_EQ(Edited().GetPoint(1)->Selected, 0);
    EXPECT_EQ(Undo->Count(), 0);
}

TEST_F(ToolCmdsTest, SelectAnchorPointsFindsABlankBeforeALitPointAtTheSamePlace) {
    LoadFrames({{{0, 0, 0}, {0, 0, 255}, {1000, 0, 255}, {1000, 0, 255}, {2000, 0, 255}}});
    // Points 0 and 2 are expected to be selected. Each shares its position with the lit point
    // after it, and point 2 qualifies even though it is lit itself.
    Tools->SelectAnchorPoints();
    EXPECT_EQ(Messages.back(), "2 points selected");
    EXPECT_EQ(Edited().GetPoint(0)->Selected, 1);
    EXPECT_EQ(Edited().GetPoint(2)->Selected, 1);
}

// Copy takes the two selected points, and Paste appends them unselected at the end while the
// originals keep their selection. The undo then brings the frame back to three points.
TEST_F(ToolCmdsTest, CopyCutAndPastePoints) {
    LoadFrames({{{0, 0, 0, true}, {1000, 0, 255, true}, {2000, 0, 255}}});
    Tools->CopyPoints();
    Tools->PastePoints();
    ExpectPoints(Edited(), {{0, 0, 0, true}, {1000, 0, 255, true}, {2000, 0, 255}, {0, 0, 0}, {1000, 0, 255}});
    EXPECT_EQ(Stored(0).size(), 5u);
    ExpectUndoRestores({{0, 0, 0}, {1000, 0, 255}, {2000, 0, 255}});
    Edited().ClearSelection();
    Edited().GetPoint(2)->Selected = 1;
    // Cut replaces the clipboard contents, so the next Paste appends only the cut point (2000,0)
    // rather than the two points copied earlier.
    Tools->CutPoints();
    ExpectPoints(Edited(), {{0, 0, 0}, {1000, 0, 255}});
    Tools->PastePoints();
    ExpectPoints(Edited(), {{0, 0, 0}, {1000, 0, 255}, {2000, 0, 255}});
}

// A clipboard that can be opened but takes nothing, as a desktop clipboard that refuses the data.
class RefusingClipboard final : public os::IClipboard {
public:
    // Open succeeds, so the refusal comes only from SetData returning false and not from the
    // clipboard being unavailable.
    bool Open() override { return true; }
    void Close() override {}
    bool Empty() override { return true; }
    bool SetData(uint32_t, const std::vector<uint8_t>&) override { return false; }
    bool HasFormat(uint32_t) override { return false; }
    std::optional<std::vector<uint8_t>> GetData(uint32_t) override { return std::nullopt; }
};

// The log hook takes a plain function, which cannot capture, so lines are collected in this
// file-scope vector as text and level pairs.
std::vector<std::pair<std::string, int32_t>> g_logLines;
void RecordLogLine(std::string_view text, int32_t level) {
    g_logLines.emplace_back(std::string(text), level);
}

// A copy the clipboard does not take says so on the status line and in the log, and Cut then keeps the
// points; Paste with no points on the clipboard changes nothing and leaves no undo step.
TEST_F(ToolCmdsTest, ACopyTheClipboardRefusesIsReportedAndCutKeepsThePoints) {
    const std::vector<Pt> frame = {{0, 0, 0, true}, {1000, 0, 255, true}, {2000, 0, 255}};
    const std::string refused = "The points could not be put on the clipboard";
    RefusingClipboard refusing;
    // The refusing clipboard is a local object, so it must be removed from os::SetClipboard before
    // this test returns.
    os::SetClipboard(&refusing);
    g_logLines.clear();
    core::SetLogHook(RecordLogLine);
    for (const char* command : {"copy", "cut"}) {
        SCOPED_TRACE(command);
        LoadFrames({frame});
        Messages.clear();
        // Messages is cleared first so that the checks below see only what this command reported.
        // A refused Cut must leave the frame, the stored copy and the undo stack unchanged.
        std::string(command) == "cut" ? Tools->CutPoints() : Tools->CopyPoints();
        ExpectPoints(Edited(), frame);
        EXPECT_EQ(Stored(0).size(), 3u);
        EXPECT_FALSE(Undo->CanUndo());
        ASSERT_FALSE(Messages.empty());
        EXPECT_EQ(Messages.back(), refused);
        ASSERT_FALSE(g_logLines.empty());
        // The same refusal text is logged at warning level as well as shown on the status line.
        EXPECT_EQ(g_logLines.back(), std::make_pair(refused, static_cast<int32_t>(core::LogWarning)));
        g_logLines.clear();
    }
    // Unhooks the log so later tests do not write into g_logLines.
    core::SetLogHook(nullptr);

    // Nothing of ours on the clipboard.
    const auto empty = os::CreateMemoryClipboard();
    os::SetClipboard(empty.get());
    Tools->PastePoints();
    ExpectPoints(Edited(), frame);
    EXPECT_FALSE(Undo->CanUndo());
    // Removes the memory clipboard before empty is destroyed at the end of the test.
    os::SetClipboard(nullptr);
}

TEST_F(ToolCmdsTest, ExtractAndMergeFrames) {
    LoadFrames({{{0, 0, 0}, {1000, 0, 255, true}, {2000, 0, 255}}, {{5, 5, 0}, {6, 6, 255}}});
    // The selected point 1 becomes a new frame at index 1, with one point at X 1000. The animation
    // grows from two frames to three and the edited frame keeps its other two points.
    Tools->ExtractToNewFrame();
    ASSERT_EQ(Animation().Count(), 3);
    ExpectPoints(Edited(), {{0, 0, 0}, {2000, 0, 255}});
    EXPECT_EQ(Stored(1).size(), 1u);
    EXPECT_EQ(Stored(1)[0].X, 1000.0f);
    Undo->Undo();
    EXPECT_EQ(Animation().Count(), 2);

    // Merging joins frame 0 (three points) with the next frame (two points) into one frame of
    // five.
    Tools->MergeWithNextFrame();
    ASSERT_EQ(Animation().Count(), 1);
    EXPECT_EQ(Edited().Count(), 5);
    // With a single frame left there is nothing to merge with, so the refusal comes as a dialog.
    // The undo that follows restores the two frames.
    Tools->MergeWithNextFrame();
    ExpectRefusedWith("There is no next frame. Operation canceled.");
    Undo->Undo();
    EXPECT_EQ(Animation().Count(), 2);

    // Extracting with nothing selected is refused the same way and leaves the frame count at two.
    Edited().ClearSelection();
    Tools->ExtractToNewFrame();
    ExpectRefusedWith("There is no one selected points, operation canceled");
    EXPECT_EQ(Animation().Count(), 2);
}

// frameOf(n) builds n points along X, starting with one blank. Merging 4096 and 4097 points would
// give 8193, which is refused. Merging 4096 and 4096 gives exactly 8192, which is allowed.
TEST_F(ToolCmdsTest, MergeStopsAtTheFramePointLimit) {
    const auto frameOf = [](int n) {
        std::vector<Pt> f;
        for (int i = 0; i < n; ++i)
            f.push_back(Pt{static_cast<float>(i), 0, i == 0 ? 0 : 255});
        return f;
    };
    LoadFrames({frameOf(4096), frameOf(4097)});
    Tools->MergeWithNextFrame();
    ExpectRefusedWith("Point number will over the limit, operation canceled");
    EXPECT_EQ(Animation().Count(), 2);
    LoadFrames({frameOf(4096), frameOf(4096)});
    Tools->MergeWithNextFrame();
    EXPECT_EQ(Animation().Count(), 1);
    EXPECT_EQ(Edited().Count(), 8192);
}

// The square's bounds are X 1000 to 3000 and Y 1000 to 2000, with centre (2000,1500). The expected
// rows are traced from that centre; for example, doubling maps X 1000 to 2000 + (1000 - 2000) * 2
// = 0.
TEST_F(ToolCmdsTest, QuickTransforms) {
    const std::vector<Pt> square = {{1000, 1000, 0}, {3000, 1000, 255}, {3000, 2000, 255}};
    struct Row {
        const char* name;
        std::function<void(TEditTools&)> run;
        std::vector<Pt> expected;
    };
    // Scaling traces: halving maps Y 1000 to 1500 - 250 = 1250. The flat figure's 2000 width is
    // scaled out to ±32767.5, and the same factor of 32.7675 turns its Y offset of -500 into
    // -16383.75.
    const Row rows[] = {
        {"double about the centre",
         [](TEditTools& t) { t.QuickResize(3); },
         {{0, 500, 0}, {4000, 500, 255}, {4000, 2500, 255}}},
        {"half", [](TEditTools& t) { t.QuickResize(4); }, {{1500, 1250, 0}, {2500, 1250, 255}, {2500, 1750, 255}}},
        {"flip X", [](TEditTools& t) { t.QuickResize(5); }, {{3000, 1000, 0}, {1000, 1000, 255}, {1000, 2000, 255}}},
        {"proportional enlarge of a flat figure",
         [](TEditTools& t) { t.QuickResize(1); },
         {{-32767.5f, -16383.75f, 0}, {32767.5f, -16383.75f, 255}, {32767.5f, 16383.75f, 255}}},
        {"centre", [](TEditTools& t) { t.QuickCenter(); }, {{-1000, -500, 0}, {1000, -500, 255}, {1000, 500, 255}}},
        {"rotate 90 about Z",
         [](TEditTools& t) { t.QuickRotate(0, 0, 90); },
         {{-1000, 1000, 0}, {-1000, 3000, 255}, {-2000, 3000, 255}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadFrames({square});
        // Rotation turns about the origin, not the centre: (x,y) becomes (-y,x), so (3000,2000)
        // becomes (-2000,3000).
        row.run(*Tools);
        // A tolerance of one frame unit absorbs float rounding in the scale and rotation results.
        ExpectPoints(Edited(), row.expected, 1.0f);
        EXPECT_NEAR(Stored(0)[1].X, row.expected[1].X, 1.0f);
        ExpectUndoRestores(square);
    }
    // A single point stays where it is.
    LoadFrames({{{700, 900, 255}}});
    // A single point has zero-size bounds, so doubling about its own centre leaves it at
    // (700,900).
    Tools->QuickResize(3);
    ExpectPoints(Edited(), {{700, 900, 255}});
}

TEST_F(ToolCmdsTest, QuickTransformOverSeveralFrames) {
    LoadFrames({{{1000, 1000, 0}, {3000, 1000, 255}}, {{0, 0, 0}, {2000, 0, 255}}});
    Tools->FirstSelectedFrame = 0;
    Tools->LastSelectedFrame = 1;
    // Each frame in the range is centred on its own bounds. Frame 0 (X 1000 to 3000) moves its
    // first point to -1000, and frame 1 (X 0 to 2000) moves 2000 to 1000. Common bounds would have
    // given -500 for frame 0.
    Tools->QuickCenter();
    EXPECT_NEAR(Stored(0)[0].X, -1000, 0.5f);
    EXPECT_NEAR(Stored(1)[1].X, 1000, 0.5f);
    // One undo step covers every frame the command changed, so frame 1 is restored too.
    Undo->Undo();
    EXPECT_NEAR(Stored(1)[1].X, 2000, 0.5f);
}

TEST_F(ToolCmdsTest, TransformListComposesInListOrderAndRepeats) {
    // The transform list is process-wide, so a copy is kept and put back at the end of the test.
    editors::TTransformList saved = editors::TransformList();
    auto& list = editors::TransformList();
    list.Count = 2;
    list.Ops[0] = {editors::TransformCode::Rotation, 0, 0, 90};
    list.Ops[1] = {editors::TransformCode::Position, 1000, 0, 0};
    LoadFrames({{{0, 0, 0}, {1000, 0, 255, true}}});
    // The operations apply in list order to the selected point only. (1000,0) is rotated to
    // (0,1000) and then shifted to (1000,1000); the reverse order would give (0,2000).
    Tools->RepeatLastTransform();
    ExpectPoints(Edited(), {{0, 0, 0}, {1000, 1000, 255, true}}, 0.5f);
    ExpectUndoRestores({{0, 0, 0}, {1000, 0, 255}});

    LoadFrames({{{0, 0, 0}, {1000, 0, 255, true}}});
    // The copy variant keeps the original, now unselected, and appends the transformed copy as the
    // selected point.
    Tools->RepeatTransformToCopy();
    ExpectPoints(Edited(), {{0, 0, 0}, {1000, 0, 255}, {1000, 1000, 255, true}}, 0.5f);

    // Each TIniFile lives in its own block, so the writer is gone before the reader opens the same
    // file. The list is cleared in between, so the checked values can only come from the file.
    const std::string file = support::TempDir() + "/numedit.ini";
    {
        os::TIniFile ini(file);
        editors::SaveTransformList(ini);
        ASSERT_TRUE(ini.UpdateFile());
    }
    list = editors::TTransformList{};
    {
        os::TIniFile ini(file);
        editors::LoadTransformList(ini);
    }
    EXPECT_EQ(list.Count, 2);
    EXPECT_EQ(list.Ops[1].Code, editors::TransformCode::Position);
    EXPECT_EQ(list.Ops[1].X, 1000);
    EXPECT_EQ(list.Ops[0].Z, 90);
    editors::TransformList() = saved;
}

TEST_F(ToolCmdsTest, ColourCommands) {
    LoadFrames({{{0, 0, 0, true}, {1000, 0, 255, true}, {2000, 0, 255}}});
    // Passing 0 is expected to leave the current colour at 255 and to add no undo step.
    Tools->SetCurrentColor(0);
    EXPECT_EQ(State().CurrentColour, 255);
    EXPECT_EQ(Undo->Count(), 0);
    // Point 0 is selected but blank, and it keeps colour 0. Only the lit selected point takes
    // 0x00FF00.
    Tools->SetCurrentColor(0x00FF00);
    ExpectPoints(Edited(), {{0, 0, 0, true}, {1000, 0, 0x00FF00, true}, {2000, 0, 255}});
    ExpectUndoRestores({{0, 0, 0}, {1000, 0, 255}, {2000, 0, 255}});
    Edited().GetPoint(1)->Selected = 1;
    // Blanking sets both the current colour and the selected point's colour to 0, and posts the
    // quoted warning.
    Tools->SetBlankColour();
    EXPECT_EQ(State().CurrentColour, 0);
    EXPECT_EQ(Edited().GetPoint(1)->Colour, 0);
    EXPECT_EQ(Messages.back(), "WARNING: \"Blanked\" color selected");
    // The palette argument and result values are checked as they stand.
    EXPECT_EQ(TEditTools::PaletteColour(0, 0, 80), 0xFFFFFFu);
    EXPECT_EQ(TEditTools::PaletteColour(40, 75, 80), 0x00007Fu);
    EXPECT_EQ(TEditTools::PaletteColour(0, 65, 80), 0x4080FFu);
}

TEST_F(ToolCmdsTest, FramePointLimitIsNeverPassedSilently) {
    std::vector<Pt> full;
    for (int i = 0; i < 8192; ++i)
        full.push_back(Pt{static_cast<float>(i), 0, i == 0 ? 0 : 255});
    LoadFrames({full});
    // The frame is already at 8192 points, so duplicating is refused with a message and splitting
    // adds nothing.
    Tools->DuplicateActivePoint();
    EXPECT_EQ(Edited().Count(), 8192);
    EXPECT_EQ(Messages.back(), "A frame holds at most 8192 points, operation canceled");
    Edited().CurrentIndex = 5;
    Tools->SplitAtCurrentPoint();
    EXPECT_EQ(Edited().Count(), 8192);

    // Every one of the 8192 copies is reported as not added, and the frame stays full.
    Tools->RepeatTransformToCopy();
    EXPECT_EQ(Edited().Count(), 8192);
    EXPECT_EQ(Messages.back(), "A frame holds at most 8192 points: 8192 points were not added");

    // A paste that does not fit whole is cut to what fits.
    LoadFrames({{{0, 0, 0, true}, {1, 0, 255, true}, {2, 0, 255, true}, {3, 0, 255, true}}});
    // Four points are copied into a frame of 8190. Only two fit, so the frame reaches exactly 8192
    // and the message reports 2 not added.
    Tools->CopyPoints();
    std::vector<Pt> nearlyFull(full.begin(), full.begin() + 8190);
    LoadFrames({nearlyFull});
    Tools->PastePoints();
    EXPECT_EQ(Edited().Count(), 8192);
    EXPECT_EQ(Stored(0).size(), 8192u);
    EXPECT_EQ(Messages.back(), "A frame holds at most 8192 points: 2 points were not added");

    // A list that grew past a frame by other means is cut when it is written back, and says so.
    for (int i = 0; i < 3; ++i)
        Edited().AddXYZ(0, 0, 0, 255, 0);
    // AddXYZ bypasses the limit and brings the list to 8195. Writing it back cuts the list to 8192
    // and reports the 3 points dropped.
    Tools->WriteBack();
    EXPECT_EQ(Edited().Count(), 8192);
    EXPECT_EQ(Messages.back(), "A frame holds at most 8192 points: 3 points were dropped");
}

TEST_F(ToolCmdsTest, StrokesFillTheFrameToItsLastPoint) {
    // The polygon adds two points at the press and draws its moving last point again as three steps; freehand
    // adds a blank point at the press and three steps on the drag: both end exactly at a full frame.
    struct Row {
        int32_t tool;
        int pointsBefore;
    };
    const Row rows[] = {{editors::Tool::Polygon, 8188}, {editors::Tool::Freehand, 8188}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        std::vector<Pt> frame(static_cast<size_t>(row.pointsBefore), Pt{0, 0, 255});
        frame[0].Colour = 0;
        LoadFrames({frame});
        Messages.clear();
        Tools->Options.Density = 100; // a step of 1024 units
        Tools->SetToolMode(row.tool);
        // With a step of 1024, a drag from 0 to 3072 spans three steps. Added to the 8188 points
        // already present, this reaches exactly 8192 for both tools.
        const core::TPoint press = View.FrameToScreen(0, 0, 0), end = View.FrameToScreen(3072, 0, 0);
        Tools->MouseDown(editors::MouseButton::Left, 0, press.X, press.Y);
        Tools->MouseMove(1u, 0, end.X, end.Y);
        // The frame must be exactly full after the drag, with its last point within a quarter step
        // of the drag's end.
        EXPECT_EQ(Edited().Count(), core::MaxCadrPoints);
        EXPECT_NEAR(Edited().LastPoint()->X, 3072.0f, 256.0f);
        // No limit message may appear while the stroke still fits.
        EXPECT_TRUE(Messages.empty() || Messages.back().find("8192") == std::string::npos);
        Tools->MouseUp(editors::MouseButton::Left, 0, end.X, end.Y);
        EXPECT_EQ(Stored(0).size(), static_cast<size_t>(core::MaxCadrPoints));
    }
    // The freehand release has no room left for the stroke's end point, and says so.
    EXPECT_EQ(Messages.back(), "A frame holds at most 8192 points, operation canceled");
}

TEST_F(ToolCmdsTest, LassoSelectsByItsRasterMask) {
    LoadFrames({TwoRuns});
    // A lasso around the screen positions of points 1 and 2 only.
    const core::TPoint a = View.FrameToScreen(1000, 0, 0), b = View.FrameToScreen(1000, 1000, 0);
    // Pads the box two pixels beyond the screen positions of points 1 and 2 so both fall inside
    // the mask, which keeps the other points outside.
    const int l = std::min(a.X, b.X) - 2, r = std::max(a.X, b.X) + 2;
    const int t = std::min(a.Y, b.Y) - 2, btm = std::max(a.Y, b.Y) + 2;
    State().Lasso = {{l, t}, {r, t}, {r, btm}, {l, btm}};
    // A plain lasso replaces the selection with the two points inside it.
    Tools->SelectByLasso(0);
    EXPECT_EQ(Edited().SelectedCount(), 2);
    EXPECT_TRUE(Edited().GetPoint(1)->Selected && Edited().GetPoint(2)->Selected);
    // With Shift the four points outside the mask are selected instead, and points 1 and 2 are
    // dropped.
    Tools->SelectByLasso(ssShift);
    EXPECT_EQ(Edited().SelectedCount(), 4);
    EXPECT_FALSE(Edited().GetPoint(1)->Selected);
    // With Ctrl the earlier selection stays.
    Tools->SelectByLasso(ssCtrl);
    // Ctrl adds the two inside points to the four already selected, giving six.
    EXPECT_EQ(Edited().SelectedCount(), 6);
}

TEST_F(ToolCmdsTest, DragsSurviveAFrameThatChangedUnderThem) {
    LoadFrames({TwoRuns});
    Tools->SetToolMode(editors::Tool::Move);
    const core::TPoint p = View.FrameToScreen(1000, 0, 0);
    // The drag starts on point 1 while the frame still holds six points.
    Tools->MouseDown(editors::MouseButton::Left, 0, p.X, p.Y);
    // The frame loses points while the drag goes on: only the points both lists have move.
    Edited().DeletePoint(5);
    Edited().DeletePoint(4);
    // The move is applied after points 5 and 4 have been deleted. Point 3, which both lists still
    // have, ends right of -2000.
    Tools->MouseMove(1u, 0, p.X + 30, p.Y);
    Tools->MouseUp(editors::MouseButton::Left, 0, p.X + 30, p.Y);
    ASSERT_EQ(Edited().Count(), 4);
    EXPECT_GT(Edited().GetPoint(3)->X, -2000.0f);
    // An insertion index left beyond the list by a changed frame is held inside it.
    Tools->SetToolMode(editors::Tool::InsertPoints);
    // An index far beyond the four points must not break insertion. The press still adds exactly
    // one point.
    State().InsertionIndex = 40;
    Tools->MouseDown(editors::MouseButton::Left, 0, p.X, p.Y);
    EXPECT_EQ(Edited().Count(), 5);
    // A right press ends insertion and resets the index to -1.
    Tools->MouseDown(editors::MouseButton::Right, 0, p.X, p.Y);
    EXPECT_EQ(State().InsertionIndex, -1);
}

TEST_F(ToolCmdsTest, ToolEdgeCases) {
    Tools->Options.Density = 100;
    // Both checks fit 102400 / Density with the fraction dropped, for example 102400 / 300 =
    // 341.33, giving 341.
    EXPECT_EQ(Tools->StepLength(), 1024.0f);
    Tools->Options.Density = 300;
    EXPECT_EQ(Tools->StepLength(), 341.0f);
    Tools->Options.Density = 100;

    // A Ctrl-aligned line drawn at 47 degrees ends at 45.
    LoadFrames({TwoRuns});
    Tools->SetToolMode(editors::Tool::Line);
    Tools->MouseDown(editors::MouseButton::Left, 0, 100, 100);
    const double a = 47.0 * std::numbers::pi / 180.0;
    // The drag runs 100 pixels at 47 degrees from (100,100) with Ctrl held. The line's end in
    // Temporary, mapped back to the screen, must lie within 1.5 degrees of 45.
    Tools->MouseMove(1u, ssCtrl, 100 + static_cast<int>(std::lround(100 * std::cos(a))),
                     100 + static_cast<int>(std::lround(100 * std::sin(a))));
    ASSERT_EQ(State().Temporary->Count(), 2);
    const core::T3Point& end = *State().Temporary->GetPoint(1);
    const core::TPoint s = View.FrameToScreen(end.X, end.Y, end.Z);
    EXPECT_NEAR(std::atan2(s.Y - 100.0, s.X - 100.0) * 180.0 / std::numbers::pi, 45.0, 1.5);

    // Scaling points whose bounds are one point wide changes nothing.
    LoadFrames({{{1000, 0, 0, true}, {1000, 3000, 255, true}, {5000, 0, 255}}});
    Tools->SetToolMode(editors::Tool::Scale);
    const core::TPoint h = View.FrameToScreen(1000, 3000, 0);
    Tools->MouseDown(editors::MouseButton::Left, 0, h.X, h.Y);
    Tools->MouseMove(1u, 0, h.X + 40, h.Y + 10);
    Tools->MouseUp(editors::MouseButton::Left, 0, h.X + 40, h.Y + 10);
    // The two selected points both have X 1000, so their bounds have no width. The scale drag
    // leaves every point as it was, including the unselected point 2.
    ExpectPoints(Edited(), {{1000, 0, 0, true}, {1000, 3000, 255, true}, {5000, 0, 255}});
}

TEST_F(ToolCmdsTest, TextIsCommittedOrDropped) {
    LoadFrames({{{0, 0, 0}, {1000, 0, 255}}});
    State().Temporary->AddXYZ(50, 60, 0, 0, 4);
    State().Temporary->AddXYZ(70, 60, 0, 0xFF, 4);
    // Committing appends the temporary points in order, records an undo step named "Add text" and
    // empties Temporary.
    Tools->CommitText();
    ExpectPoints(Edited(), {{0, 0, 0}, {1000, 0, 255}, {50, 60, 0}, {70, 60, 0xFF}});
    EXPECT_EQ(Undo->Item(Undo->Count() - 1).Description, "Add text");
    EXPECT_EQ(State().Temporary->Count(), 0);
    State().Temporary->AddXYZ(50, 60, 0, 0, 4);
    // Dropping empties Temporary without touching the frame, which keeps its four points.
    Tools->DropTempPoints();
    EXPECT_EQ(State().Temporary->Count(), 0);
    EXPECT_EQ(Edited().Count(), 4);
}

TEST_F(ToolCmdsTest, MouseIsIgnoredWhileADialogBlocksIt) {
    LoadFrames({TwoRuns});
    bool blocked = true;
    // The fixture consults this callback for mouse input. While it returns true, the press on
    // point 2 deletes nothing.
    Tools->InputBlocked = [&] { return blocked; };
    Tools->SetToolMode(editors::Tool::DeletePoint);
    const core::TPoint p = View.FrameToScreen(1000, 1000, 0);
    Tools->MouseDown(editors::MouseButton::Left, 0, p.X, p.Y);
    EXPECT_EQ(Edited().Count(), 6);
    blocked = false;
    // A move with no buttons held only updates the hover, which lands on point 2 at (1000,1000).
    Tools->MouseMove(0u, 0, p.X, p.Y);
    EXPECT_EQ(Tools->HoveredPoint(), 2);
    // The position text is compared exactly as shown, and the press that follows deletes one
    // point.
    EXPECT_EQ(Tools->PositionText(), " 1024:1024:0 #2 V:0");
    Tools->MouseDown(editors::MouseButton::Left, 0, p.X, p.Y);
    EXPECT_EQ(Edited().Count(), 5);
}

} // namespace
