/*
 * Checks the single-value sliders TFHSlider and TFVSlider, and the free function FSliderTicks. The
 * tests cover rounding to Digits with clamping, keyboard steps, the value from the pointer's
 * position on both axes, a disabled slider ignoring the mouse, wheel events left unaccepted, tick
 * offsets by number and by step, and ticks painted in the marks colour. Painting goes through
 * PaintTo into a QImage, which also updates KnobRect, so knob geometry and pixels can be read
 * without grabbing the window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "tests/widgets/ControlInput.h"
#include "widgets/FSliderRT.h"

namespace {

using support::Move;
using support::Press;
using support::Release;
using widgets::TFHSlider;
using widgets::TFVSlider;

// A slider starts at 0, so each row counts one change except -4, which clamps to the 0 already
// held. Digits -1 rounds to tens (26 becomes 30), 1 to tenths (0.26 becomes 0.3), and 150 clamps
// to 100.
TEST(FSlider, ValueIsRoundedToDigitsAndClamped) {
    const struct {
        int digits;
        double input, stored;
        int changes;
    } rows[] = {
        {0, 150, 100, 1}, {0, 100, 100, 1}, {1, 0.26, 0.3, 1},     {-1, 26, 30, 1},
        {0, 2.5, 2, 1},   {0, -4, 0, 0},    {2, 12.345, 12.35, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.input << " digits " << r.digits);
        TFHSlider s;
        s.SetDigits(r.digits);
        support::EventRecorder events;
        s.OnChange = events.Hook("change");
        s.SetValue(r.input);
        EXPECT_DOUBLE_EQ(s.Value(), r.stored);
        s.SetValue(r.input); // the same again fires nothing
        EXPECT_EQ(events.Count("change"), r.changes);
    }
    // SetIncrement(0) falls back to one unit of the last digit: 0.01 with two decimals and 100
    // with Digits -2.
    TFHSlider s;
    s.SetDigits(2);
    s.SetIncrement(0);
    EXPECT_DOUBLE_EQ(s.Increment(), 0.01);
    s.SetDigits(-2);
    s.SetIncrement(0);
    EXPECT_DOUBLE_EQ(s.Increment(), 100);
}

// Shift steps by one unit of the last digit (0.01) and a plain key by Increment (5). Up acts as
// Right, Down as Left, and End and Home jump to 100 and 0. A step at either end leaves the value
// but still counts a user click, which is why n grows on every row.
TEST(FSlider, KeysStepAndJump) {
    QWidget parent;
    auto* s = new TFHSlider(&parent);
    parent.show();
    s->SetDigits(2);
    s->SetIncrement(5);
    s->SetValue(50);
    support::EventRecorder events;
    s->OnUserClick = events.Hook("user");
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        double value;
    } rows[] = {
        {Qt::Key_Right, Qt::ShiftModifier, 50.01},
        {Qt::Key_Right, {}, 55.01},
        {Qt::Key_Up, {}, 60.01},
        {Qt::Key_Down, Qt::ShiftModifier, 60},
        {Qt::Key_Left, {}, 55},
        {Qt::Key_End, {}, 100},
        {Qt::Key_Up, {}, 100},
        {Qt::Key_Home, {}, 0},
        {Qt::Key_Down, {}, 0},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "key " << r.key);
        QTest::keyClick(s, r.key, r.mods);
        EXPECT_NEAR(s->Value(), r.value, 1e-9);
        EXPECT_EQ(events.Count("user"), ++n);
    }
    // A disabled slider ignores End: the value stays 0 and no user event is added.
    s->setEnabled(false);
    QTest::keyClick(s, Qt::Key_End);
    EXPECT_DOUBLE_EQ(s->Value(), 0);
    EXPECT_EQ(events.Count("user"), n);
}

TEST(FSlider, PointerPositionGivesTheValueBothWays) {
    QWidget parent;
    auto* h = new TFHSlider(&parent);
    auto* v = new TFVSlider(&parent);
    v->move(200, 0);
    parent.resize(300, 200);
    parent.show();
    QApplication::setActiveWindow(&parent);
    support::EventRecorder events;
    h->OnStartScroll = events.Hook("start");
    h->OnEndScroll = events.Hook("end");
    h->OnUserClick = events.Hook("user");
    // The usable track starts at x 6 + half a knob and spans the width less 13 and a whole knob.
    // Offset 0 maps to 0 and offset span maps to 100.
    const int half = h->KnobLSize() / 2;
    const int span = h->width() - 13 - 2 * half;
    const struct {
        int offset;
        double value;
    } rows[] = {{0, 0}, {span, 100}, {span / 2, std::nearbyint(100.0 * (span / 2) / span)}, {-20, 0}, {span + 9, 100}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.offset);
        events.Clear();
        // Each drag is pressed at a third of the span first, so the value checked comes from the
        // move, not the press.
        Press(*h, QPoint(6 + half + span / 3, 10));
        Move(*h, QPoint(6 + half + r.offset, 10));
        Release(*h, QPoint(6 + half + r.offset, 10));
        EXPECT_DOUBLE_EQ(h->Value(), r.value);
        EXPECT_EQ(events.log.front(), "start");
        EXPECT_EQ(events.log.back(), "end");
        EXPECT_EQ(events.Count("user"), 3); // press, move, release
        EXPECT_TRUE(h->hasFocus());

        // And back: the knob's centre stands where the pointer was.
        QImage picture(h->size(), QImage::Format_RGB32);
        // Painting refreshes KnobRect. The knob's centre must sit at the pointer's x for the
        // stored value, with value * span / 100 rounded the same way.
        h->PaintTo(picture);
        const ui::TRect knob = h->KnobRect();
        const int offset = static_cast<int>(std::nearbyint(r.value * span / 100));
        EXPECT_EQ(knob.Left + (knob.Right - knob.Left) / 2, 6 + half + offset);
    }
    // The vertical form grows upwards: near the bottom end is Min, near the top Max.
    Press(*v, QPoint(10, v->height() - 3));
    Release(*v, QPoint(10, v->height() - 3));
    EXPECT_DOUBLE_EQ(v->Value(), 0);
    Press(*v, QPoint(10, 7 + half));
    Release(*v, QPoint(10, 7 + half));
    EXPECT_DOUBLE_EQ(v->Value(), 100);
    Press(*v, QPoint(10, v->height() - 6 - half - (v->height() - 13 - 2 * half) / 4));
    Release(*v, QPoint(10, v->height() - 6 - half - (v->height() - 13 - 2 * half) / 4));
    EXPECT_NEAR(v->Value(), 25, 1);
}

// A disabled slider ignores the press; after painting, its KnobRect is empty.
TEST(FSlider, DisabledIgnoresTheMouseAndShowsNoKnob) {
    QWidget parent;
    auto* s = new TFHSlider(&parent);
    parent.show();
    s->setEnabled(false);
    Press(*s, QPoint(100, 10));
    Release(*s, QPoint(100, 10));
    EXPECT_DOUBLE_EQ(s->Value(), 0);
    QImage picture(s->size(), QImage::Format_RGB32);
    s->PaintTo(picture);
    EXPECT_TRUE(s->KnobRect().IsEmpty());
}

// The wheel event leaves the value at 30 and is not accepted, so it goes on to the parent.
TEST(FSlider, WheelIsLeftToTheParent) {
    TFHSlider s;
    s.SetValue(30);
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&s, &wheel);
    EXPECT_DOUBLE_EQ(s.Value(), 30);
    EXPECT_FALSE(wheel.isAccepted());
}

TEST(FSliderTicks, ByNumberAndByStep) {
    using widgets::TMarksType;
    const struct {
        const char* name;
        TMarksType type;
        double step;
        int digits;
        double min, max;
        int width;
        std::vector<int> ticks;
    } rows[] = {
        {"four parts", TMarksType::mtByNumber, 4, 0, 0, 100, 100, {0, 25, 50, 75, 100}},
        {"none", TMarksType::mtByNumber, 0, 0, 0, 100, 100, {}},
        {"too many: ten", TMarksType::mtByNumber, 80, 0, 0, 100, 100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {"step from the first multiple", TMarksType::mtByStep, 25, 0, -30, 70, 100, {5, 30, 55, 80}},
        {"negative step", TMarksType::mtByStep, -50, 0, 0, 100, 100, {0, 50, 100}},
        {"step widened for a narrow track",
         TMarksType::mtByStep,
         1,
         0,
         0,
         100,
         20,
         {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
        {"empty range", TMarksType::mtByStep, 10, 0, 5, 5, 100, {}},
        {"no track", TMarksType::mtByNumber, 10, 0, 0, 100, 0, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // FSliderTicks returns pixel offsets along the track, not values. In the "step from the
        // first multiple" row, -30..70 maps onto 100 px, and the first multiple of 25 at or above
        // -30 is -25, at offset 5. Then 0, 25 and 50 follow at 30, 55 and 80. A step of 80 parts
        // is cut to ten parts. A step of 1 on a 20-pixel track is widened to ticks 2 px apart.
        EXPECT_EQ(widgets::FSliderTicks(r.type, r.step, r.digits, r.min, r.max, r.width), r.ticks);
    }
}

TEST(FSlider, PaintsTicksInTheMarksColour) {
    TFHSlider s;
    s.resize(150, 35);
    s.SetMarksColor(ui::RGB(255, 0, 0));
    s.SetMarksPlace(widgets::TMarksPlace::mpLeftTop);
    // With no knob, no knob pixel can add to the count of red ones.
    s.SetKnobType(widgets::TKnobType::ktNone);
    QImage picture(s.size(), QImage::Format_RGB32);
    s.PaintTo(picture);
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            red += (picture.pixel(x, y) & 0xFFFFFF) == 0xFF0000u;
    EXPECT_EQ(red, 11 * 4); // eleven ticks of four pixels above the band
}

} // namespace
