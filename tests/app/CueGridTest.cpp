// The cue grid of the main window on a simulated bus behind the real driver: the numbering of cells and
// cues, the layout, clicks that play from the card, from the PC or in the preview window, the transport
// commands in each mode, the playing mark, links, and the drawing of a cell's label band.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTabBar>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/CuePropFormRT.h"
#include "app/PreviewFormRT.h"
#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/ZoneRT.h"
#include "editors/D3FormRT.h"
#include "platform/os/FileSystem.h"
#include "show/CueNumbers.h"
#include "show/ScannerConfigRT.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/FrameFiles.h"
#include "tests/app/MainFormFixture.h"
#include "tests/editors/EditorWindowFixture.h"
#include "tests/show/ShowFixtures.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"

using namespace std::chrono_literals;
using app::TMainForm;
using board::SimulatedBoard;
using showtest::Bytes;
using showtest::Occurrences;

namespace {

// Fixture for the grid tests, built on the main-window fixture. It adds helpers that fill a cue
// slot, click a cue's cell on its own page and fix the window size so cell positions are known.
// The constructor sets up the frame unit before any cue is made. The destructor stops PC playback,
// so a cue one test started never plays on into the next.
class CueGrid : public apptest::MainWindow {
protected:
    CueGrid() { core::InitFrameUnit(); }
    ~CueGrid() override { show::StopPlayback(); }

    // Puts a cue of `frames` frames into slot n; with onCard the card's directory holds it as it is.
    core::TBoxList& PutCue(int n, int frames = 3, bool onCard = false) {
        // SetItem stores the new cue, and GetItem on the next line fetches the list the workspace
        // now holds. The reference returned therefore edits the cue in its slot, which tests rely
        // on when they change frame headers or properties afterwards.
        form->Workspace()->SetItem(n, showtest::MakeCue(frames, 40, n));
        core::TBoxList& cue = *form->Workspace()->GetItem(n);
        // The directory entry records the cue as present together with the list just stored. That
        // is what makes NeedToUpload report false for the slot. Without onCard the slot counts as
        // changed, and a click on it plays from the PC rather than the card.
        if (onCard)
            form->SystemArea()->SetCueEntry(n, 100 + static_cast<uint32_t>(n), show::CueStatePresent, cue);
        return cue;
    }

    // Shows the page of cue n and clicks its cell with the button.
    void ClickCue(int n, Qt::MouseButton button = Qt::LeftButton) {
        // Cells are addressed per page, so the cue's page must be shown before the click. With 48
        // cues a page, cue 103 gives (103 - 1) / 48 = 2, the third tab.
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        // CueToCell gives the cue's place on its page. Cue 103 is cell 103 - 96 = 7 of its page,
        // which is column 6 of row 0, since cell = column + row * 8 + 1.
        TMainForm::CueToCell(n, column, row);
        // The click lands on the centre of the cell's rectangle in grid-widget coordinates, away
        // from the borders shared with neighbouring cells.
        QTest::mouseClick(form->DG, button, {}, form->CellRect(column, row).center());
    }

    // Lays the panel out at a fixed size so that the cells are known.
    void FixLayout() {
        // The design size gives a known layout. Processing events lets the layout settle before
        // CellSize is read, and the assertion stops the setup if the cells came out too small to
        // aim at.
        form->resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
        QApplication::processEvents();
        ASSERT_GT(form->CellSize(), 20);
    }
};

TEST_F(CueGrid, CellsAndCuesNumberAlikeOnEveryPage) {
    TMainForm& f = Start(false);
    // Every cell of every page is checked. Cue numbers run from 1, eight to a row and 48 to a
    // page. For example, page 2, column 3, row 1 is 48 + 3 + 8 + 1 = 60. CueToCell and
    // CueToPageCell must then give back the same column, row, page and cell.
    for (int page = 1; page <= 9; ++page) {
        f.tabPages->setCurrentIndex(page - 1);
        for (int row = 0; row < TMainForm::GridRows; ++row) {
            for (int column = 0; column < TMainForm::GridColumns; ++column) {
                const int n = f.CellToCue(column, row);
                EXPECT_EQ(n, (page - 1) * 48 + column + row * 8 + 1);
                // The outputs start at values no valid result can take, so a call that left one of
                // them unset would fail the comparison.
                int c = -1, r = -1, p = 0, cell = 0;
                TMainForm::CueToCell(n, c, r);
                TMainForm::CueToPageCell(n, p, cell);
                EXPECT_EQ(std::make_pair(c, r), std::make_pair(column, row));
                EXPECT_EQ(p, page);
                EXPECT_EQ(cell, column + row * 8 + 1);
            }
        }
    }
    // The last cue number lands on page 9, cell 48, so the numbering ends exactly at the last cell
    // of the ninth page.
    int p = 0, cell = 0;
    TMainForm::CueToPageCell(show::CueCount, p, cell);
    EXPECT_EQ(std::make_pair(p, cell), std::make_pair(9, 48));
}

TEST_F(CueGrid, PanelSizeGivesTheCellEdge) {
    TMainForm& f = Start(false);
    // The panel sits in the window's layout: size it through the layout's own minimum and maximum.
    f.pnMain->setFixedSize(400, 300);
    QApplication::processEvents();
    // The panel must really take this size, or the sums checked below would be against some other
    // size.
    ASSERT_EQ(f.pnMain->size(), QSize(400, 300));
    // For a 400 by 300 panel the cell edge is 44. Eight columns and six rows of it make 352 by
    // 264, and the grid widget is 4 pixels larger each way, 356 by 268.
    EXPECT_EQ(f.CellSize(), 44);
    EXPECT_EQ(f.DG->size(), QSize(356, 268));
    // A cell's drawn rectangle is one pixel narrower than the cell edge: 44 - 1 = 43.
    EXPECT_EQ(f.CellRect(0, 0).width(), 43);
    // The grid is centred across, at (400 - 356) / 2 = 22. Down, it sits at 23 + (300 - 268 - 23)
    // / 2 = 23 + 4 = 27, with integer division dropping the odd pixel.
    EXPECT_EQ(f.DG->x(), (400 - 356) / 2);
    EXPECT_EQ(f.DG->y(), 23 + (300 - 268 - 23) / 2);
    // A panel too small for any cell draws nothing and divides by nothing.
    f.pnMain->setFixedSize(8, 20);
    QApplication::processEvents();
    EXPECT_EQ(f.CellSize(), 0);
    // grab paints the grid straight away, so the paint path runs at cell size 0 inside the test
    // rather than later.
    f.DG->grab();
    EXPECT_TRUE(f.DrawCueCell(1, 0, false).isNull());
}

TEST_F(CueGrid, ClickOnACueOnTheCardStartsItThere) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    PutCue(103, 3, true);
    // This is the case's precondition. The card's copy matches the slot, so the click must select
    // the cue on the card and must not start PC playback.
    ASSERT_FALSE(f.Workspace()->NeedToUpload(103));
    // Drains what the board has received so far, so the count below sees only the bytes the click
    // produced.
    TakeReceived(b);
    ClickCue(103);
    // The command must appear exactly once. A resend or a second click handler would push the
    // count to two.
    ASSERT_TRUE(PumpUntil([&] {
        return Occurrences(b->BytesOn(SimulatedBoard::CommandEndpoint), {64, 40, '3', 7}) == 1;
    })) << "page 3, cell 7";
    // The clicked cue becomes current, and Play is enabled for it even though nothing plays on the
    // PC.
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
    // The click happens in PLAY mode, so the test expects a blackout as the first command byte
    // before the PC playback takes over the board.
    f.SetMode(app::ModePlay);
    TakeReceived(b);
    ClickCue(1);
    // The cue needs an upload, so the click switches the window to preview mode and plays the cue
    // from the PC.
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePreview; }));
    EXPECT_EQ(b->BytesOn(SimulatedBoard::CommandEndpoint).at(0), show::CmdBlackout) << "blackout first in PLAY";
    // The board being in DirectFeed with points drawn shows that the PC stream really reaches the
    // output.
    ASSERT_TRUE(PumpUntil([&] { return b->Mode() == board::BoardMode::DirectFeed && b->PointsDrawn() > 0; }));
    // The upload entry names the current cue with its number in two digits and is enabled while it
    // plays from the PC.
    EXPECT_EQ(f.mnUploadCurrentCue->text(), QStringLiteral("Upload \"Cue 01 only"));
    EXPECT_TRUE(f.mnUploadCurrentCue->isEnabled());

    // Pause and step reach the PC playback; stop ends it and the board is in EDIT again.
    f.mnPause->trigger();
    f.mnStep->trigger();
    f.mnStop->trigger();
    // Stop leaves preview mode for EDIT and ends the PC playback. Pause and Step sent just before
    // must not keep it alive.
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeEdit; }));
    EXPECT_FALSE(show::IsPlaybackRunning());
}

