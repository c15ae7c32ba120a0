// The frame editor's commands that open the tool windows (point tools, numeric transformation, text, morph)
// driven through the window with each tool window answered, OK and Cancel, with undo after each; the
// Optimize items, merge with a file, zoom, the point buttons and the projections kept in the settings.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <functional>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/DrawView.h"
#include "editors/EditorState.h"
#include "editors/MorphFR.h"
#include "editors/MultiFR.h"
#include "editors/NumFR.h"
#include "editors/SubDrFR.h"
#include "editors/TextInFR.h"
#include "editors/ToolsRT.h"
#include "editors/TransformListRT.h"
#include "platform/os/IniFile.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/editors/FontFixtures.h"
#include "tests/editors/ToolsFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/ActPanel.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"

using editors::TD3Form;
using editortest::Editor;
using editortest::ExpectPoints;
using editortest::FrameOf;
using editortest::Pt;

namespace {

namespace Tool = editors::Tool;

// Sends a real left press and release at the button's centre, so the button reacts as it does to
// the mouse rather than through a direct call of its handler.
void Click(widgets::TLightBtn* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Reads a frame back from the animation: the box is loaded into a TCadr and turned into a point
// list. Checks made through it see what was written into the animation, not the editor's working
// list.
std::vector<Pt> StoredPoints(const core::TBoxList& animation, int frame) {
    core::TCadr cadr;
    cadr.LoadFromBox(*animation.GetFrame(frame));
    core::TPointList list;
    cadr.ToPointList(list);
    return editortest::PointsOf(list);
}

// The size is asserted first, so the loop never indexes past the shorter list. Coordinates may
// differ by up to half a unit either way, while colours must match exactly.
void ExpectStored(const core::TBoxList& animation, int frame, const std::vector<Pt>& expected) {
    const std::vector<Pt> stored = StoredPoints(animation, frame);
    ASSERT_EQ(stored.size(), expected.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("stored point " + std::to_string(i));
        EXPECT_NEAR(stored[i].X, expected[i].X, 0.5f);
        EXPECT_NEAR(stored[i].Y, expected[i].Y, 0.5f);
        EXPECT_EQ(stored[i].Colour, expected[i].Colour);
    }
}

// Every test opens the frame editor through InEditor and drives its commands from inside the
// script. Tool windows are answered by handlers queued on the scripted dialogs before the command
// that shows them.
class D3Wiring : public editortest::EditorWindowTest {
protected:
    void SetUp() override {
        editortest::EditorWindowTest::SetUp();
        // Clears the point tools window's remembered position, so a position saved in one test
        // does not carry into the next.
        editors::TMultiForm::ResetSavedPosition();
    }
    void TearDown() override {
        // The text tool's shared state is reset before the base teardown, so a font or text set by
        // one test is not seen by another.
        editors::ResetTextState();
        editortest::EditorWindowTest::TearDown();
    }

    // Opens the editor on an animation of the given frames, runs the script in it and closes it with OK.
    void InEditor(const std::vector<std::vector<Pt>>& frames, const std::function<void(TD3Form&)>& script) {
        // Each inner vector becomes one frame, in order.
        core::TBoxList cue;
        for (const auto& frame : frames)
            cue.AddFrame(FrameOf(frame));
        // The handler is queued before DoEditBoxes runs, since the editor window is shown from
        // inside that call. Clicking OK at the end of the handler lets the call return.
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            script(form);
            form.bbOK->click();
        });
        editors::DoEditBoxes(cue, 3, link);
        // Zero pending means every window queued, including those the script queued for nested
        // tool windows, was actually shown and answered.
        EXPECT_EQ(dialogs->Pending(), 0u);
    }

    // Marks the flagged points of the frame selected in the edited list.
    static void SelectFlagged(TD3Form& form, const std::vector<Pt>& frame) {
        // Sets the Selected flag of each point of the edited list to the Pt's flag, as 1 or 0. The
        // edited list needs at least as many points as the frame.
        for (size_t i = 0; i < frame.size(); ++i)
            form.State().Edited->GetPoint(static_cast<int>(i))->Selected = frame[i].Selected ? 1 : 0;
    }
};

// ---- The tool windows, OK and Cancel, undo after each.

// Presses OK or Cancel of a point tools or numeric transformation window.
void Press(QDialog& window, bool ok) {
    // The window's type decides which pair of buttons is pressed. Any other window fails the test
    // instead of being left open.
    if (auto* multi = dynamic_cast<editors::TMultiForm*>(&window))
        (ok ? multi->bbOk : multi->bbCancel)->click();
    else if (auto* num = dynamic_cast<editors::TNumForm*>(&window))
        (ok ? num->bbOk : num->bbCancel)->click();
    else
        ADD_FAILURE() << "not a tool window";
}

