/*
 * Holds the value-box spin control's core and its in-place text editor. TExpandedEdit is a
 * frameless line edit that hands keys, focus loss and its window's close and hide to callbacks.
 * TSpinUnit keeps at most one open editor and one auto-repeat timer, remembers which control each
 * serves, and applies typed text, Return, Enter, Escape and the Up and Down keys to that control.
 * TSpinValueCore keeps each bound, increment, default and value both as given and as rounded to
 * Digits, so a Digits change rounds again from what was given. It paints into an off-screen
 * picture on every paint event. Setters that change the layout close the control's own editor.
 */
#include "widgets/SpinValueRT.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/Numeric.h"
#include "platform/os/UiServices.h"
#include "platform/ui/AutoRepeat.h"
#include "platform/ui/CursorRT.h"
#include "widgets/ValueMathRT.h"
#include "widgets/WideHint.h"

namespace widgets {

// ---------------------------------------------------------------------------------------------------------
// TExpandedEdit

TExpandedEdit::TExpandedEdit(QWidget* parent) : QLineEdit(parent) {
    // No frame, since the editor lies inside the control's painted value box.
    setFrame(false);
    // The filter on the top-level window lets its close, activation and hide reach eventFilter.
    // Without a parent there is no window, and focus loss always goes to OnExit unless a close is
    // in progress.
    if (parent) {
        m_window = parent->window();
        m_window->installEventFilter(this);
    }
}

TExpandedEdit::~TExpandedEdit() {
    // Lets the unit drop its pointer when the editor is deleted from elsewhere.
    if (OnDestroy)
        OnDestroy();
}

// OnKeyDown is asked first and then OnKeyPress; a true answer swallows the key.
void TExpandedEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown && OnKeyDown(event))
        return;
    if (OnKeyPress && OnKeyPress(event))
        return;
    QLineEdit::keyPressEvent(event);
}

void TExpandedEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A window that hides has already settled its values (a window closed without OK has put back what it
    // had at opening): the text typed is not applied over that. While the window handles its close request,
    // the focus may go to a question it asks; the edit then waits for the answer: if the window stays, the
    // focus comes back to the editor.
    if (m_window && m_window->isHidden()) {
        if (OnWindowGone)
            OnWindowGone();
    } else if (!m_windowClosing) {
        if (OnExit)
            OnExit();
    }
}

bool TExpandedEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Close: {
            m_windowClosing = true;
            // A close that the window refuses without asking anything ends the closing when its events have
            // run; a question the window asks keeps it until the window is active again.
            QPointer<TExpandedEdit> self(this);
            // The queued call runs after the close has been handled; the QPointer covers an edit
            // deleted meanwhile. While another modal widget (a question) is active, the flag stays
            // set until WindowActivate.
            QMetaObject::invokeMethod(
                this,
                [self] {
                    const QWidget* modal = QApplication::activeModalWidget();
                    if (self && (!modal || modal == self->m_window))
                        self->m_windowClosing = false;
                },
                Qt::QueuedConnection);
            break;
        }
        case QEvent::WindowActivate:
            m_windowClosing = false;
            break;
        case QEvent::Hide:
            // A minimised window gets a spontaneous hide; only a window that really goes ends the edit.
            if (!event->spontaneous() && OnWindowGone)
                OnWindowGone();
            break;
        default:
            break;
        }
    }
    // Window events are always passed on; the filter only watches them.
    return QLineEdit::eventFilter(watched, event);
}

