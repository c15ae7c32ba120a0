/*
 * Wraps a QPainter that it borrows for its own lifetime. Pen, brush and font are public fields,
 * and each drawing call pushes them onto the painter just before it draws. Thin solid lines are
 * laid pixel by pixel so that XOR drawing touches each pixel once, while fills, text and images
 * always draw with SourceOver. The edge and frame helpers build 3D borders out of one-pixel strips
 * in the system colours. TOverlay records polylines, each with its own pen, and replays them
 * through a canvas.
 */
#include "platform/ui/CanvasRT.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ui {

namespace {

// Copy, and any mode not listed here, falls back to plain SourceOver.
QPainter::CompositionMode ModeFor(TPenMode mode) {
    switch (mode) {
    case TPenMode::Xor:
        return QPainter::RasterOp_SourceXorDestination;
    case TPenMode::NotXor:
        return QPainter::RasterOp_NotSourceXorDestination;
    case TPenMode::Copy:
        break;
    }
    return QPainter::CompositionMode_SourceOver;
}

// The two colours of one ring of a 3D edge.
struct EdgeColours {
    TColor topLeft;
    TColor bottomRight;
};

} // namespace

// Antialiasing is switched off so that pixel-aligned shapes land on whole pixels; the old setting
// is kept for the destructor. Font starts out as the painter's font.
TCanvas::TCanvas(QPainter& painter)
    : m_painter(painter), m_hadAntialiasing(painter.testRenderHint(QPainter::Antialiasing)) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    Font = painter.font();
}

