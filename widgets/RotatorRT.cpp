/*
 * Draws anti-aliased lines and rings pixel by pixel into RGB32 images and builds three
 * pointer-driven controls on them. TCustomRotator caches the knob's ring in m_background, which
 * BuildBackground remakes after resizes, colour setters and font, palette or enabled changes. Each
 * paint copies that cache into m_picture, adds the pointer and value text, and blits the result.
 * TAbsRotator keeps an unbounded multi-turn value and a background of three stacked bands, one
 * chosen per paint. TWheel20 redraws a fixed 100x100 picture each time. Mouse handlers turn the
 * pointer into an offset from the knob's centre and route it through SetFromPoint or PickAt, which
 * fire OnChange and OnUserClick.
 */
#include "widgets/RotatorRT.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Numeric.h"
#include "platform/ui/CanvasRT.h"
#include "widgets/RotaryMathRT.h"

namespace widgets {

namespace aa {

namespace {

QRgb ToRgb(ui::TColor c) {
    c = ui::ColorToRGB(c);
    return qRgb(ui::GetRValue(c), ui::GetGValue(c), ui::GetBValue(c));
}

// f is the weight of the existing pixel: 1 keeps it and 0 paints the full colour. A channel of 200
// over colour 0 with f = 0.25 gives 50.
inline void BlendRgb(QRgb& pixel, QRgb color, double f) {
    f = std::clamp(f, 0.0, 1.0);
    auto ch = [f](int p, int c) { return core::SaturatingRound<int>(f * p + (1 - f) * c); };
    pixel = qRgb(ch(qRed(pixel), qRed(color)), ch(qGreen(pixel), qGreen(color)), ch(qBlue(pixel), qBlue(color)));
}

} // namespace

ui::TColor BlendColors(ui::TColor first, ui::TColor second, double f) {
    first = ui::ColorToRGB(first);
    second = ui::ColorToRGB(second);
    // The first colour's weight out of 255; the >> 8 divides by 256. With f = 0.3, d = 76, and a =
    // 255 over b = 0 gives (76 * 255) >> 8 = 75.
    const int d = static_cast<int>(255 * std::clamp(f, 0.0, 1.0));
    auto ch = [d](int a, int b) { return static_cast<uint8_t>(((255 - d) * b + d * a) >> 8); };
    return ui::RGB(ch(ui::GetRValue(first), ui::GetRValue(second)), ch(ui::GetGValue(first), ui::GetGValue(second)),
                   ch(ui::GetBValue(first), ui::GetBValue(second)));
}

void BlendPixel(QImage& image, int x, int y, ui::TColor color, double f) {
    // Points outside the image are ignored.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return;
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    BlendRgb(line[x], ToRgb(color), f);
}

void Line(QImage& image, double x0, double y0, double x1, double y1, ui::TColor color, double width) {
    const QRgb rgb = ToRgb(color);
    // Horizontal and vertical lines use a different alpha curve below.
    const bool straight = x0 == x1 || y0 == y1;
    // Bounding box of the segment padded by the width plus one pixel, clipped to the image so
    // scanLine and the pixel index stay in range.
    const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - width - 1)));
    const int right = std::min(image.width() - 1, static_cast<int>(std::ceil(std::max(x0, x1) + width + 1)));
    const int top = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - width - 1)));
    const int bottom = std::min(image.height() - 1, static_cast<int>(std::ceil(std::max(y0, y1) + width + 1)));
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    for (int y = top; y <= bottom; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = left; x <= right; ++x) {
            // Distance to the segment; past either end it is the distance to that end, which rounds the caps.
            double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0.0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
            const double d = std::sqrt(ex * ex + ey * ey);
            if (d > width)
                continue;
            // The alpha is the pixel's own weight, so the closer to the line, the more colour. For
            // a straight line of width 1, d = 0 gives -0.3, clamped to 0 (full colour), and d =
            // 0.8 gives 0.5 (half).
            const double alpha = straight ? d - width / 2 + 0.2 : d - width / 2.5;
            BlendRgb(line[x], rgb, alpha);
        }
    }
}

