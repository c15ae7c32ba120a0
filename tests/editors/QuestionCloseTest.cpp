// The editor's questions on the program's own message boxes: "Save changes before exiting?" and the merge
// question offer no Cancel, so their close box and Escape answer nothing and the question stays up: the
// editor stays open with its edit, and nothing is merged until the user picks Yes or No; a merge question that
// ends without either merges nothing.

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <string>

#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/RealMessageBoxes.h"
#include "tests/support/TestEnv.h"

namespace {

using editors::TD3Form;
using editortest::Editor;
using editortest::MakeAnimation;
using support::RealMessageBoxes;

int PointCount(const core::TBoxList& animation, int frame) {
    core::TCadr cadr;
    cadr.LoadFromBox(*animation.GetFrame(frame));
    return cadr.Count();
}

class QuestionClose : public editortest::EditorWindowTest {
protected:
    // At the question with the caption: the close box or Escape, then whether the question is still up, and
    // check() while it is; then the user presses the button.
    void CloseThenAnswer(RealMessageBoxes& user, const QString& caption, bool escape, QMessageBox::StandardButton press,
                         const std::function<void()>& check) {
        stayed = false;
        user.Then("the question comes", [caption, escape] {
            QMessageBox* box = RealMessageBoxes::Shown(caption);
            if (!box)
                return false;
            escape ? RealMessageBoxes::Escape(*box) : RealMessageBoxes::CloseBox(*box);
            return true;
        });
        user.Then("the close or Escape is over", [this, caption, press, check] {
            QMessageBox* box = RealMessageBoxes::Shown(caption);
            stayed = box != nullptr;
            if (box) {
                check();
                RealMessageBoxes::Press(*box, press);
            }
            return true;
        });
    }

    bool stayed = false;
};

// Cancel or the editor's close box after an edit asks "Save changes before exiting?"; its close box and Escape
// leave the editor open with the edit, and Yes then keeps the edit.
TEST_F(QuestionClose, TheClosingQuestionClosedWithoutAnAnswerKeepsTheEditorOpenWithItsEdit) {
    const struct {
        const char* name;
        bool editorCloseBox; // else the Cancel button
        bool escape;         // at the question; else its close box
    } rows[] = {
        {"Cancel, then the question's close box", false, false},
        {"the editor's close box, then Escape", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto cue = MakeAnimation(3, 10);
        RealMessageBoxes user;
        bool openWhileAsked = false;
        int framesWhileAsked = 0;
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            QTest::keyClick(&form, Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier); // Add frame
            ASSERT_EQ(form.State().Animation->Count(), 4);
            CloseThenAnswer(user, QStringLiteral("Save changes before exiting?"), r.escape, QMessageBox::Yes, [&] {
                openWhileAsked = form.isVisible();
                framesWhileAsked = form.State().Animation->Count();
            });
            if (r.editorCloseBox)
                RealMessageBoxes::CloseBox(form);
            else
                QTest::mouseClick(form.bbCancel, Qt::LeftButton, Qt::NoModifier, form.bbCancel->rect().center());
            EXPECT_FALSE(form.isVisible()) << "Yes closes the editor";
        });
        const bool confirmed = editors::DoEditBoxes(*cue, 7, link);
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_TRUE(user.Done()) << user.Pending();
        EXPECT_TRUE(stayed) << "the question went without an answer";
        EXPECT_TRUE(openWhileAsked);
        EXPECT_EQ(framesWhileAsked, 4);
        EXPECT_TRUE(confirmed) << "the answer Yes";
        EXPECT_EQ(cue->Count(), 4) << "the edit is kept";
    }
}

// The merge question's close box and Escape merge nothing: the question stays up with the frames as they
// were, and No then merges from the animation's first frame.
TEST_F(QuestionClose, TheMergeQuestionClosedWithoutAnAnswerMergesNothing) {
    const std::string file = support::TempDir() + "/merge-question.lpc";
    {
        core::TBoxList source;
        source.AddFrame(editortest::CircleFrame(5, 2000.0f, 0x00FF00));
        ASSERT_TRUE(source.SaveAs(file));
    }
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        auto cue = MakeAnimation(3, 10);
        RealMessageBoxes user;
        std::string before, whileAsked, after;
        dialogs->ExpectForm([&](QDialog& dialog) {
            TD3Form& form = Editor(dialog);
            core::TBoxList& animation = *form.State().Animation;
            before = showtest::CueBytes(animation);
            CloseThenAnswer(user, QStringLiteral("Confirm"), escape, QMessageBox::No,
                            [&] { whileAsked = showtest::CueBytes(animation); });
            dialogs->QueueFiles({QString::fromStdString(file)});
            editortest::ChooseMenuItem(form, form.mnMergeWithFile);
            after = showtest::CueBytes(animation);
            form.bbOK->click();
        });
        EXPECT_TRUE(editors::DoEditBoxes(*cue, 7, link));
        EXPECT_TRUE(user.Done()) << user.Pending();
        EXPECT_TRUE(stayed) << "the question went without an answer";
        EXPECT_EQ(whileAsked, before) << "nothing merged while the question is up";
        EXPECT_NE(after, before) << "No merges";
        EXPECT_GT(PointCount(*cue, 0), 10) << "from the first frame";
        EXPECT_EQ(PointCount(*cue, 1), 10);
    }
    std::filesystem::remove(file);
}

// A merge question that ends without Yes or No (the program's end takes it down) merges nothing, and the
// history stays.
TEST_F(QuestionClose, AMergeQuestionEndedWithoutAnAnswerMergesNothing) {
    const std::string file = support::TempDir() + "/merge-unanswered.lpc";
    {
        core::TBoxList source;
        source.AddFrame(editortest::CircleFrame(5, 2000.0f, 0x00FF00));
        ASSERT_TRUE(source.SaveAs(file));
    }
    auto cue = MakeAnimation(3, 10);
    dialogs->ExpectForm([&](QDialog& dialog) {
        TD3Form& form = Editor(dialog);
        core::TBoxList& animation = *form.State().Animation;
        QTest::keyClick(&form, Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier); // Add: a step to keep
        const std::string before = showtest::CueBytes(animation);
        support::Messages().QueueAnswer(os::mrCancel);
        dialogs->QueueFiles({QString::fromStdString(file)});
        editortest::ChooseMenuItem(form, form.mnMergeWithFile);
        EXPECT_EQ(support::Messages().Count(), 1u) << "the question";
        EXPECT_EQ(showtest::CueBytes(animation), before);
        EXPECT_EQ(form.mnUndo->text(), "Undo \"Add frame\"") << "the history stays";
        form.bbOK->click();
    });
    EXPECT_TRUE(editors::DoEditBoxes(*cue, 7, link));
    std::filesystem::remove(file);
}

} // namespace
