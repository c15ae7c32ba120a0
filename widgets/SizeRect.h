#pragma once

// Edits a rectangle (the sub rectangle) inside a fixed reference rectangle (the base rectangle), both in
// integer model units. The base rectangle is scaled to fit the control; eight hot points resize the sub
// rectangle and dragging its inside moves it; it may be kept centred on the model origin.

#include <array>
#include <functional>

#include "widgets/PaintedControl.h"

namespace widgets {

enum class TBorderType { btNone, btBlack, btLowered, btRaised };

class TSizeRect final : public TPaintedControl {
public:
    explicit TSizeRect(QWidget* parent = nullptr);

    // The eight coordinates, in the order BaseRectL, T, R, B, SubRectL, T, R, B.
    enum Coord { BaseRectL, BaseRectT, BaseRectR, BaseRectB, SubRectL, SubRectT, SubRectR, SubRectB };
    int Coordinate(Coord which) const { return m_coord[which]; }
    void SetCoordinate(Coord which, int value);
    void SetBaseRect(int left, int top, int right, int bottom);
    void SetSubRect(int left, int top, int right, int bottom);

    ui::TColor RectColor() const { return m_rectColor; }
    void SetRectColor(ui::TColor color);
    ui::TColor HotPointColor() const { return m_hotPointColor; }
    void SetHotPointColor(ui::TColor color);
    ui::TColor BackColor() const { return m_backColor; }
    void SetBackColor(ui::TColor color);
    TBorderType BorderType() const { return m_borderType; }
    void SetBorderType(TBorderType type);
    bool CenterBased() const { return m_centerBased; }
    void SetCenterBased(bool centred);
    bool CustomRectPaint() const { return m_customRectPaint; }
    void SetCustomRectPaint(bool custom);

    // Model units per pixel; 0 until the control has been laid out on screen.
    float Scale() const { return m_scale; }
    // The sub rectangle in pixels, and the hot points 1..8 (index 0 unused).
    QRect ScreenSubRect() const { return m_screen; }
    QPoint HotPoint(int number) const { return m_hot[number]; }
    // The hot point (1..8) at a point, 0 inside the sub rectangle, -1 elsewhere.
    int HitTest(int x, int y) const;
    int ActiveHit() const { return m_active; }

    // After every change made with the mouse.
    std::function<void()> OnUserClick;
    std::function<void(ui::TCanvas& canvas, const ui::TRect& rect)> OnCustomRectPaint;

protected:
    void Paint(ui::TCanvas& canvas) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Recalc();
    void Changed();

    std::array<int, 8> m_coord{-1000, -1000, 1000, 1000, -500, -500, 500, 500};
    QRect m_screen; // left, top, right, bottom as the painting uses them (right and bottom inclusive)
    float m_scale = 0;
    int m_originX = 0;
    int m_originY = 0;
    ui::TColor m_rectColor = ui::RGB(0, 128, 128);
    ui::TColor m_hotPointColor = ui::clBlack;
    ui::TColor m_backColor = ui::RGB(240, 240, 240);
    std::array<QPoint, 9> m_hot{};
    int m_active = -1;
    QPoint m_last;
    TBorderType m_borderType = TBorderType::btLowered;
    bool m_centerBased = false;
    bool m_customRectPaint = false;
    bool m_shown = false;
};

} // namespace widgets