void Ring(QImage& image, double cx, double cy, double r, const ui::TColor* fill, ui::TColor first, ui::TColor second,
          double width) {
    const int left = std::max(0, static_cast<int>(std::floor(cx - r - width - 1)));
    const int right = std::min(image.width() - 1, static_cast<int>(std::ceil(cx + r + width + 1)));
    const int top = std::max(0, static_cast<int>(std::floor(cy - r - width - 1)));
    const int bottom = std::min(image.height() - 1, static_cast<int>(std::ceil(cy + r + width + 1)));
    // A null fill draws only the rim.
    const QRgb fillRgb = fill ? ToRgb(*fill) : 0;
    // Guards the gradient's division for a radius of zero or less.
    const double twoR = r > 0 ? 2 * r : 1;
    for (int y = top; y <= bottom; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = left; x <= right; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double t = std::sqrt(dx * dx + dy * dy);
            // The disc is filled first so the rim is blended over the fill.
            if (fill && t <= r)
                line[x] = fillRgb;
            const double off = std::abs(t - r);
            if (off > width)
                continue;
            // The gradient runs along the diagonal. At the lower right (dx = dy = 0.707r) the
            // weight is about 1.07, clamped to 1, which is the first colour. At the upper left it
            // is about -0.07, clamped to 0, which is the second colour.
            const ui::TColor c = BlendColors(first, second, (dx + dy) / twoR * 0.8 + 0.5);
            // On the circle (off 0, width 1) the alpha is -0.4, clamped to 0, so the rim centre
            // gets the full gradient colour.
            BlendRgb(line[x], ToRgb(c), off - width / 2.5);
        }
    }
}

} // namespace aa

namespace {

const QString DegreeSign = QStringLiteral("\u00B0");

QImage NewPicture(QSize size) {
    // At least 1x1 so the scanLine calls in aa have a row. RGB32 matches the per-pixel QRgb
    // writes.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    return image;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TCustomRotator

TCustomRotator::TCustomRotator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(60, 30);
    BuildBackground();
}

void TCustomRotator::SetValue(int value) {
    // For example, -10 becomes 350.
    m_value = rotary::NormaliseDegrees(value);
    setAccessibleDescription(QString::number(m_value));
    Fire(OnChange);
    update();
}

void TCustomRotator::SetValueStep(int value) {
    m_valueStep = rotary::ValidStep(value);
}

void TCustomRotator::SetInnerColor(ui::TColor value) {
    m_innerColor = value;
    BuildBackground();
    update();
}

void TCustomRotator::SetLinesColor(ui::TColor value) {
    m_linesColor = value;
    BuildBackground();
    update();
}

void TCustomRotator::SetBevel(TRotatorBevel value) {
    // Setting the same bevel again skips the rebuild.
    if (value == m_bevel)
        return;
    m_bevel = value;
    BuildBackground();
    update();
}

void TCustomRotator::SetColor(ui::TColor value) {
    m_color = value;
    BuildBackground();
    update();
}

void TCustomRotator::BuildBackground() {
    int usable = width();
    // Leaves room to the right of the knob for the widest value text plus 5 pixels.
    if (m_showValueText)
        usable -= QFontMetrics(font()).horizontalAdvance(QStringLiteral("359") + DegreeSign) + 5;
    // The knob's diameter is the smaller of the height and the remaining width. With 60x30 and
    // text 25 pixels wide, usable = 30, so r = 15: centre (14, 14), ring 13, pointer 12, knob rect
    // 0..28.
    const int d = std::max(0, std::min(height(), usable));
    const int r = d / 2;
    m_centre = QPoint(r - 1, r - 1);
    m_ringRadius = r - 2;
    m_pointerLength = r - 3;
    m_knobRect = QRect(QPoint(0, 0), QPoint(2 * r - 2, 2 * r - 2));

    m_background = NewPicture(size());
    m_background.fill(ui::ColorToQColor(m_color));
    ui::TColor first = m_linesColor, second = m_linesColor;
    // A lowered bevel lightens the lower right and darkens the upper left through Ring's diagonal
    // gradient; raised swaps them. Any other bevel leaves the ring in the plain lines colour.
    if (m_bevel == TRotatorBevel::btLowered) {
        first = aa::BlendColors(ui::clWhite, m_linesColor, 0.3);
        second = aa::BlendColors(ui::clBlack, m_linesColor, 0.3);
    } else if (m_bevel == TRotatorBevel::btRaised) {
        first = aa::BlendColors(ui::clBlack, m_linesColor, 0.3);
        second = aa::BlendColors(ui::clWhite, m_linesColor, 0.3);
    }
    // A widget too small for a ring keeps only the filled background.
    if (m_ringRadius > 0)
        aa::Ring(m_background, m_centre.x(), m_centre.y(), m_ringRadius, &m_innerColor, first, second, 1.0);
}

void TCustomRotator::DrawPointer(QImage& picture) {
    // Uses the same compass convention as CompassDegrees: sin for x and -cos for y, so 90 points
    // right and 180 points down.
    const double a = m_value * std::numbers::pi / 180.0;
    const double x = m_centre.x() + m_pointerLength * std::sin(a);
    const double y = m_centre.y() - m_pointerLength * std::cos(a);
    aa::Line(picture, m_centre.x(), m_centre.y(), x, y, m_linesColor, 1.0);
}

void TCustomRotator::PaintTo(QImage& picture) {
    // The cached background stays untouched and every paint starts from it.
    picture = m_background.copy();
    // A disabled knob shows no pointer.
    if (isEnabled())
        DrawPointer(picture);
    if (m_showValueText) {
        QPainter painter(&picture);
        ui::TCanvas canvas(painter);
        canvas.Font = font();
        canvas.FontColor = ui::QColorToColor(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        const int h = canvas.TextHeight(QStringLiteral("359") + DegreeSign);
        // The text sits 5 pixels right of the pointer's reach, vertically centred on the knob.
        canvas.TextOut(m_centre.x() + m_pointerLength + 5, m_centre.y() - h / 2, QString::number(m_value) + DegreeSign);
    }
}

void TCustomRotator::paintEvent(QPaintEvent*) {
    // Rebuilds whenever the cached background's size differs from the widget's.
    if (m_background.size() != size())
        BuildBackground();
    PaintTo(m_picture);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TCustomRotator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    BuildBackground();
}

void TCustomRotator::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::EnabledChange) {
        BuildBackground();
        update();
    }
}

