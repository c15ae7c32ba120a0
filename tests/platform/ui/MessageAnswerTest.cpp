// A question is answered only by the user: the close box and Escape answer Cancel where the question offers
// it and a message with one button as that button, and leave any other question up until a button is pressed;
// a question raised over a window that closes by itself, or whose owner goes while it is up, stays up and
// gives the button the user pressed. (The binary's QApplication is made by the environment in
// QtServicesTest.cpp.)

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/os/MessageService.h"
#include "platform/ui/QtMessageService.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/RealMessageBoxes.h"

namespace {

using support::RealMessageBoxes;

// The program's main window, shown and active.
std::unique_ptr<QWidget> ActiveMainWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->show();
    QApplication::setActiveWindow(window.get());
    support::PumpUntil([&] { return QApplication::activeWindow() == window.get(); }, support::HangLimit);
    return window;
}

TEST(MessageAnswers, TheCloseBoxAndEscapeAnswerCancelOrTheOnlyButtonAndElseLeaveTheQuestionUp) {
    enum class Routine { Dialog, Box };
    const struct {
        const char* name;
        Routine routine;
        unsigned buttons; // the dialog's buttons or the box's flags
        QString caption;
        int closed;                          // what closing answers; 0: the question stays up
        QMessageBox::StandardButton pressed; // then pressed by the user
        int answer;                          // its result
    } rows[] = {
        {"box Yes/No", Routine::Box, os::MB_YESNO | os::MB_ICONQUESTION, "Q", 0, QMessageBox::Yes, os::IDYES},
        {"box Abort/Retry/Ignore", Routine::Box, os::MB_ABORTRETRYIGNORE, "Q", 0, QMessageBox::Retry, os::IDRETRY},
        {"box Yes/No/Cancel", Routine::Box, os::MB_YESNOCANCEL, "Q", os::IDCANCEL, {}, 0},
        {"box OK/Cancel", Routine::Box, os::MB_OKCANCEL | os::MB_ICONWARNING, "Q", os::IDCANCEL, {}, 0},
        {"box OK", Routine::Box, os::MB_OK | os::MB_ICONINFORMATION, "Q", os::IDOK, {}, 0},
        {"dialog Yes/No", Routine::Dialog, os::mbYes | os::mbNo, "Confirm", 0, QMessageBox::No, os::mrNo},
        {"dialog Yes/YesToAll/NoToAll", Routine::Dialog, os::mbYes | os::mbYesToAll | os::mbNoToAll, "Confirm", 0,
         QMessageBox::YesToAll, os::mrYesToAll},
        {"dialog Yes/No/Cancel", Routine::Dialog, os::mbYes | os::mbNo | os::mbCancel, "Confirm", os::mrCancel, {}, 0},
        {"dialog OK", Routine::Dialog, os::mbOK, "Confirm", os::mrOk, {}, 0},
    };
    const auto mainWindow = ActiveMainWindow();
    for (const auto& r : rows) {
        for (const bool escape : {false, true}) {
            SCOPED_TRACE(::testing::Message() << r.name << (escape ? ", Escape" : ", close box"));
            RealMessageBoxes user;
            QPointer<QMessageBox> asked;
            bool stayed = false;
            user.Then("the question comes", [&] {
                asked = RealMessageBoxes::Shown(r.caption);
                if (!asked)
                    return false;
                escape ? RealMessageBoxes::Escape(*asked) : RealMessageBoxes::CloseBox(*asked);
                return true;
            });
            if (!r.closed) {
                user.Then("the close or Escape is over", [&] {
                    stayed = asked && asked->isVisible();
                    if (stayed)
                        RealMessageBoxes::Press(*asked, r.pressed);
                    return true;
                });
            }
            const int answer = r.routine == Routine::Box
                                   ? os::Messages().MessageBox(nullptr, u"Body", r.caption.toStdU16String(), r.buttons)
                                   : os::Messages().MessageDialog(u"Body", os::mtConfirmation, r.buttons, 0);
            EXPECT_TRUE(user.Done()) << user.Pending();
            if (r.closed) {
                EXPECT_EQ(answer, r.closed);
            } else {
                EXPECT_TRUE(stayed) << "closed without an answer";
                EXPECT_EQ(answer, r.answer);
            }
        }
    }
}

// A question over a window that closes by itself (a notice that goes once the board is back) belongs to the
// window under it; a question whose owner goes while it is up (a window closed from its own timer) moves to the
// window under it. Either way it stays up and gives the button pressed, not a Cancel nobody chose.
TEST(MessageAnswers, AQuestionStaysUpWhenTheWindowItWasRaisedOverClosesItself) {
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "a window marked as closing by itself" : "a window that goes unannounced");
        const auto mainWindow = ActiveMainWindow();
        QPointer<QDialog> notice = new QDialog(mainWindow.get());
        notice->setAttribute(Qt::WA_DeleteOnClose);
        if (marked)
            ui::MarkWindowClosingByItself(notice);
        notice->show();
        QApplication::setActiveWindow(notice);
        ASSERT_TRUE(support::PumpUntil([&] { return QApplication::activeWindow() == notice; }, support::HangLimit));

        RealMessageBoxes user;
        QWidget* firstOwner = nullptr;
        QWidget* lastOwner = nullptr;
        bool stillModal = false;
        user.Then("the question comes", [&] {
            QMessageBox* box = RealMessageBoxes::Shown(QStringLiteral("Confirm update firmware"));
            if (!box)
                return false;
            firstOwner = box->parentWidget();
            notice->close(); // as its timer closes it
            return true;
        });
        user.Then("the notice has gone and the question is up", [&] {
            QMessageBox* box = RealMessageBoxes::Shown(QStringLiteral("Confirm update firmware"));
            if (notice || !box)
                return false;
            lastOwner = box->parentWidget();
            stillModal = QApplication::activeModalWidget() == box;
            RealMessageBoxes::Press(*box, QMessageBox::Ok);
            return true;
        });
        const int answer = os::Messages().MessageBox(nullptr, u"Would you like to update the firmware now?",
                                                     u"Confirm update firmware", os::MB_OKCANCEL | os::MB_ICONWARNING);
        EXPECT_TRUE(user.Done()) << user.Pending();
        EXPECT_EQ(answer, os::IDOK) << "the answer the user gave";
        EXPECT_EQ(notice, nullptr);
        if (marked) {
            EXPECT_EQ(firstOwner, mainWindow.get()) << "the box never belongs to the notice";
        }
        EXPECT_EQ(lastOwner, mainWindow.get());
        EXPECT_TRUE(stillModal);
        EXPECT_TRUE(mainWindow->findChildren<QMessageBox*>().isEmpty()) << "the box goes with its answer";
    }
}

} // namespace
