/*
 * Builds the program's fixed drawing data: the 22 colour tables, the 40 test-pattern point tables
 * with their frames, and the 11 colour pattern frames. Each colour table comes from a descriptor
 * of eight codes; ColorOfCode turns each code into a colour word, and the word fills a 900-entry
 * band. Test patterns and pattern frames both start from a Figure of strokes, which Layout turns
 * into exactly the wanted number of points. Test figures carry three colour flag bits and pattern
 * figures carry full colour words. The Build functions clear the given list and append one final
 * frame box per table, reusing a single TCadr that is cleared before each table.
 */
#include "core/ColorTablesRT.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"

namespace core {

namespace {

// Eight codes of 900 entries make the 7200-entry period of a table; entries 7200..7219 wrap back
// to the first code (see BuildPaletteColorTable).
constexpr int EntriesPerCode = 900;

// Static storage, so every entry reads 0 until BuildColorTables fills the tables.
std::array<TColorTable, ColorTableCount> g_colorTables;

// Packs red into the lowest byte, as ICanvas expects; each component must stay within 0..255 or it
// spills into the next byte. Rgb(255, 128, 0) gives 0x0080FF.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16;
}

struct CodeColour {
    int16_t code;
    uint32_t colour;
};
// ColorOfCode looks codes up here by exact match; a code not listed falls to OtherCodeColour. The
// last two codes give the same colour.
constexpr CodeColour CodeColours[] = {
    {0, Rgb(0, 0, 0)},        {32, Rgb(192, 192, 192)},  {63, Rgb(255, 255, 255)},   {1023, Rgb(255, 0, 0)},
    {8191, Rgb(255, 128, 0)}, {15359, Rgb(255, 255, 0)}, {25599, Rgb(0, 255, 0)},    {-29697, Rgb(0, 255, 255)},
    {-24577, Rgb(0, 0, 192)}, {-19457, Rgb(0, 0, 255)},  {-14337, Rgb(255, 0, 255)}, {-9217, Rgb(255, 0, 255)},
};
constexpr uint32_t OtherCodeColour = Rgb(64, 64, 128);

// One row per built-in table, in the order BuiltInColorTable indexes them; each row lists the
// codes for the eight 900-entry bands in order.
constexpr TColorDescriptor Descriptors[ColorTableCount] = {
    {63, 63, 63, 63, 63, 63, 63, 63},
    {0, 1023, 15359, 25599, -29697, -19457, -9217, 63},
    {1023, 8191, 15359, 25599, -29697, -19457, -9217, 63},
    {0, 1023, 0, 1023, 0, 1023, 0, 1023},
    {63, 15359, 63, 15359, 63, 15359, 63, 15359},
    {0, 15359, 0, 15359, 0, 15359, 0, 15359},
    {63, 25599, 63, 25599, 63, 25599, 63, 25599},
    {0, 25599, 0, 25599, 0, 25599, 0, 25599},
    {63, -29697, 63, -29697, 63, -29697, 63, -29697},
    {0, -29697, 0, -29697, 0, -29697, 0, -29697},
    {63, -9217, 63, -9217, 63, -9217, 63, -9217},
    {0, 63, 0, 63, 0, 63, 0, 63},
    {0, 15359, -9217, -29697, 0, 15359, -9217, -29697},
    {63, 15359, -9217, -29697, 63, 15359, -9217, -29697},
    {32, 8191, -14337, -24577, 32, 8191, -14337, -24577},
    {0, 8191, -14337, -24577, 0, 8191, -14337, -24577},
    {1023, 15359, 25599, -19457, 1023, 15359, 25599, -19457},
    {0, 1023, 0, 15359, 0, 25599, 0, -19457},
    {32, 1023, -9217, -19457, -29697, 25599, 15359, 63},
    {0, 1023, -9217, -19457, -29697, 25599, 15359, 63},
    {63, -9217, -19457, 63, 63, -9217, -19457, 63},
    {0, -9217, -19457, 63, 0, -9217, -19457, 63},
};

// ---- Figures for the test patterns and pattern frames: our own drawings, laid out to an exact point
// count. They span the frame range, so the laser draws them across its whole scan range and the previews,
// which show that range, show them large.

struct Stroke {
    std::vector<std::pair<double, double>> vertices;
    // One colour for the whole stroke, or one per segment.
    std::vector<uint32_t> colours;
};

// The colour holds whatever the figure's strokes hold: flag bits for test figures, a colour word
// for pattern frames.
struct LaidPoint {
    int16_t x = 0;
    int16_t y = 0;
    uint32_t colour = 0; // 0: blanked
};

using Figure = std::vector<Stroke>;

// Lays the strokes out in exactly total points: one blanked point leads into each stroke, every segment
// gets at least its end point, and the remaining points go to the segments in proportion to their length.
std::vector<LaidPoint> Layout(const Figure& figure, int total) {
    // First pass: one fixed point per stroke for its blanked lead-in and one per segment for its
    // end point; segment lengths are kept in the same order the second pass walks the segments.
    std::vector<double> lengths;
    int fixed = 0;
    for (const Stroke& s : figure) {
        ++fixed;
        for (size_t i = 1; i < s.vertices.size(); ++i) {
            lengths.push_back(std::hypot(s.vertices[i].first - s.vertices[i - 1].first,
                                         s.vertices[i].second - s.vertices[i - 1].second));
            ++fixed;
        }
    }
    // A figure whose fixed points already reach total gets no spare points, and the final resize
    // cuts it to size.
    const int spare = std::max(total - fixed, 0);
    double sum = 0.0;
    for (double l : lengths)
        sum += l;
    // Largest remainder, so the shares add up to exactly the spare points.
    std::vector<int> share(lengths.size(), 0);
    std::vector<std::pair<double, size_t>> remainders;
    int given = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Example: lengths 1 and 2 with 4 spare give exact shares 1.33 and 2.67, floored to 1 and
        // 2; the larger remainder (0.67) wins the one point left, so the shares become 1 and 3.
        // With all lengths 0 every share is 0.
        const double exact = sum > 0.0 ? spare * lengths[i] / sum : 0.0;
        share[i] = static_cast<int>(std::floor(exact));
        given += share[i];
        remainders.emplace_back(exact - share[i], i);
    }
    // stable_sort keeps equal remainders in segment order, so ties go to the earlier segment.
    std::stable_sort(remainders.begin(), remainders.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (size_t i = 0; given < spare && i < remainders.size(); ++i, ++given)
        ++share[remainders[i].second];

    // Frame coordinates run from -32767 to 32767; a figure's corner that reaches beyond stops at the edge.
    auto toInt = [](double v) { return SaturatingRound<int16_t>(std::clamp(v, -32767.0, 32767.0)); };
    std::vector<LaidPoint> points;
    points.reserve(static_cast<size_t>(total));
    size_t segment = 0;
    for (const Stroke& s : figure) {
        // The lead-in point sits on the stroke's first vertex with colour 0, so the beam moves
        // there blanked.
        points.push_back(LaidPoint{toInt(s.vertices[0].first), toInt(s.vertices[0].second), 0});
        for (size_t i = 1; i < s.vertices.size(); ++i, ++segment) {
            const auto [x0, y0] = s.vertices[i - 1];
            const auto [x1, y1] = s.vertices[i];
            // A stroke with one colour uses it for every segment; otherwise colours[i - 1] belongs
            // to the segment ending at vertex i.
            const uint32_t colour = s.colours.size() == 1 ? s.colours[0] : s.colours[i - 1];
            // The segment gets k points at t = j/k for j = 1..k: its start is not repeated, since
            // the previous point is already there, and its end vertex is always included. A
            // one-line figure laid out in 10 points has 2 fixed and 8 spare, so k = 9 plus the
            // lead-in.
            const int k = 1 + share[segment];
            for (int j = 1; j <= k; ++j) {
                const double t = static_cast<double>(j) / k;
                points.push_back(LaidPoint{toInt(x0 + t * (x1 - x0)), toInt(y0 + t * (y1 - y0)), colour});
            }
        }
    }
    // Only a figure with more corners than the count allows could miss; it is padded at its last point.
    while (static_cast<int>(points.size()) < total)
        points.push_back(
            LaidPoint{points.empty() ? int16_t{0} : points.back().x, points.empty() ? int16_t{0} : points.back().y, 0});
    // Drops the surplus when the fixed points alone exceeded total.
    points.resize(static_cast<size_t>(total));
    return points;
}

using Path = std::vector<std::pair<double, double>>;

// Returns corners + 1 points, the last repeating the first at 360 degrees so the outline closes; a
// startDegrees of -90 puts the first corner at (cx, cy - ry).
Path Polygon(double cx, double cy, double rx, double ry, int corners, double startDegrees) {
    Path p;
    for (int i = 0; i <= corners; ++i) {
        const double a = (startDegrees + 360.0 * i / corners) * std::numbers::pi / 180.0;
        p.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    return p;
}

// A 96-corner polygon stands in for the circle.
Path Circle(double cx, double cy, double r) {
    return Polygon(cx, cy, r, r, 96, 0.0);
}

Path Rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

Path Line(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y1}};
}

