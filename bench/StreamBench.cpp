#include "core/Stream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t MB = 1024 * 1024;
constexpr int64_t Piece = 4096;

// A memory stream filled in 4 KB writes to the given number of megabytes. The time must grow linearly with
// the size (compare the 25, 50 and 100 MB rows): copying the block on every 32 KB step would grow
// quadratically.
void BM_TxMemoryStreamGrowth(benchmark::State& state)
{
    const int64_t target = state.range(0) * MB;
    std::vector<uint8_t> piece(Piece, 0xA5);
    for (auto _ : state) {
        core::TxMemoryStream stream;
        for (int64_t written = 0; written < target; written += Piece)
            stream.WriteBuffer(piece.data(), Piece);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(state.iterations() * target);
}
BENCHMARK(BM_TxMemoryStreamGrowth)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// The floor for the row above: the same 4 KB copies into one fresh block allocated whole in advance. On
// machines where first touching a page is dear, this dominates both.
void BM_FreshBlockFill(benchmark::State& state)
{
    const int64_t target = state.range(0) * MB;
    std::vector<uint8_t> piece(Piece, 0xA5);
    for (auto _ : state) {
        auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(target)));
        for (int64_t written = 0; written < target; written += Piece)
            std::memcpy(block + written, piece.data(), Piece);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetBytesProcessed(state.iterations() * target);
}
BENCHMARK(BM_FreshBlockFill)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
