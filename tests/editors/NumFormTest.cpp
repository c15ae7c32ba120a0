/*
 * Tests TNumForm, the transformation window, whose operations live in the global TransformList and
 * appear one row per operation in the grid SG. Selecting a row points the seX, seY and seZ spins
 * at that operation. seXUserClick reruns the whole list, in list order, on the points as they were
 * at opening, so repeated passes never compound. OK keeps the result with one undo entry, and
 * Cancel restores the opening points and frames. The list outlives the window and is saved to and
 * loaded from an ini file; the fixture saves the global list before each test and restores it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

#include "core/FrameListRT.h"
#include "editors/EditorState.h"
#include "editors/NumFR.h"
#include "editors/ToolHostRT.h"
#include "editors/TransformListRT.h"
#include "platform/os/IniFile.h"
#include "platform/os/MessageService.h"
#include "tests/editors/ToolsFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnv.h"
#include "widgets/GSpinRT.h"

namespace {

using editors::TNumForm;
using editors::TransformCode;
using editortest::ExpectPoints;
using editortest::Pt;

class NumFormTest : public editortest::ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // The global list is saved and replaced by a fresh one, so each test starts from a single
        // rotation; TearDown puts the saved list back.
        m_saved = editors::TransformList();
        editors::TransformList() = editors::TTransformList{};
        Host = std::make_unique<editors::TToolHost>(State(), *Undo);
        // The form's matrix reaches the fixture's tools this way, and they move the edited points.
        Host->TransformPoints = [this](const core::Matrix& m, bool selectedOnly) {
            Tools->TransformPoints(m, selectedOnly);
        };
    }
    void TearDown() override {
        Host.reset();
        editors::TransformList() = m_saved;
        ToolsTest::TearDown();
    }
    // A missing item yields an empty string, so a wrong row fails the comparison instead of
    // dereferencing null.
    static QString Cell(TNumForm& form, int row, int col) {
        QTableWidgetItem* item = form.SG->item(row, col);
        return item ? item->text() : QString();
    }

    std::unique_ptr<editors::TToolHost> Host;
    support::ScopedScriptedDialogs Dialogs;

private:
    editors::TTransformList m_saved;
};

// A blank point at the origin and a lit point at (1000, 0).
const std::vector<Pt> Frame = {{0, 0, 0}, {1000, 0, 255}};

TEST_F(NumFormTest, OperationsActInListOrderOnOkAndUndoRestores) {
    LoadFrames({Frame});
    Dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = static_cast<TNumForm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Transformation"));
        // A fresh list holds one rotation, and the last operation cannot be deleted.
        EXPECT_FALSE(form.sbDelete->isEnabled());
        form.sbAddMove->click();
        // A new operation is appended and selected.
        EXPECT_EQ(form.SelectedOperation(), 1);
        EXPECT_EQ(form.seX->Caption(), QStringLiteral("Position X"));
        EXPECT_EQ(form.seX->Increment(), 10);
        // Adding runs no pass.
        ExpectPoints(Edited(), Frame);
        form.seX->SetValue(1000);
        form.seXUserClick();
        form.SG->setCurrentCell(0, 0);
        EXPECT_EQ(form.seZ->Caption(), QStringLiteral("Rotation Z\u00B0"));
        form.seZ->SetValue(90);
        // The same handler reruns the whole list after a change to seZ. For example, rotating
        // (1000, 0) by 90° about Z gives (0, 1000), and the move then gives (1000, 1000); the
        // origin goes to (1000, 0).
        form.seXUserClick();
        EXPECT_EQ(Cell(form, 0, 0), QStringLiteral("Rotation"));
        EXPECT_EQ(Cell(form, 0, 3), QStringLiteral("90\u00B0"));
        EXPECT_EQ(Cell(form, 1, 0), QStringLiteral("Position"));
        EXPECT_EQ(Cell(form, 1, 1), QStringLiteral("1000"));
        // Column 0 holds the operation name and columns 1 to 3 its X, Y and Z values.
        EXPECT_EQ(form.SG->horizontalHeaderItem(1)->text(), QStringLiteral("X"));
        // Rotated about Z first, then moved by +1000 in X; a second pass starts again from the snapshot.
        ExpectPoints(Edited(), {{1000, 0, 0}, {1000, 1000, 255}});
        form.bbOk->click();
    });
    EXPECT_TRUE(editors::ShowTransformForm(*Host));
    ExpectPoints(Edited(), {{1000, 0, 0}, {1000, 1000, 255}});
    // A tolerance is used because a 90° rotation is not exact in floats.
    EXPECT_NEAR(Stored(0)[1].Y, 1000, 0.5f);
    ASSERT_EQ(Undo->Count(), 1);
    EXPECT_EQ(Undo->Item(0).Description, "Points Transformation");
    EXPECT_EQ(Undo->Undo(), editors::UndoResult::Points);
    ExpectPoints(Edited(), Frame);
    // The list is not cleared on close, so the next window opens with both operations.
    EXPECT_EQ(editors::TransformList().Count, 2); // kept for the next use
}

// A 30° rotation with three copies gives four sets of two points. Without the source box the
// source stays at 0° and the copies turn 30°, 60° and 90°; with it the source turns 30° and the
// copies 60°, 90° and 120°.
TEST_F(NumFormTest, CopiesAreTurnedOnceMoreEachAndCancelRestores) {
    struct Case {
        bool source;
        float firstAngle; // of the source points
        float copyAngle;  // of the first copy
    } cases[] = {{false, 0, 30}, {true, 30, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        LoadFrames({Frame});
        Undo->ClearUndo();
        editors::TransformList() = editors::TTransformList{};
        // Count stays 1 from the fresh list, so this rotation is the only operation.
        editors::TransformList().Ops[0] = {TransformCode::Rotation, 0, 0, 30};
        // OK runs first; its undo puts the frame back, so Cancel starts from the same points.
        for (const bool ok : {true, false}) {
            Dialogs->ExpectForm([&](QDialog& dialog) {
                auto& form = static_cast<TNumForm&>(dialog);
                // The source box stays disabled until copying is ticked.
                EXPECT_FALSE(form.cbSRC->isEnabled());
                form.cbCopy->click();
                EXPECT_TRUE(form.cbSRC->isEnabled() && form.seCopyCount->isEnabled());
                form.cbSRC->setChecked(c.source);
                form.seCopyCount->SetValue(3);
                form.seXUserClick();
                ASSERT_EQ(Edited().Count(), 8);
                for (int k = 0; k < 4; ++k) {
                    SCOPED_TRACE(k);
                    const float a = (k == 0 ? c.firstAngle : c.copyAngle + 30.0f * static_cast<float>(k - 1)) *
                                    3.14159265f / 180.0f;
                    const core::T3Point& p = *Edited().GetPoint(2 * k + 1);
                    EXPECT_NEAR(p.X, 1000 * std::cos(a), 0.5f);
                    EXPECT_NEAR(p.Y, 1000 * std::sin(a), 0.5f);
                    // Each set begins with a blank point at the even index.
                    EXPECT_EQ(Edited().GetPoint(2 * k)->Colour, 0);
                }
                (ok ? form.bbOk : form.bbCancel)->click();
            });
            EXPECT_EQ(editors::ShowTransformForm(*Host), ok);
            // The stored frame holds all 8 points after OK and the original 2 after Cancel.
            EXPECT_EQ(Stored(0).size(), ok ? 8u : 2u);
            if (ok) {
                EXPECT_EQ(Undo->Undo(), editors::UndoResult::Points);
                EXPECT_EQ(Stored(0).size(), 2u);
            }
            ExpectPoints(Edited(), Frame);
        }
    }
}

// Frames 0 and 1 are selected, with frame 1 being edited; frame 2 lies outside the range and must
// not change.
TEST_F(NumFormTest, FrameRangeIsTransformedFromTheSnapshot) {
    LoadFrames({Frame, Frame, Frame}, 1);
    Host->FirstSelectedFrame = 0;
    Host->LastSelectedFrame = 1;
    int gridRepaints = 0;
    Host->RepaintFrameGrid = [&] { ++gridRepaints; };
    // A size of -100% in X mirrors X and keeps Y and Z.
    editors::TransformList().Ops[0] = {TransformCode::Size, -100, 100, 100};
    for (const bool ok : {false, true}) {
        Dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = static_cast<TNumForm&>(dialog);
            form.seX->SetValue(-100);
            form.seXUserClick();
            // The second pass starts from the snapshot again, so X ends at -1000 rather than
            // flipping back to +1000.
            form.seXUserClick();
            // Mirrored in X, once whatever the number of passes.
            EXPECT_NEAR(Stored(0)[1].X, -1000, 0.5f);
            EXPECT_NEAR(Stored(1)[1].X, -1000, 0.5f);
            EXPECT_NEAR(Stored(2)[1].X, 1000, 0.5f);
            EXPECT_NEAR(Edited().GetPoint(1)->X, -1000, 0.5f);
            (ok ? form.bbOk : form.bbCancel)->click();
        });
        EXPECT_EQ(editors::ShowTransformForm(*Host), ok);
        EXPECT_NEAR(Stored(0)[1].X, ok ? -1000 : 1000, 0.5f);
        EXPECT_NEAR(Stored(1)[1].X, ok ? -1000 : 1000, 0.5f);
        EXPECT_NEAR(Edited().GetPoint(1)->X, ok ? -1000 : 1000, 0.5f);
        // A cancelled round also leaves a "Frames Transformation" entry, just as OK does.
        EXPECT_EQ(Undo->Item(Undo->Count() - 1).Description, "Frames Transformation");
    }
    EXPECT_GT(gridRepaints, 0);
    // The last undo reverts the OK round and both range frames.
    EXPECT_EQ(Undo->Undo(), editors::UndoResult::Frames);
    EXPECT_NEAR(Stored(0)[1].X, 1000, 0.5f);
    EXPECT_NEAR(Stored(1)[1].X, 1000, 0.5f);
}

// Builds [Rotation, Size, Position, Rotation 45°], deletes down to 2, fills up to the 16-operation
// limit, then clears the list with sbNew.
TEST_F(NumFormTest, ListEditingStopsAtSixteenAndNeverEmpties) {
    LoadFrames({Frame});
    TNumForm form(*Host);
    auto& list = editors::TransformList();
    form.sbAddScale->click();
    // A new size starts at 100% on each axis.
    EXPECT_EQ(Cell(form, 1, 1), QStringLiteral("100%"));
    form.seX->SetValue(150);
    form.seXUserClick();
    EXPECT_EQ(Cell(form, 1, 1), QStringLiteral("150%"));
    EXPECT_EQ(form.seY->DefaultValue(), 100);
    form.sbAddMove->click();
    form.sbAddRoto->click();
    form.seX->SetValue(45);
    form.seXUserClick();
    EXPECT_EQ(Cell(form, 3, 1), QStringLiteral("45\u00B0"));
    // [A, B, C, D] without B: [A, C, D]; the Delete key in the grid does the same.
    form.SG->setCurrentCell(1, 0);
    form.sbDelete->click();
    ASSERT_EQ(list.Count, 3);
    EXPECT_EQ(list.Ops[1].Code, TransformCode::Position);
    // Values move with their operations: the 45° rotation shifted from slot 3 to slot 2.
    EXPECT_EQ(list.Ops[2].X, 45);
    EXPECT_EQ(form.SG->rowCount(), 3);
    form.SG->setCurrentCell(2, 0);
    QTest::keyClick(form.SG, Qt::Key_Delete);
    EXPECT_EQ(list.Count, 2);

    while (list.Count < editors::TTransformList::MaxOps) {
        EXPECT_TRUE(form.sbAddRoto->isEnabled());
        form.sbAddRoto->click();
    }
    EXPECT_EQ(form.SG->rowCount(), 16);
    EXPECT_FALSE(form.sbAddRoto->isEnabled());
    EXPECT_FALSE(form.sbAddScale->isEnabled());
    EXPECT_FALSE(form.sbAddMove->isEnabled());
    // Calling the handler directly bypasses the disabled button; the handler itself keeps the
    // count at 16.
    form.sbAddRotoClick(1);
    EXPECT_EQ(list.Count, 16);
    form.sbDelete->click();
    EXPECT_TRUE(form.sbAddMove->isEnabled());

    // The queued answer replies to the confirmation that the next click raises; No leaves the list
    // as it was.
    support::Messages().QueueAnswer(os::mrNo);
    form.sbNew->click();
    EXPECT_EQ(list.Count, 15);
    support::Messages().QueueAnswer(os::mrYes);
    form.sbNew->click();
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Would you like to clear the list of transformations?");
    // Yes resets the list to one rotation and zeroes the cleared slots.
    EXPECT_EQ(list.Count, 1);
    EXPECT_EQ(list.Ops[0].Code, TransformCode::Rotation);
    EXPECT_EQ(list.Ops[1].X, 0);
    EXPECT_FALSE(form.sbDelete->isEnabled());
    // With one operation left, Delete is disabled and the list keeps its entry.
    form.sbDelete->click();
    EXPECT_EQ(list.Count, 1);
    form.reject();
    // Editing the list alone runs no pass, so closing without OK leaves the points untouched.
    ExpectPoints(Edited(), Frame);
}

TEST_F(NumFormTest, SavedListComesBackAndABadCodeIsIgnored) {
    auto& list = editors::TransformList();
    list.Count = 3;
    list.Ops[0] = {TransformCode::Rotation, 10, 20, 30};
    list.Ops[1] = {TransformCode::Size, 150, 100, 50};
    list.Ops[2] = {TransformCode::Position, -500, 0, 7};
    const std::string file = support::TempDir() + "/numform.ini";
    {
        os::TIniFile ini(file);
        editors::SaveTransformList(ini);
        // Overwrites two codes with values the loader rejects, and changes X of slot 2.
        ini.WriteInteger("NumEdit", "Code1", 7);
        ini.WriteInteger("NumEdit", "Code2", -1);
        ini.WriteInteger("NumEdit", "X2", -600);
        // The file must be written before the load below reads it.
        ASSERT_TRUE(ini.UpdateFile());
    }
    const editors::TTransformList before = list;
    {
        os::TIniFile ini(file);
        editors::LoadTransformList(ini);
    }
    // Loading over the current list: the rejected codes leave those slots' codes as they were,
    // while the value -600 is still taken.
    EXPECT_EQ(list.Count, 3);
    EXPECT_EQ(list.Ops[1].Code, TransformCode::Size);
    EXPECT_EQ(list.Ops[2].Code, TransformCode::Position);
    EXPECT_EQ(list.Ops[2].X, -600);
    EXPECT_EQ(list.Ops[0].Z, before.Ops[0].Z);

    // A fresh run: the file's operations, as many as "Count" says, in the grid.
    list = editors::TTransformList{};
    {
        os::TIniFile ini(file);
        editors::LoadTransformList(ini);
    }
    LoadFrames({Frame});
    TNumForm form(*Host);
    ASSERT_EQ(form.SG->rowCount(), 3);
    EXPECT_EQ(Cell(form, 0, 2), QStringLiteral("20\u00B0"));
    // Slots 1 and 2 had bad codes: they stay rotations, as a fresh list has them, with the file's values.
    EXPECT_EQ(Cell(form, 1, 0), QStringLiteral("Rotation"));
    EXPECT_EQ(Cell(form, 1, 1), QStringLiteral("150\u00B0"));
    EXPECT_EQ(Cell(form, 2, 3), QStringLiteral("7\u00B0"));
    form.reject();
    // Removes the temporary ini file.
    std::remove(file.c_str());
}

// Three operations on a cue of circles, the size selected, with three transformed copies.
TEST(Screens, TNumForm) {
    // Runs without the fixture: the global editor state and the transform list are set up here and
    // put back at the end.
    core::InitFrameUnit();
    editors::CreateEditorState();
    editors::TEditorState& state = editors::EditorState();
    auto animation = editortest::MakeAnimation(4, 60);
    state.Animation = animation.get();
    state.CurrentFrame = 1;
    editors::LoadCurrentFrame(state);
    const editors::TTransformList saved = editors::TransformList();
    auto& list = editors::TransformList();
    list = editors::TTransformList{};
    list.Count = 3;
    list.Ops[0] = {TransformCode::Rotation, 0, 0, 45};
    list.Ops[1] = {TransformCode::Size, 150, 150, 100};
    list.Ops[2] = {TransformCode::Position, 1000, -2500, 0};
    {
        editors::TUndo3D undo(state, ::testing::TempDir());
        editors::TToolHost host(state, undo);
        TNumForm form(host);
        // Row 1, the size operation, is selected, so the spins show its captions.
        form.SG->setCurrentCell(1, 0);
        form.cbCopy->setChecked(true);
        // setChecked is not a click, so the handler that enables the copy controls is called
        // directly.
        form.cbCopyClick(false);
        form.seCopyCount->SetValue(3);
        // Runs the pass directly, so the edited points become the source plus three copies.
        form.ApplyTransform();
        form.show();
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TNumForm")).isEmpty());
        EXPECT_EQ(state.Edited->Count(), 240);
        EXPECT_EQ(form.seX->Caption(), QStringLiteral("Size X (%)"));
        form.reject();
    }
    // Restores the global list so later tests see it unchanged.
    list = saved;
    editors::DestroyEditorState();
}

} // namespace