// Samples f at steps + 1 evenly spaced t from 0 to 1 inclusive.
Path Curve(int steps, auto&& f) {
    Path p;
    for (int i = 0; i <= steps; ++i)
        p.push_back(f(static_cast<double>(i) / steps));
    return p;
}

// A stroke with one colour for every segment.
Stroke S(Path path, uint32_t colour) {
    return Stroke{std::move(path), {colour}};
}

// Flags of the test patterns: bit 0 red, bit 1 green, bit 2 blue.
constexpr uint32_t R = PatternRed, G = PatternGreen, B = PatternBlue, Y = R | G, C = G | B, M = R | B, W = PatternWhite;
// 32000 keeps the figures inside the -32767..32767 range Layout clamps to.
constexpr double E = 32000.0; // the figures' half size
constexpr double Pi = std::numbers::pi;

// TestPatternTable passes index / 2, so kinds run 0..19 and kind 19 reaches the default rose.
// Strokes here carry the R, G and B flag values, not colour words.
Figure TestFigure(int kind) {
    switch (kind) {
    case 0: // frame with centre cross
        return {S(Rectangle(-E, -E, E, E), W), S(Line(-E, 0, E, 0), R), S(Line(0, -E, 0, E), G)};
    case 1: { // 5 x 5 grid
        Figure f;
        for (int i = 0; i < 5; ++i) {
            const double v = -E + i * E / 2;
            f.push_back(S(Line(-E, v, E, v), W));
            f.push_back(S(Line(v, -E, v, E), W));
        }
        return f;
    }
    case 2: // two circles
        return {S(Circle(0, 0, E), G), S(Circle(0, 0, E / 2), B)};
    case 3: // square with diagonals
        return {S(Rectangle(-E, -E, E, E), W), S(Line(-E, -E, E, E), Y), S(Line(E, -E, -E, E), C)};
    case 4: // two triangles
        return {S(Polygon(0, 0, E, E, 3, -90), R), S(Polygon(0, 0, E, E, 3, 90), B)};
    case 5: { // five-pointed star
        Path p;
        // Steps of 144 degrees visit every second corner of a pentagon; six vertices, the last
        // equal to the first, close the star.
        for (int i = 0; i <= 5; ++i) {
            const double a = (-90.0 + 144.0 * i) * Pi / 180.0;
            p.emplace_back(E * std::cos(a), E * std::sin(a));
        }
        return {S(p, Y)};
    }
    case 6: // nested squares
        return {S(Rectangle(-E, -E, E, E), R), S(Rectangle(-E * 2 / 3, -E * 2 / 3, E * 2 / 3, E * 2 / 3), G),
                S(Rectangle(-E / 3, -E / 3, E / 3, E / 3), B)};
    case 7: { // 3 x 3 small crosses
        Figure f;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j) {
                const double x = i * E * 0.9, y = j * E * 0.9, s = E / 8;
                f.push_back(S(Line(x - s, y, x + s, y), W));
                f.push_back(S(Line(x, y - s, x, y + s), W));
            }
        return f;
    }
    case 8: { // colour bars
        const uint32_t bars[] = {R, G, B, Y, C, M, W};
        Figure f;
        for (int i = 0; i < 7; ++i) {
            // Seven lines spaced 2E / 6 apart run from y = -E to y = E.
            const double y = -E + i * (2 * E / 6);
            f.push_back(S(Line(-E, y, E, y), bars[i]));
        }
        return f;
    }
    case 9: // spiral of three turns
        return {S(Curve(240,
                        [](double t) {
                            // Three turns over t in 0..1, the radius growing from 0.1 E to E.
                            const double a = 6 * Pi * t, r = E * (0.1 + 0.9 * t);
                            return std::pair{r * std::cos(a), r * std::sin(a)};
                        }),
                  C)};
    case 10: // hexagon in a circle
        return {S(Polygon(0, 0, E, E, 6, 0), M), S(Circle(0, 0, E * 0.87), W)};
    case 11: // wide and tall ellipses
        return {S(Polygon(0, 0, E, E / 2, 96, 0), R), S(Polygon(0, 0, E / 2, E, 96, 0), G)};
    case 12: // sine wave on its axis
        return {S(Line(-E, 0, E, 0), B), S(Curve(160,
                                                 [](double t) {
                                                     return std::pair{-E + 2 * E * t, E * 0.8 * std::sin(4 * Pi * t)};
                                                 }),
                                           Y)};
    case 13: // Lissajous 3:2
        return {S(Curve(240,
                        [](double t) {
                            // Frequencies 3 and 2 both complete whole cycles at t = 1, so the
                            // curve ends at its starting point (0, 0).
                            return std::pair{E * std::sin(6 * Pi * t), E * std::sin(4 * Pi * t)};
                        }),
                  G)};
    case 14: { // corner brackets and a centre cross
        const double s = E / 3;
        return {S({{-E, -E + s}, {-E, -E}, {-E + s, -E}}, W),
                S({{E - s, -E}, {E, -E}, {E, -E + s}}, W),
                S({{E, E - s}, {E, E}, {E - s, E}}, W),
                S({{-E + s, E}, {-E, E}, {-E, E - s}}, W),
                S(Line(-s, 0, s, 0), R),
                S(Line(0, -s, 0, s), R)};
    }
    case 15: // diamond in a square
        return {S(Rectangle(-E, -E, E, E), B), S({{0, -E}, {E, 0}, {0, E}, {-E, 0}, {0, -E}}, Y)};
    case 16: // 4:3 rectangle with diagonals
        return {S(Rectangle(-E, -E * 3 / 4, E, E * 3 / 4), W), S(Line(-E, -E * 3 / 4, E, E * 3 / 4), R),
                S(Line(E, -E * 3 / 4, -E, E * 3 / 4), R)};
    case 17: { // eight spokes
        Figure f;
        const uint32_t colours[] = {R, G, B, Y, C, M, W, R};
        for (int i = 0; i < 8; ++i) {
            const double a = i * Pi / 4;
            f.push_back(S(Line(0, 0, E * std::cos(a), E * std::sin(a)), colours[i]));
        }
        return f;
    }
    case 18: // three rings
        return {S(Circle(0, 0, E), R), S(Circle(0, 0, E * 2 / 3), G), S(Circle(0, 0, E / 3), B)};
    default: // four-petal rose
        return {S(Curve(320,
                        [](double t) {
                            // r = E cos 2a goes negative on alternate quarters, which draws the
                            // opposite petals; 320 samples cover one full turn.
                            const double a = 2 * Pi * t, r = E * std::cos(2 * a);
                            return std::pair{r * std::cos(a), r * std::sin(a)};
                        }),
                  M)};
    }
}

