// The card jobs of the main window, end to end through the real driver to the simulated board: uploads of
// the changed cues and of one cue, playing from the card, cue links on the card, format and quick format,
// the block verification, an upload that loses its board, and the format offer of the hand-shake.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QDate>
#include <QDialog>
#include <QLocale>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/BlockFormRT.h"
#include "app/CuePropFormRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"
#include "tests/app/CardCues.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"

using namespace std::chrono_literals;
using app::TMainForm;
using board::SimulatedBoard;
using showtest::Bytes;
using showtest::Occurrences;

namespace {

constexpr uint32_t SmallCardMb = 16;

// A cue of `frames` frames of `points` points each, drawn as the card draws it: no compression, full size.
std::unique_ptr<core::TBoxList> CardCue(int frames, int points, int seed, uint8_t endMode = show::EndStop) {
    const apptest::PointAt at = [seed](int f, int p) {
        return std::pair(-16000.0f + 64.0f * static_cast<float>(p) + 800.0f * static_cast<float>(seed),
                         -8000.0f + 1600.0f * static_cast<float>(f));
    };
    auto list = apptest::MakeCardCue(frames, points, 0x0000FF00, at, static_cast<uint16_t>(500 + seed), 45600.0 + seed);
    show::TCueProps props(*list);
    props.SetEndMode(endMode);
    props.SetChanged(true);
    return list;
}

uint16_t X12(float x) {
    return static_cast<uint16_t>(std::clamp(std::nearbyint(x / 16.0f + 2048.0f), 0.0f, 4095.0f));
}

class CardJobs : public apptest::MainWindow {
protected:
    CardJobs() {
        core::InitFrameUnit();
        support::Messages().Clear();
    }
    ~CardJobs() override {
        // A cue that loops goes on echoing while the window is taken down: its echoes must not reach the
        // recorder once the test has ended, however it ends.
        if (m_echo && form && form->QV())
            form->QV()->OnCueHeaderEcho = m_echo;
        show::StopPlayback();
        show::SetSimulEraseError(false);
    }

    // The cue each new echo of the board names, the cue the grid marks then and the page it shows.
    using Shown = std::tuple<int, int, int>;
    // Records each cue as the board reaches it, in the window's own echo handler: a cue that plays for a few
    // milliseconds may come and go between two looks at the window.
    std::vector<Shown>& RecordEchoes() {
        m_echo = form->QV()->OnCueHeaderEcho;
        form->QV()->OnCueHeaderEcho = [this](show::TUsbDevice& sender, uint16_t cue) {
            m_echo(sender, cue);
            if (m_shown.empty() || std::get<0>(m_shown.back()) != cue)
                m_shown.emplace_back(cue, form->PlayingCue(), form->tabPages->currentIndex());
        };
        return m_shown;
    }

    std::shared_ptr<SimulatedBoard> AddCardBoard(board::BoardSettings settings = {}) {
        settings.cardSizeMb = SmallCardMb;
        return AddReadyBoard(std::move(settings));
    }

    core::TBoxList& PutCue(int n, std::unique_ptr<core::TBoxList> list) {
        form->Workspace()->SetItem(n, std::move(list));
        form->Workspace()->SetModified(true);
        return *form->Workspace()->GetItem(n);
    }

    void Select(int n) {
        SelectCue(n);
        form->SetCurrentCue(-1);
    }

    // Erase commands the board received for a block.
    static size_t Erases(const Bytes& received, int block) {
        return Occurrences(received, {show::CmdEraseBlock, static_cast<uint8_t>(block >> 8),
                                      static_cast<uint8_t>(block & 0xFF), show::CmdTrailer});
    }

    // The card's first block that holds cue n.
    int FirstBlockOf(int n) const {
        const auto& bat = form->SystemArea()->Bat();
        for (int b = 0; b < static_cast<int>(bat.size()); ++b)
            if (bat[static_cast<size_t>(b)] == n)
                return b;
        return -1;
    }

private:
    show::TUsbDevice::TCueHeaderEchoEvent m_echo;
    std::vector<Shown> m_shown;
};

TEST_F(CardJobs, UploadPlayFromTheCardThenUploadOnlyTheChangedCue) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    core::TBoxList& first = PutCue(1, CardCue(3, 60, 1, show::EndLoop));
    PutCue(2, CardCue(2, 40, 2));
    f.UpdateUploadCaption(true);
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload 2 cues..."));
    ASSERT_TRUE(f.mnUpload->isEnabled());

    f.mnUpload->trigger();
    for (int n : {1, 2}) {
        EXPECT_FALSE(f.Workspace()->NeedToUpload(n)) << n;
        EXPECT_FALSE(f.Workspace()->IsCueDirty(n)) << n;
        EXPECT_TRUE(b->SystemArea().directory[static_cast<size_t>(n - 1)].present) << n;
    }
    EXPECT_EQ(b->WalkCue(1).frames.size(), 3u);
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload..."));
    EXPECT_FALSE(f.mnUpload->isEnabled());
    EXPECT_EQ(f.StatusMessage().rfind(u"Uploading time: ", 0), 0u);
    EXPECT_TRUE(uiServices.SawWaitBox(u"Linking"));
    EXPECT_FALSE(ui::MsgFormShowing());
    EXPECT_EQ(support::Messages().Count(), 0u);

