// The card's system area written to and read from the simulated board through the real driver, the pages
// checked byte for byte by decoding the board's own card.

#include <gtest/gtest.h>

#include <array>

#include "platform/os/DateTime.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/show/CardDecoder.h"
#include "tests/show/FakeCard.h"
#include "tests/show/ShowFixtures.h"

namespace {

using SystemAreaOnBoard = showtest::BoardLink;

// A fixed clock installed with SetNowSource, so the date and time written to the card can be
// compared exactly.
double PinnedNow() {
    return 45200.5;
}

TEST_F(SystemAreaOnBoard, WritesTheLayoutOntoTheCardAndReadsItBack) {
    board::BoardSettings settings;
    // A first good block of 2 keeps blocks 0 and 1 out of use, so the system block cannot sit at
    // block 0.
    settings.cardSizeMb = 16;
    settings.firstGoodBlock = 2;
    show::TQuoravelComm& comm = Connect(settings);
    comm.InitializeBoard();
    // The board must report csOK before it has first-good and first-usable block numbers to give.
    ASSERT_EQ(comm.Status(), show::csOK);
    const int systemBlock = comm.FirstGoodBlock();
    const int allocationBlock = comm.FirstUsableBlock();
    ASSERT_EQ(systemBlock, 2);
    ASSERT_GT(allocationBlock, systemBlock);

    show::TScannerConfig scanner;
    show::TWorkspace workspace;
    show::TSystemArea area;
    // The area and the workspace point at each other, and the workspace also needs the scanner
    // config. SetCueEntry below reads the cue state through this wiring.
    area.SetCard(&comm);
    area.SetWorkspace(&workspace);
    workspace.SetSystemArea(&area);
    workspace.SetScannerConfig(&scanner);
    area.Format();
    for (int n : {1, 200}) {
        workspace.SetItem(n, showtest::MakeCue(1, 4, n));
        // Worked example: cue 1 goes to allocationBlock + 2, and cue 200 goes to allocationBlock +
        // 1, because 200 % 50 is 0.
        const int block = allocationBlock + n % 50 + 1;
        area.SetBlockState(block, static_cast<uint16_t>(n));
        // A directory value is block × 0x10000 + 512.
        area.SetCueEntry(n, 0x10000u * static_cast<uint32_t>(block) + 512u, workspace.GetCueState(n),
                         *workspace.GetItem(n));
    }

    os::SetNowSource(PinnedNow);
    const int written = area.WriteSysInfo();
    // Removes the fixed clock at once, so no later code in the process reads it.
    os::SetNowSource(nullptr);
    ASSERT_EQ(written, show::CardDone);

    // The board's own pages of the two system blocks, decoded by the layout alone.
    showtest::FakeCard copy(allocationBlock + 1, systemBlock, allocationBlock);
    for (int block : {systemBlock, allocationBlock})
        for (int page = 0; page < 32; ++page)
            copy.Page(block, page) = board->RawPage(static_cast<uint32_t>(block), static_cast<uint32_t>(page));
    const showtest::CardSystemArea card = showtest::InspectSystemArea(copy, systemBlock, allocationBlock);
    EXPECT_TRUE(card.directory[0].present);
    EXPECT_TRUE(card.directory[199].present);
    // Slot 1 is cue 2, which was never recorded, so its directory entry must be erased.
    EXPECT_TRUE(card.directory[1].erased);
    EXPECT_EQ(card.directory[199].value, 0x10000u * static_cast<uint32_t>(allocationBlock + 1) + 512u);
    EXPECT_EQ(card.formatWord, 107);
    EXPECT_EQ(card.date, PinnedNow());
    // On the card, both system blocks are recorded as 0xFFFE.
    EXPECT_EQ(card.bat[static_cast<size_t>(systemBlock)], 0xFFFE);
    EXPECT_EQ(card.bat[static_cast<size_t>(allocationBlock)], 0xFFFE);
    // allocationBlock + 2 belongs to cue 1.
    EXPECT_EQ(card.bat[static_cast<size_t>(allocationBlock + 2)], 1);
    EXPECT_TRUE(card.directoryGapsErased);
    EXPECT_TRUE(card.unusedPagesErased);

    // A new area with an empty image reads the card back. Every section it reads must equal the
    // image that was written.
    show::TSystemArea read;
    read.SetCard(&comm);
    ASSERT_EQ(read.ReadSysInfo(), show::CardDone);
    EXPECT_EQ(read.Directory(), area.Directory());
    EXPECT_EQ(read.UseMarks(), area.UseMarks());
    EXPECT_EQ(read.Bat(), area.Bat());
    EXPECT_EQ(read.HeaderPage(), area.HeaderPage());
    EXPECT_EQ(read.InfoPage(), area.InfoPage());
}

} // namespace
