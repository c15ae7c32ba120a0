/*
 * Runs the firmware update centre: it finds the boards on USB, lists them, shows details of the
 * selected one, and rewrites its main, UI or BT firmware. The constructor builds the widgets and
 * starts tmStart. The first tick enumerates the boards. After that, RefreshBoardList keeps the
 * list rows in step with the board collection, and lbAllClick derives m_current and the button
 * states from the selected row. PaintBoardInfo fills m_infoLines, which InfoBox reads on each
 * paint, and the row delegate asks ItemState and ItemLines for each row. While m_updating is set,
 * other updates are refused, closing is refused, and USB plug events are only flagged;
 * RunDeferredPlugEvents replays them afterwards.
 */
#include "app/UpCenterFormRT.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/MainRT.h"
#include "app/Repower2FormRT.h"
#include "core/LogRT.h"
#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/CoolTrayIcon.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ScreenRT.h"
#include "platform/win32/Win32.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "show/QuoravelRT.h"
#include "show/UsbDevRT.h"
#include "show/UsbRT.h"
#include "widgets/ActPanel.h"

namespace app {

namespace {

// Process-wide flag read through FastDmxUpdate; it starts off and only the debug menu's toggle
// changes it.
bool g_fastDmx = false;

// The module bits of the board's id2 flag, in the order the information page names them.
constexpr int BitBt = 4;
// HasUi takes either UI bit as a UI module, and HasBt takes either BT bit as a BT module.
constexpr int BitUi = 3;
constexpr int BitBtx = 6;
constexpr int BitUiSlave = 7;

// Pixel offsets from a row's left edge for the bold names and for their values. LineStep spaces
// the three text lines, so they start at top+1, top+15 and top+29.
constexpr int NameX = 24;
constexpr int ValueX = 88;
constexpr int LineStep = 14;
// BalloonSeconds and BalloonInfo are passed unchanged to ShowBalloonHint for every plug notice.
constexpr int BalloonSeconds = 10;
constexpr int BalloonInfo = 1;
// Each channel of the button face is scaled by this and capped at 255: a channel of 200 becomes
// 220, and one of 240 becomes 255 rather than 264.
constexpr double Lighten = 1.1;
// The divisor for bandwidth figures; integer division truncates, so 12,500,000 bits per second
// shows as 12.
constexpr uint32_t BitsPerMbit = 1000000;

// Turns the board's UTF-8 and UTF-16 strings into QString for drawing.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

bool HasUi(const show::TQuoravelComm& board) {
    const auto& bits = board.QVInfo().id2Bits;
    return bits[BitUi] || bits[BitUiSlave];
}

bool HasBt(const show::TQuoravelComm& board) {
    const auto& bits = board.QVInfo().id2Bits;
    return bits[BitBt] || bits[BitBtx];
}

// A board counts as gone if its status says so, or if its device-gone event is already signalled.
// The zero timeout only polls and never blocks; a board with no event handle is judged by its
// status alone.
bool DeviceGone(const show::TQuoravelComm& board) {
    if (board.Status() == show::csDeviceGone)
        return true;
    const win32::HANDLE gone = board.Event(show::evDeviceGone);
    return gone && win32::WaitForSingleObject(gone, 0) == win32::WAIT_OBJECT_0;
}

// Draws an 18 x 18 chip. Four grid lines in each direction, at 4.5, 7.5, 10.5 and 13.5, span the
// whole picture; the dark 11 x 11 body covers their middle, so only the pin stubs show. A 6 px dot
// in the given colour sits in the centre, and mark adds a white exclamation sign. The half-pixel
// positions put the 1 px lines on pixel centres.
QPixmap ChipIcon(const QColor& colour, bool mark) {
    QPixmap icon(18, 18);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    for (int i = 0; i < 4; ++i) {
        const qreal at = 4.5 + 3 * i;
        p.drawLine(QPointF(at, 0.5), QPointF(at, 17.5));
        p.drawLine(QPointF(0.5, at), QPointF(17.5, at));
    }
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(3.5, 3.5, 11, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(6, 6, 6, 6));
    if (mark) {
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(QPointF(9, 7), QPointF(9, 10));
        p.drawPoint(QPointF(9, 11.5));
    }
    return icon;
}

// Draws one board as the list owner-draws it: icon, bold names, the values, and the state in a tip box.
class BoardItemDelegate final : public QStyledItemDelegate {
public:
    // The delegate keeps a reference to the form and reads the rows' state from it at each paint;
    // it stores no board data of its own.
    BoardItemDelegate(const TUpCenterForm& form, QObject* parent) : QStyledItemDelegate(parent), m_form(form) {}

    // Every row has the same fixed height, whatever its content, which matches the list's uniform
    // item sizes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {100, TUpCenterForm::ItemHeight};
    }

