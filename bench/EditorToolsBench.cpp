// The editor tools on a full frame: one step of a move drag of 8192 selected points with the frame
// written back, and a lasso of 8193 vertices selecting among 8192 points.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "bench/BenchSupport.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/PointsRT.h"
#include "editors/DrawView.h"
#include "editors/EditorState.h"
#include "editors/ToolsRT.h"
#include "editors/Undo3D.h"

namespace {

struct ToolsFixture {
    ToolsFixture() {
        bench::WorkDir();
        core::InitFrameUnit();
        editors::CreateEditorState();
        core::TCadr cadr;
        for (int i = 0; i < core::MaxCadrPoints; ++i) {
            const float t = static_cast<float>(i) / core::MaxCadrPoints;
            core::TPointRec p;
            p.X = 30000.0f * t * std::cos(40.0f * t);
            p.Y = 30000.0f * t * std::sin(40.0f * t);
            p.Color = (i % 50 == 0) ? 0 : 0x00FFFF;
            cadr.AddPoint(p);
        }
        auto box = std::make_unique<core::TBoxEx>();
        box->StoreCadr(&cadr);
        animation.AddFrame(std::move(box));
        auto& state = editors::EditorState();
        state.Animation = &animation;
        editors::LoadCurrentFrame(state);
        view.SetSurfaceSize(800, 600);
        view.FitView(1.0f);
        undo = std::make_unique<editors::TUndo3D>(state, bench::WorkDir() + "/");
        tools = std::make_unique<editors::TEditTools>(state, *undo, view);
    }
    ~ToolsFixture() {
        tools.reset();
        undo.reset();
        editors::DestroyEditorState();
    }
    core::TBoxList animation;
    editors::TDrawView view;
    std::unique_ptr<editors::TUndo3D> undo;
    std::unique_ptr<editors::TEditTools> tools;
};

// One mouse move of a drag in the move tool with every point selected, and the frame written back.
void BM_MoveDragStep8192(benchmark::State& st) {
    ToolsFixture fx;
    auto& state = editors::EditorState();
    for (int i = 0; i < state.Edited->Count(); ++i)
        state.Edited->GetPoint(i)->Selected = 1;
    fx.tools->SetToolMode(editors::Tool::Move);
    fx.tools->MouseDown(editors::MouseButton::Left, 0, 400, 300);
    int k = 0;
    for (auto _ : st) {
        fx.tools->MouseMove(1u, 0, 400 + (k++ % 40), 300);
        fx.tools->WriteBack();
        benchmark::DoNotOptimize(state.Animation->GetFrame(0));
    }
    fx.tools->MouseUp(editors::MouseButton::Left, 0, 400, 300);
}
BENCHMARK(BM_MoveDragStep8192)->Unit(benchmark::kMicrosecond);

// A star-shaped lasso of 8193 vertices over the whole surface, filled and tested against 8192 points.
void BM_Lasso8193Over8192(benchmark::State& st) {
    ToolsFixture fx;
    auto& state = editors::EditorState();
    state.Lasso.clear();
    for (int i = 0; i < editors::TEditTools::LassoCapacity; ++i) {
        const double a = 2.0 * std::numbers::pi * i / editors::TEditTools::LassoCapacity;
        const double r = (i % 2 ? 280.0 : 200.0);
        state.Lasso.push_back(
            core::TPoint{static_cast<int>(400 + r * std::cos(a)), static_cast<int>(300 + r * std::sin(a))});
    }
    for (auto _ : st) {
        fx.tools->SelectByLasso(0);
        benchmark::DoNotOptimize(state.Edited->SelectedCount());
    }
}
BENCHMARK(BM_Lasso8193Over8192)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