// Point counts in table order, two per figure, used both as Layout's total and by
// TestPatternPointCount.
constexpr int TestPatternCounts[TestPatternCount] = {
    521, 1020, 516, 1015, 519, 1021, 512, 1018, 520, 1020, 522, 1022, 497, 996,  545, 1045, 515, 1018, 642, 1145,
    645, 1148, 627, 1130, 629, 1132, 628, 1131, 632, 1135, 634, 1137, 608, 1111, 656, 1159, 628, 1131, 624, 1127,
};

// A fully saturated, full-value colour at the hue; fmod folds 360 and above back into 0..360.
uint32_t Hue(double degrees) {
    return HSVToRGB(std::fmod(degrees, 360.0), 1.0, 1.0);
}

// Gives segment i of n the hue 360 i / n, so the colours run once round the wheel; a 96-segment
// circle steps 3.75 degrees per segment.
Stroke Rainbow(Path path) {
    Stroke s{std::move(path), {}};
    const size_t segments = s.vertices.size() - 1;
    for (size_t i = 0; i < segments; ++i)
        s.colours.push_back(Hue(360.0 * static_cast<double>(i) / static_cast<double>(segments)));
    return s;
}

constexpr uint32_t White32 = Rgb(255, 255, 255);

// A pattern frame's figure together with the exact point count Layout lays it out in.
struct PatternFigure {
    Figure figure;
    int count;
};

