#pragma once

// Helpers for the board's tests: a host that drives a board's USB personality directly, as the bus would,
// and a writer that lays cues out on a card by hand, byte by byte as the program's upload does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/board/SimulatedBoard.h"

namespace boardtest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline uint8_t Sum(const Bytes& bytes, size_t from = 0, size_t count = SIZE_MAX) {
    unsigned sum = 0;
    for (size_t i = from; i < bytes.size() && i - from < count; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// Drives a board on a stepped clock through its endpoints, without a bus.
class DirectHost {
public:
    explicit DirectHost(board::BoardSettings settings = {})
        : clock(board::BoardClock::Stepped()), board(board::SimulatedBoard::Create(std::move(settings), clock)) {}

    kernel::ISimulatedUsbDevice& Device() { return *board->UsbDevice(); }

    kernel::UsbResponse Write(const Bytes& bytes) { return Device().BulkOut(0x02, bytes); }

    void Send(const Bytes& bytes) {
        ASSERT_EQ(Write(bytes), kernel::UsbResponse::Ack) << "the board did not take the transfer";
    }

    // Everything queued on an IN endpoint, read the way the read threads do (packets of up to 64 bytes).
    Bytes ReadAll(uint8_t endpoint, size_t packet = 64) {
        Bytes all;
        for (;;) {
            Bytes buffer(packet);
            kernel::ULONG length = 0;
            if (Device().BulkIn(endpoint, buffer, length) != kernel::UsbResponse::Ack)
                return all;
            all.insert(all.end(), buffer.begin(), buffer.begin() + length);
        }
    }
    Bytes Replies() { return ReadAll(0x86); }
    Bytes Statuses() { return ReadAll(0x88); }

    Bytes Command(const Bytes& bytes) {
        Send(bytes);
        return Replies();
    }

    void Advance(std::chrono::nanoseconds step) { clock->Advance(step); }

    std::shared_ptr<board::BoardClock> clock;
    std::shared_ptr<board::SimulatedBoard> board;
};

// A cue block laid out as the upload writes it: frames from page 1 on, running straight through the
// 528-byte pages; the finished block goes onto the card page by page.
class CueBlockWriter {
public:
    static constexpr size_t PageSize = 528;
    static constexpr size_t BlockSize = PageSize * 32;

    explicit CueBlockWriter(uint32_t block) : m_block(block), m_bytes(BlockSize, 0xFF) {}

    struct Point {
        uint16_t x, y;
        uint8_t r, g, b;
    };

    // The linear card address of a position that counts spare bytes.
    uint32_t AddressOf(size_t position) const {
        return static_cast<uint32_t>((32 * m_block + position / PageSize) * 512 + position % PageSize);
    }
    uint32_t NextAddress() const { return AddressOf(m_position); }

    // Appends one frame record; returns its card address.
    uint32_t AddFrame(uint8_t rate, bool first, uint16_t cue, uint16_t index, bool last, uint16_t repeat, uint32_t next,
                      const std::vector<Point>& points) {
        const uint32_t address = NextAddress();
        Bytes record = {251,
                        2,
                        rate,
                        static_cast<uint8_t>(first ? 1 : 2),
                        static_cast<uint8_t>(first ? 200 : 201),
                        static_cast<uint8_t>(first ? cue >> 8 : 255),
                        static_cast<uint8_t>(first ? cue & 0xFF : 255),
                        255,
                        static_cast<uint8_t>(points.size() >> 8),
                        static_cast<uint8_t>(points.size()),
                        static_cast<uint8_t>((index >> 8) | (last ? 0x80 : 0)),
                        static_cast<uint8_t>(index),
                        static_cast<uint8_t>(repeat >> 8),
                        static_cast<uint8_t>(repeat),
                        static_cast<uint8_t>(next >> 24),
                        static_cast<uint8_t>(next >> 16),
                        static_cast<uint8_t>(next >> 8),
                        static_cast<uint8_t>(next)};
        for (const Point& p : points) {
            record.push_back(static_cast<uint8_t>(p.x));
            record.push_back(static_cast<uint8_t>(p.y));
            record.push_back(static_cast<uint8_t>((p.x >> 8) << 4 | (p.y >> 8)));
            record.push_back(p.r);
            record.push_back(p.g);
            record.push_back(p.b);
        }
        std::copy(record.begin(), record.end(), m_bytes.begin() + m_position);
        m_position += record.size();
        // A frame never starts in a page's spare bytes.
        if (m_position % PageSize >= 512)
            m_position += PageSize - m_position % PageSize;
        return address;
    }

    // Changes the next-frame address of the frame at address (for loops written after the fact).
    void Relink(uint32_t frameAddress, uint32_t next) {
        const uint32_t pageIndex = frameAddress / 512;
        const size_t position = (pageIndex % 32) * PageSize + frameAddress % 512 + 14;
        for (int i = 0; i < 4; ++i)
            m_bytes[position + i] = static_cast<uint8_t>(next >> (24 - 8 * i));
    }

    void WriteTo(board::FlashCard& card) const {
        for (uint32_t page = 0; page < 32; ++page) {
            board::CardPage bytes;
            std::copy_n(m_bytes.begin() + page * PageSize, PageSize, bytes.begin());
            card.WritePage(m_block, page, bytes);
        }
    }

private:
    uint32_t m_block;
    Bytes m_bytes;
    size_t m_position = PageSize; // page 1, offset 0
};

// Puts cue n into the directory of the system-information block with a directory value.
inline void SetDirectoryEntry(board::FlashCard& card, uint32_t systemBlock, int cue, uint32_t value) {
    const uint32_t page = 1 + static_cast<uint32_t>((cue - 1) / 48);
    board::CardPage bytes = card.ReadPage(systemBlock, page);
    const size_t offset = static_cast<size_t>((cue - 1) % 48) * 5;
    bytes[offset] = 99;
    for (int i = 0; i < 4; ++i)
        bytes[offset + 1 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    card.WritePage(systemBlock, page, bytes);
}

// Waits (real time, bounded) until another device than old sits on the port, as after a re-enumeration.
inline bool WaitForNewDevice(kernel::UsbBus& bus, kernel::ULONG port, kernel::PDEVICE_OBJECT old) {
    for (int i = 0; i < 5000; ++i) {
        if (bus.IsPlugged(port) && bus.PhysicalDeviceObject(port) != old)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

inline std::vector<CueBlockWriter::Point> Line(size_t count, uint8_t red = 255) {
    std::vector<CueBlockWriter::Point> points;
    for (size_t i = 0; i < count; ++i)
        points.push_back({static_cast<uint16_t>(100 + i), static_cast<uint16_t>(4000 - i), red, 0, 0});
    return points;
}

} // namespace boardtest
