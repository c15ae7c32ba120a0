/*
 * Checks TDoubleSlider, a slider with two handles for a low and a high value. The tests cover how
 * values read back snapped to the small step, how a press, move and release drags one handle,
 * pushes the other or inverts the pair, how Shift and one-value mode change the drag, and how a
 * right click restores the defaults. They also cover where the caption menu may open, and that an
 * empty range or a narrow track still gives finite values. Most tests build a RangeFixture and
 * send mouse input through ControlInput at points taken from the slider's own XOf and TrackRect.
 */
#include <gtest/gtest.h>

#include <QMenu>

#include "tests/widgets/ControlInput.h"
#include "widgets/DoubleSliderRT.h"

namespace {

using support::Click;
using support::Move;
using support::Press;
using support::Release;
using widgets::TDoubleSlider;

struct RangeFixture {
    QWidget parent;
    TDoubleSlider* slider;
    support::EventRecorder events;

    // Layout runs after show, so TrackRect and XOf already reflect the 240-pixel width and the
    // 24-pixel border space before any test computes a point. The selection starts at 20..60
    // within the default range, which clamps at 100.
    RangeFixture() {
        parent.resize(260, 60);
        slider = new TDoubleSlider(&parent);
        slider->setGeometry(0, 0, 240, 37);
        slider->SetCaption(QStringLiteral("Visible points (%)"));
        slider->SetDigits(0);
        slider->SetBorderSpace(24);
        slider->SetSelMin(20);
        slider->SetSelMax(60);
        slider->OnUserClick = events.Hook("user");
        parent.show();
        slider->Layout();
    }
    // Points 5 px below the track's top land on the track row, where the handles are grabbed.
    int Y() const { return slider->TrackRect().Top + 5; }
    // The x at which a value lies.
    int X(float v) const { return slider->XOf(v); }
};

// Reads snap to the small step, and halves go up, also for negatives: 2.5 reads 3, -3.5 reads -3,
// and 7.2 on a 0.5 step reads 7.
TEST(DoubleSlider, ReadsValuesSnappedWithHalvesUp) {
    TDoubleSlider s;
    const struct {
        float stored, step, read;
    } rows[] = {{2.5f, 1, 3}, {1.5f, 1, 2}, {2.4f, 1, 2}, {7.2f, 0.5f, 7}, {-3.5f, 1, -3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        s.SetSmallStep(r.step);
        s.SetSelMin(r.stored);
        EXPECT_FLOAT_EQ(s.SelMin(), r.read);
    }
    // Writes store as they are: no clamp, no event.
    s.SetSmallStep(1);
    // 250 lies past the range's end of 100, yet it reads back unchanged.
    s.SetSelMax(250);
    EXPECT_FLOAT_EQ(s.SelMax(), 250);
    // In one-value mode, SelMax reads the same as SelMin.
    s.SetOnlyOneValue(true);
    EXPECT_FLOAT_EQ(s.SelMax(), s.SelMin());
}

// Each row presses a few pixels off a handle's x (pressOffset), drags to the x of toValue and
// releases. It expects the final selection, one user event per drag, and DragMode 0 after release.
TEST(DoubleSlider, DragsEachHandleAndPushesTheOtherUnlessItMayInvert) {
    const struct {
        const char* name;
        float pressValue; // the handle pressed
        int pressOffset;  // pixels from the handle's x
        float toValue;
        bool canInvert;
        Qt::KeyboardModifiers mods;
        float selMin, selMax;
    } rows[] = {
        {"low right", 20, -3, 40, false, {}, 40, 60},
        {"low left", 20, 0, 0, false, {}, 0, 60},
        {"low past high pushes", 20, -2, 80, false, {}, 80, 80},
        {"low past high inverts", 20, -2, 80, true, {}, 80, 60},
        {"high left", 60, 5, 30, false, {}, 20, 30},
        {"high past low pushes", 60, 8, 10, false, {}, 10, 10},
        {"high beyond max clamps", 60, 1, 150, false, {}, 20, 100},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        RangeFixture f;
        f.slider->SetCanInvert(r.canInvert);
        const QPoint press(f.X(r.pressValue) + r.pressOffset, f.Y());
        Press(*f.slider, press);
        // A plain press on a handle gives a drag mode of magnitude 1; its sign is not checked
        // here.
        EXPECT_EQ(std::abs(f.slider->DragMode()), 1);
        // Targets past 100 go 40 px further right, so the pointer leaves the track and the value
        // must clamp to Max.
        const QPoint to(f.X(r.toValue) + (r.toValue > 100 ? 40 : 0), f.Y());
        Move(*f.slider, to);
        Release(*f.slider, to);
        EXPECT_FLOAT_EQ(f.slider->SelMin(), r.selMin);
        EXPECT_FLOAT_EQ(f.slider->SelMax(), r.selMax);
        EXPECT_EQ(f.events.Count("user"), 1);
        EXPECT_EQ(f.slider->DragMode(), 0);
    }
}

// With Shift, DragMode is -2 and the handle moves by one small step per pixel from its start.
// Fifty pixels take SelMin from 20 to 70, past SelMax 60, which leaves the pair inverted.
TEST(DoubleSlider, ShiftDragsRelativelyAndMayPassTheOtherHandle) {
    RangeFixture f;
    const QPoint press(f.X(20) - 2, f.Y());
    Press(*f.slider, press, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(f.slider->DragMode(), -2);
    Move(*f.slider, press + QPoint(50, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(f.slider->SelMin(), 70); // one small step a pixel
    EXPECT_FLOAT_EQ(f.slider->SelMax(), 60);
    EXPECT_TRUE(f.slider->Inverted());
    // 200 px would give 220, so SelMin is clamped to 100.
    Move(*f.slider, press + QPoint(200, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_FLOAT_EQ(f.slider->SelMin(), 100); // clamped into Min..Max
    Release(*f.slider, press);
}

// At 90 the press is far from both handles at 20 and 60, yet in one-value mode it still grabs the
// single handle (DragMode -1).
TEST(DoubleSlider, OneValueGrabsItsHandleAnywhere) {
    RangeFixture f;
    f.slider->SetOnlyOneValue(true);
    Press(*f.slider, QPoint(f.X(90), f.Y()));
    EXPECT_EQ(f.slider->DragMode(), -1);
    Move(*f.slider, QPoint(f.X(90), f.Y()));
    EXPECT_FLOAT_EQ(f.slider->SelMin(), 90);
    EXPECT_FLOAT_EQ(f.slider->SelMax(), 90);
    Release(*f.slider, QPoint(f.X(90), f.Y()));
}

// With EnableDefault off, a right click changes nothing and raises no user event. After it is
// enabled, one right click restores DefMin and DefMax, so the count ends at 1.
TEST(DoubleSlider, RightClickRestoresTheDefaults) {
    RangeFixture f;
    f.slider->SetDefMin(0);
    f.slider->SetDefMax(100);
    Click(*f.slider, QPoint(f.X(50), f.Y()), Qt::RightButton);
    EXPECT_FLOAT_EQ(f.slider->SelMin(), 20);
    f.slider->SetEnableDefault(true);
    Click(*f.slider, QPoint(f.X(50), f.Y()), Qt::RightButton);
    EXPECT_FLOAT_EQ(f.slider->SelMin(), 0);
    EXPECT_FLOAT_EQ(f.slider->SelMax(), 100);
    EXPECT_EQ(f.events.Count("user"), 1);
}

// With cpNone, a press near the top does not open the menu. With cpTop, a press inside CaptionRect
// opens it, and CaptionMenuCaller is true only while the menu is visible.
TEST(DoubleSlider, CaptionMenuOnlyWhereACaptionIsShown) {
    RangeFixture f;
    QMenu menu;
    menu.addAction(QStringLiteral("Reset"));
    f.slider->SetCaptionMenu(&menu);
    f.slider->SetCaptionPos(widgets::TCaptionPos::cpNone);
    f.slider->Layout();
    Press(*f.slider, QPoint(f.slider->width() / 2, 3));
    EXPECT_FALSE(menu.isVisible());
    EXPECT_FALSE(f.slider->CaptionMenuCaller());
    f.slider->SetCaptionPos(widgets::TCaptionPos::cpTop);
    f.slider->Layout();
    const ui::TRect caption = f.slider->CaptionRect();
    Press(*f.slider, QPoint(caption.Left + 2, caption.Top + 2));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(f.slider->CaptionMenuCaller());
    menu.hide();
    EXPECT_FALSE(f.slider->CaptionMenuCaller());
}

// With Min == Max, XOf gives the track's left plus the 24-pixel border space for any value. Then a
// width of 30, less than two border spaces, is dragged across, and SelMin must stay finite.
TEST(DoubleSlider, AnEmptyRangeOrNarrowTrackDividesByNothing) {
    RangeFixture f;
    f.slider->SetMin(50);
    f.slider->SetMax(50);
    f.slider->Layout();
    EXPECT_EQ(f.X(70), f.slider->TrackRect().Left + 24);
    f.slider->resize(30, 37);
    f.slider->Layout();
    Press(*f.slider, QPoint(5, f.Y()));
    Move(*f.slider, QPoint(25, f.Y()));
    EXPECT_TRUE(std::isfinite(f.slider->SelMin()));
    Release(*f.slider, QPoint(25, f.Y()));
}

} // namespace
