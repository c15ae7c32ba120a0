#pragma once

// Cue output preparation: the rate, the blanking shift, the compression and the processed frame that every
// output path (the card upload, PC playback, the live output of the editors) takes from a cue, so that the
// card and the PC stream show a cue alike.

#include <cstdint>
#include <mutex>

#include "core/FrameListRT.h"
#include "core/FrameParams.h"

namespace core {
class TCadr;
}

namespace show {

class TQuoravelComm;
class TScannerConfig;

// What a cue is prepared for: the projector settings and the board connected (nullptr: none).
struct TOutputSetup {
    const TScannerConfig& Scanner;
    const TQuoravelComm* Board = nullptr;
};

// The two records of a cue that output preparation reads: its frame parameter header and its
// cue-properties record. Taken as a copy, since the cue properties dialog writes them while a cue plays.
struct TCueOutputRecords {
    core::TFrameParams Params;
    core::TBoxList::TCueHeader Props{};
    // The cue's projection zone, 0..3, as the frame list gives it (its stored zone clamped to the last zone).
    // Playback, the upload and the cue grid's state all take a cue's zone from there, so that a zone out of
    // range in a file is the same zone on the PC, on the card and in the grid.
    int Zone = 0;
};

// Held by whoever writes a cue's two records while it may be played, and by CueOutputRecords.
std::mutex& CueRecordsLock();
// A copy of the cue's records, taken under CueRecordsLock.
TCueOutputRecords CueOutputRecords(core::TBoxList& cue);

// PrepareFrameForOutput flags.
enum OutputPrepFlags : unsigned {
    PrepGeoCorrection = 1, // the projector zone's geometric correction
    PrepColors = 2,        // colour maxima and colour mode
    PrepDwell = 4,         // dwell points and a return at the end
    PrepKeepPoints = 8,    // no halving of compressed cues
};

inline constexpr int CueMinKpps = 6;
inline constexpr int CueMaxKpps = 30;

// Compression mode 1: yes, 2: no; automatic: yes when a board is online with a card below 128 MB.
bool IsCueCompressed(const TCueOutputRecords& cue, const TQuoravelComm* board);
// The output rate in K-PPS (6..30); factor scales the cue's own rate (1 for plain output).
int GetCueSampleRate(const TCueOutputRecords& cue, double factor, const TOutputSetup& setup);
// The colour delay in points.
int GetCueBlankingShift(const TCueOutputRecords& cue, double factor, const TOutputSetup& setup);
// Turns the frame, in place, into the form in which the laser draws it (zone 0..3).
void PrepareFrameForOutput(core::TCadr& frame, const TCueOutputRecords& cue, int zone, unsigned flags,
                           const TOutputSetup& setup);

// The board is online and direct feed runs on it: only then does a frame go out live.
bool DirectFeedRunning(const TQuoravelComm* board);
// The live output of a cue's frame (the editors, the dialogs that show a cue while they edit): prepares the
// frame, in place, for zone with the zone's correction and the colour scaling, and queues it on the board's
// direct feed at the cue's blanking shift and sample rate. Nothing (false) unless direct feed runs.
bool QueueCueFrame(TQuoravelComm* board, const TScannerConfig& scanner, core::TCadr& frame,
                   const TCueOutputRecords& cue, int zone);

} // namespace show