bool ExpandedEditKeyAllowed(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Of the Ctrl+letter keys only copy, paste and cut pass; the others are refused without a
    // beep.
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X;
    if (key == Qt::Key_Backspace)
        return true;
    const QString text = event->text();
    if (text.isEmpty() || key == Qt::Key_Delete)
        return true; // keys that type nothing (moves, Delete, function keys) reach the editor as they are
    // Only a single typed character is tested; longer text is refused with a beep.
    if (text.size() == 1 && value::IsValueChar(text.at(0).unicode()))
        return true;
    os::UiServices().Beep();
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// TSpinUnit

TSpinUnit::TSpinUnit(Rules rules) : m_rules(rules) {}

TSpinUnit::~TSpinUnit() = default;

void TSpinUnit::Open(TSpinValueCore& control) {
    // Closing first keeps a single editor. Close applies nothing, so a previous control's editor
    // is discarded.
    Close();
    m_edited = &control;
    // The editor is a sibling in the parent's coordinates so it can lie over the control; without
    // a parent it becomes the control's child at 0, 0.
    QWidget* host = control.parentWidget() ? control.parentWidget() : &control;
    const QPoint origin = control.parentWidget() ? control.pos() : QPoint(0, 0);
    const ui::TRect box = control.m_valueRect;
    auto* editor = new TExpandedEdit(host);
    m_editor = editor;
    editor->setFont(control.font());
    editor->setGeometry(origin.x() + box.Left + 2, origin.y() + box.Top + 2, box.Width() - 1, box.Height() - 2);
    // m_openText lets Exit apply only after the text has differed from the opening text.
    m_openText = control.ValueText();
    m_touched = false;
    editor->setText(m_openText);
    // What the user types replaces the value shown, as in any value box opened for editing.
    editor->selectAll();

    QPointer<TSpinValueCore> self(&control);
    editor->OnChange = [this, self, editor] {
        if (self)
            TypedText(*self, editor->text());
    };
    // A true result swallows the key; a deleted control lets every key through.
    editor->OnKeyPress = [this, self, editor](QKeyEvent* event) { return self && KeyPress(*self, *editor, event); };
    editor->OnKeyDown = [this, self, editor](QKeyEvent* event) { return self && KeyDown(*self, *editor, event); };
    editor->OnExit = [this] { Exit(); };
    editor->OnWindowGone = [this] { Close(); };
    // Only the editor currently open clears the unit's state, so a stale editor that is deleted
    // late changes nothing.
    editor->OnDestroy = [this, editor] {
        if (m_editor == editor) {
            m_editor = nullptr;
            if (m_edited)
                m_edited->m_editing = false;
            m_edited = nullptr;
        }
    };
    // Connected after setText, so the opening text does not count as typing. Text set later by
    // KeyDown does pass through TypedText.
    QObject::connect(editor, &QLineEdit::textChanged, editor, [editor] {
        if (editor->OnChange)
            editor->OnChange();
    });
    editor->show();
    editor->raise();
    editor->setFocus(Qt::MouseFocusReason);
}

// Each change is applied live. The editing flag is set only around SetValue, and QPointer catches
// a control deleted by the handlers it fires.
void TSpinUnit::TypedText(TSpinValueCore& control, const QString& text) {
    if (text != m_openText)
        m_touched = true;
    QPointer<TSpinValueCore> self(&control);
    control.m_editing = true;
    double v = 0;
    // Characters that are not value characters always beep. Text that uses only valid characters
    // but does not parse beeps only when the rules say so.
    if (!value::IsValueText(text.toStdU16String()))
        os::UiServices().Beep();
    else if (value::ParseValue(text.toStdString(), v))
        control.SetValue(v);
    else if (m_rules.beepOnBadParse)
        os::UiServices().Beep();
    if (self)
        self->m_editing = false;
}

bool TSpinUnit::KeyPress(TSpinValueCore& control, TExpandedEdit& editor, QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
        return !ExpandedEditKeyAllowed(event);
    QPointer<TSpinValueCore> self(&control);
    double v = 0;
    // Return, Enter and Escape alike apply the text if it parses, then close the editor. Text that
    // does not parse beeps and keeps the value last applied while typing.
    if (value::ParseValue(editor.text().toStdString(), v)) {
        control.m_editing = m_rules.keysSetEditingFlag;
        control.SetValue(v);
        if (self) {
            self->m_editing = false;
            self->Fire(self->OnUserClick);
        }
    } else {
        os::UiServices().Beep();
    }
    Close();
    return true;
}

bool TSpinUnit::KeyDown(TSpinValueCore& control, TExpandedEdit& editor, QKeyEvent* event) {
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down)
        return false;
    const bool upKey = event->key() == Qt::Key_Up;
    const double v = control.m_value + (upKey ? control.m_increment : -control.m_increment);
    // A step past a bound is refused, not clamped. Example: value 9.5, increment 1, max 10 gives
    // 10.5, which beeps and leaves the value.
    if ((upKey && v > control.m_max) || (!upKey && v < control.m_min)) {
        os::UiServices().Beep();
        return true;
    }
    QPointer<TSpinValueCore> self(&control);
    // m_arrowKeyStep makes Close do nothing, and Exit apply nothing, while SetValue and
    // OnUserClick run, so a handler that closes the editor cannot tear it down mid-key.
    const bool holdUnit = !m_rules.keysSetEditingFlag;
    if (holdUnit)
        m_arrowKeyStep = true;
    else
        control.m_editing = true;
    control.SetValue(v);
    if (self) {
        // setText refires OnChange, which reparses the stepped text into the control.
        editor.setText(self->ValueText());
        if (!holdUnit)
            self->m_editing = false;
        self->Fire(self->OnUserClick);
    }
    if (holdUnit)
        m_arrowKeyStep = false;
    return true;
}

