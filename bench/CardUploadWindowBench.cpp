// The upload of a full 64 MB card from the main window's upload command: the same workspace as the engine's
// own upload benchmark (bench_link, BM_Upload_Full64MBCard: cues of frames that each fill a card block, as
// many as the formatted card has free blocks), but run as the user runs it, through the upload window with
// its event loop, the grid's repaints between cues and the links as the last step. The simulated board
// programs its pages at once. The window may add at most 5 % to the engine's figure.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/MainRT.h"
#include "app/ProgramRT.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/SystemRT.h"
#include "driver/Driver.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "platform/os/Clock.h"
#include "platform/os/Thread.h"
#include "platform/ui/MsgFormRT.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/UsbDevRT.h"
#include "show/WorkRT.h"

namespace {

constexpr uint32_t CardSizeMb = 64;
constexpr int FramesPerCue = 64;
constexpr int FrameKpps = 30;
constexpr double BytesPerMb = 1024.0 * 1024.0;
constexpr auto StartLimit = std::chrono::seconds(30);

// The program's Qt services, timing the event processing the upload lets run between frames and blocks and
// while it waits on the board: the part of the figure the window adds to the engine's work.
class TimedUiServices final : public os::IUiServices {
public:
    void ProcessMessages() override {
        const auto start = std::chrono::steady_clock::now();
        m_qt.ProcessMessages();
        pumping += std::chrono::steady_clock::now() - start;
        ++pumps;
    }
    void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool blink) override {
        m_qt.ShowMsgForm(caption, message, blink);
    }
    void SetMsgText(const std::u16string& message) override { m_qt.SetMsgText(message); }
    void SetMsgProgress(const std::u16string& message, float fraction) override {
        m_qt.SetMsgProgress(message, fraction);
    }
    void AddMsgEvent(const std::u16string& line, int32_t level) override { m_qt.AddMsgEvent(line, level); }
    void CloseMsgForm() override { m_qt.CloseMsgForm(); }
    bool MsgFormShowing() override { return m_qt.MsgFormShowing(); }
    void SetBusyCursor(bool busy) override { m_qt.SetBusyCursor(busy); }

    std::chrono::duration<double> pumping{0};
    int64_t pumps = 0;

private:
    ui::QtUiServices m_qt;
};

TimedUiServices* g_services = nullptr;

bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
        os::ProcessMainThreadCalls();
    }
    return true;
}

// A frame of raw points: a lit spiral, blanked every 50th point (as the engine's benchmark draws it).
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

void BM_MainWindowUpload_Full64MBCard(benchmark::State& state) {
    bench::UseOwnProgramFolder();
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::PerformanceCounter));
    kernel::KernelSystem kernelSystem;
    kernel::DriverInstallation installation;
    installation.hardwareId = board::BoardStageDevice(std::weak_ptr<board::SimulatedBoard>(), false).HardwareId();
    installation.serviceName = u"strova";
    installation.driverEntry = driver::DriverEntry;
    installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
    kernel::InstallDriver(installation);
    auto bus = std::make_unique<kernel::UsbBus>();
    board::BoardSettings settings;
    settings.cardSizeMb = CardSizeMb;
    settings.cardFormatted = true;
    settings.trafficLimitBytes = 64 * 1024;
    settings.captureLimitPoints = 4096;
    auto simulated = board::SimulatedBoard::Create(settings, board::BoardClock::RealTime());
    simulated->PlugInto(*bus);
    if (!PumpUntil([] { return show::EnumirateQV3SE() > 0; })) {
        state.SkipWithError("the board did not arrive");
        return;
    }

    auto form = std::make_unique<app::TMainForm>();
    form->show();
    if (!PumpUntil([&] { return form->InitialStartCount() > 0; }) || form->Mode() != app::ModeEdit) {
        state.SkipWithError("the hand-shake did not reach EDIT");
        return;
    }
    show::TQuoravelComm& comm = *form->QV();
    show::TSystemArea& area = *form->SystemArea();
    const int pagesPerBlock = comm.QVInfo().PagePerBlock;
    const int raw = RawPointsForFullBlock(*form->ScannerConfig(), comm, pagesPerBlock);
    if (raw == 0) {
        state.SkipWithError("no frame length fills a block exactly");
        return;
    }

    const int freeBefore = area.CountFreeBlocks();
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
        form->Workspace()->SetItem(n, std::move(cue));
        ++cues;
    }
    form->UpdateUploadCaption(true);

    double seconds = 0.0;
    for (auto _ : state) {
        g_services->pumping = {};
        g_services->pumps = 0;
        const auto start = std::chrono::steady_clock::now();
        form->mnUploadClick();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (int n = 1; n <= cues; ++n) {
        if (form->Workspace()->NeedToUpload(n)) {
            state.SkipWithError("a cue still needs its upload");
            return;
        }
    }
    const int blocks = freeBefore - area.CountFreeBlocks();
    const double bytes = static_cast<double>(blocks) * show::CardBlockCapacity(pagesPerBlock);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cues"] = cues;
    state.counters["frames"] = frames;
    state.counters["blocks"] = blocks;
    state.counters["card_MB"] = bytes / BytesPerMb;
    state.counters["seconds"] = seconds;
    state.counters["pumping_s"] = g_services->pumping.count();
    state.counters["pumps"] = static_cast<double>(g_services->pumps);
    state.counters["MB_per_s"] = seconds > 0.0 ? bytes / BytesPerMb / seconds : 0.0;

    form->Workspace()->SetModified(false);
    form.reset();
    simulated.reset();
    bus.reset();
}
BENCHMARK(BM_MainWindowUpload_Full64MBCard)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    os::SetMainThread();
    core::InitSystemUnit();
    core::InitFrameUnit();
    app::TZudoraApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TimedUiServices services;
    g_services = &services;
    os::SetUiServices(&services);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    os::SetUiServices(nullptr);
    return 0;
}
