// The canvas keeps the drawing rules the controls were designed with; these tests look at the pixels.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <array>
#include <functional>

#include "platform/ui/CanvasRT.h"
#include "platform/ui/ColorRT.h"

namespace {

constexpr ui::TColor White = ui::clWhite;
constexpr ui::TColor Black = ui::clBlack;
constexpr ui::TColor Red = ui::RGB(255, 0, 0);

// Each call starts from a fresh white image, so any pixel that is not white was painted by draw.
QImage Paint(int w, int h, const std::function<void(ui::TCanvas&)>& draw) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    ui::TCanvas canvas(painter);
    draw(canvas);
    return image;
}

// Reads a pixel back as a TColor so it can be compared with the colour constants.
ui::TColor At(const QImage& image, int x, int y) {
    return ui::QColorToColor(image.pixelColor(x, y));
}

TEST(Color, ConvertsBgrValuesBothWaysAndResolvesSystemColoursFromThePalette) {
    // TColor keeps red in the low byte and blue in the third: 0x00804020 is red 0x20, green 0x40,
    // blue 0x80.
    EXPECT_EQ(ui::ColorToQColor(0x00804020), QColor(0x20, 0x40, 0x80));
    EXPECT_EQ(ui::QColorToColor(QColor(0x20, 0x40, 0x80)), 0x00804020u);
    // System colours are not fixed values; they resolve through the application's active palette,
    // Button for clBtnFace and Base for clWindow.
    EXPECT_EQ(ui::ColorToQColor(ui::clBtnFace), QGuiApplication::palette().color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(ui::ColorToQColor(ui::clWindow), QGuiApplication::palette().color(QPalette::Active, QPalette::Base));
    EXPECT_EQ(ui::ColorToRGB(ui::clHighlight),
              ui::QColorToColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight)));
    // A plain colour passes through ColorToRGB unchanged.
    EXPECT_EQ(ui::ColorToRGB(0x00123456), 0x00123456u);
}

TEST(Canvas, RectanglesLeaveOutTheirRightAndBottomEdges) {
    // Rect takes left, top, right, bottom, so Rect(2,2,5,6) fills x 2..4 and y 2..5, with column 5
    // and row 6 left white.
    const QImage image = Paint(10, 10, [](ui::TCanvas& c) { c.FillRect(ui::Rect(2, 2, 5, 6), Red); });
    EXPECT_EQ(At(image, 2, 2), Red);
    EXPECT_EQ(At(image, 4, 5), Red);
    EXPECT_EQ(At(image, 5, 5), White);
    EXPECT_EQ(At(image, 4, 6), White);

    const QImage framed = Paint(10, 10, [](ui::TCanvas& c) {
        c.Pen.Color = Black;
        c.Brush.Color = Red;
        // The black outline covers x and y 1..5 with red inside, and the rectangle likewise stops
        // short of coordinate 6.
        c.Rectangle(ui::Rect(1, 1, 6, 6));
    });
    EXPECT_EQ(At(framed, 1, 1), Black);
    EXPECT_EQ(At(framed, 5, 5), Black);
    EXPECT_EQ(At(framed, 3, 3), Red);
    EXPECT_EQ(At(framed, 6, 6), White);
    EXPECT_EQ(At(framed, 6, 1), White);
}

TEST(Canvas, ALineLeavesOutItsEndPixel) {
    const QImage image = Paint(10, 10, [](ui::TCanvas& c) {
        // Each LineTo draws from the current point with the default black pen and stops one pixel
        // short: (0,0)-(5,0) ends at x 4, (0,2)-(4,6) ends at (3,5), and (8,8)-(8,3) ends at
        // (8,4).
        c.MoveTo(0, 0);
        c.LineTo(5, 0);
        c.MoveTo(0, 2);
        c.LineTo(4, 6);
        c.MoveTo(8, 8);
        c.LineTo(8, 3);
    });
    EXPECT_EQ(At(image, 4, 0), Black);
    EXPECT_EQ(At(image, 5, 0), White);
    EXPECT_EQ(At(image, 3, 5), Black);
    EXPECT_EQ(At(image, 4, 6), White);
    EXPECT_EQ(At(image, 8, 4), Black);
    EXPECT_EQ(At(image, 8, 3), White);
}