    // The list's items carry no text; each row's content comes from the board at the same index of
    // the form's collection. The save and restore pair brackets the clip rectangle set here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        painter->save();
        painter->setClipRect(r);
        const int n = index.row();
        // The list can briefly hold a row with no board behind it; such a row is filled with the
        // button face and nothing else.
        if (n < 0 || n >= m_form.BoardCount()) {
            painter->fillRect(r, ui::ColorToQColor(ui::clBtnFace));
            painter->restore();
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        const QColor text = selected ? option.palette.highlightedText().color() : option.palette.text().color();
        // ItemState chooses the chip picture and the state text; ChipAttention also turns the
        // state text red further down.
        const auto [icon, state] = m_form.ItemState(n);
        // The chip is drawn 2 px in from the row's top-left corner, inside the 24 px gap left
        // before the names.
        painter->drawPixmap(r.left() + 2, r.top() + 2, m_form.imlChip(icon));
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(text);
        const int t = r.top();
        ui::CanvasTextOut(*painter, r.left() + NameX, t + 1, QStringLiteral("Board:"));
        ui::CanvasTextOut(*painter, r.left() + NameX, t + 1 + LineStep, QStringLiteral("State:"));
        ui::CanvasTextOut(*painter, r.left() + NameX, t + 1 + 2 * LineStep, QStringLiteral("Firmware:"));
        // The values start at their column, or beyond the widest bold name where the font is larger.
        const int valueX = std::max(ValueX, NameX + QFontMetrics(bold).horizontalAdvance(QStringLiteral("Firmware:")) + 6);
        painter->setFont(option.font);
        const auto lines = m_form.ItemLines(n);
        // Draws the three values in the order of the three names above: board, state and firmware.
        for (int i = 0; i < 3; ++i)
            ui::CanvasTextOut(*painter, r.left() + valueX, t + 1 + i * LineStep, lines[static_cast<size_t>(i)]);
        // The state in a rounded box in the tip colours, in red when the board needs attention.
        const QRect box(QPoint(r.left() + 24, r.bottom() + 1 - 17), QPoint(r.right() + 1 - 2 - 1, r.bottom() + 1 - 2 - 1));
        painter->setPen(ui::ColorToQColor(ui::clInfoText));
        painter->setBrush(ui::ColorToQColor(ui::clInfoBk));
        painter->drawRoundedRect(box, 4, 4);
        painter->setPen(icon == TUpCenterForm::ChipAttention ? QColor(Qt::red) : ui::ColorToQColor(ui::clInfoText));
        ui::CanvasTextOut(*painter, r.left() + 28, r.bottom() + 1 - 16, Q(state));
        // A line along the row's last pixel row separates it from the next board.
        painter->setPen(option.palette.mid().color());
        painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter->restore();
    }

private:
    const TUpCenterForm& m_form;
};

// The information panel: name and value rows with separators.
class InfoBox final : public QWidget {
public:
    // Draws whatever m_form.InfoLines holds at paint time, so PaintBoardInfo must rebuild those
    // lines before it asks for a repaint.
    explicit InfoBox(const TUpCenterForm& form, QWidget* parent) : QWidget(parent), m_form(form) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // With no board selected the panel is the darker shadow colour; with a board, it is the
        // button face lightened by Lighten.
        QColor back = ui::ColorToQColor(ui::clBtnShadow);
        if (!m_form.NoBoard()) {
            const QColor face = ui::ColorToQColor(ui::clBtnFace);
            back = QColor(std::min(255, static_cast<int>(face.red() * Lighten)),
                          std::min(255, static_cast<int>(face.green() * Lighten)),
                          std::min(255, static_cast<int>(face.blue() * Lighten)));
        }
        p.fillRect(rect(), back);
        int y = 4;
        const int x = 3;
        const int w = width() - 6;
        // A row with an empty name is a separator: a grey line with a white line under it, taking
        // 4 px. A row with an empty value shows its name alone.
        for (const auto& [name, value] : m_form.InfoLines()) {
            if (name.isEmpty()) {
                p.setPen(QColor(Qt::gray));
                p.drawLine(x, y + 1, x + w - 1, y + 1);
                p.setPen(QColor(Qt::white));
                p.drawLine(x, y + 2, x + w - 1, y + 2);
                y += 4;
                continue;
            }
            p.setPen(palette().windowText().color());
            const QString line = value.isEmpty() ? name : name + QStringLiteral(": ") + value;
            p.drawText(QRect(x, y, w, TUpCenterForm::InfoRowHeight), Qt::AlignLeft | Qt::AlignTop,
                       fontMetrics().elidedText(line, Qt::ElideRight, w));
            y += TUpCenterForm::InfoRowHeight;
        }
    }

private:
    const TUpCenterForm& m_form;
};

} // namespace

bool FastDmxUpdate() {
    return g_fastDmx;
}

void SetFastDmxUpdate(bool fast) {
    g_fastDmx = fast;
}

// Takes the firmware module given, or the program-wide one when given null, and keeps a reference
// to it for the form's whole life. BuildForm runs first because every later step uses its widgets.
// The debug menu is hidden, but its urgent shortcuts stay live as window actions.
TUpCenterForm::TUpCenterForm(show::TFirmwareModule* firmware, QWidget* parent)
    : QDialog(parent), m_firmware(firmware ? *firmware : show::FirmwareModule()) {
    setObjectName(QStringLiteral("TUpCenterForm"));
    BuildForm();
    // Arms the first tmStart tick to enumerate the boards.
    m_startup = true;
    mmDebug->menuAction()->setVisible(false);
    m_boards = std::make_unique<show::TQuoravelCommCollection>();
    m_usb = std::make_unique<show::TComponentUSB>();
    // Plug notices from the USB component go to the form's arrival and removal handlers; a notice
    // that comes during an update is only flagged.
    m_usb->OnUSBArrival = [this](show::TComponentUSB&, uint32_t) { OnUsbDeviceArrival(false); };
    m_usb->OnUSBRemove = [this](show::TComponentUSB&, uint32_t) { OnUsbDeviceRemoval(); };
    lbAll->clear();
    lblStatus->clear();
    setWindowTitle(QStringLiteral("Firmware Update Center. (firmware version: %1)").arg(FormatInfoNumber("0.00", ExpectedVersion)));
    tmStart->start();
    // Paints the information panel for the current selection before any board has been connected.
    PaintBoardInfo();
}

