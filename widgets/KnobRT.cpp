/*
 * Three picture-painted input controls and a helper that holds the pointer during their drags.
 * THeldPointer hides the cursor on a press, hands out each move as a delta from a reference point
 * and puts the pointer back on the press point, so a drag never runs into the screen edge; End
 * restores the saved cursor. TKnobL is a rotary knob turned by vertical drags, TFieldXY a pad
 * keeping two 16-bit coordinates whose high bytes place its puck and which can pop out into a
 * floating window, and TCMY a hue and saturation disc with a brightness bar over an HSV colour.
 * Each control paints into its own QImage and then copies it to the widget; the dragging controls
 * end the hold on release, on a move without the left button, or on an event meaning the release
 * was lost.
 */
#include "widgets/KnobRT.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "core/Numeric.h"
#include "platform/ui/CanvasRT.h"
#include "platform/ui/CursorRT.h"

namespace widgets {

// ---------------------------------------------------------------------------------------------------------
// THeldPointer

void THeldPointer::Start(QWidget*, QPoint pressLocal) {
    // The cursor is saved only on the first Start; a second Start during a hold would otherwise
    // save the hidden cursor and End would restore that.
    if (!m_active)
        m_savedCursor = ui::ScreenCursor();
    m_active = true;
    m_press = pressLocal;
    m_reference = pressLocal;
    ui::SetScreenCursor(ui::crNone);
}

QPoint THeldPointer::Take(QWidget* widget, QPoint local) {
    const QPoint delta = local - m_reference;
    // A zero delta needs no warp; the warp itself brings the pointer back onto the press point,
    // and the move that reports gives exactly this zero delta and is ignored.
    if (delta.isNull())
        return delta;
    // Put back on the press point, the pointer never reaches the screen's edge; where it cannot be moved,
    // the next move counts from this one.
    if (ui::SetCursorPos(widget->mapToGlobal(m_press)))
        m_reference = m_press;
    else
        m_reference = local;
    return delta;
}

// Returns whether a hold was active, so a second End does nothing.
bool THeldPointer::End() {
    if (!m_active)
        return false;
    m_active = false;
    ui::SetScreenCursor(m_savedCursor);
    return true;
}

namespace {

bool LostRelease(QEvent* event) {
    // The mouse went elsewhere without a release reaching the control.
    return event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide ||
           event->type() == QEvent::UngrabMouse;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TKnobL

TKnobL::TKnobL(QWidget* parent) : QWidget(parent) {
    // paintEvent fills the whole widget itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPointSize(7);
    setFont(f);
    // Moves without a button reach the control, so that a release lost elsewhere ends the drag.
    setMouseTracking(true);
    resize(43, 43);
}

void TKnobL::SetMin(int value) {
    // The minimum must stay below the maximum, which keeps the sensitivity positive; 75 px of
    // vertical drag cover the whole range, so 0 to 150 gives 2 per pixel.
    if (value == m_min || value >= m_max)
        return;
    m_min = value;
    m_sensitivity = (m_max - m_min) / 75.0;
    if (m_position < m_min)
        m_position = m_min;
    update();
}

void TKnobL::SetMax(int value) {
    if (value == m_max || value <= m_min)
        return;
    m_max = value;
    m_sensitivity = (m_max - m_min) / 75.0;
    if (m_position > m_max)
        m_position = m_max;
    update();
}

// Clamped to the range; repaints at once when visible, and sets the accessible text only on a real
// change.
void TKnobL::SetPosition(int value) {
    value = std::clamp(value, m_min, m_max);
    if (value == m_position)
        return;
    m_position = value;
    setAccessibleDescription(QString::number(m_position));
    if (isVisible())
        repaint();
}

void TKnobL::SetBrushColor(ui::TColor value) {
    m_brushColor = value;
    update();
}

void TKnobL::SetColor(ui::TColor value) {
    m_color = value;
    update();
}

void TKnobL::PaintTo(QImage& picture) {
    // The picture is a square with an odd side, so there is a centre pixel: a 44 by 44 widget
    // gives side 43 with centre 21.
    int s = std::min(width(), height());
    if (s % 2 == 0)
        --s;
    s = std::max(s, 1);
    if (picture.size() != QSize(s, s))
        picture = QImage(s, s, QImage::Format_RGB32);
    const int a = s / 2;
    QPainter painter(&picture);
    {
        ui::TCanvas canvas(painter);
        canvas.FillRect(ui::Rect(0, 0, s, s), m_color);
        canvas.Pen.Color = ui::clBlack;
        // Scale ticks: a vertical and a horizontal line through the centre and two diagonals; for
        // side 43, b is 37, and the diagonals run from (37,37) to (4,4) and from (36,6) to (5,37).
        const int b = core::SaturatingRound<int>(0.85 * s);
        canvas.MoveTo(a, 0);
        canvas.LineTo(a, s - 4);
        canvas.MoveTo(0, a);
        canvas.LineTo(s, a);
        canvas.MoveTo(b, b);
        canvas.LineTo(s - b - 2, s - b - 2);
        canvas.MoveTo(b - 1, s - b);
        canvas.LineTo(s - b - 1, b);
        canvas.Pen.Style = ui::TPenStyle::Clear;
        canvas.Brush.Color = ui::RGB(128, 128, 128);
        // A grey disc offset down and right and a white one offset up and left give the face,
        // drawn last, its shadow and highlight.
        canvas.Ellipse(ui::Rect(5, 5, s - 3, s - 3));
        canvas.Brush.Color = ui::clWhite;
        canvas.Ellipse(ui::Rect(3, 3, s - 5, s - 5));
        canvas.Brush.Color = m_brushColor;
        canvas.Ellipse(ui::Rect(4, 4, s - 4, s - 4));
        canvas.Pen.Style = ui::TPenStyle::Solid;
        // The number is drawn only on knobs larger than 35 px, below the centre.
        if (s > 35) {
            canvas.Font = font();
            canvas.FontColor = ui::clWindowText;
            canvas.Brush.Style = ui::TBrushStyle::Clear;
            const QString text = QString::number(m_position);
            canvas.TextOut((s - canvas.TextWidth(text)) / 2, a + a / 4, text);
            canvas.Brush.Style = ui::TBrushStyle::Solid;
        }
        // The pointer runs from the centre to a radius of a-5; an angle of 0 points straight down
        // and larger angles turn clockwise on screen.
        const double g = rotary::KnobPointerDegrees(m_position, m_min, m_max) * std::numbers::pi / 180;
        canvas.Pen.Color = m_posLineColor;
        canvas.MoveTo(a - core::SaturatingRound<int>(std::sin(g) * (a - 5)),
                      a + core::SaturatingRound<int>(std::cos(g) * (a - 5)));
        canvas.LineTo(a, a);
    }
    // The painter is ended before OnKnobPaint, so the handler can paint on the picture itself.
    painter.end();
    if (OnKnobPaint)
        OnKnobPaint(this, picture);
}

void TKnobL::paintEvent(QPaintEvent*) {
    PaintTo(m_picture);
    QPainter painter(this);
    // The picture is only as large as the widget's shorter side, so the rest of a non-square
    // widget is filled with the control colour first.
    painter.fillRect(rect(), ui::ColorToQColor(m_color));
    painter.drawImage(0, 0, m_picture);
}

void TKnobL::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The drag accumulates in a float starting from the current position, so moves smaller than
    // one unit still add up.
    m_floatPosition = m_position;
    m_held.Start(this, event->position().toPoint());
}

void TKnobL::mouseMoveEvent(QMouseEvent* event) {
    if (!m_held.Active())
        return;
    if (!(event->buttons() & Qt::LeftButton)) {
        EndDrag();
        return;
    }
    const QPoint delta = m_held.Take(this, event->position().toPoint());
    if (delta.isNull())
        return;
    // The float follows the drag past the ends; the setter keeps Position in range, so after overshooting an
    // end the knob waits until the pointer has come back as far.
    m_floatPosition -= delta.y() * m_sensitivity;
    SetPosition(core::SaturatingRound<int>(m_floatPosition));
    if (OnChange)
        OnChange(this);
}

void TKnobL::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        EndDrag();
}

// Ends a drag whose release went elsewhere before Qt handles the event.
bool TKnobL::event(QEvent* event) {
    if (LostRelease(event))
        EndDrag();
    return QWidget::event(event);
}

void TKnobL::EndDrag() {
    m_held.End();
}

// ---------------------------------------------------------------------------------------------------------
// TFieldXY

namespace {

// The floating window of a popped-out pad; closing it docks the pad back.
class TFieldXYWindow final : public QWidget {
public:
    TFieldXYWindow(QWidget* owner, TFieldXY* pad) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), m_pad(pad) {}

protected:
    // Closing the floating window docks the pad back; the QPointer covers a pad that is already
    // gone.
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (m_pad)
            m_pad->DockBack();
    }

private:
    QPointer<TFieldXY> m_pad;
};

