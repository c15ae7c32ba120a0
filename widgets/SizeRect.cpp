/*
 * Maps a sub rectangle given in model units onto pixels and lets the mouse resize or move it.
 * Recalc derives one scale, the origin in pixels, the sub rectangle's pixel box and its eight hot
 * points, and Paint and HitTest read only those. A left press stores the hit in m_active. Later
 * moves then either set the cursor (no hit), move edges (hot point) or shift the whole rectangle
 * (inside), and each change goes through Changed. The scale stays 0 until the first show, or while
 * the control is under 3 pixels either way, and a scale of 0 turns off drawing and mouse editing.
 */
#include "widgets/SizeRect.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/CursorRT.h"

namespace widgets {

namespace {

// A hot point is painted as a 5 x 5 square: two pixels either side of its centre.
constexpr int HotRadius = 2;
// A press hits a hot point when it lies within 2 pixels of it on both axes.
constexpr int HitDistance = 3;
// A scale smaller than this counts as no scale.
constexpr float NoScale = 0.00001f;

// Rounds to the nearest integer and clamps it into int range, and gives 0 for an infinite or NaN
// value, so a division by a tiny scale cannot overflow the conversion.
int Round(double value) {
    if (!std::isfinite(value))
        return 0;
    return int(std::clamp(std::nearbyint(value), -2147483648.0, 2147483647.0));
}

} // namespace

TSizeRect::TSizeRect(QWidget* parent) : TPaintedControl(parent) {
    resize(100, 100);
    // Tracking lets moves without a button pressed update the resize cursor.
    setMouseTracking(true);
}

void TSizeRect::Recalc() {
    const int w = width();
    const int h = height();
    // Before the first show, or on a sliver, the scale is 0, which Paint and mouseMoveEvent take
    // as "nothing to do".
    if (!m_shown || w < 3 || h < 3) {
        m_scale = 0;
        return;
    }
    // The larger of the two ratios makes both axes fit, and w - 2 leaves room for the border
    // lines. Example: base -1000..1000 in a 102 x 102 control gives 2000 / 100 = 20 units per
    // pixel.
    m_scale = std::max(float(m_coord[BaseRectR] - m_coord[BaseRectL]) / float(w - 2),
                       float(m_coord[BaseRectB] - m_coord[BaseRectT]) / float(h - 2));
    if (!(std::fabs(m_scale) >= NoScale)) {
        m_scale = 0;
        return;
    }
    // The origin is the base's top left in pixels, subtracted so the base starts at pixel 0.
    // Continuing the example: origin -50, sub -500..500 maps to 25..75.
    m_originX = Round(m_coord[BaseRectL] / m_scale);
    m_originY = Round(m_coord[BaseRectT] / m_scale);
    const int left = Round(m_coord[SubRectL] / m_scale) - m_originX;
    const int right = Round(m_coord[SubRectR] / m_scale) - m_originX;
    const int top = Round(m_coord[SubRectT] / m_scale) - m_originY;
    const int bottom = Round(m_coord[SubRectB] / m_scale) - m_originY;
    m_screen = QRect(QPoint(left, top), QPoint(right, bottom));
    const int midX = (left + right) / 2;
    const int midY = (top + bottom) / 2;
    // Index 0 is a placeholder so hot numbers index directly: 1 is the top left, going clockwise
    // to 8 at the left middle.
    m_hot = {QPoint(),
             QPoint(left, top),
             QPoint(midX, top),
             QPoint(right, top),
             QPoint(right, midY),
             QPoint(right, bottom),
             QPoint(midX, bottom),
             QPoint(left, bottom),
             QPoint(left, midY)};
}

// Every coordinate change passes through here, so the pixel geometry never lags the model.
void TSizeRect::Changed() {
    Recalc();
    update();
}

void TSizeRect::SetCoordinate(Coord which, int value) {
    m_coord[which] = value;
    Changed();
}

void TSizeRect::SetBaseRect(int left, int top, int right, int bottom) {
    m_coord[BaseRectL] = left;
    m_coord[BaseRectT] = top;
    m_coord[BaseRectR] = right;
    m_coord[BaseRectB] = bottom;
    Changed();
}

void TSizeRect::SetSubRect(int left, int top, int right, int bottom) {
    m_coord[SubRectL] = left;
    m_coord[SubRectT] = top;
    m_coord[SubRectR] = right;
    m_coord[SubRectB] = bottom;
    Changed();
}

void TSizeRect::SetRectColor(ui::TColor color) {
    m_rectColor = color;
    update();
}

void TSizeRect::SetHotPointColor(ui::TColor color) {
    m_hotPointColor = color;
    update();
}

void TSizeRect::SetBackColor(ui::TColor color) {
    m_backColor = color;
    update();
}

void TSizeRect::SetBorderType(TBorderType type) {
    m_borderType = type;
    update();
}

// Switching on keeps the size (halved with integer division) and centres it on 0. For example, L =
// -200, R = 500 becomes -350..350, and a width of 5 becomes -2..2. Switching off leaves the
// coordinates as they are.
void TSizeRect::SetCenterBased(bool centred) {
    m_centerBased = centred;
    if (centred) {
        const int halfWidth = (m_coord[SubRectR] - m_coord[SubRectL]) / 2;
        const int halfHeight = (m_coord[SubRectB] - m_coord[SubRectT]) / 2;
        m_coord[SubRectL] = -halfWidth;
        m_coord[SubRectR] = halfWidth;
        m_coord[SubRectT] = -halfHeight;
        m_coord[SubRectB] = halfHeight;
    }
    Changed();
}

void TSizeRect::SetCustomRectPaint(bool custom) {
    m_customRectPaint = custom;
    update();
}

void TSizeRect::resizeEvent(QResizeEvent* event) {
    TPaintedControl::resizeEvent(event);
    Recalc();
}

// m_shown is never reset, so once the control has been shown the scale is computed from then on.
void TSizeRect::showEvent(QShowEvent* event) {
    TPaintedControl::showEvent(event);
    m_shown = true;
    Recalc();
}

void TSizeRect::Paint(ui::TCanvas& canvas) {
    const int cw = width();
    const int ch = height();
    canvas.FillRect(ui::Rect(0, 0, cw, ch), m_backColor);
    // Nothing to draw on a sliver, nor without a scale (an empty base rectangle).
    if (cw < 3 || ch < 3 || m_scale == 0)
        return;
    const int left = m_screen.left();
    const int top = m_screen.top();
    const int right = m_screen.right();
    const int bottom = m_screen.bottom();
    // The base's size in pixels plus one, so the border lines at 0 and at w enclose it.
    const int w = Round((m_coord[BaseRectR] - m_coord[BaseRectL]) / m_scale) + 1;
    const int h = Round((m_coord[BaseRectB] - m_coord[BaseRectT]) / m_scale) + 1;

    ui::TColor first = m_backColor;
    ui::TColor second = m_backColor;
    switch (m_borderType) {
    case TBorderType::btBlack:
        first = second = ui::clBlack;
        break;
    case TBorderType::btLowered:
        first = ui::clBtnShadow;
        second = ui::clBtnHighlight;
        break;
    case TBorderType::btRaised:
        first = ui::clBtnHighlight;
        second = ui::clBtnShadow;
        break;
    case TBorderType::btNone:
        break;
    }
    // The first colour draws the left and top edges, the second the right and bottom edges.
    canvas.Pen = ui::TPen{first};
    canvas.MoveTo(0, h);
    canvas.LineTo(0, 0);
    canvas.LineTo(w, 0);
    canvas.Pen = ui::TPen{second};
    canvas.LineTo(w, h);
    canvas.LineTo(-1, h);

    // The clip keeps the sub rectangle and hot points that stick out of the base from covering the
    // border.
    canvas.SetClipRect(ui::Rect(1, 1, w, h));
    // m_screen's right and bottom are inclusive, hence the + 1.
    const ui::TRect sub = ui::Rect(left, top, right + 1, bottom + 1);
    // Custom painting needs both the flag and a handler. A disabled control fills white and shows
    // no hot points.
    if (m_customRectPaint && OnCustomRectPaint)
        OnCustomRectPaint(canvas, sub);
    else
        canvas.FillRect(sub, isEnabled() ? m_rectColor : ui::clWhite);
    if (isEnabled()) {
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = m_hot[i];
            canvas.FillRect(
                ui::Rect(p.x() - HotRadius, p.y() - HotRadius, p.x() + HotRadius + 1, p.y() + HotRadius + 1),
                m_hotPointColor);
        }
    }
    canvas.ResetClip();
}

