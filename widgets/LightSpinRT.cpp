/*
 * Implements the light spin family. TCustomLightSpin adds flat or 3D painting, hot tracking and a
 * shared editor to TSpinValueCore. TAdobeSlider paints a caption row, an optional value box with
 * arrows, and a track with a triangular knob. Every control of the family uses the one TSpinUnit
 * returned by LightUnit, which holds the open editor; each control removes itself from it when
 * destroyed. PaintTo records the caption, value, arrow and track rectangles that the mouse
 * handlers hit-test, which is why a press first re-lays out a picture of stale size. Values pass
 * through SetValue, which rounds, clamps and fires OnChange only on a real change.
 */
#include "widgets/LightSpinRT.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <array>

#include "core/Numeric.h"
#include "platform/ui/CursorRT.h"
#include "widgets/ValueMathRT.h"

namespace widgets {

namespace {

constexpr ui::TColor FlatGray = ui::RGB(160, 160, 160);
// The light value box needs its wider arrows and margins beside the widest value text.
constexpr int ValueBoxPadding = 21;

// The family's own editor and auto-repeat, apart from the painted value controls'. Its editor ignores a text
// that does not parse yet, keeps itself open through the editing flag, and takes the focus away as it closes.
TSpinUnit& LightUnit() {
    // A function-local static, built on first use and shared by all controls of the family.
    static TSpinUnit unit({.beepOnBadParse = false, .keysSetEditingFlag = true, .closeClearsFocus = true});
    return unit;
}

} // namespace

TExpandedEdit* TCustomLightSpin::OpenEditor() {
    return LightUnit().Editor();
}

TCustomLightSpin* TCustomLightSpin::EditedControl() {
    // The unit of this family only ever edits controls of this family.
    return static_cast<TCustomLightSpin*>(LightUnit().Edited());
}

void TCustomLightSpin::CloseEditor() {
    LightUnit().Close();
}

TCustomLightSpin::TCustomLightSpin(QWidget* parent)
    : TSpinValueCore(parent, ValueBoxPadding, DigitsNotice::RaisesChange) {}

TCustomLightSpin::~TCustomLightSpin() {
    // The unit must not keep a pointer to this control once it is destroyed.
    LightUnit().Forget(this);
}

TSpinUnit& TCustomLightSpin::Unit() const {
    return LightUnit();
}

void TCustomLightSpin::EditorClosed() {
    m_hot = false;
    update();
}

void TCustomLightSpin::SetValue(double value) {
    // A value set from anywhere but the control's own editing closes its editor, so the editor
    // cannot show a stale text.
    if (!m_editing)
        CloseOwnEditor();
    NoteGivenValue(value);
    double r = value::RoundPainted(value, m_digits);
    r = value::ClampUnlessEmpty(r, m_min, m_max);
    // The comparison happens after rounding and clamping, so a set that lands on the current value
    // neither repaints nor fires OnChange.
    if (r == m_value)
        return;
    m_value = r;
    setAccessibleDescription(ValueText());
    update();
    Fire(OnChange);
}

void TCustomLightSpin::SetChecked(bool value) {
    // Without a check box the checked state never changes; an unchanged value fires no event.
    if (!m_showCheckBox || value == m_checked)
        return;
    m_checked = value;
    CloseOwnEditor();
    update();
    Fire(OnChange);
}

void TCustomLightSpin::SetReadOnly(bool value) {
    m_readOnly = value;
    update();
}

void TCustomLightSpin::SetFlat(bool value) {
    if (value == m_flat)
        return;
    m_flat = value;
    // Leaving flat mode makes the control hot; entering it keeps the hot state until the next
    // paint or leave recomputes it.
    m_hot = m_hot || !m_flat;
    update();
}

void TCustomLightSpin::SetBevel(TLBevelType value) {
    m_bevel = value;
    update();
}

bool TCustomLightSpin::EditorHasFocus() const {
    const TExpandedEdit* editor = LightUnit().Editor();
    return editor && editor->hasFocus();
}

void TCustomLightSpin::paintEvent(QPaintEvent* event) {
    // The frames follow the pointer even when no mouse message said it came or went: after Enter closes
    // the editor the pointer may still be over the control. An editor hidden by its window goes as well.
    TSpinUnit& unit = LightUnit();
    if (unit.Editor() && unit.Editor()->isHidden())
        unit.Close();
    // A control that is not flat always counts as hot.
    m_hot = rect().contains(mapFromGlobal(ui::CursorPos())) || !m_flat;
    TSpinValueCore::paintEvent(event);
}

void TCustomLightSpin::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!m_hot) {
        m_hot = true;
        update();
    }
}

