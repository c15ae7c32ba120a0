#include <gtest/gtest.h>

#include "platform/ui/CursorRT.h"
#include "tests/support/FakeUiServices.h"
#include "tests/widgets/WidgetTestKit.h"
#include "widgets/MaxBox.h"

namespace {

using widgets::TMaxBox;
using widgets::TMaxSubBox;

// The box is a sunken static window: a one-pixel edge, the client area inside it.
constexpr int Edge = 1;

struct Stack {
    TMaxBox box;
    std::vector<TMaxSubBox*> subs;
    Stack(int height, std::initializer_list<int> heights) {
        box.resize(200, height);
        for (int h : heights) {
            auto* sub = new TMaxSubBox(&box);
            sub->resize(190, h);
            sub->SetCaption(QStringLiteral("Box"));
            subs.push_back(sub);
        }
        box.Loaded();
        box.show();
    }
    // A sub box's top in the client area.
    int Top(size_t i) const { return subs[i]->y() - Edge; }
};

TEST(MaxBox, AShortStackSitsAtTheTopAndTheGaugeShowsTheWholeStrip) {
    Stack s(300, {50, 50, 50});
    EXPECT_EQ(s.subs[0]->geometry(), QRect(Edge + 2, Edge, 200 - 2 * Edge - 4 - 3, 50));
    EXPECT_EQ(s.Top(2), 100);
    EXPECT_EQ(s.box.ViewStart(), 0);
    EXPECT_EQ(s.box.ViewEnd(), 0);
    const QImage image = kit::Grab(s.box);
    // The gauge strip is the client area's right edge; the sunken edge frames it all.
    EXPECT_EQ(kit::Pixel(image, 198 - Edge, 10), ui::RGB(128, 128, 128));
    EXPECT_EQ(kit::Pixel(image, 198 - Edge, 290), ui::RGB(128, 128, 128));
    EXPECT_EQ(kit::Pixel(image, 195 - Edge, 290), kit::Sys(ui::clBtnFace));
    EXPECT_EQ(kit::Pixel(image, 0, 150), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 100, 0), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 199, 150), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 100, 299), kit::Sys(ui::clBtnHighlight));
}

TEST(MaxBox, ScrollingNeverLeavesAGapAboveTheFirstOrBelowTheLastBox) {
    Stack s(100, {80, 80, 80});
    const int client = 100 - 2 * Edge;
    EXPECT_FALSE(s.box.ScrollBy(50));
    EXPECT_EQ(s.Top(0), 0);
    EXPECT_TRUE(s.box.ScrollBy(-1000));
    EXPECT_EQ(s.Top(0), client - 240);
    EXPECT_EQ(s.Top(2) + 80, client);
    EXPECT_DOUBLE_EQ(s.box.ViewStart(), double(240 - client) / 240);
    EXPECT_DOUBLE_EQ(s.box.ViewEnd(), 1.0);
    const QImage image = kit::Grab(s.box);
    EXPECT_EQ(kit::Pixel(image, 197, 10), ui::clBlack);
    EXPECT_EQ(kit::Pixel(image, 197, 90), ui::RGB(128, 128, 128));
    // The boxes scrolled out of the client area do not cover the sunken edge.
    EXPECT_EQ(kit::Pixel(image, 100, 0), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 100, 99), kit::Sys(ui::clBtnHighlight));
    // A window growing taller pulls the stack down so no gap shows below it.
    s.box.resize(200, 200);
    EXPECT_EQ(s.Top(2) + 80, 200 - 2 * Edge);
}

TEST(MaxBox, HeaderClicksCollapseAndExpandAndAnExpandedBoxIsScrolledIntoView) {
    Stack s(100, {60, 60});
    TMaxSubBox* second = s.subs[1];
    std::vector<bool> changes;
    second->OnCollapseChange = [&](TMaxSubBox&, bool collapsed) { changes.push_back(collapsed); };
    second->SetCollapsed(true);
    EXPECT_EQ(second->height(), second->CollapsedHeight());
    EXPECT_EQ(s.Top(1), 60);
    kit::Click(second, QPoint(50, 3));
    EXPECT_FALSE(second->Collapsed());
    EXPECT_EQ(second->height(), 60);
    EXPECT_EQ(s.Top(1) + 60, 100 - 2 * Edge); // scrolled up into view
    kit::Click(second, QPoint(50, 3));
    EXPECT_TRUE(second->Collapsed());
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    // Fixing a collapsed box expands it; a fixed box ignores header clicks.
    second->SetFixed(true);
    EXPECT_FALSE(second->Collapsed());
    kit::Click(second, QPoint(50, 3));
    EXPECT_FALSE(second->Collapsed());
    second->SetCollapsed(true);
    EXPECT_FALSE(second->Collapsed());
}