// Stops the timer so no tick can connect during teardown. The USB component goes first so that no
// plug notice arrives while the boards are being released, and the collection is freed only after
// every board is released and cleared.
TUpCenterForm::~TUpCenterForm() {
    tmStart->stop();
    m_usb.reset();
    mnDisconnectAllClick();
    m_boards.reset();
}

void TUpCenterForm::BuildForm() {
    setMinimumSize(MinWidth, MinHeight);
    resize(ClientWidth, ClientHeight);
    // The four chip pictures are green, red with a mark, grey and yellow. The delegate picks them
    // by the chip number ItemState returns, through imlChip.
    m_chips = {ChipIcon(QColor(40, 200, 60), false), ChipIcon(QColor(230, 50, 40), true),
               ChipIcon(QColor(140, 140, 140), false), ChipIcon(QColor(240, 200, 40), false)};

    auto* layout = new QVBoxLayout(this);
    Menu = new QMenuBar(this);
    QMenu* file = Menu->addMenu(QStringLiteral("File"));
    mnExit = file->addAction(QStringLiteral("Exit"));
    QMenu* update = Menu->addMenu(QStringLiteral("Update"));
    mnUpdateAll = update->addAction(QStringLiteral("Update all boards..."));
    Reconnect1 = update->addAction(QStringLiteral("Reconnect all boards"));
    // This menu is hidden by the constructor; only its urgent actions can be reached, through
    // their shortcuts.
    mmDebug = Menu->addMenu(QStringLiteral("[Debug]"));
    mnStartupConnect = mmDebug->addAction(QStringLiteral("Startup Connect"));
    mnDisconnectAll = mmDebug->addAction(QStringLiteral("Disconnect All"));
    mnUpdateUiFirmware = mmDebug->addAction(QStringLiteral("Update UI Firmware..."));
    mnUpdateBTFirmware = mmDebug->addAction(QStringLiteral("Update BT Firmware..."));
    // The BT update menu item starts hidden, and lbAllClick hides it again on every selection.
    mnUpdateBTFirmware->setVisible(false);
    mnUpdateCurrent = mmDebug->addAction(QStringLiteral("Update current"));
    mnFastDMXUpdate = mmDebug->addAction(QStringLiteral("Fast DMX Update"));
    mnFastDMXUpdate->setCheckable(true);
    mnConnectNewBoard = mmDebug->addAction(QStringLiteral("Connect New Board"));
    mnFSBtoPASfile = mmDebug->addAction(QStringLiteral("FSB to PAS file"));
    mnUrgentUIUpdate = mmDebug->addAction(QStringLiteral("Urgent UI Update"));
    mnUrgentUIUpdate->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    mnUrgentBTUpdate = mmDebug->addAction(QStringLiteral("Urgent BT Update"));
    mnUrgentBTUpdate->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    // The shortcuts work while the menu is hidden.
    addAction(mnUrgentUIUpdate);
    addAction(mnUrgentBTUpdate);
    layout->setMenuBar(Menu);

    lblStatus = new QLabel(this);
    layout->addWidget(lblStatus);
    auto* body = new QHBoxLayout;
    lbAll = new QListWidget(this);
    lbAll->setObjectName(QStringLiteral("lbAll"));
    // The delegate is parented to the list, so the list deletes it.
    lbAll->setItemDelegate(new BoardItemDelegate(*this, lbAll));
    lbAll->setUniformItemSizes(true);
    lbAll->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list takes the larger share: a board's line with a long serial text and its state must show in full.
    body->addWidget(lbAll, 3);
    pnInfo = new widgets::TActivePanel(this);
    pnInfo->setObjectName(QStringLiteral("pnInfo"));
    auto* infoLayout = new QVBoxLayout(pnInfo);
    // The panel's bevel stays visible round the paint box.
    const int bevel = pnInfo->BevelWidth();
    infoLayout->setContentsMargins(bevel, bevel, bevel, bevel);
    // The panel takes every key; the window's own keys still work on it: Escape closes, Tab moves on.
    pnInfo->OnKeyDown = [this](int key, Qt::KeyboardModifiers) {
        if (key == Qt::Key_Escape)
            close();
        else if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            focusNextPrevChild(key == Qt::Key_Tab);
    };
    pbInfo = new InfoBox(*this, pnInfo);
    infoLayout->addWidget(pbInfo);
    pnInfo->setMinimumWidth(300);
    body->addWidget(pnInfo, 2);
    layout->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    // Makes the bottom update buttons: text-only tool buttons with a flat-off (not auto-raised)
    // look, in the window's font.
    auto speed = [this](const QString& caption) {
        auto* button = new QToolButton(this);
        button->setText(caption);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFont(font());
        return button;
    };
    bbUpdateAll = speed(QStringLiteral("Update all boards"));
    sbUpdateMain = speed(QStringLiteral("Update main firmware"));
    sbUpdateUI = speed(QStringLiteral("Update UI firmware"));
    sbUpdateBt = speed(QStringLiteral("Update BT firmware"));
    // The update buttons stay disabled until lbAllClick finds an online board selected.
    sbUpdateMain->setEnabled(false);
    sbUpdateUI->setEnabled(false);
    sbUpdateBt->setEnabled(false);
    sbUpdateBt->hide();
    bbClose = new QPushButton(QStringLiteral("Close"), this);
    // The update buttons share one height and one font; each is as wide as its caption needs, so that none is
    // squeezed below its text (they are in the window's layout before they are first measured, so that their
    // texts keep the window's font).
    layout->addLayout(buttons);
    for (QToolButton* button : {bbUpdateAll, sbUpdateMain, sbUpdateUI, sbUpdateBt})
        buttons->addWidget(button);
    int buttonHeight = 0;
    // The tallest button's height becomes the shared fixed height of all four.
    for (QToolButton* button : {bbUpdateAll, sbUpdateMain, sbUpdateUI, sbUpdateBt})
        buttonHeight = std::max(buttonHeight, button->sizeHint().height());
    for (QToolButton* button : {bbUpdateAll, sbUpdateMain, sbUpdateUI, sbUpdateBt}) {
        button->setFixedHeight(buttonHeight);
        button->setMinimumWidth(button->sizeHint().width());
    }
    buttons->addStretch(1);
    buttons->addWidget(bbClose);

    pmmList = new QMenu(this);
    Updatefirmwareofcurrentboard1 = pmmList->addAction(QStringLiteral("Update firmware of current board"));

    tmStart = new QTimer(this);
    // StartMs is the delay before the first tick, which runs the start-up enumeration;
    // tmStartTimer stops the timer once it has run.
    tmStart->setInterval(StartMs);

    // The tray icon only shows the plug balloons from OnUsbDeviceArrival and OnUsbDeviceRemoval.
    CTI = new ui::TCoolTrayIcon(ui::MakeQtTrayAdapter(), this);
    CTI->SetIcon(QApplication::windowIcon());
    CTI->SetCycleInterval(300);
    CTI->SetIconIndex(0);
    CTI->SetIconVisible(true);

    connect(tmStart, &QTimer::timeout, this, [this] { tmStartTimer(); });
    connect(mnExit, &QAction::triggered, this, [this] { close(); });
    connect(bbClose, &QPushButton::clicked, this, [this] { close(); });
    connect(mnUpdateAll, &QAction::triggered, this, [this] { bbUpdateAllClick(); });
    connect(bbUpdateAll, &QToolButton::clicked, this, [this] { bbUpdateAllClick(); });
    connect(Reconnect1, &QAction::triggered, this, [this] { Reconnect1Click(); });
    connect(mnStartupConnect, &QAction::triggered, this, [this] { mnStartupConnectClick(); });
    connect(mnDisconnectAll, &QAction::triggered, this, [this] { mnDisconnectAllClick(); });
    connect(mnUpdateUiFirmware, &QAction::triggered, this, [this] { UpdateModule(false, false); });
    connect(mnUpdateBTFirmware, &QAction::triggered, this, [this] { UpdateModule(true, false); });
    connect(mnUpdateCurrent, &QAction::triggered, this, [this] { sbUpdateMainClick(); });
    connect(mnFastDMXUpdate, &QAction::triggered, this, [this] { mnFastDMXUpdateClick(); });
    // mnConnectNewBoardClick does not refresh the list itself, so this menu action refreshes it
    // afterwards.
    connect(mnConnectNewBoard, &QAction::triggered, this, [this] {
        mnConnectNewBoardClick();
        RefreshBoardList();
    });
    connect(mnUrgentUIUpdate, &QAction::triggered, this, [this] { UpdateModule(false, true); });
    connect(mnUrgentBTUpdate, &QAction::triggered, this, [this] { UpdateModule(true, true); });
    connect(sbUpdateMain, &QToolButton::clicked, this, [this] { sbUpdateMainClick(); });
    connect(sbUpdateUI, &QToolButton::clicked, this, [this] { UpdateModule(false, false); });
    connect(sbUpdateBt, &QToolButton::clicked, this, [this] { UpdateModule(true, false); });
    connect(Updatefirmwareofcurrentboard1, &QAction::triggered, this, [this] { sbUpdateMainClick(); });
    // Each change of the current row rebuilds m_current and the buttons. RefreshBoardList blocks
    // this signal while it rebuilds the list, then calls lbAllClick once itself.
    connect(lbAll, &QListWidget::currentRowChanged, this, [this] { lbAllClick(); });
    connect(lbAll, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmmList->popup(lbAll->viewport()->mapToGlobal(at)); });
}

