// The cue grid: a repaint of one page of 48 cells holding 8192-point cues, with and without the
// geometric correction drawn into the thumbnails (thumbnails cached, as after the first paint), and one
// tick of the hover animation over a cue (a frame rendered uncached, drawn into its cell). Targets: under
// 10 ms for the page, under 2 ms for the tick.

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QCursor>

#include <cmath>
#include <memory>

#include "app/MachineRT.h"
#include "app/MainRT.h"
#include "bench/BenchMainWindow.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "show/CuePropsRT.h"
#include "show/WorkRT.h"

namespace {

constexpr int Points = 8192;

std::unique_ptr<core::TBoxList> MakeCue(int n) {
    auto cue = std::make_unique<core::TBoxList>();
    core::TCadr frame;
    for (int f = 0; f < 3; ++f) {
        frame.SetCount(0);
        for (int p = 0; p < Points; ++p) {
            const float t = static_cast<float>(p) / Points * 6.2831853f;
            frame.AddXYZC(25000.0f * std::cos(3 * t + 0.1f * static_cast<float>(n + f)), 25000.0f * std::sin(2 * t),
                          0.0f, p % 64 == 0 ? 0 : (0x30A0F0 + n * 977) & 0xFFFFFF);
        }
        auto box = std::make_unique<core::TBoxEx>();
        box->StoreCadr(&frame);
        box->Header().SetRepeatCount(0);
        cue->AddFrame(std::move(box));
    }
    show::TCueProps props(*cue);
    props.SetSizeX(100);
    props.SetSizeY(100);
    return cue;
}

std::unique_ptr<app::TSimulatedMachine> machine;
std::unique_ptr<app::TMainForm> form;

app::TMainForm& GridForm() {
    if (!form) {
        bench::UseOwnProgramFolder();
        machine = std::make_unique<app::TSimulatedMachine>(0);
        form = std::make_unique<app::TMainForm>();
        form->resize(app::TMainForm::DesignWidth, app::TMainForm::DesignHeight);
        form->show();
        QApplication::processEvents();
        for (int n = 1; n <= 48; ++n)
            form->Workspace()->SetItem(n, MakeCue(n));
        form->Workspace()->SetModified(false);
    }
    return *form;
}

void BM_GridPageRepaint(benchmark::State& state) {
    app::TMainForm& form = GridForm();
    form.mnDisplayGC->setChecked(state.range(0) != 0);
    form.DG->repaint(); // fills the thumbnail cache
    for (auto _ : state)
        form.DG->repaint();
    state.counters["cell px"] = form.CellSize();
}
BENCHMARK(BM_GridPageRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HoverTick(benchmark::State& state) {
    app::TMainForm& form = GridForm();
    form.mnDisplayGC->setChecked(false);
    QApplication::setActiveWindow(&form);
    QCursor::setPos(form.DG->mapToGlobal(form.CellRect(2, 1).center()));
    form.tmCellTimer();
    for (auto _ : state) {
        form.tmCellTimer();
        form.DG->repaint(form.CellRect(2, 1));
    }
    state.counters["hover cue"] = form.HoverCue();
}
BENCHMARK(BM_HoverTick)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunMainWindowBenchmarks(argc, argv, nullptr, [] {
        if (form)
            form->Workspace()->SetModified(false);
        form.reset();
        machine.reset();
    });
}
