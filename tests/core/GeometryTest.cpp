/*
 * Checks two geometry routines: OptimizeSegmentOrder, which reorders the lit runs of a TPointList,
 * and ClipCadrToBox, which clips a TCadr against an axis-aligned box. Local helpers fill lists
 * from P3 values and read lists or frames back as P3 vectors, so a whole result is compared in one
 * EXPECT_EQ. The clipping tests first use hand-worked rows. They then run a frozen reference
 * clipper on frames drawn by RandomClipFrames, and the library clipper must match its output byte
 * for byte, both into a separate frame and in place.
 */
#include "core/GeometryRT.h"

#include "core/CadrRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "tests/core/FrameFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace core;
using frametest::FrameOf;
using frametest::Pt;

namespace {

constexpr int32_t L = 0x00FF00;

// Plain point with a defaulted equality that compares the floats exactly, and a printer so gtest
// failures show colours in hexadecimal.
struct P3 {
    float x, y, z;
    int32_t colour;
    friend bool operator==(const P3&, const P3&) = default;
    friend std::ostream& operator<<(std::ostream& os, const P3& p) {
        return os << "(" << p.x << ", " << p.y << ", " << p.z << ", #" << std::hex << p.colour << std::dec << ")";
    }
};

// Replaces the list's contents with the given points in order, each with flags 0.
void Fill(TPointList& list, const std::vector<P3>& points) {
    list.Clear();
    for (const P3& p : points)
        list.AddXYZ(p.x, p.y, p.z, p.colour, 0);
}

// Reads a point list back from index 0 upward without flags, so the order the optimiser left can
// be compared.
std::vector<P3> PointsOf(const TPointList& list) {
    std::vector<P3> points;
    for (int i = 0; i < list.Count(); ++i) {
        const T3Point* p = list.GetPoint(i);
        points.push_back({p->X, p->Y, p->Z, p->Colour});
    }
    return points;
}

// Frames number their points from 1, so the loop runs 1..Count; flags are left out here, unlike
// the bytewise comparison in ExpectSameFrames.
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
        // Run r sits at X = 100r: its blank lead at 100r, then its lit point at 100r + 50, so run
        // 2 is (200, 0) then (250, 0).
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
    // Expected order, traced: A ends at (2000, 0), and C's lit end (3000, 0) is 1000 away, nearer
    // than C's lead or B's lead. C is therefore walked backwards, and each segment keeps its
    // colour, so 10000→3000 in 0x32 becomes 3000→10000 in 0x32. From C's new end (20000, 0), B's
    // lead (19000, 1000) is about 1414 away, so B follows forwards.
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
    // Each case is already in an order the optimiser leaves alone, down to the empty list and a
    // lone lit point; the trace tag is the case's size.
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
    // The leading blanks 0, 1 and 2 shrink to the last of them, and the blanks 30 and 40 before
    // the final run shrink to 40, so each run keeps exactly one blank lead point.
    ASSERT_TRUE(OptimizeSegmentOrder(list));
    EXPECT_EQ(PointsOf(list),
              (std::vector<P3>{{2, 0, 0, 0}, {10, 0, 0, L}, {20, 0, 0, L}, {40, 0, 0, 0}, {50, 0, 0, L}}));
}

TEST(SegmentOrder, RefusesMoreRunsThanItsTableHolds) {
    TPointList list;
    // 4096 runs of one blank and one lit point each are accepted and keep all 8192 points.
    Fill(list, Runs(4096));
    EXPECT_TRUE(OptimizeSegmentOrder(list));
    EXPECT_EQ(list.Count(), 2 * 4096);

    std::vector<P3> tooMany = Runs(4097);
    // On success this extra front blank would be dropped, so an unchanged list shows that a
    // refusal leaves its input untouched.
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
        // The destination starts with a stale point and the source has frame type 2, so each row
        // also checks that the destination is cleared and the header copied.
        auto dest = FrameOf({Pt(9, 9, 9, 9)});
        // The box is ±1000 on every axis. Row "entering": from (-2000, 0) to (0, 500), the X =
        // -1000 face is reached at t = 0.5, giving Y = 250. A blank point at (-1000, 250) is
        // therefore written before the lit (0, 500).
        ClipCadrToBox(*source, *dest, -1000, 1000, -1000, 1000, -1000, 1000);
        EXPECT_EQ(PointsOf(*dest), row.want);
        EXPECT_EQ(dest->Header(), source->Header());
    }
}

