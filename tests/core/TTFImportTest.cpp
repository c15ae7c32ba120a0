/*
 * Unit tests for the TrueType outline converter. They cover the 16.16 fixed-point decoding, the
 * per-point builder that turns outline commands into coloured, marked points with y negated, and
 * the quadratic-spline sampler. They also cover the parser that walks a buffer of contours and
 * records, the cleaner that drops redundant moves and coinciding points, and the glyph conversion
 * that asks a font for an outline and then parses and cleans it. Most converter tests pass their
 * own settings from Densities, so sample counts follow fixed densities of 8 and 12, and outline
 * bytes come from OutlineWriter. The TtfSettings fixture saves and restores the program-wide
 * settings around the font dialog and ini load and save tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/PointsRT.h"
#include "core/TTFImportRT.h"
#include "platform/os/IniFile.h"
#include "tests/core/GlyphFixtures.h"
#include "tests/support/TestEnv.h"

namespace {

using core::OutlinePrimLine;
using core::OutlinePrimQSpline;
using core::TPointList;
using core::TTTFConverter;
using glyphtest::OutlineWriter;

// Colours the converter gives to straight-line points and to spline points; a blank move point
// carries colour 0.
constexpr int32_t White = TTTFConverter::LineColour;
constexpr int32_t Cyan = TTTFConverter::CurveColour;

// One expected point: position, colour, mark (0 for a blank move, 1 for a line, 2 for a curve,
// possibly with the corner bit added) and the low byte of the flags.
struct Expected {
    float x, y;
    int32_t colour;
    int32_t mark;
    uint8_t flag;
};

// The count is asserted first, so the loop never indexes past either vector. Every point must also
// lie in the z = 0 plane, and only the low byte of Flags is compared.
void ExpectPoints(const TPointList& list, const std::vector<Expected>& expected) {
    ASSERT_EQ(list.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const core::T3Point& p = *list.GetPoint(i);
        const Expected& e = expected[static_cast<size_t>(i)];
        EXPECT_FLOAT_EQ(p.X, e.x);
        EXPECT_FLOAT_EQ(p.Y, e.y);
        EXPECT_FLOAT_EQ(p.Z, 0.0f);
        EXPECT_EQ(p.Colour, e.colour);
        EXPECT_EQ(p.Mark, e.mark);
        EXPECT_EQ(p.Flags & 0xFF, e.flag);
    }
}

// A settings copy for converters under test, so no test depends on the program-wide values.
core::TTtfImportSettings Densities(float spline, float line) {
    core::TTtfImportSettings s;
    s.SplineDens = spline;
    s.LineDens = line;
    return s;
}

// Signed 16.16 fixed point: the high half is a signed whole part and the low half a fraction of
// 65536. 0xFFFF4000 is whole −1 plus 0x4000 / 65536 = 0.25, giving −0.75; 0x80000000 is the most
// negative whole, −32768.
TEST(TtfFixedPoint, ConvertsSignedWholeAndFraction) {
    const struct {
        uint32_t raw;
        float value;
    } cases[] = {
        {0xFFFF4000u, -0.75f}, {0x00010000u, 1.0f},     {0x00008000u, 0.5f},
        {0x00000000u, 0.0f},   {0x7FFF0000u, 32767.0f}, {0x80000000u, -32768.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_FLOAT_EQ(core::FixedToFloat(static_cast<int32_t>(c.raw)), c.value);
    }
}

// Y is negated on the way in, so (5, 7) becomes (5, −7). A move while the last point is already
// blank adds nothing, which is why (9, 9) never appears; the later move after a curve point does
// add a blank point.
TEST(TtfOutlinePoints, StartsWithBlankMoveAndSkipsRepeatedMoves) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    TPointList list;
    conv.AddOutlinePoint(list, core::OutlineCurve, 5, 7); // the first point is a move whatever its kind
    conv.AddOutlinePoint(list, core::OutlineMove, 9, 9);  // already standing on a blank point
    conv.AddOutlinePoint(list, core::OutlineCurve, 5, 10);
    conv.AddOutlinePoint(list, core::OutlineMove, 0, 0);
    ExpectPoints(list, {{5, -7, 0, 0, 0}, {5, -10, Cyan, 2, 0}, {0, 0, 0, 0, 0}});
}

TEST(TtfOutlinePoints, LineFlagFollowsLengthOverLineDensity) {
    const auto settings = Densities(8, 12);
    const struct {
        float length;
        uint8_t flag;
    } cases[] = {{50, 4},           {5, 2},   {0, 2},    {30, 2} /* 2.5 rounds to even */,
                 {42, 4} /* 3.5 */, {200, 8}, {89.6f, 8} /* 90 / 12 */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        TTTFConverter conv(settings);
        TPointList list;
        conv.AddOutlinePoint(list, core::OutlineMove, 0, 0);
        conv.AddOutlinePoint(list, core::OutlineLine, c.length, 0);
        ExpectPoints(list, {{0, 0, 0, 0, 0}, {c.length, 0, White, 1, c.flag}});
    }
}

