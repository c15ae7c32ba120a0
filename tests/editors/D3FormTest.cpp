// The frame editor window: opening a cue, frame commands and undo through the window, OK and Cancel, the
// closing question, settings read back, and the edited frame reaching the simulated board.

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>
#include <QToolButton>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/FrameParams.h"
#include "editors/D3FormRT.h"
#include "editors/EditSession.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "editors/TransformListRT.h"
#include "editors/Undo3D.h"
#include "core/MyListRT.h"
#include "platform/os/Clipboard.h"
#include "platform/os/IniFile.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"
#include "show/CuePropsRT.h"
#include "show/DirectFeedRT.h"
#include "show/OutputPrepRT.h"
#include "show/ScannerConfigRT.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/editors/ToolsFixture.h"
#include "tests/app/FrameFiles.h"
#include "tests/show/ShowFixtures.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/ActPanel.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"
#include "widgets/WideHint.h"

using editors::TD3Form;
using editortest::Editor;
using editortest::MakeAnimation;

namespace {

namespace Tool = editors::Tool;

void Click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(widget, button, Qt::NoModifier, at);
}

// A press at a, four moves to b with the left button held, a release at b, sent to the canvas surface.
void DragOnCanvas(TD3Form& form, QPoint a, QPoint b) {
    QWidget* pb = form.Canvas->PB;
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), QPointF(pb->mapToGlobal(at)), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(pb, &e);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int k = 1; k <= 4; ++k)
        send(QEvent::MouseMove, a + (b - a) * k / 4, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

std::vector<core::TPointRec> FramePoints(const core::TBoxList& animation, int frame) {
    core::TCadr cadr;
    cadr.LoadFromBox(*animation.GetFrame(frame));
    return {cadr.Points(), cadr.Points() + cadr.Count()};
}

// A click on the frame's cell of the grid (one row of cells: the grid sits at the bottom by default).
void ClickFrame(TD3Form& form, int frame) {
    const QRect cell = form.dgFrames->visualRect(form.dgFrames->model()->index(0, frame));
    QTest::mouseClick(form.dgFrames->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

QPoint OnCanvas(TD3Form& form, float x, float y) {
    const core::TPoint s = form.Canvas->View().FrameToScreen(x, y, 0.0f);
    return QPoint(s.X, s.Y);
}

struct TBounds {
    float MinX, MinY, MaxX, MaxY;
};

TBounds BoundsOf(const std::vector<editortest::Pt>& points) {
    TBounds b{points[0].X, points[0].Y, points[0].X, points[0].Y};
    for (const editortest::Pt& p : points) {
        b.MinX = std::min(b.MinX, p.X);
        b.MinY = std::min(b.MinY, p.Y);
        b.MaxX = std::max(b.MaxX, p.X);
        b.MaxY = std::max(b.MaxY, p.Y);
    }
    return b;
}

std::vector<editortest::Pt> StoredPoints(const core::TBoxList& animation, int frame) {
    core::TCadr cadr;
    cadr.LoadFromBox(*animation.GetFrame(frame));
    core::TPointList list;
    cadr.ToPointList(list);
    return editortest::PointsOf(list);
}

class D3Form : public editortest::EditorWindowTest {
protected:
    bool Edit(core::TBoxList& cue, int number = 7) { return editors::DoEditBoxes(cue, number, link); }

    int ClosingQuestions() const {
        int n = 0;
        for (const auto& m : support::Messages().Messages())
            n += m.CaptionUtf8() == "Save changes before exiting?";
        return n;
    }
};

TEST_F(D3Form, FrameCommandsAndUndoAcrossPointsAndAnimationStepsThenOk) {
    auto cue = MakeAnimation(4, 10);
    core::TBoxList* const object = cue.get();
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        EXPECT_EQ(form.windowTitle(), "Editing Page 1, Cue 7");
        core::TBoxList& edited = *form.State().Animation;
        ASSERT_EQ(edited.Count(), 4);
        EXPECT_FALSE(form.mnUndo->isEnabled());
        EXPECT_FALSE(form.sbSave->isEnabled());

        form.mnAddFrame->trigger();
        EXPECT_EQ(edited.Count(), 5);
        EXPECT_EQ(form.CurrentFrameIndex(), 4);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Add frame\"");

        // Insert keeps the frame that was current as the current one, one further on.
        form.SelectFrame(1);
        EXPECT_EQ(form.State().Edited->Count(), 10);
        form.mnInsertFrame->trigger();
        EXPECT_EQ(edited.Count(), 6);
        EXPECT_EQ(form.CurrentFrameIndex(), 2);

        // A points step on frame 2: the points move, then come back.
        const float x0 = edited.GetFrame(2)->Count() > 3 ? form.State().Edited->GetPoint(3)->X : 0.0f;
        form.PushPointsUndo("Move");
        form.State().Edited->GetPoint(3)->X += 1000.0f;
        form.StoreEditedFrame();
        core::TCadr moved;
        moved.LoadFromBox(*edited.GetFrame(2));
        EXPECT_FLOAT_EQ(moved.Points()[3].X, x0 + 1000.0f);

        // Keys in the grid: Space adds, Delete deletes the selected frames.
        form.dgFrames->setFocus();
        QTest::keyClick(form.dgFrames, Qt::Key_Space);
        EXPECT_EQ(edited.Count(), 7);
        QTest::keyClick(form.dgFrames, Qt::Key_Delete);
        EXPECT_EQ(edited.Count(), 6);
        EXPECT_TRUE(form.sbUndo->toolTip().startsWith("Undo\n1. Delete frame\n2. Add frame\n3. Move"));

        Click(form.sbUndo, form.sbUndo->rect().center()); // Delete frame
        EXPECT_EQ(edited.Count(), 7);
        form.mnUndo->trigger(); // Add frame (by key)
        EXPECT_EQ(edited.Count(), 6);
        form.mnUndo->trigger(); // Move
        EXPECT_EQ(form.CurrentFrameIndex(), 2);
        moved.LoadFromBox(*edited.GetFrame(2));
        EXPECT_FLOAT_EQ(moved.Points()[3].X, x0);
        form.mnUndo->trigger(); // Insert frame
        EXPECT_EQ(edited.Count(), 5);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Add frame\"");

        // Delete a range, then paste it back before the current frame.
        form.SelectFrame(0);
        form.dgFrames->selectionModel()->select(
            QItemSelection(form.dgFrames->model()->index(0, 0), form.dgFrames->model()->index(0, 1)),
            QItemSelectionModel::Select);
        EXPECT_EQ(form.FirstSelectedFrame(), 0);
        EXPECT_EQ(form.LastSelectedFrame(), 1);
        form.mnCopyFrame->trigger();
        form.mnDeleteFrame->trigger();
        EXPECT_EQ(edited.Count(), 3);
        form.SelectFrame(1);
        form.mnPasteFrame->trigger();
        EXPECT_EQ(edited.Count(), 5);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Paste frames\"");
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    EXPECT_EQ(cue.get(), object);
    EXPECT_EQ(cue->Count(), 5);
    EXPECT_EQ(cue->Name, "Sample");
    EXPECT_EQ(ClosingQuestions(), 0) << "OK closes without asking";
    EXPECT_FALSE(std::filesystem::exists(editors::TEditSession::BackupFileName()));
}

TEST_F(D3Form, DeletingEveryFrameLeavesOneEmptyFrame) {
    auto cue = MakeAnimation(3, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        form.mnSelectAllFrames->trigger();
        form.mnDeleteFrame->trigger();
        ASSERT_EQ(form.State().Animation->Count(), 1);
        EXPECT_EQ(form.State().Animation->GetFrame(0)->Count(), 0);
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    EXPECT_EQ(cue->Count(), 1);
}

// The closing question in each state: nothing changed, changed with Yes, changed with No, and changed then
// saved inside the editor (which clears the list's own Modified flag) answered No.
TEST_F(D3Form, ClosingQuestionAsksFromTheChangedSinceOpenFlag) {
    struct Case {
        const char* name;
        bool change;
        bool saveInEditor;
        int answer; // 0: no question expected
        bool confirmed;
        int frames;
    };
    const Case cases[] = {
        {"unchanged", false, false, 0, false, 3},
        {"changed, Yes", true, false, os::IDYES, true, 4},
        {"changed, No", true, false, os::IDNO, false, 3},
        {"changed and saved, No", true, true, os::IDNO, false, 3},
    };
    const std::string saved = support::TempDir() + "/saved.lpc";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Messages().Clear();
        auto cue = MakeAnimation(3, 10);
        cue->Modified = false;
        if (c.answer)
            support::Messages().QueueAnswer(c.answer);
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            if (c.change)
                form.mnAddFrame->trigger();
            if (c.saveInEditor) {
                dialogs->QueueFiles({QString::fromStdString(saved)});
                form.mnSave->trigger();
                EXPECT_FALSE(form.State().Animation->Modified);
                EXPECT_FALSE(form.mnUndo->isEnabled());
            }
            form.bbCancel->click();
            EXPECT_FALSE(form.isVisible());
        });
        EXPECT_EQ(Edit(*cue), c.confirmed);
        EXPECT_EQ(ClosingQuestions(), c.answer ? 1 : 0);
        EXPECT_EQ(cue->Count(), c.frames);
    }
    EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST_F(D3Form, CancelKeepsTheCueWhenTheBackupCannotBeRead) {
    auto cue = MakeAnimation(5, 12);
    support::Messages().QueueAnswer(os::IDNO);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        form.mnSelectAllFrames->trigger();
        form.mnDeleteFrame->trigger();
        // The backup file is damaged behind the editor's back.
        std::ofstream(editors::TEditSession::BackupFileName(), std::ios::trunc) << "not a frame list";
        form.bbCancel->click();
    });
    EXPECT_FALSE(Edit(*cue));
    ASSERT_EQ(cue->Count(), 5);
    EXPECT_EQ(cue->GetFrame(4)->Count(), 12);
}