// Full pad side and the margin around its field, and the height of the step strip below the pad in
// 16-bit mode.
constexpr int FullSide = 275;
constexpr int FullMargin = 10;
constexpr int StripHeight = 11;

} // namespace

TFieldXY::TFieldXY(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPointSize(6);
    setFont(f);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    // Full pad size plus the strip below it.
    resize(276, 288);
}

TFieldXY::~TFieldXY() {
    // Restores the cursor if a drag is running; a popped-out pad is a child of its floating
    // window, so the window is deleted later rather than inside this destructor.
    m_held.End();
    if (m_floating) {
        QWidget* window = m_floating;
        m_floating = nullptr;
        window->deleteLater();
    }
}

void TFieldXY::SetTwoSize(bool value) {
    if (value == m_twoSize)
        return;
    m_twoSize = value;
    // Half size is 138 by 150.
    resize(value ? QSize(138, 150) : QSize(276, 288));
    update();
}

void TFieldXY::SetM16bit(bool value) {
    if (value == m_m16bit)
        return;
    m_m16bit = value;
    // Leaving 16-bit mode drops the low bytes and resets the step to 256, so moves step whole high
    // bytes.
    if (!value) {
        m_x &= 0xFF00;
        m_y &= 0xFF00;
        m_delta = 256;
    }
    update();
}

