/*
 * Doubles are read and written as the raw bits of a little-endian 64-bit integer; ByteSum keeps
 * only the low byte of an unsigned sum.
 */
#include "platform/board/BoardBytes.h"

#include <bit>

namespace board {

double ReadLittleEndianDouble(std::span<const uint8_t> bytes, size_t offset) {
    return std::bit_cast<double>(ReadLittleEndian<uint64_t>(bytes, offset));
}

void WriteLittleEndianDouble(std::span<uint8_t> bytes, size_t offset, double value) {
    WriteLittleEndian<uint64_t>(bytes, offset, std::bit_cast<uint64_t>(value));
}

uint8_t ByteSum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    // Bytes 200 and 100 sum to 300, which gives 44.
    return static_cast<uint8_t>(sum);
}

} // namespace board
