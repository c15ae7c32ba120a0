/*
 * Shows a control's hint in one shared, lazily created tooltip window that wraps long text.
 * SetWideHint stores the text in a dynamic property and as the toolkit tooltip, and a control
 * hands its QEvent::ToolTip to HandleHintEvent. That call measures the hint with CalcHintRect and
 * places it under the pointer within the screen's available area. It then shows the hint through
 * ActivateHintData and starts watching the control, so that leaving, a press, hiding, a key or the
 * wheel hides the hint again. A single-shot timer also hides it after a pause, and only one
 * control is watched at a time.
 */
#include "widgets/WideHint.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVariant>

#include "platform/os/Clock.h"

namespace widgets {

namespace {

constexpr const char* HintProperty = "Hint";
// Below the pointer's hot spot, where a hint does not cover what the pointer points at.
constexpr int CursorHeight = 20;

// The one hint window, created on first use. The QPointer empties if the window is destroyed, and
// HandleHintEvent then creates a new one.
QPointer<TWideHintWindow>& HintWindowPointer() {
    static QPointer<TWideHintWindow> window;
    return window;
}

// The control whose hint shows, watched so that leaving or pressing on it hides the hint.
class HintWatcher final : public QObject {
public:
    QPointer<QWidget> control;

protected:
    // Only events on the watched control count. Returning false lets every event reach the control
    // as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control.data()) {
            switch (event->type()) {
            case QEvent::Leave:
            case QEvent::MouseButtonPress:
            case QEvent::Hide:
            case QEvent::KeyPress:
            case QEvent::Wheel:
                HideWideHint();
                break;
            default:
                break;
            }
        }
        return false;
    }
};

HintWatcher& Watcher() {
    static HintWatcher* watcher = new HintWatcher;
    return *watcher;
}

void Watch(QWidget* control) {
    HintWatcher& watcher = Watcher();
    // Watching the same control again returns early, so the filter is not installed twice. The
    // watcher follows one control, so the previous control loses the filter before the new one
    // gets it.
    if (watcher.control == control)
        return;
    if (watcher.control)
        watcher.control->removeEventFilter(&watcher);
    watcher.control = control;
    if (control)
        control->installEventFilter(&watcher);
}

} // namespace

void SetWideHint(QWidget* control, const QString& hint) {
    if (!control)
        return;
    control->setProperty(HintProperty, hint);
    control->setToolTip(hint);
}

QString GetWideHint(const QObject* control) {
    if (!control)
        return {};
    const QVariant value = control->property(HintProperty);
    // A control without the property gives an empty text.
    return value.canConvert<QString>() ? value.toString() : QString();
}

QSize WideTextExtent(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

int WideDrawText(ui::TCanvas& canvas, const QString& text, ui::TRect& rect, unsigned flags) {
    return canvas.DrawText(text, rect, flags);
}

// A frameless tool-tip window: it shows without activating and lets mouse events pass through it.
TCustomWideHintWindow::TCustomWideHintWindow() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(QToolTip::font());
    // The single-shot timer is a child of the window and hides it once the pause since the last
    // activation runs out.
    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    QObject::connect(m_hideTimer, &QTimer::timeout, this, [this] { hide(); });
}

TCustomWideHintWindow::~TCustomWideHintWindow() = default;

ui::TRect TCustomWideHintWindow::CalcHintRect(int maxWidth, const QString& text, const QWidget* hintControl) {
    (void)text;
    // The text argument is not measured: the size comes from the control's stored wide hint.
    const QString wide = GetWideHint(hintControl);
    // A 1x1 image only gives the painter a device to measure text with.
    QImage scratch(1, 1, QImage::Format_RGB32);
    QPainter painter(&scratch);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    // The rect starts maxWidth wide and 0 high, so word breaks wrap at the available width;
    // ExtraWidth and ExtraHeight are added to the result.
    ui::TRect rect = ui::Rect(0, 0, maxWidth, 0);
    unsigned flags = ui::DT_CALCRECT | ui::DT_WORDBREAK | ui::DT_NOPREFIX;
    if (hintControl && hintControl->layoutDirection() == Qt::RightToLeft)
        flags |= ui::DT_RTLREADING;
    WideDrawText(canvas, wide, rect, flags);
    rect.Right += ExtraWidth;
    rect.Bottom += ExtraHeight;
    return rect;
}