TEST_F(D3Form, EscapeAndEnterDoNotCloseTheEditor) {
    auto cue = MakeAnimation(2, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::keyClick(&form, Qt::Key_Return);
        EXPECT_TRUE(form.isVisible());
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
}

TEST_F(D3Form, SettingsAreReadBackClampedAndCellSizeStopsAtItsLimits) {
    {
        os::TIniFile ini(os::SettingsFileName());
        ini.WriteInteger("DrawUI", "GridPos", 9);
        ini.WriteInteger("DrawUI", "CellSizeX", 5000);
        ini.WriteInteger("DrawUI", "CellSizeY", -3);
        ASSERT_TRUE(ini.UpdateFile());
    }
    editors::CreateEditorState();
    auto animation = MakeAnimation(3, 10);
    editors::EditorState().Animation = animation.get();
    {
        TD3Form form(editors::EditorState(), link);
        EXPECT_EQ(form.FramePositionValue(), 3);
        EXPECT_EQ(form.CellWidth(), TD3Form::MaxCellSize);
        EXPECT_EQ(form.CellHeight(), TD3Form::MinCellSize);
        form.mnIncCell->trigger();
        EXPECT_EQ(form.CellWidth(), TD3Form::MaxCellSize);
        for (int i = 0; i < 30; ++i)
            form.mnDecCell->trigger();
        EXPECT_EQ(form.CellWidth(), TD3Form::MinCellSize);
        form.mnPosition[0]->trigger();
        EXPECT_EQ(form.dgFrames->model()->rowCount(), 3);
        EXPECT_EQ(form.dgFrames->model()->columnCount(), 1);
    }
    const os::TIniFile ini(os::SettingsFileName());
    EXPECT_EQ(ini.ReadInteger("DrawUI", "GridPos", -1), 0);
    EXPECT_EQ(ini.ReadInteger("DrawUI", "CellSizeX", -1), TD3Form::MinCellSize);
    editors::EditorState().Animation = nullptr;
}

TEST_F(D3Form, CreateAnimationBetweenCurrentAndNextFrames) {
    auto cue = MakeAnimation(3, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        form.SelectFrame(2);
        form.mnMorphNext->trigger();
        EXPECT_TRUE(support::Messages().Saw("current frame is the last frame"));
        form.SelectFrame(0);
        form.AskMorphCount = [](int& n) {
            EXPECT_EQ(n, 20);
            n = 4;
            return true;
        };
        form.mnMorphNext->trigger();
        EXPECT_EQ(form.State().Animation->Count(), 7);
        EXPECT_EQ(form.LastMorphCount(), 4);
        form.mnUndo->trigger();
        EXPECT_EQ(form.State().Animation->Count(), 3);
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
}

// Both sides of a frame cell grow and shrink together, so the frame number keeps its row below the square
// thumbnail at every size; a cell size read back from the settings keeps its height.
TEST_F(D3Form, FrameCellsGrowOnBothSidesAndKeepTheNumberBelowTheThumbnail) {
    editors::CreateEditorState();
    auto animation = MakeAnimation(3, 10);
    editors::EditorState().Animation = animation.get();
    {
        TD3Form form(editors::EditorState(), link);
        EXPECT_EQ(form.CellWidth(), TD3Form::DesignCellWidth);
        EXPECT_EQ(form.CellHeight(), TD3Form::DesignCellHeight);
        const int labelRow = 14; // the number is written 14 pixels above the cell's bottom
        for (int i = 0; i < 12; ++i) {
            form.mnIncCell->trigger();
            EXPECT_GE(form.CellHeight() - labelRow, form.CellWidth()) << form.CellWidth();
        }
        EXPECT_EQ(form.CellWidth(), 104);
        EXPECT_EQ(form.CellHeight(), 120);
        EXPECT_EQ(form.dgFrames->horizontalHeader()->defaultSectionSize(), 104);
        EXPECT_EQ(form.dgFrames->verticalHeader()->defaultSectionSize(), 120);
        EXPECT_EQ(form.dgFrames->height(), form.dgFrames->horizontalScrollBar()->sizeHint().height() + 120 + 4);
        for (int i = 0; i < 20; ++i) {
            form.mnDecCell->trigger();
            EXPECT_GE(form.CellHeight() - labelRow, form.CellWidth()) << form.CellWidth();
        }
        EXPECT_EQ(form.CellWidth(), 32);
        EXPECT_EQ(form.CellHeight(), 48);
        for (int i = 0; i < 18; ++i)
            form.mnIncCell->trigger();
    }
    {
        const os::TIniFile ini(os::SettingsFileName());
        EXPECT_EQ(ini.ReadInteger("DrawUI", "CellSizeX", -1), 104);
        EXPECT_EQ(ini.ReadInteger("DrawUI", "CellSizeY", -1), 120);
    }
    {
        TD3Form form(editors::EditorState(), link);
        EXPECT_EQ(form.CellWidth(), 104);
        EXPECT_EQ(form.CellHeight(), 120);
    }
    editors::EditorState().Animation = nullptr;
}

// Extract to new frame and Merge with next frame refuse with an information box, the status line untouched.
TEST_F(D3Form, ExtractAndMergeRefuseWithAnInformationBox) {
    core::TBoxList cue;
    cue.AddFrame(editortest::CircleFrame(4096, 4000.0f, 255));
    cue.AddFrame(editortest::CircleFrame(4097, 5000.0f, 255));
    cue.AddFrame(editortest::CircleFrame(10, 3000.0f, 255));
    struct Case {
        const char* name;
        int frame;
        std::function<QAction*(TD3Form&)> command;
        const char* text;
    };
    const Case cases[] = {
        {"extract without a selection", 0, [](TD3Form& f) { return f.mnExtractToNewFrame; },
         "There is no one selected points, operation canceled"},
        {"merge above a frame's points", 0, [](TD3Form& f) { return f.mnMergeWithNextFrame; },
         "Point number will over the limit, operation canceled"},
        {"merge at the last frame", 2, [](TD3Form& f) { return f.mnMergeWithNextFrame; },
         "There is no next frame. Operation canceled."},
    };
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            form.SelectFrame(c.frame);
            form.lbCOM->setText(QStringLiteral("as it was"));
            support::Messages().Clear();
            c.command(form)->trigger();
            ASSERT_EQ(support::Messages().Count(), 1u);
            const support::RecordingMessages::Message shown = support::Messages().Last();
            EXPECT_EQ(shown.source, support::RecordingMessages::Source::Dialog);
            EXPECT_EQ(shown.kind, os::mtInformation);
            EXPECT_EQ(shown.buttons, os::mbOK);
            EXPECT_EQ(shown.TextUtf8(), c.text);
            EXPECT_EQ(form.lbCOM->text(), "as it was");
            EXPECT_EQ(form.State().Animation->Count(), 3);
            EXPECT_FALSE(form.mnUndo->isEnabled());
        }
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(cue));
}

// The Open dialog lists frame files whatever the letter case of their names, under the names of its
// filters; a file that gives nothing to show is refused with one message, and the animation and its Undo
// stay as they were.
TEST_F(D3Form, OpenListsFramesInAnyCaseAndAFileThatGivesNothingChangesNothing) {
    apptest::FileBytes cutFirst = apptest::IldaFrames(2);
    cutFirst.resize(apptest::IldaHeaderBytes + apptest::IldaPointBytes);
    const std::string rows[] = {
        support::WriteTemp("editor-show.krs", apptest::Text("KRS show data")),
        support::WriteTemp("editor-show.KRB", apptest::Text("KRB show data")),
        support::WriteTemp("editor-cut-first.ild", cutFirst),
    };
    const std::string good = support::WriteTemp("X.ILD", apptest::IldaFrames(2));
    auto cue = MakeAnimation(3, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        form.mnAddFrame->trigger();
        core::TBoxList& animation = *form.State().Animation;
        const std::string before = showtest::CueBytes(animation);
        for (const std::string& path : rows) {
            SCOPED_TRACE(path);
            support::Messages().Clear();
            support::Messages().QueueAnswer(os::mrNo); // the modified animation is not saved first
            dialogs->QueueFiles({QString::fromStdString(path)});
            form.mnOpen->trigger();
            EXPECT_EQ(showtest::CueBytes(animation), before);
            EXPECT_EQ(animation.Count(), 4);
            EXPECT_TRUE(form.mnUndo->isEnabled()) << "the Undo of the added frame is kept";
            ASSERT_EQ(support::Messages().Count(), 2u) << "the question, then the message";
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "File \"" + path + "\"can not be loaded.");
            EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "File can not be loaded");
        }
        const QString filter = dialogs->FileRequests().back().filter;
        EXPECT_EQ(support::ShownFilterNames(filter).join(QStringLiteral(" | ")).toStdString(),
                  "All supported files | ILDA Frames (ILD) | Animation File (LPC) | Velkaron Frames (KRA,KRB,KRS)");
        for (const int entry : {0, 1})
            EXPECT_TRUE(support::FilterLists(filter, entry, QStringLiteral("X.ILD"))) << entry;
        EXPECT_TRUE(support::FilterLists(filter, 2, QStringLiteral("show.Lpc")));
        EXPECT_TRUE(support::FilterLists(filter, 3, QStringLiteral("show.KRS")));
        EXPECT_FALSE(support::FilterLists(filter, 1, QStringLiteral("X.ILD.bak")));

        support::Messages().Clear();
        support::Messages().QueueAnswer(os::mrNo);
        dialogs->QueueFiles({QString::fromStdString(good)});
        form.mnOpen->trigger();
        EXPECT_EQ(animation.Count(), 2);
        EXPECT_FALSE(form.mnUndo->isEnabled());
        EXPECT_EQ(support::Messages().Count(), 1u) << "the question alone";
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    EXPECT_EQ(cue->Count(), 2);
}

