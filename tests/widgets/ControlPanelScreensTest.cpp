// One panel with each control of the tool-button, box, sizing, caption and name families in a typical
// state, written out as a picture for people to look at.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPainter>

#include "tests/support/Screenshots.h"
#include "tests/widgets/WidgetTestKit.h"
#include "widgets/ActPanel.h"
#include "widgets/CapPaintBox.h"
#include "widgets/LightCtl.h"
#include "widgets/LightTb.h"
#include "widgets/MaxBox.h"
#include "widgets/NamePaintBox.h"
#include "widgets/SizeRect.h"

namespace {

// Simple 16 x 16 pictures for the buttons: a play triangle, a stop square, a record dot and a folder.
QImage Glyphs() {
    // The strip is four 16 x 16 cells side by side, so glyph index i lies at x 16i to 16i+15. Each
    // shape stays inside its own cell: the triangle in x 4..13, the square in 19..28, the dot
    // around x 40, and the folder in 50..61.
    QImage strip(64, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 140, 0));
    p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(13, 8), QPoint(4, 14)}));
    p.setBrush(QColor(40, 40, 160));
    p.drawRect(19, 3, 10, 10);
    p.setBrush(QColor(200, 0, 0));
    p.drawEllipse(QPoint(40, 8), 5, 5);
    p.setBrush(QColor(220, 170, 40));
    p.drawRect(50, 5, 12, 8);
    p.drawRect(50, 3, 5, 3);
    return strip;
}

