/*
 * Keeps a NAND-like card in memory for the card code under test: a vector of pages, PagesPerBlock
 * to a block, each starting erased at 0xFF. Each command is first logged to Commands. Then any
 * failure armed by Fail for that command and page is returned. Only after that is the address
 * checked and the page read, ANDed or erased. Armed failures count down per key, and the card
 * answers normally once they run out.
 */
#include "tests/show/FakeCard.h"

#include <algorithm>

namespace showtest {

FakeCard::FakeCard(int blocks, int firstGood, int firstUsable)
    : m_blocks(blocks), m_firstGood(firstGood), m_firstUsable(firstUsable),
      m_pages(static_cast<size_t>(blocks) * PagesPerBlock) {
    for (TPage& page : m_pages)
        page.fill(0xFF);
}

size_t FakeCard::Index(int block, int page) const {
    return static_cast<size_t>(block) * PagesPerBlock + static_cast<size_t>(page);
}

bool FakeCard::Valid(int block, int page) const {
    return block >= 0 && block < m_blocks && page >= 0 && page < PagesPerBlock;
}

void FakeCard::Fail(Op op, int block, int page, int result, int times) {
    // An erase is keyed on page 0, matching the lookup in EraseBlock. A second Fail on the same
    // key replaces the first one, count included.
    m_failures[{op, block, op == Op::Erase ? 0 : page}] = {result, times};
}

int FakeCard::Injected(Op op, int block, int page) {
    auto it = m_failures.find({op, block, page});
    if (it == m_failures.end() || it->second.second == 0)
        return show::CardDone;
    --it->second.second;
    return it->second.first;
}

int FakeCard::ReadPage(int block, int page, uint8_t* buffer) {
    m_commands.push_back("R " + std::to_string(block) + "/" + std::to_string(page));
    if (const int result = Injected(Op::Read, block, page)) {
        std::fill_n(buffer, show::CardPageSize, uint8_t{0xA5}); // what a failed read leaves is not data
        return result;
    }
    if (!Valid(block, page))
        return show::CardError;
    const TPage& p = Page(block, page);
    std::copy(p.begin(), p.end(), buffer);
    return show::CardDone;
}

int FakeCard::ASWritePage(int block, int page, const uint8_t* data) {
    m_commands.push_back("W " + std::to_string(block) + "/" + std::to_string(page));
    if (const int result = Injected(Op::Write, block, page))
        return result;
    if (!Valid(block, page))
        return show::CardError;
    TPage& p = Page(block, page);
    // Programming can only clear bits: a page byte of 0xF0 written with 0x3C becomes 0x30, and
    // only EraseBlock sets bits back to 1.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] &= data[i];
    return show::CardDone;
}

int FakeCard::EraseBlock(int block, const show::CardProgress&) {
    m_commands.push_back("E " + std::to_string(block));
    if (const int result = Injected(Op::Erase, block, 0))
        return result;
    if (!Valid(block, 0))
        return show::CardError;
    for (int page = 0; page < PagesPerBlock; ++page)
        Page(block, page).fill(0xFF);
    return show::CardDone;
}

} // namespace showtest
