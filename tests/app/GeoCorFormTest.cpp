// The geometric correction dialog: the sliders of each correction type and the parameters they write, the
// correction flag, drags in the preview (one grid per move), the resets, Cancel and Escape, the test
// pattern of each zone, the zones kept in the settings file, and the corrected frame on the board.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>

#include <functional>

#include "app/GeoCorFormRT.h"
#include "app/StoreModuleRT.h"
#include "core/Bitmap24.h"
#include "core/ColorTablesRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/ui/CursorRT.h"
#include "tests/app/DialogFixture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnv.h"
#include "widgets/FSliderRT.h"
#include "widgets/LightTb.h"

using namespace apptest;
using core::TGeoCorrection;

namespace {

using Field = int32_t TGeoCorrection::*;

// Every parameter and flag of a zone, and its grid.
bool SameZone(const TGeoCorrection& a, const TGeoCorrection& b) {
    // Member pointers to the 23 int32_t parameters, compared one by one.
    const Field fields[] = {&TGeoCorrection::XSize,       &TGeoCorrection::YSize,
                            &TGeoCorrection::XPosition,   &TGeoCorrection::YPosition,
                            &TGeoCorrection::ZRotation,   &TGeoCorrection::XLinearity,
                            &TGeoCorrection::YLinearity,  &TGeoCorrection::XKeystone,
                            &TGeoCorrection::YKeystone,   &TGeoCorrection::XPincussion,
                            &TGeoCorrection::YPincussion, &TGeoCorrection::XPincussionOffset,
                            &TGeoCorrection::YPincussionOffset, &TGeoCorrection::XBow,
                            &TGeoCorrection::YBow,        &TGeoCorrection::XBowOffset,
                            &TGeoCorrection::YBowOffset,  &TGeoCorrection::XShear,
                            &TGeoCorrection::YShear,      &TGeoCorrection::XSymmetry,
                            &TGeoCorrection::YSymmetry,   &TGeoCorrection::XSymmetryOffset,
                            &TGeoCorrection::YSymmetryOffset};
    for (Field f : fields)
        if (a.*f != b.*f)
            return false;
    // Grids are compared by value. A missing grid on either side makes the zones differ, so both
    // zones must have had their grid built.
    return a.AllowManipulationsFlag == b.AllowManipulationsFlag && a.Grid() != nullptr && b.Grid() != nullptr &&
           *a.Grid() == *b.Grid();
}

// A press at from, one move to to (after which whileHeld runs) and the release there.
void Drag(QWidget* box, Qt::MouseButtons buttons, QPoint from, QPoint to, const std::function<void()>& whileHeld = {}) {
    // The button that triggers press and release is the left one if it is held, otherwise the
    // right one.
    const Qt::MouseButton button = (buttons & Qt::LeftButton) ? Qt::LeftButton : Qt::RightButton;
    QMouseEvent press(QEvent::MouseButtonPress, from, box->mapToGlobal(from), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &press);
    // A move names no triggering button; the held buttons go in the buttons argument.
    QMouseEvent move(QEvent::MouseMove, to, box->mapToGlobal(to), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &move);
    // whileHeld runs between the move and the release, so it can check state in the middle of the
    // drag.
    if (whileHeld)
        whileHeld();
    QMouseEvent release(QEvent::MouseButtonRelease, to, box->mapToGlobal(to), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &release);
}

class GeoCorForm : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Values the sliders show rounded to a tenth, in every zone.
        int n = 1;
        for (TGeoCorrection& zone : scanner.Zones) {
            zone.XSize = 30000 + n;
            zone.YSize = 31001 + n;
            zone.XBow = 1234 + n;
            zone.YBow = -777 - n;
            zone.XBowOffset = 99;
            zone.YPosition = 3277;
            zone.YKeystone = -1601;
            // The grid is rebuilt after the parameters change, so each zone has a grid that
            // SameZone can compare.
            core::BuildGeoCorrectionGrid(zone);
            ++n;
        }
    }

    // The records the board receives for zone z's test pattern, prepared as the dialog prepares it.
    Bytes PatternOnBoard(int z) {
        std::vector<std::unique_ptr<core::TBoxEx>> patterns;
        core::BuildTestPatterns(patterns);
        core::TCadr frame;
        // Pattern 2z + 1 is the one shown for zone z.
        frame.LoadFromBox(*patterns[static_cast<size_t>(2 * z + 1)]);
        // Zone z's correction and colours are applied to the pattern before it is turned into
        // board records.
        show::PrepareFrameForOutput(frame, app::PatternRecords(), z, show::PrepGeoCorrection | show::PrepColors,
                                    {scanner, comm});
        return FrameRecords(frame, scanner.ColorShift, scanner.DefaultKPPS);
    }
};

