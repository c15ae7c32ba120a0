#pragma once

#include <cstdint>

#include "core/Canvas.h"
#include "core/MatrixRT.h"
#include "core/PointsRT.h"

namespace editors {

// The drawing canvas's view of the frame: three rotations, a move in canvas pixels and a scale in frame
// units per canvas pixel, with the transform between the two kept in step. No toolkit in here: the
// canvas window drives it and tests check it directly.
class TDrawView {
public:
    static constexpr double InitialScale = 256.0;
    static constexpr double MinScale = 2.0;
    static constexpr double MaxScale = 512.0;
    static constexpr float ZoomStep = 0.25f;
    static constexpr float MinZoom = 0.25f;
    static constexpr float MaxZoom = 8.0f;
    static constexpr int AngleSnapDegrees = 5;
    static constexpr double FrameSpan = 65535.0;
    static constexpr double FrameHalfSpan = 32767.0;

    float RotationX = 0.0f, RotationY = 0.0f, RotationZ = 0.0f; // degrees
    float MoveX = 0.0f, MoveY = 0.0f, MoveZ = 0.0f;             // canvas pixels
    double Scale = InitialScale;                                // frame units per canvas pixel
    core::TConv Conv;

    // The screen origin goes to the centre of a surface of that size.
    void SetSurfaceSize(int width, int height);
    int SurfaceWidth() const { return m_width; }
    int SurfaceHeight() const { return m_height; }
    // Fits the whole frame area into the surface at the zoom factor; moves go to 0. Then Clamp.
    void FitView(float zoomFactor);
    // Limits and snaps the view and rebuilds the transform. Returns the pan limit, which both scroll bars
    // take as their range (-limit..limit).
    int Clamp();
    // All rotations and moves to 0, then Clamp.
    void Home();
    int PanLimit() const { return m_panLimit; }

    core::TPoint FrameToScreen(float x, float y, float z) const { return Conv.WorldToScreen(core::MakeVector(x, y, z)); }
    core::Vector ScreenToFrame(int x, int y) const { return Conv.ScreenToWorld(core::TPoint{x, y}); }

    // A rotation brought into 0..360 and onto the 5-degree steps.
    static float NormaliseAngle(float degrees);
    // The zoom factor one step in (+1) or out (-1), held inside 0.25..8.
    static float StepZoom(float zoomFactor, int direction);

private:
    int m_width = 0;
    int m_height = 0;
    int m_panLimit = 0;
};

// The coordinate plane: nine vertical and nine horizontal lines across the frame area at Z = 0, the edges
// and the axes in silver, the rest dim blue.
void BuildGrid(core::TPointList& grid);

} // namespace editors
