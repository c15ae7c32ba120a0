// The card browser on a simulated board with a formatted card: the block list and its states, the page
// bytes as the board reads them, the scan, marking a block unusable, and its screenshot.

#include <gtest/gtest.h>

#include <QAction>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include "app/BlockFormRT.h"
#include "core/LogRT.h"
#include "show/UploadRT.h"
#include "tests/app/BoardWindowsFixture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TSystemArea;
using CardBrowser = apptest::BoardWindows;
using apptest::SmallCard;

TEST(CardBrowserStates, EntriesShowTheirTextAndSwatch) {
    struct Case {
        uint16_t entry;
        const char16_t* text;
        uint32_t colour;
    };
    const Case cases[] = {
        {0, u"Unusable block", 0x000000FF},
        {TSystemArea::BlockSystem, u"System block", 0x00FFFF00},
        {TSystemArea::BlockFree, u"Free block", 0x00808080},
        {1, u"Block of Page 1, Cue 1", 0x0000FF00},
        {49, u"Block of Page 2, Cue 1", 0x0000FF00},
        {432, u"Block of Page 9, Cue 48", 0x0000FF00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::TBlockForm::BlockStateText(c.entry), c.text) << c.entry;
        EXPECT_EQ(app::TBlockForm::BlockStateColor(c.entry), c.colour) << c.entry;
    }
}

TEST_F(CardBrowser, ListsEveryUsableBlockAndShowsThePageTheBoardReads) {
    Ready(SmallCard());
    const int block = UploadCue(49);
    ASSERT_GT(block, 0);

    app::TBlockForm form(*connection, area);
    form.show();
    EXPECT_EQ(form.BG->rowCount(), connection->GetUsableBlockCount());
    EXPECT_EQ(form.Tabs->count(), 32);
    EXPECT_EQ(form.Tabs->currentIndex(), 1);
    EXPECT_EQ(form.SG->item(2, 0)->text(), QStringLiteral("32..47"));
    EXPECT_EQ(form.StatPanel(0), QStringLiteral("Unusable block")); // block 0 lies before the first good one

    form.BG->setCurrentCell(1, 0);
    EXPECT_EQ(form.StatPanel(0), QStringLiteral("System block"));
    form.BG->setCurrentCell(block, 0);
    EXPECT_EQ(form.StatPanel(0), QStringLiteral("Block of Page 2, Cue 1"));

    // Page 1 of the cue's block starts with its first frame record.
    const board::CardPage raw = board->RawPage(static_cast<uint32_t>(block), 1);
    ASSERT_EQ(raw[0], 251);
    for (int i : {0, 1, 17, 100, 527})
        EXPECT_EQ(form.SG->item(i / 16, i % 16 + 1)->text(), QString::number(raw[static_cast<size_t>(i)])) << i;
    form.mnHEX->trigger();
    EXPECT_TRUE(form.mnHEX->isChecked());
    EXPECT_FALSE(form.mnDecimal->isChecked());
    EXPECT_EQ(form.SG->item(0, 1)->text(), QStringLiteral("FB"));
    form.mnASCII->trigger();
    EXPECT_FALSE(form.mnHEX->isChecked());

    // Another tab reads another page: page 0 of a cue block is erased.
    form.mnDecimal->trigger();
    form.Tabs->setCurrentIndex(0);
    EXPECT_EQ(form.SG->item(0, 1)->text(), QStringLiteral("255"));

    form.SGClick(2, 3);
    EXPECT_EQ(form.StatPanel(1), QStringLiteral("Block %1").arg(2 * 17 + 3 + 1));

    // The byte columns follow the width beside the label column.
    form.resize(900, 560);
    EXPECT_EQ(form.SG->columnWidth(0), app::TBlockForm::LabelColumnWidth);
    EXPECT_EQ(form.SG->columnWidth(1),
              app::TBlockForm::ByteColumnWidth(form.SG->viewport()->width() - app::TBlockForm::LabelColumnWidth));
}

TEST_F(CardBrowser, OpensModallyAndExitCloses) {
    Ready(SmallCard());
    support::ScopedScriptedDialogs dialogs;
    dialogs->ExpectForm([](QDialog& dialog) {
        auto& form = static_cast<app::TBlockForm&>(dialog);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Card browser"));
        form.mnExit->trigger();
    });
    app::ShowBlockForm(*connection, area);
    EXPECT_EQ(dialogs->FormsShown(), std::vector<QString>{QStringLiteral("TBlockForm")});
}

TEST(CardBrowserLayout, ByteColumnsWidenOnlyFrom424PixelsBesideTheLabels) {
    EXPECT_EQ(app::TBlockForm::ByteColumnWidth(300), 24);
    EXPECT_EQ(app::TBlockForm::ByteColumnWidth(423), 24);
    EXPECT_EQ(app::TBlockForm::ByteColumnWidth(424), 24);
    EXPECT_EQ(app::TBlockForm::ByteColumnWidth(504), 29);
    EXPECT_EQ(app::TBlockForm::ByteColumnWidth(1000), 60);
}

