// The upload of a full 64 MB card through the whole stack: cue preparation and packing, the board
// connection, the USB access layer, Win32 calls, I/O manager, driver, bus and the simulated board, which
// programs its pages at once. The workspace holds cues of frames that each fill a card block (the longest
// frame a block takes), as many as the formatted card has free blocks; one iteration uploads them all.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "driver/Driver.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "platform/os/ProgramDir.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"

namespace {

constexpr uint32_t CardSizeMb = 64;
constexpr int FramesPerCue = 64;
constexpr int FrameKpps = 30;
constexpr double BytesPerMb = 1024.0 * 1024.0;

// The program folder of the benchmark, and a clock that is ready before anything is measured.
void PrepareProgram() {
    bench::UseOwnProgramFolder();
    // The clock calibrates by busy-waiting; the performance counter needs none.
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::PerformanceCounter));
}

// One board with a formatted card on its own bus, opened and handshaken by the program's board connection,
// with the card's system area read as the program reads it.
struct CardLink {
    CardLink() {
        PrepareProgram();
        core::InitFrameUnit();
        kernel::DriverInstallation installation;
        installation.hardwareId = board::BoardStageDevice(std::weak_ptr<board::SimulatedBoard>(), false).HardwareId();
        installation.serviceName = u"strova";
        installation.driverEntry = driver::DriverEntry;
        installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
        kernel::InstallDriver(installation);
        bus = std::make_unique<kernel::UsbBus>();
        board::BoardSettings settings;
        settings.cardSizeMb = CardSizeMb;
        settings.cardFormatted = true;
        // Keep the board's inspection records small: the upload must not grow them.
        settings.trafficLimitBytes = 64 * 1024;
        settings.captureLimitPoints = 4096;
        board = board::SimulatedBoard::Create(settings, board::BoardClock::RealTime());
        board->PlugInto(*bus);
        comm = std::make_unique<show::TQuoravelComm>();
        comm->CreateObjects(0);
        if (comm->Offline())
            return;
        comm->InitializeBoard();
        area.SetCard(comm.get());
        area.SetWorkspace(&workspace);
        workspace.SetSystemArea(&area);
        workspace.SetScannerConfig(&scanner);
        ready = comm->Status() == show::csOK && area.ReadSysInfo() == show::CardDone;
    }
    ~CardLink() {
        comm.reset();
        board.reset();
        bus.reset();
    }

    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus;
    std::shared_ptr<board::SimulatedBoard> board;
    std::unique_ptr<show::TQuoravelComm> comm;
    show::TScannerConfig scanner;
    show::TWorkspace workspace;
    show::TSystemArea area;
    bool ready = false;
};

// A frame of raw points: a lit spiral, blanked every 50th point.
std::unique_ptr<core::TBoxEx> SpiralFrame(int points) {
    core::TCadr frame;
    core::InitFrameParams(frame.Header());
    frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
    frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
    frame.Header().SetScanPPS(FrameKpps * 1000);
    for (int p = 0; p < points; ++p) {
        const double t = static_cast<double>(p) / points;
        const double angle = 40.0 * t;
        const double radius = 2000.0 + 28000.0 * t;
        frame.AddXYZC(static_cast<float>(radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)), 0.0f,
                      p % 50 == 49 ? 0 : 0x00FF8020);
    }
    return frame.CreateBox();
}

// The raw point count whose prepared card frame is exactly as long as a block allows; 0 if none is.
int RawPointsForFullBlock(const show::TScannerConfig& scanner, const show::TQuoravelComm& comm, int pagesPerBlock) {
    const int full = show::MaxCardFramePoints(pagesPerBlock);
    for (int raw = full; raw > full - 100; --raw) {
        core::TBoxList probe;
        probe.AddFrame(SpiralFrame(raw));
        show::TCueProps(probe).SetCompressionMode(show::CompressNever);
        core::TCadr prepared;
        probe.GetFrame(0)->ExtractCadr(&prepared);
        const show::TOutputSetup setup{scanner, &comm};
        show::PrepareFrameForOutput(prepared, show::CueOutputRecords(probe), 0,
                                    show::PrepGeoCorrection | show::PrepColors | show::PrepDwell, setup);
        if (prepared.Count() == full)
            return raw;
    }
    return 0;
}

void BM_Upload_Full64MBCard(benchmark::State& state) {
    CardLink link;
    if (!link.ready) {
        state.SkipWithError("the board or its card did not open");
        return;
    }
    const int pagesPerBlock = link.comm->QVInfo().PagePerBlock;
    const int raw = RawPointsForFullBlock(link.scanner, *link.comm, pagesPerBlock);
    if (raw == 0) {
        state.SkipWithError("no frame length fills a block exactly");
        return;
    }

    // One frame for every free block, FramesPerCue to a cue.
    const int freeBefore = link.area.CountFreeBlocks();
    const std::unique_ptr<core::TBoxEx> model = SpiralFrame(raw);
    int frames = 0;
    int cues = 0;
    for (int n = 1; n <= show::CueCount && frames < freeBefore; ++n) {
        auto cue = std::make_unique<core::TBoxList>();
        for (int f = 0; f < FramesPerCue && frames < freeBefore; ++f, ++frames)
            cue->AddFrame(model->Clone());
        show::TCueProps props(*cue);
        props.SetUID(static_cast<uint16_t>(1000 + n));
        props.SetDate(45500.0);
        props.SetSizeX(100);
        props.SetSizeY(100);
        props.SetCompressionMode(show::CompressNever);
        props.SetEndMode(show::EndLoop);
        link.workspace.SetItem(n, std::move(cue));
        ++cues;
    }

    show::IUploadView view;
    show::TUploadedCues kept;
    const show::TUploadContext context{link.workspace, link.area, link.comm.get(), link.scanner, &kept, {}};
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
    for (int n = 1; n <= cues; ++n) {
        if (link.workspace.NeedToUpload(n)) {
            state.SkipWithError("a cue still needs its upload");
            return;
        }
    }

    // Every frame filled its block: all pages but page 0 of each went to the card.
    const int blocks = freeBefore - link.area.CountFreeBlocks();
    const double bytes = static_cast<double>(blocks) * show::CardBlockCapacity(pagesPerBlock);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cues"] = cues;
    state.counters["frames"] = frames;
    state.counters["blocks"] = blocks;
    state.counters["card_MB"] = bytes / BytesPerMb;
    state.counters["seconds"] = seconds;
    state.counters["MB_per_s"] = seconds > 0.0 ? bytes / BytesPerMb / seconds : 0.0;
}
BENCHMARK(BM_Upload_Full64MBCard)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
