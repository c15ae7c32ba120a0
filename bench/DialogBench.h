#pragma once

// What the benchmarks of the Qt dialogs and the frame editor share: the 8192-point spiral cue they show and
// drive, and their main.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "bench/ProgramFolder.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/SystemRT.h"
#include "show/CuePropsRT.h"

namespace bench {

constexpr int SpiralCuePoints = 8192;

// A cue of one frame of 8192 points: a spiral of coloured segments, drawn at full size and never compressed.
// With scanByPps the frame scans at 30000 points per second.
inline std::unique_ptr<core::TBoxList> SpiralCue(bool scanByPps) {
    core::TCadr frame;
    core::InitFrameParams(frame.Header());
    if (scanByPps) {
        frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
        frame.Header().SetScanPPS(30000);
    }
    for (int i = 0; i < SpiralCuePoints; ++i) {
        const double t = i / static_cast<double>(SpiralCuePoints);
        const double angle = t * 40.0 * 3.14159265;
        frame.AddXYZC(static_cast<float>(30000.0 * t * std::cos(angle)),
                      static_cast<float>(30000.0 * t * std::sin(angle)), 0.0f, (i / 64) % 2 == 0 ? 0x00FF00 : 0xFF00FF);
    }
    auto cue = std::make_unique<core::TBoxList>();
    cue->AddFrame(frame.CreateBox());
    show::TCueProps props(*cue);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(show::CompressNever);
    return cue;
}

// The main of a dialog benchmark: its own program folder, the performance-counter clock, an offscreen Qt
// application and the frame model.
inline int RunDialogBenchmarks(int argc, char** argv) {
    PrepareProgram();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    core::InitFrameUnit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
