// The cue grid of the main window on a simulated bus behind the real driver: the numbering of cells and
// cues, the layout, clicks that play from the card, from the PC or in the preview window, the transport
// commands in each mode, the playing mark, links, and the drawing of a cell's label band.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QTabBar>
#include <QTest>

#include "app/PreviewFormRT.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"

using namespace std::chrono_literals;
using app::TMainForm;
using board::SimulatedBoard;
using showtest::Bytes;
using showtest::Occurrences;

namespace {

class CueGrid : public apptest::MainWindow {
protected:
    CueGrid() { core::InitFrameUnit(); }
    ~CueGrid() override { show::StopPlayback(); }

    // Puts a cue of `frames` frames into slot n; with onCard the card's directory holds it as it is.
    core::TBoxList& PutCue(int n, int frames = 3, bool onCard = false) {
        form->Workspace()->SetItem(n, showtest::MakeCue(frames, 40, n));
        core::TBoxList& cue = *form->Workspace()->GetItem(n);
        if (onCard)
            form->SystemArea()->SetCueEntry(n, 100 + static_cast<uint32_t>(n), show::CueStatePresent, cue);
        return cue;
    }

    // Shows the page of cue n and clicks its cell with the button.
    void ClickCue(int n, Qt::MouseButton button = Qt::LeftButton) {
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        TMainForm::CueToCell(n, column, row);
        QTest::mouseClick(form->DG, button, {}, form->CellRect(column, row).center());
    }

    // Lays the panel out at a fixed size so that the cells are known.
    void FixLayout() {
        form->resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
        QApplication::processEvents();
        ASSERT_GT(form->CellSize(), 20);
    }
};

TEST_F(CueGrid, CellsAndCuesNumberAlikeOnEveryPage) {
    TMainForm& f = Start(false);
    for (int page = 1; page <= 9; ++page) {
        f.tabPages->setCurrentIndex(page - 1);
        for (int row = 0; row < TMainForm::GridRows; ++row) {
            for (int column = 0; column < TMainForm::GridColumns; ++column) {
                const int n = f.CellToCue(column, row);
                EXPECT_EQ(n, (page - 1) * 48 + column + row * 8 + 1);
                int c = -1, r = -1, p = 0, cell = 0;
                TMainForm::CueToCell(n, c, r);
                TMainForm::CueToPageCell(n, p, cell);
                EXPECT_EQ(std::make_pair(c, r), std::make_pair(column, row));
                EXPECT_EQ(p, page);
                EXPECT_EQ(cell, column + row * 8 + 1);
            }
        }
    }
    int p = 0, cell = 0;
    TMainForm::CueToPageCell(show::CueCount, p, cell);
    EXPECT_EQ(std::make_pair(p, cell), std::make_pair(9, 48));
}

TEST_F(CueGrid, PanelSizeGivesTheCellEdge) {
    TMainForm& f = Start(false);
    // The panel sits in the window's layout: size it through the layout's own minimum and maximum.
    f.pnMain->setFixedSize(400, 300);
    QApplication::processEvents();
    ASSERT_EQ(f.pnMain->size(), QSize(400, 300));
    EXPECT_EQ(f.CellSize(), 44);
    EXPECT_EQ(f.DG->size(), QSize(356, 268));
    EXPECT_EQ(f.CellRect(0, 0).width(), 43);
    EXPECT_EQ(f.DG->x(), (400 - 356) / 2);
    EXPECT_EQ(f.DG->y(), 23 + (300 - 268 - 23) / 2);
    // A panel too small for any cell draws nothing and divides by nothing.
    f.pnMain->setFixedSize(8, 20);
    QApplication::processEvents();
    EXPECT_EQ(f.CellSize(), 0);
    f.DG->grab();
    EXPECT_TRUE(f.DrawCueCell(1, 0, false).isNull());
}

TEST_F(CueGrid, ClickOnACueOnTheCardStartsItThere) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    PutCue(103, 3, true);
    ASSERT_FALSE(f.Workspace()->NeedToUpload(103));
    TakeReceived(b);
    ClickCue(103);
    ASSERT_TRUE(PumpUntil([&] { return Occurrences(b->BytesOn(SimulatedBoard::CommandEndpoint),
                                                   {64, 40, '3', 7}) == 1; }))
        << "page 3, cell 7";
    EXPECT_EQ(f.GetCurrentCue(), 103);
    EXPECT_TRUE(f.mnPlay->isEnabled());
    EXPECT_FALSE(show::IsPlaybackRunning());
}

