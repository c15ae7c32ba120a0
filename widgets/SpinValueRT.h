#pragma once

// The value core both spin families are built on: the painted value controls (TGCustomSpin) and the light
// ones (TCustomLightSpin) share the value model, its rounding and its setters, the caption texts and hint,
// the hit rectangles of the last paint, the off-screen picture they paint through, the in-place editor and
// the spin arrows. Each family keeps its own editor and auto-repeat state (a TSpinUnit of its own).

#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"

namespace ui {
class TAutoRepeat;
}

namespace widgets {

class TSpinUnit;

// The single-line editor a value box opens over itself. It adds nothing of its own: the family that opens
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
    // The editor's window hides or is closing: the edit ends without applying anything.
    std::function<void()> OnWindowGone;
    // The editor goes away; its family forgets it.
    std::function<void()> OnDestroy;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    // Set by the window's close request; cleared once the window is seen to stay (its close handled with no
    // question left up, or the window active again).
    bool m_windowClosing = false;
};

// The keys a value box's editor lets through: Ctrl+C, Ctrl+V, Ctrl+X, Backspace, keys that type nothing,
// '-', digits and the decimal separator. Any other typing key beeps and is dropped.
bool ExpandedEditKeyAllowed(QKeyEvent* event);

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
    // Min, Max, Increment, DefaultValue and Value are rounded anew to the new Digits from the values given
    // for them, so the order in which a window sets them does not matter; OnChange when Min, Max or Value
    // changes by it (the light family raises it in any case).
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

    // The family's editor and auto-repeat state.
    virtual TSpinUnit& Unit() const = 0;
    // Closes the family's in-place editor when it edits this control.
    void CloseOwnEditor();
    // Paints the whole control into the picture (a bitmap of the control's size).
    virtual void PaintTo(QImage& picture) = 0;
    // Where Value lands after an arrow click or an arrow-drag move (the painted family snaps it).
    virtual double ArrowValue(double x) const { return x; }
    // The family's editor of this control has just closed.
    virtual void EditorClosed() {}

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    // Leaving an in-place editor the user has typed into: its text is applied (the value stays when the text
    // does not parse) and the window hears of it through OnUserClick.
    void ApplyLeftEditor(const QString& text);
    // The user's right-click default: Value := DefaultValue, repaint, OnUserClick.
    void RestoreDefault();
    void WidenValueBox();
    // The value text of the value box.
    QString ValueText() const;
    // Opens the family's in-place editor over the value box.
    void OpenEditorAt();

    // The spin arrows. A press near their middle line starts an arrow drag, else an auto-repeat.
    void PressArrows(int y);
    // The vertical-split cursor over the arrows' middle line (where a press drags), else the default one.
    void ShowArrowsCursor(int x, int y);
    void StopRepeat();
    // An arrow-drag move to y; false when it moved nothing.
    bool DragArrowsTo(QMouseEvent* event, int y);
    // Ends an auto-repeat once the pointer leaves the pressed arrow half, the arrows' column starting
    // columnWidth pixels left of the right edge; true when it ended.
    bool StopRepeatOutside(int x, int y, int columnWidth);

    // Painting shared by both families. The check box (when shown) and the caption text in r: dark and light
    // colour the flat box's edges, heightText centres the text. Returns where the caption text starts and its width.
    struct CaptionPlace {
        int left;
        int textWidth;
    };
    CaptionPlace PaintCheckAndCaption(ui::TCanvas& canvas, ui::TRect r, bool sunkenBox, ui::TColor dark,
                                      ui::TColor light, const QString& heightText);
    // The value text, clipped to clip, at (x, y), when the control is enabled and checked.
    void PaintValueText(ui::TCanvas& canvas, ui::TRect clip, int x, int y);
    // One arrow box, raised, or sunken while it auto-repeats.
    static void PaintArrowBox(ui::TCanvas& canvas, ui::TRect box, bool sunken, ui::TColor light, ui::TColor dark);
    // The up glyph centred on x at upY, the down glyph at downY.
    static void PaintArrowGlyphs(ui::TCanvas& canvas, int x, int upY, int downY);
    // The families' Value setters note the value given (x) before they round it.
    void NoteGivenValue(double x);
    void Fire(const TNotifyEvent& event) {
        if (event)
            event(this);
    }

    double m_value = 0;
    double m_min = 0;
    double m_max = 100;
    double m_defaultValue = 0;
    double m_increment = 1.0;
    // Min, Max, Increment, DefaultValue and Value as the program gave them, before rounding to Digits (the
    // default and the value clamped as their setters clamp them, into the bounds as given). The fields above
    // are these rounded to the Digits in force, and a change of Digits rounds them anew from these: a bound
    // set before Digits is the bound the control holds, whatever order its properties are set in.
    double m_givenMin = 0;
    double m_givenMax = 100;
    double m_givenDefault = 0;
    double m_givenIncrement = 1.0;
    double m_givenValue = 0;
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
    // Min and Max: keep as given; round to Digits; store; OnChange; widen the value box; close the editor;
    // repaint.
    void SetBound(double& bound, double& given, double value);

    const int m_valueBoxPadding;
    const DigitsNotice m_digitsNotice;

    friend class TSpinUnit;
};