// Leaves the painter in SourceOver so that whoever paints next does not inherit an XOR mode. Pen,
// brush and font are left as the canvas last set them.
TCanvas::~TCanvas() {
    m_painter.setRenderHint(QPainter::Antialiasing, m_hadAntialiasing);
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Widths 0 and 1 both become Qt's cosmetic width 0, one pixel wide. Flat caps and miter joins keep
// wide lines from reaching past their end points. Any style other than Dash or Dot draws solid.
void TCanvas::ApplyPen() {
    if (Pen.Style == TPenStyle::Clear) {
        m_painter.setPen(Qt::NoPen);
        return;
    }
    QPen pen(ColorToQColor(Pen.Color));
    pen.setWidth(Pen.Width <= 1 ? 0 : Pen.Width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    switch (Pen.Style) {
    case TPenStyle::Dash:
        pen.setStyle(Qt::DashLine);
        break;
    case TPenStyle::Dot:
        pen.setStyle(Qt::DotLine);
        break;
    default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    m_painter.setPen(pen);
}

void TCanvas::ApplyBrush() {
    if (Brush.Style == TBrushStyle::Clear)
        m_painter.setBrush(Qt::NoBrush);
    else
        m_painter.setBrush(ColorToQColor(Brush.Color));
}

void TCanvas::ApplyMode() {
    m_painter.setCompositionMode(ModeFor(Pen.Mode));
}

// Draws from `from` up to but not including `to`, so the segments of a polyline share no pixel. A
// zero-length segment draws nothing.
void TCanvas::DrawSegment(QPoint from, QPoint to) {
    if (from == to || Pen.Style == TPenStyle::Clear)
        return;
    if (Pen.Width > 1 || Pen.Style != TPenStyle::Solid) {
        m_painter.drawLine(from, to);
        return;
    }
    // Thin solid lines are laid pixel by pixel: Qt's own thin lines include or leave out their end pixel
    // depending on the direction, and XOR drawing needs every pixel exactly once.
    const QColor colour = ColorToQColor(Pen.Color);
    // Example: from (2,5) to (6,5) gives step 1 and last 5, so x runs 2..5; reversed, from (6,5)
    // to (2,5), it fills 3..6.
    if (from.y() == to.y()) {
        const int step = to.x() > from.x() ? 1 : -1;
        const int last = to.x() - step;
        m_painter.fillRect(
            QRect(QPoint(std::min(from.x(), last), from.y()), QPoint(std::max(from.x(), last), from.y())), colour);
        return;
    }
    if (from.x() == to.x()) {
        const int step = to.y() > from.y() ? 1 : -1;
        const int last = to.y() - step;
        m_painter.fillRect(
            QRect(QPoint(from.x(), std::min(from.y(), last)), QPoint(from.x(), std::max(from.y(), last))), colour);
        return;
    }
    // Bresenham with an integer error term. The loop stops on reaching `to` before storing it.
    // Example: (0,0) to (3,1) stores (0,0), (1,0) and (2,1).
    const int dx = std::abs(to.x() - from.x());
    const int dy = -std::abs(to.y() - from.y());
    const int sx = from.x() < to.x() ? 1 : -1;
    const int sy = from.y() < to.y() ? 1 : -1;
    int error = dx + dy;
    int x = from.x();
    int y = from.y();
    // m_points is a member, so its storage is reused from one segment to the next.
    m_points.clear();
    while (x != to.x() || y != to.y()) {
        m_points.emplace_back(x, y);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
    }
    // This replaces the pen that ApplyPen set; every public drawing call applies the pen again
    // before it draws.
    QPen pen(colour);
    pen.setWidth(0);
    m_painter.setPen(pen);
    m_painter.drawPoints(m_points.data(), int(m_points.size()));
}

// The pen position moves to (x, y) even when nothing is drawn, for example with a Clear pen.
void TCanvas::LineTo(int x, int y) {
    ApplyPen();
    ApplyMode();
    DrawSegment(m_penPos, QPoint(x, y));
    m_penPos = QPoint(x, y);
}

// Because each segment leaves out its end, the last point is never drawn, and a single point draws
// nothing.
void TCanvas::Polyline(std::span<const QPoint> points) {
    if (points.empty())
        return;
    ApplyPen();
    ApplyMode();
    for (size_t i = 1; i < points.size(); ++i)
        DrawSegment(points[i - 1], points[i]);
}

// The fill is drawn with no pen so that its edge does not add to the outline, which is then laid
// by DrawSegment.
void TCanvas::Polygon(std::span<const QPoint> points) {
    if (points.empty())
        return;
    ApplyMode();
    if (Brush.Style != TBrushStyle::Clear) {
        m_painter.setPen(Qt::NoPen);
        ApplyBrush();
        m_painter.drawPolygon(points.data(), int(points.size()));
    }
    ApplyPen();
    for (size_t i = 1; i < points.size(); ++i)
        DrawSegment(points[i - 1], points[i]);
    DrawSegment(points.back(), points.front());
    // A closed outline leaves out nothing: the last segment's end is the first point, drawn by the first.
    if (points.size() == 1)
        m_painter.drawPoint(points.front());
}

// With a one-pixel pen, Qt's outline spans width+1 pixels, so Width()-1 makes it cover exactly r's
// columns. A rect 10 wide becomes a QRect 9 wide, outlining columns Left..Left+9.
void TCanvas::Rectangle(const TRect& r) {
    if (r.IsEmpty())
        return;
    ApplyMode();
    if (Pen.Style == TPenStyle::Clear) {
        // Without a pen the fill stops one pixel short of the right and bottom edges.
        if (Brush.Style != TBrushStyle::Clear && r.Width() > 1 && r.Height() > 1)
            m_painter.fillRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1), ColorToQColor(Brush.Color));
        return;
    }
    ApplyPen();
    ApplyBrush();
    m_painter.drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TCanvas::FillRect(const TRect& r) {
    if (Brush.Style == TBrushStyle::Clear)
        return;
    FillRect(r, Brush.Color);
}

// Always SourceOver, whatever Pen.Mode is, and the brush style is ignored, so this overload always
// fills.
void TCanvas::FillRect(const TRect& r, TColor color) {
    if (r.IsEmpty())
        return;
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.fillRect(r.ToQRect(), ColorToQColor(color));
}

// Four one-pixel strips in the brush colour. The corners are filled twice, which changes nothing
// under SourceOver.
void TCanvas::FrameRect(const TRect& r) {
    if (r.IsEmpty())
        return;
    const TColor c = Brush.Color;
    FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1), c);
    FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom), c);
    FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom), c);
    FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom), c);
}