// Gives 0 while the collection does not exist, so the delegate and the refresh treat that case as
// an empty list.
int TUpCenterForm::BoardCount() const {
    return m_boards ? m_boards->Count() : 0;
}

show::TQuoravelComm* TUpCenterForm::Board(int n) const {
    return m_boards ? m_boards->GetBoard(n) : nullptr;
}

// The checks run in a fixed order: a missing board is offline, and a board being written shows
// "updating" whatever its status says. A board whose status is OK but whose firmware differs gets
// the red chip and the out-of-date text. A mismatched board whose firmware does not differ falls
// through to the last case and gets the attention chip with its status text; only an offline
// status gives the grey chip.
std::pair<int, std::u16string> TUpCenterForm::ItemState(int n) const {
    const show::TQuoravelComm* board = Board(n);
    if (!board)
        return {ChipOffline, os::Utf8ToUtf16(show::UsbStatusText(show::csOffline))};
    if (board->UpdateState)
        return {ChipUpdating, u"Updating firmware..."};
    const int status = board->Status();
    // A board whose firmware is not the one the program carries reports that as its status.
    if (status == show::csOK || (status == show::csFirmwareMismatched && board->FirmwareDiffers())) {
        if (board->FirmwareDiffers())
            return {ChipAttention, u"Firmware is out of date and must be updated."};
        return {ChipReady, os::Utf8ToUtf16(show::UsbStatusText(status))};
    }
    return {status == show::csOffline ? ChipOffline : ChipAttention, os::Utf8ToUtf16(show::UsbStatusText(status))};
}

