// The main window's "Edit cue" command: the frame editor opens on the selected cue, an accepted edit goes
// into the workspace marked for upload, a cancelled one leaves the cue as it was; an empty cell gets a cue
// only when the edit is accepted; the editor's "Play Animation..." opens the program's playback window; the
// frames selected in the editor stay selected through the commands that work on them; points copied and
// pasted in the editor go through the desktop clipboard the program's start installs, and the clipboard keys
// leave it alone while the point commands are greyed; Undo brings those commands in line with the selection;
// a repeat count typed and confirmed reaches every selected frame; Geo warps only the selected points.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "app/ProgramRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/MorphFR.h"
#include "editors/MultiFR.h"
#include "editors/NumFR.h"
#include "editors/SubDrFR.h"
#include "editors/TransformListRT.h"
#include "editors/ToolsRT.h"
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
#include "widgets/ActPanel.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"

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
        dialogs->ExpectForm([&](QDialog& playback) { QTest::keyClick(&playback, Qt::Key_Escape); });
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

// ---- The frames selected in the editor.

using Points = std::vector<core::TPointRec>;

Points FramePoints(const core::TBoxList& cue, int frame) {
    core::TCadr cadr;
    cadr.LoadFromBox(*cue.GetFrame(frame));
    return {cadr.Points(), cadr.Points() + cadr.Count()};
}

// Three flat frames of six points each, well inside the frame's range so that doubling twice still fits.
std::unique_ptr<core::TBoxList> FlatCue() {
    auto cue = std::make_unique<core::TBoxList>();
    for (int f = 0; f < 3; ++f) {
        core::TCadr frame;
        for (int p = 0; p < 6; ++p)
            frame.AddXYZC(static_cast<float>(300 * p - 700 + 100 * f), static_cast<float>(200 * p - 400 - 50 * f), 0.0f,
                          p == 0 ? 0 : 0xFFFFFF);
        auto box = std::make_unique<core::TBoxEx>();
        box->StoreCadr(&frame);
        cue->AddFrame(std::move(box));
    }
    return cue;
}

// X and Y as expected; Z by its size only, so that the sense of a turn about X does not matter.
void ExpectPoints(const Points& now, const Points& expected, const char* what) {
    ASSERT_EQ(now.size(), expected.size()) << what;
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_NEAR(now[i].X, expected[i].X, 4.0f) << what << ", point " << i;
        EXPECT_NEAR(now[i].Y, expected[i].Y, 4.0f) << what << ", point " << i;
        EXPECT_NEAR(std::abs(now[i].Z), std::abs(expected[i].Z), 4.0f) << what << ", point " << i;
    }
}

