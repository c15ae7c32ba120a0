/*
 * Checks the wide hint: a tooltip event on a control with a hint shows its text in the shared
 * window from widgets::WideHintWindow(), a leave event hides it, CalcHintRect sizes the text plus
 * the frame allowances, and a screenshot of the window is saved. The shared window is only checked
 * after a hinted control has had a tooltip, and one tooltip on a control with no hint hides that
 * same window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QHelpEvent>
#include <QTest>

#include "tests/support/Screenshots.h"
#include "widgets/PaintedControl.h"
#include "widgets/WideHint.h"

namespace {

// The hinted control for every test; it paints nothing but a flat button-face fill, so only the
// hint behaviour is under test.
class Plain final : public widgets::TPaintedControl {
protected:
    void Paint(ui::TCanvas& canvas) override { canvas.FillRect(ui::Rect(0, 0, width(), height()), ui::clBtnFace); }
};

// The text mixes non-ASCII characters with a sentence long enough to wrap, so a hint that loses
// characters or never wraps fails the checks below.
const QString WideText = QStringLiteral("Grüße — Ω ≈ Привет ✓ and a second sentence that is long enough to wrap");

// Builds the help event a hover would produce, with both the local and the mapped global position,
// and delivers it synchronously to the control.
void SendToolTip(QWidget& control, QPoint local) {
    QHelpEvent help(QEvent::ToolTip, local, control.mapToGlobal(local));
    QApplication::sendEvent(&control, &help);
}

// The pointer is mapped from the same (5, 5) that the tooltip event used, so the window's top is
// compared with the exact point the event reported.
TEST(WideHint, ShowsTheControlsWideTextIntactBelowThePointer) {
    Plain control;
    control.resize(40, 20);
    control.SetHint(WideText);
    control.show();
    EXPECT_EQ(widgets::GetWideHint(&control), WideText);

    SendToolTip(control, QPoint(5, 5));
    widgets::TWideHintWindow* window = widgets::WideHintWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Text(), WideText);
    const QPoint pointer = control.mapToGlobal(QPoint(5, 5));
    EXPECT_GT(window->geometry().top(), pointer.y());

    // Leaving the control hides the hint.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&control, &leave);
    EXPECT_FALSE(window->isVisible());
}

// At a limit of 2000 pixels the rectangle is the text extent plus ExtraWidth and ExtraHeight; at
// 120 pixels the text wraps, so the rectangle must be taller.
TEST(WideHint, MeasuresWithRoomForTheFrameAndWrapsAtTheWidthGiven) {
    Plain control;
    control.SetHint(WideText);
    widgets::TWideHintWindow window;
    const ui::TRect wide = window.CalcHintRect(2000, QString(), &control);
    const QSize extent = widgets::WideTextExtent(window.font(), WideText);
    // Laid-out text may round a pixel differently from the plain advance.
    EXPECT_NEAR(wide.Width(), extent.width() + widgets::TCustomWideHintWindow::ExtraWidth, 1);
    EXPECT_EQ(wide.Height(), extent.height() + widgets::TCustomWideHintWindow::ExtraHeight);
    const ui::TRect narrow = window.CalcHintRect(120, QString(), &control);
    EXPECT_GT(narrow.Height(), wide.Height());

    // A text change fits the window to the text unless it is being positioned.
    window.SetText(QStringLiteral("abc"));
    const QSize abc = widgets::WideTextExtent(window.font(), QStringLiteral("abc"));
    // Here the fit adds 6 pixels to both the width and the height of the text extent.
    EXPECT_EQ(window.size(), QSize(abc.width() + 6, abc.height() + 6));
    // ActivateHint takes the given bounds of 300 by 40 as they are, instead of the text's size.
    window.ActivateHint(ui::Bounds(0, 0, 300, 40), WideText);
    EXPECT_EQ(window.size(), QSize(300, 40));
}

// A widget with no hint gives empty text, and a tooltip on a hintless control hides the existing
// window rather than replacing it.
TEST(WideHint, AControlWithoutAHintShowsNone) {
    QWidget bare;
    EXPECT_TRUE(widgets::GetWideHint(&bare).isEmpty());
    // A hint is up first, so that the window exists to be checked.
    Plain hinted;
    hinted.SetHint(WideText);
    hinted.show();
    SendToolTip(hinted, QPoint(1, 1));
    widgets::TWideHintWindow* window = widgets::WideHintWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());

    Plain control;
    control.show();
    SendToolTip(control, QPoint(1, 1));
    EXPECT_EQ(widgets::WideHintWindow(), window);
    EXPECT_FALSE(window->isVisible());
}

// The hint is measured at 220 pixels wide, shown, saved as a screenshot, and hidden again so that
// it is not left on screen.
TEST(Screens, WideHintWindow) {
    Plain control;
    control.SetHint(WideText);
    widgets::TWideHintWindow window;
    window.ActivateHintData(window.CalcHintRect(220, QString(), &control), QString(), &control);
    const QString path = support::SaveScreenshot(window, QStringLiteral("TWideHintWindow"));
    EXPECT_TRUE(QFileInfo::exists(path));
    window.hide();
}

} // namespace
