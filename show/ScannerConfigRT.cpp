/*
 * Holds the projector settings and keeps them in an ini file. Reset puts back the defaults and
 * rebuilds every zone's correction grid. LoadFromIni first resets, so a missing key keeps its
 * default. It then reads the "Display" section, holding each number to its range, and reads each
 * zone's correction from its own section. A grid is rebuilt after each change to a zone's
 * correction, so a zone never keeps a grid built from older values. SaveToIni writes the same keys
 * back.
 */
#include "show/ScannerConfigRT.h"

#include <algorithm>
#include <string>

#include "platform/os/IniFile.h"

namespace show {

namespace {

const std::string DisplaySection = "Display";
const std::string CorrectionSectionPrefix = "Correction";

// Zone 0 gives "Correction0", zone 3 gives "Correction3".
std::string CorrectionSection(int zone) {
    return CorrectionSectionPrefix + std::to_string(zone);
}

int32_t ReadClamped(const os::TIniFile& ini, const std::string& key, int32_t current, int32_t low, int32_t high) {
    // The current value is the ini default, so an absent key leaves it unchanged; a present one is
    // clamped, e.g. DefaultKPPS 50 becomes 30 and 3 becomes 6.
    return std::clamp<int32_t>(ini.ReadInteger(DisplaySection, key, current), low, high);
}

} // namespace

TScannerConfig::TScannerConfig() {
    Reset();
}

core::TGeoCorrection& TScannerConfig::Zone(int zone) {
    // An out-of-range zone number never indexes past the array: -1 gives zone 0 and 7 gives zone
    // 3.
    return Zones[static_cast<size_t>(std::clamp(zone, 0, ZoneCount - 1))];
}

const core::TGeoCorrection& TScannerConfig::Zone(int zone) const {
    return Zones[static_cast<size_t>(std::clamp(zone, 0, ZoneCount - 1))];
}

void TScannerConfig::Reset() {
    for (core::TGeoCorrection& zone : Zones) {
        zone = core::TGeoCorrection();
        core::ResetGeoCorrection(zone);
    }
    // Set after every zone is reset, so only the beam zone refuses manipulations.
    Zones[BeamZone].AllowManipulationsFlag = 0;
    for (core::TGeoCorrection& zone : Zones)
        core::BuildGeoCorrectionGrid(zone);
    ColorShift = DefaultColorShift;
    ColorMode = ColorModeRGB;
    DefaultKPPS = DefaultKPPSValue;
    MaxR = DefaultMaximum;
    MaxG = DefaultMaximum;
    MaxB = DefaultMaximum;
}

void TScannerConfig::LoadFromIni(const os::TIniFile& ini) {
    Reset();
    const int mode = ini.ReadInteger(DisplaySection, "ColorMode", ColorModeRGB);
    // Any value other than 1 or 2 becomes RGB, e.g. 5 or -1 gives 0.
    ColorMode = static_cast<uint8_t>((mode == ColorModeRedGreen || mode == ColorModeSingle) ? mode : ColorModeRGB);
    ColorShift = ReadClamped(ini, "ColorShift", ColorShift, MinColorShift, MaxColorShift);
    DefaultKPPS = ReadClamped(ini, "DefaultKPPS", DefaultKPPS, MinKPPS, MaxKPPS);
    MaxR = ReadClamped(ini, "MaxR", MaxR, MinMaximum, MaxMaximum);
    MaxG = ReadClamped(ini, "MaxG", MaxG, MinMaximum, MaxMaximum);
    MaxB = ReadClamped(ini, "MaxB", MaxB, MinMaximum, MaxMaximum);
    for (int i = 0; i < ZoneCount; ++i) {
        core::ReadGeoCorrection(ini, CorrectionSection(i), Zones[static_cast<size_t>(i)]);
        core::BuildGeoCorrectionGrid(Zones[static_cast<size_t>(i)]);
    }
}

void TScannerConfig::SaveToIni(os::TIniFile& ini) const {
    // A mode above ColorModeSingle is not written, so the file keeps whatever "ColorMode" it held.
    if (ColorMode <= ColorModeSingle)
        ini.WriteInteger(DisplaySection, "ColorMode", ColorMode);
    ini.WriteInteger(DisplaySection, "ColorShift", ColorShift);
    ini.WriteInteger(DisplaySection, "DefaultKPPS", DefaultKPPS);
    ini.WriteInteger(DisplaySection, "MaxR", MaxR);
    ini.WriteInteger(DisplaySection, "MaxG", MaxG);
    ini.WriteInteger(DisplaySection, "MaxB", MaxB);
    for (int i = 0; i < ZoneCount; ++i)
        core::WriteGeoCorrection(ini, CorrectionSection(i), Zones[static_cast<size_t>(i)]);
}

} // namespace show
