/*
 * Tests TSystemArea, the program's image of the card's system area: block allocation table,
 * directory, use marks, header page and info page. The tests run against a FakeCard, which records
 * its commands and can fail a chosen read, write or erase. The fixture wires the area, workspace
 * and scanner config to each other. A cue reaches the card image through SetBlockState and
 * SetCueEntry. BuildCueTable and WriteSysInfo turn the image into the card's page layout, and
 * ReadSysInfo reads it back section by section.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/LogRT.h"
#include "platform/os/DateTime.h"
#include "show/CuePropsRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/show/CardDecoder.h"
#include "tests/show/FakeCard.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TSystemArea;
using showtest::FakeCard;

// The block count of the card model. The table itself has BatEntryCount entries, but free blocks
// are counted and searched only below this number.
constexpr int Blocks = 64;
// Block 0 lies before the system block and keeps state 0 after Format.
constexpr int SystemBlock = 1;
constexpr int AllocationBlock = 2;

class SystemArea : public showtest::ShowTest {
protected:
    // m_card is declared first, so it is built before the constructor body hands its address to
    // the area.
    SystemArea() : m_card(Blocks, SystemBlock, AllocationBlock) {
        m_area.SetCard(&m_card);
        m_area.SetWorkspace(&m_workspace);
        m_workspace.SetSystemArea(&m_area);
        m_workspace.SetScannerConfig(&m_scanner);
    }

    // Puts a cue into slot n and records it on the card at a block of its own.
    void PutCueOnCard(int n, int block, bool noRandom = false, bool autoStart = false) {
        // Seed n gives the cue UID 1000 + n and date 45000 + n / 1000, which the layout test
        // checks.
        auto cue = showtest::MakeCue(1, 4, n);
        show::TCueProps props(*cue);
        // The flags are set before the cue goes into the workspace, so GetCueState(n) below
        // already includes them.
        props.SetNoRandomTrigger(noRandom);
        props.SetAutoStart(autoStart);
        m_workspace.SetItem(n, std::move(cue));
        m_area.SetBlockState(block, static_cast<uint16_t>(n));
        // Example: block 10 gives the directory value 0x10000 × 10 + 512 = 655872.
        m_area.SetCueEntry(n, 0x10000u * static_cast<uint32_t>(block) + 512u, m_workspace.GetCueState(n),
                           *m_workspace.GetItem(n));
    }

    FakeCard m_card;
    show::TScannerConfig m_scanner;
    show::TWorkspace m_workspace;
    TSystemArea m_area;
};

TEST_F(SystemArea, FormatMarksSystemBlocksAndFindsTheFirstFreeOne) {
    // Format makes block 0 state 0, blocks 1 and 2 system, and every later table entry free.
    m_area.Format();
    EXPECT_EQ(m_area.GetBlockState(0), 0);
    EXPECT_EQ(m_area.GetBlockState(1), TSystemArea::BlockSystem);
    EXPECT_EQ(m_area.GetBlockState(2), TSystemArea::BlockSystem);
    for (int b = 3; b < TSystemArea::BatEntryCount; ++b)
        ASSERT_EQ(m_area.GetBlockState(b), TSystemArea::BlockFree) << b;
    int toEnd = 0;
    // Block 3 is the first free block. toEnd counts the blocks from it to the end of the card: 64
    // − 3 = 61. The free entries beyond block 63 do not count.
    EXPECT_EQ(m_area.FindFreeBlock(&toEnd), 3);
    EXPECT_EQ(toEnd, Blocks - 3);
    EXPECT_EQ(m_area.CountFreeBlocks(), Blocks - 3);
    EXPECT_EQ(m_area.InfoMark(), TSystemArea::FormatMark);
    for (int n = 1; n <= show::CueCount; ++n)
        ASSERT_FALSE(m_area.HoldsCue(n));

    // A full card has no free block.
    for (int b = 3; b < Blocks; ++b)
        m_area.SetBlockState(b, 7);
    // Table entries past block 63 are still BlockFree, yet the search finds nothing, because it
    // stops at the card's size.
    EXPECT_EQ(m_area.FindFreeBlock(&toEnd), -1);
    EXPECT_EQ(m_area.CountCueBlocks(7), Blocks - 3);
}

TEST_F(SystemArea, DeleteCueFreesOnlyItsOwnBlocks) {
    m_area.Format();
    PutCueOnCard(5, 10);
    PutCueOnCard(6, 11);
    m_area.SetBlockState(12, 5);
    m_area.SetBlockState(13, 0); // an unusable block

    // Cue 5 owns blocks 10 and 12. Only those become free. Cue 6's block 11 and the state-0 block
    // 13 stay as they are.
    m_area.DeleteCue(5);
    EXPECT_EQ(m_area.GetBlockState(10), TSystemArea::BlockFree);
    EXPECT_EQ(m_area.GetBlockState(12), TSystemArea::BlockFree);
    EXPECT_EQ(m_area.GetBlockState(11), 6);
    EXPECT_EQ(m_area.GetBlockState(13), 0);
    EXPECT_EQ(m_area.CountCueBlocks(5), 0);
    EXPECT_FALSE(m_area.HoldsCue(5));
    EXPECT_FALSE(m_area.DirectoryPresent(5));
    // A deleted cue's directory value is all ones.
    EXPECT_EQ(m_area.DirectoryValue(5), 0xFFFFFFFFu);
    EXPECT_EQ(m_area.CueStateByte(5), TSystemArea::StateDeleted);
    EXPECT_TRUE(m_area.HoldsCue(6));
    EXPECT_TRUE(m_area.DirectoryPresent(6));

    // Freeing "cue 0" would free the unusable blocks: it is no cue number.
    m_area.FreeCueBlocks(0);
    EXPECT_EQ(m_area.GetBlockState(13), 0);

    m_area.DeleteAllCues();
    // 64 blocks minus 0, 1, 2 and the unusable block 13 leaves 60 free.
    EXPECT_EQ(m_area.CountFreeBlocks(), Blocks - 4);
}

TEST_F(SystemArea, BlockIndicesOutsideTheTableAreLoggedAndIgnored) {
    // Static so the captureless hook lambda can reach it. It is cleared because a static outlives
    // each run of the test.
    static std::vector<std::string> lines;
    lines.clear();
    core::SetLogHook([](std::string_view text, int32_t) { lines.emplace_back(text); });
    const TSystemArea::TBat before = m_area.Bat();
    m_area.SetBlockState(TSystemArea::BatEntryCount, 5);
    m_area.SetBlockState(-1, 5);
    m_area.SetBlockState(40, 9);
    // Flushes queued log output before the hook is removed, so all three lines reach it.
    core::FlushLogForTests();
    core::SetLogHook(nullptr);

    // An index outside the table reads as 0. Index BatEntryCount is one past the last entry.
    EXPECT_EQ(m_area.GetBlockState(TSystemArea::BatEntryCount), 0);
    EXPECT_EQ(m_area.GetBlockState(-1), 0);
    EXPECT_EQ(m_area.GetBlockState(40), 9);
    auto saw = [](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(saw("Incorrect Index of Block: TSystemArea.SetBlockState: 8184"));
    EXPECT_TRUE(saw("Incorrect Index of Block: TSystemArea.SetBlockState: -1"));
    // A write within range is logged as well, in the form BAT[index]:=value.
    EXPECT_TRUE(saw("BAT[40]:=9"));
    EXPECT_EQ(std::count(before.begin(), before.end(), 9), 0);
}

TEST_F(SystemArea, HeaderCountsOnlyCuesOnTheCardOpenToRandomTriggering) {
    m_area.Format();
    // Cue states take their manipulation bit from the zone flag. That is why cues 1 and 2 expect
    // CueStateManipulate below.
    m_scanner.Zones[0].AllowManipulationsFlag = 1;
    PutCueOnCard(1, 10);
    PutCueOnCard(2, 11, /*noRandom=*/true);
    PutCueOnCard(50, 12, false, /*autoStart=*/true);
    PutCueOnCard(100, 13, false, /*autoStart=*/true);
    // Cue 3 is only in the workspace. It has no block and no directory entry, so it must count
    // nowhere.
    m_workspace.SetItem(3, showtest::MakeCue(1, 4, 3)); // in the workspace, not on the card

    m_area.BuildCueTable();
    const TSystemArea::TPage& header = m_area.HeaderPage();
    // Each header byte counts the random-trigger cues on one page of 48 cues. Cue 1 is on page 1,
    // cue 50 on page 2 and cue 100 on page 3. Cue 2 is excluded because it opted out.
    EXPECT_EQ(header[0], 1); // cues 1 (2 is excluded)
    EXPECT_EQ(header[1], 1); // cue 50
    EXPECT_EQ(header[2], 1); // cue 100
    EXPECT_EQ(header[3], 0);
    // Auto-start cues 50 and 100 still count as random, so the total is 3.
    EXPECT_EQ(m_area.RandomCueCount(), 3);
    // Cue 50 is the 2nd cue of page 2, since 50 − 48 = 2.
    EXPECT_EQ(header[12], 2); // the first auto-start cue, 50: page 2, cell 2
    EXPECT_EQ(header[13], 2);
    EXPECT_EQ(m_area.CueStateByte(1), show::CueStatePresent | show::CueStateRandom | show::CueStateManipulate);
    EXPECT_EQ(m_area.CueStateByte(2), show::CueStatePresent | show::CueStateManipulate);
    EXPECT_EQ(m_area.CueStateByte(3), 0);
}

