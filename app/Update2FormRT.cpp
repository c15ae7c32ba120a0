/*
 * Runs the firmware update of one board inside a small fixed-size dialog that starts the work from
 * a timer tick, so the window is already showing before the blocking update begins. The tick runs
 * the update once, with the board marked as updating and the busy cursor on. Progress goes through
 * ShowProgress, which repaints at once and pumps messages because the update holds the event loop.
 * The dialog ends Accepted only on success. Close and Escape are refused while it runs, and
 * ShowFirmwareUpdate wraps the modal run with the log's activity mark.
 */
#include "app/Update2FormRT.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <exception>

#include "core/LogRT.h"
#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/DialogService.h"
#include "show/FirmwareUpdateRT.h"
#include "show/QuoravelRT.h"

namespace app {

namespace {

// With ClientWidth 283 the label and bar are both 283 - 16 = 267 wide; the label is 26 - 6 - 2 =
// 18 high, leaving 2 pixels above the bar at y 26.
constexpr int Margin = 8;
constexpr int LabelTop = 6;
constexpr int BarTop = 26;
constexpr int BarHeight = 18;

// Sets the board's update flag (which the update centre's list reads) and the hourglass for a scope.
class TUpdatingScope {
public:
    // The constructor sets the flag before the cursor and the destructor undoes them in reverse
    // order, and the destructor runs even when the update throws.
    explicit TUpdatingScope(show::TQuoravelComm& board) : m_board(board) {
        m_board.UpdateState = true;
        os::UiServices().SetBusyCursor(true);
    }
    ~TUpdatingScope() {
        os::UiServices().SetBusyCursor(false);
        m_board.UpdateState = false;
    }
    TUpdatingScope(const TUpdatingScope&) = delete;
    TUpdatingScope& operator=(const TUpdatingScope&) = delete;

private:
    show::TQuoravelComm& m_board;
};

} // namespace

TUpdate2Form::TUpdate2Form(show::TQuoravelComm& board, core::TStream& image, TStartHandler onStart,
                           QWidget* parent)
    : QDialog(parent), m_board(board), m_image(image), m_onStart(std::move(onStart)) {
    setObjectName(QStringLiteral("TUpdate2Form"));
    setWindowTitle(QStringLiteral("Updating firmware. Please wait..."));
    setFixedSize(ClientWidth, ClientHeight);
    lbProgress = new QLabel(QStringLiteral("Initialization..."), this);
    lbProgress->setGeometry(Margin, LabelTop, ClientWidth - 2 * Margin, BarTop - LabelTop - 2);
    pbCode = new QProgressBar(this);
    pbCode->setGeometry(Margin, BarTop, ClientWidth - 2 * Margin, BarHeight);
    pbCode->setRange(0, 100);
    pbCode->setValue(0);
    pbCode->setTextVisible(false);
    // The 50 ms delay lets the dialog's exec show the window before the update starts; the tick
    // stops the timer, so it fires once.
    tmStartup = new QTimer(this);
    tmStartup->setInterval(StartupMs);
    connect(tmStartup, &QTimer::timeout, this, [this] { tmStartupTimer(); });
    // A window closed before its tick keeps NothingDone.
    m_result = NothingDone;
    tmStartup->start();
}

// Each widget is repainted directly because the update blocks the event loop; the maximum and
// label text are written only when they change.
void TUpdate2Form::ShowProgress(int position, int maximum, const std::string& text) {
    if (pbCode->maximum() != maximum)
        pbCode->setMaximum(maximum);
    pbCode->setValue(position);
    pbCode->repaint();
    const QString label = QString::fromStdString(text);
    if (lbProgress->text() != label) {
        lbProgress->setText(label);
        lbProgress->repaint();
    }
    os::UiServices().ProcessMessages();
}

void TUpdate2Form::tmStartupTimer() {
    tmStartup->stop();
    // ShowProgress processes messages during the update, so the guard keeps a second entry from
    // running it again.
    if (m_running)
        return;
    m_running = true;
    {
        // The scope closes before done(), so the flag and cursor are cleared before the dialog
        // ends.
        TUpdatingScope scope(m_board);
        try {
            RunFirmwareUpdate();
        } catch (const std::exception& error) {
            core::WriteLog(std::string("UPDATE - exception: ") + error.what(), core::LogException);
            m_result = Failed;
        }
    }
    m_running = false;
    // NothingDone and Failed both end the dialog as Rejected.
    done(m_result == Succeeded ? QDialog::Accepted : QDialog::Rejected);
}

void TUpdate2Form::RunFirmwareUpdate() {
    // The start handler runs before any update step touches the board.
    if (m_onStart)
        m_onStart();
    const show::TFirmwareProgress progress = [this](int position, int maximum, const std::string& text) {
        ShowProgress(position, maximum, text);
    };
    // The one step runner of the update: it logs each failing step and destroys the device objects on
    // success. Only a board that took its new firmware is waited for; a failure is told at once.
    const int code = show::RunFirmwareUpdateSteps(m_board, m_image, progress);
    if (code != show::fuDone) {
        // The scope still holds the busy cursor, so it is switched off for the message box and
        // back on afterwards.
        os::UiServices().SetBusyCursor(false);
        os::Messages().MessageBox(this, os::Utf8ToUtf16(show::FirmwareUpdateResultText(code)), u"Update error",
                                  os::MB_OK | os::MB_ICONWARNING);
        os::UiServices().SetBusyCursor(true);
        m_result = Failed;
        return;
    }
    // The wait runs only after a successful update.
    show::WaitForReinitialisation(progress);
    m_result = Succeeded;
}

void TUpdate2Form::closeEvent(QCloseEvent* event) {
    // The board is half written while the update runs: the window stays until it has ended.
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TUpdate2Form::reject() {
    if (m_running)
        return;
    QDialog::reject();
}

uint8_t ShowFirmwareUpdate(show::TQuoravelComm& board, core::TStream& image, TUpdate2Form::TStartHandler onStart,
                           QWidget* parent) {
    core::SetLogActivityMark('u');
    uint8_t result = TUpdate2Form::NothingDone;
    {
        // The form lives in an inner block, so its result is read and the form destroyed before
        // the activity mark is cleared.
        TUpdate2Form form(board, image, std::move(onStart), parent);
        ui::Dialogs().ExecForm(form);
        result = form.UpdateResult();
    }
    core::SetLogActivityMark(' ');
    return result;
}

} // namespace app
