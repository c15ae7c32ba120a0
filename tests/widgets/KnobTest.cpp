/*
 * Tests drive a rotary knob, a two-axis pad and a CMY colour picker through synthetic mouse,
 * window and close events, then check their positions, their change events and the fake UI
 * services. The fake services record the screen cursor shape and every pointer warp, and can be
 * told warping is unavailable. While a drag is held the cursor is hidden and the pointer is warped
 * back to the press point after each move, so every move counts from that point. Each fixture
 * parents its widget to a shown QWidget, which deletes it, and hooks its OnChange into an
 * EventRecorder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <cmath>
#include <memory>

#include "platform/ui/CursorRT.h"
#include "tests/support/FakeUiServices.h"
#include "tests/widgets/ControlInput.h"
#include "widgets/KnobRT.h"

namespace {

using support::Click;
using support::Move;
using support::Press;
using support::Release;

// The knob is created with new and owned by parent, so it is deleted with the fixture; services is
// declared first and so outlives both widgets.
struct KnobFixture {
    support::ScopedFakeUiServices services;
    QWidget parent;
    widgets::TKnobL* knob;
    support::EventRecorder events;

    KnobFixture() {
        knob = new widgets::TKnobL(&parent);
        knob->OnChange = events.Hook("change");
        parent.show();
    }
};

// With a 0..255 range over 75 pixels, each pixel is worth 3.4 steps.
TEST(KnobL, DragUpSeventyFivePixelsCoversTheRangeWithThePointerHeld) {
    KnobFixture f;
    const QPoint press(21, 30);
    Press(*f.knob, press);
    EXPECT_EQ(f.services->ScreenCursor(), ui::crNone);
    const struct {
        int dy; // from the press point, where the pointer is put back after every move
        int position;
    } rows[] = {{-10, 34}, {-65, 255}, {-10, 255}, {10, 255}, {20, 187}, {0, 187}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dy);
        const size_t warps = f.services->Warps().size();
        Move(*f.knob, press + QPoint(0, r.dy));
        EXPECT_EQ(f.knob->Position(), r.position);
        // A move back onto the press point needs no warp, so none is expected for the zero row.
        if (r.dy != 0) {
            ASSERT_EQ(f.services->Warps().size(), warps + 1);
            EXPECT_EQ(f.services->Warps().back(), f.knob->mapToGlobal(press));
        }
    }
    // Past the end the drag still counts: the knob waits at 255 until the pointer has come back 10 pixels.
    EXPECT_EQ(f.events.Count("change"), 5); // every move away from the press point, changed or not
    Release(*f.knob, press);
    EXPECT_EQ(f.services->ScreenCursor(), ui::crDefault);
    EXPECT_FALSE(f.knob->Dragging());
}

TEST(KnobL, WithoutPointerWarpTheDragCountsFromTheLastMove) {
    KnobFixture f;
    f.services->SetCanWarp(false);
    const QPoint press(21, 30);
    Press(*f.knob, press);
    for (int dy = -5; dy >= -30; dy -= 5)
        Move(*f.knob, press + QPoint(0, dy));
    // Six moves of 5 pixels, each counted from the one before, add up to 30 pixels, and 30 × 3.4 =
    // 102.
    EXPECT_EQ(f.knob->Position(), static_cast<int>(std::nearbyint(30 * 255.0 / 75)));
    Release(*f.knob, press + QPoint(0, -30));
}

// Each case uses a fresh fixture. The press alone never moves the knob, so it is still at 0 after
// the drag is lost.
TEST(KnobL, ALostReleaseEndsTheDragAndRestoresTheCursor) {
    const QEvent::Type losses[] = {QEvent::WindowDeactivate, QEvent::MouseMove};
    for (QEvent::Type loss : losses) {
        SCOPED_TRACE(loss);
        KnobFixture f;
        Press(*f.knob, QPoint(21, 30));
        EXPECT_TRUE(f.knob->Dragging());
        if (loss == QEvent::MouseMove) {
            Move(*f.knob, QPoint(21, 10), Qt::NoButton); // the button came up elsewhere
        } else {
            QEvent deactivate(loss);
            QCoreApplication::sendEvent(f.knob, &deactivate);
        }
        EXPECT_FALSE(f.knob->Dragging());
        EXPECT_EQ(f.services->ScreenCursor(), ui::crDefault);
        EXPECT_EQ(f.knob->Position(), 0);
    }
}

// A default-constructed knob with no parent is enough here, because the setters need no shown
// window or pointer.
TEST(KnobL, RangeSettersKeepMinBelowMax) {
    widgets::TKnobL knob;
    knob.SetPosition(300);
    EXPECT_EQ(knob.Position(), 255);
    // A new minimum that is not below the maximum is refused, and a new maximum not above the
    // minimum is refused too.
    knob.SetMin(255);
    EXPECT_EQ(knob.Min(), 0);
    knob.SetMax(-1);
    EXPECT_EQ(knob.Max(), 255);
    // Lowering the maximum pulls the position down into the new range. It also rescales the knob
    // so the whole range still spans 75 pixels.
    knob.SetMax(100);
    EXPECT_EQ(knob.Position(), 100);
    EXPECT_DOUBLE_EQ(knob.Sensitivity(), 100 / 75.0);
    knob.SetMin(50);
    knob.SetPosition(0);
    EXPECT_EQ(knob.Position(), 50);
}

struct PadFixture {
    support::ScopedFakeUiServices services;
    QWidget parent;
    widgets::TFieldXY* pad;
    support::EventRecorder events;

    PadFixture() {
        parent.resize(400, 400);
        pad = new widgets::TFieldXY(&parent);
        pad->move(20, 30);
        pad->OnChange = events.Hook("change");
        parent.show();
    }
};

// In 16-bit mode with a step of 16, each pixel of drag moves an axis by 16. The press puts X and Y
// at (pixel - 10) × 256 and fires one change.
TEST(FieldXY, DragMovesByDeltaPerPixelAndShiftOrCtrlHoldAnAxis) {
    PadFixture f;
    f.pad->SetM16bit(true);
    f.pad->SetDelta(16);
    const QPoint press(110, 110);
    Press(*f.pad, press);
    EXPECT_EQ(f.pad->X(), 100 * 256);
    EXPECT_EQ(f.pad->Y(), 100 * 256);
    EXPECT_EQ(f.events.Count("change"), 1);
    const struct {
        int dx, dy;
        Qt::KeyboardModifiers mods;
        int x, y;
    } rows[] = {
        {3, 0, {}, 25648, 25600},
        {0, 2, Qt::ShiftModifier, 25648, 25632},                       // Shift holds X
        {5, 5, Qt::ControlModifier, 25728, 25632},                     // Ctrl holds Y
        {1, 1, Qt::ShiftModifier | Qt::ControlModifier, 25744, 25648}, // both: neither
        {-2000, 0, {}, 0, 25648},
    };
    // Every dx and dy is measured from the press point, because the pointer is warped back there.
    // Row one adds 3 × 16 to X, giving 25648. The Ctrl row adds 5 × 16 = 80 to X only, and the
    // -2000 row drives X to 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dx << "," << r.dy);
        Move(*f.pad, press + QPoint(r.dx, r.dy), Qt::LeftButton, r.mods);
        EXPECT_EQ(f.pad->X(), r.x);
        EXPECT_EQ(f.pad->Y(), r.y);
        EXPECT_EQ(f.services->Warps().back(), f.pad->mapToGlobal(press));
    }
    EXPECT_EQ(f.pad->PositionX(), 0);
    EXPECT_EQ(f.pad->PositionY(), 100); // the coarse byte moves only every 256
    EXPECT_EQ(f.services->ScreenCursor(), ui::crNone);
    // On release the pointer lands at (X >> 8) + 10 and (Y >> 8) + 10, which is (10, 110) here.
    Release(*f.pad, press);
    // The pointer comes back over the puck.
    EXPECT_EQ(f.services->Warps().back(), f.pad->mapToGlobal(QPoint((0 >> 8) + 10, (25648 >> 8) + 10)));
    EXPECT_EQ(f.services->ScreenCursor(), ui::crDefault);
}

TEST(FieldXY, WithoutPointerWarpTheDragCountsFromTheLastMove) {
    PadFixture f;
    f.services->SetCanWarp(false);
    Press(*f.pad, QPoint(110, 110));
    Move(*f.pad, QPoint(111, 110));
    Move(*f.pad, QPoint(113, 110));
    // Both moves count from the last pointer position, so 1 + 2 = 3 pixels at the default step of
    // 256 give 100 × 256 + 768.
    EXPECT_EQ(f.pad->X(), 103 * 256);
    Release(*f.pad, QPoint(113, 110));
}

// Each 16-bit value splits into a coarse high byte, read through PositionX and PositionY, and a
// fine low byte.
TEST(FieldXY, BytesStepAndSixteenBitOffClearsTheFineBytes) {
    PadFixture f;
    f.pad->SetM16bit(true);
    // Setting both values together fires no change event.
    f.pad->SetFine(0x1234, 0xABCD);
    EXPECT_EQ(f.events.Count("change"), 0);
    EXPECT_EQ(f.pad->PositionX(), 0x12);
    EXPECT_EQ(f.pad->FineY(), 0xCD);
    // Values above a byte are clamped to 255, and this fires one change. Setting the same 255
    // again fires nothing.
    f.pad->SetFineX(300);
    EXPECT_EQ(f.pad->FineX(), 255);
    EXPECT_EQ(f.events.Count("change"), 1);
    f.pad->SetFineX(255);
    EXPECT_EQ(f.events.Count("change"), 1);
    f.pad->SetDelta(2);
    // Leaving 16-bit mode zeroes the fine bytes, so 0x12FF becomes 0x1200, and it resets the step
    // to 256.
    f.pad->SetM16bit(false);
    EXPECT_EQ(f.pad->X(), 0x1200);
    EXPECT_EQ(f.pad->Y(), 0xAB00);
    EXPECT_EQ(f.pad->Delta(), 256);
    // In these cases the step rounds up to a power of two and stops at 256, while 0 gives 256.
    const struct { int in, out; } deltas[] = {{3, 4}, {200, 256}, {0, 256}, {1, 1}, {100, 128}};
    for (const auto& d : deltas) {
        f.pad->SetDelta(d.in);
        EXPECT_EQ(f.pad->Delta(), d.out);
    }
}

TEST(FieldXY, StripPicksTheDragStep) {
    PadFixture f;
    f.pad->SetM16bit(true);
    // The click hits the fifth cell of a strip of 26-pixel cells starting at x = 3, which selects
    // a step of 16. The cell at index 8 of the 13-pixel half-size strip gives 256.
    Click(*f.pad, QPoint(3 + 4 * 26 + 5, 280));
    EXPECT_EQ(f.pad->Delta(), 16);
    f.pad->SetTwoSize(true);
    Click(*f.pad, QPoint(3 + 8 * 13 + 2, 142));
    EXPECT_EQ(f.pad->Delta(), 256);
    EXPECT_FALSE(f.pad->Dragging());
}

// At half size the pad is 138 × 150, half of its full 276 × 288.
TEST(FieldXY, HalfSizePadPopsOutAndDocksBackWhenItsWindowCloses) {
    PadFixture f;
    f.pad->SetTwoSize(true);
    EXPECT_EQ(f.pad->size(), QSize(138, 150));
    // At half size each pixel counts double before the 10 is taken off: (120 - 10) × 256.
    Press(*f.pad, QPoint(60, 60)); // half size: twice the pixels
    EXPECT_EQ(f.pad->X(), (2 * 60 - 10) * 256);
    Release(*f.pad, QPoint(60, 60));

    Click(*f.pad, QPoint(20, 20), Qt::RightButton);
    QWidget* window = f.pad->FloatingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(f.pad->parentWidget(), window);
    EXPECT_EQ(f.pad->size(), QSize(276, 288));
    // The floating window is 11 pixels shorter than the pad it holds.
    EXPECT_EQ(window->size(), QSize(276, 288 - 11));
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_EQ(window->parentWidget(), nullptr); // the application's, not minimised with the pad's window

    // Closing the window docks the pad back in its old parent and place, still at half size.
    window->close();
    EXPECT_EQ(f.pad->FloatingWindow(), nullptr);
    EXPECT_EQ(f.pad->parentWidget(), &f.parent);
    EXPECT_EQ(f.pad->pos(), QPoint(20, 30));
    EXPECT_TRUE(f.pad->TwoSize());

    // A right click on the floating pad docks it too; a full-size docked pad stays.
    Click(*f.pad, QPoint(20, 20), Qt::RightButton);
    ASSERT_NE(f.pad->FloatingWindow(), nullptr);
    Click(*f.pad, QPoint(20, 20), Qt::RightButton);
    EXPECT_EQ(f.pad->FloatingWindow(), nullptr);
    f.pad->SetTwoSize(false);
    Click(*f.pad, QPoint(20, 20), Qt::RightButton);
    EXPECT_EQ(f.pad->FloatingWindow(), nullptr);
    // This runs any deletions still pending via deleteLater before the fixture's widgets are
    // destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(FieldXY, APoppedOutPadGoesWithItsWindow) {
    support::ScopedFakeUiServices services;
    auto home = std::make_unique<QWidget>();
    QPointer<widgets::TFieldXY> pad = new widgets::TFieldXY(home.get());
    pad->SetTwoSize(true);
    home->show();
    Click(*pad, QPoint(20, 20), Qt::RightButton);
    QPointer<QWidget> window = pad->FloatingWindow();
    ASSERT_NE(window, nullptr);
    // Closing the floating window must not quit the application.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    // Destroying the home widget takes the floating window and the pad with it. Both QPointers
    // become null.
    home.reset();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(pad.isNull());
}

TEST(FieldXY, ALostReleaseEndsTheDrag) {
    PadFixture f;
    Press(*f.pad, QPoint(110, 110));
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(f.pad, &deactivate);
    EXPECT_FALSE(f.pad->Dragging());
    EXPECT_EQ(f.services->ScreenCursor(), ui::crDefault);
}

// The values are ink amounts, so red is no cyan and full magenta and yellow.
TEST(CMY, StartsRedAndTheRightButtonMakesWhite) {
    QWidget parent;
    auto* m = new widgets::TCMY(&parent);
    parent.show();
    support::EventRecorder events;
    m->OnChange = events.Hook("change");
    EXPECT_EQ(m->Cyan(), 0);
    EXPECT_EQ(m->Magenta(), 255);
    EXPECT_EQ(m->Yellow(), 255);
    m->SetCyan(255);
    // The setter itself fires no change event.
    EXPECT_EQ(m->Hsv().v, 0); // red without its red is black
    EXPECT_EQ(events.Count("change"), 0);
    Click(*m, QPoint(20, 20), Qt::RightButton);
    EXPECT_EQ(m->Cyan(), 0);
    EXPECT_EQ(m->Magenta(), 0);
    EXPECT_EQ(m->Yellow(), 0);
    EXPECT_EQ(events.Count("change"), 1);
}

TEST(CMY, DiscAndBarPaintAndPickTheColours) {
    QWidget parent;
    auto* m = new widgets::TCMY(&parent);
    parent.show();
    const int r = m->Radius();
    const QPoint centre(r + 2, r + 2);
    // Going from the centre outwards, saturation grows over r - 1 pixels. A point r - 2 pixels out
    // therefore keeps 255 / (r - 1) of the other two channels, rounded.
    const int edge = static_cast<int>(std::nearbyint(255.0 / (r - 1)));
    const struct {
        const char* name;
        QPoint at;
        unsigned rgb;
    } rows[] = {
        {"centre: white", centre, 0xFFFFFF},
        {"left: red", centre + QPoint(-(r - 2), 0), 0xFF0000u | unsigned(edge << 8) | unsigned(edge)},
        {"right: cyan", centre + QPoint(r - 2, 0), unsigned(edge << 16) | 0x00FFFFu},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(support::PixelAt(*m, row.at), row.rgb);
        // A press there picks that colour (at full brightness).
        Click(*m, row.at);
        // The picked inks are the complement of the pixel's channels, because a press picks at
        // full brightness.
        EXPECT_EQ(255 - m->Cyan(), int(row.rgb >> 16));
        EXPECT_EQ(255 - m->Magenta(), int((row.rgb >> 8) & 0xFF));
        EXPECT_EQ(255 - m->Yellow(), int(row.rgb & 0xFF));
    }
    // The bar: a press half way down halves the brightness; its top row shows the full colour.
    const int barX = m->DiscSize() + 10;
    Click(*m, QPoint(barX, 4 + m->BarHeight() / 2));
    // The bar's top row shows the last colour picked on the disc, which is cyan, and its bottom
    // row is black.
    EXPECT_NEAR(m->Hsv().v, 0.5, 1.0 / m->BarHeight());
    EXPECT_EQ(support::PixelAt(*m, QPoint(barX, 4)), unsigned(edge << 16) | 0x00FFFFu);
    EXPECT_EQ(support::PixelAt(*m, QPoint(barX, 4 + m->BarHeight() - 1)), 0x000000u);
}

TEST(CMY, PositionsBeyondAByteNeverHit) {
    QWidget parent;
    auto* m = new widgets::TCMY(&parent);
    m->resize(400, 300);
    parent.show();
    const double v = m->Hsv().v;
    // A click at x = 300 lies past the 255 pixels the picker maps. It changes neither value nor
    // hue.
    Click(*m, QPoint(300, 100)); // right of the bar, beyond 255
    EXPECT_EQ(m->Hsv().v, v);
    EXPECT_EQ(m->Hsv().h, 0);
    // Shrinking the widget below its limits keeps it at least 25 wide and the disc radius at least
    // 2.
    m->resize(10, 10);
    EXPECT_GE(m->width(), 25);
    EXPECT_GE(m->Radius(), 2);
}

} // namespace
