#pragma once

// The projector settings every output path reads: colour mode, colour (blanking) shift, default scan rate,
// channel maxima and the geometric correction of the four projection zones. Kept in the settings file.

#include <array>
#include <cstdint>

#include "core/ZoneRT.h"

namespace os {
class TIniFile;
}

namespace show {

enum ColorModeValue : uint8_t {
    ColorModeRGB = 0,
    ColorModeRedGreen = 1,
    ColorModeSingle = 2,
};

class TScannerConfig {
public:
    static constexpr int ZoneCount = 4;
    // Zone 2 (beam effects) is the one that refuses manipulations by default.
    static constexpr int BeamZone = 2;

    static constexpr int32_t DefaultColorShift = 4;
    static constexpr int32_t DefaultKPPSValue = 30;
    static constexpr int32_t DefaultMaximum = 255;
    // Ranges a loaded setting is held to.
    static constexpr int32_t MinKPPS = 6;
    static constexpr int32_t MaxKPPS = 30;
    static constexpr int32_t MinColorShift = 0;
    static constexpr int32_t MaxColorShift = 31;
    static constexpr int32_t MinMaximum = 0;
    static constexpr int32_t MaxMaximum = 255;

    // The defaults (Reset).
    TScannerConfig();

    // Correction record of zones 0..3, with its grid.
    std::array<core::TGeoCorrection, ZoneCount> Zones;
    int32_t ColorShift = DefaultColorShift; // points
    uint8_t ColorMode = ColorModeRGB;
    int32_t DefaultKPPS = DefaultKPPSValue; // thousands of points per second
    int32_t MaxR = DefaultMaximum;
    int32_t MaxG = DefaultMaximum;
    int32_t MaxB = DefaultMaximum;

    // The zone of a cue's projection-zone number, clamped to 0..3.
    core::TGeoCorrection& Zone(int zone);
    const core::TGeoCorrection& Zone(int zone) const;

    // The defaults; every zone's correction reset and its grid rebuilt, zone 2 refusing manipulations.
    void Reset();
    // Reset, then section "Display" and the sections "Correction0".."Correction3"; values out of range are
    // held to their range, an unknown colour mode becomes RGB.
    void LoadFromIni(const os::TIniFile& ini);
    void SaveToIni(os::TIniFile& ini) const;
};

} // namespace show
