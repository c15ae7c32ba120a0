#pragma once

// A combo box with a flat one-pixel border and a flat drop button, both turning 3D while the mouse is over
// it or it has the focus.

#include <QComboBox>

#include "platform/ui/CanvasRT.h"

namespace widgets {

class TLightCombo final : public QComboBox {
public:
    explicit TLightCombo(QWidget* parent = nullptr);

    bool Flat() const { return m_flat; }
    void SetFlat(bool flat);
    bool Hot() const { return m_hot; }
    bool ButtonPressed() const { return m_buttonPressed; }
    int ButtonWidth() const { return m_buttonWidth; }
    // The background: the window colour when enabled, the button face when disabled.
    ui::TColor Color() const { return isEnabled() ? ui::clWindow : ui::clBtnFace; }
    // The drop button's rectangle as the frame draws it.
    ui::TRect ButtonRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetPressedAt(QPoint at);
    void DrawFrame(ui::TCanvas& canvas);

    bool m_hot = false;
    bool m_buttonPressed = false;
    int m_buttonWidth = 0;
    bool m_flat = true;
};

} // namespace widgets