// Every x differs, so no point is skipped as a repeat; once MaxOutlinePoints points are stored,
// the ten extra calls add nothing.
TEST(TtfOutlinePoints, StopsAtTheFrameLimit) {
    TTTFConverter conv;
    TPointList list;
    for (int i = 0; i < TTTFConverter::MaxOutlinePoints + 10; ++i)
        conv.AddOutlinePoint(list, core::OutlineCurve, static_cast<float>(i), 0);
    EXPECT_EQ(list.Count(), TTTFConverter::MaxOutlinePoints);
}

// A segment adds its step count plus one points, with the steps taken as length over SplineDens
// and held between 2 and 10. So 40 / 8 = 5 steps gives 6 points, 4 / 8 is raised to 2 steps for 3
// points, and 200 / 8 = 25 is cut to 10 steps for 11 points.
TEST(TtfSpline, SampleCountFollowsSegmentLength) {
    const auto settings = Densities(8, 12);
    const struct {
        float length;
        int points;
    } cases[] = {{4, 3}, {200, 11}, {40, 6}, {0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        TTTFConverter conv(settings);
        TPointList list;
        conv.AddOutlinePoint(list, core::OutlineMove, 0, 0);
        // A straight quadratic: its length is the distance of its ends.
        conv.AddSplineSegment(list, 0, 0, c.length / 2, 0, c.length, 0);
        // The initial move is not counted, and the last sample must land exactly on the segment's
        // end.
        EXPECT_EQ(list.Count() - 1, c.points);
        EXPECT_FLOAT_EQ(list.LastPoint()->X, c.length);
    }
}

TEST(TtfSpline, SamplesLieOnTheCurve) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    TPointList list;
    conv.AddOutlinePoint(list, core::OutlineMove, 0, 0);
    conv.AddSplineSegment(list, 0, 0, 0, 100, 50, 100);
    // One blank move plus 11 samples means the 10-step cap applies; index 1 is t = 0 and index 6
    // is t = 0.5, so y = 100 / 2 + 100 / 4 = 75, stored as −75.
    ASSERT_EQ(list.Count(), 1 + 11);
    // B(0.5) = P0 / 4 + P1 / 2 + P2 / 4
    EXPECT_FLOAT_EQ(list.GetPoint(6)->X, 12.5f);
    EXPECT_FLOAT_EQ(list.GetPoint(6)->Y, -75.0f);
    EXPECT_EQ(list.GetPoint(6)->Colour, Cyan);
}

// The rectangle's sides alternate 100 and 50 long, so flags alternate 8 (100 / 12) and 4 (50 /
// 12). The last point returns to (0, 0), closing the contour with a line.
TEST(TtfParse, LineContourIsClosedOnItsStart) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    TPointList list;
    const auto bytes = glyphtest::RectangleOutline(100, 50);
    conv.ParseOutline(bytes, list);
    ExpectPoints(
        list,
        {{0, 0, 0, 0, 0}, {100, 0, White, 1, 8}, {100, -50, White, 1, 4}, {0, -50, White, 1, 8}, {0, 0, White, 1, 4}});
}

