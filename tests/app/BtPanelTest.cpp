// The BT effects panel: its two layouts, the effect buttons' enabling and reset, what the wheels, speed
// buttons, sliders and colour mixer read after the user's input, sequencer steps reaching the simulated board
// split by the layout, and its screenshots.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QStackedWidget>
#include <QTest>

#include <cmath>
#include <numbers>

#include "app/BtPanelRT.h"
#include "show/BtSequencerRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/KnobRT.h"
#include "widgets/LightTb.h"
#include "widgets/RotatorRT.h"
#include "tests/show/BoardLinkFixture.h"
#include "tests/support/Screenshots.h"

namespace {

using app::TBtPanelForm;
using show::TBtSequence;

// Gathers the enabled flag of each effect button in page order, so a whole page can be checked
// against one vector; index 0 is the "None" button and index i is "FX i".
std::vector<bool> Enabled(const TBtPanelForm::TPage& page) {
    std::vector<bool> enabled;
    for (QAbstractButton* button : page.effectButtons)
        enabled.push_back(button->isEnabled());
    return enabled;
}

// In both layouts the box is 24 pixels taller than the form: 230 + 24 = 254 for SINGLE and 145 +
// 24 = 169 for DOUBLE.
TEST(BtPanel, LayoutsSizeTheNotebookAndTheBox) {
    TBtPanelForm form;
    EXPECT_TRUE(form.IsSingleLayout());
    EXPECT_EQ(form.size(), QSize(TBtPanelForm::PanelWidth, 230));
    EXPECT_EQ(form.BoxHeight(), 254);
    // SINGLE holds "None" and FX 1 to FX 4 (five buttons) and DOUBLE holds "None" and FX 1 to FX 8
    // (nine), as the first and last captions show.
    ASSERT_EQ(form.single.effectButtons.size(), 5u);
    ASSERT_EQ(form.twin.effectButtons.size(), 9u);
    EXPECT_EQ(form.single.effectButtons[0]->text(), QStringLiteral("None"));
    EXPECT_EQ(form.single.effectButtons[4]->text(), QStringLiteral("FX 4"));
    EXPECT_EQ(form.twin.effectButtons[8]->text(), QStringLiteral("FX 8"));
    EXPECT_EQ(form.twin.speedButtons[1]->Caption(), QStringLiteral("Med-Slow"));

    // The layout is switched both ways, so the height and the notebook page must follow each
    // change and not only the first one.
    form.SetLayout(true);
    EXPECT_FALSE(form.IsSingleLayout());
    EXPECT_EQ(form.nbLayout->currentWidget(), form.twin.page);
    EXPECT_EQ(form.height(), 145);
    EXPECT_EQ(form.BoxHeight(), 169);
    form.SetLayout(false);
    EXPECT_EQ(form.height(), 230);
    EXPECT_EQ(form.nbLayout->currentWidget(), form.single.page);

    // Every control of each page lies inside the page's height.
    for (const auto* page : {&form.single, &form.twin}) {
        // Each page is held to its own form height. findChildren searches recursively, so controls
        // nested inside group boxes are bounded too.
        const int height = page == &form.single ? 230 : 145;
        for (QWidget* child : page->page->findChildren<QWidget*>()) {
            SCOPED_TRACE(child->metaObject()->className());
            EXPECT_LE(child->geometry().bottom(), height);
            EXPECT_LE(child->geometry().right(), TBtPanelForm::PanelWidth);
        }
    }
}

// Idle means "None" and FX 5 to FX 8 are enabled while FX 1 to FX 4 are not. Output, or pressing
// an upper effect such as FX 6 without output, enables all nine. Going back to "None" returns to
// idle.
TEST(BtPanel, DoubleEffectsOneToFourNeedOutputOrAnUpperEffect) {
    TBtPanelForm form;
    form.SetLayout(true);
    const std::vector<bool> idle{true, false, false, false, false, true, true, true, true};
    const std::vector<bool> all(9, true);
    EXPECT_EQ(Enabled(form.twin), idle);
    form.SetOutputActive(true);
    EXPECT_EQ(Enabled(form.twin), all);
    form.SetOutputActive(false);
    EXPECT_EQ(Enabled(form.twin), idle);
    form.twin.effectButtons[6]->click(); // FX 6
    EXPECT_EQ(Enabled(form.twin), all);
    form.twin.effectButtons[0]->click();
    EXPECT_EQ(Enabled(form.twin), idle);
    // The SINGLE page's effects do not depend on output.
    EXPECT_EQ(Enabled(form.single), std::vector<bool>(5, true));
}

// In every case "None" goes down on the SINGLE page. The DOUBLE page is reset only when the DOUBLE
// layout is showing; otherwise its FX 7 stays down. The module flag changes nothing in any of the
// four cases.
TEST(BtPanel, ResetPutsNoneDownOnTheRightPages) {
    struct Case {
        const char* what;
        bool doubleLayout;
        bool hasModule;
        bool twinReset;
    };
    for (const Case& c : {Case{"single, no module", false, false, false}, Case{"single, module", false, true, false},
                          Case{"double, no module", true, false, true}, Case{"double, module", true, true, true}}) {
        SCOPED_TRACE(c.what);
        TBtPanelForm form;
        form.SetOutputActive(true);
        form.single.effectButtons[3]->click();
        form.twin.effectButtons[7]->click();
        form.SetLayout(c.doubleLayout);
        form.ResetEffects(c.hasModule);
        EXPECT_TRUE(form.single.effectButtons[0]->isChecked());
        EXPECT_EQ(form.twin.effectButtons[0]->isChecked(), c.twinReset);
        EXPECT_EQ(form.twin.effectButtons[7]->isChecked(), !c.twinReset);
    }
}

// The form is shown so the sliders have their laid-out size before clicks are placed in pixels.
TEST(BtPanel, SlidersRunFromOneTo127AndARightPressSetsTheirDefault) {
    TBtPanelForm form;
    form.show();
    for (const auto* page : {&form.single, &form.twin}) {
        for (widgets::TFVSlider* slider : page->sliders) {
            EXPECT_EQ(slider->Min(), 1);
            EXPECT_EQ(slider->Max(), 127);
            EXPECT_EQ(slider->Value(), 64);
        }
    }
    widgets::TFVSlider* slider = form.single.sliders[1];
    // A click 3 pixels above the bottom gives the minimum and one 3 pixels below the top gives the
    // maximum, so the slider's high end is at the top.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, slider->height() - 3));
    EXPECT_EQ(slider->Value(), 1);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 3));
    EXPECT_EQ(slider->Value(), 127);
    // Only a press is sent: the default is set on the press itself, not on release.
    QTest::mousePress(slider, Qt::RightButton, Qt::NoModifier, slider->rect().center());
    EXPECT_EQ(slider->Value(), 64);
    // Each slider keeps its own value.
    EXPECT_EQ(form.single.sliders[0]->Value(), 64);
}

