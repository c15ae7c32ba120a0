#pragma once

// Angle arithmetic of the rotary controls (round knob, multi-turn knob, 20-position wheel), the live-control
// knob, the XY pad and the colour mixer: what the pointer position means, without any painting.

#include <cstdint>
#include <string>

namespace widgets::rotary {

// The compass angle of a pointer offset from a centre, clockwise from straight up with screen y growing
// downward (right 90, down 180, left 270), in whole degrees rounded half to even: 0..360, where 360 can come
// from rounding just left of straight up. (0, 0) gives 0.
int CompassDegrees(int dx, int dy);

// step * round(degrees / step), ties to even.
int SnapToStep(int degrees, int step);

// 0..359: the value mod 360, plus 360 when negative.
int NormaliseDegrees(int value);

// A step <= 0 or > 180 becomes 1.
int ValidStep(int step);

// The multi-turn knob: the absolute value that a pointer at compass angle `degrees` gives when the value
// was `value`, keeping track of whole turns (clockwise past straight up adds a turn, counter-clockwise takes
// one away), snapped to `step`. A rounded angle of 360 counts as 0.
int FollowTurns(int value, int degrees, int step);

// The two lines of the multi-turn knob's value box: "-10°" and "-1 x" for -370.
std::u16string DegreesLine(int value);
std::u16string TurnsLine(int value);

// The wheel's position (0..19) under a pointer offset from its centre; a rounded angle of 360 counts as 0.
int WheelPosition(int dx, int dy);

// The live-control knob's pointer angle in degrees: 45 at Min (lower left), 180 half way (up), 315 at Max.
int KnobPointerDegrees(int position, int min, int max);

// The XY pad's drag step: 0 or less gives 256, 1 and 2 stay, 3..128 go up to the next power of two, above
// 128 gives 256.
int PadDelta(int delta);
// A 16-bit pad value snapped to the step: below 0 gives 0, above 65534 gives 65535, else rounded down to a
// multiple of the step.
int PadSnap(int64_t v, int delta);

// Colours of the mixer, hue in degrees, saturation and value 0..1.
struct Hsv {
    double h = 0, s = 0, v = 0;
};
struct Rgb {
    int r = 0, g = 0, b = 0;
};
Rgb HsvToRgb(const Hsv& hsv);
Hsv RgbToHsv(const Rgb& rgb);

// Hue and saturation of a point (dx, dy) from the disc's centre; red lies left of the centre, cyan right.
// The radius is at least 2, so the saturation never divides by zero.
void DiscHueSaturation(int dx, int dy, int radius, double& hue, double& saturation);

} // namespace widgets::rotary
