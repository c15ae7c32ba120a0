/*
 * Draws a read-only labelled value: a caption at the left and a sunken box holding a text. Every
 * setter stores one field and calls update(). Paint rebuilds the whole picture from those fields
 * on each repaint. The caption fills the first m_captionWidth pixels. The box runs from there to
 * the right edge less m_boxOffs, and from m_boxTop down m_boxHeight rows. Both texts share one
 * baseline, centred on the box. changeEvent repaints when the font or enabled state changes,
 * because Paint reads font() and isEnabled().
 */
#include "widgets/NamePaintBox.h"

#include <QEvent>

namespace widgets {

TNamePaintBox::TNamePaintBox(QWidget* parent) : TPaintedControl(parent) {
    resize(160, 30);
}

void TNamePaintBox::SetCaption(const QString& caption) {
    m_caption = caption;
    // The caption doubles as the accessible name; the value text becomes the accessible
    // description in SetText.
    setAccessibleName(caption);
    update();
}

void TNamePaintBox::SetCaptionWidth(int width) {
    m_captionWidth = width;
    update();
}

void TNamePaintBox::SetCaptionLeft(int left) {
    m_captionLeft = left;
    update();
}

void TNamePaintBox::SetBoxOffs(int offset) {
    m_boxOffs = offset;
    update();
}

void TNamePaintBox::SetText(const QString& text) {
    m_text = text;
    setAccessibleDescription(text);
    update();
}

void TNamePaintBox::SetBottomBevel(bool bevel) {
    m_bottomBevel = bevel;
    update();
}

void TNamePaintBox::SetBoxHeight(int height) {
    m_boxHeight = height;
    update();
}

void TNamePaintBox::SetBoxTop(int top) {
    m_boxTop = top;
    update();
}

void TNamePaintBox::Paint(ui::TCanvas& canvas) {
    const int w = width();
    const int h = height();
    canvas.FillRect(ui::Rect(0, 0, w, h), ui::clBtnFace);
    canvas.Font = font();
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    // "0y" holds a digit and a descender, so its height covers the font's full line. This one
    // measure places both the caption and the value.
    const int textHeight = canvas.TextHeight(QStringLiteral("0y"));
    // Centres the text on the box, not on the widget. With box top 0, height 21 and text height
    // 15, textY = 0 + (21 - 15) / 2 = 3.
    const int textY = m_boxTop + (m_boxHeight - textHeight) / 2;
    // A caption width of zero or less skips the caption. The box's left edge is still set from
    // m_captionWidth below.
    if (m_captionWidth > 0) {
        canvas.FontColor = ui::clWindowText;
        canvas.TextRect(ui::Rect(0, 0, m_captionWidth, h), m_captionLeft, textY, m_caption);
    }
    const int left = m_captionWidth;
    // With the default 160-pixel width and m_boxOffs 0, right = 159, the last column.
    const int right = w - 1 - m_boxOffs;
    const int top = m_boxTop;
    const int bottom = m_boxTop + m_boxHeight;
    // Shadow on the top and left edges and highlight on the bottom and right edges make the box
    // look sunken. The bottom highlight runs to right + 1 so that it meets the right edge's
    // corner.
    canvas.FillRect(ui::Rect(left, top, right, top + 1), ui::clBtnShadow);
    canvas.FillRect(ui::Rect(left, top, left + 1, bottom), ui::clBtnShadow);
    canvas.FillRect(ui::Rect(left, bottom, right + 1, bottom + 1), ui::clBtnHighlight);
    canvas.FillRect(ui::Rect(right, top, right + 1, bottom + 1), ui::clBtnHighlight);
    // One pixel inside the shadow lines, stopping short of the highlight row and column, so the
    // fill leaves all four edges intact.
    const ui::TRect inside = ui::Rect(left + 1, top + 1, right, bottom);
    // When disabled, the box takes the button-face colour and the text turns shadow-grey, so a
    // disabled box reads as inert.
    canvas.FillRect(inside, isEnabled() ? ui::clWindow : ui::clBtnFace);
    canvas.FontColor = isEnabled() ? ui::clWindowText : ui::clBtnShadow;
    // The value text starts 2 pixels in from the box's left edge.
    canvas.TextRect(inside, left + 2, textY, m_text);
    if (m_bottomBevel) {
        // The bottom bevel spans the whole widget width, whatever the box geometry, as a shadow
        // row over a highlight row.
        canvas.FillRect(ui::Rect(0, h - 2, w, h - 1), ui::clBtnShadow);
        canvas.FillRect(ui::Rect(0, h - 1, w, h), ui::clBtnHighlight);
    }
}

void TNamePaintBox::changeEvent(QEvent* event) {
    TPaintedControl::changeEvent(event);
    // Other change events only reach the base class.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        update();
}

} // namespace widgets
