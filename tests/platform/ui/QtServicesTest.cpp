/*
 * Tests the Qt versions of the program's OS services: registered clipboard formats carried as MIME
 * types, calls from worker threads served by the Qt event loop, message boxes built from
 * dialog-style and system-style flags, and the window an ownerless message is placed over. A
 * global gtest environment creates the single QApplication before any test runs and destroys it
 * after the last. The fixture installs the Qt services before each test. After each test it
 * removes them and points the message service back at the recording fake. Modal boxes are answered
 * by short polling timers that find the active modal widget and click a button, giving up through
 * support::Hung once the hang limit passes.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/os/Clipboard.h"
#include "platform/os/MessageService.h"
#include "platform/os/Thread.h"
#include "platform/ui/QtClipboard.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/QtServices.h"
#include "tests/support/TestEnv.h"

namespace {

// The shared test main makes no QApplication; this binary's tests need one on the main thread.
class QtApplicationEnvironment final : public ::testing::Environment {
public:
    // QApplication keeps references to argc and argv for its whole life, so they are members that
    // outlive it rather than locals.
    void SetUp() override { m_app = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    // Writable storage for the program name, because argv needs char* and a string literal cannot
    // be passed there.
    char m_name[8] = "test_ui";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// Registering during static initialisation hands the environment to gtest, which owns and deletes
// it; the pointer exists only to make the call run.
[[maybe_unused]] const ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Installs the Qt services for one test and puts the recording fake back afterwards.
class QtServicesTest : public ::testing::Test {
protected:
    void SetUp() override { ui::InstallQtServices(); }
    void TearDown() override {
        ui::RemoveQtServices();
        // Later tests read support::Messages(), so the recording fake must be the message service
        // again once the Qt one is gone.
        os::SetMessageService(&support::Messages());
    }

    // Runs the Qt loop (and nothing else) until done() or the hang limit.
    static bool SpinUntil(const std::function<bool()>& done) {
        const QDeadlineTimer deadline(std::chrono::milliseconds(support::HangLimit));
        // Each pass processes events for at most 10 ms so done() is checked often; the final call
        // reports whether the work finished or the limit ran out.
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Presses the given button of the next modal box that appears. A box that never comes, or has no such
    // button, would leave the test waiting in its loop: that ends the binary with a message.
    static void PressWhenShown(QMessageBox::StandardButton which) {
        // Parented to qApp, so the application still deletes it if the box never comes; on success
        // it stops and deletes itself.
        auto* timer = new QTimer(qApp); // owned by the application; removes itself
        const QDeadlineTimer deadline(std::chrono::milliseconds(support::HangLimit));
        // The deadline is captured by value, so every poll compares against the same end time.
        QObject::connect(timer, &QTimer::timeout, [timer, which, deadline] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                // Polls before the box appears just return; the wait is given up only after the
                // hang limit has passed.
                if (deadline.hasExpired())
                    support::Hung("no message box appeared");
                return;
            }
            QAbstractButton* button = box->button(which);
            if (!button)
                support::Hung("the message box has no button to press");
            // The click ends the box's own modal loop, which hands the answer back to the code
            // that opened it.
            button->click();
            timer->stop();
            timer->deleteLater();
        });
        timer->start(5);
    }
};

TEST_F(QtServicesTest, ClipboardRoundTripsRegisteredFormatsAsOwnMimeTypes) {
    os::IClipboard& clipboard = os::Clipboard();
    // Registering by name gives the numeric format ids used below; the second format is never
    // written, so it must never be found.
    const uint32_t boxList = os::RegisterClipboardFormat("ZQSBoxList");
    const uint32_t effList = os::RegisterClipboardFormat("ZQSEffList");

    // Zeros and high bytes show that the data travels as raw bytes, not as text.
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0xFF, 0x80, 0x00};
    ASSERT_TRUE(clipboard.Open());
    ASSERT_TRUE(clipboard.Empty());
    ASSERT_TRUE(clipboard.SetData(boxList, bytes));
    clipboard.Close();

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The registered name reaches the desktop clipboard under the application/x-zudoraqv3- MIME
    // prefix.
    EXPECT_TRUE(data->hasFormat("application/x-zudoraqv3-ZQSBoxList"));
    EXPECT_TRUE(clipboard.HasFormat(boxList));
    EXPECT_FALSE(clipboard.HasFormat(effList));
    // HasFormat works while the clipboard is closed, but GetData gives nothing until Open.
    EXPECT_FALSE(clipboard.GetData(boxList).has_value()) << "reading needs the clipboard open";
    ASSERT_TRUE(clipboard.Open());
    EXPECT_EQ(clipboard.GetData(boxList), bytes);
    clipboard.Close();

    // Another program's text replaces our data.
    QGuiApplication::clipboard()->setText("from elsewhere");
    // Text set by other code replaces the whole clipboard, so the registered format is gone.
    EXPECT_FALSE(clipboard.HasFormat(boxList));
    EXPECT_FALSE(clipboard.SetData(boxList, bytes)) << "writing needs the clipboard open";
    EXPECT_FALSE(clipboard.SetData(0x1234, bytes));
}

// The program registers its formats when its units start, before the desktop clipboard exists: the
// clipboard made later carries them, and a copy that fails on the way leaves the desktop clipboard as it was.
TEST(QtClipboard, CarriesFormatsRegisteredBeforeItAndAFailedCopyChangesNothing) {
    // Registering before the QtClipboard is constructed follows the order the program uses at
    // start-up.
    const uint32_t boxList = os::RegisterClipboardFormat("ZQSBoxList");
    ui::QtClipboard clipboard;
    const std::vector<uint8_t> bytes = {7, 8, 9};
    QGuiApplication::clipboard()->setText("from elsewhere");

    ASSERT_TRUE(clipboard.Open());
    ASSERT_TRUE(clipboard.Empty());
    EXPECT_TRUE(clipboard.SetData(boxList, bytes));
    // The unregistered number makes SetData fail, and the copy made so far is dropped: after Close
    // the earlier text is still there.
    EXPECT_FALSE(clipboard.SetData(0xBFFF, bytes)) << "a number never given out";
    clipboard.Close();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "from elsewhere");
    EXPECT_FALSE(clipboard.HasFormat(boxList));

    // A second copy with only registered formats does replace the desktop clipboard.
    ASSERT_TRUE(clipboard.Open());
    ASSERT_TRUE(clipboard.Empty());
    EXPECT_TRUE(clipboard.SetData(boxList, bytes));
    clipboard.Close();
    EXPECT_TRUE(clipboard.HasFormat(boxList));
    ASSERT_TRUE(clipboard.Open());
    EXPECT_EQ(clipboard.GetData(boxList), bytes);
    clipboard.Close();
}

TEST_F(QtServicesTest, AWorkersMainThreadCallIsServedByTheQtLoop) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // invokeOnMainBlocking waits until the main thread has run the lambda; ranOnMain records
        // whether it really ran there.
        os::invokeOnMainBlocking([&] { ranOnMain = os::IsMainThread(); });
        done = true;
    });
    // Only the Qt loop runs here; the wake hook must bring the call into it.
    EXPECT_TRUE(SpinUntil([&] { return done.load(); }));
    // The join comes only after the spin, because the worker blocks until the main thread serves
    // its call.
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST_F(QtServicesTest, DialogButtonsKindsAndDefaultsFollowTheRequest) {
    // kind and buttons form the request; results lists every answer the built buttons can give,
    // and defaultResult is the answer of the default button.
    struct Case {
        int kind;
        unsigned buttons;
        QMessageBox::Icon icon;
        QString caption;
        std::vector<int> results;
        int defaultResult;
    };
    // The last case also asks for a Help button, yet no answer for it is expected among the
    // results.
    const Case cases[] = {
        {os::mtWarning, os::mbOK, QMessageBox::Warning, "Warning", {os::mrOk}, os::mrOk},
        {os::mtError, os::mbOK | os::mbCancel, QMessageBox::Critical, "Error", {os::mrOk, os::mrCancel}, os::mrOk},
        {os::mtConfirmation,
         os::mbYes | os::mbNo | os::mbCancel,
         QMessageBox::Question,
         "Confirm",
         {os::mrYes, os::mrNo, os::mrCancel},
         os::mrYes},
        {os::mtInformation,
         os::mbAbort | os::mbRetry | os::mbIgnore,
         QMessageBox::Information,
         "Information",
         {os::mrAbort, os::mrRetry, os::mrIgnore},
         os::mrAbort},
        {os::mtConfirmation,
         os::mbYes | os::mbAll | os::mbNoToAll | os::mbYesToAll | os::mbHelp,
         QMessageBox::Question,
         "Confirm",
         {os::mrYes, os::mrAll, os::mrNoToAll, os::mrYesToAll},
         os::mrYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "buttons " << c.buttons);
        // The non-ASCII letter checks that the text reaches the box unchanged; it is compared in
        // UTF-8.
        ui::BuiltMessageBox built = ui::BuildMessageDialog(u"Text \u00e9", c.kind, c.buttons);
        EXPECT_EQ(built.box->icon(), c.icon);
        EXPECT_EQ(built.box->windowTitle(), c.caption);
        EXPECT_EQ(built.box->text().toStdString(), "Text \xc3\xa9");
        std::vector<int> results;
        // Button order is not part of the check, so both answer lists are sorted before they are
        // compared.
        for (const auto& [button, result] : built.results)
            results.push_back(result);
        std::sort(results.begin(), results.end());
        std::vector<int> expected = c.results;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(results, expected);
        ASSERT_NE(built.box->defaultButton(), nullptr);
        // at() throws if the default button has no entry in the results map, which fails the test.
        EXPECT_EQ(built.results.at(built.box->defaultButton()), c.defaultResult);
    }
}

TEST_F(QtServicesTest, MessageBoxFlagsGiveTheSystemsButtonsAndResults) {
    struct Case {
        unsigned flags;
        QMessageBox::Icon icon;
        std::vector<int> results;
        // closedResult is the answer when the box is closed without pressing a button: IDOK for
        // the box with OK alone, IDCANCEL for every other case here.
        int closedResult;
    };
    const Case cases[] = {
        {os::MB_OK | os::MB_ICONINFORMATION, QMessageBox::Information, {os::IDOK}, os::IDOK},
        {os::MB_OKCANCEL | os::MB_ICONQUESTION, QMessageBox::Question, {os::IDOK, os::IDCANCEL}, os::IDCANCEL},
        {os::MB_YESNO | os::MB_ICONWARNING, QMessageBox::Warning, {os::IDYES, os::IDNO}, os::IDCANCEL},
        {os::MB_ABORTRETRYIGNORE | os::MB_ICONERROR,
         QMessageBox::Critical,
         {os::IDABORT, os::IDRETRY, os::IDIGNORE},
         os::IDCANCEL},
        {os::MB_RETRYCANCEL, QMessageBox::NoIcon, {os::IDRETRY, os::IDCANCEL}, os::IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.flags);
        ui::BuiltMessageBox built = ui::BuildMessageBox(u"Body", u"Caption", c.flags);
        EXPECT_EQ(built.box->icon(), c.icon);
        EXPECT_EQ(built.box->windowTitle(), "Caption");
        std::vector<int> results;
        for (const auto& [button, result] : built.results)
            results.push_back(result);
        std::sort(results.begin(), results.end());
        std::vector<int> expected = c.results;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(results, expected);
        // The first button the system shows is the default one.
        EXPECT_EQ(built.results.at(built.box->defaultButton()), c.results.front());
        EXPECT_EQ(built.closedResult, c.closedResult);
    }
    // Unless the flags name another one that the box has; that button then has the keyboard focus, so that
    // Enter presses it.
    const std::pair<unsigned, int> defaults[] = {
        {os::MB_YESNO | os::MB_ICONWARNING | os::MB_DEFBUTTON2, os::IDNO},
        {os::MB_YESNOCANCEL | os::MB_DEFBUTTON3, os::IDCANCEL},
        {os::MB_OKCANCEL | os::MB_DEFBUTTON2, os::IDCANCEL},
        {os::MB_OK | os::MB_DEFBUTTON2, os::IDOK},
    };
    // The last entry names a second button on a box that has only OK, so OK stays the default.
    for (const auto& [flags, result] : defaults) {
        SCOPED_TRACE(::testing::Message() << "flags " << flags);
        ui::BuiltMessageBox built = ui::BuildMessageBox(u"Body", u"Caption", flags);
        ASSERT_NE(built.box->defaultButton(), nullptr);
        EXPECT_EQ(built.results.at(built.box->defaultButton()), result);
        // Focus on the default button is what lets Enter press it.
        EXPECT_EQ(built.box->focusWidget(), built.box->defaultButton());
    }
}

// A message raised without an owner, as the program's messages are, goes to the window the user works in:
// the modal window that is up (one kept on top, as the text tool's font window is), else the active window.
TEST_F(QtServicesTest, AMessageWithoutAnOwnerShowsAboveTheWindowTheUserWorksIn) {
    // Records the parent, the stay-on-top flag and the modality of the box the timer finds.
    struct Seen {
        QWidget* parent = nullptr;
        bool onTop = false;
        bool modal = false;
    };
    // Records how the next message box is shown, then answers it.
    const auto seeNextBox = [](Seen& seen) {
        auto* timer = new QTimer(qApp);
        const QDeadlineTimer deadline(std::chrono::milliseconds(support::HangLimit));
        QObject::connect(timer, &QTimer::timeout, [timer, &seen, deadline] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (deadline.hasExpired())
                    support::Hung("no message box appeared");
                return;
            }
            // Read before the click, because the box is gone once it has been answered.
            seen = {box->parentWidget(), box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->isModal()};
            box->button(QMessageBox::Ok)->click();
            timer->stop();
            timer->deleteLater();
        });
        timer->start(5);
    };

    {
        // Its exec loop makes it the modal window that is up when the message is raised, and it
        // carries the stay-on-top flag that the box must copy.
        QDialog fontWindow(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
        Seen seen;
        int answer = -1;
        // The single shot runs inside fontWindow.exec(), so the message is raised while the dialog
        // is modal, and accept() then ends that loop.
        QTimer::singleShot(0, &fontWindow, [&] {
            seeNextBox(seen);
            answer = os::Messages().MessageDialog(u"Invalid File format: \"x.krf\"", os::mtInformation, os::mbOK, 0);
            fontWindow.accept();
        });
        fontWindow.exec();
        EXPECT_EQ(answer, os::mrOk);
        EXPECT_EQ(seen.parent, &fontWindow);
        EXPECT_TRUE(seen.onTop) << "a window kept on top would hide the message";
        EXPECT_TRUE(seen.modal);
        EXPECT_TRUE(fontWindow.findChildren<QMessageBox*>().isEmpty()) << "the box goes with its answer";
    }
    {
        QWidget mainWindow;
        mainWindow.show();
        // Setting the active window and waiting for it makes mainWindow the target before the
        // message is raised.
        QApplication::setActiveWindow(&mainWindow);
        ASSERT_TRUE(SpinUntil([&] { return QApplication::activeWindow() == &mainWindow; }));
        Seen seen;
        seeNextBox(seen);
        // A null owner leaves the service to choose the parent; with flags 0 the box has an Ok
        // button, which the timer clicks, giving IDOK.
        EXPECT_EQ(os::Messages().MessageBox(nullptr, u"Clipboard is empty.", u"Clipboard empty", 0), os::IDOK);
        EXPECT_EQ(seen.parent, &mainWindow);
        EXPECT_FALSE(seen.onTop) << "nothing of the program is kept on top";
        EXPECT_TRUE(mainWindow.findChildren<QMessageBox*>().isEmpty()) << "the box goes with its answer";
    }
}

TEST_F(QtServicesTest, AMessageFromAWorkerIsShownOnTheGuiThreadAndAnswered) {
    // Armed before the worker starts, so the timer is already polling when the box appears on the
    // GUI thread.
    PressWhenShown(QMessageBox::No);
    std::atomic<int> answer{-1};
    std::thread worker(
        [&] { answer = os::Messages().MessageDialog(u"Overwrite?", os::mtConfirmation, os::mbYes | os::mbNo, 0); });
    // The worker blocks in MessageDialog while the box is up; spinning the loop here is what lets
    // the box be shown and answered.
    EXPECT_TRUE(SpinUntil([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_EQ(answer.load(), os::mrNo);

    // The same helper answers a box raised on the main thread, because MessageBox runs the box's
    // loop and the timer fires inside it.
    PressWhenShown(QMessageBox::Cancel);
    EXPECT_EQ(os::Messages().MessageBox(nullptr, u"Remove the flag?", u"Confirm", 33), os::IDCANCEL);
}

} // namespace