// Two off-curve controls in one spline record imply an on-curve point at their midpoint. The
// record therefore yields two quadratic segments: (0,0)-(0,100)-(50,100) and
// (50,100)-(100,100)-(100,0).
TEST(TtfParse, ThreePointSplinePassesThroughTheMidpointOfItsControls) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    TPointList list;
    const auto bytes =
        OutlineWriter().Contour(0, 0).Record(OutlinePrimQSpline, {{0, 100}, {100, 100}, {100, 0}}).Bytes();
    conv.ParseOutline(bytes, list);
    // Blank start, the start again as a curve point, two segments of 11 samples, the closing line point.
    ASSERT_EQ(list.Count(), 25);
    EXPECT_EQ(list.GetPoint(1)->Mark, core::OutlineCurve);
    EXPECT_FLOAT_EQ(list.GetPoint(12)->X, 50.0f); // end of the first segment: the controls' midpoint
    EXPECT_FLOAT_EQ(list.GetPoint(12)->Y, -100.0f);
    EXPECT_FLOAT_EQ(list.GetPoint(23)->X, 100.0f); // the record's end point
    EXPECT_FLOAT_EQ(list.GetPoint(23)->Y, 0.0f);
    EXPECT_EQ(list.GetPoint(24)->Mark, core::OutlineLine);
    EXPECT_FLOAT_EQ(list.GetPoint(24)->X, 0.0f);

    TTTFConverter::CleanOutline(list);
    // The repeated start and the repeated segment join are gone; the closing line point is a corner.
    ASSERT_EQ(list.Count(), 23);
    EXPECT_EQ(list.LastPoint()->Mark, core::OutlineLine | core::OutlineCornerBit);
}

// A spline record's first segment begins where the previous record ended, here the line's end (10,
// 0). Index 2 is that point repeated as a curve point, after the blank start and the line point.
TEST(TtfParse, SplineAfterLinesStartsAtTheLastPoint) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    TPointList list;
    const auto bytes = OutlineWriter()
                           .Contour(0, 0)
                           .Record(OutlinePrimLine, {{10, 0}})
                           .Record(OutlinePrimQSpline, {{10, 2}, {12, 2}})
                           .Bytes();
    conv.ParseOutline(bytes, list);
    ASSERT_GE(list.Count(), 4);
    EXPECT_FLOAT_EQ(list.GetPoint(2)->X, 10.0f); // the spline's start repeats the line's end
    EXPECT_FLOAT_EQ(list.GetPoint(2)->Y, 0.0f);
    EXPECT_EQ(list.GetPoint(2)->Mark, core::OutlineCurve);
}

// A record of unknown primitive type (3 here) adds no points, but parsing goes on with the next
// record and the next contour. Each contour still gets its blank start and closing line, with
// flags 36 / 12 = 3 and 24 / 12 = 2.
TEST(TtfParse, UnknownPrimitiveIsPassedOver) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    TPointList list;
    const auto bytes = OutlineWriter()
                           .Contour(0, 0)
                           .Record(3, {{10, 10}, {20, 20}})
                           .Record(OutlinePrimLine, {{36, 0}})
                           .Contour(100, 0)
                           .Record(OutlinePrimLine, {{100, 24}})
                           .Bytes();
    conv.ParseOutline(bytes, list);
    ExpectPoints(list, {{0, 0, 0, 0, 0},
                        {36, 0, White, 1, 3},
                        {0, 0, White, 1, 3},
                        {100, 0, 0, 0, 0},
                        {100, -24, White, 1, 2},
                        {100, 0, White, 1, 2}});
}

