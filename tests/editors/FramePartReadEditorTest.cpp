// Frame files read only in part, opened, placed or merged in the frame editor: the editor takes what could
// be read, as before, and the user is told once, in a message naming the file. A frame list that gives no
// frame changes nothing and says so once, naming the file.

#include <gtest/gtest.h>

#include <QAction>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <vector>

#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditSession.h"
#include "platform/os/MessageService.h"
#include "tests/app/DamagedFrameFiles.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestEnv.h"

using editors::TD3Form;

namespace {

using FramePartReadEditor = editortest::EditorWindowTest;

std::vector<int> PointCounts(const core::TBoxList& animation, int from = 0) {
    std::vector<int> points;
    for (int i = from; i < animation.Count(); ++i)
        points.push_back(animation.GetFrame(i)->Count());
    return points;
}

// An ILDA file whose sections are shorter than their counts say, a KRA file cut short and a frame list with
// a damaged frame, through File > Open, "File into the end of animation..." and "Merge with file...", each
// chosen in the menu bar: the frames read (the damaged ones empty) are taken as before, and one message
// names the file and what was not read, before Merge's question.
TEST_F(FramePartReadEditor, OpenPlaceAndMergeSayOnceWhatOfTheFileWasNotRead) {
    const std::vector<apptest::DamagedFrameFile> rows = apptest::DamagedFrameFiles(6);
    auto cue = editortest::MakeAnimation(2, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = editortest::Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string notice = "File \"" + row.path + row.told;
            // The notice is the first message the file gives; a question asked before the file is read (Open
            // on the animation the rows before left modified, answered No) comes before it.
            const auto choose = [&](QAction* item, const char* what, int answer = 0, size_t asked = 0) {
                SCOPED_TRACE(what);
                support::Messages().Clear();
                if (answer != 0)
                    support::Messages().QueueAnswer(answer);
                dialogs->QueueFiles({QString::fromStdString(row.path)});
                editortest::ChooseMenuItem(form, item);
                EXPECT_EQ(dialogs->Pending(), 0u);
                ASSERT_GE(support::Messages().Count(), asked + 1);
                EXPECT_EQ(support::Messages().Messages()[asked].TextUtf8(), notice);
            };

            const bool modified = animation.Modified;
            if (modified)
                choose(form.mnOpen, "Open", os::mrNo, 1);
            else
                choose(form.mnOpen, "Open");
            EXPECT_EQ(support::Messages().Count(), modified ? 2u : 1u);
            EXPECT_EQ(PointCounts(animation), row.points);

            const int before = animation.Count();
            choose(form.mnAddToEnd, "Place at the end");
            EXPECT_EQ(support::Messages().Count(), 1u);
            EXPECT_EQ(PointCounts(animation, before), row.points);

            // Merged from the animation's first frame: the file's frames with points add to its frames.
            choose(form.mnMergeWithFile, "Merge", os::mrNo);
            ASSERT_EQ(support::Messages().Count(), 2u) << "the notice, then the question";
            EXPECT_NE(support::Messages().Last().TextUtf8().find("Would you like to start merging"), std::string::npos);
            for (size_t i = 0; i < row.points.size(); ++i) {
                if (row.points[i] > 0) {
                    EXPECT_GT(animation.GetFrame(static_cast<int>(i))->Count(), row.points[i]) << i;
                }
            }
        }
        form.bbOK->click();
    });
    EXPECT_TRUE(editors::DoEditBoxes(*cue, 7, link));
}

// The head of an empty list whose count says one frame, alone and with a stray byte after it, through
// File > Open (on a modified animation, not saved first), the four Place items and "Merge with file...",
// each chosen in the menu bar: the frames, the selection, the history and the Modified flags stay as they
// were, Merge asks nothing, and one message names the file and says that no frame was read.
TEST_F(FramePartReadEditor, AFrameListThatGivesNoFrameChangesNothingAndSaysSoOnce) {
    const std::vector<apptest::FramelessFrameFile> rows = apptest::FramelessFrameFiles();
    auto cue = editortest::MakeAnimation(3, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = editortest::Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        form.mnAddFrame->trigger(); // a step to keep, and a modified animation
        ASSERT_EQ(animation.Count(), 4);
        ASSERT_TRUE(animation.Modified);
        const std::string before = showtest::CueBytes(animation);
        const QString undo = form.mnUndo->text();
        const bool changed = form.State().ChangedSinceOpen;
        const int current = form.CurrentFrameIndex();
        for (const auto& row : rows) {
            ASSERT_EQ(std::filesystem::file_size(row.path), row.size) << row.name;
            for (QAction* item :
                 {form.mnOpen, form.mnAddTo0, form.mnAddAfterCurrent, form.mnAddToEnd, form.mnMergeWithFile}) {
                SCOPED_TRACE(std::string(row.name) + ", " + item->text().toStdString());
                support::Messages().Clear();
                // Open asks first whether to save the modified animation: No.
                const size_t asked = item == form.mnOpen ? 1 : 0;
                if (asked)
                    support::Messages().QueueAnswer(os::mrNo);
                dialogs->QueueFiles({QString::fromStdString(row.path)});
                editortest::ChooseMenuItem(form, item);
                EXPECT_EQ(dialogs->Pending(), 0u);
                ASSERT_EQ(support::Messages().Count(), asked + 1);
                EXPECT_EQ(support::Messages().Last().TextUtf8(), "File \"" + row.path + row.told);
                EXPECT_EQ(showtest::CueBytes(animation), before);
                EXPECT_TRUE(animation.Modified);
                EXPECT_EQ(form.State().ChangedSinceOpen, changed);
                EXPECT_EQ(form.mnUndo->text(), undo) << "the history stays";
                EXPECT_EQ(form.CurrentFrameIndex(), current);
            }
        }
        form.bbOK->click();
    });
    EXPECT_TRUE(editors::DoEditBoxes(*cue, 7, link));
    EXPECT_EQ(cue->Count(), 4);
}

} // namespace
