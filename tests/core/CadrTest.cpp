/*
 * Unit tests for the frame type TCadr and its header TFrameParams. Each test builds fresh frames
 * with the fixture's FrameOf and Pt helpers or with AddPoint and AddXYZC, runs one operation, and
 * checks counts, point fields, colours or drawn pixels, so no state passes between tests. Point()
 * is indexed from 1 up to Count(), which the loops over the frame rely on. The cases cover
 * encoding choice, the MaxCadrPoints limit, appending and point-list conversion, deep copies,
 * transforms, line and dwell generation, clipping, colour operations, INI round trips of the
 * header, and bitmap drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/AbsRT.h"
#include "core/CadrRT.h"
#include "core/FrameParams.h"
#include "core/PointsRT.h"
#include "core/SystemRT.h"
#include "platform/os/IniFile.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

using namespace core;
using frametest::FrameOf;
using frametest::Pt;

namespace {

// An empty subclass, so every test here runs with FrameUnitTest's setup under the Cadr suite name.
class Cadr : public frametest::FrameUnitTest {};

// Colours are packed integers. Colour 0 is what the line, clip and dwell tests expect on blanked
// points, and the colour tests show that 0 and 1 are left untouched by scaling.
constexpr int32_t Red = 0x0000FF, White = 0xFFFFFF;

// Flat16 is expected while every coordinate rounds into a signed 16-bit value and Z is flat at
// zero. A Z span of 0.01 or a Z of 0.4 still counts as flat, while a span of 0.02 or a flat Z of
// 100 needs Full16. 32767.6 rounds to 32768, which exceeds 16 bits and gives Full32, while
// -32768.4 rounds to -32768 and still fits. NaN is packed as 0, but infinity forces Full32.
TEST_F(Cadr, ChoosesEncodingByRangeAndZ) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        std::vector<TPointRec> points;
        int encoding;
    } rows[] = {
        {"empty", {}, EncodingFlat16},
        {"flat at zero", {Pt(-100, 5, 0, Red), Pt(32767, -32768, 0, 0)}, EncodingFlat16},
        {"z spans exactly 0.01 near zero", {Pt(0, 0, 0, Red), Pt(1, 1, 0.01f, Red)}, EncodingFlat16},
        {"flat z rounding to zero", {Pt(0, 0, 0.4f, Red), Pt(1, 1, 0.4f, Red)}, EncodingFlat16},
        {"flat non-zero z keeps z", {Pt(0, 0, 100, Red), Pt(1, 1, 100, Red)}, EncodingFull16},
        {"z varies", {Pt(0, 0, 0, Red), Pt(1, 1, 0.02f, Red)}, EncodingFull16},
        {"x rounds to 32768", {Pt(32767.6f, 0, 0, Red)}, EncodingFull32},
        {"x rounds to -32768", {Pt(-32768.4f, 0, 0, Red)}, EncodingFlat16},
        {"z beyond 16 bits", {Pt(0, 0, -40000, Red)}, EncodingFull32},
        {"NaN packs as zero", {Pt(nan, 0, 0, Red)}, EncodingFlat16},
        {"infinity", {Pt(std::numeric_limits<float>::infinity(), 0, 0, Red)}, EncodingFull32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh frame for each row keeps the points of earlier rows out of the count.
        auto frame = std::make_unique<TCadr>();
        for (const TPointRec& p : row.points)
            frame->AddPoint(p);
        EXPECT_EQ(frame->ChooseEncoding(), row.encoding);
    }
}

// An empty frame must report neutral values rather than read a point that does not exist.
TEST_F(Cadr, EmptyFrameReportsZeros) {
    auto frame = std::make_unique<TCadr>();
    const TExtents e = frame->GetExtents();
    EXPECT_EQ(e.MinX, 0.0f);
    EXPECT_EQ(e.MaxZ, 0.0f);
    EXPECT_EQ(frame->GetLastPoint(), TPointRec{});
    EXPECT_FALSE(frame->IsOutOfRange());
    Vector min, max;
    frame->GetBounds(min, max);
    // GetBounds fills whole Vectors, so W is checked as well as the coordinates.
    EXPECT_EQ(min.W, 1.0f);
    EXPECT_EQ(max.X, 0.0f);
}

// The loop fills the frame exactly. The last X is MaxCadrPoints - 1, and seeing 8191 there means
// the limit is 8192.
TEST_F(Cadr, RefusesPointsBeyondCapacity) {
    auto frame = std::make_unique<TCadr>();
    for (int i = 0; i < MaxCadrPoints; ++i)
        ASSERT_TRUE(frame->AddPoint(Pt(static_cast<float>(i), 0, 0, Red)));
    // AddPoint reports the refusal through its return value, while AddXYZC is silently dropped, as
    // the unchanged count and last X show.
    EXPECT_FALSE(frame->AddPoint(Pt(1, 1, 1, Red)));
    frame->AddXYZC(5, 5, 5, Red);
    EXPECT_EQ(frame->Count(), MaxCadrPoints);
    EXPECT_EQ(frame->GetLastPoint().X, 8191.0f);
}

// Base holds 8000 points, so 192 slots remain. The first is a blanked copy of other's first point
// (X 1, colour 0), and other's points then follow from 8002 with X 1 up to 191 at 8192. The
// remaining 109 points are dropped.
TEST_F(Cadr, AppendCadrBlanksTheJumpAndStopsAtCapacity) {
    auto base = std::make_unique<TCadr>();
    for (int i = 0; i < 8000; ++i)
        base->AddXYZC(0, 0, 0, Red);
    auto other = std::make_unique<TCadr>();
    for (int i = 0; i < 300; ++i)
        other->AddXYZC(static_cast<float>(i + 1), 7, 0, White);

    base->AppendCadr(*other);
    ASSERT_EQ(base->Count(), MaxCadrPoints);
    EXPECT_EQ(base->Point(8001).Color, 0);
    EXPECT_EQ(base->Point(8001).X, 1.0f);
    EXPECT_EQ(base->Point(8002).Color, White);
    EXPECT_EQ(base->Point(8192).X, 191.0f);

    // A blanked first point needs no extra lead point.
    auto small = FrameOf({Pt(1, 1, 0, Red)});
    auto dark = FrameOf({Pt(9, 9, 0, 0), Pt(10, 10, 0, Red)});
    small->AppendCadr(*dark);
    EXPECT_EQ(small->Count(), 3);
}

// 9000 source points are more than MaxCadrPoints, so the conversions must truncate.
TEST_F(Cadr, PointListConversionsKeepFlagsAndLimits) {
    TPointList list;
    for (int i = 0; i < 9000; ++i)
        list.AddXYZ(static_cast<float>(i), 2, 3, Red, 0x00030201);
    list.Header.SetScanRate(55);

    auto frame = std::make_unique<TCadr>();
    frame->LoadFromPointList(list);
    EXPECT_EQ(frame->Count(), MaxCadrPoints);
    EXPECT_EQ(frame->Header().ScanRate(), 55);
    // The packed flags 0x00030201 split bytewise: the low byte gives FlagA 1, the next gives FlagB
    // 2, and the third gives Flags 3.
    EXPECT_EQ(frame->Point(1).FlagA, 1);
    EXPECT_EQ(frame->Point(1).FlagB, 2);
    EXPECT_EQ(frame->Point(1).Flags, 3);

    auto appended = std::make_unique<TCadr>();
    appended->AppendPointList(list);
    // Appending to an empty frame stops one point short of the limit, unlike LoadFromPointList.
    EXPECT_EQ(appended->Count(), MaxCadrPoints - 1);

    TPointList back;
    frame->ToPointList(back);
    ASSERT_EQ(back.Count(), MaxCadrPoints);
    EXPECT_EQ(back.GetPoint(10)->X, 10.0f);
    // ToPointList packs the three flag bytes back into the original value.
    EXPECT_EQ(back.GetPoint(10)->Flags, 0x00030201u);
    EXPECT_EQ(back.Header.ScanRate(), 55);
}

// CopyTo must duplicate the abstract and the extra block rather than share them.
TEST_F(Cadr, CopyToClonesAbstractAndExtraBlock) {
    auto frame = FrameOf({Pt(1, 2, 3, Red), Pt(4, 5, 6, 0)});
    frame->Header().SetScanPPS(12345);
    auto abstract = std::make_unique<TKRAbs>();
    abstract->SetColorIncrement(77);
    frame->SetAbstract(std::move(abstract));
    auto extra = std::make_unique<TExtraBlock>();
    (*extra)[100] = 0xAB;
    frame->SetExtraBlock(std::move(extra));

    auto copy = std::make_unique<TCadr>();
    // The copy already has an empty extra block, so the check shows it is overwritten with the
    // source's contents.
    copy->SetExtraBlock(std::make_unique<TExtraBlock>());
    frame->CopyTo(*copy);
    EXPECT_EQ(copy->Count(), 2);
    EXPECT_EQ(copy->Point(2), frame->Point(2));
    EXPECT_EQ(copy->Header(), frame->Header());
    ASSERT_NE(copy->Abstract(), nullptr);
    // A different pointer with the same ColorIncrement shows the abstract is a separate object.
    EXPECT_NE(copy->Abstract(), frame->Abstract());
    EXPECT_EQ(copy->Abstract()->ColorIncrement(), 77);
    ASSERT_NE(copy->ExtraBlock(), nullptr);
    EXPECT_EQ((*copy->ExtraBlock())[100], 0xAB);

    // Clear drops both owned blocks and resets the header, not just the points.
    copy->Clear();
    EXPECT_EQ(copy->Abstract(), nullptr);
    EXPECT_EQ(copy->ExtraBlock(), nullptr);
    EXPECT_EQ(copy->Header(), DefaultFrameParams());
}

// The range 2..99 runs past the three points, so the end is limited to Count(), and point 1 is
// left alone.
TEST_F(Cadr, TransformPointsDividesUnlessTheFourthRowGivesOneOrZero) {
    auto frame = FrameOf({Pt(10, 20, 0, Red), Pt(10, 20, -1200, Red), Pt(10, 20, 30, Red)});
    frame->TransformPoints(PerspectiveMatrix(1200), 2, 99);
    EXPECT_EQ(frame->Point(1).X, 10.0f); // before first
    // Point (10, 20, -1200) under PerspectiveMatrix(1200) comes out at half size, (5, 10), so the
    // coordinates are divided by 2.
    EXPECT_FLOAT_EQ(frame->Point(2).X, 5.0f);
    EXPECT_FLOAT_EQ(frame->Point(2).Y, 10.0f);

    // A point on the viewer's plane stays finite.
    auto plane = FrameOf({Pt(10, 20, 2, Red)});
    // With Z 2 and a term of -0.5, the division is skipped and X keeps its value of 10 instead of
    // becoming infinite.
    plane->TransformPoints(PerspectiveTerm(-0.5f), 1, 1);
    EXPECT_TRUE(std::isfinite(plane->Point(1).X));
    EXPECT_EQ(plane->Point(1).X, 10.0f);

    auto moved = FrameOf({Pt(1, 2, 3, Red, 1, 2, 3)});
    moved->TransformPoints(TranslateMatrix(10, 20, 30), 1, 1);
    // Translation adds (10, 20, 30) and leaves the colour and the three flag values unchanged.
    EXPECT_EQ(moved->Point(1), Pt(11, 22, 33, Red, 1, 2, 3));
}

TEST_F(Cadr, LineGeneratorsAddBlankedPoints) {
    // From carries flags 9, 9, 9 and to is 1000 units away along X, so a step of 100 gives 9
    // interior points.
    const TPointRec from = Pt(0, 0, 0, Red, 9, 9, 9), to = Pt(1000, 0, 0, White);
    struct Row {
        const char* name;
        std::function<void(TCadr&)> add;
        int count;
    } rows[] = {
        {"by step", [&](TCadr& f) { f.AddLineByStep(from, to, Easing::Linear, 100, 2, 3); }, 3 + 9 + 2},
        {"by step 0", [&](TCadr& f) { f.AddLineByStep(from, to, Easing::Linear, 0, 2, 3); }, 3 + 2},
        {"by negative step", [&](TCadr& f) { f.AddLineByStep(from, to, Easing::Sine, -100, 1, 1); }, 2},
        {"by count", [&](TCadr& f) { f.AddLineByCount(from, to, Easing::Linear, 20, 2, 3); }, 3 + 14 + 2},
        {"by count below ends", [&](TCadr& f) { f.AddLineByCount(from, to, Easing::Linear, 2, 2, 3); }, 5},
        {"fill stretched", [&](TCadr& f) { f.AddLineFill(from, to, Easing::Linear, 50, 100, 2, 3); }, 50},
        {"fill by step", [&](TCadr& f) { f.AddLineFill(from, to, Easing::Linear, 5, 100, 2, 3); }, 3 + 9 + 2},
        {"fill with step 0", [&](TCadr& f) { f.AddLineFill(from, to, Easing::Linear, 10, 0, 1, 1); }, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = std::make_unique<TCadr>();
        row.add(*frame);
        ASSERT_EQ(frame->Count(), row.count);
        // Every generated point must be blanked, finite and between the two end X values, whatever
        // the easing or count.
        for (int i = 1; i <= frame->Count(); ++i) {
            EXPECT_EQ(frame->Point(i).Color, 0);
            EXPECT_TRUE(std::isfinite(frame->Point(i).X));
            EXPECT_GE(frame->Point(i).X, 0.0f);
            EXPECT_LE(frame->Point(i).X, 1000.0f);
        }
        EXPECT_EQ(frame->Point(1).FlagA, 9); // the copies of from keep their flags
    }
}

TEST_F(Cadr, LineGeneratorsEaseAndRefuseNearCapacity) {
    auto frame = std::make_unique<TCadr>();
    // With Sine easing and a count of 4, the three interior points follow (sin(t) + 1) / 2. Point
    // 1 sits near 146.4 (sin(-pi/4) = -0.707), and the middle point sits at 500.
    frame->AddLineByCount(Pt(0, 0, 0, 0), Pt(1000, 0, 0, 0), Easing::Sine, 4, 0, 0);
    ASSERT_EQ(frame->Count(), 3);
    EXPECT_NEAR(frame->Point(1).X, 1000 * (std::sin(-0.25 * M_PI) + 1) / 2, 0.01);
    EXPECT_NEAR(frame->Point(2).X, 500.0, 0.01);

    auto full = std::make_unique<TCadr>();
    // SetCount(8188) fills the frame near the limit without adding real points.
    full->SetCount(8188);
    // With these arguments the whole addition is refused and the count stays at 8188.
    full->AddLineByStep(Pt(0, 0, 0, 0), Pt(1000, 0, 0, 0), Easing::Linear, 100, 2, 1);
    EXPECT_EQ(full->Count(), 8188);
    full->AddLineByStep(Pt(0, 0, 0, 0), Pt(1000, 0, 0, 0), Easing::Linear, 100, 1, 1);
    EXPECT_EQ(full->Count(), 8189); // the lead copy stays, the line itself would pass 8190
}

TEST_F(Cadr, DwellAndReturn) {
    auto empty = std::make_unique<TCadr>();
    // Even an empty frame gets dwell and return points, ending with a default point.
    empty->AddDwellAndReturn(3, 3, 10);
    ASSERT_EQ(empty->Count(), 126);
    EXPECT_EQ(empty->Point(126), TPointRec{});

    auto frame = FrameOf({Pt(100, 0, 0, Red), Pt(200, 0, 0, Red), Pt(300, 0, 0, Red)});
    frame->AddDwellAndReturn(2, 3, 5);
    // The 12 points are: 2 blanked copies of the first point, the 3 originals, 3 blanked copies of
    // the last, and 4 return points.
    ASSERT_EQ(frame->Count(), 2 + 3 + 3 + 4);
    EXPECT_EQ(frame->Point(1), Pt(100, 0, 0, 0));
    EXPECT_EQ(frame->Point(3), Pt(100, 0, 0, Red));
    EXPECT_EQ(frame->Point(6), Pt(300, 0, 0, 0));
    EXPECT_EQ(frame->Point(8), Pt(300, 0, 0, 0));
    // The first return point moves from 300 back toward 100 with Sine easing. sin(-0.3 pi) =
    // -0.809, which gives an X near 280.9.
    EXPECT_NEAR(frame->Point(9).X, 300 - 200 * (std::sin(-0.3 * M_PI) + 1) / 2, 0.01);
    EXPECT_EQ(frame->Point(12).Color, 0);
}

TEST_F(Cadr, ClipToRectBlanksRunsAlongTheBorder) {
    // The rectangle is -100..100 on both axes. The points are moved onto the border instead of new
    // points being inserted, so the count stays at 6.
    auto frame = FrameOf({Pt(0, 0, 0, Red), Pt(150, 0, 0, Red), Pt(160, 0, 0, Red), Pt(50, 0, 0, Red),
                          Pt(50, -300, 0, Red), Pt(50, -310, 0, Red)});
    frame->ClipToRect(-100, 100, -100, 100, DarkFrame::Keep);
    EXPECT_EQ(frame->Point(2), Pt(100, 0, 0, Red)); // the line is drawn up to the border
    EXPECT_EQ(frame->Point(3), Pt(100, 0, 0, 0));
    EXPECT_EQ(frame->Point(4).Color, Red);
    // The move from (50, 0) to (50, -300) is drawn down to Y -100, and the next outside point is
    // blanked at the same border.
    EXPECT_EQ(frame->Point(5), Pt(50, -100, 0, Red));
    EXPECT_EQ(frame->Point(6), Pt(50, -100, 0, 0));
    EXPECT_EQ(frame->Count(), 6);

    // All three points lie outside. Keep leaves them as they are, while Empty removes every point.
    auto outside = FrameOf({Pt(500, 0, 0, 0), Pt(600, 0, 0, Red), Pt(700, 0, 0, Red)});
    outside->ClipToRect(-100, 100, -100, 100, DarkFrame::Keep);
    EXPECT_EQ(outside->Count(), 3);
    outside->ClipToRect(-100, 100, -100, 100, DarkFrame::Empty);
    EXPECT_EQ(outside->Count(), 0);
}

TEST_F(Cadr, MarkLongMovesUsesTheDistanceInXY) {
    // Each move is measured from the previous point, and only blanked points are flagged. Point 2
    // moves 8000.5 and is flagged, while point 3 moves exactly 8000 back, which is not enough.
    // Point 5 moves (-6000, 6000), about 8485.
    auto frame = FrameOf({Pt(0, 0, 0, Red), Pt(8000.5f, 0, 0, 0), Pt(0.5f, 0, 0, 0), Pt(8000.5f, 0, 0, Red),
                          Pt(2000.5f, 6000, 0, 0), Pt(2000.5f, 6000, 5000, 0)});
    // A flag set beforehand on a short move checks that MarkLongMoves only adds the flag and never
    // clears existing ones.
    frame->Point(6).Flags = 0x01;
    frame->MarkLongMoves();
    EXPECT_EQ(frame->Point(2).Flags, PointFlagLongMove);
    EXPECT_EQ(frame->Point(3).Flags, 0);                 // exactly 8000
    EXPECT_EQ(frame->Point(4).Flags, 0);                 // lit
    EXPECT_EQ(frame->Point(5).Flags, PointFlagLongMove); // 8485 on the diagonal
    EXPECT_EQ(frame->Point(6).Flags, 0x01);              // Z does not count; nothing is cleared
}

TEST_F(Cadr, HalvePointsKeepsOddPositionsAndHalvesRates) {
    // Three points are left as they are, and the default scan rate of 100 is not halved either.
    auto small = FrameOf({Pt(1, 0, 0, Red), Pt(2, 0, 0, Red), Pt(3, 0, 0, Red)});
    small->HalvePoints();
    EXPECT_EQ(small->Count(), 3);
    EXPECT_EQ(small->Header().ScanRate(), 100);

    auto frame = FrameOf({Pt(1, 0, 0, Red), Pt(2, 0, 0, Red), Pt(3, 0, 0, Red), Pt(4, 0, 0, Red), Pt(5, 0, 0, Red)});
    frame->Header().SetScanRate(-7);
    frame->Header().SetScanPPS(-7);
    // Five points keep positions 1, 3 and 5. ScanRate -7 becomes -3 by division toward zero, and
    // ScanPPS -7 becomes -4 by a right shift.
    frame->HalvePoints();
    ASSERT_EQ(frame->Count(), 3);
    EXPECT_EQ(frame->Point(2).X, 3.0f);
    EXPECT_EQ(frame->Point(3).X, 5.0f);
    EXPECT_EQ(frame->Header().ScanRate(), -3); // toward zero
    EXPECT_EQ(frame->Header().ScanPPS(), -4);  // arithmetic shift
}

TEST_F(Cadr, SubdivideLitSegmentsKeepsAbstractAndExtraBlock) {
    auto frame = FrameOf({Pt(0, 0, 0, 0), Pt(1000, 0, 0, Red), Pt(1000, 100000, 0, White), Pt(0, 0, 0, 0)});
    frame->SetAbstract(std::make_unique<TKRAbs>());
    frame->SetExtraBlock(std::make_unique<TExtraBlock>());
    // Lit segments are split into steps of at most 100 units, and the inserted points take the
    // colour of the segment's end point.
    frame->SubdivideLitSegments(100, Easing::Linear);
    // 10 steps on the first lit segment, 100 (capped) on the second, none towards a blanked point.
    ASSERT_EQ(frame->Count(), 4 + 9 + 99);
    EXPECT_EQ(frame->Point(2), Pt(100, 0, 0, Red));
    EXPECT_EQ(frame->Point(11), Pt(1000, 0, 0, Red));
    EXPECT_EQ(frame->Point(12).Color, White);
    // Rebuilding the points must not drop the abstract or the extra block.
    EXPECT_NE(frame->Abstract(), nullptr);
    EXPECT_NE(frame->ExtraBlock(), nullptr);
}

TEST_F(Cadr, ColourTablesLeaveBlankingCodesAlone) {
    auto frame = FrameOf({Pt(0, 0, 0, 0), Pt(0, 0, 0, 1), Pt(0, 0, 0, 0x00FF8002), Pt(0, 0, 0, 0x01FFFFFF)});
    // A factor of 255 leaves a channel unchanged, which shows each channel is scaled by its factor
    // over 255.
    frame->ScaleColors(255, 255, 255);
    EXPECT_EQ(frame->Point(3).Color, 0x00FF8002);
    frame->ScaleColors(0, 255, 128);
    EXPECT_EQ(frame->Point(1).Color, 0);
    EXPECT_EQ(frame->Point(2).Color, 1);
    EXPECT_EQ(frame->Point(3).Color, 0x00808000); // red 2 -> 0, green 128, blue 255 -> 128
    EXPECT_EQ(frame->Point(4).Color, 0x0180FF00); // byte 3 stays

    auto dim = FrameOf({Pt(0, 0, 0, 1), Pt(0, 0, 0, 0x00C86432)});
    // Each channel is halved: 0xC8 becomes 0x64, 0x64 becomes 0x32, and 0x32 becomes 0x19. Code 1
    // is kept.
    dim->ScaleBrightness(0.5f);
    EXPECT_EQ(dim->Point(1).Color, 1);
    EXPECT_EQ(dim->Point(2).Color, 0x00643219);
    // A negative brightness factor gives black, not wrapped channel values.
    dim->ScaleBrightness(-1.0f);
    EXPECT_EQ(dim->Point(2).Color, 0);
}

TEST_F(Cadr, DimOutsideRangeAndBlankEnds) {
    auto frame = std::make_unique<TCadr>();
    for (int i = 0; i < 10; ++i)
        frame->AddXYZC(0, 0, 0, 0x00646464);
    // Points outside 3..8 are dimmed: 0x64 (100) becomes 0x32 (50) in each channel.
    frame->DimOutsideRange(3, 8, 0.5f);
    EXPECT_EQ(frame->Point(2).Color, 0x00323232);
    EXPECT_EQ(frame->Point(3).Color, 0x00646464);
    EXPECT_EQ(frame->Point(8).Color, 0x00646464);
    EXPECT_EQ(frame->Point(9).Color, 0x00323232);

    // On 10 points, 0.2 and 0.7 mark positions 2 and 7. Points 1 and 2 and points 8 onward are
    // blanked, and 3..7 stay lit.
    frame->BlankEnds(0.2f, 0.7f);
    EXPECT_EQ(frame->Point(2).Color, 0);
    EXPECT_NE(frame->Point(3).Color, 0);
    EXPECT_NE(frame->Point(7).Color, 0);
    EXPECT_EQ(frame->Point(8).Color, 0);
    frame->BlankEnds(5.0f, -1.0f); // out-of-range fractions are limited to the frame
    EXPECT_EQ(frame->Point(1).Color, 0);
    EXPECT_EQ(frame->Point(10).Color, 0);
}

TEST_F(Cadr, SetColorRangeBlendsWithSaturation) {
    // Each row sets only point 2. Point 1 is checked unchanged, which shows the range start is
    // honoured.
    struct Row {
        const char* name;
        int32_t old;
        float f;
        int32_t colour;
        int32_t expected;
    } rows[] = {
        {"white into white stays white", 0xFFFFFF, 0.5f, 0xFFFFFF, 0xFFFFFF},
        {"half way", 0x000000FF, 0.5f, 0x0000FF00, 0x00008080},
        {"blank stays blank", 0, 0.5f, 0xFFFFFF, 0},
        {"new colour 0 counts as 1", 0x00000064, 0.5f, 0, 0x00000032},
        {"full replaces lit", 0x00123456, 1.0f, 0x00ABCDEF, 0x00ABCDEF},
        {"full leaves code 1", 1, 1.0f, 0x00ABCDEF, 1},
        {"zero does nothing", 0x00123456, 0.0f, 0x00ABCDEF, 0x00123456},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = FrameOf({Pt(0, 0, 0, row.old), Pt(0, 0, 0, row.old)});
        frame->SetColorRange(2, 99, row.f, row.colour);
        EXPECT_EQ(frame->Point(1).Color, row.old);
        EXPECT_EQ(frame->Point(2).Color, row.expected);
    }
    auto whole = FrameOf({Pt(0, 0, 0, 0x10), Pt(0, 0, 0, 0x10)});
    // A range of -1..0 covers the whole frame.
    whole->SetColorRange(-1, 0, 1.0f, Red);
    EXPECT_EQ(whole->Point(1).Color, Red);
    EXPECT_EQ(whole->Point(2).Color, Red);
}

TEST_F(Cadr, ConvertColors) {
    auto frame = FrameOf({Pt(0, 0, 0, 0x00204080), Pt(0, 0, 0, 1), Pt(0, 0, 0, 0x00FF0080)});
    // The copy is taken before the conversion so it can be converted separately with mode 2.
    auto copy = std::make_unique<TCadr>();
    frame->CopyTo(*copy);
    frame->ConvertColors(1);
    // Mode 1 sets all three channels to the largest channel, 0x80.
    EXPECT_EQ(frame->Point(1).Color, 0x00808080);
    EXPECT_EQ(frame->Point(2).Color, 1);

    // A hue above 180 degrees is folded back: violet (about 270) becomes about 90.
    double before = 0, s = 0, v = 0;
    RGBToHSV(0x00FF0080, before, s, v);
    ASSERT_GT(before, 180.0);
    copy->ConvertColors(2);
    EXPECT_EQ(copy->Point(1).Color, 0x00204080); // hue 20 stays
    double h = 0;
    RGBToHSV(static_cast<uint32_t>(copy->Point(3).Color), h, s, v);
    EXPECT_NEAR(h, 360.0 - before, 1.0);

    // Mode 7 leaves the colours as they were.
    copy->ConvertColors(7);
    EXPECT_EQ(copy->Point(1).Color, 0x00204080);
}

TEST_F(Cadr, DefaultHeaderCarriesTheDefaults) {
    // These values are the fixed defaults that Clear and ReadFrameParams with use-defaults both
    // return to.
    const TFrameParams& h = DefaultFrameParams();
    EXPECT_EQ(h.FrameType(), 0);
    EXPECT_EQ(h.ScanMode(), 1);
    EXPECT_EQ(h.ScanRate(), 100);
    EXPECT_EQ(h.ScanHz(), 30.0f);
    EXPECT_EQ(h.ScanPPS(), 30000);
    EXPECT_EQ(h.RepeatCount(), 1);
    EXPECT_EQ(h.Get<uint16_t>(118), 1);
    EXPECT_NE(h.Identifier(), 0u);
    const TScanOptions o = h.ScanOptions();
    EXPECT_TRUE(o.UseViDens());
    EXPECT_FALSE(o.UseSineVis());
    EXPECT_EQ(o.AngleRep(), 7);
    EXPECT_EQ(o.BlDens(), 2500);
    EXPECT_EQ(o.MinPoints(), 200);
    EXPECT_EQ(o.AngleTab(17), 5);
    EXPECT_EQ(h.Get<uint8_t>(14 + 24 + 7), 3); // AngleTab7 at its header offset
}

TEST_F(Cadr, SettingsRoundTrip) {
    // The INI file is written to the test environment's temporary directory.
    const std::string file = support::TempDir() + "/frameparams.ini";
    os::TIniFile ini(file);
    TFrameParams header = DefaultFrameParams();
    header.SetFrameType(2);
    header.SetScanMode(2);
    header.SetScanRate(-40);
    header.SetScanHz(29.97f);
    header.SetScanPPS(45000);
    header.SetProjZone(3);
    header.SetClipArtClass(-9);
    header.SetColorPalette(4);
    TScanOptions o = header.ScanOptions();
    o.SetUseSineVis(true);
    o.SetBlEnd(9);
    o.SetVisDens(-5);
    o.SetAngleTab(4, 200);
    header.SetScanOptions(o);
    WriteFrameParams(ini, "Cue", header);
    // ScanHz is stored as an integer in thousandths, so 29.97 becomes 29970, and the scan options
    // go in a separate section named Cue plus Opti.
    EXPECT_EQ(ini.ReadInteger("Cue", "ScanHz", 0), 29970);
    EXPECT_EQ(ini.ReadInteger("CueOpti", "AngleTab4", 0), 200);

    TFrameParams read;
    // Passing true starts from DefaultFrameParams before reading the keys.
    ReadFrameParams(ini, "Cue", read, true);
    EXPECT_EQ(read.FrameType(), 2);
    EXPECT_EQ(read.ScanRate(), -40);
    EXPECT_FLOAT_EQ(read.ScanHz(), 29.97f);
    EXPECT_EQ(read.ScanPPS(), 45000);
    EXPECT_EQ(read.ClipArtClass(), -9);
    EXPECT_EQ(read.ScanOptions(), o);
    // The use-defaults option starts from the default header, so the fields without keys keep it.
    EXPECT_EQ(read.RepeatCount(), 1);
    EXPECT_EQ(read.Identifier(), DefaultFrameParams().Identifier());

    // A section without keys reads back the defaults; a missing rate keeps its fraction.
    TFrameParams none;
    ReadFrameParams(ini, "Nothing", none, true);
    EXPECT_EQ(none, DefaultFrameParams());
    TFrameParams current = header;
    // With false, a section without keys leaves the passed header exactly as it was.
    ReadFrameParams(ini, "Nothing", current, false);
    EXPECT_EQ(current, header);

    // Byte fields keep the low 8 bits of what is read.
    ini.WriteInteger("Odd", "AngleRep", 0x1FF);
    TScanOptions odd;
    // With use-defaults, CornerRep has no key and so falls back to its default of 3.
    ReadScanOptions(ini, "Odd", odd, true);
    EXPECT_EQ(odd.AngleRep(), 0xFF);
    EXPECT_EQ(odd.CornerRep(), 3);
}

TEST_F(Cadr, DrawToBitmapDrawsLitLinesAndEndPixels) {
    TBitmap24 bitmap;
    // PrepareSquareBitmap with 101 gives a centre at pixel 50.
    PrepareSquareBitmap(bitmap, 101);
    auto frame =
        FrameOf({Pt(0, 0, 0, White), Pt(20000, 0, 0, Red), Pt(20000, 20000, 0, 0), Pt(-20000, 20000, 0, 0x00FF00)});
    frame->DrawToBitmap(bitmap, true);
    // sx = 101 / 65535 x 0.95: 20000 maps to 29 pixels from the centre 50.
    EXPECT_EQ(bitmap.PixelColor(50, 50), static_cast<uint32_t>(Red)); // the line starts at point 1
    EXPECT_EQ(bitmap.PixelColor(79, 50), static_cast<uint32_t>(Red)); // the end pixel
    // Positive Y lands on larger row numbers. The blanked move from (20000, 0) to (20000, 20000)
    // leaves column 79 black at row 65.
    EXPECT_EQ(bitmap.PixelColor(79, 65), 0u);                         // the blanked move
    EXPECT_EQ(bitmap.PixelColor(50, 79), 0x00FF00u);

    // Zoom 8 keeps about +-8700 units inside 260 pixels; zoom 0 (the correction preview's) the whole range.
    TBitmap24 preview(260, 260);
    auto edge = FrameOf({Pt(-8600, -8600, 0, 0), Pt(8600, -8600, 0, White), Pt(8600, 8600, 0, White)});
    // At zoom 8, 8600 units reach 128 pixels from centre 129, landing at 257 and 1.
    edge->DrawZoomed(preview, 129, true, 8, 129);
    EXPECT_EQ(preview.PixelColor(257, 129), static_cast<uint32_t>(White));
    EXPECT_EQ(preview.PixelColor(1, 1), static_cast<uint32_t>(White));
    TBitmap24 whole(260, 260);
    auto range = FrameOf({Pt(-32767, -32767, 0, 0), Pt(32767, -32767, 0, White), Pt(32767, 32767, 0, White)});
    // At zoom 0, 32767 reaches 122 pixels from centre 129, landing at 251 and 7, so column 252
    // stays black.
    range->DrawZoomed(whole, 129, true, 0, 129);
    EXPECT_EQ(whole.PixelColor(7, 7), static_cast<uint32_t>(White));
    EXPECT_EQ(whole.PixelColor(251, 251), static_cast<uint32_t>(White));
    EXPECT_EQ(whole.PixelColor(252, 129), 0u);

    TBitmap24 rectBitmap(50, 50);
    // The call returns 4 for this four-point frame. Pixel (10, 10) takes the given colour 0x80
    // while (30, 30) stays 0, so the rectangle's right and bottom edges are exclusive.
    EXPECT_EQ(frame->DrawInRect(rectBitmap, TRect{10, 10, 30, 30}, 0x00000080, true), 4);
    EXPECT_EQ(rectBitmap.PixelColor(10, 10), 0x80u);
    EXPECT_EQ(rectBitmap.PixelColor(30, 30), 0u);
    EXPECT_EQ(rectBitmap.PixelColor(14, 26), 0x00FF00u); // a lit point's own pixel
}

} // namespace