    // Cue 1 plays from the card: PLAY, and the card's points are those of the cue's frames.
    b->ClearCapture();
    f.PlayCue(1, true);
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePlay && b->PointsDrawn() > 500; }));
    const std::vector<board::OutputPoint> drawn = b->Capture();
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(),
                            [](const board::OutputPoint& p) { return p.source == board::PointSource::Card; }));
    core::TCadr frame;
    for (int fr = 0; fr < 3; ++fr) {
        first.GetFrame(fr)->ExtractCadr(&frame);
        const uint16_t x = X12(frame.Point(30).X), y = X12(-frame.Point(30).Y);
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(),
                                [&](const board::OutputPoint& p) {
                                    return std::abs(p.x - x) <= 1 && std::abs(p.y - y) <= 1 && p.intensity > 0;
                                }))
            << "frame " << fr;
    }
    f.mnStop->trigger();
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeEdit; }));

    // Cue 2 changes while cue 1 plays; "Upload current cue" stops the board and writes cue 2 alone.
    const int firstBlock = FirstBlockOf(1);
    const uint32_t cue1Address = f.SystemArea()->DirectoryValue(1);
    Select(2);
    ASSERT_TRUE(f.mnMarkUpload->isEnabled());
    f.mnMarkUpload->trigger();
    EXPECT_TRUE(f.Workspace()->NeedToUpload(2));
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload one cue..."));
    f.PlayCue(1, true);
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePlay; }));
    Select(2);
    TakeReceived(b);
    f.mnUploadCurrentCue->trigger();
    const Bytes received = TakeReceived(b);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), show::CmdBlackout) << "the board stops before the upload";
    EXPECT_FALSE(f.Workspace()->NeedToUpload(2));
    EXPECT_EQ(Erases(received, firstBlock), 0u) << "cue 1 stays as it was";
    EXPECT_EQ(f.SystemArea()->DirectoryValue(1), cue1Address);
    EXPECT_EQ(b->WalkCue(2).frames.size(), 2u);
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_EQ(support::Messages().Count(), 0u);
}

TEST_F(CardJobs, LinkedCuesPlayOneAfterTheOtherOnTheCard) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    show::TCueProps(PutCue(1, CardCue(2, 50, 1, show::EndStop))).SetLink(2);
    PutCue(2, CardCue(2, 50, 2, show::EndLoop));
    PutCue(3, CardCue(1, 30, 3, show::EndStop));
    show::TCueProps(*f.Workspace()->GetItem(3)).SetLink(5); // an empty cue: the link goes
    PutCue(4, CardCue(2, 30, 4, show::EndStop));

    f.mnUpload->trigger();
    EXPECT_FALSE(f.Workspace()->IsCueDirty(1));
    EXPECT_EQ(show::TCueProps(*f.Workspace()->GetItem(3)).Link(), 0);
    const board::CueWalk walk = b->WalkCue(1);
    ASSERT_FALSE(walk.frames.empty());
    EXPECT_EQ(walk.frames.back().next, b->SystemArea().directory[1].firstFrameAddress) << "cue 1 goes on to cue 2";
    EXPECT_EQ(b->WalkCue(3).frames.back().next, board::NoNextFrame);
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload..."));

    // Cue 4 was uploaded in an earlier session (nothing is known of its blocks) and gets a link now: it goes
    // up again with the link.
    f.UploadedCues().Clear(4);
    show::TCueProps linked(*f.Workspace()->GetItem(4));
    linked.SetLink(2);
    linked.SetChanged(true);
    f.mnUploadLinking->trigger();
    EXPECT_TRUE(support::Messages().Saw("Error in blocks image data of Cue # 4"));
    EXPECT_TRUE(f.Workspace()->IsCueDirty(4)) << "the link is still to be written";
    support::Messages().Clear();
    f.UpdateUploadCaption(true);
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload one cue..."));
    f.mnUpload->trigger();
    EXPECT_EQ(b->WalkCue(4).frames.back().next, b->SystemArea().directory[1].firstFrameAddress);
    EXPECT_FALSE(f.Workspace()->IsCueDirty(4));

    const std::vector<Shown>& shown = RecordEchoes();
    f.PlayCue(1, true);
    EXPECT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePlay && f.PlayingCue() == 2; }))
        << "the board echoes cue 2 once it plays it";
    EXPECT_EQ(shown, (std::vector<Shown>{{1, 1, 0}, {2, 2, 0}}));
    EXPECT_EQ(b->Mode(), board::BoardMode::PlayingCard);
    EXPECT_EQ(support::Messages().Count(), 0u);
}

// Cue 1 lasts a few milliseconds and goes on to cue 3, which plays for a while and goes on to cue 50 on the
// second page: the grid marks each cue as the board reaches it and turns to its page.
TEST_F(CardJobs, TheGridFollowsLinksIntoOtherCuesAndPages) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    show::TCueProps(PutCue(1, CardCue(2, 50, 1, show::EndStop))).SetLink(3);
    show::TCueProps(PutCue(3, CardCue(12, 1000, 3, show::EndStop))).SetLink(50);
    PutCue(50, CardCue(2, 50, 5, show::EndLoop));
    f.mnUpload->trigger();
    ASSERT_EQ(b->WalkCue(3).frames.back().next, b->SystemArea().directory[49].firstFrameAddress);

    const std::vector<Shown>& shown = RecordEchoes();
    f.PlayCue(1, true);
    ASSERT_TRUE(PumpUntil([&] { return f.PlayingCue() == 50; }));
    EXPECT_EQ(shown, (std::vector<Shown>{{1, 1, 0}, {3, 3, 0}, {50, 50, 1}}));
    EXPECT_EQ(f.Mode(), app::ModePlay);
}