// A click on one page's wheel or speed buttons must leave the other page's at their start values.
TEST(BtPanel, WheelsAndSpeedButtonsOfEachPageReadBackTheirOwnChoice) {
    TBtPanelForm form;
    form.show();
    // A press 100 degrees clockwise from the top picks the sixth position (value 5).
    const double angle = 100 * std::numbers::pi / 180;
    // Centre (50, 50), radius 40: sin 100° is about 0.985 and cos 100° about -0.174, so the point
    // is (50 + 39, 50 + 7) = (89, 57).
    const QPoint sixth(50 + static_cast<int>(std::lround(40 * std::sin(angle))),
                       50 - static_cast<int>(std::lround(40 * std::cos(angle))));
    EXPECT_EQ(form.single.wheel->size(), QSize(100, 100));
    QTest::mouseClick(form.single.wheel, Qt::LeftButton, Qt::NoModifier, sixth);
    EXPECT_EQ(form.single.wheel->Value(), 5);
    EXPECT_EQ(form.twin.wheel->Value(), 0);

    // The speed buttons are one radio group per page, "Slow" down at the start.
    const auto downIndex = [](const TBtPanelForm::TPage& page) {
        // The result is the index of the single down button, -1 if none is down, or -2 if more
        // than one is, so a broken radio group fails the comparison.
        int down = -1;
        for (size_t i = 0; i < page.speedButtons.size(); ++i)
            if (page.speedButtons[i]->Down())
                down = down == -1 ? static_cast<int>(i) : -2;
        return down;
    };
    EXPECT_EQ(downIndex(form.single), 0);
    EXPECT_EQ(downIndex(form.twin), 0);
    QTest::mouseClick(form.single.speedButtons[2], Qt::LeftButton);
    EXPECT_EQ(downIndex(form.single), 2);
    EXPECT_EQ(downIndex(form.twin), 0);
    // Pressing the button that is down leaves it down.
    QTest::mouseClick(form.single.speedButtons[2], Qt::LeftButton);
    EXPECT_EQ(downIndex(form.single), 2);
}

