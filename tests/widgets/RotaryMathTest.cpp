/*
 * Checks the pure angle, step and colour arithmetic behind the rotary widgets, with one table per
 * function family and SCOPED_TRACE naming the failing row. Compass angles run clockwise from
 * straight up in screen coordinates where y grows downward, so (10, 0) is 90 and (0, 10) is 180.
 * Multi-turn following, the 20-position wheel, the knob pointer, pad delta and snap, HSV
 * conversion and the colour disc are each held to hand-worked values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "widgets/RotaryMathRT.h"

namespace {

using namespace widgets::rotary;

// The centre (0, 0) gives 0, and (-1, -200), just left of up at about 359.7 degrees, rounds to 360
// rather than wrapping to 0.
TEST(RotaryMath, CompassAngleClockwiseFromUp) {
    const struct {
        int dx, dy, degrees;
    } rows[] = {{0, 0, 0}, {0, -10, 0}, {10, 0, 90}, {0, 10, 180}, {-10, 0, 270}, {10, -10, 45}, {-1, -200, 360}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dx << "," << r.dy);
        EXPECT_EQ(CompassDegrees(r.dx, r.dy), r.degrees);
    }
}

// 52 / 15 is about 3.47, so 3 steps give 45, while 53 / 15 is about 3.53, so 4 steps give 60.
// NormaliseDegrees lands in 0..359: -30 + 360 = 330 and 725 - 720 = 5. ValidStep keeps 1..180 and
// turns anything outside into 1.
TEST(RotaryMath, StepsAndNormalising) {
    EXPECT_EQ(SnapToStep(52, 15), 45);
    EXPECT_EQ(SnapToStep(53, 15), 60);
    EXPECT_EQ(SnapToStep(30, 20), 40); // ties to even: 1.5 steps -> 2
    EXPECT_EQ(NormaliseDegrees(-30), 330);
    EXPECT_EQ(NormaliseDegrees(725), 5);
    EXPECT_EQ(NormaliseDegrees(360), 0);
    EXPECT_EQ(ValidStep(0), 1);
    EXPECT_EQ(ValidStep(181), 1);
    EXPECT_EQ(ValidStep(180), 180);
}

// The value is unbounded and moves by the shorter way round to the new reading. Example: 350 to 10
// is +20, giving 370. -190 sits at compass 170, so reaching 0 is -170, giving -360. A reading of
// 360 is treated as 0.
TEST(RotaryMath, MultiTurnKnobCountsTurnsAcrossTheTop) {
    const struct {
        int value, degrees, result;
    } rows[] = {
        {350, 10, 370},    {370, 350, 350},  {0, 350, -10},   {-10, 10, 10},     {-10, 350, -10},
        {-370, 350, -370}, {-350, 10, -350}, {725, 10, 730},  {10, 360, 0},      {350, 360, 360},
        {-10, 0, 0},       {-190, 0, -360},  {100, 180, 180}, {-100, 180, -180},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " -> " << r.degrees);
        EXPECT_EQ(FollowTurns(r.value, r.degrees, 1), r.result);
    }
    // With a step of 15 the reading is snapped first: 52 becomes 45, then followed from 0.
    EXPECT_EQ(FollowTurns(0, 52, 15), 45);
}

// DegreesLine keeps the sign and shows the angle within the current turn, so -370 shows -10.
// TurnsLine truncates toward zero, so -10 is 0 turns and -370 is -1.
TEST(RotaryMath, MultiTurnKnobLines) {
    EXPECT_EQ(DegreesLine(370), u"10\u00B0");
    EXPECT_EQ(TurnsLine(370), u"1 x");
    EXPECT_EQ(DegreesLine(-10), u"-10\u00B0");
    EXPECT_EQ(TurnsLine(-10), u"0 x");
    EXPECT_EQ(DegreesLine(-370), u"-10\u00B0");
    EXPECT_EQ(TurnsLine(-370), u"-1 x");
}

// Each position covers an 18-degree sector counted clockwise from up. Sampling each sector's
// middle, 30 pixels out, keeps every point clear of a boundary.
TEST(RotaryMath, WheelHasTwentyPositions) {
    for (int p = 0; p < 20; ++p) {
        // The middle of each 18-degree sector, 30 pixels out.
        const double a = (18 * p + 9) * 3.14159265358979 / 180;
        const int dx = static_cast<int>(std::lround(30 * std::sin(a)));
        const int dy = static_cast<int>(std::lround(-30 * std::cos(a)));
        SCOPED_TRACE(p);
        EXPECT_EQ(WheelPosition(dx, dy), p);
    }
    // 100 degrees from up.
    EXPECT_EQ(WheelPosition(985, 174), 5);
    // A point whose angle rounds to 360 lands in position 0, not 19.
    EXPECT_EQ(WheelPosition(-1, -200), 0);
}

// The pointer sweeps 270 degrees from 45 at the minimum to 315 at the maximum. 50 of 0..100 is
// half the sweep: 45 + 135 = 180.
TEST(RotaryMath, KnobPointer) {
    EXPECT_EQ(KnobPointerDegrees(0, 0, 255), 45);
    EXPECT_EQ(KnobPointerDegrees(255, 0, 255), 315);
    EXPECT_EQ(KnobPointerDegrees(50, 0, 100), 180);
}

// PadDelta rounds up to a power of two from 1 to 256, and anything below 1 gives 256. For example,
// 3 gives 4, 65 gives 128 and 129 gives 256.
TEST(RotaryMath, PadDeltaAndSnap) {
    const struct {
        int in, out;
    } rows[] = {{0, 256}, {-5, 256}, {1, 1},     {2, 2},     {3, 4},     {4, 4},
                {5, 8},   {65, 128}, {128, 128}, {129, 256}, {200, 256}, {256, 256}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(PadDelta(r.in), r.out);
    }
    // PadSnap clamps to 0..65535 and rounds down to a multiple of the delta, so 1000 gives 992 (62
    // x 16). The top value 65535 is kept as it is, while 65534 drops to 65520.
    EXPECT_EQ(PadSnap(-1, 16), 0);
    EXPECT_EQ(PadSnap(65535, 16), 65535);
    EXPECT_EQ(PadSnap(65534, 16), 65520);
    EXPECT_EQ(PadSnap(1000, 16), 992);
}

// Hue is in degrees and s and v run from 0 to 1. The tolerances on the way back cover 8-bit
// rounding. In the last row the lowest channel is 255 x 0.5 = 127.5, which comes out as 128.
TEST(RotaryMath, HsvRoundTrips) {
    const struct {
        Hsv hsv;
        Rgb rgb;
    } rows[] = {
        {{0, 1, 1}, {255, 0, 0}},        {{120, 1, 1}, {0, 255, 0}},   {{240, 1, 1}, {0, 0, 255}},
        {{180, 1, 1}, {0, 255, 255}},    {{0, 0, 1}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}},
        {{60, 0.5, 1}, {255, 255, 128}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hsv.h << "/" << r.hsv.s << "/" << r.hsv.v);
        const Rgb c = HsvToRgb(r.hsv);
        EXPECT_EQ(c.r, r.rgb.r);
        EXPECT_EQ(c.g, r.rgb.g);
        EXPECT_EQ(c.b, r.rgb.b);
        const Hsv back = RgbToHsv(c);
        EXPECT_NEAR(back.h, r.hsv.h, 0.5);
        EXPECT_NEAR(back.s, r.hsv.s, 0.01);
        EXPECT_NEAR(back.v, r.hsv.v, 0.01);
    }
}

// Saturation is the distance from the centre divided by radius - 1 and capped at 1, so -69 at
// radius 70 gives exactly 1 and 30 gives 30/69. Hue is 0 to the left, 90 above and 180 to the
// right. The centre gives 0 and 0.
TEST(RotaryMath, DiscPoints) {
    double h = -1, s = -1;
    DiscHueSaturation(-69, 0, 70, h, s);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 1);
    DiscHueSaturation(30, 0, 70, h, s);
    EXPECT_EQ(h, 180);
    EXPECT_NEAR(s, 30.0 / 69, 1e-12);
    DiscHueSaturation(0, 0, 70, h, s);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    DiscHueSaturation(0, -20, 70, h, s); // above the centre
    EXPECT_DOUBLE_EQ(h, 90);
    // With the radius raised to 2, the divisor is 1, so the distance of 5 caps the saturation at
    // 1.
    DiscHueSaturation(3, 4, 1, h, s); // a radius below 2 is taken as 2
    EXPECT_EQ(s, 1);
}

} // namespace
