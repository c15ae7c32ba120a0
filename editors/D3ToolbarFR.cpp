// The frame editor window's tool bar: light buttons for the file, undo, cue and effect commands and for the
// point and view commands, and the spin edits of the frame repeats, the drawing density and the number of
// frames of a quick effect. Its glyphs are drawn here, in two strips of the window's own.

#include <QAction>
#include <QBoxLayout>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <functional>

#include "editors/D3FormRT.h"
#include "editors/Undo3D.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"

namespace editors {

namespace {

constexpr int GlyphSize = 16;
constexpr int BarHeight = 31;
constexpr int ButtonSize = widgets::TLightBtn::DefaultSize;
constexpr int DividerWidth = 9;
constexpr int SpinHeight = 21;
// Room between a spin edit's caption and its value box, and before each spin edit.
constexpr int SpinCaptionGap = 8;
constexpr int SpinSpacing = 8;
const QRgb KeyColour = qRgb(255, 0, 255);

// The tool bar's glyphs, by number in its strip.
namespace bar {
enum : int { New, Open, Save, Properties, Effect, Copy, Paste, Delete, Points, Blanking, ZoomIn, ZoomOut, Count };
}

// The Undo button's strip is laid out in rows of this many glyphs, so that the glyph numbers the undo list
// gives address its two pictures; each picture's greyed copy is the glyph after it.
constexpr int UndoStripColumns = 16;

// Draws into cell `index` of a strip laid out in rows of `columns` cells, then puts the greyed copy into
// cell index + greyOffset. The bottom row of a cell stays in the key colour, which makes the glyph transparent.
void DrawGlyphCell(QImage& strip, int columns, int index, int greyOffset, const std::function<void(QPainter&)>& draw) {
    const QPoint at((index % columns) * GlyphSize, (index / columns) * GlyphSize);
    {
        QPainter p(&strip);
        // Crisp pixels: antialiased edges would blend into the key colour and show it around the glyph.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(at);
        p.setClipRect(QRect(0, 0, GlyphSize, GlyphSize - 1));
        draw(p);
    }
    const int grey = index + greyOffset;
    const QPoint to((grey % columns) * GlyphSize, (grey / columns) * GlyphSize);
    for (int y = 0; y < GlyphSize; ++y)
        for (int x = 0; x < GlyphSize; ++x)
            strip.setPixel(to.x() + x, to.y() + y, widgets::DisabledGlyphPixel(strip.pixel(at.x() + x, at.y() + y), KeyColour));
}

void DrawBarGlyph(QPainter& p, int glyph) {
    const QColor ink(30, 30, 30);
    const QColor paper(255, 255, 255);
    auto outlined = [&](QColor fill) {
        p.setPen(ink);
        p.setBrush(fill);
    };
    auto dots = [&](std::initializer_list<QPoint> at, QColor colour) {
        p.setPen(colour);
        p.setBrush(colour);
        for (const QPoint& c : at)
            p.drawRect(c.x() - 1, c.y() - 1, 2, 2);
    };
    switch (glyph) {
    case bar::New: {
        outlined(paper);
        const QPoint page[] = {{3, 1}, {9, 1}, {12, 4}, {12, 14}, {3, 14}};
        p.drawPolygon(page, 5);
        p.drawLine(9, 1, 9, 4);
        p.drawLine(9, 4, 12, 4);
        break;
    }
    case bar::Open: {
        outlined(QColor(220, 180, 70));
        p.drawRect(1, 3, 4, 2);
        p.drawRect(1, 5, 11, 9);
        outlined(QColor(250, 215, 110));
        const QPoint flap[] = {{4, 8}, {15, 8}, {12, 14}, {1, 14}};
        p.drawPolygon(flap, 4);
        break;
    }
    case bar::Save:
        outlined(QColor(50, 80, 170));
        p.drawRect(1, 1, 13, 13);
        outlined(paper);
        p.drawRect(4, 1, 7, 5);
        outlined(QColor(190, 190, 190));
        p.drawRect(4, 9, 7, 5);
        break;
    case bar::Properties:
        outlined(paper);
        p.drawRect(2, 1, 11, 13);
        p.drawLine(4, 4, 11, 4);
        p.drawLine(4, 8, 11, 8);
        p.drawLine(4, 12, 11, 12);
        outlined(QColor(40, 90, 220));
        p.drawRect(6, 3, 2, 2);
        p.drawRect(9, 7, 2, 2);
        p.drawRect(5, 11, 2, 2);
        break;
    case bar::Effect:
        p.setPen(QColor(230, 120, 0));
        p.drawLine(8, 1, 8, 14);
        p.drawLine(1, 8, 15, 8);
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        p.setPen(QColor(220, 30, 30));
        p.setBrush(QColor(250, 210, 40));
        p.drawRect(6, 6, 4, 4);
        break;
    case bar::Copy:
        outlined(paper);
        p.drawRect(1, 1, 8, 9);
        p.drawRect(6, 5, 8, 9);
        break;
    case bar::Paste:
        outlined(QColor(200, 160, 90));
        p.drawRect(2, 2, 11, 12);
        outlined(paper);
        p.drawRect(5, 1, 5, 3);
        p.drawRect(5, 6, 8, 8);
        break;
    case bar::Delete:
        dots({{4, 12}, {8, 6}, {12, 11}}, QColor(220, 40, 40));
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        break;
    case bar::Points:
        dots({{3, 12}, {7, 5}, {12, 9}, {12, 3}}, QColor(0, 0, 160));
        break;
    case bar::Blanking:
        p.setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
        p.drawLine(3, 12, 12, 3);
        dots({{3, 12}, {12, 3}}, QColor(0, 0, 160));
        break;
    case bar::ZoomIn:
    case bar::ZoomOut:
        outlined(paper);
        p.drawEllipse(1, 1, 9, 9);
        p.setPen(QPen(ink, 2));
        p.drawLine(10, 10, 14, 14);
        p.setPen(ink);
        p.drawLine(3, 5, 8, 5);
        if (glyph == bar::ZoomIn)
            p.drawLine(5, 3, 5, 8);
        break;
    default:
        break;
    }
}

// The tool bar's strip: each glyph, then the same glyphs greyed, in one row.
QImage BarGlyphStrip() {
    QImage strip(GlyphSize * 2 * bar::Count, GlyphSize, QImage::Format_RGB32);
    strip.fill(KeyColour);
    for (int glyph = 0; glyph < bar::Count; ++glyph)
        DrawGlyphCell(strip, 2 * bar::Count, glyph, bar::Count, [glyph](QPainter& p) { DrawBarGlyph(p, glyph); });
    return strip;
}

// The Undo button's arrow; an animation too large to keep its undo steps in memory adds the disk they go to.
void DrawUndoGlyph(QPainter& p, bool large) {
    const QColor ink(0, 50, 150);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    p.drawLine(5, 5, 10, 5);
    p.drawArc(QRect(7, 5, 6, 7), 90 * 16, -180 * 16);
    p.drawLine(10, 12, 6, 12);
    p.setPen(ink);
    p.setBrush(ink);
    const QPoint head[] = {{1, 5}, {5, 1}, {5, 9}};
    p.drawPolygon(head, 3);
    if (large) {
        p.setPen(QColor(30, 30, 30));
        p.setBrush(QColor(230, 120, 0));
        p.drawRect(0, 9, 5, 5);
        p.drawLine(0, 11, 5, 11);
    }
}

QImage UndoGlyphStrip() {
    const int rows = TUndo3D::GlyphUndoLarge / UndoStripColumns + 1;
    QImage strip(GlyphSize * UndoStripColumns, GlyphSize * rows, QImage::Format_RGB32);
    strip.fill(KeyColour);
    for (int glyph : {TUndo3D::GlyphUndo, TUndo3D::GlyphUndoLarge}) {
        const bool large = glyph == TUndo3D::GlyphUndoLarge;
        DrawGlyphCell(strip, UndoStripColumns, glyph, 1, [large](QPainter& p) { DrawUndoGlyph(p, large); });
    }
    return strip;
}

widgets::TGlyphStorage* MakeGlyphStorage(QObject* owner, const char* name, const QImage& strip) {
    auto* storage = new widgets::TGlyphStorage(owner);
    storage->setObjectName(QString::fromLatin1(name));
    storage->SetGlyphWidth(GlyphSize);
    storage->SetGlyphHeight(GlyphSize);
    storage->SetBitmap(strip);
    return storage;
}

} // namespace

void TD3Form::BuildToolbar() {
    pnTOOL = new widgets::TLightToolbar(this);
    pnTOOL->setObjectName(QStringLiteral("pnTOOL"));
    pnTOOL->setFixedHeight(BarHeight);
    m_barGlyphs = MakeGlyphStorage(this, "gsToolbar", BarGlyphStrip());
    m_undoGlyphs = MakeGlyphStorage(this, "gsUndo", UndoGlyphStrip());
    auto* strip = new QHBoxLayout(pnTOOL);
    const int edge = (BarHeight - ButtonSize) / 2;
    strip->setContentsMargins(4, edge, 4, BarHeight - ButtonSize - edge);
    strip->setSpacing(1);

    AddBarButton(*strip, sbNew, "sbNew", bar::New, QStringLiteral("New"))->OnClick = [this] { mnNewClick(); };
    AddBarButton(*strip, sbOpen, "sbOpen", bar::Open, QStringLiteral("Open"))->OnClick = [this] { mnOpenClick(); };
    AddBarButton(*strip, sbSave, "sbSave", bar::Save, QStringLiteral("Save"))->OnClick = [this] { mnSaveClick(); };
    AddBarDivider(*strip);
    // The undo list names the Undo button's glyph by the animation's size; the frames grid sets it.
    AddBarButton(*strip, sbUndo, "sbUndo", -1, QStringLiteral("Undo"))->OnClick = [this] { Undo(); };
    sbUndo->SetGlyphStorage(m_undoGlyphs);
    AddBarDivider(*strip);
    AddBarButton(*strip, sbProperties, "sbProperties", bar::Properties,
                 QStringLiteral("Cue properties (size, sample rate, etc.)"))
        ->OnClick = [this] { sbPropertiesClick(); };
    // A press anywhere on the Effect button drops its menu down.
    AddBarButton(*strip, sbEffect, "sbEffect", bar::Effect, QStringLiteral("Quick animation effect"));
    auto* effects = new QMenu(sbEffect);
    const char* const effectNames[] = {"Zoom In", "Zoom Out", "Rotate Left", "Rotate Right",
                                       "Fade In", "Fade Out", "Write In"};
    for (int tag = 0; tag < 7; ++tag) {
        pmEffect[static_cast<size_t>(tag)] = effects->addAction(QString::fromLatin1(effectNames[tag]));
        connect(pmEffect[static_cast<size_t>(tag)], &QAction::triggered, this, [this, tag] { pmZoomInClick(tag); });
    }
    sbEffect->SetDropDownMenu(effects);
    AddBarDivider(*strip);

    AddBarButton(*strip, sbCopy, "sbCopy", bar::Copy, QStringLiteral("Copy selected points"))->OnClick = [this] {
        mnCopyPoints->trigger();
    };
    AddBarButton(*strip, sbPaste, "sbPaste", bar::Paste, QStringLiteral("Paste points"))->OnClick = [this] {
        mnPastePoints->trigger();
    };
    AddBarButton(*strip, sbDeletePoints, "sbDeletePoints", bar::Delete, QStringLiteral("Delete selected points"))
        ->OnClick = [this] { mnDeleteSelectedPoints->trigger(); };
    AddBarDivider(*strip);
    // The display switches follow their menu items both ways.
    AddBarButton(*strip, sbShowPoints, "sbShowPoints", bar::Points, QStringLiteral("Show points"))->OnClick = [this] {
        mnShowPoints->trigger();
    };
    AddBarButton(*strip, sbShowBlanking, "sbShowBlanking", bar::Blanking, QStringLiteral("Show blanking path"))
        ->OnClick = [this] { mnShowBlanking->trigger(); };
    for (auto [button, action] : {std::pair{sbShowPoints, mnShowPoints}, std::pair{sbShowBlanking, mnShowBlanking}}) {
        button->SetKind(widgets::TLightBtnKind::tbsCheck);
        button->SetDown(action->isChecked());
        connect(action, &QAction::toggled, button, [button](bool on) { button->SetDown(on); });
    }
    AddBarDivider(*strip);
    AddBarButton(*strip, sbZoomInc, "sbZoomInc", bar::ZoomIn, QStringLiteral("Zoom in"))->OnClick = [this] {
        sbZoomIncClick();
    };
    AddBarButton(*strip, sbZoomDec, "sbZoomDec", bar::ZoomOut, QStringLiteral("Zoom out"))->OnClick = [this] {
        sbZoomDecClick();
    };
    AddBarDivider(*strip);

    AddBarSpin(*strip, seFrameRep, "seFrameRep", QStringLiteral("Frame repeats"), 1, 1000, 1,
               QStringLiteral("Frame repeats"))
        ->OnChange = [this](QWidget*) { seFrameRepChange(); };
    // Enter, leaving the box and the arrows confirm a count; a confirmed count is set even when the box
    // already showed it.
    seFrameRep->OnUserClick = [this](QWidget*) { seFrameRepChange(); };
    AddBarSpin(*strip, seDensityPercent, "seDensityPercent", QStringLiteral("Density (%)"), 20, 300, 100,
               QStringLiteral("Density (%)"));
    AddBarSpin(*strip, seFrameCnt, "seFrameCnt", QStringLiteral("Effect frames"), 3, 500, 40,
               QStringLiteral("Number of frames for quick effec"));
    strip->addStretch(1);
}

widgets::TLightBtn* TD3Form::AddBarButton(QBoxLayout& row, widgets::TLightBtn*& button, const char* name, int glyph,
                                          const QString& hint) {
    button = new widgets::TLightBtn(pnTOOL);
    button->setObjectName(QString::fromLatin1(name));
    button->SetGlyphStorage(m_barGlyphs);
    button->SetIndNormal(glyph);
    if (glyph >= 0)
        button->SetIndDisabled(glyph + bar::Count);
    button->SetHint(hint);
    button->setAccessibleName(hint);
    button->setFixedSize(ButtonSize, ButtonSize);
    row.addWidget(button);
    return button;
}

void TD3Form::AddBarDivider(QBoxLayout& row) {
    auto* divider = new widgets::TLightBtn(pnTOOL);
    divider->SetKind(widgets::TLightBtnKind::tbsDivider);
    divider->setFixedSize(DividerWidth, ButtonSize);
    row.addWidget(divider);
}

widgets::TGSpinEdit* TD3Form::AddBarSpin(QBoxLayout& row, widgets::TGSpinEdit*& spin, const char* name,
                                         const QString& caption, int lo, int hi, int value, const QString& hint) {
    spin = new widgets::TGSpinEdit(pnTOOL);
    spin->setObjectName(QString::fromLatin1(name));
    spin->SetCaption(caption);
    spin->SetHint(hint);
    spin->setAccessibleName(caption);
    spin->SetMin(lo);
    spin->SetMax(hi);
    spin->SetValue(value);
    // A right click puts the value back to the one the window opens with.
    spin->SetDefaultValue(value);
    spin->SetEnableDefault(true);
    spin->setFixedSize(spin->fontMetrics().horizontalAdvance(caption) + SpinCaptionGap + spin->ValueWidth(),
                       SpinHeight);
    row.addSpacing(SpinSpacing);
    row.addWidget(spin);
    return spin;
}

} // namespace editors
