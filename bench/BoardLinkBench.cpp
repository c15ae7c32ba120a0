// The link to the board through the whole stack (board connection, USB access layer, Win32 calls, I/O
// manager, driver, bus and the simulated board): a command round trip (a 64-byte loopback packet sent and
// echoed) beside the least such a trip can cost (three threads handing a message round a ring, as the caller,
// the bus's thread and the reply reader do), and sustained direct feed with the board's clock running faster
// than real time, counted on the board: points per second, their share of what the board can draw, and
// process CPU per point (the simulated board's and the kernel's threads included).

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/BenchBoardLink.h"
#include "bench/ProgramFolder.h"
#include "core/CadrRT.h"
#include "show/DirectFeedRT.h"
#include "show/QuoravelRT.h"

namespace {

constexpr int LoopbackLength = 64;
constexpr int FramePoints = 1000;
constexpr int PadPoints = 20;
constexpr int FeedRateKpps = 30;

int64_t ProcessCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One thread's place in the ring: the message waits here until the thread takes it.
struct RingStation {
    std::mutex lock;
    bool holding = false; // guarded by lock
    std::condition_variable arrived;

    void Pass() {
        {
            std::scoped_lock guard(lock);
            holding = true;
        }
        arrived.notify_one();
    }

    void Take() {
        std::unique_lock guard(lock);
        arrived.wait(guard, [this] { return holding; });
        holding = false;
    }
};

// Three threads hand a message round a ring, each woken by the one before it: the hand-off limit that a
// command round trip, which wakes three threads in turn, can come near but not beat.
void BM_HandOffRing_ThreeThreads(benchmark::State& state) {
    constexpr int Threads = 3;
    RingStation stations[Threads];
    std::atomic<bool> stop{false};
    std::thread others[Threads - 1];
    for (int i = 1; i < Threads; ++i) {
        others[i - 1] = std::thread([&, i] {
            for (;;) {
                stations[i].Take();
                if (stop.load())
                    return;
                stations[(i + 1) % Threads].Pass();
            }
        });
    }
    for (auto _ : state) {
        stations[1].Pass();
        stations[0].Take();
    }
    stop = true;
    for (int i = 1; i < Threads; ++i)
        stations[i].Pass();
    for (std::thread& thread : others)
        thread.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOffRing_ThreeThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CommandRoundTrip_Loopback64(benchmark::State& state) {
    bench::PrepareProgram();
    bench::BoardLink link;
    if (link.comm->Offline()) {
        state.SkipWithError("the board did not open");
        return;
    }
    uint32_t elapsed = 0;
    uint32_t errors = 0;
    uint32_t failed = 0;
    for (auto _ : state) {
        link.comm->LoopbackTest(1, LoopbackLength, elapsed, errors);
        failed += errors;
    }
    state.counters["byte_errors"] = failed;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandRoundTrip_Loopback64)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each iteration is a slice of real time in which the feed thread keeps the board's queue filled with the
// queued frame (each refill sent with its blanked move in front). The points are counted on the board, as
// it drew them, and set against what the board draws at the feed's rate when it is never starved.
void BM_DirectFeed_BoardClockScaled(benchmark::State& state) {
    constexpr auto Slice = std::chrono::milliseconds(20);
    const double factor = static_cast<double>(state.range(0));
    bench::PrepareProgram();
    bench::BoardLink link(board::BoardClock::Scaled(factor));
    if (link.comm->Offline()) {
        state.SkipWithError("the board did not open");
        return;
    }
    link.comm->StartDirectFeed();
    show::TUsbDirectFeedThread* feed = link.comm->DirectFeedThread();
    if (!feed) {
        state.SkipWithError("direct feed did not start");
        return;
    }
    core::TCadr frame;
    for (int i = 0; i < FramePoints; ++i)
        frame.AddXYZC(static_cast<float>((i % 100) * 600 - 30000), static_cast<float>((i / 100) * 6000 - 30000), 0.0f,
                      0x00FF00);
    link.comm->QueueFrame(&frame, 3, FeedRateKpps);
    // Once the frame went out the stream runs steadily.
    for (int refills = 0; refills < 4; ++refills) {
        feed->ConsumedEvent().ResetEvent();
        feed->ConsumedEvent().WaitFor(1000);
    }

    const uint64_t underrunsBefore = link.board->UnderrunCount();
    const uint64_t drawnBefore = link.board->PointsDrawn();
    const int64_t cpuStart = ProcessCpuNs();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        std::this_thread::sleep_for(Slice);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t cpu = ProcessCpuNs() - cpuStart;
    const double points = static_cast<double>(link.board->PointsDrawn() - drawnBefore);
    const double boardLimit = FeedRateKpps * 1000.0 * factor; // points per real second, never starved
    state.counters["points_per_s"] = seconds > 0 ? points / seconds : 0.0;
    state.counters["board_share_pct"] = seconds > 0 ? 100.0 * points / seconds / boardLimit : 0.0;
    state.counters["cpu_ns_per_point"] = points > 0 ? static_cast<double>(cpu) / points : 0.0;
    state.counters["underruns"] = static_cast<double>(link.board->UnderrunCount() - underrunsBefore);
    link.comm->StopDirectFeed();
}
BENCHMARK(BM_DirectFeed_BoardClockScaled)
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