TEST_F(CardJobs, UploadRemovesDeletedCuesWithOneWriteAndUnchangedCuesWriteNothing) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    for (int n = 1; n <= 3; ++n)
        PutCue(n, CardCue(1, 20, n));
    f.mnUpload->trigger();
    ASSERT_TRUE(b->SystemArea().directory[0].present);
    f.Workspace()->ClearCue(1);
    f.Workspace()->ClearCue(2);
    f.UpdateUploadCaption(true);
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload 2 cues..."));
    TakeReceived(b);
    f.mnUpload->trigger();
    const int systemBlock = f.QV()->FirstGoodBlock();
    EXPECT_EQ(Erases(TakeReceived(b), systemBlock), 1u) << "one write of the system area for both deletions";
    EXPECT_FALSE(b->SystemArea().directory[0].present);
    EXPECT_FALSE(b->SystemArea().directory[1].present);
    EXPECT_TRUE(b->SystemArea().directory[2].present);
    EXPECT_EQ(f.SystemArea()->CountCueBlocks(1), 0);

    // Nothing changed: nothing goes to the card, and the time is still told.
    f.SetStatusText(u"", ui::clWindowText, 0);
    f.mnUploadClick();
    EXPECT_EQ(Occurrences(TakeReceived(b), {show::CmdEraseBlock}), 0u);
    EXPECT_EQ(f.StatusMessage().rfind(u"Uploading time: ", 0), 0u);
}

// A deletion whose system area the card does not take says so, and the cue stays in the image, still to be
// deleted by the next upload; from Upload and from Upload current cue alike.
TEST_F(CardJobs, ADeletionTheCardCannotRecordSaysSoAndKeepsTheCueOnTheCard) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    for (int n = 1; n <= 2; ++n)
        PutCue(n, CardCue(1, 20, n));
    f.mnUpload->trigger();
    ASSERT_TRUE(f.SystemArea()->HoldsCue(1));
    for (QAction* item : {f.mnUpload, f.mnUploadCurrentCue}) {
        SCOPED_TRACE(item->objectName().toStdString());
        f.Workspace()->ClearCue(1);
        f.UpdateUploadCaption(true);
        Select(1);
        b->InjectFault(show::CmdWritePage, board::FaultKind::Fail, 1000);
        support::Messages().Clear();
        ClickMenuItem(f.mnCard, item);
        b->ClearFaults();
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw("the cues to be deleted stay marked"));
        EXPECT_TRUE(f.SystemArea()->HoldsCue(1));
        EXPECT_TRUE(f.Workspace()->NeedToDelete(1));
    }
    // Once the card takes writes again, the deletion goes through and the other cue is still there.
    f.mnUpload->trigger();
    EXPECT_FALSE(f.SystemArea()->HoldsCue(1));
    EXPECT_FALSE(b->SystemArea().directory[0].present);
    EXPECT_TRUE(b->SystemArea().directory[1].present);
}

TEST_F(CardJobs, AnUnformattedCardIsFormattedWhenTheUserAgrees) {
    board::BoardSettings settings;
    settings.cardSizeMb = SmallCardMb;
    settings.factoryBadBlocks = {300};
    auto b = AddBoard(settings);
    support::Messages().QueueAnswer(os::IDYES);
    TMainForm& f = Start();
    ASSERT_TRUE(support::Messages().Saw("requires a memory card with correct format"));
    EXPECT_EQ(b->SystemArea().formatWord, show::TSystemArea::FormatMark);
    EXPECT_EQ(f.SystemArea()->InfoMark(), show::TSystemArea::FormatMark);
    EXPECT_EQ(f.SystemArea()->GetBlockState(300), 0);
    EXPECT_EQ(b->SystemArea().bat.at(300), 0);
    EXPECT_FALSE(support::Messages().Saw("Confirm format")) << "no second question from the hand-shake";
    EXPECT_TRUE(support::Messages().Saw("Format and verify operation has completed."));
    for (const char16_t* box : {u"Formatting memory card", u"Initializing memory card", u"Verifying"})
        EXPECT_TRUE(uiServices.SawWaitBox(box)) << os::Utf16ToUtf8(box);
    EXPECT_EQ(f.Mode(), app::ModeEdit);
    EXPECT_FALSE(ui::MsgFormShowing());
}

TEST_F(CardJobs, FormatFromTheMenuAsksAndEmptiesTheCard) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    PutCue(1, CardCue(1, 20, 1));
    f.mnUpload->trigger();
    ASSERT_TRUE(b->SystemArea().directory[0].present);

    const int cueBlock = FirstBlockOf(1);
    ASSERT_GT(cueBlock, 0);
    support::Messages().QueueAnswer(os::IDCANCEL);
    TakeReceived(b);
    f.mnFormatCard->trigger();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Confirm format memory card");
    EXPECT_EQ(Occurrences(TakeReceived(b), {show::CmdEraseBlock}), 0u) << "Cancel formats nothing";
    EXPECT_TRUE(f.SystemArea()->HoldsCue(1));

    support::Messages().QueueAnswer(os::IDOK);
    f.mnFormatCard->trigger();
    EXPECT_FALSE(b->SystemArea().directory[0].present);
    EXPECT_FALSE(f.SystemArea()->HoldsCue(1));
    EXPECT_EQ(b->RawPage(static_cast<uint32_t>(cueBlock), 1)[0], 0xFF) << "the cue's block was erased";
    EXPECT_TRUE(f.Workspace()->NeedToUpload(1));
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload one cue..."));
    EXPECT_TRUE(support::Messages().Saw("Format and verify operation has completed."));
}

// The moment the tests give the program's clock.
os::TDateTime g_now = 0;
os::TDateTime TestNow() {
    return g_now;
}

// What the information page shows after a label, as "Free blocks: 4093" shows 4093.
QString InfoValue(const TMainForm& f, const char* label) {
    const QString prefix = QString::fromLatin1(label) + QStringLiteral(": ");
    for (const QString& line : f.BoardInfoLines())
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    ADD_FAILURE() << "no line " << label;
    return {};
}

