/*
 * Implements the painted value controls: a base that keeps the value, check state, caption and
 * caption menu and paints the caption and the value box with its two arrow boxes, plus a
 * horizontal slider and a compact spin edit that lay those parts out into a picture. Painting
 * records the hit rectangles (caption, check box, value box, arrows, track) that mousePressEvent
 * tests later, so a press relies on the last layout, and it calls Layout first when the picture's
 * size no longer matches the widget. One static editor unit serves the whole family. The two
 * subclasses differ in a press only through Rules, PressStarted and PressElsewhere.
 */
#include "widgets/GSpinRT.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>

#include "widgets/ValueMathRT.h"

namespace widgets {

namespace {

// Frame and glyph colour FrameColor gives a disabled control in place of the button-shadow colour.
constexpr ui::TColor DisabledFrame = ui::RGB(160, 160, 160);
// The painted value box needs its arrows and margins beside the widest value text.
constexpr int ValueBoxPadding = 15;

// The family's own editor and auto-repeat, apart from the light value controls'.
TSpinUnit& GSpinUnit() {
    // A function-local static, built on the first call and shared by every TGCustomSpin, so the
    // static editor accessors below and each control's Unit() all reach the same unit.
    static TSpinUnit unit({.beepOnBadParse = true, .keysSetEditingFlag = false, .closeClearsFocus = false});
    return unit;
}

} // namespace

TExpandedEdit* TGCustomSpin::OpenEditor() {
    return GSpinUnit().Editor();
}

TGCustomSpin* TGCustomSpin::EditedControl() {
    // The unit of this family only ever edits controls of this family.
    return static_cast<TGCustomSpin*>(GSpinUnit().Edited());
}

void TGCustomSpin::CloseEditor() {
    GSpinUnit().Close();
}

void TGCustomSpin::ApplyEditor() {
    GSpinUnit().Exit();
}

// ---------------------------------------------------------------------------------------------------------
// TGCustomSpin

TGCustomSpin::TGCustomSpin(QWidget* parent) : TSpinValueCore(parent, ValueBoxPadding, DigitsNotice::Silent) {}

// The unit outlives every control, so it is told to drop this one before the control goes.
TGCustomSpin::~TGCustomSpin() {
    GSpinUnit().Forget(this);
}

TSpinUnit& TGCustomSpin::Unit() const {
    return GSpinUnit();
}

// Rounds to the shown digits first, then clamps to the range; the comparison comes after both
// steps, so a value that rounds or clamps to the current one changes nothing and raises no
// OnChange.
void TGCustomSpin::SetValue(double value) {
    NoteGivenValue(value);
    double r = value::RoundPainted(value, m_digits);
    r = value::ClampUnlessEmpty(r, m_min, m_max);
    if (r == m_value)
        return;
    // Only when m_editing is clear does an outside change close this control's own editor.
    if (!m_editing)
        CloseOwnEditor();
    m_value = r;
    setAccessibleDescription(ValueText());
    // Repaints at once rather than scheduling, and only then fires OnChange, so a handler already
    // sees the new value painted.
    PaintNow();
    Fire(OnChange);
}

void TGCustomSpin::SetChecked(bool value) {
    // Without a check box the checked state stays as it is.
    if (!m_showCheckBox || value == m_checked)
        return;
    m_checked = value;
    CloseOwnEditor();
    update();
}

void TGCustomSpin::SetShowCaption(bool value) {
    if (value == m_showCaption)
        return;
    m_showCaption = value;
    CloseOwnEditor();
    update();
}

void TGCustomSpin::SetBevel(TGBevelType value) {
    if (value == m_bevel)
        return;
    m_bevel = value;
    update();
}

QMenu* TGCustomSpin::CaptionMenu() const {
    return m_captionMenu;
}

void TGCustomSpin::SetCaptionMenu(QMenu* menu) {
    m_captionMenu = menu;
    update();
}

double TGCustomSpin::Snap(double x) const {
    return value::SnapToIncrement(x, m_increment);
}

ui::TColor TGCustomSpin::FrameColor() const {
    return isEnabled() ? ui::clBtnShadow : DisabledFrame;
}

// repaint() paints synchronously, unlike update(); a hidden control skips it.
void TGCustomSpin::PaintNow() {
    if (isVisible())
        repaint();
}

// PaintCheckAndCaption returns where the caption text starts and how wide it is; the hit area
// spans from that start across hitText's width, and grows by 7 px when the menu mark follows.
void TGCustomSpin::PaintCaption(ui::TCanvas& canvas, ui::TRect r, const QString* hitText) {
    const ui::TColor frame = FrameColor();
    const auto [left, textWidth] =
        PaintCheckAndCaption(canvas, r, m_bevel == TGBevelType::gbtSingle, frame, ui::clBtnHighlight, m_caption);
    const int hitWidth = hitText ? canvas.TextWidth(*hitText) : textWidth;
    m_captionRect = ui::Rect(left, r.Top, left + hitWidth, r.Bottom);
    if (m_captionMenu) {
        // The menu mark sits 5 px after the text, or 2 px in when there is none; for left 20 and
        // textWidth 40 it starts at x 65. Its three rows run from x+i to x+5-i, narrowing downward
        // into a small triangle.
        const int x = textWidth ? left + textWidth + 5 : left + 2;
        const int m = r.Top + r.Height() / 2;
        canvas.Pen.Color = isEnabled() ? ui::clBtnText : frame;
        for (int i = 0; i < 3; ++i) {
            canvas.MoveTo(x + i, m - 1 + i);
            canvas.LineTo(x + 5 - i, m - 1 + i);
        }
        // Clicks on the mark also fall in the caption rectangle and open the menu.
        m_captionRect.Right += 7;
    }
}

// Paints the box frame and background, records the value and arrow hit rectangles, then the text,
// the two arrow boxes, their divider and the glyphs; the rightmost 12 px are the arrows.
void TGCustomSpin::PaintValueBox(ui::TCanvas& canvas, ui::TRect r) {
    const ui::TColor frame = FrameColor();
    const bool active = isEnabled() && m_checked;
    const ui::TColor background = active ? ui::clWindow : m_color;
    int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    // The single bevel draws a sunken edge that shrinks inner to the inside; the fill stops 9 px
    // short of the right so the arrow column is not covered.
    if (m_bevel == TGBevelType::gbtSingle) {
        ui::TRect inner = r;
        canvas.DrawEdge(inner, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
        inner.Right = R - 9;
        canvas.FillRect(inner, background);
    } else {
        // The flat style draws a highlight along the bottom and frame lines on the right, top and
        // left, and every rectangle below then uses this reduced R.
        R = R - 1;
        canvas.Pen.Color = ui::clBtnHighlight;
        canvas.MoveTo(L, B - 1);
        canvas.LineTo(R, B - 1);
        canvas.Pen.Color = frame;
        canvas.MoveTo(R - 1, B - 1);
        canvas.LineTo(R - 1, T);
        canvas.LineTo(L, T);
        canvas.LineTo(L, B);
        canvas.FillRect(ui::Rect(L + 1, T + 1, R - 10, B - 1), background);
    }
    m_valueRect = ui::Rect(L, T, R - 12, B);
    m_arrowsRect = ui::Rect(R - 12, T, R, B);

    PaintValueText(canvas, ui::Rect(L + 1, T + 1, R - 11, B - 1), L + 2, T + 2);

    // Split row of the arrow column: for T 0 and B 16, M is 7, the upper box covers rows 0 to 8,
    // the lower box 8 to 16, and divider lines are drawn on rows 7 and 8.
    const int M = T + (B - T - 1) / 2;
    // An arrow box looks pressed while an auto-repeat runs in its direction: a positive step for
    // the upper box, a negative one for the lower.
    PaintArrowBox(canvas, ui::Rect(R - 10, T, R, M + 1), m_repeating && m_repeatStep > 0, ui::clBtnHighlight, frame);
    PaintArrowBox(canvas, ui::Rect(R - 10, M + 1, R, B), m_repeating && m_repeatStep < 0, ui::clBtnHighlight, frame);
    canvas.Pen.Color = frame;
    canvas.MoveTo(R - 10, M);
    canvas.LineTo(R, M);
    canvas.MoveTo(R - 10, M + 1);
    canvas.LineTo(R, M + 1);
    // Kept as the first row of the lower arrow box.
    m_arrowsMiddleY = M + 1;

    canvas.Pen.Color = active ? ui::clBtnText : frame;
    // Glyph rows a quarter and three quarters down the box: for T 0 and B 16 they are 4 and 12.
    const int q = T + (B - T) / 4;
    PaintArrowGlyphs(canvas, R - 5, q, q + (B - T) / 2);
}

// Marks the control as the menu's caller, raises OnCaptionMenu before the popup so a handler
// already sees CaptionMenuCaller true, and pops the menu up without blocking under the caption's
// left edge.
void TGCustomSpin::ShowCaptionMenu(bool raiseEvent) {
    QMenu* menu = m_captionMenu;
    if (!menu)
        return;
    m_captionMenuCaller = true;
    if (raiseEvent)
        Fire(OnCaptionMenu);
    QPointer<TGCustomSpin> self(this);
    // The single-shot connection clears the flag once, when the menu hides; the QPointer guards
    // against the control being destroyed while the menu is still up.
    QObject::connect(
        menu, &QMenu::aboutToHide, this,
        [self] {
            if (self)
                self->m_captionMenuCaller = false;
        },
        Qt::SingleShotConnection);
    menu->popup(mapToGlobal(QPoint(m_captionRect.Left, m_captionRect.Bottom)));
}

void TGCustomSpin::mousePressEvent(QMouseEvent* event) {
    // The window's handler runs on every press, even on a disabled or busy control.
    if (OnMouseDown)
        OnMouseDown(this, event);
    const PressRules rules = Rules();
    if (!isEnabled() || (rules.ignoredWhileArrowsBusy && (m_repeating || m_arrowDrag)))
        return;
    // The hit rectangles come from painting, so a control resized since its last paint is laid out
    // again before they are tested.
    if (m_picture.size() != size())
        Layout();
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    const Qt::MouseButton button = event->button();
    // Applies and ends any open editor of the family, this control's included, before the press is
    // looked at.
    GSpinUnit().Exit();
    PressStarted(x);

    if (m_showCaption && m_captionMenu && m_captionRect.Contains(x, y)) {
        ShowCaptionMenu(rules.captionMenuEvent);
        return;
    }
    const bool onValue = m_valueRect.Contains(x, y);
    const bool onArrows = m_arrowsRect.Contains(x, y);
    // True when another button goes down while the left one is still held; with defaultNeedsLeftUp
    // such a right click does not restore the default.
    const bool leftHeld = button != Qt::LeftButton && (event->buttons() & Qt::LeftButton);
    // A right click on the value box or the arrows restores the default value when defaults are
    // enabled; right clicks elsewhere do nothing.
    if (button == Qt::RightButton && m_enableDefault && (onValue || onArrows) &&
        !(rules.defaultNeedsLeftUp && leftHeld)) {
        RestoreDefault();
        return;
    }
    if (button != Qt::LeftButton)
        return;
    if (m_showCaption && m_showCheckBox && m_checkRect.Contains(x, y)) {
        m_checked = !m_checked;
        PaintNow();
        Fire(OnUserClick);
        return;
    }
    // An unchecked control answers only to its caption, caption menu and check box.
    if (!m_checked)
        return;
    // The value box opens the editor; otherwise the subclass may take the press (the slider's
    // track) before the arrows are tried.
    if (onValue)
        OpenEditorAt();
    else if (!PressElsewhere(event, x, y) && onArrows)
        PressArrows(y);
}

void TGCustomSpin::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    ShowArrowsCursor(x, y);

    // An arrow drag moves the value with the pointer; an auto-repeat is repainted only when
    // StopRepeatOutside reports that it stopped it.
    if (m_arrowDrag)
        DragArrowsTo(event, y);
    else if (m_repeating && StopRepeatOutside(x, y, 11))
        update();
}

void TGCustomSpin::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Only an arrow drag raises OnEndScroll; both busy flags are cleared on any left release.
    if (m_arrowDrag)
        Fire(OnEndScroll);
    if (m_repeating)
        StopRepeat();
    m_arrowDrag = false;
    m_repeating = false;
    update();
}

