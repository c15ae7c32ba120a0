#pragma once

// The value core both spin families are built on: the painted value controls (TGCustomSpin) and the light
// ones (TCustomLightSpin) share the value model, its rounding and its setters, the caption texts and hint,
// the hit rectangles of the last paint, and the off-screen picture they paint through.

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"

namespace widgets {

class TSpinValueCore : public QWidget {
public:
    using TNotifyEvent = std::function<void(QWidget* sender)>;

    double Value() const { return m_value; }
    // Each family rounds, clamps, closes its editor and repaints in its own order.
    virtual void SetValue(double value) = 0;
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
    bool ShowCheckBox() const { return m_showCheckBox; }
    void SetShowCheckBox(bool value);
    int ValueWidth() const { return m_valueWidth; }
    void SetValueWidth(int value);
    bool EnableDefault() const { return m_enableDefault; }
    void SetEnableDefault(bool value) { m_enableDefault = value; }
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& value);
    const QString& TransCaption() const { return m_transCaption; }
    void SetTransCaption(const QString& value);
    const QString& Hint() const { return m_hint; }
    void SetHint(const QString& value);
    ui::TColor Color() const { return m_color; }
    void SetColor(ui::TColor value);

    TNotifyEvent OnStartScroll;
    TNotifyEvent OnEndScroll;
    TNotifyEvent OnChange;
    TNotifyEvent OnUserClick;

    // Hit rectangles of the last paint (tests place their clicks with them).
    ui::TRect CheckBoxRect() const { return m_checkRect; }
    ui::TRect ValueBoxRect() const { return m_valueRect; }
    ui::TRect ArrowsRect() const { return m_arrowsRect; }
    ui::TRect CaptionRect() const { return m_captionRect; }
    int ArrowsMiddleY() const { return m_arrowsMiddleY; }
    bool Repeating() const { return m_repeating; }

    // Lays the control out as its last paint did (hit rectangles), without showing anything.
    void Layout();

protected:
    // How a family's Digits setter notifies: the light controls raise OnChange, the painted ones do not.
    enum class DigitsNotice { Silent, RaisesChange };

    // valueBoxPadding: what the value box needs beside the widest value text (its arrows and margins).
    TSpinValueCore(QWidget* parent, int valueBoxPadding, DigitsNotice digitsNotice);

    // Closes the family's in-place editor when it edits this control.
    virtual void CloseOwnEditor() = 0;
    // Paints the whole control into the picture (a bitmap of the control's size).
    virtual void PaintTo(QImage& picture) = 0;

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    // Leaving the in-place editor: its text is applied (the value stays when the text does not parse) and
    // the window hears of it through OnUserClick.
    void ApplyLeftEditor(const QString& text);
    // The user's right-click default: Value := DefaultValue, repaint, OnUserClick.
    void RestoreDefault();
    void WidenValueBox();
    // The value text of the value box.
    QString ValueText() const;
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
    bool m_editing = false;
    int m_arrowsMiddleY = 0;
    QString m_transCaption;
    QString m_caption;
    QString m_hint;
    ui::TColor m_color = ui::clBtnFace;
    ui::TRect m_checkRect;
    ui::TRect m_valueRect;
    ui::TRect m_arrowsRect;
    ui::TRect m_captionRect;
    QImage m_picture;

private:
    // Min and Max: round to Digits; store; OnChange; widen the value box; close the editor; repaint.
    void SetBound(double& bound, double value);

    const int m_valueBoxPadding;
    const DigitsNotice m_digitsNotice;
};

} // namespace widgets
