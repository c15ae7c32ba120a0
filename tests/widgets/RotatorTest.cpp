/*
 * Drives the rotator widgets with synthetic mouse input from the ControlInput helpers and logs
 * callbacks in an EventRecorder, so each test checks the resulting value together with the count
 * or exact order of OnChange, OnUserClick and drag notifications. TCustomRotator holds an angle
 * normalised to 0..359, TAbsRotator holds an unbounded value that counts turns, and TWheel20 holds
 * one of twenty positions. Widgets that take mouse input get a shown parent so their geometry and
 * Centre are real. AtAngle places points far from the centre, so the angle rounds to the intended
 * whole degree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/widgets/ControlInput.h"
#include "widgets/RotatorRT.h"

namespace {

using support::Click;
using support::Move;
using support::Press;
using support::Release;

// A point far out from a centre at a compass angle (clockwise from up), so that the angle rounds exactly.
QPoint AtAngle(QPoint centre, double degrees, double radius = 1000) {
    // Degrees become radians. x uses sin and y uses -cos because screen y grows downward, which
    // makes 0 degrees straight up and 90 to the right.
    const double a = degrees * 3.14159265358979323846 / 180;
    return centre + QPoint(int(std::lround(radius * std::sin(a))), int(std::lround(-radius * std::cos(a))));
}

// Each of the five SetValue calls fires OnChange, even though none of them comes from the user.
TEST(Rotator, ValueIsNormalisedAndAlwaysNotifies) {
    widgets::TCustomRotator r;
    support::EventRecorder events;
    r.OnChange = events.Hook("change");
    const struct { int in, out; } rows[] = {{-30, 330}, {725, 5}, {360, 0}, {359, 359}, {-720, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        r.SetValue(row.in);
        EXPECT_EQ(r.Value(), row.out);
    }
    EXPECT_EQ(events.Count("change"), 5);
    // A step outside 1..180 falls back to 1, whether it is 0 or 200.
    r.SetValueStep(0);
    EXPECT_EQ(r.ValueStep(), 1);
    r.SetValueStep(200);
    EXPECT_EQ(r.ValueStep(), 1);
}

TEST(Rotator, DragSetsTheSnappedAngleAndWrapsAtTheTop) {
    QWidget parent;
    auto* r = new widgets::TCustomRotator(&parent);
    parent.show();
    support::EventRecorder events;
    r->OnChange = events.Hook("change");
    r->OnUserClick = events.Hook("user");
    r->OnStartDrag = events.Hook("start");
    r->OnEndDrag = events.Hook("end");
    r->SetValueStep(15);
    const QPoint c = r->Centre();
    events.Clear();
    // The press, 3 pixels above the centre, reads 0 degrees and begins the drag.
    Press(*r, c + QPoint(0, -3));
    EXPECT_EQ(r->Value(), 0);
    // The exact order is checked: two change notifications, then the user click, then the drag
    // start.
    EXPECT_EQ(events.log, (std::vector<std::string>{"change", "change", "user", "start"}));
    const struct {
        double degrees;
        int value;
    } rows[] = {{52, 45}, {53, 60}, {90, 90}, {180, 180}, {352, 345}, {353, 0}, {359.7, 0}, {270, 270}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.degrees);
        events.Clear();
        Move(*r, AtAngle(c, row.degrees));
        EXPECT_EQ(r->Value(), row.value);
        // Every drag move fires OnChange twice and OnUserClick once.
        EXPECT_EQ(events.Count("change"), 2);
        EXPECT_EQ(events.Count("user"), 1);
    }
    events.Clear();
    // Release keeps the last dragged value, fires OnEndDrag last and clears Dragging.
    Release(*r, AtAngle(c, 90));
    EXPECT_EQ(r->Value(), 90);
    EXPECT_EQ(events.log.back(), "end");
    EXPECT_FALSE(r->Dragging());
}

// Before SetEnableDefault a right click changes nothing and fires nothing. Afterwards it applies
// DefaultValue, then fires change followed by user.
TEST(Rotator, RightClickRestoresTheDefaultOnlyWhenEnabled) {
    QWidget parent;
    auto* r = new widgets::TCustomRotator(&parent);
    parent.show();
    support::EventRecorder events;
    r->OnChange = events.Hook("change");
    r->OnUserClick = events.Hook("user");
    r->SetDefaultValue(400);
    r->SetValue(10);
    events.Clear();
    Click(*r, r->Centre(), Qt::RightButton);
    EXPECT_EQ(r->Value(), 10);
    EXPECT_TRUE(events.log.empty());
    r->SetEnableDefault(true);
    Click(*r, r->Centre(), Qt::RightButton);
    EXPECT_EQ(r->Value(), 400); // taken as it stands
    EXPECT_EQ(events.log, (std::vector<std::string>{"change", "user"}));
}

TEST(AbsRotator, CountsTurnsAcrossTheTop) {
    QWidget parent;
    auto* r = new widgets::TAbsRotator(&parent);
    parent.show();
    support::EventRecorder events;
    r->OnChange = events.Hook("change");
    r->OnUserClick = events.Hook("user");
    r->SetValue(350);
    EXPECT_TRUE(events.log.empty()); // the program's value fires nothing
    const QPoint c = r->Centre();
    // The press lands just left of up. The moves then sweep clockwise past the top (350 to 370 to
    // 450), come back, and carry on anticlockwise below zero. Each crossing of the top adds or
    // removes 360.
    Press(*r, c + QPoint(-1, -3));
    const struct {
        double degrees;
        int value;
    } rows[] = {{350, 350}, {10, 370},  {90, 450},  {10, 370},   {350, 350}, {270, 270}, {180, 180}, {90, 90},
                {10, 10},   {350, -10}, {270, -90}, {180, -180}, {90, -270}, {10, -350}, {350, -370}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.degrees);
        Move(*r, AtAngle(c, row.degrees));
        EXPECT_EQ(r->Value(), row.value);
    }
    Release(*r, AtAngle(c, 350));
    EXPECT_GE(events.Count("change"), 1);
    // Drag changes from the user fire OnChange and OnUserClick in equal numbers.
    EXPECT_EQ(events.Count("change"), events.Count("user"));
}

// The right edge holds a value box. Pressing its upper part starts a Degrees drag and its lower
// part a Turns drag, and each pixel of movement from the press adds one degree or one turn.
// Traced: 3 pixels up gives 3. In Turns mode, 2 up gives 3 + 2 x 360 = 723, and 3 below the press
// gives 3 - 3 x 360 = -1077.
TEST(AbsRotator, ValueBoxHalvesDragDegreesAndTurns) {
    QWidget parent;
    auto* r = new widgets::TAbsRotator(&parent);
    parent.show();
    support::EventRecorder events;
    r->OnUserClick = events.Hook("user");
    r->OnChange = events.Hook("change");
    const int x = r->width() - 5;
    Press(*r, QPoint(x, 5));
    EXPECT_EQ(r->ValueBoxDrag(), widgets::TAbsRotator::BoxDrag::Degrees);
    Move(*r, QPoint(x, 2));
    EXPECT_EQ(r->Value(), 3);
    Release(*r, QPoint(x, 2));
    Press(*r, QPoint(x, r->height() - 5));
    EXPECT_EQ(r->ValueBoxDrag(), widgets::TAbsRotator::BoxDrag::Turns);
    Move(*r, QPoint(x, r->height() - 7));
    EXPECT_EQ(r->Value(), 723);
    Move(*r, QPoint(x, r->height() - 2));
    EXPECT_EQ(r->Value(), -1077);
    Release(*r, QPoint(x, 0));
    EXPECT_EQ(r->ValueBoxDrag(), widgets::TAbsRotator::BoxDrag::None);
    // Box drags report only through OnUserClick, once per move, and never through OnChange.
    EXPECT_EQ(events.Count("user"), 3);
    EXPECT_EQ(events.Count("change"), 0);
}

TEST(Wheel20, PicksEachOfTwentyPositions) {
    QWidget parent;
    auto* w = new widgets::TWheel20(&parent);
    parent.show();
    support::EventRecorder events;
    w->OnChange = events.Hook("change");
    w->OnUserClick = events.Hook("user");
    // The wheel starts inactive, and each left click makes it active again.
    w->SetActive(false);
    for (int p = 0; p < 20; ++p) {
        SCOPED_TRACE(p);
        events.Clear();
        const QPoint at = AtAngle(QPoint(50, 50), 18 * p + 9, 30);
        Click(*w, at);
        EXPECT_EQ(w->Value(), p);
        EXPECT_TRUE(w->Active());
        // Position 0 is already the value, so that click activates the wheel without firing
        // anything.
        EXPECT_EQ(events.Count("change"), p == 0 ? 0 : 1); // only a change of position notifies
        EXPECT_EQ(events.Count("user"), p == 0 ? 0 : 1);
    }
    // 100 degrees from up is position 5: the number 6 lights up.
    Click(*w, AtAngle(QPoint(50, 50), 100, 30));
    EXPECT_EQ(w->Value(), 5);
    // A right click, here in sector 0, leaves the position at 5.
    Click(*w, AtAngle(QPoint(50, 50), 5, 30), Qt::RightButton);
    EXPECT_EQ(w->Value(), 5);
}

TEST(Wheel20, KeepsItsSizeAndRange) {
    widgets::TWheel20 w;
    // An out-of-range position resets to 0 rather than clamping to 19.
    w.SetValue(25);
    EXPECT_EQ(w.Value(), 0);
    w.SetValue(19);
    EXPECT_EQ(w.Value(), 19);
    // The wheel keeps a fixed 100 x 100 size whatever resize asks for.
    w.resize(300, 40);
    EXPECT_EQ(w.size(), QSize(100, 100));
    // The lit number is painted in ValueColor, the dot too.
    w.SetValue(0);
    QImage picture;
    w.PaintTo(picture);
    // The dot sits 25 pixels out in the middle of sector 0. Masking with 0xFFFFFF drops the alpha
    // byte of the QRgb pixel.
    const double c = 9 * 3.14159265358979323846 / 180;
    const QPoint dot(50 + int(std::lround(25 * std::sin(c))), 50 - int(std::lround(25 * std::cos(c))));
    EXPECT_EQ(picture.pixel(dot) & 0xFFFFFF, 0xFF0000u);
    w.SetActive(false);
    w.PaintTo(picture);
    EXPECT_EQ(picture.pixel(dot) & 0xFFFFFF, 0xC0C0C0u);
}

} // namespace