// One row of the table: the starting points given to both frames, the menu action to run, the
// handler that sets the window's controls, the points expected after OK, and the step name the
// Undo item must show.
struct WindowCase {
    const char* name;
    std::vector<Pt> frame;
    std::function<QAction*(TD3Form&)> command;
    std::function<void(QDialog&)> set; // sets the window's controls and applies them
    std::vector<Pt> expected;
    const char* undo;
};

// Each row runs twice, OK and then Cancel, and ends with an undo.
TEST_F(D3Wiring, EachToolWindowAppliesOnOkRestoresOnCancelAndUndoes) {
    // Colour 0 marks blanked moves; the other colours are lit points.
    const std::vector<Pt> jumps = {{0, 0, 0}, {1000, 0, 255}, {1000, 100, 0}, {2000, 100, 0x00FF00},
                                   {5000, 100, 0}, {6000, 100, 255}};
    auto multi = [](QDialog& d) -> editors::TMultiForm& { return dynamic_cast<editors::TMultiForm&>(d); };
    const WindowCase cases[] = {
        {"join", jumps, [](TD3Form& f) { return f.mnJoinPoints; },
         [&](QDialog& d) {
             // With a joint distance of 101, the lit point at (1000,0) and the blank at (1000,100)
             // are 100 apart and become one point at (1000,100) keeping colour 255. Neighbours
             // 1000 or more apart are left as they are.
             multi(d).seJoint->SetValue(101);
             multi(d).seJointUserClick();
         },
         {{0, 0, 0}, {1000, 100, 255}, {2000, 100, 0x00FF00}, {5000, 100, 0}, {6000, 100, 255}}, "Joint points"},
        {"remove online",
         {{0, 0, 0}, {1000, 0, 255}, {2000, 0, 255}, {3000, 0, 255}, {3000, 1000, 255}},
         [](TD3Form& f) { return f.mnRemoveOnlinePoints; },
         [&](QDialog& d) {
             // Pre-smoothing is turned off, so only the removal runs. The lit points at (1000,0)
             // and (2000,0) lie on the straight run from (0,0) to (3000,0) and go, while the
             // corner at (3000,0) stays.
             multi(d).sePreSmooth->SetChecked(false);
             multi(d).seRem->SetValue(5);
             multi(d).seRemUserClick();
         },
         {{0, 0, 0}, {3000, 0, 255}, {3000, 1000, 255}}, "Remove online points"},
        {"disjoin",
         {{0, 0, 0}, {1000, 0, 255, true}, {2000, 0, 255}},
         [](TD3Form& f) { return f.mnDisjoinPoints; },
         [&](QDialog& d) {
             // The selected point (1000,0) splits into a blank at (984,-16) and a lit point at
             // (1016,16), both still selected.
             multi(d).cbSZ->setChecked(false);
             multi(d).sePointUserClick();
         },
         {{0, 0, 0}, {984, -16, 0, true}, {1016, 16, 255, true}, {2000, 0, 255}}, "Make point frame"},
        {"visible density", editortest::CornerLine, [](TD3Form& f) { return f.mnVisibleDensity; },
         [&](QDialog& d) {
             // The expected points for CornerLine at a step of 1024 come from the fixtures.
             multi(d).seDens->SetValue(1024);
             multi(d).seDensUserClick();
         },
         editortest::CornerLineAtStep1024,
         "Vectorize"},
        {"transform",
         {{0, 0, 0}, {1000, 0, 255}},
         [](TD3Form& f) {
             // The shared transform list is cleared and its first operation set to a position of
             // (1000,500,0). Every point therefore moves by 1000 in X and 500 in Y: (0,0) becomes
             // (1000,500) and (1000,0) becomes (2000,500).
             editors::TransformList() = editors::TTransformList{};
             editors::TransformList().Ops[0] = {editors::TransformCode::Position, 1000, 500, 0};
             return f.mnTransform;
         },
         [](QDialog& d) { dynamic_cast<editors::TNumForm&>(d).seXUserClick(); },
         {{1000, 500, 0}, {2000, 500, 255}}, "Points Transformation"},
    };
    // OK is tried before Cancel. Each pass opens a fresh editor on the starting frames, so the two
    // passes do not affect each other.
    for (const WindowCase& c : cases) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ok ? " OK" : " Cancel"));
            // Two identical frames let the check on frame 1 show that the command touched only
            // frame 0.
            InEditor({c.frame, c.frame}, [&](TD3Form& form) {
                SelectFlagged(form, c.frame);
                QAction* command = c.command(form);
                dialogs->ExpectForm([&](QDialog& window) {
                    c.set(window);
                    // While the tool window is open, the editor reports itself busy.
                    EXPECT_TRUE(form.DialogBusy());
                    Press(window, ok);
                });
                // The trigger returns only after the queued handler has closed the tool window.
                command->trigger();
                EXPECT_FALSE(form.DialogBusy());
                EXPECT_TRUE(form.DialogGuardActive()) << "the mouse waits after a dialog";
                core::TBoxList& animation = *form.State().Animation;
                // On Cancel, both the working list and the stored frame must be back at the
                // starting points.
                const std::vector<Pt> want = ok ? c.expected : c.frame;
                ExpectPoints(*form.State().Edited, want);
                ExpectStored(animation, 0, want);
                ExpectStored(animation, 1, c.frame); // the other frame is left alone
                // The step is recorded before the window opens, so Cancel leaves one that changes nothing.
                EXPECT_EQ(form.mnUndo->text(), QStringLiteral("Undo \"%1\"").arg(QString::fromLatin1(c.undo)));
                // Undo must restore the start in both passes; after Cancel it undoes a step that
                // changed nothing.
                form.Undo();
                ExpectStored(animation, 0, c.frame);
                ExpectPoints(*form.State().Edited, c.frame);
            });
        }
    }
}