TEST_F(SystemArea, BackupRestoresTheImageAsSaved) {
    m_area.Format();
    PutCueOnCard(7, 20);
    // Takes a snapshot of the whole image. EqualsBackup compares the current image with it.
    m_area.SaveBackup();
    EXPECT_TRUE(m_area.EqualsBackup());
    m_area.DeleteCue(7);
    m_area.SetBlockState(30, 8);
    EXPECT_FALSE(m_area.EqualsBackup());
    m_area.RestoreBackup();
    EXPECT_TRUE(m_area.EqualsBackup());
    EXPECT_TRUE(m_area.HoldsCue(7));
    EXPECT_EQ(m_area.GetBlockState(20), 7);
    // The restore undoes a change to a block that never belonged to cue 7.
    EXPECT_EQ(m_area.GetBlockState(30), TSystemArea::BlockFree);
}

double PinnedNow() {
    return 45123.75;
}

TEST_F(SystemArea, WritesTheLayoutByteForByteAndReadsItBack) {
    // The clock is fixed from Format onward, so the date and time in the info page are PinnedNow.
    os::SetNowSource(PinnedNow);
    m_area.Format();
    PutCueOnCard(1, 10);
    PutCueOnCard(49, 11, /*noRandom=*/true, /*autoStart=*/true);
    PutCueOnCard(432, 12);
    // Cue 432 gets a second block, 13, directly in the table.
    m_area.SetBlockState(13, 432);
    // Leftovers of an earlier write must not survive in the erased blocks.
    m_card.Page(SystemBlock, 12).fill(0);

    ASSERT_EQ(m_area.WriteSysInfo(), show::CardDone);
    os::SetNowSource(nullptr);
    // Both system blocks are erased before any page is written. That erase is what must clear the
    // zeroed page 12.
    EXPECT_EQ(m_card.Commands().front(), "E 1");
    EXPECT_EQ(m_card.Commands()[1], "E 2");

    const showtest::CardSystemArea card = showtest::InspectSystemArea(m_card, SystemBlock, AllocationBlock);
    // One random cue on page 1 (cue 1) and one on page 9 (cue 432, the 48th of page 9). Cue 49
    // opted out.
    EXPECT_EQ(card.randomCounts, (std::array<uint8_t, 9>{1, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(card.byte9, 0);
    EXPECT_EQ(card.byte10, 0xFF);
    EXPECT_EQ(card.byte11, 0xFF);
    // Cue 49 is cell 1 of page 2, because 49 − 48 = 1. Its auto-start entry does not depend on its
    // random opt-out.
    EXPECT_EQ(card.autoStartPage, 2);
    EXPECT_EQ(card.autoStartCell, 1);
    EXPECT_EQ(card.byte14, 0xFF);
    EXPECT_EQ(card.byte15, 0xFF);
    EXPECT_TRUE(card.headerTailErased);
    for (int n = 1; n <= show::CueCount; ++n) {
        SCOPED_TRACE(n);
        const size_t i = static_cast<size_t>(n - 1);
        const bool onCard = n == 1 || n == 49 || n == 432;
        EXPECT_EQ(card.directory[i].present, onCard);
        EXPECT_EQ(card.directory[i].erased, !onCard);
        // Empty slots hold 0xFFFF as UID and 0 as state.
        EXPECT_EQ(card.uids[i], onCard ? 1000 + n : 0xFFFF);
        EXPECT_EQ(card.spare[i], 0xFF);
        EXPECT_EQ(card.states[i], onCard ? m_workspace.GetCueState(n) : 0);
    }
    EXPECT_EQ(card.directory[48].value, 0x10000u * 11 + 512);
    EXPECT_EQ(card.dates[431], 45000.0 + 432 / 1000.0);
    EXPECT_TRUE(card.directoryGapsErased);
    EXPECT_EQ(card.formatWord, 107);
    EXPECT_EQ(card.date, PinnedNow());
    EXPECT_EQ(card.time, PinnedNow());
    EXPECT_TRUE(card.infoTailErased);
    ASSERT_EQ(card.bat.size(), 8184u);
    EXPECT_EQ(card.bat[0], 0);
    EXPECT_EQ(card.bat[1], 0xFFFE);
    EXPECT_EQ(card.bat[2], 0xFFFE);
    EXPECT_EQ(card.bat[10], 1);
    EXPECT_EQ(card.bat[11], 49);
    EXPECT_EQ(card.bat[13], 432);
    // The first block after the used ones is recorded as 0xFFFF.
    EXPECT_EQ(card.bat[14], 0xFFFF);
    EXPECT_TRUE(card.unusedPagesErased);

    TSystemArea read;
    read.SetCard(&m_card);
    ASSERT_EQ(read.ReadSysInfo(), show::CardDone);
    EXPECT_EQ(read.Directory(), m_area.Directory());
    EXPECT_EQ(read.UseMarks(), m_area.UseMarks());
    EXPECT_EQ(read.Bat(), m_area.Bat());
    EXPECT_EQ(read.HeaderPage(), m_area.HeaderPage());
    EXPECT_EQ(read.InfoPage(), m_area.InfoPage());
    // The info mark written by Format is read back as well.
    EXPECT_EQ(read.InfoMark(), TSystemArea::FormatMark);
}

TEST_F(SystemArea, ReadFailuresTellWhatCouldNotBeReadAndKeepTheImage) {
    struct Case {
        int block;
        int page;
        int result;
        const char* message; // nullptr: nothing shown
    };
    const Case cases[] = {
        {SystemBlock, 3, show::CardTimeOut, "Prismet can not read the card sys-information."},
        {SystemBlock, 1, show::CardError, "Prismet can not read the card sys-information."},
        {SystemBlock, 9, show::CardDeviceGone, nullptr},
        {SystemBlock, 10, show::CardTimeOut, "Prismet can not read the card info-page."},
        {SystemBlock, 20, show::CardError, "Prismet can not read \"use-mark\" pages."},
        {SystemBlock, 16, show::CardDeviceGone, nullptr},
        {AllocationBlock, 31, show::CardTimeOut, "Prismet can not read \"Block Allocation Table\" pages."},
        {AllocationBlock, 1, show::CardDeviceGone, nullptr},
    };
    // A formatted card holding cue 8.
    m_area.Format();
    PutCueOnCard(8, 9);
    ASSERT_EQ(m_area.WriteSysInfo(), show::CardDone);

    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.page));
        support::Messages().Clear();
        TSystemArea area; // what the program holds before the read: an empty image
        area.SetCard(&m_card);
        // Arms one failure with the given result for a read of this block and page.
        m_card.Fail(FakeCard::Op::Read, c.block, c.page, c.result);
        EXPECT_EQ(area.ReadSysInfo(), c.result);
        if (c.message) {
            ASSERT_EQ(support::Messages().Count(), 1u);
            EXPECT_EQ(support::Messages().Last().TextUtf8(), c.message);
        } else {
            EXPECT_EQ(support::Messages().Count(), 0u);
        }
        // The section that failed keeps what it held; the sections read before it are the card's.
        const bool directoryRead = !(c.block == SystemBlock && c.page < 10);
        // Use marks are complete only when the failure is in the allocation block.
        const bool useMarksRead = c.block == AllocationBlock;
        EXPECT_EQ(area.DirectoryPresent(8), directoryRead);
        EXPECT_EQ(area.HoldsCue(8), useMarksRead);
        // Every case fails at or before the block allocation table, and a section is taken over
        // only when it is read whole. Block 9 therefore keeps the fresh image's free state, never
        // cue 8's owner.
        EXPECT_EQ(area.GetBlockState(9), TSystemArea::BlockFree);
    }
    // A failed header page read is passed over.
    TSystemArea area;
    area.SetCard(&m_card);
    m_card.Fail(FakeCard::Op::Read, SystemBlock, 0, show::CardError);
    // Page 0 of the system block is the header page. A failure there does not stop the read, which
    // goes on to take the use marks.
    EXPECT_EQ(area.ReadSysInfo(), show::CardDone);
    EXPECT_TRUE(area.HoldsCue(8));
}

