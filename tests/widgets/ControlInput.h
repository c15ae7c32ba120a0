#pragma once

// Input for control tests: mouse presses, moves with held buttons and releases sent straight to a control
// at local points, and a recorder of the controls' events.

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ColorRT.h"

namespace support {

inline void SendMouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held,
                      Qt::KeyboardModifiers mods) {
    QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), button, held, mods);
    QCoreApplication::sendEvent(&w, &e);
}

inline void Press(QWidget& w, QPoint p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    SendMouse(w, QEvent::MouseButtonPress, p, button, button, mods);
}

inline void Move(QWidget& w, QPoint p, Qt::MouseButtons held = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, held, mods);
}

inline void Release(QWidget& w, QPoint p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    SendMouse(w, QEvent::MouseButtonRelease, p, button, Qt::NoButton, mods);
}

inline void Click(QWidget& w, QPoint p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    Press(w, p, button, mods);
    Release(w, p, button, mods);
}

// Counts events by name, in order.
struct EventRecorder {
    std::vector<std::string> log;

    std::function<void(QWidget*)> Hook(std::string name) {
        return [this, name](QWidget*) { log.push_back(name); };
    }
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& e : log)
            n += e == name;
        return n;
    }
    void Clear() { log.clear(); }
};

// The colour of a pixel of the control as it paints now, as 0xRRGGBB.
inline unsigned PixelAt(QWidget& w, QPoint p) {
    const QImage image = w.grab().toImage();
    return image.pixel(p) & 0xFFFFFF;
}

// A colour of the system's (0x00BBGGRR, or a system colour) as PixelAt gives it, 0xRRGGBB.
inline unsigned PixelRgb(ui::TColor color) {
    const ui::TColor c = ui::ColorToRGB(color);
    return (unsigned(ui::GetRValue(c)) << 16) | (unsigned(ui::GetGValue(c)) << 8) | ui::GetBValue(c);
}

} // namespace support
