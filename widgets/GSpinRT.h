#pragma once

// The painted value controls most dialogs are built from: the slider TGHSlider (caption, track with a knob,
// value box with spin arrows), the compact TGSpinEdit (caption and value box), their abstract base
// TGCustomSpin, and the in-place editor TExpandedEdit that the value box opens over itself.

#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"

class QMenu;

namespace widgets {

class TGCustomSpin;

// The single-line editor a value box opens over itself. It adds nothing of its own: the control that opens
// it binds its handlers, so each family keeps its own rules.
class TExpandedEdit : public QLineEdit {
public:
    explicit TExpandedEdit(QWidget* parent);
    ~TExpandedEdit() override;

    // Key down, before the key reaches the text: true swallows the key.
    std::function<bool(QKeyEvent*)> OnKeyDown;
    // A key that types (or a control character): true swallows the key.
    std::function<bool(QKeyEvent*)> OnKeyPress;
    std::function<void()> OnChange;
    // Leaving the editor (loss of focus).
    std::function<void()> OnExit;
    // The editor goes away; its family forgets it.
    std::function<void()> OnDestroy;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The keys a value box's editor lets through: Ctrl+C, Ctrl+V, Ctrl+X, Backspace, keys that type nothing,
// '-', digits and the decimal separator. Any other typing key beeps and is dropped.
bool ExpandedEditKeyAllowed(QKeyEvent* event);

enum class TGBevelType { gbtFlatStyle, gbtSingle };
enum class TCaptionPos { cpLeft, cpTop, cpNone };
enum class TSliderStyle { ssDefault, ssAdobe };

// Abstract base of the painted value controls: the value model, the caption and value-box painting, the spin
// arrows with auto-repeat and drag, the in-place editor, and the right-click default.
class TGCustomSpin : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    explicit TGCustomSpin(QWidget* parent = nullptr);
    ~TGCustomSpin() override;

    double Value() const { return m_value; }
    void SetValue(double value);
    // Value rounded to the nearest integer, halves to even; writing closes the editor first.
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
    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool value);
    int ValueWidth() const { return m_valueWidth; }
    void SetValueWidth(int value);
    bool EnableDefault() const { return m_enableDefault; }
    void SetEnableDefault(bool value) { m_enableDefault = value; }
    TGBevelType Bevel() const { return m_bevel; }
    void SetBevel(TGBevelType value);
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    const QString& TransCaption() const { return m_transCaption; }
    void SetTransCaption(const QString& value);
    const QString& Hint() const { return m_hint; }
    void SetHint(const QString& value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);
    QMenu* CaptionMenu() const;
    void SetCaptionMenu(QMenu* menu);
    // True while this control's caption menu is up.
    bool CaptionMenuCaller() const { return m_captionMenuCaller; }

    TNotifyEvent OnStartScroll;
    TNotifyEvent OnEndScroll;
    TNotifyEvent OnChange;
    TNotifyEvent OnUserClick;
    TNotifyEvent OnCaptionMenu;

    // Hit rectangles of the last paint (tests place their clicks with them).
    ui::TRect CheckBoxRect() const { return m_checkRect; }
    ui::TRect ValueBoxRect() const { return m_valueRect; }
    ui::TRect ArrowsRect() const { return m_arrowsRect; }
    ui::TRect CaptionRect() const { return m_captionRect; }
    int ArrowsMiddleY() const { return m_arrowsMiddleY; }
    bool Repeating() const { return m_repeating; }

    // The in-place editor of this family, when one is open.
    static TExpandedEdit* OpenEditor();
    static TGCustomSpin* EditedControl();
    // Ends the open editor of this family, if any.
    static void CloseEditor();
    // Lays the control out as its last paint did (hit rectangles), without showing anything.
    void Layout();

protected:
    // Paints the whole control into the picture (a bitmap of the control's size).
    virtual void PaintTo(QImage& picture) = 0;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    // The caption part (check box, caption, caption-menu mark) in (L, T, R, B).
    void PaintCaption(ui::TCanvas& canvas, ui::TRect r);
    // The value box with its arrows in (L, T, R, B).
    void PaintValueBox(ui::TCanvas& canvas, ui::TRect r);
    ui::TColor FrameColor() const;
    void WidenValueBox();
    void OpenEditorAt();
    void ShowCaptionMenu(bool raiseEvent);
    // Arrow press: starts an arrow drag near the middle line, else an auto-repeat.
    void PressArrows(int y);
    void StopRepeat();
    void PaintNow();
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }
    double Snap(double x) const;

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
    bool m_showCaption = true;
    bool m_showCheckBox = false;
    bool m_checked = true;
    bool m_enableDefault = false;
    bool m_editing = false;
    int m_arrowsMiddleY = 0;
    TGBevelType m_bevel = TGBevelType::gbtFlatStyle;
    QString m_transCaption;
    QString m_caption;
    QString m_hint;
    QPointer<QMenu> m_captionMenu;
    bool m_captionMenuCaller = false;
    ui::TColor m_color = ui::clBtnFace;
    ui::TRect m_checkRect;
    ui::TRect m_valueRect;
    ui::TRect m_arrowsRect;
    ui::TRect m_captionRect;
    QImage m_picture;

    friend struct GSpinUnit;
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
    // The mouse-down handler a window gives the control; runs before the control's own handling.
    std::function<void(QWidget* sender, QMouseEvent* event)> OnMouseDown;

protected:
    void PaintTo(QImage& picture) override;
    void mousePressEvent(QMouseEvent* event) override;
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
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace widgets
