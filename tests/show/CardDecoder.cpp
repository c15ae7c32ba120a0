/*
 * Decodes a card's system area from the fake card's raw pages. From the system block it reads the
 * header page, the nine directory pages, the info page and nine pages of use marks; from the
 * allocation block it reads 31 pages of the block allocation table. Multi-byte fields are copied
 * byte for byte in host order, except directory values, which are built most significant byte
 * first. The erased flags record whether the bytes no field covers hold 0xFF.
 */
#include "tests/show/CardDecoder.h"

#include <algorithm>
#include <cstring>

namespace showtest {

namespace {

constexpr size_t PageSize = show::CardPageSize;

// memcpy rather than a cast, so fields at odd offsets such as the double at info+2 can be read.
template <typename T> T LE(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

bool AllErased(const uint8_t* from, const uint8_t* to) {
    return std::all_of(from, to, [](uint8_t b) { return b == 0xFF; });
}

// Joins consecutive pages of one block so that fields crossing a page boundary are read by one
// flat offset.
std::vector<uint8_t> Pages(const FakeCard& card, int block, int first, int count) {
    std::vector<uint8_t> bytes;
    for (int page = first; page < first + count; ++page) {
        const FakeCard::TPage& p = card.Page(block, page);
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    return bytes;
}

} // namespace

CardSystemArea InspectSystemArea(const FakeCard& card, int systemBlock, int allocationBlock) {
    CardSystemArea area;

    const FakeCard::TPage& header = card.Page(systemBlock, 0);
    std::copy_n(header.begin(), 9, area.randomCounts.begin());
    area.byte9 = header[9];
    area.byte10 = header[10];
    area.byte11 = header[11];
    area.autoStartPage = header[12];
    area.autoStartCell = header[13];
    area.byte14 = header[14];
    area.byte15 = header[15];
    std::copy_n(header.begin() + 16, InspectedCues, area.states.begin());
    // The states end at byte 16+432=448, so the tail checked is 448 up to the page end.
    area.headerTailErased = AllErased(header.data() + 16 + InspectedCues, header.data() + PageSize);

    area.directoryGapsErased = true;
    for (int page = 0; page < 9; ++page) {
        const FakeCard::TPage& p = card.Page(systemBlock, 1 + page);
        for (int cell = 0; cell < 48; ++cell) {
            const uint8_t* e = p.data() + cell * 5;
            // Nine pages of 48 cells fill all 432 entries: page 8, cell 47 is entry 431.
            CardDirectoryEntry& entry = area.directory[static_cast<size_t>(page * 48 + cell)];
            entry.present = e[0] == 99;
            entry.erased = AllErased(e, e + 5);
            entry.value = uint32_t{e[1]} << 24 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 8 | e[4];
        }
        area.directoryGapsErased = area.directoryGapsErased && AllErased(p.data() + 48 * 5, p.data() + PageSize);
    }

    const FakeCard::TPage& info = card.Page(systemBlock, 10);
    area.formatWord = LE<uint16_t>(info.data());
    area.date = LE<double>(info.data() + 2);
    area.time = LE<double>(info.data() + 10);
    area.infoTailErased = AllErased(info.data() + 18, info.data() + PageSize);

    // Flat layout: uids at 2*i (bytes 0..863), dates from 864 at 8*i (up to 4320), spare bytes
    // from 4320.
    const std::vector<uint8_t> marks = Pages(card, systemBlock, 16, 9);
    for (int i = 0; i < InspectedCues; ++i) {
        area.uids[static_cast<size_t>(i)] = LE<uint16_t>(marks.data() + 2 * i);
        area.dates[static_cast<size_t>(i)] = LE<double>(marks.data() + 2 * InspectedCues + 8 * i);
        area.spare[static_cast<size_t>(i)] = marks[static_cast<size_t>(10 * InspectedCues + i)];
    }

    const std::vector<uint8_t> bat = Pages(card, allocationBlock, 1, 31);
    // The i+1 bound drops a trailing odd byte.
    for (size_t i = 0; i + 1 < bat.size(); i += 2)
        area.bat.push_back(LE<uint16_t>(bat.data() + i));

    area.unusedPagesErased = true;
    // Pages 0..10 and 16..24 hold the fields read above; these are the rest of the block.
    for (int page : {11, 12, 13, 14, 15, 25, 26, 27, 28, 29, 30, 31}) {
        const FakeCard::TPage& p = card.Page(systemBlock, page);
        area.unusedPagesErased = area.unusedPagesErased && AllErased(p.data(), p.data() + PageSize);
    }
    const FakeCard::TPage& p0 = card.Page(allocationBlock, 0);
    area.unusedPagesErased = area.unusedPagesErased && AllErased(p0.data(), p0.data() + PageSize);
    return area;
}

} // namespace showtest
