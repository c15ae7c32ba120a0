// The cue properties dialog: each control writes its own field of the cue's records, OK keeps and Cancel
// puts both records back byte for byte (also after the cue played with the changes), the cue playing on the
// simulated board with each change, the information tab online and offline, and the duration.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>

#include <functional>

#include "app/CuePropFormRT.h"
#include "show/PlaybackRT.h"
#include "show/SysAreaRT.h"
#include "tests/app/DialogFixture.h"
#include "tests/support/Screenshots.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/LightTb.h"

using namespace apptest;

namespace {

// Everything the dialog may write: the cue-properties record, the frame parameter header and the list
// header that keeps the projection zone.
struct Records {
    // Written by the cue-properties controls; SetUp fills it with values that the controls show
    // rounded, so a control that writes back more than its own field changes bytes here.
    core::TBoxList::TCueHeader Props;
    // The cue's frame parameter header, the one that cue->Header() returns, holding the scan mode,
    // rate, points per second and scan options.
    core::TFrameParams Params;
    core::TFrameParams List;
    // Memberwise equality over all three records, so one EXPECT_EQ on two snapshots catches a
    // stray write to any of them.
    friend bool operator==(const Records&, const Records&) = default;

    // The expectation rows change Props through this view, the same way the tests change the cue's
    // own header through show::TCueProps(*cue).
    show::TCueProps Cue() { return show::TCueProps(Props); }
    // Builds the expected scan options for a row that changes one vector field: read, apply that
    // field, then force the sine flags.
    void Options(const std::function<void(core::TScanOptions&)>& write) {
        core::TScanOptions options = Params.ScanOptions();
        write(options);
        // SetUp stores the opposite flags (blank false, visible true), so every expectation of a
        // vector-field change must also flip both flags to match what the dialog stores.
        options.SetUseSineBlank(true);
        options.SetUseSineVis(false);
        Params.SetScanOptions(options);
    }
};

class CuePropForm : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Three frames of about 300 points each; the duration test relies on these counts.
        cue = TestCue(3, 300);
        // Values that the controls show rounded, so that a control writing more than its own field shows.
        show::TCueProps props(*cue);
        // 200 of 255 shows as 78 percent (200 x 100 / 255 = 78.4), so a control that wrote its
        // shown value back would change this byte.
        props.SetMaxRed(200);
        props.SetMaxGreen(77);
        props.SetMaxBlue(13);
        // Shown as 12.34 in seLastFrameReps, which stores its value times 100 (2.5 becomes 250).
        props.SetLastFrameDuration(1234);
        props.SetAutoStart(false);
        core::TFrameParams& header = cue->Header();
        header.SetScanMode(core::TFrameParams::ScanByPPS);
        // Shown as 20 K-PPS, so writing the shown value back would store 20000 and show up as a
        // change.
        header.SetScanPPS(20500);
        header.SetScanRate(133);
        core::TScanOptions options = header.ScanOptions();
        // Spacings show as stored x 0.244140625, so 1000 shows as 244 and 2500 as 610, neither of
        // which maps back to the same stored value.
        options.SetVisDens(1000);
        options.SetBlDens(2500);
        options.SetUseSineBlank(false);
        options.SetUseSineVis(true);
        header.SetScanOptions(options);
        // Goes to the list header, the List member of Records, and selects cbZone index 1 on
        // opening.
        cue->SetProjZone(1);
    }
    void TearDown() override {
        // Stops any playback a dialog left running, so no test's board output reaches the next
        // one.
        show::StopPlayback();
        DialogTest::TearDown();
    }

    // A snapshot of the three records the dialog may write, in the order of the Records members.
    Records Now() const { return {cue->CueHeader, cue->Header(), cue->ListHeader()}; }
    // Cue number 7 matches the block state used in the online memory test; -1 marks an animation
    // that is not a cue, and a null area leaves the memory counts out.
    app::TCuePropContext CueContext(int cueNumber = 7, const show::TSystemArea* area = nullptr) {
        return {Context(cue.get()), cueNumber, area};
    }

    // The point records of frame index as PC playback sends the cue now.
    Bytes PlayedOnBoard(int index) {
        core::TCadr frame;
        // Loads from the cue as it stands now, so calls made while the dialog is open see its live
        // writes.
        frame.LoadFromBox(*cue->GetFrame(index));
        const show::TCueOutputRecords records = show::CueOutputRecords(*cue);
        const show::TOutputSetup setup{scanner, comm};
        // The same output records feed the preparation here and the blanking shift and sample rate
        // below, so every cue field the dialog changes reaches the expected bytes.
        show::PrepareFrameForOutput(frame, records, records.Zone, show::PrepGeoCorrection | show::PrepColors, setup);
        return FrameRecords(frame, show::GetCueBlankingShift(records, 1.0, setup),
                            show::GetCueSampleRate(records, 1.0, setup));
    }

    // Waits, serving the playback thread's calls to the main thread, until the board received the records.
    bool BoardPlays(const Bytes& records) {
        // True as soon as the expected record sequence occurs anywhere in what the board received;
        // the wait keeps serving the main-thread calls that playback needs.
        return WaitServing([&] { return showtest::Occurrences(Received(), records) > 0; });
    }

    // Owned by the fixture and replaced outright by tests that need a different cue.
    std::unique_ptr<core::TBoxList> cue;
};

