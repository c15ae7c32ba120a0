#pragma once

#include <cstdint>
#include <vector>

namespace fonts {

// Collects a glyph outline, given as contours of lines and quadratic and cubic arcs in pixels (Y up), and
// writes it in the core's outline form (core/GlyphSource.h). Cubic arcs are split into quadratic ones
// close enough that the difference never shows at the sampling density of the text import.
class TOutlineBuilder {
public:
    // The largest distance, in pixels, between a cubic arc and the quadratic arcs that stand in for it.
    static constexpr double CubicTolerance = 0.05;

    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void ConicTo(double cx, double cy, double x, double y);
    void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    // The outline bytes; the builder is empty afterwards.
    std::vector<uint8_t> Finish();

private:
    struct Point {
        double x = 0.0;
        double y = 0.0;
    };
    struct Record {
        uint16_t type = 0;
        std::vector<Point> points;
    };

    void CloseContour();
    void AddQuadratic(Point control, Point end);
    void AddCubic(Point p0, Point p1, Point p2, Point p3, int depth);

    std::vector<uint8_t> m_bytes;
    bool m_open = false;
    Point m_start;
    Point m_current;
    std::vector<Record> m_records;
};

} // namespace fonts