// Replaces one byte of a 16-bit word after clamping it to 0..255: word 0x1234 with the high byte
// set to 0x56 becomes 0x5634. Only a real change repaints and fires OnChange.
void TFieldXY::SetByte(int& word, bool high, int value) {
    value = std::clamp(value, 0, 255);
    const int current = high ? word >> 8 : word & 0xFF;
    if (value == current)
        return;
    word = high ? (value << 8) | (word & 0xFF) : (word & 0xFF00) | value;
    update();
    Fire(OnChange);
}

void TFieldXY::SetPositionX(int value) {
    SetByte(m_x, true, value);
}
void TFieldXY::SetPositionY(int value) {
    SetByte(m_y, true, value);
}
void TFieldXY::SetFineX(int value) {
    SetByte(m_x, false, value);
}
void TFieldXY::SetFineY(int value) {
    SetByte(m_y, false, value);
}

// Sets both whole 16-bit words, clamped to 0..65535, without firing OnChange.
void TFieldXY::SetFine(int x, int y) {
    m_x = std::clamp(x, 0, 65535);
    m_y = std::clamp(y, 0, 65535);
    update();
}

void TFieldXY::SetDelta(int value) {
    m_delta = rotary::PadDelta(value);
    update();
}

void TFieldXY::SetColor(ui::TColor value) {
    m_color = value;
    update();
}

