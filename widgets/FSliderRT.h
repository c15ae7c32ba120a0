#pragma once

// A focusable slider with a floating-point value: TFHSlider (horizontal) and TFVSlider (vertical, the value
// growing upwards). It draws a 3D bar, tick marks and one of five knob shapes; the owner may paint over the
// bar, the knob and the areas beside the bar through the paint events.

#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"

namespace widgets {

enum class TFBevel { bvNone, bvLowered, bvRaised };
enum class TKnobType { ktGradient, ktRect, ktArrowLT, ktArrowRB, ktNone };
enum class TMarksPlace { mpBoth, mpLeftTop, mpRightBottom };
enum class TMarksType { mtByStep, mtByNumber };

// Offsets along a track of trackWidth pixels at which ticks stand. By number: N = round(|marksStep|), 10
// when N exceeds half the track, none for N = 0, at i / N of the track. By step: at the multiples of the
// step from the first one at or above Min up to Max, the step widened when the track has too few pixels
// for it. An empty range gives no ticks.
std::vector<int> FSliderTicks(TMarksType type, double marksStep, int digits, double min, double max, int trackWidth);

// f * first + (1 - f) * second per channel, truncated (f clamped to 0..1).
ui::TColor FSliderBlend(ui::TColor first, ui::TColor second, double f);

class TFHSlider : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;
    using TSliderPaintEvent = std::function<void(QWidget* sender, ui::TCanvas& canvas, const ui::TRect& rect)>;

    explicit TFHSlider(QWidget* parent = nullptr);

    int BarSize() const { return m_barSize; }
    void SetBarSize(int value);
    ui::TColor BarColor() const { return m_barColor; }
    void SetBarColor(ui::TColor value);
    TFBevel Bevel() const { return m_bevel; }
    void SetBevel(TFBevel value);
    int Digits() const { return m_digits; }
    void SetDigits(int value);
    double Increment() const { return m_increment; }
    void SetIncrement(double value);
    ui::TColor KnobColor() const { return m_knobColor; }
    void SetKnobColor(ui::TColor value);
    int KnobLSize() const { return m_knobLSize; }
    void SetKnobLSize(int value);
    int KnobPSize() const { return m_knobPSize; }
    void SetKnobPSize(int value);
    TKnobType KnobType() const { return m_knobType; }
    void SetKnobType(TKnobType value);
    ui::TColor MarksColor() const { return m_marksColor; }
    void SetMarksColor(ui::TColor value);
    TMarksPlace MarksPlace() const { return m_marksPlace; }
    void SetMarksPlace(TMarksPlace value);
    TMarksType MarksType() const { return m_marksType; }
    void SetMarksType(TMarksType value);
    double MarksStep() const { return m_marksStep; }
    void SetMarksStep(double value);
    double Max() const { return m_max; }
    void SetMax(double value);
    double Min() const { return m_min; }
    void SetMin(double value);
    double Value() const { return m_value; }
    void SetValue(double value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    double FineStep() const { return m_fineStep; }
    bool Dragging() const { return m_dragging; }

    TNotifyEvent OnChange;
    TNotifyEvent OnEndScroll;
    TSliderPaintEvent OnPaintBar;
    TSliderPaintEvent OnPaintKnob;
    TSliderPaintEvent OnPaintLTArea;
    TSliderPaintEvent OnPaintRBArea;
    TNotifyEvent OnStartScroll;
    TNotifyEvent OnUserClick;

    // Sets the value from a pointer position and fires OnUserClick.
    virtual void SetFromPosition(int x, int y);
    // The knob rectangle of the last paint.
    ui::TRect KnobRect() const { return m_knobRect; }
    void PaintTo(QImage& picture);

protected:
    // Where the track starts (Min) and how many pixels it spans, along the control.
    int HalfKnob() const { return m_knobLSize / 2; }
    int Span() const;
    bool Vertical() const { return m_vertical; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }

    bool m_vertical = false;

private:
    int m_barSize = 7;
    ui::TColor m_barColor = ui::clBlack;
    TFBevel m_bevel = TFBevel::bvNone;
    int m_digits = 0;
    double m_increment = 1;
    ui::TColor m_knobColor = ui::clBtnFace;
    int m_knobLSize = 15;
    int m_knobPSize = 20;
    TKnobType m_knobType = TKnobType::ktGradient;
    ui::TColor m_marksColor = ui::clBtnHighlight;
    TMarksPlace m_marksPlace = TMarksPlace::mpBoth;
    TMarksType m_marksType = TMarksType::mtByNumber;
    double m_marksStep = 10;
    double m_max = 100;
    double m_min = 0;
    double m_value = 0;
    ui::TColor m_color = ui::clBtnFace;
    double m_fineStep = 1;
    bool m_dragging = false;
    ui::TRect m_knobRect;
    QImage m_picture;
};

class TFVSlider : public TFHSlider {
public:
    explicit TFVSlider(QWidget* parent = nullptr);

    void SetFromPosition(int x, int y) override;
};

} // namespace widgets
