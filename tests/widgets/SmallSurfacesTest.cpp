/*
 * Pixel-level checks of four small painted widgets: TCapPaintBox gradients, bevels and caption,
 * TActivePanel focus, keys and paint hook, TLightCombo frames and pressed-button tracking, and
 * TNamePaintBox layout and clipping. Each test grabs an image with kit::Grab and compares
 * kit::Pixel either with exact RGB values or with system colours resolved through kit::Sys.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "tests/widgets/WidgetTestKit.h"
#include "widgets/ActPanel.h"
#include "widgets/CapPaintBox.h"
#include "widgets/LightCtl.h"
#include "widgets/NamePaintBox.h"

namespace {

TEST(CapPaintBox, GradientRunsAcrossDownOrOutFromBothEnds) {
    widgets::TCapPaintBox box;
    // The width is 11 so x runs 0..10 and pixel 5 is exactly halfway: (100, 200, 250) / 2 = (50,
    // 100, 125).
    box.resize(11, 20);
    box.SetBeveled(false);
    box.SetColorStart(ui::RGB(0, 0, 0));
    box.SetColorEnd(ui::RGB(100, 200, 250));
    QImage image = kit::Grab(box);
    EXPECT_EQ(kit::Pixel(image, 0, 10), ui::RGB(0, 0, 0));
    EXPECT_EQ(kit::Pixel(image, 10, 10), ui::RGB(100, 200, 250));
    EXPECT_EQ(kit::Pixel(image, 5, 10), ui::RGB(50, 100, 125));
    // In dual mode the start colour is at both ends and the end colour at the middle.
    box.SetDual(true);
    image = kit::Grab(box);
    EXPECT_EQ(kit::Pixel(image, 5, 3), ui::RGB(100, 200, 250));
    EXPECT_EQ(kit::Pixel(image, 10, 3), ui::RGB(0, 0, 0));
    // One pixel across (or one high, running down): the start colour.
    box.SetDual(false);
    box.resize(1, 20);
    EXPECT_EQ(kit::Pixel(kit::Grab(box), 0, 5), ui::RGB(0, 0, 0));
    box.SetVectical(true);
    box.resize(30, 1);
    EXPECT_EQ(kit::Pixel(kit::Grab(box), 20, 0), ui::RGB(0, 0, 0));
}

// By default the box is bevelled: highlight on the left column, shadow on the right column and the
// bottom row.
TEST(CapPaintBox, BevelsAndACaptionOfBlanksDrawNothing) {
    widgets::TCapPaintBox box;
    box.resize(60, 20);
    const QImage plain = kit::Grab(box);
    EXPECT_EQ(kit::Pixel(plain, 0, 10), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(plain, 59, 10), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(plain, 30, 19), kit::Sys(ui::clBtnShadow));
    box.SetCaption(QStringLiteral("   "));
    // A caption of spaces paints exactly like no caption, while real text changes the image.
    EXPECT_EQ(kit::Grab(box), plain);
    box.SetCaption(QStringLiteral("Playback"));
    EXPECT_NE(kit::Grab(box), plain);
}

// The other panel holds focus first, so the check inside OnMouseDown shows that the press, even
// with the right button, moved focus to the panel before calling the handler.
TEST(ActivePanel, APressTakesTheFocusBeforeTheHandlerAndEveryKeyReachesIt) {
    QWidget form;
    form.resize(200, 100);
    auto* other = new widgets::TActivePanel(&form);
    auto* panel = new widgets::TActivePanel(&form);
    panel->setGeometry(100, 0, 100, 100);
    form.show();
    form.activateWindow();
    other->setFocus();
    bool focusedInHandler = false;
    panel->OnMouseDown = [&](Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        focusedInHandler = form.focusWidget() == panel;
    };
    kit::Press(panel, QPoint(10, 10), Qt::RightButton);
    EXPECT_TRUE(focusedInHandler);
    std::vector<int> keys;
    panel->OnKeyDown = [&](int key, Qt::KeyboardModifiers) { keys.push_back(key); };
    // Tab, Return, the arrows and Space all reach OnKeyDown instead of moving focus, and focus
    // stays on the panel.
    for (int key : {Qt::Key_Left, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(panel, Qt::Key(key));
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Left, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Space}));
    EXPECT_EQ(form.focusWidget(), panel);
}

TEST(ActivePanel, DrawsItsBevelAndLeavesTheRestToOnPaint) {
    widgets::TActivePanel panel;
    panel.resize(40, 30);
    QImage image = kit::Grab(panel);
    EXPECT_EQ(kit::Pixel(image, 0, 0), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 39, 29), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 20, 15), kit::Sys(ui::clBtnFace));
    // With the default border and erase off, the pixels checked here come from OnPaint.
    panel.SetDefaultBorder(false);
    panel.SetDefaultErase(false);
    panel.OnPaint = [](ui::TCanvas& canvas) { canvas.FillRect(ui::Rect(10, 10, 20, 20), ui::RGB(255, 0, 0)); };
    image = kit::Grab(panel);
    EXPECT_EQ(kit::Pixel(image, 15, 15), ui::RGB(255, 0, 0));
}

TEST(LightCombo, FlatWhenIdleRaisedWhenHotAndFaceColouredWhenDisabled) {
    QWidget form;
    auto* combo = new widgets::TLightCombo(&form);
    combo->addItems({QStringLiteral("Zone 1"), QStringLiteral("Zone 2")});
    combo->resize(120, 22);
    form.show();
    QImage image = kit::Grab(*combo);
    // Idle, the frame is a flat RGB(160, 160, 160) line around a window-coloured interior.
    // Hovering raises it to a shadow edge, and disabling brings back the flat frame and paints the
    // interior in the face colour.
    EXPECT_EQ(kit::Pixel(image, 0, 0), ui::RGB(160, 160, 160));
    EXPECT_EQ(kit::Pixel(image, 1, 10), kit::Sys(ui::clWindow));
    kit::Enter(combo);
    EXPECT_TRUE(combo->Hot());
    image = kit::Grab(*combo);
    EXPECT_EQ(kit::Pixel(image, 0, 0), kit::Sys(ui::clBtnShadow));
    kit::Leave(combo);
    combo->setEnabled(false);
    image = kit::Grab(*combo);
    EXPECT_EQ(kit::Pixel(image, 0, 0), ui::RGB(160, 160, 160));
    EXPECT_EQ(kit::Pixel(image, 1, 10), kit::Sys(ui::clBtnFace));
    EXPECT_EQ(kit::Pixel(image, 5, 3), kit::Sys(ui::clBtnFace));
}

TEST(LightCombo, ThePressedButtonFollowsTheMouseUntilRelease) {
    QWidget form;
    auto* combo = new widgets::TLightCombo(&form);
    combo->resize(120, 22);
    form.show();
    // The drop-down button is ButtonWidth wide at the right edge, so this point is its middle.
    const QPoint onButton(120 - combo->ButtonWidth() / 2, 10);
    kit::Press(combo, onButton);
    EXPECT_TRUE(combo->ButtonPressed());
    // Dragging off the button with the left button still held clears the pressed state.
    kit::Move(combo, QPoint(10, 10), Qt::LeftButton);
    EXPECT_FALSE(combo->ButtonPressed());
    // hidePopup runs after each press so that a popup opened by the press does not carry into the
    // next step.
    combo->hidePopup();
    // A press in the text area never marks the button pressed.
    kit::Press(combo, QPoint(10, 10));
    EXPECT_FALSE(combo->ButtonPressed());
    combo->hidePopup();
}

TEST(NamePaintBox, TheBoxStartsAtTheCaptionWidthAndClipsItsText) {
    widgets::TNamePaintBox box;
    box.SetCaption(QStringLiteral("Font:"));
    QImage image = kit::Grab(box);
    // The caption "Font:" pushes the box's left shadow edge to x 48. The box ends at x 159 and its
    // bottom highlight is row 21.
    EXPECT_EQ(kit::Pixel(image, 48, 5), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 159, 5), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 100, 21), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 150, 3), kit::Sys(ui::clWindow));
    // With a caption width of 0 the box starts at x 0. Text longer than the box is clipped, so the
    // right bevel at x 159 still shows.
    box.SetCaptionWidth(0);
    box.SetText(QStringLiteral("A very long font name that runs far past the right edge of the box"));
    image = kit::Grab(box);
    EXPECT_EQ(kit::Pixel(image, 0, 5), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 159, 10), kit::Sys(ui::clBtnHighlight));
    // Disabled, the interior takes the face colour.
    box.setEnabled(false);
    box.SetText(QString());
    image = kit::Grab(box);
    EXPECT_EQ(kit::Pixel(image, 150, 3), kit::Sys(ui::clBtnFace));
    // The bottom bevel adds a shadow row at 28 and a highlight row at 29.
    box.SetBottomBevel(true);
    image = kit::Grab(box);
    EXPECT_EQ(kit::Pixel(image, 80, 28), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 80, 29), kit::Sys(ui::clBtnHighlight));
}

} // namespace
