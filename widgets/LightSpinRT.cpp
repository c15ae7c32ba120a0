#include "widgets/LightSpinRT.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <array>
#include <memory>

#include "core/Numeric.h"
#include "platform/os/UiServices.h"
#include "platform/ui/AutoRepeat.h"
#include "platform/ui/CursorRT.h"
#include "widgets/ValueMathRT.h"
#include "widgets/WideHint.h"

namespace widgets {

namespace {

constexpr ui::TColor FlatGray = ui::RGB(160, 160, 160);
// The light value box needs its wider arrows and margins beside the widest value text.
constexpr int ValueBoxPadding = 21;

} // namespace

// The family's shared state, apart from the painted value controls': one editor, one auto-repeat.
struct LightUnit {
    QPointer<TExpandedEdit> editor;
    QPointer<TCustomLightSpin> edited;
    std::unique_ptr<ui::TAutoRepeat> timer;
    QPointer<TCustomLightSpin> repeatTarget;

    static LightUnit& Get() {
        static LightUnit unit;
        return unit;
    }

    void Close() {
        TCustomLightSpin* control = edited;
        edited = nullptr;
        if (editor) {
            TExpandedEdit* e = editor;
            editor = nullptr;
            e->OnKeyDown = nullptr;
            e->OnKeyPress = nullptr;
            e->OnChange = nullptr;
            e->OnExit = nullptr;
            e->OnDestroy = nullptr;
            e->clearFocus();
            e->hide();
            e->deleteLater();
        }
        if (control) {
            control->m_editing = false;
            control->m_hot = false;
            control->update();
        }
    }

    void CloseFor(TCustomLightSpin* control) {
        if (edited == control)
            Close();
    }

    // Leaving the editor applies its text (or keeps the value when it does not parse), then closes it.
    void Exit() {
        TCustomLightSpin* control = edited;
        if (control && editor) {
            control->ApplyLeftEditor(editor->text());
        }
        Close();
    }