// A file that File > Open refuses (text under a frame file's name) is refused by the four Place items, each
// chosen in the menu bar, with Open's message and before Merge asks anything: the frames, the selection, the
// history and the Modified flags stay as they were.
TEST_F(D3Form, PlaceAndMergeRefuseAFileThatOpenRefusesAndChangeNothing) {
    const std::string garbage = support::WriteTemp("garbage.ild", apptest::Text("not a frame file!"));
    ASSERT_EQ(std::filesystem::file_size(garbage), 17u);
    auto cue = MakeAnimation(3, 2);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        QTest::keyClick(&form, Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier); // Add: a step to keep
        ClickFrame(form, 1);
        ASSERT_EQ(animation.Count(), 4);
        ASSERT_EQ(form.mnUndo->text(), "Undo \"Add frame\"");
        const std::string before = showtest::CueBytes(animation);
        const bool modified = animation.Modified;
        const bool changed = form.State().ChangedSinceOpen;
        for (QAction* item : {form.mnAddTo0, form.mnAddAfterCurrent, form.mnAddToEnd, form.mnMergeWithFile}) {
            SCOPED_TRACE(item->text().toStdString());
            support::Messages().Clear();
            dialogs->QueueFiles({QString::fromStdString(garbage)});
            editortest::ChooseMenuItem(form, item);
            EXPECT_EQ(dialogs->Pending(), 0u);
            ASSERT_EQ(support::Messages().Count(), 1u) << "one message, and no question";
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "File \"" + garbage + "\"can not be loaded.");
            EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "File can not be loaded");
            EXPECT_EQ(showtest::CueBytes(animation), before);
            EXPECT_EQ(animation.Count(), 4);
            EXPECT_EQ(FramePoints(animation, 1).size(), 2u);
            EXPECT_EQ(form.CurrentFrameIndex(), 1);
            EXPECT_EQ(form.FirstSelectedFrame(), 1);
            EXPECT_EQ(form.LastSelectedFrame(), 1);
            EXPECT_EQ(form.mnUndo->text(), "Undo \"Add frame\"") << "the history stays";
            EXPECT_EQ(animation.Modified, modified);
            EXPECT_EQ(form.State().ChangedSinceOpen, changed);
        }
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    EXPECT_EQ(cue->Count(), 4);
}

// A frame of the merged file without lit points adds nothing to the animation's frame: no blanked way out
// to it and back. The frames of the file with points are merged as before, and the merge clears the history.
TEST_F(D3Form, MergeWithFileAddsNothingForAFrameOfTheFileWithoutPoints) {
    const std::string file = support::TempDir() + "/merge-empty-frames.lpc";
    {
        core::TBoxList source;
        source.AddFrame(std::make_unique<core::TBoxEx>()); // no points
        core::TCadr blank;
        blank.AddXYZC(5000, 5000, 0, 0);
        auto onlyBlank = std::make_unique<core::TBoxEx>();
        blank.SaveToBox(*onlyBlank);
        source.AddFrame(std::move(onlyBlank)); // a blanked point only
        source.AddFrame(editortest::CircleFrame(5, 2000.0f, 0x00FF00));
        ASSERT_TRUE(source.SaveAs(file));
    }
    auto cue = MakeAnimation(3, 2);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        const std::vector<core::TPointRec> first = FramePoints(animation, 0), second = FramePoints(animation, 1);
        support::Messages().Clear();
        dialogs->QueueFiles({QString::fromStdString(file)});
        support::Messages().QueueAnswer(os::mrNo); // from the animation's first frame
        editortest::ChooseMenuItem(form, form.mnMergeWithFile);
        EXPECT_EQ(support::Messages().Count(), 1u) << "the question alone";
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(f);
            const std::vector<core::TPointRec> now = FramePoints(animation, f);
            const std::vector<core::TPointRec>& was = f == 0 ? first : second;
            ASSERT_EQ(now.size(), was.size());
            for (size_t i = 0; i < now.size(); ++i) {
                EXPECT_EQ(now[i].X, was[i].X);
                EXPECT_EQ(now[i].Y, was[i].Y);
                EXPECT_EQ(now[i].Color, was[i].Color);
            }
        }
        EXPECT_GT(FramePoints(animation, 2).size(), 2u + 4u) << "the lit frame is merged";
        EXPECT_FALSE(form.mnUndo->isEnabled());
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    std::filesystem::remove(file);
}

// "Open background..." with a file that is no picture says so, naming the file, and leaves the background
// (none, or the one shown) and its menu items as they were.
TEST_F(D3Form, OpenBackgroundSaysWhenThePictureCannotBeLoadedAndKeepsTheOneShown) {
    const std::string bad = support::WriteTemp("bad.bmp", apptest::Text("not a bmp!"));
    ASSERT_EQ(std::filesystem::file_size(bad), 10u);
    const std::string good = support::TempDir() + "/good.bmp";
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(qRgb(0, 200, 0));
    ASSERT_TRUE(picture.save(QString::fromStdString(good), "BMP"));
    auto cue = MakeAnimation(1, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        const auto open = [&](const std::string& path) {
            support::Messages().Clear();
            dialogs->QueueFiles({QString::fromStdString(path)});
            editortest::ChooseMenuItem(form, form.mnOpenBack);
            EXPECT_EQ(dialogs->Pending(), 0u);
        };
        const auto refused = [&] {
            ASSERT_EQ(support::Messages().Count(), 1u);
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "Picture \"" + bad + "\" can not be loaded.");
            EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Picture can not be loaded");
        };
        open(bad);
        refused();
        EXPECT_FALSE(form.Canvas->HasBackground());
        EXPECT_FALSE(form.mnClearBack->isEnabled());
        EXPECT_FALSE(form.mnShowBack->isEnabled());

        open(good);
        EXPECT_EQ(support::Messages().Count(), 0u);
        ASSERT_TRUE(form.Canvas->HasBackground());
        const int scale = form.Canvas->BackgroundScale();

        open(bad);
        refused();
        EXPECT_TRUE(form.Canvas->HasBackground()) << "the picture shown stays";
        EXPECT_EQ(form.Canvas->BackgroundScale(), scale);
        EXPECT_TRUE(form.mnClearBack->isEnabled());
        EXPECT_TRUE(form.mnShowBack->isEnabled());
        EXPECT_TRUE(form.mnShowBack->isChecked());
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
}

// An ILDA file with a frame beyond a frame's 8192 points, opened in the editor: the frame keeps its first
// 8192 points and the user is told once.
TEST_F(D3Form, OpeningAnIldaFrameBeyondAFramesPointsKeepsItsFirstPointsAndSaysSo) {
    std::vector<apptest::IldaPoint> points(20000);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = {static_cast<int>(i % 20000) - 10000, 0, 1};
    const std::string path = support::WriteTemp("editor-huge.ild", apptest::IldaFile({points}));
    auto cue = MakeAnimation(2, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        support::Messages().Clear();
        dialogs->QueueFiles({QString::fromStdString(path)});
        editortest::ChooseMenuItem(form, form.mnOpen);
        ASSERT_EQ(form.State().Animation->Count(), 1);
        EXPECT_EQ(FramePoints(*form.State().Animation, 0).size(), 8192u);
        EXPECT_EQ(form.State().Edited->Count(), 8192);
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw("\"" + path + "\""));
        EXPECT_TRUE(support::Messages().Saw("1 frame was cut to its first 8192 points."));
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
}

// ---- The tool side of the window.

