// The upload of a full 64 MB card from the main window's upload command: the same workspace as the engine's
// own upload benchmark (bench_link, BM_Upload_Full64MBCard: cues of frames that each fill a card block, as
// many as the formatted card has free blocks), but run as the user runs it, through the upload window with
// its event loop, the grid's repaints between cues and the links as the last step. The simulated board
// programs its pages at once. The window may add at most 5 % to the engine's figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "app/MainRT.h"
#include "bench/BenchBoardLink.h"
#include "bench/BenchMainWindow.h"
#include "bench/FullCardUpload.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"
#include "show/UsbDevRT.h"
#include "show/WorkRT.h"
#include "tests/support/RecordingUiServices.h"

namespace {

// The program's Qt services, timing the event processing the upload lets run between frames and blocks and
// while it waits on the board: the part of the figure the window adds to the engine's work.
support::RecordingUiServices* g_services = nullptr;

void BM_MainWindowUpload_Full64MBCard(benchmark::State& state) {
    bench::PrepareProgram();
    bench::BoardOnBus machine(board::BoardClock::RealTime(), bench::FullCardBoardSettings());
    if (!bench::PumpUntil([] { return show::EnumirateQV3SE() > 0; })) {
        state.SkipWithError("the board did not arrive");
        return;
    }

    auto form = std::make_unique<app::TMainForm>();
    form->show();
    if (!bench::PumpUntil([&] { return form->InitialStartCount() > 0; }) || form->Mode() != app::ModeEdit) {
        state.SkipWithError("the hand-shake did not reach EDIT");
        return;
    }
    show::TQuoravelComm& comm = *form->QV();
    show::TSystemArea& area = *form->SystemArea();
    const int pagesPerBlock = comm.QVInfo().PagePerBlock;
    const int raw = bench::RawPointsForFullBlock(*form->ScannerConfig(), comm, pagesPerBlock);
    if (raw == 0) {
        state.SkipWithError("no frame length fills a block exactly");
        return;
    }

    const int freeBefore = area.CountFreeBlocks();
    const bench::FullCardCues made = bench::PutFullCardCues(*form->Workspace(), *bench::SpiralFrame(raw), freeBefore);
    form->UpdateUploadCaption(true);

    double seconds = 0.0;
    for (auto _ : state) {
        g_services->Pumping = {};
        g_services->Pumps = 0;
        const auto start = std::chrono::steady_clock::now();
        form->mnUploadClick();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!bench::AllCuesUploaded(*form->Workspace(), made)) {
        state.SkipWithError("a cue still needs its upload");
        return;
    }
    bench::ReportFullCardUpload(state, made, freeBefore - area.CountFreeBlocks(), pagesPerBlock, seconds);
    state.counters["pumping_s"] = g_services->Pumping.count();
    state.counters["pumps"] = static_cast<double>(g_services->Pumps);

    form->Workspace()->SetModified(false);
    form.reset();
}
BENCHMARK(BM_MainWindowUpload_Full64MBCard)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    support::RecordingUiServices services;
    g_services = &services;
    return bench::RunMainWindowBenchmarks(argc, argv, &services);
}