TEST_F(CuePropForm, EachControlWritesItsOwnFieldAndClosingWithoutOkPutsItBack) {
    using Form = app::TCuePropForm;
    const struct {
        const char* control;
        std::function<void(Form&)> touch;
        std::function<void(Records&)> expect;
    } rows[] = {
        {"seSizeX", [](Form& f) { f.seSizeX->SetValue(-40); }, [](Records& r) { r.Cue().SetSizeX(-40); }},
        {"seSizeY", [](Form& f) { f.seSizeY->SetValue(55); }, [](Records& r) { r.Cue().SetSizeY(55); }},
        {"cbAni", [](Form& f) { f.cbAni->setCurrentIndex(3); }, [](Records& r) { r.Cue().SetEndMode(3); }},
        {"seLastFrameReps", [](Form& f) { f.seLastFrameReps->SetValue(2.5); },
         [](Records& r) { r.Cue().SetLastFrameDuration(250); }},
        {"cbZone", [](Form& f) { f.cbZone->setCurrentIndex(3); }, [](Records& r) { r.List.SetProjZone(3); }},
        {"cbDisableRandomTrig", [](Form& f) { f.cbDisableRandomTrig->setChecked(true); },
         [](Records& r) { r.Cue().SetNoRandomTrigger(true); }},
        {"cbAutoStart", [](Form& f) { f.cbAutoStart->setChecked(true); }, [](Records& r) { r.Cue().SetAutoStart(true); }},
        {"rbUseScanRate", [](Form& f) { f.rbUseScanRate->setChecked(true); },
         [](Records& r) { r.Params.SetScanMode(core::TFrameParams::ScanByRate); }},
        {"seScanRate", [](Form& f) { f.seScanRate->SetValue(150); }, [](Records& r) { r.Params.SetScanRate(150); }},
        {"seKPPS", [](Form& f) { f.seKPPS->SetValue(12); }, [](Records& r) { r.Params.SetScanPPS(12000); }},
        {"seColorShift", [](Form& f) { f.seColorShift->SetValue(7); }, [](Records& r) { r.Cue().SetBlankingShift(7); }},
        {"cbEnableRGBScale", [](Form& f) { f.cbEnableRGBScale->setChecked(true); },
         [](Records& r) { r.Cue().SetColorOverride(true); }},
        {"seR", [](Form& f) { f.seR->SetValue(50); }, [](Records& r) { r.Cue().SetMaxRed(128); }},
        {"seG", [](Form& f) { f.seG->SetValue(100); }, [](Records& r) { r.Cue().SetMaxGreen(255); }},
        {"seB", [](Form& f) { f.seB->SetValue(0); }, [](Records& r) { r.Cue().SetMaxBlue(0); }},
        {"cbResample", [](Form& f) { f.cbResample->setCurrentIndex(1); },
         [](Records& r) { r.Cue().SetCompressionMode(show::CompressAlways); }},
        {"cbLocalVector", [](Form& f) { f.cbLocalVector->setChecked(true); },
         [](Records& r) { r.Params.SetFrameType(core::TFrameParams::FrameOwnOptions); }},
        {"seViDens", [](Form& f) { f.seViDens->SetValue(300); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetVisDens(1229); }); }},
        {"seBlDens", [](Form& f) { f.seBlDens->SetValue(800); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetBlDens(3277); }); }},
        {"seMinPoints", [](Form& f) { f.seMinPoints->SetValue(500); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetMinPoints(500); }); }},
        {"seViStart", [](Form& f) { f.seViStart->SetValue(4); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetVisStart(4); }); }},
        {"seViEnd", [](Form& f) { f.seViEnd->SetValue(5); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetVisEnd(5); }); }},
        {"seCorner", [](Form& f) { f.seCorner->SetValue(6); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetCornerRep(6); }); }},
        {"seAng", [](Form& f) { f.seAng->SetValue(12); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetAngleRep(12); }); }},
        {"seBlStart", [](Form& f) { f.seBlStart->SetValue(7); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetBlStart(7); }); }},
        {"seBlEnd", [](Form& f) { f.seBlEnd->SetValue(8); },
         [](Records& r) { r.Options([](core::TScanOptions& o) { o.SetBlEnd(8); }); }},
    };
    const Records opening = Now();
    for (const auto& row : rows) {
        // Names the control in every failure from this row.
        SCOPED_TRACE(row.control);
        {
            // Inside its own scope, so the form is destroyed before the check below, the same as
            // closing without OK.
            Form form(CueContext());
            // Opening must not write: the rounded values from SetUp would otherwise change bytes.
            EXPECT_EQ(Now(), opening) << "filling the controls writes nothing";
            row.touch(form);
            // The expected records differ from the opening ones only in the row's own field, so
            // any extra write fails the comparison.
            Records expected = opening;
            row.expect(expected);
            EXPECT_EQ(Now(), expected);
        }
        // After the form is gone, every record must be back to its opening bytes.
        EXPECT_EQ(Now(), opening);
    }
}