TEST_F(EditCue, FramesSelectedInTheEditorStayThroughTheCommandsThatWorkOnThem) {
    // A transformation list kept from an earlier session: a turn of 90 degrees about Z.
    WriteSettings("[NumEdit]\nCount=1\nCode0=0\nX0=0\nY0=0\nZ0=90\n");
    Start(false);
    form->Workspace()->SetItem(3, FlatCue());
    SelectCue(3);
    const Points third = FramePoints(*form->Workspace()->GetItem(3), 2);

    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        const core::TBoxList& cue = *editor.State().Animation;
        const auto cell = [&](int frame) {
            return editor.dgFrames->visualRect(editor.dgFrames->model()->index(0, frame)).center();
        };
        const auto holdsFramesOneAndTwo = [&](const char* after) {
            EXPECT_EQ(editor.FirstSelectedFrame(), 0) << after;
            EXPECT_EQ(editor.LastSelectedFrame(), 1) << after;
            EXPECT_EQ(editor.dgFrames->selectionModel()->selectedIndexes().size(), 2) << after;
            EXPECT_EQ(editor.CurrentFrameIndex(), 1) << after;
        };
        // Frames 1 and 2 of three, as a user picks them: a click, then a Shift+click.
        QTest::mouseClick(editor.dgFrames->viewport(), Qt::LeftButton, Qt::NoModifier, cell(0));
        QTest::mouseClick(editor.dgFrames->viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(1));
        holdsFramesOneAndTwo("Shift+click");

        // Each command run twice through its shortcut changes both selected frames twice.
        const auto turnedHalfway = [](const Points& before) {
            Points p = before;
            for (core::TPointRec& r : p) {
                r.X = -r.X;
                r.Y = -r.Y;
            }
            return p;
        };
        const auto doubledTwice = [](const Points& before) {
            float lo[2] = {before[0].X, before[0].Y}, hi[2] = {lo[0], lo[1]};
            for (const core::TPointRec& r : before) {
                lo[0] = std::min(lo[0], r.X), hi[0] = std::max(hi[0], r.X);
                lo[1] = std::min(lo[1], r.Y), hi[1] = std::max(hi[1], r.Y);
            }
            Points p = before;
            for (core::TPointRec& r : p) {
                r.X = (lo[0] + hi[0]) / 2 + 4 * (r.X - (lo[0] + hi[0]) / 2);
                r.Y = (lo[1] + hi[1]) / 2 + 4 * (r.Y - (lo[1] + hi[1]) / 2);
            }
            return p;
        };
        const auto tiltedThirtyDegrees = [](const Points& before) {
            Points p = before;
            for (core::TPointRec& r : p) {
                r.Z = r.Y * 0.5f;
                r.Y = r.Y * std::cos(3.14159265f / 6);
            }
            return p;
        };
        const struct {
            const char* name;
            Qt::Key key;
            std::function<Points(const Points&)> twice;
        } commands[] = {{"Rotate 90", Qt::Key_9, turnedHalfway},
                        {"Double", Qt::Key_D, doubledTwice},
                        {"X Rotate 15", Qt::Key_Up, tiltedThirtyDegrees}};
        for (const auto& command : commands) {
            SCOPED_TRACE(command.name);
            const Points before[2] = {FramePoints(cue, 0), FramePoints(cue, 1)};
            QTest::keyClick(&editor, command.key, Qt::ControlModifier | Qt::AltModifier);
            holdsFramesOneAndTwo("the first run");
            QTest::keyClick(&editor, command.key, Qt::ControlModifier | Qt::AltModifier);
            holdsFramesOneAndTwo("the second run");
            for (int f = 0; f < 2; ++f)
                ExpectPoints(FramePoints(cue, f), command.twice(before[f]), "a selected frame");
            ExpectPoints(FramePoints(cue, 2), third, "the frame not selected");
        }

        // The transformation window turns both frames by the list, ticking a box being a change that applies
        // it; Cancel puts them back, and both keep the selection.
        const Points before[2] = {FramePoints(cue, 0), FramePoints(cue, 1)};
        const auto runTransformWindow = [&](bool ok) {
            dialogs->ExpectForm([ok](QDialog& window) {
                auto& num = dynamic_cast<editors::TNumForm&>(window);
                QTest::mouseClick(num.cbCopy, Qt::LeftButton, Qt::NoModifier, QPoint(8, num.cbCopy->height() / 2));
                QTest::mouseClick(ok ? num.bbOk : num.bbCancel, Qt::LeftButton);
            });
            QTest::keyClick(&editor, Qt::Key_N, Qt::ControlModifier);
            EXPECT_EQ(dialogs->Pending(), 0u);
            // The window that closed hands the keyboard back to the editor, as the desktop does.
            QApplication::setActiveWindow(&editor);
        };
        runTransformWindow(false);
        holdsFramesOneAndTwo("Cancel in the transformation window");
        ExpectPoints(FramePoints(cue, 0), before[0], "after Cancel");
        runTransformWindow(true);
        holdsFramesOneAndTwo("OK in the transformation window");
        const core::Matrix turn = editors::BuildTransformMatrix(editors::TransformList());
        const auto turned = [&](const Points& start, int times) {
            core::TCadr cadr;
            for (const core::TPointRec& r : start)
                cadr.AddXYZC(r.X, r.Y, r.Z, r.Color);
            for (int i = 0; i < times; ++i)
                cadr.TransformPoints(turn, 1, core::MaxCadrPoints);
            return Points(cadr.Points(), cadr.Points() + cadr.Count());
        };
        ExpectPoints(FramePoints(cue, 1), turned(before[1], 1), "OK in the transformation window");
        // Repeat last transformation, twice: each run turns both frames once more.
        QTest::keyClick(&editor, Qt::Key_M, Qt::ControlModifier);
        QTest::keyClick(&editor, Qt::Key_M, Qt::ControlModifier);
        holdsFramesOneAndTwo("Repeat last transformation");
        for (int f = 0; f < 2; ++f)
            ExpectPoints(FramePoints(cue, f), turned(before[f], 3), "Repeat last transformation");
        ExpectPoints(FramePoints(cue, 2), third, "the frame not selected");

        // The visible density window thins the selected frames and leaves them selected.
        dialogs->ExpectForm([](QDialog& window) {
            QTest::mouseClick(dynamic_cast<editors::TMultiForm&>(window).bbOk, Qt::LeftButton);
        });
        editor.mnVisibleDensity->trigger();
        holdsFramesOneAndTwo("the visible density window");

        // Animate: Cancel changes nothing; OK puts a frame between frames 2 and 3, after the selection.
        for (const bool ok : {false, true}) {
            dialogs->ExpectForm([ok](QDialog& window) {
                auto& morph = dynamic_cast<editors::TMorphForm&>(window);
                QTest::mouseClick(ok ? morph.bbOK : morph.bbCancel, Qt::LeftButton);
            });
            QTest::mouseClick(editor.sbMorph, Qt::LeftButton, Qt::NoModifier, editor.sbMorph->rect().center());
            QApplication::setActiveWindow(&editor);
            EXPECT_EQ(cue.Count(), ok ? 4 : 3);
            holdsFramesOneAndTwo(ok ? "OK in the Animate window" : "Cancel in the Animate window");
        }
        ExpectPoints(FramePoints(cue, 3), third, "the frame not selected");

        // Deleting the selected frames leaves one frame selected, the one now current.
        QTest::keyClick(&editor, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(cue.Count(), 2);
        EXPECT_EQ(editor.dgFrames->selectionModel()->selectedIndexes().size(), 1);
        EXPECT_EQ(editor.FirstSelectedFrame(), editor.CurrentFrameIndex());
        EXPECT_EQ(editor.LastSelectedFrame(), editor.CurrentFrameIndex());
        editor.bbOK->click();
    });
    form->mnEditCell->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_EQ(form->Workspace()->GetItem(3)->Count(), 2);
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
std::vector<std::tuple<float, float, int32_t>> FrameXYColour(const core::TBoxList& list, int frame) {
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
    const auto frame0 = FrameXYColour(cue, 0), frame1 = FrameXYColour(cue, 1), frame2 = FrameXYColour(cue, 2);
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
        EXPECT_EQ(FrameXYColour(animation, 1), expected);

        clickFrame(2);
        key(Qt::Key_A);
        key(Qt::Key_X);
        EXPECT_EQ(animation.GetFrame(2)->Count(), 0);
        key(Qt::Key_V);
        EXPECT_EQ(FrameXYColour(animation, 2), frame2);

        QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
        const int steps = editor.Undo3D().Count();
        key(Qt::Key_V);
        EXPECT_EQ(FrameXYColour(animation, 2), frame2);
        EXPECT_EQ(editor.Undo3D().Count(), steps) << "no undo step for a paste of nothing";
        editor.bbOK->click();
    });
    form->mnEditCell->trigger();
    ASSERT_EQ(form->Workspace()->GetItem(1), &cue);
    EXPECT_EQ(FrameXYColour(cue, 0), frame0);
    EXPECT_EQ(FrameXYColour(cue, 1).size(), 80u);
    EXPECT_EQ(FrameXYColour(cue, 2), frame2);
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// ---- The clipboard keys, the point commands after Undo, "Frame repeats" and Geo, in the editor as it runs.