TEST_F(CueGrid, EmptyCellsAndRightClicksSendNothing) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    PutCue(5, 2, true);
    TakeReceived(b);
    // Cell 12 holds no cue, so a click on it must send nothing.
    ClickCue(12);
    // A right click on a cue that is on the card selects it but must not start it.
    ClickCue(5, Qt::RightButton);
    // Time for any stray command to arrive before the test checks that none did.
    Pump(100ms);
    EXPECT_TRUE(TakeReceived(b).empty());
    EXPECT_EQ(f.GetCurrentCue(), 5) << "the right click selected the cell";
    EXPECT_FALSE(show::IsPlaybackRunning());
}

TEST_F(CueGrid, TransportCommandsByMode) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    // Each case names one transport action by member pointer, with the single command byte it must
    // send in PLAY. The same trigger in EDIT must send nothing at all.
    struct Case {
        QAction* TMainForm::*item;
        uint8_t inPlay;
    };
    for (const Case& c : {Case{&TMainForm::mnStop, 58}, Case{&TMainForm::mnPause, 60}, Case{&TMainForm::mnStep, 63}}) {
        f.SetMode(app::ModePlay);
        // Drained before each trigger so the comparison sees only the action's bytes. The action
        // is then forced enabled, so the mode, and not the menu state, decides what goes out.
        TakeReceived(b);
        (f.*c.item)->setEnabled(true);
        (f.*c.item)->trigger();
        // The whole capture must equal the one byte, so an extra byte sent with it also fails.
        EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{c.inPlay}; }))
            << int(c.inPlay);
        f.SetMode(app::ModeEdit);
        TakeReceived(b);
        (f.*c.item)->setEnabled(true);
        (f.*c.item)->trigger();
        // A fixed wait, since nothing is expected and no condition could end the wait early.
        Pump(50ms);
        EXPECT_TRUE(TakeReceived(b).empty()) << "nothing in EDIT: " << int(c.inPlay);
    }
    // Blackout, from the menu and from Escape, sends the one blackout byte.
    TakeReceived(b);
    // The blackout byte is expected in either mode. The window is left in EDIT by the last case of
    // the loop.
    f.mnBlackout->trigger();
    EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{0}; }));
    TakeReceived(b);
    // Escape only reaches the focused widget of the active window, so the window is activated and
    // the grid focused before the key is sent.
    QApplication::setActiveWindow(&f);
    f.DG->setFocus();
    QTest::keyClick(f.DG, Qt::Key_Escape);
    EXPECT_TRUE(PumpUntil([&] { return b->BytesOn(SimulatedBoard::CommandEndpoint) == Bytes{0}; }))
        << "Escape is the blackout's short cut";
}

TEST_F(CueGrid, OfflineClicksAndTransportDriveThePreview) {
    TMainForm& f = Start(false);
    // With no board, clicks and transport commands go to the preview window instead of a card.
    ASSERT_FALSE(f.Online());
    FixLayout();
    core::TBoxList& cue = PutCue(2, 3);
    ClickCue(2);
    // The cast both finds the window the click opened and checks that it is a preview form.
    auto* preview = dynamic_cast<app::TPreviewForm*>(f.PreviewForm.data());
    ASSERT_TRUE(preview) << "the click opened the preview window";
    // The preview shows the very list held in slot 2, compared by address.
    EXPECT_EQ(preview->List(), &cue);
    EXPECT_TRUE(preview->Active());
    // The transport actions are enabled by hand, so the test reaches them whatever state the menu
    // is in offline.
    f.mnPause->setEnabled(true);
    f.mnPause->trigger();
    EXPECT_TRUE(preview->Paused());
    const int before = preview->FrameIndex();
    f.mnStep->setEnabled(true);
    f.mnStep->trigger();
    // Step moves one frame round the three-frame cue, so from frame 2 it wraps back to 0.
    EXPECT_EQ(preview->FrameIndex(), (before + 1) % 3);
    f.mnStop->setEnabled(true);
    f.mnStop->trigger();
    EXPECT_FALSE(preview->Active());
    // After a blackout the preview is either gone or hidden, and either state counts.
    f.mnBlackout->trigger();
    EXPECT_TRUE(f.PreviewForm.isNull() || !f.PreviewForm->isVisible()) << "blackout closes the preview";
    ClickCue(2);
    ASSERT_TRUE(f.PreviewForm);
    EXPECT_TRUE(f.PreviewForm->isVisible()) << "the next click opens it again";
}

// Without a board, Step on a paused preview draws the next frame each time, round the cue.
TEST_F(CueGrid, OfflineStepDrawsTheNextFrameWhilePaused) {
    TMainForm& f = Start(false);
    ASSERT_FALSE(f.Online());
    FixLayout();
    PutCue(5, 3);
    ClickCue(5);
    auto* preview = dynamic_cast<app::TPreviewForm*>(f.PreviewForm.data());
    ASSERT_TRUE(preview);
    // Clicks the tool-bar button itself, as a user does. A disabled button fails inside the
    // lambda, with its object name in the message.
    auto click = [](widgets::TLightBtn* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    };
    click(f.sbPause);
    ASSERT_TRUE(preview->Paused());
    // The view's contents read as an image, so successive frames are compared by their pixels and
    // not only by index.
    auto shown = [&] { return preview->pnView->grab().toImage(); };
    std::vector<QImage> frames{shown()};
    std::vector<int> indices{preview->FrameIndex()};
    // Three steps round the three-frame cue. Each step must change both the index and the picture
    // shown.
    for (int step = 0; step < 3; ++step) {
        click(f.sbStep);
        Pump(20ms); // a timer tick of the paused preview draws nothing
        frames.push_back(shown());
        indices.push_back(preview->FrameIndex());
    }
    for (size_t i = 1; i < indices.size(); ++i) {
        EXPECT_EQ(indices[i], (indices[i - 1] + 1) % 3) << i;
        EXPECT_NE(frames[i], frames[i - 1]) << "step " << i << " shows a new frame";
    }
    EXPECT_EQ(frames[3], frames[0]) << "three steps round a three-frame cue show the first frame again";
    EXPECT_TRUE(preview->Paused());
}

