/*
 * Builds full frames for each stored encoding and times three paths on them: storing a frame in a
 * box and extracting it back, writing one frame record to a memory stream and loading it again,
 * and the colour operations applied to a fresh copy of a frame. FullFrame supplies the input for
 * all three, so their figures share the same point layout.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/Stream.h"

namespace {

// A full frame: a lit figure with blanked moves, in the 16-bit range. Flat frames store as encoding 12,
// frames with depth as 11, frames beyond the 16-bit range as 10.
std::unique_ptr<core::TCadr> FullFrame(int encoding) {
    core::InitFrameUnit();
    auto frame = std::make_unique<core::TCadr>();
    for (int i = 0; i < core::MaxCadrPoints; ++i) {
        // Coordinates step through -30000..29999 with a fractional part. For example, i = 1000
        // gives 37000 - 30000 + 0.25 = 7000.25. Doubling x for EncodingFull32 pushes it past the
        // 16-bit range.
        const float x = static_cast<float>((i * 37) % 60000 - 30000) + 0.25f;
        const float y = static_cast<float>((i * 91) % 60000 - 30000) - 0.5f;
        const float z = encoding == core::EncodingFlat16 ? 0.0f : static_cast<float>(i % 200);
        // Every 16th point is black, which makes it a blanked move. The others take scattered
        // colours from the low 24 bits of i times a fixed constant.
        const int32_t colour = i % 16 == 0 ? 0 : 0x00FFFFFF & (i * 2654435761u);
        frame->AddXYZC(encoding == core::EncodingFull32 ? x * 2 : x, y, z, colour);
        // Points are numbered from 1, so Point(i + 1) is the one just added. Its flags cycle
        // through 0 to 3.
        frame->Point(i + 1).Flags = static_cast<uint8_t>(i & 3);
    }
    return frame;
}

void BM_StoreExtract8192(benchmark::State& state) {
    const int encoding = static_cast<int>(state.range(0));
    auto frame = FullFrame(encoding);
    auto back = std::make_unique<core::TCadr>();
    core::TBoxEx box;
    for (auto _ : state) {
        box.StoreCadr(frame.get());
        box.ExtractCadr(back.get());
        benchmark::DoNotOptimize(back->Points());
        benchmark::ClobberMemory();
    }
    // Checked after the loop so that a figure measured in the wrong encoding is marked as an
    // error.
    if (box.Encoding() != encoding)
        state.SkipWithError("frame stored in another encoding");
    state.SetItemsProcessed(state.iterations() * core::MaxCadrPoints);
}
BENCHMARK(BM_StoreExtract8192)
    ->Arg(core::EncodingFlat16)
    ->Arg(core::EncodingFull16)
    ->Arg(core::EncodingFull32)
    ->Unit(benchmark::kMicrosecond);

// One scrambled frame record written and read back.
void BM_RecordWriteRead8192(benchmark::State& state) {
    auto frame = FullFrame(core::EncodingFull16);
    auto box = frame->CreateBox();
    core::TBoxEx back;
    core::TMemoryStream stream;
    for (auto _ : state) {
        // The position goes back to 0 before each write, so the stream is overwritten rather than
        // grown. Size() then stays at one record for the bytes figure.
        stream.SetPosition(0);
        box->SaveToStream(stream);
        stream.SetPosition(0);
        if (!back.LoadFromStream(stream, 0, nullptr))
            state.SkipWithError("record did not read back");
    }
    state.SetBytesProcessed(state.iterations() * stream.Size());
}
BENCHMARK(BM_RecordWriteRead8192)->Unit(benchmark::kMicrosecond);

// The colour operations output runs on every frame, each on a full frame.
void BM_ColorOps8192(benchmark::State& state) {
    auto source = FullFrame(core::EncodingFlat16);
    auto frame = std::make_unique<core::TCadr>();
    const int op = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The copy from source is untimed, so each operation starts from the unchanged frame
        // instead of from the previous iteration's result.
        state.PauseTiming();
        source->CopyTo(*frame);
        state.ResumeTiming();
        switch (op) {
        case 0:
            frame->ScaleColors(200, 128, 64);
            break;
        case 1:
            frame->ScaleBrightness(0.6f);
            break;
        case 2:
            frame->DimOutsideRange(2000, 6000, 0.3f);
            break;
        case 3:
            frame->SetColorRange(-1, 0, 0.5f, 0x00FF8000);
            break;
        case 4:
            frame->ConvertColors(1);
            break;
        default:
            frame->ConvertColors(2);
            break;
        }
        benchmark::DoNotOptimize(frame->Points());
    }
    // Indexed by op, so the six names follow DenseRange(0, 5).
    static const char* const names[] = {"ScaleColors",   "ScaleBrightness",     "DimOutsideRange",
                                        "SetColorRange", "ConvertColors(grey)", "ConvertColors(hue)"};
    state.SetLabel(names[op]);
    state.SetItemsProcessed(state.iterations() * core::MaxCadrPoints);
}
BENCHMARK(BM_ColorOps8192)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

} // namespace
