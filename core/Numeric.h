#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace core {

// "Round" in this program is half to even, as the default floating-point rounding mode does it.
inline double RoundHalfEven(double x)
{
    return std::nearbyint(x);
}

// Float to integer for outside data: half to even, saturating at the type's range, NaN to 0.
template <typename Int> Int SaturatingRound(double x)
{
    constexpr double Lowest = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double Highest = static_cast<double>(std::numeric_limits<Int>::max());
    if (!(x > Lowest))
        return std::isnan(x) ? 0 : std::numeric_limits<Int>::min();
    if (!(x < Highest))
        return std::numeric_limits<Int>::max();
    if constexpr (sizeof(Int) <= 4) {
        // Adding and taking away 1.5 * 2^52 leaves the value rounded in the current (half-to-even) mode,
        // as nearbyint does, without a library call in the packing loops of 8192-point frames.
        constexpr double Shifter = 6755399441055744.0;
        return static_cast<Int>((x + Shifter) - Shifter);
    } else {
        return static_cast<Int>(std::nearbyint(x));
    }
}

// Float to integer truncating toward zero, saturating, NaN to 0.
template <typename Int> Int SaturatingTrunc(double x)
{
    if (std::isnan(x))
        return 0;
    double r = std::trunc(x);
    if (r <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (r >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
}

} // namespace core
