#pragma once

// The base of the owner-drawn controls: the whole control is painted through the canvas, and its wide Hint
// shows in the wide hint window. Painting goes straight into the window's back buffer: Qt double-buffers
// every window, which is what a bitmap of the control's size was for, and a second copy only costs time.

#include <QString>
#include <QWidget>

#include "platform/ui/CanvasRT.h"

namespace widgets {

class TPaintedControl : public QWidget {
public:
    explicit TPaintedControl(QWidget* parent = nullptr);

    const QString& Hint() const { return m_hint; }
    // Stores the wide hint and hands it to SetWideHint.
    void SetHint(const QString& hint);

protected:
    // Paints the whole client area; the canvas's font is the control's.
    virtual void Paint(ui::TCanvas& canvas) = 0;

    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_hint;
};

} // namespace widgets
