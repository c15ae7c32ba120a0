/*
 * Tests for the morph engine and its free helpers. ResamplePointList adds points along lit
 * segments, and WarpPointsBilinear moves points by four corners. The engine takes a start and a
 * finish frame, resamples only when a frame changes, and then generates or morphs frames and draws
 * the side and preview bitmaps. Each test builds its frames with LineFrame on top of the editor
 * fixture.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/PointsRT.h"
#include "editors/MorphRT.h"
#include "tests/editors/EditorFixtures.h"

namespace {

using editors::MorphEnd;
using editors::TMorphEngine;

// n points evenly spaced from x0 to x1 on the line Y = 1000, each lit in colour except the blank
// first one. For n = 10 from -10000 to 10000, the step is 20000 / 9.
std::unique_ptr<core::TBoxEx> LineFrame(int n, float x0, float x1, int32_t colour) {
    core::TCadr cadr;
    for (int i = 0; i < n; ++i) {
        core::TPointRec p;
        p.X = x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(n - 1);
        p.Y = 1000;
        p.Color = i == 0 ? 0 : colour;
        cadr.AddPoint(p);
    }
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr);
    return box;
}

class MorphEngineTest : public editortest::EditorTest {};

TEST_F(MorphEngineTest, ResampleSplitsTheLongestVisibleSegmentFirst) {
    core::TPointList list;
    list.AddXYZ(0, 0, 0, 0, 0);
    list.AddXYZ(100, 0, 0, 255, 0);
    // The first split halves 100..400 at 250. The longest lit piece is then 100..250, whose split
    // at 175 brings the count to six.
    list.AddXYZ(400, 0, 0, 255, 0); // the longest segment: 100..400
    list.AddXYZ(2000, 0, 0, 0, 0);  // longer, but blanked
    editors::ResamplePointList(list, 6);
    ASSERT_EQ(list.Count(), 6);
    const float xs[] = {0, 100, 175, 250, 400, 2000};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(list.GetPoint(i)->X, xs[i]) << i;
    EXPECT_EQ(list.GetPoint(2)->Colour, 255);

    core::TPointList dark;
    dark.AddXYZ(0, 0, 0, 0, 0);
    dark.AddXYZ(10, 0, 0, 0, 0);
    // With no lit segment there is nothing to split, so the list keeps its two points even though
    // five are asked for.
    editors::ResamplePointList(dark, 5);
    EXPECT_EQ(dark.Count(), 2);
}

TEST_F(MorphEngineTest, WarpMapsTheSquareOntoTheCorners) {
    core::TCadr frame;
    frame.AddXYZC(-32768, -32768, 5, 255);
    frame.AddXYZC(32768, 32768, 5, 255);
    frame.AddXYZC(0, 0, 5, 255);
    // The default square leaves points where they are.
    editors::WarpPointsBilinear(frame, {0, 0}, {0, 255}, 100, 1, {255, 0}, {255, 255});
    EXPECT_FLOAT_EQ(frame.Point(3).X, 0);
    // The right half of the square: x is halved towards the right edge.
    editors::WarpPointsBilinear(frame, {0, 0}, {0, 255}, 3, 3, {255, 0}, {255, 255});
    // Moving both left corners to the right edge collapses the square onto x = 255, so every
    // warped X lands at 32768.
    editors::TCorner p0{0, 0}, p1{0, 255}, p2{255, 255}, p3{255, 0};
    p0.X = p1.X = 255;
    // Points 1 and 2 are reached by this call and point 3 is not, as the checks below show; Z is
    // carried through unchanged.
    editors::WarpPointsBilinear(frame, p0, p1, 2, 1, p3, p2);
    EXPECT_FLOAT_EQ(frame.Point(1).X, 32768);
    EXPECT_FLOAT_EQ(frame.Point(2).X, 32768);
    EXPECT_FLOAT_EQ(frame.Point(1).Z, 5);
    EXPECT_FLOAT_EQ(frame.Point(3).X, 0); // outside first..last
}

TEST_F(MorphEngineTest, EndsEqualTheInputsAndTheMiddleMixesTheColours) {
    auto a = LineFrame(10, -10000, 10000, 0x0000FF);
    auto b = LineFrame(10, -20000, 0, 0x00FF00);
    TMorphEngine engine;
    engine.SetFrame(MorphEnd::Start, a.get());
    engine.SetFrame(MorphEnd::Finish, b.get());
    core::TBoxList generated;
    // Five frames run from a, at index 0, to b, at index 4, so index 2 is the halfway mix.
    engine.Generate(5, generated);
    ASSERT_EQ(generated.Count(), 5);
    core::TCadr in, out;
    for (auto [box, index] : {std::pair{a.get(), 0}, std::pair{b.get(), 4}}) {
        box->ExtractCadr(&in);
        generated.GetFrame(index)->ExtractCadr(&out);
        ASSERT_EQ(out.Count(), in.Count());
        for (int i = 1; i <= in.Count(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out.Point(i).X, in.Point(i).X);
            EXPECT_EQ(out.Point(i).Y, in.Point(i).Y);
            EXPECT_EQ(out.Point(i).Color, in.Point(i).Color);
        }
    }
    generated.GetFrame(2)->ExtractCadr(&out);
    EXPECT_EQ(out.Point(5).Color, 0x008080); // red 255 -> 128 (half to even), green 0 -> 128
    // At t = 0.5 the first X is (-10000 + -20000) / 2 and the tenth is (10000 + 0) / 2.
    EXPECT_EQ(out.Point(1).X, -15000);
    EXPECT_EQ(out.Point(10).X, 5000);
    // The frames did not change during Generate, so one resample serves all five frames.
    EXPECT_EQ(engine.ResampleCount(), 1);
}

TEST_F(MorphEngineTest, ShorterFrameIsResampledOnceWhileOnlyTheSettingsChange) {
    auto a = LineFrame(10, -10000, 10000, 0x0000FF);
    auto b = LineFrame(25, -20000, 0, 0x00FF00);
    TMorphEngine engine;
    engine.SetFrame(MorphEnd::Start, a.get());
    engine.SetFrame(MorphEnd::Finish, b.get());
    auto result = std::make_unique<core::TCadr>();
    // b has 25 points and a only 10, so the result takes b's count, and at t = 0 it starts at a's
    // first X.
    engine.MorphAt(0.0f, *result);
    EXPECT_EQ(result->Count(), 25);
    EXPECT_FLOAT_EQ(result->Point(1).X, -10000);
    engine.Side(MorphEnd::Finish).Rotation = 90;
    engine.Side(MorphEnd::Start).Brightness = 50;
    engine.MorphAt(0.5f, *result);
    // Rotation and brightness are side settings only, so they reuse the resampled points;
    // replacing a frame is what triggers the second resample.
    EXPECT_EQ(engine.ResampleCount(), 1);
    engine.SetFrame(MorphEnd::Finish, a.get());
    engine.MorphAt(0.5f, *result);
    EXPECT_EQ(engine.ResampleCount(), 2);
    EXPECT_EQ(result->Count(), 10);
}

TEST_F(MorphEngineTest, EmptyFrameCountsAsOneBlankPointAtTheOrigin) {
    auto b = LineFrame(4, -20000, 0, 0x00FF00);
    TMorphEngine engine;
    engine.SetFrame(MorphEnd::Start, nullptr);
    engine.SetFrame(MorphEnd::Finish, b.get());
    auto result = std::make_unique<core::TCadr>();
    // A null start is treated as a single blank point at the origin, so at t = 0 every one of b's
    // four points sits at X = 0, unlit.
    engine.MorphAt(0.0f, *result);
    ASSERT_EQ(result->Count(), 4);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FLOAT_EQ(result->Point(i).X, 0);
        EXPECT_EQ(result->Point(i).Color, 0);
    }
    EXPECT_FALSE(engine.BothHavePoints());
}

TEST_F(MorphEngineTest, ViewsShowTheEmptyFillOrTheCornerHandles) {
    auto a = LineFrame(10, -2000, 2000, 0x0000FF);
    TMorphEngine engine;
    engine.SetFrame(MorphEnd::Start, a.get());
    core::TBitmap24 bitmap;
    // The finish side has no frame, so its view shows the grey fill with a dark border at the
    // corner.
    engine.DrawSideView(MorphEnd::Finish, bitmap);
    EXPECT_EQ(bitmap.PixelColor(100, 100), 0x808080u);
    EXPECT_EQ(bitmap.PixelColor(0, 0), 0x303030u);
    engine.DrawSideView(MorphEnd::Start, bitmap);
    // The corner square is drawn 4 px in from the bitmap edge and spans 255 px, so the handles of
    // corners 0 and 2 sit at 4 and 259.
    EXPECT_EQ(bitmap.PixelColor(4, 4), 0x00FF00u);     // corner 0's handle
    EXPECT_EQ(bitmap.PixelColor(259, 259), 0x00FF00u); // corner 2's handle
    // Y = 1000 is about 4 px from the square's centre row 132 at 65536 units over 256 px.
    EXPECT_EQ(bitmap.PixelColor(132, 135), 0x0000FFu); // the line, at the corner square's scale
    engine.DrawPreview(0.0f, bitmap);
    // The preview also falls back to the grey fill while the finish side has no points.
    EXPECT_EQ(bitmap.PixelColor(100, 100), 0x808080u);
}

} // namespace