// A value typed into a tool window's box and not confirmed with Enter: a real mouse click on OK takes the
// focus from the box, which applies the value before the window closes.
void TypeWithoutEnter(widgets::TGCustomSpin* spin, const QString& text) {
    // Layout is called first so that ValueBoxRect matches the widget's current size. The click at
    // 4 pixels inside the value box opens the inline editor.
    spin->Layout();
    const ui::TRect box = spin->ValueBoxRect();
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + box.Height() / 2));
    widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
    ASSERT_NE(editor, nullptr);
    // Only the characters are typed, with no Enter, so the value sits uncommitted in the inline
    // editor.
    QTest::keyClicks(editor, text);
    // The same editor must still be open after typing, which proves nothing has applied the value
    // before OK is clicked.
    ASSERT_EQ(widgets::TGCustomSpin::OpenEditor(), editor);
}

// A real mouse click, unlike click(), moves keyboard focus to the button, which is what commits
// the open inline editor.
void ClickOk(QAbstractButton* ok) {
    QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
}

// Returns the X span of the points from index from to the end. For X values 3, 9 and 5 it gives 6;
// it returns 0 when from is not below Count.
float Width(const core::TPointList& points, int from) {
    float lo = 0, hi = 0;
    for (int i = from; i < points.Count(); ++i) {
        const float x = points.GetPoint(i)->X;
        lo = i == from ? x : std::min(lo, x);
        hi = i == from ? x : std::max(hi, x);
    }
    return hi - lo;
}