TEST_F(CuePropForm, ShowsTheRecordsAndEnablesWhatApplies) {
    app::TCuePropForm form(CueContext());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Cue properties"));
    EXPECT_EQ(form.PageControl->currentIndex(), 0);
    EXPECT_TRUE(form.cbDisableRandomTrig->isHidden());
    EXPECT_TRUE(form.rbUseKPPS->isChecked());
    // 20500 points per second shown truncated to 20.
    EXPECT_EQ(form.seKPPS->Value(), 20) << "20500 points per second shown in K-PPS";
    EXPECT_TRUE(form.seKPPS->isEnabled());
    EXPECT_TRUE(form.seColorShift->isEnabled());
    EXPECT_FALSE(form.seScanRate->isEnabled());
    // 1234 / 100; disabled below because the end mode is 0.
    EXPECT_EQ(form.seLastFrameReps->Value(), 12.34);
    EXPECT_FALSE(form.seLastFrameReps->isEnabled()) << "end mode 0";
    EXPECT_EQ(form.cbZone->currentIndex(), 1);
    // 200 x 100 / 255 = 78.4, shown as 78.
    EXPECT_EQ(form.seR->Value(), 78);
    EXPECT_FALSE(form.seR->isEnabled()) << "no colour override";
    EXPECT_EQ(form.seViDens->Value(), 244) << "1000 shown as 1000 x 0.244140625";
    EXPECT_FALSE(form.seViDens->isEnabled()) << "the projector's vector settings";
    EXPECT_EQ(form.lbID->text(), QStringLiteral("UID: 4242"));
    EXPECT_TRUE(form.lbDate->text().startsWith(QStringLiteral("Modification date: ")));

    // Scan-rate mode enables the rate and disables K-PPS and the colour shift, which is only
    // editable in K-PPS mode.
    form.rbUseScanRate->setChecked(true);
    EXPECT_FALSE(form.seKPPS->isEnabled());
    EXPECT_FALSE(form.seColorShift->isEnabled());
    EXPECT_TRUE(form.seScanRate->isEnabled());
    // Only this end mode enables the last-frame repetitions and their label.
    form.cbAni->setCurrentIndex(show::EndRepeatLast);
    EXPECT_TRUE(form.seLastFrameReps->isEnabled());
    EXPECT_TRUE(form.lblLastFrameReps->isEnabled());
    form.cbEnableRGBScale->setChecked(true);
    EXPECT_TRUE(form.seB->isEnabled());
    // Local vector settings enable every vector control, including the reset button.
    form.cbLocalVector->setChecked(true);
    for (QWidget* control : std::initializer_list<QWidget*>{form.lblSpacing, form.seViDens, form.seBlEnd,
                                                           form.lblAnchorAndAngle, form.bbResetToDefaults})
        EXPECT_TRUE(control->isEnabled());

    // Non-default values that the reset below must overwrite.
    form.seViDens->SetValue(1000);
    form.seViEnd->SetValue(9);
    form.bbResetToDefaults->click();
    // Read back from the cue's header itself: the reset stores at once, with no OK.
    const core::TScanOptions options = cue->Header().ScanOptions();
    // Defaults as stored: 1229 shows as 300 (1229 x 0.244140625 = 300.05) and 3277 shows as 800.
    EXPECT_EQ(options.VisDens(), 1229);
    EXPECT_EQ(options.BlDens(), 3277);
    EXPECT_EQ(options.VisEnd(), 2);
    EXPECT_EQ(options.AngleRep(), 7);
    EXPECT_EQ(options.MinPoints(), 200);
}

