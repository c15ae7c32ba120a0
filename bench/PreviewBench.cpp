#include <benchmark/benchmark.h>

#include <memory>

#include "app/PreviewDrawRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"

namespace {

// One tick of the laser output preview: decode a stored 8192-point frame, apply the live controls (all of
// them away from their start values) and draw it into the 256 x 256 panel bitmap.
void BM_PreviewTick8192(benchmark::State& state) {
    core::InitFrameUnit();
    core::TBoxList list;
    core::TCadr frame;
    for (int i = 0; i < core::MaxCadrPoints; ++i) {
        const float x = static_cast<float>((i * 37) % 60000 - 30000);
        const float y = static_cast<float>((i * 91) % 60000 - 30000);
        frame.AddXYZC(x, y, 0.0f, i % 16 == 0 ? 0 : 0x00FFFFFF & static_cast<int32_t>(i * 2654435761u));
    }
    list.AddFrame(frame.CreateBox());
    app::TPreviewDrawer drawer;
    core::TBitmap24 bitmap(256, 256);
    const app::TPreviewLiveValues live{.RotX = 10, .RotY = 20, .RotZ = 30, .Zoom = 80, .PosX = 0x9000,
                                       .PosY = 0x7000, .Fade = 70, .VisiblePoints = 100};
    int index = 0;
    for (auto _ : state) {
        drawer.Draw(bitmap, 256, 256, &list, index, live);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * core::MaxCadrPoints);
}
BENCHMARK(BM_PreviewTick8192)->Unit(benchmark::kMicrosecond);

} // namespace