void TCustomRotator::SetFromPoint(int dx, int dy) {
    // A snapped angle can reach 360, for example 355 with step 15 gives 24 * 15; SetValue
    // normalises it to 0.
    const int degrees = rotary::SnapToStep(rotary::CompassDegrees(dx, dy), m_valueStep);
    SetValue(degrees);
    Fire(OnChange);
    Fire(OnUserClick);
}

void TCustomRotator::RightPressDefault() {
    // The default is taken as it stands, without normalising.
    m_value = m_defaultValue;
    Fire(OnChange);
    Fire(OnUserClick);
    update();
}

void TCustomRotator::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Presses outside the knob's square, including on the value text, are ignored.
    if (!m_knobRect.contains(p))
        return;
    // A right press sets the default only when not dragging and only with m_enableDefault set.
    if (event->button() == Qt::RightButton && !m_dragging) {
        if (m_enableDefault)
            RightPressDefault();
    } else if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        SetFromPoint(p.x() - m_centre.x(), p.y() - m_centre.y());
        Fire(OnStartDrag);
    }
}

void TCustomRotator::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    SetFromPoint(p.x() - m_centre.x(), p.y() - m_centre.y());
}

void TCustomRotator::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button ends a drag. The release point is applied before OnEndDrag fires.
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    const QPoint p = event->position().toPoint();
    SetFromPoint(p.x() - m_centre.x(), p.y() - m_centre.y());
    Fire(OnEndDrag);
}

// ---------------------------------------------------------------------------------------------------------
// TAbsRotator

TAbsRotator::TAbsRotator(QWidget* parent) : TCustomRotator(parent) {
    resize(70, 40);
    // Lays out the knob and the three-band background for the new 70x40 size.
    BuildBackground();
}

void TAbsRotator::SetValue(int value) {
    // An unchanged value returns without a repaint. The value is not normalised, so whole turns
    // beyond ±360 are kept.
    if (value == m_value)
        return;
    m_value = value;
    setAccessibleDescription(QString::number(m_value));
    update();
}

void TAbsRotator::BuildBackground() {
    const int h = std::max(height(), 1);
    // Geometry comes from the height alone. With h = 40, a = 18: knob rect 0..38, centre (19, 19),
    // ring radius 18, pointer 17.
    const int a = h / 2 - 2;
    m_knobRect = QRect(QPoint(0, 0), QPoint(2 * a + 2, 2 * a + 2));
    m_centre = QPoint(a + 1, a + 1);
    m_ringRadius = a;
    m_pointerLength = a - 1;

    // Three bands, each h tall, stacked: band 0 plain, band 1 with the upper (degrees) half of the
    // value box in window colour, band 2 with the lower (turns) half.
    m_background = NewPicture(QSize(width(), 3 * h));
    m_background.fill(ui::ColorToQColor(m_color));
    ui::TColor first = m_linesColor, second = m_linesColor;
    if (m_bevel == TRotatorBevel::btLowered) {
        first = aa::BlendColors(ui::clWhite, m_linesColor, 0.3);
        second = aa::BlendColors(ui::clBlack, m_linesColor, 0.3);
    } else if (m_bevel == TRotatorBevel::btRaised) {
        first = aa::BlendColors(ui::clBlack, m_linesColor, 0.3);
        second = aa::BlendColors(ui::clWhite, m_linesColor, 0.3);
    }
    QPainter painter(&m_background);
    {
        ui::TCanvas canvas(painter);
        // The value box starts under the knob; the rings drawn afterwards cover its left part.
        const int boxLeft = a - 1;
        const int middle = h / 2;
        for (int band = 0; band < 3; ++band) {
            const int top = band * h;
            canvas.Brush.Color = m_color;
            canvas.Pen.Color = ui::clBtnShadow;
            canvas.Rectangle(ui::Rect(boxLeft, top, width(), top + h));
            if (band == 1)
                canvas.FillRect(ui::Rect(boxLeft + 1, top + 1, width() - 1, top + middle), ui::clWindow);
            if (band == 2)
                canvas.FillRect(ui::Rect(boxLeft + 1, top + middle + 1, width() - 1, top + h - 1), ui::clWindow);
            canvas.MoveTo(boxLeft, top + middle);
            canvas.LineTo(width(), top + middle);
        }
    }
    // The painter's drawing is finished before Ring writes pixels straight into the image.
    painter.end();
    for (int band = 0; band < 3; ++band) {
        if (a > 0)
            aa::Ring(m_background, m_centre.x(), m_centre.y() + band * h, a, &m_innerColor, first, second, 1.0);
    }
}