TEST_F(D3Wiring, AValueTypedWithoutEnterIsAppliedByAClickOnOk) {
    // The fake clock makes the timed steps after a dialog run only when the test advances the
    // clock.
    support::ScopedFakeClock clock;
    // The bar font gives the text a known, repeatable set of points.
    editors::SetCurrentTextFont(editortest::BarFont());
    const std::vector<Pt> jumps = {{0, 0, 0},      {1000, 0, 255},  {1000, 100, 0}, {2000, 100, 0x00FF00},
                                   {5000, 100, 0}, {6000, 100, 255}};
    const std::vector<Pt> line = {{0, 0, 0}, {1000, 0, 255}};
    const struct {
        const char* name;
        std::vector<std::vector<Pt>> frames;
        std::function<void(TD3Form&)> open; // runs the command that shows the window
        std::function<void(QDialog&)> type; // types into one box and clicks OK
        std::function<void(TD3Form&)> check;
    } rows[] = {
        {"point tools",
         {jumps},
         [](TD3Form& f) { f.mnJoinPoints->trigger(); },
         [](QDialog& d) {
             auto& multi = dynamic_cast<editors::TMultiForm&>(d);
             // A joint distance of 101 gives the same joined points as the first table row. The
             // row therefore passes only if the typed value was applied.
             TypeWithoutEnter(multi.seJoint, QStringLiteral("101"));
             ClickOk(multi.bbOk);
         },
         [](TD3Form& f) {
             ExpectStored(*f.State().Animation, 0,
                          {{0, 0, 0}, {1000, 100, 255}, {2000, 100, 0x00FF00}, {5000, 100, 0}, {6000, 100, 255}});
         }},
        {"transformation",
         {line},
         [](TD3Form& f) {
             editors::TransformList() = editors::TTransformList{};
             f.mnTransform->trigger();
         },
         [](QDialog& d) {
             auto& num = dynamic_cast<editors::TNumForm&>(d);
             // A Z rotation of 90 turns (1000,0) into (0,1000), as the check expects.
             TypeWithoutEnter(num.seZ, QStringLiteral("90"));
             ClickOk(num.bbOk);
         },
         [](TD3Form& f) {
             ExpectStored(*f.State().Animation, 0, {{0, 0, 0}, {0, 1000, 255}});
         }},
        {"morph",
         {line, {{0, 0, 0}, {3000, 0, 255}}},
         [](TD3Form& f) { f.sbMorphClick(); },
         [](QDialog& d) {
             auto& morph = dynamic_cast<editors::TMorphForm&>(d);
             // A maximum of 3 gives three frames in all from the two, which is all the check
             // counts.
             TypeWithoutEnter(morph.seMax, QStringLiteral("3"));
             ClickOk(morph.bbOK);
         },
         [](TD3Form& f) { EXPECT_EQ(f.State().Animation->Count(), 3); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        InEditor(r.frames, [&](TD3Form& form) {
            dialogs->ExpectForm([&](QDialog& window) {
                // The tool window is made the active window, so the clicks move keyboard focus as
                // they would for a user.
                QApplication::setActiveWindow(&window);
                r.type(window);
                // Once OK has been handled, the window must already be hidden.
                EXPECT_FALSE(window.isVisible());
            });
            // The handler is queued before the command, because the window is shown from inside
            // it.
            r.open(form);
            EXPECT_EQ(dialogs->Pending(), 0u);
            r.check(form);
        });
    }

    // The text window: the scale typed into "Scale X" is the one the text is added with.
    InEditor({line}, [&](TD3Form& form) {
        // The editor is shown at a fixed size so the tool button and canvas have real geometry for
        // the clicks.
        form.resize(800, 600);
        form.show();
        QCoreApplication::processEvents();
        QTest::mouseClick(form.ToolButton(Tool::Text), Qt::LeftButton, {}, QPoint(5, 5));
        float shownWidth = 0;
        dialogs->ExpectForm([&](QDialog& window) {
            auto& text = dynamic_cast<editors::TTextInForm&>(window);
            QApplication::setActiveWindow(&text);
            text.mmText->setPlainText(QStringLiteral("II"));
            // The preview width is taken while the window is open and the text is shown as
            // temporary points at the scale the window opened with.
            shownWidth = Width(*form.State().Temporary, 0);
            TypeWithoutEnter(text.seScaleX, QStringLiteral("2"));
            ClickOk(text.bbOk);
            EXPECT_FALSE(text.isVisible());
        });
        // This canvas click in text mode opens the text window, and the queued handler runs inside
        // it.
        QTest::mouseClick(form.Canvas->PB, Qt::LeftButton, {}, form.Canvas->PB->rect().center());
        // Moving the fake clock on by 600 lets the work that waits on time after the window closes
        // run before the checks.
        clock->Advance(600);
        ASSERT_GT(shownWidth, 0);
        // Six points are the frame's 2 plus the 4 the text "II" adds.
        ASSERT_EQ(form.State().Edited->Count(), 6);
        // Points from index 2 on are the added text. With Scale X typed as 2, their width must be
        // twice the preview's, within 2 units.
        EXPECT_NEAR(Width(*form.State().Edited, 2), 2 * shownWidth, 2.0f);
    });
}

TEST_F(D3Wiring, TransformOverSelectedFramesIsOneAnimationStep) {
    const std::vector<Pt> frame = {{0, 0, 0}, {1000, 0, 255}};
    InEditor({frame, frame, frame}, [&](TD3Form& form) {
        // Selecting row 0 across columns 0 and 1 marks frames 0 and 1; frame 2 stays unselected.
        form.dgFrames->selectionModel()->select(
            QItemSelection(form.dgFrames->model()->index(0, 0), form.dgFrames->model()->index(0, 1)),
            QItemSelectionModel::Select);
        editors::TransformList() = editors::TTransformList{};
        // A position of (0,2000,0) shifts each point up by 2000 in Y.
        editors::TransformList().Ops[0] = {editors::TransformCode::Position, 0, 2000, 0};
        // The fixture answers the transformation window that the trigger opens.
        ExpectTransformWindow();
        form.mnTransform->trigger();
        core::TBoxList& animation = *form.State().Animation;
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            // Frames 0 and 1 are shifted, while frame 2 keeps its starting points.
            ExpectStored(animation, f, f < 2 ? std::vector<Pt>{{0, 2000, 0}, {1000, 2000, 255}} : frame);
        }
        // Both frames change under a single undo step, so one Undo restores all three frames.
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Frames Transformation\"");
        form.Undo();
        for (int f = 0; f < 3; ++f)
            ExpectStored(animation, f, frame);
    });
}