const QString OtherProgramsText = QStringLiteral("from another program");

// A click on the frame's cell of the editor's grid (one row of cells: the grid sits at the bottom).
void ClickFrame(TD3Form& editor, int frame, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QRect cell = editor.dgFrames->visualRect(editor.dgFrames->model()->index(0, frame));
    QTest::mouseClick(editor.dgFrames->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// A key with Ctrl pressed on the widget that has the keyboard focus in the editor.
void CtrlKey(TD3Form& editor, Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == &editor ? focus : &editor, key, Qt::ControlModifier);
}

bool HoldsPoints(const QClipboard& clipboard) {
    const QMimeData* data = clipboard.mimeData();
    return data && data->hasFormat(QStringLiteral("application/x-zudoraqv3-ZQSBoxList"));
}

// With no point selected the copy, cut and paste keys do nothing, wherever the focus is in the editor and its
// transformation window: what another program put on the desktop clipboard stays there. With points selected
// the copy key copies them, also from the frames grid.
TEST_F(EditCue, ClipboardKeysWithThePointCommandsGreyedLeaveTheDesktopClipboardAlone) {
    const ProgramStart start(uiServices);
    Start(false);
    core::TBoxList& cue = PutCleanCue(1);
    const auto frame1 = FrameXYColour(cue, 1);
    SelectCue(1);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        QClipboard& clipboard = *QGuiApplication::clipboard();
        clipboard.setText(OtherProgramsText);
        ClickFrame(editor, 1);
        ASSERT_EQ(QApplication::focusWidget(), editor.dgFrames);
        ASSERT_EQ(editor.State().Edited->SelectedCount(), 0);
        ASSERT_FALSE(editor.mnCopyPoints->isEnabled());
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } keys[] = {{Qt::Key_C, Qt::ControlModifier},
                    {Qt::Key_X, Qt::ControlModifier},
                    {Qt::Key_Insert, Qt::ControlModifier},
                    {Qt::Key_Delete, Qt::ShiftModifier}};
        for (const auto& k : keys) {
            SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
            QTest::keyClick(editor.dgFrames, k.key, k.modifiers);
            EXPECT_EQ(clipboard.text().toStdString(), OtherProgramsText.toStdString());
        }
        EXPECT_EQ(editor.State().Animation->Count(), 3) << "no key deleted a frame";
        EXPECT_EQ(FrameXYColour(*editor.State().Animation, 1), frame1);

        // The operations list of the transformation window copies nothing either.
        dialogs->ExpectForm([&](QDialog& window) {
            auto& num = dynamic_cast<editors::TNumForm&>(window);
            const QRect cell = num.SG->visualRect(num.SG->model()->index(0, 0));
            QTest::mouseClick(num.SG->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            ASSERT_EQ(QApplication::focusWidget(), num.SG);
            QTest::keyClick(num.SG, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(clipboard.text().toStdString(), OtherProgramsText.toStdString());
            QTest::mouseClick(num.bbCancel, Qt::LeftButton);
        });
        QTest::keyClick(editor.dgFrames, Qt::Key_N, Qt::ControlModifier);
        EXPECT_EQ(dialogs->Pending(), 0u);
        QApplication::setActiveWindow(&editor);

        ClickFrame(editor, 1);
        CtrlKey(editor, Qt::Key_A);
        ASSERT_TRUE(editor.mnCopyPoints->isEnabled());
        QTest::keyClick(editor.dgFrames, Qt::Key_C, Qt::ControlModifier);
        EXPECT_TRUE(HoldsPoints(clipboard)) << "the user copied the points";
        editor.bbOK->click();
    });
    form->mnEditCell->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// Undo of a cut, a delete and a paste brings the point commands in line with the selection it restores:
// enabled exactly while a point of the frame is selected, so the copy key copies the restored points at once.
TEST_F(EditCue, UndoBringsThePointCommandsInLineWithTheSelectionItRestores) {
    const ProgramStart start(uiServices);
    Start(false);
    PutCleanCue(1);
    SelectCue(1);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        QClipboard& clipboard = *QGuiApplication::clipboard();
        const core::TPointList& edited = *editor.State().Edited;
        const auto commands = [&] {
            return std::vector<bool>{editor.mnCopyPoints->isEnabled(), editor.mnCutPoints->isEnabled(),
                                     editor.mnDeleteSelectedPoints->isEnabled(), editor.sbCopy->isEnabled(),
                                     editor.sbDeletePoints->isEnabled()};
        };
        const std::vector<bool> enabled(5, true), greyed(5, false);
        ClickFrame(editor, 0);
        CtrlKey(editor, Qt::Key_A);
        ASSERT_EQ(edited.SelectedCount(), 40);

        const struct {
            const char* name;
            std::function<void()> remove;
        } removals[] = {
            {"Ctrl+X", [&] { CtrlKey(editor, Qt::Key_X); }},
            {"the delete button",
             [&] {
                 QTest::mouseClick(editor.sbDeletePoints, Qt::LeftButton, Qt::NoModifier,
                                   editor.sbDeletePoints->rect().center());
             }},
        };
        for (const auto& r : removals) {
            SCOPED_TRACE(r.name);
            r.remove();
            ASSERT_EQ(edited.Count(), 0);
            EXPECT_EQ(commands(), greyed);
            CtrlKey(editor, Qt::Key_Z);
            ASSERT_EQ(edited.SelectedCount(), 40);
            EXPECT_EQ(commands(), enabled);
            clipboard.setText(OtherProgramsText);
            CtrlKey(editor, Qt::Key_C);
            EXPECT_TRUE(HoldsPoints(clipboard)) << "the restored points are copied";
        }

        // A paste into the emptied frame, undone: nothing is left to copy; the cut undone: all is again.
        CtrlKey(editor, Qt::Key_X);
        CtrlKey(editor, Qt::Key_V);
        ASSERT_EQ(edited.Count(), 40);
        CtrlKey(editor, Qt::Key_Z);
        ASSERT_EQ(edited.Count(), 0);
        EXPECT_EQ(commands(), greyed);
        CtrlKey(editor, Qt::Key_Z);
        ASSERT_EQ(edited.SelectedCount(), 40);
        EXPECT_EQ(commands(), enabled);
        editor.bbCancel->click();
    });
    support::Messages().QueueAnswer(os::IDNO);
    form->mnEditCell->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// "Frame repeats" with frames 4 and 5 selected, frame 4 current and showing 4, frame 5 holding 1: 4 typed