void TAbsRotator::PaintTo(QImage& picture) {
    const int h = height();
    int band = 0;
    if (isEnabled())
        band = m_boxDrag == BoxDrag::Degrees ? 1 : m_boxDrag == BoxDrag::Turns ? 2 : 0;
    // Crops one band to the widget's height. m_centre is band-relative, so DrawPointer works on
    // the crop unchanged.
    picture = m_background.copy(0, band * h, width(), h);
    if (isEnabled())
        DrawPointer(picture);
    QPainter painter(&picture);
    ui::TCanvas canvas(painter);
    canvas.Font = font();
    canvas.FontColor =
        ui::QColorToColor(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    const int x = m_centre.x() + m_pointerLength + 5;
    const int textHeight = canvas.TextHeight(QStringLiteral("360") + DegreeSign);
    // With pointer 17 and text height 13, the degrees line starts at (17 - 13 + 3) / 2 = 3. The
    // turns line sits m_centre.y() lower.
    const int top = (m_pointerLength - textHeight + 3) / 2;
    canvas.TextOut(x, top, QString::fromStdU16String(rotary::DegreesLine(m_value)));
    canvas.TextOut(x, top + m_centre.y(), QString::fromStdU16String(rotary::TurnsLine(m_value)));
}

void TAbsRotator::SetFromPoint(int dx, int dy) {
    // FollowTurns adds or removes a whole turn when the pointer crosses straight up, instead of
    // wrapping into 0..359.
    m_value = rotary::FollowTurns(m_value, rotary::CompassDegrees(dx, dy), m_valueStep);
    setAccessibleDescription(QString::number(m_value));
    update();
    Fire(OnChange);
    Fire(OnUserClick);
}

void TAbsRotator::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // A left press right of the knob starts a box drag instead of turning the knob: the upper half
    // drags degrees and the lower half drags turns. All other presses go to the knob handling.
    if (event->button() == Qt::LeftButton && !m_knobRect.contains(p) && p.x() > m_knobRect.right()) {
        m_boxDrag = p.y() < height() / 2 ? BoxDrag::Degrees : BoxDrag::Turns;
        m_lastY = p.y();
        update();
        return;
    }
    TCustomRotator::mousePressEvent(event);
}

void TAbsRotator::mouseMoveEvent(QMouseEvent* event) {
    if (m_boxDrag == BoxDrag::None) {
        TCustomRotator::mouseMoveEvent(event);
        return;
    }
    const int y = event->position().toPoint().y();
    const int moved = m_lastY - y;
    // Moving up raises the value by one degree per pixel in the degrees half, or by one turn (360)
    // per pixel in the turns half. Three pixels up in the turns half adds 1080 before snapping.
    const int delta = m_boxDrag == BoxDrag::Degrees ? moved : moved * 360;
    m_value = rotary::SnapToStep(m_value + delta, m_valueStep);
    setAccessibleDescription(QString::number(m_value));
    m_lastY = y;
    Fire(OnUserClick);
    update();
}

void TAbsRotator::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_boxDrag != BoxDrag::None) {
        // Releasing ends the box drag and repaints with the plain band; other releases go to the
        // knob handling.
        m_boxDrag = BoxDrag::None;
        update();
        return;
    }
    TCustomRotator::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------------------
// TWheel20