void TCustomWideHintWindow::SetText(const QString& text) {
    m_text = text;
    // Auto-sizing fits the window to the text's single-line extent. Activation suspends it, so the
    // window keeps the rectangle it was given.
    if (!m_noAutoSize) {
        const QSize extent = WideTextExtent(font(), text);
        resize(extent.width() + AutoSizeExtra, extent.height() + AutoSizeExtra);
    }
    update();
}

void TCustomWideHintWindow::ActivateHint(const ui::TRect& rect, const QString& text) {
    m_noAutoSize = true;
    SetText(text);
    setGeometry(rect.ToQRect());
    show();
    raise();
    m_noAutoSize = false;
    // Each activation restarts the timer, so the hint stays for the scaled pause after the latest
    // show.
    m_hideTimer->start(int(os::ScaledWait(HideHintPauseMs)));
}

void TCustomWideHintWindow::ActivateHintData(const ui::TRect& rect, const QString& text, const QWidget* hintControl) {
    // m_activating keeps paintEvent from drawing while the window shows with the toolkit's text.
    // Only the control's current hint is painted, by the update below.
    m_activating = true;
    m_noAutoSize = true;
    SetText(text);
    setGeometry(rect.ToQRect());
    show();
    raise();
    // The toolkit's text is the control's hint as it was asked for; the control may have changed it since.
    SetText(GetWideHint(hintControl));
    m_noAutoSize = false;
    m_activating = false;
    update();
    m_hideTimer->start(int(os::ScaledWait(HideHintPauseMs)));
}

void TCustomWideHintWindow::paintEvent(QPaintEvent*) {
    if (m_activating)
        return;
    QPainter painter(this);
    ui::TCanvas canvas(painter);
    ui::TRect client = ui::Rect(0, 0, width(), height());
    canvas.FillRect(client, ui::clInfoBk);
    canvas.Brush.Color = ui::clBtnShadow;
    canvas.FrameRect(client);
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.Font = font();
    canvas.FontColor = ui::clInfoText;
    ui::TRect text = client;
    // The text is inset by TextInset on the left and top only; the rest of the window's size comes
    // from CalcHintRect's extra width and height.
    text.Left += TextInset;
    text.Top += TextInset;
    unsigned flags = ui::DT_WORDBREAK | ui::DT_NOPREFIX;
    if (layoutDirection() == Qt::RightToLeft)
        flags |= ui::DT_RTLREADING;
    WideDrawText(canvas, m_text, text, flags);
}

TWideHintWindow* WideHintWindow() {
    return HintWindowPointer().data();
}

void HideWideHint() {
    if (TWideHintWindow* window = WideHintWindow())
        window->hide();
    // Hiding also stops watching, so the filter leaves the control.
    Watch(nullptr);
}

bool HandleHintEvent(QWidget* control, QEvent* event) {
    if (!control || !event || event->type() != QEvent::ToolTip)
        return false;
    const QString hint = GetWideHint(control);
    // An empty hint hides any hint still up, and the event is still reported as handled.
    if (hint.isEmpty()) {
        HideWideHint();
        event->ignore();
        return true;
    }
    auto* help = static_cast<QHelpEvent*>(event);
    QPointer<TWideHintWindow>& window = HintWindowPointer();
    if (!window)
        window = new TWideHintWindow;
    // The pointer's screen bounds the hint, else the primary screen, else a fixed 1024x768 area.
    QScreen* screen = QGuiApplication::screenAt(help->globalPos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    ui::TRect rect = window->CalcHintRect(area.width(), hint, control);
    // The hint starts at the pointer's x, CursorHeight pixels below it.
    rect.Offset(help->globalPos().x(), help->globalPos().y() + CursorHeight);
    // Kept on the monitor: moved left and above the pointer when it would run off the right or bottom.
    if (rect.Right > area.left() + area.width())
        rect.Offset(area.left() + area.width() - rect.Right, 0);
    // Example: pointer x 1900 in an area 1920 wide at left 0, with a hint 300 wide. The right edge
    // 2200 moves back to 1920, so the hint starts at 1620. A hint wider than the area is then
    // pushed back to the area's left edge.
    if (rect.Left < area.left())
        rect.Offset(area.left() - rect.Left, 0);
    // Running off the bottom moves the hint above the pointer: its top becomes the pointer's y
    // minus its height minus 2, so its bottom ends 2 pixels above the pointer.
    if (rect.Bottom > area.top() + area.height())
        rect.Offset(0, help->globalPos().y() - rect.Height() - 2 - rect.Top);
    window->ActivateHintData(rect, hint, control);
    // Watching starts after the show, so a Leave or a press on the control now hides this hint.
    Watch(control);
    return true;
}

} // namespace widgets
