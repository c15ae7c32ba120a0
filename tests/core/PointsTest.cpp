/*
 * Exercises the point-list and view-conversion code. It covers screen and world round trips under
 * varied angles, zoom, move and perspective; stepped LineTo and its list-size limit; Simplify,
 * segment numbering and selection; Smooth and SmoothCorners; Transform under axis locks; ownership
 * in Clone and MoveTo; and OverlapClose with its transit splines. SnapToIntegers and the axis
 * locks are global switches, so tests change them only through ScopedFlag, which restores them
 * when the scope ends. Most cases build a list with AddXY or AddXYZ, call one method, and check
 * positions, colours or counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/PointsRT.h"
#include "tests/core/FrameFixtures.h"

using namespace core;

namespace {

class Points : public frametest::FrameUnitTest {};

// Any non-zero colour counts as lit here; blank points use colour 0.
constexpr int32_t Lit = 0xFFFFFF;

// Puts an editor-wide switch back when the test ends.
struct ScopedFlag {
    bool& flag;
    bool saved;
    // The old value is captured before the override and written back by the destructor, so an
    // ASSERT that ends the test early still restores the switch.
    ScopedFlag(bool& f, bool value) : flag(f), saved(f) { flag = value; }
    ~ScopedFlag() { flag = saved; }
};

// Adds each (x, y, colour) tuple in order through AddXY, with zero for its last two arguments.
void AddAll(TPointList& list, std::initializer_list<std::tuple<float, float, int32_t>> points) {
    for (auto [x, y, c] : points)
        list.AddXY(x, y, c, 0, 0);
}

TEST_F(Points, ScreenAndWorldRoundTrip) {
    struct Row {
        const char* name;
        float ax, ay, az, zoom, mx, my, mz;
        bool perspective;
    } rows[] = {
        {"plain", 0, 0, 0, 1, 0, 0, 0, false},
        {"zoomed and moved", 0, 0, 0, 37.5f, 1000, -2000, 0, false},
        {"rotated about every axis", 30, -45, 60, 20, 100, 200, 300, false},
        {"ninety degrees about Z", 0, 0, 90, 10, 0, 0, 0, false},
        {"perspective", 20, 10, 0, 15, 0, 0, 50, true},
    };
    // For each row, every view field is set and Update is called before any conversion. The
    // centre, two corners and an odd pixel must each come back to the same integer pixel after
    // ScreenToWorld and then WorldToScreen.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TConv conv;
        conv.AngleX = row.ax;
        conv.AngleY = row.ay;
        conv.AngleZ = row.az;
        conv.Zoom = row.zoom;
        conv.MoveX = row.mx;
        conv.MoveY = row.my;
        conv.MoveZ = row.mz;
        conv.Perspective = row.perspective;
        conv.OriginX = 320;
        conv.OriginY = 240;
        conv.Update();
        for (TPoint screen : {TPoint{320, 240}, TPoint{0, 0}, TPoint{640, 13}, TPoint{17, 480}}) {
            const Vector world = conv.ScreenToWorld(screen);
            const TPoint back = conv.WorldToScreen(world);
            EXPECT_EQ(back.X, screen.X);
            EXPECT_EQ(back.Y, screen.Y);
        }
    }

    // With zoom 2 and origin (100, 100), the expected values fit world = (screen − origin) × 2:
    // (110.25 − 100) × 2 = 20.5 and (95 − 100) × 2 = −10. WorldToScreenXY(20, −10) reverses this
    // to (110, 95).
    TConv conv;
    conv.Zoom = 2;
    conv.OriginX = 100;
    conv.OriginY = 100;
    conv.Update();
    Vector w = conv.ScreenToWorldF(110.25f, 95);
    EXPECT_FLOAT_EQ(w.X, 20.5f);
    EXPECT_FLOAT_EQ(w.Y, -10.0f);
    {
        ScopedFlag snap(SnapToIntegers, true);
        w = conv.ScreenToWorldF(110.25f, 95);
        EXPECT_EQ(w.X, 20.0f); // 20.5 to the even neighbour
    }
    const TPoint s = conv.WorldToScreenXY(20, -10);
    EXPECT_EQ(s.X, 110);
    EXPECT_EQ(s.Y, 95);

    // Project writes ScreenX/ScreenY into the points and fills the vector. FindAt with radius 2
    // still finds point 0 from (112, 93), which is 2 pixels off on both axes and about 2.8 pixels
    // away in a straight line, but not from (113, 93), which is 3 off in X. FindNear with these
    // arguments returns −1 even on the point itself.
    TPointList list;
    list.AddXYZ(20, -10, 0, Lit, 0);
    std::vector<TPoint> screen;
    list.Project(conv, &screen);
    EXPECT_EQ(list.GetPoint(0)->ScreenX, 110);
    EXPECT_EQ(screen[0].Y, 95);
    EXPECT_EQ(list.FindAt(112, 93, &screen, 2), 0);
    EXPECT_EQ(list.FindAt(113, 93, nullptr, 2), -1);
    EXPECT_EQ(list.FindNear(110, 95, 0, nullptr, 2), -1);
}

// On an empty list, LineTo adds only the target and returns 0. From (0, 0) to (1000, 0) with step
// 100 it adds 1000 / 100 = 10 points and returns 10. Each new point takes the colour and flags
// passed to the call.
TEST_F(Points, LineToAddsStepsUnlessTheListWouldOverflow) {
    TPointList list;
    EXPECT_EQ(list.LineTo(MakeVector(0, 0, 0), 0, 0, Easing::Linear, 100), 0);
    EXPECT_EQ(list.LineTo(MakeVector(1000, 0, 0), Lit, 2, Easing::Linear, 100), 10);
    ASSERT_EQ(list.Count(), 11);
    EXPECT_EQ(list.GetPoint(1)->X, 100.0f);
    EXPECT_EQ(list.GetPoint(1)->Colour, Lit);
    EXPECT_EQ(list.GetPoint(1)->Flags, 2u);

    // A zero step, a negative step and a step of 0.4 each end in one direct point: LineTo returns
    // 1 and the count goes from 1 to 2.
    for (float step : {0.0f, -100.0f, 0.4f}) {
        SCOPED_TRACE(step);
        TPointList one;
        one.AddXYZ(0, 0, 0, 0, 0);
        EXPECT_EQ(one.LineTo(MakeVector(1000, 0, 0), Lit, 0, Easing::Sine, step), 1);
        EXPECT_EQ(one.Count(), 2);
    }

    // 8185 points plus 10 steps would exceed the list limit. The list is left at 8185, and the
    // return is 8185 + 10 = 8195, the count the line would have produced.
    TPointList full;
    for (int i = 0; i < 8185; ++i)
        full.AddXYZ(0, 0, 0, 0, 0);
    EXPECT_EQ(full.LineTo(MakeVector(1000, 0, 0), Lit, 0, Easing::Linear, 100), 8195);
    EXPECT_EQ(full.Count(), 8185);
}

// With tolerance 1, the 0.2 zigzag of the lit run counts as straight, so only its ends at 0 and
// 9000 remain. The blank lead at (−5000, 3000) is kept, and the trailing blank point is dropped.
TEST_F(Points, SimplifyKeepsTheLeadAndTheEndsOfAStraightLine) {
    TPointList list;
    list.AddXY(-5000, 3000, 0, 0, 0);
    for (int i = 0; i < 10; ++i)
        list.AddXY(1000.0f * i, 0.2f * (i % 2), Lit, 0, 0);
    list.AddXY(0, 0, 0, 0, 0); // trailing blank points go
    list.Simplify(1.0f);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetPoint(0)->X, -5000.0f);
    EXPECT_EQ(list.GetPoint(1)->X, 0.0f);
    EXPECT_EQ(list.GetPoint(2)->X, 9000.0f);

    TPointList corner;
    AddAll(corner,
           {{0, 0, 0}, {0, 0, 0}, {0, 0, Lit}, {500, 0, Lit}, {1000, 0, Lit}, {1000, 500, Lit}, {1000, 1000, Lit}});
    corner.Simplify(1.0f);
    // One of the two blank leads goes, and so do the mid points and the first lit point, which lies on the
    // lead point: the lead, the corner and the end remain.
    ASSERT_EQ(corner.Count(), 3);
    EXPECT_EQ(corner.GetPoint(0)->Colour, 0);
    EXPECT_EQ(corner.GetPoint(1)->X, 1000.0f);
    EXPECT_EQ(corner.GetPoint(1)->Y, 0.0f);
    EXPECT_EQ(corner.GetPoint(2)->Y, 1000.0f);
}

TEST_F(Points, RunsAndSelection) {
    TPointList list;
    // Three runs: blank 0 followed by lit 1–2, blank 3 followed by lit 4–5, blank 6 followed by
    // lit 7. Each run is numbered from its blank lead, and NumberSegments returns 2 here.
    AddAll(list, {{0, 0, 0}, {1, 0, Lit}, {2, 0, Lit}, {3, 0, 0}, {4, 0, Lit}, {5, 0, Lit}, {6, 0, 0}, {7, 0, Lit}});
    EXPECT_EQ(list.NumberSegments(), 2);
    const int16_t numbers[] = {0, 0, 0, 1, 1, 1, 2, 2};
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.GetPoint(i)->SegmentNo, numbers[i]);

    // Selecting from any index inside run 1 (its lead or either lit point) selects the same three
    // points.
    for (int i : {3, 4, 5}) {
        SCOPED_TRACE(i);
        list.SelectSegment(i, true);
        EXPECT_EQ(list.SelectedCount(), 3);
        for (int k : {3, 4, 5})
            EXPECT_TRUE(list.GetPoint(k)->Selected);
    }
    int lead = 0, last = 0;
    list.GetSegmentRange(7, lead, last);
    EXPECT_EQ(lead, 6);
    EXPECT_EQ(last, 7);

    // The first point is lit, so there is no lead. GetSegmentRange reports lead −1, and
    // NumberSegments returns 0 even with the trailing blank.
    TPointList litStart;
    AddAll(litStart, {{0, 0, Lit}, {1, 0, Lit}, {2, 0, 0}});
    EXPECT_EQ(litStart.NumberSegments(), 0);
    litStart.GetSegmentRange(1, lead, last);
    EXPECT_EQ(lead, -1);
    EXPECT_EQ(last, 1);

    // Copies of a selection with a gap: the gap becomes a blank move.
    list.ClearSelection();
    // Point 3 stays unselected, so the copy jumps from 2 to 4. Point 4 arrives blank at X 4.
    for (int k : {1, 2, 4})
        list.GetPoint(k)->Selected = 1;
    auto copy = list.CopySelected();
    ASSERT_EQ(copy->Count(), 3);
    EXPECT_EQ(copy->GetPoint(0)->Colour, Lit);
    EXPECT_EQ(copy->GetPoint(1)->Colour, Lit);
    EXPECT_EQ(copy->GetPoint(2)->Colour, 0);
    EXPECT_EQ(copy->GetPoint(2)->X, 4.0f);

    Vector min, max;
    // With selected-only bounds, the X range is 1..4 from points 1, 2 and 4.
    list.GetBounds(min, max, true);
    EXPECT_EQ(min.X, 1.0f);
    EXPECT_EQ(max.X, 4.0f);
    list.ClearSelection();
    list.GetBounds(min, max, true);
    EXPECT_EQ(max.X, 0.0f); // nothing selected: point 0
}

TEST_F(Points, SmoothMixesWithItsNeighbours) {
    // Each case builds a fresh zigzag because Smooth changes the list in place.
    auto zigzag = [] {
        auto list = std::make_unique<TPointList>();
        AddAll(*list, {{0, 0, 0x000030}, {100, 300, 0x000060}, {200, 0, 0x000090}, {300, 300, Lit}, {400, 0, 0}});
        return list;
    };
    const unsigned all = SmoothX | SmoothY | SmoothZ | SmoothRed | SmoothGreen | SmoothBlue;
    auto unchanged = zigzag();
    // Strength 0 leaves the points unchanged. The selected-only pass changes nothing because no
    // point is selected.
    unchanged->Smooth(3, false, all, 0.0f);
    EXPECT_EQ(unchanged->GetPoint(1)->Y, 300.0f);
    unchanged->Smooth(3, true, all, 1.0f); // selected only, nothing selected
    EXPECT_EQ(unchanged->GetPoint(1)->Y, 300.0f);

    auto smoothed = zigzag();
    // With radius 1, point 1 becomes the mean of itself and its two neighbours: X (0 + 100 + 200)
    // / 3 = 100, Y (0 + 300 + 0) / 3 = 100, colour (0x30 + 0x60 + 0x90) / 3 = 0x60. Point 2 uses
    // the original values: (300 + 0 + 300) / 3 = 200.
    smoothed->Smooth(1, false, all, 1.0f);
    EXPECT_FLOAT_EQ(smoothed->GetPoint(1)->X, 100.0f);
    EXPECT_FLOAT_EQ(smoothed->GetPoint(1)->Y, 100.0f);
    EXPECT_EQ(smoothed->GetPoint(1)->Colour, 0x000060);
    EXPECT_FLOAT_EQ(smoothed->GetPoint(2)->Y, 200.0f); // from the values before the pass
    EXPECT_EQ(smoothed->GetPoint(3)->Y, 300.0f);       // its next neighbour is blank

    // LockY stays on until the end of the test, so the SmoothCorners call below also runs with it
    // set.
    ScopedFlag lockY(LockY, true);
    auto locked = zigzag();
    locked->Smooth(1, false, SmoothY, 1.0f);
    EXPECT_EQ(locked->GetPoint(1)->Y, 300.0f);

    auto corners = zigzag();
    corners->SmoothCorners(1, 10.0f, 1.0f); // every turn here is sharper than 10 degrees
    EXPECT_EQ(corners->GetPoint(1)->X, 100.0f);
}

// Only point 1 is selected, so point 0 keeps its Y of 2. LockX keeps X at 1 while Y and Z move by
// 10.
TEST_F(Points, TransformHonoursAxisLocks) {
    TPointList list;
    list.AddXYZ(1, 2, 3, Lit, 0);
    list.AddXYZ(1, 2, 3, Lit, 0);
    list.GetPoint(1)->Selected = 1;
    {
        ScopedFlag lockX(LockX, true);
        list.Transform(TranslateMatrix(10, 10, 10), true);
    }
    EXPECT_EQ(list.GetPoint(0)->Y, 2.0f);
    EXPECT_EQ(list.GetPoint(1)->X, 1.0f);
    EXPECT_EQ(list.GetPoint(1)->Y, 12.0f);
    EXPECT_EQ(list.GetPoint(1)->Z, 13.0f);

    // ToPointRecord rounds half to even: 0.5 → 0, 1.5 → 2, −2.5 → −2. From flags 0x0A0B0C0D,
    // Reserved takes the top byte and FlagA takes the low byte.
    T3Point p(Lit, 0.5f, 1.5f, -2.5f);
    p.Flags = 0x0A0B0C0D;
    const TPointRec r = p.ToPointRecord();
    EXPECT_EQ(r.X, 0.0f);
    EXPECT_EQ(r.Y, 2.0f);
    EXPECT_EQ(r.Z, -2.0f);
    EXPECT_EQ(r.Reserved, 0x0A);
    EXPECT_EQ(r.FlagA, 0x0D);
}

// The clone keeps CurrentIndex and the header's scan rate but has its own point objects, so the
// pointers differ. MoveTo leaves the source empty.
TEST_F(Points, MoveToAndCloneOwnTheirPoints) {
    TPointList a, b;
    AddAll(a, {{1, 0, 0}, {2, 0, Lit}});
    a.CurrentIndex = 1;
    a.Header.SetScanRate(12);
    auto clone = a.Clone();
    EXPECT_EQ(clone->CurrentIndex, 1);
    EXPECT_EQ(clone->Header.ScanRate(), 12);
    EXPECT_NE(clone->GetPoint(0), a.GetPoint(0));

    a.MoveTo(b);
    EXPECT_EQ(a.Count(), 0);
    ASSERT_EQ(b.Count(), 2);
    EXPECT_EQ(b.LastPoint()->X, 2.0f);
    // Appending a copy of itself doubles the list to 4 points. DeletePoint ignores −1 and 4, which
    // are out of range, and GetPoint(4) gives null.
    b.AppendCopy(b);
    EXPECT_EQ(b.Count(), 4);
    b.DeletePoint(-1);
    b.DeletePoint(4);
    EXPECT_EQ(b.Count(), 4);
    EXPECT_EQ(b.GetPoint(4), nullptr);
}

// A set of (X, Y) pairs, so order and repeated positions are ignored when comparing.
std::set<std::pair<float, float>> Positions(const TPointList& list) {
    std::set<std::pair<float, float>> s;
    for (int i = 0; i < list.Count(); ++i)
        s.insert({list.GetPoint(i)->X, list.GetPoint(i)->Y});
    return s;
}

TEST_F(Points, OverlapCloseLeadsClosedShapesAndJoinsRuns) {
    // Each square starts blank at (x, 0) and goes through four lit corners back to the start,
    // which makes it closed.
    const auto square = [](TPointList& list, float x) {
        AddAll(list, {{x, 0, 0}, {x + 1000, 0, Lit}, {x + 1000, 1000, Lit}, {x, 1000, Lit}, {x, 0, Lit}});
    };
    // Overlap 0: no path beyond the square's own corners, the transit curve included.
    TPointList closed;
    square(closed, 0);
    closed.OverlapClose(4, 0.3f, 0, 100);
    const std::set<std::pair<float, float>> corners = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    EXPECT_EQ(Positions(closed), corners);
    // Beyond positions, the lit points must visit the corners in drawing order, ending back at (0,
    // 0).
    std::vector<std::pair<float, float>> lit;
    for (int i = 0; i < closed.Count(); ++i)
        if (closed.GetPoint(i)->Colour != 0)
            lit.emplace_back(closed.GetPoint(i)->X, closed.GetPoint(i)->Y);
    EXPECT_EQ(lit, (std::vector<std::pair<float, float>>{{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}));

    // An overlap of 500 leads in from half way up the last side and out to half way along the first.
    TPointList overlapped;
    square(overlapped, 0);
    // With overlap 500, the path starts blank at (0, 500), half way up the closing side, and the
    // lit path reaches (500, 0) on the first side.
    overlapped.OverlapClose(4, 0.3f, 500, 100);
    EXPECT_EQ(overlapped.GetPoint(0)->X, 0.0f);
    EXPECT_EQ(overlapped.GetPoint(0)->Y, 500.0f);
    EXPECT_EQ(overlapped.GetPoint(0)->Colour, 0);
    EXPECT_TRUE(Positions(overlapped).count({500, 0}));

    // An open polyline gets no overlap, only the transit curve back to its start.
    TPointList open;
    AddAll(open, {{0, 0, 0}, {1000, 0, Lit}, {1000, 1000, Lit}});
    open.OverlapClose(4, 0.3f, 500, 100);
    // Thirteen blank transit points follow the three originals, and none of them may be NaN or
    // infinite.
    ASSERT_EQ(open.Count(), 3 + 13);
    for (int i = 3; i < open.Count(); ++i) {
        EXPECT_EQ(open.GetPoint(i)->Colour, 0);
        EXPECT_TRUE(std::isfinite(open.GetPoint(i)->X));
    }

    // Two runs: a transit curve joins them.
    TPointList two;
    square(two, 0);
    AddAll(two, {{5000, 0, 0}, {6000, 0, Lit}});
    two.OverlapClose(4, 0.3f, 0, 100);
    bool sawTransit = false;
    for (int i = 0; i < two.Count(); ++i) {
        const T3Point& p = *two.GetPoint(i);
        // Any point strictly between X 1000 and X 5000 belongs to the curve joining the two runs.
        // Every X must stay within ±32767.
        sawTransit = sawTransit || (p.X > 1000 && p.X < 5000);
        EXPECT_GE(p.X, -32767.0f);
        EXPECT_LE(p.X, 32767.0f);
    }
    EXPECT_TRUE(sawTransit);
}

TEST_F(Points, TransitSplineGuardsDegenerateInput) {
    TPointList list;
    const T3Point a(0, 0, 0, 0), b(0, 0, 1000, 0);
    // Equal pairs give zero directions, and the step is 0. The spline still adds 4 points on X 0
    // with finite Y, so there is no division by a zero length.
    list.AddTransitSpline(a, a, b, b, 5, 0.5f, 0.0f); // no directions, no step
    ASSERT_EQ(list.Count(), 4);
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.GetPoint(i)->X, 0.0f);
        EXPECT_TRUE(std::isfinite(list.GetPoint(i)->Y));
    }
    // A step count of 2 is below the minimum of 3, so nothing is added.
    list.AddTransitSpline(a, a, a, a, 2, 0.5f, 100.0f);
    EXPECT_EQ(list.Count(), 4); // fewer than 3 steps
}

} // namespace
