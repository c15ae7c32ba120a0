#include <gtest/gtest.h>

#include <cmath>

#include "core/PointsRT.h"
#include "core/TTFImportRT.h"
#include "core/VFontRT.h"
#include "platform/fonts/FreeTypeGlyphSource.h"
#include "platform/fonts/OutlineBuilder.h"

// fontconfig loses a few hundred bytes while it parses its configuration files, once per process; the
// leak checker of sanitizer builds is told to look past it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using fonts::TOutlineBuilder;

// ---- The outline form

TEST(OutlineBuilder, DropsAnExplicitClosingLine) {
    TOutlineBuilder open, closed;
    for (TOutlineBuilder* b : {&open, &closed}) {
        b->MoveTo(0, 0);
        b->LineTo(10, 0);
        b->LineTo(10, 10);
    }
    closed.LineTo(0, 0);
    const auto bytes = closed.Finish();
    EXPECT_EQ(bytes, open.Finish());
    // One contour: header, one line record of two points.
    EXPECT_EQ(bytes.size(), 16u + 4u + 2u * 8u);
    EXPECT_EQ(bytes[0], bytes.size());
    EXPECT_TRUE(closed.Finish().empty());
}

TEST(OutlineBuilder, CubicArcsBecomeQuadraticsOnTheCurve) {
    // A quarter circle of radius 100 as the usual cubic arc (which strays from the circle by 0.03).
    constexpr double k = 55.228475;
    TOutlineBuilder b;
    b.MoveTo(100, 0);
    b.CubicTo(100, k, k, 100, 0, 100);
    b.MoveTo(300, 0); // a second contour
    b.LineTo(310, 0);
    const auto bytes = b.Finish();

    core::TTtfImportSettings settings;
    settings.SplineDens = 2;
    core::TTTFConverter conv(settings);
    core::TPointList list;
    conv.ParseOutline(bytes, list);
    int curvePoints = 0, moves = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const core::T3Point& p = *list.GetPoint(i);
        moves += p.Mark == core::OutlineMove;
        if (p.Mark != core::OutlineCurve)
            continue;
        ++curvePoints;
        EXPECT_NEAR(std::hypot(p.X, p.Y), 100.0, 0.1) << i;
        EXPECT_LE(p.Y, 0.0f); // Y up in the outline, down in the list
    }
    EXPECT_EQ(moves, 2);
    EXPECT_GT(curvePoints, 20);
    EXPECT_FLOAT_EQ(list.GetPoint(list.Count() - 1)->X, 300.0f);
}

// ---- The installed fonts

TEST(FreeTypeGlyphSource, FindsInstalledFacesAndSubstitutes) {
    fonts::TFreeTypeGlyphSource::TFaceMatch face;
    face.index = -1;
    ASSERT_TRUE(fonts::TFreeTypeGlyphSource::MatchFace("DejaVu Sans", core::FontStyleNone, face));
    EXPECT_NE(face.file.find("DejaVuSans.ttf"), std::string::npos) << face.file;
    EXPECT_EQ(face.index, 0);
    ASSERT_TRUE(fonts::TFreeTypeGlyphSource::MatchFace("DejaVu Sans", core::FontStyleBold, face));
    EXPECT_NE(face.file.find("Bold"), std::string::npos) << face.file;

    fonts::TFreeTypeGlyphSource source;
    auto font = source.OpenFont("DejaVu Sans", core::FontStyleNone, 128);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FaceName(), "DejaVu Sans");
    // A family that is not installed gets the system's substitute, so file fonts can fall back on Arial.
    EXPECT_NE(source.OpenFont("Arial", core::FontStyleNone, 128), nullptr);
    EXPECT_EQ(source.OpenFont("DejaVu Sans", core::FontStyleNone, 0), nullptr);
}

