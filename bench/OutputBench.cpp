// Output preparation of a full frame with every processing step switched on.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/CadrRT.h"
#include "core/ZoneRT.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/ScannerConfigRT.h"

namespace {

// A lit spiral of 8192 points in full colour, scaled out of range so that the box clip runs too.
void FillSpiral(core::TCadr& frame) {
    // The spiral has 8192 points and its radius grows by 3.5 per point, so the last point (i =
    // 8191) lies at 200 + 3.5 × 8191 = 28868.5.
    frame.Clear();
    core::InitFrameParams(frame.Header());
    for (int i = 0; i < core::MaxCadrPoints; ++i) {
        const double t = i * 0.01;
        const float r = 200.0f + 3.5f * static_cast<float>(i);
        // Every 64th point is blanked with colour 0; the others vary only in their low byte, so i
        // = 65 gives 0x203040 + 0x41 = 0x203081.
        const int32_t colour = (i % 64 == 0) ? 0 : (0x203040 + (i & 0xFF));
        frame.AddXYZC(r * static_cast<float>(std::cos(t)), r * static_cast<float>(std::sin(t)), 0.0f, colour);
    }
}

void BM_PrepareFrameForOutputAllFlags(benchmark::State& state) {
    show::TScannerConfig scanner;
    scanner.Zone(0).XKeystone = 200;
    scanner.Zone(0).YPincussion = 300;
    // The grid is built after the keystone and pincushion values are set, so it reflects both.
    core::BuildGeoCorrectionGrid(scanner.Zone(0));
    scanner.MaxR = 200;
    scanner.MaxG = 180;
    scanner.MaxB = 160;
    const show::TOutputSetup setup{scanner, nullptr};

    show::TCueOutputRecords cue;
    core::InitFrameParams(cue.Params);
    show::TCueProps props(cue.Props);
    props.SetSizeX(110);
    props.SetSizeY(-90);
    props.SetCompressionMode(show::CompressAlways);

    auto source = std::make_unique<core::TCadr>();
    FillSpiral(*source);
    auto frame = std::make_unique<core::TCadr>();
    const unsigned flags = show::PrepGeoCorrection | show::PrepColors | show::PrepDwell;
    for (auto _ : state) {
        // Each iteration starts from the untouched spiral, because the prepared frame is passed in
        // by non-const reference and the next pass must not work on the last result.
        source->CopyTo(*frame);
        show::PrepareFrameForOutput(*frame, cue, 0, flags, setup);
        benchmark::DoNotOptimize(frame->Count());
    }
    // Counting each iteration as 8192 points makes the reported rate points per second.
    state.SetItemsProcessed(state.iterations() * core::MaxCadrPoints);
}
BENCHMARK(BM_PrepareFrameForOutputAllFlags)->Unit(benchmark::kMicrosecond);

} // namespace
