#include "core/GeometryRT.h"

#include "core/CadrRT.h"
#include "core/PointsRT.h"
#include "tests/core/FrameFixtures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace core;
using frametest::FrameOf;
using frametest::Pt;

namespace {

constexpr int32_t L = 0x00FF00;

struct P3 {
    float x, y, z;
    int32_t colour;
    friend bool operator==(const P3&, const P3&) = default;
    friend std::ostream& operator<<(std::ostream& os, const P3& p) {
        return os << "(" << p.x << ", " << p.y << ", " << p.z << ", #" << std::hex << p.colour << std::dec << ")";
    }
};

void Fill(TPointList& list, const std::vector<P3>& points) {
    list.Clear();
    for (const P3& p : points)
        list.AddXYZ(p.x, p.y, p.z, p.colour, 0);
}

std::vector<P3> PointsOf(const TPointList& list) {
    std::vector<P3> points;
    for (int i = 0; i < list.Count(); ++i) {
        const T3Point* p = list.GetPoint(i);
        points.push_back({p->X, p->Y, p->Z, p->Colour});
    }
    return points;
}

std::vector<P3> PointsOf(const TCadr& frame) {
    std::vector<P3> points;
    for (int n = 1; n <= frame.Count(); ++n) {
        const TPointRec& p = frame.Point(n);
        points.push_back({p.X, p.Y, p.Z, p.Color});
    }
    return points;
}

// Runs of one lit point each, far apart along X, each led by a blank point.
std::vector<P3> Runs(int runs) {
    std::vector<P3> points;
    for (int r = 0; r < runs; ++r) {
        points.push_back({100.0f * static_cast<float>(r), 0, 0, 0});
        points.push_back({100.0f * static_cast<float>(r) + 50, 0, 0, L});
    }
    return points;
}

} // namespace

TEST(SegmentOrder, VisitsTheNearestRunEndNext) {
    TPointList list;
    Fill(list, {
                   {0, 0, 0, 0},
                   {1000, 0, 0, 0x11},
                   {2000, 0, 0, 0x12}, // run A
                   {19000, 1000, 0, 0},
                   {19000, 5000, 0, 0x21},
                   {19000, 9000, 0, 0x22}, // run B
                   {20000, 0, 0, 0},
                   {10000, 0, 0, 0x31},
                   {3000, 0, 0, 0x32}, // run C, ends near A's end
               });
    ASSERT_TRUE(OptimizeSegmentOrder(list));
    // A, then C backwards (every segment keeping its colour), then B from its lead point.
    EXPECT_EQ(PointsOf(list), (std::vector<P3>{
                                  {0, 0, 0, 0},
                                  {1000, 0, 0, 0x11},
                                  {2000, 0, 0, 0x12},
                                  {3000, 0, 0, 0},
                                  {10000, 0, 0, 0x32},
                                  {20000, 0, 0, 0x31},
                                  {19000, 1000, 0, 0},
                                  {19000, 5000, 0, 0x21},
                                  {19000, 9000, 0, 0x22},
                              }));
}

TEST(SegmentOrder, KeepsListsThatNeedNoChange) {
    const std::vector<std::vector<P3>> cases = {
        {{0, 0, 0, 0}, {10, 0, 0, L}, {20, 5, 0, L}, {30, 0, 0, L}}, // one run and its lead point
        {{0, 0, 0, 0}, {10, 0, 0, L}},
        {{5, 5, 0, L}},
        {},
        {{0, 0, 0, 0}, {10, 0, 0, L}, {20, 0, 0, 0}, {30, 0, 0, 0}}, // the walk stops before the last two
    };
    for (const auto& points : cases) {
        SCOPED_TRACE(points.size());
        TPointList list;
        Fill(list, points);
        EXPECT_TRUE(OptimizeSegmentOrder(list));
        EXPECT_EQ(PointsOf(list), points);
    }
}

TEST(SegmentOrder, LeavesOneBlankPointBeforeEachRun) {
    TPointList list;
    Fill(list, {{0, 0, 0, 0},
                {1, 0, 0, 0},
                {2, 0, 0, 0},
                {10, 0, 0, L},
                {20, 0, 0, L},
                {30, 0, 0, 0},
                {40, 0, 0, 0},
                {50, 0, 0, L}});
    ASSERT_TRUE(OptimizeSegmentOrder(list));
    EXPECT_EQ(PointsOf(list),
              (std::vector<P3>{{2, 0, 0, 0}, {10, 0, 0, L}, {20, 0, 0, L}, {40, 0, 0, 0}, {50, 0, 0, L}}));
}