TEST_F(CardJobs, TheInformationPageShowsTheCardAfterAnUploadAndAFormat) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    const int freeAtStart = InfoValue(f, "Free blocks").toInt();
    ASSERT_GT(freeAtStart, 0);
    os::SetNowSource(&TestNow);
    struct Restore {
        ~Restore() { os::SetNowSource(nullptr); }
    } restore;

    g_now = os::EncodeDate(2031, 5, 6) + os::EncodeTime(13, 24, 35, 0);
    PutCue(1, CardCue(3, 3000, 1));
    f.mnUpload->trigger();
    int used = 0;
    for (uint16_t entry : f.SystemArea()->Bat())
        used += entry == 1;
    ASSERT_GT(used, 1) << "a cue of several blocks";
    EXPECT_EQ(InfoValue(f, "Free blocks").toInt(), freeAtStart - used);
    EXPECT_TRUE(InfoValue(f, "Upload time").contains(QStringLiteral("24:35")));
    EXPECT_EQ(InfoValue(f, "Upload date"), QLocale().toString(QDate(2031, 5, 6), QLocale::ShortFormat));

    g_now = os::EncodeDate(2031, 5, 7) + os::EncodeTime(9, 41, 12, 0);
    support::Messages().QueueAnswer(os::IDOK);
    f.mnFormatCard->trigger();
    EXPECT_EQ(InfoValue(f, "Free blocks").toInt(), freeAtStart) << "the format gave every block back";
    EXPECT_TRUE(InfoValue(f, "Upload time").contains(QStringLiteral("41:12")));
    EXPECT_EQ(InfoValue(f, "Upload date"), QLocale().toString(QDate(2031, 5, 7), QLocale::ShortFormat));
}

// New workspace with the board online writes the card's emptied system area; the information page then shows
// the card as that write left it: every block the cue took free again, and the write's date and time.
TEST_F(CardJobs, NewWorkspaceOnlineShowsTheEmptiedCardOnTheInformationPage) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    const int freeAtStart = InfoValue(f, "Free blocks").toInt();
    const QString memoryAtStart = InfoValue(f, "Free memory");
    ASSERT_GT(freeAtStart, 0);
    os::SetNowSource(&TestNow);
    struct Restore {
        ~Restore() { os::SetNowSource(nullptr); }
    } restore;

    g_now = os::EncodeDate(2032, 3, 4) + os::EncodeTime(10, 17, 29, 0);
    PutCue(1, CardCue(3, 3000, 1));
    f.mnUpload->trigger();
    ASSERT_LT(InfoValue(f, "Free blocks").toInt(), freeAtStart) << "the cue takes blocks of the card";
    ASSERT_NE(InfoValue(f, "Free memory"), memoryAtStart);
    ASSERT_TRUE(b->SystemArea().directory[0].present);

    g_now = os::EncodeDate(2032, 3, 5) + os::EncodeTime(8, 52, 46, 0);
    support::Messages().QueueAnswer(os::mrNo); // the question whether to save the workspace first
    ClickMenuItem(f.mnFile, f.mnNewWorkSpace);
    ASSERT_TRUE(f.Workspace()->IsEmpty(1));
    EXPECT_FALSE(b->SystemArea().directory[0].present) << "the card's system area was written";
    EXPECT_EQ(InfoValue(f, "Free blocks").toInt(), freeAtStart);
    EXPECT_EQ(InfoValue(f, "Free memory"), memoryAtStart);
    EXPECT_TRUE(InfoValue(f, "Upload time").contains(QStringLiteral("52:46")));
    EXPECT_EQ(InfoValue(f, "Upload date"), QLocale().toString(QDate(2032, 3, 5), QLocale::ShortFormat));
}

TEST_F(CardJobs, QuickFormatReportsUnusableBlocksOnlyWhenMoreThanOne) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    // Blocks go bad one after the other between the runs.
    struct Case {
        int newBad;
        bool line;
    };
    for (const Case& c : {Case{0, false}, Case{200, false}, Case{201, true}}) {
        SCOPED_TRACE(c.newBad);
        if (c.newBad != 0)
            b->WithCard([&](board::FlashCard& card) { card.WritePage(c.newBad, 0, board::CardPage{}); });
        f.SystemArea()->SetCueEntry(4, 1234, 1, *CardCue(1, 10, 4));
        support::Messages().Clear();
        support::Messages().QueueAnswer(os::mrYes);
        TakeReceived(b);
        f.mnFormatSystemArea->trigger();
        EXPECT_EQ(Erases(TakeReceived(b), 500), 0u) << "a quick format erases no cue block";
        EXPECT_FALSE(f.SystemArea()->HoldsCue(4));
        if (c.newBad != 0) {
            EXPECT_EQ(b->SystemArea().bat.at(static_cast<size_t>(c.newBad)), 0);
        }
        const std::string last = support::Messages().Last().TextUtf8();
        EXPECT_EQ(last.rfind("Quick format complete.\r\n\r\nCard information:\r\n  Total blocks: " +
                                 std::to_string(f.QV()->GetUsableBlockCount()),
                             0),
                  0u)
            << last;
        EXPECT_EQ(last.find("Unusable blocks: ") != std::string::npos, c.line) << last;
        EXPECT_FALSE(ui::MsgFormShowing());
    }
}

