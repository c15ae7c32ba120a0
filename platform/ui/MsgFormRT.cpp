#include "platform/ui/MsgFormRT.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/os/MessageService.h"
#include "platform/os/Thread.h"
#include "platform/ui/CursorRT.h"

namespace ui {

namespace {

constexpr int FormFontPixels = 11;
constexpr int MessageFontPixels = 13;
constexpr int MessageBorder = 2;
constexpr int ProgressLeft = 2;
constexpr int ProgressTop = 40;
constexpr int ProgressWidth = 407;
constexpr int ProgressHeight = 11;
// Where an event line's text starts, right of the room for its level icon.
constexpr int EventTextLeft = 18;
constexpr int EventTextTop = 1;
constexpr int EventIconLeft = 1;

// The one wait box: the reference every routine goes through, set by the window itself and cleared when it
// goes, and the owner that destroys it.
TMsgForm* g_form = nullptr;

struct FormOwner {
    std::unique_ptr<TMsgForm> form;
    ~FormOwner() {
        // A window must not outlive the application object; one left open at exit is left to the system.
        if (!QCoreApplication::instance())
            (void)form.release();
    }
};
FormOwner g_owner;
TEventIconSource g_iconSource;
// The display is gone: no window is made or changed any more (main thread only).
bool g_displayLeft = false;

QString ToQString(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// Draws one event line: its text beside the room for its level icon, clipped to the line.
class EventLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!index.isValid() || index.row() >= index.model()->rowCount())
            return;
        painter->save();
        painter->setClipRect(option.rect);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.highlight());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        const QRect text = option.rect.adjusted(EventTextLeft, EventTextTop, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, index.data().toString());
        if (g_iconSource) {
            const QPixmap icon = g_iconSource(index.data(TMsgForm::LevelRole).toInt());
            if (!icon.isNull())
                painter->drawPixmap(option.rect.left() + EventIconLeft, option.rect.top(), icon);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), TMsgForm::EventItemHeight);
    }
};

void SetMessageColour(QLabel* label, QPalette::ColorRole role) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, label->parentWidget()->palette().color(role));
    label->setPalette(palette);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TMsgForm

TMsgForm::TMsgForm() : QWidget(nullptr, Qt::Dialog) {
    setObjectName(QStringLiteral("MsgForm"));
    setWindowTitle(QStringLiteral("MsgForm"));
    QFont formFont = font();
    formFont.setPixelSize(FormFontPixels);
    setFont(formFont);

    lbMsg = new QLabel(this);
    lbMsg->setObjectName(QStringLiteral("lbMsg"));
    lbMsg->setGeometry(0, 0, ClientWidth, MessageHeight);
    lbMsg->setFrameStyle(QFrame::Panel | QFrame::Raised);
    lbMsg->setLineWidth(MessageBorder);
    lbMsg->setAlignment(Qt::AlignCenter);
    lbMsg->setWordWrap(true);
    QFont messageFont = lbMsg->font();
    messageFont.setPixelSize(MessageFontPixels);
    lbMsg->setFont(messageFont);
    lbMsg->setAutoFillBackground(true);

    PB = new QProgressBar(lbMsg);
    PB->setObjectName(QStringLiteral("PB"));
    PB->setGeometry(ProgressLeft, ProgressTop, ProgressWidth, ProgressHeight);
    PB->setRange(0, ProgressMax);
    PB->setTextVisible(false);
    PB->hide();

    lbEvent = new QListWidget(this);
    lbEvent->setObjectName(QStringLiteral("lbEvent"));
    lbEvent->setGeometry(0, EventTop, ClientWidth, EventHeight);
    lbEvent->setUniformItemSizes(true);
    lbEvent->setItemDelegate(new EventLineDelegate(lbEvent));

    INT = new QTimer(this);
    INT->setObjectName(QStringLiteral("INT"));
    INT->setInterval(BlinkIntervalMs);
    connect(INT, &QTimer::timeout, this, [this] { INTTimer(); });

    g_form = this;
    FormCreate();
}

TMsgForm::~TMsgForm() {
    // The window's end is the end of the wait box.
    if (g_form == this)
        g_form = nullptr;
}

void TMsgForm::FormCreate() {
    lbMsg->clear();
    lbEvent->clear();
    setFixedSize(ClientWidth, MessageHeight);
}

void TMsgForm::closeEvent(QCloseEvent* event) {
    // Only CloseMsgForm ends the wait box; the close box and Alt+F4 do nothing.
    if (m_closing)
        event->accept();
    else
        event->ignore();
}

void TMsgForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_closing || !isVisible() || isActiveWindow())
        return;
    // Another window of the program took the focus: take it back and let the user hear why.
    QWidget* active = QApplication::activeWindow();
    if (active && active != this) {
        os::Messages().Beep();
        // Taken back once the change that is under way has settled.
        QTimer::singleShot(0, this, [this] {
            raise();
            activateWindow();
        });
    }
}

