// The name a save writes against the name its dialog returned: a workspace typed with another extension is
// written under ".OLW", and a file of that name is replaced only after the same question the dialog asks for
// its own name; No, or the question closed, saves nothing. The frame-list saves (the cue's "Save as...", the
// editor's Save and "Save selected frames...") write the name the dialog returned and no other.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "platform/os/MessageService.h"
#include "show/CueNumbers.h"
#include "show/PlaybackRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RealMessageBoxes.h"
#include "tests/support/RecordingMessages.h"

using app::TMainForm;
using editors::TD3Form;

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another workspace at path, of one cue, which a save must not replace without the user's Yes.
void WriteOtherWorkspace(const std::string& path) {
    show::TWorkspace other;
    other.SetItem(7, showtest::MakeCue(3, 20, 7));
    ASSERT_TRUE(other.SaveWorkSpace(path));
}

class SaveNames : public apptest::MainWindow {
protected:
    SaveNames() { core::InitFrameUnit(); }
    ~SaveNames() override { show::StopPlayback(); }

    // The save wrote the window's workspace (cue 1) at path, in place of the other one (cue 7), and the
    // window's workspace is saved.
    void ExpectWorkspaceSavedAt(const std::string& path) const {
        show::TWorkspace reread;
        reread.LoadWorkSpace(path);
        EXPECT_FALSE(reread.IsEmpty(1));
        EXPECT_TRUE(reread.IsEmpty(7));
        EXPECT_FALSE(form->Workspace()->Modified());
    }

    // The questions about replacing a file, of all the messages shown.
    static std::vector<support::RecordingMessages::Message> ReplaceQuestions() {
        std::vector<support::RecordingMessages::Message> asked;
        for (const auto& message : support::Messages().Messages()) {
            if (message.TextUtf8().find("already exists") != std::string::npos)
                asked.push_back(message);
        }
        return asked;
    }

    // A right click on cue n and a click on "Save as..." in the menu it opens.
    void SaveCueAsThroughTheGridMenu(int n) {
        RightClickCue(n);
        const QRect at = form->pmGridPopup->actionGeometry(form->mnSaveCueAs);
        ASSERT_FALSE(at.isEmpty());
        ASSERT_TRUE(form->mnSaveCueAs->isEnabled());
        QTest::mouseClick(form->pmGridPopup, Qt::LeftButton, {}, at.center());
    }
};

// Another workspace beside the name typed: the save asks before it replaces it, in the words and with the
// caption of the dialog's own question; only Yes writes. A name the dialog itself asked about, or a name
// that holds no file, is saved without a second question.
TEST_F(SaveNames, AWorkspaceSavedUnderAnotherNameAsksBeforeReplacingTheFileOfThatName) {
    TMainForm& f = Start(false);
    f.Workspace()->SetItem(1, showtest::MakeCue(2, 40, 1));
    struct Row {
        const char* name;
        const char* typed;
        bool otherThere; // show.OLW holds another workspace
        int answer;      // the answer to the question; 0: no question
        bool written;
    };
    const Row rows[] = {
        {"another extension, No", "show.txt", true, os::IDNO, false},
        {"another extension, closed without an answer", "show.txt", true, os::IDCANCEL, false},
        {"another extension, Yes", "show.txt", true, os::IDYES, true},
        {"no extension, No", "show", true, os::IDNO, false},
        {"the name the dialog asked about", "show.OLW", true, 0, true},
        {"nothing under the name written", "show.txt", false, 0, true},
    };
    const std::string target = home + "/show.OLW";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(target);
        std::filesystem::remove(home + "/" + row.typed);
        if (row.otherThere)
            WriteOtherWorkspace(target);
        const std::string before = FileBytes(target);
        f.Workspace()->SetModified(true);
        const std::string nameBefore = f.Workspace()->FileName();
        support::Messages().Clear();
        if (row.answer)
            support::Messages().QueueAnswer(row.answer);
        dialogs->QueueFiles({QString::fromStdString(home + "/" + row.typed)});

        ClickMenuItem(f.mnFile, f.mnSaveWorkspaceAs);

        EXPECT_EQ(dialogs->Pending(), 0u);
        const auto asked = ReplaceQuestions();
        EXPECT_EQ(asked.size(), row.answer ? 1u : 0u);
        if (row.answer && asked.size() == 1) {
            EXPECT_EQ(asked[0].TextUtf8(), "show.OLW already exists.\r\nDo you want to replace it?");
            EXPECT_EQ(asked[0].CaptionUtf8(), "Save workspace");
            EXPECT_EQ(asked[0].flags, unsigned{os::MB_YESNO | os::MB_ICONWARNING | os::MB_DEFBUTTON2});
        }
        EXPECT_TRUE(f.DG->isEnabled());
        if (std::string(row.typed) != "show.OLW") {
            EXPECT_FALSE(std::filesystem::exists(home + "/" + row.typed)) << "only show.OLW is ever written";
        }
        if (row.written) {
            ExpectWorkspaceSavedAt(target);
            EXPECT_EQ(f.Workspace()->FileName(), target);
        } else {
            EXPECT_TRUE(FileBytes(target) == before) << "the other workspace is kept byte for byte";
            EXPECT_TRUE(f.Workspace()->Modified()) << "nothing was saved";
            EXPECT_EQ(f.Workspace()->FileName(), nameBefore);
        }
    }
}

