// The rate, blanking shift, compression and frame processing that every output path takes from a cue.

#include <gtest/gtest.h>

#include <memory>

#include "core/CadrRT.h"
#include "core/ZoneRT.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/ScannerConfigRT.h"
#include "tests/show/BoardLinkFixture.h"

using namespace show;
using namespace showtest;

namespace {

// Builds cue records for the tests: frame params start from their defaults, then take the given
// scan mode, rate and pps; the props are set to full size 100 by 100 with the given compression
// and blanking shift.
TCueOutputRecords Cue(uint16_t scanMode, int16_t scanRate, int32_t scanPps, uint8_t compression,
                      uint8_t blankingShift = 0) {
    TCueOutputRecords cue;
    core::InitFrameParams(cue.Params);
    cue.Params.SetScanMode(scanMode);
    cue.Params.SetScanRate(scanRate);
    cue.Params.SetScanPPS(scanPps);
    // The props are written through this wrapper into cue.Props, so the returned cue carries them.
    TCueProps props(cue.Props);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(compression);
    props.SetBlankingShift(blankingShift);
    return cue;
}

// A lit square of side 2 x half around the centre, without optimiser marks.
std::unique_ptr<core::TCadr> Square(float half, int32_t colour = 0x00FF8040) {
    // The square is typed FrameFinal and holds five corners closing the loop, repeated four times:
    // 20 points, all one colour, with point 1 at (-half, -half).
    auto frame = std::make_unique<core::TCadr>();
    frame->Header().SetFrameType(core::TFrameParams::FrameFinal);
    const float corners[][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}, {-half, -half}};
    for (int repeat = 0; repeat < 4; ++repeat)
        for (const auto& c : corners)
            frame->AddXYZC(c[0], c[1], 0.0f, colour);
    return frame;
}

// With DefaultKPPS 30, mode 1 takes 30 x rate / 100 (50 gives 15), mode 2 takes pps / 1000.
// Results stay between 6 and 30 here, so 3000 and 8000 halved both give 6, and 45000 gives 30.
// Compression halves the rate, so 15 becomes 7, while a factor of 0.5 gives 8 and 2.0 gives 30.
TEST(CueOutputRates, RateFollowsModeFactorLimitsAndCompression) {
    TScannerConfig scanner;
    scanner.DefaultKPPS = 30;
    // With no board, CompressAuto counts as uncompressed, so 20000 pps stays 20.
    const TOutputSetup setup{scanner, nullptr};
    const struct {
        uint16_t mode;
        int16_t rate;
        int32_t pps;
        uint8_t compression;
        double factor;
        int expected;
    } rows[] = {
        {1, 50, 0, CompressNever, 1.0, 15},   {1, 50, 0, CompressAlways, 1.0, 7},
        {2, 0, 8000, CompressAlways, 1.0, 6}, {2, 0, 45000, CompressNever, 1.0, 30},
        {2, 0, 3000, CompressNever, 1.0, 6},  {1, 50, 0, CompressNever, 2.0, 30},
        {1, 50, 0, CompressNever, 0.5, 8},    {2, 0, 20000, CompressAuto, 1.0, 20},
        {2, 0, 30000, CompressAlways, 1.0, 15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " rate " << row.rate << " pps " << row.pps
                                        << " compression " << int(row.compression) << " factor " << row.factor);
        const TCueOutputRecords cue = Cue(row.mode, row.rate, row.pps, row.compression);
        EXPECT_EQ(GetCueSampleRate(cue, row.factor, setup), row.expected);
    }
}

// Mode 1 scales the projector's ColorShift of 4 by rate / 30; mode 2 takes the cue's own shift.
// Compression then halves it, with ties going to even.
TEST(CueOutputRates, BlankingShiftScalesWithTheRateOrTakesTheCuesOwn) {
    TScannerConfig scanner;
    scanner.DefaultKPPS = 30;
    scanner.ColorShift = 4;
    const TOutputSetup setup{scanner, nullptr};
    const struct {
        uint16_t mode;
        int16_t rate;
        uint8_t compression;
        uint8_t own;
        int expected;
    } rows[] = {
        {1, 50, CompressNever, 9, 2},  // 4 x 15 / 30
        {1, 100, CompressNever, 9, 4}, // the projector's own shift at its own rate
        {1, 50, CompressAlways, 9, 0}, // rate 7: round(0.933) = 1, halved 0.5 rounds to 0
        {1, 80, CompressNever, 9, 3},  // rate 24: 3.2
        {2, 0, CompressNever, 5, 5},   {2, 0, CompressAlways, 5, 2}, // 2.5 to even
        {2, 0, CompressAlways, 7, 4},                                // 3.5 to even
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " rate " << row.rate << " own " << int(row.own));
        const TCueOutputRecords cue = Cue(row.mode, row.rate, 20000, row.compression, row.own);
        EXPECT_EQ(GetCueBlankingShift(cue, 1.0, setup), row.expected);
    }
}

