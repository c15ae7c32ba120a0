#pragma once

#include <cstdint>

namespace core {

struct TPoint {
    int X = 0;
    int Y = 0;
};

// A rectangle in pixels; Right and Bottom lie just outside it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

// The few drawing calls frame thumbnails need. The program's windows implement it over their own painter;
// TBitmapCanvas implements it over a 24-bit bitmap. Colours are 32-bit with red in the lowest byte.
class ICanvas {
public:
    virtual ~ICanvas() = default;
    virtual void SetPenColor(uint32_t colour) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // A one-pixel line from the pen position to (x, y), which becomes the pen position. As with the
    // original platform's pen, the end pixel itself is not drawn.
    virtual void LineTo(int x, int y) = 0;
    // Fills the rectangle, right and bottom edges excluded.
    virtual void FillRect(const TRect& rect, uint32_t colour) = 0;
};

} // namespace core