// A spacing whose stored value only rounds to its default shows the default; "Reset to defaults" still
// stores the default itself, with the fixed sine flags.
TEST_F(CuePropForm, ResetToDefaultsStoresEveryVectorField) {
    core::TScanOptions options = cue->Header().ScanOptions();
    // 1230 x 0.244140625 = 300.29, which shows as 300, the same as the default 1229.
    options.SetVisDens(1230);
    cue->Header().SetScanOptions(options);
    app::TCuePropForm form(CueContext());
    EXPECT_EQ(form.seViDens->Value(), 300);
    // Without local vector settings the reset button stays disabled.
    form.cbLocalVector->setChecked(true);
    form.bbResetToDefaults->click();
    options = cue->Header().ScanOptions();
    // The exact default is stored, not the 1230 that only displayed as it.
    EXPECT_EQ(options.VisDens(), 1229);
    EXPECT_TRUE(options.UseSineBlank());
    EXPECT_FALSE(options.UseSineVis());
}

TEST_F(CuePropForm, OkKeepsTheChangesAndReportsWhetherAByteChanged) {
    const struct {
        const char* what;
        std::function<void(app::TCuePropForm&)> touch;
        bool ok;
        bool changed;
    } rows[] = {
        {"nothing", [](app::TCuePropForm&) {}, true, false},
        {"zone only", [](app::TCuePropForm& f) { f.cbZone->setCurrentIndex(2); }, true, true},
        {"a value and back", [](app::TCuePropForm& f) {
             f.seSizeX->SetValue(10);
             // SizeX opens at 100, so going to 10 and back restores every byte and OK reports no
             // change.
             f.seSizeX->SetValue(100);
         }, true, false},
        {"cancelled", [](app::TCuePropForm& f) { f.seMinPoints->SetValue(999); }, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Records before = Now();
        // Captured inside the dialog just before it closes, holding what the live writes produced.
        Records during{};
        // The lambda runs with the dialog that EditCueProperties opens, and it closes that dialog
        // with OK or Cancel.
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = dynamic_cast<app::TCuePropForm&>(dialog);
            // While open, the form is reachable through app::CuePropForm(); once closed, the call
            // returns null.
            EXPECT_EQ(app::CuePropForm(), &form);
            row.touch(form);
            during = Now();
            (row.ok ? form.bbOK : form.bbCancel)->click();
        });
        EXPECT_EQ(app::EditCueProperties(CueContext()), row.changed);
        EXPECT_EQ(app::CuePropForm(), nullptr);
        // OK keeps exactly what the controls wrote; Cancel restores the records from before the
        // dialog.
        EXPECT_EQ(Now(), row.ok ? during : before);
    }
}

