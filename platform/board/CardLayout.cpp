/*
 * Reads and writes the card's contents in the layout the header describes, on top of FlashCard
 * page and block access. Frame records are found by linear card address, turned into a block, page
 * and offset, and read field by field; WalkCueChain follows their next addresses from a directory
 * entry. DecodeSystemArea gathers the header, directory, info page, use marks and allocation table
 * into one view, and FormatCard writes the empty form of the same areas. Every function takes the
 * system block as firstGoodBlock, and the allocation block is always the next block after it that
 * CheckBlock accepts.
 */
#include "platform/board/CardLayout.h"

#include <algorithm>
#include <set>

#include "platform/board/BoardBytes.h"

namespace board {

namespace {

constexpr size_t InfoFormatOffset = 0;
constexpr size_t InfoDateOffset = 2;
constexpr size_t InfoTimeOffset = 10;
// Each cue has one state byte in the header, so cue n's byte sits at HeaderStateOffset + n.
constexpr size_t HeaderStateCount = CueCount;
// The use-mark area holds a 2-byte id per cue, then an 8-byte date per cue, then a 1-byte field
// per cue that DecodeSystemArea does not read.
constexpr size_t UseMarkDatesOffset = CueCount * 2;
constexpr size_t UseMarkBytes = CueCount * (2 + 8 + 1);

// Concatenates whole pages, spare bytes included, so a field's byte offset runs straight across
// page boundaries.
std::vector<uint8_t> ReadPages(const FlashCard& card, uint32_t block, uint32_t firstPage, uint32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(count * CardPageSize);
    for (uint32_t page = firstPage; page < firstPage + count; ++page) {
        const CardPage one = card.ReadPage(block, page);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// A last partial page is padded with 0xFF, the erased value, so a short table leaves the rest of
// its page erased.
void WritePages(FlashCard& card, uint32_t block, uint32_t firstPage, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size(); done += CardPageSize) {
        CardPage page;
        page.fill(0xFF);
        std::copy_n(bytes.begin() + done, std::min(CardPageSize, bytes.size() - done), page.begin());
        card.WritePage(block, firstPage + static_cast<uint32_t>(done / CardPageSize), page);
    }
}

// A small value is a block number whose first frame starts at page 1, offset 0; a larger one is
// already a card address.
uint32_t DirectoryValueToAddress(uint32_t value) {
    return value < DirectoryBlockLimit ? CardAddress(value, 1, 0) : value;
}

} // namespace

// With the 512 data bytes per page and 32 pages per block that the layout header states, address
// 17000 is page index 33, so block 1, page 1, offset 104.
CardLocation LocateCardAddress(uint32_t address) {
    const uint32_t pageIndex = address / CardPageDataSize;
    return {pageIndex / CardPagesPerBlock, pageIndex % CardPagesPerBlock,
            static_cast<uint32_t>(address % CardPageDataSize)};
}

uint32_t CardAddress(uint32_t block, uint32_t page, uint32_t offset) {
    return (CardPagesPerBlock * block + page) * static_cast<uint32_t>(CardPageDataSize) + offset;
}

std::optional<CardFrame> ReadCardFrame(const FlashCard& card, uint32_t address, std::string* error) {
    auto fail = [error](const char* why) -> std::optional<CardFrame> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const CardLocation at = LocateCardAddress(address);
    if (at.block >= card.BlockCount())
        return fail("the address lies outside the card");
    // The address counts only data bytes, but inside a block pages are CardPageSize apart, so the
    // byte position is rebuilt from the page number.
    const size_t position = at.page * CardPageSize + at.offset;
    // A frame record must sit wholly inside one block; a header or points that would cross into
    // the next block are refused.
    if (position + FrameHeaderSize > CardBlockSize)
        return fail("the frame header runs past the end of its block");
    std::array<uint8_t, FrameHeaderSize> header;
    card.ReadBlockBytes(at.block, position, header);
    if (header[0] != FrameMarker || header[1] != FrameKind)
        return fail("no frame record at the address");

    CardFrame frame;
    frame.address = address;
    // The top bit of the rate byte is the compressed flag, so rates run 1..127 and 0 is refused
    // below.
    frame.rateKpps = header[2] & ~CompressedRateFlag;
    frame.compressed = (header[2] & CompressedRateFlag) != 0;
    if (frame.rateKpps == 0)
        return fail("the frame has a rate of 0");
    std::copy_n(header.begin() + 3, 4, frame.tags.begin());
    const auto pointCount = ReadBigEndian<uint16_t>(header, 8);
    // Byte 10 carries the last-frame flag in its top bit and also the high byte of the 15-bit
    // index.
    frame.last = (header[10] & LastFrameFlag) != 0;
    frame.index = static_cast<uint16_t>(ReadBigEndian<uint16_t>(header, 10) & 0x7FFF);
    frame.repeatCount = ReadBigEndian<uint16_t>(header, 12);
    frame.next = ReadBigEndian<uint32_t>(header, 14);

    const size_t pointsBytes = size_t{pointCount} * CardPointSize;
    if (position + FrameHeaderSize + pointsBytes > CardBlockSize)
        return fail("the frame's points run past the end of its block");
    std::vector<uint8_t> raw(pointsBytes);
    card.ReadBlockBytes(at.block, position + FrameHeaderSize, raw);
    frame.points.resize(pointCount);
    for (size_t i = 0; i < pointCount; ++i) {
        // Each point packs two 12-bit coordinates in three bytes: bytes 0x34, 0x78, 0x12 give x
        // 0x134 and y 0x278, then red, green and blue.
        const uint8_t* p = raw.data() + i * CardPointSize;
        frame.points[i] = {static_cast<uint16_t>(p[0] | (p[2] >> 4) << 8),
                           static_cast<uint16_t>(p[1] | (p[2] & 0x0F) << 8), p[3], p[4], p[5]};
    }
    return frame;
}

CueWalk WalkCueChain(const FlashCard& card, uint32_t firstFrameAddress) {
    CueWalk walk;
    std::set<uint32_t> seen;
    uint32_t address = firstFrameAddress;
    for (;;) {
        // A revisited address ends the walk as a loop, so a chain that points back on itself stops
        // after every frame is read once.
        if (!seen.insert(address).second) {
            walk.end = CueWalk::End::Loop;
            walk.loopTarget = address;
            return walk;
        }
        std::string error;
        auto frame = ReadCardFrame(card, address, &error);
        // The frames read before the bad one stay in walk.frames.
        if (!frame) {
            walk.end = CueWalk::End::BadFrame;
            walk.error = error;
            return walk;
        }
        const uint32_t next = frame->next;
        walk.frames.push_back(std::move(*frame));
        if (next == NoNextFrame) {
            walk.end = CueWalk::End::LastFrame;
            return walk;
        }
        address = next;
    }
}

std::optional<uint32_t> AllocationBlock(const FlashCard& card, uint32_t firstGoodBlock) {
    // Blocks that CheckBlock rejects are passed over; when none is left after the system block
    // there is no allocation block.
    for (uint32_t block = firstGoodBlock + 1; block < card.BlockCount(); ++block) {
        if (card.CheckBlock(block))
            return block;
    }
    return std::nullopt;
}

DirectoryEntry ReadDirectoryEntry(const FlashCard& card, uint32_t firstGoodBlock, int cue) {
    DirectoryEntry entry;
    // A cue number outside 1..CueCount gives an entry that is not present, with value 0.
    if (cue < 1 || cue > CueCount)
        return entry;
    const CardPage page =
        card.ReadPage(firstGoodBlock, DirectoryFirstPage + static_cast<uint32_t>((cue - 1) / CuesPerPage));
    // Each directory page holds 48 five-byte entries: cue 50 is on page 2 at offset 5.
    const size_t offset = static_cast<size_t>((cue - 1) % CuesPerPage) * DirectoryEntrySize;
    entry.present = page[offset] == DirectoryMarker;
    // The value is decoded even when the marker is absent, so callers must check present.
    entry.value = ReadBigEndian<uint32_t>(page, offset + 1);
    entry.firstFrameAddress = DirectoryValueToAddress(entry.value);
    return entry;
}

SystemAreaView DecodeSystemArea(const FlashCard& card, uint32_t firstGoodBlock) {
    SystemAreaView view;
    view.systemBlock = firstGoodBlock;
    view.allocationBlock = AllocationBlock(card, firstGoodBlock);

    const CardPage header = card.ReadPage(firstGoodBlock, HeaderPage);
    std::copy_n(header.begin() + HeaderRandomCountsOffset, CuePageCount, view.randomCounts.begin());
    view.autoStartPage = header[HeaderAutoStartPageOffset];
    view.autoStartCell = header[HeaderAutoStartCellOffset];
    std::copy_n(header.begin() + HeaderStateOffset + 1, HeaderStateCount, view.cueStates.begin());

    for (int cue = 1; cue <= CueCount; ++cue)
        view.directory[cue - 1] = ReadDirectoryEntry(card, firstGoodBlock, cue);

    const CardPage info = card.ReadPage(firstGoodBlock, InfoPage);
    view.formatWord = ReadLittleEndian<uint16_t>(info, InfoFormatOffset);
    view.date = ReadLittleEndianDouble(info, InfoDateOffset);
    view.time = ReadLittleEndianDouble(info, InfoTimeOffset);

    const std::vector<uint8_t> marks = ReadPages(card, firstGoodBlock, UseMarkFirstPage, UseMarkPageCount);
    for (size_t i = 0; i < CueCount; ++i) {
        view.useMarkUids[i] = ReadLittleEndian<uint16_t>(marks, i * 2);
        view.useMarkDates[i] = ReadLittleEndianDouble(marks, UseMarkDatesOffset + i * 8);
    }

    // Without an allocation block bat stays empty rather than being read from some other block.
    if (view.allocationBlock) {
        const std::vector<uint8_t> table = ReadPages(card, *view.allocationBlock, BatFirstPage, BatPageCount);
        view.bat.resize(BatEntryCount);
        for (size_t i = 0; i < BatEntryCount; ++i)
            view.bat[i] = ReadLittleEndian<uint16_t>(table, i * 2);
    }
    return view;
}

void FormatCard(FlashCard& card, uint32_t firstGoodBlock, double date, double time) {
    // The allocation block is located before anything is erased, and the same block number is used
    // for both the erase and the table.
    const auto allocation = AllocationBlock(card, firstGoodBlock);
    card.Erase(firstGoodBlock);
    if (allocation)
        card.Erase(*allocation);

    CardPage header;
    header.fill(0xFF);
    // The random counts of the nine cue pages and the byte after them start at 0; the rest of the
    // header stays 0xFF.
    std::fill_n(header.begin(), 10, 0);
    header[HeaderAutoStartPageOffset] = 0;
    header[HeaderAutoStartCellOffset] = 0;
    std::fill_n(header.begin() + HeaderStateOffset + 1, HeaderStateCount, 0);
    card.WritePage(firstGoodBlock, HeaderPage, header);

    CardPage info;
    info.fill(0xFF);
    WriteLittleEndian<uint16_t>(info, InfoFormatOffset, FormatWord);
    WriteLittleEndianDouble(info, InfoDateOffset, date);
    WriteLittleEndianDouble(info, InfoTimeOffset, time);
    card.WritePage(firstGoodBlock, InfoPage, info);

    // The directory and the use marks stay erased: 0xFF is "no cue" in both.
    static_assert(UseMarkBytes <= UseMarkPageCount * CardPageSize);

    if (allocation) {
        std::vector<uint8_t> table(BatPageCount * CardPageSize, 0xFF);
        // Blocks before the system block are marked 0, the system and allocation blocks BatSystem,
        // and every other entry keeps 0xFF, which is BatFree; blocks at or past BatEntryCount have
        // no entry.
        for (uint32_t block = 0; block < firstGoodBlock && block < BatEntryCount; ++block)
            WriteLittleEndian<uint16_t>(table, block * 2, 0);
        if (firstGoodBlock < BatEntryCount)
            WriteLittleEndian<uint16_t>(table, size_t{firstGoodBlock} * 2, BatSystem);
        if (*allocation < BatEntryCount)
            WriteLittleEndian<uint16_t>(table, size_t{*allocation} * 2, BatSystem);
        WritePages(card, *allocation, BatFirstPage, table);
    }
}

} // namespace board