TEST_F(GeoCorForm, EachSliderOfEachTypeWritesOnlyItsParameter) {
    const struct {
        app::TGeoType type;
        int slider;
        Field field;
    } rows[] = {
        {app::gtSize, 0, &TGeoCorrection::XSize},
        {app::gtSize, 1, &TGeoCorrection::YSize},
        {app::gtPosition, 1, &TGeoCorrection::YPosition},
        {app::gtRotation, 0, &TGeoCorrection::ZRotation},
        {app::gtLinearity, 0, &TGeoCorrection::XLinearity},
        {app::gtSymmetry, 3, &TGeoCorrection::YSymmetryOffset},
        {app::gtKeystone, 1, &TGeoCorrection::YKeystone},
        {app::gtPincushion, 2, &TGeoCorrection::XPincussionOffset},
        {app::gtBow, 0, &TGeoCorrection::XBow},
        {app::gtBow, 1, &TGeoCorrection::YBow},
        {app::gtBow, 2, &TGeoCorrection::XBowOffset},
        {app::gtShear, 1, &TGeoCorrection::YShear},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << ", slider " << row.slider);
        const std::array<TGeoCorrection, 4> opening = scanner.Zones;
        app::TGeoCorForm form(Context());
        form.Tabs->setCurrentIndex(1);
        // Switch through another type first: showing values writes nothing.
        form.rbType[(row.type + 4) % app::GeoTypeCount]->setChecked(true);
        form.rbType[row.type]->setChecked(true);
        widgets::TFHSlider* sliders[] = {form.seAX, form.seAY, form.seBX, form.seBY};
        widgets::TFHSlider* slider = sliders[row.slider];
        EXPECT_TRUE(slider->isVisibleTo(&form));
        const bool scaled = row.type != app::gtRotation;
        const double shown = slider->Value();
        // Scaled values are shown as a percentage of 32768. For example, zone 1's XSize of 30002
        // gives 30002 × 100 / 32768 ≈ 91.56, shown as 91.6. Rotation is shown raw.
        EXPECT_NEAR(shown, scaled ? opening[1].*row.field * 100.0 / 32768 : opening[1].*row.field, 0.05);
        slider->SetValue(shown + 0.1);
        TGeoCorrection expected = opening[1];
        // The expected value is worked back from what the slider holds. For example, 91.7 gives
        // 91.7 / 100 × 32768 = 30048.26, which rounds to 30048.
        expected.*row.field = static_cast<int32_t>(std::nearbyint(scaled ? slider->Value() / 100 * 32768 : slider->Value()));
        core::BuildGeoCorrectionGrid(expected);
        EXPECT_TRUE(SameZone(scanner.Zones[1], expected));
        // Changing any parameter sets the zone's correction flag.
        EXPECT_EQ(scanner.Zones[1].UseGeometricCorrectionData, 1u);
        // The other zones keep their values and grids.
        for (int z : {0, 2, 3})
            EXPECT_TRUE(SameZone(scanner.Zones[static_cast<size_t>(z)], opening[static_cast<size_t>(z)]));
    }
}