TEST(SegmentOrder, RefusesMoreRunsThanItsTableHolds) {
    TPointList list;
    Fill(list, Runs(4096));
    EXPECT_TRUE(OptimizeSegmentOrder(list));
    EXPECT_EQ(list.Count(), 2 * 4096);

    std::vector<P3> tooMany = Runs(4097);
    tooMany.insert(tooMany.begin(), P3{-5, 0, 0, 0}); // a blank pair the first step would remove
    Fill(list, tooMany);
    EXPECT_FALSE(OptimizeSegmentOrder(list));
    EXPECT_EQ(PointsOf(list), tooMany);
}

TEST(BoxClipping, BlanksWhatLiesOutside) {
    struct Row {
        const char* name;
        std::vector<TPointRec> source;
        std::vector<P3> want;
    } rows[] = {
        {"inside: copied, repeated points collapsed",
         {Pt(0, 0, 0, 0), Pt(100, 0, 0, L), Pt(100, 0, 0, L), Pt(200, 0, 0, L)},
         {{0, 0, 0, 0}, {100, 0, 0, L}, {200, 0, 0, L}}},
        {"leaving: lit up to the face, then the blanked outside point",
         {Pt(0, 0, 0, L), Pt(2000, 0, 0, L)},
         {{0, 0, 0, L}, {1000, 0, 0, L}, {2000, 0, 0, 0}}},
        {"entering: a blanked move to the face, then lit",
         {Pt(-2000, 0, 0, L), Pt(0, 500, 0, L)},
         {{-1000, 250, 0, 0}, {0, 500, 0, L}}},
        {"crossing: only the part inside is lit",
         {Pt(-2000, 0, 0, L), Pt(2000, 1000, 0, L)},
         {{-1000, 250, 0, 0}, {1000, 750, 0, L}, {2000, 1000, 0, 0}}},
        {"through a corner region: crossings rounded to whole units",
         {Pt(0, 0, 0, L), Pt(3000, 3001, 0, L)},
         {{0, 0, 0, L}, {1000, 1000, 0, L}, {3000, 3001, 0, 0}}},
        {"beyond Zmax", {Pt(0, 0, 0, L), Pt(0, 0, 2000, L)}, {{0, 0, 0, L}, {0, 0, 1000, L}, {0, 0, 2000, 0}}},
        {"outside throughout: blanked moves only",
         {Pt(-2000, 0, 0, L), Pt(-3000, 0, 0, L), Pt(-2500, 5000, 0, L)},
         {{-3000, 0, 0, 0}, {-2500, 5000, 0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto source = std::make_unique<TCadr>();
        for (const TPointRec& p : row.source)
            source->AddPoint(p);
        source->Header().SetFrameType(2);
        auto dest = FrameOf({Pt(9, 9, 9, 9)});
        ClipCadrToBox(*source, *dest, -1000, 1000, -1000, 1000, -1000, 1000);
        EXPECT_EQ(PointsOf(*dest), row.want);
        EXPECT_EQ(dest->Header(), source->Header());
    }
}

TEST(BoxClipping, MayWriteOverItsSource) {
    auto frame = FrameOf({Pt(0, 0, 0, L), Pt(2000, 0, 0, L)});
    ClipCadrToBox(*frame, *frame, -1000, 1000, -1000, 1000, -1000, 1000);
    EXPECT_EQ(PointsOf(*frame), (std::vector<P3>{{0, 0, 0, L}, {1000, 0, 0, L}, {2000, 0, 0, 0}}));
}

TEST(BoxClipping, StopsAtAFullFrame) {
    // Every segment crosses the box, so the clipped frame would need more points than a frame holds.
    auto source = std::make_unique<TCadr>();
    for (int i = 0; i < MaxCadrPoints; ++i)
        source->AddPoint(Pt(i % 2 ? 3000.0f : 0.0f, static_cast<float>(i % 100), 0, L));
    auto dest = std::make_unique<TCadr>();
    ClipCadrToBox(*source, *dest, -1000, 1000, -1000, 1000, -1000, 1000);
    ASSERT_EQ(dest->Count(), MaxCadrPoints);
    EXPECT_EQ(PointsOf(*dest)[1], (P3{1000, 0, 0, L})); // the crossing at Y = 1/3, rounded
}