// Scale, rotate and geo take their rectangle, corners and (geo) snapshot from the frame shown: after a click
// on another frame and after an undo, a drag at the shown frame's own handle changes that frame alone,
// relative to its own bounds. The frames are circles of radius 4000, 4600 and 5200 about the origin; the
// tool is chosen on the first and used on the third.
TEST_F(D3Form, ScaleRotateAndGeoWorkOnTheShownFrameAfterAFrameChangeAndAfterUndo) {
    using editortest::Pt;
    struct Case {
        const char* name;
        int32_t mode;
        std::function<QPointF(const TBounds&)> handle; // where on the frame the drag starts
        QPoint offsets[2];
        // Checks the edited points against those before the drag and their bounds.
        std::function<void(TD3Form&, const std::vector<Pt>&, const TBounds&)> check;
    };
    const auto near = [](float got, float expected, const char* what, size_t i) {
        EXPECT_NEAR(got, expected, 3.0f) << what << " of point " << i;
    };
    const Case cases[] = {
        {"scale by the right-bottom handle",
         Tool::Scale,
         [](const TBounds& b) { return QPointF(b.MaxX, b.MaxY); },
         {QPoint(40, 0), QPoint(25, 10)},
         [&](TD3Form& form, const std::vector<Pt>& before, const TBounds& b) {
             // The left and top edges stay; the frame stretches to the handle's new place.
             const editors::TIntRect r = form.Tools().ScaleRect();
             EXPECT_GT(r.Right, b.MaxX + 1000);
             const float kx = (r.Right - b.MinX) / (b.MaxX - b.MinX), ky = (r.Bottom - b.MinY) / (b.MaxY - b.MinY);
             const std::vector<Pt> after = editortest::PointsOf(*form.State().Edited);
             for (size_t i = 0; i < after.size(); ++i) {
                 near(after[i].X, b.MinX + (before[i].X - b.MinX) * kx, "X", i);
                 near(after[i].Y, b.MinY + (before[i].Y - b.MinY) * ky, "Y", i);
             }
         }},
        {"rotate by the right-top corner",
         Tool::Rotate,
         [](const TBounds& b) { return QPointF(b.MaxX, b.MinY); },
         {QPoint(0, 40), QPoint(-20, 30)},
         [&](TD3Form& form, const std::vector<Pt>& before, const TBounds& b) {
             // About the centre of the frame's own bounds, by the angle the corner turned.
             const float cx = (b.MinX + b.MaxX) / 2, cy = (b.MinY + b.MaxY) / 2;
             const core::Vector corner = form.Tools().Corners()[1];
             const double angle = std::atan2(corner.Y - cy, corner.X - cx) - std::atan2(b.MinY - cy, b.MaxX - cx);
             EXPECT_GT(std::abs(angle), 0.05);
             const std::vector<Pt> after = editortest::PointsOf(*form.State().Edited);
             for (size_t i = 0; i < after.size(); ++i) {
                 const double x = before[i].X - cx, y = before[i].Y - cy;
                 near(after[i].X, static_cast<float>(cx + x * std::cos(angle) - y * std::sin(angle)), "X", i);
                 near(after[i].Y, static_cast<float>(cy + x * std::sin(angle) + y * std::cos(angle)), "Y", i);
             }
         }},
        {"geo by the right-bottom corner",
         Tool::Geo,
         [](const TBounds& b) { return QPointF(b.MaxX, b.MaxY); },
         {QPoint(40, 0), QPoint(25, 10)},
         [&](TD3Form& form, const std::vector<Pt>& before, const TBounds& b) {
             // A point moves by the corner's move weighted by its place in the frame's own bounds.
             const core::Vector corner = form.Tools().Corners()[3];
             EXPECT_GT(corner.X, b.MaxX + 1000);
             const std::vector<Pt> after = editortest::PointsOf(*form.State().Edited);
             for (size_t i = 0; i < after.size(); ++i) {
                 const float u = (before[i].X - b.MinX) / (b.MaxX - b.MinX);
                 const float v = (before[i].Y - b.MinY) / (b.MaxY - b.MinY);
                 near(after[i].X, before[i].X + u * v * (corner.X - b.MaxX), "X", i);
                 near(after[i].Y, before[i].Y + u * v * (corner.Y - b.MaxY), "Y", i);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cue = MakeAnimation(3, 33);
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            const core::TBoxList& animation = *form.State().Animation;
            const std::vector<Pt> first = StoredPoints(animation, 0), second = StoredPoints(animation, 1);
            Click(form.ToolButton(c.mode), QPoint(5, 5));
            ClickFrame(form, 2);
            ASSERT_EQ(form.CurrentFrameIndex(), 2);
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round == 0 ? "after the frame change" : "after undo");
                const std::vector<Pt> before = editortest::PointsOf(*form.State().Edited);
                const TBounds bounds = BoundsOf(before);
                ASSERT_NEAR(bounds.MaxX, 5200.0f, 2.0f);
                const QPointF handle = c.handle(bounds);
                const QPoint at = OnCanvas(form, static_cast<float>(handle.x()), static_cast<float>(handle.y()));
                DragOnCanvas(form, at, at + c.offsets[round]);
                c.check(form, before, bounds);
                // What the canvas shows is what the frame holds.
                editortest::ExpectPoints(*form.State().Edited, StoredPoints(animation, 2), 1.0f);
                form.mnUndo->trigger();
                editortest::ExpectPoints(*form.State().Edited, before, 1.0f);
            }
            if (c.mode == Tool::Geo) {
                // Where the first frame's corner was, there is nothing to drag on the third.
                const std::vector<Pt> before = editortest::PointsOf(*form.State().Edited);
                const QPoint old = OnCanvas(form, 4000.0f, 4000.0f);
                DragOnCanvas(form, old, old + QPoint(1, 0));
                editortest::ExpectPoints(*form.State().Edited, before, 1.0f);
            }
            // The other frames are as they were.
            for (auto [frame, was] : {std::pair{0, &first}, std::pair{1, &second}}) {
                const std::vector<Pt> now = StoredPoints(animation, frame);
                ASSERT_EQ(now.size(), was->size());
                for (size_t i = 0; i < now.size(); ++i)
                    EXPECT_TRUE(now[i].X == (*was)[i].X && now[i].Y == (*was)[i].Y) << "frame " << frame << ", " << i;
            }
            form.bbOK->click();
        });
        EXPECT_TRUE(Edit(*cue));
    }
}

// A frame with no symmetry a command could hide behind, its corners off the 256-unit grid so that any drag
// of a corner changes it; point 2 is the right-top corner.
const std::vector<editortest::Pt> Lopsided = {{-7900, -4100, 0},  {6100, -4100, 255},  {6100, 2300, 255},
                                              {-1900, 5900, 255}, {-7900, -4100, 255}, {300, 700, 0x00FF00}};

// A drag in scale, rotate or geo after a command that moved, added or removed points works on what the
// command left: it gives the same frame as the same drag with the tool chosen after the command.
TEST_F(D3Form, ScaleRotateAndGeoDragFromWhatTheLastCommandLeft) {
    using editortest::Pt;
    support::ScopedFakeClock clock;
    auto clipboard = os::CreateMemoryClipboard();
    os::SetClipboard(clipboard.get());
    core::RegisterClipboardFormats();
    const editors::TTransformList savedTransforms = editors::TransformList();
    const auto key = [](int qtKey, Qt::KeyboardModifiers shift = Qt::NoModifier) {
        return [qtKey, shift](TD3Form& form) {
            form.Tools().SetCurrentPoint(2);
            QTest::keyClick(form.Canvas->PB, static_cast<Qt::Key>(qtKey), shift);
        };
    };
    struct Command {
        const char* name;
        std::function<void(TD3Form&)> run;
    };
    const Command commands[] = {
        {"Flip X", [](TD3Form& form) { form.mnQuickResize[4]->trigger(); }},
        {"Rotate 90", [](TD3Form& form) { form.mnRotateZ[2]->trigger(); }},
        {"Double", [](TD3Form& form) { form.mnQuickResize[2]->trigger(); }},
        {"Half", [](TD3Form& form) { form.mnQuickResize[3]->trigger(); }},
        {"Quick center", [](TD3Form& form) { form.mnQuickCenter->trigger(); }},
        {"paste",
         [](TD3Form& form) {
             core::TBoxList copied;
             copied.AddFrame(editortest::FrameOf({{9100, 9300, 0}, {12100, 11300, 255}}));
             copied.CopyToClipboard();
             form.mnPastePoints->trigger();
         }},
        {"numeric transformation",
         [this](TD3Form& form) {
             editors::TransformList() = editors::TTransformList{};
             editors::TransformList().Ops[0] = {editors::TransformCode::Position, 3000, 1500, 0};
             ExpectTransformWindow();
             form.mnTransform->trigger();
         }},
        {"visible density",
         [this](TD3Form& form) {
             ExpectDensityWindow(1024);
             form.mnVisibleDensity->trigger();
         }},
        {"Insert", key(Qt::Key_Insert)},
        {"Delete", key(Qt::Key_Delete)},
        {"Backspace", key(Qt::Key_Backspace)},
        {"Shift+Right", key(Qt::Key_Right, Qt::ShiftModifier)},
    };
    struct Mode {
        int32_t mode;
        std::function<QPointF(const TBounds&)> handle;
    };
    const Mode modes[] = {{Tool::Geo, [](const TBounds& b) { return QPointF(b.MaxX, b.MaxY); }},
                          {Tool::Scale, [](const TBounds& b) { return QPointF(b.MaxX, b.MaxY); }},
                          {Tool::Rotate, [](const TBounds& b) { return QPointF(b.MaxX, b.MinY); }}};
    struct Result {
        std::vector<Pt> command, drag;
    };
    // The tool chosen before or after the command, then a one-pixel drag of a handle where the frame's own
    // bounds put it.
    const auto run = [&](const Mode& m, const Command& c, bool toolFirst) {
        Result result;
        core::TBoxList cue;
        cue.AddFrame(editortest::FrameOf(Lopsided));
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            if (toolFirst)
                Click(form.ToolButton(m.mode), QPoint(5, 5));
            c.run(form);
            if (!toolFirst)
                Click(form.ToolButton(m.mode), QPoint(5, 5));
            ASSERT_EQ(form.State().ToolMode, m.mode);
            clock->Advance(1000); // past the mouse's wait after a tool window
            result.command = editortest::PointsOf(*form.State().Edited);
            const QPointF handle = m.handle(BoundsOf(result.command));
            const QPoint at = OnCanvas(form, static_cast<float>(handle.x()), static_cast<float>(handle.y()));
            DragOnCanvas(form, at, at + QPoint(1, 1));
            result.drag = editortest::PointsOf(*form.State().Edited);
            editortest::ExpectPoints(*form.State().Edited, StoredPoints(*form.State().Animation, 0), 1.0f);
            form.bbOK->click();
        });
        Edit(cue);
        return result;
    };
    for (const Mode& m : modes) {
        for (const Command& c : commands) {
            SCOPED_TRACE(editors::TEditTools::ToolModeHint(m.mode).substr(0, 6) + " after " + c.name);
            const Result chosenBefore = run(m, c, true), chosenAfter = run(m, c, false);
            ASSERT_EQ(chosenBefore.command.size(), chosenAfter.command.size());
            ASSERT_EQ(chosenBefore.drag.size(), chosenAfter.drag.size());
            bool moved = false;
            for (size_t i = 0; i < chosenAfter.drag.size(); ++i) {
                moved = moved || std::abs(chosenAfter.drag[i].X - chosenAfter.command[i].X) > 1.0f ||
                        std::abs(chosenAfter.drag[i].Y - chosenAfter.command[i].Y) > 1.0f;
                EXPECT_NEAR(chosenBefore.command[i].X, chosenAfter.command[i].X, 0.5f) << "command, point " << i;
                EXPECT_NEAR(chosenBefore.drag[i].X, chosenAfter.drag[i].X, 0.5f) << "drag, point " << i;
                EXPECT_NEAR(chosenBefore.drag[i].Y, chosenAfter.drag[i].Y, 0.5f) << "drag, point " << i;
            }
            EXPECT_TRUE(moved) << "the drag changes the frame";
        }
    }
    editors::TransformList() = savedTransforms;
    os::SetClipboard(nullptr);
}

