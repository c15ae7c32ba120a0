#include "widgets/PaintedControl.h"

#include <QPainter>

#include "widgets/WideHint.h"

namespace widgets {

TPaintedControl::TPaintedControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintedControl::SetHint(const QString& hint) {
    m_hint = hint;
    SetWideHint(this, hint);
}

void TPaintedControl::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (m_bitmap.size() != pixels || m_bitmap.devicePixelRatio() != ratio) {
        m_bitmap = QImage(pixels, QImage::Format_RGB32);
        m_bitmap.setDevicePixelRatio(ratio);
    }
    {
        QPainter painter(&m_bitmap);
        painter.setFont(font());
        ui::TCanvas canvas(painter);
        canvas.Font = font();
        Paint(canvas);
    }
    QPainter screen(this);
    screen.drawImage(0, 0, m_bitmap);
}

bool TPaintedControl::event(QEvent* event) {
    if (HandleHintEvent(this, event))
        return true;
    return QWidget::event(event);
}

} // namespace widgets