void TSpinUnit::Close() {
    // A Close during an arrow-key step is dropped, not deferred.
    if (m_arrowKeyStep)
        return;
    TSpinValueCore* control = m_edited;
    m_edited = nullptr;
    if (m_editor) {
        TExpandedEdit* e = m_editor;
        m_editor = nullptr;
        // The handlers go first, so that the focus leaving the closing editor applies nothing again.
        e->OnKeyDown = nullptr;
        e->OnKeyPress = nullptr;
        e->OnChange = nullptr;
        e->OnExit = nullptr;
        e->OnWindowGone = nullptr;
        e->OnDestroy = nullptr;
        if (m_rules.closeClearsFocus)
            e->clearFocus();
        e->hide();
        // Deferred deletion, since Close can run inside the editor's own key or focus handler.
        e->deleteLater();
    }
    if (control) {
        control->m_editing = false;
        control->EditorClosed();
    }
}

void TSpinUnit::CloseFor(const TSpinValueCore* control) {
    if (m_edited == control)
        Close();
}

void TSpinUnit::Exit() {
    TSpinValueCore* control = m_edited;
    if (control && m_editor && !m_arrowKeyStep && m_touched)
        control->ApplyLeftEditor(m_editor->text());
    Close();
}

// Clearing m_edited first keeps Close from calling back into a control that is going away.
void TSpinUnit::Forget(const TSpinValueCore* control) {
    if (m_repeatTarget == control)
        StopRepeat(control);
    if (m_edited == control) {
        m_edited = nullptr;
        Close();
    }
}

// One timer serves all controls; a new target replaces the old one.
void TSpinUnit::StartRepeat(TSpinValueCore& target) {
    m_repeatTarget = &target;
    if (!m_timer)
        m_timer = std::make_unique<ui::TAutoRepeat>();
    m_timer->Start([this] { Tick(); });
}

void TSpinUnit::StopRepeat(const TSpinValueCore* control) {
    // A stop from a control that is not the target leaves the running repeat alone.
    if (m_repeatTarget == control || !m_repeatTarget) {
        m_timer.reset();
        m_repeatTarget = nullptr;
    }
}

void TSpinUnit::Tick() {
    QPointer<TSpinValueCore> target = m_repeatTarget;
    if (!target)
        return;
    // Each tick steps from where Value is, unsnapped.
    target->SetValue(target->m_value + target->m_repeatStep);
    // The handlers SetValue fires may have deleted the target, hence the second check.
    if (target)
        target->Fire(target->OnUserClick);
}

// ---------------------------------------------------------------------------------------------------------
// TSpinValueCore

TSpinValueCore::TSpinValueCore(QWidget* parent, int valueBoxPadding, DigitsNotice digitsNotice)
    : QWidget(parent), m_valueBoxPadding(valueBoxPadding), m_digitsNotice(digitsNotice) {
    // Opaque painting is possible because the picture covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking lets ShowArrowsCursor run without a button pressed.
    setMouseTracking(true);
    setAccessibleDescription(ValueText());
}