// With geo chosen, the passes of the transformation and visible density windows each start from the points
// at the window's opening, and Cancel goes back to them: the tool takes its bounds again only once the
// window has closed.
TEST_F(D3Form, WithGeoChosenToolWindowPassesDoNotPileUpAndCancelRestores) {
    using editortest::Pt;
    const editors::TTransformList savedTransforms = editors::TransformList();
    editors::TransformList() = editors::TTransformList{};
    editors::TransformList().Ops[0] = {editors::TransformCode::Position, 3000, 1500, 0};
    std::vector<Pt> moved = Lopsided;
    for (Pt& p : moved) {
        p.X += 3000;
        p.Y += 1500;
    }
    struct Case {
        const char* name;
        std::vector<Pt> frame;
        QAction* TD3Form::*command;
        std::function<void(bool ok)> twoPasses; // queues the window: two passes, then OK or Cancel
        std::vector<Pt> applied;
    };
    const Case cases[] = {
        {"transformation", Lopsided, &TD3Form::mnTransform,
         [this](bool ok) { ExpectTransformWindow(ok, 2); },
         moved},
        {"visible density", editortest::CornerLine, &TD3Form::mnVisibleDensity,
         [this](bool ok) { ExpectDensityWindow(1024, ok, 2); },
         editortest::CornerLineAtStep1024},
    };
    for (const Case& c : cases) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ok ? " OK" : " Cancel"));
            core::TBoxList cue;
            cue.AddFrame(editortest::FrameOf(c.frame));
            dialogs->ExpectForm([&](QDialog& dialog) {
                TD3Form& form = Editor(dialog);
                Click(form.ToolButton(Tool::Geo), QPoint(5, 5));
                c.twoPasses(ok);
                (form.*c.command)->trigger();
                const std::vector<Pt>& want = ok ? c.applied : c.frame;
                editortest::ExpectPoints(*form.State().Edited, want);
                editortest::ExpectPoints(*form.State().Snapshot, want);
                form.bbOK->click();
            });
            Edit(cue);
        }
    }
    editors::TransformList() = savedTransforms;
}

// Taking the bounds again after a command is not choosing the tool again: the status line keeps what was
// said last.
TEST_F(D3Form, GeoAfterACommandKeepsTheStatusLine) {
    auto cue = MakeAnimation(1, 33);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        Click(form.ToolButton(Tool::Geo), QPoint(5, 5));
        form.sbBlackClick();
        const QString said = form.lbCOM->text();
        ASSERT_TRUE(said.startsWith(QStringLiteral("WARNING")));
        form.mnQuickResize[2]->trigger(); // Double
        EXPECT_EQ(form.lbCOM->text(), said);
        EXPECT_NEAR(form.Tools().Corners()[3].X, 8000.0f, 2.0f) << "the corners follow the doubled circle";
        form.bbOK->click();
    });
    Edit(*cue);
}

// After each quick transform the canvas draws the points where the command put them.
TEST_F(D3Form, TheCanvasDrawsThePointsEachQuickTransformLeaves) {
    core::TBoxList cue;
    cue.AddFrame(editortest::FrameOf(Lopsided));
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        const struct {
            const char* name;
            QAction* item;
        } commands[] = {{"Flip X", form.mnQuickResize[4]},
                        {"Flip Y", form.mnQuickResize[5]},
                        {"Rotate 90", form.mnRotateZ[2]},
                        {"Rotate 30", form.mnRotateZ[0]},
                        {"Half", form.mnQuickResize[3]},
                        {"Double", form.mnQuickResize[2]},
                        {"Quick center", form.mnQuickCenter},
                        {"Y Rotate 15", form.mnRotateXY[2]},
                        {"Enlarge to cube size", form.mnQuickResize[1]}};
        const core::TPointList& edited = *form.State().Edited;
        for (const auto& c : commands) {
            SCOPED_TRACE(c.name);
            const std::vector<core::TPoint> before = form.Canvas->EditedCache();
            c.item->trigger();
            const std::vector<core::TPoint>& drawn = form.Canvas->EditedCache();
            ASSERT_EQ(drawn.size(), static_cast<size_t>(edited.Count()));
            bool changed = false;
            for (int i = 0; i < edited.Count(); ++i) {
                const core::T3Point& p = *edited.GetPoint(i);
                const core::TPoint at = form.Canvas->View().FrameToScreen(p.X, p.Y, p.Z);
                const core::TPoint got = drawn[static_cast<size_t>(i)];
                EXPECT_LE(std::abs(got.X - at.X) + std::abs(got.Y - at.Y), 1) << "point " << i;
                changed =
                    changed || got.X != before[static_cast<size_t>(i)].X || got.Y != before[static_cast<size_t>(i)].Y;
            }
            EXPECT_TRUE(changed);
        }
        form.bbOK->click();
    });
    Edit(cue);
}

