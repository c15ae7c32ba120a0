/*
 * Turns pointer offsets and values into angles, positions, steps and colours, as pure functions
 * with no shared state. CompassDegrees and SnapToStep are the building blocks that FollowTurns and
 * WheelPosition rely on. Roundings go through core::SaturatingRound.
 */
#include "widgets/RotaryMathRT.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/Numeric.h"

namespace widgets::rotary {

int CompassDegrees(int dx, int dy) {
    if (dx == 0 && dy == 0)
        return 0;
    // Passing dx as atan2's y argument and -dy as its x argument makes 0 point up and angles grow
    // clockwise. (1, 0) gives atan2(1, 0) = pi/2, which is 90; (0, 1) gives atan2(0, -1) = pi,
    // which is 180.
    double a = std::atan2(static_cast<double>(dx), static_cast<double>(-dy));
    // The left half comes out negative: (-1, 0) gives -pi/2, which this moves to 3pi/2, that is
    // 270.
    if (a < 0)
        a += 2 * std::numbers::pi;
    return core::SaturatingRound<int>(a * 180.0 / std::numbers::pi);
}

int SnapToStep(int degrees, int step) {
    if (step <= 0)
        return degrees;
    // For example, 97 degrees with step 15: 97 / 15 = 6.47, which rounds to 6, giving 90.
    return step * core::SaturatingRound<int>(static_cast<double>(degrees) / step);
}

int NormaliseDegrees(int value) {
    // In C++ the remainder keeps the dividend's sign: -370 % 360 = -10, which becomes 350.
    int v = value % 360;
    if (v < 0)
        v += 360;
    return v;
}

int ValidStep(int step) {
    return step <= 0 || step > 180 ? 1 : step;
}

int FollowTurns(int value, int degrees, int step) {
    // A pointer just left of straight up rounds to 360, which would count a whole turn too many.
    const int d = degrees == 360 ? 0 : degrees;
    int v = value;
    // For a negative value the angle is taken as its negative equivalent (d - 360), so f sits on
    // the same side of zero as v.
    int f = v < 0 ? d - 360 : d;
    // With the pointer straight up while the value lies in -359..-181, the result is exactly -360.
    // For v = -200, f becomes 0 plus (-360 / 360) * 360 = -360, and neither turn test fires.
    if (v >= -359 && v < -180 && f == -360) {
        v = -360;
        f = 0;
    } else if (f == -360) {
        f = 0;
    }
    // Adds the value's whole turns; division truncates toward zero, so v = -370 adds -360.
    f += (v / 360) * 360;
    const int g = std::abs(v % 360);
    const int h = std::abs(f % 360);
    int r = f;
    // Crossing straight up moves a whole turn. Clockwise: v = 350, degrees 10 gives f = 10, with g
    // = 350 and h = 10, so r = 370. Counter-clockwise: v = 370, degrees 350 gives f = 710, with g
    // = 10 and h = 350, so r = 350.
    if (f >= 0) {
        if (h < 90 && g > 270)
            r = f + 360;
        else if (h > 270 && g < 90)
            r = f - 360;
    } else {
        // Mirrored for negative values. v = -10, degrees 10 gives f = -350, with h = 350 and g =
        // 10, so r = -350 + 360 = 10.
        if (h < 90 && g > 270)
            r = f - 360;
        else if (h > 270 && g < 90)
            r = f + 360;
    }
    return SnapToStep(r, ValidStep(step));
}

std::u16string DegreesLine(int value) {
    std::u16string s;
    if (value < 0)
        s += u'-';
    // The sign is written separately because the digits come from the absolute remainder: 725
    // gives "5°" and -370 gives "-10°".
    for (char c : std::to_string(std::abs(value % 360)))
        s += static_cast<char16_t>(c);
    s += u'\u00B0';
    return s;
}

std::u16string TurnsLine(int value) {
    std::u16string s;
    // Truncating division: -350 gives "0 x" with no sign, while DegreesLine shows "-350°".
    for (char c : std::to_string(value / 360))
        s += static_cast<char16_t>(c);
    s += u" x";
    return s;
}

int WheelPosition(int dx, int dy) {
    int d = CompassDegrees(dx, dy);
    if (d == 360)
        d = 0;
    // Each position covers 18 degrees: 100 degrees gives position 5, and 359 gives 19.
    return std::clamp(d / 18, 0, 19);
}

int KnobPointerDegrees(int position, int min, int max) {
    if (max <= min)
        return 45;
    // Maps the range linearly onto 270 degrees: with min 0, max 100 and position 50, that is 135 +
    // 45 = 180.
    return core::SaturatingRound<int>(static_cast<double>(position - min) * 270.0 / (max - min)) + 45;
}

int PadDelta(int delta) {
    if (delta <= 0 || delta > 128)
        return 256;
    if (delta <= 2)
        return delta;
    int p = 4;
    // Doubles from 4: 3 becomes 4, 5 becomes 8, 100 becomes 128.
    while (p < delta)
        p *= 2;
    return p;
}

int PadSnap(int64_t v, int delta) {
    if (v < 0)
        return 0;
    if (v > 65534)
        return 65535;
    const int d = delta > 0 ? delta : 1;
    // Rounds down to a multiple of the step: 1000 with step 256 gives 1000 - 232 = 768. A step of
    // 0 or less counts as 1.
    return static_cast<int>(v - v % d);
}

Rgb HsvToRgb(const Hsv& hsv) {
    auto channel = [](double c) { return std::clamp(core::SaturatingRound<int>(c * 255.0), 0, 255); };
    const double v = std::clamp(hsv.v, 0.0, 1.0);
    const double s = std::clamp(hsv.s, 0.0, 1.0);
    // Zero saturation is grey, with all three channels equal to the value.
    if (s == 0.0)
        return {channel(v), channel(v), channel(v)};
    // fmod keeps the sign, so -30 becomes 330 after the correction below.
    double h = std::fmod(hsv.h, 360.0);
    if (h < 0)
        h += 360.0;
    // Splits the hue into six 60-degree sectors with fraction f inside the sector. Hue 90 gives
    // sector 1 and f = 0.5, so red is q = v(1 - 0.5s).
    h /= 60.0;
    const double sector = std::floor(h);
    const double f = h - sector;
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    switch (static_cast<int>(sector) % 6) {
    case 0:
        return {channel(v), channel(t), channel(p)};
    case 1:
        return {channel(q), channel(v), channel(p)};
    case 2:
        return {channel(p), channel(v), channel(t)};
    case 3:
        return {channel(p), channel(q), channel(v)};
    case 4:
        return {channel(t), channel(p), channel(v)};
    default:
        return {channel(v), channel(p), channel(q)};
    }
}

Hsv RgbToHsv(const Rgb& rgb) {
    const int mx = std::max({rgb.r, rgb.g, rgb.b});
    const int mn = std::min({rgb.r, rgb.g, rgb.b});
    Hsv out;
    out.v = mx / 255.0;
    // Black has mx 0, so saturation 0, and the early return leaves hue at 0.
    out.s = mx > 0 ? static_cast<double>(mx - mn) / mx : 0.0;
    if (out.s == 0.0)
        return out;
    const double d = mx - mn;
    double h;
    // With red largest, the raw hue lies between -60 and 60. For (255, 0, 128) it is 60 * -128 /
    // 255 = -30.1, which wraps to 329.9.
    if (mx == rgb.r)
        h = 60.0 * (rgb.g - rgb.b) / d;
    else if (mx == rgb.g)
        h = 60.0 * (2.0 + (rgb.b - rgb.r) / d);
    else
        h = 60.0 * (4.0 + (rgb.r - rgb.g) / d);
    if (h < 0)
        h += 360.0;
    out.h = h;
    return out;
}

void DiscHueSaturation(int dx, int dy, int radius, double& hue, double& saturation) {
    // Saturation reaches 1 at radius - 1 pixels out: a radius of 10 saturates at 9. Radii below 2
    // count as 2.
    const double r = std::max(radius, 2) - 1;
    saturation = std::min(1.0, std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) / r);
    // Along the horizontal axis atan2 would give pi to the left, which is 360 after the shift.
    // This branch returns 0 there instead, and 180 to the right; (0, 0) also gives 0.
    if (dy == 0)
        hue = dx > 0 ? 180.0 : 0.0;
    else
        hue = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / std::numbers::pi + 180.0;
}

} // namespace widgets::rotary
