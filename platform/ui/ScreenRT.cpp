#include "platform/ui/ScreenRT.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QRadioButton>
#include <QTextDocument>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <exception>

#include "platform/os/MessageService.h"
#include "platform/ui/QtMessageService.h"

namespace ui {

namespace {

QPixmap& SplashBitmap()
{
    static QPixmap bitmap;
    return bitmap;
}

QScreen* NearestScreen(const QRect& rect)
{
    QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = -1;
    for (QScreen* screen : QGuiApplication::screens()) {
        QRect overlap = screen->geometry().intersected(rect);
        qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    if (bestArea == 0) {
        // Nothing overlaps: the screen whose centre is closest to the rectangle's centre.
        qint64 bestDistance = -1;
        for (QScreen* screen : QGuiApplication::screens()) {
            QPoint d = screen->geometry().center() - rect.center();
            qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = screen;
            }
        }
    }
    return best;
}

} // namespace

QRect CenteredDialogRect(QSize dialogSize, QWidget* control)
{
    QPoint centre;
    if (control)
        centre = control->mapToGlobal(control->rect().center());
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        centre = screen->geometry().center();
    QRect rect(QPoint(0, 0), dialogSize);
    rect.moveCenter(centre);
    return FullyVisibleOnNearestScreen(rect);
}

QRect FullyVisibleOnNearestScreen(QRect rect)
{
    QScreen* screen = NearestScreen(rect);
    if (!screen)
        return rect;
    const QRect area = screen->availableGeometry();
    rect.setWidth(std::min(rect.width(), area.width()));
    rect.setHeight(std::min(rect.height(), area.height()));
    rect.moveLeft(std::clamp(rect.left(), area.left(), area.right() - rect.width() + 1));
    rect.moveTop(std::clamp(rect.top(), area.top(), area.bottom() - rect.height() + 1));
    return rect;
}

int CenteredMessageDlg(const std::u16string& text, int kind, unsigned buttons, bool focusDefault, QWidget* control)
{
    try {
        BuiltMessageBox built = BuildMessageDialog(text, kind, buttons);
        if (!built.box)
            return os::Messages().MessageDialog(text, kind, buttons, 0);
        built.box->adjustSize();
        built.box->setGeometry(CenteredDialogRect(built.box->sizeHint(), control));
        if (focusDefault) {
            for (QAbstractButton* button : built.box->buttons()) {
                auto* push = qobject_cast<QPushButton*>(button);
                if (push && push->isDefault()) {
                    push->setFocus();
                    break;
                }
            }
        }
        return RunMessageBox(built);
    } catch (const std::exception&) {
        return os::Messages().MessageDialog(text, kind, buttons, 0);
    }
}

QRect EnsureRectOnScreen(const QRect& frame)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen->availableGeometry().intersects(frame))
            return frame;
    }
    if (screens.isEmpty())
        return frame;
    const QRect monitor = screens.first()->geometry();
    QRect placed = frame;
    placed.moveTo(monitor.left() + (monitor.width() - frame.width()) / 2,
                  monitor.top() + (monitor.height() - frame.height()) / 2);
    return placed;
}

void EnsureFormOnScreen(QWidget* form)
{
    if (!form)
        return;
    const QRect frame = form->frameGeometry();
    const QRect placed = EnsureRectOnScreen(frame);
    if (placed != frame)
        form->move(placed.topLeft());
}

QRect PlacedFormRect(int left, int top, int width, int height)
{
    // A stored placement is outside data: before any rectangle is built from it, the size is bounded by the
    // largest monitor (no monitor shows more) and the corner by a range far beyond every monitor, so that
    // no sum below can overflow and no size the window system cannot take is ever asked for.
    constexpr int FarAway = 1 << 24;
    int widest = QWIDGETSIZE_MAX;
    int tallest = QWIDGETSIZE_MAX;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.isEmpty()) {
        widest = 1;
        tallest = 1;
        for (QScreen* screen : screens) {
            widest = std::max(widest, screen->availableGeometry().width());
            tallest = std::max(tallest, screen->availableGeometry().height());
        }
    }
    const QRect wanted(std::clamp(left, -FarAway, FarAway), std::clamp(top, -FarAway, FarAway),
                       std::clamp(width, 1, widest), std::clamp(height, 1, tallest));
    return FullyVisibleOnNearestScreen(EnsureRectOnScreen(wanted));
}

int WideTextWidth(QPainter& canvas, const QString& text)
{
    return QFontMetrics(canvas.font()).horizontalAdvance(text);
}