TEST(Canvas, AnXorPenDrawnTwiceRestoresThePictureJointsIncluded) {
    QImage image(12, 12, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Repeating the first point closes the ring, so each corner is where two segments meet; a
    // black corner shows it was drawn once, since a second XOR pass would cancel it.
    const std::array<QPoint, 5> ring{QPoint(1, 1), QPoint(8, 1), QPoint(8, 8), QPoint(1, 8), QPoint(1, 1)};
    {
        QPainter painter(&image);
        ui::TCanvas c(painter);
        // A white XOR pen over white gives black, and a second identical pass restores white.
        c.Pen.Color = White;
        c.Pen.Mode = ui::TPenMode::Xor;
        c.Polyline(ring);
    }
    EXPECT_EQ(At(image, 1, 1), Black);
    EXPECT_EQ(At(image, 8, 1), Black);
    EXPECT_EQ(At(image, 8, 8), Black);
    EXPECT_EQ(At(image, 1, 8), Black);
    EXPECT_EQ(At(image, 4, 4), White);
    {
        QPainter painter(&image);
        ui::TCanvas c(painter);
        ui::TOverlay overlay;
        // The overlay draws the same ring with the same XOR pen, so every pixel must end up white
        // again.
        overlay.AddPolyline({ring.begin(), ring.end()}, ui::TPen{White, 1, ui::TPenStyle::Solid, ui::TPenMode::Xor});
        overlay.Paint(c);
    }
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(At(image, x, y), White) << x << "," << y;
}

TEST(Canvas, TextIsPlacedByItsTopLeftCornerOverTheBrush) {
    QSize extent;
    const QImage image = Paint(80, 40, [&](ui::TCanvas& c) {
        c.Brush.Color = Red;
        // TextExtent gives the width used below; the brush colour fills the text's box from
        // (10,12) across exactly that width and nowhere to its left, above or right.
        extent = c.TextExtent(QStringLiteral("__"));
        c.TextOut(10, 12, QStringLiteral("__"));
    });
    ASSERT_GT(extent.width(), 2);
    EXPECT_EQ(At(image, 10, 12), Red);
    EXPECT_EQ(At(image, 10 + extent.width() - 1, 12), Red);
    EXPECT_EQ(At(image, 9, 12), White);
    EXPECT_EQ(At(image, 10, 11), White);
    EXPECT_EQ(At(image, 10 + extent.width(), 12), White);

    const QImage clear = Paint(80, 40, [](ui::TCanvas& c) {
        // A clear brush paints no background, so the box's top-left pixel stays white.
        c.Brush.Style = ui::TBrushStyle::Clear;
        c.TextOut(10, 12, QStringLiteral("__"));
    });
    EXPECT_EQ(At(clear, 10, 12), White);
}

TEST(Canvas, GradientLinesRunFromStartToEndAndOneLineIsTheStartColour) {
    const QImage image = Paint(3, 2, [](ui::TCanvas& c) {
        // Across three columns the first gets the start colour, the last the end colour, and the
        // middle one the halfway value.
        c.GradientFill(ui::Rect(0, 0, 3, 2), Black, White, ui::TGradientDirection::Horizontal);
    });
    EXPECT_EQ(At(image, 0, 1), Black);
    EXPECT_EQ(At(image, 1, 0), ui::RGB(128, 128, 128)); // 127.5 rounds to the even neighbour
    EXPECT_EQ(At(image, 2, 1), White);
    const QImage single = Paint(3, 1, [](ui::TCanvas& c) {
        // A vertical fill only one row high uses just the start colour, so even x 2 is red.
        c.GradientFill(ui::Rect(0, 0, 3, 1), Red, White, ui::TGradientDirection::Vertical);
    });
    EXPECT_EQ(At(single, 2, 0), Red);
}

TEST(Canvas, EdgesTakeTheirColoursFromThePaletteAndAdjustTheRectangle) {
    ui::TRect r = ui::Rect(0, 0, 6, 5);
    const QImage image =
        Paint(8, 8, [&](ui::TCanvas& c) { c.DrawEdge(r, ui::BDR_RAISEDINNER, ui::BF_RECT | ui::BF_ADJUST); });
    EXPECT_EQ(At(image, 0, 0), ui::ColorToRGB(ui::clBtnHighlight));
    EXPECT_EQ(At(image, 5, 0), ui::ColorToRGB(ui::clBtnShadow));
    EXPECT_EQ(At(image, 0, 4), ui::ColorToRGB(ui::clBtnShadow));
    EXPECT_EQ(At(image, 6, 0), White);
    EXPECT_EQ(r, ui::Rect(1, 1, 5, 4));
}

TEST(Canvas, DrawsTransparentImagesWithoutTheKeyColour) {
    QImage glyph(2, 1, QImage::Format_RGB32);
    glyph.setPixelColor(0, 0, QColor(255, 0, 255));
    glyph.setPixelColor(1, 0, QColor(0, 0, 255));
    // Pixels equal to the key colour are skipped, leaving the white background, and the others are
    // copied at an offset of (1,1).
    const QImage image = Paint(4, 4, [&](ui::TCanvas& c) { c.DrawTransparent(1, 1, glyph, ui::RGB(255, 0, 255)); });
    EXPECT_EQ(At(image, 1, 1), White);
    EXPECT_EQ(At(image, 2, 1), ui::RGB(0, 0, 255));
}

} // namespace