void TCanvas::Ellipse(const TRect& r) {
    if (r.IsEmpty())
        return;
    ApplyMode();
    ApplyPen();
    ApplyBrush();
    m_painter.drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

// A single pixel, drawn through FillRect and therefore never XORed.
void TCanvas::SetPixel(int x, int y, TColor color) {
    FillRect(Bounds(x, y, 1, 1), color);
}

// Uses the canvas Font measured against the painter's device. The height is the font's line
// height, not the height of the text's ink.
QSize TCanvas::TextExtent(const QString& text) const {
    const QFontMetrics metrics(Font, m_painter.device());
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

int TCanvas::TextWidth(const QString& text) const {
    return TextExtent(text).width();
}

int TCanvas::TextHeight(const QString& text) const {
    return TextExtent(text).height();
}

// y is the top of the text box; the baseline sits at y + ascent. The painter's pen becomes
// FontColor, and the pen position moves to the text's right end on its top row.
void TCanvas::TextOut(int x, int y, const QString& text) {
    const QFontMetrics metrics(Font, m_painter.device());
    const int width = metrics.horizontalAdvance(text);
    if (Brush.Style != TBrushStyle::Clear)
        FillRect(Bounds(x, y, width, metrics.height()), Brush.Color);
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.setFont(Font);
    m_painter.setPen(ColorToQColor(FontColor));
    m_painter.drawText(QPoint(x, y + metrics.ascent()), text);
    m_penPos = QPoint(x + width, y);
}

// A disabled caption is embossed: a highlight copy one pixel down and right, then a shadow copy on
// top. Afterwards Brush.Style is Solid whatever it was before, and FontColor keeps its last value.
void TCanvas::CaptionOut(int x, int y, const QString& text, bool enabled, TColor color) {
    Brush.Style = TBrushStyle::Clear;
    if (enabled) {
        FontColor = color;
        TextOut(x, y, text);
    } else {
        FontColor = clBtnHighlight;
        TextOut(x + 1, y + 1, text);
        FontColor = clBtnShadow;
        TextOut(x, y, text);
    }
    Brush.Style = TBrushStyle::Solid;
}

// A groove along the bottom two rows, shadow above highlight. Since LineTo leaves out its end,
// each line covers columns 0..width-1.
void TCanvas::BottomBevel(int width, int height) {
    Pen.Color = clBtnShadow;
    MoveTo(0, height - 2);
    LineTo(width, height - 2);
    Pen.Color = clBtnHighlight;
    MoveTo(0, height - 1);
    LineTo(width, height - 1);
}

// The whole clip rect takes the brush. The brush is then cleared so TextOut does not fill again.
// restore() brings the caller's clip back.
void TCanvas::TextRect(const TRect& clip, int x, int y, const QString& text) {
    m_painter.save();
    m_painter.setClipRect(clip.ToQRect(), Qt::IntersectClip);
    if (Brush.Style != TBrushStyle::Clear)
        FillRect(clip, Brush.Color);
    const TBrushStyle style = Brush.Style;
    Brush.Style = TBrushStyle::Clear;
    TextOut(x, y, text);
    Brush.Style = style;
    m_painter.restore();
}

// DT_CENTER wins over DT_RIGHT. Vertical alignment counts only with DT_SINGLELINE; multi-line text
// is always top-aligned. Mnemonics are shown unless DT_NOPREFIX is given, and ellipsis applies
// only to single-line text.
int TCanvas::DrawText(const QString& text, TRect& rect, unsigned flags) {
    const QFontMetrics metrics(Font, m_painter.device());
    int qtFlags = 0;
    if (flags & DT_CENTER)
        qtFlags |= Qt::AlignHCenter;
    else if (flags & DT_RIGHT)
        qtFlags |= Qt::AlignRight;
    else
        qtFlags |= Qt::AlignLeft;
    if (flags & DT_SINGLELINE) {
        qtFlags |= Qt::TextSingleLine;
        if (flags & DT_VCENTER)
            qtFlags |= Qt::AlignVCenter;
        else if (flags & DT_BOTTOM)
            qtFlags |= Qt::AlignBottom;
        else
            qtFlags |= Qt::AlignTop;
    } else {
        qtFlags |= Qt::AlignTop;
    }
    if (flags & DT_WORDBREAK)
        qtFlags |= Qt::TextWordWrap;
    if (!(flags & DT_NOPREFIX))
        qtFlags |= Qt::TextShowMnemonic;
    if (flags & DT_RTLREADING)
        qtFlags |= Qt::TextForceRightToLeft;

    QString shown = text;
    if ((flags & DT_END_ELLIPSIS) && (flags & DT_SINGLELINE))
        shown = metrics.elidedText(text, Qt::ElideRight, rect.Width());

    // Measures without drawing. Without word wrap the width is unbounded (1 << 20); with it, the
    // rect's width (at least 1) sets the wrap width. Alignment is forced left so the bound starts
    // at rect.Left. Only Right and Bottom change.
    if (flags & DT_CALCRECT) {
        const int width = (flags & DT_WORDBREAK) ? std::max(rect.Width(), 1) : 1 << 20;
        const QRect bound =
            metrics.boundingRect(QRect(rect.Left, rect.Top, width, 1 << 20),
                                 (qtFlags & ~(Qt::AlignHCenter | Qt::AlignRight)) | Qt::AlignLeft, shown);
        rect.Right = rect.Left + bound.width();
        rect.Bottom = rect.Top + bound.height();
        return bound.height();
    }

    m_painter.save();
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!(flags & DT_NOCLIP))
        m_painter.setClipRect(rect.ToQRect(), Qt::IntersectClip);
    m_painter.setFont(Font);
    const QRect box = rect.ToQRect();
    QRect used = metrics.boundingRect(box, qtFlags, shown);
    // Only the text's bounding box takes the brush, not the whole rect.
    if (Brush.Style != TBrushStyle::Clear)
        m_painter.fillRect(used, ColorToQColor(Brush.Color));
    m_painter.setPen(ColorToQColor(FontColor));
    m_painter.drawText(box, qtFlags, shown, &used);
    m_painter.restore();
    return used.height();
}

void TCanvas::Draw(int x, int y, const QImage& image) {
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.drawImage(x, y, image);
}

void TCanvas::Draw(int x, int y, const QPixmap& pixmap) {
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.drawPixmap(x, y, pixmap);
}

void TCanvas::StretchDraw(const TRect& r, const QImage& image) {
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    m_painter.drawImage(r.ToQRect(), image);
}

// The keyed copy is built again on every call.
void TCanvas::DrawTransparent(int x, int y, const QImage& image, TColor transparent) {
    Draw(x, y, MakeTransparent(image, transparent));
}

// t runs from 0 on the first line to 1 on the last, with each channel rounded. Example: three
// lines, red 0 to 255, give 0, 128 and 255. A single line takes the start colour.
void TCanvas::GradientFill(const TRect& r, TColor start, TColor end, TGradientDirection direction) {
    if (r.IsEmpty())
        return;
    start = ColorToRGB(start);
    end = ColorToRGB(end);
    const bool horizontal = direction == TGradientDirection::Horizontal;
    const int n = horizontal ? r.Width() : r.Height();
    auto channel = [](int s, int e, double t) { return int(std::nearbyint(s + (e - s) * t)); };
    for (int i = 0; i < n; ++i) {
        const double t = n > 1 ? double(i) / (n - 1) : 0.0;
        const TColor c = RGB(uint8_t(channel(GetRValue(start), GetRValue(end), t)),
                             uint8_t(channel(GetGValue(start), GetGValue(end), t)),
                             uint8_t(channel(GetBValue(start), GetBValue(end), t)));
        if (horizontal)
            FillRect(Rect(r.Left + i, r.Top, r.Left + i + 1, r.Bottom), c);
        else
            FillRect(Rect(r.Left, r.Top + i, r.Right, r.Top + i + 1), c);
    }
}

namespace {

// One ring of an edge: the top-left colour takes the top row and the left column short of the far corners,
// the bottom-right colour the bottom row and the right column whole.
void EdgeRing(TCanvas& canvas, const TRect& r, EdgeColours colours, unsigned sides) {
    if (r.IsEmpty())
        return;
    if (sides & BF_TOP)
        canvas.FillRect(Rect(r.Left, r.Top, r.Right - 1, r.Top + 1), colours.topLeft);
    if (sides & BF_LEFT)
        canvas.FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Bottom - 1), colours.topLeft);
    if (sides & BF_BOTTOM)
        canvas.FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom), colours.bottomRight);
    if (sides & BF_RIGHT)
        canvas.FillRect(Rect(r.Right - 1, r.Top, r.Right, r.Bottom), colours.bottomRight);
}