void WideTextRect(QPainter& canvas, const QRect& rect, int x, int y, const QString& text, bool rightToLeft)
{
    if (rightToLeft)
        x += WideTextWidth(canvas, text) + 1;
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    if (canvas.brush().style() != Qt::NoBrush)
        canvas.fillRect(rect, canvas.brush());
    const QFontMetrics metrics(canvas.font());
    // The text's reference point is its top-left corner; right-to-left text ends at x.
    const int left = rightToLeft ? x - metrics.horizontalAdvance(text) - 1 : x;
    canvas.drawText(QPoint(left, y + metrics.ascent()), text);
    canvas.restore();
}

void CanvasTextOut(QPainter& canvas, int x, int y, const QString& text)
{
    const QFontMetrics metrics(canvas.font());
    canvas.drawText(QPoint(x, y + metrics.ascent()), text);
}

void SetSplashBitmap(const QPixmap& bitmap)
{
    SplashBitmap() = bitmap;
}

void DrawCentredBitmap(QPainter& canvas, const QRect& rect)
{
    canvas.fillRect(rect, QColor(255, 128, 0));
    const QPixmap& bitmap = SplashBitmap();
    if (bitmap.isNull())
        return;
    canvas.drawPixmap(rect.left() + (rect.width() - bitmap.width()) / 2,
                      rect.top() + (rect.height() - bitmap.height()) / 2, bitmap);
}

QFont RunTimeDefaultFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(QApplication::font().pointSize());
    font.setBold(true);
    return font;
}

namespace {

constexpr int MinFittedPixels = 9;
// Room a push or tool button's frame leaves around its text.
constexpr int ButtonTextMargin = 6;

// Fits each label's and button's text as the control is polished and as it is shown: a control is often
// polished while it is made, before it has its place and size.
class TFitTextsFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Polish || event->type() == QEvent::Show) && watched->isWidgetType())
            FitText(*static_cast<QWidget*>(watched));
        return false;
    }
};

// Whether the layout, or one of the layouts inside it, places the control.
bool PlacedByLayout(const QLayout* layout, const QWidget& control) {
    if (!layout)
        return false;
    if (layout->indexOf(&control) >= 0)
        return true;
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayoutItem* item = layout->itemAt(i); item && PlacedByLayout(item->layout(), control))
            return true;
    }
    return false;
}

std::function<int(const QWidget&)> TextWidth(const QString& text) {
    return [text](const QWidget& widget) { return widget.fontMetrics().horizontalAdvance(text); };
}

} // namespace

QFont FittedFont(QFont font, int width, int minPixels, const std::function<int(const QFont&)>& needed) {
    if (needed(font) <= width)
        return font;
    font.setBold(false);
    for (int pixels = QFontInfo(font).pixelSize(); pixels > minPixels && needed(font) > width; --pixels)
        font.setPixelSize(pixels - 1);
    return font;
}

void FitFont(QWidget& widget, int width, int minPixels, const std::function<int(const QWidget&)>& needed) {
    if (needed(widget) <= width)
        return;
    // What a widget needs can depend on more than its font (a size hint): each try is measured on the widget.
    widget.setFont(FittedFont(widget.font(), width, minPixels, [&widget, &needed](const QFont& font) {
        widget.setFont(font);
        return needed(widget);
    }));
}

void FitText(QWidget& control) {
    // A control that a layout places grows to its text; only controls placed by pixels are fitted.
    const QWidget* parent = control.parentWidget();
    if (!parent || PlacedByLayout(parent->layout(), control))
        return;
    if (auto* label = qobject_cast<QLabel*>(&control)) {
        if (label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text()))
            return;
        FitFont(*label, label->contentsRect().width() - 2 * label->margin(), MinFittedPixels,
                TextWidth(label->text()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
        if (button->text().isEmpty())
            return;
        if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            FitFont(*button, button->width(), MinFittedPixels, [](const QWidget& w) { return w.sizeHint().width(); });
        else
            FitFont(*button, button->width() - ButtonTextMargin, MinFittedPixels, TextWidth(button->text()));
    }
}

void UseRunTimeDefaultFont() {
    // Tahoma is a narrow face, and the windows are laid out in pixels for it. Where it is not installed the
    // nearest narrow face stands in before the desktop's default, which is wider and would cut texts off.
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans Condensed")});
    QApplication::setFont(RunTimeDefaultFont());
    // One filter for the application object's life; it goes with the application.
    static QPointer<QObject> filter;
    if (!filter) {
        filter = new TFitTextsFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

namespace {

// Calls back on every resize of the widget it watches.
class TResizeWatch final : public QObject {
public:
    TResizeWatch(QObject* parent, std::function<void()> onResize) : QObject(parent), m_onResize(std::move(onResize)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_onResize();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onResize;
};

} // namespace

void OnResize(QWidget& widget, std::function<void()> onResize) {
    widget.installEventFilter(new TResizeWatch(&widget, std::move(onResize)));
}

} // namespace ui