// PatternFrameTable only passes 0..10, so index 10 reaches the default grid. Strokes here carry
// full colour words.
PatternFigure PatternFigureOf(int index) {
    switch (index) {
    case 0: // colour wheel
        return {{Rainbow(Circle(0, 0, E))}, 600};
    case 1: { // grey steps
        Figure f;
        for (int i = 0; i < 8; ++i) {
            // Grey levels 31, 63, ... 255 on eight lines spaced 2E / 7.
            const uint32_t v = static_cast<uint32_t>(32 * i + 31);
            const double y = -E + i * (2 * E / 7);
            f.push_back(S(Line(-E, y, E, y), Rgb(v, v, v)));
        }
        return {f, 640};
    }
    case 2: // red, green and blue squares
        return {{S(Rectangle(-E, -E / 4, -E / 2, E / 4), Rgb(255, 0, 0)),
                 S(Rectangle(-E / 4, -E / 4, E / 4, E / 4), Rgb(0, 255, 0)),
                 S(Rectangle(E / 2, -E / 4, E, E / 4), Rgb(0, 0, 255))},
                600};
    case 3:
        return {{S(Circle(0, 0, E), White32)}, 500};
    case 4:
        return {{S(Rectangle(-E, -E, E, E), White32)}, 500};
    case 5: { // red to blue gradient line
        Stroke s{Curve(32, [](double t) { return std::pair{-E + 2 * E * t, 0.0}; }), {}};
        for (int i = 0; i < 32; ++i)
            s.colours.push_back(Rgb(static_cast<uint32_t>(255 - 8 * i), 0, static_cast<uint32_t>(8 * i + 7)));
        return {{s}, 400};
    }
    case 6: { // rainbow star
        Path p;
        for (int i = 0; i <= 5; ++i) {
            const double a = (-90.0 + 144.0 * i) * Pi / 180.0;
            p.emplace_back(E * std::cos(a), E * std::sin(a));
        }
        return {{Rainbow(p)}, 600};
    }
    case 7: // red, green and blue rings
        return {{S(Circle(0, 0, E), Rgb(255, 0, 0)), S(Circle(0, 0, E * 2 / 3), Rgb(0, 255, 0)),
                 S(Circle(0, 0, E / 3), Rgb(0, 0, 255))},
                800};
    case 8: // yellow and cyan cross
        return {{S(Line(-E, 0, E, 0), Rgb(255, 255, 0)), S(Line(0, -E, 0, E), Rgb(0, 255, 255))}, 400};
    case 9: // rainbow spiral
        return {{Rainbow(Curve(240,
                               [](double t) {
                                   const double a = 6 * Pi * t, r = E * (0.1 + 0.9 * t);
                                   return std::pair{r * std::cos(a), r * std::sin(a)};
                               }))},
                800};
    default: { // white grid
        Figure f;
        for (int i = 0; i < 3; ++i) {
            // Three lines each way, at -E, 0 and E.
            const double v = -E + i * E;
            f.push_back(S(Line(-E, v, E, v), White32));
            f.push_back(S(Line(v, -E, v, E), White32));
        }
        return {f, 600};
    }
    }
}