// ---------------------------------------------------------------------------------------------------------
// TGHSlider

TGHSlider::TGHSlider(QWidget* parent) : TGCustomSpin(parent) {
    // Default slider size.
    resize(205, 16);
}

void TGHSlider::SetShowValue(bool value) {
    if (value == m_showValue)
        return;
    m_showValue = value;
    CloseOwnEditor();
    update();
}

void TGHSlider::SetKnobColor(ui::TColor value) {
    if (value == m_knobColor)
        return;
    m_knobColor = value;
    update();
}

void TGHSlider::SetCaptionPos(TCaptionPos value) {
    if (value == m_captionPos)
        return;
    m_captionPos = value;
    CloseOwnEditor();
    if (m_showCaption)
        update();
}

void TGHSlider::SetCaptionWidth(int value) {
    // The caption column is never narrower than 14 px; SetCaptionWidth(5) stores 14, and does
    // nothing when the width already is 14.
    value = std::max(value, 14);
    if (value == m_captionWidth)
        return;
    m_captionWidth = value;
    CloseOwnEditor();
    update();
}

void TGHSlider::SetSliderStyle(TSliderStyle value) {
    if (value == m_sliderStyle)
        return;
    m_sliderStyle = value;
    update();
}

void TGHSlider::SetBottomBevel(bool value) {
    if (value == m_bottomBevel)
        return;
    m_bottomBevel = value;
    // Only the Adobe style paints the bottom bevel, so only then does a change need a repaint.
    if (m_sliderStyle == TSliderStyle::ssAdobe)
        update();
}

