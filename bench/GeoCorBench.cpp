// One drag step of the geometric correction dialog with laser output on: a slider of the current type
// moves, its parameter is stored, the zone's grid is rebuilt, the shown 8192-point cue frame is mapped
// through it for the preview and prepared (correction, colours) and queued on the direct feed of a
// simulated board. The target is under 5 ms a step.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/GeoCorFormRT.h"
#include "bench/BenchBoardLink.h"
#include "bench/DialogBench.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/SystemRT.h"
#include "driver/Driver.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/LightTb.h"

#include <QRadioButton>

namespace {

using Link = bench::BoardLink;

void BM_GeoCorrectionDragStep_8192(benchmark::State& state) {
    Link link;
    if (link.comm->Offline()) {
        state.SkipWithError("the board did not open");
        return;
    }
    show::TScannerConfig scanner;
    auto cue = bench::SpiralCue(true);
    app::TGeoCorForm form({scanner, link.comm.get(), cue.get()});
    form.rbDisplayCue->setChecked(true);
    form.rbType[app::gtPincushion]->setChecked(true);
    link.comm->StartDirectFeed();
    form.sbUseOutput->SetDown(true);
    const int builds = form.GridBuilds();
    double value = 0;
    for (auto _ : state) {
        value = value >= 20 ? -20 : value + 0.5;
        form.seAX->SetValue(value);
    }
    state.counters["grids"] = form.GridBuilds() - builds;
    form.sbUseOutput->SetDown(false);
    link.comm->StopDirectFeed();
}
BENCHMARK(BM_GeoCorrectionDragStep_8192)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunDialogBenchmarks(argc, argv);
}
