// What the frame editor counts as a change of the animation, opened on a cue from the main window: saving
// some frames or merging a file leaves the animation modified, so New asks; Open asks before it replaces a
// modified animation; a change of the cue's properties is asked about on Cancel; an undo step that cannot be
// written to its swap file is told to the user, once for a run of such failures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/CuePropFormRT.h"
#include "app/MainRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditSession.h"
#include "editors/EditorState.h"
#include "platform/os/MessageService.h"
#include "show/CuePropsRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/SaveFaults.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"

using editors::TD3Form;
using editortest::ChooseMenuItem;

namespace {

class EditorChanges : public apptest::MainWindow {
protected:
    EditorChanges() { core::InitFrameUnit(); }

    // Puts the cue into cell n, selects it and runs "Edit cue..." with the script on the editor.
    void EditCue(int n, std::unique_ptr<core::TBoxList> cue, const std::function<void(TD3Form&)>& script) {
        form->Workspace()->SetItem(n, std::move(cue));
        int column = 0, row = 0;
        app::TMainForm::CueToCell(n, column, row);
        form->SelectCell(column, row);
        ASSERT_EQ(form->GetCurrentCue(), n);
        dialogs->ExpectForm([&](QDialog& dialog) { script(dynamic_cast<TD3Form&>(dialog)); });
        form->mnEditCell->trigger();
        EXPECT_EQ(dialogs->Pending(), 0u);
    }

    static int Seen(const std::string& fragment) {
        int n = 0;
        for (const auto& m : support::Messages().Messages())
            n += m.TextUtf8().find(fragment) != std::string::npos;
        return n;
    }

