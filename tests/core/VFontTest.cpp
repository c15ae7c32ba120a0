/*
 * Unit tests for the vector font code: single characters (TVChar), the character list, TVFont
 * stream saving and loading across its older forms, conversion of glyph outlines from a system
 * font, import of KR font files, and text layout into frames (TCadr). Conversion goes through a
 * fake glyph source. The VFontTest fixture installs that source before each test and removes it
 * afterwards. Helpers build characters, fonts, old stream forms and KR files byte by byte, and the
 * tests trace exact coordinates, colours and byte offsets through the code under test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/CadrRT.h"
#include "core/Exceptions.h"
#include "core/MyListRT.h"
#include "core/PointsRT.h"
#include "core/Stream.h"
#include "core/VFontRT.h"
#include "tests/core/FrameFixtures.h"
#include "tests/core/GlyphFixtures.h"
#include "tests/support/TestEnv.h"

namespace {

using core::TCadr;
using core::TVChar;
using core::TVCharPoint;
using core::TVFont;
using glyphtest::FakeGlyphSource;

// Kind byte with both the line and the corner bits set, used wherever a test needs a corner that
// is also drawn.
constexpr uint8_t Corner = core::VKindLine | core::VKindCorner;

// Every glyph of the fake system font is a rectangle of line points whose width follows its code.
float GlyphWidth(uint16_t code) {
    // Widths differ per code so that bounds and advances show which glyph was used; 'A' (65) gives
    // 10 + (65 % 7) * 2 = 14.
    return static_cast<float>(10 + (code % 7) * 2);
}

// Table behind the fake source: a 20-high rectangle for each of A, B, C, D, E, O, Z, the digit one
// and 0xFFFF, each advancing its width plus 3.
glyphtest::GlyphTable RectangleGlyphs() {
    glyphtest::GlyphTable table;
    // 0xFFFF is included so a negative code (-1) can be looked up as an unsigned code unit.
    for (uint16_t c : std::u16string(u"ABCDEOZ1") + char16_t(0xFFFF)) {
        glyphtest::Glyph g;
        g.outline = glyphtest::RectangleOutline(GlyphWidth(c), 20);
        g.metrics.CellIncX = static_cast<int16_t>(GlyphWidth(c) + 3);
        table[c] = g;
    }
    table[' '].metrics.CellIncX = 8; // a space has metrics and no outline
    return table;
}

// Fixture for tests that need the global glyph outline source; tests declared with plain TEST run
// without one.
class VFontTest : public frametest::FrameUnitTest {
protected:
    // The base setup runs first, then this fixture's source is installed for the whole test.
    void SetUp() override {
        FrameUnitTest::SetUp();
        core::SetGlyphOutlineSource(&source);
    }
    // Removing the source before the base teardown keeps later tests from seeing a source that no
    // longer exists.
    void TearDown() override {
        core::SetGlyphOutlineSource(nullptr);
        FrameUnitTest::TearDown();
    }

    // Declared as a member so it lives exactly as long as the fixture that registered it.
    FakeGlyphSource source{RectangleGlyphs()};
};

// Builds a character from literal points. Bounds are computed last so they reflect the copied
// points; an empty list gives zero points.
std::unique_ptr<TVChar> MakeChar(int16_t code, int16_t advance, const std::vector<TVCharPoint>& points) {
    auto ch = std::make_unique<TVChar>();
    ch->SetPointCount(static_cast<int>(points.size()));
    std::copy(points.begin(), points.end(), ch->Points().begin());
    ch->Code = code;
    ch->Metrics.CellIncX = advance;
    ch->CalcBounds();
    return ch;
}

// Collects the codes in list order, which the tests compare to show which characters were loaded
// or preloaded and in what order.
std::vector<int16_t> Codes(const TVFont& font) {
    std::vector<int16_t> codes;
    for (int i = 0; i < font.Chars.Count(); ++i)
        codes.push_back(font.Chars.GetChar(i)->Code);
    return codes;
}

// ---- Characters

TEST(VChar, PointCountIsLimitedToAThousand) {
    // Counts are clamped to the range 0..1000: -5 keeps none and 65535 keeps 1000.
    const struct { int asked, kept; } cases[] = {{-5, 0}, {0, 0}, {7, 7}, {1000, 1000}, {1001, 1000}, {65535, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        TVChar ch;
        ch.SetPointCount(3);
        ch.Points()[0].X = 9;
        // Resizing also zeroes every point, which is why the X set to 9 above never survives.
        ch.SetPointCount(c.asked);
        EXPECT_EQ(ch.Count(), c.kept);
        for (const TVCharPoint& p : ch.Points())
            EXPECT_EQ(p, TVCharPoint{});
    }
}

// Coordinates round half to even (1.5 to 2, -2.5 to -2, 2.5 to 2) and clamp to the int16 range.
TEST(VChar, FromPointListRoundsAndTakesKindAndFlagBytes) {
    core::TPointList list;
    list.AddXY(1.5f, -2.5f, 0, 0x41, 0);
    list.AddXYZ(2.5f, 3.49f, 7.0f, 0xFFFFFF, 0x0304);
    // Overriding Mark with 0x102 yields Kind 2, so Kind is taken from the low byte of Mark. Flags
    // is the low byte of the last argument (0x0304 gives 4).
    list.GetPoint(1)->Mark = 0x102;
    list.AddXY(-40000.0f, 40000.0f, 1, 1, 9);
    TVChar ch;
    ch.Metrics.CellIncX = 5;
    // Metrics are reset by the conversion, so the CellIncX of 5 set above does not survive.
    ch.FromPointList(list);
    ASSERT_EQ(ch.Count(), 3);
    EXPECT_EQ(ch.Points()[0], (TVCharPoint{2, -2, 0x41, 0}));
    EXPECT_EQ(ch.Points()[1], (TVCharPoint{2, 3, 0x02, 0x04}));
    EXPECT_EQ(ch.Points()[2], (TVCharPoint{-32768, 32767, 1, 9}));
    EXPECT_EQ(ch.Metrics, core::TGlyphMetrics{});
    // Bounds come from the clamped integer points: X spans -32768..2 and Y spans -2..32767.
    EXPECT_EQ(ch.Bounds, (core::TVBounds{-32768, -2, 2, 32767}));

    // Appending 1200 points to the three already there asks for 1203; only MaxPoints are kept.
    for (int i = 0; i < 1200; ++i)
        list.AddXY(static_cast<float>(i), 0, 0, 1, 0);
    ch.FromPointList(list);
    EXPECT_EQ(ch.Count(), TVChar::MaxPoints);
}

// Points with a colour above zero become line points (kind 1). Zero and negative colours become
// moves (kind 0). Z is dropped.
TEST(VChar, FromCadrMakesLitPointsLines) {
    auto frame = std::make_unique<TCadr>();
    frame->AddXYZC(1.4f, 2.6f, 9, 0);
    frame->AddXYZC(3, 4, 0, 1);
    frame->AddXYZC(5, 6, 0, -5);
    frame->AddXYZC(7, 8, 0, 0xFF);
    TVChar ch;
    ch.FromCadr(*frame);
    ASSERT_EQ(ch.Count(), 4);
    const uint8_t kinds[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ch.Points()[static_cast<size_t>(i)].Kind, kinds[i]) << i;
    EXPECT_EQ(ch.Points()[0].X, 1);
    // The Y of 2.6 rounds to 3.
    EXPECT_EQ(ch.Points()[0].Y, 3);
    EXPECT_EQ(ch.Bounds, (core::TVBounds{1, 3, 7, 8}));

    // An empty frame gives no points and all-zero bounds.
    TVChar empty;
    empty.FromCadr(TCadr());
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.Bounds, core::TVBounds{});
}

// Moves are appended with colour 0 and every other kind in white (0xFFFFFF). Z is written as 0.
TEST(VChar, AppendToCadrDrawsWhiteAndStopsWhenTheFrameIsFull) {
    const auto ch = MakeChar('A', 0, {{1, 2, 0, 0}, {3, 4, 1, 0}, {5, 6, 2, 0}, {7, 8, Corner, 0}});
    auto frame = std::make_unique<TCadr>();
    frame->AddXYZC(100, 100, 100, 5);
    // Clear discards the frame's existing point, so only the character's four points remain.
    ch->AppendToCadr(*frame, core::FrameStart::Clear);
    ASSERT_EQ(frame->Count(), 4);
    const int32_t colours[] = {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    for (int i = 1; i <= 4; ++i) {
        // Frame points are indexed from 1.
        EXPECT_EQ(frame->Point(i).Color, colours[i - 1]);
        EXPECT_EQ(frame->Point(i).Z, 0.0f);
    }
    EXPECT_EQ(frame->Point(2).X, 3.0f);

    ch->AppendToCadr(*frame, core::FrameStart::Append);
    EXPECT_EQ(frame->Count(), 8);
    // With room for only two more points, the next four-point append stops at MaxCadrPoints.
    frame->SetCount(core::MaxCadrPoints - 2);
    ch->AppendToCadr(*frame, core::FrameStart::Append);
    EXPECT_EQ(frame->Count(), core::MaxCadrPoints);
}

// Points pass through the matrix. Moves, and corners without the line bit, get colour 0; the other
// kinds get the given colour. Any point with the corner bit gets FlagA 1.
TEST(VChar, AppendTransformedColoursByKindAndMarksCorners) {
    const auto ch = MakeChar('A', 0,
                             {{1, 2, core::VKindMove, 0},
                              {3, 4, core::VKindLine, 0},
                              {5, 6, core::VKindCurve, 0},
                              {7, 8, Corner, 0},
                              {9, 10, core::VKindCorner, 0}});
    auto frame = std::make_unique<TCadr>();
    // Scaling is applied before the translation: (1, 2) becomes (1 x 2 + 100, 2 x 3) = (102, 6).
    const core::Matrix m = core::MatrixMultiply(core::TranslateMatrix(100, 0, 0), core::ScaleMatrix(2, 3, 1));
    ch->AppendTransformedToCadr(*frame, m, 0x123456);
    ASSERT_EQ(frame->Count(), 5);
    const struct {
        float x, y;
        int32_t colour;
        uint8_t flagA;
    } expected[] = {
        {102, 6, 0, 0}, {106, 12, 0x123456, 0}, {110, 18, 0x123456, 0}, {114, 24, 0x123456, 1}, {118, 30, 0, 1}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const core::TPointRec& p = frame->Point(i + 1);
        EXPECT_FLOAT_EQ(p.X, expected[i].x);
        EXPECT_FLOAT_EQ(p.Y, expected[i].y);
        EXPECT_FLOAT_EQ(p.Z, 0.0f);
        EXPECT_EQ(p.Color, expected[i].colour);
        EXPECT_EQ(p.FlagA, expected[i].flagA);
    }
    // One free slot: only one of the five points is appended.
    frame->SetCount(core::MaxCadrPoints - 1);
    ch->AppendTransformedToCadr(*frame, m, 1);
    EXPECT_EQ(frame->Count(), core::MaxCadrPoints);
}

// IndexOfCode returns the first match. Indices outside 0..Count-1 give nullptr on GetChar and are
// ignored by Put.
TEST(VCharList, FindsTheFirstCodeAndIgnoresIndicesOutside) {
    core::TVCharList list;
    list.AddChar(MakeChar('A', 1, {}));
    list.AddChar(MakeChar('B', 2, {}));
    list.AddChar(MakeChar('A', 3, {}));
    EXPECT_EQ(list.IndexOfCode('A'), 0);
    EXPECT_EQ(list.IndexOfCode('B'), 1);
    EXPECT_EQ(list.IndexOfCode('C'), -1);
    EXPECT_EQ(list.GetChar(-1), nullptr);
    EXPECT_EQ(list.GetChar(3), nullptr);
    list.Put(3, MakeChar('X', 0, {}));
    list.Put(-1, MakeChar('X', 0, {}));
    EXPECT_EQ(list.Count(), 3);
    // Put at a valid index replaces the character there, which the new advance of 9 shows.
    list.Put(1, MakeChar('C', 9, {}));
    EXPECT_EQ(list.GetChar(1)->AdvanceX(), 9);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// ---- Font streams

std::unique_ptr<TVFont> SampleFont() {
    // The sample exercises signed values in the stream: a negative code, an empty character, a
    // negative advance, and points at both int16 extremes.
    auto font = std::make_unique<TVFont>();
    font->Name = "Sample";
    font->Header.SetScanRate(55);
    auto a = MakeChar('A', 12, {{1, -2, 0, 0}, {3, -4, Corner, 5}});
    a->Metrics = {10, 20, -1, 19, 12, 0};
    font->Chars.AddChar(std::move(a));
    font->Chars.AddChar(MakeChar(-300, 0, {}));
    font->Chars.AddChar(MakeChar('z', -7, {{-32768, 32767, 2, 255}}));
    font->Bounds = {-1, -2, 3, 4};
    return font;
}

// Compares every saved field of two fonts, including each character's points element by element.
// IsFileFont is not compared here.
void ExpectSameFont(const TVFont& a, const TVFont& b) {
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Header, b.Header);
    EXPECT_EQ(a.Bounds, b.Bounds);
    ASSERT_EQ(a.Chars.Count(), b.Chars.Count());
    for (int i = 0; i < a.Chars.Count(); ++i) {
        SCOPED_TRACE(i);
        const TVChar& x = *a.Chars.GetChar(i);
        const TVChar& y = *b.Chars.GetChar(i);
        EXPECT_EQ(x.Code, y.Code);
        EXPECT_EQ(x.Bounds, y.Bounds);
        EXPECT_EQ(x.Metrics, y.Metrics);
        EXPECT_TRUE(std::equal(x.Points().begin(), x.Points().end(), y.Points().begin(), y.Points().end()));
    }
}

// Round trip in the current form. The expected size is the sum of the field sizes: two 46-byte
// character records carrying 2 and 1 six-byte points, one empty record, then the trailing fields,
// including the 128 header bytes.
TEST_F(VFontTest, StreamRoundTripKeepsEverything) {
    const auto font = SampleFont();
    core::TMemoryStream stream;
    font->SaveToStream(stream);
    // Four zero words and the version lead the stream; the end tag closes it.
    const uint8_t* bytes = stream.Memory();
    EXPECT_TRUE(std::all_of(bytes, bytes + 8, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(bytes[8], 1);
    // The version is little-endian, so its low byte comes first.
    EXPECT_EQ(bytes[9], 0);
    EXPECT_EQ(stream.Size(), 10 + 16 + 2 + (46 + 2 * 6) + 46 + (46 + 6) + 2 + 2 + 6 + 2 + 128 + 2);

    stream.SetPosition(0);
    TVFont back;
    back.LoadFromStream(stream);
    // Loading has to consume the stream exactly, with no bytes left over.
    EXPECT_EQ(stream.Position(), stream.Size());
    ExpectSameFont(*font, back);
    // A loaded font is not marked as a file font, even though it came from a stream.
    EXPECT_FALSE(back.IsFileFont);
    EXPECT_EQ(support::Messages().Count(), 0u);
}

// The older stream forms, written field by field.
struct OldChar {
    // One record of the older stream forms. Metrics are written only when withMetrics is set.
    std::vector<TVCharPoint> points;
    bool withMetrics = false;
    core::TGlyphMetrics metrics;
};

// Bounds are four little-endian floats in the order MinX, MinY, MaxX, MaxY, which is 16 bytes.
void WriteBounds(core::TStream& s, const core::TVBounds& b) {
    for (float v : {b.MinX, b.MinY, b.MaxX, b.MaxY})
        core::WriteLE(s, v);
}

// Writes one record in the older form: a zero tag word, zero bounds, a point count, then X, Y,
// Kind and Flags for each point, followed by a metrics flag word.
void WriteForm2(core::TStream& s, const OldChar& c) {
    core::WriteWord(s, 0);
    WriteBounds(s, {0, 0, 0, 0});
    core::WriteWord(s, static_cast<uint16_t>(c.points.size()));
    for (const TVCharPoint& p : c.points) {
        core::WriteLE(s, p.X);
        core::WriteLE(s, p.Y);
        core::WriteLE(s, p.Kind);
        core::WriteLE(s, p.Flags);
    }
    // A zero flag ends the record; a one is followed by the metrics and a closing zero word.
    core::WriteWord(s, c.withMetrics ? 1 : 0);
    if (!c.withMetrics)
        return;
    for (uint32_t v : {c.metrics.BlackBoxX, c.metrics.BlackBoxY})
        core::WriteLE(s, v);
    for (int32_t v : {c.metrics.OriginX, c.metrics.OriginY})
        core::WriteLE(s, v);
    for (int16_t v : {c.metrics.CellIncX, c.metrics.CellIncY})
        core::WriteLE(s, v);
    core::WriteWord(s, 0);
}

// The older forms store exactly 256 records, one per code 0..255. Only 'A' and 'B' have points.
void WriteFixedChars(core::TStream& s) {
    for (int code = 0; code < 256; ++code) {
        OldChar c;
        // Of the metrics {1, 2, 3, 4, 25, 0}, the CellIncX of 25 becomes the advance checked
        // below.
        if (code == 'A')
            c = {{{1, 2, 1, 0}, {3, 4, 0, 7}}, true, {1, 2, 3, 4, 25, 0}};
        else if (code == 'B')
            c = {{{5, 6, 2, 0}}, false, {}};
        WriteForm2(s, c);
    }
}

// Covers three older forms: the oldest has no leading words and no trailer, and version 0 adds a
// name and an optional 128-byte header. Each must load to the same characters.
TEST_F(VFontTest, ReadsTheOlderForms) {
    TVFont defaults;
    core::TFrameParams header = defaults.Header;
    header.SetScanRate(77);
    const struct {
        const char* what;
        int version; // -1: the oldest form without leading words
        bool withHeader;
    } cases[] = {{"oldest", -1, false}, {"version 0 with header", 0, true}, {"version 0 without header", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::TMemoryStream s;
        // The leading words exist only from version 0 on; the oldest form starts directly with the
        // bounds.
        if (c.version >= 0) {
            for (int i = 0; i < 4; ++i)
                core::WriteWord(s, 0);
            core::WriteWord(s, static_cast<uint16_t>(c.version));
        }
        WriteBounds(s, {-5, -6, 7, 8});
        WriteFixedChars(s);
        // The version 0 trailer is a word 1, the name, a header flag word, and, when that flag is
        // 1, the raw header followed by a zero word.
        if (c.version == 0) {
            core::WriteWord(s, 1);
            core::WriteAnsiStr(s, "Old");
            core::WriteWord(s, c.withHeader ? 1 : 0);
            if (c.withHeader) {
                s.WriteBuffer(header.Bytes.data(), 128);
                core::WriteWord(s, 0);
            }
        }
        s.SetPosition(0);
        TVFont font;
        font.LoadFromStream(s);
        EXPECT_EQ(s.Position(), s.Size());
        EXPECT_EQ(font.Bounds, (core::TVBounds{-5, -6, 7, 8}));
        ASSERT_EQ(font.Chars.Count(), 256);
        for (int code = 0; code < 256; ++code)
            EXPECT_EQ(font.Chars.GetChar(code)->Code, code);
        const TVChar& a = *font.Chars.GetChar('A');
        ASSERT_EQ(a.Count(), 2);
        EXPECT_EQ(a.Points()[1], (TVCharPoint{3, 4, 0, 7}));
        EXPECT_EQ(a.AdvanceX(), 25);
        EXPECT_EQ(font.Chars.GetChar('B')->Count(), 1);
        EXPECT_EQ(font.Chars.GetChar('B')->Metrics, core::TGlyphMetrics{});
        // Without a stored name the loaded font keeps the default name "Arial".
        EXPECT_EQ(font.Name, c.version == 0 ? "Old" : "Arial");
        // The header is taken from the stream only when present; otherwise the default scan rate
        // stays.
        EXPECT_EQ(font.Header.ScanRate(), c.withHeader ? 77 : defaults.Header.ScanRate());
        EXPECT_EQ(support::Messages().Count(), 0u);
    }
}

// Version 2 is not a known form: loading stops after the 10 leading bytes and the bounds are left
// unread.
TEST_F(VFontTest, UnknownVersionReadsNothingMore) {
    core::TMemoryStream s;
    for (int i = 0; i < 4; ++i)
        core::WriteWord(s, 0);
    core::WriteWord(s, 2);
    WriteBounds(s, {1, 2, 3, 4});
    s.SetPosition(0);
    TVFont font;
    // Loading resets the font first, so this name is replaced by "Arial" even though nothing is
    // read.
    font.Name = "Kept?";
    font.LoadFromStream(s);
    // Position 10 is just past the leading words and the version.
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(font.Name, "Arial");
    EXPECT_EQ(font.Chars.Count(), 0);
}

// A stored count above 1000 is still read in full, to keep the stream aligned, but only the first
// 1000 points are kept.
TEST_F(VFontTest, CharacterBeyondAThousandPointsKeepsTheFirstThousand) {
    auto font = SampleFont();
    auto big = std::make_unique<TVChar>();
    // An empty first character gives a record with a zero count, so the test can splice points in
    // without removing any.
    big->Code = 'W';
    font->Chars.Put(0, std::move(big));
    core::TMemoryStream s;
    font->SaveToStream(s);
    // Widen the first character to 1005 points in place: its count word sits after the leading fields.
    const int64_t countAt = 10 + 16 + 2 + 2 + 2 + 16 + 20 + 2;
    core::TMemoryStream wide;
    // Copies everything before the count word, then the new count and 1005 points of six bytes
    // each, then the rest of the original stream after the old count.
    wide.WriteBuffer(s.Memory(), countAt);
    core::WriteWord(wide, 1005);
    for (int i = 0; i < 1005; ++i) {
        core::WriteLE<int16_t>(wide, static_cast<int16_t>(i));
        core::WriteLE<int16_t>(wide, 0);
        core::WriteLE<uint16_t>(wide, 1);
    }
    wide.WriteBuffer(s.Memory() + countAt + 2, s.Size() - countAt - 2);
    wide.SetPosition(0);

    TVFont back;
    back.LoadFromStream(wide);
    // The whole stream is consumed, so the characters after the oversized one and the trailer
    // still load.
    EXPECT_EQ(wide.Position(), wide.Size());
    ASSERT_EQ(back.Chars.Count(), 3);
    // The kept points are the first ones: the point at index 999 has X 999.
    EXPECT_EQ(back.Chars.GetChar(0)->Count(), 1000);
    EXPECT_EQ(back.Chars.GetChar(0)->Points()[999].X, 999);
    EXPECT_EQ(back.Chars.GetChar(2)->Code, 'z');
    EXPECT_EQ(back.Name, "Sample");
}

// A wrong character tag stops loading and keeps what was read. A stream that ends early throws
// EReadError instead.
TEST_F(VFontTest, WrongTagStopsAndShortStreamThrows) {
    const auto font = SampleFont();
    core::TMemoryStream s;
    font->SaveToStream(s);
    // The second character's leading tag.
    const int64_t secondAt = 10 + 16 + 2 + 46 + 12;
    // Tag 9 at the second record's leading byte. The offset skips the leading fields and 'A''s
    // 46-byte record with its two 6-byte points.
    s.Memory()[secondAt] = 9;
    s.SetPosition(0);
    TVFont back;
    back.LoadFromStream(s);
    // Only 'A' was loaded. The trailer was never reached, so the name stays at the default
    // "Arial".
    EXPECT_EQ(Codes(back), std::vector<int16_t>{'A'});
    EXPECT_EQ(back.Name, "Arial");
    EXPECT_TRUE(support::Messages().Saw("Wrong file format, tag code=9:0"));

    s.Memory()[secondAt] = 0;
    // Cuts inside the leading words, the bounds, the second record and the trailer, and an empty
    // stream, all have to throw.
    for (int64_t cut : {int64_t{0}, int64_t{7}, int64_t{40}, secondAt + 5, s.Size() - 3}) {
        SCOPED_TRACE(cut);
        core::TMemoryStream shortStream;
        shortStream.WriteBuffer(s.Memory(), cut);
        shortStream.SetPosition(0);
        EXPECT_THROW(back.LoadFromStream(shortStream), core::EReadError);
    }
}

// Clone copies the characters and the IsFileFont flag.
TEST_F(VFontTest, CloneCopiesCharactersAndTheFileFontFlag) {
    auto font = SampleFont();
    font->IsFileFont = true;
    const auto copy = font->Clone();
    ExpectSameFont(*font, *copy);
    EXPECT_TRUE(copy->IsFileFont);
    // The copy of a file font still shows a missing lower-case letter in upper case.
    EXPECT_EQ(copy->GetChar('a')->Code, 'A');
}

// ---- Conversion from the system font

TEST_F(VFontTest, ConvertsMissingCharactersFromTheNamedFace) {
    TVFont font;
    font.Name = "Foo";
    // A character that is missing is converted from the face named by the font and added to the
    // font.
    const TVChar* a = font.GetOrConvertChar('A');
    ASSERT_EQ(source.opened.size(), 1u);
    // The face is opened once, by name, at size 128.
    EXPECT_EQ(source.opened[0], (std::pair<std::string, int>("Foo", 128)));
    ASSERT_EQ(a->Count(), 5);
    const float w = GlyphWidth('A');
    // A rectangle outline becomes a move at the origin followed by four corner lines with Flags 2.
    // Y is negated, so the 20-high glyph spans 0..-20.
    const TVCharPoint expected[] = {
        {0, 0, 0, 0}, {int16_t(w), 0, Corner, 2}, {int16_t(w), -20, Corner, 2}, {0, -20, Corner, 2}, {0, 0, Corner, 2}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(a->Points()[static_cast<size_t>(i)], expected[i]) << i;
    EXPECT_EQ(a->AdvanceX(), w + 3);
    EXPECT_EQ(a->Code, 'A');
    EXPECT_EQ(a->Bounds, (core::TVBounds{0, -20, w, 0}));
    // The font had no characters, so the first converted character sets the font's bounds.
    EXPECT_EQ(font.Bounds, a->Bounds); // the first character gives the font its bounds

    // Present characters are not converted again; codes are asked for as unsigned code units.
    EXPECT_EQ(font.GetOrConvertChar('A'), a);
    // Code -1 is asked for as 0xFFFF but keeps -1 as its stored code.
    EXPECT_EQ(font.GetOrConvertChar(-1)->Count(), 5);
    EXPECT_EQ(font.GetOrConvertChar(-1)->Code, -1);
    EXPECT_EQ(source.asked, (std::vector<uint16_t>{'A', 0xFFFF}));
    EXPECT_EQ(source.opened.size(), 1u);

    // A glyph the face lacks gives an empty character, kept like any other.
    const TVChar* missing = font.GetOrConvertChar('#');
    EXPECT_EQ(missing->Count(), 0);
    EXPECT_EQ(font.GetOrConvertChar('#'), missing);
}

// In a file font, a lower-case code with no character of its own is shown by its upper-case
// character.
TEST_F(VFontTest, FileFontFallsBackToArialAndShowsLowerCaseAsUpperCase) {
    TVFont font;
    font.IsFileFont = true;
    font.Name = "mine.krf";
    font.Chars.AddChar(MakeChar('A', 7, {{0, 0, 1, 0}}));
    font.Chars.AddChar(MakeChar('b', 8, {{0, 0, 1, 0}}));
    // 'A' exists, so no face is opened for 'a'.
    EXPECT_EQ(font.GetChar('a')->Code, 'A');
    EXPECT_EQ(font.GetChar('b')->Code, 'b');
    EXPECT_TRUE(source.opened.empty());
    // When neither case exists, the upper case is converted from the Arial face, because a file
    // name is no face name.
    EXPECT_EQ(font.GetChar('z')->Code, 'Z'); // lacking both: the upper case converted from Arial
    ASSERT_EQ(source.opened.size(), 1u);
    EXPECT_EQ(source.opened[0].first, "Arial");
    EXPECT_EQ(font.GetChar('Z')->Count(), 5);

    TVFont trueType;
    trueType.Name = "Foo";
    // A font that is not a file font converts the lower case itself rather than folding it.
    EXPECT_EQ(trueType.GetChar('a')->Code, 'a');
}

// SetTrueTypeFont clears the file font flag, drops the old characters ('Q'), and preloads the
// space, A to E and the digit one.
TEST_F(VFontTest, SetTrueTypeFontPreloadsAndGivesTheSpaceTheWidthOfAOne) {
    TVFont font;
    font.IsFileFont = true;
    font.Chars.AddChar(MakeChar('Q', 7, {}));
    font.SetTrueTypeFont("Foo");
    EXPECT_FALSE(font.IsFileFont);
    EXPECT_EQ(font.Name, "Foo");
    // The preload order starts with the space; O and Z are not preloaded.
    EXPECT_EQ(Codes(font), (std::vector<int16_t>{' ', 'A', 'B', 'C', 'D', 'E', '1'}));
    const TVChar& space = *font.Chars.GetChar(0);
    EXPECT_EQ(space.Count(), 0);
    EXPECT_EQ(space.AdvanceX(), 8);
    // The space has no outline, so it takes the bounds of the digit one. Its advance (8) still
    // comes from its own metrics.
    EXPECT_EQ(space.Bounds, font.Chars.GetChar(6)->Bounds);
    float widest = 0;
    for (char c : std::string("ABCDE1"))
        widest = std::max(widest, GlyphWidth(static_cast<uint16_t>(c)));
    // The font's bounds are the union of all preloaded characters, so their width is the widest
    // glyph.
    EXPECT_EQ(font.Bounds, (core::TVBounds{0, -20, widest, 0}));

    font.SetTrueTypeFont("Bar");
    EXPECT_EQ(source.opened.back().first, "Bar");
    // Reset returns the font to its defaults: no system font, the name "Arial", no characters.
    font.Reset();
    EXPECT_EQ(font.SystemFont(), nullptr);
    EXPECT_EQ(font.Name, "Arial");
    EXPECT_EQ(font.Chars.Count(), 0);
}

// Without a glyph source the preload still adds all seven characters, but they are empty.
TEST(VFontNoSource, CharactersComeOutEmptyWithoutAGlyphSource) {
    TVFont font;
    font.SetTrueTypeFont("Foo");
    EXPECT_EQ(font.Chars.Count(), 7);
    EXPECT_EQ(font.GetChar('A')->Count(), 0);
}

// ---- KR font files

struct KrStroke {
    // One stroke of a KR file; claimed, when set, replaces the point count that is written.
    std::vector<std::pair<int16_t, int16_t>> points;
    int claimed = -1; // a point count that differs from the points written
};

// One KR record. slot and code can differ so the test can show which of the two the reader trusts.
// strokeCount, when set, replaces the written stroke count.
struct KrChar {
    int slot;      // the code whose offset leads to the record
    uint16_t code; // the code the record itself gives
    uint16_t width;
    std::vector<KrStroke> strokes;
    int strokeCount = -1;
};

// Builds a KR file. The header is a size limit in words, 256 big-endian offsets in words (0 for an
// absent code) and a 64-byte name. The body holds the records.
std::vector<uint8_t> BuildKrf(const std::vector<KrChar>& chars, std::map<int, uint16_t> offsetOverrides = {},
                              int sizeLimit = -1) {
    core::TMemoryStream body;
    std::map<int, uint16_t> offsets;
    const int64_t headerSize = 2 + 512 + 64;
    for (const KrChar& c : chars) {
        // Every field is a whole word, so record starts stay even and byte position / 2 is exact.
        // The first record sits at word 578 / 2 = 289.
        offsets[c.slot] = static_cast<uint16_t>((headerSize + body.Size()) / 2);
        core::WriteBE<uint16_t>(body, c.code);
        core::WriteBE<uint16_t>(body, c.width);
        // A record is code, width, this filler word and a stroke count. Each stroke then holds a
        // point count and, for each point, a zero word, x and y.
        core::WriteBE<uint16_t>(body, 0xBEEF);
        core::WriteBE<uint16_t>(body, static_cast<uint16_t>(c.strokeCount >= 0 ? c.strokeCount : c.strokes.size()));
        for (const KrStroke& s : c.strokes) {
            core::WriteBE<uint16_t>(body, static_cast<uint16_t>(s.claimed >= 0 ? s.claimed : s.points.size()));
            for (const auto& [x, y] : s.points) {
                core::WriteBE<uint16_t>(body, 0);
                core::WriteBE<int16_t>(body, x);
                core::WriteBE<int16_t>(body, y);
            }
        }
    }
    // Overrides replace real offsets or add offsets that point into the header or past the file.
    for (const auto& [slot, offset] : offsetOverrides)
        offsets[slot] = offset;
    core::TMemoryStream file;
    const int64_t words = (headerSize + body.Size()) / 2;
    // Without a sizeLimit the limit is the whole file in words.
    core::WriteBE<uint16_t>(file, static_cast<uint16_t>(sizeLimit >= 0 ? sizeLimit : words));
    for (int code = 0; code < 256; ++code)
        core::WriteBE<uint16_t>(file, offsets.count(code) ? offsets[code] : 0);
    const char name[64] = "Test font";
    file.WriteBuffer(name, 64);
    file.WriteBuffer(body.Memory(), body.Size());
    return std::vector<uint8_t>(file.Memory(), file.Memory() + file.Size());
}

// Writes the bytes into the temp directory and returns the path; the file is truncated, so a name
// can be reused.
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = support::TempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// 'A' has two strokes and ' ' has none. The other records test rejection: a code out of range, too
// many strokes, an oversized stroke, and a record code that differs from its slot.
std::vector<KrChar> SampleKrChars() {
    return {
        {'A', 'A', 320, {{{{16, 2048}, {160, 0}}}, {{{24, 1024}, {40, 1032}}}}},
        {' ', ' ', 160, {}},
        {'B', 20, 160, {{{{0, 0}, {16, 16}}}}},                    // the record's code is out of range
        {'C', 'C', 64, {{{{0, 0}}}}, 101},                         // too many strokes: no points
        {'D', 'D', 64, {{{{0, 0}, {16, 0}}}, {{{0, 0}}, 101}}},    // an oversized stroke ends the strokes
        {'E', 'e', 65535, {{{{-32768, 32767}, {32767, -32768}}}}}, // the record's code wins
    };
}

// Offset 1 for 'F' points into the header and 60000 for 'G' lies past the file; neither adds a
// character.
TEST_F(VFontTest, ImportsKrFontFiles) {
    const std::string path = WriteFile("sample.krf", BuildKrf(SampleKrChars(), {{'F', 1}, {'G', 60000}}));
    TVFont font;
    ASSERT_TRUE(font.ImportKrFontFile(path));
    EXPECT_TRUE(font.IsFileFont);
    // The name becomes the file name without its directory.
    EXPECT_EQ(font.Name, "sample.krf");
    // Codes 32..255 are read in order; the digit one is converted from Arial by the bounds calculation.
    EXPECT_EQ(Codes(font), (std::vector<int16_t>{' ', 'A', 'C', 'D', 'e', '1'}));
    ASSERT_EQ(source.opened.size(), 1u);
    EXPECT_EQ(source.opened[0].first, "Arial");

    const TVChar& space = *font.Chars.GetChar(0);
    // Widths are divided by 16: 160 gives 10, 320 gives 20, 64 gives 4.
    EXPECT_EQ(space.AdvanceX(), 10);
    EXPECT_EQ(space.Count(), 0);
    EXPECT_EQ(space.Bounds, font.Chars.GetChar(5)->Bounds);
    const TVChar& a = *font.Chars.GetChar(1);
    EXPECT_EQ(a.AdvanceX(), 20);
    ASSERT_EQ(a.Count(), 4);
    // X = round(x / 16), Y = round(y / 16) - 128, halves to even; each stroke starts with a move.
    const TVCharPoint expected[] = {{1, 0, 0, 0}, {10, -128, 1, 0}, {2, -64, 0, 0}, {2, -64, 1, 0}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.Points()[static_cast<size_t>(i)], expected[i]) << i;
    // 'C' claims 101 strokes and is kept with no points.
    EXPECT_EQ(font.Chars.GetChar(2)->Count(), 0);
    EXPECT_EQ(font.Chars.GetChar(2)->AdvanceX(), 4);
    // 'D' keeps the two points of its first stroke; the second stroke's claimed count of 101 ends
    // the strokes.
    EXPECT_EQ(font.Chars.GetChar(3)->Count(), 2);
    const TVChar& e = *font.Chars.GetChar(4);
    // 65535 / 16 = 4095.94, which rounds to 4096.
    EXPECT_EQ(e.AdvanceX(), 4096);
    // The record's code 'e' is stored rather than the slot 'E'. Y = round(32767 / 16) - 128 = 2048
    // - 128 = 1920.
    EXPECT_EQ(e.Points()[0], (TVCharPoint{-2048, 1920, 0, 0}));
    EXPECT_EQ(e.Points()[1], (TVCharPoint{2048, -2176, 1, 0}));
    EXPECT_EQ(support::Messages().Count(), 0u);
}

// An offset counts only when it does not exceed the size limit: with 'B' at word 293, a limit of
// 293 keeps 'B' and a limit of 292 drops it.
TEST_F(VFontTest, KrOffsetsBeyondTheSizeLimitAreSkipped) {
    const auto bytes = BuildKrf({{'A', 'A', 16, {}}, {'B', 'B', 16, {}}}, {}, 293);
    TVFont font;
    ASSERT_TRUE(font.ImportKrFontFile(WriteFile("limit.krf", bytes)));
    // 'A' lies at word 289, 'B' at word 293, both inside the limit; move the limit below 'B'.
    EXPECT_EQ(Codes(font), (std::vector<int16_t>{'A', 'B', ' ', '1'}));
    const auto limited = BuildKrf({{'A', 'A', 16, {}}, {'B', 'B', 16, {}}}, {}, 292);
    ASSERT_TRUE(font.ImportKrFontFile(WriteFile("limit.krf", limited)));
    EXPECT_EQ(Codes(font), (std::vector<int16_t>{'A', ' ', '1'}));
    // Within the limit but beyond the end of the file.
    const auto beyond = BuildKrf({{'A', 'A', 16, {}}}, {{'G', 50000}}, 0xFFFF);
    ASSERT_TRUE(font.ImportKrFontFile(WriteFile("limit.krf", beyond)));
    EXPECT_EQ(Codes(font), (std::vector<int16_t>{'A', ' ', '1'}));
}

// Every prefix of the sample file is imported. The font must stay unchanged and report "Invalid
// File format" until the prefix holds the header and 'A''s record.
TEST_F(VFontTest, TruncatedKrFilesNeverReadPastTheirEnd) {
    const auto bytes = BuildKrf(SampleKrChars());
    const std::string path = support::TempDir() + "/cut.krf";
    for (size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE(size);
        WriteFile("cut.krf", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        TVFont font;
        font.Name = "Before";
        support::Messages().Clear();
        const bool read = font.ImportKrFontFile(path);
        // The 578-byte header, and the 8-byte record of "A", the first character: a file that gives no
        // character is refused as one too short for its header is.
        EXPECT_EQ(read, size >= 578 + 8);
        if (!read) {
            EXPECT_EQ(font.Name, "Before");
            EXPECT_TRUE(support::Messages().Saw("Invalid File format")) << size;
        }
    }
}

// A missing file returns false with one message and leaves the characters and IsFileFont as they
// were.
TEST_F(VFontTest, MissingKrFileIsReportedAndChangesNothing) {
    TVFont font;
    font.Chars.AddChar(MakeChar('A', 1, {}));
    EXPECT_FALSE(font.ImportKrFontFile(support::TempDir() + "/no-such.krf"));
    EXPECT_EQ(font.Chars.Count(), 1);
    EXPECT_FALSE(font.IsFileFont);
    EXPECT_EQ(support::Messages().Count(), 1u);
}

// ---- Text layout

// A file font whose characters are one lit point at (1, 0), so each drawn X shows where the pen stood.
std::unique_ptr<TVFont> PenFont(const std::vector<std::pair<char16_t, int16_t>>& advances) {
    // Marked as a file font so no glyph source is consulted for these codes.
    auto font = std::make_unique<TVFont>();
    font->IsFileFont = true;
    for (const auto& [code, advance] : advances)
        font->Chars.AddChar(MakeChar(static_cast<int16_t>(code), advance, {{1, 0, core::VKindLine, 0}}));
    return font;
}

// Frame points are read from index 1 to Count, in drawing order.
std::vector<float> DrawnX(const TCadr& frame) {
    std::vector<float> xs;
    for (int i = 1; i <= frame.Count(); ++i)
        xs.push_back(frame.Point(i).X);
    return xs;
}

// Layout arguments here are spacing 10, Y scale 3, X scale 2 and a colour. Points are scaled, and
// the pen moves by X scale times (spacing plus advance).
TEST_F(VFontTest, TextAdvancesByScaledSpacingPlusAdvance) {
    TVFont font;
    font.IsFileFont = true;
    font.Chars.AddChar(MakeChar('A', 30, {{0, 0, 0, 0}, {10, -20, 1, 0}}));
    font.Chars.AddChar(MakeChar('B', 0, {{0, 0, 0, 0}, {25, 0, Corner, 0}}));
    auto frame = std::make_unique<TCadr>();
    frame->AddXYZC(5, 5, 5, 5);
    // 'a' has no character and the font is a file font, so 'A' is drawn in its place.
    font.TextToCadr(u"ABa", *frame, core::FrameStart::Clear, 10, 3, 2, 0x123456);
    // A at 0; B at 2 x (10 + 30); the B lacks an advance, so its width 25 counts: a (as A) at 80 + 2 x 35.
    const struct {
        float x, y;
        int32_t colour;
    } expected[] = {{0, 0, 0}, {20, -60, 0x123456}, {80, 0, 0}, {130, 0, 0x123456}, {150, 0, 0}, {170, -60, 0x123456}};
    ASSERT_EQ(frame->Count(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(frame->Point(i + 1).X, expected[i].x);
        EXPECT_FLOAT_EQ(frame->Point(i + 1).Y, expected[i].y);
        EXPECT_EQ(frame->Point(i + 1).Color, expected[i].colour);
    }
    // The fourth point is 'B''s corner, which carries FlagA.
    EXPECT_EQ(frame->Point(4).FlagA, 1);

    // Appending keeps what the frame holds; an empty text adds nothing but still clears when asked.
    font.TextToCadr(u"A", *frame, core::FrameStart::Append, 0, 1, 1, 1);
    EXPECT_EQ(frame->Count(), 8);
    font.TextToCadr(u"", *frame, core::FrameStart::Append, 0, 1, 1, 1);
    EXPECT_EQ(frame->Count(), 8);
    // With an empty text, Clear still empties the frame.
    font.TextToCadr(u"", *frame, core::FrameStart::Clear, 0, 1, 1, 1);
    EXPECT_EQ(frame->Count(), 0);
}

// Points are scaled without rounding, but each pen step is rounded: 2.5 becomes 2, then 2 + 2.5 =
// 4.5 becomes 4, giving X values of 0.5, 2.5 and 4.5.
TEST_F(VFontTest, PenRoundsEachAdvanceHalfToEven) {
    const auto font = PenFont({{'A', 5}});
    auto frame = std::make_unique<TCadr>();
    // 0.5 x (0 + 5) = 2.5 rounds to 2 each time.
    font->TextToCadr(u"AAA", *frame, core::FrameStart::Clear, 0, 1, 0.5f, 1);
    EXPECT_EQ(DrawnX(*frame), (std::vector<float>{0.5f, 2.5f, 4.5f}));
}

// A combining mark that pairs with the next character leaves the pen where it is, so that
// character is drawn over the mark.
TEST_F(VFontTest, CombiningMarkKeepsThePen) {
    const auto font = PenFont({{u'e', 30}, {u'\u0301', 0}, {u'x', 20}, {u'\u05D0', 30}, {u'\u05B8', 0}});
    const struct {
        const char* what;
        std::u16string text;
        std::vector<float> xs;
    } cases[] = {
        {"acute accent", u"e\u0301x", {1, 31, 31}},
        {"accent last", u"xe\u0301", {1, 21, 51}},
        // The Hebrew run is reversed, so the vowel mark comes first and its letter is drawn on it.
        {"hebrew vowel", u"\u05D0\u05B8", {1, 1}},
        {"no pair", u"ex", {1, 31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto frame = std::make_unique<TCadr>();
        font->TextToCadr(c.text, *frame, core::FrameStart::Clear, 0, 1, 1, 1);
        EXPECT_EQ(DrawnX(*frame), c.xs);
    }
}

// Right-to-left runs are reversed while Latin text stays as written. Digits inside or after such a
// run keep their own order, and an empty string is returned empty.
TEST(VFontText, ReordersRightToLeftRuns) {
    const struct {
        const char* what;
        std::u16string text;
        std::u16string drawn;
    } cases[] = {
        {"latin", u"abc 12", u"abc 12"},
        {"hebrew", u"\u05D0\u05D1\u05D2", u"\u05D2\u05D1\u05D0"},
        {"hebrew then digits", u"\u05D0\u05D1\u05D2 123", u"123 \u05D2\u05D1\u05D0"},
        {"digits inside", u"\u05D0 12 \u05D1", u"\u05D1 12 \u05D0"},
        {"between latin", u"ab \u05D0\u05D1 cd", u"ab \u05D1\u05D0 cd"},
        {"arabic", u"\u0627\u0644", u"\u0644\u0627"},
        {"empty", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::ReorderRightToLeft(c.text), c.drawn);
    }
}

// Boundaries checked: Latin letters end at 0x02AF, letters run from 0x0370 to 0x058F,
// right-to-left runs from 0x0590 to 0x06FF, and 0x0700 counts as other.
TEST(VFontText, ClassifiesScriptsAndCombiningPairs) {
    using C = core::TScriptClass;
    const std::pair<char16_t, C> classes[] = {
        {u'0', C::Digit},    {u'9', C::Digit},         {u'A', C::Letter},        {u'z', C::Letter},
        {0x00C0, C::Letter}, {0x02AF, C::Letter},      {0x02B0, C::Other},       {0x0370, C::Letter},
        {0x058F, C::Letter}, {0x0590, C::RightToLeft}, {0x06FF, C::RightToLeft}, {0x0700, C::Other},
        {u' ', C::Other},    {u'.', C::Other},
    };
    for (const auto& [c, cls] : classes)
        EXPECT_EQ(core::CharScriptClass(c), cls) << int(c);

    // Marks 0x0301..0x036F, 0x0489 and the Arabic marks pair with any next character. 0x05B8 pairs
    // only with a Hebrew letter and 0x0559 only with 0x0561. A letter followed by a mark is no
    // pair.
    const struct {
        char16_t placed, next;
        bool pair;
    } pairs[] = {
        {0x0301, u'x', true},   {0x036F, 0x036F, true},  {0x0370, u'x', false}, {0x0489, u'x', true},
        {0x05B8, 0x05D0, true}, {0x05B8, 0x05B9, false}, {0x05B8, u'x', false}, {0x05D0, 0x05D1, false},
        {0x0559, 0x0561, true}, {0x0559, 0x0559, false}, {0x0559, u'x', false}, {0x064B, u'x', true},
        {0x0670, u'x', true},   {0x06DC, u'x', true},    {u'e', 0x0301, false},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(core::IsCombiningPair(p.placed, p.next), p.pair) << int(p.placed) << " " << int(p.next);
}

} // namespace
