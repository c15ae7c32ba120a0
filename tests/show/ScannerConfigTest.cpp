/*
 * Checks TScannerConfig, which holds the display settings and one record per projection zone. A
 * newly built config and a Reset() config both match the same defaults. LoadFromIni starts from
 * those defaults even when the file has no [Display] section, then clamps or drops each value it
 * reads. SaveToIni and LoadFromIni round-trip through a real file, and loading rebuilds each
 * zone's grid. Zone() clamps any zone number into the four zones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/os/IniFile.h"
#include "show/ScannerConfigRT.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TScannerConfig;

// The std::ofstream is a temporary, so it is flushed and closed at the end of this statement. The
// file is therefore complete before the caller opens the path with TIniFile.
std::string IniWith(const std::string& name, const std::string& text) {
    const std::string path = support::TempDir() + "/" + name;
    std::ofstream(path, std::ios::trunc) << text;
    return path;
}

// The one set of defaults that construction, Reset() and a load without the section must all give.
void ExpectDefaults(const TScannerConfig& config) {
    EXPECT_EQ(config.ColorShift, 4);
    EXPECT_EQ(config.ColorMode, show::ColorModeRGB);
    EXPECT_EQ(config.DefaultKPPS, 30);
    EXPECT_EQ(config.MaxR, 255);
    EXPECT_EQ(config.MaxG, 255);
    EXPECT_EQ(config.MaxB, 255);
    for (int zone = 0; zone < TScannerConfig::ZoneCount; ++zone) {
        // Makes a failure report which zone it came from.
        SCOPED_TRACE(zone);
        // Zone 2 is the only zone that starts with manipulations turned off.
        EXPECT_EQ(config.Zones[zone].AllowManipulationsFlag, zone == 2 ? 0u : 1u);
        EXPECT_EQ(config.Zones[zone].XSize, 32768);
        EXPECT_EQ(config.Zones[zone].XKeystone, 0);
        // A zone has a grid even before any settings are loaded.
        EXPECT_NE(config.Zones[zone].Grid(), nullptr);
    }
}

TEST(ScannerConfig, StartsAndResetsToTheDefaults) {
    TScannerConfig config;
    ExpectDefaults(config);
    config.ColorShift = 9;
    config.MaxG = 3;
    config.Zones[1].XKeystone = 500;
    config.Zones[2].AllowManipulationsFlag = 1;
    // Reset must undo the display fields and also the per-zone fields, including zone 2's flag.
    config.Reset();
    ExpectDefaults(config);

    // A settings file without the section gives the defaults too.
    const os::TIniFile ini(IniWith("empty.ini", "[Other]\nX=1\n"));
    // Moves a value off its default first, so the check below shows that the load itself put the
    // default back.
    config.ColorShift = 9;
    config.LoadFromIni(ini);
    ExpectDefaults(config);
}

TEST(ScannerConfig, HoldsLoadedValuesToTheirRanges) {
    struct Case {
        const char* display;
        uint8_t mode;
        int32_t shift, kpps, r, g, b;
    };
    // The cases mark out the ranges. ColorShift is held to 0..31, DefaultKPPS to 6..30, and each
    // Max colour to 0..255. An unknown ColorMode (7 or -1) and a value that is not a number (abc,
    // or empty) give the default or 0. For example, ColorShift=-3 loads as 0 and DefaultKPPS=31
    // loads as 30.
    const Case cases[] = {
        {"ColorMode=7\n", 0, 4, 30, 255, 255, 255},
        {"ColorMode=1\nColorShift=12\nDefaultKPPS=18\nMaxR=10\nMaxG=20\nMaxB=30\n", 1, 12, 18, 10, 20, 30},
        {"ColorMode=2\nColorShift=-3\nDefaultKPPS=5\nMaxR=-1\nMaxG=256\nMaxB=0\n", 2, 0, 6, 0, 255, 0},
        {"ColorMode=-1\nColorShift=32\nDefaultKPPS=31\nMaxR=255\n", 0, 31, 30, 255, 255, 255},
        {"ColorShift=abc\nDefaultKPPS=\n", 0, 4, 30, 255, 255, 255},
    };
    // A separate file per case, so no case reads a file left by an earlier one.
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        // Puts the [Display] section header in front of each case's keys.
        const os::TIniFile ini(IniWith("clamp" + std::to_string(i++) + ".ini", std::string("[Display]\n") + c.display));
        TScannerConfig config;
        config.LoadFromIni(ini);
        EXPECT_EQ(config.ColorMode, c.mode);
        EXPECT_EQ(config.ColorShift, c.shift);
        EXPECT_EQ(config.DefaultKPPS, c.kpps);
        EXPECT_EQ(config.MaxR, c.r);
        EXPECT_EQ(config.MaxG, c.g);
        EXPECT_EQ(config.MaxB, c.b);
    }
}

TEST(ScannerConfig, SettingsRoundTripThroughTheFile) {
    const std::string path = support::TempDir() + "/roundtrip.ini";
    // Deletes any file from an earlier run, so the file holds only what this save writes.
    std::remove(path.c_str());
    TScannerConfig saved;
    saved.ColorMode = show::ColorModeSingle;
    saved.ColorShift = 7;
    saved.DefaultKPPS = 22;
    saved.MaxR = 1;
    saved.MaxG = 2;
    saved.MaxB = 3;
    saved.Zones[3].XKeystone = -1200;
    saved.Zones[3].YBow = 300;
    saved.Zones[0].AllowManipulationsFlag = 0;
    saved.Zones[2].AllowManipulationsFlag = 1;
    {
        os::TIniFile ini(path);
        saved.SaveToIni(ini);
        // The write must succeed inside this scope, before the same path is opened again for
        // reading below.
        ASSERT_TRUE(ini.UpdateFile());
    }
    const os::TIniFile ini(path);
    // Shows how the mode is stored: ColorModeSingle is written as the integer 2.
    EXPECT_EQ(ini.ReadInteger("Display", "ColorMode", -1), 2);
    TScannerConfig loaded;
    loaded.LoadFromIni(ini);
    EXPECT_EQ(loaded.ColorMode, show::ColorModeSingle);
    EXPECT_EQ(loaded.ColorShift, 7);
    EXPECT_EQ(loaded.DefaultKPPS, 22);
    EXPECT_EQ(loaded.MaxR, 1);
    EXPECT_EQ(loaded.MaxG, 2);
    EXPECT_EQ(loaded.MaxB, 3);
    EXPECT_EQ(loaded.Zones[3].XKeystone, -1200);
    EXPECT_EQ(loaded.Zones[3].YBow, 300);
    EXPECT_EQ(loaded.Zones[0].AllowManipulationsFlag, 0u);
    EXPECT_EQ(loaded.Zones[2].AllowManipulationsFlag, 1u);
    // The grids follow the loaded parameters.
    TScannerConfig fresh;
    // Zone 3 got a new keystone and bow, so its grid must differ from a fresh one. Zone 1 kept its
    // defaults, so its grid must still match.
    EXPECT_NE(*loaded.Zones[3].Grid(), *fresh.Zones[3].Grid());
    EXPECT_EQ(*loaded.Zones[1].Grid(), *fresh.Zones[1].Grid());

    // A colour mode outside the three writes nothing.
    const std::string other = support::TempDir() + "/badmode.ini";
    std::remove(other.c_str());
    os::TIniFile out(other);
    // 9 is none of the three colour modes. SaveToIni then leaves out the ColorMode key but still
    // writes the other keys.
    saved.ColorMode = 9;
    saved.SaveToIni(out);
    // The file is never written to disk here: ValueExists inspects the TIniFile object that
    // SaveToIni filled.
    EXPECT_FALSE(out.ValueExists("Display", "ColorMode"));
    EXPECT_TRUE(out.ValueExists("Display", "ColorShift"));
}

TEST(ScannerConfig, ZoneNumbersAreHeldToTheFourZones) {
    TScannerConfig config;
    // Numbers below the range map to zone 0, and numbers above it map to the last zone, 3.
    EXPECT_EQ(&config.Zone(-1), &config.Zones[0]);
    EXPECT_EQ(&config.Zone(2), &config.Zones[2]);
    EXPECT_EQ(&config.Zone(9), &config.Zones[3]);
}

} // namespace