TWheel20::TWheel20(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // All wheel geometry assumes this fixed size, with the centre at (50, 50).
    setFixedSize(100, 100);
    // The wheel's numbers stand 12 pixels apart round the ring: a small font of 8 pixels keeps "19", "20"
    // and "1" apart.
    QFont f = font();
    f.setPixelSize(8);
    setFont(f);
}

void TWheel20::SetValue(int value) {
    // Out-of-range values become 0. The shown number and the accessible text are the value plus 1,
    // that is 1..20.
    m_value = value < 0 || value > 19 ? 0 : value;
    setAccessibleDescription(QString::number(m_value + 1));
    Fire(OnChange);
    update();
}

void TWheel20::SetActive(bool value) {
    if (value == m_active)
        return;
    m_active = value;
    update();
}

void TWheel20::SetKnobColor(ui::TColor value) {
    m_knobColor = value;
    update();
}

void TWheel20::SetValueColor(ui::TColor value) {
    m_valueColor = value;
    update();
}

void TWheel20::SetColor(ui::TColor value) {
    m_color = value;
    update();
}

void TWheel20::SetCaption(const QString& value) {
    m_caption = value;
    setAccessibleName(value);
}

void TWheel20::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
}

void TWheel20::PaintTo(QImage& picture) {
    if (picture.size() != QSize(100, 100))
        picture = NewPicture(QSize(100, 100));
    picture.fill(ui::ColorToQColor(m_color));
    {
        QPainter painter(&picture);
        ui::TCanvas canvas(painter);
        canvas.Font = font();
        canvas.Brush.Style = ui::TBrushStyle::Clear;
        for (int n = 1; n <= 20; ++n) {
            // Number n sits at (18n - 9) degrees on a radius of 40, in the middle of its 18-degree
            // slot. WheelPosition maps that slot to n - 1, so clicking on a number selects it.
            const double b = (18 * n - 9) * std::numbers::pi / 180;
            const int cx = 50 + core::SaturatingRound<int>(40 * std::sin(b));
            const int cy = 50 - core::SaturatingRound<int>(40 * std::cos(b));
            const QString text = QString::number(n);
            const QSize extent = canvas.TextExtent(text);
            // Grey when disabled. Otherwise the current number takes m_valueColor only while the
            // wheel is active.
            if (!isEnabled())
                canvas.FontColor = ui::clGrayText;
            else if (m_active && n == m_value + 1)
                canvas.FontColor = m_valueColor;
            else
                canvas.FontColor = ui::clBlack;
            canvas.TextOut(cx - extent.width() / 2, cy - extent.height() / 2, text);
        }
    }
    // The knob: a filled ring of radius 33 with a black-to-white diagonal gradient.
    aa::Ring(picture, 50, 50, 33, &m_knobColor, ui::clBlack, ui::clWhite, 1.0);
    // The dot points at the current number's direction, (18 * value + 9) degrees, on a radius of
    // 25. It has a small ring with the gradient reversed.
    const double c = (18 * m_value + 9) * std::numbers::pi / 180;
    const ui::TColor dot = !isEnabled() ? ui::RGB(128, 128, 128) : m_active ? m_valueColor : m_knobColor;
    aa::Ring(picture, 50 + core::SaturatingRound<int>(25 * std::sin(c)),
             50 - core::SaturatingRound<int>(25 * std::cos(c)), 5, &dot, ui::clWhite, ui::clBlack, 1.0);
}

void TWheel20::paintEvent(QPaintEvent*) {
    // m_picture is reused across paints and only reallocated when it is not 100x100.
    PaintTo(m_picture);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void TWheel20::PickAt(int dx, int dy, bool force) {
    const int position = rotary::WheelPosition(dx, dy);
    // An unchanged position fires nothing unless forced; every caller here passes false.
    if (position == m_value && !force)
        return;
    m_value = position;
    setAccessibleDescription(QString::number(m_value + 1));
    update();
    Fire(OnChange);
    Fire(OnUserClick);
}

void TWheel20::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    // A left press makes the wheel active, which colours the current number and the dot with
    // m_valueColor.
    SetActive(true);
    m_picking = true;
    PickAt(p.x() - 50, p.y() - 50, false);
}

void TWheel20::mouseMoveEvent(QMouseEvent* event) {
    // Moves only pick while the press began here and the left button is still held.
    if (!m_picking || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint p = event->position().toPoint();
    PickAt(p.x() - 50, p.y() - 50, false);
}

void TWheel20::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_picking)
        return;
    const QPoint p = event->position().toPoint();
    PickAt(p.x() - 50, p.y() - 50, false);
    // The release point is picked before picking stops.
    m_picking = false;
}

} // namespace widgets