void TFieldXY::PaintTo(QImage& picture) {
    if (picture.size() != size())
        picture = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    const bool half = m_twoSize;
    // At half size every pad measure is halved: a side of 137, a margin of 5 and grid cells of 8
    // px.
    const int side = half ? FullSide / 2 : FullSide;       // 275 or 137
    const int margin = half ? FullMargin / 2 : FullMargin; // 10 or 5
    const int cell = half ? 8 : 16;
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.FillRect(ui::Rect(0, 0, picture.width(), picture.height()), ui::clBtnFace);

    canvas.FillRect(ui::Rect(0, 0, side, side), ui::clBtnShadow);
    ui::TRect outer = ui::Rect(0, 0, side, side);
    canvas.Frame3D(outer, ui::clBlack, ui::clBtnHighlight, 1);
    ui::TRect frame = ui::Rect(margin, margin, side - margin, side - margin);
    canvas.Frame3D(frame, ui::clSilver, ui::clBlack, 1);
    const ui::TRect field = frame;
    canvas.FillRect(field, isEnabled() ? ui::clWhite : ui::clBtnFace);
    canvas.SetClipRect(field);
    for (int i = 1; i <= 16; ++i) {
        canvas.Pen.Color = i == 8 ? ui::clBlack : ui::RGB(128, 128, 128);
        const int p = margin + i * cell;
        canvas.MoveTo(p, field.Top);
        canvas.LineTo(p, field.Bottom);
        canvas.MoveTo(field.Left, p);
        canvas.LineTo(field.Right, p);
    }
    canvas.ResetClip();

    const int diameter = half ? 8 : 18;
    // The puck's centre is the high byte plus the margin: x 0x8000 gives 138 at full size and 69
    // at half size.
    const int cx = half ? (m_x >> 9) + 5 : (m_x >> 8) + 10;
    const int cy = half ? (m_y >> 9) + 5 : (m_y >> 8) + 10;
    canvas.Pen.Color = ui::clBlack;
    canvas.Brush.Color = m_color;
    canvas.Ellipse(ui::Rect(cx - diameter / 2, cy - diameter / 2, cx + diameter / 2 + 1, cy + diameter / 2 + 1));

    if (m_m16bit) {
        const int top = side + 1;
        ui::TRect strip = ui::Rect(0, top, side, top + StripHeight);
        canvas.DrawEdge(strip, ui::EDGE_SUNKEN, ui::BF_RECT | ui::BF_ADJUST);
        const int w = half ? 13 : 26;
        // Nine strip cells stand for the steps 1, 2, 4 up to 256; the cell of the current step is
        // white. The step's number is drawn right-aligned after the cells.
        for (int i = 0; i < 9; ++i) {
            const ui::TRect c = ui::Rect(3 + i * w, strip.Top, 3 + (i + 1) * w - 1, strip.Bottom);
            canvas.FillRect(c, m_delta == (1 << i) ? ui::clWhite : ui::clBlack);
        }
        canvas.Font = font();
        canvas.FontColor = ui::clBtnText;
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        ui::TRect text = ui::Rect(3 + 9 * w, strip.Top - 2, strip.Right - 1, strip.Bottom + 2);
        canvas.DrawText(QString::number(m_delta), text, ui::DT_RIGHT | ui::DT_SINGLELINE | ui::DT_VCENTER);
        canvas.Brush.Style = ui::TBrushStyle::Solid;
    }
}

