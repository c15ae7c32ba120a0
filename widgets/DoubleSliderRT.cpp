/*
 * TDoubleSlider is a range slider with one or two handles on a horizontal track, with optional
 * caption, value digits, default ticks and a caption menu. PaintTo draws into the cached image
 * m_picture and also stores m_captionRect and m_trackRect, which XOf and the mouse handlers rely
 * on; paintEvent and mousePressEvent run Layout first, so these rects match the current size.
 * Setters store raw values while getters return them snapped to m_smallStep. A left press chooses
 * a drag mode, moves change the selection absolutely or by pixel deltas, and a right press on the
 * track restores the defaults.
 */
#include "widgets/DoubleSliderRT.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>

#include "widgets/ValueMathRT.h"
#include "widgets/WideHint.h"

namespace widgets {

// The whole image is copied on every paint, so the widget is marked opaque; the digits use a
// 7-point copy of the widget font.
TDoubleSlider::TDoubleSlider(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_digitsFont = font();
    m_digitsFont.setPointSize(7);
    resize(220, 40);
}

// The accessible description reads "low - high", or only the low value when a single value is
// shown; both are snapped and formatted with m_digits decimals.
void TDoubleSlider::DescribeSelection() {
    QString text = QString::fromStdString(value::FormatFixed(SelMin(), m_digits));
    if (!m_onlyOneValue)
        text += QStringLiteral(" - ") + QString::fromStdString(value::FormatFixed(SelMax(), m_digits));
    setAccessibleDescription(text);
}

// Every value getter goes through this, so the stored fields keep what was set and are snapped
// only when read.
float TDoubleSlider::Snap(float x) const {
    return value::SnapRangeSlider(x, m_smallStep);
}

float TDoubleSlider::Min() const {
    return Snap(m_min);
}
void TDoubleSlider::SetMin(float value) {
    m_min = value;
    update();
}
float TDoubleSlider::Max() const {
    return Snap(m_max);
}
void TDoubleSlider::SetMax(float value) {
    m_max = value;
    update();
}
float TDoubleSlider::SelMin() const {
    return Snap(m_selMin);
}
void TDoubleSlider::SetSelMin(float value) {
    m_selMin = value;
    DescribeSelection();
    update();
}
float TDoubleSlider::SelMax() const {
    // With a single value, SelMax follows SelMin and m_selMax is ignored.
    return m_onlyOneValue ? SelMin() : Snap(m_selMax);
}
void TDoubleSlider::SetSelMax(float value) {
    m_selMax = value;
    DescribeSelection();
    update();
}
float TDoubleSlider::DefMin() const {
    return Snap(m_defMin);
}
void TDoubleSlider::SetDefMin(float value) {
    m_defMin = value;
    update();
}
float TDoubleSlider::DefMax() const {
    return Snap(m_defMax);
}
void TDoubleSlider::SetDefMax(float value) {
    m_defMax = value;
    update();
}

void TDoubleSlider::SetDigits(int value) {
    m_digits = value;
    update();
}
void TDoubleSlider::SetBorderSpace(int value) {
    m_borderSpace = value;
    update();
}
void TDoubleSlider::SetBottomBevel(bool value) {
    m_bottomBevel = value;
    update();
}
void TDoubleSlider::SetDigitsFont(const QFont& font) {
    m_digitsFont = font;
    update();
}
void TDoubleSlider::SetCaptionPos(TCaptionPos value) {
    m_captionPos = value;
    update();
}
void TDoubleSlider::SetOnlyOneValue(bool value) {
    m_onlyOneValue = value;
    update();
}
void TDoubleSlider::SetCaptionWidth(int value) {
    // The caption width only moves the track in the cpLeft layout, so other layouts skip the
    // repaint.
    m_captionWidth = value;
    if (m_captionPos == TCaptionPos::cpLeft)
        update();
}
void TDoubleSlider::SetColorMin(ui::TColor value) {
    m_colorMin = value;
    update();
}
void TDoubleSlider::SetColorMax(ui::TColor value) {
    m_colorMax = value;
    update();
}
void TDoubleSlider::SetInversePaint(bool value) {
    m_inversePaint = value;
    update();
}
void TDoubleSlider::SetCaption(const QString& value) {
    if (value == m_caption)
        return;
    m_caption = value;
    setAccessibleName(value);
    update();
}
void TDoubleSlider::SetTransCaption(const QString& value) {
    m_transCaption = value;
    update();
}
void TDoubleSlider::SetHint(const QString& value) {
    m_hint = value;
    // The hint is stored and also registered as the widget's wide hint; event() passes hint events
    // to HandleHintEvent.
    SetWideHint(this, value);
}
void TDoubleSlider::SetColor(ui::TColor value) {
    m_color = value;
    update();
}
QMenu* TDoubleSlider::CaptionMenu() const {
    return m_captionMenu;
}
void TDoubleSlider::SetCaptionMenu(QMenu* menu) {
    m_captionMenu = menu;
    update();
}

bool TDoubleSlider::event(QEvent* event) {
    // A hint event that the wide hint consumes returns true here, before QWidget's own handling
    // sees it.
    if (HandleHintEvent(this, event))
        return true;
    return QWidget::event(event);
}

void TDoubleSlider::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        update();
}