// Marks the frame final before its box is created, so the box carries the final type.
void AppendFinal(std::vector<std::unique_ptr<TBoxEx>>& list, TCadr& frame) {
    frame.Header().SetFrameType(TFrameParams::FrameFinal);
    list.push_back(frame.CreateBox());
}

} // namespace

// Linear search; the first matching entry wins.
uint32_t ColorOfCode(int16_t code) {
    for (const CodeColour& c : CodeColours)
        if (c.code == code)
            return c.colour;
    return OtherCodeColour;
}

// Entry i takes the code of band (i / 900) & 7: entry 899 is band 0 and entry 900 band 1, while
// entry 7200 wraps to band 0, so the 20 entries past the period repeat the first code.
void BuildPaletteColorTable(TColorTable& table, const TColorDescriptor& descriptor) {
    for (int i = 0; i < ColorTableEntries; ++i)
        table[static_cast<size_t>(i)] = ColorOfCode(descriptor[static_cast<size_t>((i / EntriesPerCode) & 7)]);
}

void BuildColorTables() {
    for (int t = 0; t < ColorTableCount; ++t)
        BuildPaletteColorTable(g_colorTables[static_cast<size_t>(t)], Descriptors[t]);
}

// Any t outside 0..21 falls back to table 0 instead of reading outside the array.
const TColorTable& BuiltInColorTable(int t) {
    return g_colorTables[static_cast<size_t>(t >= 0 && t < ColorTableCount ? t : 0)];
}

