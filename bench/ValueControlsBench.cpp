// A full repaint of each value, range, rotary, F-slider and live control while it is dragged: every
// iteration sends one mouse move with the button held and repaints the control at once.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/DoubleSliderRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/GSpinRT.h"
#include "widgets/KnobRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/RotatorRT.h"

namespace {

// Delivers the event synchronously through sendEvent, so the control has handled it before the
// next line runs. The position is given both in the control's coordinates and mapped to global
// ones; `button` is the button that changed (NoButton for a move) and `held` is the set of buttons
// down after the event.
void Send(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

// Presses at the first point, then moves through the others round and round, repainting after each move.
void DragAndRepaint(benchmark::State& state, QWidget& control, const std::vector<QPoint>& path) {
    // The control is given a throwaway top-level parent with a 20-pixel margin so that it has a
    // window to paint into; the host lives only for this call.
    QWidget host;
    control.setParent(&host);
    control.move(0, 0);
    host.resize(control.size() + QSize(20, 20));
    host.show();
    // Repaints reach the control only once its window is on the (offscreen) screen.
    for (int i = 0; i < 100 && !(host.windowHandle() && host.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more pass drains whatever the exposure loop left queued, so it is not handled inside the
    // timed loop.
    QCoreApplication::processEvents();
    // After up to 100 rounds of event processing the window may still be unexposed; the benchmark
    // is then reported as skipped instead of timing repaints that never reach the screen.
    if (!host.windowHandle() || !host.windowHandle()->isExposed()) {
        state.SkipWithError("the control's window was never exposed");
        return;
    }
    // An untimed first paint, so the first iteration does not carry the cost of the control's
    // first paint.
    control.repaint();
    // path[0] is only the press point; the timed moves start at index 1, so a path needs at least
    // two points.
    Send(control, QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    size_t i = 1;
    for (auto _ : state) {
        Send(control, QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
        control.repaint();
        // Wraps to 1, not 0, so the press point is never replayed as a move: a path of 5 points is
        // visited as 1, 2, 3, 4, 1, 2, and so on.
        i = i + 1 < path.size() ? i + 1 : 1;
    }
    Send(control, QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
    // Detached before `host` is destroyed at the end of the scope; a QWidget deletes its children,
    // and the control belongs to the caller's stack frame.
    control.setParent(nullptr);
}

// Out and back in 3-pixel steps. For Horizontal(95, 160, 8) the outward run is 95, 98, ..., 158
// (22 points), because 161 would pass `to`, and the return run is 160, 157, ..., 97 (22 points),
// so the path has 44 points.
std::vector<QPoint> Horizontal(int from, int to, int y) {
    std::vector<QPoint> path;
    for (int x = from; x <= to; x += 3)
        path.emplace_back(x, y);
    for (int x = to; x >= from; x -= 3)
        path.emplace_back(x, y);
    return path;
}

// Out and back in 2-pixel steps: Vertical(15, 10, 140) gives 66 points down and 66 back up.
std::vector<QPoint> Vertical(int x, int from, int to) {
    std::vector<QPoint> path;
    for (int y = from; y <= to; y += 2)
        path.emplace_back(x, y);
    for (int y = to; y >= from; y -= 2)
        path.emplace_back(x, y);
    return path;
}

// The first point, half a radius above the centre, is the press. The 72 moves that follow go
// clockwise on screen from the top, because y grows downwards, in 5-degree steps truncated toward
// zero. For Circle((50, 50), 30) the press is at (50, 35), the first move at (50, 20) and the
// second at (52, 21).
std::vector<QPoint> Circle(QPoint centre, int radius) {
    std::vector<QPoint> path{centre + QPoint(0, -radius / 2)};
    for (int a = 0; a < 360; a += 5) {
        const double r = a * 3.14159265358979 / 180;
        path.emplace_back(centre.x() + int(radius * std::sin(r)), centre.y() - int(radius * std::cos(r)));
    }
    return path;
}

void BM_GHSliderKnobDrag(benchmark::State& state) {
    widgets::TGHSlider slider;
    slider.SetCaption(QStringLiteral("Scan rate"));
    slider.SetMax(30000);
    DragAndRepaint(state, slider, Horizontal(95, 160, 8));
}
BENCHMARK(BM_GHSliderKnobDrag);

void BM_GSpinEditArrowDrag(benchmark::State& state) {
    widgets::TGSpinEdit spin;
    spin.SetCaption(QStringLiteral("Points"));
    spin.SetMax(100000);
    spin.SetValue(50000);
    spin.Layout();
    const int x = spin.ArrowsRect().Left + 6;
    // Presses at the vertical middle of the arrows, 6 pixels inside their left edge, then moves
    // that x between y 3 and 12. The six moves repeat in a cycle.
    std::vector<QPoint> path{QPoint(x, spin.ArrowsMiddleY())};
    for (int y : {3, 6, 9, 12, 9, 6})
        path.emplace_back(x, y);
    DragAndRepaint(state, spin, path);
}
BENCHMARK(BM_GSpinEditArrowDrag);

void BM_AdobeSliderKnobDrag(benchmark::State& state) {
    widgets::TAdobeSlider slider;
    slider.SetCaption(QStringLiteral("Red channel intensity"));
    slider.SetGradient(true);
    slider.SetGradientTo(ui::RGB(255, 0, 0));
    slider.Layout();
    const int y = slider.TrackRect().Top + 2;
    DragAndRepaint(state, slider, Horizontal(10, 170, y));
}
BENCHMARK(BM_AdobeSliderKnobDrag);

void BM_DoubleSliderHandleDrag(benchmark::State& state) {
    widgets::TDoubleSlider slider;
    slider.SetCaption(QStringLiteral("Visible points (%)"));
    slider.SetSelMin(0);
    slider.Layout();
    const int y = slider.TrackRect().Top + 5;
    // The path starts 2 pixels left of the x that XOf gives for 0, and the press lands there.
    std::vector<QPoint> path = Horizontal(slider.XOf(0) - 2, 150, y);
    DragAndRepaint(state, slider, path);
}
BENCHMARK(BM_DoubleSliderHandleDrag);

void BM_RotatorDrag(benchmark::State& state) {
    widgets::TCustomRotator rotator;
    DragAndRepaint(state, rotator, Circle(rotator.Centre(), 12));
}
BENCHMARK(BM_RotatorDrag);

void BM_AbsRotatorDrag(benchmark::State& state) {
    widgets::TAbsRotator rotator;
    DragAndRepaint(state, rotator, Circle(rotator.Centre(), 16));
}
BENCHMARK(BM_AbsRotatorDrag);

void BM_Wheel20Drag(benchmark::State& state) {
    widgets::TWheel20 wheel;
    DragAndRepaint(state, wheel, Circle(QPoint(50, 50), 30));
}
BENCHMARK(BM_Wheel20Drag);

void BM_FHSliderDrag(benchmark::State& state) {
    widgets::TFHSlider slider;
    DragAndRepaint(state, slider, Horizontal(10, 140, 15));
}
BENCHMARK(BM_FHSliderDrag);

void BM_FVSliderDrag(benchmark::State& state) {
    widgets::TFVSlider slider;
    slider.SetKnobType(widgets::TKnobType::ktArrowRB);
    DragAndRepaint(state, slider, Vertical(15, 10, 140));
}
BENCHMARK(BM_FVSliderDrag);

void BM_KnobLDrag(benchmark::State& state) {
    widgets::TKnobL knob;
    DragAndRepaint(state, knob, Vertical(21, 5, 40));
}
BENCHMARK(BM_KnobLDrag);

void BM_FieldXYDrag(benchmark::State& state) {
    widgets::TFieldXY pad;
    pad.SetM16bit(true);
    std::vector<QPoint> path{QPoint(130, 130)};
    // x steps through offsets -5..4 and y through -3..3. The periods of 10 and 7 differ, so the
    // pairs shift against each other: i = 0 gives (125, 127) and i = 7 gives (132, 127).
    for (int i = 0; i < 40; ++i)
        path.emplace_back(130 + (i % 10) - 5, 130 + (i % 7) - 3);
    DragAndRepaint(state, pad, path);
}
BENCHMARK(BM_FieldXYDrag);

void BM_CMYDiscDrag(benchmark::State& state) {
    widgets::TCMY mixer;
    // The circle shares its centre with the square of side 2 x Radius() + 4, and lies 4 pixels
    // inside the mixer's radius.
    DragAndRepaint(state, mixer, Circle(QPoint(mixer.Radius() + 2, mixer.Radius() + 2), mixer.Radius() - 4));
}
BENCHMARK(BM_CMYDiscDrag);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QT_QPA_PLATFORM must be set before QApplication is built, because the platform is chosen
    // then. The overwrite flag of 0 keeps any value the caller already set.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Any argument that the benchmark library does not recognise ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
