// A question raised while the repower notice is the active window stays up when the notice closes itself
// (the board is back in edit mode), on the program's own message boxes: the program goes on with the answer
// the user gives, and ends only when the user says so.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <chrono>
#include <vector>

#include "app/MainRT.h"
#include "app/Repower2FormRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/RealMessageBoxes.h"

using namespace std::chrono_literals;
using support::RealMessageBoxes;

namespace {

// The window manager's part that the offscreen platform leaves out: a window shown becomes the active one,
// and when the active window goes, the one active before it that is still up is active again.
class WindowManager final : public QObject {
public:
    WindowManager() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow())
            return false;
        if (event->type() == QEvent::Show) {
            m_order.push_back(window);
            QApplication::setActiveWindow(window);
        } else if (event->type() == QEvent::Hide) {
            const bool wasActive = QApplication::activeWindow() == window || !QApplication::activeWindow();
            std::erase_if(m_order, [window](const QPointer<QWidget>& w) { return !w || w == window; });
            if (wasActive && !m_order.empty() && m_order.back()->isVisible())
                QApplication::setActiveWindow(m_order.back());
        }
        return false;
    }

private:
    std::vector<QPointer<QWidget>> m_order;
};

class QuestionOwner : public apptest::MainWindow {
protected:
    ~QuestionOwner() override { app::CloseRepowerForm(); }

    // Runs the update window that the next ExecForm shows until it closes by itself.
    void ExpectUpdateWindow() {
        dialogs->ExpectForm([](QDialog& dialog) { ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); })); });
    }
};

// A board in its boot loader is updated at the start; it comes back with firmware that still differs, so
// "Confirm update firmware" comes up while the repower notice is the window the user works in, and the notice
// closes itself in edit mode. The question stays up, the main window with it, until the user presses Cancel
// (which ends the program).
TEST_F(QuestionOwner, TheUpdateQuestionStaysUpWhenTheRepowerNoticeClosesItself) {
    board::BoardSettings settings;
    settings.firmwareValid = false;
    settings.firmware = {6, 40, 0};
    settings.firmwareAfterUpdate = {6, 40, 0};
    settings.timings.reenumerationDelay = 20ms;
    settings.timings.dmxProgressInterval = 1ms;
    AddReadyBoard(settings);
    ExpectUpdateWindow();

    const WindowManager windowManager;
    RealMessageBoxes user;
    const QString question = QStringLiteral("Confirm update firmware");
    bool noticeWasUp = false, stayed = false, mainWindowWasUp = false;
    user.Then("Firmware must be updated: OK", [] {
        QMessageBox* box = RealMessageBoxes::Shown(QStringLiteral("Firmware must be updated"));
        if (box)
            RealMessageBoxes::Press(*box, QMessageBox::Ok);
        return box != nullptr;
    });
    user.Then("the question comes over the notice", [&] {
        if (!RealMessageBoxes::Shown(question))
            return false;
        noticeWasUp = app::RepowerForm() != nullptr;
        return true;
    });
    user.Then("the notice closes itself; Cancel", [&] {
        if (app::RepowerForm())
            return false;
        QMessageBox* box = RealMessageBoxes::Shown(question);
        stayed = box != nullptr;
        mainWindowWasUp = form->isVisible();
        if (box)
            RealMessageBoxes::Press(*box, QMessageBox::Cancel);
        return true;
    });
    Start(false);
    ASSERT_TRUE(PumpUntil([&] { return user.Done(); })) << user.Pending();
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_TRUE(noticeWasUp);
    EXPECT_TRUE(stayed) << "the question went with the notice";
    EXPECT_TRUE(mainWindowWasUp) << "the program ended without the user's answer";
    EXPECT_TRUE(PumpUntil([&] { return !form->isVisible(); })) << "the user's Cancel ends the program";
}

} // namespace