void TGHSlider::SetOrigMin(double value) {
    if (value == m_origMin)
        return;
    m_origMin = value;
    update();
}

void TGHSlider::SetOrigMax(double value) {
    if (value == m_origMax)
        return;
    m_origMax = value;
    update();
}

// Paints the whole slider into picture: background, caption (left column or top row), the sunken
// track frame of the default style, the value box, then the knob, and finally hands the picture to
// OnPaint.
void TGHSlider::PaintTo(QImage& picture) {
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    const int width = picture.width();
    const int height = picture.height();
    canvas.FillRect(ui::Rect(0, 0, width, height), m_color);
    const ui::TColor frame = FrameColor();
    const bool active = isEnabled() && m_checked;
    const bool adobe = m_sliderStyle == TSliderStyle::ssAdobe;

    int p = 0, q = 0;
    // Hit rectangles are reset on each paint, so parts not painted this time cannot be hit.
    m_captionRect = {};
    m_checkRect = {};
    if (m_showCaption) {
        if (m_captionPos == TCaptionPos::cpTop) {
            // A translated caption sizes the row and the caption's hit area; the caption itself is drawn.
            const QString& text = m_transCaption.isEmpty() ? m_caption : m_transCaption;
            // The row is at least 14 px high; "0g" adds a digit and a descender to the measured
            // text so the row fits both.
            const int h = std::max(14, canvas.TextHeight(text + QStringLiteral("0g")));
            PaintCaption(canvas, ui::Rect(0, 0, width - 1, h), &text);
            q = h + 1;
        } else {
            PaintCaption(canvas, ui::Rect(0, 0, m_captionWidth - 1, height - 1));
            p = m_captionWidth + 1;
        }
    }
    if (!adobe) {
        ui::TRect sunken = ui::Rect(p, q, width - 1, height - 1);
        canvas.Frame3D(sunken, ui::clBtnShadow, ui::clBtnHighlight, 1);
    }
    m_valueRect = {};
    m_arrowsRect = {};
    if (m_showValue) {
        // In the Adobe style with a top caption the value box moves up into the caption row,
        // ending 5 px below the track's top.
        if (adobe && m_captionPos == TCaptionPos::cpTop) {
            const int t = canvas.TextHeight(QStringLiteral("0,"));
            const int g = m_bevel == TGBevelType::gbtSingle ? 2 : 0;
            PaintValueBox(canvas, ui::Rect(width - m_valueWidth, q - t - g, width, q + 5));
        } else {
            PaintValueBox(canvas, ui::Rect(width - m_valueWidth, q, width, height));
        }
    }

    // The track spans from after the caption to the value box's left edge, or to the right edge
    // when no value is shown.
    const ui::TRect track = ui::Rect(p + 1, q + 1, m_showValue ? width - m_valueWidth + 1 : width, height - 2);
    m_trackRect = track;
    const int L = track.Left, T = track.Top, R = track.Right, B = track.Bottom;
    const int W = track.Width();
    if (!adobe) {
        // The default knob is 24 px wide and its offset ranges over the track width less 25 px; an
        // unchecked or disabled knob sits at the left end in the background colour.
        const int d = active ? value::OffsetOfValue(m_value, m_min, m_max, W - 25) : 0;
        canvas.FillRect(ui::Rect(L + d, T + 1, L + d + 24, B), active ? m_knobColor : m_color);
        if (active) {
            ui::TRect k1 = ui::Rect(L + d, T, L + d + 23, B);
            canvas.Frame3D(k1, ui::clBtnHighlight, ui::clBtnText, 1);
            ui::TRect k2 = ui::Rect(L + d, T, L + d + 22, height - 3);
            canvas.Frame3D(k2, ui::clBtnHighlight, ui::clBtnShadow, 1);
            ui::TRect k3 = ui::Rect(L + d + 1, T, L + d + 21, height - 3);
            canvas.Frame3D(k3, ui::clBtnHighlight, ui::clBtnShadow, 1);
            canvas.Pen.Color = ui::clBtnHighlight;
            // Two grip lines at knob columns 11 and 12, highlight beside shadow, mark the knob's
            // middle.
            canvas.MoveTo(L + d + 12, B - 2);
            canvas.LineTo(L + d + 12, T);
            canvas.Pen.Color = ui::clBtnShadow;
            canvas.MoveTo(L + d + 11, B - 2);
            canvas.LineTo(L + d + 11, T);
        }
    } else {
        // The Adobe line runs a third of the way down when the caption is on the left, at the
        // track top otherwise; positions map onto it from L+13 across W-26 px.
        const int y = m_captionPos == TCaptionPos::cpLeft ? T + (B - T) / 3 : T;
        canvas.Pen.Color = frame;
        canvas.MoveTo(L + 13, y + 1);
        canvas.LineTo(R - 12, y + 1);
        if (active) {
            auto xOf = [&](double v) { return L + 13 + value::OffsetOfValue(v, m_min, m_max, W - 26); };
            if (m_enableDefault) {
                const int x = xOf(m_defaultValue);
                canvas.Pen.Color = ui::clBtnShadow;
                canvas.MoveTo(x, y - 1);
                canvas.LineTo(x, y + 2);
            }
            // Equal OrigMin and OrigMax (both 0 by default) show no shading; otherwise the parts
            // of the range outside them are shaded, each only when it lies inside the current
            // range.
            if (m_origMin != m_origMax) {
                if (m_origMin > m_min)
                    canvas.FillRect(ui::Rect(L + 13, y + 2, xOf(m_origMin), y + 5), ui::clInfoBk);
                if (m_origMax < m_max)
                    canvas.FillRect(ui::Rect(xOf(m_origMax), y + 2, R - 12, y + 5), ui::clInfoBk);
            }
            const int c = xOf(m_value);
            // The knob is a triangle 10 px wide with its tip at the value's x on y+2 and its base
            // on y+7.
            const std::array<QPoint, 3> knob = {QPoint(c + 5, y + 7), QPoint(c - 5, y + 7), QPoint(c, y + 2)};
            canvas.Brush.Color = m_knobColor;
            canvas.Pen.Color = ui::clBtnText;
            canvas.Polygon(knob);
        }
        if (m_bottomBevel)
            canvas.BottomBevel(width, height);
    }
    if (OnPaint) {
        ui::TRect sliderRect = ui::Rect(L - 1, T - 1, width, B + 2);
        if (adobe && m_captionPos == TCaptionPos::cpTop && m_showValue)
            sliderRect.Right = width - 2;
        // The painter is ended first, so the handler can open its own painter on the picture.
        painter.end();
        OnPaint(this, picture, sliderRect);
    }
}

