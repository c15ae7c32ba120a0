// Start-up of the main window until it is shown and the board's hand-shake has ended, with a workspace of
// 432 cues (about 50 MB of frames) to load and one simulated board behind the real driver. The program's
// fixed waits (the 1200 ms after opening the boards) are scaled to nothing, so the figure is the program's
// own work: they are scaled down (the board's reply time-outs scale with them, so not to nothing) and the
// scaled 1200 ms is taken off each measured start. Target: under 0.5 s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>

#include "app/MachineRT.h"
#include "app/MainRT.h"
#include "bench/BenchMainWindow.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "platform/os/Clock.h"
#include "platform/os/ProgramDir.h"
#include "show/WorkRT.h"

namespace {

constexpr int Frames = 20;
constexpr int Points = 500;
constexpr double WaitScale = 0.05;
constexpr uint32_t SettleAfterOpenMs = 1200;

int64_t MakeWorkspace(const std::string& fileName) {
    show::TWorkspace workspace;
    core::TCadr frame;
    int64_t bytes = 0;
    for (int n = 1; n <= show::CueCount; ++n) {
        auto cue = std::make_unique<core::TBoxList>();
        for (int f = 0; f < Frames; ++f) {
            frame.SetCount(0);
            for (int p = 0; p < Points; ++p) {
                const float t = static_cast<float>(p) / Points * 6.2831853f;
                const float r = 20000.0f + 300.0f * static_cast<float>((n * 7 + f * 13 + p) % 17);
                frame.AddXYZC(r * std::cos(t + 0.05f * static_cast<float>(f)), r * std::sin(2 * t),
                              100.0f * static_cast<float>(p % 7),
                              p % 50 == 0 ? 0 : (0x30A0F0 + n * 977 + f * 131) & 0xFFFFFF);
            }
            auto box = std::make_unique<core::TBoxEx>();
            box->StoreCadr(&frame);
            cue->AddFrame(std::move(box));
        }
        core::TMemoryStream stream;
        cue->WriteToMemStream(stream);
        bytes += stream.Size();
        workspace.SetItem(n, std::move(cue));
    }
    workspace.SaveWorkSpace(fileName);
    return bytes;
}

std::unique_ptr<app::TSimulatedMachine> machine;

void BM_StartMainWindow(benchmark::State& state) {
    bench::UseOwnProgramFolder();
    static int64_t cueBytes = 0;
    if (!machine) {
        const std::string workspace = os::ProgramDir() + "bench.olw";
        cueBytes = MakeWorkspace(workspace);
        std::ofstream(os::SettingsFileName()) << "[UI]\nLastWorkspaceFileName=" << workspace << "\n";
        machine = std::make_unique<app::TSimulatedMachine>(1);
    }
    os::SetWaitScale(WaitScale);
    const double fixedWaitsMs = os::ScaledWait(SettleAfterOpenMs);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto form = std::make_unique<app::TMainForm>();
        form->show();
        const bool started = bench::PumpUntil([&] { return form->InitialStartCount() > 0; });
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime((took.count() - fixedWaitsMs) / 1000.0);
        const bool right = started && form->Mode() == app::ModeEdit && !form->Workspace()->IsEmpty(show::CueCount);
        form->Workspace()->SetModified(false);
        form.reset();
        if (!right) {
            state.SkipWithError("the window did not start as it should");
            break;
        }
    }
    state.counters["cue MB"] = static_cast<double>(cueBytes) / (1024.0 * 1024.0);
    os::SetWaitScale(1.0);
}
BENCHMARK(BM_StartMainWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return bench::RunMainWindowBenchmarks(argc, argv, nullptr, [] { machine.reset(); });
}