TEST_F(CuePropForm, AllZeroColourMaximaOpenAtFullLevelAndCountAsAChange) {
    show::TCueProps props(*cue);
    props.SetMaxRed(0);
    props.SetMaxGreen(0);
    props.SetMaxBlue(0);
    // The all-zero snapshot, used to restore and compare after the second opening.
    const Records zero = Now();
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<app::TCuePropForm&>(dialog);
        // Zero maxima open at full level rather than at 0 percent.
        EXPECT_EQ(form.seR->Value(), 100);
        EXPECT_EQ(form.seG->Value(), 100);
        EXPECT_EQ(form.seB->Value(), 100);
        form.bbOK->click();
    });
    // Even without a touched control, OK stores 255 for each colour and reports a change.
    EXPECT_TRUE(app::EditCueProperties(CueContext()));
    EXPECT_EQ(props.MaxRed(), 255);
    EXPECT_EQ(props.MaxBlue(), 255);

    // Puts the zero maxima back directly, so the Cancel case starts from the same all-zero record.
    cue->CueHeader = zero.Props;
    dialogs->ExpectForm([](QDialog& dialog) { dynamic_cast<app::TCuePropForm&>(dialog).bbCancel->click(); });
    EXPECT_FALSE(app::EditCueProperties(CueContext()));
    // Cancel restores the zeros, although the controls showed 100.
    EXPECT_EQ(Now(), zero);
}

TEST_F(CuePropForm, OfflineHidesThePlaybackAndShowsNoCardMemory) {
    app::TCuePropForm form(CueContext());
    // Without Online() there is no board, so the transport buttons are hidden.
    for (widgets::TLightBtn* button : {form.sbPlay, form.sbStop, form.sbPause, form.sbPrev, form.sbNext})
        EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(form.PageControl->isTabVisible(form.PageControl->indexOf(form.tsInfo)));
    EXPECT_EQ(form.lbBlocksOfCue->text(), QStringLiteral("Memory used by this Cue: (LASER OFFLINE)"));
    EXPECT_EQ(form.lbTotalBlocks->text(), QStringLiteral("Total Memory: (LASER OFFLINE)"));
    EXPECT_EQ(form.lbFreeBlocks->text(), QStringLiteral("Total Free memory: (LASER OFFLINE)"));

    // Cue number -1 hides the information tab but keeps the duration tab.
    app::TCuePropForm notACue(CueContext(-1));
    EXPECT_FALSE(notACue.PageControl->isTabVisible(notACue.PageControl->indexOf(notACue.tsInfo)));
    EXPECT_TRUE(notACue.PageControl->isTabVisible(
        notACue.PageControl->indexOf(notACue.bbCalculateDuration->parentWidget())))
        << "the duration is reachable for an animation that is not a cue";

    EXPECT_EQ(app::CueBlockText(0), QStringLiteral("0 KB  (0 blocks)"));
    // Integer division: 2 x 16368 = 32736, and 32736 / 1024 = 31.97, shown as 31.
    EXPECT_EQ(app::CueBlockText(2), QStringLiteral("31 KB  (2 blocks)")) << "2 x 16368 div 1024";
    // 64 x 16368 = 1047552, and 1047552 / 1024 = 1023.
    EXPECT_EQ(app::CueBlockText(64), QStringLiteral("1023 KB  (64 blocks)"));
}

