/*
 * Computes the in-between frames of the Animate window. TMorphEngine keeps the start and finish
 * frames. Once after each SetFrame, EnsureResampled makes work copies with equal point counts by
 * splitting the longest segments of the shorter one. MorphAt pairs the points and blends position
 * and colour at t, then applies the rotation, corner warp, brightness and visible range of the two
 * sides, each blended at t. DrawSideView applies one side's settings to its own unblended frame,
 * DrawPreview shows MorphAt at one t, and Generate appends n frames from t = 0 to 1. m_view is
 * scratch shared by all drawing and generation.
 */
#include "editors/MorphRT.h"

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdint>
#include <memory>

#include "core/Bitmap24.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/MatrixRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"

namespace editors {

namespace {

// Blends the 8-bit channel at shift, rounded and saturated to 0..255.
uint8_t MixByte(int32_t a, int32_t b, int shift, float t) {
    const float x = static_cast<float>((a >> shift) & 0xFF);
    const float y = static_cast<float>((b >> shift) & 0xFF);
    return core::SaturatingRound<uint8_t>(x + t * (y - x));
}

core::TPointRec Mix(const core::TPointRec& a, const core::TPointRec& b, float t) {
    core::TPointRec r;
    r.X = a.X + t * (b.X - a.X);
    r.Y = a.Y + t * (b.Y - a.Y);
    r.Z = a.Z + t * (b.Z - a.Z);
    // Only the three low bytes are blended; any byte above them is zero in the result.
    r.Color = MixByte(a.Color, b.Color, 0, t) | (MixByte(a.Color, b.Color, 8, t) << 8) |
              (MixByte(a.Color, b.Color, 16, t) << 16);
    // Only the long-move flag survives, and it is set when either end has it.
    r.Flags = ((a.Flags | b.Flags) & core::PointFlagLongMove) ? core::PointFlagLongMove : 0;
    return r;
}

constexpr uint32_t Grey = 0x808080;
constexpr uint32_t DarkGrey = 0x303030;
constexpr uint32_t Black = 0x000000;
constexpr uint32_t Green = 0x00FF00;
constexpr float Pi = 3.14159265358979f;

float SquareToFrame(int32_t v) {
    // Maps a view coordinate to frame units: 0 gives -32768 and 255 gives 32768, rounding halves
    // to even.
    return static_cast<float>(core::RoundHalfEven(static_cast<double>(v) / 255.0 * 65536.0 - 32768.0));
}

int RoundToInt(double v) { return core::SaturatingRound<int>(v); }

// Outline of (left, top)..(right, bottom), the right and bottom edges excluded as a rectangle's are.
void OutlineRect(core::TBitmap24& bitmap, int left, int top, int right, int bottom, uint32_t colour) {
    core::TBitmapCanvas canvas(bitmap);
    canvas.FillRect(core::TRect{left, top, right, top + 1}, colour);
    canvas.FillRect(core::TRect{left, bottom - 1, right, bottom}, colour);
    canvas.FillRect(core::TRect{left, top, left + 1, bottom}, colour);
    canvas.FillRect(core::TRect{right - 1, top, right, bottom}, colour);
}

void DrawBackground(core::TBitmap24& bitmap) {
    core::TBitmapCanvas canvas(bitmap);
    const int size = TMorphEngine::ViewSize;
    canvas.FillRect(core::TRect{0, 0, size, size}, Black);
    // Two grey frames, one on the edge and one 4 pixels inside it.
    OutlineRect(bitmap, 0, 0, size, size, Grey);
    OutlineRect(bitmap, 4, 4, size - 4, size - 4, Grey);
}

void DrawEmpty(core::TBitmap24& bitmap) {
    const int size = TMorphEngine::ViewSize;
    bitmap.Fill(Grey);
    OutlineRect(bitmap, 0, 0, size, size, DarkGrey);
}

void DrawQuad(core::TBitmap24& bitmap, const TCorners& corners, uint32_t colour, bool handles) {
    constexpr int Border = TMorphEngine::ViewBorder;
    core::TBitmapCanvas canvas(bitmap);
    canvas.SetPenColor(colour);
    canvas.MoveTo(corners[0].X + Border, corners[0].Y + Border);
    // Lines go through corners 1, 2, 3 and back to 0 through i % 4, closing the quad.
    for (int i = 1; i <= 4; ++i)
        canvas.LineTo(corners[i % 4].X + Border, corners[i % 4].Y + Border);
    if (!handles)
        return;
    for (const TCorner& c : corners) {
        const int x = c.X + Border, y = c.Y + Border;
        // A 5 x 5 handle centred on the corner.
        canvas.FillRect(core::TRect{x - 2, y - 2, x + 3, y + 3}, colour);
    }
}

// The single blanked point at the origin that stands for an empty frame while interpolating.
void MakeOriginFrame(const core::TCadr& source, core::TCadr& frame) {
    // The copy keeps the source's frame parameters, while the points become one default point.
    source.CopyTo(frame);
    frame.SetCount(0);
    frame.AddPoint(core::TPointRec{});
}

} // namespace

void ResamplePointList(core::TPointList& list, int target) {
    // Only ever adds points; a list already at or above target stays as it is.
    if (list.Count() >= target)
        return;
    std::vector<core::T3Point> points;
    points.reserve(static_cast<size_t>(target));
    for (int i = 0; i < list.Count(); ++i)
        points.push_back(*list.GetPoint(i));
    while (static_cast<int>(points.size()) < target) {
        size_t best = 0;
        float bestLength = -1.0f;
        // Each segment runs between neighbouring points. One that ends at a blank point is a jump
        // rather than a stroke and is never split.
        for (size_t j = 0; j + 1 < points.size(); ++j) {
            const core::T3Point& a = points[j];
            const core::T3Point& b = points[j + 1];
            if (b.IsBlank())
                continue;
            const float dx = b.X - a.X, dy = b.Y - a.Y, dz = b.Z - a.Z;
            const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (length > bestLength) {
                bestLength = length;
                best = j;
            }
        }
        // With no segment left to split (fewer than two points, or all jumps), the list stays
        // short of target.
        if (bestLength < 0.0f)
            break;
        // The setters keep a locked axis at the first point's value, as every editor command does.
        core::T3Point mid = points[best];
        const core::T3Point& b = points[best + 1];
        // The new point lands halfway along the longest segment: x values 0, 10, 12 with target 4
        // gain 5 between 0 and 10.
        mid.SetX((mid.X + b.X) / 2);
        mid.SetY((mid.Y + b.Y) / 2);
        mid.SetZ((mid.Z + b.Z) / 2);
        points.insert(points.begin() + static_cast<std::ptrdiff_t>(best + 1), mid);
    }
    // The header is kept across Clear so the rebuilt list keeps its frame parameters.
    const core::TFrameParams header = list.Header;
    list.Clear();
    list.Header = header;
    for (const core::T3Point& p : points)
        list.Add(std::make_unique<core::T3Point>(p));
}

// Corner arguments come as p0, p1, then the range last and first, then p3, p2.
void WarpPointsBilinear(core::TCadr& frame, TCorner p0, TCorner p1, int last, int first, TCorner p3, TCorner p2) {
    // Points are 1-based; the range is cut to the frame's count and MaxCadrPoints.
    first = std::max(first, 1);
    last = std::min({last, frame.Count(), core::MaxCadrPoints});
    if (last < first)
        return;
    const float x0 = SquareToFrame(p0.X), y0 = SquareToFrame(p0.Y);
    const float x1 = SquareToFrame(p1.X), y1 = SquareToFrame(p1.Y);
    const float x2 = SquareToFrame(p2.X), y2 = SquareToFrame(p2.Y);
    const float x3 = SquareToFrame(p3.X), y3 = SquareToFrame(p3.Y);
    for (int i = first; i <= last; ++i) {
        core::TPointRec& p = frame.Point(i);
        // X and Y become u and w in 0..1. Corner 0 is where u = w = 0, corner 1 is w = 1, corner 2
        // is u = w = 1 and corner 3 is u = 1. A point at the origin maps to the average of the
        // four corners; Z is left alone.
        const float u = (p.X + 32768.0f) / 65536.0f;
        const float w = (p.Y + 32768.0f) / 65536.0f;
        p.X = (1 - w) * ((1 - u) * x0 + u * x3) + w * ((1 - u) * x1 + u * x2);
        p.Y = (1 - u) * ((1 - w) * y0 + w * y1) + u * ((1 - w) * y3 + w * y2);
    }
}

TMorphEngine::TMorphEngine()
    : m_start(std::make_unique<core::TCadr>()), m_finish(std::make_unique<core::TCadr>()),
      m_startWork(std::make_unique<core::TCadr>()), m_finishWork(std::make_unique<core::TCadr>()),
      m_view(std::make_unique<core::TCadr>()) {}

TMorphEngine::~TMorphEngine() = default;

void TMorphEngine::SetFrame(MorphEnd end, const core::TBoxEx* frame) {
    core::TCadr& target = end == MorphEnd::Start ? *m_start : *m_finish;
    target.Clear();
    if (frame)
        frame->ExtractCadr(&target);
    // A new frame invalidates the cached work copies.
    m_resampled = false;
}

const core::TCadr& TMorphEngine::Frame(MorphEnd end) const { return end == MorphEnd::Start ? *m_start : *m_finish; }

bool TMorphEngine::HasPoints(MorphEnd end) const { return Frame(end).Count() > 0; }

TCorners TMorphEngine::CornersAt(float t) const {
    TCorners result;
    for (size_t i = 0; i < result.size(); ++i) {
        const TCorner a = m_sideA.Corners[i], b = m_sideB.Corners[i];
        // Linear between the sides' corners: X from 0 to 100 at t = 0.25 gives 25.
        result[i].X = RoundToInt(a.X + static_cast<double>(b.X - a.X) * t);
        result[i].Y = RoundToInt(a.Y + static_cast<double>(b.Y - a.Y) * t);
    }
    return result;
}

void TMorphEngine::EnsureResampled() {
    if (m_resampled)
        return;
    // An empty end becomes one origin point, so every point of the other end has a partner.
    if (m_start->Count() > 0)
        m_start->CopyTo(*m_startWork);
    else
        MakeOriginFrame(*m_start, *m_startWork);
    if (m_finish->Count() > 0)
        m_finish->CopyTo(*m_finishWork);
    else
        MakeOriginFrame(*m_finish, *m_finishWork);
    // The shorter work copy is grown to the longer one's count, when its segments allow.
    if (m_startWork->Count() != m_finishWork->Count()) {
        const bool startShorter = m_startWork->Count() < m_finishWork->Count();
        core::TCadr& shorter = startShorter ? *m_startWork : *m_finishWork;
        const int target = startShorter ? m_finishWork->Count() : m_startWork->Count();
        core::TPointList list;
        shorter.ToPointList(list);
        ResamplePointList(list, target);
        shorter.LoadFromPointList(list);
    }
    m_resampled = true;
    // Counts only real resamples, not cached calls.
    ++m_resampleCount;
}

void TMorphEngine::MorphAt(float t, core::TCadr& result) {
    EnsureResampled();
    MorphCadrs(*m_startWork, *m_finishWork, result, t);
    core::Matrix rotation;
    // Blended degrees converted to radians, rotating about Z.
    core::RotationZ(rotation, (m_sideA.Rotation + (m_sideB.Rotation - m_sideA.Rotation) * t) * Pi / 180.0f);
    result.TransformPoints(rotation, 1, core::MaxCadrPoints);
    const TCorners c = CornersAt(t);
    WarpPointsBilinear(result, c[0], c[1], core::MaxCadrPoints, 1, c[3], c[2]);
    result.ScaleBrightness((m_sideA.Brightness + (m_sideB.Brightness - m_sideA.Brightness) * t) / 100.0f);
    const float lo = m_sideA.VisibleMin + (m_sideB.VisibleMin - m_sideA.VisibleMin) * t;
    const float hi = m_sideA.VisibleMax + (m_sideB.VisibleMax - m_sideA.VisibleMax) * t;
    const int n = result.Count();
    // The visible range is a percentage of the point count: a minimum blending from 0 to 20 at t =
    // 0.5 is 10, which for 200 points dims up to point 20.
    result.DimOutsideRange(RoundToInt(lo * n / 100.0), RoundToInt(hi * n / 100.0), 0.0f);
}

void TMorphEngine::Generate(int n, core::TBoxList& animation) {
    for (int k = 0; k < n; ++k) {
        // t spaces evenly with both ends included: n = 5 gives 0, 0.25, 0.5, 0.75, 1; n = 1 gives
        // just 0.
        MorphAt(n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f, *m_view);
        // Appends to animation without clearing it first.
        animation.AddFrame(m_view->CreateBox());
    }
}

// The same steps as MorphAt with one side's own values and no blending, applied to the original
// frame rather than the resampled copy.
void TMorphEngine::ApplySide(core::TCadr& frame, const TMorphSide& side) const {
    core::Matrix rotation;
    core::RotationZ(rotation, side.Rotation * Pi / 180.0f);
    frame.TransformPoints(rotation, 1, core::MaxCadrPoints);
    const TCorners& c = side.Corners;
    WarpPointsBilinear(frame, c[0], c[1], core::MaxCadrPoints, 1, c[3], c[2]);
    frame.ScaleBrightness(side.Brightness / 100.0f);
    const int n = frame.Count();
    frame.DimOutsideRange(RoundToInt(side.VisibleMin * n / 100.0), RoundToInt(side.VisibleMax * n / 100.0), 0.0f);
}

void TMorphEngine::DrawSideView(MorphEnd end, core::TBitmap24& bitmap) {
    bitmap.SetSize(ViewSize, ViewSize);
    const core::TCadr& frame = Frame(end);
    if (frame.Count() == 0) {
        DrawEmpty(bitmap);
        return;
    }
    DrawBackground(bitmap);
    // Works on the scratch copy so the stored frame stays unchanged.
    frame.CopyTo(*m_view);
    ApplySide(*m_view, Side(end));
    // The quad is drawn before the points, so the points show on top of it.
    DrawQuad(bitmap, Side(end).Corners, Green, true);
    m_view->DrawScaled(bitmap, ViewUnitsPerPixel, ViewOrigin, ViewOrigin, true);
}

void TMorphEngine::DrawPreview(float t, core::TBitmap24& bitmap) {
    bitmap.SetSize(ViewSize, ViewSize);
    if (!BothHavePoints()) {
        DrawEmpty(bitmap);
        return;
    }
    MorphAt(t, *m_view);
    DrawBackground(bitmap);
    // The blended quad is grey and has no handles, since the result view is not edited.
    DrawQuad(bitmap, CornersAt(t), Grey, false);
    m_view->DrawScaled(bitmap, ViewUnitsPerPixel, ViewOrigin, ViewOrigin, true);
}

void MorphCadrs(const core::TCadr& start, const core::TCadr& finish, core::TCadr& result, float t) {
    result.Clear();
    const int nS = start.Count(), nF = finish.Count();
    // Frame parameters and any extra block come from the start frame.
    result.CopyParamFrom(start);
    if (start.ExtraBlock())
        result.SetExtraBlock(std::make_unique<core::TExtraBlock>(*start.ExtraBlock()));
    if (nS == 0 && nF == 0)
        return;
    // An empty frame stands for one blanked point at the origin, as the editor's commands give it.
    const core::TPointRec origin{};
    const auto pointS = [&](int i) -> const core::TPointRec& { return nS ? start.Point(i) : origin; };
    const auto pointF = [&](int i) -> const core::TPointRec& { return nF ? finish.Point(i) : origin; };
    if (nS < nF) {
        result.SetCount(nF);
        for (int i = 1; i <= nF; ++i) {
            // Each finish point i is paired with start point round(i * nS / nF): nS = 3 and nF = 6
            // give 1, 1, 2, 2, 2, 3. The 64-bit product avoids overflow.
            const double q = static_cast<double>(static_cast<int64_t>(i) * nS) / nF;
            const int c = std::clamp(static_cast<int>(core::RoundHalfEven(q)), 1, std::max(nS, 1));
            result.Point(i) = Mix(pointS(c), pointF(i), t);
        }
    } else {
        result.SetCount(nS);
        for (int i = 1; i <= nS; ++i) {
            // Divides before multiplying to keep the double in range; the clamp keeps indices
            // within 1..nF.
            const double q = static_cast<double>(i) / nS * nF;
            const int c = std::clamp(static_cast<int>(core::RoundHalfEven(q)), 1, std::max(nF, 1));
            result.Point(i) = Mix(pointS(i), pointF(c), t);
        }
    }
}

} // namespace editors