void TFieldXY::paintEvent(QPaintEvent*) {
    PaintTo(m_picture);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TFieldXY::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const bool half = m_twoSize;
    // A right click while no drag runs docks a floating pad, or pops out a half-size pad; a
    // full-size docked pad ignores it.
    if (event->button() == Qt::RightButton) {
        if (!m_held.Active()) {
            if (m_floating)
                DockBack();
            else if (half)
                PopOut();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const int limit = half ? 139 : 277;
    const int stripTop = half ? 139 : 277;
    const int stripBottom = half ? 146 : 284;
    // A hit on the strip picks the step 1 shifted by the cell: at full size x 60 gives cell
    // (60-3)/26 = 2, so a step of 4.
    if (m_m16bit && p.y() >= stripTop && p.y() <= stripBottom) {
        const int c = (p.x() - 3) / (half ? 13 : 26);
        if (p.x() >= 3 && c >= 0 && c <= 8)
            SetDelta(1 << c);
    } else if (p.x() < limit && p.y() < limit) {
        m_held.Start(this, p);
        // The press is mapped to pad pixels from the field's edge, doubled at half size, then
        // scaled to 16 bits: x 138 at full size gives 128*256 = 32768 before PadSnap.
        const int sx = half ? 2 * p.x() - 10 : p.x() - 10;
        const int sy = half ? 2 * p.y() - 10 : p.y() - 10;
        m_x = rotary::PadSnap(int64_t(sx) * 256, m_delta);
        m_y = rotary::PadSnap(int64_t(sy) * 256, m_delta);
        Fire(OnChange);
    }
    update();
}

void TFieldXY::mouseMoveEvent(QMouseEvent* event) {
    if (!m_held.Active())
        return;
    if (!(event->buttons() & Qt::LeftButton)) {
        EndDrag(false);
        return;
    }
    const QPoint delta = m_held.Take(this, event->position().toPoint());
    if (delta.isNull())
        return;
    // Shift holds X, Ctrl holds Y; both together hold neither.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool lockX = shift && !ctrl;
    const bool lockY = ctrl && !shift;
    if (!lockX)
        m_x = rotary::PadSnap(int64_t(m_x) + int64_t(delta.x()) * m_delta, m_delta);
    if (!lockY)
        m_y = rotary::PadSnap(int64_t(m_y) + int64_t(delta.y()) * m_delta, m_delta);
    Fire(OnChange);
    update();
}

void TFieldXY::mouseReleaseEvent(QMouseEvent* event) {
    // The pointer was held at the press point during the drag, so it is put on the puck where the
    // value now is.
    if (event->button() == Qt::LeftButton)
        EndDrag(true);
}

bool TFieldXY::event(QEvent* event) {
    // A lost release ends the drag without moving the pointer.
    if (LostRelease(event) && m_held.Active())
        EndDrag(false);
    return QWidget::event(event);
}

void TFieldXY::EndDrag(bool placePointer) {
    if (!m_held.Active())
        return;
    if (placePointer) {
        const QPoint puck =
            m_twoSize ? QPoint((m_x >> 9) + 5, (m_y >> 9) + 5) : QPoint((m_x >> 8) + 10, (m_y >> 8) + 10);
        ui::SetCursorPos(mapToGlobal(puck));
    }
    m_held.End();
}

// Pops out only from half size and only once. The docked parent and position are kept for
// DockBack, and the pad is shown at full size in its own window.
void TFieldXY::PopOut() {
    if (m_floating || !m_twoSize)
        return;
    m_dockedParent = parentWidget();
    m_dockedPos = pos();
    const QPoint screenPos = mapToGlobal(QPoint(0, 0));
    // The floating window belongs to the application, not to the pad's window: it is not minimised with that
    // window. It still goes when the pad's window goes, which takes the pad with it.
    auto* window = new TFieldXYWindow(nullptr, this);
    // Closing the floating window does not count as closing the application's last window.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    m_floating = window;
    if (QWidget* home = m_dockedParent ? m_dockedParent->window() : nullptr)
        QObject::connect(home, &QObject::destroyed, window, [self = QPointer<TFieldXY>(this), window] {
            if (self && self->m_floating == window)
                self->m_floating = nullptr;
            delete window;
        });
    SetTwoSize(false);
    // The window drops the strip's height when the pad is not in 16-bit mode.
    window->setFixedSize(width(), m_m16bit ? height() : height() - StripHeight);
    QRect placed(screenPos, window->size());
    if (const QScreen* screen = QGuiApplication::screenAt(screenPos) ? QGuiApplication::screenAt(screenPos)
                                                                     : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window is placed where the pad was on screen, moved left or up only when it would
        // pass the right or bottom edge of the available area.
        if (placed.right() > area.right())
            placed.moveRight(area.right());
        if (placed.bottom() > area.bottom())
            placed.moveBottom(area.bottom());
    }
    window->move(placed.topLeft());
    // Reparenting hides the pad, so it is shown again inside the window.
    setParent(window);
    move(0, 0);
    show();
    window->show();
}

void TFieldXY::DockBack() {
    QWidget* window = m_floating;
    if (!window)
        return;
    // The pointer is cleared first, so the window's closing cannot dock the pad a second time; the
    // window is deleted later because DockBack may run from within its own closeEvent.
    m_floating = nullptr;
    setParent(m_dockedParent);
    move(m_dockedPos);
    SetTwoSize(true);
    // The reparented pad is hidden and is shown only when it has a parent to show in.
    if (m_dockedParent)
        show();
    window->hide();
    window->deleteLater();
}

// ---------------------------------------------------------------------------------------------------------
// TCMY

TCMY::TCMY(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(168, 144);
    Layout();
}

// Channels are 255 minus the RGB of the current HSV: index 1 from red, 2 from green, any other
// from blue; full red gives 0 for index 1.
int TCMY::Channel(int index) const {
    const rotary::Rgb rgb = rotary::HsvToRgb(m_hsv);
    const int c = index == 1 ? rgb.r : index == 2 ? rgb.g : rgb.b;
    return 255 - c;
}

// The colour goes through RGB and back to HSV; no OnChange is fired.
void TCMY::SetChannel(int index, int value) {
    rotary::Rgb rgb = rotary::HsvToRgb(m_hsv);
    const int c = 255 - std::clamp(value, 0, 255);
    (index == 1 ? rgb.r : index == 2 ? rgb.g : rgb.b) = c;
    m_hsv = rotary::RgbToHsv(rgb);
    update();
}

void TCMY::SetColor(ui::TColor value) {
    m_color = value;
    BuildDisc();
    update();
}

// The disc takes the height, or the width minus 27 px for the bar, whichever is smaller: 168 by
// 144 gives a disc of 141, a radius of 68 and a bar 132 px high.
void TCMY::Layout() {
    const int w = std::max(width(), 25);
    const int h = std::max(height(), 20);
    m_discSize = std::max(5, std::min(w - 27, h));
    // The disc keeps a radius of at least 2, so that a point's saturation never divides by zero.
    m_radius = std::max(2, (m_discSize - 4) / 2);
    m_barHeight = std::max(1, m_discSize - 9);
    BuildDisc();
}

void TCMY::BuildDisc() {
    // Pixels farther than r-1 from the centre keep the control colour; inside, each gets its hue
    // and saturation at full brightness, or a weighted grey when disabled.
    const int side = std::max(m_discSize - 4, 2 * m_radius);
    m_disc = QImage(side, side, QImage::Format_RGB32);
    m_disc.fill(ui::ColorToQColor(m_color));
    const bool enabled = isEnabled();
    const int r = m_radius;
    const double limit = r - 1;
    for (int y = 0; y < side; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(m_disc.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int dx = x - r, dy = y - r;
            if (std::sqrt(double(dx) * dx + double(dy) * dy) > limit)
                continue;
            rotary::Hsv hsv{0, 0, 1};
            rotary::DiscHueSaturation(dx, dy, r, hsv.h, hsv.s);
            const rotary::Rgb c = rotary::HsvToRgb(hsv);
            if (enabled) {
                line[x] = qRgb(c.r, c.g, c.b);
            } else {
                const double grey = std::clamp((0.35 * c.r + 0.4 * c.g + 0.25 * c.b) / 255.0, 0.0, 1.0);
                const int g = core::SaturatingRound<int>(grey * 255);
                line[x] = qRgb(g, g, g);
            }
        }
    }
}

void TCMY::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Below the minimum size the control resizes itself; that resize raises another resizeEvent,
    // which then lays out.
    if (width() < 25 || height() < 20) {
        resize(std::max(width(), 25), std::max(height(), 20));
        return;
    }
    Layout();
}

void TCMY::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The disc's pixels depend on the enabled state and the control colour, so it is rebuilt.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        BuildDisc();
        update();
    }
}