TEST_F(D3Wiring, VisibleDensityThatWouldOverfillAFrameKeepsItsFirstPointsAndSaysSo) {
    // 100 lit lines of 64000 units: at a step of 512 each wants 99 points between its ends, 10000 in all.
    std::vector<Pt> zigzag{{-32000, 0, 0}};
    // After a blank start at (-32000,0), the X of each lit point alternates between 32000 and
    // -32000, and Y rises by 100 each time.
    for (int i = 0; i < 100; ++i)
        zigzag.push_back({i % 2 == 0 ? 32000.0f : -32000.0f, static_cast<float>(i * 100), 255});
    InEditor({zigzag, zigzag}, [&](TD3Form& form) {
        // Both frames are selected, so the density change runs on each of them.
        form.dgFrames->selectionModel()->select(
            QItemSelection(form.dgFrames->model()->index(0, 0), form.dgFrames->model()->index(0, 1)),
            QItemSelectionModel::Select);
        ExpectDensityWindow(512);
        form.mnVisibleDensity->trigger();
        // The 10000 wanted points are cut to 8192 in the working list and in both stored frames.
        EXPECT_EQ(form.State().Edited->Count(), 8192);
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(StoredPoints(*form.State().Animation, f).size(), 8192u) << f;
        // The status label reports the limit, so the cut is not silent.
        EXPECT_TRUE(form.lbCOM->text().contains(QStringLiteral("8192"))) << form.lbCOM->text().toStdString();
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Vectorize\"");
        form.Undo();
        // After undo, frame 1 again holds the 101 starting points.
        EXPECT_EQ(StoredPoints(*form.State().Animation, 1).size(), zigzag.size());
    });
}

// ---- The text tool: a click on the canvas in text mode opens the text window.

TEST_F(D3Wiring, TextToolClickOpensTheTextWindowOkAddsCancelDrops) {
    support::ScopedFakeClock clock;
    editors::SetCurrentTextFont(editortest::BarFont());
    const std::vector<Pt> frame = {{0, 0, 0}, {1000, 0, 255}};
    InEditor({frame}, [&](TD3Form& form) {
        form.resize(800, 600);
        form.show();
        QCoreApplication::processEvents();
        QTest::mouseClick(form.ToolButton(Tool::Text), Qt::LeftButton, {}, QPoint(5, 5));
        // The click on the tool button must have switched the editor into text mode.
        ASSERT_EQ(form.State().ToolMode, Tool::Text);
        const QPoint centre = form.Canvas->PB->rect().center();
        // Cancel runs first, so the OK pass starts from the untouched two-point frame.
        for (const bool ok : {false, true}) {
            SCOPED_TRACE(ok);
            // The value -1 stays if the handler never ran, so the check below fails instead of
            // passing by chance.
            int temporary = -1;
            dialogs->ExpectForm([&](QDialog& window) {
                auto& text = dynamic_cast<editors::TTextInForm&>(window);
                text.mmText->setPlainText(QStringLiteral("II"));
                temporary = form.State().Temporary->Count();
                (ok ? text.bbOk : text.bbCancel)->click();
            });
            // The release comes while the dialog guard still holds: it is ignored.
            QTest::mouseClick(form.Canvas->PB, Qt::LeftButton, {}, centre);
            // With the bar font, "II" gives 4 temporary points.
            EXPECT_EQ(temporary, 4) << "the text shows as temporary points while the window is open";
            EXPECT_TRUE(form.DialogGuardActive());
            clock->Advance(600);
            // After the clock moves on, no temporary points are left, whichever button closed the
            // window.
            EXPECT_EQ(form.State().Temporary->Count(), 0);
            core::TBoxList& animation = *form.State().Animation;
            // OK adds the 4 text points to the frame's 2; Cancel leaves the 2.
            ASSERT_EQ(form.State().Edited->Count(), ok ? 6 : 2);
            EXPECT_EQ(StoredPoints(animation, 0).size(), ok ? 6u : 2u);
            if (ok) {
                // Point 3 is one of the added text points, which carry colour 0xFFFFFF.
                EXPECT_EQ(form.State().Edited->GetPoint(3)->Colour, 0xFFFFFF);
                EXPECT_EQ(form.mnUndo->text(), "Undo \"Add text\"");
                form.Undo();
                ExpectStored(animation, 0, frame);
            } else {
                // Cancel records no step, so Undo stays disabled.
                EXPECT_FALSE(form.mnUndo->isEnabled());
            }
        }
    });
}

