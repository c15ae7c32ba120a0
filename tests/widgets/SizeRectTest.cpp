/*
 * Exercises TSizeRect, which scales a base rectangle in model units onto the control and lets the
 * user drag hot points of a sub-rectangle inside it. Drag in the Fixture does a press, one move
 * with the left button held and a release, and OnUserClick counts each completed user change. The
 * tests cover hit testing, the limits on corner and edge drags, centre-based mirroring, moving
 * against the base edge, the state before the control is shown, and painting.
 */
#include <gtest/gtest.h>

#include "tests/widgets/WidgetTestKit.h"
#include "widgets/SizeRect.h"

namespace {

using widgets::TSizeRect;

// 102 x 102 pixels over a base of -100..100: two model units a pixel, the origin at pixel 50.
struct Fixture {
    TSizeRect rect;
    int clicks = 0;
    explicit Fixture(bool show = true) {
        rect.resize(102, 102);
        rect.SetBaseRect(-100, -100, 100, 100);
        rect.SetSubRect(-50, -50, 50, 50);
        rect.OnUserClick = [this] { ++clicks; };
        if (show)
            rect.show();
    }
    std::array<int, 4> Sub() const {
        return {rect.Coordinate(TSizeRect::SubRectL), rect.Coordinate(TSizeRect::SubRectT),
                rect.Coordinate(TSizeRect::SubRectR), rect.Coordinate(TSizeRect::SubRectB)};
    }
    void Drag(QPoint from, QPoint to) {
        kit::Press(&rect, from);
        kit::Move(&rect, to, Qt::LeftButton);
        kit::Release(&rect, to);
    }
};

// At two units a pixel, -50 maps to (-50 + 100) / 2 = 25. Hot point 1 is the top-left corner and
// hot point 4 the middle of the right edge. A point a pixel off a corner still hits it, a point
// inside away from the corners hits 0, and a point outside hits -1.
TEST(SizeRect, HotPointsSitOnTheScaledSubRectangle) {
    Fixture f;
    EXPECT_FLOAT_EQ(f.rect.Scale(), 2.0f);
    EXPECT_EQ(f.rect.HotPoint(1), QPoint(25, 25));
    EXPECT_EQ(f.rect.HotPoint(4), QPoint(75, 50));
    EXPECT_EQ(f.rect.HitTest(26, 24), 1);
    EXPECT_EQ(f.rect.HitTest(50, 40), 0);
    EXPECT_EQ(f.rect.HitTest(10, 10), -1);
}

// Pixel 95 is 90 units, past the opposite corner at 50, so left and top stop there and the size
// becomes zero.
TEST(SizeRect, ACornerDraggedPastTheOppositeOneStopsAtZeroSize) {
    Fixture f;
    f.Drag(QPoint(25, 25), QPoint(95, 95));
    EXPECT_EQ(f.Sub(), (std::array<int, 4>{50, 50, 50, 50}));
    EXPECT_EQ(f.clicks, 1);
}

// Pixel 65 is 30 units, so the right edge moves in and the left mirrors it to -30. Pixel 40 is -20
// units, past the centre, so both edges stop at 0.
TEST(SizeRect, CentreBasedEdgesMirrorAndStopAtTheCentre) {
    Fixture f;
    f.rect.SetCenterBased(true);
    f.Drag(QPoint(75, 50), QPoint(65, 50));
    EXPECT_EQ(f.Sub(), (std::array<int, 4>{-30, -50, 30, 50}));
    f.Drag(QPoint(65, 50), QPoint(40, 50));
    EXPECT_EQ(f.Sub(), (std::array<int, 4>{0, -50, 0, 50}));
    // Moving does nothing while centred.
    f.rect.SetSubRect(-20, -20, 20, 20);
    const int before = f.clicks;
    f.Drag(QPoint(50, 50), QPoint(60, 60));
    EXPECT_EQ(f.Sub(), (std::array<int, 4>{-20, -20, 20, 20}));
    EXPECT_EQ(f.clicks, before);
}

// The move would be 200 units across and 20 down. The right side stops at the base edge 100 with
// the width of 100 kept, while y moves freely from -50..50 to -30..70.
TEST(SizeRect, MovingAgainstTheBaseEdgeKeepsTheSizeAndStops) {
    Fixture f;
    f.Drag(QPoint(50, 50), QPoint(150, 60));
    EXPECT_EQ(f.Sub(), (std::array<int, 4>{0, -30, 100, 70}));
}

// Hidden, the control has a scale of 0, drags leave the sub-rectangle as it was and no click is
// counted.
TEST(SizeRect, NothingChangesBeforeTheControlIsShown) {
    Fixture f(false);
    EXPECT_EQ(f.rect.Scale(), 0.0f);
    f.Drag(QPoint(25, 25), QPoint(95, 95));
    EXPECT_EQ(f.Sub(), (std::array<int, 4>{-50, -50, 50, 50}));
    EXPECT_EQ(f.clicks, 0);
}

// A base of 200 x 100 units is limited by its width, so the scale stays at 2 and the unused height
// shows the background colour. Hot point 1 is at x (-10 + 100) / 2 = 45.
TEST(SizeRect, AWideBaseScalesByWidthAndBackColourFillsTheRest) {
    Fixture f;
    f.rect.SetBaseRect(-100, -50, 100, 50);
    f.rect.SetSubRect(-10, -10, 10, 10);
    const QImage image = kit::Grab(f.rect);
    EXPECT_FLOAT_EQ(f.rect.Scale(), 2.0f);
    EXPECT_EQ(kit::Pixel(image, 50, 80), ui::RGB(240, 240, 240));
    EXPECT_EQ(kit::Pixel(image, 0, 10), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 51, 26), ui::RGB(0, 128, 128));
    EXPECT_EQ(kit::Pixel(image, 45, 20), ui::clBlack); // hot point 1 at (45, 20)
    // An empty base rectangle has no scale: only the background shows.
    f.rect.SetBaseRect(0, 0, 0, 0);
    const QImage empty = kit::Grab(f.rect);
    EXPECT_EQ(kit::Pixel(empty, 50, 50), ui::RGB(240, 240, 240));
    // Without a scale a drag counts no click.
    f.Drag(QPoint(50, 50), QPoint(60, 60));
    EXPECT_EQ(f.clicks, 0);
}

} // namespace