// Row numbers shown are one-based, so row 0 reads "QV3-SE, #1". The serial is appended only for an
// online board with a non-zero serial, and the firmware line is empty when there is no board.
std::array<QString, 3> TUpCenterForm::ItemLines(int n) const {
    const show::TQuoravelComm* board = Board(n);
    QString name = QStringLiteral("QV3-SE, #%1").arg(n + 1);
    if (board && !board->Offline() && board->GetSerialNumber() != 0)
        name += QStringLiteral(", Serial: ") + Q(board->GetSerialText());
    const bool offline = !board || board->Offline();
    return {name, offline ? QStringLiteral("Offline") : QStringLiteral("Connected"),
            board ? Q(board->GetVersionText()) : QString()};
}

// The current row of the list, which is -1 when nothing is selected.
int TUpCenterForm::SelectedIndex() const {
    return lbAll->currentRow();
}

void TUpCenterForm::SelectIndex(int index) {
    lbAll->setCurrentRow(index);
}

void TUpCenterForm::tmStartTimer() {
    // Ticks are ignored while an update runs; the timer keeps running, so a later tick tries
    // again. After start-up, a stray tick does nothing.
    if (!m_startup || m_updating)
        return;
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Prismet", u"Checking board connection...", true);
    ui.SetBusyCursor(true);
    // Clears the flag and stops the timer before connecting, so the enumeration runs at most once
    // from the timer.
    m_startup = false;
    tmStart->stop();
    try {
        ui.SetMsgText(u"Connecting QV3-SE hardware...");
        mnStartupConnectClick();
    } catch (const std::exception& error) {
        // An exception is logged and the busy cursor and message form are still taken down after
        // it.
        core::WriteLog(std::string("Update centre start-up: ") + error.what(), core::LogException);
    }
    ui.SetBusyCursor(false);
    ui.CloseMsgForm();
}

void TUpCenterForm::mnStartupConnectClick() {
    // Boards connected by hand need no connect at the first tick.
    m_startup = false;
    tmStart->stop();
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Prismet", u"Enumeration QV3-SE boards...", true);
    try {
        // Enumeration errors are logged, and the list is refreshed either way, so the rows always
        // match whatever the collection now holds.
        show::CollectAndCheckQV3(m_boards);
    } catch (const std::exception& error) {
        core::WriteLog(std::string("Update centre: ") + error.what(), core::LogException);
    }
    ui.CloseMsgForm();
    RefreshBoardList();
}

// m_current points at a board in the collection, so it is cleared along with the collection.
void TUpCenterForm::mnDisconnectAllClick() {
    if (m_boards) {
        m_boards->ReleaseNoNils();
        m_boards->Clear();
    }
    m_current = nullptr;
    if (lbAll)
        lbAll->clear();
}

// Drops every board, then enumerates them all again from the start.
void TUpCenterForm::Reconnect1Click() {
    mnDisconnectAllClick();
    mnStartupConnectClick();
}

// One probe object counts the boards and then tries each index in turn. The first index that opens
// and is online is initialised and handed to the collection, so each call adds at most one board.
// A failed index has its objects destroyed and the same probe is reused; if no index works, the
// probe is freed on return.
void TUpCenterForm::mnConnectNewBoardClick() {
    auto board = std::make_unique<show::TQuoravelComm>();
    board->CountBoards();
    for (uint32_t index = 0; index < board->BoardsFound; ++index) {
        if (board->CreateObjects(static_cast<int>(index)) && !board->Offline()) {
            board->ResetLiveControls();
            board->InitializeBoard();
            // board is moved out here, which is why the loop returns at once.
            m_boards->Add(std::move(board));
            return;
        }
        board->DestroyObjects(false);
    }
}

// Makes the row count equal the board count, adding blank rows or deleting rows from the end. The
// old selection is clamped into range: row 3 with 2 boards becomes 1, and -1 with 2 boards becomes
// 0.
void TUpCenterForm::RefreshBoardList() {
    const int count = BoardCount();
    int selected = std::clamp(SelectedIndex(), 0, std::max(0, count - 1));
    {
        // With signals blocked, setCurrentRow does not call lbAllClick in the middle of the
        // rebuild; it is called once below.
        const QSignalBlocker block(lbAll);
        while (lbAll->count() > count)
            delete lbAll->takeItem(lbAll->count() - 1);
        while (lbAll->count() < count)
            lbAll->addItem(QString());
        // After an update the board can come back at a different index. Its remembered serial
        // reselects it and is then cleared; if it is not found, the serial is kept for a later
        // refresh.
        if (m_reselectSerial != 0) {
            for (int i = 0; i < count; ++i) {
                const show::TQuoravelComm* board = Board(i);
                if (board && !board->Offline() && board->GetSerialNumber() == m_reselectSerial) {
                    selected = i;
                    m_reselectSerial = 0;
                    break;
                }
            }
        }
        if (count > 0)
            lbAll->setCurrentRow(selected);
    }
    // The rows' text never changes, so the viewport is repainted explicitly to show each board's
    // new state.
    lbAll->viewport()->update();
    lbAllClick();
    if (count == 0)
        lblStatus->setText(QStringLiteral("QV3-SE Hardware is not detected"));
    else if (count == 1)
        lblStatus->setText(QStringLiteral("Detected one QV3-SE board"));
    else
        lblStatus->setText(QStringLiteral("Detected %1 QV3-SE boards").arg(count));
}