void TCustomLightSpin::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Leaving clears hot only for flat controls.
    m_hot = !m_flat;
    update();
}

void TCustomLightSpin::DrawCaption(ui::TCanvas& canvas, ui::TRect r) {
    const bool threeD = m_hot || EditorHasFocus() || !m_flat || m_arrowDrag;
    const ui::TColor light = threeD ? ui::clBtnHighlight : FlatGray;
    const ui::TColor dark = threeD ? ui::clBtnShadow : FlatGray;
    const auto [left, textWidth] =
        PaintCheckAndCaption(canvas, r, m_bevel == TLBevelType::lbtSingle, dark, light, QStringLiteral("Aq"));
    m_captionRect = ui::Rect(left, r.Top, left + textWidth, r.Bottom);
}

void TCustomLightSpin::PaintValueBox(ui::TCanvas& canvas, ui::TRect r) {
    // Unlike the caption, being hot alone does not raise the value box; it needs to be checked as
    // well.
    const bool threeD =
        EditorHasFocus() || !m_flat || m_arrowDrag || m_bevel == TLBevelType::lbtSingle || (m_hot && m_checked);
    const ui::TColor light = threeD ? ui::clBtnHighlight : FlatGray;
    const ui::TColor dark = threeD ? ui::clBtnShadow : FlatGray;
    const bool active = isEnabled() && m_checked;
    const ui::TColor background = active ? ui::clWindow : m_color;
    int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    // The value and arrow rectangles overlap by one pixel. Example: R 220 gives value L..206 and
    // arrows 205..220.
    m_valueRect = ui::Rect(L, T, R - 14, B);
    m_arrowsRect = ui::Rect(R - 15, T, R, B);
    if (m_bevel == TLBevelType::lbtSingle) {
        ui::TRect inner = r;
        canvas.DrawEdge(inner, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
        // After the sunken edge is drawn, the fill stops ten pixels short of the right edge so the
        // arrows keep their column.
        inner.Right = R - 10;
        canvas.FillRect(inner, background);
    } else {
        // Light bottom line, dark right, top and left lines draw a sunken frame by hand.
        canvas.Pen.Color = light;
        canvas.MoveTo(L, B - 1);
        canvas.LineTo(R - 1, B - 1);
        canvas.Pen.Color = dark;
        canvas.MoveTo(R - 1, B - 1);
        canvas.LineTo(R - 1, T);
        canvas.LineTo(L, T);
        canvas.LineTo(L, B);
        canvas.FillRect(ui::Rect(L + 1, T + 1, R - 10, B - 1), background);
    }
    PaintValueText(canvas, ui::Rect(L + 1, T + 1, R - 12, B - 1), L + 2, T + 2);
    if (m_bevel == TLBevelType::lbtSingle) {
        // The arrows sit one pixel up and right, over the sunken edge.
        T -= 1;
        B -= 1;
        R += 1;
    } else {
        B -= 1;
    }
    // f is the height of each arrow box. Example: T 3 and B 23 give f 9, an upper box 3..12, a
    // lower box 14..23, divider lines at 12, 13 and 14, and a middle at 13.
    const int f = (B - T - 1) / 2;
    // The upper box shows pressed while auto-repeat steps up, the lower one while it steps down.
    PaintArrowBox(canvas, ui::Rect(R - 11, T, R - 1, T + f), m_repeating && m_repeatStep > 0, light, dark);
    PaintArrowBox(canvas, ui::Rect(R - 11, B - f, R - 1, B), m_repeating && m_repeatStep < 0, light, dark);
    canvas.Pen.Color = dark;
    for (int i = 0; i < 3; ++i) {
        canvas.MoveTo(R - 11, T + f + i);
        canvas.LineTo(R, T + f + i);
    }
    // Recorded as the split between the two arrow boxes.
    m_arrowsMiddleY = T + f + 1;

    canvas.Pen.Color = active ? ui::clBtnText : dark;
    const int q = T + (B - T) / 4;
    PaintArrowGlyphs(canvas, R - 6, q, q + (B - T) / 2 + 1);
}

void TCustomLightSpin::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    ShowArrowsCursor(x, y);
    m_hot = true;

    // An arrow drag passes on the vertical position. During auto-repeat the repeat stops once the
    // pointer leaves, with 13 as the width, the same column TAdobeSlider's press tests.
    if (m_arrowDrag)
        DragArrowsTo(event, y);
    else if (m_repeating)
        StopRepeatOutside(x, y, 13);
    update();
}

