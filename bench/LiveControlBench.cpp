// A live control dragged on the main window, with a simulated board online behind the real driver: the time
// from one mouse-move event on the fade slider to its value being ready for output. In PLAY (the board plays
// from its card) the value is stored for the board's next data request and for PC playback's next frame; in
// EDIT it is also sent to the board at once (its code, the echo, the value), which the second figure shows.
// Target: under 1 ms from the event to the value queued.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <memory>

#include "app/MachineRT.h"
#include "app/MainRT.h"
#include "bench/BenchMainWindow.h"
#include "bench/ProgramFolder.h"
#include "platform/os/Clock.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "widgets/FSliderRT.h"

namespace {

constexpr double WaitScale = 0.05;

std::unique_ptr<app::TSimulatedMachine> machine;
std::unique_ptr<app::TMainForm> form;

app::TMainForm& OnlineForm() {
    if (!form) {
        bench::UseOwnProgramFolder();
        os::SetWaitScale(WaitScale);
        machine = std::make_unique<app::TSimulatedMachine>(1);
        form = std::make_unique<app::TMainForm>();
        form->show();
        bench::PumpUntil([] { return form->InitialStartCount() > 0; });
        // The timer's nudges and lights are not part of the figure.
        form->tmSys->stop();
    }
    return *form;
}

// One drag step: a move of the held left button to the other end of the track than the last one.
void DragStep(widgets::TFHSlider& slider, bool right) {
    const QPointF at(right ? slider.width() - 10 : 10, slider.height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, slider.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &move);
}

void RunDrag(benchmark::State& state, int mode) {
    app::TMainForm& f = OnlineForm();
    if (!f.Online()) {
        state.SkipWithError("no board online");
        return;
    }
    f.SetMode(mode);
    widgets::TFHSlider& slider = *f.seFade;
    const QPointF start(10, slider.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, start, slider.mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &press);
    bool right = true;
    for (auto _ : state) {
        DragStep(slider, right);
        const bool queued = f.QV()->AnyLiveChanged() || mode == app::ModeEdit;
        const int expected = right ? 100 : 0;
        if (!queued || show::PlaybackLiveValues().Fade.load() != expected) {
            state.SkipWithError("the value was not queued");
            break;
        }
        right = !right;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, start, slider.mapToGlobal(start), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &release);
    f.SetMode(app::ModeEdit);
}

void BM_LiveDragQueued(benchmark::State& state) {
    RunDrag(state, app::ModePlay);
}
BENCHMARK(BM_LiveDragQueued)->Unit(benchmark::kMicrosecond);

void BM_LiveDragSentInEdit(benchmark::State& state) {
    RunDrag(state, app::ModeEdit);
}
BENCHMARK(BM_LiveDragSentInEdit)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunMainWindowBenchmarks(argc, argv, nullptr, [] {
        form.reset();
        machine.reset();
        os::SetWaitScale(1.0);
    });
}
