// The wait box, headless: its progress bar, the event lines that grow it once, and that only the program
// can close it. The binary's QApplication comes from its Qt services tests.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>

#include "platform/ui/MsgFormRT.h"
#include "tests/support/TestEnv.h"

namespace {

// Fixture whose only job is to close the wait box after each test, so every test starts with no
// box and ui::MsgForm() returning null.
class MsgFormTest : public ::testing::Test {
protected:
    // The wait box is global state reached through ui::MsgForm(), so closing it here keeps one
    // test's box from carrying into the next.
    void TearDown() override { ui::CloseMsgForm(); }

    // Reads the label as UTF-16 so it compares directly with u"" literals; it dereferences the
    // form, so call it only while a box is shown.
    static std::u16string Message() { return ui::MsgForm()->lbMsg->text().toStdU16String(); }
};

// Every routine is called while no box exists; the test passes if none of them crashes or creates
// a box.
TEST_F(MsgFormTest, RoutinesDoNothingWithoutAWaitBox) {
    EXPECT_FALSE(ui::MsgFormShowing());
    ui::SetMsgText(u"nothing");
    ui::SetMsgProgress(u"nothing", 0.5f);
    ui::AddMsgEvent(u"nothing", 0x79FF);
    ui::CloseMsgForm();
    EXPECT_FALSE(ui::MsgFormShowing());
}

TEST_F(MsgFormTest, ProgressBarFollowsTheFraction) {
    ui::ShowMsgForm(u"Upload", u"Starting", false);
    ASSERT_TRUE(ui::MsgFormShowing());
    EXPECT_TRUE(ui::MsgForm()->isVisible());
    EXPECT_EQ(ui::MsgForm()->windowTitle(), QStringLiteral("Upload"));
    EXPECT_TRUE(ui::MsgForm()->PB->isHidden());

    // Rows run in order, and a row's expectation can depend on the row before it. Position is the
    // fraction times 200: 0.5 gives 100 and 0.25 gives 50, while 1.5 is held at 200. An empty
    // message keeps the previous text. A negative fraction hides the bar and leaves both the
    // position and the text as they were.
    const struct {
        const char16_t* message;
        float fraction;
        bool barShown;
        int position;
        const char16_t* shownMessage;
    } rows[] = {
        {u"Half", 0.5f, true, 100, u"Half"}, {u"", 0.25f, true, 50, u"Half"},
        {u"Over", 1.5f, true, 200, u"Over"}, {u"Under", -0.0001f, false, 200, u"Over"},
        {u"Back", 0.0f, true, 0, u"Back"},
    };
    for (const auto& row : rows) {
        // Labels any failure with the fraction of the row being checked.
        SCOPED_TRACE(row.fraction);
        ui::SetMsgProgress(row.message, row.fraction);
        EXPECT_EQ(!ui::MsgForm()->PB->isHidden(), row.barShown);
        EXPECT_EQ(ui::MsgForm()->PB->value(), row.position);
        EXPECT_EQ(Message(), row.shownMessage);
    }
}

TEST_F(MsgFormTest, FirstEventLineGrowsTheWindowOnce) {
    ui::ShowMsgForm(u"Format", u"Erasing", false);
    ui::TMsgForm* form = ui::MsgForm();
    // A fresh box has only the message height and the fixed client width, with no room for an
    // event list.
    EXPECT_EQ(form->height(), ui::TMsgForm::MessageHeight);
    EXPECT_EQ(form->width(), ui::TMsgForm::ClientWidth);
    ui::AddMsgEvent(u"Block 12 is bad", 0x79FF);
    // The first event grows the window; the two later events must leave the height unchanged.
    EXPECT_EQ(form->height(), 111);
    ui::AddMsgEvent(u"Block 13 is bad", 0xFF);
    ui::AddMsgEvent(u"Block 14 is bad", 0x5001);
    EXPECT_EQ(form->height(), 111);
    ASSERT_EQ(form->lbEvent->count(), 3);
    EXPECT_EQ(form->lbEvent->currentRow(), 2) << "the last line is selected";
    // Each line keeps the level it was added with under LevelRole; item 1 is the second call's
    // line.
    EXPECT_EQ(form->lbEvent->item(1)->data(ui::TMsgForm::LevelRole).toInt(), 0xFF);
    EXPECT_EQ(form->lbEvent->item(1)->text(), QStringLiteral("Block 13 is bad"));

    // Closing and showing again must give a new box with an empty list and the original height.
    ui::CloseMsgForm();
    ui::ShowMsgForm(u"Format", u"Again", false);
    EXPECT_EQ(ui::MsgForm()->height(), ui::TMsgForm::MessageHeight) << "a new wait box starts without events";
    EXPECT_EQ(ui::MsgForm()->lbEvent->count(), 0);
}

TEST_F(MsgFormTest, SecondShowKeepsTheWindowAndHidesTheBar) {
    ui::ShowMsgForm(u"One", u"first", true);
    ui::TMsgForm* form = ui::MsgForm();
    // Passing true to ShowMsgForm starts the form's INT timer, expected here at an interval of
    // 200.
    EXPECT_TRUE(form->INT->isActive());
    EXPECT_EQ(form->INT->interval(), 200);
    // Showing the bar first lets the second show prove that it hides it again.
    ui::SetMsgProgress(u"", 0.3f);
    ui::ShowMsgForm(u"Two", u"second", false);
    // A second show while a box is up reuses the same form, resets the bar and the timer, takes
    // the new title and text, and keeps the box application modal.
    EXPECT_EQ(ui::MsgForm(), form);
    EXPECT_TRUE(form->PB->isHidden());
    EXPECT_FALSE(form->INT->isActive());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Two"));
    EXPECT_EQ(Message(), u"second");
    EXPECT_EQ(form->windowModality(), Qt::ApplicationModal);
}

TEST_F(MsgFormTest, UserCannotCloseItButTheProgramCan) {
    ui::ShowMsgForm(u"Wait", u"Working", false);
    ui::TMsgForm* form = ui::MsgForm();
    // The form refuses close(); processing events afterwards checks that no queued close arrives
    // later.
    EXPECT_FALSE(form->close());
    QApplication::processEvents();
    EXPECT_TRUE(ui::MsgFormShowing());
    EXPECT_TRUE(form->isVisible());
    // Only CloseMsgForm takes the box down, after which MsgForm() returns null.
    ui::CloseMsgForm();
    EXPECT_FALSE(ui::MsgFormShowing());
    EXPECT_EQ(ui::MsgForm(), nullptr);
}

TEST_F(MsgFormTest, AnotherWindowTakingTheFocusBeepsAndGivesItBack) {
    // A second top-level window that can take the focus away from the box.
    QWidget other;
    other.show();
    ui::ShowMsgForm(u"Wait", u"Working", false);
    ui::TMsgForm* form = ui::MsgForm();
    // Several passes of the event loop let activation changes arrive, since one pass may not
    // deliver them all.
    auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    form->activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), form);
    // Beeps are counted by the test message service, so the check is on the increase rather than
    // on an exact count.
    const int beeps = support::Messages().Beeps();
    other.activateWindow();
    settle();
    EXPECT_GT(support::Messages().Beeps(), beeps);
    // When another window takes the focus, the box is expected to beep and become the active
    // window again.
    EXPECT_EQ(QApplication::activeWindow(), form);
}

TEST_F(MsgFormTest, QtServicesDriveTheWaitBoxAndTheHourglass) {
    ui::QtUiServices services;
    // Routes os::UiServices() to this local Qt implementation; the last line sets it back to null
    // so later tests never use the destroyed object.
    os::SetUiServices(&services);
    os::UiServices().ShowMsgForm(u"Wait", u"Working", false);
    EXPECT_TRUE(os::UiServices().MsgFormShowing());
    os::UiServices().SetMsgText(u"Still working");
    EXPECT_EQ(Message(), u"Still working");
    // Busy-cursor calls nest: two true calls need two false calls before the override cursor is
    // removed.
    os::UiServices().SetBusyCursor(true);
    os::UiServices().SetBusyCursor(true);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    os::UiServices().SetBusyCursor(false);
    EXPECT_NE(QApplication::overrideCursor(), nullptr) << "the hourglass stays until the outer job ends";
    os::UiServices().SetBusyCursor(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    os::UiServices().CloseMsgForm();
    EXPECT_FALSE(os::UiServices().MsgFormShowing());
    os::SetUiServices(nullptr);
}

} // namespace