void TUpCenterForm::lbAllClick() {
    show::TQuoravelComm* board = Board(SelectedIndex());
    // An offline board or a missing selection leaves m_current null, and every update control
    // follows that.
    m_current = board && !board->Offline() ? board : nullptr;
    PaintBoardInfo();
    const bool any = m_current != nullptr;
    bbUpdateAll->setEnabled(any);
    mnUpdateAll->setEnabled(any);
    sbUpdateMain->setEnabled(any);
    // any short-circuits, so HasUi and HasBt are only called with a board present.
    sbUpdateUI->setEnabled(any && HasUi(*m_current));
    sbUpdateBt->setEnabled(any && HasBt(*m_current));
    mnUpdateUiFirmware->setEnabled(sbUpdateUI->isEnabled());
    mnUpdateBTFirmware->setEnabled(sbUpdateBt->isEnabled());
    // The BT button and menu item are hidden whatever the board's modules are.
    sbUpdateBt->hide();
    mnUpdateBTFirmware->setVisible(false);
}

// Rebuilds the name and value rows that InfoBox paints; an empty pair is a separator. With no
// board, the same names appear with "-", so the panel keeps the same layout.
void TUpCenterForm::PaintBoardInfo() {
    m_infoLines.clear();
    const show::TQuoravelComm* board = m_current;
    m_noBoard = board == nullptr;
    auto add = [this](const char* name, const QString& value) {
        m_infoLines.emplace_back(QString::fromLatin1(name), value);
    };
    auto separator = [this] { m_infoLines.emplace_back(QString(), QString()); };
    const QString none = QStringLiteral("-");
    separator();
    if (!board) {
        for (const char* name : {"Firmware version", "Daughterboards", "Serial Number"})
            add(name, none);
        separator();
        for (const char* name : {"Total size", "Total blocks", "Pages per block", "Maximum points per frame"})
            add(name, none);
        separator();
        add("USB", none);
        add("Bandwidth", none);
        separator();
    } else {
        const show::TQVInfo& info = board->QVInfo();
        add("Firmware version", Q(board->GetVersionText()));
        add("Daughterboards", DaughterboardNames(static_cast<uint8_t>(info.id2Flag)));
        add("Serial Number", Q(board->GetSerialText()));
        const auto& block = board->BoardInfoBlock();
        // Two bytes make a version: major 1 with minor 5 gives 1.05, shown as "1.05".
        auto version = [](uint8_t major, uint8_t minor) {
            return FormatInfoNumber("0.00", major + minor / 100.0);
        };
        if (HasUi(*board))
            add("UI Firmware", version(block[8], block[9]));
        if (HasBt(*board))
            add("BT Firmware", block[10] == 0 && block[11] == 0 ? QStringLiteral("Standard")
                                                                : version(block[10], block[11]));
        separator();
        add("Total size", QStringLiteral("%1 MB").arg(board->GetCardSizeMB()));
        add("Total blocks", QString::number(board->GetUsableBlockCount()));
        add("Pages per block", QString::number(info.PagePerBlock));
        // A board that reports no pages has no frame size to give.
        add("Maximum points per frame",
            info.PagePerBlock == 0 ? none : QString::number((info.PagePerBlock * 528 - 546) / 6));
        separator();
        show::TStrova* device = board->Device();
        const bool high = device && device->IsOperatingAtHighSpeed();
        add("USB", high ? QStringLiteral("High Speed (480 Mbits/Sec.)") : QStringLiteral("Full Speed (12 Mbits/Sec.)"));
        driver::STROVA_BANDWIDTH_INFO bandwidth{};
        // The bus reports its bandwidth in bits per second.
        if (device && device->GetBandwidthInfo(bandwidth) == 0)
            add("Bandwidth", QStringLiteral("%1 Mbits/Sec. out of %2 Mbits/Sec.")
                                 .arg(bandwidth.ConsumedBandwidth / BitsPerMbit)
                                 .arg(bandwidth.TotalBandwidth / BitsPerMbit));
        else
            add("Bandwidth", none);
        separator();
    }
    pbInfo->update();
}

void TUpCenterForm::NotConnectedMessage() {
    os::Messages().MessageBox(this,
                              u"QV3-SE Hardware is not connected.\r\n\r\nPlease connect QV3-SE hardware before making "
                              u"Update.",
                              u"QV3-SE Hardware is not connected", os::MB_OK | os::MB_ICONINFORMATION);
}

// Updates the selected row's board, which lbAllClick has made m_current, after a yes to the
// confirmation.
void TUpCenterForm::sbUpdateMainClick() {
    if (!m_current || m_updating)
        return;
    if (os::Messages().MessageDialog(u"Are you sure you want to update QV3-SE firmware?", os::mtConfirmation,
                                     os::mbYes | os::mbNo, 0) != os::mrYes)
        return;
    UpdateBoardFirmware(SelectedIndex());
}

