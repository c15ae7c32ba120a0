#pragma once

// Decodes the system area from the raw pages of a card, by the layout alone, so that tests check what the
// program wrote rather than what it reads back.

#include <array>
#include <cstdint>
#include <vector>

#include "tests/show/FakeCard.h"

namespace showtest {

inline constexpr int InspectedCues = 432;

struct CardDirectoryEntry {
    bool present = false; // the marker 99
    bool erased = false;  // all five bytes 0xFF
    uint32_t value = 0;   // most significant byte first
};

struct CardSystemArea {
    // Header page.
    std::array<uint8_t, 9> randomCounts{};
    uint8_t byte9 = 0;
    uint8_t byte10 = 0;
    uint8_t byte11 = 0;
    uint8_t autoStartPage = 0;
    uint8_t autoStartCell = 0;
    uint8_t byte14 = 0;
    uint8_t byte15 = 0;
    std::array<uint8_t, InspectedCues> states{};
    bool headerTailErased = false; // bytes 448..527
    // Directory pages: 48 entries of 5 bytes, the rest of each page 0xFF.
    std::array<CardDirectoryEntry, InspectedCues> directory{};
    bool directoryGapsErased = false;
    // Info page.
    uint16_t formatWord = 0;
    double date = 0;
    double time = 0;
    bool infoTailErased = false;
    // Use marks.
    std::array<uint16_t, InspectedCues> uids{};
    std::array<double, InspectedCues> dates{};
    std::array<uint8_t, InspectedCues> spare{};
    // Block allocation table.
    std::vector<uint16_t> bat;
    // Pages of the two blocks that the system area does not use, all 0xFF.
    bool unusedPagesErased = false;
};

CardSystemArea InspectSystemArea(const FakeCard& card, int systemBlock, int allocationBlock);

} // namespace showtest