TEST_F(CueGrid, ClickOnAChangedCuePlaysItFromThePc) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    PutCue(1, 4);
    ASSERT_TRUE(f.Workspace()->NeedToUpload(1));
    f.SetMode(app::ModePlay);
    TakeReceived(b);
    ClickCue(1);
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePreview; }));
    EXPECT_EQ(b->BytesOn(SimulatedBoard::CommandEndpoint).at(0), show::CmdBlackout) << "blackout first in PLAY";
    ASSERT_TRUE(PumpUntil([&] { return b->Mode() == board::BoardMode::DirectFeed && b->PointsDrawn() > 0; }));
    EXPECT_EQ(f.mnUploadCurrentCue->text(), QStringLiteral("Upload \"Cue 01 only"));
    EXPECT_TRUE(f.mnUploadCurrentCue->isEnabled());

    // Pause and step reach the PC playback; stop ends it and the board is in EDIT again.
    f.mnPause->trigger();
    f.mnStep->trigger();
    f.mnStop->trigger();
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeEdit; }));
    EXPECT_FALSE(show::IsPlaybackRunning());
}

TEST_F(CueGrid, EmptyCellsAndRightClicksSendNothing) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    PutCue(5, 2, true);
    TakeReceived(b);
    ClickCue(12);
    ClickCue(5, Qt::RightButton);
    Pump(100ms);
    EXPECT_TRUE(TakeReceived(b).empty());
    EXPECT_EQ(f.GetCurrentCue(), 5) << "the right click selected the cell";
    EXPECT_FALSE(show::IsPlaybackRunning());
}

TEST_F(CueGrid, TransportCommandsByMode) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    struct Case {
        QAction* TMainForm::*item;
        uint8_t inPlay;
    };
    for (const Case& c : {Case{&TMainForm::mnStop, 58}, Case{&TMainForm::mnPause, 60}, Case{&TMainForm::mnStep, 63}}) {
        f.SetMode(app::ModePlay);
        TakeReceived(b);
        (f.*c.item)->setEnabled(true);
        (f.*c.item)->trigger();
        EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{c.inPlay}; }))
            << int(c.inPlay);
        f.SetMode(app::ModeEdit);
        TakeReceived(b);
        (f.*c.item)->setEnabled(true);
        (f.*c.item)->trigger();
        Pump(50ms);
        EXPECT_TRUE(TakeReceived(b).empty()) << "nothing in EDIT: " << int(c.inPlay);
    }
    // Blackout, from the menu and from Escape, sends the one blackout byte.
    TakeReceived(b);
    f.mnBlackout->trigger();
    EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{0}; }));
    TakeReceived(b);
    QApplication::setActiveWindow(&f);
    f.DG->setFocus();
    QTest::keyClick(f.DG, Qt::Key_Escape);
    EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{0}; }))
        << "Escape is the blackout's short cut";
}

TEST_F(CueGrid, OfflineClicksAndTransportDriveThePreview) {
    TMainForm& f = Start(false);
    ASSERT_FALSE(f.Online());
    FixLayout();
    core::TBoxList& cue = PutCue(2, 3);
    ClickCue(2);
    auto* preview = dynamic_cast<app::TPreviewForm*>(f.PreviewForm.data());
    ASSERT_TRUE(preview) << "the click opened the preview window";
    EXPECT_EQ(preview->List(), &cue);
    EXPECT_TRUE(preview->Active());
    f.mnPause->setEnabled(true);
    f.mnPause->trigger();
    EXPECT_TRUE(preview->Paused());
    const int before = preview->FrameIndex();
    f.mnStep->setEnabled(true);
    f.mnStep->trigger();
    EXPECT_EQ(preview->FrameIndex(), (before + 1) % 3);
    f.mnStop->setEnabled(true);
    f.mnStop->trigger();
    EXPECT_FALSE(preview->Active());
    f.mnBlackout->trigger();
    EXPECT_TRUE(f.PreviewForm.isNull() || !f.PreviewForm->isVisible()) << "blackout closes the preview";
    ClickCue(2);
    ASSERT_TRUE(f.PreviewForm);
    EXPECT_TRUE(f.PreviewForm->isVisible()) << "the next click opens it again";
}