// Automatic compression needs a board that is online; Always and Never ignore the board entirely.
TEST(CueOutputRates, AutomaticCompressionIsOffWithoutAnOnlineBoard) {
    const TCueOutputRecords cue = Cue(2, 0, 20000, CompressAuto);
    EXPECT_FALSE(IsCueCompressed(cue, nullptr));
    TQuoravelComm offline;
    EXPECT_FALSE(IsCueCompressed(cue, &offline));
    EXPECT_TRUE(IsCueCompressed(Cue(2, 0, 20000, CompressAlways), nullptr));
    EXPECT_FALSE(IsCueCompressed(Cue(2, 0, 20000, CompressNever), &offline));
}

using CueCompression = BoardLink;

// Each pass connects the simulated board with a given card size; automatic compression holds for
// 64 MB only, not 128 or 256.
TEST_F(CueCompression, AutomaticModeCompressesForCardsBelow128MB) {
    for (const uint32_t size : {64u, 128u, 256u}) {
        SCOPED_TRACE(testing::Message() << size << " MB");
        board::BoardSettings settings;
        settings.cardSizeMb = size;
        TQuoravelComm& comm = Connect(settings);
        comm.InitializeBoard();
        ASSERT_EQ(comm.GetCardSizeMB(), static_cast<int>(size));
        EXPECT_EQ(IsCueCompressed(Cue(2, 0, 20000, CompressAuto), &comm), size < 128);
        EXPECT_TRUE(IsCueCompressed(Cue(2, 0, 20000, CompressAlways), &comm));
        EXPECT_FALSE(IsCueCompressed(Cue(2, 0, 20000, CompressNever), &comm));
        // The connection is torn down so the next size starts from a fresh board.
        comm.DestroyObjects(false);
    }
}

// Sizes are percentages: -100 mirrors X, and 50 / -25 scale by 0.5 and -0.25. Point indices run
// from 1 to Count. PrepKeepPoints keeps the count, so points compare one to one.
TEST(PrepareFrameForOutput, SizesScaleAndMirrorAndFullSizeLeavesPointsAlone) {
    TScannerConfig scanner;
    const TOutputSetup setup{scanner, nullptr};
    const struct {
        int8_t sx, sy;
        float fx, fy;
    } rows[] = {{100, 100, 1.0f, 1.0f}, {-100, 100, -1.0f, 1.0f}, {50, -25, 0.5f, -0.25f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.sx) << "/" << int(row.sy));
        TCueOutputRecords cue = Cue(2, 0, 20000, CompressNever);
        TCueProps(cue.Props).SetSizeX(row.sx);
        TCueProps(cue.Props).SetSizeY(row.sy);
        auto original = Square(10000.0f);
        auto frame = Square(10000.0f);
        PrepareFrameForOutput(*frame, cue, 0, PrepKeepPoints, setup);
        ASSERT_EQ(frame->Count(), original->Count());
        for (int i = 1; i <= frame->Count(); ++i) {
            EXPECT_FLOAT_EQ(frame->Point(i).X, original->Point(i).X * row.fx);
            EXPECT_FLOAT_EQ(frame->Point(i).Y, original->Point(i).Y * row.fy);
            EXPECT_EQ(frame->Point(i).Color, original->Point(i).Color);
        }
    }
}

TEST(PrepareFrameForOutput, OutOfRangeFramesAreClippedIntoTheBox) {
    TScannerConfig scanner;
    const TOutputSetup setup{scanner, nullptr};
    TCueOutputRecords cue = Cue(2, 0, 20000, CompressNever);
    // 120 percent of 30000 is 36000, past the range the check allows.
    TCueProps(cue.Props).SetSizeX(120);
    auto frame = Square(30000.0f);
    PrepareFrameForOutput(*frame, cue, 0, PrepKeepPoints, setup);
    ASSERT_GT(frame->Count(), 0);
    for (int i = 1; i <= frame->Count(); ++i) {
        EXPECT_LE(std::abs(frame->Point(i).X), 32769.0f) << i;
        EXPECT_LE(std::abs(frame->Point(i).Y), 32769.0f) << i;
    }
    // The frame type must still be FrameFinal after clipping.
    EXPECT_EQ(frame->Header().FrameType(), core::TFrameParams::FrameFinal) << "the optimiser rebuilt it";
}

