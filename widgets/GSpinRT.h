#pragma once

// The painted value controls most dialogs are built from: the slider TGHSlider (caption, track with a knob,
// value box with spin arrows), the compact TGSpinEdit (caption and value box), their abstract base
// TGCustomSpin. The in-place editor TExpandedEdit their value box opens comes with the shared value core.

#include <QImage>
#include <QPointer>

#include <functional>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"
#include "widgets/SpinValueRT.h"

class QMenu;

namespace widgets {

enum class TGBevelType { gbtFlatStyle, gbtSingle };
enum class TCaptionPos { cpLeft, cpTop, cpNone };
enum class TSliderStyle { ssDefault, ssAdobe };

// Abstract base of the painted value controls: the caption and value-box painting, the spin arrows with
// auto-repeat and drag, the in-place editor, and the right-click default, over the shared value core.
class TGCustomSpin : public TSpinValueCore {
public:
    explicit TGCustomSpin(QWidget* parent = nullptr);
    ~TGCustomSpin() override;

    void SetValue(double value) override;
    void SetChecked(bool value);
    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool value);
    TGBevelType Bevel() const { return m_bevel; }
    void SetBevel(TGBevelType value);
    QMenu* CaptionMenu() const;
    void SetCaptionMenu(QMenu* menu);
    // True while this control's caption menu is up.
    bool CaptionMenuCaller() const { return m_captionMenuCaller; }

    TNotifyEvent OnCaptionMenu;
    // The mouse-down handler a window gives the control; runs before the control's own handling.
    std::function<void(QWidget* sender, QMouseEvent* event)> OnMouseDown;

    // The in-place editor of this family, when one is open.
    static TExpandedEdit* OpenEditor();
    static TGCustomSpin* EditedControl();
    // Ends the open editor of this family, if any.
    static void CloseEditor();
    // Ends the open editor of this family, if any, as leaving it does: the text typed is applied and the
    // control raises OnUserClick (nothing when nothing was typed). For a window that closes while the editor
    // still has the focus.
    static void ApplyEditor();

protected:
    TSpinUnit& Unit() const override;
    double ArrowValue(double x) const override { return Snap(x); }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The caption part (check box, caption, caption-menu mark) in (L, T, R, B). The caption's hit area is as
    // wide as hitText, which is the caption itself unless the row was sized for another text.
    void PaintCaption(ui::TCanvas& canvas, ui::TRect r, const QString* hitText = nullptr);
    // The value box with its arrows in (L, T, R, B).
    void PaintValueBox(ui::TCanvas& canvas, ui::TRect r);
    ui::TColor FrameColor() const;
    void ShowCaptionMenu(bool raiseEvent);
    void PaintNow();
    double Snap(double x) const;
    // A press runs the same steps on the slider and the spin edit; these say where they differ.
    struct PressRules {
        // A press is also ignored while an auto-repeat or an arrow drag runs.
        bool ignoredWhileArrowsBusy;
        // The caption menu raises OnCaptionMenu before it pops up.
        bool captionMenuEvent;
        // The right-click default waits while the left button is held.
        bool defaultNeedsLeftUp;
    };
    virtual PressRules Rules() const = 0;
    // After the open editor is closed, before the press is looked at.
    virtual void PressStarted(int x) { (void)x; }
    // A left press on a checked control outside its value box; true when the control used it (the
    // slider's track).
    virtual bool PressElsewhere(QMouseEvent* event, int x, int y) {
        (void)event, (void)x, (void)y;
        return false;
    }
    void mousePressEvent(QMouseEvent* event) override;

    bool m_showCaption = true;
    TGBevelType m_bevel = TGBevelType::gbtFlatStyle;
    QPointer<QMenu> m_captionMenu;
    bool m_captionMenuCaller = false;
};

// Caption, track with a knob, and value box with spin arrows.
class TGHSlider : public TGCustomSpin {
public:
    using TGHSliderPaintEvent = std::function<void(QWidget* sender, QImage& bmp, const ui::TRect& sliderRect)>;

    explicit TGHSlider(QWidget* parent = nullptr);

    bool ShowValue() const { return m_showValue; }
    void SetShowValue(bool value);
    ui::TColor KnobColor() const { return m_knobColor; }
    void SetKnobColor(ui::TColor value);
    TCaptionPos CaptionPos() const { return m_captionPos; }
    void SetCaptionPos(TCaptionPos value);
    int CaptionWidth() const { return m_captionWidth; }
    void SetCaptionWidth(int value);
    TSliderStyle SliderStyle() const { return m_sliderStyle; }
    void SetSliderStyle(TSliderStyle value);
    bool BottomBevel() const { return m_bottomBevel; }
    void SetBottomBevel(bool value);
    double OrigMin() const { return m_origMin; }
    void SetOrigMin(double value);
    double OrigMax() const { return m_origMax; }
    void SetOrigMax(double value);
    ui::TRect TrackRect() const { return m_trackRect; }
    bool KnobDragging() const { return m_knobDrag; }

    TGHSliderPaintEvent OnPaint;

protected:
    void PaintTo(QImage& picture) override;
    PressRules Rules() const override;
    void PressStarted(int x) override;
    bool PressElsewhere(QMouseEvent* event, int x, int y) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void KnobTo(int x, bool relative);

    bool m_showValue = true;
    ui::TColor m_knobColor = 14145495;
    bool m_knobDrag = false;
    TCaptionPos m_captionPos = TCaptionPos::cpLeft;
    int m_captionWidth = 75;
    TSliderStyle m_sliderStyle = TSliderStyle::ssDefault;
    bool m_bottomBevel = false;
    ui::TRect m_trackRect;
    int m_lastX = 0;
    double m_origMin = 0;
    double m_origMax = 0;
};

// Caption and value box with spin arrows.
class TGSpinEdit : public TGCustomSpin {
public:
    explicit TGSpinEdit(QWidget* parent = nullptr);

protected:
    void PaintTo(QImage& picture) override;
    PressRules Rules() const override;
};

} // namespace widgets