// over the 4 shown and confirmed by Enter, by OK, or by leaving the box for the frames grid is set on both, and
// Cancel asks the closing question, since frame 5 changed; a click into the box left without typing (for the
// frames grid, or by OK or Cancel with the box still open) sets no count anywhere and asks nothing.
TEST_F(EditCue, ARepeatCountGoesToEverySelectedFrameOnlyWhenTyped) {
    const ProgramStart start(uiServices);
    Start(false);
    enum class Way { Enter, LeaveForGrid, Close };
    const struct {
        const char* name;
        bool typed;
        Way way;
        bool ok;    // closed by OK, else by Cancel
        int answer; // to the closing question; 0: none expected
        int frame5; // frame 5's count afterwards
    } rows[] = {
        {"typed, Enter, then OK", true, Way::Enter, true, 0, 4},
        {"typed, OK", true, Way::Close, true, 0, 4},
        {"typed, a click on the frames grid, then OK", true, Way::LeaveForGrid, true, 0, 4},
        {"typed, Cancel, Yes", true, Way::Close, false, os::IDYES, 4},
        {"typed, Cancel, No", true, Way::Close, false, os::IDNO, 1},
        {"untouched, a click on the frames grid, then OK", false, Way::LeaveForGrid, true, 0, 1},
        {"untouched, a click on the frames grid, then Cancel", false, Way::LeaveForGrid, false, 0, 1},
        {"untouched, OK with the box open", false, Way::Close, true, 0, 1},
        {"untouched, Cancel with the box open", false, Way::Close, false, 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        form->Workspace()->SetItem(1, showtest::MakeCue(5, 10, 1));
        core::TBoxList& cue = *form->Workspace()->GetItem(1);
        cue.GetFrame(3)->Header().SetRepeatCount(4);
        cue.GetFrame(4)->Header().SetRepeatCount(1);
        SelectCue(1);
        support::Messages().Clear();
        if (r.answer)
            support::Messages().QueueAnswer(r.answer);
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
            ClickFrame(editor, 4);
            ClickFrame(editor, 3, Qt::ShiftModifier);
            ASSERT_EQ(editor.CurrentFrameIndex(), 3);
            ASSERT_EQ(editor.FirstSelectedFrame(), 3);
            ASSERT_EQ(editor.LastSelectedFrame(), 4);
            ASSERT_EQ(editor.seFrameRep->Value(), 4);

            editor.seFrameRep->Layout();
            const ui::TRect box = editor.seFrameRep->ValueBoxRect();
            QTest::mouseClick(editor.seFrameRep, Qt::LeftButton, Qt::NoModifier,
                              QPoint(box.Left + 4, box.Top + box.Height() / 2));
            widgets::TExpandedEdit* input = widgets::TGCustomSpin::OpenEditor();
            ASSERT_NE(input, nullptr);
            if (r.typed) {
                QTest::keyClick(input, Qt::Key_Backspace);
                ASSERT_EQ(input->text(), QString());
                QTest::keyClicks(input, QStringLiteral("4"));
            }
            if (r.way == Way::Enter)
                QTest::keyClick(input, Qt::Key_Return);
            if (r.way == Way::LeaveForGrid) {
                ClickFrame(editor, 0);
                EXPECT_EQ(widgets::TGCustomSpin::OpenEditor(), nullptr);
            }
            QToolButton* close = r.ok ? editor.bbOK : editor.bbCancel;
            QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
            EXPECT_FALSE(editor.isVisible());
        });
        form->mnEditCell->trigger();
        EXPECT_EQ(dialogs->Pending(), 0u);
        int questions = 0;
        for (const auto& m : support::Messages().Messages())
            questions += m.CaptionUtf8() == "Save changes before exiting?";
        EXPECT_EQ(questions, r.answer ? 1 : 0);
        core::TBoxList& now = *form->Workspace()->GetItem(1);
        EXPECT_EQ(now.GetFrame(3)->Header().RepeatCount(), 4);
        EXPECT_EQ(now.GetFrame(4)->Header().RepeatCount(), r.frame5);
        EXPECT_EQ(now.GetFrame(2)->Header().RepeatCount(), 1) << "a frame not selected";
    }
}