// ---------------------------------------------------------------------------------------------------------
// TAdobeSlider

TAdobeSlider::TAdobeSlider(QWidget* parent) : TCustomLightSpin(parent) {
    resize(220, 30);
}

void TAdobeSlider::SetShowValue(bool value) {
    if (value == m_showValue)
        return;
    m_showValue = value;
    // Hiding the value box also closes an editor that may be open over it.
    CloseOwnEditor();
    update();
}

void TAdobeSlider::SetKnobColor(ui::TColor value) {
    if (value == m_knobColor)
        return;
    m_knobColor = value;
    update();
}

void TAdobeSlider::SetBottomBevel(bool value) {
    if (value == m_bottomBevel)
        return;
    m_bottomBevel = value;
    update();
}

void TAdobeSlider::SetGradient(bool value) {
    if (value == m_gradient)
        return;
    m_gradient = value;
    update();
}

void TAdobeSlider::SetGradientFrom(ui::TColor value) {
    if (value == m_gradientFrom)
        return;
    m_gradientFrom = value;
    update();
}

void TAdobeSlider::SetGradientTo(ui::TColor value) {
    if (value == m_gradientTo)
        return;
    m_gradientTo = value;
    update();
}

void TAdobeSlider::PaintTo(QImage& picture) {
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    const int width = picture.width();
    const int height = picture.height();
    canvas.FillRect(ui::Rect(0, 0, width, height), m_color);

    int top = 3;
    const int extra = m_bevel == TLBevelType::lbtSingle ? 4 : 0;
    // The caption row is at least 14 pixels high. Example: text height 13 with a single bevel
    // gives 13 + 2 + 4 = 19, so the row spans 3..22, top becomes 23 and the value box spans 3..25.
    const int h = std::max(14, canvas.TextHeight(m_caption + QStringLiteral("0g,")) + 2 + extra);
    DrawCaption(canvas, ui::Rect(5, 3, width - 1, h + 3));
    top += h + 1;
    // Cleared first so that, with the value shown off, presses find no value box or arrows.
    m_valueRect = {};
    m_arrowsRect = {};
    if (m_showValue)
        PaintValueBox(canvas, ui::Rect(width - m_valueWidth, 3, width, top + 2));

    const ui::TRect track = ui::Rect(1, top + 1, m_showValue ? width - m_valueWidth + 1 : width, height - 2);
    m_trackRect = track;
    const int L = track.Left, T = track.Top, R = track.Right;
    const int W = track.Width();
    const ui::TColor dark = ui::clBtnShadow;
    const bool active = isEnabled() && m_checked;
    // Maps a value to an offset of 0..W-12 across the track; the knob and the default mark share
    // it.
    auto xOf = [&](double v) { return value::OffsetOfValue(v, m_min, m_max, W - 12); };
    if (!active) {
        canvas.Pen.Color = FlatGray;
        canvas.MoveTo(L + 4, T + 1);
        canvas.LineTo(R - 7, T + 1);
    } else if (m_gradient) {
        canvas.Pen.Color = dark;
        canvas.MoveTo(L + 4, T - 2);
        canvas.LineTo(R - 7, T - 2);
        if (m_enableDefault) {
            const int x = L + 4 + xOf(m_defaultValue);
            canvas.MoveTo(x, T + 3);
            canvas.LineTo(x, T - 2);
        }
        // System colours are resolved to RGB before they are split into channels.
        const ui::TColor from = ui::ColorToRGB(m_gradientFrom);
        const ui::TColor to = ui::ColorToRGB(m_gradientTo);
        const int columns = W - 11;
        for (int g = 0; g <= W - 12; ++g) {
            // Each column mixes the two colours by g / (W - 11), rounded and saturated to int.
            // Example: W 100 gives 89 columns, and g 44 is 44/89 of the way.
            auto mix = [&](int a, int b) { return core::SaturatingRound<int>(a + g * double(b - a) / columns); };
            const QColor c(mix(ui::GetRValue(from), ui::GetRValue(to)), mix(ui::GetGValue(from), ui::GetGValue(to)),
                           mix(ui::GetBValue(from), ui::GetBValue(to)));
            const ui::TColor tc = ui::QColorToColor(c);
            canvas.FillRect(ui::Rect(L + 4 + g, T - 1, L + 5 + g, T + 2), tc);
        }
    } else {
        canvas.Pen.Color = dark;
        canvas.MoveTo(L + 4, T + 1);
        canvas.LineTo(R - 7, T + 1);
        if (m_enableDefault) {
            const int x = L + 4 + xOf(m_defaultValue);
            canvas.MoveTo(x, T + 3);
            canvas.LineTo(x, T - 3);
        }
    }
    if (active) {
        const int c = L + xOf(m_value);
        // The apex sits at c + 4 = L + 4 + offset, the point where the track line starts, over a
        // ten-pixel base at T + 7.
        const std::array<QPoint, 3> knob = {QPoint(c + 9, T + 7), QPoint(c - 1, T + 7), QPoint(c + 4, T + 2)};
        canvas.Brush.Color = m_knobColor;
        canvas.Pen.Color = ui::clBtnText;
        canvas.Polygon(knob);
    }
    if (m_bottomBevel)
        canvas.BottomBevel(width, height);
}