// Moves in only the sides that were drawn, so the next ring sits just inside the last one.
void ShrinkSides(TRect& r, unsigned sides) {
    if (sides & BF_LEFT)
        ++r.Left;
    if (sides & BF_TOP)
        ++r.Top;
    if (sides & BF_RIGHT)
        --r.Right;
    if (sides & BF_BOTTOM)
        --r.Bottom;
}

} // namespace

// The outer ring is drawn first, then the inner; when both the raised and sunken bits of a ring
// are set, raised wins. Example: a 20×10 rect with both rings on all four sides leaves a 16×6
// inside, which is filled with BF_MIDDLE and handed back with BF_ADJUST.
void TCanvas::DrawEdge(TRect& r, unsigned edge, unsigned flags) {
    TRect inner = r;
    const unsigned sides = flags & BF_RECT;
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
        const EdgeColours outer =
            (edge & BDR_RAISEDOUTER) ? EdgeColours{cl3DLight, cl3DDkShadow} : EdgeColours{clBtnShadow, clBtnHighlight};
        EdgeRing(*this, inner, outer, sides);
        ShrinkSides(inner, sides);
    }
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
        const EdgeColours ring =
            (edge & BDR_RAISEDINNER) ? EdgeColours{clBtnHighlight, clBtnShadow} : EdgeColours{cl3DDkShadow, cl3DLight};
        EdgeRing(*this, inner, ring, sides);
        ShrinkSides(inner, sides);
    }
    if (flags & BF_MIDDLE)
        FillRect(inner, clBtnFace);
    if (flags & BF_ADJUST)
        r = inner;
}