TEST_F(GeoCorForm, BowShowsItsFourParametersAndTheSignsStayAsStored) {
    app::TGeoCorForm form(Context());
    form.rbType[app::gtBow]->setChecked(true);
    // Zone 0's values are XBow 1235 → 3.77, YBow -778 → -2.37 (labelled "-2.4") and XBowOffset 99
    // → 0.30.
    EXPECT_NEAR(form.seAX->Value(), 1235 * 100.0 / 32768, 0.05);
    EXPECT_NEAR(form.seAY->Value(), -778 * 100.0 / 32768, 0.05);
    EXPECT_NEAR(form.seBX->Value(), 99 * 100.0 / 32768, 0.05);
    EXPECT_EQ(form.lbAY->text(), QStringLiteral("-2.4"));
    form.rbType[app::gtPosition]->setChecked(true);
    // YPosition 3277 gives 3277 × 100 / 32768 ≈ 10.0006, and the slider holds exactly 10.0, so
    // values are kept to a tenth.
    EXPECT_DOUBLE_EQ(form.seAY->Value(), 10.0);
    EXPECT_FALSE(form.seBX->isVisibleTo(&form));
    EXPECT_FALSE(form.lbBY->isVisibleTo(&form));
    form.rbType[app::gtKeystone]->setChecked(true);
    // YKeystone -1601 gives -4.886, shown as -4.9.
    EXPECT_NEAR(form.seAY->Value(), -4.9, 0.05);
    form.rbType[app::gtRotation]->setChecked(true);
    // Rotation uses only the first slider, so seAY is hidden.
    EXPECT_FALSE(form.seAY->isVisibleTo(&form));
}

TEST_F(GeoCorForm, OneDragMoveIsOneChangeAndUpwardsRaisesY) {
    // The program's cursors, as start-up loads them: the preview shows the open hand, the closed one while held.
    app::LoadCursors();
    app::TGeoCorForm form(Context());
    form.show();
    EXPECT_EQ(form.PBGeo->cursor().shape(), Qt::OpenHandCursor);
    form.rbType[app::gtPosition]->setChecked(true);
    const int builds = form.GridBuilds();
    // The drag moves 3 pixels right and 5 up. Position starts at 0 and 10.0 and ends at 3.0 and
    // 15.0, so one pixel is one tenth-step unit and moving up raises Y.
    Drag(form.PBGeo, Qt::LeftButton, {100, 100}, {103, 95}, [] {
        EXPECT_EQ(ui::ScreenCursor(), app::CR_HANDC);
        EXPECT_EQ(ui::CursorForSlot(ui::ScreenCursor()).shape(), Qt::ClosedHandCursor);
    });
    EXPECT_EQ(ui::ScreenCursor(), ui::crDefault) << "released";
    EXPECT_EQ(form.GridBuilds(), builds + 1) << "both sliders moved, one grid";
    EXPECT_DOUBLE_EQ(form.seAX->Value(), 3.0);
    EXPECT_DOUBLE_EQ(form.seAY->Value(), 15.0);
    // 3.0 / 100 × 32768 = 983.04 → 983, and 15.0 / 100 × 32768 = 4915.2 → 4915.
    EXPECT_EQ(scanner.Zones[0].XPosition, 983);
    EXPECT_EQ(scanner.Zones[0].YPosition, 4915);
    form.rbType[app::gtBow]->setChecked(true);
    const int32_t xBow = scanner.Zones[0].XBow;
    Drag(form.PBGeo, Qt::RightButton, {100, 100}, {98, 100});
    EXPECT_EQ(scanner.Zones[0].XBow, xBow) << "the right button moves the second pair";
    EXPECT_NEAR(form.seBX->Value(), -1.7, 1e-9) << "99 shown as 0.3, moved 2 to the left";
    // -1.7 / 100 × 32768 = -557.06, which rounds to -557.
    EXPECT_EQ(scanner.Zones[0].XBowOffset, -557);
    EXPECT_EQ(form.GridBuilds(), builds + 2);
}

