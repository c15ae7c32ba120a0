#pragma once

#include <array>
#include <cstdint>

namespace core {

// The scrambling table and head masks of stored frame records. Every record the program has ever written
// depends on these values: they are fixed once and must never change.
constexpr int FrameScrambleTableSize = 8192;
using TFrameScrambleTable = std::array<uint8_t, FrameScrambleTableSize>;

namespace detail {
constexpr TFrameScrambleTable MakeFrameScrambleTable() {
    TFrameScrambleTable table{};
    uint32_t state = 0x5A17C3E1u;
    for (auto& b : table) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return table;
}
} // namespace detail

inline constexpr TFrameScrambleTable FrameScrambleTable = detail::MakeFrameScrambleTable();
// M1..M5: table offset, key byte, constant 1, plain sum, scrambled sum.
inline constexpr std::array<uint16_t, 5> FrameHeadMasks = {0x9E37, 0x7F4A, 0x3C6E, 0xB5D1, 0x2A9F};

} // namespace core