TEST_F(CuePropForm, OnlineShowsTheCardMemory) {
    Online();
    comm->InitializeBoard();
    // Three cue blocks are set below, so the board must have more than three usable blocks.
    ASSERT_GT(comm->GetUsableBlockCount(), 3);
    show::TSystemArea area;
    area.SetCard(comm);
    // The first block a cue can have: the one after the system area's two.
    const int first = comm->FirstUsableBlock() + 1;
    // Two blocks with state 7 belong to cue 7, which the context passes, so the cue uses 2 blocks;
    // the block with state 8 counts only as not free.
    area.SetBlockState(first, 7);
    area.SetBlockState(first + 1, 7);
    area.SetBlockState(first + 2, 8);
    app::TCuePropForm form(CueContext(7, &area));
    EXPECT_EQ(form.lbBlocksOfCue->text(), QStringLiteral("Memory used by this Cue: ") + app::CueBlockText(2));
    EXPECT_EQ(form.lbTotalBlocks->text(), QStringLiteral("Total Memory: ") + app::CueBlockText(comm->GetUsableBlockCount()));
    EXPECT_EQ(form.lbFreeBlocks->text(), QStringLiteral("Total Free memory: ") + app::CueBlockText(area.CountFreeBlocks()));
}

TEST_F(CuePropForm, CalculatesTheDurationAndEnablesTheDialogAgain) {
    app::TCuePropForm form(CueContext());
    EXPECT_EQ(form.lblAniDuration->text(), QStringLiteral("Animation duration: ----"));
    form.bbCalculateDuration->click();
    const QString text = form.lblAniDuration->text();
    ASSERT_TRUE(text.startsWith(QStringLiteral("Animation duration: "))) << text.toStdString();
    bool number = false;
    // "Animation duration: " is 20 characters, so the number starts at index 20.
    const double seconds = text.mid(20).toDouble(&number);
    EXPECT_TRUE(number);
    // Three frames of some 300 points at 20 K-PPS.
    EXPECT_GT(seconds, 0.03);
    EXPECT_LT(seconds, 0.2);
    // The duration is shown with exactly two decimals.
    EXPECT_EQ(text.mid(text.indexOf('.') + 1).size(), 2);
    // The calculation leaves the dialog and its button enabled again.
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(form.bbCalculateDuration->isEnabled());
}

