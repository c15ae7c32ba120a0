#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <functional>
#include <string>

#include "platform/os/MessageService.h"
#include "platform/ui/QtMessageService.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestEnv.h"

namespace support {

// The program's own message boxes (the Qt message service) in place of the recording fake while it lives, and
// a user in front of them: the steps given run one after the other from a timer, in whatever event loop runs
// (a question's own included), each until it returns true. A step that does not come to pass within the hang
// limit stops the steps (the test sees it in Pending()), and ends the binary with a message while a question
// is up, which would wait on it for ever; so does a window open modally that no step is left to answer.
class RealMessageBoxes {
public:
    RealMessageBoxes() {
        os::SetMessageService(&m_service);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    }
    ~RealMessageBoxes() {
        m_timer.stop();
        os::SetMessageService(&Messages());
    }
    RealMessageBoxes(const RealMessageBoxes&) = delete;
    RealMessageBoxes& operator=(const RealMessageBoxes&) = delete;

    // Adds a step; name tells which one did not come to pass.
    void Then(std::string name, std::function<bool()> step) {
        m_steps.push_back({std::move(name), std::move(step)});
        if (!m_timer.isActive()) {
            m_deadline = QDeadlineTimer(std::chrono::milliseconds(HangLimit));
            m_timer.start();
        }
    }
    bool Done() const { return m_steps.empty(); }
    // The steps not taken, for a failure's message.
    std::string Pending() const {
        std::string names;
        for (const Step& step : m_steps)
            names += (names.empty() ? "" : ", ") + step.name;
        return names;
    }

    // The message box shown with the caption (the program's texts are its own), or nullptr.
    static QMessageBox* Shown(const QString& caption) {
        for (QWidget* window : QApplication::allWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box && box->isWindow() && box->isVisible() && box->windowTitle() == caption)
                return box;
        }
        return nullptr;
    }
    // The close box in the box's title bar, as the window manager sends it.
    static void CloseBox(QWidget& window) { window.windowHandle()->close(); }
    // Escape on the box, where the keyboard focus is.
    static void Escape(QWidget& window) {
        QWidget* focus = window.focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Escape);
    }
    // A click on the box's button.
    static void Press(QMessageBox& box, QMessageBox::StandardButton which) {
        QAbstractButton* button = box.button(which);
        if (!button)
            Hung("the message box has no such button");
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }

private:
    struct Step {
        std::string name;
        std::function<bool()> run;
    };

    void Tick() {
        if (m_steps.empty()) {
            WatchUnanswered();
            return;
        }
        if (m_steps.front().run()) {
            m_steps.pop_front();
            m_deadline = QDeadlineTimer(std::chrono::milliseconds(HangLimit));
        } else if (m_deadline.hasExpired()) {
            if (QApplication::activeModalWidget())
                Hung("the step \"" + m_steps.front().name + "\" never came to pass");
            m_timer.stop();
        }
    }

    // With every step taken, a window open modally that stays up for the hang limit waits for a user who is
    // not there: the binary ends naming it, instead of waiting on it for ever.
    void WatchUnanswered() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != m_unanswered) {
            m_unanswered = modal;
            m_deadline = QDeadlineTimer(std::chrono::milliseconds(HangLimit));
        } else if (modal && m_deadline.hasExpired()) {
            const auto* box = qobject_cast<QMessageBox*>(modal);
            Hung("\"" + modal->windowTitle().toStdString() + "\" stays up with no step left to answer it" +
                 (box ? ": " + box->text().toStdString() : std::string()));
        }
    }

    ui::QtMessageService m_service;
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    std::deque<Step> m_steps;
    QPointer<QWidget> m_unanswered;
};

} // namespace support
