/*
 * Simulates the card's NAND flash in memory. A block gets storage only once something other than
 * 0xFF is written to it, and a null slot reads as erased. Erase and Program follow NAND rules:
 * erasing sets a block to 0xFF and programming can only clear bits. Both report each change to the
 * optional observer and undo it if the observer refuses. WritePage and ReadBlockBytes skip those
 * rules so a card can be prepared and inspected. The factory-bad set is fixed at construction, and
 * those blocks refuse both erase and program.
 */
#include "platform/board/FlashCard.h"

#include <algorithm>
#include <cassert>

#include "platform/board/BoardSettings.h"

namespace board {

namespace {

// The value of an erased byte; a null block slot stands for a whole block of these.
constexpr uint8_t Erased = 0xFF;

} // namespace

// Numbers at or past the block count are dropped and duplicates collapse in the set. For example,
// 2 MB gives 2 × 64 = 128 blocks, so a listed block 130 is ignored.
FlashCard::FlashCard(uint32_t sizeMb, const std::vector<uint32_t>& factoryBadBlocks)
    : m_sizeMb(sizeMb), m_blockCount(sizeMb * CardBlocksPerMb) {
    for (uint32_t block : factoryBadBlocks) {
        if (block < m_blockCount)
            m_factoryBad.insert(block);
    }
    // Every slot starts null, that is erased, so a new card holds no block storage.
    m_blocks.resize(m_blockCount);
}

uint8_t FlashCard::DeviceCode() const {
    return FlashDeviceCode(m_sizeMb);
}

bool FlashCard::IsFactoryBad(uint32_t block) const {
    return m_factoryBad.count(block) != 0;
}

CardPage FlashCard::ReadPage(uint32_t block, uint32_t page) const {
    CardPage bytes;
    // Filling first makes a page outside the card, or in an unstored block, read as all 0xFF.
    bytes.fill(Erased);
    // Page p starts p × 528 bytes into its block, so page 3 starts at byte 1584.
    if (block < m_blockCount && page < CardPagesPerBlock && m_blocks[block])
        std::copy_n(m_blocks[block]->begin() + page * CardPageSize, CardPageSize, bytes.begin());
    return bytes;
}

bool FlashCard::Erase(uint32_t block) {
    if (block >= m_blockCount || IsFactoryBad(block))
        return false;
    // Erasing just drops the storage; the old block is kept so a refusal can put it back.
    std::unique_ptr<Block> old = std::move(m_blocks[block]);
    if (m_observer && !m_observer->BlockErased(block)) {
        m_blocks[block] = std::move(old);
        return false;
    }
    return true;
}

bool FlashCard::Program(uint32_t block, uint32_t page, std::span<const uint8_t, CardPageSize> bytes) {
    if (block >= m_blockCount || page >= CardPagesPerBlock || IsFactoryBad(block))
        return false;
    // Programming only 0xFF bytes changes nothing and keeps an erased block without storage.
    if (!m_blocks[block] && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == Erased; }))
        return true;
    // The erased flag and the copy of the old page let a refused change be undone. A block created
    // by this call is dropped again; otherwise the old page bytes are restored.
    const bool wasErased = !m_blocks[block];
    uint8_t* target = StoredBlock(block).data() + page * CardPageSize;
    CardPage old;
    std::copy_n(target, CardPageSize, old.begin());
    // ANDing only clears bits: 0x3C programmed with 0xF0 gives 0x30.
    for (size_t i = 0; i < CardPageSize; ++i)
        target[i] &= bytes[i];
    if (m_observer && !m_observer->PageChanged(block, page, m_blocks[block]->data())) {
        if (wasErased)
            m_blocks[block].reset();
        else
            std::copy(old.begin(), old.end(), target);
        return false;
    }
    return true;
}

bool FlashCard::CheckBlock(uint32_t block) const {
    if (block >= m_blockCount || IsFactoryBad(block))
        return false;
    // An unstored block is erased, so its mark byte is 0xFF and the block counts as good.
    return !m_blocks[block] || (*m_blocks[block])[BadBlockMarkOffset] == Erased;
}

void FlashCard::WritePage(uint32_t block, uint32_t page, std::span<const uint8_t, CardPageSize> bytes) {
    // Overwrites instead of ANDing, ignores the factory-bad set, and goes ahead whatever the
    // observer answers.
    assert(block < m_blockCount && page < CardPagesPerBlock && "page lies outside the card");
    std::copy(bytes.begin(), bytes.end(), StoredBlock(block).begin() + page * CardPageSize);
    if (m_observer)
        m_observer->PageChanged(block, page, m_blocks[block]->data());
}

void FlashCard::ReadBlockBytes(uint32_t block, size_t position, std::span<uint8_t> out) const {
    assert(position + out.size() <= CardBlockSize && "read runs past the block");
    // A block outside the card or without storage reads as 0xFF.
    if (block >= m_blockCount || !m_blocks[block]) {
        std::fill(out.begin(), out.end(), Erased);
        return;
    }
    std::copy_n(m_blocks[block]->begin() + position, out.size(), out.begin());
}

// Counts the blocks that have storage.
size_t FlashCard::StoredBlockCount() const {
    return static_cast<size_t>(
        std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto& b) { return b != nullptr; }));
}

// Storage is allocated on first need and filled with 0xFF, so the block still reads as it did
// before.
FlashCard::Block& FlashCard::StoredBlock(uint32_t block) {
    auto& stored = m_blocks[block];
    if (!stored) {
        stored = std::make_unique<Block>();
        stored->fill(Erased);
    }
    return *stored;
}

} // namespace board