// Relative moves (Shift held) add one increment per pixel since the last x, without snapping: with
// an increment of 0.5, 4 px to the right adds 2. Absolute moves map x onto the track and snap.
void TGHSlider::KnobTo(int x, bool relative) {
    if (relative) {
        SetValue(m_value + (x - m_lastX) * m_increment);
        m_lastX = x;
        Fire(OnUserClick);
        return;
    }
    m_lastX = x;
    const int span = m_trackRect.Width() - 25;
    // Track Left 77 and width 100 give a span of 75, and x 100 gives offset 10; a track no wider
    // than 25 px always gives 0.
    const int p = span > 0 ? std::clamp(x - (m_trackRect.Left + 13), 0, span) : 0;
    SetValue(Snap(value::ValueAtOffset(p, span, m_min, m_max)));
    Fire(OnUserClick);
}

TGCustomSpin::PressRules TGHSlider::Rules() const {
    return {.ignoredWhileArrowsBusy = true, .captionMenuEvent = true, .defaultNeedsLeftUp = false};
}

// Sets the start of a relative Shift drag to the press point.
void TGHSlider::PressStarted(int x) {
    m_lastX = x;
}

bool TGHSlider::PressElsewhere(QMouseEvent* event, int x, int y) {
    if (!m_trackRect.Contains(x, y))
        return false;
    m_knobDrag = true;
    Fire(OnStartScroll);
    // With Shift the press does not jump the knob; the following moves shift it relative to the
    // press point.
    if (!(event->modifiers() & Qt::ShiftModifier))
        KnobTo(x, false);
    return true;
}

