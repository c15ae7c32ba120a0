#pragma once

// Input and pixel helpers of the control tests.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include "platform/ui/ColorRT.h"

namespace kit {

inline void Press(QWidget* w, QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(w, button, {}, p);
}
inline void Release(QWidget* w, QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(w, button, {}, p);
}
inline void Click(QWidget* w, QPoint p) {
    Press(w, p);
    Release(w, p);
}
// A move with the buttons held, sent straight to the control.
inline void Move(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton, held, {});
    QApplication::sendEvent(w, &move);
}
inline void Enter(QWidget* w) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
    QApplication::sendEvent(w, &enter);
}
inline void Leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}
// The control as painted now.
inline QImage Grab(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
inline ui::TColor Pixel(const QImage& image, int x, int y) {
    return ui::QColorToColor(image.pixelColor(x, y));
}
inline ui::TColor Sys(ui::TColor color) {
    return ui::ColorToRGB(color);
}

} // namespace kit