TEST(BoxClipping, MayWriteOverItsSource) {
    auto frame = FrameOf({Pt(0, 0, 0, L), Pt(2000, 0, 0, L)});
    // Source and destination are one frame, and the result must equal clipping a separate copy.
    ClipCadrToBox(*frame, *frame, -1000, 1000, -1000, 1000, -1000, 1000);
    EXPECT_EQ(PointsOf(*frame), (std::vector<P3>{{0, 0, 0, L}, {1000, 0, 0, L}, {2000, 0, 0, 0}}));
}

TEST(BoxClipping, StopsAtAFullFrame) {
    // Every segment crosses the box, so the clipped frame would need more points than a frame holds.
    auto source = std::make_unique<TCadr>();
    // Even points sit at X = 0 and odd ones at X = 3000, so every segment leaves or enters the box
    // and adds crossing points until the destination is full.
    for (int i = 0; i < MaxCadrPoints; ++i)
        source->AddPoint(Pt(i % 2 ? 3000.0f : 0.0f, static_cast<float>(i % 100), 0, L));
    auto dest = std::make_unique<TCadr>();
    ClipCadrToBox(*source, *dest, -1000, 1000, -1000, 1000, -1000, 1000);
    ASSERT_EQ(dest->Count(), MaxCadrPoints);
    // Point 2, (3000, 1), is moved back toward (0, 0) to X = 1000 at t = 2/3, so Y = 1 - 2/3 =
    // 1/3, which rounds to 0.
    EXPECT_EQ(PointsOf(*dest)[1], (P3{1000, 0, 0, L})); // the crossing at Y = 1/3, rounded
}

namespace {

// A frozen copy of the first, straightforward box clipper. The clipper in the library is tuned for speed
// and must keep giving exactly what this one gives.
namespace frozen {

// Rounds to the nearest whole number, ties to even. Below 2^51 in magnitude, adding 1.5·2^52 lands
// where adjacent doubles are 1 apart, so the addition drops the fraction under the default
// round-to-nearest-even mode, and the subtraction restores the value. For example, 1000.333 gives
// 1000 and 2.5 gives 2; larger values go through RoundHalfEven.
double RoundCrossing(double v) {
    constexpr double Limit = 0x1p51, Shift = 0x1.8p52;
    return std::fabs(v) < Limit ? (v + Shift) - Shift : RoundHalfEven(v);
}

// Keeps only the lowest set bit, since ~faces + 1 is the two's-complement negation: 0b1010 gives
// 0b0010, and 0 gives 0.
unsigned FirstFace(unsigned faces) {
    return faces & (~faces + 1);
}

using TPosition = std::array<float, 3>;

TPosition PositionOf(const TPointRec& p) {
    return {p.X, p.Y, p.Z};
}

// The box is held as its lower and upper corners; a face set is a 6-bit mask of the faces a
// position lies strictly beyond.
class TClipBox {
public:
    TClipBox(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax)
        : m_lo{xmin, ymin, zmin}, m_hi{xmax, ymax, zmax} {}

    // Bit 0 is X below the minimum, bit 1 X above the maximum, bits 2 and 3 the same for Y, bits 4
    // and 5 for Z. A point on a face counts as inside, and a NaN coordinate sets no bit because
    // every comparison with it is false.
    unsigned Faces(const TPosition& c) const {
        return static_cast<unsigned>(c[0] < m_lo[0]) | static_cast<unsigned>(c[0] > m_hi[0]) << 1 |
               static_cast<unsigned>(c[1] < m_lo[1]) << 2 | static_cast<unsigned>(c[1] > m_hi[1]) << 3 |
               static_cast<unsigned>(c[2] < m_lo[2]) << 4 | static_cast<unsigned>(c[2] > m_hi[2]) << 5;
    }