// What one family of value controls shares while the user works a control: its one open editor and the
// control that editor edits, and its one auto-repeat with the control it steps. Only one control of a family
// is edited or repeats at a time; each family has a unit of its own.
class TSpinUnit {
public:
    // Where the two families' editors differ.
    struct Rules {
        // A typed text that does not parse beeps; otherwise it is ignored silently.
        bool beepOnBadParse;
        // Enter, Escape and the arrow keys set the control's editing flag around their change of Value, so
        // that the Value setter leaves the editor open. Without it Enter lets Value close the editor, and an
        // arrow-key step holds the whole unit open instead.
        bool keysSetEditingFlag;
        // Closing first takes the keyboard focus from the editor, so that it moves to no other control.
        bool closeClearsFocus;
    };

    explicit TSpinUnit(Rules rules);
    ~TSpinUnit();
    TSpinUnit(const TSpinUnit&) = delete;
    TSpinUnit& operator=(const TSpinUnit&) = delete;

    TExpandedEdit* Editor() const { return m_editor; }
    TSpinValueCore* Edited() const { return m_edited; }
    TSpinValueCore* RepeatTarget() const { return m_repeatTarget; }

    // Closes any open editor and opens one over the control's value box.
    void Open(TSpinValueCore& control);
    // Ends the edit without applying the text (ignored while an arrow-key step runs).
    void Close();
    // Closes the editor when it edits this control.
    void CloseFor(const TSpinValueCore* control);
    // Leaving the editor, by the focus going elsewhere or by a press on a control of the family: the value
    // typed is applied and the window hears of it, as after Enter, so that a window never shows one value
    // and works with another. A text that does not parse leaves the value as it was. An editor whose text
    // never differed from the value it opened with was only looked into: leaving it applies nothing and
    // raises nothing, as the user changed nothing.
    void Exit();
    // A control of the family goes: the unit lets go of it without calling back into it.
    void Forget(const TSpinValueCore* control);

    // Makes the control the repeat target and (re)starts the timer.
    void StartRepeat(TSpinValueCore& target);
    // Frees the timer when it repeats for this control (or for none).
    void StopRepeat(const TSpinValueCore* control);

private:
    void TypedText(TSpinValueCore& control, const QString& text);
    bool KeyPress(TSpinValueCore& control, TExpandedEdit& editor, QKeyEvent* event);
    bool KeyDown(TSpinValueCore& control, TExpandedEdit& editor, QKeyEvent* event);
    void Tick();

    const Rules m_rules;
    QPointer<TExpandedEdit> m_editor;
    QPointer<TSpinValueCore> m_edited;
    // The text the editor opened with, and whether the user has changed it since (even back to the same text).
    QString m_openText;
    bool m_touched = false;
    // The repeat timer counts the delay itself: its first five ticks only count down.
    std::unique_ptr<ui::TAutoRepeat> m_timer;
    QPointer<TSpinValueCore> m_repeatTarget;
    bool m_arrowKeyStep = false;
};

} // namespace widgets