void TGHSlider::mouseMoveEvent(QMouseEvent* event) {
    TGCustomSpin::mouseMoveEvent(event);
    // The base handles arrows first; the knob follows only while the left button is held on an
    // enabled, checked slider.
    if (m_knobDrag && (event->buttons() & Qt::LeftButton) && isEnabled() && m_checked)
        KnobTo(event->position().toPoint().x(), event->modifiers() & Qt::ShiftModifier);
}

void TGHSlider::mouseReleaseEvent(QMouseEvent* event) {
    // The knob drag ends, and OnEndScroll fires, before the base clears the arrow state.
    if (event->button() == Qt::LeftButton && m_knobDrag) {
        m_knobDrag = false;
        Fire(OnEndScroll);
    }
    TGCustomSpin::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------------------
// TGSpinEdit

TGSpinEdit::TGSpinEdit(QWidget* parent) : TGCustomSpin(parent) {
    resize(86, 15);
}

// With a caption, the caption gets the width left of the value box minus 2 px and the box sits at
// the right; without one the box fills the whole control.
void TGSpinEdit::PaintTo(QImage& picture) {
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    const int width = picture.width();
    const int height = picture.height();
    canvas.FillRect(ui::Rect(0, 0, width, height), m_color);
    m_captionRect = {};
    m_checkRect = {};
    if (m_showCaption) {
        PaintCaption(canvas, ui::Rect(0, 0, width - m_valueWidth - 2, height - 1));
        PaintValueBox(canvas, ui::Rect(width - m_valueWidth, 0, width, height));
    } else {
        PaintValueBox(canvas, ui::Rect(0, 0, width, height));
    }
}

TGCustomSpin::PressRules TGSpinEdit::Rules() const {
    return {.ignoredWhileArrowsBusy = false, .captionMenuEvent = false, .defaultNeedsLeftUp = true};
}

} // namespace widgets