// Geo with one of two rectangles selected warps that rectangle by its box and leaves the other where it was.
TEST_F(EditCue, GeoWithASelectedObjectWarpsOnlyTheSelectedPoints) {
    namespace Tool = editors::Tool;
    const ProgramStart start(uiServices);
    Start(false);
    // Two squares, each a blanked move to its first corner and four lit sides.
    core::TCadr frame;
    for (const float left : {-8192.0f, 4096.0f}) {
        const float right = left + 4096.0f, bottom = -8192.0f, top = -4096.0f;
        frame.AddXYZC(left, bottom, 0.0f, 0);
        frame.AddXYZC(right, bottom, 0.0f, 0xFFFFFF);
        frame.AddXYZC(right, top, 0.0f, 0xFFFFFF);
        frame.AddXYZC(left, top, 0.0f, 0xFFFFFF);
        frame.AddXYZC(left, bottom, 0.0f, 0xFFFFFF);
    }
    auto animation = std::make_unique<core::TBoxList>();
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&frame);
    animation->AddFrame(std::move(box));
    form->Workspace()->SetItem(2, std::move(animation));
    core::TBoxList& cue = *form->Workspace()->GetItem(2);
    const auto before = FrameXYColour(cue, 0);
    SelectCue(2);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& editor = dynamic_cast<TD3Form&>(dialog);
        QWidget* pb = editor.Canvas->PB;
        const auto onCanvas = [&](float x, float y) {
            const core::TPoint s = editor.Canvas->View().FrameToScreen(x, y, 0.0f);
            return QPoint(s.X, s.Y);
        };
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), QPointF(pb->mapToGlobal(at)), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(pb, &e);
        };
        QTest::mouseClick(editor.ToolButton(Tool::SelectObject), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_EQ(editor.State().ToolMode, Tool::SelectObject);
        // A click on the right side of the left square selects that square.
        QTest::mouseClick(pb, Qt::LeftButton, Qt::NoModifier, onCanvas(-4096.0f, -6144.0f));
        const core::TPointList& edited = *editor.State().Edited;
        for (int i = 0; i < edited.Count(); ++i)
            ASSERT_EQ(edited.GetPoint(i)->Selected != 0, i <= 4) << i;

        QTest::mouseClick(editor.ToolButton(Tool::Geo), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_EQ(editor.State().ToolMode, Tool::Geo);
        // The box's corner at the square's right-top, dragged by 20 pixels.
        const QPoint corner = onCanvas(-4096.0f, -4096.0f);
        const QPoint to = corner + QPoint(20, -20);
        send(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
        for (int k = 1; k <= 4; ++k)
            send(QEvent::MouseMove, corner + (to - corner) * k / 4, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);

        const auto after = FrameXYColour(*editor.State().Animation, 0);
        ASSERT_EQ(after.size(), 10u);
        EXPECT_TRUE(std::equal(after.begin() + 5, after.end(), before.begin() + 5)) << "the other square stays";
        EXPECT_EQ(after[0], before[0]) << "the box's corners not dragged stay";
        EXPECT_EQ(after[4], before[4]);
        EXPECT_GT(std::get<0>(after[2]), -4096.0f + 1000.0f) << "the dragged corner follows the pointer";
        EXPECT_GT(std::abs(std::get<1>(after[2]) + 4096.0f), 1000.0f);
        editor.bbOK->click();
    });
    form->mnEditCell->trigger();
    EXPECT_EQ(dialogs->Pending(), 0u);
}

} // namespace
