/*
 * Implements the shared value arithmetic as free functions that keep no state. FormatFixed is the
 * core: it rounds on the value's 15-significant-digit decimal expansion rather than on its binary
 * value. RoundPainted, RoundFSlider and FormatValue use it for positive Digits, and the rounders
 * read its text back with strtod. The other functions snap to a step grid, clamp, parse typed text
 * with the single DecimalSeparator, and map values to and from pixel offsets, each guarding a zero
 * step, an empty range or a non-positive span.
 */
#include "widgets/ValueMathRT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/Numeric.h"

namespace widgets::value {

namespace {

// The value box works with 15 significant decimal digits, the precision doubles carry reliably.
constexpr int SignificantDigits = 15;

} // namespace

int ClampDigits(int digits) {
    return std::clamp(digits, MinDigits, MaxDigits);
}

double PowerOfTen(int n) {
    static constexpr double Powers[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    // The magnitude of n is capped at MaxDigits, so the table index stays in 0..10; PowerOfTen(-3)
    // and PowerOfTen(3) both give 1000.
    const int a = std::min(n < 0 ? -n : n, MaxDigits);
    return Powers[a];
}

double FineStep(int digits) {
    return digits > 0 ? 1.0 / PowerOfTen(digits) : 1.0;
}

double SmallestIncrement(int digits) {
    if (digits > 0)
        return 1.0 / PowerOfTen(digits);
    // Negative Digits give a whole step: Digits -2 gives 100.
    if (digits < 0)
        return PowerOfTen(digits);
    return 1.0;
}

std::string FormatFixed(double x, int digits) {
    // NaN and infinities format as zero, and negative Digits format like 0, with no decimals.
    if (!std::isfinite(x))
        x = 0.0;
    digits = std::max(digits, 0);

    char buf[64];
    // %.*e with precision 14 prints exactly 15 significant digits, which the loop below collects
    // into d, with the exponent in exp10.
    std::snprintf(buf, sizeof buf, "%.*e", SignificantDigits - 1, x);
    // buf is "[-]d.dddddddddddddde[+-]XX".
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::vector<int> d;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            d.push_back(*p - '0');
    int exp10 = *p == 'e' ? std::atoi(p + 1) : 0;

    // Round half away from zero at the last decimal shown, on the decimal digits (not the binary value).
    const int keep = exp10 + digits + 1;
    // keep counts the digits of d that reach the last decimal shown. For 1.005 with two decimals,
    // d is 1,0,0,5,0,... with exp10 0, so keep is 3 and d[3] = 5 rounds 1,0,0 up to 1,0,1. A
    // negative keep (0.0004 with two decimals gives -1) lies below the last decimal's half and
    // shows as all zeros.
    if (keep < 0) {
        d.clear();
    } else if (keep < static_cast<int>(d.size())) {
        const bool up = d[static_cast<size_t>(keep)] >= 5;
        d.resize(static_cast<size_t>(keep));
        if (up) {
            int i = keep - 1;
            for (; i >= 0; --i) {
                if (++d[static_cast<size_t>(i)] < 10)
                    break;
                d[static_cast<size_t>(i)] = 0;
            }
            // A carry out of the first digit prepends a 1 and raises the exponent: 9.996 with two
            // decimals gives 10.00. With keep 0 (0.006, two decimals) the same path turns an empty
            // d into 1 at exp10 -2, giving 0.01.
            if (i < 0) {
                d.insert(d.begin(), 1);
                ++exp10;
            }
        }
    }

    std::string out;
    bool nonZero = false;
    // Places run from the highest integer place down to the last decimal, and never start below
    // the ones place, so 0.5 gets its leading 0. Places outside d print 0.
    for (int power = std::max(exp10, 0); power >= -digits; --power) {
        if (power == -1)
            out += DecimalSeparator;
        const int index = exp10 - power;
        const int digit = index >= 0 && index < static_cast<int>(d.size()) ? d[static_cast<size_t>(index)] : 0;
        nonZero = nonZero || digit != 0;
        out += static_cast<char>('0' + digit);
    }
    // A minus sign only precedes a text with a non-zero digit, so -0.001 with two decimals shows
    // 0.00.
    if (negative && nonZero)
        out.insert(out.begin(), '-');
    return out;
}

double RoundPainted(double x, int digits) {
    if (std::isnan(x))
        return 0.0;
    if (digits > 0)
        return std::strtod(FormatFixed(x, digits).c_str(), nullptr);
    if (digits == 0)
        return std::trunc(x);
    // Digits -2 gives unit 100: 275 truncates to 200, and -275 to -200.
    const double unit = PowerOfTen(digits);
    return std::trunc(x / unit) * unit;
}

double RoundFSlider(double x, int digits) {
    if (std::isnan(x))
        return 0.0;
    if (digits > 0)
        return std::strtod(FormatFixed(x, digits).c_str(), nullptr);
    if (digits == 0)
        return core::RoundHalfEven(x);
    const double unit = PowerOfTen(digits);
    return core::RoundHalfEven(x / unit) * unit;
}

double SnapToIncrement(double x, double increment) {
    // A zero or non-finite increment leaves x unsnapped, so nothing divides by zero.
    if (increment == 0.0 || !std::isfinite(increment))
        return x;
    return core::RoundHalfEven(x / increment) * increment;
}

float SnapRangeSlider(float x, float smallStep) {
    if (smallStep == 0.0f || !std::isfinite(smallStep))
        return x;
    const double step = smallStep;
    // With step 0.5, 1.25 becomes 1.255; dividing gives 2.51, which rounds to 3, giving 1.5.
    return static_cast<float>(core::RoundHalfEven((x + step / 100.0) / step) * step);
}

std::string FormatValue(double x, int digits) {
    if (digits > 0)
        return FormatFixed(x, digits);
    if (!std::isfinite(x))
        x = 0.0;
    // The buffer holds the longest %.0f text of a finite double, some 309 digits plus a sign.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", core::RoundHalfEven(x));
    std::string s = buf;
    // Rounding -0.4 gives negative zero, which %.0f prints as -0.
    if (s == "-0")
        s = "0";
    return s;
}

bool ParseValue(const std::string& text, double& out) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    bool digitSeen = false;
    bool separatorSeen = false;
    // plain keeps the sign and the digits and writes the separator as '.', the form strtod is
    // given here.
    std::string plain = i ? "-" : "";
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digitSeen = true;
            plain += c;
        } else if (c == DecimalSeparator && !separatorSeen) {
            separatorSeen = true;
            plain += '.';
        } else {
            return false;
        }
    }
    // A lone '-' or separator holds no digit and fails; "1." and ".5" parse.
    if (!digitSeen)
        return false;
    out = std::strtod(plain.c_str(), nullptr);
    // A digit run too long for a double reads as infinity and is refused.
    if (!std::isfinite(out))
        return false;
    return true;
}

bool IsValueChar(char16_t c) {
    return c == u'-' || (c >= u'0' && c <= u'9') || c == static_cast<char16_t>(DecimalSeparator);
}

bool IsValueText(const std::u16string& text) {
    // Empty text is not value text. Here '-' may stand anywhere, unlike in ParseValue.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsValueChar);
}

double ClampUnlessEmpty(double x, double min, double max) {
    if (min == max)
        return x;
    if (x < min)
        return min;
    if (x > max)
        return max;
    return x;
}

int OffsetOfValue(double v, double min, double max, int span) {
    if (max == min || span <= 0)
        return 0;
    return core::SaturatingRound<int>((v - min) / (max - min) * span);
}

int ScaledOffsetOfValue(double v, double min, double max, int span) {
    if (max == min || span <= 0)
        return 0;
    return core::SaturatingRound<int>((v - min) * span / (max - min));
}

double ValueAtOffset(int offset, int span, double min, double max) {
    // Offsets outside 0..span are not clamped: offset 300 on span 200 over 0..100 gives 150.
    if (span <= 0)
        return min;
    return min + (max - min) * offset / span;
}

} // namespace widgets::value
