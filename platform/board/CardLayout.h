#pragma once

// The card's contents as the program writes them: the system area (header page, cue directory, info page,
// use marks and block allocation table) and the cue blocks of frame records. The board reads the directory
// and the frame records to play cues; tests read everything through the views below.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/board/FlashCard.h"

namespace board {

// Cues: 9 pages of 48 cells.
inline constexpr int CuesPerPage = 48;
inline constexpr int CuePageCount = 9;
inline constexpr int CueCount = CuesPerPage * CuePageCount;

// System-information block.
inline constexpr uint32_t HeaderPage = 0;
inline constexpr uint32_t DirectoryFirstPage = 1;
inline constexpr uint32_t InfoPage = 10;
inline constexpr uint32_t UseMarkFirstPage = 16;
inline constexpr uint32_t UseMarkPageCount = 9;
inline constexpr size_t HeaderRandomCountsOffset = 0;
inline constexpr size_t HeaderAutoStartPageOffset = 12;
inline constexpr size_t HeaderAutoStartCellOffset = 13;
// Cue n's state byte is at 15 + n.
inline constexpr size_t HeaderStateOffset = 15;
inline constexpr size_t DirectoryEntrySize = 5;
inline constexpr uint8_t DirectoryMarker = 99;
// A directory value below this is a block number (its frame 0 at page 1, offset 0), else a card address.
inline constexpr uint32_t DirectoryBlockLimit = 8192;
inline constexpr uint16_t FormatWord = 107;

// Allocation block: pages 1..31 hold the block allocation table.
inline constexpr uint32_t BatFirstPage = 1;
inline constexpr uint32_t BatPageCount = 31;
inline constexpr size_t BatEntryCount = 8184;
inline constexpr uint16_t BatFree = 0xFFFF;
inline constexpr uint16_t BatSystem = 0xFFFE;

// Frame records.
inline constexpr size_t FrameHeaderSize = 18;
inline constexpr size_t CardPointSize = 6;
inline constexpr uint8_t FrameMarker = 251;
inline constexpr uint8_t FrameKind = 2;
inline constexpr uint8_t CompressedRateFlag = 0x80;
inline constexpr uint8_t FirstFrameTag = 1;
inline constexpr uint8_t CueEchoTag = 200;
inline constexpr uint8_t LaterFrameTag = 2;
inline constexpr uint8_t LastFrameFlag = 0x80;
inline constexpr uint32_t NoNextFrame = 0xFFFFFFFF;

// A linear card address counts only the data bytes of each page: (32 x block + page) x 512 + offset.
struct CardLocation {
    uint32_t block = 0;
    uint32_t page = 0;
    uint32_t offset = 0;
};
CardLocation LocateCardAddress(uint32_t address);
uint32_t CardAddress(uint32_t block, uint32_t page, uint32_t offset);

struct CardPoint {
    uint16_t x = 0; // 12 bits
    uint16_t y = 0; // 12 bits
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const CardPoint&) const = default;
};

struct CardFrame {
    uint32_t address = 0;
    uint8_t rateKpps = 0; // without the compressed flag
    bool compressed = false;
    std::array<uint8_t, 4> tags{};
    uint16_t index = 0; // without the last-frame flag
    bool last = false;
    uint16_t repeatCount = 0;
    uint32_t next = NoNextFrame;
    std::vector<CardPoint> points;
};

// Reads the frame record at a card address. Empty, with the reason in error, when the address is not a
// frame start, the record is not a frame, or its points run past the end of its block.
std::optional<CardFrame> ReadCardFrame(const FlashCard& card, uint32_t address, std::string* error = nullptr);

// A cue's frames in the order the board plays them, once each.
struct CueWalk {
    enum class End { LastFrame, Loop, BadFrame, NotOnCard };
    std::vector<CardFrame> frames;
    End end = End::NotOnCard;
    uint32_t loopTarget = NoNextFrame; // End::Loop: the address the chain returns to
    std::string error;                 // End::BadFrame
};
CueWalk WalkCueChain(const FlashCard& card, uint32_t firstFrameAddress);

// The block after the system-information block that the board and the program both use for the table.
std::optional<uint32_t> AllocationBlock(const FlashCard& card, uint32_t firstGoodBlock);

struct DirectoryEntry {
    bool present = false; // the marker 99
    uint32_t value = 0;
    uint32_t firstFrameAddress = 0;
};

struct SystemAreaView {
    uint32_t systemBlock = 0;
    std::optional<uint32_t> allocationBlock;
    std::array<uint8_t, CuePageCount> randomCounts{};
    uint8_t autoStartPage = 0;
    uint8_t autoStartCell = 0;
    std::array<uint8_t, CueCount> cueStates{}; // cue n at index n - 1
    std::array<DirectoryEntry, CueCount> directory{};
    uint16_t formatWord = 0;
    double date = 0;
    double time = 0;
    std::array<uint16_t, CueCount> useMarkUids{};
    std::array<double, CueCount> useMarkDates{};
    std::vector<uint16_t> bat; // empty without an allocation block
};
SystemAreaView DecodeSystemArea(const FlashCard& card, uint32_t firstGoodBlock);

// The directory entry of cue n (1..432), read from the card as it is now.
DirectoryEntry ReadDirectoryEntry(const FlashCard& card, uint32_t firstGoodBlock, int cue);

// Writes an empty system area as the program's format does: no cues, every block free, the system and
// allocation blocks marked. date and time are the program's day and time values of the write.
void FormatCard(FlashCard& card, uint32_t firstGoodBlock, double date, double time);

} // namespace board
