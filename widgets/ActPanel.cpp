/*
 * TActivePanel is a painted panel that draws optional bevels, a border and a fill in its colour,
 * then hands the canvas to OnPaint. It passes mouse, key and resize events to its callbacks. A
 * mouse press gives it the focus, and focusNextPrevChild keeps Tab inside it, so every key reaches
 * OnKeyDown. Gaining or losing the focus triggers a repaint, so OnPaint can draw a focus mark that
 * matches the current state.
 */
#include "widgets/ActPanel.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace widgets {

// StrongFocus accepts the focus from both Tab and clicks; mouse tracking delivers moves with no
// button held, so OnMouseMove sees hovering too.
TActivePanel::TActivePanel(QWidget* parent) : TPaintedControl(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

void TActivePanel::SetDefaultBorder(bool border) {
    m_defaultBorder = border;
    update();
}

void TActivePanel::SetDefaultErase(bool erase) {
    m_defaultErase = erase;
    update();
}

void TActivePanel::SetBevelOuter(TPanelBevel bevel) {
    m_bevelOuter = bevel;
    update();
}

void TActivePanel::SetBevelInner(TPanelBevel bevel) {
    m_bevelInner = bevel;
    update();
}

void TActivePanel::SetBevelWidth(int width) {
    m_bevelWidth = width;
    update();
}

void TActivePanel::SetBorderWidth(int width) {
    m_borderWidth = width;
    update();
}

void TActivePanel::SetColor(ui::TColor color) {
    m_color = color;
    update();
}

// With the default border on, the outer bevel, a border of m_borderWidth in the panel colour, the
// inner bevel and the fill are drawn in that order. With it off, only the fill is drawn, and only
// if erasing is on.
void TActivePanel::Paint(ui::TCanvas& canvas) {
    ui::TRect r = ui::Rect(0, 0, width(), height());
    canvas.Brush = ui::TBrush{m_color};
    if (m_defaultBorder) {
        // bvNone draws nothing; a raised bevel passes the highlight as the first colour and the
        // shadow as the second, and a lowered bevel swaps them.
        auto bevel = [&](TPanelBevel kind) {
            if (kind == TPanelBevel::bvNone)
                return;
            const bool raised = kind == TPanelBevel::bvRaised;
            canvas.Frame3D(r, raised ? ui::clBtnHighlight : ui::clBtnShadow,
                           raised ? ui::clBtnShadow : ui::clBtnHighlight, m_bevelWidth);
        };
        bevel(m_bevelOuter);
        canvas.Frame3D(r, m_color, m_color, m_borderWidth);
        bevel(m_bevelInner);
        if (m_defaultErase)
            canvas.FillRect(r, m_color);
    } else if (m_defaultErase) {
        canvas.FillRect(r, m_color);
    }
    // OnPaint runs last, so its drawing lies over the frame and the fill.
    if (OnPaint)
        OnPaint(canvas);
}

void TActivePanel::mousePressEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    // Only the left, middle and right buttons take the focus; a press of any button still reaches
    // OnMouseDown.
    if ((button == Qt::LeftButton || button == Qt::MiddleButton || button == Qt::RightButton) && !hasFocus())
        setFocus(Qt::MouseFocusReason);
    if (OnMouseDown) {
        const QPoint at = event->position().toPoint();
        OnMouseDown(button, event->modifiers(), at.x(), at.y());
    }
}

void TActivePanel::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) {
        const QPoint at = event->position().toPoint();
        // Only the left button's held state is passed on; a drag with the right button held
        // reports NoButton.
        OnMouseMove(event->buttons() & Qt::LeftButton ? Qt::LeftButton : Qt::NoButton, event->modifiers(), at.x(),
                    at.y());
    }
}

void TActivePanel::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) {
        const QPoint at = event->position().toPoint();
        OnMouseUp(event->button(), event->modifiers(), at.x(), at.y());
    }
}

void TActivePanel::keyPressEvent(QKeyEvent* event) {
    // The panel wants every key, arrows, Tab, Enter and Escape included.
    if (OnKeyDown)
        OnKeyDown(event->key(), event->modifiers());
    // Accepting stops the key from travelling on to the parent widget.
    event->accept();
}

void TActivePanel::keyReleaseEvent(QKeyEvent* event) {
    if (OnKeyUp)
        OnKeyUp(event->key(), event->modifiers());
    event->accept();
}

// Returning false keeps Tab and Backtab from moving the focus to another widget, so they arrive in
// keyPressEvent.
bool TActivePanel::focusNextPrevChild(bool) {
    return false;
}

void TActivePanel::focusInEvent(QFocusEvent* event) {
    TPaintedControl::focusInEvent(event);
    // The repaint lets OnPaint show or remove a focus mark.
    update();
}

void TActivePanel::focusOutEvent(QFocusEvent* event) {
    TPaintedControl::focusOutEvent(event);
    update();
}

void TActivePanel::resizeEvent(QResizeEvent* event) {
    TPaintedControl::resizeEvent(event);
    // OnResize runs after the base handling, so width() and height() already hold the new size.
    if (OnResize)
        OnResize();
}

} // namespace widgets