// Works on a copy, so r is not changed. The pushed look is two flat frames, dark shadow and then
// shadow, around the face; the caller's brush colour is put back before the face is filled.
void TCanvas::DrawButtonFrame(const TRect& r, bool pushed) {
    TRect inner = r;
    if (pushed) {
        const TColor brush = Brush.Color;
        Brush.Color = cl3DDkShadow;
        FrameRect(inner);
        inner.Inflate(-1, -1);
        Brush.Color = clBtnShadow;
        FrameRect(inner);
        inner.Inflate(-1, -1);
        Brush.Color = brush;
        FillRect(inner, clBtnFace);
    } else {
        DrawEdge(inner, EDGE_RAISED, BF_RECT | BF_MIDDLE);
    }
}

// Draws width rings of the same two colours. r comes back shrunk by width on every side.
void TCanvas::Frame3D(TRect& r, TColor topLeft, TColor bottomRight, int width) {
    for (int i = 0; i < width; ++i) {
        EdgeRing(*this, r, EdgeColours{topLeft, bottomRight}, BF_RECT);
        r.Inflate(-1, -1);
    }
}

// XOR with white, so drawing the same rect twice erases it. One step counter runs clockwise round
// the ring, so the dot pattern carries on past the corners. The bottom and left loops are skipped
// when the rect is one pixel high or wide, so no pixel is XORed twice.
void TCanvas::DrawFocusRect(const TRect& r) {
    if (r.IsEmpty())
        return;
    m_painter.save();
    m_painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const QColor white(255, 255, 255);
    auto dot = [&](int x, int y) { m_painter.fillRect(QRect(x, y, 1, 1), white); };
    // Every other pixel along the ring, counted round from the top-left corner.
    int step = 0;
    for (int x = r.Left; x < r.Right; ++x, ++step)
        if (step % 2 == 0)
            dot(x, r.Top);
    for (int y = r.Top + 1; y < r.Bottom; ++y, ++step)
        if (step % 2 == 0)
            dot(r.Right - 1, y);
    for (int x = r.Right - 2; x >= r.Left && r.Bottom - 1 > r.Top; --x, ++step)
        if (step % 2 == 0)
            dot(x, r.Bottom - 1);
    for (int y = r.Bottom - 2; y > r.Top && r.Right - 1 > r.Left; --y, ++step)
        if (step % 2 == 0)
            dot(r.Left, y);
    m_painter.restore();
}