// The arrow keys step through the points and the status line shows the current point, not the pointer.
TEST_F(D3Form, ArrowKeysShowTheCurrentPointOnTheStatusLine) {
    auto cue = MakeAnimation(1, 33);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TPointList& edited = *form.State().Edited;
        const auto shown = [&] { return form.shPos->palette().color(QPalette::Window); };
        const auto pointText = [&](int i) {
            const core::T3Point& p = *edited.GetPoint(i);
            return QStringLiteral(" %1:%2")
                .arg(static_cast<long long>(std::nearbyint(p.X)))
                .arg(static_cast<long long>(std::nearbyint(p.Y)));
        };
        // The pointer over point 5, a lit one.
        QWidget* pb = form.Canvas->PB;
        const QPoint over = OnCanvas(form, edited.GetPoint(5)->X, edited.GetPoint(5)->Y);
        QMouseEvent move(QEvent::MouseMove, QPointF(over), QPointF(pb->mapToGlobal(over)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(pb, &move);
        EXPECT_TRUE(form.lbPOS->text().contains(" #5 V:")) << form.lbPOS->text().toStdString();
        EXPECT_EQ(shown(), QColor(255, 0, 0));

        pb->setFocus();
        QTest::keyClick(pb, Qt::Key_Right);
        QTest::keyClick(pb, Qt::Key_Right);
        const int current = edited.CurrentIndex;
        ASSERT_GE(current, 1);
        EXPECT_EQ(form.lbPOS->text(), pointText(current));
        EXPECT_EQ(shown(), QColor(255, 0, 0));
        for (int k = 0; k < 40 && edited.CurrentIndex > 0; ++k)
            QTest::keyClick(pb, Qt::Key_Left);
        EXPECT_EQ(form.lbPOS->text(), pointText(0));
        EXPECT_EQ(shown(), QColor(0, 0, 0)) << "the first point is blanked";
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
}

TEST_F(D3Form, ToolButtonsSelectModesAndACanvasKeyMovesTheButton) {
    auto cue = MakeAnimation(2, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        EXPECT_EQ(form.State().ToolMode, Tool::Freehand) << "the window opens with Freehand";
        EXPECT_TRUE(form.ToolButton(Tool::Freehand)->Down());
        for (int32_t mode : TD3Form::PaletteModes()) {
            SCOPED_TRACE(mode);
            widgets::TLightBtn* button = form.ToolButton(mode);
            ASSERT_NE(button, nullptr);
            Click(button, button->rect().center());
            EXPECT_EQ(form.State().ToolMode, mode);
            int down = 0;
            for (int32_t other : TD3Form::PaletteModes())
                down += form.ToolButton(other)->Down() ? 1 : 0;
            EXPECT_EQ(down, 1);
            EXPECT_TRUE(button->Down());
            EXPECT_EQ(form.sbSoft->isEnabled(), editors::TEditTools::SoftCornerEnabled(mode));
            EXPECT_EQ(form.seDensityPercent->isEnabled(), editors::TEditTools::DensityEnabled(mode));
            EXPECT_EQ(form.lbCOM->text().toStdString(), editors::TEditTools::ToolModeHint(mode));
            // The status line shows the whole hint, the longest ones too, at the window's opening size.
            const QRect needed = form.lbCOM->fontMetrics().boundingRect(
                QRect(0, 0, form.lbCOM->width(), 10000), Qt::TextWordWrap, form.lbCOM->text());
            EXPECT_LE(needed.width(), form.lbCOM->width());
            EXPECT_LE(needed.height(), form.lbCOM->height()) << form.lbCOM->width() << " pixels wide";
        }
        // The light buttons show their hints in the wide hint window (a plain tool tip never shows on them),
        // and so does the canvas, which names its keys.
        for (QWidget* child : form.findChildren<QWidget*>()) {
            if (auto* button = dynamic_cast<widgets::TLightBtn*>(child);
                button && button->Kind() != widgets::TLightBtnKind::tbsDivider) {
                EXPECT_FALSE(widgets::GetWideHint(button).isEmpty()) << button->objectName().toStdString();
            }
        }
        EXPECT_TRUE(widgets::GetWideHint(form.Canvas->PB).startsWith("Use Left, Right, Home, End keys for navigation"));
        form.Canvas->PB->setFocus();
        QTest::keyClick(form.Canvas->PB, Qt::Key_M);
        EXPECT_EQ(form.State().ToolMode, Tool::Move);
        EXPECT_TRUE(form.ToolButton(Tool::Move)->Down());
        EXPECT_FALSE(form.ToolButton(Tool::ZoneRecolour)->Down());
        // The Soft corner button steers the flags of new points; it is down at start.
        EXPECT_TRUE(form.sbSoft->Down());
        EXPECT_TRUE(form.Tools().Options.SoftCorner);
        // "Animate..." shows the morph window modally; right after it the canvas ignores the mouse.
        bool morphShown = false;
        dialogs->ExpectForm([&](QDialog& morph) {
            morphShown = morph.objectName() == "TMorphForm" || QString(morph.metaObject()->className()).contains("Morph");
            morph.reject();
        });
        Click(form.sbMorph, form.sbMorph->rect().center());
        EXPECT_TRUE(morphShown);
        EXPECT_TRUE(form.DialogGuardActive());
        form.bbCancel->click();
    });
    EXPECT_FALSE(Edit(*cue));
}

TEST_F(D3Form, TheToolBarSpinEditsSetRepeatsDensityAndEffectFramesAndRightClickRestoresTheirStart) {
    auto cue = MakeAnimation(4, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TBoxList& edited = *form.State().Animation;
        const struct {
            widgets::TGSpinEdit* spin;
            double start;
        } starts[] = {{form.seFrameRep, 1}, {form.seDensityPercent, 100}, {form.seFrameCnt, 40}};
        for (const auto& row : starts) {
            SCOPED_TRACE(row.spin->objectName().toStdString());
            EXPECT_EQ(row.spin->Value(), row.start);
            EXPECT_TRUE(row.spin->EnableDefault());
            EXPECT_EQ(row.spin->DefaultValue(), row.start);
            row.spin->Layout();
        }
        auto valuePoint = [](widgets::TGSpinEdit* spin) {
            const ui::TRect box = spin->ValueBoxRect();
            return QPoint(box.Left + 4, box.Top + box.Height() / 2);
        };
        auto up = [](widgets::TGSpinEdit* spin) {
            Click(spin, QPoint(spin->ArrowsRect().Left + 6, spin->ArrowsRect().Top + 2));
        };
        auto type = [&](widgets::TGSpinEdit* spin, const QString& text) {
            Click(spin, valuePoint(spin));
            widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
            ASSERT_NE(editor, nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
        };
        auto restore = [&](widgets::TGSpinEdit* spin) { Click(spin, valuePoint(spin), Qt::RightButton); };
        auto repeats = [&](int frame) { return static_cast<int>(edited.GetFrame(frame)->Header().RepeatCount()); };

        // Frame repeats: the arrows and a typed value set the count of the selected frames, and only theirs.
        form.SelectFrame(1);
        form.dgFrames->selectionModel()->select(
            QItemSelection(form.dgFrames->model()->index(0, 1), form.dgFrames->model()->index(0, 2)),
            QItemSelectionModel::Select);
        up(form.seFrameRep);
        up(form.seFrameRep);
        EXPECT_EQ(std::vector<int>({repeats(0), repeats(1), repeats(2), repeats(3)}), std::vector<int>({1, 3, 3, 1}));
        EXPECT_TRUE(edited.Modified);
        type(form.seFrameRep, QStringLiteral("7"));
        EXPECT_EQ(repeats(1), 7);
        // Another frame shows its own count without writing it anywhere.
        ClickFrame(form, 3);
        EXPECT_EQ(form.seFrameRep->Value(), 1);
        ClickFrame(form, 1);
        EXPECT_EQ(form.seFrameRep->Value(), 7);
        EXPECT_EQ(repeats(3), 1);
        restore(form.seFrameRep);
        EXPECT_EQ(form.seFrameRep->Value(), 1);
        EXPECT_EQ(repeats(1), 1);

        // Density (enabled for Freehand, the opening tool) steers the drawing tools.
        ASSERT_TRUE(form.seDensityPercent->isEnabled());
        up(form.seDensityPercent);
        EXPECT_EQ(form.Tools().Options.Density, 101);
        restore(form.seDensityPercent);
        EXPECT_EQ(form.Tools().Options.Density, 100);

        // The quick effect makes as many frames as "Effect frames" says, the first replacing the current one.
        type(form.seFrameCnt, QStringLiteral("3"));
        int before = edited.Count();
        form.pmEffect[4]->trigger(); // Fade In
        EXPECT_EQ(edited.Count(), before + 2);
        restore(form.seFrameCnt);
        EXPECT_EQ(form.seFrameCnt->Value(), 40);
        before = edited.Count();
        form.pmEffect[4]->trigger();
        EXPECT_EQ(edited.Count(), before + 39);
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    EXPECT_EQ(cue->Count(), 4 + 2 + 39);
}

// "Frame repeats" typed without Enter: the selected frames take the count as it is typed, so OK (a tool
// button, which takes no focus from the box) keeps it, and Cancel and the close box ask the closing question.
TEST_F(D3Form, TypedFrameRepeatsCountAtOnceForOkCancelAndTheCloseBox) {
    enum class Way { Ok, Cancel, CloseBox };
    const struct {
        const char* name;
        Way way;
        int answer; // 0: no question expected
        bool confirmed;
    } rows[] = {
        {"OK", Way::Ok, 0, true},
        {"Cancel, No", Way::Cancel, os::IDNO, false},
        {"close box, Yes", Way::CloseBox, os::IDYES, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        support::Messages().Clear();
        auto cue = MakeAnimation(4, 10);
        cue->Modified = false;
        if (r.answer)
            support::Messages().QueueAnswer(r.answer);
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            form.SelectFrame(1);
            form.dgFrames->selectionModel()->select(
                QItemSelection(form.dgFrames->model()->index(0, 1), form.dgFrames->model()->index(0, 2)),
                QItemSelectionModel::Select);
            form.seFrameRep->Layout();
            const ui::TRect box = form.seFrameRep->ValueBoxRect();
            Click(form.seFrameRep, QPoint(box.Left + 4, box.Top + box.Height() / 2));
            widgets::TExpandedEdit* editor = widgets::TGCustomSpin::OpenEditor();
            ASSERT_NE(editor, nullptr);
            QTest::keyClick(editor, Qt::Key_Backspace);
            QTest::keyClicks(editor, QStringLiteral("7"));
            EXPECT_EQ(editor->text(), QStringLiteral("7"));
            EXPECT_EQ(widgets::TGCustomSpin::OpenEditor(), editor); // no Enter: the box is still open
            switch (r.way) {
            case Way::Ok:
                Click(form.bbOK, form.bbOK->rect().center());
                break;
            case Way::Cancel:
                Click(form.bbCancel, form.bbCancel->rect().center());
                break;
            case Way::CloseBox:
                form.close();
                break;
            }
            EXPECT_FALSE(form.isVisible());
        });
        EXPECT_EQ(Edit(*cue), r.confirmed);
        EXPECT_EQ(ClosingQuestions(), r.answer ? 1 : 0);
        const int kept = r.confirmed ? 7 : 1;
        std::vector<int> repeats;
        for (int i = 0; i < cue->Count(); ++i)
            repeats.push_back(cue->GetFrame(i)->Header().RepeatCount());
        EXPECT_EQ(repeats, std::vector<int>({1, kept, kept, 1}));
    }
}

// After Undo, "Frame repeats" shows the count of the frame that Undo makes current, so that its arrows step
// from that frame's count and not from the one shown before: after an animation step (Add, which made the new
// frame current) and after a points step of another frame (Quick center of frame 0, then frame 2 clicked).
TEST_F(D3Form, AfterUndoFrameRepeatsShowsTheCountOfTheFrameMadeCurrent) {
    const struct {
        const char* name;
        int frame;                          // the frame the step is taken on, which Undo makes current again
        int count;                          // its repeat count
        std::function<void(TD3Form&)> step; // real keys and clicks; ends on a frame counting 1
    } rows[] = {
        {"Add frame", 1, 5,
         [](TD3Form& f) { QTest::keyClick(&f, Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier); }},
        {"Quick center", 0, 3,
         [](TD3Form& f) {
             QTest::keyClick(&f, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
             ClickFrame(f, 2);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto cue = MakeAnimation(3, 10);
        cue->GetFrame(r.frame)->Header().SetRepeatCount(static_cast<uint16_t>(r.count));
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            core::TBoxList& animation = *form.State().Animation;
            ClickFrame(form, r.frame);
            ASSERT_EQ(form.seFrameRep->Value(), r.count);
            r.step(form);
            ASSERT_EQ(form.mnUndo->text(), "Undo \"" + QString::fromLatin1(r.name) + "\"");
            ASSERT_EQ(form.seFrameRep->Value(), 1);
            QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
            ASSERT_EQ(form.CurrentFrameIndex(), r.frame);
            EXPECT_EQ(form.seFrameRep->Value(), r.count);
            form.seFrameRep->Layout();
            const ui::TRect arrows = form.seFrameRep->ArrowsRect();
            Click(form.seFrameRep, QPoint(arrows.Left + 6, arrows.Top + 2));
            EXPECT_EQ(animation.GetFrame(r.frame)->Header().RepeatCount(), r.count + 1);
            form.bbOK->click();
        });
        EXPECT_TRUE(Edit(*cue));
        EXPECT_EQ(cue->GetFrame(r.frame)->Header().RepeatCount(), r.count + 1);
    }
}

TEST_F(D3Form, PointAndTransformCommandsThroughTheMenusWithUndo) {
    auto clipboard = os::CreateMemoryClipboard();
    os::SetClipboard(clipboard.get());
    core::RegisterClipboardFormats();
    auto cue = MakeAnimation(3, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        form.SelectFrame(0);
        const std::vector<core::TPointRec> start = FramePoints(animation, 0);
        ASSERT_EQ(start.size(), 10u);
        EXPECT_FALSE(form.mnCopyPoints->isEnabled()) << "nothing selected";
        form.mnSelectAll->trigger();
        EXPECT_EQ(form.State().Edited->SelectedCount(), 10);
        EXPECT_TRUE(form.mnCopyPoints->isEnabled());

        // Rotate 180 degrees about the frame's origin, then undo.
        form.mnRotateZ[3]->trigger();
        std::vector<core::TPointRec> now = FramePoints(animation, 0);
        for (size_t i = 0; i < start.size(); ++i)
            EXPECT_TRUE(std::abs(now[i].X + start[i].X) <= 2 && std::abs(now[i].Y + start[i].Y) <= 2) << i;
        EXPECT_EQ(form.mnUndo->text().left(5), "Undo ");
        form.mnUndo->trigger();
        now = FramePoints(animation, 0);
        for (size_t i = 0; i < start.size(); ++i)
            EXPECT_EQ(now[i].X, start[i].X) << i;

        // Flip Y through its shortcut, then undo.
        QTest::keyClick(&form, Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier);
        now = FramePoints(animation, 0);
        EXPECT_NE(now[2].Y, start[2].Y);
        form.Undo();
        EXPECT_EQ(FramePoints(animation, 0)[2].Y, start[2].Y);

        // Copy and paste through the shortcuts: the frame holds both, and undo takes the paste back.
        form.State().Edited->GetPoint(0)->Selected = 1;
        QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(FramePoints(animation, 0).size(), 20u);
        form.Undo();
        EXPECT_EQ(FramePoints(animation, 0).size(), 10u);

        // Invert selection with everything selected leaves nothing selected and disables the point commands.
        form.mnSelectAll->trigger();
        if (form.State().Edited->SelectedCount() != 10)
            form.mnSelectAll->trigger();
        QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier);
        EXPECT_EQ(form.State().Edited->SelectedCount(), 0);
        EXPECT_FALSE(form.mnCutPoints->isEnabled());

        // The View switches steer the canvas.
        EXPECT_TRUE(form.mnShowGrid->isChecked());
        form.mnShowGrid->trigger();
        EXPECT_FALSE(form.Canvas->Options.ShowCoordinatePlane);
        form.mnShowBlanking->trigger();
        EXPECT_TRUE(form.Canvas->Options.ShowBlanking);

        // The frames the frame commands work on follow the grid's selection.
        form.SelectFrame(1);
        form.dgFrames->selectionModel()->select(
            QItemSelection(form.dgFrames->model()->index(0, 1), form.dgFrames->model()->index(0, 2)),
            QItemSelectionModel::Select);
        EXPECT_EQ(form.Tools().FirstSelectedFrame, 1);
        EXPECT_EQ(form.Tools().LastSelectedFrame, 2);
        form.SelectFrame(0);
        EXPECT_EQ(form.Tools().FirstSelectedFrame, 0);
        EXPECT_EQ(form.Tools().LastSelectedFrame, 0);
        form.bbOK->click();
    });
    EXPECT_TRUE(Edit(*cue));
    os::SetClipboard(nullptr);
    // The transformation list is kept in the settings when the window closes.
    const os::TIniFile ini(os::SettingsFileName());
    EXPECT_EQ(ini.ReadInteger("NumEdit", "Count", -1), editors::TransformList().Count);
}

TEST_F(D3Form, PointsStripColourPanelAndTheDialogGuard) {
    support::ScopedFakeClock clock;
    auto cue = MakeAnimation(1, 10);
    dialogs->QueueColor(QColor(0, 255, 0));
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TPointList& edited = *form.State().Edited;
        // The strip: one column per point; a click makes the point current and names its flags.
        ASSERT_EQ(form.PointColumns().size(), 10u);
        const int x3 = form.PointColumns()[0] + form.PointColumns()[1] + form.PointColumns()[2] + 1;
        Click(form.dgPoints, QPoint(x3, form.dgPoints->height() / 2));
        EXPECT_EQ(edited.CurrentIndex, 3);
        EXPECT_TRUE(form.lbCOM->text().startsWith("Point attributes: ")) << form.lbCOM->text().toStdString();
        EXPECT_FALSE(form.lbCOM->text().endsWith(", "));
        Click(form.dgPoints, QPoint(form.dgPoints->width() - 2, 5));
        EXPECT_EQ(form.lbCOM->text(), "No point");
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(form.dgPoints, &leave);
        EXPECT_TRUE(form.lbCOM->text().isEmpty());

        // The palette: the third band is blue, and the selected lit points take it.
        form.mnSelectAll->trigger();
        Click(form.ImColor, QPoint(5, 2 * 15 + 5));
        EXPECT_EQ(form.State().CurrentColour, 0xFF0000);
        for (int i = 0; i < edited.Count(); ++i) {
            if (edited.GetPoint(i)->Colour != 0) {
                EXPECT_EQ(edited.GetPoint(i)->Colour, 0xFF0000) << i;
            }
        }
        EXPECT_EQ(FramePoints(*form.State().Animation, 0)[1].Color, 0xFF0000u) << "written back";
        // The blank colour.
        Click(form.sbBlack, form.sbBlack->rect().center());
        EXPECT_EQ(form.State().CurrentColour, 0);
        EXPECT_EQ(form.lbCOM->text(), "WARNING: \"Blanked\" color selected");
        form.Undo();
        // The colour dialog on a double click of the colour shape.
        QTest::mouseDClick(form.shColor, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_EQ(form.State().CurrentColour, 0x00FF00);

        // Just after the dialog the canvas ignores the mouse; 500 ms later a drag moves the points.
        EXPECT_TRUE(form.DialogGuardActive());
        Click(form.ToolButton(Tool::Move), QPoint(5, 5));
        const float x0 = edited.GetPoint(0)->X;
        const QPoint centre = form.Canvas->PB->rect().center();
        DragOnCanvas(form, centre, centre + QPoint(40, 0));
        EXPECT_EQ(edited.GetPoint(0)->X, x0);
        clock->Advance(600);
        EXPECT_FALSE(form.DialogGuardActive());
        DragOnCanvas(form, centre, centre + QPoint(40, 0));
        EXPECT_GT(edited.GetPoint(0)->X, x0 + 100.0f);
        form.bbCancel->click();
    });
    Edit(*cue);
    EXPECT_EQ(dialogs->Pending(), 0u);
}