// ---- The morph window from the "Animate..." button.

TEST_F(D3Wiring, AnimateButtonInsertsMorphFramesAndUndoRemovesThem) {
    const std::vector<Pt> a = {{0, 0, 0}, {1000, 0, 255}};
    const std::vector<Pt> b = {{0, 0, 0}, {3000, 0, 255}};
    InEditor({a, b}, [&](TD3Form& form) {
        core::TBoxList& animation = *form.State().Animation;
        // A cancelled morph window must add no frame and record no step.
        dialogs->ExpectForm([](QDialog& window) {
            dynamic_cast<editors::TMorphForm&>(window).bbCancel->click();
        });
        form.sbMorphClick();
        EXPECT_EQ(animation.Count(), 2);
        EXPECT_FALSE(form.mnUndo->isEnabled());

        dialogs->ExpectForm([](QDialog& window) {
            auto& morph = dynamic_cast<editors::TMorphForm&>(window);
            // The window opens with its two lists at columns 0 and 1.
            EXPECT_EQ(morph.DGA->Col(), 0);
            EXPECT_EQ(morph.DGB->Col(), 1);
            morph.seMax->SetValue(3);
            // The OK handler is called directly here; the typed-value test covers the real click.
            morph.bbOKClick();
        });
        form.sbMorphClick();
        // Three frames: a, one frame between, and b.
        ASSERT_EQ(animation.Count(), 3);
        ExpectStored(animation, 0, a);
        ExpectStored(animation, 2, b);
        // The frame between lies halfway.
        EXPECT_NEAR(StoredPoints(animation, 1).back().X, 2000, 1.0f);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Animate\"");
        form.Undo();
        EXPECT_EQ(animation.Count(), 2);
        // After undo, b is back at index 1.
        ExpectStored(animation, 1, b);
    });
}

// ---- The hidden Optimize items.

TEST_F(D3Wiring, OptimizeItemsAreHiddenAndBlankingJumpsReorderTheRuns) {
    // Three lit runs: 0 to 1000, 10000 to 11000, and 1100 to 1500. Their order makes blanked moves
    // of 9000 (1000 to 10000) and 9900 (11000 to 1100).
    const std::vector<Pt> frame = {{0, 0, 0},      {1000, 0, 255},   {10000, 0, 0},
                                   {11000, 0, 255}, {1100, 0, 0},     {1500, 0, 255}};
    InEditor({frame}, [&](TD3Form& form) {
        // The Optimize menu is hidden, yet every listed item must still be in it.
        EXPECT_FALSE(form.mnOptimize->menuAction()->isVisible());
        for (QAction* item : {form.mnOptimizeBlanking, form.mnVisibleDensity, form.mnRemoveOnlinePoints,
                              form.mnCheckStartAnchors, form.mnDisjoinPoints, form.mnJoinPoints,
                              form.mnSelectAnchors})
            EXPECT_TRUE(form.mnOptimize->actions().contains(item)) << item->text().toStdString();
        form.mnOptimizeBlanking->trigger();
        // In the expected order the blanked moves are 100 (1000 to 1100) and 8500 (1500 to 10000).
        const std::vector<Pt> ordered = {{0, 0, 0},    {1000, 0, 255},  {1100, 0, 0},
                                         {1500, 0, 255}, {10000, 0, 0}, {11000, 0, 255}};
        ExpectPoints(*form.State().Edited, ordered);
        ExpectStored(*form.State().Animation, 0, ordered);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Optimize blanking jumps\"");
        form.Undo();
        ExpectStored(*form.State().Animation, 0, frame);
    });
}

// ---- Merge with a file.

