// The projector settings dialog: each control writes its own field, OK reports the groups changed, Cancel
// puts everything back (also after live output), the colour mode's enabling, and the shown frame reaching
// the simulated board through direct feed.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <functional>

#include "app/ScanSetFormRT.h"
#include "core/ColorTablesRT.h"
#include "tests/app/DialogFixture.h"
#include "tests/support/Screenshots.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/LightTb.h"

using namespace apptest;

namespace {

// Everything the dialog may write.
struct Settings {
    // The five scanner values, copied from the fixture's scanner config, are compared after each
    // write. A write to a neighbouring field therefore fails the row.
    int32_t ColorShift, DefaultKPPS, MaxR, MaxG, MaxB;
    uint8_t ColorMode;
    // Header is a copy of the default frame parameters, so a write to a scan option shows as a
    // changed Header.
    core::TFrameParams Header;
    // Defaulted equality lets EXPECT_EQ compare a whole snapshot in one check.
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The scanner values and the default scan options are reset before each test, so every test starts
// from the same known snapshot.
class ScanSetForm : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Values that the controls show rounded, so that a control writing more than its own field shows.
        scanner.ColorShift = 5;
        scanner.DefaultKPPS = 22;
        scanner.MaxR = 200;
        scanner.MaxG = 77;
        scanner.MaxB = 13;
        // The scan options are read, changed and written back as a whole. The sine flags get the
        // opposite of the values Vector expects once a vector control is touched, so that write
        // shows.
        core::TScanOptions options = core::DefaultFrameParams().ScanOptions();
        options.SetVisDens(1000);
        options.SetBlDens(2500);
        options.SetUseSineBlank(false);
        options.SetUseSineVis(true);
        core::DefaultFrameParams().SetScanOptions(options);
    }

    // Now takes a snapshot of every field the dialog can write, from the live scanner config and
    // the current default frame parameters.
    Settings Now() const {
        return {scanner.ColorShift, scanner.DefaultKPPS, scanner.MaxR,  scanner.MaxG,
                scanner.MaxB,       scanner.ColorMode,   core::DefaultFrameParams()};
    }

    // The records the board receives for pattern frame index, prepared as the dialog prepares it.
    Bytes PatternOnBoard(int index) {
        std::vector<std::unique_ptr<core::TBoxEx>> patterns;
        // All pattern frames are built on each call and only the one at index is loaded, so index
        // must lie within the built list.
        core::BuildPatternFrames(patterns);
        core::TCadr frame;
        frame.LoadFromBox(*patterns[static_cast<size_t>(index)]);
        // The frame is prepared with the pattern records, with geometry and colour correction,
        // under the fixture's current scanner and comm.
        show::PrepareFrameForOutput(frame, app::PatternRecords(), 0, show::PrepGeoCorrection | show::PrepColors,
                                    {scanner, comm});
        // The pattern is framed with the scanner's own colour shift and default rate. The cue path
        // in the board test takes both from the cue's records instead.
        return FrameRecords(frame, scanner.ColorShift, scanner.DefaultKPPS);
    }
};

// Vector applies write to the expected Header's scan options. It also sets the sine flags the
// dialog writes along with any vector control: blank sine on and visible sine off, the reverse of
// SetUp's values.
void Vector(Settings& s, const std::function<void(core::TScanOptions&)>& write) {
    core::TScanOptions options = s.Header.ScanOptions();
    write(options);
    options.SetUseSineBlank(true);
    options.SetUseSineVis(false);
    s.Header.SetScanOptions(options);
}