// Maps a value to a pixel column between the track's left and right border spaces; the scaled
// width excludes both margins.
int TDoubleSlider::XOf(float v) const {
    const int w = m_trackRect.Width() - 2 * m_borderSpace;
    return m_trackRect.Left + m_borderSpace + value::ScaledOffsetOfValue(v, Min(), Max(), w);
}

// The image is reallocated only when the size changes but repainted every time; a null image from
// a zero size is skipped.
void TDoubleSlider::Layout() {
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_RGB32);
    if (!m_picture.isNull())
        PaintTo(m_picture);
}

void TDoubleSlider::paintEvent(QPaintEvent*) {
    Layout();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TDoubleSlider::PaintTo(QImage& picture) {
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    const int width = picture.width();
    const int height = picture.height();
    canvas.FillRect(ui::Rect(0, 0, width, height), m_color);
    const bool enabled = isEnabled();

    auto drawCaption = [&](int x, int y) {
        canvas.CaptionOut(x, y, m_caption, enabled, ui::QColorToColor(palette().color(QPalette::WindowText)));
    };
    // An empty caption is measured as a space, so text.height() still gives a line height while
    // textWidth stays 0.
    const QSize text = canvas.TextExtent(m_caption.isEmpty() ? QStringLiteral(" ") : m_caption);
    const int textWidth = m_caption.isEmpty() ? 0 : text.width();
    m_captionRect = {};
    // For cpTop at height 40, the track starts at y 20 and the caption's top sits 2 pixels plus a
    // line height above that. cpLeft draws the caption at (5, 5) with the track from
    // m_captionWidth at y 7. cpNone gives the track the full width from y 5.
    switch (m_captionPos) {
    case TCaptionPos::cpTop: {
        const int x = (width - textWidth) / 2;
        const int y = height / 2 - 2 - text.height();
        drawCaption(x, y);
        m_captionRect = ui::Rect(x, y, x + textWidth, y + text.height());
        m_trackRect = ui::Rect(0, height / 2, width, height);
        break;
    }
    case TCaptionPos::cpLeft:
        drawCaption(5, 5);
        m_captionRect = ui::Rect(5, 5, 5 + textWidth, 5 + text.height());
        m_trackRect = ui::Rect(m_captionWidth, 7, width, height);
        break;
    case TCaptionPos::cpNone:
        m_trackRect = ui::Rect(0, 5, width, height);
        break;
    }
    // Draws a small downward arrow after the caption: row i runs from x + i to x + 5 - i, giving
    // rows 6, 4 and 2 pixels long. The caption rect is then widened to x + 4, so a press on the
    // arrow counts as a press on the caption.
    if (m_captionMenu && m_captionPos != TCaptionPos::cpNone) {
        const int x = m_captionRect.Right + (textWidth ? 5 : 2);
        const int m = m_captionRect.Top + text.height() / 2;
        canvas.Pen.Color = enabled ? ui::clBtnText : ui::clBtnShadow;
        for (int i = 0; i < 3; ++i) {
            canvas.MoveTo(x + i, m - 1 + i);
            canvas.LineTo(x + 5 - i, m - 1 + i);
        }
        m_captionRect.Right = x + 2 + 2;
    }

    const int L = m_trackRect.Left, T = m_trackRect.Top, R = m_trackRect.Right, B = m_trackRect.Bottom;
    // The values are ordered here because a slider that can invert may hold SelMin above SelMax.
    const float lo = std::min(SelMin(), SelMax());
    const float hi = std::max(SelMin(), SelMax());
    if (enabled) {
        canvas.Font = m_digitsFont;
        canvas.FontColor = ui::QColorToColor(palette().color(QPalette::WindowText));
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        // The low value is right-aligned in the left margin, ending 10 pixels before the track
        // line starts; the high value is left-aligned in the right margin, starting 10 pixels
        // after it ends.
        ui::TRect left = ui::Rect(L, T, L + m_borderSpace - 10, B);
        canvas.DrawText(QString::fromStdString(value::FormatFixed(lo, m_digits)), left,
                        ui::DT_RIGHT | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
        if (!m_onlyOneValue) {
            ui::TRect right = ui::Rect(R - m_borderSpace + 10, T, R, B);
            canvas.DrawText(QString::fromStdString(value::FormatFixed(hi, m_digits)), right,
                            ui::DT_LEFT | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
        }
        canvas.Brush.Style = ui::TBrushStyle::Solid;
        canvas.Font = font();
    }

    canvas.Pen.Color = ui::clBtnShadow;
    canvas.MoveTo(L + m_borderSpace, T);
    canvas.LineTo(R - m_borderSpace + 1, T);

    if (enabled) {
        if (m_enableDefault) {
            // Each default value gets a 2-pixel tick just above the track line; a single-value
            // slider gets only the first.
            for (int x : {XOf(DefMin()), XOf(DefMax())}) {
                canvas.MoveTo(x, T - 2);
                canvas.LineTo(x, T);
                if (m_onlyOneValue)
                    break;
            }
        }
        if (!m_onlyOneValue) {
            const QColor base = ui::ColorToQColor(m_color);
            // The selection band is the background darkened to nine tenths per channel in integer
            // steps; for example, 240 becomes 216.
            const ui::TColor band =
                ui::RGB(static_cast<uint8_t>(base.red() * 9 / 10), static_cast<uint8_t>(base.green() * 9 / 10),
                        static_cast<uint8_t>(base.blue() * 9 / 10));
            const int xMin = XOf(SelMin()), xMax = XOf(SelMax());
            // When exactly one of Inverted() and m_inversePaint is true, the two parts outside the
            // handles are shaded instead of the span between them.
            if (Inverted() != m_inversePaint) {
                canvas.FillRect(ui::Rect(L + m_borderSpace, T + 1, std::min(xMin, xMax), T + 10), band);
                canvas.FillRect(ui::Rect(std::max(xMin, xMax), T + 1, R - m_borderSpace + 1, T + 10), band);
            } else {
                canvas.FillRect(ui::Rect(std::min(xMin, xMax), T + 1, std::max(xMin, xMax), T + 10), band);
            }
        }
        canvas.Pen.Color = ui::clBtnText;
        if (m_onlyOneValue) {
            const int h = XOf(SelMin());
            // A single handle is an upward triangle 10 pixels wide, centred on its value. In the
            // pair, the low handle lies to the left of its column and the high handle to the
            // right, so equal values still show both.
            const std::array<QPoint, 3> handle = {QPoint(h + 5, T + 6), QPoint(h - 5, T + 6), QPoint(h, T + 1)};
            canvas.Brush.Color = m_colorMin;
            canvas.Polygon(handle);
        } else {
            int h = XOf(SelMin());
            const std::array<QPoint, 3> low = {QPoint(h, T + 9), QPoint(h - 8, T + 9), QPoint(h, T + 1)};
            canvas.Brush.Color = m_colorMin;
            canvas.Polygon(low);
            h = XOf(SelMax());
            const std::array<QPoint, 3> high = {QPoint(h, T + 9), QPoint(h + 8, T + 9), QPoint(h, T + 1)};
            canvas.Brush.Color = m_colorMax;
            canvas.Polygon(high);
        }
    }
    if (m_bottomBevel)
        canvas.BottomBevel(width, height);
}

void TDoubleSlider::mousePressEvent(QMouseEvent* event) {
    // The rects used for hit-testing come from the last PaintTo, so they are refreshed when the
    // size has changed since then.
    if (m_picture.size() != size())
        Layout();
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    if (event->button() == Qt::RightButton) {
        // A right press inside the track resets the selection to the snapped defaults and fires
        // OnUserClick; a right press anywhere else does nothing.
        if (m_enableDefault && m_trackRect.Contains(x, y)) {
            m_selMin = DefMin();
            m_selMax = DefMax();
            DescribeSelection();
            update();
            Fire(OnUserClick);
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_dragMode = 0;
    m_lastX = x;
    if (m_captionMenu && m_captionPos != TCaptionPos::cpNone && m_captionRect.Contains(x, y)) {
        QMenu* menu = m_captionMenu;
        // m_captionMenuCaller stays true while the menu is open. The one-shot aboutToHide
        // connection clears it, and the QPointer check skips that if the slider has been destroyed
        // meanwhile. popup returns at once without waiting for the menu.
        m_captionMenuCaller = true;
        Fire(OnCaptionMenu);
        QPointer<TDoubleSlider> self(this);
        QObject::connect(
            menu, &QMenu::aboutToHide, this,
            [self] {
                if (self)
                    self->m_captionMenuCaller = false;
            },
            Qt::SingleShotConnection);
        menu->popup(mapToGlobal(QPoint(m_captionRect.Left, m_captionRect.Bottom)));
        return;
    }
    const bool relative = event->modifiers() & Qt::ShiftModifier;
    const int dLow = x - XOf(SelMin());
    const int dHigh = x - XOf(SelMax());
    // The low handle's zone runs from 8 pixels left of its column to the column itself, and the
    // high handle's zone runs from its column to 8 pixels right of it; the low handle is tested
    // first and wins where both apply. For example, with both at x 100, a press at 95 picks low
    // (dLow -5) and a press at 103 picks high (dHigh 3). With a single value, any press drags.
    // Shift gives the relative modes ±2.
    if (m_onlyOneValue || (dLow >= -8 && dLow < 1))
        m_dragMode = relative ? -2 : -1;
    else if (dHigh >= 0 && dHigh <= 8)
        m_dragMode = relative ? 2 : 1;
}

void TDoubleSlider::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragMode == 0)
        return;
    const int x = event->position().toPoint().x();
    const bool high = m_dragMode > 0;
    // A drag also turns relative if Shift is pressed partway through.
    const bool relative = std::abs(m_dragMode) == 2 || (event->modifiers() & Qt::ShiftModifier);
    if (relative) {
        // Each pixel of motion since the last event moves the value by m_smallStep. Both ends are
        // then clamped to the range, with lo and hi ordered in case Min exceeds Max.
        const float delta = static_cast<float>(x - m_lastX) * m_smallStep;
        if (high)
            m_selMax = SelMax() + delta;
        else
            m_selMin = SelMin() + delta;
        const float lo = std::min(Min(), Max()), hi = std::max(Min(), Max());
        m_selMin = std::clamp(m_selMin, lo, hi);
        m_selMax = std::clamp(m_selMax, lo, hi);
    } else {
        const int w = m_trackRect.Width() - 2 * m_borderSpace;
        // The pointer's fraction across the track, clamped to 0 to 1, picks the value; a track
        // with no width gives Min. For example, with w 160 and the pointer 40 pixels in, f is
        // 0.25, which gives 25 on a range from 0 to 100.
        const double f = w > 0 ? std::clamp(double(x - m_trackRect.Left - m_borderSpace) / w, 0.0, 1.0) : 0.0;
        const float g = static_cast<float>(Min() + (Max() - Min()) * f);
        if (high) {
            m_selMax = g;
            // Without m_canInvert, dragging one handle past the other pushes the other along with
            // it.
            if (!m_canInvert && SelMin() > SelMax())
                m_selMin = m_selMax;
        } else {
            m_selMin = g;
            if (!m_canInvert && Snap(m_selMax) < SelMin())
                m_selMax = m_selMin;
        }
    }
    // Keeping the last x makes each relative step count only the motion since the previous event.
    m_lastX = x;
    DescribeSelection();
    // OnUserClick fires on every move during a drag, whether or not the snapped value changed.
    Fire(OnUserClick);
    update();
}

void TDoubleSlider::mouseReleaseEvent(QMouseEvent* event) {
    // Only releasing the left button ends the drag.
    if (event->button() == Qt::LeftButton)
        m_dragMode = 0;
}

} // namespace widgets