TEST_F(D3Form, ThePointsStripScrollsToLaterPoints) {
    auto cue = MakeAnimation(1, 300);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        ASSERT_EQ(form.PointColumns().size(), 300u);
        EXPECT_EQ(form.PointsStripOffset(), 0);
        // The wheel scrolls; a click then picks the point under it.
        QWheelEvent wheel(QPointF(10, 5), QPointF(form.dgPoints->mapToGlobal(QPoint(10, 5))), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(form.dgPoints, &wheel);
        const int offset = form.PointsStripOffset();
        EXPECT_EQ(offset, 60);
        Click(form.dgPoints, QPoint(1, 5));
        int left = 0, index = 0;
        while (left + form.PointColumns()[static_cast<size_t>(index)] <= offset + 1)
            left += form.PointColumns()[static_cast<size_t>(index++)];
        EXPECT_EQ(form.State().Edited->CurrentIndex, index);
        // The last point made current by the keys comes into view.
        form.Tools().SetCurrentPoint(298);
        form.Canvas->PB->setFocus();
        QTest::keyClick(form.Canvas->PB, Qt::Key_Right);
        EXPECT_EQ(form.State().Edited->CurrentIndex, 299);
        int total = 0;
        for (int w : form.PointColumns())
            total += w;
        EXPECT_EQ(form.PointsStripOffset(), total - form.dgPoints->width());
        form.bbCancel->click();
    });
    Edit(*cue);
}