TEST_F(CueGrid, PlayingMarkFollowsTheBoard) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    // The board status alone drives the mode: the scanning status switches the window to PLAY.
    f.OnBoardStatus(0xF6); // scanning
    EXPECT_EQ(f.Mode(), app::ModePlay);
    // The header echo names cue 60 as playing. The grid turns to that cue's page, (60 - 1) / 48 =
    // 1, which is the second tab.
    f.OnCueHeaderEcho(*f.QV(), 60);
    EXPECT_EQ(f.PlayingCue(), 60);
    EXPECT_EQ(f.tabPages->currentIndex(), 1);
    // The playing cue's label band is white at 0.1, the others take the download colour at 0.5, over the
    // empty cell's dark ground (24, 24, 24).
    const QImage playing = f.DrawCueCell(60, 0, false).copy();
    const QImage other = f.DrawCueCell(61, 0, false).copy();
    // The pixel two in from the bottom-right corner of each cell's image is where the band colours
    // are read.
    const QPoint corner(playing.width() - 2, playing.height() - 2);
    // 232 = 255 × 0.9 + 24 × 0.1, rounded: white laid over the dark ground, with the ground
    // showing through at 0.1.
    EXPECT_EQ(QColor(playing.pixel(corner)), QColor(232, 232, 232));
    EXPECT_EQ(QColor(other.pixel(corner)), QColor(108, 140, 108));
    // The idle status returns the window to EDIT and clears the playing cue to -1.
    f.OnBoardStatus(0xF5); // idle
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_EQ(f.PlayingCue(), -1);
}

TEST_F(CueGrid, ThumbnailsFollowTheCueAndTheZoneCorrection) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(1, 2);
    // copy detaches the image from any cached one, so later draws are compared against a fixed
    // picture.
    const QImage plain = f.DrawCueCell(1, 0, false).copy();
    EXPECT_EQ(f.DrawCueCell(1, 0, false), plain) << "cached, drawn the same";
    // With the correction display on, the thumbnail is drawn through the geometric correction of
    // the cue's projection zone. The grid is rebuilt after each size change so the new size takes
    // effect.
    f.mnDisplayGC->setChecked(true);
    core::TGeoCorrection& zone = f.ScannerConfig()->Zone(f.Workspace()->GetItem(1)->GetProjZone());
    zone.XSize = 12000;
    core::BuildGeoCorrectionGrid(zone);
    const QImage corrected = f.DrawCueCell(1, 0, false).copy();
    EXPECT_NE(corrected, plain) << "the correction shows";
    // A second correction must also redraw the thumbnail. The cache has to follow the correction's
    // contents, not only whether the display is on.
    zone.XSize = 6000;
    core::BuildGeoCorrectionGrid(zone);
    EXPECT_NE(f.DrawCueCell(1, 0, false), corrected) << "a changed correction redraws the thumbnail";
    // Turning the display off gives back exactly the first image.
    f.mnDisplayGC->setChecked(false);
    EXPECT_EQ(f.DrawCueCell(1, 0, false), plain);
    // Putting a different cue into the slot must drop the old cached thumbnail.
    f.Workspace()->SetItem(1, showtest::MakeCue(2, 40, 77));
    EXPECT_NE(f.DrawCueCell(1, 0, false), plain) << "a new cue, a new thumbnail";
}

TEST_F(CueGrid, LinksAreSetRefusedAndRemoved) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(1);
    PutCue(2);
    PutCue(50);
    // The link held in a cue's properties, where 0 means no link.
    const auto linkOf = [&](int n) { return show::TCuePropsView(*f.Workspace()->GetItem(n)).Link(); };
    // Link setting takes three steps: select the source, arm Set link, and then the next click
    // picks the target. That click always ends the mode, whether the link was taken or refused.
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
    // A cue linked to itself and a link to the empty slot 3 are both refused, and the link stays
    // 0.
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
    // Remove link clears only the current cue's link. Cue 2 keeps its link to 50 until Remove all
    // links clears every link.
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
    QApplication::setActiveWindow(&f);
    // The pointer is placed over the cell's centre in screen coordinates. The check after it skips
    // the test where the platform ignores the move.
    QCursor::setPos(f.DG->mapToGlobal(f.CellRect(column, row).center()));
    if (f.DG->mapFromGlobal(QCursor::pos()) != f.CellRect(column, row).center())
        GTEST_SKIP() << "this platform cannot place the pointer";
    // The timer slot is called directly, so each call is one tick and the count of ticks is exact.
    f.tmCellTimer();
    EXPECT_EQ(f.HoverCue(), 3);
    // The first tick over a new cue starts the hover animation at frame 0.
    EXPECT_EQ(f.HoverFrame(), 0);
    f.tmCellTimer();
    f.tmCellTimer();
    EXPECT_EQ(f.HoverFrame(), 4);
    // Moving off the grid clears the hover cue on the next tick. The tick after that finds no
    // hover cue before or now and stops the timer.
    QCursor::setPos(f.DG->mapToGlobal(QPoint(-50, -50)));
    f.tmCellTimer();
    EXPECT_EQ(f.HoverCue(), -1);
    f.tmCellTimer();
    EXPECT_FALSE(f.tmCell->isActive()) << "no hover cue before and none now";
}

} // namespace

namespace {

using apptest::FileBytes;
using apptest::IldaFrames;
using apptest::IldaHeaderBytes;
using apptest::IldaPointBytes;
using apptest::KraTwoFrames;
using apptest::Text;

// Adds cue byte snapshots, cell centres and raw mouse events to the grid fixture, for the file,
// clipboard, property and drag commands.
class CueCommands : public CueGrid {
protected:
    // A cue's bytes as CueBytes writes them, or an empty string for an empty slot, so a cue can be
    // compared whole before and after a command.
    std::string Bytes(int n) {
        core::TBoxList* cue = form->Workspace()->GetItem(n);
        return cue ? showtest::CueBytes(*cue) : std::string();
    }
    // The centre of cue n's cell. Unlike ClickCue it leaves the page shown as it is, so a drag can
    // cross pages itself.
    QPoint CellCenter(int n) {
        int column = 0, row = 0;
        TMainForm::CueToCell(n, column, row);
        return form->CellRect(column, row).center();
    }
    // Sends a mouse event straight to the grid widget, without the window system. Presses and
    // releases report the left button as the one that changed, and moves report none. `held` is
    // the button state during the event, and the modifiers decide copy or move in a drag.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = {}) {
        QMouseEvent event(type, at, form->DG->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, modifiers);
        QCoreApplication::sendEvent(form->DG, &event);
    }
};

