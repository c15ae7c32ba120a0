#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace core {
class TBitmap24;
class TBoxEx;
class TBoxList;
class TCadr;
class TPointList;
} // namespace core

namespace editors {

// The frame between start (t = 0) and finish (t = 1): points paired by index, the shorter frame's points
// spread over the longer one's; positions and colours interpolated, the long-move mark kept when either
// point of a pair has it. The result takes the start's parameter header.
void MorphCadrs(const core::TCadr& start, const core::TCadr& finish, core::TCadr& result, float t);

// A corner of the morph window's warp square, each coordinate 0..255.
struct TCorner {
    int32_t X = 0;
    int32_t Y = 0;
    friend bool operator==(const TCorner&, const TCorner&) = default;
};
using TCorners = std::array<TCorner, 4>;
// Corner 0 at (u, w) = (0, 0), 1 at (0, 1), 2 at (1, 1), 3 at (1, 0): the square that leaves a frame as it is.
inline constexpr TCorners DefaultCorners{{{0, 0}, {0, 255}, {255, 255}, {255, 0}}};

// Adds midpoints of the longest visible segments until the list holds target points (or no segment is left
// to split: a list whose segments are all blanked stays short).
void ResamplePointList(core::TPointList& list, int target);

// Moves X and Y of points first..last (from 1) by the bilinear map of the four corners.
void WarpPointsBilinear(core::TCadr& frame, TCorner p0, TCorner p1, int last, int first, TCorner p3, TCorner p2);

// What the user sets for one end of a morph.
struct TMorphSide {
    TCorners Corners = DefaultCorners;
    float Rotation = 0.0f;     // degrees, whole turns counted
    float Brightness = 100.0f; // percent
    float VisibleMin = 0.0f;   // percent of the points
    float VisibleMax = 100.0f;
};

enum class MorphEnd { Start, Finish };

// The morph window's working part: the two frames, their settings and the frames in between. The copy of the
// shorter frame resampled to the longer one's count is kept until a frame changes, so moving a slider costs
// one interpolation and not a resampling, which grows with the square of the point count.
class TMorphEngine {
public:
    static constexpr int ViewSize = 264;
    // Corner (0, 0) of the warp square lies this many pixels in from a view's top-left corner.
    static constexpr int ViewBorder = 4;
    // The views draw a frame at the scale of the corner square: its 255 pixels span the warp's 65536 units, so a
    // frame under default corners fills the quadrilateral of the handles.
    static constexpr double ViewUnitsPerPixel = 65536.0 / 255.0;
    static constexpr double ViewOrigin = ViewBorder + 32768.0 / ViewUnitsPerPixel;

    TMorphEngine();
    ~TMorphEngine();
    TMorphEngine(const TMorphEngine&) = delete;
    TMorphEngine& operator=(const TMorphEngine&) = delete;

    // Decodes a stored frame into one end (nullptr empties it) and drops the resampled copies.
    void SetFrame(MorphEnd end, const core::TBoxEx* frame);
    const core::TCadr& Frame(MorphEnd end) const;
    bool HasPoints(MorphEnd end) const;
    bool BothHavePoints() const { return HasPoints(MorphEnd::Start) && HasPoints(MorphEnd::Finish); }
    TMorphSide& Side(MorphEnd end) { return end == MorphEnd::Start ? m_sideA : m_sideB; }
    const TMorphSide& Side(MorphEnd end) const { return end == MorphEnd::Start ? m_sideA : m_sideB; }

    // The corners between the two ends at t, each coordinate rounded.
    TCorners CornersAt(float t) const;
    // The frame of the animation at t (0 = start, 1 = finish) into result.
    void MorphAt(float t, core::TCadr& result);
    // n frames from start to finish (n >= 2), appended to the list as stored frames.
    void Generate(int n, core::TBoxList& animation);
    // How often the frames were resampled since creation (for tests of the cache).
    int ResampleCount() const { return m_resampleCount; }

    // The 264 x 264 pictures of the window: one end with its corner handles, and the preview at t.
    void DrawSideView(MorphEnd end, core::TBitmap24& bitmap);
    void DrawPreview(float t, core::TBitmap24& bitmap);

private:
    void EnsureResampled();
    void ApplySide(core::TCadr& frame, const TMorphSide& side) const;

    TMorphSide m_sideA;
    TMorphSide m_sideB;
    std::unique_ptr<core::TCadr> m_start;
    std::unique_ptr<core::TCadr> m_finish;
    std::unique_ptr<core::TCadr> m_startWork;
    std::unique_ptr<core::TCadr> m_finishWork;
    std::unique_ptr<core::TCadr> m_view;
    bool m_resampled = false;
    int m_resampleCount = 0;
};

} // namespace editors
