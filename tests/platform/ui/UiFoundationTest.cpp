// The shared pieces of the windows: the auto-repeat on the program's clock, the cursor table and pointer,
// and the scripted dialog service of the tests.

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/AutoRepeat.h"
#include "platform/ui/CursorRT.h"
#include "platform/ui/DialogService.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace {

TEST(AutoRepeat, CountsDownTheDelayThenRepeatsEveryTickOnTheClock) {
    // Replaces the program's clock for this scope, so time moves only when Advance is called.
    support::ScopedFakeClock clock;
    ui::TAutoRepeat repeat;
    int calls = 0;
    // With the default arguments, the first call comes 600 ms after Start and then one every 100
    // ms, as the advances below show.
    repeat.Start([&] { ++calls; });
    clock->Advance(599);
    ui::TAutoRepeat::PollAll();
    EXPECT_EQ(calls, 0);
    clock->Advance(1);
    // PollAll polls every active repeat; Poll polls only this one.
    ui::TAutoRepeat::PollAll();
    EXPECT_EQ(calls, 1);
    clock->Advance(100);
    repeat.Poll();
    EXPECT_EQ(calls, 2);
    // A late poll acts once, as a late timer would.
    clock->Advance(1000);
    repeat.Poll();
    EXPECT_EQ(calls, 3);
    // After Stop, no amount of elapsed time makes it act, and Active turns false.
    repeat.Stop();
    clock->Advance(1000);
    ui::TAutoRepeat::PollAll();
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(repeat.Active());
}

TEST(AutoRepeat, AnActionMayStopItsOwnRepeat) {
    support::ScopedFakeClock clock;
    ui::TAutoRepeat repeat;
    int calls = 0;
    // With 100 and 0 the first call comes after 100 ms; stopping from inside the action must keep
    // the second poll from calling it again.
    repeat.Start(
        [&] {
            ++calls;
            repeat.Stop();
        },
        100, 0);
    clock->Advance(100);
    ui::TAutoRepeat::PollAll();
    clock->Advance(100);
    ui::TAutoRepeat::PollAll();
    EXPECT_EQ(calls, 1);
}

TEST(Cursors, SlotsHoldOurCursorsAndStandardShapesKeepTheirNumbers) {
    // A cursor set into slot 24 comes back with its shape; crSizeNWSE maps to the Qt diagonal
    // shape, and slot 5 is expected to give the arrow.
    ui::SetCursorSlot(24, QCursor(Qt::ClosedHandCursor));
    EXPECT_EQ(ui::CursorForSlot(24).shape(), Qt::ClosedHandCursor);
    EXPECT_TRUE(ui::HasCursorSlot(24));
    EXPECT_EQ(ui::CursorForSlot(ui::crSizeNWSE).shape(), Qt::SizeFDiagCursor);
    EXPECT_EQ(ui::CursorForSlot(5).shape(), Qt::ArrowCursor);
}

TEST(Cursors, PointerAndScreenCursorGoThroughTheUiServices) {
    // The scoped UI services record pointer moves and screen cursors instead of touching the
    // desktop.
    support::ScopedFakeUiServices services;
    services->SetPointer(QPoint(10, 20));
    EXPECT_EQ(ui::CursorPos(), QPoint(10, 20));
    EXPECT_TRUE(ui::SetCursorPos(QPoint(5, 6)));
    EXPECT_EQ(ui::CursorPos(), QPoint(5, 6));
    services->SetCanWarp(false);
    // With warping refused, SetCursorPos returns false and the pointer stays where it was.
    EXPECT_FALSE(ui::SetCursorPos(QPoint(50, 60)));
    EXPECT_EQ(ui::CursorPos(), QPoint(5, 6));
    ui::SetScreenCursor(ui::crSizeNS);
    EXPECT_EQ(ui::ScreenCursor(), ui::crSizeNS);
    ui::SetScreenCursor(ui::crDefault);
    // Every screen cursor set is recorded in order, including the return to crDefault.
    EXPECT_EQ(services->ScreenCursors(), (std::vector<int32_t>{ui::crSizeNS, ui::crDefault}));
}

// A small modal form: a name field, OK and Cancel.
class NameForm final : public QDialog {
public:
    NameForm() {
        // The scripted dialog service records this object name in FormsShown.
        setObjectName(QStringLiteral("TNameForm"));
        auto* layout = new QVBoxLayout(this);
        edName = new QLineEdit(this);
        btOK = new QPushButton(QStringLiteral("OK"), this);
        layout->addWidget(edName);
        layout->addWidget(btOK);
        // Clicking OK accepts the dialog, which ends ExecForm with QDialog::Accepted.
        connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    }
    QLineEdit* edName = nullptr;
    QPushButton* btOK = nullptr;
};

