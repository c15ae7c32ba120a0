/*
 * Works out, from a cue's copied records, the output rate, the colour delay and whether the cue is
 * compressed, and turns a frame into what the laser draws. The rate and shift functions consult
 * IsCueCompressed, so a board with a small card halves the rate, the shift and the point count
 * together. PrepareFrameForOutput runs a fixed chain: scale, clip, optimise, clip again, correct
 * geometry, set colours, add dwell, halve points. QueueCueFrame strings these together for live
 * output on the board's direct feed. CueRecordsLock is shared with the writers of the cue records.
 */
#include "show/OutputPrepRT.h"

#include <algorithm>
#include <memory>

#include "core/CadrRT.h"
#include "core/GeometryRT.h"
#include "core/Numeric.h"
#include "core/ScanOptRT.h"
#include "core/ZoneRT.h"
#include "show/CuePropsRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"

namespace show {

namespace {

// Cards below this size play compressed cues in automatic mode.
constexpr int CompressBelowCardMB = 128;
// The frame box: coordinates outside it are clipped, and the final clip rectangle lies just outside it.
constexpr float BoxLimit = 32767.0f;
constexpr float ClipRectLimit = 32769.0f;
// Dwell at the start and end of a frame and the points of the return line.
constexpr int DwellStart = 4;
constexpr int DwellEnd = 4;
constexpr int ReturnPoints = 12;
constexpr uint8_t FullSize = 100;

} // namespace

// A function-local static, so every caller in the process gets the same mutex.
std::mutex& CueRecordsLock() {
    static std::mutex lock;
    return lock;
}

// Copies the header, the cue-properties record and the projection zone under the lock, so the
// three values come from one consistent moment.
TCueOutputRecords CueOutputRecords(core::TBoxList& cue) {
    std::lock_guard guard(CueRecordsLock());
    TCueOutputRecords records;
    records.Params = cue.Header();
    records.Props = cue.CueHeader;
    records.Zone = cue.GetProjZone();
    return records;
}

bool IsCueCompressed(const TCueOutputRecords& cue, const TQuoravelComm* board) {
    switch (TCuePropsView(cue.Props).CompressionMode()) {
    case CompressAlways:
        return true;
    case CompressNever:
        return false;
    case CompressAuto:
        if (board == nullptr || board->Offline())
            return false;
        // A failing size query counts as a large card, so the cue plays uncompressed.
        try {
            // An unknown card size (0) counts as a small card.
            return board->GetCardSizeMB() < CompressBelowCardMB;
        } catch (...) {
            return false;
        }
    default:
        // Other values are treated as the automatic mode's "no board" answer.
        return false;
    }
}

// Example: rate mode, projector default 20 K-PPS, cue rate 50 and factor 1 give 10. PPS mode with
// 25000 PPS gives 25. Results are clamped to 6..30.
int GetCueSampleRate(const TCueOutputRecords& cue, double factor, const TOutputSetup& setup) {
    const core::TFrameParams& params = cue.Params;
    double rate;
    if (params.ScanMode() == core::TFrameParams::ScanByRate)
        rate = factor * setup.Scanner.DefaultKPPS * params.ScanRate() / 100.0;
    else
        rate = factor * params.ScanPPS() / 1000.0;
    int r = std::clamp(core::SaturatingRound<int>(rate), CueMinKpps, CueMaxKpps);
    if (IsCueCompressed(cue, setup.Board))
        r = std::clamp((r / 2) & 0x7F, CueMinKpps, CueMaxKpps);
    return r;
}

// The rate used here is GetCueSampleRate's final value, so factor and compression already shape
// it.
int GetCueBlankingShift(const TCueOutputRecords& cue, double factor, const TOutputSetup& setup) {
    const int rate = GetCueSampleRate(cue, factor, setup);
    int shift;
    if (cue.Params.ScanMode() == core::TFrameParams::ScanByRate) {
        // A projector rate of 0 would divide by zero; such settings are treated as 1 K-PPS.
        const float quotient = static_cast<float>(rate) / static_cast<float>(std::max(setup.Scanner.DefaultKPPS, 1));
        // Example: rate 10, projector default 20 and colour shift 8 give a quotient of 0.5 and a
        // shift of 4.
        shift = core::SaturatingRound<int>(static_cast<double>(setup.Scanner.ColorShift * quotient));
    } else {
        shift = TCuePropsView(cue.Props).BlankingShift();
    }
    if (IsCueCompressed(cue, setup.Board))
        shift = core::SaturatingRound<int>(shift / 2.0);
    return shift;
}

void PrepareFrameForOutput(core::TCadr& frame, const TCueOutputRecords& cue, int zone, unsigned flags,
                           const TOutputSetup& setup) {
    const TCuePropsView props(cue.Props);
    const int sizeX = props.SizeX();
    const int sizeY = props.SizeY();
    // Example: a size of 50 in X halves every X coordinate. At 100 on both axes the frame is left
    // untouched.
    if (sizeX != FullSize || sizeY != FullSize)
        frame.ScalePoints(sizeX / 100.0f, sizeY / 100.0f, 1.0f);

    // The clip writes into a separate frame, which is copied back so the caller's frame object
    // stays the one that is processed.
    if (frame.IsOutOfRange()) {
        auto clipped = std::make_unique<core::TCadr>();
        core::ClipCadrToBox(frame, *clipped, -BoxLimit, BoxLimit, -BoxLimit, BoxLimit, -BoxLimit, BoxLimit);
        clipped->MarkLongMoves();
        clipped->CopyTo(frame);
    }

    frame.Header().SetFrameType(core::TFrameParams::FrameRaw);
    core::OptimizeScan(frame, cue.Params.ScanOptions(), core::ScanClose::Close, core::ScanSpace::TwoD);
    frame.ClipToRect(-ClipRectLimit, ClipRectLimit, -ClipRectLimit, ClipRectLimit, core::DarkFrame::Keep);

    // An empty frame skips correction, because the range 1..Count would be empty.
    if ((flags & PrepGeoCorrection) != 0 && frame.Count() > 0)
        core::ApplyGeoCorrection(frame, setup.Scanner.Zone(zone), 1, frame.Count());

    if ((flags & PrepColors) != 0) {
        const TScannerConfig& scanner = setup.Scanner;
        // With the cue's colour override set, its own maxima replace the projector's for the whole
        // frame.
        const bool own = props.ColorOverride();
        const int red = own ? props.MaxRed() : scanner.MaxR;
        const int green = own ? props.MaxGreen() : scanner.MaxG;
        const int blue = own ? props.MaxBlue() : scanner.MaxB;
        switch (scanner.ColorMode) {
        case ColorModeRGB:
            frame.ScaleColors(red, green, blue);
            break;
        case ColorModeRedGreen:
            // Red-green mode converts the colours first and then scales with blue at 0.
            frame.ConvertColors(2);
            frame.ScaleColors(red, green, 0);
            break;
        case ColorModeSingle:
            frame.ConvertColors(1);
            break;
        default:
            break;
        }
    }

    if ((flags & PrepDwell) != 0)
        frame.AddDwellAndReturn(DwellStart, DwellEnd, ReturnPoints);

    // Halving comes last, so it acts on the fully processed point list. PrepKeepPoints lets a
    // caller keep every point of a compressed cue.
    if ((flags & PrepKeepPoints) == 0 && IsCueCompressed(cue, setup.Board))
        frame.HalvePoints();
}

bool DirectFeedRunning(const TQuoravelComm* board) {
    return board != nullptr && !board->Offline() && board->IsDirectFeedActive();
}

bool QueueCueFrame(TQuoravelComm* board, const TScannerConfig& scanner, core::TCadr& frame,
                   const TCueOutputRecords& cue, int zone) {
    if (!DirectFeedRunning(board))
        return false;
    // The setup borrows scanner and board only for this call.
    const TOutputSetup setup{scanner, board};
    // No PrepDwell here, and compressed cues are halved.
    PrepareFrameForOutput(frame, cue, zone, PrepGeoCorrection | PrepColors, setup);
    board->QueueFrame(&frame, GetCueBlankingShift(cue, 1.0, setup), GetCueSampleRate(cue, 1.0, setup));
    return true;
}

} // namespace show
