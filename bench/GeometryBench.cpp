#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/CadrRT.h"
#include "core/FrameParams.h"
#include "core/GeometryRT.h"
#include "core/ScanOptRT.h"
#include "core/ZoneRT.h"

namespace {

// A full frame of a figure over the whole frame range, a blanked move every 64 points.
std::unique_ptr<core::TCadr> FullFrame() {
    auto frame = std::make_unique<core::TCadr>();
    for (int i = 0; i < core::MaxCadrPoints; ++i) {
        const double a = i * 0.0123;
        frame->AddXYZC(static_cast<float>(32000 * std::cos(a)), static_cast<float>(32000 * std::sin(2.0 * a)),
                       static_cast<float>(i % 100), i % 64 == 0 ? 0 : 0x00FFFF);
    }
    return frame;
}

core::TGeoCorrection Shaped() {
    core::TGeoCorrection record;
    core::ResetGeoCorrection(record);
    record.XSize = 30000;
    record.ZRotation = 3;
    record.XLinearity = 500;
    record.YKeystone = -800;
    record.XPincussion = 1200;
    record.YBow = 300;
    record.XShear = 200;
    record.XSymmetry = 400;
    return record;
}

// Every slider move of the correction dialog rebuilds the grid.
void BM_BuildGeoCorrectionGrid(benchmark::State& state) {
    core::TGeoCorrection record = Shaped();
    for (auto _ : state)
        core::BuildGeoCorrectionGrid(record);
}
BENCHMARK(BM_BuildGeoCorrectionGrid)->Unit(benchmark::kMicrosecond);

// A full output frame through the grid.
void BM_ApplyGeoCorrection8192(benchmark::State& state) {
    const core::TGeoCorrection record = Shaped();
    auto source = FullFrame();
    auto frame = std::make_unique<core::TCadr>();
    for (auto _ : state) {
        state.PauseTiming();
        source->CopyTo(*frame);
        state.ResumeTiming();
        core::ApplyGeoCorrection(*frame, record, 1, frame->Count());
        benchmark::DoNotOptimize(frame->Points());
    }
}
BENCHMARK(BM_ApplyGeoCorrection8192)->Unit(benchmark::kMicrosecond);

// The optimiser's most expensive frames. "corners": 8192 marked lit points on a zig-zag whose every
// corner is measured (the angle table on, legs of 600 units, no intermediate points), closed to
// MinPoints. "dense": marked points whose segments fill the frame with sine-spaced points.
void OptimizeScanBench(benchmark::State& state, bool corners) {
    core::TScanOptions options;
    core::InitScanOptions(options);
    options.SetUseAngTab(true);
    options.SetUseSineVis(true);
    auto source = std::make_unique<core::TCadr>();
    for (int i = 0; i < core::MaxCadrPoints; ++i) {
        const float x = corners ? static_cast<float>((i % 2) * 600 - 300) : static_cast<float>((i % 2) * 60000 - 30000);
        const float y = corners ? static_cast<float>(i % 100 * 10) : static_cast<float>(i % 60 * 1000 - 30000);
        core::TPointRec p;
        p.X = x;
        p.Y = y;
        p.Color = 0x00FF00;
        p.Flags = core::PointFlagLongMove;
        source->AddPoint(p);
    }
    auto frame = std::make_unique<core::TCadr>();
    int out = 0;
    for (auto _ : state) {
        state.PauseTiming();
        source->CopyTo(*frame);
        state.ResumeTiming();
        core::OptimizeScan(*frame, options, core::ScanClose::Close, core::ScanSpace::TwoD);
        out = frame->Count();
    }
    state.counters["points_out"] = out;
}
void BM_OptimizeScanCorners8192(benchmark::State& state) {
    OptimizeScanBench(state, true);
}
void BM_OptimizeScanDense8192(benchmark::State& state) {
    OptimizeScanBench(state, false);
}
BENCHMARK(BM_OptimizeScanCorners8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OptimizeScanDense8192)->Unit(benchmark::kMicrosecond);

// A full frame against a box that every few segments cross.
void BM_ClipCadrToBox8192(benchmark::State& state) {
    auto source = FullFrame();
    auto dest = std::make_unique<core::TCadr>();
    for (auto _ : state)
        core::ClipCadrToBox(*source, *dest, -20000, 20000, -20000, 20000, -1000, 1000);
    state.counters["points_out"] = dest->Count();
}
BENCHMARK(BM_ClipCadrToBox8192)->Unit(benchmark::kMicrosecond);

// The worst case: every segment leaves or enters the box, so every point needs a crossing.
void BM_ClipCadrToBoxCrossing8192(benchmark::State& state) {
    auto source = std::make_unique<core::TCadr>();
    for (int i = 0; i < core::MaxCadrPoints; ++i)
        source->AddXYZC(i % 2 ? 30000.0f : 0.0f, static_cast<float>(i % 1000 * 7), static_cast<float>(i % 50),
                        0x00FFFF);
    auto dest = std::make_unique<core::TCadr>();
    for (auto _ : state)
        core::ClipCadrToBox(*source, *dest, -20000, 20000, -20000, 20000, -1000, 1000);
    state.counters["points_out"] = dest->Count();
}
BENCHMARK(BM_ClipCadrToBoxCrossing8192)->Unit(benchmark::kMicrosecond);

} // namespace
