/*
 * Draws the 101 log icons in code when the module is built, keeps them in the module's array, and
 * installs a lookup through a module-wide pointer so the wait box can ask for a level's icon. Each
 * index maps to a design: a picture family and a colour. The colour is fixed for the well-known
 * icons and a few listed kinds, and otherwise comes from the index by a hue step. Only one module
 * may exist at a time. Once the pointer is cleared, the installed lookup gives an empty pixmap.
 */
#include "app/LogDataRT.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cassert>

#include "core/LogRT.h"
#include "platform/ui/MsgFormRT.h"

namespace app {

namespace {

// Set by the constructor and cleared by the destructor of the one live module. The icon-source
// lambda reads it on each call, so a request after the module is gone yields an empty pixmap
// instead of touching a destroyed object.
TLogDataModule* g_module = nullptr;

// What an icon shows; the level codes of one kind share a picture family and differ in colour.
enum class Glyph { Error, Warning, Information, Enter, Leave, Window, Plug, Thread, Chip, Card, Command, Upload, Mark };

struct IconDesign {
    Glyph glyph;
    QColor colour;
};

// Spreads neighbouring indexes around the colour wheel in steps of 47 degrees, at fixed saturation
// and value. For example, index 60 gives 60*47 = 2820, and 2820 % 360 = 300 degrees.
QColor Hue(int index) {
    return QColor::fromHsv((index * 47) % 360, 170, 210);
}

// Only indexes not listed in a case reach the default: those in 60..73 become cards, and every
// other one falls to the numbered tile.
IconDesign DesignOf(int index) {
    switch (index) {
    case IconError:
        return {Glyph::Error, QColor(210, 30, 30)};
    case IconWarning:
        return {Glyph::Warning, QColor(245, 200, 20)};
    case IconInformation:
        return {Glyph::Information, QColor(30, 90, 210)};
    case 78:
        return {Glyph::Enter, QColor(30, 150, 60)};
    case 79:
        return {Glyph::Leave, QColor(120, 120, 120)};
    case 93:
    case 94:
        // The two window kinds share one glyph and differ only in the fixed colour of the title
        // strip.
        return {Glyph::Window, index == 93 ? QColor(40, 110, 200) : QColor(90, 60, 170)};
    case 80:
    case 81:
    case 82:
    case 88:
    case 95:
    case 96:
        return {Glyph::Plug, Hue(index)};
    case 83:
    case 100:
        return {Glyph::Plug, QColor(200, 30, 30)};
    case 85:
    case 86:
    case 87:
    case 97:
    case 98:
        return {Glyph::Thread, Hue(index)};
    case 35:
    case 84:
    case 99:
        return {Glyph::Chip, Hue(index)};
    case 77:
    case 36:
    case 55:
    case 56:
    case 57:
    case 58:
        return {Glyph::Upload, Hue(index)};
    case 89:
    case 90:
    case 91:
    case 92:
        return {Glyph::Command, Hue(index)};
    default:
        if (index >= 60 && index <= 73)
            return {Glyph::Card, Hue(index)};
        return {Glyph::Mark, Hue(index)};
    }
}

void DrawIcon(QPainter& p, int index) {
    const IconDesign design = DesignOf(index);
    // Every glyph is filled with its colour and outlined in a darker shade of it; glyphs with
    // white details switch the pen afterwards.
    const QColor dark = design.colour.darker(170);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(dark, 1));
    p.setBrush(design.colour);
    const QPen white(Qt::white, 2, Qt::SolidLine, Qt::RoundCap);
    switch (design.glyph) {
    case Glyph::Error:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(white);
        p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        break;
    case Glyph::Warning:
        p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(15, 14.5), QPointF(1, 14.5)}));
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 6), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 12.5));
        break;
    case Glyph::Information:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(white);
        p.drawPoint(QPointF(8, 4.8));
        p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
        break;
    case Glyph::Enter:
    case Glyph::Leave: {
        const bool in = design.glyph == Glyph::Enter;
        // Enter and Leave are mirror images: the tip sits at the right edge for Enter and at the
        // left for Leave, with the tail on the opposite side.
        const qreal tip = in ? 14.5 : 1.5;
        const qreal back = in ? 8.5 : 7.5;
        const qreal tail = in ? 1.5 : 14.5;
        p.drawPolygon(QPolygonF({QPointF(tail, 6), QPointF(back, 6), QPointF(back, 2.5), QPointF(tip, 8),
                                 QPointF(back, 13.5), QPointF(back, 10), QPointF(tail, 10)}));
        break;
    }
    case Glyph::Window:
        // The white body is drawn first, then the title strip over its top three pixels in the
        // design colour.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(design.colour);
        p.drawRect(QRectF(1.5, 2.5, 13, 3));
        break;
    case Glyph::Plug:
        p.drawRoundedRect(QRectF(3.5, 5.5, 9, 7), 1.5, 1.5);
        p.drawRect(QRectF(5.5, 1.5, 1.5, 4));
        p.drawRect(QRectF(9, 1.5, 1.5, 4));
        p.drawLine(QPointF(8, 12.5), QPointF(8, 15));
        break;
    case Glyph::Thread:
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(6, 4.5), QPointF(11.5, 8), QPointF(6, 11.5)}));
        break;
    case Glyph::Chip:
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        for (int i = 0; i < 3; ++i) {
            const qreal at = 5 + 3 * i;
            p.drawLine(QPointF(at, 1), QPointF(at, 3.5));
            p.drawLine(QPointF(at, 12.5), QPointF(at, 15));
            p.drawLine(QPointF(1, at), QPointF(3.5, at));
            p.drawLine(QPointF(12.5, at), QPointF(15, at));
        }
        break;
    case Glyph::Card:
        p.drawPolygon(QPolygonF(
            {QPointF(3.5, 1.5), QPointF(10, 1.5), QPointF(12.5, 4), QPointF(12.5, 14.5), QPointF(3.5, 14.5)}));
        p.setPen(QPen(Qt::white, 1));
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(5.5 + 2 * i, 3), QPointF(5.5 + 2 * i, 6));
        break;
    case Glyph::Command:
        p.drawPolygon(QPolygonF({QPointF(3, 1.5), QPointF(12.5, 10), QPointF(8, 10), QPointF(10.5, 14.5),
                                 QPointF(8.5, 15), QPointF(6, 10.5), QPointF(3, 13)}));
        break;
    case Glyph::Upload:
        p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(14, 8), QPointF(10.5, 8), QPointF(10.5, 14.5),
                                 QPointF(5.5, 14.5), QPointF(5.5, 8), QPointF(2, 8)}));
        break;
    case Glyph::Mark: {
        // The many rare kinds: a tile in the kind's own colour with a pattern from its number, so that two
        // kinds never look alike.
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Bit n lands in column n % 3 and row n / 3 of a grid of 2.5-pixel squares. Index 5 sets
        // bits 0 and 2, lighting the left and right squares of the top row. Seven bits cover every
        // index up to 127.
        for (int bit = 0; bit < 7; ++bit) {
            if (index & (1 << bit))
                p.drawRect(QRectF(3 + (bit % 3) * 3.5, 3 + (bit / 3) * 3.5, 2.5, 2.5));
        }
        break;
    }
    }
}

