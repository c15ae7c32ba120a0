/*
 * Exercises the abstract-figure generator TKRAbs: its built-in wave tables, how block amplitudes,
 * modulation, custom tables and colour tables combine when RenderAbstract fills a TCadr, and its
 * stream format. Each test configures blocks, phases and tables, renders a few points and checks
 * exact coordinates or colours. Rendering advances the phases stored in the abstract, so tests
 * reset Phases() or use a fresh abstract before each render they compare. The last test saves,
 * reloads and clones an abstract, then feeds it truncated and mistagged streams that must fail and
 * leave it empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/AbsRT.h"
#include "core/CadrRT.h"
#include "core/MyListRT.h"
#include "core/Stream.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

using namespace core;

namespace {

class Abs : public frametest::FrameUnitTest {};

// Builds a phase whose upper 16 bits select a table entry and whose lower 16 bits are zero, e.g.
// Entry(900) = 900 << 16 = 58982400.
constexpr uint32_t Entry(int index) {
    return static_cast<uint32_t>(index) << 16;
}

// Copies the points out of a freshly rendered frame so results compare by value.
std::vector<TPointRec> Render(TKRAbs& abstract, int count = 368) {
    auto frame = std::make_unique<TCadr>();
    RenderAbstract(abstract, *frame, 4, 4, count);
    return std::vector<TPointRec>(frame->Points(), frame->Points() + frame->Count());
}

// Entry 1800 holds each table's peak, with X at the full swing and Z at its negative; the first 20
// entries reappear from entry 7200 on, and only waveform 3 has entries marked not visible.
TEST_F(Abs, BuiltInWaveformsFollowTheirDefiningRows) {
    const TWaveTable& triangle = BuiltInWaveform(1);
    EXPECT_EQ(triangle[900].X, 8192);
    EXPECT_EQ(triangle[900].Y, 8192);
    EXPECT_EQ(triangle[900].Z, -8192);
    EXPECT_EQ(triangle[1800].X, 16384);
    EXPECT_EQ(triangle[1800].Y, 0);
    EXPECT_EQ(triangle[1800].Z, -16384);
    const int16_t fullSwing[BuiltInWaveformCount] = {16384, 16384, 8991, 8991, 16384};
    for (int w = 0; w < BuiltInWaveformCount; ++w) {
        SCOPED_TRACE(w);
        const TWaveTable& t = BuiltInWaveform(w);
        EXPECT_EQ(t[0].X, 0);
        EXPECT_EQ(t[0].Z, 0);
        EXPECT_EQ(t[1800].X, fullSwing[w]);
        EXPECT_EQ(t[1800].Z, -fullSwing[w]);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(t[static_cast<size_t>(7200 + i)].X, t[static_cast<size_t>(i)].X);
        int dark = 0;
        for (const TWaveEntry& e : t)
            dark += e.Visible == 0;
        EXPECT_EQ(dark > 0, w == 3);
    }
}

// With every amplitude zero each point sits at the origin and only the colour varies: of 368
// points, zero-based points 4 through 364 are white, the first four and the last three black.
TEST_F(Abs, ZeroAmplitudesRenderTheOriginWithBlankedEnds) {
    TKRAbs abstract;
    auto frame = std::make_unique<TCadr>();
    RenderAbstract(abstract, *frame, 4, 4, 368);
    ASSERT_EQ(frame->Count(), 368);
    EXPECT_EQ(frame->Header().FrameType(), TFrameParams::FrameFinal);
    for (int i = 1; i <= 368; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frame->Point(i).X, 0.0f);
        EXPECT_EQ(frame->Point(i).Y, 0.0f);
        const bool lit = i - 1 >= 4 && i - 1 <= 364;
        EXPECT_EQ(frame->Point(i).Color, lit ? 0xFFFFFF : 0);
    }
}

TEST_F(Abs, AmplitudesOfOneAxisAreSharedOut) {
    TKRAbs abstract;
    for (int b = 0; b < TKRAbs::BlockCount; ++b) {
        TAbsBlock block;
        block.AmpX = 16384;
        block.Waveform = 1;
        abstract.SetBlock(b, block);
    }
    // Phases 0, 4 and 8 are the X phases of blocks 0, 1 and 2; at entry 900 the triangle's X is
    // 8192, and Y stays 0 because AmpY is left at zero.
    for (size_t phase : {0u, 4u, 8u})
        abstract.Phases()[phase] = Entry(900);
    const std::vector<TPointRec> points = Render(abstract, 1);
    // Each block gives round(8192 / 3) = 2731; the sum is doubled.
    EXPECT_EQ(points[0].X, 2.0f * 3 * 2731);
    EXPECT_EQ(points[0].Y, 0.0f);
}

// Block 0's modulation phase is Phases()[3]; a ModDepth of 8192 out of 16384 scales the block from
// 0 to 1 as the modulating triangle swings from -16384 to 16384.
TEST_F(Abs, ModulationScalesTheBlock) {
    TKRAbs abstract;
    TAbsBlock a;
    a.AmpX = 16384;
    a.Waveform = 1;
    a.ModDepth = 8192; // half depth
    a.ModWaveform = 1;
    abstract.SetBlock(0, a);
    abstract.Phases()[0] = Entry(1800);
    abstract.Phases()[3] = Entry(5400); // modulation at -16384: m = 1 - 0.5 - 0.5 = 0
    EXPECT_EQ(Render(abstract, 1)[0].X, 0.0f);
    // Both phases are set again so the second render starts from known entries whatever the first
    // render did to them.
    abstract.Phases()[0] = Entry(1800);
    abstract.Phases()[3] = Entry(1800); // m = 1 - 0.5 + 0.5 = 1
    EXPECT_EQ(Render(abstract, 1)[0].X, 2.0f * 16384);
}

// Waveform numbers with no table behind them, here 7 with no custom table loaded and -3, render
// like built-in waveform 0.
TEST_F(Abs, MissingCustomTablesFallBackToTheFirstBuiltIn) {
    auto make = [](int16_t waveform) {
        auto abstract = std::make_unique<TKRAbs>();
        TAbsBlock a;
        a.AmpX = 10000;
        a.AmpY = 10000;
        a.IncX = a.IncY = 123456;
        a.Waveform = waveform;
        abstract->SetBlock(0, a);
        return abstract;
    };
    auto zero = make(0), seven = make(7), negative = make(-3);
    EXPECT_EQ(Render(*seven), Render(*zero));
    // Compared with a fresh make(0) because the first comparison already advanced the phases of
    // zero.
    EXPECT_EQ(Render(*negative), Render(*make(0)));

    // Waveform 5 reads custom table 1, filled with one constant entry so the phase does not
    // matter.
    auto custom = make(5);
    auto table = std::make_unique<TWaveTable>();
    for (TWaveEntry& e : *table)
        e = TWaveEntry{1000, 2000, 0, WaveVisible};
    custom->SetWaveTable(1, std::move(table));
    const std::vector<TPointRec> points = Render(*custom);
    EXPECT_EQ(points[10].X, 2.0f * 610); // round(1000 x 10000 / 16384)
    // Y comes out negated: round(2000 x 10000 / 16384) = round(1220.7) = 1221, then doubled.
    EXPECT_EQ(points[10].Y, -2.0f * 1221);
}

// Backward and extreme increments must still wrap every stored phase into [0, WavePhaseRange); the
// two renders differ because the second continues from where the first left the phases.
TEST_F(Abs, PhasesCarryOverAndStayInRange) {
    TKRAbs abstract;
    TAbsBlock a;
    a.AmpX = 16384;
    a.IncX = -7000000; // backwards, more than a table entry per point
    a.ModInc = 2147483647;
    abstract.SetBlock(0, a);
    abstract.SetColorIncrement(-2147483647 - 1);
    const std::vector<TPointRec> first = Render(abstract), second = Render(abstract);
    EXPECT_NE(first, second);
    for (uint32_t phase : abstract.Phases())
        EXPECT_LT(static_cast<int64_t>(phase), WavePhaseRange);
}

TEST_F(Abs, ColourTablesAndVisibilityColourThePoints) {
    TKRAbs abstract;
    abstract.SetColorTableIndex(3); // black and red in runs of 900 entries
    // An increment of one 900-entry run per point makes points 4, 5 and 6 alternate black, red,
    // black.
    abstract.SetColorIncrement(static_cast<int32_t>(Entry(900)));
    std::vector<TPointRec> points = Render(abstract, 10);
    EXPECT_EQ(points[4].Color, 0);
    EXPECT_EQ(points[5].Color, 0x0000FF);
    EXPECT_EQ(points[6].Color, 0);

    auto colours = std::make_unique<TColorTable>();
    colours->fill(0x00123456);
    abstract.SetCustomColorTable(std::move(colours));
    abstract.SetColorTableIndex(22);
    points = Render(abstract, 10);
    EXPECT_EQ(points[5].Color, 0x00123456);

    // The dashed waveform is dark on its second 600 entries.
    TAbsBlock c;
    c.Waveform = 3;
    abstract.SetBlock(2, c);
    // Block 2's X phase is Phases()[8]; starting at entry 700, inside the dark stretch, point 5
    // renders black although the custom colour table gives 0x00123456.
    abstract.Phases()[8] = Entry(700);
    points = Render(abstract, 10);
    EXPECT_EQ(points[5].Color, 0);
}

TEST_F(Abs, RenderingIntoTheFrameThatCarriesTheAbstractKeepsIt) {
    auto frame = std::make_unique<TCadr>();
    frame->SetAbstract(std::make_unique<TKRAbs>());
    TKRAbs* abstract = frame->Abstract();
    RenderAbstract(*abstract, *frame, 4, 4, 100);
    EXPECT_EQ(frame->Abstract(), abstract);
    EXPECT_EQ(frame->Count(), 100);
}

// Phases are not saved: the reloaded abstract and the clone both start at phase 0, and the clone
// owns separate copies of the wave tables.
TEST_F(Abs, StreamRoundTripAndDamagedStreams) {
    TKRAbs abstract;
    TAbsBlock b;
    b.IncY = -5;
    b.AmpZ = 300;
    b.ModDepth = -4;
    abstract.SetBlock(1, b);
    abstract.Record().Set<uint8_t>(423, 0x5A); // a field the generator does not use travels too
    abstract.SetWaveTable(1, std::make_unique<TWaveTable>(BuiltInWaveform(3)));
    abstract.SetWaveTable(5, std::make_unique<TWaveTable>(BuiltInWaveform(4)));
    auto colours = std::make_unique<TColorTable>();
    (*colours)[7219] = 0xDEADBEEF;
    abstract.SetCustomColorTable(std::move(colours));
    abstract.Phases()[0] = 99;

    TMemoryStream stream;
    abstract.SaveToStream(stream);
    // The size grows by 57760 bytes for each of the two wave tables set and by 28880 for the
    // custom colour table.
    EXPECT_EQ(stream.Size(), 2 + 424 + 6 * 2 + 2 * 57760 + 28880 + 2);
    stream.SetPosition(0);
    TKRAbs back;
    ASSERT_TRUE(back.LoadFromStream(stream));
    EXPECT_EQ(back.Record(), abstract.Record());
    EXPECT_EQ(back.Block(1).ModDepth, -4);
    ASSERT_NE(back.WaveTable(1), nullptr);
    EXPECT_EQ(back.WaveTable(2), nullptr);
    EXPECT_EQ((*back.WaveTable(5))[1800].Y, BuiltInWaveform(4)[1800].Y);
    EXPECT_EQ((*back.CustomColorTable())[7219], 0xDEADBEEFu);
    EXPECT_EQ(back.Phases()[0], 0u);
    auto clone = abstract.Clone();
    EXPECT_EQ(clone->Record(), abstract.Record());
    EXPECT_NE(clone->WaveTable(1), abstract.WaveTable(1));
    EXPECT_EQ(clone->Phases()[0], 0u);

    const std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
    // Cuts inside the tag, the record, the tables and just before the end must all fail and leave
    // no wave table and a zeroed record.
    for (size_t cut : {size_t{1}, size_t{300}, size_t{440}, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        TMemoryStream shortStream;
        shortStream.WriteBuffer(bytes.data(), static_cast<int64_t>(cut));
        shortStream.SetPosition(0);
        TKRAbs damaged;
        EXPECT_FALSE(damaged.LoadFromStream(shortStream));
        EXPECT_EQ(damaged.WaveTable(1), nullptr);
        EXPECT_EQ(damaged.Record(), TByteRecord<TKRAbs::RecordSize>{});
    }
    std::vector<uint8_t> wrongTag = bytes;
    wrongTag[0] = 9;
    TMemoryStream tagged;
    tagged.WriteBuffer(wrongTag.data(), static_cast<int64_t>(wrongTag.size()));
    tagged.SetPosition(0);
    TKRAbs damaged;
    EXPECT_FALSE(damaged.LoadFromStream(tagged));
    EXPECT_TRUE(support::Messages().Saw("Wrong file format, tag code=9"));

    abstract.Clear();
    for (int i = 1; i <= TKRAbs::CustomWaveTables; ++i)
        EXPECT_EQ(abstract.WaveTable(i), nullptr);
    EXPECT_EQ(abstract.CustomColorTable(), nullptr);
}

} // namespace