void TCMY::PaintTo(QImage& picture) {
    if (picture.size() != size())
        picture = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    const bool enabled = isEnabled();
    const int D = m_discSize, R = m_radius;
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.FillRect(ui::Rect(0, 0, picture.width(), picture.height()), m_color);
    ui::TRect edge = ui::Rect(0, 0, picture.width(), picture.height());
    canvas.Frame3D(edge, ui::clBtnShadow, ui::clBtnHighlight, 1);
    canvas.Draw(2, 2, m_disc);

    // The brightness bar: black at the bottom up to the full-brightness colour of the current hue and
    // saturation at the top.
    const rotary::Rgb top = rotary::HsvToRgb({m_hsv.h, m_hsv.s, 1});
    const int barX = D + 7, barY = 4;
    for (int row = 0; row < m_barHeight; ++row) {
        // The top row has brightness 1 and the bottom row 0; a bar one row high has only
        // brightness 1.
        const double v = m_barHeight > 1 ? 1.0 - double(row) / (m_barHeight - 1) : 1.0;
        int r = core::SaturatingRound<int>(top.r * v), g = core::SaturatingRound<int>(top.g * v),
            b = core::SaturatingRound<int>(top.b * v);
        if (!enabled)
            r = g = b = core::SaturatingRound<int>(255 * v);
        canvas.FillRect(ui::Rect(barX, barY + row, barX + 15, barY + row + 1),
                        ui::RGB(uint8_t(r), uint8_t(g), uint8_t(b)));
    }
    // The pointer's tip sits on the bar's top row at brightness 1 and on its bottom row at 0.
    const int py = barY + m_barHeight - core::SaturatingRound<int>((m_barHeight - 1) * m_hsv.v) - 1;
    const std::array<QPoint, 3> pointer = {QPoint(barX + 16, py), QPoint(barX + 20, py - 4), QPoint(barX + 20, py + 4)};
    canvas.Pen.Color = ui::clWindowText;
    canvas.Brush.Color = ui::clWindowText;
    canvas.Polygon(pointer);

    const double hue = m_hsv.h * std::numbers::pi / 180;
    // The marker sits the saturation's share of R-2 from the disc centre, which is offset by 2
    // because the disc is drawn at (2,2); hue 0 lies to the left of the centre.
    const int mx = core::SaturatingRound<int>(R + 2 - std::cos(hue) * (R - 2) * m_hsv.s);
    const int my = core::SaturatingRound<int>(R + 2 - std::sin(hue) * (R - 2) * m_hsv.s);
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.Pen.Color = ui::clBlack;
    canvas.Rectangle(ui::Rect(mx - 2, my - 2, mx + 3, my + 3));
    canvas.Brush.Style = ui::TBrushStyle::Solid;

    const rotary::Rgb now = rotary::HsvToRgb(m_hsv);
    // A small triangle in the top left corner shows the current colour.
    const std::array<QPoint, 3> swatch = {QPoint(4, 4), QPoint(R / 2, 4), QPoint(4, R / 2)};
    canvas.Brush.Color = ui::RGB(uint8_t(now.r), uint8_t(now.g), uint8_t(now.b));
    canvas.Pen.Color = ui::clBtnShadow;
    canvas.Polygon(swatch);
    canvas.Pen.Color = ui::clBtnHighlight;
    canvas.MoveTo(R / 2, 5);
    canvas.LineTo(5, R / 2);
}