// Each row opens the dialog, touches one control and checks the snapshot at once, so controls
// write live. Leaving the scope destroys the form without OK, and that must put the opening values
// back.
TEST_F(ScanSetForm, EachControlWritesItsOwnFieldAndCancelPutsItBack) {
    using Form = app::TScanSetForm;
    // touch sets one control, and expect applies the same change to a copy of the opening
    // snapshot. Level controls show percent of 255: 50 gives 128 (127.5 rounded) and 100 gives
    // 255. Density controls show the value times 0.244140625, so 300 gives 1229 (from 1228.8) and
    // 800 gives 3277 (from 3276.8).
    const struct {
        const char* control;
        std::function<void(Form&)> touch;
        std::function<void(Settings&)> expect;
    } rows[] = {
        {"seScanRate", [](Form& f) { f.seScanRate->SetValue(25); }, [](Settings& s) { s.DefaultKPPS = 25; }},
        {"seColorShift", [](Form& f) { f.seColorShift->SetValue(7); }, [](Settings& s) { s.ColorShift = 7; }},
        {"seMaxR", [](Form& f) { f.seMaxR->SetValue(50); }, [](Settings& s) { s.MaxR = 128; }},
        {"seMaxG", [](Form& f) { f.seMaxG->SetValue(100); }, [](Settings& s) { s.MaxG = 255; }},
        {"seMaxB", [](Form& f) { f.seMaxB->SetValue(0); }, [](Settings& s) { s.MaxB = 0; }},
        {"cbColorMode", [](Form& f) { f.cbColorMode->setCurrentIndex(2); }, [](Settings& s) { s.ColorMode = 2; }},
        {"seViDens", [](Form& f) { f.seViDens->SetValue(300); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetVisDens(1229); }); }},
        {"seBlDens", [](Form& f) { f.seBlDens->SetValue(800); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetBlDens(3277); }); }},
        {"seMinPoints", [](Form& f) { f.seMinPoints->SetValue(500); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetMinPoints(500); }); }},
        {"seViStart", [](Form& f) { f.seViStart->SetValue(4); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetVisStart(4); }); }},
        {"seViEnd", [](Form& f) { f.seViEnd->SetValue(5); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetVisEnd(5); }); }},
        {"seCorner", [](Form& f) { f.seCorner->SetValue(6); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetCornerRep(6); }); }},
        {"seBlStart", [](Form& f) { f.seBlStart->SetValue(7); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetBlStart(7); }); }},
        {"seBlEnd", [](Form& f) { f.seBlEnd->SetValue(8); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetBlEnd(8); }); }},
        {"seAng", [](Form& f) { f.seAng->SetValue(12); },
         [](Settings& s) { Vector(s, [](core::TScanOptions& o) { o.SetAngleRep(12); }); }},
    };
    // The opening snapshot is taken once, because each row's form must have restored it before the
    // next row runs.
    const Settings opening = Now();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.control);
        {
            Form form(Context());
            EXPECT_EQ(Now(), opening) << "filling the controls writes nothing";
            row.touch(form);
            Settings expected = opening;
            row.expect(expected);
            EXPECT_EQ(Now(), expected);
        }
        // The form is gone here, so this checks the restore done on closing without OK.
        EXPECT_EQ(Now(), opening);
    }
}

// Each row goes through ShowProjectorSettings and clicks OK. flags must name exactly the groups
// changed: the colour shift counts in the rate group, and a channel level in the colours group.
TEST_F(ScanSetForm, OkReportsTheGroupsThatChanged) {
    const struct {
        const char* what;
        std::function<void(app::TScanSetForm&)> touch;
        int flags;
    } rows[] = {
        {"nothing", [](app::TScanSetForm&) {}, 0},
        {"vector only", [](app::TScanSetForm& f) { f.seViEnd->SetValue(9); }, app::ScanSetVectorChanged},
        {"rate", [](app::TScanSetForm& f) { f.seScanRate->SetValue(12); }, app::ScanSetRateChanged},
        {"shift and mode",
         [](app::TScanSetForm& f) {
             f.seColorShift->SetValue(0);
             f.cbColorMode->setCurrentIndex(1);
         },
         app::ScanSetRateChanged | app::ScanSetColorsChanged},
        {"channel", [](app::TScanSetForm& f) { f.seMaxB->SetValue(99); }, app::ScanSetColorsChanged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Settings before = Now();
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = dynamic_cast<app::TScanSetForm&>(dialog);
            row.touch(form);
            form.bbOK->click();
        });
        // flags starts at -1, so a call that leaves it untouched fails even the row that expects
        // 0.
        int flags = -1;
        EXPECT_TRUE(app::ShowProjectorSettings(Context(), flags));
        EXPECT_EQ(flags, row.flags);
        // The settings differ from before exactly when some group is reported. The "nothing" row
        // shows that opening and OK alone write nothing.
        EXPECT_EQ(Now() == before, row.flags == 0) << "OK keeps the changes";
    }
}

