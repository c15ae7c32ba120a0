// The main window's live controls on a simulated board behind the real driver: the value each control sends
// and hands to PC playback, the send-now rule and the data request, the ± buttons, the resets, the system
// timer's tick, the sound trigger with its dead time and random cue, and the BT steps in each panel layout.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <map>
#include <set>

#include "app/BtPanelRT.h"
#include "app/BtSeqRT.h"
#include "app/PreviewFormRT.h"
#include "show/BtSequencerRT.h"
#include "show/CueNumbers.h"
#include "show/PlaybackRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Screenshots.h"
#include "widgets/FSliderRT.h"
#include "widgets/KnobRT.h"
#include "widgets/LightTb.h"
#include "widgets/MaxBox.h"

using namespace std::chrono_literals;
using app::TMainForm;
using board::LiveControl;
using board::SimulatedBoard;
using showtest::Bytes;
using showtest::Occurrences;

namespace {

// A left click in the middle of a light button, as the user gives it.
void Click(widgets::TLightBtn* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// The board's live values after a reset of the connection, in the order of the 0x7F command.
constexpr std::array<uint8_t, board::LiveControlCount> BoardDefaults = {128, 255, 255, 255, 255, 0,
                                                                         128, 128, 255, 0,   64,  0};

class LiveControls : public apptest::MainWindow {
protected:
    LiveControls() { core::InitFrameUnit(); }
    ~LiveControls() override {
        show::StopPlayback();
        show::PlaybackLiveValues().Color = 0;
        show::PlaybackLiveValues().VisiblePoints = 100;
        show::PlaybackLiveValues().Fade = 100;
        show::PlaybackLiveValues().AnimationSpeed = 100;
        show::PlaybackLiveValues().ScanRate = 100;
    }

    // A board online in EDIT, with everything it received so far taken away.
    TMainForm& StartOnline() {
        board = AddReadyBoard();
        TMainForm& f = Start();
        EXPECT_EQ(f.Mode(), app::ModeEdit);
        TakeReceived(board);
        return f;
    }

    // The user moves a slider (as a click or drag on it does) or turns a knob.
    static void Slide(widgets::TFHSlider* slider, double value) {
        slider->SetValue(value);
        slider->OnUserClick(slider);
    }
    static void Turn(widgets::TKnobL* knob, int value) {
        knob->SetPosition(value);
        knob->OnChange(knob);
    }

    uint8_t BoardLive(LiveControl control) const { return board->LiveControls()[static_cast<size_t>(control)]; }

    // Puts a cue into slot n that the card holds as it is.
    void PutCueOnCard(int n) {
        form->Workspace()->SetItem(n, showtest::MakeCue(2, 40, n));
        form->SystemArea()->SetCueEntry(n, 100 + static_cast<uint32_t>(n), show::CueStatePresent,
                                        *form->Workspace()->GetItem(n));
    }

    // The board was told to start cue n from its card.
    bool StartedFromCard(int n) const {
        int page = 0, cell = 0;
        TMainForm::CueToPageCell(n, page, cell);
        return Occurrences(board->BytesOn(SimulatedBoard::CommandEndpoint),
                           {64, 40, static_cast<uint8_t>('0' + page), static_cast<uint8_t>(cell)}) > 0;
    }

    void Activate() {
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(PumpUntil([this] { return form->isActiveWindow(); }));
    }

    std::shared_ptr<SimulatedBoard> board;
};

TEST_F(LiveControls, EachControlSendsItsValueToTheBoardAndToPcPlayback) {
    TMainForm& f = StartOnline();
    struct Row {
        const char* what;
        std::function<void()> change;
        LiveControl control;
        uint8_t code;
        uint8_t sent;
        std::function<int()> playback; // the value PC playback takes, where it reads the control itself
        int playbackValue;
    };
    const show::TPlaybackLiveValues& pc = show::PlaybackLiveValues();
    const Row rows[] = {
        {"zoom 50 (127.5 to even)", [&] { Slide(f.seZoom, 50); }, LiveControl::Zoom, 106, 128, nullptr, 0},
        {"fade 0", [&] { Slide(f.seFade, 0); }, LiveControl::Fade, 105, 0, [&] { return pc.Fade.load(); }, 0},
        {"colour 100", [&] { Slide(f.seColor, 100); }, LiveControl::Colour, 115, 100, [&] { return pc.Color.load(); }, 100},
        {"visible points 30 (76.5 to even)", [&] { Slide(f.seVisPoints, 30); }, LiveControl::VisiblePoints, 112, 76,
         [&] { return pc.VisiblePoints.load(); }, 30},
        {"animation speed 25", [&] { Slide(f.seAniSpeed, 25); }, LiveControl::Speed, 104, 32,
         [&] { return pc.AnimationSpeed.load(); }, 25},
        {"animation speed 150", [&] { Slide(f.seAniSpeed, 150); }, LiveControl::Speed, 104, 192,
         [&] { return pc.AnimationSpeed.load(); }, 150},
        {"scan rate 25", [&] { Slide(f.seScanRate, 25); }, LiveControl::ScanRate, 113, 32,
         [&] { return pc.ScanRate.load(); }, 25},
        {"scan rate 200 (256 limited)", [&] { Slide(f.seScanRate, 200); }, LiveControl::ScanRate, 113, 255,
         [&] { return pc.ScanRate.load(); }, 200},
        {"pad X 10", [&] { f.ffPos->SetPositionX(10); }, LiveControl::XPosition, 110, 10, nullptr, 0},
        {"pad Y 0", [&] { f.ffPos->SetPositionY(0); }, LiveControl::YPosition, 111, 255, nullptr, 0},
        {"pad Y 200", [&] { f.ffPos->SetPositionY(200); }, LiveControl::YPosition, 111, 55, nullptr, 0},
        {"X rotation 90", [&] { Turn(f.seRX, 90); }, LiveControl::YScale, 108, 128, nullptr, 0},
        {"X rotation 180", [&] { Turn(f.seRX, 180); }, LiveControl::YScale, 108, 1, nullptr, 0},
        {"Y rotation 60 (191.5 to even)", [&] { Turn(f.seRY, 60); }, LiveControl::XScale, 107, 192, nullptr, 0},
        {"Z rotation -90", [&] { Turn(f.seRZ, -90); }, LiveControl::ZRotation, 109, 191, nullptr, 0},
        {"Z rotation 180", [&] { Turn(f.seRZ, 180); }, LiveControl::ZRotation, 109, 128, nullptr, 0},
        {"dead time 100", [&] { Slide(f.seDeadTime, 100); }, LiveControl::Release, 114, 100, nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.change();
        // The single-control command: its code, then (after the echo) the value.
        EXPECT_TRUE(PumpUntil([&] { return BoardLive(row.control) == row.sent; }))
            << "board has " << int(BoardLive(row.control));
        const Bytes sent = TakeReceived(board);
        EXPECT_EQ(Occurrences(sent, {row.code, row.sent}), 1);
        if (row.playback) {
            EXPECT_EQ(row.playback(), row.playbackValue);
        }
    }
    // A real press on the slider's track goes the same way.
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    f.mbLive->EnsureVisible(f.gbColor);
    QTest::mousePress(f.seFade, Qt::LeftButton, {}, QPoint(f.seFade->width() - 2, f.seFade->height() / 2));
    QTest::mouseRelease(f.seFade, Qt::LeftButton, {}, QPoint(f.seFade->width() - 2, f.seFade->height() / 2));
    EXPECT_EQ(f.seFade->Value(), 100);
    EXPECT_TRUE(PumpUntil([&] { return BoardLive(LiveControl::Fade) == 255; }));
    EXPECT_EQ(pc.Fade.load(), 100);
}

// The side panel's boxes in their order, each control in its box; "Show All Live Control Tabs" shows six of
// them and leaves the sound trigger hidden.
TEST_F(LiveControls, SidePanelBoxesHoldTheirControlsAndShowAllLeavesTheSoundTriggerHidden) {
    TMainForm& f = Start(false);
    QStringList captions;
    std::map<ui::TColor, int> arrows;
    QStringList collapsed;
    for (widgets::TMaxSubBox* box : f.mbLive->SubBoxes()) {
        captions << box->Caption();
        ++arrows[box->ArrowColor()];
        if (box->Collapsed())
            collapsed << box->Caption();
    }
    EXPECT_EQ(captions, QStringList({"Sound Triggering", "Zoom", "Position and Rotation", "Color", "Playback",
                                     "BT Effects", "BT Sequencer"}));
    EXPECT_EQ(arrows, (std::map<ui::TColor, int>{{16744576, 4}, {4227327, 2}, {8388863, 1}}));
    EXPECT_EQ(collapsed, QStringList({"BT Sequencer"}));
    EXPECT_EQ(f.mbLive->GaugeWidth(), 6);
    for (QWidget* w : std::initializer_list<QWidget*>{f.seFade, f.seColor, f.seVisPoints, f.sbFadeDown, f.sbColorUp})
        EXPECT_EQ(w->parentWidget(), f.gbColor) << w->objectName().toStdString();
    for (QWidget* w :
         std::initializer_list<QWidget*>{f.seAniSpeed, f.seScanRate, f.sbScanRateUp, f.bbResetLiveControls})
        EXPECT_EQ(w->parentWidget(), f.gbPlayback) << w->objectName().toStdString();

    // At start the BT boxes and the sound trigger are hidden.
    const auto shown = [&] {
        QStringList names;
        for (widgets::TMaxSubBox* box : f.mbLive->SubBoxes()) {
            if (!box->isHidden())
                names << box->Caption();
        }
        return names;
    };
    EXPECT_EQ(shown(), QStringList({"Zoom", "Position and Rotation", "Color", "Playback"}));
    f.mnShowAllLiveControlTabs->trigger();
    EXPECT_EQ(shown(),
              QStringList({"Zoom", "Position and Rotation", "Color", "Playback", "BT Effects", "BT Sequencer"}));
    // The collapsed sequencer opens with a click on its header.
    QTest::mouseClick(f.gbBtSequencer, Qt::LeftButton, {}, QPoint(40, 4));
    EXPECT_FALSE(f.gbBtSequencer->Collapsed());
    EXPECT_GE(f.gbBtSequencer->height(), f.BtSeqBox->geometry().bottom());
}

// At the design size the side panel's box has its design size, the tab fitted round it and each shown box as
// wide as the stack leaves it beside the gauge; from there the box follows the window's height.
TEST_F(LiveControls, SidePanelBoxHasItsDesignSizeWithTheTabFittedRoundIt) {
    TMainForm& f = Start(false);
    f.ShowLiveControlBoxes(true);
    struct Case {
        int windowHeight;
        int boxHeight;
    };
    for (const Case& c : {Case{TMainForm::DesignHeight, 505}, Case{TMainForm::DesignHeight + 100, 605},
                          Case{TMainForm::DesignHeight - 60, 445}}) {
        f.resize(TMainForm::DesignWidth, c.windowHeight);
        QApplication::processEvents();
        EXPECT_EQ(f.mbLive->size(), QSize(261, c.boxHeight)) << "window height " << c.windowHeight;
        EXPECT_EQ(f.tsLiveControls->size(), f.mbLive->size()) << "the page is the box";
        EXPECT_LE(f.pcSide->width() - f.mbLive->width(), 8) << "the tab adds no more than its frame";
        for (widgets::TMaxSubBox* box : f.mbLive->SubBoxes()) {
            if (!box->isHidden()) {
                EXPECT_EQ(box->width(), 250) << box->Caption().toStdString();
            }
        }
        EXPECT_LE(f.pcSide->geometry().bottom(), f.pnMain->geometry().bottom()) << "the tab stays in the window";
    }
}

TEST_F(LiveControls, OutsideEditTheValuesWaitForTheNextDataRequest) {
    TMainForm& f = StartOnline();
    f.SetMode(app::ModePlay);
    Slide(f.seFade, 50);
    Pump(200ms);
    EXPECT_TRUE(TakeReceived(board).empty()) << "nothing goes out at once while the card plays";
    EXPECT_EQ(BoardLive(LiveControl::Fade), 255);
    EXPECT_EQ(show::PlaybackLiveValues().Fade.load(), 50);

    f.OnBoardStatus(show::StatusDataRequest);
    ASSERT_TRUE(PumpUntil([&] { return BoardLive(LiveControl::Fade) == 128; }));
    Bytes sent = TakeReceived(board);
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent[0], show::CmdLiveControls);
    Bytes expected(BoardDefaults.begin(), BoardDefaults.end());
    expected[static_cast<size_t>(LiveControl::Fade)] = 128;
    // The hand-shake sent the connection's values, which match the board's defaults except for the
    // scan rate the controls never touched.
    const auto values = board->LiveControls();
    EXPECT_EQ(Bytes(sent.begin() + 1, sent.end()), Bytes(values.begin(), values.end()));
    EXPECT_EQ(sent[1 + static_cast<size_t>(LiveControl::Fade)], 128);

    // Nothing changed since: the single byte 61.
    f.OnBoardStatus(show::StatusDataRequest);
    Pump(100ms);
    EXPECT_EQ(TakeReceived(board), Bytes{61});
}

TEST_F(LiveControls, StepButtonsMoveOnTheSystemTimerUntilTheEnd) {
    TMainForm& f = StartOnline();
    f.tmSys->stop();
    // Zoom at 100 and "+": the next tick clears the direction and sends nothing.
    Click(f.sbZoomUp);
    EXPECT_EQ(f.LiveDirection(f.seZoom), 5);
    f.tmSysTimer();
    EXPECT_EQ(f.LiveDirection(f.seZoom), 0);
    Pump(100ms);
    EXPECT_TRUE(TakeReceived(board).empty());

    // Fade down by 5 a tick; the value goes out as the user's would, and the direction stays.
    Click(f.sbFadeDown);
    f.tmSysTimer();
    f.tmSysTimer();
    EXPECT_EQ(f.seFade->Value(), 90);
    EXPECT_EQ(f.LiveDirection(f.seFade), -5);
    EXPECT_TRUE(PumpUntil([&] { return BoardLive(LiveControl::Fade) == 230; })) << "round(229.5) to even";
    EXPECT_EQ(show::PlaybackLiveValues().Fade.load(), 90);
    // The user's own move stops the motion.
    Slide(f.seFade, 60);
    EXPECT_EQ(f.LiveDirection(f.seFade), 0);
    f.tmSysTimer();
    EXPECT_EQ(f.seFade->Value(), 60);

    // Scan rate steps by 2 and stops at its end.
    Slide(f.seScanRate, 197);
    Click(f.sbScanRateUp);
    for (int i = 0; i < 4; ++i)
        f.tmSysTimer();
    EXPECT_EQ(f.seScanRate->Value(), 200);
    EXPECT_EQ(f.LiveDirection(f.seScanRate), 0);
}

TEST_F(LiveControls, RightButtonResetsAControlOrItsCaption) {
    TMainForm& f = StartOnline();
    auto* zoomCaption = f.findChild<QLabel*>(QStringLiteral("lbZoom"));
    ASSERT_NE(zoomCaption, nullptr);
    Slide(f.seZoom, 40);
    Turn(f.seRZ, 45);
    f.ffPos->SetPositionX(3);
    ASSERT_TRUE(PumpUntil([&] { return BoardLive(LiveControl::XPosition) == 3; }));

    QTest::mousePress(zoomCaption, Qt::RightButton);
    QTest::mousePress(f.seRZ, Qt::RightButton);
    QTest::mousePress(f.ffPos, Qt::RightButton);
    EXPECT_EQ(f.seZoom->Value(), 100);
    EXPECT_EQ(f.seRZ->Position(), 0);
    EXPECT_EQ(f.ffPos->X(), 0x8000);
    EXPECT_EQ(f.ffPos->Y(), 0x8000);
    EXPECT_TRUE(PumpUntil([&] {
        return BoardLive(LiveControl::Zoom) == 255 && BoardLive(LiveControl::ZRotation) == 0 &&
               BoardLive(LiveControl::XPosition) == 128 && BoardLive(LiveControl::YPosition) == 127;
    }));

    // "Reset rotation" and "Reset position".
    Turn(f.seRX, 90);
    Turn(f.seRY, -90);
    f.ffPos->SetPositionY(10);
    Click(f.sbResetROTO);
    Click(f.sbResetPosition);
    EXPECT_EQ(f.seRX->Position(), 0);
    EXPECT_EQ(f.seRY->Position(), 0);
    EXPECT_EQ(f.ffPos->PositionY(), 128);
    EXPECT_TRUE(PumpUntil([&] {
        return BoardLive(LiveControl::XScale) == 255 && BoardLive(LiveControl::YScale) == 255 &&
               BoardLive(LiveControl::YPosition) == 127;
    }));
}

TEST_F(LiveControls, ResetAllSendsTheDefaultsAndPutsEveryBoxBack) {
    TMainForm& f = StartOnline();
    f.ShowLiveControlBoxes(true);
    Slide(f.seFade, 20);
    Slide(f.seColor, 120);
    Slide(f.seScanRate, 50);
    Turn(f.seRY, 30);
    f.ffPos->SetPositionX(0);
    Slide(f.seDeadTime, 10);
    Click(f.sbTrigAll);
    Click(f.sbFadeUp);
    Click(f.BtSeqBox->sbPlayBtSeq);
    ASSERT_EQ(f.BtSequencer().Mode(), show::TBtSeqMode::Play);
    f.BtPanel->single.effectButtons[2]->setChecked(true);
    ASSERT_TRUE(PumpUntil([&] { return BoardLive(LiveControl::Release) == 10; }));
    TakeReceived(board);

    f.bbResetLiveControls->click();
    EXPECT_TRUE(PumpUntil([&] { return board->LiveControls() == BoardDefaults; }));
    const Bytes sent = TakeReceived(board);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Occurrences(sent, {show::CmdLiveControls}), 1) << "one all-controls command, no single ones";
    EXPECT_EQ(f.seFade->Value(), 100);
    EXPECT_EQ(f.seColor->Value(), 0);
    EXPECT_EQ(f.seScanRate->Value(), 100);
    EXPECT_EQ(f.seRY->Position(), 0);
    EXPECT_EQ(f.ffPos->X(), 0x8000);
    EXPECT_EQ(f.LiveDirection(f.seFade), 0);
    EXPECT_EQ(f.seDeadTime->Value(), 64);
    EXPECT_TRUE(f.sbTrigDisabled->Down());
    EXPECT_EQ(f.BtSequencer().Mode(), show::TBtSeqMode::Stop);
    EXPECT_TRUE(f.BtPanel->single.effectButtons[0]->isChecked());
    EXPECT_EQ(show::PlaybackLiveValues().Fade.load(), 100);
    EXPECT_EQ(show::PlaybackLiveValues().Color.load(), 0);
    EXPECT_EQ(show::PlaybackLiveValues().ScanRate.load(), 100);
}

TEST_F(LiveControls, ABoardThatArrivesGetsTheControlsReset) {
    TMainForm& f = Start(false);
    ASSERT_FALSE(f.Online());
    Slide(f.seFade, 30);
    board = AddReadyBoard();
    ASSERT_TRUE(PumpUntil([&] { return f.Online() && f.InitialStartCount() > 0 && !f.InInitialStart(); }));
    EXPECT_TRUE(PumpUntil([&] { return f.seFade->Value() == 100; }));
    EXPECT_TRUE(PumpUntil([&] { return board->LiveControls() == BoardDefaults; }));
}

TEST_F(LiveControls, PreviewDrawsWithTheMainWindowsControls) {
    TMainForm& f = Start(false);
    f.mnPreviewLaserOutput1Click();
    auto* preview = dynamic_cast<app::TPreviewForm*>(f.PreviewForm.data());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->LiveValues);
    Slide(f.seZoom, 40);
    Turn(f.seRZ, -30);
    f.ffPos->SetPositionX(0x20);
    Slide(f.seVisPoints, 70);
    const app::TPreviewLiveValues live = preview->LiveValues();
    EXPECT_EQ(live.Zoom, 40);
    EXPECT_EQ(live.RotZ, -30);
    EXPECT_EQ(live.PosX, 0x2000);
    EXPECT_EQ(live.VisiblePoints, 70);
    preview->close();
}

