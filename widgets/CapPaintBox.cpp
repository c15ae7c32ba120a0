/*
 * TCapPaintBox paints a gradient one pixel line at a time, taking each line's colour from
 * LineColor, then optionally adds a one-pixel bevel, runs OnPaint and draws the caption. Each
 * setter returns early when the value is unchanged, so setting the same value causes no repaint.
 * The caption also serves as the accessible name.
 */
#include "widgets/CapPaintBox.h"

#include <QEvent>

#include <cmath>

namespace widgets {

TCapPaintBox::TCapPaintBox(QWidget* parent) : TPaintedControl(parent) {}

void TCapPaintBox::SetCaption(const QString& caption) {
    if (caption == m_caption)
        return;
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

void TCapPaintBox::SetColorStart(ui::TColor color) {
    if (color == m_colorStart)
        return;
    m_colorStart = color;
    update();
}

void TCapPaintBox::SetColorEnd(ui::TColor color) {
    if (color == m_colorEnd)
        return;
    m_colorEnd = color;
    update();
}

void TCapPaintBox::SetBeveled(bool beveled) {
    if (beveled == m_beveled)
        return;
    m_beveled = beveled;
    update();
}

void TCapPaintBox::SetVectical(bool vertical) {
    if (vertical == m_vertical)
        return;
    m_vertical = vertical;
    update();
}

void TCapPaintBox::SetDual(bool dual) {
    if (dual == m_dual)
        return;
    m_dual = dual;
    update();
}

// Both colours are converted to RGB first, so system colours blend by their actual channels. t
// runs i / (n - 1) from 0 to 1; in dual mode it is doubled and folded back. For n = 5 this gives t
// = 0, 0.5, 1, 0.5, 0, so both ends take the start colour and the middle takes the end colour.
ui::TColor TCapPaintBox::LineColor(int i, int n) const {
    const ui::TColor start = ui::ColorToRGB(m_colorStart);
    const ui::TColor end = ui::ColorToRGB(m_colorEnd);
    // A single line has no run to spread over: it is the start colour.
    double t = n > 1 ? double(i) / (n - 1) : 0.0;
    if (m_dual) {
        t *= 2;
        if (t > 1)
            t = 2 - t;
    }
    // Each channel is rounded to the nearest integer; under the default rounding mode a half
    // rounds to even. For example, 255 to 192 at t = 0.5 gives 223.5, which becomes 224.
    auto channel = [t](int s, int e) { return uint8_t(std::nearbyint(s + (e - s) * t)); };
    return ui::RGB(channel(ui::GetRValue(start), ui::GetRValue(end)), channel(ui::GetGValue(start), ui::GetGValue(end)),
                   channel(ui::GetBValue(start), ui::GetBValue(end)));
}

void TCapPaintBox::Paint(ui::TCanvas& canvas) {
    const int w = width();
    const int h = height();
    // A zero width draws nothing. A zero height in vertical mode gives n = 0 and skips the
    // gradient loop.
    if (w <= 0)
        return;
    const int n = m_vertical ? h : w;
    for (int i = 0; i < n; ++i) {
        const ui::TColor colour = LineColor(i, n);
        if (m_vertical)
            canvas.FillRect(ui::Rect(0, i, w, i + 1), colour);
        else
            canvas.FillRect(ui::Rect(i, 0, i + 1, h), colour);
    }
    // The bevel sits over the gradient: highlight on the left column and top row, shadow on the
    // bottom row and right column.
    if (m_beveled) {
        canvas.FillRect(ui::Rect(0, 0, 1, h), ui::clBtnHighlight);
        canvas.FillRect(ui::Rect(0, 0, w, 1), ui::clBtnHighlight);
        canvas.FillRect(ui::Rect(0, h - 1, w, h), ui::clBtnShadow);
        canvas.FillRect(ui::Rect(w - 1, 0, w, h), ui::clBtnShadow);
    }
    if (OnPaint)
        OnPaint(canvas);
    // A caption of only whitespace is not drawn. The text is drawn at x = 2 and centred vertically
    // using the height of a sample with both an ascender and a descender.
    if (!m_caption.trimmed().isEmpty()) {
        canvas.Font = font();
        canvas.FontColor = ui::QColorToColor(palette().color(QPalette::WindowText));
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        canvas.TextOut(2, (h - canvas.TextHeight(QStringLiteral("Iq"))) / 2, m_caption);
    }
}

void TCapPaintBox::changeEvent(QEvent* event) {
    TPaintedControl::changeEvent(event);
    // The caption is drawn in font(), so a font change needs a repaint.
    if (event->type() == QEvent::FontChange)
        update();
}

} // namespace widgets