TEST(MaxBox, BodyDragScrollsWithTheScreenCursorRestoredAtTheEndOrOnHide) {
    support::ScopedFakeUiServices services;
    services->SetPointer(QPoint(500, 300));
    Stack s(100, {80, 80, 80});
    int begins = 0;
    int ends = 0;
    TMaxSubBox* first = s.subs[0];
    first->OnBeginScroll = [&] { ++begins; };
    first->OnEndScroll = [&] { ++ends; };
    kit::Press(first, QPoint(50, 40));
    EXPECT_EQ(services->ScreenCursor(), widgets::CR_MAX1);
    kit::Move(first, QPoint(50, 10), Qt::LeftButton);
    EXPECT_EQ(s.Top(0), -30);
    kit::Release(first, QPoint(50, 10));
    EXPECT_EQ(services->ScreenCursor(), ui::crDefault);
    EXPECT_EQ((std::pair{begins, ends}), (std::pair{1, 1}));

    kit::Press(first, QPoint(50, 40));
    first->hide();
    EXPECT_EQ(services->ScreenCursor(), ui::crDefault);
}

TEST(MaxBox, DraggingTheBoxScalesByTheStackAndABoxOfNoHeightDividesByNothing) {
    support::ScopedFakeUiServices services;
    services->SetPointer(QPoint(500, 300));
    Stack s(100, {80, 80, 80});
    kit::Press(&s.box, QPoint(100, 50));
    kit::Move(&s.box, QPoint(100, 60), Qt::LeftButton);
    EXPECT_EQ(s.Top(0), -240 * 10 / 100);
    // Near the left edge of the client area the content follows the mouse.
    kit::Move(&s.box, QPoint(Edge + 10, 70), Qt::LeftButton);
    EXPECT_EQ(s.Top(0), -24 + 10);
    kit::Release(&s.box, QPoint(Edge + 10, 70));

    // No height at all: the drag divides by nothing and scrolls nothing; the view range is empty.
    s.box.resize(200, 0);
    kit::Press(&s.box, QPoint(100, 0));
    kit::Move(&s.box, QPoint(100, 5), Qt::LeftButton);
    kit::Release(&s.box, QPoint(100, 5));
    EXPECT_EQ(s.Top(0), -14);
    EXPECT_DOUBLE_EQ(s.box.ViewStart(), 14.0 / 240);
    EXPECT_DOUBLE_EQ(s.box.ViewEnd(), s.box.ViewStart());
    // Only the sunken edge is left to show: no box paints over it.
    s.box.resize(200, 2);
    const QImage image = kit::Grab(s.box);
    for (const int x : {10, 100, 190}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(kit::Pixel(image, x, 0), kit::Sys(ui::clBtnShadow));
        EXPECT_EQ(kit::Pixel(image, x, 1), kit::Sys(ui::clBtnHighlight));
    }
}

TEST(MaxSubBox, ALongCaptionEndsInOneEllipsisAndOneCharacterIsKept) {
    TMaxSubBox box;
    box.SetCaption(QStringLiteral("Position and Rotation of the whole projected picture"));
    const QString shown = box.ShownCaption(60);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(shown.count(QChar(0x2026)), 1);
    EXPECT_LT(shown.size(), box.Caption().size());
    box.SetCaption(QStringLiteral("Wide"));
    EXPECT_EQ(box.ShownCaption(1), QStringLiteral("W") + QChar(0x2026));
    EXPECT_EQ(box.ShownCaption(500), QStringLiteral("Wide"));
}

TEST(MaxSubBox, TheHeaderGradientRunsFromStartToEnd) {
    TMaxSubBox box;
    box.resize(102, 60);
    box.SetGrad_Start(ui::RGB(0, 0, 0));
    box.SetGrad_End(ui::RGB(200, 100, 50));
    const QImage across = box.HeaderBitmap();
    EXPECT_EQ(across.width(), 100);
    EXPECT_EQ(ui::QColorToColor(across.pixelColor(0, 3)), ui::RGB(0, 0, 0));
    EXPECT_EQ(ui::QColorToColor(across.pixelColor(99, 3)), ui::RGB(200, 100, 50));
    EXPECT_EQ(ui::QColorToColor(across.pixelColor(50, 0)), ui::RGB(200 * 50 / 99, 100 * 50 / 99, 50 * 50 / 99));
    box.SetGradient(widgets::TGradientType::grFromTop);
    const QImage down = box.HeaderBitmap();
    EXPECT_EQ(ui::QColorToColor(down.pixelColor(70, down.height() - 1)), ui::RGB(200, 100, 50));
    // A box too narrow for a run paints its start colour.
    box.resize(3, 60);
    box.SetGradient(widgets::TGradientType::grFromLeft);
    EXPECT_EQ(ui::QColorToColor(box.HeaderBitmap().pixelColor(0, 0)), ui::RGB(0, 0, 0));
}

} // namespace
