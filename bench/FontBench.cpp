#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/CadrRT.h"
#include "core/PointsRT.h"
#include "core/TTFImportRT.h"
#include "core/VFontRT.h"
#include "platform/fonts/FreeTypeGlyphSource.h"

namespace {

constexpr char Face[] = "DejaVu Sans";

// The installed fonts for one benchmark run.
class Fonts {
public:
    Fonts() { core::SetGlyphOutlineSource(&m_source); }
    ~Fonts() { core::SetGlyphOutlineSource(nullptr); }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

private:
    fonts::TFreeTypeGlyphSource m_source;
};

// The text dialog's path when the font changes: the preloaded characters " ABCDE" and "1" on an open face.
void BM_SetTrueTypeFont(benchmark::State& state) {
    Fonts fonts;
    core::TVFont font;
    font.SetTrueTypeFont(Face);
    for (auto _ : state) {
        font.SetTrueTypeFont(Face);
        benchmark::DoNotOptimize(font.Chars.Count());
    }
}
BENCHMARK(BM_SetTrueTypeFont)->Unit(benchmark::kMicrosecond);

// The same with a new font object each time, so the face is looked up and opened too.
void BM_SetTrueTypeFontFresh(benchmark::State& state) {
    Fonts fonts;
    for (auto _ : state) {
        core::TVFont font;
        font.SetTrueTypeFont(Face);
        benchmark::DoNotOptimize(font.Chars.Count());
    }
}
BENCHMARK(BM_SetTrueTypeFontFresh)->Unit(benchmark::kMicrosecond);

// One glyph from the face to a cleaned point list; two glyphs alternate so that each is read anew.
void BM_ConvertGlyph(benchmark::State& state) {
    fonts::TFreeTypeGlyphSource source;
    auto face = source.OpenFont(Face, core::FontStyleNone, core::TVFont::SystemFontSize);
    core::TTTFConverter conv;
    core::TPointList list;
    core::TGlyphMetrics metrics;
    const uint16_t codes[] = {static_cast<uint16_t>(state.range(0)), static_cast<uint16_t>(state.range(1))};
    int64_t points = 0;
    size_t i = 0;
    for (auto _ : state) {
        conv.ConvertGlyph(face.get(), codes[i ^= 1], metrics, list);
        points += list.Count();
    }
    state.counters["points"] =
        benchmark::Counter(static_cast<double>(points) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ConvertGlyph)->Args({'O', 'g'})->Args({'L', 'I'})->Args({'@', '&'})->Unit(benchmark::kMicrosecond);

// A line of 100 characters laid out with a font whose characters are already converted.
void BM_TextToCadr100(benchmark::State& state) {
    Fonts fonts;
    core::TVFont font;
    font.SetTrueTypeFont(Face);
    std::u16string text;
    const std::u16string words = u"The quick brown fox jumps over the lazy dog 0123456789. ";
    while (text.size() < 100)
        text += words;
    text.resize(100);
    auto frame = std::make_unique<core::TCadr>();
    font.TextToCadr(text, *frame, core::FrameStart::Clear, 4, 100, 100, 0xFF);
    for (auto _ : state) {
        font.TextToCadr(text, *frame, core::FrameStart::Clear, 4, 100, 100, 0xFF);
        benchmark::DoNotOptimize(frame->Count());
    }
    state.counters["points"] = frame->Count();
}
BENCHMARK(BM_TextToCadr100)->Unit(benchmark::kMicrosecond);

} // namespace