TEST_F(CardJobs, VerifyMarksACorruptedBlockAndRestoresAGoodOne) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    // A good card: nothing to correct, nothing written.
    TakeReceived(b);
    f.VerifyCardBlocks();
    const int systemBlock = f.QV()->FirstGoodBlock();
    EXPECT_EQ(Erases(TakeReceived(b), systemBlock), 0u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Format and verify operation has completed.");

    // Page 0 of block 70 goes bad on the card; block 80 is marked unusable although it is good.
    b->WithCard([](board::FlashCard& card) {
        board::CardPage zeros{};
        card.WritePage(70, 0, zeros);
    });
    f.SystemArea()->SetBlockState(80, 0);
    support::Messages().Clear();
    f.VerifyCardBlocks();
    EXPECT_TRUE(support::Messages().Saw("1 new Unusable blocks found !\r\nPrismet will now update the System Area."));
    EXPECT_TRUE(support::Messages().Saw("has detected 1 block(s) marked as \"unusable\""));
    EXPECT_EQ(f.SystemArea()->GetBlockState(70), 0);
    EXPECT_EQ(f.SystemArea()->GetBlockState(80), show::TSystemArea::BlockFree);
    EXPECT_EQ(b->SystemArea().bat.at(70), 0) << "the system area was written";
    EXPECT_EQ(b->SystemArea().bat.at(80), show::TSystemArea::BlockFree);
    EXPECT_EQ(f.SystemArea()->GetBlockState(0), 0) << "blocks below the first good block stay unusable";
    EXPECT_TRUE(uiServices.SawWaitBox(u"Formatting System Area"));

    // A board that stops answering the block check ends the scan with the message; nothing is written.
    b->InjectFault(show::CmdCheckBlock, board::FaultKind::DropReply, 100);
    f.SystemArea()->SetBlockState(90, 0);
    TakeReceived(b);
    f.VerifyCardBlocks();
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Operation failed");
    EXPECT_EQ(Erases(TakeReceived(b), systemBlock), 0u);
    EXPECT_FALSE(ui::MsgFormShowing());
}

// A cue on the card whose content or records change goes up again: an import into its cell (even of a file
// imported there before), an accepted edit and accepted properties all give it a new stamp.
TEST_F(CardJobs, ChangedContentOfACueOnTheCardGoesUpAgain) {
    AddCardBoard();
    TMainForm& f = Start();
    // Every upload here must succeed, and each one ends on the board's replies. On a loaded machine the
    // simulated board, which runs in this process, may miss the link's own time-outs (a command write that
    // waits 200 ms, a reply 3 s), and the program then rightly gives the upload up: the link's waits run
    // ten times longer here, so that only a board that does not answer at all could stop an upload.
    struct LongerLinkTimeouts {
        LongerLinkTimeouts() { os::SetWaitScale(10.0); }
        ~LongerLinkTimeouts() { os::SetWaitScale(1.0); }
    } longerTimeouts;
    const std::string plotterFile = support::WriteTemp(
        "card-reimport.plt", Bytes{'P', 'U', '0', ',', '0', ';', 'P', 'D', '9', '0', '0', ',', '9', '0', '0', ';'});
    const auto import = [&] {
        Select(1);
        dialogs->QueueFiles({QString::fromStdString(plotterFile)});
        f.mnOpenFrameFile->trigger();
    };
    // The upload command; a refusal says why through the messages it left.
    const auto uploaded = [&] {
        EXPECT_TRUE(f.mnUpload->isEnabled()) << "a disabled command would do nothing";
        const size_t before = support::Messages().Count();
        f.mnUpload->trigger();
        const bool done = !f.Workspace()->NeedToUpload(1) && !f.Workspace()->IsCueDirty(1);
        if (!done && support::Messages().Count() > before)
            ADD_FAILURE() << "the upload was refused: " << support::Messages().Last().TextUtf8();
        return done;
    };
    import();
    ASSERT_TRUE(f.Workspace()->NeedToUpload(1));
    ASSERT_TRUE(uploaded());
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"the same file imported again", import},
        {"accepted properties",
         [&] {
             Select(1);
             dialogs->ExpectForm([](QDialog& props) {
                 dynamic_cast<app::TCuePropForm&>(props).cbAni->setCurrentIndex(show::EndLoop);
                 dynamic_cast<app::TCuePropForm&>(props).bbOK->click();
             });
             f.mnCueProperties->trigger();
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.change();
        EXPECT_TRUE(f.Workspace()->NeedToUpload(1));
        EXPECT_TRUE(uploaded());
    }
}

TEST_F(CardJobs, ABoardUnpluggedMidUploadLosesNothingOnThePc) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    PutCue(7, CardCue(40, 600, 7));
    const std::string before = showtest::CueBytes(*f.Workspace()->GetItem(7));
    const show::TSystemArea::TBat bat = f.SystemArea()->Bat();
    const show::TSystemArea::TDirectory directory = f.SystemArea()->Directory();
    const show::TSystemArea::TUseMarks marks = f.SystemArea()->UseMarks();

    // The cable goes once a few blocks are on the card.
    QTimer pull;
    QObject::connect(&pull, &QTimer::timeout, [&] {
        if (b->IsOnBus() && b->BytesOn(SimulatedBoard::CommandEndpoint).size() > 3 * 16 * 1024)
            b->Unplug();
    });
    TakeReceived(b);
    pull.start(1);
    f.mnUpload->trigger();
    pull.stop();
    ASSERT_FALSE(b->IsOnBus()) << "the upload ended before the cable was pulled";

    EXPECT_EQ(showtest::CueBytes(*f.Workspace()->GetItem(7)), before);
    EXPECT_TRUE(f.Workspace()->NeedToUpload(7));
    EXPECT_TRUE(f.Workspace()->Modified());
    EXPECT_EQ(f.SystemArea()->Bat(), bat);
    EXPECT_EQ(f.SystemArea()->Directory(), directory);
    EXPECT_EQ(f.SystemArea()->UseMarks(), marks);
    EXPECT_TRUE(PumpUntil([&] { return f.Mode() == app::ModeOffline; }));
    EXPECT_EQ(f.ExceptionCount(), 0);
    EXPECT_FALSE(ui::MsgFormShowing());
}

