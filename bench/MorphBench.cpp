#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/Bitmap24.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "editors/MorphRT.h"

namespace {

std::unique_ptr<core::TBoxEx> Spiral(int n, float turns, int32_t colour) {
    core::TCadr cadr;
    for (int i = 0; i < n; ++i) {
        const float f = static_cast<float>(i) / static_cast<float>(n);
        const float a = 6.2831853f * turns * f;
        cadr.AddXYZC(30000.0f * f * std::cos(a), 30000.0f * f * std::sin(a), 0, i == 0 ? 0 : colour);
    }
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr, core::EncodingFull32);
    return box;
}

// One preview update of the morph window as a slider moves: the frame at t from the cached resampled copies
// (a 6000-point start against an 8192-point finish), rotated, warped, dimmed and drawn at zoom level 8.
void BM_MorphPreviewUpdate(benchmark::State& state) {
    auto start = Spiral(6000, 5, 0x0000FF);
    auto finish = Spiral(core::MaxCadrPoints, 9, 0x00FF00);
    editors::TMorphEngine engine;
    engine.SetFrame(editors::MorphEnd::Start, start.get());
    engine.SetFrame(editors::MorphEnd::Finish, finish.get());
    engine.Side(editors::MorphEnd::Finish).Rotation = 180;
    engine.Side(editors::MorphEnd::Start).Corners[2] = {200, 220};
    core::TBitmap24 bitmap;
    engine.DrawPreview(0.0f, bitmap); // resamples once
    int step = 0;
    for (auto _ : state) {
        engine.DrawPreview(static_cast<float>(step++ % 20) / 19.0f, bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    state.counters["resamplings"] = engine.ResampleCount();
}
BENCHMARK(BM_MorphPreviewUpdate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