TEST(PrepareFrameForOutput, FlagsSelectCorrectionColoursDwellAndHalving) {
    TScannerConfig scanner;
    // Only zone 3 gets an offset and a correction grid; zone 0 keeps its defaults, so correcting
    // through it leaves points unmoved.
    scanner.Zone(3).XPosition = 4096;
    core::BuildGeoCorrectionGrid(scanner.Zone(3));
    // Maxima that differ from the point colour's channels, so applying colours always changes it.
    scanner.MaxR = 128;
    scanner.MaxG = 255;
    scanner.MaxB = 0;
    const TOutputSetup setup{scanner, nullptr};
    // 20 points, as Square builds them.
    const int count = Square(1000.0f)->Count();
    // The dwell count is taken from a square dwelled directly, rather than derived.
    auto dwelled = Square(1000.0f);
    dwelled->AddDwellAndReturn(4, 4, 12);
    const int withDwell = dwelled->Count();

    const struct {
        unsigned flags;
        uint8_t compression;
        int zone;
        bool moved;
        bool recoloured;
        int points;
    } rows[] = {
        {PrepKeepPoints, CompressAlways, 3, false, false, count},
        {PrepGeoCorrection | PrepKeepPoints, CompressNever, 3, true, false, count},
        {PrepGeoCorrection | PrepKeepPoints, CompressNever, 0, false, false, count},
        {PrepColors | PrepKeepPoints, CompressNever, 3, false, true, count},
        {PrepDwell | PrepKeepPoints, CompressNever, 3, false, false, withDwell},
        {0, CompressAlways, 3, false, false, (count + 1) / 2},
        {0, CompressNever, 3, false, false, count},
        {PrepGeoCorrection | PrepColors | PrepDwell, CompressAlways, 3, true, true, (withDwell + 1) / 2},
    };
    // Without PrepKeepPoints, compression leaves (count + 1) / 2 points, 10 of 20; with it, or
    // with CompressNever, the count is unchanged.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << row.flags << " compression " << int(row.compression)
                                        << " zone " << row.zone);
        const TCueOutputRecords cue = Cue(2, 0, 20000, row.compression);
        auto frame = Square(1000.0f);
        PrepareFrameForOutput(*frame, cue, row.zone, row.flags, setup);
        EXPECT_EQ(frame->Count(), row.points);
        // Point 1 stays first in every variant: compare its place and colour with the square's.
        const int dwell = (row.flags & PrepDwell) != 0 ? 1 : 0;
        // Index traced: no dwell gives 1; dwell with points kept gives 5; dwell with halving gives
        // 1 + 4 / 2 = 3.
        const core::TPointRec& lit = frame->Point(1 + dwell * 4 / ((row.flags & PrepKeepPoints) ? 1 : 2));
        // The first corner sits at X -1000, so any other X means geometric correction moved it.
        EXPECT_EQ(lit.X != -1000.0f, row.moved) << lit.X;
        EXPECT_EQ(lit.Color != 0x00FF8040, row.recoloured) << std::hex << lit.Color;
    }
}

// Colours are 0x00BBGGRR, so 0x00FF8040 is blue FF, green 80 and red 40. Point 2 is a lit corner
// of the square.
TEST(PrepareFrameForOutput, ColourModesUseTheCuesOverrideOrTheProjectorsMaxima) {
    TScannerConfig scanner;
    scanner.MaxR = 255;
    scanner.MaxG = 255;
    scanner.MaxB = 255;
    const struct {
        uint8_t mode;
        bool override;
        int32_t expected;
    } rows[] = {
        {ColorModeRGB, false, 0x00FF8040},   // full maxima: unchanged
        {ColorModeRGB, true, 0x00FF0000},    // override 0, 0, 255 keeps blue alone
        {ColorModeSingle, false, 0x00FFFFFF}, // brightest channel on all three
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << int(row.mode) << " override " << row.override);
        // The scanner's mode is changed per row, and the setup is built from it afterwards, at the
        // call.
        scanner.ColorMode = row.mode;
        TCueOutputRecords cue = Cue(2, 0, 20000, CompressNever);
        TCueProps props(cue.Props);
        // Only with the override on do the cue's maxima of 0, 0, 255 replace the projector's 255s.
        props.SetColorOverride(row.override);
        props.SetMaxRed(0);
        props.SetMaxGreen(0);
        props.SetMaxBlue(255);
        auto frame = Square(1000.0f);
        PrepareFrameForOutput(*frame, cue, 0, PrepColors | PrepKeepPoints, TOutputSetup{scanner, nullptr});
        EXPECT_EQ(frame->Point(2).Color, row.expected) << std::hex << frame->Point(2).Color;
    }
}

} // namespace