TEST_F(CardJobs, AFailedSystemAreaReadOffersNoFormat) {
    board::BoardSettings settings;
    settings.cardSizeMb = SmallCardMb;
    auto b = AddBoard(settings); // not formatted: a read that worked would offer the format
    b->InjectFault(show::CmdReadPage, board::FaultKind::CorruptSum, 1000);
    TMainForm& f = Start();
    EXPECT_TRUE(support::Messages().Saw("can not read the card sys-information."));
    EXPECT_FALSE(support::Messages().Saw("requires a memory card with correct format"));
    EXPECT_EQ(Occurrences(b->BytesOn(SimulatedBoard::CommandEndpoint), {show::CmdEraseBlock}), 0u);
    EXPECT_TRUE(f.Online());
}

TEST_F(CardJobs, OfflineJobsSayWhyAndTheBrowserOpensOnline) {
    {
        TMainForm& f = Start(false);
        PutCue(1, CardCue(1, 10, 1));
        Select(1);
        struct Case {
            QAction* TMainForm::*item;
            const char* text;
        };
        for (const Case& c : {Case{&TMainForm::mnUpload, "Upload function disabled in OFFLINE mode"},
                              Case{&TMainForm::mnUploadCurrentCue, "Upload function disabled in OFFLINE mode"},
                              Case{&TMainForm::mnFormatCard, "Format function disabled in OFFLINE mode."},
                              Case{&TMainForm::mnFormatSystemArea, "Format function disabled in OFFLINE mode"}}) {
            support::Messages().Clear();
            (f.*c.item)->setEnabled(true);
            (f.*c.item)->trigger();
            EXPECT_EQ(support::Messages().Last().TextUtf8(), c.text);
        }
        EXPECT_FALSE(f.mnMarkUpload->isEnabled());
        form.reset();
    }
    auto b = AddCardBoard();
    TMainForm& f = Start();
    dialogs->ExpectForm([](QDialog& browser) { browser.reject(); });
    TakeReceived(b);
    f.mnBrowseCard->trigger();
    EXPECT_EQ(dialogs->FormsShown().back(), QStringLiteral("TBlockForm"));
    const Bytes received = TakeReceived(b);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), show::CmdBlackout);
}

// The card browser reads the card: with the board offline it is greyed as the Card menu's other items
// are, and a click on it in the open menu does nothing.
TEST_F(CardJobs, BrowseCardIsGreyedWhileTheBoardIsOffline) {
    const auto cardItems = [](TMainForm& f) {
        return std::vector<QAction*>{f.mnUploadCurrentCue, f.mnMarkAllAsNotUploaded, f.mnFormatCard, f.mnBrowseCard};
    };
    {
        TMainForm& f = Start(false);
        ASSERT_FALSE(f.Online());
        for (QAction* item : cardItems(f))
            EXPECT_FALSE(item->isEnabled()) << "started without a board: " << item->objectName().toStdString();
        form.reset();
    }
    auto b = AddCardBoard();
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    for (QAction* item : {f.mnMarkAllAsNotUploaded, f.mnFormatCard, f.mnBrowseCard})
        EXPECT_TRUE(item->isEnabled()) << "online: " << item->objectName().toStdString();

    f.mnDisconnect->trigger();
    ASSERT_FALSE(f.Online());
    for (QAction* item : cardItems(f))
        EXPECT_FALSE(item->isEnabled()) << "disconnected: " << item->objectName().toStdString();
    TakeReceived(b);
    f.mnCard->popup(f.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(PumpUntil([&] { return f.mnCard->isVisible(); }));
    const QRect item = f.mnCard->actionGeometry(f.mnBrowseCard);
    ASSERT_FALSE(item.isEmpty());
    QTest::mouseClick(f.mnCard, Qt::LeftButton, {}, item.center());
    Pump(20ms);
    f.mnCard->close();
    EXPECT_TRUE(dialogs->FormsShown().empty()) << "no browser without a board";
    EXPECT_TRUE(TakeReceived(b).empty());

    f.mnConnect->trigger();
    ASSERT_TRUE(PumpUntil([&] { return f.Online() && f.Mode() == app::ModeEdit; }));
    EXPECT_TRUE(f.mnBrowseCard->isEnabled()) << "the board is back";
}

// A failing card (here the debug switch that fails every erase) first loses its system blocks to the
// service erase, which says so; a format then finds them bad, yet they stay the system area's: the verify
// hands them to no one and the next upload writes its cue elsewhere, leaving the directory whole.
TEST_F(CardJobs, TheSystemBlocksAreNeverGivenToCuesWhateverTheScansFind) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    ASSERT_TRUE(show::SimulEraseError());
    support::Messages().QueueAnswer(os::IDYES);
    ClickMenuItem(f.mnDebugMenu, f.mnEraseSystemArea);
    EXPECT_FALSE(support::Messages().Saw("System area erased"));
    EXPECT_EQ(support::Messages().Last().TextUtf8(),
              "The system area could not be erased: block 1 and 2 did not take the erase.");
    EXPECT_FALSE(support::Messages().Saw("is not writeable")) << "one message, not one for each block";
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    ASSERT_FALSE(show::SimulEraseError());
    for (const uint32_t block : {1u, 2u})
        ASSERT_NE(b->RawPage(block, 0)[board::BadBlockMarkOffset], 0xFF) << "block " << block << " now checks bad";

    support::Messages().Clear();
    support::Messages().QueueAnswer(os::IDOK);
    ClickMenuItem(f.mnCard, f.mnFormatCard);
    EXPECT_TRUE(support::Messages().Saw("Format and verify operation has completed."));
    EXPECT_FALSE(support::Messages().Saw("has detected")) << "no block restored";
    for (const int block : {1, 2}) {
        EXPECT_EQ(f.SystemArea()->GetBlockState(block), show::TSystemArea::BlockSystem) << block;
        EXPECT_EQ(b->SystemArea().bat.at(static_cast<size_t>(block)), show::TSystemArea::BlockSystem) << block;
    }

    PutCue(1, CardCue(3, 60, 1));
    f.UpdateUploadCaption(true);
    ClickMenuItem(f.mnCard, f.mnUpload);
    EXPECT_GT(FirstBlockOf(1), 2);
    const board::SystemAreaView area = b->SystemArea();
    EXPECT_EQ(area.formatWord, show::TSystemArea::FormatMark) << "the system area is whole";
    EXPECT_TRUE(area.directory[0].present);
    EXPECT_EQ(b->WalkCue(1).frames.size(), 3u);
}

