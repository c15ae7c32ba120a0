// The upload of a full 64 MB card through the whole stack: cue preparation and packing, the board
// connection, the USB access layer, Win32 calls, I/O manager, driver, bus and the simulated board, which
// programs its pages at once. The workspace holds cues of frames that each fill a card block (the longest
// frame a block takes), as many as the formatted card has free blocks; one iteration uploads them all.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/BenchBoardLink.h"
#include "bench/FullCardUpload.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/SystemRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"

namespace {

// One board with a formatted card on its own bus, opened and handshaken by the program's board connection,
// with the card's system area read as the program reads it.
struct CardLink : bench::BoardLink {
    CardLink() : BoardLink(board::BoardClock::RealTime(), bench::FullCardBoardSettings()) {
        if (comm->Offline())
            return;
        comm->InitializeBoard();
        area.SetCard(comm.get());
        area.SetWorkspace(&workspace);
        workspace.SetSystemArea(&area);
        workspace.SetScannerConfig(&scanner);
        ready = comm->Status() == show::csOK && area.ReadSysInfo() == show::CardDone;
    }

    show::TScannerConfig scanner;
    show::TWorkspace workspace;
    show::TSystemArea area;
    bool ready = false;
};

void BM_Upload_Full64MBCard(benchmark::State& state) {
    bench::PrepareProgram();
    core::InitFrameUnit();
    CardLink link;
    if (!link.ready) {
        state.SkipWithError("the board or its card did not open");
        return;
    }
    const int pagesPerBlock = link.comm->QVInfo().PagePerBlock;
    const int raw = bench::RawPointsForFullBlock(link.scanner, *link.comm, pagesPerBlock);
    if (raw == 0) {
        state.SkipWithError("no frame length fills a block exactly");
        return;
    }

    const int freeBefore = link.area.CountFreeBlocks();
    const bench::FullCardCues made = bench::PutFullCardCues(link.workspace, *bench::SpiralFrame(raw), freeBefore);

    show::IUploadView view;
    show::TUploadedCues kept;
    const show::TUploadContext context{link.workspace, link.area, link.comm.get(), link.scanner, &kept, {}, {}};
    double seconds = 0.0;
    for (auto _ : state) {
        show::TCardUpload upload(context, view);
        const auto start = std::chrono::steady_clock::now();
        upload.UploadChanged({});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (upload.Failed() || upload.Aborted()) {
            state.SkipWithError("a cue was not uploaded");
            return;
        }
    }
    if (!bench::AllCuesUploaded(link.workspace, made)) {
        state.SkipWithError("a cue still needs its upload");
        return;
    }
    bench::ReportFullCardUpload(state, made, freeBefore - link.area.CountFreeBlocks(), pagesPerBlock, seconds);
}
BENCHMARK(BM_Upload_Full64MBCard)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