// 0 for an index outside 0..39.
int TestPatternPointCount(int index) {
    return index >= 0 && index < TestPatternCount ? TestPatternCounts[index] : 0;
}

// Out-of-range indices give an empty table.
std::vector<TPatternRec> TestPatternTable(int index) {
    if (index < 0 || index >= TestPatternCount)
        return {};
    // The patterns come in pairs: the same figure in about 500 and about 1000 points.
    const std::vector<LaidPoint> laid = Layout(TestFigure(index / 2), TestPatternCounts[index]);
    std::vector<TPatternRec> table;
    table.reserve(laid.size());
    for (const LaidPoint& p : laid)
        table.push_back(TPatternRec{p.x, p.y, static_cast<uint8_t>(p.colour & PatternWhite)});
    return table;
}

void BuildTestPatterns(std::vector<std::unique_ptr<TBoxEx>>& list) {
    list.clear();
    auto frame = std::make_unique<TCadr>();
    for (int i = 0; i < TestPatternCount; ++i) {
        frame->Clear();
        for (const TPatternRec& r : TestPatternTable(i)) {
            // Each set flag becomes a full 255 component in red-lowest order; no flag gives 0, a
            // blanked point.
            const int32_t colour =
                static_cast<int32_t>(Rgb(r.ColorFlags & PatternRed ? 255 : 0, r.ColorFlags & PatternGreen ? 255 : 0,
                                         r.ColorFlags & PatternBlue ? 255 : 0));
            // Z is always 0.
            frame->AddXYZC(r.X, r.Y, 0.0f, colour);
        }
        AppendFinal(list, *frame);
    }
}

// Empty for indices outside 0..10; otherwise the points keep the figure's full colour words, with
// 0 for blanked ones.
std::vector<TPatternFrameRec> PatternFrameTable(int index) {
    if (index < 0 || index >= PatternFrameCount)
        return {};
    const PatternFigure figure = PatternFigureOf(index);
    std::vector<TPatternFrameRec> table;
    for (const LaidPoint& p : Layout(figure.figure, figure.count))
        table.push_back(TPatternFrameRec{p.x, p.y, p.colour});
    return table;
}

void BuildPatternFrames(std::vector<std::unique_ptr<TBoxEx>>& list) {
    list.clear();
    auto frame = std::make_unique<TCadr>();
    for (int i = 0; i < PatternFrameCount; ++i) {
        frame->Clear();
        for (const TPatternFrameRec& r : PatternFrameTable(i))
            frame->AddXYZC(r.X, r.Y, 0.0f, static_cast<int32_t>(r.Color));
        AppendFinal(list, *frame);
    }
}

} // namespace core