    static void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
    static void ClickFrame(TD3Form& editor, int frame) {
        const QRect cell = editor.dgFrames->visualRect(editor.dgFrames->model()->index(0, frame));
        QTest::mouseClick(editor.dgFrames->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    static void Double(TD3Form& editor) { QTest::keyClick(&editor, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier); }

    static constexpr const char* NewQuestion = "File \"Untitled\" changed, save ?";
};

// Saving some frames does not save the animation and a merge changes it: after either, New asks before it
// replaces the frames, and Cancel keeps them. A save of the whole animation leaves nothing to ask about.
TEST_F(EditorChanges, NewAsksAfterSavingSelectedFramesAndAfterAMergeButNotAfterSavingTheAnimation) {
    Start(false);
    const std::string mergeFile = home + "/merge.lpc";
    ASSERT_TRUE(editortest::MakeAnimation(2, 6)->SaveAs(mergeFile));
    const struct {
        const char* name;
        std::function<void(TD3Form&)> act;
        bool asks;
    } rows[] = {
        {"Double on all frames, then one frame saved with Save selected frames",
         [this](TD3Form& editor) {
             ChooseMenuItem(editor, editor.mnSelectAllFrames);
             Double(editor);
             ASSERT_TRUE(editor.mnUndo->isEnabled());
             ClickFrame(editor, 2);
             dialogs->QueueFiles({QString::fromStdString(home + "/part.lpc")});
             ChooseMenuItem(editor, editor.mnSaveSelected);
             EXPECT_TRUE(std::filesystem::exists(home + "/part.lpc"));
         },
         true},
        {"a merge with a file",
         [&](TD3Form& editor) {
             dialogs->QueueFiles({QString::fromStdString(mergeFile)});
             support::Messages().QueueAnswer(os::mrNo); // from the animation's first frame
             ChooseMenuItem(editor, editor.mnMergeWithFile);
         },
         true},
        {"Double on all frames, then the whole animation saved",
         [this](TD3Form& editor) {
             ChooseMenuItem(editor, editor.mnSelectAllFrames);
             Double(editor);
             dialogs->QueueFiles({QString::fromStdString(home + "/whole.lpc")});
             ChooseMenuItem(editor, editor.mnSave);
             EXPECT_TRUE(std::filesystem::exists(home + "/whole.lpc"));
         },
         false},
    };
    int cell = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        support::Messages().Clear();
        auto cue = editortest::MakeAnimation(5, 10);
        cue->FileName.clear();
        EditCue(cell++, std::move(cue), [&](TD3Form& editor) {
            core::TBoxList& animation = *editor.State().Animation;
            const std::string before = showtest::CueBytes(animation);
            row.act(editor);
            const std::string after = showtest::CueBytes(animation);
            EXPECT_NE(after, before) << "the animation was changed";
            EXPECT_FALSE(editor.mnUndo->isEnabled()) << "the history ends with the save or the merge";

            const int questionsBefore = Seen(NewQuestion);
            if (row.asks)
                support::Messages().QueueAnswer(os::mrCancel);
            ChooseMenuItem(editor, editor.mnNew);
            EXPECT_EQ(Seen(NewQuestion) - questionsBefore, row.asks ? 1 : 0);
            if (row.asks) {
                EXPECT_EQ(showtest::CueBytes(animation), after) << "Cancel keeps every frame";
                EXPECT_EQ(animation.Count(), 5);
            } else {
                EXPECT_EQ(animation.Count(), 1);
            }
            editor.bbOK->click();
        });
    }
}

// Open on a modified animation asks as New does: Yes saves first (and a save not made stops the Open), No
// goes on without saving, Cancel stops before the file is chosen. An animation not modified is not asked about.
TEST_F(EditorChanges, OpenAsksBeforeReplacingAModifiedAnimation) {
    Start(false);
    const std::string opened = home + "/opened.lpc";
    ASSERT_TRUE(editortest::MakeAnimation(2, 6)->SaveAs(opened));
    const std::string saved = home + "/saved.lpc";
    const struct {
        const char* name;
        bool modify;
        int answer; // mrNone: no question expected
        bool saveChosen;
        bool opens;
    } rows[] = {
        {"Yes, saved", true, os::mrYes, true, true},
        {"Yes, the save dialog cancelled", true, os::mrYes, false, false},
        {"No", true, os::mrNo, false, true},
        {"Cancel", true, os::mrCancel, false, false},
        {"not modified", false, os::mrNone, false, true},
    };
    int cell = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        support::Messages().Clear();
        std::filesystem::remove(saved);
        auto cue = editortest::MakeAnimation(5, 10);
        cue->FileName.clear();
        EditCue(cell++, std::move(cue), [&](TD3Form& editor) {
            core::TBoxList& animation = *editor.State().Animation;
            if (row.modify)
                ChooseMenuItem(editor, editor.mnAddFrame);
            const int frames = animation.Count();
            const std::string before = showtest::CueBytes(animation);
            const size_t requests = dialogs->FileRequests().size();
            if (row.answer != os::mrNone)
                support::Messages().QueueAnswer(row.answer);
            if (row.answer == os::mrYes) {
                if (row.saveChosen)
                    dialogs->QueueFiles({QString::fromStdString(saved)});
                else
                    dialogs->QueueFileCancel();
            }
            if (row.opens)
                dialogs->QueueFiles({QString::fromStdString(opened)});
            ChooseMenuItem(editor, editor.mnOpen);
            EXPECT_EQ(dialogs->Pending(), 0u);
            EXPECT_EQ(Seen(NewQuestion), row.answer != os::mrNone ? 1 : 0);
            EXPECT_EQ(std::filesystem::exists(saved), row.saveChosen);
            if (row.saveChosen) {
                core::TBoxList back;
                back.LoadFromFile(saved);
                EXPECT_EQ(back.Count(), frames) << "the animation as it was before the Open";
            }
            if (row.opens) {
                EXPECT_EQ(animation.Count(), 2);
                EXPECT_FALSE(animation.Modified) << "a fresh animation";
            } else {
                EXPECT_EQ(dialogs->FileRequests().size(), requests + (row.answer == os::mrYes ? 1 : 0))
                    << "no open dialog";
                EXPECT_EQ(showtest::CueBytes(animation), before);
                EXPECT_TRUE(editor.mnUndo->isEnabled()) << "the history stays";
            }
            editor.bbOK->click();
        });
    }
}

// A cue's properties changed through the tool bar's button in the editor are a change of the cue: Cancel
// asks, Yes keeps the new size, No puts the old one back. Properties confirmed without a change ask nothing.
TEST_F(EditorChanges, ACuePropertiesChangeInTheEditorIsAskedAboutOnCancel) {
    Start(false);
    const struct {
        const char* name;
        int sizeX;  // set in the properties window
        int answer; // 0: no question expected
        int kept;   // the cue's size after the editor closed
        bool confirmed;
    } rows[] = {
        {"Size X 40, Yes", 40, os::IDYES, 40, true},
        {"Size X 40, No", 40, os::IDNO, 100, false},
        {"Size X left at 100", 100, 0, 100, false},
    };
    int cell = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        support::Messages().Clear();
        // A cue whose records the properties window shows as they are (colour maxima of zero would open at
        // full level, a change of their own).
        auto cue = editortest::MakeAnimation(3, 10);
        show::TCueProps props(*cue);
        props.SetSizeX(100);
        props.SetSizeY(100);
        props.SetBlankingShift(4);
        props.SetMaxRed(255);
        props.SetMaxGreen(255);
        props.SetMaxBlue(255);
        props.SetChanged(false);
        const int n = cell++;
        EditCue(n, std::move(cue), [&](TD3Form& editor) {
            dialogs->ExpectForm([&](QDialog& dialog) {
                auto& properties = dynamic_cast<app::TCuePropForm&>(dialog);
                QApplication::setActiveWindow(&properties);
                properties.PageControl->setCurrentWidget(properties.tsSettings);
                properties.seSizeX->SetValue(row.sizeX);
                Click(properties.bbOK);
            });
            Click(editor.sbProperties);
            EXPECT_EQ(show::TCueProps(*editor.State().Animation).SizeX(), row.sizeX);
            if (row.answer)
                support::Messages().QueueAnswer(row.answer);
            Click(editor.bbCancel);
            EXPECT_FALSE(editor.isVisible());
        });
        EXPECT_EQ(Seen("The current cue has been changed."), row.answer ? 1 : 0);
        core::TBoxList& edited = *form->Workspace()->GetItem(n);
        EXPECT_EQ(show::TCueProps(edited).SizeX(), row.kept);
        EXPECT_EQ(show::TCueProps(edited).Changed(), row.confirmed) << "marked for upload when kept";
    }
}

