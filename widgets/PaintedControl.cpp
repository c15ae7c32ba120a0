/*
 * Paints owner-drawn controls: paintEvent wraps a QPainter on the widget in a TCanvas carrying the
 * widget's font and hands it to the subclass's Paint. Hint events go to HandleHintEvent before
 * QWidget.
 */
#include "widgets/PaintedControl.h"

#include <QPainter>

#include "widgets/WideHint.h"

namespace widgets {

TPaintedControl::TPaintedControl(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background first, so Paint has to cover every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintedControl::SetHint(const QString& hint) {
    m_hint = hint;
    SetWideHint(this, hint);
}

void TPaintedControl::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setFont(font());
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    Paint(canvas);
}

bool TPaintedControl::event(QEvent* event) {
    if (HandleHintEvent(this, event))
        return true;
    return QWidget::event(event);
}

} // namespace widgets