// Overwrites four bytes at an offset with the value written least significant byte first; offset 0
// holds the first contour's size.
std::vector<uint8_t> WithU32(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

// Appends bytes inside the first contour.
std::vector<uint8_t> WithTail(std::vector<uint8_t> bytes, const std::vector<uint8_t>& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // Rewriting the size at offset 0 to the new total makes the tail count as part of the contour
    // rather than lying after it.
    return WithU32(bytes, 0, static_cast<uint32_t>(bytes.size()));
}

// Each case is a malformed or truncated buffer: the parser must read only inside it, never pass
// the frame limit, and give the fixed counts where one is listed.
TEST(TtfParse, HostileCountsStayInsideTheOutline) {
    const auto rectangle = glyphtest::RectangleOutline(100, 50);
    std::vector<uint8_t> garbage(4096);
    uint32_t seed = 12345;
    for (auto& b : garbage) {
        // A fixed linear congruential sequence, so the noise bytes are the same on every run.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // A contour header takes 16 bytes, a record header 4 and a point 8 (as the size sum further
    // down shows). So a size of 24 ends the contour inside a two-point record that needs 16 + 4 +
    // 16 = 36, and 10 bytes cannot hold even the contour header.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int points; // -1: any count up to the frame limit
    } cases[] = {
        {"point count beyond the outline",
         OutlineWriter().Contour(0, 0).RecordClaiming(OutlinePrimLine, 1000, {{10, 0}}).Bytes(), 2},
        {"record beyond its contour",
         WithU32(OutlineWriter().Contour(0, 0).Record(OutlinePrimLine, {{10, 0}, {20, 0}}).Bytes(), 0, 24), 2},
        {"contour size beyond the outline", WithU32(rectangle, 0, 0xFFFFFFFFu), 5},
        {"contour without records", OutlineWriter().Contour(0, 0).Bytes(), 2},
        {"record header cut short", WithTail(OutlineWriter().Contour(0, 0).Bytes(), {1, 0}), 2},
        {"header cut short", std::vector<uint8_t>(rectangle.begin(), rectangle.begin() + 10), 0},
        {"contour size zero", WithU32(rectangle, 0, 0), -1},
        {"empty", {}, 0},
        {"noise", garbage, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTTFConverter conv;
        TPointList list;
        conv.ParseOutline(c.bytes, list);
        if (c.points >= 0) {
            EXPECT_EQ(list.Count(), c.points);
        }
        EXPECT_LE(list.Count(), TTTFConverter::MaxOutlinePoints);
    }
}

// Builds a list of (x, y, mark) points, blank where the mark is 0.
void Fill(TPointList& list, const std::vector<std::tuple<float, float, int>>& points) {
    for (const auto& [x, y, mark] : points)
        list.AddXY(x, y, mark == 0 ? 0 : White, mark, 0);
}

std::vector<int> Marks(const TPointList& list) {
    std::vector<int> marks;
    for (int i = 0; i < list.Count(); ++i)
        marks.push_back(list.GetPoint(i)->Mark);
    return marks;
}

// Cleaning drops trailing blank moves and the earlier of two moves in a row, and merges points
// less than a tenth apart. A line point outlives a coinciding curve point whichever comes first,
// equal marks keep the later point, and points a tenth apart both stay. Surviving line points gain
// the corner bit, curve points keep mark 2, and a list of only moves ends empty.
TEST(TtfClean, DropsRedundantMovesAndCoincidingPoints) {
    constexpr int C = core::OutlineLine | core::OutlineCornerBit;
    const struct {
        const char* what;
        std::vector<std::tuple<float, float, int>> points;
        std::vector<int> marks;
        std::vector<float> xs;
    } cases[] = {
        {"trailing moves", {{0, 0, 0}, {5, 0, 1}, {9, 0, 0}, {8, 0, 0}}, {0, C}, {0, 5}},
        {"first of two moves", {{0, 0, 0}, {1, 0, 0}, {5, 0, 1}}, {0, C}, {1, 5}},
        {"curve before line", {{0, 0, 0}, {5, 0, 1}, {9, 0, 2}, {9.05f, 0, 1}}, {0, C, C}, {0, 5, 9.05f}},
        {"curve after line", {{0, 0, 0}, {5, 0, 1}, {9, 0, 1}, {9, 0.05f, 2}}, {0, C, C}, {0, 5, 9}},
        {"equal marks keep the later", {{0, 0, 0}, {5, 0, 2}, {9, 0, 2}, {9.09f, 0, 2}}, {0, 2, 2}, {0, 5, 9.09f}},
        {"apart by a tenth", {{0, 0, 0}, {5, 0, 2}, {9, 0, 2}, {9.1f, 0, 2}}, {0, 2, 2, 2}, {0, 5, 9, 9.1f}},
        {"runs of three", {{0, 0, 0}, {5, 0, 1}, {9, 0, 1}, {9, 0, 2}, {9, 0, 2}}, {0, C, C}, {0, 5, 9}},
        {"only moves", {{0, 0, 0}, {1, 0, 0}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPointList list;
        Fill(list, c.points);
        list.GetPoint(0)->Selected = 1; // the selection is cleared first
        TTTFConverter::CleanOutline(list);
        EXPECT_EQ(Marks(list), c.marks);
        std::vector<float> xs;
        for (int i = 0; i < list.Count(); ++i)
            xs.push_back(list.GetPoint(i)->X);
        EXPECT_EQ(xs, c.xs);
    }
}

// A font stub that records whether the converter reports itself busy during the outline request
// and always sets CellIncX to 77. It copies the outline only when the buffer can take all of it
// but returns the full size either way, so a short buffer shows as a size larger than the buffer.
class RecordingFont final : public core::TGlyphFont {
public:
    RecordingFont(TTTFConverter& conv, std::vector<uint8_t> outline) : m_conv(conv), m_outline(std::move(outline)) {}
    std::string FaceName() const override { return "Test"; }
    uint32_t GetGlyphOutline(uint16_t, core::TGlyphMetrics& metrics, std::span<uint8_t> buffer) override {
        busySeen = busySeen || m_conv.Busy();
        metrics.CellIncX = 77;
        if (buffer.size() >= m_outline.size() && !m_outline.empty())
            std::copy(m_outline.begin(), m_outline.end(), buffer.begin());
        return static_cast<uint32_t>(m_outline.size());
    }
    bool busySeen = false;

private:
    TTTFConverter& m_conv;
    std::vector<uint8_t> m_outline;
};

// A single line record of the given number of points, zigzagging in x while y climbs; at 8 bytes a
// point, its size grows exactly with the count.
std::vector<uint8_t> LongLineOutline(int points) {
    std::vector<glyphtest::XY> line;
    for (int i = 0; i < points; ++i)
        line.push_back({static_cast<float>(i % 2 ? i : -i), static_cast<float>(i)});
    return OutlineWriter().Contour(0, 0).Record(OutlinePrimLine, line).Bytes();
}

// ConvertGlyph empties the list, reports busy while the font is asked, and passes the font's
// metrics back. It then parses and cleans, which is why each line point ends with the corner bit
// while keeping its parsed flag.
TEST(TtfConvertGlyph, CleansTheParsedOutlineAndReturnsMetrics) {
    const auto settings = Densities(8, 12);
    TTTFConverter conv(settings);
    RecordingFont font(conv, glyphtest::RectangleOutline(100, 50));
    TPointList list;
    list.AddXY(1, 1, 0, 0, 0); // emptied first
    core::TGlyphMetrics metrics;
    conv.ConvertGlyph(&font, 'A', metrics, list);
    EXPECT_EQ(metrics.CellIncX, 77);
    EXPECT_TRUE(font.busySeen);
    EXPECT_FALSE(conv.Busy());
    constexpr int C = core::OutlineLine | core::OutlineCornerBit;
    ExpectPoints(
        list,
        {{0, 0, 0, 0, 0}, {100, 0, White, C, 8}, {100, -50, White, C, 4}, {0, -50, White, C, 8}, {0, 0, White, C, 4}});
}

// A zero size, a size over the buffer, a null font and a font whose call throws all leave the list
// empty. The largest outline that fits gives its 8189 points plus the blank start and the closing
// point, and the metrics still come back when the outline is refused.
TEST(TtfConvertGlyph, EmptyRefusedOrFailingGlyphsGiveAnEmptyList) {
    // 16 + 4 + 8189 x 8 = 65532 bytes fit the buffer; 8190 points do not.
    const struct {
        const char* what;
        std::vector<uint8_t> outline;
        int points;
    } cases[] = {
        {"no outline", {}, 0},
        {"outline beyond the buffer", LongLineOutline(8190), 0},
        {"largest outline", LongLineOutline(8189), 8191},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTTFConverter conv;
        RecordingFont font(conv, c.outline);
        TPointList list;
        list.AddXY(1, 1, 0, 0, 0);
        core::TGlyphMetrics metrics;
        conv.ConvertGlyph(&font, 'A', metrics, list);
        EXPECT_EQ(list.Count(), c.points);
        EXPECT_EQ(metrics.CellIncX, 77);
    }

    TTTFConverter conv;
    TPointList list;
    list.AddXY(1, 1, 0, 0, 0);
    core::TGlyphMetrics metrics;
    conv.ConvertGlyph(nullptr, 'A', metrics, list);
    EXPECT_EQ(list.Count(), 0);

    glyphtest::FakeGlyphFont failing(std::make_shared<glyphtest::GlyphTable>(), "Test", nullptr);
    list.AddXY(1, 1, 0, 0, 0);
    // After the exception, the converter must no longer report busy, and the point added just
    // before is gone.
    conv.ConvertGlyph(&failing, glyphtest::FakeGlyphFont::ThrowingCode, metrics, list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(conv.Busy());
}

// The converter reads SplineDens from the settings object it was given at each call. Raising the
// value to 100 after construction therefore lowers the next conversion's sample count.
TEST(TtfConvertGlyph, ReadsTheDensitiesAtEveryConversion) {
    core::TTtfImportSettings settings = Densities(8, 12);
    TTTFConverter conv(settings);
    RecordingFont font(conv, OutlineWriter().Contour(0, 0).Record(OutlinePrimQSpline, {{0, 100}, {100, 100}}).Bytes());
    TPointList list;
    core::TGlyphMetrics metrics;
    conv.ConvertGlyph(&font, 'A', metrics, list);
    const int fine = list.Count();
    settings.SplineDens = 100;
    conv.ConvertGlyph(&font, 'A', metrics, list);
    EXPECT_LT(list.Count(), fine);
}

// Saves the program-wide settings and sets up the import unit before each test. Afterwards it
// restores the settings before finalizing the unit, so no test's changes reach the next.
class TtfSettings : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = core::TtfImportSettings;
        core::InitTtfImportUnit();
    }
    void TearDown() override {
        core::TtfImportSettings = m_saved;
        core::FinalizeTtfImportUnit();
    }

private:
    core::TTtfImportSettings m_saved;
};

// The stored size and height agree with height = −round(size × 96 / 72): 128 gives −171 and 14
// gives −19, and SetSize rewrites Height to match.
TEST_F(TtfSettings, FontDialogStartsAsStored) {
    core::TFontDialogState* fd = core::ImpFD();
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->Name, "Verdana");
    EXPECT_EQ(fd->Height, -171);
    EXPECT_EQ(fd->Size(), 128);
    EXPECT_EQ(fd->Color, 0x808000u);
    EXPECT_EQ(fd->CharSet, 0);
    EXPECT_EQ(fd->Style, core::FontStyleNone);
    EXPECT_EQ(fd->MinFontSize, 256);
    EXPECT_EQ(fd->MaxFontSize, 64);
    EXPECT_EQ(fd->Options, 6u);
    fd->SetSize(14);
    EXPECT_EQ(fd->Height, -19);
    EXPECT_EQ(fd->Size(), 14);
    fd->SetSize(128);
    EXPECT_EQ(fd->Height, -171);
}

// Floating settings are written as whole thousandths (6.5 → 6500, 0.96 → 960) and booleans as 0 or
// 1, under a [TTFImport] section together with the dialog's font name.
TEST_F(TtfSettings, SaveWritesThousandthsAndLoadReadsThemBack) {
    const std::string file = support::TempDir() + "/ttfimport.ini";
    core::TtfImportSettings.SplineDens = 6.5f;
    core::TtfImportSettings.RemOnline = true;
    core::ImpFD()->Name = "DejaVu Sans";
    {
        os::TIniFile ini(file);
        core::SaveTtfImportSettings(ini);
    }
    // Reads the whole file back as text once the ini object above has gone out of scope.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* line : {"[TTFImport]", "cffSplineDens=6500", "cffLineDens=12000", "cffRemDist=960",
                             "cffOptiMode=1", "cffOverLapVis=4", "cffOverLapBlank=2", "cffCornerNum=4",
                             "cffUseLineDens=1", "cffRemOnline=1", "FontName=DejaVu Sans"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;

    // Resetting to defaults and to the stored font name first means every value checked below can
    // only have come from the file.
    core::TtfImportSettings = core::TTtfImportSettings{};
    core::ImpFD()->Name = "Verdana";
    os::TIniFile ini(file);
    core::LoadTtfImportSettings(ini);
    EXPECT_FLOAT_EQ(core::TtfImportSettings.SplineDens, 6.5f);
    EXPECT_FLOAT_EQ(core::TtfImportSettings.RemDist, 0.96f);
    EXPECT_TRUE(core::TtfImportSettings.RemOnline);
    EXPECT_EQ(core::ImpFD()->Name, "DejaVu Sans");
}

// Loading from an ini that lacks the section changes neither the settings nor the font name, so
// each still equals a freshly built default.
TEST_F(TtfSettings, MissingSectionKeepsTheDefaults) {
    os::TIniFile ini(support::TempDir() + "/empty.ini");
    core::LoadTtfImportSettings(ini);
    const core::TTtfImportSettings defaults;
    EXPECT_FLOAT_EQ(core::TtfImportSettings.SplineDens, defaults.SplineDens);
    EXPECT_FLOAT_EQ(core::TtfImportSettings.LineDens, defaults.LineDens);
    EXPECT_EQ(core::TtfImportSettings.CornerNum, defaults.CornerNum);
    EXPECT_TRUE(core::TtfImportSettings.UseLineDens);
    EXPECT_EQ(core::ImpFD()->Name, "Verdana");
}

} // namespace
