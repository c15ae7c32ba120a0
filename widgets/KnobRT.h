#pragma once

// The painted controls for live control of the output: TKnobL, a small knob turned by vertical mouse
// movement with the pointer hidden and held in place; TFieldXY, an XY pad with 8-bit coarse and 16-bit fine
// positions, a drag step, a half-size form and a pop-out floating window; and TCMY, a colour mixer (hue and
// saturation disc, brightness bar) published as cyan, magenta and yellow bytes.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/ui/ColorRT.h"
#include "widgets/RotaryMathRT.h"

namespace widgets {

// A drag that holds the pointer still: each move is measured from the press point and the pointer is put
// back there. Where the pointer cannot be moved, moves are measured from the last one instead.
class THeldPointer {
public:
    // Hides the pointer (the screen cursor becomes none) and remembers where the press was.
    void Start(QWidget* widget, QPoint pressLocal);
    // The movement since the reference point, and puts the pointer back on it.
    QPoint Take(QWidget* widget, QPoint local);
    // Shows the pointer again (the cursor in use before the press); false when no drag ran.
    bool End();
    bool Active() const { return m_active; }
    QPoint Press() const { return m_press; }

private:
    bool m_active = false;
    QPoint m_press;
    QPoint m_reference;
    int32_t m_savedCursor = 0;
};

class TKnobL : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;
    using TOnKnobPaint = std::function<void(QWidget* sender, QImage& bitmap)>;

    explicit TKnobL(QWidget* parent = nullptr);

    int Min() const { return m_min; }
    void SetMin(int value);
    int Max() const { return m_max; }
    void SetMax(int value);
    int Position() const { return m_position; }
    void SetPosition(int value);
    // The knob face colour.
    ui::TColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(ui::TColor value);
    ui::TColor PosLineColor() const { return m_posLineColor; }
    void SetPosLineColor(ui::TColor value) { m_posLineColor = value; }
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    double Sensitivity() const { return m_sensitivity; }
    bool Dragging() const { return m_held.Active(); }

    TNotifyEvent OnChange;
    TOnKnobPaint OnKnobPaint;

    void PaintTo(QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void EndDrag();

    int m_min = 0;
    int m_max = 255;
    int m_position = 0;
    ui::TColor m_brushColor = ui::clBtnFace;
    ui::TColor m_posLineColor = ui::RGB(255, 0, 0);
    ui::TColor m_color = ui::clBtnFace;
    double m_sensitivity = 255.0 / 75;
    double m_floatPosition = 0;
    THeldPointer m_held;
    QImage m_picture;
};

class TFieldXY : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TFieldXY(QWidget* parent = nullptr);
    ~TFieldXY() override;

    bool TwoSize() const { return m_twoSize; }
    void SetTwoSize(bool value);
    bool M16bit() const { return m_m16bit; }
    void SetM16bit(bool value);
    int PositionX() const { return m_x >> 8; }
    void SetPositionX(int value);
    int PositionY() const { return m_y >> 8; }
    void SetPositionY(int value);
    int FineX() const { return m_x & 0xFF; }
    void SetFineX(int value);
    int FineY() const { return m_y & 0xFF; }
    void SetFineY(int value);
    // The 16-bit positions.
    int X() const { return m_x; }
    int Y() const { return m_y; }
    // Sets both 16-bit positions (each clamped to 0..65535) and repaints, without an event.
    void SetFine(int x, int y);
    int Delta() const { return m_delta; }
    void SetDelta(int value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    bool Dragging() const { return m_held.Active(); }
    // The floating window while the pad is popped out, else null.
    QWidget* FloatingWindow() const { return m_floating; }
    // Pops a docked half-size pad out into its floating window, or docks a floating one back.
    void PopOut();
    void DockBack();

    TNotifyEvent OnChange;

    void PaintTo(QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void SetByte(int& word, bool high, int value);
    void EndDrag(bool placePointer);
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }

    bool m_twoSize = false;
    bool m_m16bit = false;
    int m_x = 0;
    int m_y = 0;
    int m_delta = 256;
    ui::TColor m_color = ui::clBtnFace;
    THeldPointer m_held;
    QPointer<QWidget> m_floating;
    QPointer<QWidget> m_dockedParent;
    QPoint m_dockedPos;
    QImage m_picture;
};

class TCMY : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TCMY(QWidget* parent = nullptr);

    int Cyan() const { return Channel(1); }
    void SetCyan(int value) { SetChannel(1, value); }
    int Magenta() const { return Channel(2); }
    void SetMagenta(int value) { SetChannel(2, value); }
    int Yellow() const { return Channel(3); }
    void SetYellow(int value) { SetChannel(3, value); }
    rotary::Hsv Hsv() const { return m_hsv; }
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);

    int DiscSize() const { return m_discSize; }
    int Radius() const { return m_radius; }
    int BarHeight() const { return m_barHeight; }

    TNotifyEvent OnChange;

    void PaintTo(QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int Channel(int index) const;
    void SetChannel(int index, int value);
    void Layout();
    void BuildDisc();
    void DiscAt(int x, int y);
    void BarAt(int y);
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }

    rotary::Hsv m_hsv{0, 1, 1};
    ui::TColor m_color = ui::clBtnFace;
    int m_discSize = 140;
    int m_radius = 70;
    int m_barHeight = 135;
    QImage m_disc;
    QImage m_picture;
    bool m_discDrag = false;
    bool m_barDrag = false;
};

} // namespace widgets
