#pragma once

// The flat-looking value controls: TCustomLightSpin and its slider TAdobeSlider (caption row on top, value box
// with spin arrows at the top right, a thin track with a triangular knob, optionally a colour gradient under
// the track). Frames are gray until the mouse is over the control, then 3D. The family has its own in-place
// editor state, apart from the painted value controls'.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"
#include "widgets/GSpinRT.h"

namespace widgets {

enum class TLBevelType { lbtFlatStyle, lbtSingle };

class TCustomLightSpin : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TCustomLightSpin(QWidget* parent = nullptr);
    ~TCustomLightSpin() override;

    double Value() const { return m_value; }
    void SetValue(double value);
    int IntValue() const;
    void SetIntValue(int value);
    double Min() const { return m_min; }
    void SetMin(double value);
    double Max() const { return m_max; }
    void SetMax(double value);
    double DefaultValue() const { return m_defaultValue; }
    void SetDefaultValue(double value);
    double Increment() const { return m_increment; }
    void SetIncrement(double value);
    int Digits() const { return m_digits; }
    void SetDigits(int value);
    double FineStep() const { return m_fineStep; }
    bool Checked() const { return m_checked; }
    void SetChecked(bool value);
    bool ShowCheckBox() const { return m_showCheckBox; }
    void SetShowCheckBox(bool value);
    int ValueWidth() const { return m_valueWidth; }
    void SetValueWidth(int value);
    bool EnableDefault() const { return m_enableDefault; }
    void SetEnableDefault(bool value) { m_enableDefault = value; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    bool Flat() const { return m_flat; }
    void SetFlat(bool value);
    bool Hot() const { return m_hot; }
    TLBevelType Bevel() const { return m_bevel; }
    void SetBevel(TLBevelType value);
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    const QString& TransCaption() const { return m_transCaption; }
    void SetTransCaption(const QString& value);
    const QString& Hint() const { return m_hint; }
    void SetHint(const QString& value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);

    TNotifyEvent OnChange;
    TNotifyEvent OnUserClick;
    TNotifyEvent OnStartScroll;
    TNotifyEvent OnEndScroll;

    ui::TRect CheckBoxRect() const { return m_checkRect; }
    ui::TRect ValueBoxRect() const { return m_valueRect; }
    ui::TRect ArrowsRect() const { return m_arrowsRect; }
    ui::TRect CaptionRect() const { return m_captionRect; }
    int ArrowsMiddleY() const { return m_arrowsMiddleY; }
    bool Repeating() const { return m_repeating; }

    static TExpandedEdit* OpenEditor();
    static TCustomLightSpin* EditedControl();
    static void CloseEditor();
    void Layout();

protected:
    virtual void PaintTo(QImage& picture) = 0;
    // Check box and caption into a rectangle.
    virtual void DrawCaption(ui::TCanvas& canvas, ui::TRect r);
    void PaintValueBox(ui::TCanvas& canvas, ui::TRect r);
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    bool EditorHasFocus() const;
    void WidenValueBox();
    void OpenEditorAt();
    void PressArrows(int y);
    void StopRepeat();
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }

    double m_value = 0;
    double m_min = 0;
    double m_max = 100;
    double m_defaultValue = 0;
    double m_increment = 1.0;
    double m_fineStep = 1.0;
    int m_digits = 0;
    int m_valueWidth = 40;
    double m_repeatStep = 0;
    bool m_repeating = false;
    bool m_arrowDrag = false;
    int m_lastY = 0;
    bool m_showCheckBox = false;
    bool m_checked = true;
    bool m_enableDefault = false;
    bool m_readOnly = false;
    bool m_editing = false;
    bool m_hot = false;
    bool m_flat = true;
    int m_arrowsMiddleY = 0;
    TLBevelType m_bevel = TLBevelType::lbtFlatStyle;
    QString m_transCaption;
    QString m_caption;
    QString m_hint;
    ui::TColor m_color = ui::clBtnFace;
    ui::TRect m_checkRect;
    ui::TRect m_valueRect;
    ui::TRect m_arrowsRect;
    ui::TRect m_captionRect;
    QImage m_picture;

    friend struct LightUnit;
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