// On a card that takes no erase at all the format ends with one message that it failed, with the count of
// blocks it could not erase (the log keeps each), and the information page no longer calls the card
// formatted; the quick format fails alike.
TEST_F(CardJobs, AFormatWhoseSystemAreaCannotBeWrittenFailsOnceWithItsCount) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    ASSERT_EQ(InfoValue(f, "Upload version"), QStringLiteral("1.07"));
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    support::Messages().Clear();
    support::Messages().QueueAnswer(os::IDOK);
    ClickMenuItem(f.mnCard, f.mnFormatCard);
    const std::vector<support::RecordingMessages::Message> messages = support::Messages().Messages();
    ASSERT_EQ(messages.size(), 2u) << "the question, then one message";
    EXPECT_EQ(messages[1].CaptionUtf8(), "Operation failed");
    EXPECT_EQ(messages[1].flags & 0xF0, os::MB_ICONWARNING);
    const int blocks = static_cast<int>(SmallCardMb * board::CardBlocksPerMb);
    EXPECT_EQ(messages[1].TextUtf8(), "The memory card could not be formatted: its system area could not be written."
                                      "\r\n\r\n" +
                                          std::to_string(blocks) +
                                          " block(s) could not be erased and are marked unusable.\r\n\r\n"
                                          "Operation terminated.");
    EXPECT_FALSE(uiServices.SawWaitBox(u"Verifying")) << "nothing to verify";
    EXPECT_EQ(InfoValue(f, "Upload version"), QStringLiteral("Not initialized"));
    EXPECT_EQ(InfoValue(f, "Free blocks"), QStringLiteral("no idea"));
    EXPECT_FALSE(ui::MsgFormShowing());

    // The quick format erases only the system area: it fails the same way, with nothing to count.
    support::Messages().Clear();
    support::Messages().QueueAnswer(os::IDYES);
    f.mnFormatSystemArea->trigger();
    ASSERT_EQ(support::Messages().Count(), 2u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "The memory card could not be formatted: its system area could "
                                                     "not be written.\r\n\r\nOperation terminated.");
    EXPECT_FALSE(support::Messages().Saw("Quick format complete"));
}

// The lines the log received while a test runs.
std::vector<std::string>& LogLines() {
    static std::vector<std::string> lines;
    return lines;
}

void RecordLogLine(std::string_view text, int32_t) {
    LogLines().emplace_back(text);
}

struct TRecordedLog {
    TRecordedLog() {
        LogLines().clear();
        core::SetLogHook(&RecordLogLine);
    }
    ~TRecordedLog() { core::SetLogHook(nullptr); }
    size_t Count(const std::string& line) const {
        return static_cast<size_t>(std::count(LogLines().begin(), LogLines().end(), line));
    }
    size_t CountStartingWith(const std::string& start) const {
        return static_cast<size_t>(std::count_if(LogLines().begin(), LogLines().end(),
                                                 [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
    }
};

// The debug switch that fails every erase and a format leave a card whose every block checks bad. The card
// browser's scan of it tells the unusable blocks once, with their count, and the log keeps each; the system
// blocks keep their entry, so they are neither new nor restored, and no scan of this card writes the
// system area or says it will.
TEST_F(CardJobs, TheBrowsersScanOfAFailingCardTellsItsUnusableBlocksOnce) {
    auto b = AddCardBoard();
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    support::Messages().QueueAnswer(os::IDOK);
    ClickMenuItem(f.mnCard, f.mnFormatCard);
    ASSERT_TRUE(support::Messages().Saw("The memory card could not be formatted"));
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    ASSERT_FALSE(show::SimulEraseError());
    const int blocks = f.QV()->GetUsableBlockCount();
    ASSERT_GT(blocks, 100);

    for (const int scan : {1, 2}) {
        SCOPED_TRACE(scan);
        support::Messages().Clear();
        TakeReceived(b);
        const TRecordedLog log;
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& browser = static_cast<app::TBlockForm&>(dialog);
            ClickMenuItem(qobject_cast<QMenu*>(browser.mnScanGoodBlocks->parent()), browser.mnScanGoodBlocks);
            EXPECT_EQ(browser.StatPanel(1), QStringLiteral("Scanning result: %1 unusable block(s)").arg(blocks));
            browser.reject();
        });
        ClickMenuItem(f.mnCard, f.mnBrowseCard);
        ASSERT_EQ(dialogs->FormsShown().back(), QStringLiteral("TBlockForm"));

        ASSERT_EQ(support::Messages().Count(), 1u) << support::Messages().Last().TextUtf8();
        EXPECT_EQ(support::Messages().Last().TextUtf8(), std::to_string(blocks) + " unusable block(s) found.");
        EXPECT_EQ(log.CountStartingWith("Unusable block found: "), static_cast<size_t>(blocks));
        for (const int block : {0, 1, 2, blocks - 1})
            EXPECT_EQ(log.Count("Unusable block found: " + std::to_string(block)), 1u) << block;
        EXPECT_EQ(Erases(TakeReceived(b), 1), 0u) << "nothing changed: the system area is not written";
        for (const int block : {1, 2})
            EXPECT_EQ(f.SystemArea()->GetBlockState(block), show::TSystemArea::BlockSystem) << block;
        EXPECT_FALSE(ui::MsgFormShowing());
    }
}

// A browser scan that finds a new unusable block but cannot write the system area says so over the
// browser, and the image takes its change back, as the card still has it: the next scan, on a card that
// takes the write again, finds the block again and records it.
TEST_F(CardJobs, TheBrowsersScanTellsASystemAreaItCouldNotWrite) {
    board::BoardSettings settings;
    settings.factoryBadBlocks = {9};
    auto b = AddCardBoard(settings);
    TMainForm& f = Start();
    ASSERT_EQ(f.SystemArea()->GetBlockState(9), show::TSystemArea::BlockFree);
    void* browserWindow = nullptr;
    const auto scan = [&] {
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& browser = static_cast<app::TBlockForm&>(dialog);
            browserWindow = &dialog;
            ClickMenuItem(qobject_cast<QMenu*>(browser.mnScanGoodBlocks->parent()), browser.mnScanGoodBlocks);
            browser.reject();
        });
        ClickMenuItem(f.mnCard, f.mnBrowseCard);
    };

    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    support::Messages().Clear();
    scan();
    const std::vector<support::RecordingMessages::Message> messages = support::Messages().Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].TextUtf8(), "1 unusable block(s) found.");
    EXPECT_TRUE(support::Messages().Saw("1 new unusable blocks found."));
    EXPECT_EQ(messages[2].CaptionUtf8(), "Operation failed");
    EXPECT_EQ(messages[2].owner, browserWindow) << "over the browser";
    EXPECT_EQ(messages[2].flags & 0xF0, os::MB_ICONWARNING);
    EXPECT_EQ(messages[2].TextUtf8(), "The system area of the memory card could not be written: the blocks found by "
                                      "the scan are not recorded on the card.\r\n\r\nOperation terminated.");
    EXPECT_FALSE(support::Messages().Saw("is not writeable")) << "one message, not one for each block";
    EXPECT_EQ(f.SystemArea()->GetBlockState(9), show::TSystemArea::BlockFree) << "the image agrees with the card";
    EXPECT_EQ(b->SystemArea().bat.at(9), show::TSystemArea::BlockFree);

    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    support::Messages().Clear();
    scan();
    EXPECT_TRUE(support::Messages().Saw("1 new unusable blocks found."));
    EXPECT_FALSE(support::Messages().Saw("Operation terminated"));
    EXPECT_EQ(f.SystemArea()->GetBlockState(9), 0);
    EXPECT_EQ(b->SystemArea().bat.at(9), 0);
}

