/*
 * Checks the card layout helpers on a simulated 64 MB FlashCard. It covers the arithmetic between
 * linear card addresses and block, page and offset, and the system area that FormatCard writes and
 * DecodeSystemArea reads back. It also covers directory entries and the frame chains that
 * CueBlockWriter writes and WalkCueChain follows. Each test builds its own card, so no state
 * carries between tests. Within a test, the writer is given its frames, relinked and then written
 * before anything reads the card.
 */
#include <gtest/gtest.h>

#include "platform/board/CardLayout.h"
#include "tests/platform/board/BoardTestKit.h"

using namespace board;
using namespace boardtest;

TEST(CardLayout, LinearAddressesCountOnlyTheDataBytesOfEachPage) {
    // Each page adds 512 addressable bytes and a block has 32 pages, so a block spans 16384
    // addresses. For example, block 2, page 1, offset 78 is 2 x 16384 + 512 + 78 = 33358, and the
    // last byte of block 4095 is 67108863.
    const struct {
        uint32_t block, page, offset, address;
    } rows[] = {{0, 0, 0, 0},     {0, 1, 0, 512},    {0, 1, 511, 1023},
                {1, 0, 0, 16384}, {2, 1, 78, 33358}, {4095, 31, 511, 67108863}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(CardAddress(row.block, row.page, row.offset), row.address);
        // Splitting the address must give back the same three parts it was built from.
        const CardLocation at = LocateCardAddress(row.address);
        EXPECT_EQ(at.block, row.block);
        EXPECT_EQ(at.page, row.page);
        EXPECT_EQ(at.offset, row.offset);
    }
}

TEST(CardLayout, AFormattedCardHasNoCuesAndMarksItsSystemBlocks) {
    FlashCard card(64, {2});
    FormatCard(card, 1, 45292.0, 0.25);
    const SystemAreaView view = DecodeSystemArea(card, 1);

    ASSERT_EQ(view.allocationBlock, std::optional<uint32_t>(3)) << "the allocation block skips the bad block 2";
    EXPECT_EQ(view.formatWord, 107);
    EXPECT_DOUBLE_EQ(view.date, 45292.0);
    EXPECT_DOUBLE_EQ(view.time, 0.25);
    EXPECT_EQ(view.autoStartPage, 0);
    EXPECT_EQ(view.autoStartCell, 0);
    for (int cue = 1; cue <= CueCount; ++cue) {
        ASSERT_FALSE(view.directory[cue - 1].present) << cue;
        ASSERT_EQ(view.cueStates[cue - 1], 0) << cue;
        ASSERT_EQ(view.useMarkUids[cue - 1], 0xFFFF) << cue;
    }
    // Blocks 1 and 3, the block handed to FormatCard and the allocation block, read 0xFFFE. Bad
    // block 2 and block 4 read 0xFFFF, and block 0 reads 0.
    ASSERT_EQ(view.bat.size(), 8184u);
    EXPECT_EQ(view.bat[0], 0);
    EXPECT_EQ(view.bat[1], 0xFFFE);
    EXPECT_EQ(view.bat[2], 0xFFFF);
    EXPECT_EQ(view.bat[3], 0xFFFE);
    EXPECT_EQ(view.bat[4], 0xFFFF);
}

TEST(CardLayout, DirectoryValuesAreBlockNumbersOrCardAddresses) {
    FlashCard card(64, {});
    SetDirectoryEntry(card, 1, 1, 5);
    SetDirectoryEntry(card, 1, 49, 8192);
    SetDirectoryEntry(card, 1, 432, 0x00012345);
    // A small value such as 5 is taken as a block number and resolves to the start of that block's
    // page 1, while 8192 and 0x12345 come back unchanged as addresses.
    EXPECT_EQ(ReadDirectoryEntry(card, 1, 1).firstFrameAddress, CardAddress(5, 1, 0));
    EXPECT_EQ(ReadDirectoryEntry(card, 1, 49).firstFrameAddress, 8192u);
    EXPECT_EQ(ReadDirectoryEntry(card, 1, 432).firstFrameAddress, 0x00012345u);
    // A cue that was never set, and cue 433, both read as absent.
    EXPECT_FALSE(ReadDirectoryEntry(card, 1, 2).present);
    EXPECT_FALSE(ReadDirectoryEntry(card, 1, 433).present);
}