TEST_F(CueCommands, ImportsEveryFrameFormatIntoTheSelectedCue) {
    TMainForm& f = Start(false);
    FixLayout();
    // A frame-list file saved from a three-frame cue, to be read back below like the other
    // formats.
    auto lpc = showtest::MakeCue(3, 20, 9);
    const std::string lpcPath = support::TempDir() + "/grid-import.lpc";
    ASSERT_TRUE(lpc->SaveAs(lpcPath));
    struct Case {
        std::string path;
        int frames;
    };
    // Each file comes with the frame count it must give: ILDA, KRA, a plotter file and the
    // frame-list file.
    const Case cases[] = {
        {support::WriteTemp("grid-import.ild", IldaFrames(4)), 4},
        {support::WriteTemp("grid-import.kra", KraTwoFrames()), 2},
        {support::WriteTemp("grid-import.plt", Text("PU0,0\nPD100,100\nPD200,0\n")), 1},
        {lpcPath, 3},
    };
    // Each file goes into its own slot, 10 to 13, so one import cannot hide another.
    int n = 10;
    for (const Case& c : cases) {
        SelectCue(n);
        // The queued name answers the file dialog that the menu command opens.
        dialogs->QueueFiles({QString::fromStdString(c.path)});
        f.mnOpenFrameFile->trigger();
        ASSERT_TRUE(f.Workspace()->GetItem(n)) << c.path;
        EXPECT_EQ(f.Workspace()->GetItem(n)->Count(), c.frames) << c.path;
        EXPECT_TRUE(f.Workspace()->Modified());
        EXPECT_TRUE(f.mnPlay->isEnabled()) << "the current cue was refreshed";
        ++n;
    }
    // The dialog starts in the "Frames" folder, then where the last file came from.
    EXPECT_EQ(dialogs->FileRequests().front().initialDir, QString::fromStdString(home + "/Frames"));
    EXPECT_EQ(dialogs->FileRequests().back().initialDir, QString::fromStdString(support::TempDir()));
    const QString filter = dialogs->FileRequests().back().filter;
    EXPECT_EQ(support::ShownFilterNames(filter).join(QStringLiteral(" | ")).toStdString(), "Frame files | All files");
    // The filter takes each frame extension whatever its letter case.
    for (const char* name : {"a.ild", "B.KRA", "c.Plt", "d.lpc", "X.ILD"})
        EXPECT_TRUE(support::FilterLists(filter, 0, QString::fromLatin1(name))) << name;
    EXPECT_EQ(support::Messages().Count(), 0u);
}

TEST_F(CueCommands, AFileThatGivesNothingLeavesTheCueAsItWasWithOneMessage) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(4, 2);
    // Cleared so that the check that a failed import leaves the workspace unmodified means
    // something.
    f.Workspace()->SetModified(false);
    const std::string before = Bytes(4);
    SelectCue(4);
    // An ILDA file cut inside its first frame gives no whole frame.
    FileBytes cutFirst = IldaFrames(2);
    // Only a header and a single point are left, so the first frame is not whole and no frame can
    // be read.
    cutFirst.resize(IldaHeaderBytes + IldaPointBytes);
    const struct {
        std::string path;
        const char* text; // what the one message says
    } rows[] = {
        {support::WriteTemp("grid-broken.plt", Text("PU0,0\nPD;\n")), "is not a valid integer value"},
        {support::WriteTemp("grid-broken.ild", ::Bytes{'I', 'L', 'D', 'A', 0, 0, 0, 1, 'x'}), "can not be loaded"},
        {support::WriteTemp("grid-cut-first.ild", cutFirst), "can not be loaded"},
        {support::TempDir() + "/grid-missing.ild", "grid-missing.ild"},
        // Types this program has no reader for.
        {support::WriteTemp("grid-show.krs", Text("KRS show data")), "can not be loaded"},
        {support::WriteTemp("grid-show.KRB", Text("KRB show data")), "can not be loaded"},
    };
    // Messages are cleared for each row, so the count of exactly one message applies to each file
    // alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        support::Messages().Clear();
        dialogs->QueueFiles({QString::fromStdString(row.path)});
        f.mnOpenFrameFile->trigger();
        EXPECT_EQ(Bytes(4), before);
        EXPECT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw(row.text));
        EXPECT_FALSE(f.Workspace()->Modified());
    }
    // The last row is checked word for word, with its upper-case KRB extension kept as given.
    EXPECT_EQ(support::Messages().Last().TextUtf8(),
              "File \"" + support::TempDir() + "/grid-show.KRB\"can not be loaded.");
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "File can not be loaded");
}

TEST_F(CueCommands, AWorkspaceFileReadInPartOpensAsModified) {
    TMainForm& f = Start(false);
    const std::string path = home + "/cut.olw";
    {
        // A workspace of three cues written by the workspace class itself. Cutting 100 bytes off
        // its end leaves two cues readable.
        show::TWorkspace saved;
        for (int n : {1, 2, 3})
            saved.SetItem(n, showtest::MakeCue(3, 40, n));
        ASSERT_TRUE(saved.SaveWorkSpace(path));
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100); // inside the third cue
    support::Messages().Clear();
    dialogs->QueueFiles({QString::fromStdString(path)});
    f.mnOpenWorkSpace->trigger();
    // A single message reports both that the file was not read whole and how many cues were.
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_TRUE(support::Messages().Saw("Workspace file can not be loaded completelly."));
    EXPECT_TRUE(support::Messages().Saw("2 cues were read; the rest of the file could not be read."));
    EXPECT_FALSE(f.Workspace()->IsEmpty(2));
    EXPECT_TRUE(f.Workspace()->IsEmpty(3));
    // The partial read counts as a change, so the title carries the modified star.
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("Editing workspace: \"cut.olw\"*")))
        << f.windowTitle().toStdString();
    // Cancel on the save question keeps the window open, so close returns false.
    support::Messages().QueueAnswer(os::mrCancel);
    EXPECT_FALSE(f.close()) << "closing asks first";
    EXPECT_TRUE(support::Messages().Saw("Would you like to save current workspace?"));
}

TEST_F(CueCommands, ACutIldaFileImportsTheFramesReadWithOneNotice) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(4, 5);
    // Three frames; the file ends inside the third, after its header and one point.
    FileBytes cut = IldaFrames(3);
    // Two whole frames of 4 points each, then the third frame's header and one point: 3 headers
    // and 8 + 1 points.
    cut.resize(3 * IldaHeaderBytes + 2 * 4 * IldaPointBytes + IldaPointBytes);
    const std::string path = support::WriteTemp("grid-cut.ild", cut);
    // Both ways in, the menu import and a drop, must give the same cue and the same single notice.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "imported");
        support::Messages().Clear();
        ImportInto(4, path, drop);
        ASSERT_TRUE(f.Workspace()->GetItem(4));
        EXPECT_EQ(f.Workspace()->GetItem(4)->Count(), 2);
        EXPECT_TRUE(show::TCuePropsView(*f.Workspace()->GetItem(4)).Changed());
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw("\"" + path + "\""));
        EXPECT_TRUE(support::Messages().Saw("2 frames were read"));
        EXPECT_TRUE(f.mnPlay->isEnabled()) << "the current cue was refreshed";
        // The slot is put back to five frames, so the second pass starts from the same state as
        // the first.
        PutCue(4, 5);
    }
}

// A file cut short whose first frame holds more points than a frame: imported or dropped on a cue, the cue
// gets the frames read, the first cut to 8192 points, and one notice tells of both.
TEST_F(CueCommands, AnIldaFileCutShortWithAFrameBeyondAFrameGivesOneNotice) {
    TMainForm& f = Start(false);
    FixLayout();
    // 9000 points, more than the 8192 the cut message names. x runs from -4500 to 4499 along y =
    // 0.
    std::vector<apptest::IldaPoint> huge(9000);
    for (size_t i = 0; i < huge.size(); ++i)
        huge[i] = {static_cast<int>(i) - 4500, 0, 1};
    // A second frame of two points follows. Cutting off the end header and one point leaves that
    // frame incomplete, so only the large frame is read.
    FileBytes bytes = apptest::IldaFile({huge, {{0, 0}, {100, 100}}});
    bytes.resize(bytes.size() - IldaHeaderBytes - IldaPointBytes); // the end header and the last point go
    const std::string path = support::WriteTemp("grid-huge-cut.ild", bytes);
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "imported");
        PutCue(4, 5);
        support::Messages().Clear();
        ImportInto(4, path, drop);
        ASSERT_TRUE(f.Workspace()->GetItem(4));
        ASSERT_EQ(f.Workspace()->GetItem(4)->Count(), 1);
        EXPECT_EQ(f.Workspace()->GetItem(4)->GetFrame(0)->Count(), 8192);
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw("\"" + path + "\""));
        EXPECT_TRUE(support::Messages().Saw("1 frame was read; the rest of the file is missing."));
        EXPECT_TRUE(support::Messages().Saw("1 frame was cut to its first 8192 points."));
    }
}