int TSpinValueCore::IntValue() const {
    return core::SaturatingRound<int>(m_value);
}

void TSpinValueCore::CloseOwnEditor() {
    Unit().CloseFor(this);
}

void TSpinValueCore::SetIntValue(int value) {
    // The open editor closes without applying its text, so it does not keep showing the old value.
    CloseOwnEditor();
    SetValue(value);
}

void TSpinValueCore::ApplyLeftEditor(const QString& text) {
    double v = m_value;
    value::ParseValue(text.toStdString(), v);
    m_editing = true;
    SetValue(v);
    m_editing = false;
    Fire(OnUserClick);
}

namespace {

// Increment rounded to Digits; a result of 0 becomes the smallest step Digits shows.
double RoundIncrement(double value, int digits) {
    const double r = value::RoundPainted(value, digits);
    return r == 0 ? value::SmallestIncrement(digits) : r;
}

} // namespace

void TSpinValueCore::NoteGivenValue(double x) {
    m_givenValue = value::ClampUnlessEmpty(x, m_givenMin, m_givenMax);
}

void TSpinValueCore::SetBound(double& bound, double& given, double value) {
    // The given value is stored even when the rounded bound stays the same, so a later Digits
    // change rounds from the latest one. Only a changed bound notifies, widens and closes the
    // editor.
    given = value;
    const double r = value::RoundPainted(value, m_digits);
    if (r == bound)
        return;
    bound = r;
    Fire(OnChange);
    WidenValueBox();
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetMin(double value) {
    SetBound(m_min, m_givenMin, value);
}

void TSpinValueCore::SetMax(double value) {
    SetBound(m_max, m_givenMax, value);
}

void TSpinValueCore::SetDefaultValue(double value) {
    // The given default is clamped to the given bounds and the painted one to the painted bounds.
    // With bounds 0..10, a default of 12 becomes 10.
    m_givenDefault = std::min(std::max(value, m_givenMin), m_givenMax);
    double r = value::RoundPainted(value, m_digits);
    r = std::min(std::max(r, m_min), m_max);
    if (r == m_defaultValue)
        return;
    m_defaultValue = r;
    update();
}

// Changing the increment fires nothing and repaints nothing.
void TSpinValueCore::SetIncrement(double value) {
    m_givenIncrement = value;
    CloseOwnEditor();
    m_increment = RoundIncrement(value, m_digits);
}

void TSpinValueCore::SetDigits(int value) {
    if (value == m_digits)
        return;
    m_digits = value::ClampDigits(value);
    m_fineStep = value::FineStep(m_digits);
    // What was given before this change is rounded anew, as it would have been had Digits come first.
    const double min = m_min, max = m_max, old = m_value;
    m_min = value::RoundPainted(m_givenMin, m_digits);
    m_max = value::RoundPainted(m_givenMax, m_digits);
    m_increment = RoundIncrement(m_givenIncrement, m_digits);
    m_defaultValue = value::RoundPainted(m_givenDefault, m_digits);
    m_value = value::RoundPainted(m_givenValue, m_digits);
    setAccessibleDescription(ValueText());
    // DigitsNotice chooses between firing OnChange on every Digits change and firing it only when
    // the min, max or value changes.
    if (m_digitsNotice == DigitsNotice::RaisesChange || m_min != min || m_max != max || m_value != old)
        Fire(OnChange);
    WidenValueBox();
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetShowCheckBox(bool value) {
    if (value == m_showCheckBox)
        return;
    m_showCheckBox = value;
    // Hiding the box forces the checked state, since an unchecked control paints no value text and
    // shows no split cursor.
    if (!value)
        m_checked = true;
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetValueWidth(int value) {
    if (value == m_valueWidth)
        return;
    m_valueWidth = value;
    // A width smaller than the widest bound's text is raised again at once.
    WidenValueBox();
    CloseOwnEditor();
    update();
}

void TSpinValueCore::SetCaption(const QString& value) {
    if (value == m_caption)
        return;
    m_caption = value;
    setAccessibleName(value);
    update();
}

void TSpinValueCore::SetTransCaption(const QString& value) {
    if (value == m_transCaption)
        return;
    m_transCaption = value;
    update();
}

void TSpinValueCore::SetHint(const QString& value) {
    m_hint = value;
    SetWideHint(this, value);
}

void TSpinValueCore::SetColor(ui::TColor value) {
    if (value == m_color)
        return;
    m_color = value;
    update();
}

void TSpinValueCore::RestoreDefault() {
    SetValue(m_defaultValue);
    update();
    Fire(OnUserClick);
}

QString TSpinValueCore::ValueText() const {
    return QString::fromStdString(value::FormatValue(m_value, m_digits));
}

void TSpinValueCore::OpenEditorAt() {
    Unit().Open(*this);
}

void TSpinValueCore::PressArrows(int y) {
    // A press within 1 pixel of the middle line starts a drag rather than a step. Otherwise the
    // lower half steps down and the upper half steps up. Example: arrows at top 0, height 20, so y
    // >= 10 steps down.
    if (std::abs(y - m_arrowsMiddleY) < 2) {
        m_arrowDrag = true;
        m_lastY = y;
        Fire(OnStartScroll);
        update();
        return;
    }
    m_repeating = true;
    m_repeatStep = y >= m_arrowsRect.Top + m_arrowsRect.Height() / 2 ? -m_increment : m_increment;
    // Only this first step goes through ArrowValue; the ticks step from the raw value.
    SetValue(ArrowValue(m_value + m_repeatStep));
    Fire(OnUserClick);
    Unit().StartRepeat(*this);
    update();
}

void TSpinValueCore::ShowArrowsCursor(int x, int y) {
    const bool split =
        !m_arrowDrag && m_checked && std::abs(y - m_arrowsMiddleY) <= 1 && x > width() - 13 && x < width();
    ui::SetControlCursor(this, split ? ui::crVSplit : ui::crDefault);
}

void TSpinValueCore::StopRepeat() {
    Unit().StopRepeat(this);
    m_repeating = false;
}

bool TSpinValueCore::DragArrowsTo(QMouseEvent* event, int y) {
    // Each pixel moved up adds one increment: last y 100, y 97, increment 0.5 gives 1.5. Ctrl
    // makes that 15, and Shift gives one fine step per move, whatever the distance.
    double delta = (m_lastY - y) * m_increment;
    if (delta == 0)
        return false;
    if (event->modifiers() & Qt::ControlModifier)
        delta *= 10;
    else if (event->modifiers() & Qt::ShiftModifier)
        delta = delta > 0 ? m_fineStep : -m_fineStep;
    SetValue(ArrowValue(m_value + delta));
    // An endless drag: near the top or bottom of the screen the pointer jumps to the other end.
    const QRect screenRect = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
    const QPoint cursor = ui::CursorPos();
    bool warped = false;
    if (y < m_lastY && cursor.y() < screenRect.top() + 10)
        warped = ui::SetCursorPos(QPoint(cursor.x(), screenRect.top() + screenRect.height() - 10));
    else if (y > m_lastY && cursor.y() > screenRect.top() + screenRect.height() - 10)
        warped = ui::SetCursorPos(QPoint(cursor.x(), screenRect.top() + 10));
    // After a jump, the new cursor position becomes the reference, so the jump itself does not
    // count as movement.
    m_lastY = warped ? mapFromGlobal(ui::CursorPos()).y() : y;
    Fire(OnUserClick);
    return true;
}

bool TSpinValueCore::StopRepeatOutside(int x, int y, int columnWidth) {
    const bool outside = x < width() - columnWidth || x >= width() || y < 0 || y > height() - 1;
    // A repeat stops when the pointer leaves the arrow column or crosses into the half that steps
    // the other way.
    const bool otherHalf = m_repeatStep < 0 ? y < m_arrowsMiddleY : y >= m_arrowsMiddleY;
    if (!outside && !otherHalf)
        return false;
    StopRepeat();
    return true;
}

// Paints a 12 x 12 check box centred vertically and shifts the caption 18 pixels right of it.
// Returns where the caption starts and how wide it is, so the caller can place the value box. The
// caption is centred by the height of heightText, which the caller chooses.
TSpinValueCore::CaptionPlace TSpinValueCore::PaintCheckAndCaption(ui::TCanvas& canvas, ui::TRect r, bool sunkenBox,
                                                                  ui::TColor dark, ui::TColor light,
                                                                  const QString& heightText) {
    int left = r.Left;
    m_checkRect = {};
    canvas.Font = font();
    if (m_showCheckBox) {
        const int m = r.Top + (r.Bottom - r.Top) / 2;
        const ui::TRect box = ui::Rect(left, m - 6, left + 12, m + 6);
        m_checkRect = box;
        const ui::TColor fill = isEnabled() ? ui::clWindow : m_color;
        if (sunkenBox) {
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
            // The nine points trace the tick twice, one pixel apart, to thicken it.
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
        const int y = r.Top + (r.Height() - canvas.TextHeight(heightText)) / 2;
        canvas.CaptionOut(left, y, m_caption, isEnabled(),
                          ui::QColorToColor(palette().color(QPalette::WindowText)));
    }
    return {left, textWidth};
}

void TSpinValueCore::PaintValueText(ui::TCanvas& canvas, ui::TRect clip, int x, int y) {
    // A disabled or unchecked control shows no value.
    if (!isEnabled() || !m_checked)
        return;
    canvas.Font = font();
    canvas.FontColor = ui::QColorToColor(palette().color(QPalette::Text));
    // A clear brush draws the text over the box's background; the solid brush is restored for
    // later fills.
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.TextRect(clip, x, y, ValueText());
    canvas.Brush.Style = ui::TBrushStyle::Solid;
}

void TSpinValueCore::PaintArrowBox(ui::TCanvas& canvas, ui::TRect box, bool sunken, ui::TColor light, ui::TColor dark) {
    canvas.FillRect(box, ui::clBtnFace);
    canvas.Frame3D(box, sunken ? dark : light, sunken ? light : dark, 1);
}

void TSpinValueCore::PaintArrowGlyphs(ui::TCanvas& canvas, int x, int upY, int downY) {
    const std::array<QPoint, 5> up = {QPoint(x, upY - 1), QPoint(x - 2, upY + 1), QPoint(x + 2, upY + 1),
                                      QPoint(x, upY - 1), QPoint(x, upY + 1)};
    canvas.Polyline(up);
    const std::array<QPoint, 5> down = {QPoint(x, downY + 1), QPoint(x - 2, downY - 1), QPoint(x + 2, downY - 1),
                                        QPoint(x, downY + 1), QPoint(x, downY - 1)};
    canvas.Polyline(down);
}

// Only ever widens: the box is kept at least as wide as the wider of the formatted min and max
// plus padding, and narrower bounds or a smaller font leave it as it is.
void TSpinValueCore::WidenValueBox() {
    const QFontMetrics fm(font());
    const auto textWidth = [&](double x) {
        return fm.horizontalAdvance(QString::fromStdString(value::FormatValue(x, m_digits)));
    };
    const int w = std::max(textWidth(m_min), textWidth(m_max)) + m_valueBoxPadding;
    if (m_valueWidth < w)
        m_valueWidth = w;
}

void TSpinValueCore::Layout() {
    // The picture is recreated only when the size changes but repainted every time; an empty size
    // leaves it null.
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_RGB32);
    if (!m_picture.isNull())
        PaintTo(m_picture);
}

void TSpinValueCore::paintEvent(QPaintEvent*) {
    Layout();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

bool TSpinValueCore::event(QEvent* event) {
    // Hint events are offered to the wide hint first.
    if (HandleHintEvent(this, event))
        return true;
    return QWidget::event(event);
}

void TSpinValueCore::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        WidenValueBox();
        update();
    } else if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

} // namespace widgets