TEST(CardLayout, WalkFollowsTheChainThroughSpareBytesUntilItEndsOrLoops) {
    FlashCard card(64, {});
    CueBlockWriter block(5);
    // 18 + 82 x 6 = 510 bytes: the second frame starts at 528 + 510 and its points cross into the spare
    // bytes of page 1 and on into page 2.
    const uint32_t first = block.AddFrame(30, true, 7, 0, false, 1, 0, Line(82));
    const uint32_t second = block.AddFrame(30, false, 0, 1, true, 3, NoNextFrame, Line(10, 0));
    // The first frame was added with a next address of 0 because the second frame's address was
    // not yet known; Relink points it at the second frame before the block is written.
    block.Relink(first, second);
    block.WriteTo(card);

    CueWalk walk = WalkCueChain(card, first);
    ASSERT_EQ(walk.end, CueWalk::End::LastFrame) << walk.error;
    ASSERT_EQ(walk.frames.size(), 2u);
    EXPECT_EQ(walk.frames[0].tags, (std::array<uint8_t, 4>{1, 200, 0, 7}));
    EXPECT_EQ(walk.frames[1].address, CardAddress(5, 1, 510));
    EXPECT_EQ(walk.frames[1].repeatCount, 3);
    EXPECT_TRUE(walk.frames[1].last);
    EXPECT_EQ(walk.frames[1].points[9], (CardPoint{109, 3991, 0, 0, 0}));

    CueBlockWriter loop(6);
    const uint32_t a = loop.AddFrame(20, true, 1, 0, false, 1, 0, Line(3));
    const uint32_t b = loop.AddFrame(20, false, 0, 1, true, 1, a, Line(3));
    loop.Relink(a, b);
    loop.WriteTo(card);
    // This chain's second frame names the first as its next, so the walk stops with Loop after two
    // frames instead of circling.
    walk = WalkCueChain(card, a);
    EXPECT_EQ(walk.end, CueWalk::End::Loop);
    EXPECT_EQ(walk.loopTarget, a);
    EXPECT_EQ(walk.frames.size(), 2u);
}

TEST(CardLayout, ReadingAFrameRefusesWhatIsNotOne) {
    FlashCard card(64, {});
    CueBlockWriter block(5);
    const uint32_t good = block.AddFrame(30, true, 1, 0, true, 1, NoNextFrame, Line(4));
    block.WriteTo(card);
    ASSERT_TRUE(ReadCardFrame(card, good));

    // A frame whose point count runs past the end of its block.
    CardPage page = card.ReadPage(5, 1);
    // Page 1 of block 5 holds the frame written above, and writing the altered page back makes the
    // same address fail.
    page[8] = 0x0F;
    page[9] = 0xFF;
    card.WritePage(5, 1, page);
    std::string error;
    EXPECT_FALSE(ReadCardFrame(card, good, &error));
    EXPECT_NE(error, "");

    const struct {
        const char* what;
        uint32_t address;
    } rows[] = {{"erased bytes", CardAddress(9, 1, 0)},
                {"past the card", CardAddress(4096, 1, 0)},
                {"header past the block", CardAddress(5, 31, 511)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(ReadCardFrame(card, row.address));
    }
    // When the first frame cannot be read, the walk reports BadFrame rather than an empty chain.
    EXPECT_EQ(WalkCueChain(card, CardAddress(9, 1, 0)).end, CueWalk::End::BadFrame);
}
