#pragma once

// What the two benchmarks of a full 64 MB card upload share, so that their figures compare: the engine's
// (bench_link) and the main window's (bench_card_upload). The card is formatted; the workspace holds cues of
// frames that each fill a card block (the longest frame a block takes), as many as the card has free blocks.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "platform/board/BoardSettings.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"

namespace bench {

constexpr uint32_t FullCardSizeMb = 64;
constexpr int FullCardFramesPerCue = 64;
constexpr int FullCardFrameKpps = 30;

// A board whose card is formatted and as large as the benchmarks fill.
inline board::BoardSettings FullCardBoardSettings() {
    board::BoardSettings settings;
    settings.cardSizeMb = FullCardSizeMb;
    settings.cardFormatted = true;
    return settings;
}

// A frame of raw points: a lit spiral, blanked every 50th point.
inline std::unique_ptr<core::TBoxEx> SpiralFrame(int points) {
    core::TCadr frame;
    core::InitFrameParams(frame.Header());
    frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
    frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
    frame.Header().SetScanPPS(FullCardFrameKpps * 1000);
    for (int p = 0; p < points; ++p) {
        const double t = static_cast<double>(p) / points;
        const double angle = 40.0 * t;
        const double radius = 2000.0 + 28000.0 * t;
        frame.AddXYZC(static_cast<float>(radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)), 0.0f,
                      p % 50 == 49 ? 0 : 0x00FF8020);
    }
    return frame.CreateBox();
}

// The raw point count whose prepared card frame is exactly as long as a block allows; 0 if none is.
inline int RawPointsForFullBlock(const show::TScannerConfig& scanner, const show::TQuoravelComm& comm,
                                 int pagesPerBlock) {
    const int full = show::MaxCardFramePoints(pagesPerBlock);
    for (int raw = full; raw > full - 100; --raw) {
        core::TBoxList probe;
        probe.AddFrame(SpiralFrame(raw));
        show::TCueProps(probe).SetCompressionMode(show::CompressNever);
        core::TCadr prepared;
        probe.GetFrame(0)->ExtractCadr(&prepared);
        const show::TOutputSetup setup{scanner, &comm};
        show::PrepareFrameForOutput(prepared, show::CueOutputRecords(probe), 0,
                                    show::PrepGeoCorrection | show::PrepColors | show::PrepDwell, setup);
        if (prepared.Count() == full)
            return raw;
    }
    return 0;
}

struct FullCardCues {
    int cues = 0;
    int frames = 0;
};

// Puts one copy of model in the workspace for every free block, FullCardFramesPerCue to a cue from cue 1 on.
inline FullCardCues PutFullCardCues(show::TWorkspace& workspace, const core::TBoxEx& model, int freeBlocks) {
    FullCardCues made;
    for (int n = 1; n <= show::CueCount && made.frames < freeBlocks; ++n) {
        auto cue = std::make_unique<core::TBoxList>();
        for (int f = 0; f < FullCardFramesPerCue && made.frames < freeBlocks; ++f, ++made.frames)
            cue->AddFrame(model.Clone());
        show::TCueProps props(*cue);
        props.SetUID(static_cast<uint16_t>(1000 + n));
        props.SetDate(45500.0);
        props.SetSizeX(100);
        props.SetSizeY(100);
        props.SetCompressionMode(show::CompressNever);
        props.SetEndMode(show::EndLoop);
        workspace.SetItem(n, std::move(cue));
        ++made.cues;
    }
    return made;
}

// Whether every cue put there went to the card.
inline bool AllCuesUploaded(const show::TWorkspace& workspace, const FullCardCues& made) {
    for (int n = 1; n <= made.cues; ++n) {
        if (workspace.NeedToUpload(n))
            return false;
    }
    return true;
}

// The figures of an upload that took `blocks` blocks: every frame filled its block, so all pages but page 0
// of each went to the card.
inline void ReportFullCardUpload(benchmark::State& state, const FullCardCues& made, int blocks, int pagesPerBlock,
                                 double seconds) {
    constexpr double BytesPerMb = 1024.0 * 1024.0;
    const double bytes = static_cast<double>(blocks) * show::CardBlockCapacity(pagesPerBlock);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cues"] = made.cues;
    state.counters["frames"] = made.frames;
    state.counters["blocks"] = blocks;
    state.counters["card_MB"] = bytes / BytesPerMb;
    state.counters["seconds"] = seconds;
    state.counters["MB_per_s"] = seconds > 0.0 ? bytes / BytesPerMb / seconds : 0.0;
}

} // namespace bench