// ---- Live output on a simulated board.

class D3FormOnline : public showtest::BoardLink {
protected:
    void SetUp() override {
        core::InitFrameUnit();
        std::filesystem::remove(os::SettingsFileName());
    }
    // An animation of `frames` frames of 200 points, output at full size and never compressed.
    static std::unique_ptr<core::TBoxList> FullSizeCue(int frames) {
        auto cue = MakeAnimation(frames, 200);
        show::TCueProps props(*cue);
        props.SetSizeX(100);
        props.SetSizeY(100);
        props.SetCompressionMode(show::CompressNever);
        return cue;
    }

    // Whether the direct-feed records of frame, prepared as the cue's output prepares it, reach the board.
    bool OnBoard(core::TBoxList& cue, show::TQuoravelComm& comm, core::TCadr& frame) {
        const show::TCueOutputRecords records = show::CueOutputRecords(cue);
        const show::TOutputSetup setup{scanner, &comm};
        show::PrepareFrameForOutput(frame, records, 0, show::PrepGeoCorrection | show::PrepColors, setup);
        show::TDFBuffer buffer;
        buffer.LoadCadr(frame, show::GetCueBlankingShift(records, 1.0, setup), 255,
                        show::GetCueSampleRate(records, 1.0, setup));
        const showtest::Bytes expected(buffer.Records().begin(), buffer.Records().end());
        return board->WaitUntil([&] { return showtest::Occurrences(Received(), expected) > 0; }, showtest::HostWait);
    }

    show::TScannerConfig scanner;
    support::ScopedScriptedDialogs dialogs;
};

TEST_F(D3FormOnline, TheEditedFrameReachesTheBoardAndTheFeedStopsAfter) {
    show::TQuoravelComm& comm = Connect();
    auto cue = FullSizeCue(3);
    editors::TEditorLink link{&scanner, &comm, {}, {}};
    auto onBoard = [&](core::TCadr& frame) { return OnBoard(*cue, comm, frame); };
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        ASSERT_TRUE(comm.IsDirectFeedActive());
        EXPECT_TRUE(form.mnEnableLaserOutput->isChecked());
        EXPECT_TRUE(form.mnPlayAnimation->isEnabled());
        form.SelectFrame(2);
        core::TCadr frame;
        frame.LoadFromBox(*form.State().Animation->GetFrame(2));
        EXPECT_TRUE(onBoard(frame)) << "the selected frame";
        // An edit of the points goes out as it is stored.
        form.PushPointsUndo("Move");
        for (int i = 0; i < form.State().Edited->Count(); ++i)
            form.State().Edited->GetPoint(i)->Y += 3000.0f;
        form.StoreEditedFrame();
        frame.LoadFromBox(*form.State().Animation->GetFrame(2));
        EXPECT_TRUE(onBoard(frame)) << "the edited frame";
        form.mnStopLaserOutput->trigger();
        EXPECT_FALSE(comm.IsDirectFeedActive());
        EXPECT_TRUE(form.mnStopLaserOutput->isChecked());
        form.mnEnableLaserOutput->trigger();
        EXPECT_TRUE(comm.IsDirectFeedActive());
        form.bbOK->click();
    });
    EXPECT_TRUE(editors::DoEditBoxes(*cue, 12, link));
    EXPECT_FALSE(comm.IsDirectFeedActive());
}

TEST_F(D3FormOnline, ADragOnTheCanvasMovesThePointsAndTheEditedFrameReachesTheBoard) {
    show::TQuoravelComm& comm = Connect();
    auto cue = FullSizeCue(2);
    editors::TEditorLink link{&scanner, &comm, {}, {}};
    auto onBoard = [&](core::TCadr& frame) { return OnBoard(*cue, comm, frame); };
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        form.SelectFrame(1);
        const std::vector<core::TPointRec> before = FramePoints(animation, 1);
        form.mnSelectAll->trigger();
        Click(form.ToolButton(Tool::Move), QPoint(5, 5));
        const QPoint centre = form.Canvas->PB->rect().center();
        DragOnCanvas(form, centre, centre + QPoint(60, 0));
        const std::vector<core::TPointRec> after = FramePoints(animation, 1);
        ASSERT_EQ(after.size(), before.size());
        const int dx = after[0].X - before[0].X;
        EXPECT_GT(dx, 500);
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].X - before[i].X, dx) << i;
            EXPECT_EQ(after[i].Y, before[i].Y) << i;
        }
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Move\"");
        core::TCadr moved;
        moved.LoadFromBox(*animation.GetFrame(1));
        EXPECT_TRUE(onBoard(moved)) << "the edited frame";
        EXPECT_FALSE(form.lbPOS->text().isEmpty());
        form.Undo();
        EXPECT_EQ(FramePoints(animation, 1)[0].X, before[0].X);
        form.bbOK->click();
    });
    EXPECT_TRUE(editors::DoEditBoxes(*cue, 12, link));
}

// An editing call that ends by an exception, with the editor state made by the call or there before it:
// the feed stops, the state holds no animation (or is gone with the call), the backup file is deleted and
// the cue is as it was.
TEST_F(D3FormOnline, AnEditorEndedByAnExceptionStopsTheFeedAndLetsGoOfTheAnimation) {
    show::TQuoravelComm& comm = Connect();
    editors::TEditorLink link{&scanner, &comm, {}, {}};
    for (const bool stateBefore : {false, true}) {
        SCOPED_TRACE(stateBefore ? "state made before the call" : "state made by the call");
        if (stateBefore)
            editors::CreateEditorState();
        auto cue = MakeAnimation(2, 20);
        const std::vector<core::TPointRec> was = FramePoints(*cue, 0);
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            ASSERT_TRUE(comm.IsDirectFeedActive());
            form.mnClearFrame->trigger();
            throw std::runtime_error("the editor failed");
        });
        EXPECT_THROW(editors::DoEditBoxes(*cue, 12, link), std::runtime_error);
        EXPECT_FALSE(comm.IsDirectFeedActive());
        ASSERT_EQ(editors::EditorStateExists(), stateBefore);
        if (stateBefore) {
            EXPECT_EQ(editors::EditorState().Animation, nullptr);
            editors::DestroyEditorState();
        }
        EXPECT_FALSE(std::filesystem::exists(editors::TEditSession::BackupFileName()));
        const std::vector<core::TPointRec> now = FramePoints(*cue, 0);
        ASSERT_EQ(now.size(), was.size());
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_TRUE(now[i].X == was[i].X && now[i].Y == was[i].Y) << i;
    }
}

TEST_F(D3FormOnline, OfflineTheOutputCommandsAreDisabled) {
    editors::TEditorLink link{&scanner, nullptr, {}, {}};
    auto cue = MakeAnimation(2, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        EXPECT_FALSE(form.mnStopLaserOutput->isEnabled());
        EXPECT_FALSE(form.mnEnableLaserOutput->isEnabled());
        EXPECT_FALSE(form.mnPlayAnimation->isEnabled());
        form.bbOK->click();
    });
    EXPECT_TRUE(editors::DoEditBoxes(*cue, editors::NoCue, link));
}

} // namespace

// ---- Screenshot: the editor on a real multi-frame cue.

TEST(Screens, TD3Form) {
    core::InitFrameUnit();
    std::filesystem::remove(os::SettingsFileName());
    editors::CreateEditorState();
    auto cue = MakeAnimation(12, 120);
    editors::TEditorState& state = editors::EditorState();
    state.Animation = cue.get();
    state.CueNumber = 53;
    {
        editors::TEditorLink link;
        TD3Form form(state, link);
        form.resize(900, 640);
        form.show();
        QCoreApplication::processEvents();
        form.mnAddFrame->trigger();
        form.SelectFrame(4);
        form.dgFrames->selectionModel()->select(
            QItemSelection(form.dgFrames->model()->index(0, 4), form.dgFrames->model()->index(0, 6)),
            QItemSelectionModel::Select);
        EXPECT_EQ(form.LastSelectedFrame(), 6);
        // A selection on the current frame and the scale tool around it, its handles showing.
        for (int i = 0; i < 50; ++i)
            form.State().Edited->GetPoint(i)->Selected = 1;
        form.EnablePointCommands();
        EXPECT_TRUE(form.sbCopy->isEnabled());
        Click(form.ToolButton(Tool::Scale), QPoint(5, 5));
        EXPECT_EQ(form.State().ToolMode, Tool::Scale);
        form.RefreshCanvas();
        QCoreApplication::processEvents();
        EXPECT_EQ(form.windowTitle(), "Editing Page 2, Cue 5");
        EXPECT_FALSE(support::SaveScreenshot(form, "TD3Form").isEmpty());
    }
    state.Animation = nullptr;
    editors::DestroyEditorState();
}