double TAdobeSlider::PositionToValue(int x) const {
    const int span = m_trackRect.Width() - 12;
    // Example: track left 1 and width 152 give span 140; x 75 gives p 70, halfway from min to max.
    const int p = span > 0 ? std::clamp(x - (m_trackRect.Left + 4), 0, span) : 0;
    return value::AdobeNoSnap(value::ValueAtOffset(p, span, m_min, m_max));
}

void TAdobeSlider::KnobTo(int x, bool relative) {
    if (relative) {
        // With Shift the value moves by the pixel distance times the increment. Example: 10 pixels
        // at increment 0.5 add 5.
        SetValue(m_value + (x - m_lastX) * m_increment);
    } else {
        SetValue(PositionToValue(x));
    }
    m_lastX = x;
    // Fires on every step, even when SetValue found no change.
    Fire(OnUserClick);
}

void TAdobeSlider::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || m_readOnly)
        return;
    // Re-lays out a stale picture so the hit rectangles match the current size.
    if (m_picture.size() != size())
        Layout();
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    const Qt::MouseButton button = event->button();
    TSpinUnit& unit = LightUnit();
    if (unit.Editor())
        unit.Exit();

    const bool onValue = m_valueRect.Contains(x, y);
    const bool onArrows = m_arrowsRect.Contains(x, y);
    // A right click alone on the value box or arrows restores the default.
    if (button == Qt::RightButton && !(event->buttons() & Qt::LeftButton) && m_enableDefault && (onValue || onArrows)) {
        RestoreDefault();
        return;
    }
    if (button != Qt::LeftButton)
        return;
    if (m_enableDefault && m_captionRect.Contains(x, y)) {
        RestoreDefault();
        return;
    }
    // Unchecked sliders take no further presses.
    if (!m_checked)
        return;
    if (onValue) {
        OpenEditorAt();
    } else if (m_trackRect.Contains(x, y)) {
        m_knobDrag = true;
        m_dragStartValue = m_value;
        m_lastX = x;
        Fire(OnStartScroll);
        // A Shift press leaves the value where it is and only starts a relative drag.
        if (!(event->modifiers() & Qt::ShiftModifier))
            KnobTo(x, false);
    } else if (onArrows && x >= width() - 13) {
        PressArrows(y);
    }
}

void TAdobeSlider::mouseMoveEvent(QMouseEvent* event) {
    TCustomLightSpin::mouseMoveEvent(event);
    // Checked on every move, so pressing or releasing Shift mid-drag switches between jumping and
    // relative moves.
    if (m_knobDrag && (event->buttons() & Qt::LeftButton) && isEnabled() && m_checked)
        KnobTo(event->position().toPoint().x(), event->modifiers() & Qt::ShiftModifier);
}

void TAdobeSlider::mouseReleaseEvent(QMouseEvent* event) {
    // Releases of other buttons leave the drag state alone.
    if (event->button() != Qt::LeftButton)
        return;
    // One end of scroll per drag, whether or not the drag changed the value.
    if (m_knobDrag || m_arrowDrag)
        Fire(OnEndScroll);
    if (m_repeating)
        StopRepeat();
    m_knobDrag = false;
    m_arrowDrag = false;
    m_repeating = false;
    update();
}

} // namespace widgets