void TCMY::paintEvent(QPaintEvent*) {
    PaintTo(m_picture);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TCMY::DiscAt(int x, int y) {
    // Converts to coordinates centred on the disc, drawn at (2,2).
    rotary::DiscHueSaturation(x - m_radius - 2, y - m_radius - 2, m_radius, m_hsv.h, m_hsv.s);
}

void TCMY::BarAt(int y) {
    // With a bar 132 px high, y 4 gives brightness 1 and y 136 or lower gives 0.
    const int c = std::clamp(y - 4, 0, m_barHeight);
    m_hsv.v = double(m_barHeight - c) / m_barHeight;
}

void TCMY::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // A right click resets to white: hue 0, saturation 0, brightness 1.
    if (event->button() == Qt::RightButton) {
        m_hsv = {0, 0, 1};
        update();
        Fire(OnChange);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Hits are tested on byte coordinates: nothing beyond 255 is ever hit.
    const bool inBytes = p.x() >= 0 && p.x() <= 255 && p.y() >= 0 && p.y() <= 255;
    const bool rows = p.y() >= 2 && p.y() <= height() - 2;
    // Left of the bar's column the press starts a disc drag, from there to the right edge a bar
    // drag; OnChange fires after any left press.
    if (inBytes && rows && p.x() >= 2 && p.x() <= m_discSize + 2) {
        m_discDrag = true;
        DiscAt(p.x(), p.y());
    } else if (inBytes && rows && p.x() >= m_discSize + 3 && p.x() <= width() - 1) {
        m_barDrag = true;
        BarAt(p.y());
    }
    update();
    Fire(OnChange);
}

void TCMY::mouseMoveEvent(QMouseEvent* event) {
    if (!m_discDrag && !m_barDrag)
        return;
    const QPoint p = event->position().toPoint();
    // Each move sets the part the press started on; the disc wins if both flags are set.
    if (m_discDrag)
        DiscAt(p.x(), p.y());
    else
        BarAt(p.y());
    update();
    Fire(OnChange);
}

void TCMY::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_discDrag = false;
        m_barDrag = false;
    }
}

} // namespace widgets
