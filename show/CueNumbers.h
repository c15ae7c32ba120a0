#pragma once

// Cue numbering of the show: 9 pages of 48 cells, cue n (1..432) on page (n - 1) / 48 + 1, cell
// (n - 1) % 48 + 1.

namespace show {

inline constexpr int CuesPerPage = 48;
inline constexpr int CuePageCount = 9;
inline constexpr int CueCount = CuesPerPage * CuePageCount;

constexpr bool IsCueNumber(int n) {
    return n >= 1 && n <= CueCount;
}
constexpr int CuePageOf(int n) {
    return (n - 1) / CuesPerPage + 1;
}
constexpr int CueCellOf(int n) {
    return (n - 1) % CuesPerPage + 1;
}

} // namespace show
