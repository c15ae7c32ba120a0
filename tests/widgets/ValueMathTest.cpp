/*
 * Table tests for the numeric helpers shared by the value controls: two rounding rules,
 * fixed-digit formatting, strict decimal parsing, digit and step helpers, range-slider snapping,
 * and mapping between values and pixel offsets that stays defined on empty ranges and spans. Each
 * function is checked on hand-worked rows, with SCOPED_TRACE reporting the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "widgets/ValueMathRT.h"

namespace {

using namespace widgets::value;

// A negative digits value rounds to tens (-1) or hundreds (-2).
struct RoundRow {
    double x;
    int digits;
    double painted;
    double fslider;
};

// With digits of 0 or below, the painted rule truncates toward zero (2.7 gives 2, 57 at -1 gives
// 50). The F-slider rule rounds halves to even, so 1250 at -2 is 12.5 hundreds and becomes 1200.
// With positive digits both rules round the same way, so 0.26 gives 0.3 and 9.996 gives 10.0.
TEST(ValueMath, PaintedControlsTruncateAndFSlidersRound) {
    const RoundRow rows[] = {
        {2.7, 0, 2, 3},
        {-2.7, 0, -2, -3},
        {2.5, 0, 2, 2}, // F-sliders round halves to even
        {3.5, 0, 3, 4},
        {57, -1, 50, 60},
        {26, -1, 20, 30},
        {-57, -1, -50, -60},
        {1234, -2, 1200, 1200},
        {1250, -2, 1200, 1200},
        {1.234, 2, 1.23, 1.23},
        {1.235, 2, 1.24, 1.24}, // decimal rounding of the formatted text, half away from zero
        {1.005, 2, 1.01, 1.01}, // below 1.005 in binary, 1.00500000000000 in 15 digits
        {-1.005, 2, -1.01, -1.01},
        {0.26, 1, 0.3, 0.3},
        {0.04, 1, 0.0, 0.0},
        {9.996, 2, 10.0, 10.0},
        {123456.7891, 3, 123456.789, 123456.789},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " digits " << r.digits);
        EXPECT_DOUBLE_EQ(RoundPainted(r.x, r.digits), r.painted);
        EXPECT_DOUBLE_EQ(RoundFSlider(r.x, r.digits), r.fslider);
    }
    // A NaN input comes out as 0 under both rules.
    EXPECT_EQ(RoundPainted(std::nan(""), 0), 0.0);
    EXPECT_EQ(RoundFSlider(std::nan(""), 2), 0.0);
}

// At 0 digits halves go to even (12.5 gives 12, 13.5 gives 14). Results that round to zero print
// without a minus sign. Negative digits print the whole number with no padding, and up to 10
// decimals are written out.
TEST(ValueMath, FormatsValueText) {
    const struct {
        double x;
        int digits;
        const char* text;
    } rows[] = {
        {12.5, 2, "12.50"},      {12.5, 0, "12"},    {13.5, 0, "14"},           {-0.4, 0, "0"},        {0, 3, "0.000"},
        {-0.001, 2, "0.00"},     {-1.5, 1, "-1.5"},  {1.005, 2, "1.01"},        {999.96, 1, "1000.0"}, {250, -1, "250"},
        {0.000123, 4, "0.0001"}, {1e-20, 2, "0.00"}, {42, 10, "42.0000000000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " digits " << r.digits);
        EXPECT_EQ(FormatValue(r.x, r.digits), r.text);
    }
}

// Only an optional leading minus, then digits with at most one point and at least one digit, is
// accepted. Exponents, spaces, commas, a second sign and a lone sign or point all fail.
TEST(ValueMath, ParsesOnlySignedDecimals) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } rows[] = {
        {"12", true, 12}, {"-3.25", true, -3.25}, {"1.", true, 1},     {".5", true, 0.5}, {"-", false, 0},
        {"", false, 0},   {".", false, 0},        {"1.2.3", false, 0}, {"1-2", false, 0}, {"1e5", false, 0},
        {" 1", false, 0}, {"--1", false, 0},      {"1,5", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        double v = -99;
        EXPECT_EQ(ParseValue(r.text, v), r.ok);
        // On failure the output is left untouched, so -99 survives.
        EXPECT_DOUBLE_EQ(v, r.ok ? r.value : -99);
    }
    EXPECT_TRUE(IsValueText(u"-1.5"));
    EXPECT_FALSE(IsValueText(u""));
    EXPECT_FALSE(IsValueText(u"1a"));
}

TEST(ValueMath, StepsAndDigits) {
    // Digits clamp to -5..10. FineStep is 10^-digits only for positive digits and 1 otherwise,
    // while SmallestIncrement uses 10^-digits for any digits, so -3 gives 1000.
    EXPECT_EQ(ClampDigits(-9), -5);
    EXPECT_EQ(ClampDigits(11), 10);
    EXPECT_DOUBLE_EQ(FineStep(2), 0.01);
    EXPECT_DOUBLE_EQ(FineStep(0), 1);
    EXPECT_DOUBLE_EQ(FineStep(-2), 1);
    EXPECT_DOUBLE_EQ(SmallestIncrement(2), 0.01);
    EXPECT_DOUBLE_EQ(SmallestIncrement(0), 1);
    EXPECT_DOUBLE_EQ(SmallestIncrement(-3), 1000);

    // The count of increments rounds half to even: 7.5 / 5 = 1.5 becomes 2, giving 10, while 2.5 /
    // 1 becomes 2. An increment of 0 returns the value unchanged.
    EXPECT_DOUBLE_EQ(SnapToIncrement(7.4, 5), 5);
    EXPECT_DOUBLE_EQ(SnapToIncrement(7.5, 5), 10);
    EXPECT_DOUBLE_EQ(SnapToIncrement(2.5, 1), 2); // halves to even
    EXPECT_DOUBLE_EQ(SnapToIncrement(7.3, 0), 7.3);
    EXPECT_DOUBLE_EQ(AdobeNoSnap(7.3), 7.3);
}

// Halves round up, toward positive infinity, so -2.5 gives -2 and 0.25 at a step of 0.5 gives 0.5.
// A step of 0 leaves the value as it is.
TEST(ValueMath, RangeSliderSnapRoundsHalvesUp) {
    const struct {
        float x, step, snapped;
    } rows[] = {{2.5f, 1, 3},   {1.5f, 1, 2},        {0.5f, 1, 1},    {2.48f, 1, 2},  {2.495f, 1, 3},
                {-2.5f, 1, -2}, {0.25f, 0.5f, 0.5f}, {7.0f, 0, 7.0f}, {33.3f, 10, 30}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " step " << r.step);
        EXPECT_FLOAT_EQ(SnapRangeSlider(r.x, r.step), r.snapped);
    }
}

TEST(ValueMath, ClampsAndMapsWithoutDividingByNothing) {
    // An empty range, with min equal to max, returns the value unclamped.
    EXPECT_EQ(ClampUnlessEmpty(150, 0, 100), 100);
    EXPECT_EQ(ClampUnlessEmpty(-1, 0, 100), 0);
    EXPECT_EQ(ClampUnlessEmpty(150, 5, 5), 150);

    // The offset is (v - min) / (max - min) x span, rounded half to even: 25 / 100 x 2 = 0.5 gives
    // 0. Values past max are not clamped (150 gives 150), and an empty range or a span of 0 or
    // below gives 0.
    const struct {
        double v, min, max;
        int span, offset;
    } rows[] = {
        {50, 0, 100, 180, 90}, {0, 0, 100, 180, 0}, {100, 0, 100, 180, 180}, {5, 5, 5, 180, 0},
        {50, 0, 100, 0, 0},    {50, 0, 100, -7, 0}, {150, 0, 100, 100, 150}, {25, 0, 100, 2, 0}, // 0.5 to even
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.v << " in " << r.min << ".." << r.max << " over " << r.span);
        EXPECT_EQ(OffsetOfValue(r.v, r.min, r.max, r.span), r.offset);
        EXPECT_EQ(ScaledOffsetOfValue(r.v, r.min, r.max, r.span), r.offset);
    }
    // 90 of 180 in 0..100 gives 50. A span of 0 or an empty range gives the minimum.
    EXPECT_DOUBLE_EQ(ValueAtOffset(90, 180, 0, 100), 50);
    EXPECT_DOUBLE_EQ(ValueAtOffset(90, 0, 10, 100), 10);
    EXPECT_DOUBLE_EQ(ValueAtOffset(3, 6, 10, 10), 10);
}

} // namespace
