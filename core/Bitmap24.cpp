/*
 * Keeps a packed 24-bit pixel buffer and draws into it: SetSize allocates width * height * 3
 * bytes, ScanLine gives each row's start, and Fill and the pixel calls read or write three bytes
 * per pixel, with the colour's low byte stored last. TBitmapCanvas holds a reference to one
 * bitmap, a pen colour and a current position shared by MoveTo and LineTo, and it checks every
 * write against the bitmap.
 */
#include "core/Bitmap24.h"

#include <algorithm>
#include <cstdlib>

namespace core {

void TBitmap24::SetSize(int width, int height) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    // assign zeroes every byte even when the size is unchanged, so resizing to the same size still
    // clears the picture, and a 0 by 5 bitmap holds no bytes.
    m_bytes.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 3, 0);
}

// Writes the same byte order as SetPixel, so PixelColor reads the colour back for every pixel; the
// top byte of colour is ignored.
void TBitmap24::Fill(uint32_t colour) {
    for (int y = 0; y < m_height; ++y) {
        uint8_t* p = ScanLine(y);
        for (int x = 0; x < m_width; ++x) {
            p[3 * x] = static_cast<uint8_t>(colour >> 16);
            p[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
            p[3 * x + 2] = static_cast<uint8_t>(colour);
        }
    }
}

// A black pixel inside the bitmap also gives 0, so the result alone does not tell it from a point
// outside.
uint32_t TBitmap24::PixelColor(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const uint8_t* p = ScanLine(y) + 3 * x;
    return static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[0]) << 16;
}

void TBitmap24::SetPixel(int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    uint8_t* p = ScanLine(y) + 3 * x;
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
}

void SetBitmapPixelPt(TBitmap24& bitmap, TPoint point, uint32_t colour) {
    if (point.X >= 0 && point.X < bitmap.Width() - 1 && point.Y >= 0 && point.Y < bitmap.Height() - 1)
        bitmap.SetPixel(point.X, point.Y, colour);
}

void SetBitmapPixel(TBitmap24& bitmap, int x, int y, uint32_t colour) {
    bitmap.SetPixel(x, y, colour);
}

void TBitmapCanvas::LineTo(int x, int y) {
    // Steps along the major axis, the minor coordinate rounded from the exact line. Only the steps whose
    // major coordinate lies inside the bitmap are visited, so a line from far outside costs no more than
    // one across the bitmap. 128-bit products keep the full 32-bit coordinate range exact.
    const int64_t x0 = m_x, y0 = m_y;
    const int64_t dx = static_cast<int64_t>(x) - x0, dy = static_cast<int64_t>(y) - y0;
    m_x = x;
    m_y = y;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    const int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
    const int64_t n = std::llabs(dMajor);
    if (n == 0)
        return;
    const int64_t majorLimit = xMajor ? m_bitmap.Width() : m_bitmap.Height();
    const int64_t sMajor = dMajor > 0 ? 1 : -1;
    const int64_t sMinor = dMinor >= 0 ? 1 : -1;
    const __int128 aMinor = std::llabs(dMinor);
    // The end point itself (step n) is never drawn: a line from (0,0) to (4,0) writes x = 0..3.
    int64_t first = 0, last = n; // steps first .. last - 1
    if (sMajor > 0) {
        // Cuts the step range so the major coordinate stays in 0..limit-1. Example: major0 = -100,
        // limit 50, n = 300 gives first 100 and last 150, so majors 0..49.
        first = std::max<int64_t>(first, -major0);
        last = std::min<int64_t>(last, majorLimit - major0);
    } else {
        first = std::max<int64_t>(first, major0 - majorLimit + 1);
        last = std::min<int64_t>(last, major0 + 1);
    }
    for (int64_t i = first; i < last; ++i) {
        // This is round(aMinor * i / n) with halves rounded up: dMinor 3 and n 4 give offsets 0,
        // 1, 2, 2 for i = 0..3.
        const int64_t off = static_cast<int64_t>((2 * aMinor * i + n) / (2 * static_cast<__int128>(n)));
        const int64_t major = major0 + sMajor * i;
        const int64_t minor = minor0 + sMinor * off;
        const int64_t px = xMajor ? major : minor, py = xMajor ? minor : major;
        // The step range only bounds the major coordinate, so the minor one is checked here for
        // each pixel.
        if (px >= 0 && py >= 0 && px < m_bitmap.Width() && py < m_bitmap.Height())
            m_bitmap.SetPixel(static_cast<int>(px), static_cast<int>(py), m_pen);
    }
}

void TBitmapCanvas::FillRect(const TRect& rect, uint32_t colour) {
    // Right and Bottom are exclusive; an inverted rectangle or one wholly outside leaves an empty
    // range and writes nothing.
    const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, m_bitmap.Width()), bottom = std::min(rect.Bottom, m_bitmap.Height());
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            m_bitmap.SetPixel(x, y, colour);
}

} // namespace core