    // Moves an outside r toward p along the segment. If r's lowest outside face is one that p also
    // lies beyond, the segment cannot enter the box, and r jumps straight to p.
    void MoveTowards(TPosition& r, unsigned rFaces, const TPosition& p, unsigned pFaces) const {
        if (rFaces == 0)
            return;
        if (FirstFace(rFaces) & pFaces) {
            r = p;
            return;
        }
        // Faces are tried in the order X low, X high, Y low, Y high, Z low, Z high, each against
        // the r the previous face left; only a face r lies strictly beyond acts.
        for (int f = 0; f < 6; ++f) {
            const int axis = f / 2;
            const float face = f % 2 == 0 ? m_lo[axis] : m_hi[axis];
            const float from = r[axis], to = p[axis];
            if (f % 2 == 0 ? !(from < face) : !(from > face))
                continue;
            // When the face lies strictly between r and p, r moves to the crossing: t is the
            // fraction of the way along that axis, the other coordinates are interpolated in
            // double and rounded to whole units, and the clipped axis is set exactly to the face.
            // Corner example: (3000, 3001) toward (0, 0) meets X = 1000 at t = 2/3, so Y = 3001 -
            // 2000.67 = 1000.33, which is rounded to 1000.
            if ((from < face && face < to) || (to < face && face < from)) {
                const double t = (static_cast<double>(face) - from) / (static_cast<double>(to) - from);
                for (int other = 0; other < 3; ++other) {
                    if (other != axis)
                        r[other] = static_cast<float>(
                            RoundCrossing(r[other] + t * (static_cast<double>(p[other]) - r[other])));
                }
                r[axis] = face;
            } else {
                // Here p is on the face or beyond it as well, so r takes p's position.
                r = p;
            }
        }
    }

private:
    float m_lo[3];
    float m_hi[3];
};

// Holds the last accepted point back before writing it, so a following point can replace it
// instead of being added. m_held counts accepted points including the pending one, so while a
// point is pending the destination holds m_held - 1 written points.
class TClipWriter {
public:
    explicit TClipWriter(TCadr& dest) : m_dest(dest) {}
    ~TClipWriter() { Flush(); }
    TClipWriter(const TClipWriter&) = delete;
    TClipWriter& operator=(const TClipWriter&) = delete;

    int Held() const { return m_held; }

    // Once two or more points are held, a point identical in position and colour to the pending
    // one, or a blank following a blank, replaces the pending point. Repeats thus collapse, and a
    // run of blank moves keeps only its last position; the second point never merges into the
    // first.
    void Add(const TPosition& c, int32_t colour, uint32_t flags) {
        if (m_held > 1) {
            const bool same = c == m_position && colour == m_colour;
            if (same || (colour == 0 && m_colour == 0)) {
                Hold(c, colour, flags);
                return;
            }
        }
        // After MaxCadrPoints accepted points, new points are dropped, though merging into the
        // pending point above still happens.
        if (m_held >= MaxCadrPoints)
            return;
        if (m_held > 0)
            Write();
        Hold(c, colour, flags);
        ++m_held;
    }
    // Writes the pending point if it has not been written yet; the destructor calls this, so the
    // last point reaches the frame when the writer leaves scope.
    void Flush() {
        if (m_held > m_dest.Count())
            Write();
    }

private:
    void Hold(const TPosition& c, int32_t colour, uint32_t flags) {
        m_position = c;
        m_colour = colour;
        m_flags = flags;
    }
    // Appends one point by raising the count first and then filling the new last slot.
    void Write() {
        const int n = m_dest.Count() + 1;
        m_dest.SetCount(n);
        TPointRec& p = m_dest.Point(n);
        p.X = m_position[0];
        p.Y = m_position[1];
        p.Z = m_position[2];
        p.Color = m_colour;
        p.SetFlagsWord(m_flags);
    }

