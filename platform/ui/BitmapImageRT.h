#pragma once

#include <QImage>

#include <cstdint>

namespace ui {

// A picture of the frame model's 24-bit bitmaps (blue, green, red per pixel, rows from the top) as a Qt image.
// Any bitmap type with Width(), Height() and ScanLine(y) of that layout will do, so this header needs no
// frame-model include.
template <typename Bitmap>
QImage BitmapToImage(const Bitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB888);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* from = bitmap.ScanLine(y);
        uint8_t* to = image.scanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
    return image;
}

} // namespace ui
