#pragma once

// The drawing surface every owner-drawn control paints through. It keeps the drawing rules the controls were
// designed with, over a QPainter: a rectangle covers its left and top edges but not its right and bottom
// ones, a line leaves out its end pixel, text is placed by its top-left corner and is filled behind with the
// brush unless the brush is clear, and the pen, brush and font are state set before the call that uses them.
// The pen may draw in XOR mode (rubber bands, lassos); that needs a raster target (a QImage or a widget's
// backing store), which is what the controls paint on.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ui/ColorRT.h"

class QPainter;

namespace ui {

// A rectangle by its edges: pixels Left..Right-1 and Top..Bottom-1 belong to it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    void Inflate(int dx, int dy) {
        Left -= dx;
        Top -= dy;
        Right += dx;
        Bottom += dy;
    }
    void Offset(int dx, int dy) {
        Left += dx;
        Right += dx;
        Top += dy;
        Bottom += dy;
    }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    static TRect FromQRect(const QRect& r) {
        return TRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int left, int top, int right, int bottom) {
    return TRect{left, top, right, bottom};
}
inline TRect Bounds(int left, int top, int width, int height) {
    return TRect{left, top, left + width, top + height};
}

enum class TPenStyle { Solid, Dash, Dot, Clear };
// Copy paints the pen colour; Xor combines it with what is there (drawing twice restores the picture);
// NotXor is the inverse of Xor, so a black pen inverts.
enum class TPenMode { Copy, Xor, NotXor };
enum class TBrushStyle { Solid, Clear };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = TPenStyle::Solid;
    TPenMode Mode = TPenMode::Copy;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::Solid;
};

// The edges of DrawEdge: outer and inner rings, raised or sunken, and the usual pairs.
enum TEdge : unsigned {
    BDR_RAISEDOUTER = 0x1,
    BDR_SUNKENOUTER = 0x2,
    BDR_RAISEDINNER = 0x4,
    BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
    EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
    EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER,
    EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER,
};
enum TEdgeFlags : unsigned {
    BF_LEFT = 0x1,
    BF_TOP = 0x2,
    BF_RIGHT = 0x4,
    BF_BOTTOM = 0x8,
    BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM,
    BF_MIDDLE = 0x800,  // also fill the inside with the button face
    BF_ADJUST = 0x2000, // shrink the rectangle by what was drawn
};

// DrawText placement and behaviour.
enum TDrawTextFlags : unsigned {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
    DT_RTLREADING = 0x20000,
};

enum class TGradientDirection { Horizontal, Vertical };

class TCanvas {
public:
    // Draws on the painter (not owned); the painter's antialiasing is switched off for the canvas's life.
    explicit TCanvas(QPainter& painter);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    QPainter& Painter() { return m_painter; }

    TPen Pen;
    TBrush Brush;
    QFont Font;
    TColor FontColor = clWindowText;

    // Lines: each leaves out its end pixel, so a polyline draws every joint once.
    void MoveTo(int x, int y) { m_penPos = QPoint(x, y); }
    void LineTo(int x, int y);
    QPoint PenPos() const { return m_penPos; }
    void Polyline(std::span<const QPoint> points);
    // Filled with the brush and outlined with the pen.
    void Polygon(std::span<const QPoint> points);

    // Outlined with the pen and filled with the brush; covers Left..Right-1.
    void Rectangle(const TRect& r);
    // Filled with the brush (or a colour), no outline.
    void FillRect(const TRect& r);
    void FillRect(const TRect& r, TColor color);
    // A one-pixel frame in the brush colour.
    void FrameRect(const TRect& r);
    void Ellipse(const TRect& r);
    void SetPixel(int x, int y, TColor color);

    // Text by its top-left corner, in Font and FontColor.
    void TextOut(int x, int y, const QString& text);
    // A control's caption on a clear background: in `color` when enabled, else etched as disabled text is
    // (a highlight copy one pixel down and right under the shadow-coloured text). Leaves the brush solid.
    void CaptionOut(int x, int y, const QString& text, bool enabled, TColor color);
    // Text at (x, y) clipped to the rectangle, which is first filled with the brush unless the brush is clear.
    void TextRect(const TRect& clip, int x, int y, const QString& text);
    QSize TextExtent(const QString& text) const;
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;
    // Formatted text in a rectangle; with DT_CALCRECT only measures (the rectangle's Right and Bottom grow or
    // shrink to fit). Returns the height of the text.
    int DrawText(const QString& text, TRect& rect, unsigned flags);

    void Draw(int x, int y, const QImage& image);
    void Draw(int x, int y, const QPixmap& pixmap);
    void StretchDraw(const TRect& r, const QImage& image);
    // Draws the image leaving out every pixel of the transparent colour.
    void DrawTransparent(int x, int y, const QImage& image, TColor transparent);

    // Lines of colour from start to end: columns for Horizontal, rows for Vertical. Line i of n takes
    // start + (end - start) * i / (n - 1) per channel, rounded; one line is the start colour.
    void GradientFill(const TRect& r, TColor start, TColor end, TGradientDirection direction);

    // The edges of a 3D frame; with BF_ADJUST the rectangle shrinks by what was drawn.
    void DrawEdge(TRect& r, unsigned edge, unsigned flags);
    // A raised push-button frame, or the pushed one; fills the inside with the button face.
    void DrawButtonFrame(const TRect& r, bool pushed);
    // A frame of lines `width` pixels deep, top-left in one colour and bottom-right in the other; the
    // rectangle shrinks by the width.
    void Frame3D(TRect& r, TColor topLeft, TColor bottomRight, int width);
    // The two-line etched edge along the bottom of a control of that size (shadow above highlight).
    void BottomBevel(int width, int height);
    // The dotted focus frame (drawn twice it goes away).
    void DrawFocusRect(const TRect& r);

    void SetClipRect(const TRect& r);
    void IntersectClipRect(const TRect& r);
    void ExcludeClipRect(const TRect& r);
    void ResetClip();

private:
    void ApplyPen();
    void ApplyBrush();
    void ApplyMode();
    void DrawSegment(QPoint from, QPoint to);

    QPainter& m_painter;
    QPoint m_penPos;
    bool m_hadAntialiasing;
    std::vector<QPoint> m_points;
};

// A copy of the image in which every pixel of the colour is transparent (for caching drawn glyphs).
QImage MakeTransparent(const QImage& image, TColor transparent);

// What a control draws over its picture outside its paint handler (rubber bands, lassos, hover marks):
// kept as state and painted last in paintEvent, with the pen each item was given.
class TOverlay {
public:
    struct Item {
        std::vector<QPoint> points; // a closed rectangle is given as its five corners
        TPen pen;
    };
    void AddPolyline(std::vector<QPoint> points, const TPen& pen);
    void AddRect(const TRect& r, const TPen& pen);
    void Clear() { m_items.clear(); }
    bool Empty() const { return m_items.empty(); }
    const std::vector<Item>& Items() const { return m_items; }
    void Paint(TCanvas& canvas) const;

private:
    std::vector<Item> m_items;
};

} // namespace ui
