/*
 * Paints TLightCombo by hand on top of QComboBox's own behaviour. paintEvent fills the background,
 * draws the current text, has DrawFrame lay a flat gray or 3D border and button over it, and lets
 * the style draw the down arrow inside ButtonRect. The mouse, hover, focus and enable handlers
 * only record the hot and pressed states and request a repaint, so every change of look goes
 * through paintEvent. Each handler also calls the QComboBox base handler, so the popup and
 * selection work as in a plain combo box.
 */
#include "widgets/LightCtl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace widgets {

namespace {

constexpr ui::TColor FlatFrameGray = ui::RGB(160, 160, 160);

} // namespace

TLightCombo::TLightCombo(QWidget* parent) : QComboBox(parent) {
    // The button is two pixels wider than the style's scroll bar, so its width follows the
    // platform.
    m_buttonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
    setMouseTracking(true);
    // Tracking and WA_Hover make moves and hover changes arrive without a button held.
    setAttribute(Qt::WA_Hover);
}

void TLightCombo::SetFlat(bool flat) {
    if (flat == m_flat)
        return;
    m_flat = flat;
    update();
}

ui::TRect TLightCombo::ButtonRect() const {
    // Example: width 100, button width 18 gives (80,0,100,h), then (81,1,99,h-1) after the
    // inflate, and Left becomes 82, inside the frames DrawFrame draws.
    ui::TRect r = ui::Rect(width() - m_buttonWidth - 2, 0, width(), height());
    r.Inflate(-1, -1);
    r.Left += 1;
    return r;
}

void TLightCombo::DrawFrame(ui::TCanvas& canvas) {
    // A combo that is not flat is always raised; a flat one only while hot or focused.
    const bool raised = m_hot || hasFocus() || !m_flat;
    ui::TRect outer = ui::Rect(0, 0, width(), height());
    if (raised) {
        // BF_ADJUST leaves outer shrunk inside the edge, as the Inflate does in the flat branch,
        // so the next frames land within it.
        canvas.DrawEdge(outer, ui::BDR_SUNKENOUTER, ui::BF_RECT | ui::BF_ADJUST);
    } else {
        canvas.Brush.Color = FlatFrameGray;
        canvas.FrameRect(outer);
        outer.Inflate(-1, -1);
    }
    // Two frames in the background colour cover what the standard border would show.
    canvas.Brush.Color = Color();
    canvas.FrameRect(outer);
    outer.Inflate(-1, -1);
    canvas.FrameRect(outer);

    ui::TRect button = ButtonRect();
    canvas.FillRect(button, ui::clBtnFace);
    if (raised) {
        ui::TRect edge = button;
        canvas.DrawEdge(edge, m_buttonPressed ? ui::BDR_SUNKENINNER : ui::BDR_RAISEDINNER, ui::BF_RECT);
    } else {
        canvas.Brush.Color = FlatFrameGray;
        canvas.FrameRect(button);
    }
}

void TLightCombo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    const int w = width();
    const int h = height();
    canvas.FillRect(ui::Rect(0, 0, w, h), Color());

    // The current item, as the standard combo box would show it, left of the button.
    const ui::TRect text = ui::Rect(4, 2, w - m_buttonWidth - 3, h - 2);
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.FontColor = isEnabled() ? ui::clWindowText : ui::clGrayText;
    // The height of "0y" covers ascent and descent. Example: h 22 and text height 16 put the text
    // at y 3.
    canvas.TextRect(text, text.Left, (h - canvas.TextHeight(QStringLiteral("0y"))) / 2, currentText());

    // The frame and button come after the text, so they lie over it.
    DrawFrame(canvas);

    // The drop arrow, inactive when disabled.
    const ui::TRect arrowRect = ButtonRect();
    QStyleOption option;
    option.initFrom(this);
    option.rect = arrowRect.ToQRect().adjusted(2, 2, -2, -2);
    if (!isEnabled())
        option.state &= ~QStyle::State_Enabled;
    // The arrow is drawn in normal source-over mode, whatever mode earlier canvas calls left.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, this);
}

void TLightCombo::SetPressedAt(QPoint at) {
    // This hit test uses the full button column at the right edge, not the inset ButtonRect.
    const bool inButton = at.x() >= width() - m_buttonWidth && at.x() < width() && at.y() >= 0 && at.y() < height();
    if (inButton == m_buttonPressed)
        return;
    m_buttonPressed = inButton;
    update();
}

void TLightCombo::mousePressEvent(QMouseEvent* event) {
    SetPressedAt(event->position().toPoint());
    QComboBox::mousePressEvent(event);
}

void TLightCombo::mouseMoveEvent(QMouseEvent* event) {
    // Tracked only while pressed: once the pointer leaves the button the pressed look drops, and
    // later moves leave it up.
    if (m_buttonPressed)
        SetPressedAt(event->position().toPoint());
    QComboBox::mouseMoveEvent(event);
}

void TLightCombo::mouseReleaseEvent(QMouseEvent* event) {
    if (m_buttonPressed) {
        m_buttonPressed = false;
        update();
    }
    QComboBox::mouseReleaseEvent(event);
}

void TLightCombo::enterEvent(QEnterEvent* event) {
    QComboBox::enterEvent(event);
    // A disabled combo never becomes hot.
    if (isEnabled() && !m_hot) {
        m_hot = true;
        update();
    }
}

void TLightCombo::leaveEvent(QEvent* event) {
    QComboBox::leaveEvent(event);
    if (isEnabled() && m_hot) {
        m_hot = false;
        update();
    }
}

void TLightCombo::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    update();
}

void TLightCombo::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    update();
}

void TLightCombo::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Clearing hot on disable makes a re-enabled combo start flat until the pointer enters
        // again.
        if (!isEnabled())
            m_hot = false;
        update();
    }
}

} // namespace widgets
