#pragma once

// The board's memory card: NAND flash of 528-byte pages (512 data bytes and 16 spare), 32 pages a block.
// Erasing sets a block to 0xFF; programming can only clear bits. An erased block takes no memory, so a
// large card costs only the blocks that hold data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace board {

inline constexpr size_t CardPageSize = 528;
inline constexpr size_t CardPageDataSize = 512;
inline constexpr uint32_t CardPagesPerBlock = 32;
inline constexpr size_t CardBlockSize = CardPageSize * CardPagesPerBlock;
inline constexpr uint32_t CardBlocksPerMb = 1024 * 1024 / (CardPageDataSize * CardPagesPerBlock);
// The byte of a block's page 0 that a bad block has cleared.
inline constexpr size_t BadBlockMarkOffset = 517;

using CardPage = std::array<uint8_t, CardPageSize>;

// Hears of every change of a card's contents, on the thread that made it, so a store can keep a copy. A
// store that could not keep a change answers false: the card then takes the change back and the command
// that made it fails, as on a card whose flash no longer takes writes.
class ICardObserver {
public:
    virtual ~ICardObserver() = default;
    // The block was erased (it holds only 0xFF now).
    virtual bool BlockErased(uint32_t block) = 0;
    // Page `page` of the block changed; blockBytes holds the whole block as it is now (CardBlockSize bytes).
    virtual bool PageChanged(uint32_t block, uint32_t page, const uint8_t* blockBytes) = 0;
};

class FlashCard {
public:
    FlashCard(uint32_t sizeMb, const std::vector<uint32_t>& factoryBadBlocks);

    uint32_t SizeMb() const { return m_sizeMb; }
    uint32_t BlockCount() const { return m_blockCount; }
    uint8_t DeviceCode() const;
    bool IsFactoryBad(uint32_t block) const;
    uint32_t FactoryBadCount() const { return static_cast<uint32_t>(m_factoryBad.size()); }

    // Pages outside the card read as erased.
    CardPage ReadPage(uint32_t block, uint32_t page) const;
    // false for a block outside the card or a factory-bad one, or when the observer could not keep the change
    // (the block then holds what it held).
    bool Erase(uint32_t block);
    // ANDs the bytes into the page, as NAND programming does; false as for Erase or for a page outside the block.
    bool Program(uint32_t block, uint32_t page, std::span<const uint8_t, CardPageSize> bytes);
    // Good when not factory-bad and not marked bad (byte 517 of page 0 still 0xFF).
    bool CheckBlock(uint32_t block) const;

    // Sets a page to exactly these bytes, as a card prepared elsewhere would hold them.
    void WritePage(uint32_t block, uint32_t page, std::span<const uint8_t, CardPageSize> bytes);
    // Reads count bytes of a block from a position that counts spare bytes (page x 528 + offset); the
    // caller keeps inside the block.
    void ReadBlockBytes(uint32_t block, size_t position, std::span<uint8_t> out) const;

    // Blocks that hold anything but 0xFF.
    size_t StoredBlockCount() const;

    // The observer told of every later change (not owned; nullptr for none). It must outlive the card or be
    // taken away first.
    void SetObserver(ICardObserver* observer) { m_observer = observer; }

private:
    using Block = std::array<uint8_t, CardBlockSize>;
    Block& StoredBlock(uint32_t block);

    uint32_t m_sizeMb;
    uint32_t m_blockCount;
    std::set<uint32_t> m_factoryBad;
    std::vector<std::unique_ptr<Block>> m_blocks;
    ICardObserver* m_observer = nullptr;
};

} // namespace board
