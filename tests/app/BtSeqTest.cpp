// The "BT Sequencer" box over the sequencer: Play, Stop and Edit, the step panel's keys and geometry, tap
// tempo by key and mouse, the beat light, renaming through the dialog service, and its screenshot.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "app/BtSeqRT.h"
#include "core/SystemRT.h"
#include "platform/ui/ColorRT.h"
#include "show/BtSequencerRT.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/FSliderRT.h"

namespace {

using app::TBtSeqBox;
using show::TBtSeqMode;

class BtSeqBox : public ::testing::Test {
protected:
    BtSeqBox() {
        core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
        clock->SetNowMs(50000);
        TBtSequence& s = *seq.CurrentSequence();
        s.StepCount = 4;
        box.show();
    }
    ~BtSeqBox() override { core::ResetClockState(); }
    using TBtSequence = show::TBtSequence;

    support::ScopedFakeClock clock;
    support::ScopedScriptedDialogs dialogs;
    show::TBtSequencer seq;
    TBtSeqBox box{seq};
};

TEST_F(BtSeqBox, ModesSetTheButtonsTheStepPanelAndTheCaption) {
    ASSERT_EQ(box.lbBtSequence->count(), 8);
    EXPECT_EQ(box.lbBtSequence->item(7)->text(), QStringLiteral("Sequence 8"));
    EXPECT_EQ(box.title(), QStringLiteral("Sequence: Sequence 1"));
    EXPECT_FALSE(box.sbSeqPrev->isEnabled());
    EXPECT_FALSE(box.sbBtSeqMenu->isVisible());
    EXPECT_EQ(box.pnSeq->width(), box.width() - 6);

    std::vector<bool> playing;
    box.OnPlayChanged = [&](bool play) { playing.push_back(play); };
    box.sbEditBtSeq->click();
    EXPECT_EQ(seq.Mode(), TBtSeqMode::Edit);
    EXPECT_TRUE(box.sbSeqNext->isEnabled());
    EXPECT_TRUE(box.sbBtSeqMenu->isVisible());
    EXPECT_EQ(box.pnSeq->geometry().right() + 1, box.sbSeqPrev->x() - 1);
    EXPECT_EQ(box.title(), QStringLiteral("Editing: Sequence 1"));

    box.lbBtSequence->setCurrentRow(2);
    EXPECT_EQ(seq.SequenceIndex(), 2);
    EXPECT_EQ(box.title(), QStringLiteral("Editing: Sequence 3"));

    box.sbPlayBtSeq->click();
    EXPECT_EQ(seq.Mode(), TBtSeqMode::Play);
    ASSERT_NE(seq.Timer(), nullptr);
    EXPECT_TRUE(box.sbStopBtSeq->font().bold());
    EXPECT_EQ(box.sbStopBtSeq->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_EQ(box.title(), QStringLiteral("Playing: Sequence 3"));
    EXPECT_FALSE(box.sbSeqPrev->isEnabled());

    // Beats toggle the beat light and flash the tap panel.
    ASSERT_TRUE(support::WaitUntil([&] { return seq.Beats() >= 1; }));
    EXPECT_EQ(box.BeatTag(), 1);
    EXPECT_EQ(box.acTAP->TextColor(), ui::RGB(128, 224, 0));
    clock->Advance(500);
    ASSERT_TRUE(support::WaitUntil([&] { return seq.Beats() >= 2; }));
    EXPECT_EQ(box.BeatTag(), 0);
    EXPECT_EQ(box.acTAP->TextColor(), ui::RGB(0, 255, 0));

    box.StopSequencePlaying();
    EXPECT_TRUE(box.sbStopBtSeq->isChecked());
    EXPECT_EQ(seq.Timer(), nullptr);
    EXPECT_FALSE(box.sbStopBtSeq->font().bold());
    EXPECT_EQ(box.acTAP->TextColor(), ui::RGB(0, 128, 0));
    EXPECT_EQ(playing, (std::vector<bool>{false, true, false}));
}

TEST_F(BtSeqBox, StepPanelKeysStepAndEdit) {
    box.sbEditBtSeq->click();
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
    box.sbSeqPrev->click();
    EXPECT_EQ(seq.Step(), 3);

    // The painted panel: black, with the marker in green on the dark green line.
    const QImage picture = box.pnSeq->grab().toImage();
    const int w = box.pnSeq->width();
    const int h = box.pnSeq->height();
    EXPECT_EQ(picture.pixelColor(w - 2, 3), QColor(0, 0, 0));
    EXPECT_EQ(picture.pixelColor(seq.MarkerX(w), h - 5), QColor(0, 255, 0));
    EXPECT_EQ(picture.pixelColor(8, h - 5), QColor(0, 128, 0));
}

TEST_F(BtSeqBox, TapsByKeyAndMouseSetTheTempoSlider) {
    box.acTAP->setFocus();
    QTest::keyClick(box.acTAP, Qt::Key_Space);
    EXPECT_EQ(box.acTAP->Text(), QStringLiteral("Start"));
    for (int i = 0; i < 3; ++i) {
        clock->Advance(400);
        QTest::mouseClick(box.acTAP, Qt::LeftButton);
    }
    EXPECT_EQ(box.acTAP->Text(), QStringLiteral("150.0 BPM"));
    EXPECT_EQ(static_cast<int>(box.seSeqBPM->Value()), 150);
    EXPECT_EQ(seq.Bpm(), 150);
    // A running timer keeps the tapped period, not the whole BPM's interval.
    box.sbPlayBtSeq->click();
    clock->Advance(450);
    QTest::mouseClick(box.acTAP, Qt::LeftButton); // intervals 400, 400, 400, 450: period 412 ms
    EXPECT_EQ(seq.Bpm(), 146);
    EXPECT_EQ(seq.Timer()->Interval(), 412u);
    box.sbStopBtSeq->click();
    QTest::mouseClick(box.acTAP, Qt::RightButton); // resync: the next tap starts over
    clock->Advance(400);
    QTest::keyClick(box.acTAP, Qt::Key_Space);
    EXPECT_EQ(box.acTAP->Text(), QStringLiteral("Start"));
    EXPECT_EQ(seq.Bpm(), 146);

    // The slider sets the tempo.
    box.seSeqBPM->SetValue(60);
    EXPECT_EQ(seq.Bpm(), 60);
}

TEST_F(BtSeqBox, RenameAsksForTheNameAndIsOffWhilePlaying) {
    box.sbEditBtSeq->click();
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

    box.sbPlayBtSeq->click();
    box.pmmBtSequencerPopup();
    EXPECT_FALSE(box.pmRenameSequence->isEnabled());
    box.sbStopBtSeq->click();
    box.pmmBtSequencerPopup();
    EXPECT_TRUE(box.pmRenameSequence->isEnabled());
}

TEST(Screens, BtSeqBox) {
    core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount));
    support::ScopedFakeClock clock;
    show::TBtSequencer seq;
    seq.CurrentSequence()->StepCount = 16;
    {
        TBtSeqBox box(seq);
        box.sbEditBtSeq->click();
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
