// The link to the board through the whole stack (board connection, USB access layer, Win32 calls, I/O
// manager, driver, bus and the simulated board): a command round trip (a 64-byte loopback packet sent and
// echoed), and sustained direct feed with the board's clock running faster than real time, in points per
// second and process CPU per point (the simulated board's and the kernel's threads included).

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "bench/ProgramFolder.h"
#include "core/CadrRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "driver/Driver.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "platform/os/ProgramDir.h"
#include "show/DirectFeedRT.h"
#include "show/QuoravelRT.h"

namespace {

constexpr int LoopbackLength = 64;
constexpr int FramePoints = 1000;
constexpr int PadPoints = 20;
constexpr int FeedRateKpps = 30;

// The program folder of the benchmark, and a clock that is ready before anything is measured.
void PrepareProgram() {
    bench::UseOwnProgramFolder();
    // The clock calibrates by busy-waiting; the performance counter needs none.
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::PerformanceCounter));
}

int64_t ProcessCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One board on its own bus, opened by the program's board connection.
struct Link {
    explicit Link(std::shared_ptr<board::BoardClock> boardClock) : clock(std::move(boardClock)) {
        PrepareProgram();
        kernel::DriverInstallation installation;
        installation.hardwareId = board::BoardStageDevice(std::weak_ptr<board::SimulatedBoard>(), false).HardwareId();
        installation.serviceName = u"strova";
        installation.driverEntry = driver::DriverEntry;
        installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
        kernel::InstallDriver(installation);
        bus = std::make_unique<kernel::UsbBus>();
        board::BoardSettings settings;
        // Keep the board's inspection records small: a long run must not grow them.
        settings.trafficLimitBytes = 64 * 1024;
        settings.captureLimitPoints = 4096;
        board = board::SimulatedBoard::Create(settings, clock);
        board->PlugInto(*bus);
        comm = std::make_unique<show::TQuoravelComm>();
        comm->CreateObjects(0);
    }
    ~Link() {
        comm.reset();
        board.reset();
        bus.reset();
    }

    kernel::KernelSystem kernelSystem;
    std::shared_ptr<board::BoardClock> clock;
    std::unique_ptr<kernel::UsbBus> bus;
    std::shared_ptr<board::SimulatedBoard> board;
    std::unique_ptr<show::TQuoravelComm> comm;
};

void BM_CommandRoundTrip_Loopback64(benchmark::State& state) {
    Link link(board::BoardClock::RealTime());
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

// Each iteration is one frame period on the wire: the feed thread refilled a data buffer with the queued
// frame and sent it with its blanked move in front.
void BM_DirectFeed_BoardClockScaled(benchmark::State& state) {
    Link link(board::BoardClock::Scaled(static_cast<double>(state.range(0))));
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
    feed->ConsumedEvent().WaitFor(1000);
    feed->ConsumedEvent().ResetEvent();

    const int64_t cpuStart = ProcessCpuNs();
    for (auto _ : state) {
        feed->ConsumedEvent().WaitFor(1000);
        feed->ConsumedEvent().ResetEvent();
    }
    const int64_t cpu = ProcessCpuNs() - cpuStart;
    const double points = static_cast<double>(state.iterations()) * (FramePoints + 3 + PadPoints);
    state.counters["points_per_s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_point"] = points > 0 ? static_cast<double>(cpu) / points : 0.0;
    state.counters["underruns"] = link.board->UnderrunCount();
    link.comm->StopDirectFeed();
}
BENCHMARK(BM_DirectFeed_BoardClockScaled)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