void TCanvas::SetClipRect(const TRect& r) {
    m_painter.setClipRect(r.ToQRect(), Qt::ReplaceClip);
}

void TCanvas::IntersectClipRect(const TRect& r) {
    m_painter.setClipRect(r.ToQRect(), Qt::IntersectClip);
}

// Without clipping, the region starts as the whole device.
void TCanvas::ExcludeClipRect(const TRect& r) {
    QRegion region =
        m_painter.hasClipping()
            ? m_painter.clipRegion()
            : QRegion(QRect(QPoint(0, 0), QSize(m_painter.device()->width(), m_painter.device()->height())));
    m_painter.setClipRegion(region.subtracted(QRegion(r.ToQRect())), Qt::ReplaceClip);
}

void TCanvas::ResetClip() {
    m_painter.setClipping(false);
}

// Only fully opaque pixels of the key colour turn fully transparent. The comparison masks off
// alpha.
QImage MakeTransparent(const QImage& image, TColor transparent) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb key = qRgb(GetRValue(transparent), GetGValue(transparent), GetBValue(transparent)) & 0xFFFFFF;
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key && qAlpha(line[x]) == 255)
                line[x] = 0;
    }
    return result;
}

void TOverlay::AddPolyline(std::vector<QPoint> points, const TPen& pen) {
    m_items.push_back(Item{std::move(points), pen});
}

// Five points that return to the start, with the corners at Right-1 and Bottom-1. Because each
// segment leaves out its end, each thin solid outline pixel is drawn once.
void TOverlay::AddRect(const TRect& r, const TPen& pen) {
    const int right = r.Right - 1;
    const int bottom = r.Bottom - 1;
    m_items.push_back(Item{{QPoint(r.Left, r.Top), QPoint(right, r.Top), QPoint(right, bottom), QPoint(r.Left, bottom),
                            QPoint(r.Left, r.Top)},
                           pen});
}

// Replays each item with its own pen, then puts the canvas pen back.
void TOverlay::Paint(TCanvas& canvas) const {
    const TPen saved = canvas.Pen;
    for (const Item& item : m_items) {
        canvas.Pen = item.pen;
        canvas.Polyline(item.points);
    }
    canvas.Pen = saved;
}

} // namespace ui
