#include "widgets/GSpinRT.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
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

constexpr ui::TColor DisabledFrame = ui::RGB(160, 160, 160);
// The painted value box needs its arrows and margins beside the widest value text.
constexpr int ValueBoxPadding = 15;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TExpandedEdit

TExpandedEdit::TExpandedEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
}

TExpandedEdit::~TExpandedEdit() {
    if (OnDestroy)
        OnDestroy();
}

void TExpandedEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown && OnKeyDown(event))
        return;
    if (OnKeyPress && OnKeyPress(event))
        return;
    QLineEdit::keyPressEvent(event);
}

void TExpandedEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (OnExit)
        OnExit();
}

// ---------------------------------------------------------------------------------------------------------
// The family's shared state: one open editor, one auto-repeat, one arrow-key step at a time.

struct GSpinUnit {
    QPointer<TExpandedEdit> editor;
    QPointer<TGCustomSpin> edited;
    // The repeat timer counts the delay itself: its first five ticks only count down.
    std::unique_ptr<ui::TAutoRepeat> timer;
    QPointer<TGCustomSpin> repeatTarget;
    bool arrowKeyStep = false;

    static GSpinUnit& Get() {
        static GSpinUnit unit;
        return unit;
    }

    void Close() {
        if (arrowKeyStep)
            return;
        TGCustomSpin* control = edited;
        edited = nullptr;
        if (editor) {
            TExpandedEdit* e = editor;
            editor = nullptr;
            // The handlers go first, so that the focus leaving the closing editor applies nothing again.
            e->OnKeyDown = nullptr;
            e->OnKeyPress = nullptr;
            e->OnChange = nullptr;
            e->OnExit = nullptr;
            e->OnDestroy = nullptr;
            e->hide();
            e->deleteLater();
        }
        if (control)
            control->m_editing = false;
    }

    // Closes the editor when it edits this control.
    void CloseFor(TGCustomSpin* control) {
        if (edited == control)
            Close();
    }

    // Leaving the editor, by the focus going elsewhere or by a press on a control of the family: the value
    // typed is applied and the window hears of it, as after Enter, so that a window never shows one value
    // and works with another. A text that does not parse leaves the value as it was.
    void Exit() {
        TGCustomSpin* control = edited;
        if (control && editor && !arrowKeyStep) {
            control->ApplyLeftEditor(editor->text());
        }
        Close();
    }

    void Tick() {
        TGCustomSpin* target = repeatTarget;
        if (!target)
            return;
        target->SetValue(target->m_value + target->m_repeatStep);
        target->Fire(target->OnUserClick);
    }
};

TExpandedEdit* TGCustomSpin::OpenEditor() {
    return GSpinUnit::Get().editor;
}

TGCustomSpin* TGCustomSpin::EditedControl() {
    return GSpinUnit::Get().edited;
}

void TGCustomSpin::CloseEditor() {
    GSpinUnit::Get().Close();
}

// ---------------------------------------------------------------------------------------------------------
// TGCustomSpin

TGCustomSpin::TGCustomSpin(QWidget* parent) : TSpinValueCore(parent, ValueBoxPadding, DigitsNotice::Silent) {}

TGCustomSpin::~TGCustomSpin() {
    GSpinUnit& unit = GSpinUnit::Get();
    if (unit.repeatTarget == this)
        StopRepeat();
    unit.CloseFor(this);
}

void TGCustomSpin::CloseOwnEditor() {
    GSpinUnit::Get().CloseFor(this);
}

void TGCustomSpin::SetValue(double value) {
    double r = value::RoundPainted(value, m_digits);
    r = value::ClampUnlessEmpty(r, m_min, m_max);
    if (r == m_value)
        return;
    if (!m_editing)
        GSpinUnit::Get().CloseFor(this);
    m_value = r;
    setAccessibleDescription(ValueText());
    PaintNow();
    Fire(OnChange);
}

