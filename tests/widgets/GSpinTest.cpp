/*
 * Checks the painted value controls TGHSlider and TGSpinEdit, and the light TAdobeSlider where all
 * three meet in TSpinValueCore. The tests cover truncation to Digits with clamping, what setters
 * notify, knob drags, arrow presses with auto-repeat, drags on the arrows' middle line,
 * right-click defaults, the check box, caption menus, the Adobe-style paint, and the in-place
 * editor opened from a value box. The editor is reached through the static OpenEditor and
 * CloseEditor of each family's base class, so it outlives a single control; fixtures and loops
 * close it before the next case. Repeat timing runs on ScopedFakeClock with TAutoRepeat::PollAll,
 * and pointer warps are recorded by ScopedFakeUiServices.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AutoRepeat.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUiServices.h"
#include "tests/support/TestEnv.h"
#include "tests/widgets/ControlInput.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/ValueMathRT.h"

namespace {

using support::Click;
using support::Move;
using support::Press;
using support::Release;
using widgets::TGCustomSpin;
using widgets::TGHSlider;
using widgets::TGSpinEdit;

// The slider sits at (10, 10) inside its parent, so editor geometry in parent coordinates is
// offset by 10. All four event hooks record into one log, so order between them can be checked.
struct SliderFixture {
    QWidget parent;
    TGHSlider* slider;
    support::EventRecorder events;

    SliderFixture() {
        parent.resize(260, 60);
        slider = new TGHSlider(&parent);
        slider->move(10, 10);
        slider->SetCaption(QStringLiteral("Rate"));
        slider->OnChange = events.Hook("change");
        slider->OnUserClick = events.Hook("user");
        slider->OnStartScroll = events.Hook("start");
        slider->OnEndScroll = events.Hook("end");
        parent.show();
        slider->Layout();
    }
    // Closing the static editor here keeps an editor opened by one test from reaching the next.
    ~SliderFixture() { TGCustomSpin::CloseEditor(); }

    // A point 4 px inside the value box's left edge, at mid-height; a left click there opens the
    // editor.
    QPoint ValuePoint() const {
        const ui::TRect r = slider->ValueBoxRect();
        return QPoint(r.Left + 4, r.Top + r.Height() / 2);
    }
    // The up and down points lie 2 px inside the top and bottom of the arrows rect; ArrowsMiddleY,
    // between them, is the line used for drags.
    QPoint UpArrow() const { return QPoint(slider->ArrowsRect().Left + 6, slider->ArrowsRect().Top + 2); }
    QPoint DownArrow() const { return QPoint(slider->ArrowsRect().Left + 6, slider->ArrowsRect().Bottom - 2); }
};

// Positive inputs are cut toward zero at Digits: 2.7 becomes 2, 57 at Digits -1 becomes 50, and
// 1.234 becomes 1.23. Outside 0..100, inputs clamp. With the empty range 5..5, nothing clamps and
// 150 is stored as given.
TEST(GSpin, ValueIsTruncatedToDigitsAndClampedUnlessTheRangeIsEmpty) {
    const struct {
        int digits;
        double min, max, input, stored;
    } rows[] = {
        {0, 0, 100, 2.7, 2}, {-1, 0, 100, 57, 50}, {2, 0, 100, 1.234, 1.23}, {0, 0, 100, 150, 100},
        {0, 0, 100, -3, 0},  {0, 5, 5, 150, 150},  {0, 5, 5, -7.9, -7},      {1, -10, 10, -2.77, -2.8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.input << " digits " << r.digits);
        TGSpinEdit spin;
        spin.SetDigits(r.digits);
        spin.SetMin(r.min);
        spin.SetMax(r.max);
        support::EventRecorder events;
        spin.OnChange = events.Hook("change");
        spin.SetValue(r.input);
        EXPECT_DOUBLE_EQ(spin.Value(), r.stored);
        // A control starts at 0, so only rows that store a non-zero value raise a change. Setting
        // the same input again raises nothing more.
        EXPECT_EQ(events.Count("change"), r.stored != 0 ? 1 : 0);
        spin.SetValue(r.input);
        EXPECT_EQ(events.Count("change"), r.stored != 0 ? 1 : 0);
    }
}

TEST(GSpin, SettersRoundStoreAndNotifyAsTheControlsDo) {
    TGSpinEdit spin;
    support::EventRecorder events;
    spin.OnChange = events.Hook("change");
    spin.SetDigits(2);
    // SetIncrement(0) falls back to one unit of the last digit, and FineStep follows Digits.
    // Digits below -5 are held at -5.
    spin.SetIncrement(0);
    EXPECT_DOUBLE_EQ(spin.Increment(), 0.01);
    EXPECT_DOUBLE_EQ(spin.FineStep(), 0.01);
    spin.SetDigits(-9);
    EXPECT_EQ(spin.Digits(), -5);
    spin.SetDigits(0);
    EXPECT_DOUBLE_EQ(spin.FineStep(), 1);

    spin.SetValue(80);
    events.Clear();
    // Neither bound moves Value, yet each bound change raises a change event: one for SetMax, one
    // more for SetMin.
    spin.SetMax(50); // Value stays outside the new range
    EXPECT_DOUBLE_EQ(spin.Value(), 80);
    EXPECT_EQ(events.Count("change"), 1);
    spin.SetMin(60);
    EXPECT_EQ(events.Count("change"), 2);

    // With the range 5..5, DefaultValue is clamped to 5 even though Value in an empty range is
    // not.
    spin.SetMin(5);
    spin.SetMax(5);
    spin.SetDefaultValue(40);
    EXPECT_DOUBLE_EQ(spin.DefaultValue(), 5);

    // SetChecked acts only while the check box is shown; hiding the box puts Checked back to true.
    spin.SetShowCheckBox(true);
    spin.SetChecked(false);
    EXPECT_FALSE(spin.Checked());
    spin.SetShowCheckBox(false);
    EXPECT_TRUE(spin.Checked());
    spin.SetChecked(false); // only acts with the check box shown
    EXPECT_TRUE(spin.Checked());
    // IntValue still reads the 80 left outside the range.
    EXPECT_DOUBLE_EQ(spin.IntValue(), 80);
}

// The value box is as wide as the text of Max plus 15, and at least 40. Lowering Max keeps the
// width already reached, and SetValueWidth(10) is raised to fit at least "1" plus 15.
TEST(GSpin, ValueBoxWidensForTheWidestValueAndNeverShrinks) {
    TGSpinEdit spin;
    const QFontMetrics fm(spin.font());
    spin.SetMax(1000000);
    EXPECT_EQ(spin.ValueWidth(), std::max(40, fm.horizontalAdvance(QStringLiteral("1000000")) + 15));
    const int wide = spin.ValueWidth();
    spin.SetMax(1);
    EXPECT_EQ(spin.ValueWidth(), wide);
    spin.SetValueWidth(10);
    EXPECT_GE(spin.ValueWidth(), fm.horizontalAdvance(QStringLiteral("1")) + 15);
}

// The knob travels span = track width - 25 pixels, starting 13 px into the track. Each drag
// presses at mid-span, then moves to the row's offset. Offsets past either end clamp to 0 or 100.
TEST(GSpin, KnobFollowsTheMouseAndPaintsWhereTheValueIs) {
    SliderFixture f;
    const ui::TRect track = f.slider->TrackRect();
    const int span = track.Width() - 25;
    ASSERT_GT(span, 0);
    const struct {
        int offset; // from the knob's first position
        double value;
    } rows[] = {{0, 0}, {span / 2, 50}, {span, 100}, {span + 40, 100}, {-30, 0}, {span / 4, 25}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        f.events.Clear();
        const QPoint start(track.Left + 13 + span / 2, track.Top + 3);
        const QPoint p(track.Left + 13 + r.offset, track.Top + 3);
        Press(*f.slider, start);
        EXPECT_EQ(f.events.log.front(), "start");
        Move(*f.slider, p);
        EXPECT_DOUBLE_EQ(f.slider->Value(), r.value);
        // Two user clicks: one for the press and one for the move.
        EXPECT_EQ(f.events.Count("user"), 2);
        Release(*f.slider, p);
        EXPECT_EQ(f.events.log.back(), "end");

        // And back: the knob's face (knob colour) starts where the value puts it.
        const int d = static_cast<int>(std::nearbyint(r.value / 100 * span));
        EXPECT_EQ(support::PixelAt(*f.slider, QPoint(track.Left + d + 5, track.Top + 4)), 0xD7D7D7u);
        EXPECT_NE(support::PixelAt(*f.slider, QPoint(track.Left + d + 27, track.Top + 4)), 0xD7D7D7u);
    }
}

// With Increment 10, a move to 33 % of the span snaps to 30. With Shift, each pixel is one
// increment from where the last move ended, so 2 px more give 50.
TEST(GSpin, KnobDragSnapsToIncrementAndShiftMovesRelatively) {
    SliderFixture f;
    f.slider->SetIncrement(10);
    const ui::TRect track = f.slider->TrackRect();
    const int span = track.Width() - 25;
    Press(*f.slider, QPoint(track.Left + 13, track.Top + 3));
    Move(*f.slider, QPoint(track.Left + 13 + span * 33 / 100, track.Top + 3));
    EXPECT_DOUBLE_EQ(f.slider->Value(), 30);
    // With Shift each pixel is one increment, from where the last move was.
    const int x = track.Left + 13 + span * 33 / 100;
    Move(*f.slider, QPoint(x + 2, track.Top + 3), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 50);
    Release(*f.slider, QPoint(x + 2, track.Top + 3));
    EXPECT_FALSE(f.slider->KnobDragging());
}

// On the fake clock, a press on the up arrow from 12 snaps to 15, the next multiple of 5, rather
// than adding 5. Five 100 ms polls pass with no step, then each poll adds 5. That gives three user
// clicks: the press and two repeats.
TEST(GSpin, ArrowsStepSnapAndAutoRepeatOnTheScaledClock) {
    support::ScopedFakeClock clock;
    SliderFixture f;
    f.slider->SetIncrement(5);
    f.slider->SetValue(12);
    f.events.Clear();
    Press(*f.slider, f.UpArrow());
    EXPECT_DOUBLE_EQ(f.slider->Value(), 15); // snapped to the increment grid
    EXPECT_TRUE(f.slider->Repeating());
    EXPECT_EQ(f.events.Count("user"), 1);
    for (int tick = 1; tick <= 5; ++tick) {
        clock->Advance(100);
        ui::TAutoRepeat::PollAll();
    }
    EXPECT_DOUBLE_EQ(f.slider->Value(), 15); // five ticks of delay
    clock->Advance(100);
    ui::TAutoRepeat::PollAll();
    EXPECT_DOUBLE_EQ(f.slider->Value(), 20);
    clock->Advance(100);
    ui::TAutoRepeat::PollAll();
    EXPECT_DOUBLE_EQ(f.slider->Value(), 25);
    EXPECT_EQ(f.events.Count("user"), 3);

    // Leaving the pressed half stops the repeat.
    Move(*f.slider, f.DownArrow());
    EXPECT_FALSE(f.slider->Repeating());
    clock->Advance(1000);
    ui::TAutoRepeat::PollAll();
    EXPECT_DOUBLE_EQ(f.slider->Value(), 25);
    Release(*f.slider, f.DownArrow());

    Press(*f.slider, f.DownArrow());
    EXPECT_DOUBLE_EQ(f.slider->Value(), 20);
    Release(*f.slider, f.DownArrow());
    EXPECT_FALSE(f.slider->Repeating());
    // Arrow presses raise no end-scroll event; start and end belong to drags.
    EXPECT_EQ(f.events.Count("end"), 0);
}

// A press 1 px below the middle line starts a drag: it raises only "start", with no repeat. The
// pointer is placed at (400, 300) by the fake services, away from the screen's edges.
TEST(GSpin, ArrowDragOnTheMiddleLineStepsByPixelsWithCtrlAndShift) {
    support::ScopedFakeUiServices services;
    SliderFixture f;
    f.slider->SetDigits(1);
    f.slider->SetIncrement(0.1);
    f.slider->SetValue(50);
    services->SetPointer(QPoint(400, 300));
    const QPoint middle(f.slider->ArrowsRect().Left + 6, f.slider->ArrowsMiddleY());
    f.events.Clear();
    Press(*f.slider, middle + QPoint(0, 1));
    EXPECT_EQ(f.events.log, std::vector<std::string>{"start"});
    EXPECT_FALSE(f.slider->Repeating());
    // With Increment 0.1, each pixel up adds 0.1 and each pixel down takes it off. Ctrl multiplies
    // by ten, so 1 px gives 1.0. Shift gives one fine step whatever the distance.
    const struct {
        int dy;
        Qt::KeyboardModifiers mods;
        double value;
    } rows[] = {
        {-3, {}, 50.3},                  // up three pixels: three increments
        {2, {}, 50.1},                   // down two
        {-1, Qt::ControlModifier, 51.1}, // Ctrl: ten times
        {-4, Qt::ShiftModifier, 51.2},   // Shift: one fine step, whatever the distance
        {0, {}, 51.2},                   // no movement, nothing
    };
    // p carries on from row to row, so each dy is relative to the previous move.
    QPoint p = middle + QPoint(0, 1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dy);
        p += QPoint(0, r.dy);
        Move(*f.slider, p, Qt::LeftButton, r.mods);
        EXPECT_NEAR(f.slider->Value(), r.value, 1e-9);
    }

    // At the top of the screen the pointer jumps to the bottom, and the drag goes on from there.
    const QRect screen = f.slider->screen()->geometry();
    services->SetPointer(QPoint(400, screen.top() + 5));
    p += QPoint(0, -1);
    Move(*f.slider, p);
    EXPECT_NEAR(f.slider->Value(), 51.3, 1e-9);
    ASSERT_FALSE(services->Warps().empty());
    EXPECT_EQ(services->Warps().back(), QPoint(400, screen.top() + screen.height() - 10));
    const int jumpedY = f.slider->mapFromGlobal(services->Warps().back()).y();
    Move(*f.slider, QPoint(p.x(), jumpedY - 2));
    EXPECT_NEAR(f.slider->Value(), 51.5, 1e-9);
    Release(*f.slider, p);
    EXPECT_EQ(f.events.log.back(), "end");
}

// With Digits 0, the fine step is 1, so a Shift move of 6 px adds exactly 1.
TEST(GSpin, ArrowDragOfADigitsZeroControlShiftStepsByOne) {
    SliderFixture f;
    f.slider->SetValue(10);
    const QPoint middle(f.slider->ArrowsRect().Left + 6, f.slider->ArrowsMiddleY());
    Press(*f.slider, middle);
    Move(*f.slider, middle + QPoint(0, -6), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 11);
    Release(*f.slider, middle);
}

// A right click on the value box does nothing while EnableDefault is off. Once it is on, a right
// click even on the up arrow restores the default without stepping, and counts one user click.
TEST(GSpin, RightClickRestoresTheDefaultOnlyWhenEnabled) {
    SliderFixture f;
    f.slider->SetDefaultValue(30);
    f.slider->SetValue(70);
    Click(*f.slider, f.ValuePoint(), Qt::RightButton);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 70);
    f.slider->SetEnableDefault(true);
    f.events.Clear();
    Click(*f.slider, f.UpArrow(), Qt::RightButton);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 30);
    EXPECT_EQ(f.events.Count("user"), 1);
}

// The first click on the box unchecks the control and counts as a user click. An unchecked control
// then ignores a click near the track's end. Once disabled, a click on the box no longer toggles
// it back.
TEST(GSpin, CheckBoxTogglesAndAnUncheckedControlIgnoresTheKnob) {
    SliderFixture f;
    f.slider->SetShowCheckBox(true);
    f.slider->Layout();
    const ui::TRect box = f.slider->CheckBoxRect();
    Click(*f.slider, QPoint(box.Left + 5, box.Top + 5));
    EXPECT_FALSE(f.slider->Checked());
    EXPECT_EQ(f.events.Count("user"), 1);
    const ui::TRect track = f.slider->TrackRect();
    Click(*f.slider, QPoint(track.Right - 5, track.Top + 3));
    EXPECT_DOUBLE_EQ(f.slider->Value(), 0);
    f.slider->setEnabled(false);
    Click(*f.slider, QPoint(box.Left + 5, box.Top + 5));
    EXPECT_FALSE(f.slider->Checked());
}

// With a top caption, the hit rect is the text width plus 7. When a TransCaption is set, that text
// sizes the row and the hit rect, otherwise the short caption does. A press 2 px inside the right
// edge must open the menu once.
TEST(GSpin, ACaptionOnTopIsHitAsWideAsTheTextThatSizesItsRow) {
    const QString shortCaption = QStringLiteral("Z");
    const QString longCaption = QStringLiteral("Rotation about the vertical axis of the frame");
    const struct {
        QString transCaption;
        QString hitText;
    } rows[] = {{longCaption, longCaption}, {QString(), shortCaption}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.transCaption.toStdString());
        QWidget parent;
        parent.resize(320, 60);
        auto* slider = new TGHSlider(&parent);
        slider->resize(300, 40);
        slider->SetCaptionPos(widgets::TCaptionPos::cpTop);
        slider->SetCaption(shortCaption);
        slider->SetTransCaption(r.transCaption);
        QMenu menu;
        menu.addAction(QStringLiteral("Reset"));
        slider->SetCaptionMenu(&menu);
        int menus = 0;
        slider->OnCaptionMenu = [&](QWidget*) { ++menus; };
        parent.show();
        slider->Layout();
        // The hit area, and the caption-menu mark beside it.
        const int hitWidth = QFontMetrics(slider->font()).horizontalAdvance(r.hitText) + 7;
        const ui::TRect caption = slider->CaptionRect();
        EXPECT_EQ(caption.Width(), hitWidth);
        Press(*slider, QPoint(caption.Left + hitWidth - 2, caption.Top + 3));
        EXPECT_EQ(menus, 1);
        menu.hide();
    }
}

// xOf maps a value to 13 px into the track plus its share of W - 26, and y is a third of the
// track's height down. The default mark is a shadow pixel just above the line. The bands in the
// info colour are three rows high, y + 2 to y + 4, and run from the line's start to OrigMin and
// from OrigMax to the end.
TEST(GSpin, TheAdobeStylePaintsTheDefaultMarkAndTheOriginalRangeBands) {
    QWidget parent;
    auto* slider = new TGHSlider(&parent);
    slider->SetSliderStyle(widgets::TSliderStyle::ssAdobe);
    slider->SetEnableDefault(true);
    slider->SetDefaultValue(50);
    slider->SetValue(50);
    slider->SetOrigMin(20);
    slider->SetOrigMax(80);
    parent.show();
    slider->Layout();
    const ui::TRect t = slider->TrackRect();
    const int W = t.Width();
    const int y = t.Top + (t.Bottom - t.Top) / 3; // the caption is on the left
    const auto xOf = [&](double v) { return t.Left + 13 + int(std::nearbyint(v / 100 * (W - 26))); };
    const unsigned face = support::PixelRgb(ui::clBtnFace);
    const unsigned shadow = support::PixelRgb(ui::clBtnShadow);
    const unsigned info = support::PixelRgb(ui::clInfoBk);
    const struct {
        QPoint at;
        unsigned colour;
    } pixels[] = {
        {{xOf(50), y - 1}, shadow},                                  // the default mark, above the line
        {{xOf(50) + 1, y - 1}, face},  {{t.Left + 14, y + 2}, info}, // the band below OrigMin, three pixels high
        {{xOf(20) - 1, y + 4}, info},  {{xOf(20) + 1, y + 3}, face},
        {{t.Left + 14, y + 5}, face},  {{xOf(80) + 1, y + 3}, info}, // and above OrigMax to the end of the line
        {{t.Right - 13, y + 3}, info}, {{xOf(80) - 2, y + 3}, face},
    };
    for (const auto& p : pixels) {
        SCOPED_TRACE(testing::Message() << p.at.x() << "," << p.at.y());
        EXPECT_EQ(support::PixelAt(*slider, p.at), p.colour);
    }
    // Without an original range there are no bands.
    slider->SetOrigMax(20);
    EXPECT_EQ(support::PixelAt(*slider, QPoint(t.Left + 14, y + 3)), face);
}

TEST(GSpin, CaptionMenuPopsUpAtTheCaption) {
    SliderFixture f;
    QMenu menu;
    menu.addAction(QStringLiteral("Reset"));
    f.slider->SetCaptionMenu(&menu);
    f.slider->OnCaptionMenu = f.events.Hook("menu");
    f.slider->Layout();
    const ui::TRect caption = f.slider->CaptionRect();
    // A press inside CaptionRect raises OnCaptionMenu and pops the menu up. CaptionMenuCaller is
    // set only while the menu shows.
    Press(*f.slider, QPoint(caption.Left + 2, caption.Top + 5));
    EXPECT_EQ(f.events.Count("menu"), 1);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(f.slider->CaptionMenuCaller());
    menu.hide();
    EXPECT_FALSE(f.slider->CaptionMenuCaller());
}

// Return and Escape are each run on a fresh fixture, and both commit the typed value once. The
// editor is parented to the slider's parent and placed over the value box: offset by the slider's
// (10, 10) plus 2, with width box - 1 and height box - 2.
TEST(GSpinEditor, TypingSetsTheValueAndEnterCommitsOnce) {
    const int keys[] = {Qt::Key_Return, Qt::Key_Escape};
    for (int key : keys) {
        SCOPED_TRACE(key);
        SliderFixture f;
        f.slider->SetValue(5);
        Click(*f.slider, f.ValuePoint());
        widgets::TExpandedEdit* editor = TGCustomSpin::OpenEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), QStringLiteral("5"));
        EXPECT_EQ(editor->parentWidget(), &f.parent);
        const ui::TRect box = f.slider->ValueBoxRect();
        EXPECT_EQ(editor->geometry(), QRect(10 + box.Left + 2, 10 + box.Top + 2, box.Width() - 1, box.Height() - 2));
        f.events.Clear();

        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("42"));
        // Typing updates Value and raises change events at once, without a user click and without
        // closing the editor.
        EXPECT_DOUBLE_EQ(f.slider->Value(), 42);
        EXPECT_EQ(f.events.Count("user"), 0); // typing alone is no user click
        EXPECT_GE(f.events.Count("change"), 1);
        EXPECT_EQ(TGCustomSpin::OpenEditor(), editor); // typing keeps the editor open

        QTest::keyClick(editor, static_cast<Qt::Key>(key));
        EXPECT_EQ(f.events.Count("user"), 1);
        EXPECT_EQ(TGCustomSpin::OpenEditor(), nullptr);
        // QPointer becomes null once the editor is deleted. A focus-out sent after the commit adds
        // no second user click, and the deferred delete removes the editor.
        QPointer<widgets::TExpandedEdit> gone(editor);
        QFocusEvent focusOut(QEvent::FocusOut);
        QCoreApplication::sendEvent(editor, &focusOut);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
        EXPECT_EQ(f.events.Count("user"), 1);
    }
}

// Leaving the editor for another window applies what it shows and tells the window, as Enter does; a text
// that does not parse keeps the value the box showed.
TEST(GSpinEditor, LeavingAppliesTheTypedValueAsAUserClick) {
    // Rows run in order on one control, so the "-" row, which does not parse, keeps the 30 set by
    // the row before. Each leave also updates accessibleDescription to the value shown.
    for (const bool slider : {true, false}) {
        SCOPED_TRACE(slider);
        QWidget parent;
        parent.resize(260, 60);
        // The cast gives the two branches a common type for the conditional.
        TGCustomSpin* spin = slider ? static_cast<TGCustomSpin*>(new TGHSlider(&parent)) : new TGSpinEdit(&parent);
        spin->move(10, 10);
        spin->SetMin(-360);
        spin->SetMax(360);
        support::EventRecorder events;
        spin->OnUserClick = events.Hook("user");
        parent.show();
        spin->Layout();
        const ui::TRect box = spin->ValueBoxRect();
        const QPoint valuePoint(box.Left + 4, box.Top + box.Height() / 2);
        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        const struct {
            QString typed;
            double value;
        } rows[] = {{QStringLiteral("30"), 30}, {QStringLiteral("-"), 30}, {QStringLiteral("-45"), -45}};
        for (const auto& r : rows) {
            SCOPED_TRACE(r.typed.toStdString());
            events.Clear();
            Click(*spin, valuePoint);
            widgets::TExpandedEdit* editor = TGCustomSpin::OpenEditor();
            ASSERT_NE(editor, nullptr);
            editor->selectAll();
            QTest::keyClicks(editor, r.typed);
            EXPECT_EQ(events.Count("user"), 0);
            QCoreApplication::sendEvent(editor, &focusOut);
            EXPECT_EQ(TGCustomSpin::OpenEditor(), nullptr);
            EXPECT_DOUBLE_EQ(spin->Value(), r.value);
            EXPECT_EQ(events.Count("user"), 1);
            EXPECT_EQ(spin->accessibleDescription(), QString::number(r.value));
        }
    }
}

// A value control of one family: 0 the painted slider, 1 the painted spin edit, 2 the light slider.
widgets::TSpinValueCore* MakeValueControl(int family, QWidget& parent) {
    if (family == 0)
        return new TGHSlider(&parent);
    if (family == 1)
        return new TGSpinEdit(&parent);
    return new widgets::TAdobeSlider(&parent);
}

// Min, Max, Increment, DefaultValue and Value given before Digits are held as if Digits had come first: the
// control rounds them to the Digits in force from what was given, not from what an earlier Digits made of them
// (the text window gave Scale X 0.01..5 before its two decimals, and the control held 0..5). All three
// families, in both orders.
TEST(GSpin, WhatIsGivenBeforeDigitsIsHeldAsIfDigitsCameFirst) {
    // Every family, with Digits set first or last, must end with the same held values. For
    // example, at Digits -1 the inputs -47, 263, 3, 158 and 61 are held as -40, 260, 10, 150 and
    // 60. At Digits 2, a value of 0 below Min 0.01 is held at 0.01.
    const struct {
        const char* name;
        int digits;
        double min, max, increment, value, def;
        // What the control holds.
        double heldMin, heldMax, heldIncrement, heldValue, heldDefault;
    } rows[] = {
        {"text scale", 2, 0.01, 5, 0.01, 1, 1, 0.01, 5, 0.01, 1, 1},
        {"scale, value below", 2, 0.01, 5, 0.01, 0, 0, 0.01, 5, 0.01, 0.01, 0.01},
        {"scale, value above", 2, 0.01, 5, 0.01, 7, 9, 0.01, 5, 0.01, 5, 5},
        {"line spacing", 2, 0, 5, 0.01, 1.2, 1.2, 0, 5, 0.01, 1.2, 1.2},
        {"density", 1, 2, 16, 0.5, 6.75, 6, 2, 16, 0.5, 6.8, 6},
        {"thousandths", 3, -0.125, 0.875, 0.005, 0.33333, 0.0625, -0.125, 0.875, 0.005, 0.333, 0.063},
        {"whole tens", -1, -47, 263, 3, 158, 61, -40, 260, 10, 150, 60},
    };
    for (int family = 0; family < 3; ++family)
        for (const bool digitsLast : {false, true})
            for (const auto& r : rows) {
                SCOPED_TRACE(testing::Message()
                             << r.name << ", family " << family << (digitsLast ? ", Digits last" : ", Digits first"));
                QWidget parent;
                // The control is a child of parent, so it goes with parent at the end of each
                // pass.
                widgets::TSpinValueCore* control = MakeValueControl(family, parent);
                if (!digitsLast)
                    control->SetDigits(r.digits);
                control->SetMin(r.min);
                control->SetMax(r.max);
                control->SetIncrement(r.increment);
                control->SetValue(r.value);
                control->SetDefaultValue(r.def);
                if (digitsLast)
                    control->SetDigits(r.digits);
                EXPECT_DOUBLE_EQ(control->Min(), r.heldMin);
                EXPECT_DOUBLE_EQ(control->Max(), r.heldMax);
                EXPECT_DOUBLE_EQ(control->Increment(), r.heldIncrement);
                EXPECT_DOUBLE_EQ(control->Value(), r.heldValue);
                EXPECT_DOUBLE_EQ(control->DefaultValue(), r.heldDefault);
                // The accessible description must match FormatValue of the held value at the same
                // Digits.
                EXPECT_EQ(control->accessibleDescription().toStdString(),
                          widgets::value::FormatValue(r.heldValue, r.digits));
            }
}

// Digits set after the bounds notifies a change of Min, Max or Value as their setters do, and, as Min and
// Max never move Value, a value the program left outside a narrowed range stays outside when Digits changes.
TEST(GSpin, DigitsAfterTheBoundsNotifiesTheirChangeAndMovesNoValueIntoTheRange) {
    // At Digits 0, Min 0.01 is held as 0. Digits 2 then restores 0.01 from what was given and
    // raises one change. Digits 3 changes no held value, so it raises none.
    TGSpinEdit spin;
    support::EventRecorder events;
    spin.OnChange = events.Hook("change");
    spin.SetMin(0.01);
    spin.SetMax(5);
    EXPECT_DOUBLE_EQ(spin.Min(), 0);
    events.Clear();
    spin.SetDigits(2);
    EXPECT_DOUBLE_EQ(spin.Min(), 0.01);
    EXPECT_EQ(events.Count("change"), 1);
    events.Clear();
    spin.SetDigits(3); // nothing given changes with a third decimal
    EXPECT_EQ(events.Count("change"), 0);

    // With Value 4 and Max 3.5, Digits 1 keeps Max at 3.5 and leaves Value at 4, outside the
    // range. A value of -3 clamps to Min, which reads 0.0 at Digits 1 and becomes 0.01 at Digits
    // 2.
    spin.SetValue(4);
    spin.SetMax(3.5);
    spin.SetDigits(1);
    EXPECT_DOUBLE_EQ(spin.Max(), 3.5);
    EXPECT_DOUBLE_EQ(spin.Value(), 4);
    // Typed below the bound given before Digits, a value lands on it.
    spin.SetValue(-3);
    EXPECT_DOUBLE_EQ(spin.Value(), 0.0);
    spin.SetDigits(2);
    EXPECT_DOUBLE_EQ(spin.Value(), 0.01);
}

// The in-place editor open over a control of the light family or of the painted ones, if any.
widgets::TExpandedEdit* OpenValueEditor(bool light) {
    return light ? widgets::TCustomLightSpin::OpenEditor() : TGCustomSpin::OpenEditor();
}

// Clicks into a control's value box, which opens its in-place editor.
void ClickIntoValueBox(widgets::TSpinValueCore& control) {
    const ui::TRect box = control.ValueBoxRect();
    Click(control, QPoint(box.Left + 4, box.Top + box.Height() / 2));
}

// Only a box the user typed into is applied on leaving. A box clicked into and left as it opened (by the focus
// going, or by a press on a control of the family) raises nothing and changes nothing; one whose text the
// user changed, even back to what it showed, is applied and reported as typed. All three families.
TEST(GSpinEditor, LeavingAnEditorLeftAsItOpenedRaisesNothing) {
    // Each row opens the editor, optionally types keys, then leaves by focus-out or by a press on
    // another control of the same family. It expects user clicks only where keys were typed, and
    // no change event from the leaving itself.
    enum class Leave { Focus, PressOnControl };
    const struct {
        const char* name;
        int family;                // 0 painted slider, 1 painted spin edit, 2 light slider
        std::vector<Qt::Key> keys; // typed into the open editor
        Leave leave;
        int userClicks;
    } rows[] = {
        {"painted slider, untouched, focus", 0, {}, Leave::Focus, 0},
        {"painted spin edit, untouched, focus", 1, {}, Leave::Focus, 0},
        {"light slider, untouched, focus", 2, {}, Leave::Focus, 0},
        {"painted spin edit, untouched, press", 1, {}, Leave::PressOnControl, 0},
        {"light slider, untouched, press", 2, {}, Leave::PressOnControl, 0},
        {"painted spin edit, the same count typed again", 1, {Qt::Key_Backspace, Qt::Key_5}, Leave::Focus, 1},
        {"light slider, the same value typed again", 2, {Qt::Key_Backspace, Qt::Key_5}, Leave::Focus, 1},
        {"painted spin edit, another count", 1, {Qt::Key_7}, Leave::Focus, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget parent;
        parent.resize(260, 60);
        widgets::TSpinValueCore* control = MakeValueControl(r.family, parent);
        // A second control of the same family to press on.
        widgets::TSpinValueCore* other = r.family == 2
                                             ? static_cast<widgets::TSpinValueCore*>(new widgets::TAdobeSlider(&parent))
                                             : new TGSpinEdit(&parent);
        control->move(10, 10);
        other->move(10, 35);
        control->SetValue(5);
        support::EventRecorder events;
        control->OnUserClick = events.Hook("user");
        control->OnChange = events.Hook("change");
        parent.show();
        control->Layout();
        other->Layout();
        const auto openEditor = [&] { return OpenValueEditor(r.family == 2); };
        ClickIntoValueBox(*control);
        widgets::TExpandedEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        for (const Qt::Key key : r.keys)
            QTest::keyClick(editor, key);
        // Clearing here drops what typing raised, so only the events raised by leaving are
        // counted.
        events.Clear();
        if (r.leave == Leave::Focus) {
            QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
            QCoreApplication::sendEvent(editor, &focusOut);
        } else {
            const ui::TRect otherBox = other->ValueBoxRect();
            Press(*other, QPoint(otherBox.Left + 4, otherBox.Top + otherBox.Height() / 2));
            Release(*other, QPoint(otherBox.Left + 4, otherBox.Top + otherBox.Height() / 2));
        }
        EXPECT_EQ(events.Count("user"), r.userClicks);
        EXPECT_EQ(events.Count("change"), 0);
        // Backspace then 5 types the same 5 back and still counts as a user click; the one-key row
        // types 7.
        EXPECT_EQ(control->Value(), r.keys.size() == 1 ? 7 : 5);
        if (r.leave == Leave::Focus) {
            EXPECT_EQ(openEditor(), nullptr);
        }
        // Both editors are closed, so none survives into the next row.
        widgets::TCustomLightSpin::CloseEditor();
        TGCustomSpin::CloseEditor();
    }
}

// A window that refuses to close, as one does after asking the user.
class StayingDialog : public QDialog {
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// A window closed without OK has put back what it had at opening before it hides: the text still being typed
// is not applied over that, in either family. A close the window refuses keeps the edit going, also when the
// focus left for a moment while the window decided.
TEST(GSpinEditor, AnEditorWhoseWindowHidesOrClosesAppliesNothing) {
    enum class Way { Reject, Close, RefusedClose };
    const struct {
        const char* name;
        bool light;
        Way way;
    } rows[] = {
        {"painted, reject", false, Way::Reject},
        {"painted, close", false, Way::Close},
        {"painted, refused close", false, Way::RefusedClose},
        {"light, reject", true, Way::Reject},
        {"light, close", true, Way::Close},
        {"light, refused close", true, Way::RefusedClose},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        StayingDialog staying;
        QDialog plain;
        // The refusing dialog is used only for the refused-close row.
        QDialog& window = r.way == Way::RefusedClose ? staying : plain;
        window.resize(300, 80);
        widgets::TSpinValueCore* control =
            r.light ? static_cast<widgets::TSpinValueCore*>(new widgets::TAdobeSlider(&window))
                    : new TGHSlider(&window);
        control->move(10, 10);
        control->SetValue(5);
        support::EventRecorder events;
        control->OnUserClick = events.Hook("user");
        window.show();
        QApplication::setActiveWindow(&window);
        control->Layout();
        ClickIntoValueBox(*control);
        const auto openEditor = [&] { return OpenValueEditor(r.light); };
        widgets::TExpandedEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("30"));
        // Reject and Close hide the window with nothing applied and no user click. For the refused
        // close, a focus-out with ActiveWindowFocusReason keeps the editor open. After events are
        // processed, a Tab focus-out applies 30 as one user click.
        switch (r.way) {
        case Way::Reject:
            window.reject();
            break;
        case Way::Close:
            window.close();
            break;
        case Way::RefusedClose: {
            window.close();
            QFocusEvent toQuestion(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(editor, &toQuestion);
            ASSERT_EQ(openEditor(), editor);
            QCoreApplication::processEvents();
            // The window stayed: leaving the box now applies what it shows.
            QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(editor, &tab);
            break;
        }
        }
        EXPECT_EQ(openEditor(), nullptr);
        EXPECT_EQ(events.Count("user"), r.way == Way::RefusedClose ? 1 : 0);
    }
}

// A click on the value box opens its editor with the value shown wholly selected: what the user types then
// replaces it, in both families, instead of being added to the old digits.
TEST(GSpinEditor, TypingAfterAClickReplacesTheValueShown) {
    const struct {
        const char* name;
        int family; // 0 painted slider, 1 painted spin edit, 2 light slider
        int digits;
        double shown;
        QString typed;
        double value;
    } rows[] = {
        {"painted slider", 0, 0, 100, QStringLiteral("50"), 50},
        {"painted spin edit", 1, 0, 100, QStringLiteral("50"), 50},
        {"light slider", 2, 0, 100, QStringLiteral("50"), 50},
        {"painted, decimals", 1, 2, 12.5, QStringLiteral("3"), 3},
        {"light, decimals", 2, 2, 12.5, QStringLiteral("3"), 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget parent;
        parent.resize(260, 60);
        widgets::TSpinValueCore* control = MakeValueControl(r.family, parent);
        control->move(10, 10);
        control->SetDigits(r.digits);
        control->SetMax(1000);
        control->SetValue(r.shown);
        support::EventRecorder events;
        control->OnUserClick = events.Hook("user");
        parent.show();
        control->Layout();
        const auto openEditor = [&] { return OpenValueEditor(r.family == 2); };
        ClickIntoValueBox(*control);
        widgets::TExpandedEdit* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        // The value shown opens wholly selected, so the typed text replaces it and the editor
        // shows exactly what was typed.
        QTest::keyClicks(editor, r.typed);
        EXPECT_EQ(editor->text(), r.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_EQ(openEditor(), nullptr);
        EXPECT_DOUBLE_EQ(control->Value(), r.value);
        EXPECT_EQ(events.Count("user"), 1);
    }
}

// editor->end(false) puts the cursor after the text. A letter is refused with a beep and the text
// stays "5". Up adds Increment 4 without snapping, giving 9 and one user click, and the editor
// stays open. A further Up would reach 13, past Max 10, so it beeps instead.
TEST(GSpinEditor, RejectsOtherKeysWithABeepAndStepsWithTheArrowKeys) {
    SliderFixture f;
    f.slider->SetMax(10);
    f.slider->SetIncrement(4);
    f.slider->SetValue(5);
    Click(*f.slider, f.ValuePoint());
    widgets::TExpandedEdit* editor = TGCustomSpin::OpenEditor();
    ASSERT_NE(editor, nullptr);
    editor->end(false);
    const int beeps = support::Messages().Beeps();
    QTest::keyClick(editor, Qt::Key_A);
    EXPECT_EQ(editor->text(), QStringLiteral("5"));
    EXPECT_EQ(support::Messages().Beeps(), beeps + 1);

    f.events.Clear();
    QTest::keyClick(editor, Qt::Key_Up); // not snapped
    EXPECT_DOUBLE_EQ(f.slider->Value(), 9);
    EXPECT_EQ(editor->text(), QStringLiteral("9"));
    EXPECT_EQ(f.events.Count("user"), 1);
    EXPECT_EQ(TGCustomSpin::OpenEditor(), editor);
    QTest::keyClick(editor, Qt::Key_Up); // 13 would pass Max
    EXPECT_DOUBLE_EQ(f.slider->Value(), 9);
    EXPECT_EQ(support::Messages().Beeps(), beeps + 2);

    // Emptying the text beeps and keeps the value.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_DOUBLE_EQ(f.slider->Value(), 9);
    EXPECT_EQ(support::Messages().Beeps(), beeps + 3);

    // A press on the control closes the editor.
    Click(*f.slider, f.slider->TrackRect().Left + 14 > 0 ? QPoint(f.slider->TrackRect().Left + 14, 4) : QPoint());
    EXPECT_EQ(TGCustomSpin::OpenEditor(), nullptr);
}

// OnMouseDown runs before the control acts. A right click on the arrows logs "down right" before
// the default 7 is restored and the user click is raised. On the value box, the handler sees no
// editor yet, and the editor opens afterwards.
TEST(GSpinEdit, TheWindowsMouseDownRunsFirst) {
    QWidget parent;
    auto* spin = new TGSpinEdit(&parent);
    spin->SetEnableDefault(true);
    spin->SetDefaultValue(7);
    support::EventRecorder events;
    spin->OnMouseDown = [&](QWidget* sender, QMouseEvent* event) {
        EXPECT_EQ(sender, spin);
        events.log.push_back(event->button() == Qt::RightButton ? "down right" : "down left");
    };
    spin->OnUserClick = events.Hook("user");
    parent.show();
    spin->Layout();
    const ui::TRect arrows = spin->ArrowsRect();
    Click(*spin, QPoint(arrows.Left + 6, arrows.Top + 2), Qt::RightButton);
    EXPECT_DOUBLE_EQ(spin->Value(), 7);
    EXPECT_EQ(events.log, (std::vector<std::string>{"down right", "user"}));
    // The window's handler runs before the value box opens its editor.
    events.Clear();
    spin->OnMouseDown = [&](QWidget*, QMouseEvent*) {
        events.log.push_back(TGCustomSpin::OpenEditor() ? "down with editor" : "down");
    };
    const ui::TRect box = spin->ValueBoxRect();
    Click(*spin, QPoint(box.Left + 3, box.Top + 3));
    EXPECT_NE(TGCustomSpin::OpenEditor(), nullptr);
    EXPECT_EQ(events.log, (std::vector<std::string>{"down"}));
    TGCustomSpin::CloseEditor();
}

// Without a knob, a click on the up arrow takes the value from 0 to 1. A right press while the
// left button is still held does not restore the default; a plain right click then restores 3. A
// click on the value box opens the editor.
TEST(GSpinEdit, ArrowsAndEditorWorkWithoutAKnob) {
    support::ScopedFakeClock clock;
    QWidget parent;
    auto* spin = new TGSpinEdit(&parent);
    spin->SetCaption(QStringLiteral("Points"));
    spin->SetEnableDefault(true);
    spin->SetDefaultValue(3);
    parent.show();
    spin->Layout();
    const ui::TRect arrows = spin->ArrowsRect();
    Click(*spin, QPoint(arrows.Left + 6, arrows.Top + 2));
    EXPECT_DOUBLE_EQ(spin->Value(), 1);
    // The right-click default waits while the left button is held.
    support::SendMouse(*spin, QEvent::MouseButtonPress, QPoint(arrows.Left + 6, arrows.Top + 2), Qt::RightButton,
                       Qt::LeftButton | Qt::RightButton, {});
    EXPECT_DOUBLE_EQ(spin->Value(), 1);
    Click(*spin, QPoint(arrows.Left + 6, arrows.Top + 2), Qt::RightButton);
    EXPECT_DOUBLE_EQ(spin->Value(), 3);
    const ui::TRect box = spin->ValueBoxRect();
    Click(*spin, QPoint(box.Left + 3, box.Top + 3));
    EXPECT_NE(TGCustomSpin::OpenEditor(), nullptr);
    TGCustomSpin::CloseEditor();
}

} // namespace

namespace {

// Rows cover the empty range 40..40 at width 205, and tracks too narrow for the knob at widths 110
// and 60 (the latter in the Adobe style). A drag from the track's left must leave Value at Min.
// SetValue(250) is stored as given only when the range is empty, and clamps to Max otherwise.
// Grabbing must still produce a picture.
TEST(GSpin, AnEmptyRangeOrATrackNarrowerThanTheKnobDividesByNothing) {
    const struct {
        int width;
        double min, max;
    } rows[] = {{205, 40, 40}, {110, 0, 100}, {60, 0, 100}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.width);
        QWidget parent;
        auto* slider = new TGHSlider(&parent);
        slider->resize(r.width, 16);
        slider->SetMin(r.min);
        slider->SetMax(r.max);
        slider->SetSliderStyle(r.width == 60 ? widgets::TSliderStyle::ssAdobe : widgets::TSliderStyle::ssDefault);
        parent.show();
        slider->Layout();
        const ui::TRect track = slider->TrackRect();
        Press(*slider, QPoint(track.Left + 1, track.Top + 2));
        Move(*slider, QPoint(track.Left + 30, track.Top + 2));
        Release(*slider, QPoint(track.Left + 30, track.Top + 2));
        EXPECT_DOUBLE_EQ(slider->Value(), r.min);
        slider->SetValue(250); // an empty range stores any value
        EXPECT_DOUBLE_EQ(slider->Value(), r.min == r.max ? 250 : r.max);
        EXPECT_FALSE(slider->grab().isNull());
    }
}

} // namespace