TEST_F(GeoCorForm, CorrectionFlagFollowsTheParametersAndResetsRestoreDefaults) {
    app::TGeoCorForm form(Context());
    form.rbType[app::gtBow]->setChecked(true);
    form.bbResetItem->click();
    form.rbType[app::gtPosition]->setChecked(true);
    form.bbResetItem->click();
    form.rbType[app::gtKeystone]->setChecked(true);
    form.bbResetItem->click();
    // Bow, position and keystone are back at their defaults, but XSize is still 30001, so the flag
    // stays set.
    EXPECT_EQ(scanner.Zones[0].UseGeometricCorrectionData, 1u) << "size still differs";
    form.rbType[app::gtSize]->setChecked(true);
    form.bbResetItem->click();
    EXPECT_EQ(scanner.Zones[0].XSize, 32768);
    // With every parameter at its default, the flag clears.
    EXPECT_EQ(scanner.Zones[0].UseGeometricCorrectionData, 0u);
    form.seAX->SetValue(100.1);
    form.seAX->SetValue(99.9);
    // Moving a value away from its default and back to a different value sets the flag again.
    EXPECT_EQ(scanner.Zones[0].UseGeometricCorrectionData, 1u);

    for (int z = 0; z < 4; ++z) {
        SCOPED_TRACE(z);
        form.Tabs->setCurrentIndex(z);
        form.bbResetAll->click();
        TGeoCorrection defaults;
        core::ResetGeoCorrection(defaults);
        // After Reset all, only zone 2 has manipulations disallowed, and the inverted check box
        // shows that.
        defaults.AllowManipulationsFlag = z == 2 ? 0 : 1;
        EXPECT_TRUE(SameZone(scanner.Zones[static_cast<size_t>(z)], defaults));
        EXPECT_EQ(form.cbNotAllowManipulationsFlag->isChecked(), z == 2);
    }
    // The loop left tab 3 current, so the check box writes zone 3's flag, inverted.
    form.cbNotAllowManipulationsFlag->setChecked(false);
    EXPECT_EQ(scanner.Zones[3].AllowManipulationsFlag, 1u);
    form.cbNotAllowManipulationsFlag->setChecked(true);
    EXPECT_EQ(scanner.Zones[3].AllowManipulationsFlag, 0u);
}

TEST_F(GeoCorForm, CancelAfterLiveOutputRestoresTheZonesAndEscapeDoesNothing) {
    Online();
    const std::array<TGeoCorrection, 4> opening = scanner.Zones;
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<app::TGeoCorForm&>(dialog);
        QTest::mouseClick(form.sbUseOutput, Qt::LeftButton);
        // The output button starts the direct feed to the board.
        ASSERT_TRUE(comm->IsDirectFeedActive());
        form.rbType[app::gtShear]->setChecked(true);
        form.seAX->SetValue(40);
        form.Tabs->setCurrentIndex(2);
        form.bbResetAll->click();
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_TRUE(form.isVisible()) << "Escape neither cancels nor closes";
        form.bbCancel->click();
    });
    EXPECT_FALSE(app::ShowGeoCorrection(Context()));
    for (size_t z = 0; z < 4; ++z)
        EXPECT_TRUE(SameZone(scanner.Zones[z], opening[z])) << z;
    // Grid pointers are compared, so Cancel restores the very same grid object, not just equal
    // values.
    EXPECT_EQ(scanner.Zones[0].Grid(), opening[0].Grid()) << "the grid itself is put back";
    EXPECT_FALSE(comm->IsDirectFeedActive());
}

TEST_F(GeoCorForm, OkKeepsTheZonesAndTheSettingsFileKeepsThem) {
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& form = dynamic_cast<app::TGeoCorForm&>(dialog);
        form.Tabs->setCurrentIndex(3);
        form.rbType[app::gtPincushion]->setChecked(true);
        form.seBY->SetValue(-12.5);
        form.bbOk->click();
    });
    EXPECT_TRUE(app::ShowGeoCorrection(Context()));
    // -12.5 / 100 × 32768 = -4096.
    EXPECT_EQ(scanner.Zones[3].YPincussionOffset, -4096);
    const std::string path = support::TempDir() + "/geocor.ini";
    {
        os::TIniFile ini(path);
        scanner.SaveToIni(ini);
        ASSERT_TRUE(ini.UpdateFile());
    }
    show::TScannerConfig loaded;
    // A fresh configuration loaded from the file must match every parameter, flag and grid of each
    // zone.
    loaded.LoadFromIni(os::TIniFile(path));
    for (size_t z = 0; z < 4; ++z)
        EXPECT_TRUE(SameZone(loaded.Zones[z], scanner.Zones[z])) << z;
}