    TCadr& m_dest;
    TPosition m_position{};
    int32_t m_colour = 0;
    uint32_t m_flags = 0;
    int m_held = 0;
};

// Reference clipping: inside segments are copied, and a crossing segment adds a blank move to its
// entry and a lit point at its exit. Stretches outside the box become blank moves.
void ClipCadrToBox(const TCadr& source, TCadr& dest, float xmin, float xmax, float ymin, float ymax, float zmin,
                   float zmax) {
    // With one frame as both source and destination, the Clear below would erase the input, so a
    // copy is clipped instead.
    if (&source == &dest) {
        auto copy = std::make_unique<TCadr>();
        source.CopyTo(*copy);
        frozen::ClipCadrToBox(*copy, dest, xmin, xmax, ymin, ymax, zmin, zmax);
        return;
    }
    const TClipBox box(xmin, xmax, ymin, ymax, zmin, zmax);
    dest.Clear();
    // The header is copied even for an empty source, which then returns with an empty frame.
    dest.CopyParamFrom(source);
    if (source.Count() == 0)
        return;
    TClipWriter out(dest);
    const TPointRec& first = source.Point(1);
    TPosition r = PositionOf(first);
    uint32_t rFlags = first.FlagsWord();
    unsigned rFaces = box.Faces(r);
    // A first point outside the box is not written; the blank move of the next segment stands in
    // for it.
    if (rFaces == 0)
        out.Add(r, first.Color, rFlags);
    for (int i = 2; i <= source.Count(); ++i) {
        const TPointRec& point = source.Point(i);
        const TPosition p = PositionOf(point);
        const uint32_t pFlags = point.FlagsWord();
        const unsigned pFaces = box.Faces(p);
        // Both ends lie beyond the same face, so the segment is wholly outside and only a blank
        // move to p is added. This shortcut waits until the writer holds two points, where Add
        // merges consecutive blanks; before that the general path runs.
        if ((FirstFace(rFaces) & pFaces) && out.Held() > 1) {
            out.Add(p, 0, pFlags);
        } else {
            // r is outside: move it toward p, onto the entry point when the segment enters the
            // box, and add that as a blank move.
            if (rFaces != 0) {
                box.MoveTowards(r, rFaces, p, pFaces);
                rFaces = box.Faces(r);
                out.Add(r, 0, rFlags);
            }
            int32_t colour = point.Color;
            // p is outside: q is p moved back toward r, which is the exit point. q is lit in p's
            // colour only if it lands inside the box, so a segment that misses the box stays
            // blank, and p itself then follows blank.
            if (pFaces != 0) {
                TPosition q = p;
                box.MoveTowards(q, pFaces, r, rFaces);
                out.Add(q, box.Faces(q) == 0 ? point.Color : 0, pFlags);
                colour = 0;
            }
            out.Add(p, colour, pFlags);
        }
        // The unmoved p, not the copy MoveTowards changed, becomes the next segment's start.
        r = p;
        rFlags = pFlags;
        rFaces = pFaces;
    }
}

} // namespace frozen

struct ClipBox {
    float lo[3], hi[3];
};

// Random frames against random boxes: coordinates inside, on the faces of, near and far beyond the box,
// repeats, blanked points and stray flag bytes; some frames of the full 8192 points.
class RandomClipFrames {
public:
    explicit RandomClipFrames(uint32_t seed) : m_rng(seed) {}

    // On each axis, 1 in 8 boxes is flat, 1 in 8 has its lower face above its upper so nothing
    // lies within, and 1 in 8 has fractional faces. The other 5 in 8 have whole faces up to
    // ±30000.
    ClipBox Box() {
        ClipBox box;
        for (int a = 0; a < 3; ++a) {
            const int kind = Pick(8);
            if (kind == 0) { // a flat box on this axis
                box.lo[a] = box.hi[a] = Whole(-2000, 2000);
            } else if (kind == 1) { // turned inside out: nothing lies within
                box.hi[a] = Whole(-2000, 0);
                box.lo[a] = box.hi[a] + Whole(1, 500);
            } else if (kind == 2) { // fractional faces
                box.lo[a] = Real(-3000, 0);
                box.hi[a] = Real(0, 3000);
            } else {
                box.lo[a] = Whole(-30000, -1);
                box.hi[a] = Whole(0, 30000);
            }
        }
        return box;
    }

    // After the first point, 1 in 10 points copies the previous one, flags included, before its
    // colour and flags are drawn again.
    std::unique_ptr<TCadr> Frame(const ClipBox& box, int count) {
        auto frame = std::make_unique<TCadr>();
        TPointRec last;
        for (int i = 0; i < count; ++i) {
            TPointRec p;
            if (i > 0 && Pick(10) == 0) {
                p = last; // a repeat, perhaps in another colour
            } else {
                p.X = Coordinate(box.lo[0], box.hi[0]);
                p.Y = Coordinate(box.lo[1], box.hi[1]);
                p.Z = Coordinate(box.lo[2], box.hi[2]);
            }
            const int colour = Pick(6);
            // Colour is blank 2 times in 6, the value 1 once in 6, and a random 24-bit value 3
            // times in 6.
            p.Color = colour < 2 ? 0 : colour == 2 ? 1 : static_cast<int32_t>(m_rng() & 0xFFFFFF);
            // A quarter of the points get a random flags word, which both clippers must carry
            // through unchanged.
            if (Pick(4) == 0)
                p.SetFlagsWord(static_cast<uint32_t>(m_rng()));
            frame->AddPoint(p);
            last = p;
        }
        // A random frame type from 0 to 4, so header copying is checked as well.
        frame->Header().SetFrameType(Pick(5));
        return frame;
    }

