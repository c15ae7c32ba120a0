/*
 * Checks the built-in colour tables and the laser test figures against fixed values. The colour
 * tests read single entries of BuiltInColorTable and of a table built from eight palette codes,
 * and compare them with 24-bit RGB words. The figure tests build frame lists with
 * BuildTestPatterns and BuildPatternFrames. They then compare each frame's point count and frame
 * type with the table that TestPatternTable or PatternFrameTable returns, and, for test patterns,
 * each point's colour and X as well. ExpectSpansTheRange is run on every table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/ColorTablesRT.h"
#include "tests/core/FrameFixtures.h"

using namespace core;

namespace {

// Empty fixture: all setup comes from frametest::FrameUnitTest.
class ColorTables : public frametest::FrameUnitTest {};

// The figures span the frame range: each reaches close to its edge in X or Y, and none goes past it, so the
// laser draws them across its scan range.
constexpr int FrameReach = 32767;
constexpr int SpanReach = 30000;

// Checks that the points stay inside the frame range and reach out across it.
template <typename Rec> void ExpectSpansTheRange(const std::vector<Rec>& table) {
    // reach keeps the largest |X| or |Y| seen. One point past FrameReach stops the check through
    // ASSERT, while SpanReach only has to be met once over the whole table.
    int reach = 0;
    for (const Rec& r : table) {
        ASSERT_LE(std::abs(r.X), FrameReach);
        ASSERT_LE(std::abs(r.Y), FrameReach);
        // std::max with an initializer list needs every element to have one type, so both
        // coordinates are taken as int.
        reach = std::max({reach, std::abs(static_cast<int>(r.X)), std::abs(static_cast<int>(r.Y))});
    }
    EXPECT_GE(reach, SpanReach);
}

TEST_F(ColorTables, TablesFollowTheirDescriptors) {
    const TColorTable& white = BuiltInColorTable(0);
    for (uint32_t c : white)
        ASSERT_EQ(c, 0xFFFFFFu);

    // Entry i is red (0x0000FF) only below 7200 and inside an odd block of 900. For example i =
    // 900 is in block 1 and red, i = 1800 is in block 2 and black, and every entry from 7200 on is
    // black.
    const TColorTable& blackRed = BuiltInColorTable(3);
    for (int i = 0; i < ColorTableEntries; ++i) {
        const bool red = i < 7200 && (i / 900) % 2 == 1;
        ASSERT_EQ(blackRed[static_cast<size_t>(i)], red ? 0x0000FFu : 0u) << i;
    }

    const TColorTable& mixed = BuiltInColorTable(14); // 32, 8191, -14337, -24577, ...
    EXPECT_EQ(mixed[0], 0x00C0C0C0u);
    EXPECT_EQ(mixed[900], 0x000080FFu);
    EXPECT_EQ(mixed[1800], 0x00FF00FFu);
    EXPECT_EQ(mixed[2700], 0x00C00000u);
    EXPECT_EQ(mixed[7219], 0x00C0C0C0u);

    EXPECT_EQ(ColorOfCode(-29697), 0x00FFFF00u);
    EXPECT_EQ(ColorOfCode(1234), 0x00804040u); // any other code
    TColorTable own;
    // One code per block of 900: index 6299 lies in block 6 (code 7, which gets the fallback
    // colour 0x804040 just as code 1234 does), and index 6300 opens block 7 (code 25599).
    BuildPaletteColorTable(own, {1, 2, 3, 4, 5, 6, 7, 25599});
    EXPECT_EQ(own[6299], 0x00804040u);
    EXPECT_EQ(own[6300], 0x0000FF00u);
}

TEST_F(ColorTables, TestPatternsHaveTheirPointCountsAndSpanTheFrameRange) {
    // The list is seeded with one frame, so the size check below also shows that BuildTestPatterns
    // leaves only its own frames in the list.
    std::vector<std::unique_ptr<TBoxEx>> list;
    list.push_back(std::make_unique<TBoxEx>());
    BuildTestPatterns(list);
    ASSERT_EQ(static_cast<int>(list.size()), TestPatternCount);
    EXPECT_EQ(list[0]->Count(), 521);
    EXPECT_EQ(list[39]->Count(), 1127);
    for (int i = 0; i < TestPatternCount; ++i) {
        SCOPED_TRACE(i);
        const std::vector<TPatternRec> table = TestPatternTable(i);
        ASSERT_EQ(static_cast<int>(table.size()), TestPatternPointCount(i));
        EXPECT_EQ(list[static_cast<size_t>(i)]->Count(), TestPatternPointCount(i));
        EXPECT_EQ(list[static_cast<size_t>(i)]->Header().FrameType(), TFrameParams::FrameFinal);
        ExpectSpansTheRange(table);
        int lit = 0;
        for (const TPatternRec& r : table) {
            // Only bits inside PatternWhite may be set.
            EXPECT_EQ(r.ColorFlags & ~PatternWhite, 0);
            lit += r.ColorFlags != 0;
        }
        // More than half of a figure's records must be lit.
        EXPECT_GT(lit, table.size() / 2);
        // A record without colour flags gives a blanked point, the others full channels.
        auto frame = list[static_cast<size_t>(i)]->CreateCadr();
        // Frame points are numbered from 1, so point p pairs with table record p - 1. Each set
        // flag becomes a full 0xFF channel: red in the low byte, green in the next, blue in bits
        // 16 to 23.
        for (int p = 1; p <= frame->Count(); ++p) {
            const TPatternRec& r = table[static_cast<size_t>(p - 1)];
            const int32_t expected = (r.ColorFlags & PatternRed ? 0xFF : 0) |
                                     (r.ColorFlags & PatternGreen ? 0xFF00 : 0) |
                                     (r.ColorFlags & PatternBlue ? 0xFF0000 : 0);
            ASSERT_EQ(frame->Point(p).Color, expected);
            ASSERT_EQ(frame->Point(p).X, r.X);
            ASSERT_EQ(frame->Point(p).Z, 0.0f);
        }
    }
    EXPECT_EQ(TestPatternTable(0)[0].ColorFlags, 0); // every figure starts with a blanked move
}

TEST_F(ColorTables, PatternFramesAreFinalAndSpanTheFrameRange) {
    std::vector<std::unique_ptr<TBoxEx>> list;
    // Each PatternFrameTable record becomes one point, and its colour must fit in 24 bits.
    BuildPatternFrames(list);
    ASSERT_EQ(static_cast<int>(list.size()), PatternFrameCount);
    for (int i = 0; i < PatternFrameCount; ++i) {
        SCOPED_TRACE(i);
        const std::vector<TPatternFrameRec> table = PatternFrameTable(i);
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(list[static_cast<size_t>(i)]->Count(), static_cast<int>(table.size()));
        EXPECT_EQ(list[static_cast<size_t>(i)]->Header().FrameType(), TFrameParams::FrameFinal);
        ExpectSpansTheRange(table);
        for (const TPatternFrameRec& r : table)
            EXPECT_LE(r.Color, 0xFFFFFFu);
    }
}

} // namespace