// ---------------------------------------------------------------------------------------------------------
// Sound trigger

TEST_F(LiveControls, BoardBeatPlaysTheOneCueOfThePageAndDisableIgnoresBeats) {
    TMainForm& f = StartOnline();
    f.gbSoundTrig->show();
    PutCueOnCard(5);
    PutCueOnCard(60);
    Activate();
    // "Disable" (the start state): a beat changes nothing.
    board->Beat();
    ASSERT_TRUE(PumpUntil([&] { return f.BeatCount() == 1; }));
    Pump(150ms);
    EXPECT_FALSE(f.TriggerPending());
    EXPECT_FALSE(StartedFromCard(5));

    Click(f.sbTrigPage);
    board->Beat();
    EXPECT_TRUE(PumpUntil([&] { return StartedFromCard(5); }));
    EXPECT_FALSE(f.TriggerPending());
    EXPECT_FALSE(StartedFromCard(60));
}

TEST_F(LiveControls, RandomCueIsAmongTheNonEmptyCuesOfTheRange) {
    TMainForm& f = StartOnline();
    for (int n : {2, 7, 30, 50})
        PutCueOnCard(n);
    // Which cue each random pick started on the card.
    const auto pick = [&] {
        TakeReceived(board);
        f.PlayRandomCue();
        int started = 0;
        EXPECT_TRUE(PumpUntil([&] {
            for (int n : {2, 7, 30, 50}) {
                if (StartedFromCard(n))
                    started = n;
            }
            return started != 0;
        }));
        return started;
    };
    Click(f.sbTrigPage);
    std::set<int> played;
    for (int i = 0; i < 30; ++i)
        played.insert(pick());
    for (int n : played)
        EXPECT_TRUE(n == 2 || n == 7 || n == 30) << n;
    EXPECT_GE(played.size(), 2u);

    Click(f.sbTrigAll);
    for (int i = 0; i < 60 && !played.count(50); ++i)
        played.insert(pick());
    EXPECT_TRUE(played.count(50)) << "all pages";

    // A page without cues: nothing plays, nothing changes.
    Click(f.sbTrigPage);
    f.tabPages->setCurrentIndex(4);
    TakeReceived(board);
    f.PlayRandomCue();
    Pump(100ms);
    EXPECT_TRUE(TakeReceived(board).empty());
}

