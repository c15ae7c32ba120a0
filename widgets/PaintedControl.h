#pragma once

// The base of the owner-drawn controls: the whole control is painted through the canvas onto an off-screen
// bitmap of its size (at the screen's pixel ratio), which is then copied to the screen, and its wide Hint
// shows in the wide hint window.

#include <QImage>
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

    // The bitmap of the last paint.
    const QImage& Bitmap() const { return m_bitmap; }

protected:
    // Paints the whole client area; the canvas's font is the control's.
    virtual void Paint(ui::TCanvas& canvas) = 0;

    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_hint;
    QImage m_bitmap;
};

} // namespace widgets