// Starts from a transparent square, so only the glyph itself is opaque on whatever background the
// icon sits.
QPixmap RenderIcon(int index) {
    QPixmap icon(TLogDataModule::IconSize, TLogDataModule::IconSize);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    DrawIcon(painter, index);
    return icon;
}

} // namespace

TLogDataModule::TLogDataModule() {
    // A second module would overwrite the shared pointer, and its destructor would withdraw the
    // icon source the first one still backs.
    assert(!g_module && "one log data module at a time");
    // All icons are drawn once up front, so each later lookup only reads the array.
    for (int i = 0; i < IconCount; ++i)
        m_icons[static_cast<size_t>(i)] = RenderIcon(i);
    g_module = this;
    // The lambda goes through the pointer, not through this, so it gives an empty pixmap if it
    // runs after the module is gone.
    ui::SetEventIconSource([](int32_t level) { return g_module ? g_module->LevelIcon(level) : QPixmap(); });
}

TLogDataModule::~TLogDataModule() {
    // The source is withdrawn before the pointer is cleared.
    ui::SetEventIconSource(nullptr);
    if (g_module == this)
        g_module = nullptr;
}

QPixmap TLogDataModule::imlLog(int index) const {
    if (index < 0 || index >= IconCount)
        return QPixmap();
    return m_icons[static_cast<size_t>(index)];
}

QPixmap TLogDataModule::LevelIcon(int32_t level) const {
    // The mapped image index goes through the same bounds check, so a level mapped outside the
    // list gives an empty pixmap.
    return imlLog(core::LogLevelImageIndex(level));
}

TLogDataModule* LogDataModule() {
    return g_module;
}

} // namespace app
