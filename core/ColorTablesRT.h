#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace core {

class TBoxEx;

// ---- Colour tables: 7220 colour words each, one period over entries 0..7199.
constexpr int ColorTableEntries = 7220;
constexpr int ColorTableCount = 22;
using TColorTable = std::array<uint32_t, ColorTableEntries>;
// Eight colour codes; each covers 900 entries of a table.
using TColorDescriptor = std::array<int16_t, 8>;

// The colour (red lowest) of a descriptor code.
uint32_t ColorOfCode(int16_t code);
void BuildPaletteColorTable(TColorTable& table, const TColorDescriptor& descriptor);
// Builds the 22 built-in tables (part of the frame unit's start-up).
void BuildColorTables();
// Built-in table t, 0..21.
const TColorTable& BuiltInColorTable(int t);

// ---- Test patterns: the figures the projector windows show while the projector is adjusted.
constexpr int TestPatternCount = 40;

// One point of a test-pattern table: colour flags bit 0 red, bit 1 green, bit 2 blue (full intensity);
// no bit set is a blanked point.
struct TPatternRec {
    int16_t X = 0;
    int16_t Y = 0;
    uint8_t ColorFlags = 0;
};
constexpr uint8_t PatternRed = 1, PatternGreen = 2, PatternBlue = 4, PatternWhite = 7;

int TestPatternPointCount(int index);
// The table of test pattern index (0..39).
std::vector<TPatternRec> TestPatternTable(int index);
// Clears the list and appends the 40 test-pattern frames in table order, each final (FrameType 1).
void BuildTestPatterns(std::vector<std::unique_ptr<TBoxEx>>& list);

// ---- Pattern frames: the colour figures of the projector settings window.
constexpr int PatternFrameCount = 11;

struct TPatternFrameRec {
    int16_t X = 0;
    int16_t Y = 0;
    uint32_t Color = 0;
};

std::vector<TPatternFrameRec> PatternFrameTable(int index);
// Clears the list and appends the 11 pattern frames, each final (FrameType 1).
void BuildPatternFrames(std::vector<std::unique_ptr<TBoxEx>>& list);

} // namespace core
