#pragma once

// The decimal arithmetic every value control shares: digits, steps, ranges, the mapping between a value
// and a pixel offset, and the value text. The controls differ in how they round, so each rounding rule is
// named after the controls that use it; a control never rounds on its own.

#include <string>

namespace widgets::value {

// The only decimal separator the value boxes show and accept.
constexpr char DecimalSeparator = '.';

constexpr int MinDigits = -5;
constexpr int MaxDigits = 10;

// Digits kept in -5..10.
int ClampDigits(int digits);

// 10^|n| for 0 <= |n| <= 10, exact.
double PowerOfTen(int n);

// The Shift step: one unit of the last decimal shown (10^-Digits) with decimals, else 1.
double FineStep(int digits);

// What an increment of 0 becomes: 10^-Digits with decimals, 10^|Digits| for negative Digits, else 1.
double SmallestIncrement(int digits);

// Fixed notation with Digits decimals (none for Digits <= 0), the way the value boxes were formatted: the
// value is first taken to 15 significant decimal digits, then rounded half away from zero at the last
// decimal shown. So 1.005 shows as "1.01" with two decimals, although its binary value lies below.
std::string FormatFixed(double x, int digits);

// The painted and light value controls (slider, spin edit, Adobe slider): with decimals the value is
// formatted and read back; with none it is truncated toward zero (2.7 gives 2), and with negative Digits
// truncated to whole tens, hundreds, ... NaN gives 0.
double RoundPainted(double x, int digits);

// The F-sliders: as RoundPainted with decimals, else rounded half to even to an integer or to a multiple
// of 10^|Digits| (26 with Digits -1 gives 30). NaN gives 0.
double RoundFSlider(double x, int digits);

// The painted controls' knob, arrows and arrow drags snap to the increment grid, halves to even.
// An increment of 0 leaves the value as it is.
double SnapToIncrement(double x, double increment);

// The Adobe slider's knob and arrows never snap: its values only pass RoundPainted. Named so that the
// difference from SnapToIncrement stays visible where the Adobe slider steps.
inline double AdobeNoSnap(double x) {
    return x;
}

// The range slider reads every stored value snapped to its small step; a hundredth of a step is added
// first so that exact halves round up (2.5 reads 3 with step 1). A step of 0 reads the value unchanged.
float SnapRangeSlider(float x, float smallStep);

// The value text of the painted controls: Digits > 0 gives FormatFixed, else the nearest integer (halves
// to even) in decimal.
std::string FormatValue(double x, int digits);

// A typed value: an optional '-', digits and at most one DecimalSeparator, with at least one digit.
// Anything else fails and leaves out untouched.
bool ParseValue(const std::string& text, double& out);

// Only '-', digits and the separator may be typed into a value box.
bool IsValueChar(char16_t c);
bool IsValueText(const std::u16string& text);

// The painted controls clamp only when the range is not empty (Min = Max stores any value).
double ClampUnlessEmpty(double x, double min, double max);

// The pixel offset of a value along a span: round((v - min) / (max - min) * span). An empty range or a
// span of 0 or less (a track narrower than its knob) gives 0, so nothing divides by zero.
int OffsetOfValue(double v, double min, double max, int span);
// The same with the product taken first, round((v - min) * span / (max - min)), as the F-sliders and the
// range slider place their knobs and ticks.
int ScaledOffsetOfValue(double v, double min, double max, int span);
// The value at a pixel offset along a span: min + (max - min) * offset / span; min for a span of 0 or less.
double ValueAtOffset(int offset, int span, double min, double max);

} // namespace widgets::value