TEST_F(CuePropForm, PlaysTheCueWithEachChangeAndCancelPlaysItAsBefore) {
    Online();
    // One frame of 250 points, so frame 0 is all the cue plays.
    cue = TestCue(1, 250);
    const Records opening = Now();
    // Computed before the dialog opens, so it shows how the cue played with its records unchanged.
    const Bytes before = PlayedOnBoard(0);
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<app::TCuePropForm&>(dialog);
        EXPECT_TRUE(show::IsPlaybackRunning()) << "the dialog plays the cue as it opens";
        EXPECT_FALSE(form.sbPlay->isEnabled());
        EXPECT_TRUE(form.sbStop->isEnabled());
        EXPECT_TRUE(BoardPlays(before));

        form.seSizeX->SetValue(50);
        form.cbEnableRGBScale->setChecked(true);
        form.seG->SetValue(20);
        // Computed from the records as the dialog has just written them.
        const Bytes changed = PlayedOnBoard(0);
        ASSERT_NE(changed, before);
        EXPECT_TRUE(BoardPlays(changed)) << "the cue plays at half width with less green";

        // Pausing enables stepping; resuming after the step disables it again.
        QTest::mouseClick(form.sbPause, Qt::LeftButton);
        EXPECT_TRUE(form.sbPrev->isEnabled());
        EXPECT_TRUE(form.sbNext->isEnabled());
        QTest::mouseClick(form.sbNext, Qt::LeftButton);
        QTest::mouseClick(form.sbPause, Qt::LeftButton);
        EXPECT_FALSE(form.sbNext->isEnabled());
        // Stop swaps the enabled Play and Stop buttons.
        QTest::mouseClick(form.sbStop, Qt::LeftButton);
        EXPECT_FALSE(show::IsPlaybackRunning());
        EXPECT_TRUE(form.sbPlay->isEnabled());
        EXPECT_FALSE(form.sbStop->isEnabled());
        QTest::mouseClick(form.sbPlay, Qt::LeftButton);
        EXPECT_TRUE(show::IsPlaybackRunning());

        // Output being disabled hides the transport and stops playback; output being enabled shows
        // Play again and enables it.
        form.OutputDisabled();
        EXPECT_TRUE(form.sbPlay->isHidden());
        EXPECT_FALSE(show::IsPlaybackRunning());
        form.OutputEnabled();
        EXPECT_TRUE(form.sbPlay->isVisible());
        EXPECT_TRUE(form.sbPlay->isEnabled());
        // Playing again before Cancel checks that closing stops playback started from a button
        // too.
        QTest::mouseClick(form.sbPlay, Qt::LeftButton);
        form.bbCancel->click();
    });
    EXPECT_FALSE(app::EditCueProperties(CueContext()));
    EXPECT_EQ(Now(), opening);
    EXPECT_FALSE(show::IsPlaybackRunning()) << "closing stops playback";
    // With the records restored, the cue plays exactly as it did before the dialog.
    EXPECT_EQ(PlayedOnBoard(0), before);
}

TEST(Screens, CuePropForm) {
    // No fixture here, so the frame unit is set up directly; the context has no board, cue number
    // 12 and no system area.
    core::InitFrameUnit();
    show::TScannerConfig scanner;
    auto cue = TestCue(3, 400);
    show::TCueProps(*cue).SetMaxGreen(180);
    app::TCuePropForm form({{scanner, nullptr, cue.get()}, 12, nullptr});
    form.show();
    EXPECT_EQ(form.seSizeX->Value(), 100);
    // A cue with its own colour levels and vector settings, so that those sliders show their values.
    form.cbEnableRGBScale->setChecked(true);
    form.cbLocalVector->setChecked(true);
    // Fills the duration label with a computed value for the screenshot.
    form.bbCalculateDuration->click();
    // Every compression mode and projection zone shows in full, "Automatic (depending on memory usage)", which
    // every new cue has, the longest of them.
    for (QComboBox* combo : {form.cbZone, form.cbResample}) {
        const int chosen = combo->currentIndex();
        for (int i = 0; i < combo->count(); ++i) {
            combo->setCurrentIndex(i);
            SCOPED_TRACE(combo->currentText().toStdString());
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.frame = true;
            // The width available to the text, taken from the style, against which each item's
            // width is measured.
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->currentText()), field.width());
            // The combo must also end within the settings tab.
            EXPECT_LE(combo->geometry().right(), form.tsSettings->width());
        }
        // Puts back the selection chosen before the loop.
        combo->setCurrentIndex(chosen);
    }
    form.cbResample->setCurrentIndex(0);
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TCuePropForm")).isEmpty());
    // The other tabs, for people to look at.
    const char* const tabs[] = {"Output", "Vector", "Information"};
    // Tabs 1 to 3 match the names in tabs, offset by one.
    for (int i = 1; i <= 3; ++i) {
        form.PageControl->setCurrentIndex(i);
        EXPECT_FALSE(
            support::SaveScreenshot(form, QStringLiteral("TCuePropForm-") + QLatin1String(tabs[i - 1])).isEmpty());
    }
}

} // namespace