// The question before the save replaces the workspace of the other name has No as its default button, as the
// save dialog's own question has: Enter, pressed on the real question out of habit, keeps the other workspace
// byte for byte and saves nothing; the question's Yes still replaces it.
TEST_F(SaveNames, EnterOnTheReplaceQuestionKeepsTheWorkspaceOfThatName) {
    TMainForm& f = Start(false);
    f.Workspace()->SetItem(1, showtest::MakeCue(2, 40, 1));
    const std::string target = home + "/show.OLW";
    struct Row {
        const char* name;
        bool enter; // else a click on Yes
        bool written;
    };
    const Row rows[] = {
        {"Enter", true, false},
        {"Yes clicked", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteOtherWorkspace(target);
        const std::string before = FileBytes(target);
        f.Workspace()->SetModified(true);
        const std::string nameBefore = f.Workspace()->FileName();
        bool defaultIsNo = false;
        support::RealMessageBoxes user;
        user.Then("the replace question comes", [&] {
            QMessageBox* box = support::RealMessageBoxes::Shown(QStringLiteral("Save workspace"));
            if (!box || !box->text().contains(QStringLiteral("already exists")))
                return false;
            defaultIsNo = box->defaultButton() != nullptr && box->defaultButton() == box->button(QMessageBox::No);
            if (!row.enter) {
                support::RealMessageBoxes::Press(*box, QMessageBox::Yes);
                return true;
            }
            // Enter where the keyboard focus is, as the user presses it.
            QWidget* focus = box->focusWidget();
            QTest::keyClick(focus ? focus : box, Qt::Key_Return);
            return true;
        });
        dialogs->QueueFiles({QString::fromStdString(home + "/show.txt")});

        ClickMenuItem(f.mnFile, f.mnSaveWorkspaceAs);

        EXPECT_TRUE(user.Done()) << user.Pending();
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_TRUE(defaultIsNo) << "No is the question's default button";
        EXPECT_EQ(support::RealMessageBoxes::Shown(QStringLiteral("Save workspace")), nullptr) << "answered";
        if (row.written) {
            ExpectWorkspaceSavedAt(target);
        } else {
            EXPECT_TRUE(FileBytes(target) == before) << "Enter keeps the other workspace byte for byte";
            EXPECT_TRUE(f.Workspace()->Modified()) << "nothing was saved";
            EXPECT_EQ(f.Workspace()->FileName(), nameBefore);
        }
        EXPECT_TRUE(f.DG->isEnabled());
    }
}

// Each frame-list save writes the name its dialog returned, never another one beside it: a name with an
// extension the list cannot be saved under is refused and the frame list of the same name is left alone;
// the ".lpc" name is written with no question of ours (the dialog asked about that very name).
TEST_F(SaveNames, FrameListSavesWriteTheNameTheDialogReturnedAndNoOther) {
    enum class Save { CueSaveAs, EditorSave, EditorSaveSelected };
    struct Row {
        const char* name;
        Save save;
        const char* typed;
        bool written;
    };
    const Row rows[] = {
        {"cue Save as..., .txt", Save::CueSaveAs, "cue.txt", false},
        {"cue Save as..., .lpc", Save::CueSaveAs, "cue.lpc", true},
        {"editor Save, .txt", Save::EditorSave, "cue.txt", false},
        {"editor Save, .lpc", Save::EditorSave, "cue.lpc", true},
        {"editor Save selected frames, .txt", Save::EditorSaveSelected, "cue.txt", false},
        {"editor Save selected frames, .lpc", Save::EditorSaveSelected, "cue.lpc", true},
    };
    Start(false);
    form->Workspace()->SetItem(3, showtest::MakeCue(4, 20, 3));
    const std::string lpc = home + "/cue.lpc";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::TBoxList other;
        other.AddFrame(showtest::MakeCue(1, 5, 9)->GetFrame(0)->Clone());
        ASSERT_TRUE(other.SaveAs(lpc));
        const std::string before = FileBytes(lpc);
        support::Messages().Clear();
        const QString typed = QString::fromStdString(home + "/" + row.typed);
        if (row.save == Save::CueSaveAs) {
            dialogs->QueueFiles({typed});
            SaveCueAsThroughTheGridMenu(3);
        } else {
            int column = 0, line = 0;
            TMainForm::CueToCell(3, column, line);
            form->SelectCell(column, line);
            dialogs->ExpectForm([&](QDialog& dialog) {
                TD3Form& editor = editortest::Editor(dialog);
                // Save is offered once there is something to save.
                editor.mnAddFrame->trigger();
                dialogs->QueueFiles({typed});
                editortest::ChooseMenuItem(editor,
                                           row.save == Save::EditorSave ? editor.mnSave : editor.mnSaveSelected);
                editor.bbOK->click();
            });
            auto* cueMenu = form->findChild<QMenu*>(QStringLiteral("mnCue"));
            ASSERT_NE(cueMenu, nullptr);
            ClickMenuItem(cueMenu, form->mnEditCell);
        }
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_TRUE(ReplaceQuestions().empty());
        EXPECT_FALSE(std::filesystem::exists(home + "/cue.txt"));
        if (row.written) {
            EXPECT_TRUE(FileBytes(lpc) != before);
            EXPECT_EQ(support::Messages().Count(), 0u) << support::Messages().Last().TextUtf8();
        } else {
            EXPECT_TRUE(FileBytes(lpc) == before) << "the frame list beside it is kept byte for byte";
            EXPECT_TRUE(support::Messages().Saw("Unknown file extention"));
        }
    }
}

} // namespace