TEST_F(D3Wiring, MergeWithFileJoinsFramesFromTheChosenStart) {
    // The source file is written to the temporary directory and removed at the end of the test.
    const std::string file = support::TempDir() + "/merge-source.lpc";
    {
        core::TBoxList source;
        // The file's two frames have their lit green points at X 6000 and 8000. The checks below
        // use these to recognise each file frame.
        source.AddFrame(FrameOf({{5000, 5000, 0}, {6000, 5000, 0x00FF00}}));
        source.AddFrame(FrameOf({{7000, 7000, 0}, {8000, 7000, 0x00FF00}, {8000, 8000, 0}}));
        ASSERT_TRUE(source.SaveAs(file));
    }
    const std::vector<Pt> frame = {{0, 0, 0}, {1000, 0, 255}, {1000, 1000, 0}};
    struct Case {
        int answer;
        int current;
        int first; // the first frame that takes the file's frames
    } cases[] = {{os::mrNo, 1, 0}, {os::mrYes, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        InEditor({frame, frame, frame}, [&](TD3Form& form) {
            form.SelectFrame(c.current);
            // Adding a frame and undoing it, then pushing "Move", fills the history so the merge
            // has steps to clear.
            form.mnAddFrame->trigger(); // a step the merge clears with the rest of the history
            form.Undo();
            form.PushPointsUndo("Move");
            dialogs->QueueFiles({QString::fromStdString(file)});
            support::Messages().QueueAnswer(c.answer);
            form.mnMergeWithFile->trigger();
            core::TBoxList& animation = *form.State().Animation;
            ASSERT_EQ(animation.Count(), 3);
            for (int f = 0; f < 3; ++f) {
                SCOPED_TRACE(f);
                const std::vector<Pt> merged = StoredPoints(animation, f);
                // j is the file frame merged into frame f. The file has only frames 0 and 1, so
                // other frames keep their own points. With Yes, frame 0 is untouched, frame 1
                // takes file frame 0 and frame 2 takes file frame 1.
                const int j = f - c.first;
                if (j < 0 || j > 1) {
                    ExpectStored(animation, f, frame);
                    continue;
                }
                // The frame's own points without the trailing blank, a blanked way to the file's frame, its
                // lit points, and a blanked way back to the start.
                ASSERT_GT(merged.size(), 10u);
                // Index 1 is still the frame's own lit point at (1000,0).
                EXPECT_FLOAT_EQ(merged[1].X, 1000);
                EXPECT_EQ(merged[1].Colour, 255);
                EXPECT_FALSE(merged[2].X == 1000 && merged[2].Y == 1000) << "the trailing blank is dropped";
                const float lit = j == 0 ? 6000.0f : 8000.0f;
                int found = 0;
                for (const Pt& p : merged) {
                    // Exactly one green point must sit at the merged file frame's lit X.
                    found += p.Colour == 0x00FF00 && p.X == lit;
                    // Apart from red and green, the only colour allowed is 0, the blank.
                    if (p.Colour != 0x00FF00 && p.Colour != 255) {
                        EXPECT_EQ(p.Colour, 0);
                    }
                }
                EXPECT_EQ(found, 1);
                // The merged frame ends with a blank at the origin.
                EXPECT_FLOAT_EQ(merged.back().X, 0);
                EXPECT_FLOAT_EQ(merged.back().Y, 0);
                EXPECT_EQ(merged.back().Colour, 0);
            }
            EXPECT_FALSE(form.mnUndo->isEnabled()) << "merging clears the history";
            EXPECT_TRUE(form.State().ChangedSinceOpen);
        });
    }
    std::filesystem::remove(file);
}

TEST_F(D3Wiring, MergeBeyondAFramesPointsIsCutAndSaysSo) {
    const std::string file = support::TempDir() + "/merge-big.lpc";
    std::vector<Pt> big;
    // Point 0 is a blank and the others are lit, 4 units apart in X.
    for (int i = 0; i < 5000; ++i)
        big.push_back({static_cast<float>(i * 4), 0, i == 0 ? 0 : 255});
    {
        core::TBoxList source;
        source.AddFrame(FrameOf(big));
        ASSERT_TRUE(source.SaveAs(file));
    }
    InEditor({big}, [&](TD3Form& form) {
        dialogs->QueueFiles({QString::fromStdString(file)});
        // No merges from frame 0, so the 5000 file points join the frame's own 5000, which is
        // beyond the limit.
        support::Messages().QueueAnswer(os::mrNo);
        form.mnMergeWithFile->trigger();
        // The result is cut to at most 8192 points. Keeping more than 8000 shows the cut happens
        // at the limit, not far below it.
        EXPECT_LE(StoredPoints(*form.State().Animation, 0).size(), 8192u);
        EXPECT_GT(StoredPoints(*form.State().Animation, 0).size(), 8000u);
        EXPECT_TRUE(form.lbCOM->text().contains(QStringLiteral("8192"))) << form.lbCOM->text().toStdString();
    });
    std::filesystem::remove(file);
}

// ---- Zoom, home and the tool bar's point buttons.

TEST_F(D3Wiring, ZoomHomeAndPointButtonsFollowTheirCommands) {
    InEditor({{{0, 0, 0}, {1000, 0, 255}, {2000, 0, 255}}}, [&](TD3Form& form) {
        EXPECT_FLOAT_EQ(form.State().ZoomFactor, 1.0f);
        form.mnZoomIn->trigger();
        // Zoom in goes from 1.0 to 1.25, and two zoom-out clicks go back through 1.0 to 0.75.
        EXPECT_FLOAT_EQ(form.State().ZoomFactor, 1.25f);
        Click(form.sbZoomDec);
        Click(form.sbZoomDec);
        EXPECT_FLOAT_EQ(form.State().ZoomFactor, 0.75f);
        // The zoom-in shortcut is Ctrl with the keypad plus.
        EXPECT_EQ(form.mnZoomIn->shortcut(),
                  QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)));
        form.Canvas->View().RotationX = 30.0f;
        // Home XY resets the X rotation to 0.
        form.mnHomeXY->trigger();
        EXPECT_FLOAT_EQ(form.Canvas->View().RotationX, 0.0f);

        // Copy and delete follow the selection, as their menu items do.
        EXPECT_FALSE(form.sbCopy->isEnabled());
        EXPECT_FALSE(form.sbDeletePoints->isEnabled());
        form.mnSelectAll->trigger();
        EXPECT_TRUE(form.sbCopy->isEnabled());
        // After select all, the delete button removes all three points as one undo step.
        Click(form.sbDeletePoints);
        EXPECT_EQ(form.State().Edited->Count(), 0);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Delete points\"");
        // The display switches and their menu items stay alike either way round.
        const bool points = form.mnShowPoints->isChecked();
        Click(form.sbShowPoints);
        EXPECT_NE(form.mnShowPoints->isChecked(), points);
        EXPECT_EQ(form.sbShowPoints->Down(), form.mnShowPoints->isChecked());
        EXPECT_EQ(form.Canvas->Options.ShowPoints, form.mnShowPoints->isChecked());
        // Here the menu item is triggered instead, and the button must follow it.
        form.mnShowBlanking->trigger();
        EXPECT_EQ(form.sbShowBlanking->Down(), form.mnShowBlanking->isChecked());
    });
}