// The verification after a format, too: a system area it cannot write is told, the image takes the
// scan's changes back, and the completion note, which would not be true, is not shown.
TEST_F(CardJobs, AVerifyThatCannotWriteTheSystemAreaSaysSo) {
    AddCardBoard();
    TMainForm& f = Start();
    f.SystemArea()->SetBlockState(80, 0);
    support::Messages().Clear();
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    f.VerifyCardBlocks();
    EXPECT_TRUE(support::Messages().Saw("has detected 1 block(s) marked as \"unusable\""));
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Operation failed");
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "The system area of the memory card could not be written: the "
                                                     "blocks found by the scan are not recorded on the card."
                                                     "\r\n\r\nOperation terminated.");
    EXPECT_FALSE(support::Messages().Saw("Format and verify operation has completed"));
    EXPECT_FALSE(support::Messages().Saw("is not writeable")) << "one message, not one for each block";
    EXPECT_EQ(f.SystemArea()->GetBlockState(80), 0);
    EXPECT_FALSE(ui::MsgFormShowing());
}

// "Write system area" on a card that takes no erase says that it failed, once.
TEST_F(CardJobs, WriteSystemAreaSaysWhenTheCardTakesNoWrite) {
    AddCardBoard();
    TMainForm& f = Start();
    ClickMenuItem(f.mnDebugMenu, f.mnSimulEraseError);
    support::Messages().Clear();
    ClickMenuItem(f.mnDebugMenu, f.mnWriteSystemArea);
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "The system area could not be written to the memory card.");
    EXPECT_TRUE(f.mnWriteSystemArea->isEnabled());
    EXPECT_FALSE(ui::MsgFormShowing());
}

// Offline, the service commands say so rather than nothing.
TEST_F(CardJobs, TheServiceCommandsSayWhenTheBoardIsOffline) {
    TMainForm& f = Start(false);
    ASSERT_FALSE(f.Online());
    struct Case {
        QAction* TMainForm::*item;
        std::vector<int> answers;
        const char* text;
    };
    for (const Case& c : {Case{&TMainForm::mnEraseSystemArea, {os::IDYES}, "Erase function disabled in OFFLINE mode."},
                          Case{&TMainForm::debugLoopbackTest, {}, "Loopback test disabled in OFFLINE mode."},
                          Case{&TMainForm::mnWriteSystemArea, {}, "Write system area disabled in OFFLINE mode."},
                          Case{&TMainForm::mnUploadLinking, {}, "Upload Linking disabled in OFFLINE mode."},
                          Case{&TMainForm::mnStartPing, {}, "Start Ping disabled in OFFLINE mode."},
                          Case{&TMainForm::mnInitialStart, {}, "Initial Start disabled in OFFLINE mode."},
                          Case{&TMainForm::mnLiveControlsToQV, {}, "Live Controls to QV disabled in OFFLINE mode."}}) {
        SCOPED_TRACE(c.text);
        support::Messages().Clear();
        for (const int answer : c.answers)
            support::Messages().QueueAnswer(answer);
        ClickMenuItem(f.mnDebugMenu, f.*c.item);
        EXPECT_EQ(support::Messages().Count(), c.answers.size() + 1);
        EXPECT_EQ(support::Messages().Last().TextUtf8(), c.text);
    }
}

} // namespace