TEST_F(GeoCorForm, EachZoneShowsItsTestPatternThroughItsCorrection) {
    std::vector<std::unique_ptr<core::TBoxEx>> patterns;
    core::BuildTestPatterns(patterns);
    app::TGeoCorForm form(Context());
    // Without a cue the cue controls are disabled, and without a board the output button is too.
    EXPECT_FALSE(form.rbDisplayCue->isEnabled()) << "no cue";
    EXPECT_FALSE(form.bbCuePrev->isEnabled());
    EXPECT_FALSE(form.sbUseOutput->isEnabled()) << "no board";
    EXPECT_TRUE(form.cbNotAllowManipulationsFlag->isHidden());
    for (int z = 0; z < 4; ++z) {
        SCOPED_TRACE(z);
        form.Tabs->setCurrentIndex(z);
        core::TCadr frame;
        frame.LoadFromBox(*patterns[static_cast<size_t>(2 * z + 1)]);
        core::ApplyGeoCorrection(frame, scanner.Zones[static_cast<size_t>(z)], 1, frame.Count());
        core::TBitmap24 bitmap(260, 260);
        // The expected preview is the corrected pattern drawn into a 260 × 260 picture with the
        // same arguments the dialog uses.
        frame.DrawZoomed(bitmap, 129, true, 0, 129);
        EXPECT_EQ(form.Preview(), ui::BitmapToImage(bitmap));
        int lit = 0;
        for (int y = 0; y < 260; ++y)
            for (int x = 0; x < 260; ++x)
                lit += (form.Preview().pixel(x, y) & 0xFFFFFF) != 0;
        // More than 100 lit pixels shows the preview is not blank.
        EXPECT_GT(lit, 100);
    }
}

TEST_F(GeoCorForm, TheCorrectedFrameReachesTheBoard) {
    Online();
    auto cue = TestCue(3, 250);
    app::TGeoCorForm form(Context(cue.get()));
    form.Tabs->setCurrentIndex(1);
    QTest::mouseClick(form.sbUseOutput, Qt::LeftButton);
    ASSERT_TRUE(comm->IsDirectFeedActive());
    // Tab 1 selects zone 1, so the board gets zone 1's pattern.
    EXPECT_TRUE(BoardShows(PatternOnBoard(1)));
    form.rbType[app::gtKeystone]->setChecked(true);
    const Bytes before = PatternOnBoard(1);
    form.seAX->SetValue(25);
    const Bytes after = PatternOnBoard(1);
    EXPECT_NE(after, before) << "the keystone moves the points";
    EXPECT_TRUE(BoardShows(after));

    form.rbDisplayCue->setChecked(true);
    EXPECT_TRUE(form.bbCueNext->isEnabled());
    form.bbCueNext->click();
    form.bbCueNext->click();
    form.bbCueNext->click();
    // The cue has three frames, so three clicks on Next from frame 0 stop at frame 2.
    EXPECT_EQ(form.CueFrame(), 2) << "no wrap";
    core::TCadr frame;
    frame.LoadFromBox(*cue->GetFrame(2));
    const show::TCueOutputRecords records = show::CueOutputRecords(*cue);
    const show::TOutputSetup setup{scanner, comm};
    show::PrepareFrameForOutput(frame, records, 1, show::PrepGeoCorrection | show::PrepColors, setup);
    // Cue frames are sent with the cue's blanking shift and sample rate, not the scanner's
    // defaults used for patterns.
    EXPECT_TRUE(BoardShows(FrameRecords(frame, show::GetCueBlankingShift(records, 1.0, setup),
                                        show::GetCueSampleRate(records, 1.0, setup))));
    form.OutputDisabled();
    // When output is disabled, the output button is released.
    EXPECT_FALSE(form.sbUseOutput->Down());
}

