// The "BT Sequencer" box over the sequencer: Play, Stop and Edit, the step panel's keys and geometry, tap
// tempo by key and mouse, the beat light, renaming through the dialog service, and its screenshot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QTest>

#include "app/BtSeqRT.h"
#include "app/StoreModuleRT.h"
#include "core/SystemRT.h"
#include "platform/ui/ColorRT.h"
#include "show/BtSequencerRT.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/ActPanel.h"
#include "widgets/FSliderRT.h"
#include "widgets/LightTb.h"

namespace {

using app::TBtSeqBox;

// A left click in the middle of a light button.
void Click(widgets::TLightBtn* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}
using show::TBtSeqMode;

// Tick-count clock mode with the fake clock at 50000 ms lets the tests move the time seen by taps
// and beats. Members are destroyed in reverse order, so box, built over seq, goes before it.
class BtSeqBox : public ::testing::Test {
protected:
    BtSeqBox() {
        core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
        clock->SetNowMs(50000);
        TBtSequence& s = *seq.CurrentSequence();
        s.StepCount = 4;
        box.show();
    }
    // Puts the clock back so later tests do not keep the tick-count mode set in the constructor.
    ~BtSeqBox() override { core::ResetClockState(); }
    using TBtSequence = show::TBtSequence;

    support::ScopedFakeClock clock;
    support::ScopedScriptedDialogs dialogs;
    show::TBtSequencer seq;
    TBtSeqBox box{seq};
};

// The caption prefix follows the mode: Sequence, Editing or Playing. Prev and the menu button are
// usable only in Edit. The step panel is box width - 6 otherwise, and in Edit it stops one pixel
// before Prev.
TEST_F(BtSeqBox, ModesSetTheButtonsTheStepPanelAndTheCaption) {
    ASSERT_EQ(box.lbBtSequence->count(), 8);
    EXPECT_EQ(box.lbBtSequence->item(7)->text(), QStringLiteral("Sequence 8"));
    EXPECT_EQ(box.title(), QStringLiteral("Sequence: Sequence 1"));
    EXPECT_FALSE(box.sbSeqPrev->isEnabled());
    EXPECT_FALSE(box.sbBtSeqMenu->isVisible());
    EXPECT_EQ(box.pnSeq->width(), box.width() - 6);

    std::vector<bool> playing;
    // Each change is recorded. Going to Edit reports false, Play true and stop false, giving
    // {false, true, false}.
    box.OnPlayChanged = [&](bool play) { playing.push_back(play); };
    Click(box.sbEditBtSeq);
    EXPECT_EQ(seq.Mode(), TBtSeqMode::Edit);
    EXPECT_TRUE(box.sbSeqNext->isEnabled());
    EXPECT_TRUE(box.sbBtSeqMenu->isVisible());
    EXPECT_EQ(box.pnSeq->geometry().right() + 1, box.sbSeqPrev->x() - 1);
    EXPECT_EQ(box.title(), QStringLiteral("Editing: Sequence 1"));

    box.lbBtSequence->setCurrentRow(2);
    EXPECT_EQ(seq.SequenceIndex(), 2);
    EXPECT_EQ(box.title(), QStringLiteral("Editing: Sequence 3"));

    Click(box.sbPlayBtSeq);
    EXPECT_EQ(seq.Mode(), TBtSeqMode::Play);
    ASSERT_NE(seq.Timer(), nullptr);
    EXPECT_TRUE(box.sbStopBtSeq->font().bold());
    EXPECT_EQ(box.sbStopBtSeq->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_EQ(box.title(), QStringLiteral("Playing: Sequence 3"));
    EXPECT_FALSE(box.sbSeqPrev->isEnabled());

    // Beats toggle the beat light and flash the tap panel.
    ASSERT_TRUE(support::WaitUntil([&] { return seq.Beats() >= 1; }));
    // The beat light alternates: tag 1 after the first beat and 0 after the second, 500 fake
    // milliseconds later.
    EXPECT_EQ(box.BeatTag(), 1);
    EXPECT_EQ(box.TapTextColor(), ui::RGB(128, 224, 0));
    clock->Advance(500);
    ASSERT_TRUE(support::WaitUntil([&] { return seq.Beats() >= 2; }));
    EXPECT_EQ(box.BeatTag(), 0);
    EXPECT_EQ(box.TapTextColor(), ui::RGB(0, 255, 0));

    box.StopSequencePlaying();
    EXPECT_TRUE(box.sbStopBtSeq->Down());
    EXPECT_EQ(seq.Timer(), nullptr);
    EXPECT_FALSE(box.sbStopBtSeq->font().bold());
    EXPECT_EQ(box.TapTextColor(), ui::RGB(0, 128, 0));
    EXPECT_EQ(playing, (std::vector<bool>{false, true, false}));
}

// With four steps (0 to 3), End goes to 3, and Home then Left wraps from 0 round to 3. Keypad plus
// and Insert each add a step, with plus also moving to the new step 4. Delete removes one, and
// Prev moves from 4 back to 3.
TEST_F(BtSeqBox, StepPanelKeysStepAndEdit) {
    Click(box.sbEditBtSeq);
    box.pnSeq->setFocus();
    QTest::keyClick(box.pnSeq, Qt::Key_Right);
    EXPECT_EQ(seq.Step(), 1);
    QTest::keyClick(box.pnSeq, Qt::Key_Right, Qt::ShiftModifier); // with shift: nothing
    EXPECT_EQ(seq.Step(), 1);
    QTest::keyClick(box.pnSeq, Qt::Key_End);
    EXPECT_EQ(seq.Step(), 3);
    QTest::keyClick(box.pnSeq, Qt::Key_Home);
    QTest::keyClick(box.pnSeq, Qt::Key_Left);
    EXPECT_EQ(seq.Step(), 3);
    QTest::keyClick(box.pnSeq, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(seq.CurrentSequence()->StepCount, 5);
    EXPECT_EQ(seq.Step(), 4);
    QTest::keyClick(box.pnSeq, Qt::Key_Plus); // the main keyboard's plus adds nothing
    EXPECT_EQ(seq.CurrentSequence()->StepCount, 5);
    QTest::keyClick(box.pnSeq, Qt::Key_Insert);
    EXPECT_EQ(seq.CurrentSequence()->StepCount, 6);
    QTest::keyClick(box.pnSeq, Qt::Key_Delete);
    EXPECT_EQ(seq.CurrentSequence()->StepCount, 5);
    Click(box.sbSeqPrev);
    EXPECT_EQ(seq.Step(), 3);

    // The painted panel: black, with the marker in green on the dark green line, and the step text written
    // onto the black (no box of another colour behind it).
    box.pnSeq->clearFocus();
    const QImage picture = box.pnSeq->grab().toImage();
    const int w = box.pnSeq->width();
    const int h = box.pnSeq->height();
    EXPECT_EQ(picture.pixelColor(w - 2, 3), QColor(0, 0, 0));
    EXPECT_EQ(picture.pixelColor(seq.MarkerX(w), h - 5), QColor(0, 255, 0));
    EXPECT_EQ(picture.pixelColor(8, h - 5), QColor(0, 128, 0));
    int light = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QColor c = picture.pixelColor(x, y);
            // A pixel counts as light only when all three channels are above 200.
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                ++light;
        }
    }
    EXPECT_EQ(light, 0);
}

// The first tap only starts the count and shows "Start". Three more at 400 ms give 60000 / 400 =
// 150 BPM.
TEST_F(BtSeqBox, TapsByKeyAndMouseSetTheTempoSlider) {
    EXPECT_EQ(box.acTAP->Hint(), QStringLiteral("Use Spacebar for making a tap,\r\nUse Backspace for re-sync"));
    box.acTAP->setFocus();
    QTest::keyClick(box.acTAP, Qt::Key_Space);
    EXPECT_EQ(box.TapText(), QStringLiteral("Start"));
    for (int i = 0; i < 3; ++i) {
        clock->Advance(400);
        QTest::mouseClick(box.acTAP, Qt::LeftButton);
    }
    EXPECT_EQ(box.TapText(), QStringLiteral("150.0 BPM"));
    EXPECT_EQ(static_cast<int>(box.seSeqBPM->Value()), 150);
    EXPECT_EQ(seq.Bpm(), 150);
    // A running timer keeps the tapped period, not the whole BPM's interval.
    Click(box.sbPlayBtSeq);
    clock->Advance(450);
    // The mean of 400, 400, 400 and 450 is 412.5, kept as a 412 ms interval. 60000 / 412 is about
    // 145.6, shown as 146.
    QTest::mouseClick(box.acTAP, Qt::LeftButton); // intervals 400, 400, 400, 450: period 412 ms
    EXPECT_EQ(seq.Bpm(), 146);
    EXPECT_EQ(seq.Timer()->Interval(), 412u);
    Click(box.sbStopBtSeq);
    QTest::mouseClick(box.acTAP, Qt::RightButton); // resync: the next tap starts over
    clock->Advance(400);
    QTest::keyClick(box.acTAP, Qt::Key_Space);
    EXPECT_EQ(box.TapText(), QStringLiteral("Start"));
    // After a resync the next tap starts over and leaves the tempo as it was.
    EXPECT_EQ(seq.Bpm(), 146);

    // The slider sets the tempo.
    box.seSeqBPM->SetValue(60);
    EXPECT_EQ(seq.Bpm(), 60);
}

// The scripted dialog accepts "Strobe". A second rename that is rejected must keep that name.
TEST_F(BtSeqBox, RenameAsksForTheNameAndIsOffWhilePlaying) {
    Click(box.sbEditBtSeq);
    dialogs->ExpectForm([](QDialog& form) {
        auto& input = dynamic_cast<QInputDialog&>(form);
        EXPECT_EQ(input.windowTitle(), QStringLiteral("Rename sequence"));
        EXPECT_EQ(input.labelText(), QStringLiteral("New name"));
        EXPECT_EQ(input.textValue(), QStringLiteral("Sequence 1"));
        input.setTextValue(QStringLiteral("Strobe"));
        input.accept();
    });
    box.pmRenameSequence->trigger();
    EXPECT_EQ(box.lbBtSequence->item(0)->text(), QStringLiteral("Strobe"));
    EXPECT_EQ(box.title(), QStringLiteral("Editing: Strobe"));
    dialogs->ExpectForm([](QDialog& form) { form.reject(); });
    box.pmRenameSequence->trigger();
    EXPECT_EQ(seq.CurrentSequence()->Name, u"Strobe");

    Click(box.sbPlayBtSeq);
    // The popup handler is called directly to refresh the item's enabled state as opening the menu
    // would; renaming is off only while playing.
    box.pmmBtSequencerPopup();
    EXPECT_FALSE(box.pmRenameSequence->isEnabled());
    Click(box.sbStopBtSeq);
    box.pmmBtSequencerPopup();
    EXPECT_TRUE(box.pmRenameSequence->isEnabled());
}

// The box lives in an inner scope so it is destroyed before ResetClockState and before seq.
TEST(Screens, BtSeqBox) {
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
    support::ScopedFakeClock clock;
    show::TBtSequencer seq;
    seq.CurrentSequence()->StepCount = 16;
    {
        TBtSeqBox box(seq);
        app::TStoreModule store;
        box.sbSeqPrev->SetGlyphStorage(store.GS);
        box.sbSeqPrev->SetIndNormal(app::gs::PointLeft);
        box.sbSeqNext->SetGlyphStorage(store.GS);
        box.sbSeqNext->SetIndNormal(app::gs::PointRight);
        Click(box.sbEditBtSeq);
        // Five steps forward and two taps 500 ms apart give the step panel and the tap display a
        // state to show in the shot.
        for (int i = 0; i < 5; ++i)
            seq.NextStep();
        seq.Tap(1000);
        seq.Tap(1500);
        box.show();
        EXPECT_EQ(box.title(), QStringLiteral("Editing: Sequence 1"));
        EXPECT_FALSE(support::SaveScreenshot(box, QStringLiteral("TBtSeqBox")).isEmpty());
    }
    core::ResetClockState();
}

} // namespace
