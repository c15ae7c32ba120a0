#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/Stream.h"

namespace {

using bench::WorkDir;

// A frame of n points with depth (stored as encoding 11, 12 bytes a point), a lit figure with blanked moves.
std::unique_ptr<core::TBoxEx> Frame(int n, int seed) {
    auto frame = std::make_unique<core::TCadr>();
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>((i * 37 + seed * 101) % 60000 - 30000);
        const float y = static_cast<float>((i * 91 + seed * 7) % 60000 - 30000);
        const float z = static_cast<float>((i + seed) % 200);
        const int32_t colour = i % 16 == 0 ? 0 : static_cast<int32_t>(0x00FFFFFF & (i * 2654435761u));
        frame->AddXYZC(x, y, z, colour);
    }
    return frame->CreateBox();
}

std::unique_ptr<core::TBoxList> List(int frames, int points) {
    WorkDir();
    core::InitFrameUnit();
    auto list = std::make_unique<core::TBoxList>();
    for (int i = 0; i < frames; ++i)
        list->AddFrame(Frame(points, i));
    return list;
}


// An LPC file of 1000 frames of 1000 points (about 12 MB) written whole: scrambled records, a temporary
// file and the rename over the old one.
void BM_LpcSave1000x1000(benchmark::State& state) {
    const std::string name = WorkDir() + "/bench.lpc";
    auto list = List(1000, 1000);
    for (auto _ : state) {
        if (!list->SaveAs(name))
            state.SkipWithError("save failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(name));
    std::filesystem::remove(name);
}
BENCHMARK(BM_LpcSave1000x1000)->Unit(benchmark::kMillisecond);

// The same file read back, every record unscrambled and checked.
void BM_LpcLoad1000x1000(benchmark::State& state) {
    const std::string name = WorkDir() + "/bench-load.lpc";
    List(1000, 1000)->SaveAs(name);
    core::TBoxList list;
    for (auto _ : state) {
        if (!list.LoadFromFile(name) || list.Count() != 1000)
            state.SkipWithError("load failed");
    }
    std::filesystem::remove(name);
}
BENCHMARK(BM_LpcLoad1000x1000)->Unit(benchmark::kMillisecond);

// A cue's copy (cue copies and undo steps): 100 frames of 1000 points.
void BM_BoxListClone100(benchmark::State& state) {
    auto list = List(100, 1000);
    for (auto _ : state) {
        std::unique_ptr<core::TBoxList> copy = list->CloneList();
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_BoxListClone100)->Unit(benchmark::kMillisecond);

// For comparison: the same copy made by writing the list's stream and reading it back.
void BM_BoxListCopyThroughStream100(benchmark::State& state) {
    auto list = List(100, 1000);
    for (auto _ : state) {
        core::TMemoryStream stream;
        list->SaveToStream(stream);
        stream.SetPosition(0);
        auto copy = std::make_unique<core::TBoxList>();
        copy->LoadFromStream(stream, nullptr);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_BoxListCopyThroughStream100)->Unit(benchmark::kMillisecond);

} // namespace