TEST_F(CardBrowser, AScanMarksBadBlocksRestoresGoodOnesAndWritesOnlyWhenSomethingChanged) {
    board::BoardSettings settings = SmallCard();
    settings.factoryBadBlocks = {0, 9};
    Ready(settings);
    app::TBlockForm form(*connection, area);

    // Block 9 is bad but free in the table; block 0 lies before the first good block. One message counts
    // both, rather than a box for each block.
    form.ScanGoodBlocksClick();
    EXPECT_EQ(support::Messages().Messages().front().TextUtf8(), "2 unusable block(s) found.");
    EXPECT_FALSE(support::Messages().Saw("Unusable block found"));
    EXPECT_TRUE(support::Messages().Saw("1 new unusable blocks found.\r\n"));
    EXPECT_EQ(form.StatPanel(1), QStringLiteral("Scanning result: 2 unusable block(s)"));
    EXPECT_EQ(area.GetBlockState(9), 0);
    EXPECT_EQ(board->SystemArea().bat[9], 0);

    // Now the table agrees: nothing is written.
    support::Messages().Clear();
    const size_t erasesBefore = Commands(show::CmdEraseBlock);
    form.ScanGoodBlocksClick();
    EXPECT_EQ(Commands(show::CmdEraseBlock), erasesBefore);
    EXPECT_FALSE(support::Messages().Saw("new unusable"));
    EXPECT_FALSE(support::Messages().Saw("detects that"));

    // A good block the table calls unusable is restored and written.
    area.SetBlockState(20, 0);
    form.ScanGoodBlocksClick();
    EXPECT_TRUE(support::Messages().Saw("Ferrow LITE detects that  1 block(s)"));
    EXPECT_EQ(area.GetBlockState(20), TSystemArea::BlockFree);
    EXPECT_GT(Commands(show::CmdEraseBlock), erasesBefore);
    EXPECT_EQ(board->SystemArea().bat[20], TSystemArea::BlockFree);
}

// A bad block 0 alone, below the first good block on most cards, is counted but gives no message.
TEST_F(CardBrowser, ABadBlockZeroAloneGivesNoMessage) {
    board::BoardSettings settings = SmallCard();
    settings.factoryBadBlocks = {0};
    Ready(settings);
    app::TBlockForm form(*connection, area);
    form.ScanGoodBlocksClick();
    EXPECT_EQ(support::Messages().Count(), 0u);
    EXPECT_EQ(form.StatPanel(1), QStringLiteral("Scanning result: 1 unusable block(s)"));
}

TEST_F(CardBrowser, MarkingACueBlockDeletesTheCueNamedInTheWarning) {
    Ready(SmallCard());
    const int block = UploadCue(50);
    ASSERT_GT(block, 0);
    app::TBlockForm form(*connection, area);
    form.BG->setCurrentCell(block, 0);

    // No leaves everything as it was.
    support::Messages().QueueAnswer(os::mrNo);
    form.MarkBadBlockClick();
    EXPECT_TRUE(support::Messages().Saw("Page 2, Cue 2"));
    EXPECT_EQ(area.GetBlockState(block), 50);
    EXPECT_TRUE(area.HoldsCue(50));

    support::Messages().Clear();
    form.MarkBadBlockClick();
    EXPECT_TRUE(support::Messages().Saw("Would you like to continue ?"));
    EXPECT_FALSE(area.HoldsCue(50));
    EXPECT_EQ(area.GetBlockState(block), 0);
    bool good = true;
    EXPECT_EQ(connection->CheckBlock(block, good), show::qvDone);
    EXPECT_FALSE(good);
    // The card's own system area knows it too.
    const board::SystemAreaView card = board->SystemArea();
    EXPECT_EQ(card.bat[static_cast<size_t>(block)], 0);
    EXPECT_FALSE(card.directory[49].present);
    EXPECT_EQ(form.StatPanel(0), QStringLiteral("Unusable block"));
}

TEST_F(CardBrowser, SystemBlocksCannotBeMarkedAndTheServiceGestureFreesInMemoryOnly) {
    Ready(SmallCard());
    app::TBlockForm form(*connection, area);
    form.show();
    const int system = connection->FirstGoodBlock();
    form.BG->setCurrentCell(system, 0);
    const size_t writes = Commands(show::CmdWritePage);
    form.MarkBadBlockClick();
    EXPECT_TRUE(support::Messages().Saw("can not be marked"));
    EXPECT_EQ(area.GetBlockState(system), TSystemArea::BlockSystem);
    EXPECT_EQ(Commands(show::CmdWritePage), writes);

    area.SetBlockState(30, 0);
    QTest::mouseClick(form.STAT, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(5, 5));
    EXPECT_EQ(area.GetBlockState(30), TSystemArea::BlockFree);
    EXPECT_EQ(support::Messages().Beeps(), 2);
    EXPECT_EQ(Commands(show::CmdWritePage), writes);
    // Without both keys the press does nothing.
    area.SetBlockState(31, 0);
    QTest::mouseClick(form.STAT, Qt::RightButton, Qt::ControlModifier, QPoint(5, 5));
    EXPECT_EQ(area.GetBlockState(31), 0);
}

} // namespace

using apptest::Screens;

TEST_F(Screens, TBlockForm) {
    Ready(SmallCard());
    const int block = UploadCue(49);
    UploadCue(2);
    app::TBlockForm form(*connection, area);
    form.show();
    form.BG->setCurrentCell(block, 0);
    form.mnHEX->trigger();
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TBlockForm")).isEmpty());
}
