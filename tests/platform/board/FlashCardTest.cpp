/*
 * Tests the simulated NAND FlashCard and the board settings checks. Programming a page only clears
 * bits until an erase resets the block. Factory-bad and out-of-range blocks refuse writes, and
 * CheckBlock reads the bad-block marks. Storage is kept only for blocks whose data differs from
 * erased. The settings checks map card sizes to device codes and name the first field that cannot
 * make a board.
 */
#include <gtest/gtest.h>

#include "platform/board/BoardSettings.h"
#include "platform/board/FlashCard.h"

using namespace board;

namespace {

// Returns a page with every byte set to value; an all-0xFF page is what an erased page reads as.
CardPage Filled(uint8_t value) {
    CardPage page;
    page.fill(value);
    return page;
}

} // namespace

TEST(FlashCard, ProgrammingOnlyClearsBitsUntilTheBlockIsErased) {
    FlashCard card(64, {});
    // Block count scales with size at 64 blocks per megabyte: 64 MB gives 4096 blocks, 4 MB gives
    // 256 and 512 MB gives 32768.
    ASSERT_EQ(card.BlockCount(), 4096u);
    EXPECT_EQ(card.ReadPage(7, 3), Filled(0xFF));

    ASSERT_TRUE(card.Program(7, 3, Filled(0xF0)));
    ASSERT_TRUE(card.Program(7, 3, Filled(0x3C)));
    // 0xF0 AND 0x3C is 0x30, so a second program can only clear further bits and never set them
    // again.
    EXPECT_EQ(card.ReadPage(7, 3), Filled(0x30)) << "NAND programming ANDs into the page";
    EXPECT_EQ(card.ReadPage(7, 4), Filled(0xFF)) << "the next page is untouched";

    // Only an erase restores the bits, after which 0x3C programs exactly as written.
    ASSERT_TRUE(card.Erase(7));
    EXPECT_EQ(card.ReadPage(7, 3), Filled(0xFF));
    ASSERT_TRUE(card.Program(7, 3, Filled(0x3C)));
    EXPECT_EQ(card.ReadPage(7, 3), Filled(0x3C));
}

TEST(FlashCard, RefusesBlocksThatAreFactoryBadOrOutsideTheCard) {
    FlashCard card(4, {5});
    ASSERT_EQ(card.BlockCount(), 256u);
    EXPECT_FALSE(card.Erase(5));
    EXPECT_FALSE(card.Program(5, 0, Filled(0)));
    EXPECT_FALSE(card.Erase(256));
    EXPECT_FALSE(card.Program(256, 0, Filled(0)));
    // A block's pages run from 0 to 31.
    EXPECT_FALSE(card.Program(6, 32, Filled(0))) << "page 32 lies outside the block";
    EXPECT_EQ(card.ReadPage(256, 0), Filled(0xFF)) << "outside the card reads as erased";
}

TEST(FlashCard, CheckBlockSeesFactoryBadAndMarkedBadBlocks) {
    FlashCard card(64, {9});
    CardPage marked = Filled(0xFF);
    // Byte 517 lies in the spare bytes past the 512 data bytes. Zeroing it marks block 10 bad,
    // while zeroing byte 516 in block 12 leaves that block good.
    marked[517] = 0;
    ASSERT_TRUE(card.Program(10, 0, marked));
    ASSERT_TRUE(card.Program(11, 0, Filled(0))); // as the program marks a block bad: a zero page 0
    CardPage otherByte = Filled(0xFF);
    otherByte[516] = 0;
    ASSERT_TRUE(card.Program(12, 0, otherByte));

    const struct {
        uint32_t block;
        bool good;
    } rows[] = {{8, true}, {9, false}, {10, false}, {11, false}, {12, true}, {4095, true}, {4096, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.block);
        EXPECT_EQ(card.CheckBlock(row.block), row.good);
    }
    ASSERT_TRUE(card.Erase(11));
    EXPECT_TRUE(card.CheckBlock(11)) << "erasing a marked block clears its mark";
}

TEST(FlashCard, OnlyBlocksHoldingDataTakeMemory) {
    FlashCard card(512, {});
    ASSERT_EQ(card.BlockCount(), 32768u);
    EXPECT_EQ(card.StoredBlockCount(), 0u);
    // Programming ANDs into erased bits, so an all-0xFF program leaves the block erased and no
    // storage is kept for it.
    ASSERT_TRUE(card.Program(30000, 31, Filled(0xFF)));
    EXPECT_EQ(card.StoredBlockCount(), 0u) << "programming 0xFF changes nothing";
    ASSERT_TRUE(card.Program(30000, 31, Filled(0x12)));
    EXPECT_EQ(card.StoredBlockCount(), 1u);
    // Erasing drops the block's stored data, bringing the count back to 0.
    ASSERT_TRUE(card.Erase(30000));
    EXPECT_EQ(card.StoredBlockCount(), 0u);
}

TEST(BoardSettings, CardSizesMapToFlashDeviceCodes) {
    const struct {
        uint32_t mb;
        uint8_t code;
    } rows[] = {{4, 0xE3},   {8, 0xE6},   {16, 0x73},  {32, 0x75}, {64, 0x76},
                {128, 0x79}, {256, 0x71}, {512, 0xDC}, {48, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mb);
        EXPECT_EQ(FlashDeviceCode(row.mb), row.code);
    }
}

TEST(BoardSettings, CheckNamesWhatCannotMakeABoard) {
    // An empty string means the settings are usable. Each case below changes one field of
    // otherwise default settings.
    EXPECT_EQ(CheckSettings(BoardSettings{}), "");
    BoardSettings size;
    size.cardSizeMb = 48;
    EXPECT_NE(CheckSettings(size), "");
    BoardSettings bad;
    bad.factoryBadBlocks = {4096};
    EXPECT_NE(CheckSettings(bad), "");
    BoardSettings first;
    first.firstGoodBlock = 4095;
    EXPECT_NE(CheckSettings(first), "") << "the allocation block must fit after the first good block";
    BoardSettings access;
    access.accessString.clear();
    EXPECT_NE(CheckSettings(access), "");
}
