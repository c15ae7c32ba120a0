/*
 * Tests the geometric correction of a zone. ResetGeoCorrection sets the shaping parameters back to
 * neutral. BuildGeoCorrectionGrid turns them into a square grid of limited 16-bit points, laid out
 * row by row. ApplyGeoCorrection moves the points of a frame in a 1-based index range through that
 * grid. The tests compare grid entries with values computed by the helpers below, map single
 * points, read and write the parameters through an INI file, and check that applying the grid
 * while another thread rebuilds it never mixes two grids.
 */
#include "core/ZoneRT.h"

#include "core/CadrRT.h"
#include "platform/os/IniFile.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace core;

namespace {

// Rows follow the grid's Y and columns its X, so entry (row, column) is stored at row *
// GeoGridSize + column.
TGeoGridPoint At(const TGeoGrid& grid, int row, int column) {
    return grid[static_cast<size_t>(row * GeoGridSize + column)];
}

// Grid entries are limited to the symmetric range ±32767, so -32768 becomes -32767 and 32768
// becomes 32767.
int16_t Limited(int v) {
    return static_cast<int16_t>(std::clamp(v, -32767, 32767));
}

// The input position a grid entry stands for, in the grid's own orientation (Y grows downwards).
int Input(int k) {
    return k * GeoGridStep - 32768;
}

// Builds a frame of one point with Z 5, colour 0x123456 and flag bytes 1, 2 and 4. It corrects
// index 1 to 1 and returns that point, so each test can check that only X and Y change.
TPointRec MapOne(const TGeoCorrection& record, float x, float y) {
    auto frame = frametest::FrameOf({frametest::Pt(x, y, 5.0f, 0x123456, 1, 2, 4)});
    ApplyGeoCorrection(*frame, record, 1, 1);
    return frame->Point(1);
}

} // namespace

// A reset zeroes the shaping parameters and sets AllowManipulationsFlag to 1. The symmetry offsets
// and the data flag keep the values they had.
TEST(ZoneCorrection, ResetGivesTheIdentityGrid) {
    TGeoCorrection record;
    record.XShear = 1234;
    record.ZRotation = 17;
    record.AllowManipulationsFlag = 0;
    record.XSymmetryOffset = 77;
    record.UseGeometricCorrectionData = 1;
    ResetGeoCorrection(record);
    EXPECT_EQ(record.XShear, 0);
    EXPECT_EQ(record.ZRotation, 0);
    EXPECT_EQ(record.AllowManipulationsFlag, 1u);
    EXPECT_EQ(record.XSymmetryOffset, 77) << "the reset keeps the symmetry offsets";
    EXPECT_EQ(record.UseGeometricCorrectionData, 1u) << "and the data flag";

    // The offset is cleared before building so that the grid comes from the reset parameters alone
    // and can be compared with the identity.
    record.XSymmetryOffset = 0;
    BuildGeoCorrectionGrid(record);
    const auto grid = record.Grid();
    ASSERT_TRUE(grid);
    // In the identity grid, entry X follows the column and entry Y the row. For example, entry (0,
    // 0) is {-32767, -32767} and entry (32, 32) is {0, 0}.
    for (int i = 0; i < GeoGridSize; ++i)
        for (int j = 0; j < GeoGridSize; ++j)
            ASSERT_EQ(At(*grid, i, j), (TGeoGridPoint{Limited(Input(j)), Limited(Input(i))})) << i << "," << j;
}

// Reset alone leaves a grid that maps points, with no BuildGeoCorrectionGrid call. The results are
// whole numbers, so 1000.4 gives 1000 and -2000.6 gives -2001.
TEST(ZoneCorrection, IdentityLeavesPointsWhereTheyAre) {
    TGeoCorrection record;
    ResetGeoCorrection(record);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        float x, y;
        float wantX, wantY;
    } rows[] = {
        {0, 0, 0, 0},
        {1000.4f, -2000.6f, 1000, -2001},
        {-12345, 23456, -12345, 23456},
        {32767, 32767, 32766, 32766},     // column 63 at 1023/1024
        {-32768, -32768, -32767, -32766}, // the first column is limited to -32767, the last row to 32767
        {100000, -100000, 32766, -32766}, // off the frame: on its border
        {nan, inf, 0, 0},                 // not a position: the centre
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
        const TPointRec p = MapOne(record, row.x, row.y);
        EXPECT_NEAR(p.X, row.wantX, 0.01);
        EXPECT_NEAR(p.Y, row.wantY, 0.01);
        // Z, colour and the three flag bytes (packed low byte first as 0x040201) pass through
        // unchanged.
        EXPECT_EQ(p.Z, 5.0f);
        EXPECT_EQ(p.Color, 0x123456);
        EXPECT_EQ(p.FlagsWord(), 0x040201u);
    }
}

