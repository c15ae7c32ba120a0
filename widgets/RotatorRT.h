#pragma once

// The painted angle controls: TCustomRotator, a round knob whose pointer is dragged round its centre
// (0..359 degrees); TAbsRotator, its multi-turn form that counts whole turns as well; and TWheel20, a fixed
// 100 x 100 wheel of 20 numbered positions. They take no focus and paint with their own anti-aliased
// line and ring.

#include <QImage>
#include <QWidget>

#include <functional>

#include "platform/ui/ColorRT.h"

namespace widgets {

// The anti-aliased drawing of the rotary controls, on a 32-bit picture.
namespace aa {
// f * first + (1 - f) * second per channel (f clamped to 0..1, taken in 1/255 steps).
ui::TColor BlendColors(ui::TColor first, ui::TColor second, double f);
// The pixel becomes f * pixel + (1 - f) * colour (f clamped to 0..1), so f = 0 paints the full colour.
void BlendPixel(QImage& image, int x, int y, ui::TColor color, double f);
// A line of the pen's width with round caps.
void Line(QImage& image, double x0, double y0, double x1, double y1, ui::TColor color, double width);
// A ring of radius r round (cx, cy), filled first unless fill is null; its edge shades from `second` at the
// top left to `first` at the bottom right.
void Ring(QImage& image, double cx, double cy, double r, const ui::TColor* fill, ui::TColor first, ui::TColor second,
          double width);
} // namespace aa

enum class TRotatorBevel { btNone, btLowered, btRaised };

class TCustomRotator : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TCustomRotator(QWidget* parent = nullptr);

    int Value() const { return m_value; }
    // Normalised into 0..359; always fires OnChange and repaints.
    virtual void SetValue(int value);
    int ValueStep() const { return m_valueStep; }
    void SetValueStep(int value);
    ui::TColor InnerColor() const { return m_innerColor; }
    void SetInnerColor(ui::TColor value);
    ui::TColor LinesColor() const { return m_linesColor; }
    void SetLinesColor(ui::TColor value);
    TRotatorBevel Bevel() const { return m_bevel; }
    void SetBevel(TRotatorBevel value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    bool EnableDefault() const { return m_enableDefault; }
    void SetEnableDefault(bool value) { m_enableDefault = value; }
    int DefaultValue() const { return m_defaultValue; }
    void SetDefaultValue(int value) { m_defaultValue = value; }

    TNotifyEvent OnUserClick;
    TNotifyEvent OnChange;
    TNotifyEvent OnStartDrag;
    TNotifyEvent OnEndDrag;

    QRect KnobRect() const { return m_knobRect; }
    QPoint Centre() const { return m_centre; }
    int PointerLength() const { return m_pointerLength; }
    bool Dragging() const { return m_dragging; }

    // Rebuilds the background picture from size, colours and bevel.
    virtual void BuildBackground();
    // Sets the value from a pointer offset from the centre.
    virtual void SetFromPoint(int dx, int dy);
    // Paints the whole control into the picture.
    virtual void PaintTo(QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }
    void DrawPointer(QImage& picture);
    void RightPressDefault();

    int m_value = 0;
    int m_valueStep = 1;
    ui::TColor m_innerColor = ui::clWindow;
    ui::TColor m_linesColor = ui::clBtnText;
    TRotatorBevel m_bevel = TRotatorBevel::btRaised;
    ui::TColor m_color = ui::clBtnFace;
    bool m_enableDefault = false;
    int m_defaultValue = 0;
    bool m_showValueText = true;

    QImage m_background;
    QImage m_picture;
    QRect m_knobRect;
    QPoint m_centre;
    int m_ringRadius = 0;
    int m_pointerLength = 0;
    bool m_dragging = false;
};

// The multi-turn knob: 370 is one whole turn and 10 degrees. Besides the pointer, dragging the upper half of
// the value box up or down changes the degrees, the lower half the turns.
class TAbsRotator : public TCustomRotator {
public:
    enum class BoxDrag { None, Degrees, Turns };

    explicit TAbsRotator(QWidget* parent = nullptr);

    // Stores any value; repaints when it differs; fires nothing.
    void SetValue(int value) override;
    void BuildBackground() override;
    void SetFromPoint(int dx, int dy) override;
    void PaintTo(QImage& picture) override;
    BoxDrag ValueBoxDrag() const { return m_boxDrag; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    BoxDrag m_boxDrag = BoxDrag::None;
    int m_lastY = 0;
};

class TWheel20 : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TWheel20(QWidget* parent = nullptr);

    int Value() const { return m_value; }
    // 0..19; anything else becomes 0. Fires OnChange and repaints.
    void SetValue(int value);
    bool Active() const { return m_active; }
    void SetActive(bool value);
    ui::TColor KnobColor() const { return m_knobColor; }
    void SetKnobColor(ui::TColor value);
    ui::TColor ValueColor() const { return m_valueColor; }
    void SetValueColor(ui::TColor value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value);

    TNotifyEvent OnUserClick;
    TNotifyEvent OnChange;

    // Picks the position under a pointer offset from the centre (50, 50).
    virtual void PickAt(int dx, int dy, bool force);
    void PaintTo(QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }

    int m_value = 0;
    bool m_active = true;
    ui::TColor m_knobColor = ui::clSilver;
    ui::TColor m_valueColor = ui::RGB(255, 0, 0);
    ui::TColor m_color = ui::clBtnFace;
    QString m_caption;
    bool m_picking = false;
    QImage m_picture;
};

} // namespace widgets