// Hot points are tested first, in order 1..8, so on a tiny rectangle whose points overlap the
// lowest number wins. The inside test includes the edges.
int TSizeRect::HitTest(int x, int y) const {
    for (int i = 1; i <= 8; ++i)
        if (std::abs(x - m_hot[i].x()) < HitDistance && std::abs(y - m_hot[i].y()) < HitDistance)
            return i;
    if (x >= m_screen.left() && x <= m_screen.right() && y >= m_screen.top() && y <= m_screen.bottom())
        return 0;
    return -1;
}

void TSizeRect::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // With no scale, a press selects nothing.
    m_active = m_scale == 0 ? -1 : HitTest(at.x(), at.y());
    m_last = at;
}

void TSizeRect::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_active = -1;
}

void TSizeRect::mouseMoveEvent(QMouseEvent* event) {
    if (std::fabs(m_scale) < NoScale)
        return;
    // The pointer is clamped to the base's pixel area, so a dragged edge cannot leave the base.
    int x = std::clamp(int(event->position().x()), 0,
                       std::max(0, Round((m_coord[BaseRectR] - m_coord[BaseRectL]) / m_scale)));
    int y = std::clamp(int(event->position().y()), 0,
                       std::max(0, Round((m_coord[BaseRectB] - m_coord[BaseRectT]) / m_scale)));
    int32_t& l = m_coord[SubRectL];
    int32_t& t = m_coord[SubRectT];
    int32_t& r = m_coord[SubRectR];
    int32_t& b = m_coord[SubRectB];

    // With no active hit (no press, or a press outside), only the cursor changes. Opposite hot
    // points share a cursor.
    if (m_active < 0) {
        int32_t cursor = ui::crDefault;
        switch (HitTest(x, y)) {
        case 1:
        case 5:
            cursor = ui::crSizeNWSE;
            break;
        case 2:
        case 6:
            cursor = ui::crSizeNS;
            break;
        case 3:
        case 7:
            cursor = ui::crSizeNESW;
            break;
        case 4:
        case 8:
            cursor = ui::crSizeWE;
            break;
        default:
            break;
        }
        ui::SetControlCursor(this, cursor);
        return;
    }

    if (m_active > 0) {
        // Pixels back to model units. Example with scale 20 and origin -50: x = 60 gives 20 * 10 =
        // 200.
        const int vx = Round(double(m_scale) * (x + m_originX));
        const int vy = Round(double(m_scale) * (y + m_originY));
        const int hit = m_active;
        // A corner moves two edges, a middle point one.
        const bool moveLeft = hit == 1 || hit == 7 || hit == 8;
        const bool moveRight = hit == 3 || hit == 4 || hit == 5;
        const bool moveTop = hit == 1 || hit == 2 || hit == 3;
        const bool moveBottom = hit == 5 || hit == 6 || hit == 7;
        if (!m_centerBased) {
            // An edge stops at its opposite edge.
            if (moveLeft)
                l = std::min(vx, r);
            if (moveRight)
                r = std::max(vx, l);
            if (moveTop)
                t = std::min(vy, b);
            if (moveBottom)
                b = std::max(vy, t);
        } else {
            // A centred rectangle mirrors the dragged edge, and the clamp at 0 keeps each edge on
            // its own side of the origin. Dragging the left edge to -300 gives -300..300.
            if (moveLeft) {
                l = std::min(vx, 0);
                r = -l;
            }
            if (moveRight) {
                r = std::max(vx, 0);
                l = -r;
            }
            if (moveTop) {
                t = std::min(vy, 0);
                b = -t;
            }
            if (moveBottom) {
                b = std::max(vy, 0);
                t = -b;
            }
        }
        // OnUserClick fires on every move during a resize, even when no coordinate changed.
        Changed();
        if (OnUserClick)
            OnUserClick();
        return;
    }

    // A centred rectangle cannot be moved.
    if (m_centerBased)
        return;
    const int dx = Round(double(m_scale) * (x - m_last.x()));
    const int dy = Round(double(m_scale) * (y - m_last.y()));
    // m_last stays put when the move rounds to no model unit, so small pixel moves add up until
    // they reach one.
    if (dx == 0 && dy == 0)
        return;
    l += dx;
    r += dx;
    t += dy;
    b += dy;
    // Back inside the base rectangle, keeping the size.
    if (l < m_coord[BaseRectL]) {
        r += m_coord[BaseRectL] - l;
        l = m_coord[BaseRectL];
    }
    if (r > m_coord[BaseRectR]) {
        l -= r - m_coord[BaseRectR];
        r = m_coord[BaseRectR];
    }
    if (t < m_coord[BaseRectT]) {
        b += m_coord[BaseRectT] - t;
        t = m_coord[BaseRectT];
    }
    if (b > m_coord[BaseRectB]) {
        t -= b - m_coord[BaseRectB];
        b = m_coord[BaseRectB];
    }
    m_last = QPoint(x, y);
    Changed();
    if (OnUserClick)
        OnUserClick();
}

} // namespace widgets