// An undo step of an animation of more than 100 frames goes to a swap file in the program's Temp folder.
// When that file cannot be written (the folder not writable, the disk full) the history is emptied and the
// user is told why, once for a run of such failures; a step written again ends the run.
TEST_F(EditorChanges, AnUndoStepThatCannotBeSavedIsToldOnceForARunOfFailures) {
    Start(false);
    const std::string temp = editors::TempFolder();
    // The program's Temp folder without write permission, as the program's own user meets it.
    struct ReadOnlyTemp {
        explicit ReadOnlyTemp(std::string folder) : path(std::move(folder)) { ::chmod(path.c_str(), 0555); }
        ~ReadOnlyTemp() { ::chmod(path.c_str(), 0755); }
        support::PermissionBitsApply bits;
        std::string path;
    };
    const bool bitsApply = support::PermissionBitsApply().Applies();
    const struct {
        const char* name;
        // The fault, in place while the returned object lives.
        std::function<std::shared_ptr<void>()> fault;
        const char* reason;
    } rows[] = {
        {"the Temp folder not writable", [&] { return std::make_shared<ReadOnlyTemp>(temp); },
         ": no permission to write there"},
        {"the disk full", [] { return std::make_shared<support::FileSizeLimit>(4096); },
         ": the file is larger than this process may write"},
    };
    int cell = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (&row == &rows[0] && !bitsApply)
            continue;
        support::Messages().Clear();
        const int n = cell++;
        EditCue(n, showtest::MakeCue(101, 10, n), [&](TD3Form& editor) {
            core::TBoxList& animation = *editor.State().Animation;
            const auto told = [] { return Seen("could not be saved."); };
            ChooseMenuItem(editor, editor.mnAddFrame);
            ASSERT_TRUE(editor.mnUndo->isEnabled()) << "a step written while the folder takes it";
            {
                const std::shared_ptr<void> fault = row.fault();
                ChooseMenuItem(editor, editor.mnAddFrame);
                ASSERT_EQ(told(), 1);
                const support::RecordingMessages::Message message = support::Messages().Last();
                EXPECT_EQ(message.CaptionUtf8(), "Undo history cleared");
                EXPECT_EQ(message.flags, os::MB_OK | os::MB_ICONWARNING);
                EXPECT_EQ(message.owner, static_cast<void*>(&editor)) << "above the editor";
                const std::string text = message.TextUtf8();
                EXPECT_EQ(text.find("The undo step of \"Add frame\" could not be saved.\r\nCannot save file \"" + temp +
                                    "Swap"),
                          0u)
                    << text;
                EXPECT_NE(text.find(row.reason), std::string::npos) << text;
                EXPECT_NE(text.find("the changes made before cannot be undone"), std::string::npos) << text;
                EXPECT_FALSE(editor.mnUndo->isEnabled());
                EXPECT_EQ(animation.Count(), 103) << "the edit itself goes on";
                EXPECT_TRUE(animation.Modified);

                ChooseMenuItem(editor, editor.mnAddFrame);
                ChooseMenuItem(editor, editor.mnInsertFrame);
                EXPECT_EQ(told(), 1) << "once for the run";
                EXPECT_EQ(animation.Count(), 105);
            }
            ChooseMenuItem(editor, editor.mnAddFrame);
            EXPECT_TRUE(editor.mnUndo->isEnabled()) << "the folder takes steps again";
            {
                const std::shared_ptr<void> fault = row.fault();
                ChooseMenuItem(editor, editor.mnAddFrame);
                EXPECT_EQ(told(), 2) << "a new run is told again";
            }
            editor.bbOK->click();
        });
        EXPECT_EQ(form->Workspace()->GetItem(n)->Count(), 107);
    }
    if (!bitsApply)
        GTEST_SKIP() << "root's rights over permission bits cannot be put out of use here: the Temp folder row did "
                        "not run";
}

} // namespace
