#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Canvas.h"

namespace core {

// A 24-bit bitmap of our own: rows of blue, green, red bytes, top row first, no padding. Thumbnails and
// previews draw into it; the windows copy it to the screen.
class TBitmap24 {
public:
    TBitmap24() = default;
    TBitmap24(int width, int height) { SetSize(width, height); }

    // Resizes the bitmap; its content becomes black. Negative sizes count as 0.
    void SetSize(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_width * 3; }
    uint8_t* ScanLine(int y) { return m_bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(Stride()); }
    const uint8_t* ScanLine(int y) const {
        return m_bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(Stride());
    }
    void Fill(uint32_t colour);
    // The colour of a pixel (red in the lowest byte); 0 outside the bitmap.
    uint32_t PixelColor(int x, int y) const;
    // Writes a pixel; nothing outside the bitmap.
    void SetPixel(int x, int y, uint32_t colour);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_bytes;
};

// Writes one pixel when 0 <= x < width - 1 and 0 <= y < height - 1: the last column and row are never
// written.
void SetBitmapPixelPt(TBitmap24& bitmap, TPoint point, uint32_t colour);
// Writes one pixel anywhere inside the bitmap; nothing outside it.
void SetBitmapPixel(TBitmap24& bitmap, int x, int y, uint32_t colour);

// The canvas calls over a bitmap, clipped to it.
class TBitmapCanvas : public ICanvas {
public:
    explicit TBitmapCanvas(TBitmap24& bitmap) : m_bitmap(bitmap) {}
    void SetPenColor(uint32_t colour) override { m_pen = colour; }
    void MoveTo(int x, int y) override {
        m_x = x;
        m_y = y;
    }
    void LineTo(int x, int y) override;
    void FillRect(const TRect& rect, uint32_t colour) override;

private:
    TBitmap24& m_bitmap;
    uint32_t m_pen = 0;
    int m_x = 0;
    int m_y = 0;
};

} // namespace core