TEST_F(CueCommands, AbstractsInAnImportedFileAreToldAndDropped) {
    TMainForm& f = Start(false);
    FixLayout();
    // A frame-list file whose only frame has two points and an abstract attached.
    core::TBoxList withAbstract;
    core::TCadr picture;
    picture.AddXYZC(-1000, 0, 0, 0x0000FF);
    picture.AddXYZC(1000, 0, 0, 0x0000FF);
    auto frame = std::make_unique<core::TBoxEx>();
    picture.SaveToBox(*frame);
    frame->SetAbstract(std::make_unique<core::TKRAbs>());
    withAbstract.AddFrame(std::move(frame));
    const std::string path = support::TempDir() + "/grid-abstract.lpc";
    ASSERT_TRUE(withAbstract.SaveAs(path));

    // Dropped on cue 7's cell, the frame keeps its points, loses the abstract, and brings one
    // message with its own caption.
    f.DropFiles({QString::fromStdString(path)}, CellCenter(7));
    ASSERT_TRUE(f.Workspace()->GetItem(7));
    EXPECT_EQ(f.Workspace()->GetItem(7)->GetFrame(0)->Abstract(), nullptr);
    EXPECT_EQ(f.Workspace()->GetItem(7)->GetFrame(0)->Count(), 2);
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Abstract Frame Detected");
    EXPECT_TRUE(support::Messages().Saw("import the resulting animation into Prismet"));
}

TEST_F(CueCommands, WorkspaceSaveNewOpenRoundTrip) {
    TMainForm& f = Start(false);
    FixLayout();
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("(empty workspace)")));
    PutCue(1, 2);
    PutCue(60, 3);
    const std::string one = Bytes(1), sixty = Bytes(60);
    f.Workspace()->SetModified(true);
    // The name is given with .txt, but the save writes show.OLW, and the title names that file.
    dialogs->QueueFiles({QString::fromStdString(home + "/show.txt")});
    f.mnSaveWorkSpace->trigger();
    EXPECT_TRUE(std::filesystem::exists(home + "/show.OLW"));
    EXPECT_FALSE(f.Workspace()->Modified());
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("Editing workspace: \"show.OLW\"")))
        << f.windowTitle().toStdString();
    // UpdateCaption shows the modified star at the end of the title.
    f.Workspace()->SetModified(true);
    f.UpdateCaption();
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("*")));

    // New: the save question, Cancel keeps everything; No clears.
    support::Messages().QueueAnswer(os::mrCancel);
    f.mnNewWorkSpace->trigger();
    EXPECT_EQ(Bytes(1), one);
    support::Messages().QueueAnswer(os::mrNo);
    f.mnNewWorkSpace->trigger();
    EXPECT_TRUE(f.Workspace()->IsEmpty(1));
    EXPECT_TRUE(f.Workspace()->IsEmpty(60));

    // Open finds the file whatever the letter case of its extension.
    std::filesystem::rename(home + "/show.OLW", home + "/show.oLw");
    dialogs->QueueFiles({QString::fromStdString(home + "/show.oLw")});
    f.mnOpenWorkSpace->trigger();
    EXPECT_EQ(Bytes(1), one);
    EXPECT_EQ(Bytes(60), sixty);
    // The open filter shows a single name but takes both extensions in any case. It refuses a name
    // that only contains .olw before another extension.
    const QString filter = dialogs->FileRequests().back().filter;
    EXPECT_EQ(support::ShownFilterNames(filter).join(QStringLiteral(" | ")).toStdString(),
              "Odrin Laser Workspace (*.olw)");
    for (const char* name : {"a.OLW", "b.olw", "c.oLw", "d.ZWS", "e.zws"})
        EXPECT_TRUE(support::FilterLists(filter, 0, QString::fromLatin1(name))) << name;
    EXPECT_FALSE(support::FilterLists(filter, 0, QStringLiteral("show.olw.txt")));
    EXPECT_TRUE(f.DG->isEnabled()) << "the grid is enabled again";

    // Saved again, the file keeps its name as it was written: no second file beside it in other letters.
    PutCue(2, 2);
    f.Workspace()->SetModified(true);
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("Editing workspace: \"show.oLw\"*")))
        << f.windowTitle().toStdString();
    // The save dialog proposes the opened name with its letters as they were, and the test answers
    // with that name.
    dialogs->QueueFiles({QString::fromStdString(home + "/show.oLw")});
    f.mnSaveWorkSpace->trigger();
    EXPECT_EQ(dialogs->FileRequests().back().fileName, QString::fromStdString(home + "/show.oLw")) << "proposed";
    EXPECT_FALSE(f.Workspace()->Modified());
    EXPECT_EQ(f.Workspace()->FileName(), home + "/show.oLw");
    EXPECT_FALSE(std::filesystem::exists(home + "/show.OLW"));
    // The file is read back by a separate workspace object, independent of the form.
    show::TWorkspace reread;
    reread.LoadWorkSpace(home + "/show.oLw");
    EXPECT_FALSE(reread.IsEmpty(2)) << "the save went into the file that was opened";
}

// A workspace and a cue saved under the longest name a folder takes (255 bytes) save as under any other
// name: the save's temporary file beside them has a short name of its own.
TEST_F(CueCommands, SavesUnderTheLongestNameAFolderTakes) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(1, 2);
    SelectCue(1);
    // 251 characters plus the four of the extension make 255 bytes, a whole name at the limit.
    const std::string workspace = home + "/" + std::string(251, 'w') + ".olw";
    const std::string cue = home + "/" + std::string(251, 'c') + ".lpc";
    support::Messages().Clear();
    f.Workspace()->SetModified(true);
    dialogs->QueueFiles({QString::fromStdString(workspace)});
    f.mnSaveWorkSpace->trigger();
    dialogs->QueueFiles({QString::fromStdString(cue)});
    // The current cue is then saved under a name of the same length.
    f.mnSaveCueAs->trigger();
    EXPECT_EQ(support::Messages().Count(), 0u) << support::Messages().Last().TextUtf8();
    EXPECT_FALSE(f.Workspace()->Modified());
    EXPECT_EQ(f.Workspace()->FileName(), workspace);
    show::TWorkspace reread;
    reread.LoadWorkSpace(workspace);
    EXPECT_FALSE(reread.IsEmpty(1));
    // Imported back into slot 9, the cue file gives its 2 frames.
    ASSERT_TRUE(f.ImportCue(9, cue));
    EXPECT_EQ(f.Workspace()->GetItem(9)->Count(), 2);
    // No temporary file remains beside the saved files.
    EXPECT_TRUE(os::FindFiles(home, "*.tmp").empty());
}