// The steps run in order on one mixer, so each expectation also shows that the previous colour was
// replaced.
TEST(BtPanel, ColourMixerReadsBackTheColourPicked) {
    TBtPanelForm form;
    form.show();
    widgets::TCMY* mixer = form.mixer;
    const auto cmy = [&] { return std::array<int, 3>{mixer->Cyan(), mixer->Magenta(), mixer->Yellow()}; };
    EXPECT_EQ(cmy(), (std::array<int, 3>{0, 255, 255})) << "pure red at the start";

    // Click points are taken from Radius, DiscSize and BarHeight so they follow the mixer's
    // geometry and not fixed pixels.
    const int r = mixer->Radius();
    struct Step {
        const char* what;
        Qt::MouseButton button;
        QPoint at;
        std::array<int, 3> expected;
    };
    for (const Step& step : {
             Step{"right press: white", Qt::RightButton, QPoint(r + 2, r + 2), {0, 0, 0}},
             Step{"disc, left edge: red", Qt::LeftButton, QPoint(3, r + 2), {0, 255, 255}},
             Step{"disc, right edge: cyan", Qt::LeftButton, QPoint(2 * r + 1, r + 2), {255, 0, 0}},
             Step{"bar, bottom: black",
                  Qt::LeftButton,
                  QPoint(mixer->DiscSize() + 10, mixer->BarHeight() + 4),
                  {255, 255, 255}},
         }) {
        SCOPED_TRACE(step.what);
        QTest::mouseClick(mixer, step.button, Qt::NoModifier, step.at);
        EXPECT_EQ(cmy(), step.expected);
    }
}

class BtPanelBoard : public showtest::BoardLink {};

// The step is sent as '~' followed by nine bytes. With step 1..9, SINGLE sends 0, 1, 2, 3, 5, 6,
// 7, 8, 9: a 0 comes first and the value 4 is left out. DOUBLE sends the step unchanged.
TEST_F(BtPanelBoard, StepsReachTheBoardSplitByTheLayout) {
    board::BoardSettings settings;
    settings.btModule = board::ModuleVersion{1, 0};
    show::TQuoravelComm& comm = Connect(settings);
    TBtPanelForm form;
    const TBtSequence::TStep step{1, 2, 3, 4, 5, 6, 7, 8, 9};

    struct Case {
        bool doubleLayout;
        std::array<uint8_t, 9> expected;
    };
    for (const Case& c : {Case{false, {0, 1, 2, 3, 5, 6, 7, 8, 9}}, Case{true, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}) {
        SCOPED_TRACE(c.doubleLayout ? "DOUBLE" : "SINGLE");
        form.SetLayout(c.doubleLayout);
        board->ClearTraffic();
        EXPECT_EQ(form.SendStep(comm, step), show::qvDone);
        showtest::Bytes sent{'~'};
        sent.insert(sent.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Received(), sent);
        // What the board applies is polled up to HostWait, so the check does not depend on when
        // the sent bytes are handled.
        ASSERT_TRUE(board->WaitUntil([&] { return board->BtState() == c.expected; }, showtest::HostWait));
    }

    // The sequencer plays through the panel: Play sends step 0 at the first beat, Edit sends each step moved to.
    show::TBtSequencer seq;
    seq.OnSendStep = [&](const TBtSequence::TStep& s) { form.SendStep(comm, s); };
    TBtSequence& sequence = *seq.CurrentSequence();
    sequence.StepCount = 2;
    sequence.Steps[0] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    sequence.Steps[1] = {11, 21, 31, 41, 51, 61, 71, 81, 91};
    form.SetLayout(false);
    // At the highest tempo the first beat comes soon, so the wait for Play to send step 0 stays
    // short.
    seq.SetBpm(show::TBtSequencer::MaxBpm);
    seq.SetMode(show::TBtSeqMode::Play);
    ASSERT_TRUE(WaitServing([&] { return seq.Beats() >= 1; }));
    seq.SetMode(show::TBtSeqMode::Edit);
    // In SINGLE, step 0's first value 10 lands in byte 1 and byte 0 is 0, the same split as above.
    ASSERT_TRUE(board->WaitUntil([&] { return board->BtState()[1] == 10; }, showtest::HostWait));
    EXPECT_EQ(board->BtState()[0], 0);
    // The layout is changed before the step moves, so step 1 goes out in DOUBLE form and reaches
    // the board unchanged.
    form.SetLayout(true);
    seq.NextStep();
    const std::array<uint8_t, 9> second{11, 21, 31, 41, 51, 61, 71, 81, 91};
    ASSERT_TRUE(board->WaitUntil([&] { return board->BtState() == second; }, showtest::HostWait));
}

// The state is set before show so the first shot has it. The second shot is checked at 145 pixels,
// the DOUBLE size. A non-empty result from SaveScreenshot counts as a saved shot.
TEST(Screens, BtPanelForm) {
    TBtPanelForm form;
    form.mixer->SetCyan(0);
    form.mixer->SetMagenta(127);
    form.mixer->SetYellow(255);
    form.single.effectButtons[2]->click();
    form.single.speedButtons[1]->SetDown(true);
    form.single.wheel->SetValue(6);
    form.single.sliders[0]->SetValue(100);
    form.show();
    EXPECT_TRUE(form.IsSingleLayout());
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TBtPanelForm")).isEmpty());

    form.SetLayout(true);
    form.SetOutputActive(true);
    form.twin.effectButtons[6]->click();
    form.twin.speedButtons[3]->SetDown(true);
    form.twin.wheel->SetValue(13);
    EXPECT_EQ(form.height(), 145);
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TBtPanelForm_DOUBLE")).isEmpty());
}

} // namespace
