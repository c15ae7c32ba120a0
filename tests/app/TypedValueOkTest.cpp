// A value typed into a dialog's value box and not confirmed with Enter is the value OK keeps: a real mouse
// click on OK takes the focus from the box, which applies what it shows before the dialog closes. Both spin
// families, in the cue properties and the projector settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <functional>

#include "app/CuePropFormRT.h"
#include "app/ScanSetFormRT.h"
#include "show/CuePropsRT.h"
#include "tests/app/DialogFixture.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"

using namespace apptest;

namespace {

// Clicks the value box, types the text and leaves the box open, as a user who does not press Enter.
void TypeWithoutEnter(widgets::TSpinValueCore* control, bool light, const QString& text) {
    // Layout runs first so that ValueBoxRect gives the box's place in the control's current
    // geometry. The click lands 4 pixels inside the box's left edge, halfway down its height.
    control->Layout();
    const ui::TRect box = control->ValueBoxRect();
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(box.Left + 4, box.Top + box.Height() / 2));
    // Each spin family keeps its own open editor, reached through that family's static OpenEditor;
    // light picks which family is asked.
    const auto openEditor = [light] {
        return light ? widgets::TCustomLightSpin::OpenEditor() : widgets::TGCustomSpin::OpenEditor();
    };
    widgets::TExpandedEdit* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text);
    // The same editor is still open after typing, so no key confirmed or closed it. The typed text
    // has not been applied, and only OK's focus change can apply it.
    ASSERT_EQ(openEditor(), editor);
}

// A real mouse click rather than click(), so that focus moves to the button and the value box
// loses it before the dialog closes.
void ClickOk(QPushButton* ok) {
    QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
}

class TypedValueOk : public DialogTest {};

TEST_F(TypedValueOk, CuePropertiesKeepTheTypedValue) {
    const struct {
        const char* name;
        std::function<void(app::TCuePropForm&)> type;
        std::function<int(show::TCueProps&)> field;
        int expected;
    } rows[] = {
        {"Size X, painted slider",
         [](app::TCuePropForm& f) {
             // The settings page is made current first, so the slider is on screen and has a
             // geometry to click into.
             f.PageControl->setCurrentWidget(f.tsSettings);
             TypeWithoutEnter(f.seSizeX, false, QStringLiteral("50"));
         },
         [](show::TCueProps& p) { return int(p.SizeX()); }, 50},
        {"red amplitude, light slider",
         [](app::TCuePropForm& f) {
             f.PageControl->setCurrentWidget(f.tsOutput);
             f.cbEnableRGBScale->setChecked(true);
             TypeWithoutEnter(f.seR, true, QStringLiteral("50"));
         },
         [](show::TCueProps& p) { return int(p.MaxRed()); }, app::MaximumOfPercent(50)},
    };
    // Each row runs the whole dialog once: it types into one slider, clicks OK, then reads the
    // saved property back from the cue.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh cue for each row, so a value stored by one row cannot satisfy the next row's
        // check.
        auto cue = TestCue(2, 100);
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = dynamic_cast<app::TCuePropForm&>(dialog);
            // The form becomes the active window so that focus moves between its widgets as it
            // would for a user; the focus-out that applies the typed text depends on it.
            QApplication::setActiveWindow(&form);
            r.type(form);
            ClickOk(form.bbOK);
            EXPECT_FALSE(form.isVisible());
        });
        // EditCueProperties returns true here because the dialog was closed with OK; the props are
        // then read back from the same cue.
        EXPECT_TRUE(app::EditCueProperties({Context(cue.get()), 7, nullptr}));
        show::TCueProps props(*cue);
        // The red row expects MaximumOfPercent(50), the stored form of the typed 50, not 50
        // itself.
        EXPECT_EQ(r.field(props), r.expected);
    }
}

// Same check as for the cue dialog, but the value lands in the shared scanner config instead of a
// cue.
TEST_F(TypedValueOk, ProjectorSettingsKeepTheTypedValue) {
    const struct {
        const char* name;
        std::function<void(app::TScanSetForm&)> type;
        // A pointer to a member of TScannerConfig, so one row can name which field its typed value
        // must reach.
        int show::TScannerConfig::*field;
        int expected;
        int flags;
    } rows[] = {
        {"sample rate, painted slider",
         [](app::TScanSetForm& f) { TypeWithoutEnter(f.seScanRate, false, QStringLiteral("12")); },
         &show::TScannerConfig::DefaultKPPS, 12, app::ScanSetRateChanged},
        {"red intensity, light slider",
         [](app::TScanSetForm& f) { TypeWithoutEnter(f.seMaxR, true, QStringLiteral("50")); },
         &show::TScannerConfig::MaxR, app::MaximumOfPercent(50), app::ScanSetColorsChanged},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The scanner config is reset for each row, so a field left over from an earlier row
        // cannot pass the check.
        scanner = show::TScannerConfig{};
        dialogs->ExpectForm([&](QDialog& dialog) {
            auto& form = dynamic_cast<app::TScanSetForm&>(dialog);
            QApplication::setActiveWindow(&form);
            // Both sliders are typed into with the first page current.
            form.PageControl->setCurrentIndex(0);
            r.type(form);
            ClickOk(form.bbOK);
            EXPECT_FALSE(form.isVisible());
        });
        int flags = 0;
        EXPECT_TRUE(app::ShowProjectorSettings(Context(), flags));
        // The value is read through the row's member pointer, e.g. DefaultKPPS for the sample-rate
        // row.
        EXPECT_EQ(scanner.*r.field, r.expected);
        // Only the row's own flag bits are required; other change bits may be set as well.
        EXPECT_EQ(flags & r.flags, r.flags);
    }
}

} // namespace