void TUpCenterForm::bbUpdateAllClick() {
    if (m_updating)
        return;
    if (BoardCount() == 0) {
        NotConnectedMessage();
        return;
    }
    // Rescans from the first board each time, because a successful update removes that board and
    // shifts the indices after it.
    auto needing = [this] {
        for (int i = 0; i < BoardCount(); ++i) {
            const show::TQuoravelComm* board = Board(i);
            if (board && !board->Offline() && board->FirmwareDiffers())
                return i;
        }
        return -1;
    };
    // n counts the online boards whose firmware differs; it bounds the rounds below, so a board
    // that keeps failing cannot loop forever.
    int n = 0;
    for (int i = 0; i < BoardCount(); ++i) {
        const show::TQuoravelComm* board = Board(i);
        if (board && !board->Offline() && board->FirmwareDiffers())
            ++n;
    }
    if (n == 0) {
        os::Messages().MessageBox(this, u"Connected QV3-SE hardware does not require firmware update.",
                                  u"Update Is Not Required", os::MB_OK | os::MB_ICONINFORMATION);
        return;
    }
    bbUpdateAll->setEnabled(false);
    mnUpdateAll->setEnabled(false);
    for (int round = 0; round < n; ++round) {
        const int next = needing();
        if (next < 0)
            break;
        // Selecting the row fires lbAllClick, which makes that board m_current before it is
        // written.
        SelectIndex(next);
        UpdateBoardFirmware(next);
    }
    // A successful update clears m_current, so the buttons come back only when a later refresh
    // selects an online board.
    bbUpdateAll->setEnabled(m_current != nullptr);
    mnUpdateAll->setEnabled(m_current != nullptr);
}

// Sets m_updating before the long write, so plug notices are only flagged, closing is refused and
// other updates are refused. The serial is remembered so the board can be reselected when it
// reappears, and UpdateState makes its row show the updating chip.
void TUpCenterForm::UpdateBoardFirmware(int n) {
    show::TQuoravelComm* board = Board(n);
    if (!board || m_updating)
        return;
    os::IUiServices& ui = os::UiServices();
    bbClose->setEnabled(false);
    ui.SetBusyCursor(true);
    m_updating = true;
    m_reselectSerial = board->GetSerialNumber();
    board->UpdateState = true;
    ui.ShowMsgForm(u"Updating firmware", u"Updating firmware, please wait...", true);
    lbAll->viewport()->update();
    // The code starts as the exception result, so an exception thrown by the update is reported as
    // a failure.
    int code = show::fuException;
    try {
        code = show::UpdateFirmware(*board, m_firmware.Main.GetStream(),
                                    [](int position, int maximum, const std::string& text) {
                                        try {
                                            os::UiServices().SetMsgProgress(
                                                os::Utf8ToUtf16(text),
                                                maximum > 0 ? static_cast<float>(position) / maximum : 0.0f);
                                        } catch (...) {
                                            os::Messages().MessageDialog(u"Exception in OnUpdateStatusCallback()",
                                                                         os::mtWarning, os::mbOK, 0);
                                        }
                                    });
    } catch (const std::exception& error) {
        core::WriteLog(std::string("UpdateBoardFirmware: ") + error.what(), core::LogException);
    }
    board->UpdateState = false;
    m_updating = false;
    if (code != show::fuDone) {
        os::Messages().MessageBox(this, os::Utf8ToUtf16(show::FirmwareUpdateResultText(code)),
                                  u"Firmware Update Failed.", os::MB_OK | os::MB_ICONWARNING);
    } else {
        // The board has left the bus to start its new firmware: its connection goes.
        m_boards->Remove(n);
        m_current = nullptr;
        // m_updating is already false here, so the removal runs at once: it drops gone boards and
        // refreshes the list.
        OnUsbDeviceRemoval();
    }
    // Plug events that came in during the write are replayed now, removal before arrival.
    RunDeferredPlugEvents();
    // As the private message of the device notifications: look for the board again once the loop runs.
    QTimer::singleShot(0, this, [this] {
        if (m_usb)
            m_usb->Enabled = true;
        // The reconnect runs as a manual arrival, which only changes the log text.
        OnUsbDeviceArrival(true);
    });
    ui.CloseMsgForm();
    bbClose->setEnabled(true);
    ui.SetBusyCursor(false);
    lbAll->viewport()->update();
}

