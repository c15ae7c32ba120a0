/*
 * Implements the floating-point sliders: tick placement, colour blending, painting and input.
 * paintEvent keeps an off-screen image sized to the widget, PaintTo draws the whole control into
 * it, and the result is copied to the screen. The Axes helper lets one drawing routine serve both
 * forms by mapping along/across coordinates to pixels. Mouse and key input both end in SetValue,
 * which rounds, clamps and fires OnChange only on a real change. The track starts at 6 +
 * HalfKnob() and spans Span() pixels; painting, SetFromPosition and the tick offsets all depend on
 * that shared geometry.
 */
#include "widgets/FSliderRT.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/Numeric.h"
#include "widgets/ValueMathRT.h"

namespace widgets {

std::vector<int> FSliderTicks(TMarksType type, double marksStep, int digits, double min, double max, int trackWidth) {
    std::vector<int> ticks;
    // A zero or negative width, equal ends or non-finite ends give no ticks, so nothing below has
    // to handle them.
    if (trackWidth <= 0 || min == max || !std::isfinite(min) || !std::isfinite(max))
        return ticks;
    if (type == TMarksType::mtByNumber) {
        int n = core::SaturatingRound<int>(std::abs(marksStep));
        // Too many ticks for the track falls back to 10.
        if (n > trackWidth / 2)
            n = 10;
        if (n <= 0)
            return ticks;
        for (int i = 0; i <= n; ++i)
            ticks.push_back(core::SaturatingRound<int>(static_cast<double>(i) * trackWidth / n));
        return ticks;
    }
    const double range = std::abs(max - min);
    double s = value::RoundFSlider(std::abs(marksStep), digits);
    if (s == 0)
        s = 1;
    // Widens the step when there would be more ticks than pixels. For a range of 1000 over 100
    // pixels with step 1, s becomes RoundFSlider(20), about 20, giving some 51 ticks.
    if (trackWidth < range / s) {
        s = value::RoundFSlider(2 * range / trackWidth, digits);
        if (s == 0)
            s = 1;
    }
    const double lo = std::min(min, max), hi = std::max(min, max);
    // A track never holds more ticks than it has pixels, whatever the step rounded to.
    const int limit = trackWidth + 2;
    // Starts at the first multiple of s at or above the lower end. The limit also stops the loop
    // if s is tiny against the range.
    for (double k = std::ceil(lo / s); k * s <= hi && static_cast<int>(ticks.size()) < limit; k += 1)
        ticks.push_back(value::OffsetOfValue(k * s, min, max, trackWidth));
    return ticks;
}

ui::TColor FSliderBlend(ui::TColor first, ui::TColor second, double f) {
    // System colours are resolved to RGB first so the channel arithmetic works on real values.
    first = ui::ColorToRGB(first);
    second = ui::ColorToRGB(second);
    f = std::clamp(f, 0.0, 1.0);
    // For example, f = 0.6 with channels 255 and 100 gives trunc(153 + 40) = 193.
    auto ch = [f](int a, int b) { return static_cast<uint8_t>(std::trunc(f * a + (1 - f) * b)); };
    return ui::RGB(ch(ui::GetRValue(first), ui::GetRValue(second)), ch(ui::GetGValue(first), ui::GetGValue(second)),
                   ch(ui::GetBValue(first), ui::GetBValue(second)));
}

namespace {

// X mixed with a part of Y: "X blended p with Y".
ui::TColor Mix(ui::TColor x, ui::TColor y, double part) {
    // The arguments are swapped so that part is the weight of y: Mix(c, clBlack, 0.6) is 60%
    // black.
    return FSliderBlend(y, x, part);
}

// Painting runs along the track and across it; the vertical slider turns the picture so that the along
// axis runs upwards (along a is row extent - a) and the across axis runs left to right.
struct Axes {
    bool vertical;
    int extent; // the control's height for the vertical form

