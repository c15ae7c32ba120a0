/*
 * Tests OptimizeScan, which rebuilds the segments marked with PointFlagLongMove into scanner-ready
 * points. It spaces blanked and lit points evenly, repeats points where the beam switches on or
 * off, repeats corners according to their turn, can close the path back to its start and pad it to
 * MinPoints, and then marks the frame final. Cases build a TCadr from Pt records, run it once with
 * options from Options(), and compare PointsOf with an expected list built from Times and Join.
 * Frames without marks, frames already final and frames of unknown type come back unchanged.
 */
#include "core/ScanOptRT.h"

#include "core/CadrRT.h"
#include "core/FrameParams.h"
#include "tests/core/FrameFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

using namespace core;
using frametest::FrameOf;
using frametest::Pt;

namespace {

constexpr int32_t Lit = 0x00FF00;
// Act marks a point for rebuilding.
constexpr uint8_t Act = PointFlagLongMove;

// Holds the fields each comparison checks. The printer shows the colour in hex so that gtest
// failures are readable.
struct Out {
    float x, y, z;
    int32_t colour;
    friend bool operator==(const Out&, const Out&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Out& p) {
        return os << "(" << p.x << ", " << p.y << ", " << p.z << ", #" << std::hex << p.colour << std::dec << ")";
    }
};

// n copies of a point, for writing expected frames.
std::vector<Out> Times(int n, Out p) {
    return std::vector<Out>(static_cast<size_t>(n), p);
}

std::vector<Out> Join(std::initializer_list<std::vector<Out>> parts) {
    std::vector<Out> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Frame points are numbered from 1 up to and including Count.
std::vector<Out> PointsOf(const TCadr& frame) {
    std::vector<Out> points;
    for (int n = 1; n <= frame.Count(); ++n) {
        const TPointRec& p = frame.Point(n);
        points.push_back({p.X, p.Y, p.Z, p.Color});
    }
    return points;
}

// The default options with straight-line spacing, so that expected positions are round numbers.
TScanOptions Options() {
    TScanOptions o;
    InitScanOptions(o);
    o.SetUseSineBlank(false);
    o.SetUseSineVis(false);
    return o;
}

using ScanOptimizer = frametest::FrameUnitTest;

} // namespace

TEST_F(ScanOptimizer, RebuildsMarkedSegments) {
    // Defaults: VisStart 2, VisEnd 2, BlStart 3, BlEnd 3, VisDens 1000, BlDens 2500.
    struct Row {
        const char* name;
        std::vector<TPointRec> points;
        // want lists every output point, repeats included. In the first row, 10000 / BlDens 2500
        // gives points at 2500, 5000 and 7500 before the held end. In the second row, the 3000 lit
        // line gets points at 1000 and 2000 from VisDens. In the unmarked row, the 100 → 200 step
        // is shorter than BlDens, so only the repeats appear.
        std::vector<Out> want;
    } rows[] = {
        {"blanked jump: points every BlDens, the end held BlEnd + 2 times",
         {Pt(0, 0, 0, 0), Pt(10000, 0, 0, 0, 0, 0, Act)},
         Join({{{0, 0, 0, 0}, {2500, 0, 0, 0}, {5000, 0, 0, 0}, {7500, 0, 0, 0}}, Times(5, {10000, 0, 0, 0})})},
        {"beam switching on: BlEnd + 1 dark, VisStart lit, then VisDens points",
         {Pt(0, 0, 0, 0, 0, 0, Act), Pt(3000, 0, 0, Lit)},
         Join({Times(4, {0, 0, 0, 0}),
               Times(2, {0, 0, 0, Lit}),
               {{1000, 0, 0, Lit}, {2000, 0, 0, Lit}},
               {{3000, 0, 0, Lit}}})},
        {"beam switching off: VisEnd + 1 lit, BlStart dark, then BlDens points",
         {Pt(0, 0, 0, Lit, 0, 0, Act), Pt(5000, 0, 0, 0)},
         Join({Times(3, {0, 0, 0, Lit}), Times(3, {0, 0, 0, 0}), {{2500, 0, 0, 0}, {5000, 0, 0, 0}}})},
        {"bit 3 on the start drops the lit dwell",
         {Pt(0, 0, 0, Lit, 0, 0, Act | ScanFlagNoDwell), Pt(5000, 0, 0, 0)},
         Join({{{0, 0, 0, Lit}}, Times(3, {0, 0, 0, 0}), {{2500, 0, 0, 0}, {5000, 0, 0, 0}}})},
        {"bit 1 on the switching point gives a plain segment",
         {Pt(0, 0, 0, Lit, 0, 0, Act), Pt(5000, 0, 0, 0, 0, 0, ScanFlagPlain)},
         {{0, 0, 0, Lit}, {2500, 0, 0, 0}, {5000, 0, 0, 0}}},
        {"unmarked segments are copied; a marked dark end is held",
         {Pt(0, 0, 0, Lit), Pt(100, 0, 0, Lit), Pt(200, 0, 0, 0, 0, 0, Act)},
         Join({{{0, 0, 0, Lit}}, Times(3, {100, 0, 0, Lit}), Times(3, {100, 0, 0, 0}), Times(5, {200, 0, 0, 0})})},
        {"a marked lit end is held, then darkened",
         {Pt(0, 0, 0, 0), Pt(1000, 0, 0, Lit, 0, 0, Act)},
         Join({Times(4, {0, 0, 0, 0}), Times(2, {0, 0, 0, Lit}), Times(4, {1000, 0, 0, Lit}),
               Times(4, {1000, 0, 0, 0})})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = std::make_unique<TCadr>();
        for (const TPointRec& p : row.points)
            frame->AddPoint(p);
        // Each row runs open and in 3D, and must end with the frame type FrameFinal.
        OptimizeScan(*frame, Options(), ScanClose::Open, ScanSpace::ThreeD);
        EXPECT_EQ(PointsOf(*frame), row.want);
        EXPECT_EQ(frame->Header().FrameType(), TFrameParams::FrameFinal);
    }
}

TEST_F(ScanOptimizer, LeavesFramesItMayNotRebuild) {
    struct Row {
        const char* name;
        uint16_t frameType;
        uint8_t flags;
    } rows[] = {
        {"no marks", TFrameParams::FrameRaw, 0},
        {"already final", TFrameParams::FrameFinal, Act},
        {"unknown frame type", 9, Act},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The points would be rebuilt if the frame were allowed to be, so equal output shows the
        // optimiser left the frame alone. The frame type must also stay as set.
        auto frame = FrameOf({Pt(0, 0, 0, 0, 0, 0, row.flags), Pt(20000, 0, 0, Lit, 0, 0, row.flags)});
        frame->Header().SetFrameType(row.frameType);
        const std::vector<Out> before = PointsOf(*frame);
        OptimizeScan(*frame, Options(), ScanClose::Close, ScanSpace::ThreeD);
        EXPECT_EQ(PointsOf(*frame), before);
        EXPECT_EQ(frame->Header().FrameType(), row.frameType);
    }

    // A single marked point has no segment to rebuild, yet the frame is still marked final.
    auto single = FrameOf({Pt(5, 5, 0, Lit, 0, 0, Act)});
    OptimizeScan(*single, Options(), ScanClose::Close, ScanSpace::ThreeD);
    EXPECT_EQ(PointsOf(*single), (std::vector<Out>{{5, 5, 0, Lit}}));
    EXPECT_EQ(single->Header().FrameType(), TFrameParams::FrameFinal);
}

TEST_F(ScanOptimizer, FrameTypeTwoUsesTheFramesOwnOptions) {
    auto frame = FrameOf({Pt(0, 0, 0, 0), Pt(10000, 0, 0, 0, 0, 0, Act)});
    TScanOptions own = Options();
    own.SetBlDens(5000);
    own.SetBlEnd(0);
    frame->Header().SetScanOptions(own);
    frame->Header().SetFrameType(TFrameParams::FrameOwnOptions);
    // The frame type makes the header's options apply instead of the defaults passed in. BlDens
    // 5000 gives one middle point at 5000, and BlEnd 0 holds the end 0 + 2 = 2 times.
    OptimizeScan(*frame, Options(), ScanClose::Open, ScanSpace::ThreeD);
    EXPECT_EQ(PointsOf(*frame), (std::vector<Out>{{0, 0, 0, 0}, {5000, 0, 0, 0}, {10000, 0, 0, 0}, {10000, 0, 0, 0}}));
}

TEST_F(ScanOptimizer, RepeatsCornersByTheirTurn) {
    auto copiesOfCorner = [](TScanOptions o, float endX, float endY, uint8_t endFlags) {
        // Lit spacing is off, so every output point at (10000, 0) is the corner itself or a repeat
        // of it.
        o.SetUseViDens(false);
        auto frame =
            FrameOf({Pt(0, 0, 0, Lit), Pt(10000, 0, 0, Lit, 0, 0, Act), Pt(endX, endY, 0, Lit, 0, 0, endFlags)});
        OptimizeScan(*frame, o, ScanClose::Open, ScanSpace::ThreeD);
        int copies = 0;
        for (int n = 1; n <= frame->Count(); ++n)
            copies += frame->Point(n).X == 10000 && frame->Point(n).Y == 0 ? 1 : 0;
        EXPECT_EQ(PointsOf(*frame).back(), (Out{endX, endY, 0, Lit})) << "the last point is never lost";
        return copies;
    };
    TScanOptions table = Options();
    table.SetUseAngTab(true);
    TScanOptions byRep = Options(); // AngleRep 7
    TScanOptions none = Options();
    none.SetAngleRep(0);
    struct Row {
        const char* name;
        TScanOptions options;
        float endX, endY;
        uint8_t endFlags;
        // copies counts the corner plus its repeats, so 3 repeats give 4. A straight path, an
        // outgoing leg of 500, or AngleRep 0 without the corner flag give only the corner.
        int copies;
    } rows[] = {
        {"right angle, table: entry 9 = 3 repeats", table, 10000, 10000, 0, 4},
        {"right angle, AngleRep 7: round(3.5) = 4 repeats", byRep, 10000, 10000, 0, 5},
        {"full reversal, table: entry 17", table, 0, 0, 0, 6},
        {"straight on", byRep, 20000, 0, 0, 1},
        {"outgoing leg under 512", byRep, 10000, 500, 0, 1},
        {"no angle repeats", none, 10000, 10000, 0, 1},
        {"bit 0 on the next point: CornerRep", none, 10000, 10000, ScanFlagCorner, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(copiesOfCorner(row.options, row.endX, row.endY, row.endFlags), row.copies);
    }
}

TEST_F(ScanOptimizer, SpacesLitLinesByVisDensUpTo200Steps) {
    auto lineOf = [](TScanOptions o, float length) {
        auto frame = FrameOf({Pt(0, 0, 0, Lit, 0, 0, Act), Pt(length, 0, 0, Lit)});
        OptimizeScan(*frame, o, ScanClose::Open, ScanSpace::ThreeD);
        return PointsOf(*frame);
    };
    // At VisDens 1000 a 300000 line would need 300 steps. It is capped at 200 steps of 300000 /
    // 200 = 1500, giving points at 1500 up to 298500, plus both ends: 201 in all.
    const std::vector<Out> capped = lineOf(Options(), 300000);
    ASSERT_EQ(capped.size(), 201u); // start, 199 points, end
    EXPECT_EQ(capped[1], (Out{1500, 0, 0, Lit}));
    EXPECT_EQ(capped[199], (Out{298500, 0, 0, Lit}));

    TScanOptions off = Options();
    off.SetUseViDens(false);
    EXPECT_EQ(lineOf(off, 300000), (std::vector<Out>{{0, 0, 0, Lit}, {300000, 0, 0, Lit}}));
}

// With BlDens 0 no points are added between the ends. BlEnd 0 holds the end 0 + 2 = 2 times, so
// there are 3 points in all.
TEST_F(ScanOptimizer, BlankedDensityZeroAddsNoPoints) {
    TScanOptions o = Options();
    o.SetBlDens(0);
    o.SetBlEnd(0);
    auto frame = FrameOf({Pt(0, 0, 0, 0), Pt(10000, 0, 0, 0, 0, 0, Act)});
    OptimizeScan(*frame, o, ScanClose::Open, ScanSpace::ThreeD);
    EXPECT_EQ(PointsOf(*frame), (std::vector<Out>{{0, 0, 0, 0}, {10000, 0, 0, 0}, {10000, 0, 0, 0}}));
}

// Four sine-spaced steps, so the point a quarter of the way along is expected at 10000 ×
// (sin(−π/4) + 1) / 2 ≈ 1464.5, and the middle one at 5000. The total is the start, three inner
// points and the end twice.
TEST_F(ScanOptimizer, SineSpacingAndTheTwoDimensionalSpace) {
    TScanOptions sine = Options();
    sine.SetUseSineBlank(true);
    sine.SetBlEnd(0);
    auto frame = FrameOf({Pt(0, 0, 0, 0), Pt(10000, 0, 0, 0, 0, 0, Act)});
    OptimizeScan(*frame, sine, ScanClose::Open, ScanSpace::ThreeD);
    ASSERT_EQ(frame->Count(), 6);
    EXPECT_NEAR(frame->Point(2).X, 10000 * (std::sin(-0.25 * std::numbers::pi) + 1) / 2, 0.01);
    EXPECT_NEAR(frame->Point(3).X, 5000, 0.01);

    // In 2D the length ignores Z and the new points lie at Z = 0.
    TScanOptions o = Options();
    o.SetBlEnd(0);
    // Only Z differs, so the 2D length is 0 and no inner points appear. Three points remain: the
    // start and the end held twice.
    auto deep = FrameOf({Pt(0, 0, 3000, 0), Pt(0, 0, 13000, 0, 0, 0, Act)});
    OptimizeScan(*deep, o, ScanClose::Open, ScanSpace::TwoD);
    EXPECT_EQ(deep->Count(), 3);
    // The 2D length is 10000, so points fall every 2500. The first new point is (2500, 0, 0): its
    // Z is 0, not a value between 3000 and 13000.
    auto tilted = FrameOf({Pt(0, 0, 3000, 0), Pt(10000, 0, 13000, 0, 0, 0, Act)});
    OptimizeScan(*tilted, o, ScanClose::Open, ScanSpace::TwoD);
    ASSERT_EQ(tilted->Count(), 6);
    EXPECT_EQ(PointsOf(*tilted)[1], (Out{2500, 0, 0, 0}));
}

TEST_F(ScanOptimizer, ClosingReturnsToTheStartAndStretchesToMinPoints) {
    TScanOptions o = Options();
    o.SetMinPoints(60);
    auto frame = FrameOf({Pt(0, 0, 0, 0, 0, 0, Act), Pt(3000, 0, 0, Lit), Pt(3000, 3000, 0, Lit)});
    // Closing brings the path back to the blank start. MinPoints stretches the frame to exactly 60
    // points, and the last one is the start again.
    OptimizeScan(*frame, o, ScanClose::Close, ScanSpace::ThreeD);
    ASSERT_EQ(frame->Count(), 60);
    const TPointRec last = frame->Point(60);
    EXPECT_EQ((Out{last.X, last.Y, last.Z, last.Color}), (Out{0, 0, 0, 0}));

    // A frame that already ends where it starts and holds MinPoints gets nothing more.
    o.SetMinPoints(5);
    std::vector<TPointRec> loop = {Pt(0, 0, 0, 0, 0, 0, Act), Pt(3000, 0, 0, Lit), Pt(0, 0, 0, Lit), Pt(0, 0, 0, Lit)};
    auto closed = std::make_unique<TCadr>();
    for (const TPointRec& p : loop)
        closed->AddPoint(p);
    // This loop already ends at its start and has at least 5 points, so closing adds nothing, and
    // its count matches the open run.
    OptimizeScan(*closed, o, ScanClose::Close, ScanSpace::ThreeD);
    const int count = closed->Count();
    auto again = std::make_unique<TCadr>();
    for (const TPointRec& p : loop)
        again->AddPoint(p);
    OptimizeScan(*again, o, ScanClose::Open, ScanSpace::ThreeD);
    EXPECT_EQ(count, again->Count());
}

TEST_F(ScanOptimizer, StopsAtAFullFrame) {
    auto frame = std::make_unique<TCadr>();
    for (int i = 0; i < MaxCadrPoints; ++i)
        frame->AddPoint(Pt(i % 2 ? 30000.0f : -30000.0f, static_cast<float>(i), 0, i % 3 ? Lit : 0, 0, 0, Act));
    TScanOptions o = Options();
    o.SetVisDens(1);
    o.SetBlDens(1);
    OptimizeScan(*frame, o, ScanClose::Close, ScanSpace::ThreeD);
    EXPECT_EQ(frame->Count(), MaxCadrPoints);
    EXPECT_EQ(frame->Point(1).X, -30000.0f);
}
