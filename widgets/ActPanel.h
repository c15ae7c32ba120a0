#pragma once

// A panel that takes the keyboard focus on any mouse press, receives the arrow keys and every other key,
// never erases its background by itself, and leaves its drawing to its OnPaint handler.

#include <functional>

#include "widgets/LightTb.h"

namespace widgets {

enum class TPanelBevel { bvNone, bvLowered, bvRaised };

class TActivePanel final : public TPaintedControl {
public:
    explicit TActivePanel(QWidget* parent = nullptr);

    bool DefaultBorder() const { return m_defaultBorder; }
    void SetDefaultBorder(bool border);
    bool DefaultErase() const { return m_defaultErase; }
    void SetDefaultErase(bool erase);
    TPanelBevel BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(TPanelBevel bevel);
    TPanelBevel BevelInner() const { return m_bevelInner; }
    void SetBevelInner(TPanelBevel bevel);
    int BevelWidth() const { return m_bevelWidth; }
    void SetBevelWidth(int width);
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int width);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor color);

    // Draws the panel's content (and its focus mark, when it wants one).
    std::function<void(ui::TCanvas& canvas)> OnPaint;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    std::function<void(int key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(int key, Qt::KeyboardModifiers shift)> OnKeyUp;
    std::function<void()> OnResize;

protected:
    void Paint(ui::TCanvas& canvas) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool m_defaultBorder = true;
    bool m_defaultErase = true;
    TPanelBevel m_bevelOuter = TPanelBevel::bvRaised;
    TPanelBevel m_bevelInner = TPanelBevel::bvNone;
    int m_bevelWidth = 1;
    int m_borderWidth = 0;
    ui::TColor m_color = ui::clBtnFace;
};

} // namespace widgets