    // For the vertical form, along a maps to row extent - a, so a larger a lies higher on screen.
    QPoint P(int a, int c) const { return vertical ? QPoint(c, extent - a) : QPoint(a, c); }
    ui::TRect R(int a0, int c0, int a1, int c1) const {
        // The +1 keeps the right/bottom edge exclusive after flipping. With extent 150 and a from
        // 6 to 8, the rect covers rows 143 and 144, which are P(7) and P(6).
        return vertical ? ui::Rect(c0, extent - a1 + 1, c1, extent - a0 + 1) : ui::Rect(a0, c0, a1, c1);
    }
    void Line(ui::TCanvas& canvas, int a0, int c0, int a1, int c1) const {
        const QPoint from = P(a0, c0), to = P(a1, c1);
        canvas.MoveTo(from.x(), from.y());
        canvas.LineTo(to.x(), to.y());
    }
};

} // namespace

TFHSlider::TFHSlider(QWidget* parent) : QWidget(parent) {
    // The widget needs no background erase because paintEvent always covers it with the full
    // image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    resize(150, 35);
}

void TFHSlider::SetBarSize(int value) {
    m_barSize = value;
    update();
}
void TFHSlider::SetBarColor(ui::TColor value) {
    m_barColor = value;
    update();
}
void TFHSlider::SetBevel(TFBevel value) {
    m_bevel = value;
    update();
}
void TFHSlider::SetDigits(int value) {
    // The comparison is made before clamping. The fine step for Shift+arrow follows the new digit
    // count, but the increment is not re-rounded.
    if (value == m_digits)
        return;
    m_digits = value::ClampDigits(value);
    m_fineStep = value::FineStep(m_digits);
    update();
}
void TFHSlider::SetIncrement(double value) {
    double r = value::RoundFSlider(value, m_digits);
    // A step that rounds to zero is replaced by the smallest one for the digit count, so arrow
    // keys don't get a zero step.
    if (r == 0)
        r = value::SmallestIncrement(m_digits);
    m_increment = r;
}
void TFHSlider::SetKnobColor(ui::TColor value) {
    if (value == m_knobColor)
        return;
    m_knobColor = value;
    update();
}
void TFHSlider::SetKnobLSize(int value) {
    m_knobLSize = value;
    update();
}
void TFHSlider::SetKnobPSize(int value) {
    m_knobPSize = value;
    update();
}
void TFHSlider::SetKnobType(TKnobType value) {
    m_knobType = value;
    update();
}
void TFHSlider::SetMarksColor(ui::TColor value) {
    if (value == m_marksColor)
        return;
    m_marksColor = value;
    update();
}
void TFHSlider::SetMarksPlace(TMarksPlace value) {
    m_marksPlace = value;
    update();
}
void TFHSlider::SetMarksType(TMarksType value) {
    m_marksType = value;
    update();
}
void TFHSlider::SetMarksStep(double value) {
    m_marksStep = value;
    update();
}
void TFHSlider::SetMax(double value) {
    m_max = value;
    update();
}
void TFHSlider::SetMin(double value) {
    m_min = value;
    update();
}
void TFHSlider::SetColor(ui::TColor value) {
    m_color = value;
    update();
}

void TFHSlider::SetValue(double value) {
    // Rounds first, then clamps. With one digit, 12.34 becomes 12.3; with Max 10 it becomes 10.
    double r = value::RoundFSlider(value, m_digits);
    if (r > m_max)
        r = m_max;
    else if (r < m_min)
        r = m_min;
    // Returning here keeps OnChange and the accessible text from firing when nothing changed.
    if (r == m_value)
        return;
    m_value = r;
    setAccessibleDescription(QString::fromStdString(value::FormatValue(m_value, std::max(m_digits, 0))));
    Fire(OnChange);
    update();
}

int TFHSlider::Span() const {
    const int along = m_vertical ? height() : width();
    // 13 is the 6-pixel margin before the track plus 7 after it. A 150-pixel control with a
    // 15-pixel knob gives 150 - 13 - 14 = 123.
    return along - 13 - 2 * HalfKnob();
}

void TFHSlider::SetFromPosition(int x, int) {
    const int h = HalfKnob();
    const int span = Span();
    // x = 6 + h maps to Min and x = 6 + h + span maps to Max; positions beyond the ends are
    // clamped by SetValue. With Min 0, Max 100, h 7 and span 123, x = 74 gives about 49.6 before
    // rounding.
    const double v = span > 0 ? (m_max - m_min) * (x - (6 + h)) / span + m_min : m_min;
    SetValue(value::RoundFSlider(v, m_digits));
    // Fires even when the value did not change.
    Fire(OnUserClick);
}

// Draws background, bevel, focus frame, bar, ticks, side areas and knob in that order. Each owner
// hook runs right after its part, so the owner paints over it.
void TFHSlider::PaintTo(QImage& picture) {
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    const int width = picture.width();
    const int height = picture.height();
    canvas.FillRect(ui::Rect(0, 0, width, height), m_color);
    ui::TRect client = ui::Rect(0, 0, width, height);
    if (m_bevel == TFBevel::bvLowered)
        canvas.DrawEdge(client, ui::BDR_SUNKENOUTER, ui::BF_RECT);
    else if (m_bevel == TFBevel::bvRaised)
        canvas.DrawEdge(client, ui::BDR_RAISEDINNER, ui::BF_RECT);
    ui::TRect focus = ui::Rect(2, 2, width - 2, height - 2);
    if (hasFocus())
        canvas.DrawFocusRect(focus);

    const Axes ax{m_vertical, height};
    const int along = m_vertical ? height : width;
    const int across = m_vertical ? width : height;
    // The inner area along and across the track.
    const int a0 = 6, a1 = along - 8, c0 = 4, c1 = across - 6;
    const int h = HalfKnob();
    const int bandHeight = m_knobPSize + 4;
    int bandTop;
    // The band moves to the far side from where the marks go, leaving 4 pixels for the ticks on
    // the marked side.
    switch (m_marksPlace) {
    case TMarksPlace::mpLeftTop:
        bandTop = c1 - m_knobPSize - 4;
        break;
    case TMarksPlace::mpRightBottom:
        bandTop = c0;
        break;
    default:
        bandTop = (across - m_knobPSize - 4) / 2;
        break;
    }
    const int bandBottom = bandTop + bandHeight;

    // The bar, centred on the band.
    const int barTop = bandTop + (bandHeight - m_barSize) / 2;
    const int barBottom = barTop + m_barSize;
    const int barStart = a0 + h, barEnd = a1 - h;
    const ui::TRect bar = ax.R(barStart, barTop, barEnd, barBottom);
    canvas.FillRect(bar, m_barColor);
    // The darker top/left and lighter bottom/right edges give the bar a sunken look.
    const ui::TColor dark = Mix(m_color, ui::clBlack, 0.6);
    const ui::TColor light = Mix(m_color, ui::clWhite, 0.6);
    canvas.Pen.Color = dark;
    ax.Line(canvas, barStart, barBottom - 1, barStart, barTop);
    ax.Line(canvas, barStart, barTop, barEnd, barTop);
    canvas.Pen.Color = light;
    ax.Line(canvas, barEnd - 1, barTop, barEnd - 1, barBottom - 1);
    ax.Line(canvas, barEnd - 1, barBottom - 1, barStart - 1, barBottom - 1);
    if (OnPaintBar)
        OnPaintBar(this, canvas, bar);

    const int trackStart = 6 + h;
    const int trackWidth = Span();
    // Ticks drawn in the background colour would be invisible, so they are skipped.
    if (ui::ColorToRGB(m_marksColor) != ui::ColorToRGB(m_color)) {
        canvas.Pen.Color = m_marksColor;
        const bool top = m_marksPlace != TMarksPlace::mpRightBottom;
        const bool bottom = m_marksPlace != TMarksPlace::mpLeftTop;
        for (int offset : FSliderTicks(m_marksType, m_marksStep, m_digits, m_min, m_max, trackWidth)) {
            const int a = trackStart + offset;
            if (top)
                ax.Line(canvas, a, bandTop - 4, a, bandTop);
            if (bottom)
                ax.Line(canvas, a, bandBottom, a, bandBottom + 4);
        }
    }

    if (OnPaintLTArea)
        OnPaintLTArea(this, canvas, ax.R(barStart, c0, barStart + trackWidth + 1, barTop));
    if (OnPaintRBArea)
        OnPaintRBArea(this, canvas, ax.R(barStart, barBottom, barStart + trackWidth + 1, c1));

    // A disabled slider draws no knob and reports an empty KnobRect.
    m_knobRect = {};
    if (!isEnabled())
        return;
    const int offset = value::ScaledOffsetOfValue(m_value, m_min, m_max, trackWidth);
    const int k0 = trackStart - h + offset;
    // Clearing the low bit and adding one makes the knob length odd, so 15 stays 15 and 16 becomes
    // 17. Since k0 = 6 + offset, the centre pixel falls on trackStart + offset.
    const int k1 = k0 + (m_knobLSize & ~1) + 1;
    const int kc0 = bandTop + 2, kc1 = bandBottom - 2;
    const int centre = k0 + (k1 - k0) / 2;
    m_knobRect = ax.R(k0, kc0, k1, kc1);
    const ui::TColor knob = ui::ColorToRGB(m_knobColor);
    switch (m_knobType) {
    case TKnobType::ktGradient: {
        // At least 1 avoids a division by zero on a tiny knob. t runs from about -1 to 1, shading
        // from up to 50% black on one side to up to 50% white on the other.
        const double half = std::max(1.0, (k1 - k0) / 2.0);
        for (int a = k0 + 1; a < k1 - 1; ++a) {
            const double t = (a - centre) / half;
            const ui::TColor c = t < 0 ? Mix(knob, ui::clBlack, 0.5 * -t) : Mix(knob, ui::clWhite, 0.5 * t);
            canvas.Pen.Color = c;
            ax.Line(canvas, a, kc0 + 1, a, kc1 - 1);
        }
        canvas.Pen.Color = Mix(knob, ui::clWhite, 0.4);
        ax.Line(canvas, k0, kc0, k1, kc0);
        canvas.Pen.Color = Mix(knob, ui::clBlack, 0.6);
        ax.Line(canvas, k0, kc1 - 1, k1, kc1 - 1);
        canvas.Pen.Color = Mix(knob, ui::clBlack, 0.3);
        ax.Line(canvas, k0, kc0 + 1, k0, kc1 - 1);
        ax.Line(canvas, k1 - 1, kc0 + 1, k1 - 1, kc1 - 1);
        canvas.Pen.Color = m_marksColor;
        ax.Line(canvas, centre, kc0 + 1, centre, kc1 - 1);
        break;
    }
    case TKnobType::ktRect: {
        canvas.FillRect(ax.R(k0, kc0, k1, kc1), knob);
        canvas.Pen.Color = ui::clBtnHighlight;
        ax.Line(canvas, k0, kc1 - 1, k0, kc0);
        ax.Line(canvas, k0, kc0, k1, kc0);
        canvas.Pen.Color = ui::clBlack;
        ax.Line(canvas, k1 - 1, kc0, k1 - 1, kc1 - 1);
        ax.Line(canvas, k1 - 1, kc1 - 1, k0 - 1, kc1 - 1);
        canvas.Pen.Color = Mix(knob, ui::clBlack, 0.7);
        ax.Line(canvas, k1 - 2, kc0 + 1, k1 - 2, kc1 - 2);
        ax.Line(canvas, k1 - 2, kc1 - 2, k0, kc1 - 2);
        canvas.Pen.Color = m_marksColor;
        ax.Line(canvas, centre, kc0 + 2, centre, kc1 - 2);
        break;
    }
    case TKnobType::ktArrowLT:
    case TKnobType::ktArrowRB: {
        const bool up = m_knobType == TKnobType::ktArrowLT;
        const int last = k1 - 1;
        // The sides slope over half the knob length, giving a pentagon with 45-degree shoulders
        // whose tip points away from the base.
        const int slope = (last - k0) / 2;
        const int tip = up ? kc0 : kc1 - 1;
        const int shoulder = up ? kc0 + slope : kc1 - 1 - slope;
        const int base = up ? kc1 - 1 : kc0;
        const std::array<QPoint, 5> shape = {ax.P(centre, tip), ax.P(last, shoulder), ax.P(last, base), ax.P(k0, base),
                                             ax.P(k0, shoulder)};
        canvas.Brush.Color = knob;
        canvas.Pen.Color = ui::clBlack;
        canvas.Polygon(shape);
        canvas.Pen.Color = ui::clBtnHighlight;
        const int in = up ? 1 : -1;
        ax.Line(canvas, k0 + 1, base - in, k0 + 1, shoulder);
        ax.Line(canvas, k0 + 1, shoulder, centre, tip + in);
        canvas.Pen.Color = Mix(knob, ui::clBlack, 0.7);
        ax.Line(canvas, last - 1, base - in, last - 1, shoulder);
        ax.Line(canvas, last - 1, shoulder, centre, tip + in);
        const QPoint apex = ax.P(centre, tip);
        // The tip pixel is marked in the marks colour, like the centre line of the other knob
        // shapes.
        canvas.SetPixel(apex.x(), apex.y(), m_marksColor);
        break;
    }
    case TKnobType::ktNone:
        break;
    }
    if (OnPaintKnob)
        OnPaintKnob(this, canvas, m_knobRect);
}

void TFHSlider::paintEvent(QPaintEvent*) {
    // The image is reallocated only when the size changes. expandedTo keeps it at least 1x1 for a
    // zero-sized widget.
    if (m_picture.size() != size())
        m_picture = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    PaintTo(m_picture);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TFHSlider::mousePressEvent(QMouseEvent* event) {
    // Any button press takes focus, but only the left button on an enabled slider starts a drag.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    m_dragging = true;
    // OnStartScroll fires before the first value is taken from the press position.
    Fire(OnStartScroll);
    const QPoint p = event->position().toPoint();
    SetFromPosition(p.x(), p.y());
}

void TFHSlider::mouseMoveEvent(QMouseEvent* event) {
    // Moves outside a drag are ignored.
    if (!m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    SetFromPosition(p.x(), p.y());
}

void TFHSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    // The release position is applied before the drag ends and OnEndScroll fires.
    SetFromPosition(p.x(), p.y());
    m_dragging = false;
    Fire(OnEndScroll);
}

void TFHSlider::keyPressEvent(QKeyEvent* event) {
    if (!isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Shift selects the fine step. Up and Right both raise the value, in the vertical form too.
    const double step = (event->modifiers() & Qt::ShiftModifier) ? m_fineStep : m_increment;
    switch (event->key()) {
    case Qt::Key_End:
        SetValue(m_max);
        break;
    case Qt::Key_Home:
        SetValue(m_min);
        break;
    case Qt::Key_Up:
    case Qt::Key_Right:
        SetValue(m_value + step);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        SetValue(m_value - step);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Fires for every handled key, even one that leaves the value unchanged at a bound.
    Fire(OnUserClick);
}

void TFHSlider::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repaints so the focus frame appears or disappears.
    update();
}

void TFHSlider::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TFHSlider::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The knob is hidden while disabled, so an enable change needs a repaint.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
}

TFVSlider::TFVSlider(QWidget* parent) : TFHSlider(parent) {
    // The flag makes Span and PaintTo measure along the height and flip the picture.
    m_vertical = true;
    resize(35, 150);
}

void TFVSlider::SetFromPosition(int, int y) {
    const int h = HalfKnob();
    const int span = Span();
    // The mirror of the horizontal mapping: y = height - 6 - h gives Min, and y decreases by span
    // to reach Max, matching the row extent - a used when painting.
    const double v = span > 0 ? (Max() - Min()) * ((height() - 6 - h) - y) / span + Min() : Min();
    SetValue(value::RoundFSlider(v, Digits()));
    Fire(OnUserClick);
}

} // namespace widgets
