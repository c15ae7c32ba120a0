/*
 * Checks toolbar buttons (TLightBtn), glyph strips (TGlyphStorage) and TLightToolbar borders by
 * sending mouse events through the kit helpers and reading pixels back from grabbed images. Group
 * places a row of check buttons that share one group index, and the tests on it cover the radio
 * rule, AllowAllUp and undoing a press that is released outside. Other tests use a fake clock for
 * auto-repeat and fake UI services for hot tracking, where only one button, returned by the static
 * HotButton, is hot at a time. TwoGlyphs builds a two-glyph strip whose key-coloured pixels let
 * the painting tests check transparency, centring, the shift when pressed and the margin for each
 * layout.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>

#include <memory>
#include <vector>

#include "platform/ui/AutoRepeat.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeUiServices.h"
#include "tests/widgets/WidgetTestKit.h"
#include "widgets/LightTb.h"

namespace {

using widgets::TButtonLayout;
using widgets::TLightBtn;
using widgets::TLightBtnKind;

constexpr ui::TColor GlyphRed = ui::RGB(200, 0, 0);
constexpr ui::TColor GlyphBlue = ui::RGB(0, 0, 200);
// The magenta key is the colour the painting test expects to see through: where a glyph has this
// colour, the button face shows instead.
constexpr ui::TColor Key = ui::RGB(255, 0, 255);

// A strip of two 16 x 16 glyphs, red and blue, each with the transparent colour in its bottom-left pixel.
std::unique_ptr<widgets::TGlyphStorage> TwoGlyphs() {
    // Glyph 0 fills columns 0 to 15 in red and glyph 1 fills columns 16 to 31 in blue, matching
    // the default 16 by 16 glyph size.
    QImage strip(32, 16, QImage::Format_RGB32);
    strip.fill(ui::ColorToQColor(GlyphRed));
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            strip.setPixelColor(x, y, ui::ColorToQColor(GlyphBlue));
    // Only the bottom-left pixel of each glyph carries the key colour, so a test can tell a
    // transparent pixel from a glyph pixel.
    strip.setPixelColor(0, 15, ui::ColorToQColor(Key));
    strip.setPixelColor(16, 15, ui::ColorToQColor(Key));
    auto storage = std::make_unique<widgets::TGlyphStorage>();
    storage->SetBitmap(strip);
    return storage;
}

struct Group {
    QWidget parent;
    std::vector<TLightBtn*> buttons;
    // The buttons sit 30 pixels apart, so Inside (12, 12) hits a button and Outside (40, 12)
    // misses it. A group index of 0 stands for a button that is in no group.
    explicit Group(int count, int group = 1) {
        parent.resize(200, 40);
        for (int i = 0; i < count; ++i) {
            auto* button = new TLightBtn(&parent);
            button->move(i * 30, 5);
            button->SetKind(TLightBtnKind::tbsCheck);
            button->SetGroupIndex(group);
            buttons.push_back(button);
        }
        parent.show();
    }
    std::vector<bool> Downs() const {
        std::vector<bool> downs;
        for (TLightBtn* b : buttons)
            downs.push_back(b->Down());
        return downs;
    }
};

const QPoint Inside(12, 12);
const QPoint Outside(40, 12);

// Clicking a button in a group pushes the others up. Clicking the button that is already down
// leaves it down unless AllowAllUp is set, and then all buttons can be up.
TEST(LightBtn, AGroupKeepsOneButtonDownAndADownButtonStaysDownWithoutAllowAllUp) {
    Group g(3);
    kit::Click(g.buttons[0], Inside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{true, false, false}));
    kit::Click(g.buttons[1], Inside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{false, true, false}));
    kit::Click(g.buttons[1], Inside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{false, true, false}));
    g.buttons[1]->SetAllowAllUp(true);
    kit::Click(g.buttons[1], Inside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{false, false, false}));
}

// Pressing button 2 takes button 0 out, but releasing outside must put button 0 back down and fire
// no click.
TEST(LightBtn, AReleaseOutsideUndoesOnlyWhatItsPressDid) {
    Group g(3);
    g.buttons[0]->SetDown(true);
    int clicks = 0;
    g.buttons[2]->OnClick = [&] { ++clicks; };
    kit::Press(g.buttons[2], Inside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{false, false, true}));
    kit::Release(g.buttons[2], Outside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(clicks, 0);
    // The down button pressed again changes nothing, so its release outside changes nothing either.
    kit::Press(g.buttons[0], Inside);
    kit::Release(g.buttons[0], Outside);
    EXPECT_EQ(g.Downs(), (std::vector<bool>{true, false, false}));
    // Without a group a check button simply keeps the state it had.
    Group single(1, 0);
    kit::Press(single.buttons[0], Inside);
    kit::Release(single.buttons[0], Outside);
    EXPECT_FALSE(single.buttons[0]->Down());
}

// Five ticks of RepeatIntervalMs give no click. Ticks 6 to 8 give one click each, three in all,
// and the release adds its own fourth. After release the repeat is stopped, so a further 1000 ms
// adds nothing.
TEST(LightBtn, AutoRepeatClicksFromTheSixthTickOfTheClockUntilRelease) {
    support::ScopedFakeClock clock;
    QWidget parent;
    auto* button = new TLightBtn(&parent);
    button->SetAutoRepeat(true);
    int clicks = 0;
    button->OnClick = [&] { ++clicks; };
    parent.show();
    kit::Press(button, Inside);
    for (int tick = 1; tick <= 5; ++tick) {
        clock->Advance(TLightBtn::RepeatIntervalMs);
        ui::TAutoRepeat::PollAll();
    }
    EXPECT_EQ(clicks, 0);
    for (int tick = 6; tick <= 8; ++tick) {
        clock->Advance(TLightBtn::RepeatIntervalMs);
        ui::TAutoRepeat::PollAll();
    }
    EXPECT_EQ(clicks, 3);
    kit::Release(button, Inside);
    EXPECT_EQ(clicks, 4); // the release's own click
    clock->Advance(1000);
    ui::TAutoRepeat::PollAll();
    EXPECT_EQ(clicks, 4);
}

// A divider gets enter, move and click, but must not become hot or pressed and must not fire
// OnClick.
TEST(LightBtn, ADividerIgnoresTheMouseAndIsNeverHot) {
    QWidget parent;
    auto* divider = new TLightBtn(&parent);
    divider->SetKind(TLightBtnKind::tbsDivider);
    int clicks = 0;
    divider->OnClick = [&] { ++clicks; };
    parent.show();
    kit::Enter(divider);
    kit::Move(divider, Inside);
    kit::Click(divider, Inside);
    EXPECT_FALSE(divider->Hot());
    EXPECT_FALSE(divider->Pressed());
    EXPECT_EQ(clicks, 0);
}

// The divider's direction follows only the toolbar's Align. An alTop bar keeps the divider along
// it even when the bar is tall and narrow, and alLeft or alRight lay it across even when the bar
// is wide.
TEST(LightBtn, ADividerLiesAcrossAToolbarAlignedLeftOrRightWhateverItsShape) {
    const struct {
        widgets::TAlign align;
        QSize bar;
        bool across;
    } rows[] = {
        {widgets::TAlign::alTop, QSize(200, 31), false},
        {widgets::TAlign::alTop, QSize(31, 200), false},
        {widgets::TAlign::alLeft, QSize(31, 200), true},
        {widgets::TAlign::alRight, QSize(200, 31), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.align));
        widgets::TLightToolbar bar;
        bar.resize(r.bar);
        bar.SetAlign(r.align);
        auto* divider = new TLightBtn(&bar);
        divider->SetKind(TLightBtnKind::tbsDivider);
        divider->setGeometry(3, 3, 24, 24);
        bar.show();
        const QImage image = kit::Grab(*divider);
        // Shadow, then highlight one pixel below (across) or to the right (along).
        const QPoint first = r.across ? QPoint(2, 12) : QPoint(12, 2);
        const QPoint second = first + (r.across ? QPoint(0, 1) : QPoint(1, 0));
        EXPECT_EQ(kit::Pixel(image, first.x(), first.y()), kit::Sys(ui::clBtnShadow));
        EXPECT_EQ(kit::Pixel(image, second.x(), second.y()), kit::Sys(ui::clBtnHighlight));
    }
}

// Moving onto the second button makes it hot and turns the first off through the static HotButton.
// Leave clears it, and a disabled button stays cold even when the pointer enters it.
TEST(LightBtn, OneButtonIsHotAtATimeAndADisabledOneNever) {
    support::ScopedFakeUiServices services;
    QWidget parent;
    parent.resize(100, 40);
    auto* first = new TLightBtn(&parent);
    auto* second = new TLightBtn(&parent);
    second->move(30, 0);
    parent.show();
    kit::Enter(first);
    EXPECT_TRUE(first->Hot());
    services->SetPointer(second->mapToGlobal(Inside));
    kit::Move(second, Inside);
    EXPECT_TRUE(second->Hot());
    EXPECT_FALSE(first->Hot());
    EXPECT_EQ(TLightBtn::HotButton(), second);
    kit::Leave(second);
    EXPECT_FALSE(second->Hot());
    first->setEnabled(false);
    kit::Enter(first);
    EXPECT_FALSE(first->Hot());
}

TEST(LightBtn, DropDownButtonsClickOnTheBodyAndDropDownOnTheArrowWhereTheMenuShows) {
    QWidget parent;
    auto* button = new TLightBtn(&parent);
    button->resize(40, 25);
    button->SetKind(TLightBtnKind::tbsDropDown);
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    int menus = 0;
    QObject::connect(&menu, &QMenu::aboutToShow, [&] {
        ++menus;
        QTimer::singleShot(0, &menu, &QMenu::close);
    });
    button->SetDropDownMenu(&menu);
    int clicks = 0;
    int drops = 0;
    button->OnClick = [&] { ++clicks; };
    button->OnDropDownClick = [&] { ++drops; };
    parent.show();
    // The button is 40 wide, so x = 10 is on its body and gives a plain click with no menu, while
    // x = 35 is on the drop-down arrow.
    kit::Click(button, QPoint(10, 12));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(menus, 0);
    kit::Press(button, QPoint(35, 12));
    EXPECT_EQ(menus, 1);
    // The menu is closed from a zero-delay timer inside aboutToShow. Once it closes, the press is
    // already over, so the release must not count another drop.
    EXPECT_EQ(drops, 1); // the menu's close ends the press
    EXPECT_FALSE(button->ArrowPressed());
    EXPECT_FALSE(button->Pressed());
    kit::Release(button, QPoint(35, 12));
    EXPECT_EQ(drops, 1);

    // Any other kind shows its menu from anywhere.
    button->SetKind(TLightBtnKind::tbsButton);
    kit::Press(button, QPoint(5, 5));
    EXPECT_EQ(menus, 2);
    EXPECT_EQ(clicks, 2);
}

// A width of 120 and a height of 1 each fall back to 16, while 30 is in range and is kept.
TEST(GlyphStorage, GlyphSizesOutsideTwoToAHundredAreSixteen) {
    widgets::TGlyphStorage storage;
    storage.SetGlyphWidth(120);
    storage.SetGlyphHeight(1);
    EXPECT_EQ(storage.GlyphWidth(), 16);
    EXPECT_EQ(storage.GlyphHeight(), 16);
    storage.SetGlyphWidth(30);
    EXPECT_EQ(storage.GlyphWidth(), 30);
}

// The default 25-pixel button centres the 16-pixel glyph at 25 / 2 - 16 / 2 = 4. Pressed, it shows
// the down glyph (blue), moved one pixel to (5, 5), inside a sunken frame. Disabled with no
// disabled index set, it shows the normal glyph.
TEST(LightBtn, PaintsTheGlyphOfItsStateTransparentlyAndShiftedWhenPressed) {
    auto storage = TwoGlyphs();
    QWidget parent;
    auto* button = new TLightBtn(&parent);
    button->SetGlyphStorage(storage.get());
    button->SetIndNormal(0);
    button->SetIndDown(1);
    parent.show();
    QImage image = kit::Grab(*button);
    // Centred: 25 / 2 - 16 / 2 = 4; the key-coloured bottom-left pixel shows the face behind.
    EXPECT_EQ(kit::Pixel(image, 4, 4), GlyphRed);
    EXPECT_EQ(kit::Pixel(image, 3, 4), kit::Sys(ui::clBtnFace));
    EXPECT_EQ(kit::Pixel(image, 4, 19), kit::Sys(ui::clBtnFace));
    kit::Press(button, Inside);
    image = kit::Grab(*button);
    EXPECT_EQ(kit::Pixel(image, 5, 5), GlyphBlue);
    EXPECT_EQ(kit::Pixel(image, 0, 0), kit::Sys(ui::clBtnShadow)); // the sunken frame
    kit::Release(button, Inside);
    // Disabled without a disabled glyph: the normal one.
    button->setEnabled(false);
    image = kit::Grab(*button);
    EXPECT_EQ(kit::Pixel(image, 4, 4), GlyphRed);
}

TEST(LightBtn, MarginPlacesTheGlyphFromTheSideTheLayoutNames) {
    auto storage = TwoGlyphs();
    QWidget parent;
    auto* button = new TLightBtn(&parent);
    button->resize(60, 50);
    button->SetGlyphStorage(storage.get());
    button->SetIndNormal(0);
    button->SetCaption(QStringLiteral("A"));
    button->SetMargin(2);
    parent.show();
    struct Row {
        TButtonLayout layout;
        QPoint glyph;
    };
    // In a 60 by 50 button with Margin 2, the glyph starts at 2 + 1 = 3 from the named side. On
    // the far side it starts at size - 2 - 16 - 1, and on the other axis it is centred at 25 - 8
    // or 30 - 8.
    const Row rows[] = {
        {TButtonLayout::blGlyphLeft, QPoint(3, 25 - 8)},
        {TButtonLayout::blGlyphRight, QPoint(60 - 2 - 16 - 1, 25 - 8)},
        {TButtonLayout::blGlyphTop, QPoint(30 - 8, 3)},
        {TButtonLayout::blGlyphBottom, QPoint(30 - 8, 50 - 2 - 16 - 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.layout));
        button->SetLayout(row.layout);
        const QImage image = kit::Grab(*button);
        EXPECT_EQ(kit::Pixel(image, row.glyph.x(), row.glyph.y()), GlyphRed);
        EXPECT_NE(kit::Pixel(image, row.glyph.x() - 1, row.glyph.y()), GlyphRed);
        EXPECT_NE(kit::Pixel(image, row.glyph.x(), row.glyph.y() - 1), GlyphRed);
    }
}

// The top, bottom and left borders are drawn as shadow then highlight. The right side, not chosen,
// stays button face. The OnAddPaint hook must be called during the paint.
TEST(LightToolbar, DrawsDoubleLinesOnTheChosenSides) {
    widgets::TLightToolbar bar;
    bar.resize(100, 31);
    bar.SetBorders(widgets::biTop | widgets::biBottom | widgets::biLeft);
    bool added = false;
    bar.OnAddPaint = [&](ui::TCanvas&) { added = true; };
    const QImage image = kit::Grab(bar);
    EXPECT_TRUE(added);
    EXPECT_EQ(kit::Pixel(image, 50, 0), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 50, 1), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 50, 29), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 50, 30), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 0, 15), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(image, 1, 15), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(image, 99, 15), kit::Sys(ui::clBtnFace));
    // Raised puts the highlight on the top row and the shadow on the bottom row, and leaves row 1
    // as button face.
    bar.SetBordersKind(widgets::TBordersKind::bkRaised);
    const QImage raised = kit::Grab(bar);
    EXPECT_EQ(kit::Pixel(raised, 50, 0), kit::Sys(ui::clBtnHighlight));
    EXPECT_EQ(kit::Pixel(raised, 50, 30), kit::Sys(ui::clBtnShadow));
    EXPECT_EQ(kit::Pixel(raised, 50, 1), kit::Sys(ui::clBtnFace));
}

} // namespace
