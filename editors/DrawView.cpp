/*
 * Keeps the canvas view's rotations, moves and scale inside their ranges and copies them into
 * Conv, whose Update rebuilds the transform. FitView and Home set values and then end in Clamp, so
 * every change passes the same limits. BuildGrid fills a point list with the coordinate plane.
 */
#include "editors/DrawView.h"

#include <algorithm>
#include <cmath>

#include "core/Numeric.h"

namespace editors {

namespace {
constexpr int32_t GridSilver = 0xC0C0C0;
constexpr int32_t GridDim = 96 | (96 << 8) | (128 << 16);
constexpr int MinFitSide = 36;
constexpr int SmallFitSide = 32;
constexpr int FitMargin = 4;
} // namespace

void TDrawView::SetSurfaceSize(int width, int height) {
    m_width = width;
    m_height = height;
    // The halves are integer divisions: an 801 by 601 surface puts the origin at 400, 300.
    Conv.OriginX = width / 2;
    Conv.OriginY = height / 2;
}

void TDrawView::FitView(float zoomFactor) {
    int side = std::min(m_width, m_height);
    // Four pixels are kept as a margin, and a side under 36 falls back to 32. For example, 400 by
    // 300 gives a side of 296, so Scale at zoom 1 is 65535 / 296 ≈ 221.4, and at zoom 2 it is half
    // that.
    side = side >= MinFitSide ? side - FitMargin : SmallFitSide;
    Scale = FrameSpan / side / zoomFactor;
    MoveX = 0.0f;
    MoveY = 0.0f;
    Clamp();
}

float TDrawView::NormaliseAngle(float degrees) {
    if (!std::isfinite(degrees))
        return 0.0f;
    // Only one turn is added or taken, and 360 itself stays 360. For example, 367 becomes 7, and 7
    // / 5 = 1.4 rounds to 1, giving 5. -3 becomes 357, giving 355. 12.5 / 5 = 2.5 rounds half-even
    // to 2, giving 10.
    if (degrees > 360.0f)
        degrees -= 360.0f;
    if (degrees < 0.0f)
        degrees += 360.0f;
    return static_cast<float>(core::RoundHalfEven(degrees / AngleSnapDegrees) * AngleSnapDegrees);
}

float TDrawView::StepZoom(float zoomFactor, int direction) {
    // Any direction not above 0 steps out, and 8 + 0.25 is held at 8.
    return std::clamp(zoomFactor + (direction > 0 ? ZoomStep : -ZoomStep), MinZoom, MaxZoom);
}

int TDrawView::Clamp() {
    // The limit comes from the scale before the scale is held to its range, as the scroll bars have
    // always been set.
    m_panLimit = core::SaturatingRound<int>(FrameHalfSpan / Scale);
    // For example, Scale 256 gives a limit of 32767 / 256 ≈ 128, so both moves end inside
    // -128..128. MoveZ is not limited.
    MoveX = std::clamp(MoveX, static_cast<float>(-m_panLimit), static_cast<float>(m_panLimit));
    MoveY = std::clamp(MoveY, static_cast<float>(-m_panLimit), static_cast<float>(m_panLimit));
    // A non-finite scale goes back to InitialScale rather than to an end of the range.
    Scale = std::isfinite(Scale) ? std::clamp(Scale, MinScale, MaxScale) : InitialScale;
    RotationX = NormaliseAngle(RotationX);
    RotationY = NormaliseAngle(RotationY);
    RotationZ = NormaliseAngle(RotationZ);
    // Conv gets the values only after all of them are limited, and Update runs last so it sees the
    // full set.
    Conv.AngleX = RotationX;
    Conv.AngleY = RotationY;
    Conv.AngleZ = RotationZ;
    Conv.MoveX = MoveX;
    Conv.MoveY = MoveY;
    Conv.MoveZ = MoveZ;
    Conv.Zoom = static_cast<float>(Scale);
    Conv.Update();
    return m_panLimit;
}

void TDrawView::Home() {
    RotationX = RotationY = RotationZ = 0.0f;
    MoveX = MoveY = MoveZ = 0.0f;
    Clamp();
}

void BuildGrid(core::TPointList& grid) {
    grid.Clear();
    constexpr float Edge = 32767.0f;
    for (int i = -4; i <= 4; ++i) {
        // d runs from -32767 to 32767 in quarters of 32767, and i = -4, 0 and 4 give the two edges
        // and the axis. Each line's start point has colour 0 and its end point the line colour,
        // making 36 points in all.
        const float d = static_cast<float>(i * 32767) / 4.0f;
        const int32_t c = (i == -4 || i == 0 || i == 4) ? GridSilver : GridDim;
        grid.AddXYZ(d, -Edge, 0.0f, 0, 0);
        grid.AddXYZ(d, Edge, 0.0f, c, 0);
        grid.AddXYZ(-Edge, d, 0.0f, 0, 0);
        grid.AddXYZ(Edge, d, 0.0f, c, 0);
    }
}

} // namespace editors