void TGCustomSpin::SetChecked(bool value) {
    if (!m_showCheckBox || value == m_checked)
        return;
    m_checked = value;
    GSpinUnit::Get().CloseFor(this);
    update();
}

void TGCustomSpin::SetShowCaption(bool value) {
    if (value == m_showCaption)
        return;
    m_showCaption = value;
    GSpinUnit::Get().CloseFor(this);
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

void TGCustomSpin::PaintNow() {
    if (isVisible())
        repaint();
}

void TGCustomSpin::PaintCaption(ui::TCanvas& canvas, ui::TRect r, const QString* hitText) {
    const ui::TColor frame = FrameColor();
    int left = r.Left;
    m_checkRect = {};
    if (m_showCheckBox) {
        const int m = r.Top + (r.Bottom - r.Top) / 2;
        ui::TRect box = ui::Rect(left, m - 6, left + 12, m + 6);
        m_checkRect = box;
        const ui::TColor fill = isEnabled() ? ui::clWindow : m_color;
        if (m_bevel == TGBevelType::gbtSingle) {
            ui::TRect inner = box;
            canvas.DrawEdge(inner, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
            canvas.FillRect(inner, fill);
        } else {
            canvas.Pen.Color = frame;
            canvas.MoveTo(box.Left, box.Bottom - 1);
            canvas.LineTo(box.Left, box.Top);
            canvas.LineTo(box.Right, box.Top);
            canvas.Pen.Color = ui::clBtnHighlight;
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

    canvas.Font = font();
    int textWidth = 0;
    if (!m_caption.isEmpty()) {
        textWidth = canvas.TextWidth(m_caption);
        const int y = r.Top + (r.Height() - canvas.TextHeight(m_caption)) / 2;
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
    const int hitWidth = hitText ? canvas.TextWidth(*hitText) : textWidth;
    m_captionRect = ui::Rect(left, r.Top, left + hitWidth, r.Bottom);
    if (m_captionMenu) {
        const int x = textWidth ? left + textWidth + 5 : left + 2;
        const int m = r.Top + r.Height() / 2;
        canvas.Pen.Color = isEnabled() ? ui::clBtnText : frame;
        for (int i = 0; i < 3; ++i) {
            canvas.MoveTo(x + i, m - 1 + i);
            canvas.LineTo(x + 5 - i, m - 1 + i);
        }
        m_captionRect.Right += 7;
    }
}

void TGCustomSpin::PaintValueBox(ui::TCanvas& canvas, ui::TRect r) {
    const ui::TColor frame = FrameColor();
    const bool active = isEnabled() && m_checked;
    const ui::TColor background = active ? ui::clWindow : m_color;
    int L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    if (m_bevel == TGBevelType::gbtSingle) {
        ui::TRect inner = r;
        canvas.DrawEdge(inner, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
        inner.Right = R - 9;
        canvas.FillRect(inner, background);
    } else {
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

    if (active) {
        canvas.Font = font();
        canvas.FontColor = ui::QColorToColor(palette().color(QPalette::Text));
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        canvas.TextRect(ui::Rect(L + 1, T + 1, R - 11, B - 1), L + 2, T + 2, ValueText());
        canvas.Brush.Style = ui::TBrushStyle::Solid;
    }

    const int M = T + (B - T - 1) / 2;
    const bool upSunken = m_repeating && m_repeatStep > 0;
    const bool downSunken = m_repeating && m_repeatStep < 0;
    auto arrowBox = [&](ui::TRect box, bool sunken) {
        canvas.FillRect(box, ui::clBtnFace);
        canvas.Frame3D(box, sunken ? frame : ui::clBtnHighlight, sunken ? ui::clBtnHighlight : frame, 1);
    };
    arrowBox(ui::Rect(R - 10, T, R, M + 1), upSunken);
    arrowBox(ui::Rect(R - 10, M + 1, R, B), downSunken);
    canvas.Pen.Color = frame;
    canvas.MoveTo(R - 10, M);
    canvas.LineTo(R, M);
    canvas.MoveTo(R - 10, M + 1);
    canvas.LineTo(R, M + 1);
    m_arrowsMiddleY = M + 1;

    canvas.Pen.Color = active ? ui::clBtnText : frame;
    const int q = T + (B - T) / 4;
    const std::array<QPoint, 5> up = {QPoint(R - 5, q - 1), QPoint(R - 7, q + 1), QPoint(R - 3, q + 1),
                                      QPoint(R - 5, q - 1), QPoint(R - 5, q + 1)};
    canvas.Polyline(up);
    const int d = q + (B - T) / 2;
    const std::array<QPoint, 5> down = {QPoint(R - 5, d + 1), QPoint(R - 7, d - 1), QPoint(R - 3, d - 1),
                                        QPoint(R - 5, d + 1), QPoint(R - 5, d - 1)};
    canvas.Polyline(down);
}

void TGCustomSpin::OpenEditorAt() {
    GSpinUnit& unit = GSpinUnit::Get();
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

    QPointer<TGCustomSpin> self(this);
    editor->OnChange = [self, editor] {
        if (!self)
            return;
        self->m_editing = true;
        const std::u16string text = editor->text().toStdU16String();
        double v = 0;
        if (!value::IsValueText(text))
            os::UiServices().Beep();
        else if (value::ParseValue(editor->text().toStdString(), v))
            self->SetValue(v);
        else
            os::UiServices().Beep();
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
                self->SetValue(v);
                if (self)
                    self->Fire(self->OnUserClick);
            } else {
                os::UiServices().Beep();
            }
            GSpinUnit::Get().Close();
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
        GSpinUnit& u = GSpinUnit::Get();
        u.arrowKeyStep = true;
        self->SetValue(v);
        if (self) {
            editor->setText(self->ValueText());
            self->Fire(self->OnUserClick);
        }
        u.arrowKeyStep = false;
        return true;
    };
    editor->OnExit = [] { GSpinUnit::Get().Exit(); };
    editor->OnDestroy = [editor] {
        GSpinUnit& u = GSpinUnit::Get();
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

bool ExpandedEditKeyAllowed(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X;
    if (key == Qt::Key_Backspace)
        return true;
    const QString text = event->text();
    if (text.isEmpty() || key == Qt::Key_Delete)
        return true; // keys that type nothing (moves, Delete, function keys) reach the editor as they are
    if (text.size() == 1 && value::IsValueChar(text.at(0).unicode()))
        return true;
    os::UiServices().Beep();
    return false;
}

void TGCustomSpin::ShowCaptionMenu(bool raiseEvent) {
    QMenu* menu = m_captionMenu;
    if (!menu)
        return;
    m_captionMenuCaller = true;
    if (raiseEvent)
        Fire(OnCaptionMenu);
    QPointer<TGCustomSpin> self(this);
    QObject::connect(
        menu, &QMenu::aboutToHide, this,
        [self] {
            if (self)
                self->m_captionMenuCaller = false;
        },
        Qt::SingleShotConnection);
    menu->popup(mapToGlobal(QPoint(m_captionRect.Left, m_captionRect.Bottom)));
}

void TGCustomSpin::PressArrows(int y) {
    if (std::abs(y - m_arrowsMiddleY) < 2) {
        m_arrowDrag = true;
        m_lastY = y;
        Fire(OnStartScroll);
        return;
    }
    m_repeating = true;
    m_repeatStep = y >= m_arrowsRect.Top + m_arrowsRect.Height() / 2 ? -m_increment : m_increment;
    SetValue(Snap(m_value + m_repeatStep));
    Fire(OnUserClick);
    GSpinUnit& unit = GSpinUnit::Get();
    unit.repeatTarget = this;
    if (!unit.timer)
        unit.timer = std::make_unique<ui::TAutoRepeat>();
    unit.timer->Start([] { GSpinUnit::Get().Tick(); });
    update();
}

void TGCustomSpin::StopRepeat() {
    GSpinUnit& unit = GSpinUnit::Get();
    if (unit.repeatTarget == this || !unit.repeatTarget) {
        unit.timer.reset();
        unit.repeatTarget = nullptr;
    }
    m_repeating = false;
}

void TGCustomSpin::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(this, event);
    const PressRules rules = Rules();
    if (!isEnabled() || (rules.ignoredWhileArrowsBusy && (m_repeating || m_arrowDrag)))
        return;
    if (m_picture.size() != size())
        Layout();
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    const Qt::MouseButton button = event->button();
    GSpinUnit::Get().Exit();
    PressStarted(x);

    if (m_showCaption && m_captionMenu && m_captionRect.Contains(x, y)) {
        ShowCaptionMenu(rules.captionMenuEvent);
        return;
    }
    const bool onValue = m_valueRect.Contains(x, y);
    const bool onArrows = m_arrowsRect.Contains(x, y);
    const bool leftHeld = button != Qt::LeftButton && (event->buttons() & Qt::LeftButton);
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
    if (!m_checked)
        return;
    if (onValue)
        OpenEditorAt();
    else if (!PressElsewhere(event, x, y) && onArrows)
        PressArrows(y);
}

void TGCustomSpin::mouseMoveEvent(QMouseEvent* event) {
    const int x = event->position().toPoint().x();
    const int y = event->position().toPoint().y();
    const bool split =
        !m_arrowDrag && m_checked && std::abs(y - m_arrowsMiddleY) <= 1 && x > width() - 13 && x < width();
    ui::SetControlCursor(this, split ? ui::crVSplit : ui::crDefault);

    if (m_arrowDrag) {
        double delta = (m_lastY - y) * m_increment;
        if (delta == 0)
            return;
        if (event->modifiers() & Qt::ControlModifier)
            delta *= 10;
        else if (event->modifiers() & Qt::ShiftModifier)
            delta = delta > 0 ? m_fineStep : -m_fineStep;
        SetValue(Snap(m_value + delta));
        // An endless drag: near the top or bottom of the screen the pointer jumps to the other end.
        const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
        const QPoint cursor = ui::CursorPos();
        bool warped = false;
        if (y < m_lastY && cursor.y() < screenRect.top() + 10)
            warped = ui::SetCursorPos(QPoint(cursor.x(), screenRect.top() + screenRect.height() - 10));
        else if (y > m_lastY && cursor.y() > screenRect.top() + screenRect.height() - 10)
            warped = ui::SetCursorPos(QPoint(cursor.x(), screenRect.top() + 10));
        m_lastY = warped ? mapFromGlobal(ui::CursorPos()).y() : y;
        Fire(OnUserClick);
        return;
    }
    if (m_repeating) {
        const bool outside = x < width() - 11 || x > width() - 1 || y < 0 || y > height() - 1;
        const bool otherHalf = m_repeatStep < 0 ? y < m_arrowsMiddleY : y >= m_arrowsMiddleY;
        if (outside || otherHalf) {
            StopRepeat();
            update();
        }
    }
}

void TGCustomSpin::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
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
    resize(205, 16);
}

void TGHSlider::SetShowValue(bool value) {
    if (value == m_showValue)
        return;
    m_showValue = value;
    GSpinUnit::Get().CloseFor(this);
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
    GSpinUnit::Get().CloseFor(this);
    if (m_showCaption)
        update();
}

void TGHSlider::SetCaptionWidth(int value) {
    value = std::max(value, 14);
    if (value == m_captionWidth)
        return;
    m_captionWidth = value;
    GSpinUnit::Get().CloseFor(this);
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
    m_captionRect = {};
    m_checkRect = {};
    if (m_showCaption) {
        if (m_captionPos == TCaptionPos::cpTop) {
            // A translated caption sizes the row and the caption's hit area; the caption itself is drawn.
            const QString& text = m_transCaption.isEmpty() ? m_caption : m_transCaption;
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
        if (adobe && m_captionPos == TCaptionPos::cpTop) {
            const int t = canvas.TextHeight(QStringLiteral("0,"));
            const int g = m_bevel == TGBevelType::gbtSingle ? 2 : 0;
            PaintValueBox(canvas, ui::Rect(width - m_valueWidth, q - t - g, width, q + 5));
        } else {
            PaintValueBox(canvas, ui::Rect(width - m_valueWidth, q, width, height));
        }
    }

    const ui::TRect track = ui::Rect(p + 1, q + 1, m_showValue ? width - m_valueWidth + 1 : width, height - 2);
    m_trackRect = track;
    const int L = track.Left, T = track.Top, R = track.Right, B = track.Bottom;
    const int W = track.Width();
    if (!adobe) {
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
            canvas.MoveTo(L + d + 12, B - 2);
            canvas.LineTo(L + d + 12, T);
            canvas.Pen.Color = ui::clBtnShadow;
            canvas.MoveTo(L + d + 11, B - 2);
            canvas.LineTo(L + d + 11, T);
        }
    } else {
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
            if (m_origMin != m_origMax) {
                if (m_origMin > m_min)
                    canvas.FillRect(ui::Rect(L + 13, y + 2, xOf(m_origMin), y + 5), ui::clInfoBk);
                if (m_origMax < m_max)
                    canvas.FillRect(ui::Rect(xOf(m_origMax), y + 2, R - 12, y + 5), ui::clInfoBk);
            }
            const int c = xOf(m_value);
            const std::array<QPoint, 3> knob = {QPoint(c + 5, y + 7), QPoint(c - 5, y + 7), QPoint(c, y + 2)};
            canvas.Brush.Color = m_knobColor;
            canvas.Pen.Color = ui::clBtnText;
            canvas.Polygon(knob);
        }
        if (m_bottomBevel) {
            canvas.Pen.Color = ui::clBtnShadow;
            canvas.MoveTo(0, height - 2);
            canvas.LineTo(width, height - 2);
            canvas.Pen.Color = ui::clBtnHighlight;
            canvas.MoveTo(0, height - 1);
            canvas.LineTo(width, height - 1);
        }
    }
    if (OnPaint) {
        ui::TRect sliderRect = ui::Rect(L - 1, T - 1, width, B + 2);
        if (adobe && m_captionPos == TCaptionPos::cpTop && m_showValue)
            sliderRect.Right = width - 2;
        painter.end();
        OnPaint(this, picture, sliderRect);
    }
}

void TGHSlider::KnobTo(int x, bool relative) {
    if (relative) {
        SetValue(m_value + (x - m_lastX) * m_increment);
        m_lastX = x;
        Fire(OnUserClick);
        return;
    }
    m_lastX = x;
    const int span = m_trackRect.Width() - 25;
    const int p = span > 0 ? std::clamp(x - (m_trackRect.Left + 13), 0, span) : 0;
    SetValue(Snap(value::ValueAtOffset(p, span, m_min, m_max)));
    Fire(OnUserClick);
}

TGCustomSpin::PressRules TGHSlider::Rules() const {
    return {.ignoredWhileArrowsBusy = true, .captionMenuEvent = true, .defaultNeedsLeftUp = false};
}

void TGHSlider::PressStarted(int x) {
    m_lastX = x;
}

bool TGHSlider::PressElsewhere(QMouseEvent* event, int x, int y) {
    if (!m_trackRect.Contains(x, y))
        return false;
    m_knobDrag = true;
    Fire(OnStartScroll);
    if (!(event->modifiers() & Qt::ShiftModifier))
        KnobTo(x, false);
    return true;
}

void TGHSlider::mouseMoveEvent(QMouseEvent* event) {
    TGCustomSpin::mouseMoveEvent(event);
    if (m_knobDrag && (event->buttons() & Qt::LeftButton) && isEnabled() && m_checked)
        KnobTo(event->position().toPoint().x(), event->modifiers() & Qt::ShiftModifier);
}

void TGHSlider::mouseReleaseEvent(QMouseEvent* event) {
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