    // Uniform whole number from 0 to n - 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

private:
    float Whole(int lo, int hi) { return static_cast<float>(std::uniform_int_distribution<int>(lo, hi)(m_rng)); }
    float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_rng); }

    float Coordinate(float lo, float hi) {
        // span is at least 1, and min/max keep the range ordered for inside-out boxes.
        const float span = std::max(std::fabs(hi - lo), 1.0f);
        switch (Pick(10)) {
        case 0:
            return lo; // on a face
        case 1:
            return hi;
        case 2: // just beside a face
            // The float next to a face, on the side chosen by the second Pick.
            return std::nextafter(Pick(2) ? lo : hi, Pick(2) ? 1e30f : -1e30f);
        case 3: // far beyond, up to beyond the range where crossings round without a library call
            return (Pick(2) ? 1.0f : -1.0f) * std::pow(10.0f, Real(4.0f, 30.0f));
        case 4:
            return Whole(-5, 5); // small whole numbers, signed zeros among them
        case 5:
            return Pick(2) ? 0.0f : -0.0f;
        default: // in and around the box
            return Real(std::min(lo, hi) - span, std::max(lo, hi) + span);
        }
    }

    std::mt19937 m_rng;
};

// Counts and headers must match, then every slot up to MaxCadrPoints is compared byte for byte. A
// -0.0 where 0.0 was written, or any difference in a slot past the count, therefore fails too;
// only the first differing slot is reported.
void ExpectSameFrames(const TCadr& got, const TCadr& want) {
    ASSERT_EQ(got.Count(), want.Count());
    EXPECT_EQ(got.Header(), want.Header());
    // Every slot bit for bit, signed zeros and the slots past the end included.
    for (int n = 1; n <= MaxCadrPoints; ++n) {
        if (std::memcmp(&got.Point(n), &want.Point(n), sizeof(TPointRec)) != 0) {
            ADD_FAILURE() << "first difference at slot " << n;
            return;
        }
    }
}

} // namespace

TEST(BoxClipping, MatchesTheStraightforwardClipperOnRandomFrames) {
    RandomClipFrames random(20240611);
    const int lengths[] = {0, 1, 2, 3, 5, 17, 200, 1000};
    // Every tenth round uses a full-size frame, and the others draw a length from the list, which
    // includes empty and single-point frames.
    for (int round = 0; round < 400; ++round) {
        const ClipBox box = random.Box();
        const int count = round % 10 == 0 ? MaxCadrPoints : lengths[random.Pick(std::size(lengths))];
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << count << " points");
        auto source = random.Frame(box, count);
        auto want = std::make_unique<TCadr>();
        auto got = FrameOf({Pt(9, 9, 9, 9)}); // a used destination
        frozen::ClipCadrToBox(*source, *want, box.lo[0], box.hi[0], box.lo[1], box.hi[1], box.lo[2], box.hi[2]);
        ClipCadrToBox(*source, *got, box.lo[0], box.hi[0], box.lo[1], box.hi[1], box.lo[2], box.hi[2]);
        ExpectSameFrames(*got, *want);
        // Written over its own source as well.
        ClipCadrToBox(*source, *source, box.lo[0], box.hi[0], box.lo[1], box.hi[1], box.lo[2], box.hi[2]);
        ExpectSameFrames(*source, *want);
    }
}

TEST(BoxClipping, MatchesTheStraightforwardClipperOnTheBenchmarkFrames) {
    // Every segment crossing the box, and a figure crossing it every few segments.
    auto crossing = std::make_unique<TCadr>();
    auto figure = std::make_unique<TCadr>();
    // In crossing, even points sit at X = 0 and odd ones at X = 30000, beyond the X = 20000 face.
    // In figure, a curve of radius 32000 leaves the ±20000 box every few segments, and every 64th
    // point is blank.
    for (int i = 0; i < MaxCadrPoints; ++i) {
        crossing->AddXYZC(i % 2 ? 30000.0f : 0.0f, static_cast<float>(i % 1000 * 7), static_cast<float>(i % 50),
                          0x00FFFF);
        const double a = i * 0.0123;
        figure->AddXYZC(static_cast<float>(32000 * std::cos(a)), static_cast<float>(32000 * std::sin(2.0 * a)),
                        static_cast<float>(i % 100), i % 64 == 0 ? 0 : 0x00FFFF);
    }
    for (const TCadr* source : {crossing.get(), figure.get()}) {
        auto want = std::make_unique<TCadr>();
        auto got = std::make_unique<TCadr>();
        frozen::ClipCadrToBox(*source, *want, -20000, 20000, -20000, 20000, -1000, 1000);
        ClipCadrToBox(*source, *got, -20000, 20000, -20000, 20000, -1000, 1000);
        ExpectSameFrames(*got, *want);
    }
}