TEST_F(LiveControls, DeadTimeFiltersBoardBeats) {
    TMainForm& f = StartOnline();
    f.tmSys->stop();
    Click(f.sbTrigAll);
    ASSERT_EQ(f.seDeadTime->Value(), 64) << "a 640 ms filter";
    support::ScopedFakeClock clock;
    clock->SetNowMs(5000);
    f.OnBoardStatus(show::StatusBeat);
    EXPECT_TRUE(f.TriggerPending());
    EXPECT_EQ(f.LastBeatMs(), 5000u);
    clock->Advance(500);
    f.OnBoardStatus(show::StatusBeat);
    EXPECT_EQ(f.LastBeatMs(), 5000u) << "500 ms later: ignored";
    clock->Advance(200);
    f.OnBoardStatus(show::StatusBeat);
    EXPECT_EQ(f.LastBeatMs(), 5700u) << "700 ms after the accepted one";
    // Across the wrap of the millisecond count the filter still measures the time between beats.
    clock->SetNowMs(0xFFFFFF00u);
    f.OnBoardStatus(show::StatusBeat);
    EXPECT_EQ(f.LastBeatMs(), 0xFFFFFF00u);
    clock->SetNowMs(0x100000000ull + 100);
    f.OnBoardStatus(show::StatusBeat);
    EXPECT_EQ(f.LastBeatMs(), 0xFFFFFF00u) << "356 ms later, across the wrap: ignored";
    // The simulated beat of PREVIEW ignores the dead time.
    f.SetMode(app::ModePreview);
    f.PlayRandomCue();
    ASSERT_FALSE(f.TriggerPending());
    Click(f.sbSoundTrig);
    EXPECT_TRUE(f.TriggerPending());
}

