/*
 * Exercises TDrawView, which turns a drawing surface's size, Scale, zoom, rotations and pan into
 * the Conv mapping between frame coordinates and screen pixels, plus the free BuildGrid helper.
 * Clamp must run after Scale, RotationZ or the moves are changed and before FrameToScreen or
 * ScreenToFrame are called, as each mapping check below does. FitView and Home both reset state
 * and refresh Conv themselves. Static helpers for zoom steps and angles need no view.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editors/DrawView.h"

using editors::TDrawView;

namespace {

// The expected scale is 65535 over the smaller side less 4, divided by zoom. For example, 400x300
// at zoom 1 gives 65535/296, about 221.4. A side below 36 counts as 32, so 20x20 at zoom 1 would
// be 65535/32, about 2048, which is held down to 512.
TEST(DrawView, FitViewUsesTheSmallerSideLessAMargin) {
    struct Row {
        int w, h;
        float zoom;
        double scale;
    } rows[] = {
        {400, 300, 1.0f, 65535.0 / 296}, {300, 800, 2.0f, 65535.0 / 296 / 2},
        {36, 90, 8.0f, 65535.0 / 32 / 8}, {20, 20, 8.0f, 65535.0 / 32 / 8}, // smaller than 36: as if 32
        {20, 20, 1.0f, 512.0},                                               // held to the largest scale
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.w);
        TDrawView view;
        view.SetSurfaceSize(r.w, r.h);
        view.MoveX = 50;
        view.FitView(r.zoom);
        EXPECT_NEAR(view.Scale, r.scale, 1e-9);
        // FitView also clears the pan and puts the origin at the surface centre; with integer
        // halves, 36x90 gives (18, 45).
        EXPECT_EQ(view.MoveX, 0.0f);
        EXPECT_EQ(view.Conv.OriginX, r.w / 2);
        EXPECT_EQ(view.Conv.OriginY, r.h / 2);
    }
}

TEST(DrawView, ZoomStepsStopAtTheirLimits) {
    // Zoom steps are bounded by 0.25 and 8; a step past either end returns the value unchanged.
    EXPECT_EQ(TDrawView::StepZoom(1.0f, +1), 1.25f);
    EXPECT_EQ(TDrawView::StepZoom(8.0f, +1), 8.0f);
    EXPECT_EQ(TDrawView::StepZoom(0.25f, -1), 0.25f);
    EXPECT_EQ(TDrawView::StepZoom(0.5f, -1), 0.25f);
}

// Angles wrap into 0..360 and round to the nearest 5. For example, 362 wraps to 2 and rounds to 0,
// and -3 becomes 357, then 355. Exactly 360 stays 360, and NaN gives 0.
TEST(DrawView, RotationsWrapAndSnapToFiveDegrees) {
    struct Row {
        float in, out;
    } rows[] = {{362, 0}, {363, 5}, {-3, 355}, {360, 360}, {47.4f, 45}, {47.6f, 50}, {NAN, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(TDrawView::NormaliseAngle(r.in), r.out);
    }
}

// Clamp holds Scale between 2 and 512 and returns the pan limit for the result on a 200x200
// surface; both moves are pulled back to plus or minus that limit.
TEST(DrawView, PanLimitAndScaleLimits) {
    struct Row {
        double scaleIn, scaleOut;
        int limit;
    } rows[] = {{2, 2, 16384}, {512, 512, 64}, {1, 2, 32767}, {1000, 512, 33}, {256, 256, 128}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scaleIn);
        TDrawView view;
        view.SetSurfaceSize(200, 200);
        view.Scale = r.scaleIn;
        view.MoveX = 1e6f;
        view.MoveY = -1e6f;
        EXPECT_EQ(view.Clamp(), r.limit);
        EXPECT_EQ(view.Scale, r.scaleOut);
        EXPECT_EQ(view.MoveX, static_cast<float>(r.limit));
        EXPECT_EQ(view.MoveY, -static_cast<float>(r.limit));
    }
}

TEST(DrawView, ScreenAndFrameCoordinatesMapBothWays) {
    TDrawView view;
    view.SetSurfaceSize(400, 300);
    view.Scale = 100.0;
    view.Clamp();
    // Unrotated and unmoved: a frame unit is 1/scale pixel from the centre.
    const core::TPoint p = view.FrameToScreen(1000.0f, -2000.0f, 0.0f);
    // 1000/100 = 10 pixels right of the centre 200; frame Y is flipped, so -2000/100 = -20 puts Y
    // at 150 - 20 = 130.
    EXPECT_EQ(p.X, 210);
    EXPECT_EQ(p.Y, 130);
    const core::Vector back = view.ScreenToFrame(210, 130);
    EXPECT_NEAR(back.X, 1000.0f, 0.01f);
    EXPECT_NEAR(back.Y, -2000.0f, 0.01f);

    // Zoomed, rotated and panned: every screen pixel maps to a frame point that maps back to it.
    struct Row {
        double scale;
        float rz, mx, my;
    } rows[] = {{50, 90, 0, 0}, {20, 45, 30, -40}, {400, 180, -5, 5}, {2, 0, 1000, 200}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rz);
        view.Scale = r.scale;
        view.RotationZ = r.rz;
        view.MoveX = r.mx;
        view.MoveY = r.my;
        view.Clamp();
        // Strides of 37 and 29 sample the 400x300 surface sparsely while still reaching near its
        // edges; a round trip must land on the exact pixel.
        for (int x = 0; x < 400; x += 37)
            for (int y = 0; y < 300; y += 29) {
                const core::Vector f = view.ScreenToFrame(x, y);
                const core::TPoint s = view.FrameToScreen(f.X, f.Y, f.Z);
                EXPECT_EQ(s.X, x);
                EXPECT_EQ(s.Y, y);
            }
    }
    // A quarter turn about Z puts the frame's X axis on the screen's vertical through the centre.
    view.Scale = 100.0;
    view.RotationZ = 90.0f;
    view.MoveX = view.MoveY = 0.0f;
    view.Clamp();
    const core::TPoint q = view.FrameToScreen(1000.0f, 0.0f, 0.0f);
    EXPECT_EQ(q.X, 200);
    // Only the distance is checked, not which side of the centre: 1000/100 = 10 pixels.
    EXPECT_EQ(std::abs(q.Y - 150), 10);
    // A pan moves the picture by whole canvas pixels.
    view.RotationZ = 0.0f;
    view.MoveX = 25.0f;
    view.Clamp();
    const core::TPoint o = view.FrameToScreen(0.0f, 0.0f, 0.0f);
    // At scale 100 a move of 25 shifts the origin 25 pixels, not 25 frame units.
    EXPECT_EQ(std::abs(o.X - 200), 25);
    EXPECT_EQ(o.Y, 150);
}

TEST(DrawView, HomeResetsRotationsAndMoves) {
    TDrawView view;
    view.SetSurfaceSize(100, 100);
    view.RotationX = 30;
    view.RotationZ = 90;
    view.MoveX = 10;
    view.Home();
    EXPECT_EQ(view.RotationX, 0.0f);
    EXPECT_EQ(view.RotationZ, 0.0f);
    EXPECT_EQ(view.MoveX, 0.0f);
    // Home must refresh Conv as well, not just the fields.
    EXPECT_EQ(view.Conv.AngleZ, 0.0f);
}

TEST(DrawView, GridHasNineLinesEachWay) {
    core::TPointList grid;
    editors::BuildGrid(grid);
    // Nine lines in each of two directions, each line stored as two points.
    ASSERT_EQ(grid.Count(), 36);
    int silver = 0, dim = 0, moves = 0;
    for (int i = 0; i < grid.Count(); ++i) {
        const int32_t c = grid.GetPoint(i)->Colour;
        silver += c == 0xC0C0C0;
        dim += c == 0x806060;
        moves += c == 0;
    }
    EXPECT_EQ(silver, 6); // the two edges and the axis, each way
    EXPECT_EQ(dim, 12);
    // One point of each line has colour 0, the move to its start.
    EXPECT_EQ(moves, 18);
    EXPECT_EQ(grid.GetPoint(0)->X, -32767.0f);
    EXPECT_EQ(grid.GetPoint(1)->Y, 32767.0f);
    // Point 16 begins the middle vertical line.
    EXPECT_EQ(grid.GetPoint(16)->X, 0.0f); // i = 0
}

} // namespace