// Qt names a family that several foundries offer "Family [Foundry]": fontconfig is asked for the family, with
// the foundry, and a face of another family than the one asked for is known as a substitute.
TEST(FreeTypeGlyphSource, FamilyWithQtsFoundrySuffixAndSubstitutes) {
    struct Case {
        const char* name;
        const char* file; // part of the face's file name; nullptr: a substitute
    } cases[] = {
        {"DejaVu Serif [PfEd]", "DejaVuSerif.ttf"},
        {"DejaVu Serif [pfed]", "DejaVuSerif.ttf"},
        {"DejaVu Serif [No Such Foundry]", "DejaVuSerif.ttf"},
        {"dejavu sans mono", "DejaVuSansMono.ttf"},
        {"No Such Family", nullptr},
        {"No Such Family [PfEd]", nullptr},
        {"DejaVu Serif [", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fonts::TFreeTypeGlyphSource::TFaceMatch face;
        ASSERT_TRUE(fonts::TFreeTypeGlyphSource::MatchFace(c.name, core::FontStyleNone, face));
        EXPECT_EQ(face.substitute, c.file == nullptr);
        if (c.file) {
            EXPECT_NE(face.file.find(c.file), std::string::npos) << face.file;
        }
    }
    fonts::TFreeTypeGlyphSource source;
    EXPECT_FALSE(source.OpenFont("DejaVu Serif [PfEd]", core::FontStyleNone, 128)->IsSubstitute());
    EXPECT_TRUE(source.OpenFont("No Such Family", core::FontStyleNone, 128)->IsSubstitute());
}

TEST(FreeTypeGlyphSource, GivesOutlinesAndMetricsAtTheImportSize) {
    fonts::TFreeTypeGlyphSource source;
    auto font = source.OpenFont("DejaVu Sans", core::FontStyleNone, 128);
    ASSERT_NE(font, nullptr);
    core::TGlyphMetrics metrics;
    const uint32_t size = font->GetGlyphOutline('O', metrics, {});
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> buffer(size);
    core::TGlyphMetrics again;
    EXPECT_EQ(font->GetGlyphOutline('O', again, buffer), size);
    EXPECT_EQ(again, metrics);
    // DejaVu Sans has 2048 units to the em; at 128 points and 96 dots per inch the em is 170.67 pixels.
    EXPECT_NEAR(metrics.CellIncX, 1612.0 / 2048.0 * 170.67, 1.0);
    EXPECT_GT(metrics.BlackBoxY, 110u);
    EXPECT_GT(metrics.OriginY, 110);

    EXPECT_EQ(font->GetGlyphOutline(' ', metrics, {}), 0u);
    EXPECT_NEAR(metrics.CellIncX, 651.0 / 2048.0 * 170.67, 1.0);
}

class DejaVuFont : public ::testing::Test {
protected:
    void SetUp() override { core::SetGlyphOutlineSource(&m_source); }
    void TearDown() override { core::SetGlyphOutlineSource(nullptr); }

private:
    fonts::TFreeTypeGlyphSource m_source;
};

int CountKind(const core::TVChar& ch, uint8_t kind) {
    return static_cast<int>(std::count_if(ch.Points().begin(), ch.Points().end(),
                                          [&](const core::TVCharPoint& p) { return p.Kind == kind; }));
}

TEST_F(DejaVuFont, ConvertsCharactersWithTheirContours) {
    core::TVFont font;
    font.SetTrueTypeFont("DejaVu Sans");
    ASSERT_EQ(font.SystemFont()->FaceName(), "DejaVu Sans");

    const core::TVChar& o = *font.GetChar('O');
    EXPECT_EQ(CountKind(o, core::VKindMove), 2); // outer and inner ring
    EXPECT_GT(CountKind(o, core::VKindCurve), 20);
    EXPECT_EQ(o.Points()[0].Kind, core::VKindMove);
    // Upright: the letter stands on the base line and rises to negative Y.
    EXPECT_LT(o.Bounds.MinY, -110.0f);
    EXPECT_GT(o.Bounds.MaxY, -5.0f);
    EXPECT_LT(o.Bounds.MaxY, 5.0f);
    EXPECT_LT(o.Bounds.MaxX, o.AdvanceX());

    const core::TVChar& space = *font.GetChar(' ');
    EXPECT_EQ(space.Count(), 0);
    EXPECT_GT(space.AdvanceX(), 40);
    EXPECT_EQ(space.Bounds, font.GetChar('1')->Bounds);

    const core::TVChar& l = *font.GetChar('L');
    EXPECT_EQ(CountKind(l, core::VKindCurve), 0);
    EXPECT_EQ(CountKind(l, core::VKindLine | core::VKindCorner), 6); // five sides after the start, and back
    EXPECT_EQ(CountKind(l, core::VKindMove), 1);

    auto frame = std::make_unique<core::TCadr>();
    font.TextToCadr(u"LO L", *frame, core::FrameStart::Clear, 4, 100, 100, 0xFF);
    EXPECT_EQ(frame->Count(), 2 * l.Count() + o.Count());
    EXPECT_GT(frame->GetBoundsRect().Right, 3 * 100.0f * l.AdvanceX());
}

} // namespace