// Builds one panel with a typical state of every family, paints it and saves it as a picture. The
// only checks are that the file exists and that the hot and collapsed states set up for the
// picture are still in force after the save.
TEST(Screens, ControlPanel) {
    QWidget panel;
    panel.setObjectName(QStringLiteral("ControlPanel"));
    // 560 x 330 holds every child: the rightmost reach x 540 and the lowest end at y 320.
    panel.resize(560, 330);
    panel.setAutoFillBackground(true);

    // One glyph storage is shared by every button; each button picks its picture by index into the
    // strip.
    widgets::TGlyphStorage storage;
    storage.SetBitmap(Glyphs());

    auto* bar = new widgets::TLightToolbar(&panel);
    bar->setGeometry(0, 0, 560, 31);
    // glyph is a cell index into the strip, with -1 for the dividers and the caption-only disabled
    // button; width is the button's own width in pixels.
    struct ButtonLayout {
        widgets::TLightBtnKind kind;
        int glyph;
        QString caption;
        int width;
    };
    const ButtonLayout layouts[] = {
        {widgets::TLightBtnKind::tbsButton, 0, QString(), 25},
        {widgets::TLightBtnKind::tbsButton, 1, QString(), 25},
        {widgets::TLightBtnKind::tbsDivider, -1, QString(), 8},
        {widgets::TLightBtnKind::tbsCheck, 2, QString(), 25},
        {widgets::TLightBtnKind::tbsCheck, 3, QString(), 25},
        {widgets::TLightBtnKind::tbsDivider, -1, QString(), 8},
        {widgets::TLightBtnKind::tbsDropDown, 3, QStringLiteral("Open"), 70},
        {widgets::TLightBtnKind::tbsButton, 0, QStringLiteral("Play"), 60},
        {widgets::TLightBtnKind::tbsButton, -1, QStringLiteral("Disabled"), 70},
    };
    std::vector<widgets::TLightBtn*> buttons;
    // Buttons start 3 px in and each is followed by a 1-pixel gap. The nine widths add up to 316,
    // so with nine gaps the row ends at x 328, well inside the 560-wide bar.
    int x = 3;
    for (const ButtonLayout& layout : layouts) {
        auto* button = new widgets::TLightBtn(bar);
        button->setGeometry(x, 3, layout.width, 25);
        button->SetKind(layout.kind);
        button->SetGlyphStorage(&storage);
        button->SetIndNormal(layout.glyph);
        button->SetCaption(layout.caption);
        // The two check buttons share group index 12 and every other button gets 0.
        button->SetGroupIndex(layout.kind == widgets::TLightBtnKind::tbsCheck ? 12 : 0);
        x += layout.width + 1;
        buttons.push_back(button);
    }
    // buttons[3] is the first check button (glyph 2), shown held down; the last entry is the
    // "Disabled" caption button.
    buttons[3]->SetDown(true);
    buttons.back()->setEnabled(false);

    auto* box = new widgets::TMaxBox(&panel);
    box->setGeometry(8, 40, 200, 280);
    const char* captions[] = {"Sound Triggering", "Zoom", "Position and Rotation", "Color"};
    // One arrow colour per sub-box, paired by index with captions.
    const ui::TColor arrows[] = {16744576, 4227327, 16744576, 8388863};
    for (int i = 0; i < 4; ++i) {
        auto* sub = new widgets::TMaxSubBox(box);
        sub->resize(190, 90);
        sub->SetCaption(QString::fromLatin1(captions[i]));
        sub->SetArrowColor(arrows[i]);
        QFont header = sub->HeaderFont();
        header.setPixelSize(11);
        header.setBold(true);
        sub->SetHeaderFont(header);
        auto* name = new widgets::TNamePaintBox(sub);
        name->setGeometry(6, 24, 170, 25);
        name->SetCaption(QStringLiteral("Value:"));
        name->SetText(QString::number(10 * (i + 1)) + QStringLiteral(" %"));
    }
    // Loaded is called once all four sub-boxes and their name boxes exist, and before sub-box 1
    // ("Zoom") is collapsed, so the picture shows a collapsed box among open ones.
    box->Loaded();
    // The cast relies on each entry of SubBoxes being a TMaxSubBox, which holds for every child
    // added in the loop above.
    static_cast<widgets::TMaxSubBox*>(box->SubBoxes()[1].data())->SetCollapsed(true);

    auto* caption = new widgets::TCapPaintBox(&panel);
    caption->setGeometry(220, 40, 330, 20);
    // The caption mixes a dash and accented letters, so the picture shows non-ASCII text drawn.
    caption->SetCaption(QStringLiteral("Caption bar — Grüße"));
    caption->SetColorStart(ui::RGB(255, 255, 255));
    caption->SetColorEnd(ui::RGB(120, 150, 210));

    auto* dual = new widgets::TCapPaintBox(&panel);
    // A vertical, dual caption bar, 20 wide and 110 high, to the left of the active panel.
    dual->setGeometry(220, 66, 20, 110);
    dual->SetVectical(true);
    dual->SetDual(true);

    auto* active = new widgets::TActivePanel(&panel);
    active->setGeometry(250, 66, 140, 110);
    active->SetBevelOuter(widgets::TPanelBevel::bvLowered);
    active->OnPaint = [active](ui::TCanvas& canvas) {
        canvas.Pen = ui::TPen{ui::RGB(0, 90, 200)};
        for (int i = 0; i < 6; ++i) {
            canvas.MoveTo(10, 15 + i * 15);
            canvas.LineTo(active->width() - 10, 15 + i * 15 + (i % 2 ? 5 : -5));
        }
    };

    auto* sizer = new widgets::TSizeRect(&panel);
    sizer->setGeometry(400, 66, 100, 100);
    // The sub rect -30..25 x -20..35 lies inside the base rect -50..50, so both outlines show.
    sizer->SetBaseRect(-50, -50, 50, 50);
    sizer->SetSubRect(-30, -20, 25, 35);

    auto* combo = new widgets::TLightCombo(&panel);
    combo->setGeometry(220, 190, 170, 22);
    combo->addItems({QStringLiteral("Zone 1 — main"), QStringLiteral("Zone 2")});
    auto* comboOff = new widgets::TLightCombo(&panel);
    comboOff->setGeometry(400, 190, 140, 22);
    comboOff->addItem(QStringLiteral("Disabled"));
    comboOff->setEnabled(false);

    auto* name = new widgets::TNamePaintBox(&panel);
    name->setGeometry(220, 225, 320, 30);
    name->SetCaption(QStringLiteral("Font:"));
    // The text is long enough to run past the 320-pixel box, so the picture shows clipping at the
    // right edge.
    name->SetText(QStringLiteral("DejaVu Sans, a name long enough to be clipped at the box's right edge"));
    name->SetBottomBevel(true);
    auto* nameOff = new widgets::TNamePaintBox(&panel);
    nameOff->setGeometry(220, 262, 320, 30);
    nameOff->SetCaption(QStringLiteral("Size:"));
    nameOff->SetText(QStringLiteral("12 pt (disabled)"));
    nameOff->setEnabled(false);

    panel.show();
    // Processing events lets the shown panel lay out and paint before it is grabbed.
    QApplication::processEvents();
    kit::Enter(buttons[1]); // hot
    const QString path = support::SaveScreenshot(panel, QStringLiteral("ControlPanel"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(buttons[1]->Hot());
    EXPECT_TRUE(box->SubBoxes()[1]->Collapsed());
}

} // namespace
