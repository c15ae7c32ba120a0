// Saving and loading a full workspace (432 cues of 50 frames of 500 points) against plain zlib level 1
// deflating and inflating the same cue bytes. The workspace's own work besides zlib (the memory form of
// the cues, scrambling, the file, reading the frames back) should stay within half of zlib's time.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "show/WorkRT.h"

namespace {

constexpr int Frames = 50;
constexpr int Points = 500;

// Built once. Besides the workspace it keeps each cue's serialised bytes, both raw and deflated at
// level 1. The zlib baselines therefore work on exactly the bytes the workspace holds, and
// rawBytes is the sum of the raw sizes.
struct Fixture {
    show::TWorkspace workspace;
    std::string fileName;
    std::vector<std::vector<uint8_t>> raw;    // each cue's memory form
    std::vector<std::vector<uint8_t>> packed; // the same, deflated at level 1
    int64_t rawBytes = 0;

    Fixture() {
        core::InitFrameUnit();
        const auto dir = std::filesystem::temp_directory_path() / "zq-bench-show";
        std::filesystem::create_directories(dir);
        fileName = (dir / "bench.olw").string();
        // The exit handler deletes the temporary directory. The error_code overload of remove_all
        // is used, so a failed delete does not throw during exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() / "zq-bench-show", ignored);
        });
        // One frame is reused for every frame of every cue; SetCount(0) empties it before each is
        // drawn.
        core::TCadr frame;
        for (int n = 1; n <= show::CueCount; ++n) {
            auto cue = std::make_unique<core::TBoxList>();
            for (int f = 0; f < Frames; ++f) {
                frame.SetCount(0);
                // A figure that moves from frame to frame, with blanked jumps, as drawn shows have.
                for (int p = 0; p < Points; ++p) {
                    // t sweeps one turn over the points of a frame. The radius is 20000 plus 300
                    // times a value in 0..16 that depends on cue, frame and point, so no two
                    // neighbouring frames are the same.
                    const float t = static_cast<float>(p) / Points * 6.2831853f;
                    const float r = 20000.0f + 300.0f * static_cast<float>((n * 7 + f * 13 + p) % 17);
                    // Every 50th point gets colour 0, which is 10 per frame. The others get a
                    // colour masked to 24 bits.
                    frame.AddXYZC(r * std::cos(t + 0.05f * static_cast<float>(f)), r * std::sin(2 * t), 0.0f,
                                  p % 50 == 0 ? 0 : (0x30A0F0 + n * 977 + f * 131) & 0xFFFFFF);
                }
                auto box = std::make_unique<core::TBoxEx>();
                box->StoreCadr(&frame);
                cue->AddFrame(std::move(box));
            }
            core::TMemoryStream stream;
            cue->WriteToMemStream(stream);
            raw.emplace_back(stream.Memory(), stream.Memory() + stream.Size());
            rawBytes += stream.Size();
            // compressBound gives the worst-case output size. compress2 then overwrites `size`
            // with the real length, and the buffer is cut down to it.
            std::vector<uint8_t> out(compressBound(raw.back().size()));
            uLongf size = out.size();
            compress2(out.data(), &size, raw.back().data(), raw.back().size(), 1);
            out.resize(size);
            packed.push_back(std::move(out));
            // The cue is moved into the workspace only after its bytes have been captured above.
            workspace.SetItem(n, std::move(cue));
        }
    }
};

Fixture& Shared() {
    // A function-local static is built on the first call, so the first benchmark to run pays for
    // building the fixture before its timed loop starts.
    static Fixture* fixture = new Fixture; // kept for the whole run; the process ends right after
    return *fixture;
}

void BM_SaveWorkspace(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        if (!f.workspace.SaveWorkSpace(f.fileName))
            state.SkipWithError("save failed");
    }
    // Throughput is counted in raw cue bytes for the save, the load and both zlib runs, so their
    // rates can be compared directly.
    state.SetBytesProcessed(state.iterations() * f.rawBytes);
}
BENCHMARK(BM_SaveWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibDeflateLevel1(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& cue : f.raw) {
            out.resize(compressBound(cue.size()));
            uLongf size = out.size();
            compress2(out.data(), &size, cue.data(), cue.size(), 1);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * f.rawBytes);
}
BENCHMARK(BM_ZlibDeflateLevel1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadWorkspace(benchmark::State& state) {
    Fixture& f = Shared();
    // Saved before timing, so the file exists even when the load benchmark is run alone by filter.
    f.workspace.SaveWorkSpace(f.fileName);
    show::TWorkspace loaded;
    for (auto _ : state) {
        // A load counts as failed on any other result, or when cue CueCount, the last one filled,
        // comes back empty.
        if (loaded.LoadWorkSpace(f.fileName) != show::WorkspaceLoaded || loaded.IsEmpty(show::CueCount))
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * f.rawBytes);
}
BENCHMARK(BM_LoadWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibInflate(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (size_t i = 0; i < f.packed.size(); ++i) {
            // The output is sized to the exact raw length, which the fixture knows for each cue.
            out.resize(f.raw[i].size());
            uLongf size = out.size();
            uncompress(out.data(), &size, f.packed[i].data(), f.packed[i].size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * f.rawBytes);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
