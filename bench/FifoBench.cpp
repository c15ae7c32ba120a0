#include "core/FifoRT.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// One 64 KB block in and out per iteration, through a ring that holds two blocks, so the copies split at
// the ring's end as they do in a long transfer.
void BM_FifoPutGet64K(benchmark::State& state)
{
    constexpr int32_t Block = 64 * 1024;
    core::TFifo fifo(2 * Block + 1);
    std::vector<uint8_t> in(Block, 0x5A);
    std::vector<uint8_t> out(Block);
    // Start off the ring's origin so every third block wraps.
    fifo.Put(in.data(), Block / 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fifo.Put(in.data(), Block));
        benchmark::DoNotOptimize(fifo.Get(out.data(), Block));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Block);
}
BENCHMARK(BM_FifoPutGet64K);

// The same data byte by byte through the single-byte Get, as a status reader takes it.
void BM_FifoPutBlockGetBytes(benchmark::State& state)
{
    constexpr int32_t Block = 64 * 1024;
    core::TFifo fifo(2 * Block + 1);
    std::vector<uint8_t> in(Block, 0x5A);
    for (auto _ : state) {
        fifo.Put(in.data(), Block);
        unsigned sum = 0;
        for (int32_t i = 0; i < Block; ++i)
            sum += *fifo.Get();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * Block);
}
BENCHMARK(BM_FifoPutBlockGetBytes);

} // namespace