void TMsgForm::INTTimer() {
    m_blinkOn = !m_blinkOn;
    SetMessageColour(lbMsg, m_blinkOn ? QPalette::Button : QPalette::WindowText);
}

// ---------------------------------------------------------------------------------------------------------
// The routines

void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink) {
    if (g_displayLeft)
        return;
    if (!g_form)
        g_owner.form = std::make_unique<TMsgForm>();
    TMsgForm* form = g_form;
    form->PB->hide();
    form->setWindowTitle(ToQString(caption));
    form->lbMsg->setText(ToQString(message));
    SetMessageColour(form->lbMsg, QPalette::WindowText);
    if (!form->isVisible()) {
        // Shown without a loop of its own; input to the other windows waits while it is there.
        form->setWindowModality(Qt::ApplicationModal);
        form->show();
        form->repaint();
    }
    if (blink)
        form->INT->start();
    else
        form->INT->stop();
}

void SetMsgText(const std::u16string& message) {
    if (!g_form || g_displayLeft)
        return;
    g_form->lbMsg->setText(ToQString(message));
    g_form->lbMsg->repaint();
}

void SetMsgProgress(const std::u16string& message, float fraction) {
    if (!g_form || g_displayLeft)
        return;
    if (fraction < 0) {
        g_form->PB->hide();
        return;
    }
    if (g_form->PB->isHidden())
        g_form->PB->show();
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(static_cast<double>(fraction), 0.0, 1.0);
    g_form->PB->setValue(static_cast<int>(std::nearbyint(clamped * g_form->PB->maximum())));
    if (!message.empty()) {
        g_form->lbMsg->setText(ToQString(message));
        g_form->lbMsg->repaint();
    }
}

void AddMsgEvent(const std::u16string& line, int32_t level) {
    if (!g_form || g_displayLeft)
        return;
    TMsgForm* form = g_form;
    // The event list appears with the first line and stays for the rest of the window's life.
    if (form->height() == TMsgForm::MessageHeight)
        form->setFixedSize(TMsgForm::ClientWidth, TMsgForm::EventTop + TMsgForm::EventHeight);
    auto* item = new QListWidgetItem(ToQString(line), form->lbEvent);
    item->setData(TMsgForm::LevelRole, level);
    form->lbEvent->setCurrentRow(form->lbEvent->count() - 1);
    form->lbEvent->scrollToItem(item);
}

void CloseMsgForm() {
    // Without a display the box stays: it goes with the process.
    if (!g_form || g_displayLeft)
        return;
    g_form->INT->stop();
    g_form->AllowClose();
    std::unique_ptr<TMsgForm> form = std::move(g_owner.form);
    form.reset();
}

bool MsgFormShowing() {
    return g_form != nullptr;
}

TMsgForm* MsgForm() {
    return g_form;
}

void SetEventIconSource(TEventIconSource source) {
    g_iconSource = std::move(source);
    if (g_form)
        g_form->lbEvent->viewport()->update();
}

// ---------------------------------------------------------------------------------------------------------
// QtUiServices

namespace {
int g_pumpDepth = 0; // main thread only
} // namespace

int NestedPumpDepth() {
    return g_pumpDepth;
}

void LeaveDisplay() {
    g_displayLeft = true;
}

void QtUiServices::ProcessMessages() {
    struct Depth {
        Depth() { ++g_pumpDepth; }
        ~Depth() { --g_pumpDepth; }
    } depth;
    if (!g_displayLeft)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    os::ProcessMainThreadCalls();
}

void QtUiServices::ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink) {
    ui::ShowMsgForm(caption, message, blink);
}

void QtUiServices::SetMsgText(const std::u16string& message) {
    ui::SetMsgText(message);
}

void QtUiServices::SetMsgProgress(const std::u16string& message, float fraction) {
    ui::SetMsgProgress(message, fraction);
}

void QtUiServices::AddMsgEvent(const std::u16string& line, int32_t level) {
    ui::AddMsgEvent(line, level);
}

void QtUiServices::CloseMsgForm() {
    ui::CloseMsgForm();
}

bool QtUiServices::MsgFormShowing() {
    return ui::MsgFormShowing();
}

void QtUiServices::SetBusyCursor(bool busy) {
    if (g_displayLeft)
        return;
    if (busy) {
        if (m_busy++ == 0)
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else if (m_busy > 0 && --m_busy == 0) {
        QApplication::restoreOverrideCursor();
    }
}

bool QtUiServices::GetCursorPos(int32_t& x, int32_t& y) {
    const QPoint pos = QCursor::pos();
    x = pos.x();
    y = pos.y();
    return true;
}

bool QtUiServices::SetCursorPos(int32_t x, int32_t y) {
    if (!PlatformCanWarpCursor())
        return false;
    QCursor::setPos(x, y);
    return true;
}

void QtUiServices::SetScreenCursor(int32_t slot) {
    if (slot == m_screenCursor)
        return;
    m_screenCursor = slot;
    ApplyScreenCursor(slot);
}

} // namespace ui
