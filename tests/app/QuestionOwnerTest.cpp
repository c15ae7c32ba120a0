// A question raised while the repower notice is the active window stays up when the notice closes itself
// (the board is back in edit mode), on the program's own message boxes: the program goes on with the answer
// the user gives, and ends only when the user says so.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/MainRT.h"
#include "app/Repower2FormRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/RealMessageBoxes.h"

using namespace std::chrono_literals;
using support::RealMessageBoxes;

namespace {

// The window manager's part that the offscreen platform leaves out: a window shown becomes the active one,
// and when the active window goes, the one active before it that is still up is active again. Shown hears of
// each window as it comes up, while the window the user worked in is still the active one.
class WindowManager final : public QObject {
public:
    explicit WindowManager(std::function<void(QWidget& window)> shown) : m_shown(std::move(shown)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow())
            return false;
        if (event->type() == QEvent::Show) {
            m_shown(*window);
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
    std::function<void(QWidget& window)> m_shown;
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

    const QString question = QStringLiteral("Confirm update firmware");
    // What the user saw as each window came up: the notice, and whether the question came over it.
    QPointer<QWidget> notice;
    const auto questionShown = std::make_shared<bool>(false);
    bool noticeWasActive = false;
    const WindowManager windowManager([&](QWidget& window) {
        if (&window == app::RepowerForm())
            notice = &window;
        if (*questionShown || window.windowTitle() != question)
            return;
        *questionShown = true;
        noticeWasActive = notice && QApplication::activeWindow() == notice;
    });
    RealMessageBoxes user;
    bool stayed = false, mainWindowWasUp = false;
    user.Then("Firmware must be updated: OK", [] {
        QMessageBox* box = RealMessageBoxes::Shown(QStringLiteral("Firmware must be updated"));
        if (box)
            RealMessageBoxes::Press(*box, QMessageBox::Ok);
        return box != nullptr;
    });
    // The notice is gone once it is destroyed, and with it whatever it owned.
    user.Then("the question comes; the notice closes itself; Cancel", [&] {
        if (!*questionShown || notice || app::RepowerForm())
            return false;
        QMessageBox* box = RealMessageBoxes::Shown(question);
        stayed = box != nullptr;
        mainWindowWasUp = form->isVisible();
        if (box)
            RealMessageBoxes::Press(*box, QMessageBox::Cancel);
        return true;
    });
    Start(false);
    // The notice hears of edit mode only once the question is up. On a loaded machine the program may serve
    // the notice's timer while it waits for the board's answer in edit mode, and the notice would be gone
    // before the question came; on the user's machine the question comes first. The window installed its own
    // source as it was made, and the board is first asked once the event loop runs.
    app::SetRepowerModeSource([questionShown] {
        app::TMainForm* main = app::MainForm();
        return *questionShown && main ? main->Mode() : app::ModeOffline;
    });
    ASSERT_TRUE(PumpUntil([&] { return user.Done(); })) << user.Pending();
    EXPECT_EQ(dialogs->Pending(), 0u);
    EXPECT_TRUE(noticeWasActive) << "the question did not come over the notice";
    EXPECT_TRUE(stayed) << "the question went with the notice";
    EXPECT_TRUE(mainWindowWasUp) << "the program ended without the user's answer";
    EXPECT_TRUE(PumpUntil([&] { return !form->isVisible(); })) << "the user's Cancel ends the program";
}

} // namespace