// ---------------------------------------------------------------------------------------------------------
// System timer

TEST_F(LiveControls, SystemTimerTickDoesItsDutiesAndOnlySafeOnesInsideABoardWait) {
    TMainForm& f = StartOnline();
    f.tmSys->stop();
    // A status text whose time is up goes.
    f.ShowStatusMessage(u"short", -1, 0, ui::clWindow, ui::clWindowText);
    f.tmSysTimer();
    EXPECT_TRUE(f.StatusMessage().empty());

    // The lights show activity since the previous tick.
    f.QV()->SendByte(61);
    f.tmSysTimer();
    EXPECT_TRUE(f.ActivityLights()[2]) << "write";
    f.tmSysTimer();
    EXPECT_FALSE(f.ActivityLights()[2]);
    Click(f.sbTrigPage);
    f.TriggerBeat(false);
    f.PlayRandomCue();
    f.TriggerBeat(false);
    EXPECT_TRUE(f.TriggerPending());

    // While the window is not the active one a pending trigger shows a letter and stays pending.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(PumpUntil([&] { return !f.isActiveWindow(); }));
    f.tmSysTimer();
    EXPECT_TRUE(f.ActivityLights()[6]) << "beat";
    EXPECT_TRUE(f.TriggerPending());
    ASSERT_EQ(f.pnMode->text().size(), 1);
    EXPECT_TRUE(f.pnMode->text()[0] >= QLatin1Char('A') && f.pnMode->text()[0] <= QLatin1Char('Z'));
    other.hide();
    Activate();
    f.tmSysTimer();
    EXPECT_FALSE(f.TriggerPending());

    // A tick that comes while a command waits for the board's reply nudges nothing and starts nothing.
    Click(f.sbZoomDown);
    bool ranInsideWait = false;
    int fullBefore = 0, fullAfter = 0;
    double zoomInside = 0;
    board->InjectFault(show::CmdPing, board::FaultKind::Delay, 1, 1500ms);
    QTimer::singleShot(0, &f, [&] {
        // Runs from the ping's message pump.
        ranInsideWait = f.QV()->InMessagePump();
        fullBefore = f.FullSysTicks();
        f.tmSysTimer();
        fullAfter = f.FullSysTicks();
        zoomInside = f.seZoom->Value();
    });
    int reply = 0;
    f.QV()->Ping(reply);
    ASSERT_TRUE(ranInsideWait);
    EXPECT_EQ(fullAfter, fullBefore);
    EXPECT_EQ(zoomInside, 100);
    EXPECT_EQ(f.LiveDirection(f.seZoom), -5);
    board->ClearFaults();
    f.tmSysTimer();
    EXPECT_EQ(f.seZoom->Value(), 95);
}

