#pragma once

// Bounds-checked reading and writing of fixed-width fields in a byte buffer, with the byte order named at
// every call. The card's frame records and directory are big-endian; the program's own tables in the
// system area are little-endian.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace board {

template <typename T> T ReadBigEndian(std::span<const uint8_t> bytes, size_t offset) {
    assert(offset + sizeof(T) <= bytes.size() && "field lies outside the buffer");
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | bytes[offset + i]);
    return value;
}

template <typename T> T ReadLittleEndian(std::span<const uint8_t> bytes, size_t offset) {
    assert(offset + sizeof(T) <= bytes.size() && "field lies outside the buffer");
    T value = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>((value << 8) | bytes[offset + i]);
    return value;
}

template <typename T> void WriteBigEndian(std::span<uint8_t> bytes, size_t offset, T value) {
    assert(offset + sizeof(T) <= bytes.size() && "field lies outside the buffer");
    for (size_t i = sizeof(T); i-- > 0;) {
        bytes[offset + i] = static_cast<uint8_t>(value);
        value = static_cast<T>(value >> 8);
    }
}

template <typename T> void WriteLittleEndian(std::span<uint8_t> bytes, size_t offset, T value) {
    assert(offset + sizeof(T) <= bytes.size() && "field lies outside the buffer");
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value);
        value = static_cast<T>(value >> 8);
    }
}

// An IEEE double stored as its eight bytes, little-endian (the program's date and time fields).
double ReadLittleEndianDouble(std::span<const uint8_t> bytes, size_t offset);
void WriteLittleEndianDouble(std::span<uint8_t> bytes, size_t offset, double value);

// The low byte of the sum of the bytes: the check the board sends with pages and the information block.
uint8_t ByteSum(std::span<const uint8_t> bytes);

} // namespace board
