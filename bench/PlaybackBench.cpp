// One PC playback step, everything the playback thread does for a frame before it hands the buffer to the
// feed: take the frame from the cue, apply the main window's live controls, the cue's output preparation
// (geometric correction and colours), work out rate and blanking shift, convert the frame into direct-feed
// records and add the command records. Frames of 1000 points at 30 K-PPS, about 33 ms of output each; the
// "cpu_%_of_play" counter is the step's CPU time as a share of the time the board takes to draw the buffer
// the step made.

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/ZoneRT.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"

namespace {

constexpr int CueFrames = 4;
constexpr int FramePoints = 1000;
constexpr int FramePPS = 30000;
// A frame draws five closed figures, each reached by a short blanked jump.
constexpr int Figures = 5;
constexpr int JumpPoints = 8;

// Frame f: five rose figures around the centre, each in its own colour, turned a little from frame to frame.
void FillFrame(core::TCadr& frame, int f) {
    frame.Clear();
    core::InitFrameParams(frame.Header());
    frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
    frame.Header().SetRepeatCount(1);
    frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
    frame.Header().SetScanPPS(FramePPS);
    constexpr int perFigure = FramePoints / Figures;
    constexpr int lit = perFigure - JumpPoints;
    const int32_t colours[Figures] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF80FF};
    for (int g = 0; g < Figures; ++g) {
        const double centreAngle = 2.0 * std::numbers::pi * g / Figures + 0.05 * f;
        const double cx = 14000.0 * std::cos(centreAngle);
        const double cy = 14000.0 * std::sin(centreAngle);
        const auto at = [&](int i) {
            const double t = 2.0 * std::numbers::pi * i / lit;
            const double r = 9000.0 * std::cos(3.0 * t);
            return std::pair{static_cast<float>(cx + r * std::cos(t)), static_cast<float>(cy + r * std::sin(t))};
        };
        for (int i = 0; i < JumpPoints; ++i) {
            const auto [x, y] = at(0);
            frame.AddXYZC(x, y, 0.0f, 0);
        }
        for (int i = 0; i < lit; ++i) {
            const auto [x, y] = at(i);
            frame.AddXYZC(x, y, 0.0f, colours[g]);
        }
    }
}

int64_t ThreadCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct TPlaybackSetup {
    TPlaybackSetup() {
        scanner.Zone(0).XKeystone = 200;
        scanner.Zone(0).YPincussion = 300;
        core::BuildGeoCorrectionGrid(scanner.Zone(0));
        for (int f = 0; f < CueFrames; ++f) {
            core::TCadr frame;
            FillFrame(frame, f);
            cue.AddFrame(frame.CreateBox());
        }
        show::TCueProps props(cue);
        props.SetSizeX(90);
        props.SetSizeY(90);
        props.SetCompressionMode(show::CompressNever);
    }

    show::TQuoravelComm board; // offline: a step reads only its live-control values
    show::TScannerConfig scanner;
    core::TBoxList cue;
};

// Arg 0: the live controls at rest; 1: colour and fade moved, so that the frame is recoloured and dimmed.
void BM_PlaybackStep(benchmark::State& state) {
    TPlaybackSetup setup;
    show::TPlaybackLiveValues& live = show::PlaybackLiveValues();
    const bool liveMoved = state.range(0) != 0;
    live.Color = liveMoved ? 100 : 0;
    live.Fade = liveMoved ? 80 : 100;

    show::TZudoraPlayback playback(setup.board, setup.scanner);
    playback.SetAnimation(&setup.cue, true);
    playback.SetCueNumber(5);
    auto frame = std::make_unique<core::TCadr>();
    double playTime = 0.0;
    uint32_t points = 0;
    int position = 0;
    const int64_t cpuStart = ThreadCpuNs();
    for (auto _ : state) {
        int index = 0;
        playback.BuildStep(*frame, index);
        playTime += playback.OutputBuffer().PlayTime;
        points = playback.OutputBuffer().PointCount;
        // Between steps the thread moves on to the next frame.
        position = (position + 1) % CueFrames;
        playback.SetPosition(position);
    }
    const double cpuSeconds = static_cast<double>(ThreadCpuNs() - cpuStart) / 1e9;
    live.Color = 0;
    live.Fade = 100;
    state.counters["points_out"] = points;
    state.counters["play_ms"] = state.iterations() > 0 ? 1000.0 * playTime / static_cast<double>(state.iterations()) : 0.0;
    state.counters["cpu_%_of_play"] = playTime > 0.0 ? 100.0 * cpuSeconds / playTime : 0.0;
}
BENCHMARK(BM_PlaybackStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
