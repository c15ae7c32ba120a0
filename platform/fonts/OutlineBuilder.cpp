#include "platform/fonts/OutlineBuilder.h"

#include <cmath>

#include "core/GlyphSource.h"
#include "core/Numeric.h"
#include "core/Stream.h"

namespace fonts {

namespace {

constexpr double FixedOne = 65536.0;
// A record's point count is a 16-bit field.
constexpr size_t MaxRecordPoints = 0xFFFF;
// Splitting a cubic arc in two quarters its distance from the quadratic fit; beyond this depth (256
// pieces) an arc is as close as any glyph needs.
constexpr int MaxCubicDepth = 8;

int32_t ToFixed(double v) {
    return core::SaturatingRound<int32_t>(v * FixedOne);
}

void WritePoint(core::TStream& s, double x, double y) {
    core::WriteLE(s, ToFixed(x));
    core::WriteLE(s, ToFixed(y));
}

} // namespace

void TOutlineBuilder::MoveTo(double x, double y) {
    CloseContour();
    m_open = true;
    m_start = m_current = {x, y};
}

void TOutlineBuilder::LineTo(double x, double y) {
    if (!m_open)
        MoveTo(m_current.x, m_current.y);
    if (m_records.empty() || m_records.back().type != core::OutlinePrimLine ||
        m_records.back().points.size() >= MaxRecordPoints)
        m_records.push_back({core::OutlinePrimLine, {}});
    m_records.back().points.push_back({x, y});
    m_current = {x, y};
}

void TOutlineBuilder::ConicTo(double cx, double cy, double x, double y) {
    if (!m_open)
        MoveTo(m_current.x, m_current.y);
    AddQuadratic({cx, cy}, {x, y});
}

void TOutlineBuilder::CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    if (!m_open)
        MoveTo(m_current.x, m_current.y);
    AddCubic(m_current, {c1x, c1y}, {c2x, c2y}, {x, y}, 0);
}

void TOutlineBuilder::AddQuadratic(Point control, Point end) {
    m_records.push_back({core::OutlinePrimQSpline, {control, end}});
    m_current = end;
}

void TOutlineBuilder::AddCubic(Point p0, Point p1, Point p2, Point p3, int depth) {
    // The quadratic arc with control (3 (P1 + P2) - (P0 + P3)) / 4 strays from the cubic by at most
    // sqrt(3) / 36 times the length of P3 - 3 P2 + 3 P1 - P0.
    const double dx = p3.x - 3.0 * p2.x + 3.0 * p1.x - p0.x;
    const double dy = p3.y - 3.0 * p2.y + 3.0 * p1.y - p0.y;
    const double error = std::sqrt(3.0) / 36.0 * std::hypot(dx, dy);
    if (error <= CubicTolerance || depth >= MaxCubicDepth) {
        AddQuadratic({(3.0 * (p1.x + p2.x) - (p0.x + p3.x)) / 4.0, (3.0 * (p1.y + p2.y) - (p0.y + p3.y)) / 4.0}, p3);
        return;
    }
    const auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; };
    const Point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
    const Point ab = mid(a, b), bc = mid(b, c);
    const Point m = mid(ab, bc);
    AddCubic(p0, a, ab, m, depth + 1);
    AddCubic(m, bc, c, p3, depth + 1);
}

void TOutlineBuilder::CloseContour() {
    if (!m_open)
        return;
    m_open = false;
    // Every contour is closed by a line back to its start; a closing line given explicitly would only
    // double the start point.
    if (!m_records.empty() && m_records.back().type == core::OutlinePrimLine) {
        auto& points = m_records.back().points;
        if (points.back().x == m_start.x && points.back().y == m_start.y)
            points.pop_back();
        if (points.empty())
            m_records.pop_back();
    }
    uint32_t byteCount = core::OutlineContourHeaderSize;
    for (const Record& r : m_records)
        byteCount += static_cast<uint32_t>(core::OutlineRecordHeaderSize + r.points.size() * core::OutlinePointSize);

    core::TMemoryStream s;
    core::WriteLE(s, byteCount);
    core::WriteLE(s, core::OutlineContourType);
    WritePoint(s, m_start.x, m_start.y);
    for (const Record& r : m_records) {
        core::WriteLE(s, r.type);
        core::WriteLE(s, static_cast<uint16_t>(r.points.size()));
        for (const Point& p : r.points)
            WritePoint(s, p.x, p.y);
    }
    m_bytes.insert(m_bytes.end(), s.Memory(), s.Memory() + s.Size());
    m_records.clear();
}

std::vector<uint8_t> TOutlineBuilder::Finish() {
    CloseContour();
    m_current = {};
    std::vector<uint8_t> bytes;
    bytes.swap(m_bytes);
    return bytes;
}

} // namespace fonts
