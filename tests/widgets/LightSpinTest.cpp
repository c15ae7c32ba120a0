/*
 * Drives a TAdobeSlider with synthetic mouse, key and focus events and checks its value, its
 * notifications, its painted pixels and the shared in-place editor. AdobeFixture puts the slider
 * in a shown parent and hooks its OnChange, OnUserClick, OnStartScroll and OnEndScroll callbacks
 * to an EventRecorder under the names "change", "user", "start" and "end", so tests can count each
 * one. Press points come from the slider's own layout rectangles, so the tests follow its geometry
 * rather than fixed pixels. Repeat tests swap in a fake clock and poll TAutoRepeat by hand, and
 * paint tests swap in fake UI services to place the pointer. OpenEditor and CloseEditor are static
 * on TCustomLightSpin, so the fixture closes any open editor when it is destroyed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>

#include "platform/ui/AutoRepeat.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/TestEnv.h"
#include "tests/widgets/ControlInput.h"
#include "widgets/LightSpinRT.h"

namespace {

using support::Click;
using support::Move;
using support::Press;
using support::Release;
using widgets::TAdobeSlider;
using widgets::TCustomLightSpin;

struct AdobeFixture {
    QWidget parent;
    TAdobeSlider* slider;
    support::EventRecorder events;

    AdobeFixture() {
        parent.resize(260, 60);
        slider = new TAdobeSlider(&parent);
        slider->move(5, 5);
        slider->SetCaption(QStringLiteral("Red output amplitude"));
        slider->OnChange = events.Hook("change");
        slider->OnUserClick = events.Hook("user");
        slider->OnStartScroll = events.Hook("start");
        slider->OnEndScroll = events.Hook("end");
        parent.show();
        slider->Layout();
    }
    // The editor is reached through static calls, so closing it here keeps an editor left open by
    // one test from showing up in the next.
    ~AdobeFixture() { TCustomLightSpin::CloseEditor(); }

    // Offset 0 is 4 pixels into the track and 2 pixels below its top. Offsets from 0 to span,
    // where span is the track width minus 12, cover the knob's whole travel.
    QPoint TrackPoint(int offset) const {
        const ui::TRect t = slider->TrackRect();
        return QPoint(t.Left + 4 + offset, t.Top + 2);
    }
    QPoint UpArrow() const { return QPoint(slider->width() - 6, slider->ArrowsRect().Top + 2); }
    QPoint ValuePoint() const { return QPoint(slider->ValueBoxRect().Left + 4, slider->ValueBoxRect().Top + 4); }
};

TEST(AdobeSlider, KnobPositionGivesTheValueWithoutSnapping) {
    AdobeFixture f;
    // With a track 112 pixels wide, span is 100, so an offset of 50 should give 50 on the default
    // 0 to 100 range.
    const int span = f.slider->TrackRect().Width() - 12;
    ASSERT_GT(span, 0);
    f.slider->SetIncrement(10); // the knob never snaps to it
    const struct {
        int digits;
        int offset;
        double value;
    } rows[] = {
        {0, 0, 0},
        {0, span / 2, 50},
        {0, span, 100},
        {0, span + 30, 100},
        {0, span * 3 / 10, std::trunc(100.0 * (span * 3 / 10) / span)}, // truncated, not snapped
        {1, 50, std::round(1000.0 * 50 / span) / 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << " digits " << r.digits);
        f.slider->SetDigits(r.digits);
        f.events.Clear();
        // The press lands away from the target offset so that the move really drags. Each press,
        // drag and release should give exactly one start, one end and two user notifications. The
        // offset span + 30 checks that the value is clamped at 100.
        Press(*f.slider, f.TrackPoint(span / 3));
        Move(*f.slider, f.TrackPoint(r.offset));
        EXPECT_NEAR(f.slider->Value(), r.value, 1e-9);
        Release(*f.slider, f.TrackPoint(r.offset));
        EXPECT_EQ(f.events.Count("start"), 1);
        EXPECT_EQ(f.events.Count("end"), 1);
        EXPECT_EQ(f.events.Count("user"), 2);
    }
}

TEST(AdobeSlider, ArrowsStepWithoutSnappingAndRepeat) {
    support::ScopedFakeClock clock;
    AdobeFixture f;
    f.slider->SetDigits(1);
    f.slider->SetIncrement(0.5);
    f.slider->SetValue(0.2);
    // A press on the up arrow steps once at once: 0.2 + 0.5 = 0.7. This shows the increment is
    // added rather than the value being snapped to a multiple of 0.5.
    Press(*f.slider, f.UpArrow());
    EXPECT_DOUBLE_EQ(f.slider->Value(), 0.7);
    // Six 100 ms ticks, 600 ms in all, are expected to add exactly one more step, 0.7 to 1.2. That
    // fixes the repeat's initial delay and interval against the fake clock.
    for (int tick = 0; tick < 6; ++tick) {
        clock->Advance(100);
        ui::TAutoRepeat::PollAll();
    }
    EXPECT_DOUBLE_EQ(f.slider->Value(), 1.2);
    // Leaving the arrows' column stops the repeat.
    Move(*f.slider, QPoint(f.slider->width() - 20, f.UpArrow().y()));
    EXPECT_FALSE(f.slider->Repeating());
    Release(*f.slider, f.UpArrow());
}

// A default is enabled and differs from the value, so any press that restored it or changed the
// value would show up. A read-only slider must log no event at all and must open no editor.
TEST(AdobeSlider, ReadOnlyIgnoresEveryPress) {
    AdobeFixture f;
    f.slider->SetEnableDefault(true);
    f.slider->SetDefaultValue(40);
    f.slider->SetValue(10);
    f.slider->SetReadOnly(true);
    f.events.Clear();
    Click(*f.slider, f.TrackPoint(50));
    Click(*f.slider, f.ValuePoint(), Qt::RightButton);
    Click(*f.slider, f.UpArrow());
    EXPECT_DOUBLE_EQ(f.slider->Value(), 10);
    EXPECT_TRUE(f.events.log.empty());
    EXPECT_EQ(TCustomLightSpin::OpenEditor(), nullptr);
}

// Clicking the check box changes Checked but leaves the value alone. Clicking the caption puts
// back the default, 10 to 40, and sends exactly one user notification.
TEST(AdobeSlider, CaptionClickRestoresTheDefaultAndTheCheckBoxIsTheProgramsAlone) {
    AdobeFixture f;
    f.slider->SetShowCheckBox(true);
    f.slider->SetEnableDefault(true);
    f.slider->SetDefaultValue(40);
    f.slider->SetValue(10);
    f.slider->Layout();
    const ui::TRect box = f.slider->CheckBoxRect();
    Click(*f.slider, QPoint(box.Left + 4, box.Top + 4));
    EXPECT_TRUE(f.slider->Checked());
    EXPECT_DOUBLE_EQ(f.slider->Value(), 10);
    const ui::TRect caption = f.slider->CaptionRect();
    f.events.Clear();
    Click(*f.slider, QPoint(caption.Left + 3, caption.Top + caption.Height() / 2));
    EXPECT_DOUBLE_EQ(f.slider->Value(), 40);
    EXPECT_EQ(f.events.Count("user"), 1);

    // The program's Checked and Digits changes notify.
    f.events.Clear();
    // Changes made by the program report through OnChange, one per property: SetChecked and
    // SetDigits together give two "change" events.
    f.slider->SetChecked(false);
    f.slider->SetDigits(2);
    EXPECT_EQ(f.events.Count("change"), 2);
}

// The value box's top frame line is painted gray (0xA0A0A0) while the slider is not hot and
// clBtnShadow while it is. The pointer is moved through the fake services and Enter or Leave is
// sent as well, so both agree. Turning Flat off makes the slider report Hot with no pointer event
// at all.
TEST(AdobeSlider, FlatFramesAreGrayUntilTheMouseIsOver) {
    support::ScopedFakeUiServices services;
    AdobeFixture f;
    const ui::TRect box = f.slider->ValueBoxRect();
    const QPoint topLine(box.Left + 5, box.Top);
    const unsigned gray = 0xA0A0A0u;
    const unsigned shadow = support::PixelRgb(ui::clBtnShadow);
    services->SetPointer(f.slider->mapToGlobal(QPoint(-20, -20)));
    EXPECT_EQ(support::PixelAt(*f.slider, topLine), gray);
    services->SetPointer(f.slider->mapToGlobal(QPoint(10, 10)));
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(f.slider->mapToGlobal(QPoint(10, 10))));
    QCoreApplication::sendEvent(f.slider, &enter);
    EXPECT_TRUE(f.slider->Hot());
    EXPECT_EQ(support::PixelAt(*f.slider, topLine), shadow);
    services->SetPointer(f.slider->mapToGlobal(QPoint(-20, -20)));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.slider, &leave);
    EXPECT_FALSE(f.slider->Hot());
    EXPECT_EQ(support::PixelAt(*f.slider, topLine), gray);
    f.slider->SetFlat(false);
    EXPECT_TRUE(f.slider->Hot());
}

// Before painting, hot follows the pointer itself and an editor hidden meanwhile is closed: after Enter closes
// the editor the frames stay 3D while the pointer is over the control, with no mouse move.
TEST(AdobeSlider, PaintingTakesHotFromThePointerAndClosesAHiddenEditor) {
    support::ScopedFakeUiServices services;
    AdobeFixture f;
    const ui::TRect box = f.slider->ValueBoxRect();
    const QPoint topLine(box.Left + 5, box.Top);
    const struct {
        QPoint pointer;
        unsigned frame;
    } rows[] = {{QPoint(10, 10), support::PixelRgb(ui::clBtnShadow)}, {QPoint(-20, -20), 0xA0A0A0u}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pointer.x());
        services->SetPointer(f.slider->mapToGlobal(r.pointer));
        Click(*f.slider, f.ValuePoint());
        widgets::TExpandedEdit* editor = TCustomLightSpin::OpenEditor();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(TCustomLightSpin::OpenEditor(), nullptr);
        EXPECT_EQ(support::PixelAt(*f.slider, topLine), r.frame);
    }
    Click(*f.slider, f.ValuePoint());
    ASSERT_NE(TCustomLightSpin::OpenEditor(), nullptr);
    // Hiding the editor does not close it by itself. The grab forces a paint, and painting is what
    // closes it.
    TCustomLightSpin::OpenEditor()->hide();
    f.slider->grab();
    EXPECT_EQ(TCustomLightSpin::OpenEditor(), nullptr);
}

// The gradient is expected to cover w - 11 columns starting 4 pixels into the track. Column 0 is
// the From colour and column w - 12 is (w - 12) / (w - 11) of the way to To. For w = 111 that is
// red nearbyint(252.45) = 252 and blue 198. Green stays 0, so the packed pixel is red << 16 |
// blue, and the column after the last must differ.
TEST(AdobeSlider, GradientPaintsWMinusElevenColumns) {
    AdobeFixture f;
    f.slider->SetGradient(true);
    f.slider->SetGradientFrom(ui::RGB(0, 0, 0));
    f.slider->SetGradientTo(ui::RGB(255, 0, 200));
    f.slider->Layout();
    const ui::TRect t = f.slider->TrackRect();
    const int w = t.Width();
    const int lastRed = static_cast<int>(std::nearbyint((w - 12) * 255.0 / (w - 11)));
    const int lastBlue = static_cast<int>(std::nearbyint((w - 12) * 200.0 / (w - 11)));
    EXPECT_EQ(support::PixelAt(*f.slider, QPoint(t.Left + 4, t.Top)), 0x000000u);
    EXPECT_EQ(support::PixelAt(*f.slider, QPoint(t.Left + 4 + w - 12, t.Top)), unsigned(lastRed << 16 | lastBlue));
    EXPECT_EQ(support::PixelAt(*f.slider, QPoint(t.Left + 4 + w - 12, t.Top + 1)), unsigned(lastRed << 16 | lastBlue));
    EXPECT_NE(support::PixelAt(*f.slider, QPoint(t.Left + 4 + w - 11, t.Top)), unsigned(lastRed << 16 | lastBlue));
}

TEST(AdobeSliderEditor, LeavingAppliesTheTextOnceAndEnterCommitsOnce) {
    AdobeFixture f;
    f.slider->SetValue(5);
    Click(*f.slider, f.ValuePoint());
    widgets::TExpandedEdit* editor = TCustomLightSpin::OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    const int beeps = support::Messages().Beeps();
    // A lone "-" does not parse as a number. Typing it must not beep and must not change the value
    // yet.
    QTest::keyClicks(editor, QStringLiteral("-"));
    EXPECT_EQ(support::Messages().Beeps(), beeps); // a text that does not parse yet is no fault here
    EXPECT_DOUBLE_EQ(f.slider->Value(), 5);
    f.events.Clear();
    QFocusEvent focusOut(QEvent::FocusOut);
    // Leaving the editor applies its text: the unparsable text keeps 5, still sends one user
    // notification, and closes the editor.
    QCoreApplication::sendEvent(editor, &focusOut);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 5); // kept: "-" is no number
    EXPECT_EQ(f.events.Count("user"), 1);
    EXPECT_EQ(TCustomLightSpin::OpenEditor(), nullptr);

    Click(*f.slider, f.ValuePoint());
    editor = TCustomLightSpin::OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("64"));
    f.events.Clear();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 64);
    EXPECT_EQ(f.events.Count("user"), 1);
    // Return has already committed 64 and closed the editor, so a later focus-out must not apply
    // the text a second time.
    QCoreApplication::sendEvent(editor, &focusOut);
    EXPECT_EQ(f.events.Count("user"), 1);
    EXPECT_EQ(TCustomLightSpin::OpenEditor(), nullptr);
}

TEST(AdobeSliderEditor, APressElsewhereOnTheControlAppliesTheOpenEditor) {
    AdobeFixture f;
    Click(*f.slider, f.ValuePoint());
    widgets::TExpandedEdit* editor = TCustomLightSpin::OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("33"));
    // The Down key steps the edited number down by one: 33 becomes 32. The step reaches both the
    // slider's value and the editor's text straight away.
    QTest::keyClick(editor, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 32);
    EXPECT_EQ(editor->text(), QStringLiteral("32"));
    f.events.Clear();
    // A press on the track first closes the editor and applies its value, so "user" is the first
    // logged event. The press at offset 0 then drags the value down to 0.
    Press(*f.slider, f.TrackPoint(0));
    EXPECT_EQ(TCustomLightSpin::OpenEditor(), nullptr);
    EXPECT_EQ(f.events.log.front(), "user"); // the editor's value, applied on leaving
    Release(*f.slider, f.TrackPoint(0));
    EXPECT_DOUBLE_EQ(f.slider->Value(), 0);
}

} // namespace
