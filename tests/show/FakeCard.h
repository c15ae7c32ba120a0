#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "show/CardAccess.h"

namespace showtest {

// A memory card behind the board commands: 528-byte pages, programming ANDs into a page as NAND does,
// erasing sets a block to 0xFF. Failures are injected per command and page.
class FakeCard final : public show::ICardAccess {
public:
    static constexpr int PagesPerBlock = 32;
    using TPage = std::array<uint8_t, show::CardPageSize>;
    enum class Op { Read, Write, Erase };

    FakeCard(int blocks, int firstGood, int firstUsable);

    int ReadPage(int block, int page, uint8_t* buffer) override;
    int ASWritePage(int block, int page, const uint8_t* data) override;
    int EraseBlock(int block, const show::CardProgress& progress) override;
    int FirstGoodBlock() const override { return m_firstGood; }
    int FirstUsableBlock() const override { return m_firstUsable; }
    int GetUsableBlockCount() const override { return m_blocks; }

    // The next `times` calls of op on (block, page) give result (an erase ignores the page).
    void Fail(Op op, int block, int page, int result, int times = 1);
    TPage& Page(int block, int page) { return m_pages[Index(block, page)]; }
    const TPage& Page(int block, int page) const { return m_pages[Index(block, page)]; }
    // Every command in order, as "R 1/3", "W 1/0", "E 2".
    const std::vector<std::string>& Commands() const { return m_commands; }

private:
    size_t Index(int block, int page) const;
    bool Valid(int block, int page) const;
    int Injected(Op op, int block, int page);

    int m_blocks;
    int m_firstGood;
    int m_firstUsable;
    std::vector<TPage> m_pages;
    std::map<std::tuple<Op, int, int>, std::pair<int, int>> m_failures; // result, times left
    std::vector<std::string> m_commands;
};

} // namespace showtest
