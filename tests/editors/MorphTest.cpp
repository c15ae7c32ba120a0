#include <gtest/gtest.h>

#include "core/CadrRT.h"
#include "editors/MorphRT.h"
#include "tests/editors/EditorFixtures.h"

namespace {

core::TPointRec P(float x, float y, int32_t colour, uint8_t flags = 0) {
    core::TPointRec p;
    p.X = x;
    p.Y = y;
    p.Color = colour;
    p.Flags = flags;
    p.FlagA = 7; // other flag bytes do not carry over
    return p;
}

class MorphTest : public editortest::EditorTest {};

TEST_F(MorphTest, InterpolatesPositionsColoursAndTheLongMoveMark) {
    core::TCadr a, b, r;
    a.AddPoint(P(0, 0, 0x000000));
    a.AddPoint(P(100, -100, 0x0000FF, core::PointFlagLongMove));
    b.AddPoint(P(1000, 500, 0xFF0000));
    b.AddPoint(P(300, 100, 0x00FF00));
    a.Header().SetClipArtClass(3);
    editors::MorphCadrs(a, b, r, 0.5f);
    ASSERT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Point(1).X, 500.0f);
    EXPECT_EQ(r.Point(1).Y, 250.0f);
    EXPECT_EQ(r.Point(1).Color, 0x800000); // 127.5 rounds to even
    EXPECT_EQ(r.Point(2).X, 200.0f);
    EXPECT_EQ(r.Point(2).Color, 0x008080);
    EXPECT_EQ(r.Point(2).Flags, core::PointFlagLongMove);
    EXPECT_EQ(r.Point(1).Flags, 0);
    EXPECT_EQ(r.Point(1).FlagA, 0);
    EXPECT_EQ(r.Header().ClipArtClass(), 3);
    editors::MorphCadrs(a, b, r, 0.0f);
    EXPECT_EQ(r.Point(2).X, 100.0f);
    editors::MorphCadrs(a, b, r, 1.0f);
    EXPECT_EQ(r.Point(2).X, 300.0f);
}

TEST_F(MorphTest, PairsByIndexOverTheLongerFrame) {
    core::TCadr shortFrame, longFrame, r;
    for (int i = 1; i <= 2; ++i)
        shortFrame.AddPoint(P(static_cast<float>(i), 0, 255));
    for (int i = 1; i <= 5; ++i)
        longFrame.AddPoint(P(static_cast<float>(100 * i), 0, 255));
    // Start shorter: start point round(i * 2 / 5), at least 1, goes with finish point i.
    editors::MorphCadrs(shortFrame, longFrame, r, 0.0f);
    ASSERT_EQ(r.Count(), 5);
    const float expectShort[] = {1, 1, 1, 2, 2}; // 0.4, 0.8, 1.2, 1.6, 2.0
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(r.Point(i).X, expectShort[i - 1]) << i;
    // Start longer: finish point round(i / 5 * 2) goes with start point i.
    editors::MorphCadrs(longFrame, shortFrame, r, 1.0f);
    ASSERT_EQ(r.Count(), 5);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(r.Point(i).X, expectShort[i - 1]) << i;
    // An empty frame counts as a blanked point at the origin.
    core::TCadr empty;
    editors::MorphCadrs(empty, longFrame, r, 0.5f);
    ASSERT_EQ(r.Count(), 5);
    EXPECT_EQ(r.Point(5).X, 250.0f);
}

} // namespace