TEST_F(SystemArea, WriteStopsAtTheFirstFailingCommand) {
    struct Case {
        FakeCard::Op op;
        int block;
        int page;
        int result;
        // Counts both erase commands first, then one command per page written.
        size_t commands; // commands sent, the failing one included
        bool message;
    };
    const Case cases[] = {
        {FakeCard::Op::Erase, SystemBlock, 0, show::CardTimeOut, 1, false},
        {FakeCard::Op::Erase, AllocationBlock, 0, show::CardError, 2, false},
        {FakeCard::Op::Write, SystemBlock, 0, show::CardError, 3, false}, // the header page counts too
        {FakeCard::Op::Write, SystemBlock, 5, show::CardTimeOut, 8, false},
        {FakeCard::Op::Write, SystemBlock, 10, show::CardError, 13, false},
        {FakeCard::Op::Write, SystemBlock, 24, show::CardDeviceGone, 22, false},
        {FakeCard::Op::Write, AllocationBlock, 7, show::CardError, 29, true},
    };
    m_area.Format();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        support::Messages().Clear();
        // A new card per case, so neither the command log nor an armed failure carries over.
        // m_area keeps its formatted image throughout.
        FakeCard card(Blocks, SystemBlock, AllocationBlock);
        m_area.SetCard(&card);
        card.Fail(c.op, c.block, c.page, c.result);
        EXPECT_EQ(m_area.WriteSysInfo(), c.result);
        EXPECT_EQ(card.Commands().size(), c.commands);
        // Of these cases, only a failing write to the block allocation table pages shows a
        // message.
        EXPECT_EQ(support::Messages().Count(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "Prismet can not write \"Block Allocation Table\" pages.");
        }
    }
    m_area.SetCard(nullptr);
    // With no card set, both directions fail with CardError.
    EXPECT_EQ(m_area.WriteSysInfo(), show::CardError);
    EXPECT_EQ(m_area.ReadSysInfo(), show::CardError);
}

} // namespace
