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
    if (std::isnan(x))
        return 0;
    double r = std::nearbyint(x);
    if (r <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (r >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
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
