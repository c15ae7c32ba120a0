#pragma once

// The flat-looking value controls: TCustomLightSpin and its slider TAdobeSlider (caption row on top, value box
// with spin arrows at the top right, a thin track with a triangular knob, optionally a colour gradient under
// the track). Frames are gray until the mouse is over the control, then 3D. The family has its own in-place
// editor state, apart from the painted value controls'.

#include <QImage>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"
#include "widgets/SpinValueRT.h"

namespace widgets {

enum class TLBevelType { lbtFlatStyle, lbtSingle };

// The light value controls' base: the hot-tracked frames, the value box and arrows, the in-place editor and
// the arrows' auto-repeat and drag, over the value core it shares with the painted value controls.
class TCustomLightSpin : public TSpinValueCore {
public:
    explicit TCustomLightSpin(QWidget* parent = nullptr);
    ~TCustomLightSpin() override;

    void SetValue(double value) override;
    void SetChecked(bool value);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    bool Flat() const { return m_flat; }
    void SetFlat(bool value);
    bool Hot() const { return m_hot; }
    TLBevelType Bevel() const { return m_bevel; }
    void SetBevel(TLBevelType value);

    static TExpandedEdit* OpenEditor();
    static TCustomLightSpin* EditedControl();
    static void CloseEditor();

protected:
    TSpinUnit& Unit() const override;
    void EditorClosed() override;
    // Check box and caption into a rectangle.
    virtual void DrawCaption(ui::TCanvas& canvas, ui::TRect r);
    void PaintValueBox(ui::TCanvas& canvas, ui::TRect r);
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    bool EditorHasFocus() const;

    bool m_readOnly = false;
    bool m_hot = false;
    bool m_flat = true;
    TLBevelType m_bevel = TLBevelType::lbtFlatStyle;
};

class TAdobeSlider : public TCustomLightSpin {
public:
    explicit TAdobeSlider(QWidget* parent = nullptr);

    bool ShowValue() const { return m_showValue; }
    void SetShowValue(bool value);
    ui::TColor KnobColor() const { return m_knobColor; }
    void SetKnobColor(ui::TColor value);
    bool BottomBevel() const { return m_bottomBevel; }
    void SetBottomBevel(bool value);
    bool Gradient() const { return m_gradient; }
    void SetGradient(bool value);
    ui::TColor GradientFrom() const { return m_gradientFrom; }
    void SetGradientFrom(ui::TColor value);
    ui::TColor GradientTo() const { return m_gradientTo; }
    void SetGradientTo(ui::TColor value);
    ui::TRect TrackRect() const { return m_trackRect; }
    bool KnobDragging() const { return m_knobDrag; }

    // The value a knob position gives (absolute), without setting it.
    virtual double PositionToValue(int x) const;

protected:
    void PaintTo(QImage& picture) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void KnobTo(int x, bool relative);

    bool m_showValue = true;
    ui::TColor m_knobColor = ui::clBtnHighlight;
    bool m_knobDrag = false;
    bool m_bottomBevel = false;
    ui::TRect m_trackRect;
    double m_dragStartValue = 0;
    int m_lastX = 0;
    bool m_gradient = false;
    ui::TColor m_gradientFrom = 0;
    ui::TColor m_gradientTo = 0xFFFFFF;
};

} // namespace widgets
