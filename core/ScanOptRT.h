#pragma once

// The scan optimiser: rebuilds a frame before output so that the galvanometer scanners can follow it,
// with dwell points where the beam switches on or off, repeated points at sharp corners and intermediate
// points along long lines. Bit 2 of a point's flag byte marks where it acts.

namespace core {

class TCadr;
class TScanOptions;
struct TPointRec;

// Point flag bits that steer the optimiser (bit 2, PointFlagLongMove, marks where it acts).
constexpr unsigned char ScanFlagCorner = 0x01;  // repeat a lit corner CornerRep times
constexpr unsigned char ScanFlagPlain = 0x02;   // no dwell where the beam switches here
constexpr unsigned char ScanFlagNoDwell = 0x08; // no dwell on the lit side of this segment

enum class ScanClose { Open, Close };
enum class ScanSpace { ThreeD, TwoD };

// Appends the segment from a to b: a itself count + 1 times, a's position in b's colour n times, then the
// points every step along the line (at most 200 steps) in b's colour; b itself is not appended. With
// suppress, the repetitions on a lit end are dropped. In the 2D space the length ignores Z and the new
// points lie at Z = 0. Appending stops silently when the frame is full.
void AddSegment(TCadr& frame, const TPointRec& a, const TPointRec& b, int count, int n, float step, bool suppress,
                bool sine, ScanSpace space);

// Rebuilds a frame whose points carry marks and whose FrameType allows it (0, 2 with the frame's own
// options, 3), then marks it final (FrameType 1). A frame without marks, or already final, is left alone.
// With Close, the frame ends with a blanked return to its start and is stretched to MinPoints.
void OptimizeScan(TCadr& frame, const TScanOptions& options, ScanClose close, ScanSpace space);

} // namespace core