TEST_F(CueGrid, PlayingMarkFollowsTheBoard) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    f.OnBoardStatus(0xF6); // scanning
    EXPECT_EQ(f.Mode(), app::ModePlay);
    f.OnCueHeaderEcho(*f.QV(), 60);
    EXPECT_EQ(f.PlayingCue(), 60);
    EXPECT_EQ(f.tabPages->currentIndex(), 1);
    // The playing cue's label band is white at 0.1, the others take the download colour at 0.5, over the
    // empty cell's dark ground (24, 24, 24).
    const QImage playing = f.DrawCueCell(60, 0, false).copy();
    const QImage other = f.DrawCueCell(61, 0, false).copy();
    const QPoint corner(playing.width() - 2, playing.height() - 2);
    EXPECT_EQ(QColor(playing.pixel(corner)), QColor(232, 232, 232));
    EXPECT_EQ(QColor(other.pixel(corner)), QColor(108, 140, 108));
    f.OnBoardStatus(0xF5); // idle
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_EQ(f.PlayingCue(), -1);
}

TEST_F(CueGrid, LinksAreSetRefusedAndRemoved) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(1);
    PutCue(2);
    PutCue(50);
    const auto linkOf = [&](int n) { return show::TCuePropsView(*f.Workspace()->GetItem(n)).Link(); };
    const auto setLink = [&](int from, int to) {
        ClickCue(from);
        f.mnSetLink->trigger();
        EXPECT_EQ(f.LinkSource(), from);
        ClickCue(to);
        EXPECT_EQ(f.LinkSource(), 0) << "every click ends link setting";
    };
    setLink(1, 2);
    EXPECT_EQ(linkOf(1), 2);
    EXPECT_TRUE(show::TCuePropsView(*f.Workspace()->GetItem(1)).Changed());
    setLink(2, 2);
    EXPECT_EQ(linkOf(2), 0) << "not to itself";
    setLink(2, 3);
    EXPECT_EQ(linkOf(2), 0) << "not to an empty cue";
    setLink(2, 50);
    EXPECT_EQ(linkOf(2), 50);
    // Set link on an empty cue does nothing.
    ClickCue(7);
    f.mnSetLink->trigger();
    EXPECT_EQ(f.LinkSource(), 0);
    ClickCue(1);
    f.mnRemoveLink->trigger();
    EXPECT_EQ(linkOf(1), 0);
    EXPECT_EQ(linkOf(2), 50);
    f.mnRemoveAllLinks->trigger();
    EXPECT_EQ(linkOf(2), 0);
}

TEST_F(CueGrid, HoverAnimatesTheCueUnderTheCursor) {
    TMainForm& f = Start(false);
    FixLayout();
    core::TBoxList& cue = PutCue(3, 5);
    for (int i = 0; i < cue.Count(); ++i)
        cue.GetFrame(i)->Header().SetRepeatCount(0); // a hold of 0 still moves on
    int column = 0, row = 0;
    TMainForm::CueToCell(3, column, row);
    QCursor::setPos(f.DG->mapToGlobal(f.CellRect(column, row).center()));
    if (f.DG->mapFromGlobal(QCursor::pos()) != f.CellRect(column, row).center())
        GTEST_SKIP() << "this platform cannot place the pointer";
    f.tmCellTimer();
    EXPECT_EQ(f.HoverCue(), 3);
    EXPECT_EQ(f.HoverFrame(), 0);
    f.tmCellTimer();
    f.tmCellTimer();
    EXPECT_EQ(f.HoverFrame(), 4);
    QCursor::setPos(f.DG->mapToGlobal(QPoint(-50, -50)));
    f.tmCellTimer();
    EXPECT_EQ(f.HoverCue(), -1);
}

} // namespace