// ---------------------------------------------------------------------------------------------------------
// BT effects and sequencer

TEST_F(LiveControls, BtStepsGoToTheBoardSplitByTheLayoutAndToPcPlaybackInPreview) {
    TMainForm& f = StartOnline();
    f.ShowLiveControlBoxes(true);
    const std::array<uint8_t, 9> step = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    f.SendBTState(step);
    const std::array<uint8_t, 9> single = {0, 11, 12, 13, 15, 16, 17, 18, 19};
    EXPECT_TRUE(PumpUntil([&] { return board->BtState() == single; })) << "SINGLE: no intensity, byte 3 not sent";
    EXPECT_EQ(f.gbBtEffects->height(), 254);

    f.mnShowEbtPanelClick();
    EXPECT_FALSE(f.BtPanel->IsSingleLayout());
    EXPECT_EQ(f.gbBtEffects->height(), 169);
    f.SendBTState(step);
    EXPECT_TRUE(PumpUntil([&] { return board->BtState() == step; })) << "DOUBLE: all nine bytes";

    // The sequencer's beat sends its step through the same routing.
    f.BtSequencer().CurrentSequence()->Steps[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    f.BtSequencer().SelectSequence(f.BtSequencer().SequenceIndex());
    EXPECT_TRUE(PumpUntil([&] { return board->BtState() == std::array<uint8_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}; }));

    // In PREVIEW the step rides with PC playback's next buffer, not as a board command.
    f.Workspace()->SetItem(1, showtest::MakeCue(3, 40, 1));
    f.PlayCue(1, true);
    ASSERT_TRUE(PumpUntil([&] { return f.Mode() == app::ModePreview && board->PointsDrawn() > 0; }));
    EXPECT_TRUE(f.BtPanel->OutputActive());
    f.BtPanel->SetLayout(false);
    TakeReceived(board);
    f.SendBTState({21, 22, 23, 0, 0x85, 6, 7, 8, 9});
    EXPECT_TRUE(PumpUntil([&] { return board->LastStreamBtRecord()[0] == show::PlayRecordBtColor; }));
    const std::array<uint8_t, 8> record = board->LastStreamBtRecord();
    EXPECT_EQ(record[2], 21);
    EXPECT_EQ(record[3], 22);
    EXPECT_EQ(record[4], 23);
    EXPECT_EQ(record[5], 5);
    EXPECT_EQ(board->BtState(), (std::array<uint8_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << "no board command";
    show::StopPlayback();

    // Blackout puts the effects back to "None".
    f.BtPanel->single.effectButtons[3]->setChecked(true);
    f.mnBlackoutClick(true);
    EXPECT_TRUE(f.BtPanel->single.effectButtons[0]->isChecked());
}

TEST_F(LiveControls, PlayingSequencerStepsTheBoardAndEndsWithTheWindow) {
    TMainForm& f = StartOnline();
    f.ShowLiveControlBoxes(true);
    show::TBtSequence& sequence = *f.BtSequencer().CurrentSequence();
    sequence.StepCount = 2;
    sequence.Steps[0] = {10, 20, 30, 0, 1, 2, 3, 4, 5};
    sequence.Steps[1] = {40, 50, 60, 0, 6, 7, 8, 9, 10};
    f.BtSequencer().SetBpm(show::TBtSequencer::MaxBpm);
    Click(f.BtSeqBox->sbPlayBtSeq);
    EXPECT_TRUE(f.pnBtPlayInfo->isVisible());
    const std::array<uint8_t, 9> first = {0, 10, 20, 30, 1, 2, 3, 4, 5};
    const std::array<uint8_t, 9> second = {0, 40, 50, 60, 6, 7, 8, 9, 10};
    EXPECT_TRUE(PumpUntil([&] { return board->BtState() == second; }));
    EXPECT_TRUE(PumpUntil([&] { return board->BtState() == first; }));
    // The window goes while the beat timer runs: the timer ends with it, and no beat reaches it afterwards.
    form.reset();
    EXPECT_FALSE(show::IsPlaybackRunning());
}

TEST_F(LiveControls, BoardWithTheBtxModuleUsesTheBtxList) {
    board::BoardSettings settings;
    settings.id2Flag = board::ModuleDmx | 0x40;
    board = AddReadyBoard(settings);
    TMainForm& f = Start();
    ASSERT_TRUE(f.Online());
    EXPECT_TRUE(f.BtSequencer().HasBtx());
    EXPECT_EQ(f.BtSequencer().CurrentSequence(), f.BtxList()->GetItem(0));
    EXPECT_EQ(f.BtxList()->GetItem(0)->Steps[0][5], 64) << "the BTX defaults";
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Screenshot

class Screens : public apptest::MainWindow {};

TEST_F(Screens, MainFormLiveControls) {
    AddReadyBoard();
    TMainForm& f = Start();
    f.resize(TMainForm::DesignWidth, 1000);
    f.ShowLiveControlBoxes(true);
    f.seFade->SetValue(70);
    f.seColor->SetValue(90);
    f.seZoom->SetValue(85);
    f.seRZ->SetPosition(45);
    f.ffPos->SetPositionX(170);
    f.mbLive->Arrange();
    QApplication::processEvents();
    EXPECT_TRUE(f.gbBtEffects->isVisible());
    EXPECT_TRUE(f.gbBtSequencer->isVisible());
    EXPECT_FALSE(f.gbSoundTrig->isVisible());
    EXPECT_EQ(f.LiveKnobCaption(f.seFade), QStringLiteral("70%"));
    EXPECT_EQ(f.LiveKnobCaption(f.seDeadTime), QStringLiteral("1.0 s"));
    EXPECT_FALSE(support::SaveScreenshot(f, QStringLiteral("TMainForm_LiveControls")).isEmpty());
    // The side panel scrolled down to the BT boxes, the sequencer opened.
    f.gbBtSequencer->SetCollapsed(false);
    f.mbLive->EnsureVisible(f.gbBtSequencer);
    QApplication::processEvents();
    EXPECT_FALSE(support::SaveScreenshot(*f.pcSide, QStringLiteral("TMainForm_BtBoxes")).isEmpty());
}