// ZRotation 50 makes entry (i, j) {-Input(i), Input(j)}. The frame's Y runs opposite to the
// grid's. So (1000, 2000) reads the grid at Y -2000, whose entry X is 2000, and the entry's Y of
// 1000 comes back as -1000.
TEST(ZoneCorrection, HalfOfAHundredRotatesAQuarterTurn) {
    TGeoCorrection record;
    ResetGeoCorrection(record);
    record.ZRotation = 50;
    BuildGeoCorrectionGrid(record);
    const auto grid = record.Grid();
    for (int i = 0; i < GeoGridSize; ++i)
        for (int j = 0; j < GeoGridSize; ++j)
            ASSERT_EQ(At(*grid, i, j), (TGeoGridPoint{Limited(-Input(i)), Limited(Input(j))})) << i << "," << j;
    const TPointRec p = MapOne(record, 1000, 2000);
    EXPECT_NEAR(p.X, 2000, 0.01);
    EXPECT_NEAR(p.Y, -1000, 0.01);
}

// Each row sets one parameter through a member pointer and checks one grid entry. "half width":
// XSize 16384 takes column 64 from 32767 to 16384. "sheared": XShear 16384 on row 48 (Y 16384)
// gives X -16384 × 16384 / 32768 = -8192. "keystone": 16384 × (16384 + 32768) / 32768 = 24576.
TEST(ZoneCorrection, ShapingParametersMoveTheGrid) {
    struct Row {
        const char* name;
        int32_t TGeoCorrection::*field;
        int32_t value;
        int row, column;
        TGeoGridPoint want;
    } rows[] = {
        {"half width", &TGeoCorrection::XSize, 16384, 0, 64, {16384, -32767}},
        {"moved right", &TGeoCorrection::XPosition, 1000, 32, 32, {1000, 0}},
        {"sheared", &TGeoCorrection::XShear, 16384, 48, 32, {-8192, 16384}},
        // X grows with (Y x k + 32768) / 32768: the lower rows widen.
        {"keystone", &TGeoCorrection::YKeystone, 32768, 48, 48, {24576, 16384}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TGeoCorrection record;
        // Every row starts from a fresh reset record, so the parameters of earlier rows do not add
        // up.
        ResetGeoCorrection(record);
        record.*row.field = row.value;
        BuildGeoCorrectionGrid(record);
        EXPECT_EQ(At(*record.Grid(), row.row, row.column), row.want);
    }
}

// With every size, linearity and pincushion at its maximum and XBow at its minimum, the arithmetic
// runs past float range.
TEST(ZoneCorrection, ExtremeParametersGiveFiniteGrids) {
    TGeoCorrection record;
    ResetGeoCorrection(record);
    record.XSize = record.YSize = std::numeric_limits<int32_t>::max();
    record.XLinearity = record.YLinearity = std::numeric_limits<int32_t>::max();
    record.XPincussion = record.YPincussion = std::numeric_limits<int32_t>::max();
    record.XBow = std::numeric_limits<int32_t>::min();
    BuildGeoCorrectionGrid(record);
    const auto grid = record.Grid();
    // The corners overflow to infinity: they go to 0, not to a border.
    EXPECT_EQ(At(*grid, 0, 0), (TGeoGridPoint{0, 0}));
    EXPECT_EQ(At(*grid, 32, 32), (TGeoGridPoint{0, 0}));
    // No entry may fall below -32767, so an overflow never yields -32768.
    for (const TGeoGridPoint& e : *grid) {
        ASSERT_GE(e.X, -32767);
        ASSERT_GE(e.Y, -32767);
    }
}

// The range is 1-based and clipped to the frame. 2..99 moves points 2 and 3, and -5..1 moves point
// 1. Each call adds the offset once, so point 3 staying at 100 after 3..2 shows that the empty
// range touched nothing.
TEST(ZoneCorrection, AppliesOnlyToTheRangeAskedFor) {
    TGeoCorrection record;
    ResetGeoCorrection(record);
    record.XPosition = 100;
    BuildGeoCorrectionGrid(record);
    auto frame = frametest::FrameOf({frametest::Pt(0, 0, 0, 1), frametest::Pt(0, 0, 0, 1), frametest::Pt(0, 0, 0, 1)});
    ApplyGeoCorrection(*frame, record, 2, 99);
    EXPECT_EQ(frame->Point(1).X, 0.0f);
    EXPECT_EQ(frame->Point(2).X, 100.0f);
    EXPECT_EQ(frame->Point(3).X, 100.0f);
    ApplyGeoCorrection(*frame, record, -5, 1);
    EXPECT_EQ(frame->Point(1).X, 100.0f);
    ApplyGeoCorrection(*frame, record, 3, 2); // empty range
    EXPECT_EQ(frame->Point(3).X, 100.0f);

    TGeoCorrection unbuilt; // no grid yet: nothing moves
    ApplyGeoCorrection(*frame, unbuilt, 1, 3);
    EXPECT_EQ(frame->Point(1).X, 100.0f);
}

// The 23 parameters get distinct values -1000 × n in list order. So XSize is -1000, XBowOffset
// (16th) is -16000 and YSymmetryOffset (23rd) is -23000.
TEST(ZoneCorrection, SettingsKeepEveryParameter) {
    const std::string file = support::TempDir() + "/zone.ini";
    TGeoCorrection written;
    int v = 1;
    for (int32_t TGeoCorrection::*f : {&TGeoCorrection::XSize,
                                       &TGeoCorrection::YSize,
                                       &TGeoCorrection::XPosition,
                                       &TGeoCorrection::YPosition,
                                       &TGeoCorrection::ZRotation,
                                       &TGeoCorrection::XLinearity,
                                       &TGeoCorrection::YLinearity,
                                       &TGeoCorrection::XKeystone,
                                       &TGeoCorrection::YKeystone,
                                       &TGeoCorrection::XPincussion,
                                       &TGeoCorrection::YPincussion,
                                       &TGeoCorrection::XPincussionOffset,
                                       &TGeoCorrection::YPincussionOffset,
                                       &TGeoCorrection::XBow,
                                       &TGeoCorrection::YBow,
                                       &TGeoCorrection::XBowOffset,
                                       &TGeoCorrection::YBowOffset,
                                       &TGeoCorrection::XShear,
                                       &TGeoCorrection::YShear,
                                       &TGeoCorrection::XSymmetry,
                                       &TGeoCorrection::YSymmetry,
                                       &TGeoCorrection::XSymmetryOffset,
                                       &TGeoCorrection::YSymmetryOffset})
        written.*f = -1000 * v++;
    written.AllowManipulationsFlag = 0;
    written.UseGeometricCorrectionData = 1;
    {
        os::TIniFile ini(file);
        WriteGeoCorrection(ini, "Correction2", written);
        EXPECT_TRUE(ini.ValueExists("Correction2", "YSymmetryOffset"));
        // The data flag is not written, so reading leaves it alone.
        EXPECT_FALSE(ini.ValueExists("Correction2", "UseGeometricCorrectionData"));
    }
    os::TIniFile ini(file);
    TGeoCorrection read;
    // A value of 7 cannot come from a reset or a file, so finding it afterwards shows that
    // ReadGeoCorrection skipped the key.
    read.UseGeometricCorrectionData = 7;
    ReadGeoCorrection(ini, "Correction2", read);
    EXPECT_EQ(read.XSize, -1000);
    EXPECT_EQ(read.YSymmetryOffset, -23000);
    EXPECT_EQ(read.XBowOffset, -16000);
    EXPECT_EQ(read.AllowManipulationsFlag, 0u);
    EXPECT_EQ(read.UseGeometricCorrectionData, 7u) << "a missing key keeps the value it had";
    EXPECT_FALSE(read.Grid()) << "reading does not build the grid";

    TGeoCorrection untouched;
    // With no such section, the default-constructed values (XSize 32768, flag 1) remain.
    ReadGeoCorrection(ini, "Correction3", untouched);
    EXPECT_EQ(untouched.XSize, 32768);
    EXPECT_EQ(untouched.AllowManipulationsFlag, 1u);
}

// Copying a record carries the grid it held at that time. Rebuilding the live record afterwards
// does not change the copy, and assigning the copy back restores both the parameters and the
// mapping.
TEST(ZoneCorrection, CopiesShareTheGridTheyWereMadeWith) {
    TGeoCorrection live;
    ResetGeoCorrection(live);
    const TGeoCorrection kept = live; // the dialog's copy taken at opening
    live.ZRotation = 50;
    BuildGeoCorrectionGrid(live);
    EXPECT_NEAR(MapOne(live, 1000, 2000).X, 2000, 0.01);
    EXPECT_NEAR(MapOne(kept, 1000, 2000).X, 1000, 0.01);
    live = kept; // left without OK
    EXPECT_EQ(live.ZRotation, 0);
    EXPECT_NEAR(MapOne(live, 1000, 2000).X, 1000, 0.01);
}

// The output thread corrects 64 points at (1000, 2000) over and over, while this thread alternates
// the grid between 0 and a quarter turn 500 times. Each point must come out either straight (1000,
// 2000) or turned (2000, -1000). Any other value means one application read part of two grids.
TEST(ZoneCorrection, OutputSeesWholeGridsWhileTheDialogRebuilds) {
    TGeoCorrection record;
    ResetGeoCorrection(record);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread output([&] {
        auto frame = std::make_unique<TCadr>();
        while (!done.load()) {
            // The frame is refilled on each pass because ApplyGeoCorrection changes the points in
            // place.
            frame->SetCount(0);
            for (int i = 0; i < 64; ++i)
                frame->AddXYZC(1000, 2000, 0, 1);
            ApplyGeoCorrection(*frame, record, 1, frame->Count());
            for (int n = 1; n <= frame->Count(); ++n) {
                const TPointRec& p = frame->Point(n);
                const bool straight = std::fabs(p.X - 1000) < 0.01f && std::fabs(p.Y - 2000) < 0.01f;
                const bool turned = std::fabs(p.X - 2000) < 0.01f && std::fabs(p.Y + 1000) < 0.01f;
                if (!straight && !turned)
                    ++torn;
            }
        }
    });
    for (int k = 0; k < 500; ++k) {
        record.ZRotation = k % 2 ? 50 : 0;
        BuildGeoCorrectionGrid(record);
    }
    done = true;
    output.join();
    EXPECT_EQ(torn.load(), 0);
}