// Live output is started and several groups are changed before Cancel. The call must return false,
// report no groups, restore the snapshot and stop direct feed.
TEST_F(ScanSetForm, CancelAfterLiveOutputRestoresEverythingAndStopsTheFeed) {
    Online();
    const Settings opening = Now();
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<app::TScanSetForm&>(dialog);
        // Online gives the dialog a board, so the output button is enabled.
        ASSERT_TRUE(form.sbUseOutput->isEnabled());
        QTest::mouseClick(form.sbUseOutput, Qt::LeftButton);
        ASSERT_TRUE(comm->IsDirectFeedActive());
        form.seMaxR->SetValue(10);
        form.seScanRate->SetValue(9);
        form.cbColorMode->setCurrentIndex(1);
        form.seBlDens->SetValue(1500);
        form.bbCancel->click();
    });
    int flags = -1;
    EXPECT_FALSE(app::ShowProjectorSettings(Context(), flags));
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(Now(), opening);
    EXPECT_FALSE(comm->IsDirectFeedActive());
}

// Mode 0 enables all three channel levels, mode 1 red and green, and mode 2 none.
TEST_F(ScanSetForm, ColourModeEnablesTheChannelsItHas) {
    const struct {
        int mode;
        bool red, green, blue;
    } rows[] = {{0, true, true, true}, {1, true, true, false}, {2, false, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        scanner.ColorMode = static_cast<uint8_t>(row.mode);
        // A form opened in the mode shows the enabling set on construction; only blue is checked
        // there.
        app::TScanSetForm opened(Context());
        EXPECT_EQ(opened.seMaxB->isEnabled(), row.blue);
        app::TScanSetForm form(Context());
        // The second form switches away and back, so the enabling must also follow a change of the
        // combo box. (mode + 1) % 3 is always a different mode.
        form.cbColorMode->setCurrentIndex((row.mode + 1) % 3);
        form.cbColorMode->setCurrentIndex(row.mode);
        EXPECT_EQ(form.seMaxR->isEnabled(), row.red);
        EXPECT_EQ(form.seMaxG->isEnabled(), row.green);
        EXPECT_EQ(form.seMaxB->isEnabled(), row.blue);
    }
}

TEST_F(ScanSetForm, OpensInEveryModeWithTheControlsThatApply) {
    // MaxR 255 is shown as 100 percent, as checked below.
    scanner.MaxR = 255;
    {
        app::TScanSetForm form(Context());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Projector Settings"));
        EXPECT_EQ(form.PageControl->currentIndex(), 0);
        // Without a cue, the cue display is disabled and the pattern display is checked.
        EXPECT_FALSE(form.rbDisplayCue->isEnabled());
        EXPECT_TRUE(form.rbDisplayPat->isChecked());
        EXPECT_EQ(form.sbPatIndex->minimum(), 0);
        EXPECT_EQ(form.sbPatIndex->maximum(), 10);
        EXPECT_FALSE(form.sbUseOutput->isEnabled()) << "no board";
        EXPECT_TRUE(form.cbEnableResampling->isHidden());
        EXPECT_EQ(form.seMaxR->Value(), 100);
        EXPECT_EQ(form.seViDens->Value(), 244) << "1000 shown as 1000 x 0.244140625";
        QTest::mouseClick(form.sbUseOutput, Qt::LeftButton);
        // A click on the disabled output button leaves it up.
        EXPECT_FALSE(form.sbUseOutput->Down());
    }
    // With a board and a cue of 4 frames, the cue display is offered. The cue index runs 0 to 3
    // and is enabled only once the cue display is chosen.
    Online();
    auto cue = TestCue(4, 300);
    app::TScanSetForm form(Context(cue.get()));
    EXPECT_TRUE(form.rbDisplayCue->isEnabled());
    EXPECT_FALSE(form.sbCueIndex->isEnabled());
    EXPECT_EQ(form.sbCueIndex->maximum(), 3);
    EXPECT_TRUE(form.sbUseOutput->isEnabled());
    form.rbDisplayCue->setChecked(true);
    EXPECT_TRUE(form.sbCueIndex->isEnabled());
    EXPECT_FALSE(form.sbPatIndex->isEnabled());
    // OutputDisabled and OutputEnabled switch the output button off and on directly.
    form.OutputDisabled();
    EXPECT_FALSE(form.sbUseOutput->isEnabled());
    form.OutputEnabled();
    EXPECT_TRUE(form.sbUseOutput->isEnabled());
}

// Pattern 4 is fed directly, then the same pattern after a level and shift change, then cue frame
// 2. Each time the board must show the records expected for that frame.
TEST_F(ScanSetForm, TheShownFrameReachesTheBoardWithTheChangedSettings) {
    Online();
    auto cue = TestCue(3, 200);
    app::TScanSetForm form(Context(cue.get()));
    form.sbPatIndex->setValue(4);
    QTest::mouseClick(form.sbUseOutput, Qt::LeftButton);
    ASSERT_TRUE(form.sbUseOutput->Down());
    ASSERT_TRUE(comm->IsDirectFeedActive());
    EXPECT_TRUE(BoardShows(PatternOnBoard(4)));
    // The pattern goes across the scanners' range: the lit points drawn span most of the 12-bit positions.
    const auto litWidth = [&] {
        // The bounds start at opposite ends of 0..4095, so the first lit stream point sets both.
        int lo = 4095, hi = 0;
        for (const board::OutputPoint& p : board->Capture())
            if (p.source == board::PointSource::Stream && p.intensity > 0) {
                lo = std::min<int>(lo, p.x);
                hi = std::max<int>(hi, p.x);
            }
        return hi - lo;
    };
    // The lit points must span more than 3600 of the 4096 positions within HostWait.
    EXPECT_TRUE(board->WaitUntil([&] { return litWidth() > 3600; }, showtest::HostWait)) << litWidth();

    // Changes reach the board live: 20 percent gives MaxG 51, and the pattern is expected again
    // with the new level and shift.
    form.seMaxG->SetValue(20);
    form.seColorShift->SetValue(2);
    EXPECT_EQ(scanner.MaxG, 51);
    EXPECT_TRUE(BoardShows(PatternOnBoard(4))) << "the pattern with the new green level and shift";

    // The cue path prepares the frame with the cue's own output records. It takes the blanking
    // shift and sample rate from them with factor 1.0, not from the scanner.
    form.rbDisplayCue->setChecked(true);
    form.sbCueIndex->setValue(2);
    core::TCadr frame;
    frame.LoadFromBox(*cue->GetFrame(2));
    const show::TCueOutputRecords records = show::CueOutputRecords(*cue);
    const show::TOutputSetup setup{scanner, comm};
    show::PrepareFrameForOutput(frame, records, 0, show::PrepGeoCorrection | show::PrepColors, setup);
    EXPECT_TRUE(BoardShows(FrameRecords(frame, show::GetCueBlankingShift(records, 1.0, setup),
                                        show::GetCueSampleRate(records, 1.0, setup))));

    // A second click on the output button stops direct feed.
    QTest::mouseClick(form.sbUseOutput, Qt::LeftButton);
    EXPECT_FALSE(comm->IsDirectFeedActive());
}

// The form is shown with no comm and cue frame 1 in the preview, then captured on both pages.
TEST(Screens, ScanSetForm) {
    core::InitFrameUnit();
    show::TScannerConfig scanner;
    scanner.MaxB = 180;
    auto cue = TestCue(3, 400);
    app::TScanSetForm form({scanner, nullptr, cue.get()});
    form.rbDisplayCue->setChecked(true);
    form.sbCueIndex->setValue(1);
    form.show();
    EXPECT_FALSE(form.Preview().isNull());
    // Either sampled pixel being non-zero shows that the preview drew something.
    EXPECT_NE(form.Preview().pixel(128, 128) | form.Preview().pixel(100, 100), 0u);
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TScanSetForm")).isEmpty());
    // The vector page, whose captions share one column.
    form.PageControl->setCurrentIndex(1);
    // The captions on the vector page share one width, which is at least as wide as the angle
    // caption's text.
    EXPECT_EQ(form.seAng->CaptionWidth(), form.seViDens->CaptionWidth());
    EXPECT_GE(form.seAng->CaptionWidth(), form.seAng->fontMetrics().horizontalAdvance(form.seAng->Caption()));
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TScanSetForm-Vector")).isEmpty());
}

} // namespace
