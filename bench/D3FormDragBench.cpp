// The frame editor window on a full frame with a simulated board online: one mouse move of a move drag on
// the canvas with all 8192 points selected, through the tools, the write-back into the animation and the
// live output of the edited frame to the board's direct feed.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "bench/BenchBoardLink.h"
#include "bench/DialogBench.h"
#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/SystemRT.h"
#include "driver/Driver.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "widgets/ActPanel.h"

namespace {

using Link = bench::BoardLink;

// sendEvent delivers synchronously, so the canvas handles the event before this returns.
void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

void BM_EditorMoveDragStepWithOutput_8192(benchmark::State& st) {
    Link link;
    if (link.comm->Offline()) {
        st.SkipWithError("the board did not open");
        return;
    }
    show::TScannerConfig scanner;
    auto cue = bench::SpiralCue(false);
    // The editor state is created before the form and destroyed after it; its Animation points at
    // a cue that outlives both.
    editors::CreateEditorState();
    editors::TEditorState& state = editors::EditorState();
    state.Animation = cue.get();
    // The feed starts before the form opens, so the edited frame's live output reaches the board
    // from the first move.
    link.comm->StartDirectFeed();
    {
        editors::TD3Form form(state, editors::TEditorLink{&scanner, link.comm.get(), {}, {}});
        form.resize(900, 640);
        form.show();
        QCoreApplication::processEvents();
        // Selecting all and choosing Move makes each mouse move drag all 8192 points.
        form.mnSelectAll->trigger();
        form.SetToolMode(editors::Tool::Move);
        QWidget* pb = form.Canvas->PB;
        const QPoint centre = pb->rect().center();
        // One press before the loop starts the drag, so each iteration measures a single move.
        SendMouse(pb, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        int k = 0;
        for (auto _ : st) {
            // The x offset cycles from -20 to 19 round the centre (k 0 gives -20, k 39 gives 19, k
            // 40 gives -20 again), so successive moves always change position.
            const QPoint at = centre + QPoint((k++ % 40) - 20, 0);
            SendMouse(pb, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        SendMouse(pb, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
        st.counters["points"] = state.Edited->SelectedCount();
        st.counters["feed"] = link.comm->IsDirectFeedActive() ? 1 : 0;
        // The modified marks are cleared before the form is destroyed at the end of the block.
        state.Animation->Modified = false;
        state.ChangedSinceOpen = false;
    }
    // The feed stops only after the form is gone, and Animation is cleared before the editor state
    // is destroyed.
    link.comm->StopDirectFeed();
    state.Animation = nullptr;
    editors::DestroyEditorState();
}
BENCHMARK(BM_EditorMoveDragStepWithOutput_8192)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::RunDialogBenchmarks(argc, argv);
}
