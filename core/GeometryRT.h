#pragma once

// Frame-wide geometry: reordering the lit runs of an editor point list so that the blank jumps between
// them are short, and clipping a frame to an axis-aligned box.

namespace core {

class TCadr;
class TPointList;

// The most run ends OptimizeSegmentOrder keeps track of (two per run).
constexpr int MaxSegmentEnds = 8192;

// Leaves one blank point before each run, then visits the runs greedily from run 0, each next run from
// its nearer end (reversed when entered from its last point). False, with the list unchanged, when the
// list has more runs than MaxSegmentEnds / 2.
bool OptimizeSegmentOrder(TPointList& list);

// The parts of source inside the box, written to dest (cleared, with source's frame parameters): parts
// outside become blanked moves and every visible segment that leaves or enters the box ends on its face.
void ClipCadrToBox(const TCadr& source, TCadr& dest, float xmin, float xmax, float ymin, float ymax, float zmin,
                   float zmax);

} // namespace core
