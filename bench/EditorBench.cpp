// The frame editor: a full render of the canvas, a points undo step and a swapped animation undo step.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "bench/BenchSupport.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "editors/Undo3D.h"

namespace {

std::unique_ptr<core::TBoxEx> SpiralFrame(int n, int seed) {
    core::TCadr cadr;
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float a = 40.0f * t + 0.1f * static_cast<float>(seed);
        core::TPointRec p;
        p.X = 30000.0f * t * std::cos(a);
        p.Y = 30000.0f * t * std::sin(a);
        p.Color = (i % 50 == 0) ? 0 : static_cast<int32_t>(0x00FFFF >> (i % 3) * 4);
        cadr.AddPoint(p);
    }
    auto box = std::make_unique<core::TBoxEx>();
    box->StoreCadr(&cadr);
    return box;
}

struct EditorFixture {
    EditorFixture(int frames, int points) {
        bench::WorkDir();
        core::InitFrameUnit();
        editors::CreateEditorState();
        for (int f = 0; f < frames; ++f)
            animation.AddFrame(SpiralFrame(points, f));
        editors::EditorState().Animation = &animation;
        editors::LoadCurrentFrame(editors::EditorState());
    }
    ~EditorFixture() { editors::DestroyEditorState(); }
    core::TBoxList animation;
};

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

// Everything drawn: plane, previous frame, points, every tenth point selected, the path.
void BM_RenderFrame8192(benchmark::State& st) {
    App();
    EditorFixture fx(2, 8192);
    auto& state = editors::EditorState();
    state.CurrentFrame = 1;
    editors::LoadCurrentFrame(state);
    for (int i = 0; i < state.Edited->Count(); i += 10)
        state.Edited->GetPoint(i)->Selected = 1;
    editors::TSubDrawForm form(state);
    form.Options.PaintPreviousFrame = true;
    form.BuildGrid();
    form.resize(820, 640);
    form.show();
    form.ClampView();
    QImage image;
    for (auto _ : st) {
        form.RenderFrame(image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderFrame8192)->Unit(benchmark::kMillisecond);

// Record a points step of an 8192-point frame and undo it (write back into the frame included).
void BM_PointsUndoStep8192(benchmark::State& st) {
    EditorFixture fx(1, 8192);
    editors::TUndo3D undo(editors::EditorState());
    for (auto _ : st) {
        undo.PushPointsUndo("Move");
        undo.Undo();
    }
}
BENCHMARK(BM_PointsUndoStep8192)->Unit(benchmark::kMicrosecond);

// Record an animation step of 101 frames of 1000 points (a swap file) and undo it.
void BM_SwappedAnimationStep(benchmark::State& st) {
    EditorFixture fx(101, 1000);
    editors::TUndo3D undo(editors::EditorState());
    for (auto _ : st) {
        undo.PushFramesUndo("Delete frame");
        undo.Undo();
    }
}
BENCHMARK(BM_SwappedAnimationStep)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
