#pragma once

namespace core {
class TCadr;
}

namespace editors {

// The frame between start (t = 0) and finish (t = 1): points paired by index, the shorter frame's points
// spread over the longer one's; positions and colours interpolated, the long-move mark kept when either
// point of a pair has it. The result takes the start's parameter header.
void MorphCadrs(const core::TCadr& start, const core::TCadr& finish, core::TCadr& result, float t);

} // namespace editors
