// The card's system area as the board's page replies bring it: the first bytes give the card's geometry,
// the rest are the pages in the order they are asked for; past them the card reads as erased, or, with the
// top bit of the third word, stops answering. Whatever the card holds, the image and every
// question about it stay within the card.
#include "show/CardAccess.h"
#include "show/SysAreaRT.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int MaxBlocks = show::TSystemArea::BatEntryCount + 64;

class ReplayCard final : public show::ICardAccess {
public:
    ReplayCard(const uint8_t* data, size_t size) : m_data(data), m_size(size) {
        m_firstGood = Take16() % MaxBlocks;
        m_firstUsable = Take16() % MaxBlocks;
        const int word = Take16();
        m_failPastInput = (word & 0x8000) != 0;
        m_usable = (word & 0x7FFF) % MaxBlocks;
    }
    int ReadPage(int, int, uint8_t* buffer) override {
        if (m_at >= m_size && m_failPastInput)
            return 1; // the board stopped answering
        const size_t n = std::min(show::CardPageSize, m_size - m_at);
        std::memset(buffer, 0xFF, show::CardPageSize);
        if (n > 0)
            std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return 0;
    }
    int ASWritePage(int, int, const uint8_t*) override { return 0; }
    int EraseBlock(int, const show::CardProgress&) override { return 0; }
    int FirstGoodBlock() const override { return m_firstGood; }
    int FirstUsableBlock() const override { return m_firstUsable; }
    int GetUsableBlockCount() const override { return m_usable; }

private:
    int Take16() {
        int value = 0;
        for (int i = 0; i < 2 && m_at < m_size; ++i)
            value = value << 8 | m_data[m_at++];
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    int m_firstGood = 0;
    int m_firstUsable = 0;
    int m_usable = 0;
    bool m_failPastInput = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReplayCard card(data, size);
    show::TSystemArea area;
    area.SetCard(&card);
    area.ReadSysInfo();
    int blocksToEnd = 0;
    area.FindFreeBlock(&blocksToEnd);
    area.CountFreeBlocks();
    for (int n = 0; n <= show::CueCount + 1; ++n) {
        area.CountCueBlocks(n);
        area.CueUID(n);
        area.CueDate(n);
        area.DirectoryPresent(n);
        area.DirectoryValue(n);
        area.CueStateByte(n);
    }
    area.InfoDate();
    area.InfoTime();
    area.BuildCueTable();
    return 0;
}