TEST(ScriptedDialogs, RunsTheScriptAgainstTheShownFormAndGivesItsResult) {
    support::ScopedScriptedDialogs dialogs;
    // The script runs while the form is shown modally; the non-ASCII name checks that the text
    // passes through unchanged.
    dialogs->ExpectForm([](QDialog& form) {
        auto& names = static_cast<NameForm&>(form);
        EXPECT_TRUE(names.isVisible());
        names.edName->setText(QStringLiteral("Ünïcode"));
        names.btOK->click();
    });
    NameForm form;
    EXPECT_EQ(ui::Dialogs().ExecForm(form), QDialog::Accepted);
    EXPECT_EQ(form.edName->text(), QStringLiteral("Ünïcode"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(dialogs->FormsShown(), std::vector<QString>{QStringLiteral("TNameForm")});

    // Answers for the next file and colour dialogs are queued in order, and Pending counts those
    // not yet used.
    dialogs->QueueFiles({QStringLiteral("/tmp/a.lpc")}, 2);
    dialogs->QueueColor(std::nullopt);
    const ui::TFileDialogResult file = ui::Dialogs().OpenFile(ui::TFileDialogRequest{}, nullptr);
    EXPECT_TRUE(file.accepted);
    EXPECT_EQ(file.filterIndex, 2);
    QColor color(Qt::red);
    // A queued nullopt colour acts as a cancel: PickColor returns false and leaves the colour as
    // it was.
    EXPECT_FALSE(ui::Dialogs().PickColor(color, nullptr));
    EXPECT_EQ(color, QColor(Qt::red));
    EXPECT_EQ(dialogs->Pending(), 0u);
}

TEST(ScriptedDialogs, AFormLeftOpenOrUnscriptedFailsTheTestAndIsCancelled) {
    support::ScopedScriptedDialogs dialogs;
    NameForm form;
    dialogs->ExpectForm([](QDialog&) {});
    int result = -1;
    // A script that leaves the form open is reported as a nonfatal failure, and the form is
    // rejected and hidden.
    EXPECT_NONFATAL_FAILURE(result = ui::Dialogs().ExecForm(form), "left the modal form");
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(form.isVisible());
    // A second ExecForm with nothing queued fails with no script.
    EXPECT_NONFATAL_FAILURE(result = ui::Dialogs().ExecForm(form), "no script");
}

// The program's file dialog shows each filter by its name, its patterns in both letter cases hidden, and
// still tells which filter the user chose.
TEST(QtDialogService, FileDialogsShowTheFilterNamesAndGiveTheChosenOne) {
    // The file's extension is upper case while both filters give it in lower case.
    const std::string file = support::WriteTemp("X.ILD", std::vector<uint8_t>{'I', 'L', 'D', 'A'});
    ui::TFileDialogRequest request;
    request.filter =
        ui::NameFilter(QStringLiteral("All supported files"), {QStringLiteral("ild"), QStringLiteral("lpc")}) +
        QStringLiteral(";;") + ui::NameFilter(QStringLiteral("ILDA Frames (ILD)"), {QStringLiteral("ild")});
    // filterIndex counts from 1, so 2 picks the ILDA filter, which is the current entry the combo
    // must show.
    request.filterIndex = 2;
    request.fileName = QString::fromStdString(file);
    QStringList shown;
    QString current;
    QTimer poll;
    poll.setInterval(5);
    // Polls until the file dialog is the active modal widget, reads its filter combo once, then
    // accepts the dialog.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        // If the combo is not found, both lists stay empty and the checks below fail.
        const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (types) {
            for (int i = 0; i < types->count(); ++i)
                shown << types->itemText(i);
            current = types->currentText();
        }
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog checks the chosen file as its OK button does
    });
    poll.start();
    ui::QtDialogService qt;
    // Runs the dialog's modal loop; the poll timer fires inside it.
    const ui::TFileDialogResult result = qt.OpenFile(request, nullptr);
    EXPECT_EQ(shown.join(QStringLiteral(" | ")).toStdString(), "All supported files | ILDA Frames (ILD)");
    EXPECT_EQ(current.toStdString(), "ILDA Frames (ILD)");
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(result.files, QStringList{QString::fromStdString(file)});
    EXPECT_EQ(result.filterIndex, 2);
}

} // namespace