// A save whose next temporary names beside the workspace are held by files that an ended process with this
// process's id left saves under the next free name, with no message.
TEST_F(CueCommands, AWorkspaceSaveStepsOverTemporaryFilesLeftUnderThisProcesssId) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(1, 2);
    const std::string workspace = home + "/show.olw";
    // A temporary name beside the workspace. The 20 names after it in the counter are taken by
    // files below.
    const std::string taken = os::TempNameBeside(workspace);
    // The name ends in .tmp, so searching back from before those four characters finds the dot
    // ahead of the counter. For x.5.tmp this gives prefix x. and counter 5, and the loop then
    // makes x.6.tmp to x.25.tmp.
    const std::string prefix = taken.substr(0, taken.rfind('.', taken.size() - 5) + 1);
    const uint64_t counter = std::stoull(taken.substr(prefix.size()));
    for (uint64_t n = counter + 1; n <= counter + 20; ++n)
        std::ofstream(prefix + std::to_string(n) + ".tmp") << "half a save";
    support::Messages().Clear();
    f.Workspace()->SetModified(true);
    dialogs->QueueFiles({QString::fromStdString(workspace)});
    f.mnSaveWorkSpace->trigger();
    EXPECT_EQ(support::Messages().Count(), 0u) << support::Messages().Last().TextUtf8();
    EXPECT_FALSE(f.Workspace()->Modified());
    show::TWorkspace reread;
    reread.LoadWorkSpace(workspace);
    EXPECT_FALSE(reread.IsEmpty(1));
    // Exactly the 20 files made are left, and the save leaves no .tmp of its own.
    EXPECT_EQ(os::FindFiles(home, "*.tmp").size(), 20u) << "the leftovers are left alone";
}

TEST_F(CueCommands, CopyCutPasteAndDeleteWithConfirmation) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(1, 2);
    const std::string one = Bytes(1);
    SelectCue(1);
    f.SetCurrentCue(-1);
    // Nothing has been copied yet, so Paste is off.
    EXPECT_FALSE(f.mnPasteCue->isEnabled());
    f.mnCopyCue->trigger();
    EXPECT_TRUE(f.mnPasteCue->isEnabled());
    SelectCue(2);
    f.mnPasteCue->trigger();
    ASSERT_TRUE(f.Workspace()->GetItem(2));
    EXPECT_EQ(f.Workspace()->GetItem(2)->Count(), 2);
    EXPECT_TRUE(show::TCuePropsView(*f.Workspace()->GetItem(2)).Changed());
    // Copy keeps the source bytes unchanged, and the paste marks the new cue as changed.
    EXPECT_EQ(Bytes(1), one) << "copy leaves the source";

    // Cut, then two pastes give two equal cues.
    SelectCue(1);
    f.mnCutCue->trigger();
    EXPECT_TRUE(f.Workspace()->IsEmpty(1));
    SelectCue(5);
    f.mnPasteCue->trigger();
    SelectCue(6);
    f.mnPasteCue->trigger();
    EXPECT_EQ(Bytes(5), Bytes(6));
    EXPECT_FALSE(Bytes(5).empty());

    // Delete asks; No keeps the cue, Yes deletes it.
    SelectCue(5);
    support::Messages().QueueAnswer(os::mrNo);
    f.mnDeleteCue->trigger();
    EXPECT_FALSE(f.Workspace()->IsEmpty(5));
    EXPECT_TRUE(support::Messages().Saw("Are you sure you want to delete the current cue?"));
    support::Messages().QueueAnswer(os::mrYes);
    // The Delete key asks the same question, and the queued Yes confirms it.
    QTest::keyClick(f.DG, Qt::Key_Delete);
    EXPECT_TRUE(f.Workspace()->IsEmpty(5));
}

TEST_F(CueCommands, SaveAsWritesTheCueAsAFrameListFile) {
    TMainForm& f = Start(false);
    FixLayout();
    PutCue(8, 3);
    SelectCue(8);
    const std::string path = home + "/cue8.lpc";
    dialogs->QueueFiles({QString::fromStdString(path)});
    f.mnSaveCueAs->trigger();
    ASSERT_TRUE(std::filesystem::exists(path));
    // Read back into slot 9, the file gives the three frames.
    ASSERT_TRUE(f.ImportCue(9, path));
    EXPECT_EQ(f.Workspace()->GetItem(9)->Count(), 3);
    EXPECT_TRUE(f.DG->isEnabled());
}

TEST_F(CueCommands, PropertiesOfACueAndTheOneAutoStart) {
    TMainForm& f = Start(false);
    FixLayout();
    SelectCue(20);
    // Forced on so the command runs on an empty slot, where it only shows a message.
    f.mnCueProperties->setEnabled(true);
    f.mnCueProperties->trigger();
    EXPECT_TRUE(support::Messages().Saw("The cue is empty."));
    // Cue 21 carries the mark before cue 22 is given it in the properties dialog.
    show::TCueProps(PutCue(21)).SetAutoStart(true);
    PutCue(22);
    SelectCue(22);
    // The script runs when the properties form opens: it ticks the box and presses OK.
    dialogs->ExpectForm([](QDialog& form) {
        auto& props = dynamic_cast<app::TCuePropForm&>(form);
        props.cbAutoStart->setChecked(true);
        props.bbOK->click();
    });
    f.mnCueProperties->trigger();
    EXPECT_TRUE(show::TCuePropsView(*f.Workspace()->GetItem(22)).AutoStart());
    EXPECT_FALSE(show::TCuePropsView(*f.Workspace()->GetItem(21)).AutoStart()) << "only one cue starts by itself";
    EXPECT_TRUE(f.Workspace()->Modified());
}