TEST(Screens, GeoCorForm) {
    core::InitFrameUnit();
    show::TScannerConfig scanner;
    scanner.Zones[0].XKeystone = 4000;
    scanner.Zones[0].YPincussion = -3000;
    core::BuildGeoCorrectionGrid(scanner.Zones[0]);
    auto cue = TestCue(3, 400);
    // No board is given (nullptr), but a cue is, so the cue choice is enabled.
    app::TGeoCorForm form({scanner, nullptr, cue.get()});
    form.rbType[app::gtKeystone]->setChecked(true);
    form.show();
    EXPECT_TRUE(form.rbDisplayCue->isEnabled());
    // Every zone tab shows its whole caption inside the dialog.
    for (int z = 0; z < form.Tabs->count(); ++z) {
        SCOPED_TRACE(z);
        const QRect tab = form.Tabs->tabRect(z);
        // Each tab is at least 8 pixels wider than its caption and ends inside the tab bar.
        EXPECT_GE(tab.width(), form.Tabs->fontMetrics().horizontalAdvance(form.Tabs->tabText(z)) + 8);
        EXPECT_LE(tab.right(), form.Tabs->width());
    }
    EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TGeoCorForm")).isEmpty());
}

} // namespace

// The developer menu of "Enable laser output": the built-in frames are appended to the test patterns, and
// the cue's frames are written out as point tables (nothing without a cue).
TEST_F(GeoCorForm, DeveloperMenuLoadsFramesAndWritesUnits) {
    {
        app::TGeoCorForm form(Context());
        EXPECT_EQ(form.sbUseOutput->contextMenuPolicy(), Qt::CustomContextMenu);
        // The output button opens a custom context menu of four actions.
        EXPECT_EQ(form.pmDebugThings->actions().size(), 4);
        const int before = form.PatternCount();
        form.LoadGeoFrames();
        // Each load appends its frames after the patterns already there.
        EXPECT_EQ(form.PatternCount(), before + core::TestPatternCount);
        form.LoadPatFrames();
        EXPECT_EQ(form.PatternCount(), before + core::TestPatternCount + core::PatternFrameCount);
        // Without a cue, no unit is written.
        EXPECT_FALSE(form.CreateGeoFramesUnit());
    }
    auto cue = TestCue(2, 5);
    app::TGeoCorForm form(Context(cue.get()));
    const std::string geo = app::TGeoCorForm::UnitFileName("GeoFrameRT");
    const std::string pat = app::TGeoCorForm::UnitFileName("PatFrameRT");
    ASSERT_TRUE(form.CreateGeoFramesUnit());
    ASSERT_TRUE(form.CreateTestPatUnit());
    const std::string geoText = os::ReadWholeFile(geo).value_or("");
    const std::string patText = os::ReadWholeFile(pat).value_or("");
    // The cue has two frames, so the unit names Frame2 but no Frame3.
    EXPECT_NE(geoText.find("Frame2[] = {"), std::string::npos) << geoText;
    EXPECT_EQ(geoText.find("Frame3[]"), std::string::npos);
    EXPECT_NE(patText.find("PatFrame1[] = {"), std::string::npos) << patText;
    core::TCadr first;
    cue->GetFrame(0)->ExtractCadr(&first);
    char colour[16];
    // The colour of the first point of the cue's first frame must appear in the pattern unit as
    // eight upper-case hex digits.
    std::snprintf(colour, sizeof(colour), "0x%08X", static_cast<uint32_t>(first.Points()[0].Color));
    EXPECT_NE(patText.find(colour), std::string::npos) << patText;
    // The written units are deleted so that no later test sees them.
    os::DeleteFile(geo);
    os::DeleteFile(pat);
}