// bt chooses the BT module over the UI module. urgent, used by the Ctrl+Shift+U and Ctrl+Shift+B
// shortcuts, skips the check that the main board reports the module.
void TUpCenterForm::UpdateModule(bool bt, bool urgent) {
    if (m_updating)
        return;
    core::WriteLog(bt ? "Update BT firmware" : "Update UI firmware", core::LogInfo);
    if (BoardCount() == 0) {
        NotConnectedMessage();
        return;
    }
    const int index = SelectedIndex();
    show::TQuoravelComm* board = Board(index);
    if (!board || board->Offline()) {
        os::Messages().MessageDialog(bt ? u"BT firmware update disabled in OFFLINE mode"
                                        : u"UI firmware update disabled in OFFLINE mode",
                                     os::mtInformation, os::mbOK, 0);
        return;
    }
    if (!urgent && !(bt ? HasBt(*board) : HasUi(*board))) {
        if (bt)
            os::Messages().MessageBox(this, u"BT Module is not detected by QV3-SE Main board.",
                                      u"BT Module is not detected", os::MB_OK | os::MB_ICONINFORMATION);
        else
            os::Messages().MessageBox(this, u"UI Module is not detected by QV3-SE Main board.",
                                      u"UI Module is not detected", os::MB_OK | os::MB_ICONINFORMATION);
        return;
    }
    if (os::Messages().MessageDialog(bt ? u"Are you sure you want to update BT firmware?"
                                        : u"Are you sure you want to update UI firmware?",
                                     os::mtConfirmation, os::mbYes | os::mbNo, 0) != os::mrYes)
        return;
    os::IUiServices& ui = os::UiServices();
    bbClose->setEnabled(false);
    m_updating = true;
    board->UpdateState = true;
    ui.ShowMsgForm(bt ? u"Updating BT Firmware" : u"Updating UI Firmware", u"Updating firmware. Please wait...",
                   true);
    lbAll->viewport()->update();
    const std::u16string failure = bt ? u"Exception in OnBtUpdateProgress()" : u"Exception in OnUiUpdateProgress()";
    // The module updates are never asked to stop half way.
    const show::TModuleProgress progress = [failure](int page, int lastPage, bool&) {
        try {
            os::UiServices().SetMsgProgress(u"", lastPage > 0 ? static_cast<float>(page) / lastPage : 0.0f);
        } catch (...) {
            os::Messages().MessageDialog(failure, os::mtWarning, os::mbOK, 0);
        }
    };
    // The code starts as the exception result, so an exception reports failure in the Repower
    // form.
    int code = show::muException;
    try {
        code = bt ? show::UpdateBtModule(*board, m_firmware.BT.Lines(), progress)
                  : show::UpdateUiModule(*board, m_firmware.GetFirmwareText().Lines(), progress);
    } catch (const std::exception& error) {
        core::WriteLog(std::string("Module update: ") + error.what(), core::LogException);
    }
    board->UpdateState = false;
    m_updating = false;
    ui.CloseMsgForm();
    bbClose->setEnabled(true);
    // The Repower form is shown on success and on failure alike, flagged as a failure unless the
    // result is muDone. OnUsbDeviceArrival closes it when a board is plugged in.
    ShowRepowerForm(os::Utf8ToUtf16(bt ? show::BtUpdateResultText(code) : show::UiUpdateResultText(code)), this,
                    code != show::muDone);
    // The board must be switched off and on before it is used again.
    m_current = nullptr;
    // The board is released and taken out of the collection whatever the result, so the list then
    // no longer shows it.
    m_boards->ReleaseBoard(index);
    m_boards->Remove(index);
    RunDeferredPlugEvents();
    RefreshBoardList();
}

// The confirmation shows -1 when the flag is on and 0 when it is off.
void TUpCenterForm::mnFastDMXUpdateClick() {
    SetFastDmxUpdate(!FastDmxUpdate());
    mnFastDMXUpdate->setChecked(FastDmxUpdate());
    os::Messages().MessageDialog(u"Fast DMX Update Flag: " + std::u16string(FastDmxUpdate() ? u"-1" : u"0"),
                                 os::mtCustom, os::mbOK, 0);
}

void TUpCenterForm::OnUsbDeviceArrival(bool manual) {
    // manual only changes the log line; both kinds of arrival connect at most one new board.
    if (m_updating) {
        // Boards that come and go while a board is being written are looked at once it is done.
        m_arrivalDeferred = true;
        return;
    }
    core::WriteLog(manual ? "Manual - HotPlug" : "PnP - HotPlug", core::LogUsbTransfer);
    CTI->ShowBalloonHint(QStringLiteral("Prismet"), QStringLiteral("Laser Hardware connected to PC"), BalloonSeconds,
                         BalloonInfo);
    mnConnectNewBoardClick();
    RefreshBoardList();
    CloseRepowerForm();
}

// The removal is only flagged during an update; RunDeferredPlugEvents replays it once the update
// has ended.
void TUpCenterForm::OnUsbDeviceRemoval() {
    if (m_updating) {
        m_removalDeferred = true;
        return;
    }
    core::WriteLog("PnP - HotUnPlug", core::LogUsbTransfer);
    CTI->ShowBalloonHint(QStringLiteral("Prismet"), QStringLiteral("Laser Hardware is disconnected from PC"),
                         BalloonSeconds, BalloonInfo);
    RemoveGoneBoards();
    RefreshBoardList();
    CloseRepowerForm();
}

// Walks from the last board down, so Remove(i) never shifts an index still to be visited. A null
// entry is removed too, and m_current is cleared before its board is destroyed.
void TUpCenterForm::RemoveGoneBoards() {
    for (int i = BoardCount() - 1; i >= 0; --i) {
        show::TQuoravelComm* board = Board(i);
        if (board && !DeviceGone(*board))
            continue;
        if (board == m_current)
            m_current = nullptr;
        if (board)
            board->DestroyObjects(false);
        m_boards->Remove(i);
    }
}

// Both flags are read and cleared before either handler runs. The removal goes first, so a board
// that was unplugged and plugged in again is dropped and then connected afresh.
void TUpCenterForm::RunDeferredPlugEvents() {
    const bool removal = std::exchange(m_removalDeferred, false);
    const bool arrival = std::exchange(m_arrivalDeferred, false);
    if (removal)
        OnUsbDeviceRemoval();
    if (arrival)
        OnUsbDeviceArrival(false);
}

void TUpCenterForm::closeEvent(QCloseEvent* event) {
    // A board half written would be left without firmware: the centre stays until the update has ended.
    if (m_updating) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape on a dialog comes through reject rather than close, so it needs the same guard as
// closeEvent.
void TUpCenterForm::reject() {
    if (m_updating)
        return;
    QDialog::reject();
}

// The form lives on the stack and runs modally; its destructor releases every board when ExecForm
// returns.
void ShowUpdateCenter(QWidget* parent, show::TFirmwareModule* firmware) {
    TUpCenterForm form(firmware, parent);
    ui::Dialogs().ExecForm(form);
}

} // namespace app