// At most one cue starts by itself, whatever brings a cue's records in. A copy of the cue that does (pasted,
// dragged with Ctrl, its frame-list file imported, dropped or opened in the editor) gives the mark up while
// that cue holds it; a cut cue pasted and a moved cue keep it, as does a copy pasted once the cue is deleted;
// a cue given the mark in its properties, from the grid or from the editor, takes it. The grid shows the one
// mark, and the workspace saved and opened again holds it alone.
TEST_F(CueCommands, OneCueStartsByItselfAfterEveryCommandThatBringsACuesRecordsIn) {
    TMainForm& f = Start(false);
    FixLayout();
    // The Cue menu found by object name, so items are chosen through it as a user chooses them.
    auto* cueMenu = f.findChild<QMenu*>(QStringLiteral("mnCue"));
    ASSERT_NE(cueMenu, nullptr);
    const QString lpc = QString::fromStdString(home + "/starts.lpc");
    // A command of the menu (the Cue menu unless another is given) on cue n, chosen as a user chooses it.
    const auto command = [&](int n, QAction* item, QMenu* menu = nullptr) {
        SelectCue(n);
        f.SetCurrentCue(-1);
        ASSERT_TRUE(item->isEnabled()) << item->text().toStdString();
        ClickMenuItem(menu ? menu : cueMenu, item);
    };
    // A drag from cell to cell, with the confirmation answered Yes in advance. The modifiers on
    // move and release decide between copy and move.
    const auto drag = [&](int from, int to, Qt::KeyboardModifiers modifiers) {
        support::Messages().QueueAnswer(os::mrYes);
        Mouse(QEvent::MouseButtonPress, CellCenter(from), Qt::LeftButton);
        Mouse(QEvent::MouseMove, CellCenter(to), Qt::LeftButton, modifiers);
        Mouse(QEvent::MouseButtonRelease, CellCenter(to), Qt::NoButton, modifiers);
        ASSERT_FALSE(f.Dragging());
    };
    // Cue 1, which starts by itself, saved as a frame-list file through the grid's "Save as...".
    const auto saveFrameList = [&] {
        SelectCue(1);
        dialogs->QueueFiles({lpc});
        f.mnSaveCueAs->trigger();
        ASSERT_TRUE(std::filesystem::exists(lpc.toStdString()));
    };
    // "Edit cue..." on cue n with the script on the editor, which then closes with OK.
    const auto edit = [&](int n, const std::function<void(editors::TD3Form&)>& script) {
        dialogs->ExpectForm([&](QDialog& dialog) {
            editors::TD3Form& editor = editortest::Editor(dialog);
            script(editor);
            editor.bbOK->click();
        });
        command(n, f.mnEditCell);
        EXPECT_EQ(dialogs->Pending(), 0u);
    };
    // Ticks the auto-start box in the cue properties form and confirms it.
    const auto tickAutoStart = [&](QDialog& dialog) {
        auto& properties = dynamic_cast<app::TCuePropForm&>(dialog);
        properties.cbAutoStart->setChecked(true);
        properties.bbOK->click();
    };
    struct Row {
        const char* name;
        std::function<void()> act;
        int holder; // the one cue that starts by itself afterwards
    };
    // Each row starts from cue 1 with the mark and cue 9 without it, as reset in the loop. holder
    // is the one cue that must carry the mark afterwards.
    const Row rows[] = {
        {"copied, pasted into an empty cell",
         [&] {
             command(1, f.mnCopyCue);
             command(2, f.mnPasteCue);
         },
         1},
        {"copied, pasted over another cue",
         [&] {
             command(1, f.mnCopyCue);
             command(9, f.mnPasteCue);
         },
         1},
        {"copied, pasted over itself",
         [&] {
             command(1, f.mnCopyCue);
             command(1, f.mnPasteCue);
         },
         1},
        {"cut, pasted",
         [&] {
             command(1, f.mnCutCue);
             command(2, f.mnPasteCue);
         },
         2},
        {"cut, pasted twice",
         [&] {
             command(1, f.mnCutCue);
             command(2, f.mnPasteCue);
             command(3, f.mnPasteCue);
         },
         2},
        {"copied, deleted, pasted",
         [&] {
             // Once cue 1 is deleted nothing else holds the mark, so the copy pasted into cue 2
             // keeps it.
             command(1, f.mnCopyCue);
             support::Messages().QueueAnswer(os::mrYes);
             command(1, f.mnDeleteCue);
             command(2, f.mnPasteCue);
         },
         2},
        {"dragged with Ctrl (a copy)", [&] { drag(1, 2, Qt::ControlModifier); }, 1},
        {"dragged (moved)", [&] { drag(1, 2, {}); }, 2},
        {"its frame-list file imported into another cue",
         [&] {
             // The file carries cue 1's mark. Imported into cue 2 while cue 1 still holds the
             // mark, the copy gives it up.
             saveFrameList();
             dialogs->QueueFiles({lpc});
             command(2, f.mnOpenFrameFile, f.mnFile);
         },
         1},
        {"its frame-list file dropped onto another cue",
         [&] {
             saveFrameList();
             f.DropFiles({lpc}, CellCenter(2));
         },
         1},
        {"its frame-list file opened in the editor of another cue",
         [&] {
             saveFrameList();
             edit(9, [&](editors::TD3Form& editor) {
                 dialogs->QueueFiles({lpc});
                 editortest::ChooseMenuItem(editor, editor.mnOpen);
             });
         },
         1},
        {"another cue given the mark in its properties",
         [&] {
             dialogs->ExpectForm(tickAutoStart);
             command(9, f.mnCueProperties);
         },
         9},
        {"another cue given the mark in its properties opened in the editor",
         [&] {
             edit(9, [&](editors::TD3Form& editor) {
                 dialogs->ExpectForm(tickAutoStart);
                 QTest::mouseClick(editor.sbProperties, Qt::LeftButton, {}, editor.sbProperties->rect().center());
             });
         },
         9},
    };
    // The cues that start by themselves, by their records; and those whose cell on the grid shows the mark
    // (icon 22): the cell as drawn against the same cell drawn without the mark.
    const auto holders = [&] {
        // For each filled slot this collects the record's mark, and whether the drawn cell differs
        // from the same cell drawn with the mark off. The mark is restored after the second
        // drawing, so the check leaves the cues as they were.
        std::vector<int> marked, shown;
        for (int n = 1; n <= show::CueCount; ++n) {
            core::TBoxList* cue = f.Workspace()->GetItem(n);
            if (!cue)
                continue;
            show::TCueProps props(*cue);
            const bool mark = props.AutoStart();
            if (mark)
                marked.push_back(n);
            const QImage drawn = f.DrawCueCell(n, 0, false).copy();
            props.SetAutoStart(false);
            const QImage plain = f.DrawCueCell(n, 0, false).copy();
            props.SetAutoStart(mark);
            if (drawn != plain)
                shown.push_back(n);
        }
        return std::pair(marked, shown);
    };
    // Numbers the saved workspaces, so each row writes a file of its own.
    int file = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same two cues, with cue 1 as the only holder, checked both in
        // its records and on the grid.
        f.Workspace()->Clear();
        show::TCueProps(PutCue(1, 2)).SetAutoStart(true);
        PutCue(9, 3);
        f.Workspace()->SetModified(true);
        ASSERT_EQ(holders(), std::pair(std::vector<int>{1}, std::vector<int>{1}));

        row.act();

        const std::vector<int> one{row.holder};
        EXPECT_EQ(holders(), std::pair(one, one));
        // Saved and opened again, the single mark must survive in both the records and the
        // drawing.
        const std::string name = home + "/starts" + std::to_string(++file) + ".olw";
        dialogs->QueueFiles({QString::fromStdString(name)});
        ClickMenuItem(f.mnFile, f.mnSaveWorkSpace);
        ASSERT_FALSE(f.Workspace()->Modified()) << "saved";
        f.Workspace()->Clear();
        dialogs->QueueFiles({QString::fromStdString(name)});
        ClickMenuItem(f.mnFile, f.mnOpenWorkSpace);
        ASSERT_EQ(f.Workspace()->FileName(), name) << "opened again";
        EXPECT_EQ(holders(), std::pair(one, one)) << "after save and open";
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_TRUE(f.DG->isEnabled());
    }
}

// A workspace file that holds more than one cue that starts by itself (one saved before every command kept
// the rule) opens with the first of them alone starting by itself, the one the card's header would name.
TEST_F(CueCommands, AWorkspaceFileWithTwoCuesStartingByThemselvesOpensWithTheFirst) {
    TMainForm& f = Start(false);
    FixLayout();
    const std::string name = home + "/two.olw";
    {
        show::TWorkspace two;
        // Cues 7 and 3 both carry the mark, and 60 does not. After opening, only 3 keeps it: the
        // lower number, not the first one set.
        for (const int n : {7, 3, 60}) {
            two.SetItem(n, showtest::MakeCue(2, 40, n));
            show::TCueProps(*two.GetItem(n)).SetAutoStart(n != 60);
        }
        ASSERT_TRUE(two.SaveWorkSpace(name));
    }
    dialogs->QueueFiles({QString::fromStdString(name)});
    ClickMenuItem(f.mnFile, f.mnOpenWorkSpace);
    ASSERT_EQ(f.Workspace()->FileName(), name);
    EXPECT_TRUE(show::TCuePropsView(*f.Workspace()->GetItem(3)).AutoStart());
    EXPECT_FALSE(show::TCuePropsView(*f.Workspace()->GetItem(7)).AutoStart());
    EXPECT_FALSE(show::TCuePropsView(*f.Workspace()->GetItem(60)).AutoStart());
}