// ---- The projections in the settings file.

TEST_F(D3Wiring, ProjectionsAreReadAtCreationAndWrittenBack) {
    {
        // The settings are written before the editor is created, because the projections are read
        // when it is made.
        os::TIniFile ini(os::SettingsFileName());
        ini.WriteString("Project_Name", "1", "Front");
        // RX is stored in hundredths: 4550 is read as 45.5, and MZ -200 as -2.0.
        ini.WriteInteger("Project_RX", "1", 4550);
        ini.WriteInteger("Project_MZ", "1", -200);
        ini.WriteBool("Project_Active", "1", true);
        ASSERT_TRUE(ini.UpdateFile());
    }
    InEditor({{{0, 0, 0}}}, [&](TD3Form& form) {
        // Keys count from 1, so key "1" fills Projections[0].
        const editors::TProjection& front = form.Projections[0];
        EXPECT_EQ(front.Name, "Front");
        EXPECT_FLOAT_EQ(front.RX, 45.5f);
        EXPECT_FLOAT_EQ(front.MZ, -2.0f);
        EXPECT_TRUE(front.Active);
        // A projection with no settings gets the name Projection n, counted from 1, and is
        // inactive.
        EXPECT_EQ(form.Projections[7].Name, "Projection 8");
        EXPECT_FALSE(form.Projections[7].Active);
        // Projections[2] is saved under key "3"; -12.34 is stored as -1234.
        form.Projections[2].MY = -12.34f;
        form.Projections[2].Active = true;
    });
    // The file is read once the editor has closed, and holds the edited and the untouched
    // projections alike.
    const os::TIniFile ini(os::SettingsFileName());
    EXPECT_EQ(ini.ReadString("Project_Name", "1", ""), "Front");
    EXPECT_EQ(ini.ReadInteger("Project_RX", "1", 0), 4550);
    EXPECT_EQ(ini.ReadInteger("Project_MY", "3", 0), -1234);
    EXPECT_TRUE(ini.ReadBool("Project_Active", "3", false));
    // Projection 5, never edited, is written back with its default name.
    EXPECT_EQ(ini.ReadString("Project_Name", "5", ""), "Projection 5");
}

// ---- "Play Animation..." hands the edited animation to the playback window of the program.

TEST_F(D3Wiring, PlayAnimationHandsTheEditedAnimationToThePlaybackWindow) {
    int shown = 0;
    int frames = 0;
    // The link's playback entry is replaced so the test can count calls and see the frame count it
    // is given.
    link.ShowPlaybackForm = [&](core::TBoxList& animation) {
        ++shown;
        frames = animation.Count();
    };
    InEditor({{{0, 0, 0}}, {{0, 0, 0}}}, [&](TD3Form& form) {
        // Adding a frame makes three, so a count of 3 shows the editor's current animation is
        // handed over, not the two frames it opened with.
        form.mnAddFrame->trigger();
        form.mnPlayAnimationClick();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(frames, 3) << "the animation as edited so far";
    });
}

} // namespace