    void Tick() {
        TCustomLightSpin* target = repeatTarget;
        if (!target)
            return;
        target->SetValue(value::AdobeNoSnap(target->m_value + target->m_repeatStep));
        target->Fire(target->OnUserClick);
    }
};

TExpandedEdit* TCustomLightSpin::OpenEditor() {
    return LightUnit::Get().editor;
}

TCustomLightSpin* TCustomLightSpin::EditedControl() {
    return LightUnit::Get().edited;
}

void TCustomLightSpin::CloseEditor() {
    LightUnit::Get().Close();
}

TCustomLightSpin::TCustomLightSpin(QWidget* parent)
    : TSpinValueCore(parent, ValueBoxPadding, DigitsNotice::RaisesChange) {}

TCustomLightSpin::~TCustomLightSpin() {
    LightUnit& unit = LightUnit::Get();
    if (unit.repeatTarget == this)
        StopRepeat();
    if (unit.edited == this) {
        unit.edited = nullptr;
        unit.Close();
    }
}

void TCustomLightSpin::SetValue(double value) {
    if (!m_editing)
        LightUnit::Get().CloseFor(this);
    double r = value::RoundPainted(value, m_digits);
    r = value::ClampUnlessEmpty(r, m_min, m_max);
    if (r == m_value)
        return;
    m_value = r;
    setAccessibleDescription(ValueText());
    update();
    Fire(OnChange);
}

void TCustomLightSpin::SetChecked(bool value) {
    if (!m_showCheckBox || value == m_checked)
        return;
    m_checked = value;
    LightUnit::Get().CloseFor(this);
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
    m_hot = m_hot || !m_flat;
    update();
}

void TCustomLightSpin::SetBevel(TLBevelType value) {
    m_bevel = value;
    update();
}

bool TCustomLightSpin::EditorHasFocus() const {
    const LightUnit& unit = LightUnit::Get();
    return unit.editor && unit.editor->hasFocus();
}

void TCustomLightSpin::CloseOwnEditor() {
    LightUnit::Get().CloseFor(this);
}

void TCustomLightSpin::paintEvent(QPaintEvent* event) {
    // The frames follow the pointer even when no mouse message said it came or went: after Enter closes
    // the editor the pointer may still be over the control. An editor hidden by its window goes as well.
    LightUnit& unit = LightUnit::Get();
    if (unit.editor && unit.editor->isHidden())
        unit.Close();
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
    m_hot = !m_flat;
    update();
}

void TCustomLightSpin::DrawCaption(ui::TCanvas& canvas, ui::TRect r) {
    const bool threeD = m_hot || EditorHasFocus() || !m_flat || m_arrowDrag;
    const ui::TColor light = threeD ? ui::clBtnHighlight : FlatGray;
    const ui::TColor dark = threeD ? ui::clBtnShadow : FlatGray;
    int left = r.Left;
    m_checkRect = {};
    canvas.Font = font();
    const int textHeight = canvas.TextHeight(QStringLiteral("Aq"));
    if (m_showCheckBox) {
        const int m = r.Top + (r.Bottom - r.Top) / 2;
        const ui::TRect box = ui::Rect(left, m - 6, left + 12, m + 6);
        m_checkRect = box;
        const ui::TColor fill = isEnabled() ? ui::clWindow : m_color;
        if (m_bevel == TLBevelType::lbtSingle) {
            ui::TRect inner = box;
            canvas.DrawEdge(inner, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
            canvas.FillRect(inner, fill);
        } else {
            canvas.Pen.Color = dark;
            canvas.MoveTo(box.Left, box.Bottom - 1);
            canvas.LineTo(box.Left, box.Top);
            canvas.LineTo(box.Right, box.Top);
            canvas.Pen.Color = light;
            canvas.MoveTo(box.Right - 1, box.Top + 1);
            canvas.LineTo(box.Right - 1, box.Bottom - 1);
            canvas.LineTo(box.Left - 1, box.Bottom - 1);
            canvas.FillRect(ui::Rect(left + 1, m - 5, left + 11, m + 5), fill);
        }
        if (isEnabled() && m_checked) {
            const int l = left;
            const std::array<QPoint, 9> mark = {QPoint(l + 3, m - 1), QPoint(l + 5, m + 1), QPoint(l + 9, m - 3),
                                                QPoint(l + 9, m - 1), QPoint(l + 5, m + 3), QPoint(l + 3, m + 1),
                                                QPoint(l + 3, m),     QPoint(l + 5, m + 2), QPoint(l + 9, m - 2)};
            canvas.Pen.Color = ui::clBtnText;
            canvas.Polyline(mark);
        }
        left += 18;
    }
    int textWidth = 0;
    if (!m_caption.isEmpty()) {
        textWidth = canvas.TextWidth(m_caption);
        const int y = r.Top + (r.Height() - textHeight) / 2;
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        if (isEnabled()) {
            canvas.FontColor = ui::QColorToColor(palette().color(QPalette::WindowText));
            canvas.TextOut(left, y, m_caption);
        } else {
            canvas.FontColor = ui::clBtnHighlight;
            canvas.TextOut(left + 1, y + 1, m_caption);
            canvas.FontColor = ui::clBtnShadow;
            canvas.TextOut(left, y, m_caption);
        }
        canvas.Brush.Style = ui::TBrushStyle::Solid;
    }
    m_captionRect = ui::Rect(left, r.Top, left + textWidth, r.Bottom);
}

void TCustomLightSpin::PaintValueBox(ui::TCanvas& canvas, ui::TRect r) {
    const bool threeD =
        EditorHasFocus() || !m_flat || m_arrowDrag || m_bevel == TLBevelType::lbtSingle || (m_hot && m_checked);
    const ui::TColor light = threeD ? ui::clBtnHighlight : FlatGray;
    const ui::TColor dark = threeD ? ui::clBtnShadow : FlatGray;
    const bool active = isEnabled() && m_checked;
    const ui::TColor background = active ? ui::clWindow : m_color;
    int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    m_valueRect = ui::Rect(L, T, R - 14, B);
    m_arrowsRect = ui::Rect(R - 15, T, R, B);
    if (m_bevel == TLBevelType::lbtSingle) {
        ui::TRect inner = r;
        canvas.DrawEdge(inner, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
        inner.Right = R - 10;
        canvas.FillRect(inner, background);
    } else {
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
    if (active) {
        canvas.Font = font();
        canvas.FontColor = ui::QColorToColor(palette().color(QPalette::Text));
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        canvas.TextRect(ui::Rect(L + 1, T + 1, R - 12, B - 1), L + 2, T + 2, ValueText());
        canvas.Brush.Style = ui::TBrushStyle::Solid;
    }
    if (m_bevel == TLBevelType::lbtSingle) {
        // The arrows sit one pixel up and right, over the sunken edge.
        T -= 1;
        B -= 1;
        R += 1;
    } else {
        B -= 1;
    }
    const int f = (B - T - 1) / 2;
    const bool upSunken = m_repeating && m_repeatStep > 0;
    const bool downSunken = m_repeating && m_repeatStep < 0;
    auto arrowBox = [&](ui::TRect box, bool sunken) {
        canvas.FillRect(box, ui::clBtnFace);
        canvas.Frame3D(box, sunken ? dark : light, sunken ? light : dark, 1);
    };
    arrowBox(ui::Rect(R - 11, T, R - 1, T + f), upSunken);
    arrowBox(ui::Rect(R - 11, B - f, R - 1, B), downSunken);
    canvas.Pen.Color = dark;
    for (int i = 0; i < 3; ++i) {
        canvas.MoveTo(R - 11, T + f + i);
        canvas.LineTo(R, T + f + i);
    }
    m_arrowsMiddleY = T + f + 1;

    canvas.Pen.Color = active ? ui::clBtnText : dark;
    const int c = R - 6;
    const int q = T + (B - T) / 4;
    const std::array<QPoint, 5> up = {QPoint(c, q - 1), QPoint(c - 2, q + 1), QPoint(c + 2, q + 1), QPoint(c, q - 1),
                                      QPoint(c, q + 1)};
    canvas.Polyline(up);
    const int d = q + (B - T) / 2 + 1;
    const std::array<QPoint, 5> down = {QPoint(c, d + 1), QPoint(c - 2, d - 1), QPoint(c + 2, d - 1), QPoint(c, d + 1),
                                        QPoint(c, d - 1)};
    canvas.Polyline(down);
}

void TCustomLightSpin::OpenEditorAt() {
    LightUnit& unit = LightUnit::Get();
    unit.Close();
    unit.edited = this;
    QWidget* host = parentWidget() ? parentWidget() : this;
    const QPoint origin = parentWidget() ? pos() : QPoint(0, 0);
    auto* editor = new TExpandedEdit(host);
    unit.editor = editor;
    editor->setFont(font());
    editor->setGeometry(origin.x() + m_valueRect.Left + 2, origin.y() + m_valueRect.Top + 2, m_valueRect.Width() - 1,
                        m_valueRect.Height() - 2);
    editor->setText(ValueText());

    QPointer<TCustomLightSpin> self(this);
    editor->OnChange = [self, editor] {
        if (!self)
            return;
        self->m_editing = true;
        double v = 0;
        if (!value::IsValueText(editor->text().toStdU16String()))
            os::UiServices().Beep();
        else if (value::ParseValue(editor->text().toStdString(), v))
            self->SetValue(v);
        if (self)
            self->m_editing = false;
    };
    editor->OnKeyPress = [self, editor](QKeyEvent* event) {
        if (!self)
            return false;
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            double v = 0;
            if (value::ParseValue(editor->text().toStdString(), v)) {
                self->m_editing = true;
                self->SetValue(v);
                if (self) {
                    self->m_editing = false;
                    self->Fire(self->OnUserClick);
                }
            } else {
                os::UiServices().Beep();
            }
            LightUnit::Get().Close();
            return true;
        }
        return !ExpandedEditKeyAllowed(event);
    };
    editor->OnKeyDown = [self, editor](QKeyEvent* event) {
        if (!self || (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down))
            return false;
        const bool upKey = event->key() == Qt::Key_Up;
        const double v = self->m_value + (upKey ? self->m_increment : -self->m_increment);
        if ((upKey && v > self->m_max) || (!upKey && v < self->m_min)) {
            os::UiServices().Beep();
            return true;
        }
        self->m_editing = true;
        self->SetValue(v);
        if (self) {
            editor->setText(self->ValueText());
            self->m_editing = false;
            self->Fire(self->OnUserClick);
        }
        return true;
    };
    editor->OnExit = [] { LightUnit::Get().Exit(); };
    editor->OnDestroy = [editor] {
        LightUnit& u = LightUnit::Get();
        if (u.editor == editor) {
            u.editor = nullptr;
            if (u.edited)
                u.edited->m_editing = false;
            u.edited = nullptr;
        }
    };
    QObject::connect(editor, &QLineEdit::textChanged, editor, [editor] {
        if (editor->OnChange)
            editor->OnChange();
    });
    editor->show();
    editor->raise();
    editor->setFocus(Qt::MouseFocusReason);
}

void TCustomLightSpin::PressArrows(int y) {
    if (std::abs(y - m_arrowsMiddleY) < 2) {
        m_arrowDrag = true;
        m_lastY = y;
        Fire(OnStartScroll);
        update();
        return;
    }
    m_repeating = true;
    m_repeatStep = y >= m_arrowsRect.Top + m_arrowsRect.Height() / 2 ? -m_increment : m_increment;
    SetValue(value::AdobeNoSnap(m_value + m_repeatStep));
    Fire(OnUserClick);
    LightUnit& unit = LightUnit::Get();
    unit.repeatTarget = this;
    if (!unit.timer)
        unit.timer = std::make_unique<ui::TAutoRepeat>();
    unit.timer->Start([] { LightUnit::Get().Tick(); });
    update();
}

void TCustomLightSpin::StopRepeat() {
    LightUnit& unit = LightUnit::Get();
    if (unit.repeatTarget == this || !unit.repeatTarget) {
        unit.timer.reset();
        unit.repeatTarget = nullptr;
    }
    m_repeating = false;
}

void TCustomLightSpin::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    const bool split =
        !m_arrowDrag && m_checked && std::abs(y - m_arrowsMiddleY) <= 1 && x > width() - 13 && x < width();
    ui::SetControlCursor(this, split ? ui::crVSplit : ui::crDefault);
    m_hot = true;

    if (m_arrowDrag) {
        double delta = (m_lastY - y) * m_increment;
        if (delta != 0) {
            if (event->modifiers() & Qt::ControlModifier)
                delta *= 10;
            else if (event->modifiers() & Qt::ShiftModifier)
                delta = delta > 0 ? m_fineStep : -m_fineStep;
            SetValue(value::AdobeNoSnap(m_value + delta));
            const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
            const QPoint cursor = ui::CursorPos();
            bool warped = false;
            if (y < m_lastY && cursor.y() < screenRect.top() + 10)
                warped = ui::SetCursorPos(QPoint(cursor.x(), screenRect.top() + screenRect.height() - 10));
            else if (y > m_lastY && cursor.y() > screenRect.top() + screenRect.height() - 10)
                warped = ui::SetCursorPos(QPoint(cursor.x(), screenRect.top() + 10));
            m_lastY = warped ? mapFromGlobal(ui::CursorPos()).y() : y;
            Fire(OnUserClick);
        }
    } else if (m_repeating) {
        const bool outside = x < width() - 13 || x >= width() || y < 0 || y > height() - 1;
        const bool otherHalf = m_repeatStep < 0 ? y < m_arrowsMiddleY : y >= m_arrowsMiddleY;
        if (outside || otherHalf)
            StopRepeat();
    }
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
    LightUnit::Get().CloseFor(this);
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
    const int h = std::max(14, canvas.TextHeight(m_caption + QStringLiteral("0g,")) + 2 + extra);
    DrawCaption(canvas, ui::Rect(5, 3, width - 1, h + 3));
    top += h + 1;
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
        const ui::TColor from = ui::ColorToRGB(m_gradientFrom);
        const ui::TColor to = ui::ColorToRGB(m_gradientTo);
        const int columns = W - 11;
        for (int g = 0; g <= W - 12; ++g) {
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
        const std::array<QPoint, 3> knob = {QPoint(c + 9, T + 7), QPoint(c - 1, T + 7), QPoint(c + 4, T + 2)};
        canvas.Brush.Color = m_knobColor;
        canvas.Pen.Color = ui::clBtnText;
        canvas.Polygon(knob);
    }
    if (m_bottomBevel) {
        canvas.Pen.Color = dark;
        canvas.MoveTo(0, height - 2);
        canvas.LineTo(width, height - 2);
        canvas.Pen.Color = ui::clBtnHighlight;
        canvas.MoveTo(0, height - 1);
        canvas.LineTo(width, height - 1);
    }
}

double TAdobeSlider::PositionToValue(int x) const {
    const int span = m_trackRect.Width() - 12;
    const int p = span > 0 ? std::clamp(x - (m_trackRect.Left + 4), 0, span) : 0;
    return value::AdobeNoSnap(value::ValueAtOffset(p, span, m_min, m_max));
}

void TAdobeSlider::KnobTo(int x, bool relative) {
    if (relative) {
        SetValue(m_value + (x - m_lastX) * m_increment);
    } else {
        SetValue(PositionToValue(x));
    }
    m_lastX = x;
    Fire(OnUserClick);
}

void TAdobeSlider::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || m_readOnly)
        return;
    if (m_picture.size() != size())
        Layout();
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    const Qt::MouseButton button = event->button();
    LightUnit& unit = LightUnit::Get();
    if (unit.editor)
        unit.Exit();

    const bool onValue = m_valueRect.Contains(x, y);
    const bool onArrows = m_arrowsRect.Contains(x, y);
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
    if (!m_checked)
        return;
    if (onValue) {
        OpenEditorAt();
    } else if (m_trackRect.Contains(x, y)) {
        m_knobDrag = true;
        m_dragStartValue = m_value;
        m_lastX = x;
        Fire(OnStartScroll);
        if (!(event->modifiers() & Qt::ShiftModifier))
            KnobTo(x, false);
    } else if (onArrows && x >= width() - 13) {
        PressArrows(y);
    }
}

void TAdobeSlider::mouseMoveEvent(QMouseEvent* event) {
    TCustomLightSpin::mouseMoveEvent(event);
    if (m_knobDrag && (event->buttons() & Qt::LeftButton) && isEnabled() && m_checked)
        KnobTo(event->position().toPoint().x(), event->modifiers() & Qt::ShiftModifier);
}

void TAdobeSlider::mouseReleaseEvent(QMouseEvent* event) {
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