TEST_F(CueCommands, DraggingMovesAndCopiesCuesAcrossCellsAndPages) {
    TMainForm& f = Start(false);
    FixLayout();
    // With a gate of 16 pixels, a move of 16 stays a click and a move of 17 starts the drag.
    f.DragGate = 16;
    PutCue(1, 2);
    const std::string one = Bytes(1);
    const QPoint from = CellCenter(1);
    Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(QEvent::MouseMove, from + QPoint(16, 0), Qt::LeftButton);
    EXPECT_FALSE(f.Dragging()) << "16 pixels is within the gate";
    Mouse(QEvent::MouseMove, from + QPoint(17, 0), Qt::LeftButton);
    EXPECT_TRUE(f.Dragging());
    support::Messages().QueueAnswer(os::mrYes);
    // Released on cue 3 with no modifier, the drag moves the cue once the queued Yes answers the
    // question.
    Mouse(QEvent::MouseButtonRelease, CellCenter(3), Qt::NoButton);
    EXPECT_FALSE(f.Dragging());
    EXPECT_TRUE(f.Workspace()->IsEmpty(1)) << "a move empties the source";
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Are you sure you want to Move the current cue into this cell?");
    ASSERT_TRUE(f.Workspace()->GetItem(3));

    // With Ctrl held, onto the third page's tab and then a cell there: a copy on page 3.
    Mouse(QEvent::MouseButtonPress, CellCenter(3), Qt::LeftButton);
    const QRect tab = f.tabPages->tabRect(2);
    // The tab's centre mapped into the grid's coordinates, because every event goes to the grid
    // widget.
    const QPoint overTab = f.DG->mapFromGlobal(f.tabPages->mapToGlobal(tab.center()));
    Mouse(QEvent::MouseMove, overTab, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(f.tabPages->currentIndex(), 2) << "the page under the dragged cue shows";
    support::Messages().QueueAnswer(os::mrYes);
    // Cue 100 is on that page: (100 - 1) / 48 = 2, cell 100 - 96 = 4.
    Mouse(QEvent::MouseMove, CellCenter(100), Qt::LeftButton, Qt::ControlModifier);
    Mouse(QEvent::MouseButtonRelease, CellCenter(100), Qt::NoButton, Qt::ControlModifier);
    ASSERT_TRUE(f.Workspace()->GetItem(100));
    EXPECT_FALSE(f.Workspace()->IsEmpty(3)) << "a copy keeps the source";
    EXPECT_EQ(f.Workspace()->GetItem(100)->Count(), 2);

    // Onto an occupied cell: the question says so, and No changes nothing.
    PutCue(101, 1);
    const std::string target = Bytes(101);
    Mouse(QEvent::MouseButtonPress, CellCenter(100), Qt::LeftButton);
    Mouse(QEvent::MouseMove, CellCenter(101), Qt::LeftButton);
    support::Messages().QueueAnswer(os::mrNo);
    // The No answer given here turns down the overwrite, so cue 101 keeps its bytes.
    Mouse(QEvent::MouseButtonRelease, CellCenter(101), Qt::NoButton);
    EXPECT_TRUE(support::Messages().Saw("Destination cue cell is not empty."));
    EXPECT_EQ(Bytes(101), target);
}

TEST_F(CueCommands, DesktopDropsImportTheFirstFileIntoTheCell) {
    TMainForm& f = Start(false);
    FixLayout();
    const QString first = QString::fromStdString(support::WriteTemp("grid-drop1.ild", IldaFrames(3)));
    const QString second = QString::fromStdString(support::WriteTemp("grid-drop2.ild", IldaFrames(5)));
    // Two files are dropped on cue 9, and only the first, of 3 frames, is read.
    f.DropFiles({first, second}, CellCenter(9));
    ASSERT_TRUE(f.Workspace()->GetItem(9));
    EXPECT_EQ(f.Workspace()->GetItem(9)->Count(), 3) << "only the first file";
    EXPECT_EQ(f.GetCurrentCue(), 9);
    EXPECT_EQ(support::Messages().Count(), 0u);

    // ILDA, LPC and KRA files come in by a drop, in any letter case; another type, plotter files included,
    // is refused and the cue stays as it was.
    const QString kra = QString::fromStdString(support::WriteTemp("grid-drop.Kra", KraTwoFrames()));
    f.DropFiles({kra}, CellCenter(10));
    ASSERT_TRUE(f.Workspace()->GetItem(10));
    EXPECT_EQ(f.Workspace()->GetItem(10)->Count(), 2);
    EXPECT_EQ(support::Messages().Count(), 0u);
    const std::string before = Bytes(10);
    // Plotter and text files dropped on a cell each give a refusal that names the extension in
    // capitals, and cue 10 stays unchanged.
    for (const auto& [file, text] : {std::pair{support::WriteTemp("grid-drop.Plt", Text("PU0,0\nPD100,100\nPD200,0\n")),
                                               "File of .PLT type can not be loaded"},
                                     std::pair{support::WriteTemp("grid-drop.txt", Text("PU0,0\nPD100,100\n")),
                                               "File of .TXT type can not be loaded"}}) {
        f.DropFiles({QString::fromStdString(file)}, CellCenter(10));
        EXPECT_EQ(support::Messages().Last().TextUtf8(), text);
        EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "File can not be loaded");
        EXPECT_EQ(Bytes(10), before);
    }
    // A drop at the grid's point (0, 0) selects no cue and is refused with its own caption.
    f.DropFiles({first}, QPoint(0, 0));
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Cue is not selected correctly");
    // A name that does not exist is refused as not found, and the cue stays as it was.
    f.DropFiles({first + QStringLiteral(".gone.ild")}, CellCenter(10));
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "File not found");
    EXPECT_EQ(Bytes(10), before);
}

// Through the real program, driver and simulated board: an imported ILDA animation plays from the PC, its
// frames reach the board's output, stop ends it and blackout reaches the board.
TEST_F(CueCommands, ImportedIldaPlaysFromThePcEndToEnd) {
    auto b = AddReadyBoard();
    TMainForm& f = Start();
    FixLayout();
    SelectCue(1);
    dialogs->QueueFiles({QString::fromStdString(support::WriteTemp("grid-e2e.ild", IldaFrames(4)))});
    f.mnOpenFrameFile->trigger();
    ASSERT_EQ(f.Workspace()->GetItem(1)->Count(), 4);
    // The capture is cleared so only points drawn after the click are counted.
    b->ClearCapture();
    ClickCue(1);
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePreview; }));
    // Each frame is a square at its own x: the lit stream points show several of them.
    const auto distinctFrames = [&] {
        std::set<int> columns;
        for (const board::OutputPoint& p : b->Capture()) {
            if (p.source == board::PointSource::Stream && p.intensity > 0)
                columns.insert(p.x / 400);
        }
        return columns.size();
    };
    EXPECT_TRUE(PumpUntil([&] { return distinctFrames() >= 3; })) << distinctFrames();
    f.mnStop->trigger();
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeEdit; }));
    // Drained so the blackout is looked for only among bytes sent after Stop.
    TakeReceived(b);
    f.mnBlackout->trigger();
    // At least one blackout byte among whatever else was sent after the trigger.
    EXPECT_TRUE(PumpUntil([&] { return Occurrences(b->BytesOn(SimulatedBoard::CommandEndpoint), {0}) >= 1; }));
}

} // namespace
