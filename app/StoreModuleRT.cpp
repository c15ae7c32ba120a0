/*
 * Paints every cursor, glyph strip and icon the program uses with QPainter at run time.
 * MakeProgramCursor maps a cursor slot either to a built-in Qt shape or to a drawn 32×32 cursor:
 * an arrow or crosshair base plus a small badge. LoadCursors registers every slot from
 * FirstProgramCursor to LastProgramCursor. TStoreModule fills three TGlyphStorage objects with
 * painted strips, adds grey copies of the transport glyphs, and builds two lists of 16-pixel
 * icons. StoreModule creates that module once, parents it to the application and passes its small
 * strip to the text editor's alignment glyphs. MainIcon paints the window icon at four sizes.
 */
#include "app/StoreModuleRT.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <functional>

#include "core/LogRT.h"
#include "editors/TextInFR.h"
#include "platform/ui/CursorRT.h"

namespace app {

namespace {

// The log unit passed to both WriteLog calls in LoadCursors.
constexpr int32_t LogUnitStart = 0x1010C;
// The colour the glyph strips leave out (a glyph's bottom-left pixel is read as its transparent colour).
const QColor Transparent(255, 0, 255);

// ---- Cursors

enum class CursorBase { Arrow, Cross };

// A cursor of our own: a base shape and a small badge below right of the hot spot.
QCursor DrawnCursor(CursorBase base, const std::function<void(QPainter&)>& badge) {
    // Cursors are 32×32 with real alpha, unlike the colour-keyed glyph strips below.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPoint hotSpot;
    if (base == CursorBase::Arrow) {
        QPainterPath arrow;
        arrow.moveTo(1, 1);
        arrow.lineTo(1, 17);
        arrow.lineTo(5, 13);
        arrow.lineTo(8, 20);
        arrow.lineTo(10, 19);
        arrow.lineTo(7, 12);
        arrow.lineTo(12, 12);
        arrow.closeSubpath();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawPath(arrow);
        // The hot spot is the arrow's tip, the path's first point.
        hotSpot = QPoint(1, 1);
    } else {
        // A 3-pixel white stroke under a 1-pixel black one outlines the crosshair, so it shows on
        // both dark and light backgrounds.
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(10, 1, 10, 19);
        p.drawLine(1, 10, 19, 10);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(10, 1, 10, 19);
        p.drawLine(1, 10, 19, 10);
        hotSpot = QPoint(10, 10);
    }
    // Badges draw in their own box starting at 0,0, about 14 pixels wide. Moving the origin to
    // (16,16) places them in the lower-right quarter.
    p.translate(16, 16);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(Qt::white);
    badge(p);
    // The painter is ended before the image is turned into a pixmap.
    p.end();
    return QCursor(QPixmap::fromImage(image), hotSpot.x(), hotSpot.y());
}

void Plus(QPainter& p) {
    p.drawRect(QRectF(0, 0, 13, 13));
    // 6.5 is the middle of the 13-pixel square, so the bars of the plus sit centred in it.
    p.drawLine(QPointF(3, 6.5), QPointF(10, 6.5));
    p.drawLine(QPointF(6.5, 3), QPointF(6.5, 10));
}
void Minus(QPainter& p) {
    p.drawRect(QRectF(0, 0, 13, 13));
    p.drawLine(QPointF(3, 6.5), QPointF(10, 6.5));
}
void Node(QPainter& p) {
    p.drawRect(QRectF(2, 2, 8, 8));
}
void Dot(QPainter& p) {
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(3, 3, 7, 7));
}
void ArrowBadge(QPainter& p, bool right) {
    QPolygonF shape;
    // The left arrow mirrors the right one through x → 13 - x; for example, (7,3) becomes (6,3).
    if (right)
        shape << QPointF(0, 3) << QPointF(7, 3) << QPointF(7, 0) << QPointF(13, 6) << QPointF(7, 12) << QPointF(7, 9)
              << QPointF(0, 9);
    else
        shape << QPointF(13, 3) << QPointF(6, 3) << QPointF(6, 0) << QPointF(0, 6) << QPointF(6, 12) << QPointF(6, 9)
              << QPointF(13, 9);
    p.drawPolygon(shape);
}

} // namespace

QCursor MakeProgramCursor(int32_t slot) {
    // Slots without a case fall through to the plain arrow at the end.
    switch (slot) {
    case CR_ZM:
        return DrawnCursor(CursorBase::Arrow, [](QPainter& p) {
            p.drawEllipse(QRectF(0, 0, 10, 10));
            p.drawLine(QPointF(9, 9), QPointF(14, 14));
        });
    case CR_CIRCLE:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) { p.drawEllipse(QRectF(0, 0, 13, 13)); });
    case CR_TEXT:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) {
            p.drawLine(QPointF(1, 1), QPointF(12, 1));
            p.drawLine(QPointF(6.5, 1), QPointF(6.5, 13));
        });
    case CR_NODEDEL:
    case CR_PNTDEL:
        return DrawnCursor(CursorBase::Arrow, Minus);
    case CR_NODEADD:
    case CR_PNDADD:
        return DrawnCursor(CursorBase::Arrow, Plus);
    case CR_NODESEL:
        return DrawnCursor(CursorBase::Arrow, Node);
    case CR_OBJDEL:
        return DrawnCursor(CursorBase::Arrow, [](QPainter& p) {
            p.drawLine(QPointF(1, 1), QPointF(12, 12));
            p.drawLine(QPointF(12, 1), QPointF(1, 12));
        });
    case CR_EYE:
    case CR_EYEL:
        // The captured slot chooses the pupil colour: blue for CR_EYEL, black for CR_EYE.
        return DrawnCursor(CursorBase::Arrow, [slot](QPainter& p) {
            p.drawEllipse(QRectF(0, 3, 14, 8));
            p.setBrush(slot == CR_EYEL ? Qt::blue : Qt::black);
            p.drawEllipse(QRectF(5, 5, 4, 4));
        });
    case CR_FILL:
        return DrawnCursor(CursorBase::Arrow, [](QPainter& p) {
            p.drawRect(QRectF(1, 4, 9, 9));
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(10, 9, 4, 5));
        });
    case CR_LINE:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) { p.drawLine(QPointF(0, 13), QPointF(13, 0)); });
    case CR_RECT:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) { p.drawRect(QRectF(0, 2, 13, 10)); });
    case CR_BRUSH:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) {
            p.drawLine(QPointF(3, 10), QPointF(12, 1));
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(0, 9, 5, 5));
        });
    case CR_PEN:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) {
            p.drawPolygon(QPolygonF() << QPointF(0, 13) << QPointF(2, 8) << QPointF(10, 0) << QPointF(13, 3)
                                      << QPointF(5, 11));
        });
    case CR_OBJSEL:
        return DrawnCursor(CursorBase::Arrow, [](QPainter& p) {
            p.setPen(QPen(Qt::black, 1, Qt::DashLine));
            p.drawRect(QRectF(0, 0, 13, 13));
        });
    case CR_PNTSEL:
        return DrawnCursor(CursorBase::Arrow, Dot);
    // Hands, drag, size, blank and forbidden cursors use Qt's own shapes instead of drawn ones.
    case CR_HANDC:
        return QCursor(Qt::ClosedHandCursor);
    case CR_HANDO:
        return QCursor(Qt::OpenHandCursor);
    case CR_GOTP:
        return DrawnCursor(CursorBase::Cross, Dot);
    case CR_GOTL:
        return DrawnCursor(CursorBase::Cross, [](QPainter& p) {
            p.drawLine(QPointF(0, 6.5), QPointF(13, 6.5));
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(4, 4, 5, 5));
        });
    case CR_BL0:
    case CR_BL1:
        return DrawnCursor(CursorBase::Arrow, [slot](QPainter& p) {
            p.setBrush(slot == CR_BL1 ? QColor(255, 200, 0) : QColor(80, 80, 80));
            p.drawEllipse(QRectF(1, 1, 11, 11));
        });
    case CR_DRAGC:
        return QCursor(Qt::DragCopyCursor);
    case CR_DRAGM:
        return QCursor(Qt::DragMoveCursor);
    case CR_SIZEH:
        return QCursor(Qt::SizeHorCursor);
    case CR_SIZEV:
        return QCursor(Qt::SizeVerCursor);
    case CR_SIZEA:
    case CR_MOVWIN:
        return QCursor(Qt::SizeAllCursor);
    case CR_SIZE1:
        return QCursor(Qt::SizeFDiagCursor);
    case CR_SIZE2:
        return QCursor(Qt::SizeBDiagCursor);
    case CR_INVIS:
        return QCursor(Qt::BlankCursor);
    case CR_WINNMV:
        return QCursor(Qt::ForbiddenCursor);
    case CR_EV_LF:
        return DrawnCursor(CursorBase::Arrow, [](QPainter& p) { ArrowBadge(p, false); });
    case CR_EV_RT:
        return DrawnCursor(CursorBase::Arrow, [](QPainter& p) { ArrowBadge(p, true); });
    default:
        return QCursor(Qt::ArrowCursor);
    }
}

void LoadCursors() {
    core::WriteLog("CursorRT - Loading Cursors", LogUnitStart);
    // The loop covers the range inclusively, so any slot in it without a case still gets the
    // default arrow.
    for (int32_t slot = FirstProgramCursor; slot <= LastProgramCursor; ++slot)
        ui::SetCursorSlot(slot, MakeProgramCursor(slot));
    core::WriteLog("CursorRT - Cursors loaded", LogUnitStart);
}

// ---- Glyphs

namespace {

using GlyphPainter = std::function<void(QPainter&, int size)>;

// Lays glyphs out 16 to a row; rows = ceil(count / 16). For example, 40 glyphs of 16 pixels give a
// 256×48 image. The image has no alpha, so the fill colour marks transparency.
QImage Strip(int glyphWidth, int glyphHeight, int count, const std::function<void(QPainter&, int index)>& draw) {
    const int columns = 16;
    const int rows = (count + columns - 1) / columns;
    QImage strip(glyphWidth * columns, glyphHeight * rows, QImage::Format_RGB32);
    strip.fill(Transparent);
    QPainter p(&strip);
    for (int i = 0; i < count; ++i) {
        // save and restore keep each glyph's pen, brush, clip and translation from leaking into
        // the next glyph.
        p.save();
        // Glyph i goes to column i % 16 and row i / 16; glyph 17 lands at (16,16) with 16-pixel
        // glyphs.
        p.translate((i % columns) * glyphWidth, (i / columns) * glyphHeight);
        p.setClipRect(0, 0, glyphWidth, glyphHeight - 1); // the bottom row keeps the transparent colour
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, i);
        p.restore();
    }
    return strip;
}

void Triangle(QPainter& p, QPointF a, QPointF b, QPointF c, const QColor& colour) {
    // The outline is the fill colour darkened by Qt's factor 140, i.e. about 1/1.4 of its
    // brightness.
    p.setPen(QPen(colour.darker(140), 1));
    p.setBrush(colour);
    p.drawPolygon(QPolygonF() << a << b << c);
}

void Sheet(QPainter& p, const QColor& colour) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(colour);
    p.drawPolygon(QPolygonF() << QPointF(3.5, 1.5) << QPointF(9.5, 1.5) << QPointF(12.5, 4.5) << QPointF(12.5, 14)
                              << QPointF(3.5, 14));
}

// Paints one small glyph by index. Indexes without a case are left as the transparent fill.
void Small(QPainter& p, int index) {
    const QColor green(0, 150, 0), red(200, 30, 30), blue(40, 70, 170), amber(230, 160, 30), grey(90, 90, 90);
    // This grey 1.5-pixel pen applies to every case that does not set its own.
    p.setPen(QPen(grey, 1.5));
    switch (index) {
    case gs::New:
        Sheet(p, Qt::white);
        break;
    case gs::Open:
        p.setPen(QPen(QColor(120, 90, 20), 1));
        p.setBrush(amber);
        p.drawRect(QRectF(1.5, 4.5, 13, 9));
        p.drawRect(QRectF(1.5, 2.5, 5, 2));
        break;
    case gs::Save:
        p.setBrush(blue);
        p.drawRect(QRectF(2, 2, 12, 12));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 2.5, 7, 4));
        break;
    case gs::Play:
    case gs::PlayingCue:
        Triangle(p, QPointF(4, 2), QPointF(13, 7.5), QPointF(4, 13), green);
        break;
    case gs::Stop:
        p.setBrush(blue);
        p.drawRect(QRectF(3.5, 3.5, 8, 8));
        break;
    case gs::Pause:
        p.setBrush(blue);
        p.drawRect(QRectF(3.5, 3, 3, 9));
        p.drawRect(QRectF(8.5, 3, 3, 9));
        break;
    case gs::Record:
        p.setBrush(red);
        p.drawEllipse(QRectF(3, 3, 9, 9));
        break;
    case gs::Cut:
        p.drawLine(QPointF(4, 2), QPointF(11, 10));
        p.drawLine(QPointF(11, 2), QPointF(4, 10));
        p.drawEllipse(QRectF(2, 10, 4, 4));
        p.drawEllipse(QRectF(9, 10, 4, 4));
        break;
    case gs::Copy:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 2.5, 7, 8));
        p.drawRect(QRectF(6.5, 5.5, 7, 8));
        break;
    case gs::Paste:
        p.setBrush(amber);
        p.drawRect(QRectF(2.5, 3.5, 9, 10));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6.5, 6.5, 7, 7));
        break;
    case gs::Delete:
    case gs::Cross:
        p.setPen(QPen(red, 2.5));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case gs::Add:
        p.setPen(QPen(green, 2.5));
        p.drawLine(QPointF(8, 3), QPointF(8, 13));
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
        break;
    case gs::Undo:
    case gs::Redo: {
        // Both cases draw the upper half of the ellipse (angles are in sixteenths of a degree);
        // only the side of the arrow head differs.
        const bool redo = index == gs::Redo;
        p.setPen(QPen(blue, 2));
        p.drawArc(QRectF(3, 4, 10, 9), redo ? 0 : 180 * 16, redo ? 180 * 16 : -180 * 16);
        Triangle(p, QPointF(redo ? 10 : 6, 5), QPointF(redo ? 15 : 1, 5), QPointF(redo ? 13 : 3, 10), blue);
        break;
    }
    case gs::ZoomIn:
    case gs::ZoomOut:
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(2, 2, 9, 9));
        p.drawLine(QPointF(10, 10), QPointF(14, 14));
        p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
        if (index == gs::ZoomIn)
            p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
        break;
    case gs::Left:
        Triangle(p, QPointF(11, 3), QPointF(4, 8), QPointF(11, 13), grey);
        break;
    case gs::Right:
        Triangle(p, QPointF(5, 3), QPointF(12, 8), QPointF(5, 13), grey);
        break;
    case gs::Up:
        Triangle(p, QPointF(3, 11), QPointF(8, 4), QPointF(13, 11), grey);
        break;
    case gs::Down:
        Triangle(p, QPointF(3, 5), QPointF(8, 12), QPointF(13, 5), grey);
        break;
    case gs::Settings:
        p.setBrush(QColor(170, 170, 170));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 4, 4));
        break;
    case gs::AutoStart:
        Triangle(p, QPointF(2, 2), QPointF(9, 6.5), QPointF(2, 11), amber);
        p.setPen(QPen(amber.darker(140), 1.5));
        p.drawLine(QPointF(10, 2), QPointF(10, 11));
        break;
    case gs::Help:
        p.setBrush(blue);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1.5, 1.5, 12, 12));
        p.setPen(QPen(Qt::white, 2));
        p.drawArc(QRectF(5, 4, 5, 4), 0, 270 * 16);
        p.drawPoint(QPointF(7.5, 11));
        break;
    case gs::Upload:
    case gs::Download: {
        const bool up = index == gs::Upload;
        p.setPen(QPen(green, 2));
        p.drawLine(QPointF(8, 4), QPointF(8, 12));
        Triangle(p, QPointF(3, up ? 6 : 10), QPointF(13, up ? 6 : 10), QPointF(8, up ? 1 : 15), green);
        break;
    }
    case gs::Link:
        p.setPen(QPen(blue, 2));
        p.drawEllipse(QRectF(1.5, 5, 7, 5));
        p.drawEllipse(QRectF(7.5, 5, 7, 5));
        break;
    case gs::Blackout:
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        break;
    case gs::Check:
        p.setPen(QPen(green, 2.5));
        p.drawPolyline(QPolygonF() << QPointF(3, 8) << QPointF(6.5, 12) << QPointF(13, 3));
        break;
    case gs::Info:
        p.setBrush(blue);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1.5, 1.5, 12, 12));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(7.5, 6.5), QPointF(7.5, 11.5));
        p.drawPoint(QPointF(7.5, 4));
        break;
    case gs::Warning:
        Triangle(p, QPointF(8, 1.5), QPointF(14.5, 13.5), QPointF(1.5, 13.5), amber);
        p.setPen(QPen(Qt::black, 1.5));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 11.5));
        break;
    case gs::Step:
        Triangle(p, QPointF(3, 3), QPointF(10, 8), QPointF(3, 13), blue);
        p.setBrush(blue);
        p.setPen(QPen(blue.darker(140), 1));
        p.drawRect(QRectF(11.5, 3.5, 2, 9));
        break;
    case gs::PrevFrame:
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawRect(QRectF(3, 3, 2, 10));
        Triangle(p, QPointF(12, 3), QPointF(6, 8), QPointF(12, 13), blue);
        break;
    case gs::NextFrame:
        p.setPen(Qt::NoPen);
        p.setBrush(blue);
        p.drawRect(QRectF(11, 3, 2, 10));
        Triangle(p, QPointF(4, 3), QPointF(10, 8), QPointF(4, 13), blue);
        break;
    case gs::ImportFile:
        Sheet(p, Qt::white);
        p.setPen(QPen(green, 2));
        p.drawLine(QPointF(1, 8.5), QPointF(6, 8.5));
        Triangle(p, QPointF(5, 5), QPointF(10, 8.5), QPointF(5, 12), green);
        break;
    case gs::Edit:
        // A pencil lying from the lower left to the upper right.
        p.setPen(QPen(amber.darker(160), 1));
        p.setBrush(amber);
        p.drawPolygon(QPolygonF() << QPointF(4, 14) << QPointF(2, 12) << QPointF(11, 3) << QPointF(13, 5));
        p.setBrush(QColor(230, 200, 160));
        p.drawPolygon(QPolygonF() << QPointF(4, 14) << QPointF(2, 12) << QPointF(1, 15));
        break;
    case gs::NeedsUpload:
        // A small red arrow pointing up on white, readable over any cue picture.
        p.setBrush(Qt::white);
        p.setPen(QPen(red, 1));
        p.drawRoundedRect(QRectF(1.5, 1.5, 12, 12), 2, 2);
        Triangle(p, QPointF(4, 8), QPointF(11, 8), QPointF(7.5, 3.5), red);
        p.setPen(QPen(red, 2));
        p.drawLine(QPointF(7.5, 8), QPointF(7.5, 12));
        break;
    case gs::Compressed:
        p.setBrush(Qt::white);
        p.setPen(QPen(blue, 1));
        p.drawRoundedRect(QRectF(1.5, 1.5, 12, 12), 2, 2);
        Triangle(p, QPointF(4, 3), QPointF(11, 3), QPointF(7.5, 7), blue);
        Triangle(p, QPointF(4, 12), QPointF(11, 12), QPointF(7.5, 8), blue);
        break;
    default:
        break; // free places of the strip
    }
}

// Three text lines, left, centred or right, at the top, the middle or the bottom of a frame that shows where
// the block sits; drawn without smoothing, as one-pixel lines.
void AlignmentGlyph(QPainter& p, int index) {
    // The index is taken relative to AlignTopLeft, and anything outside the AlignCount block
    // returns at once. This lets the strip call all three painters for every index.
    const int i = index - gs::AlignTopLeft;
    if (i < 0 || i >= gs::AlignCount)
        return;
    p.setRenderHint(QPainter::Antialiasing, false);
    constexpr int Size = 16;
    constexpr int lengths[3] = {11, 7, 9};
    // The column chooses left, centre or right, and the row chooses the vertical place. Row 0 puts
    // lines at y 2, 4, 6; row 2 puts them at 8, 10, 12.
    const int col = i % 3, row = i / 3;
    const int top = 2 + row * 3;
    for (int k = 0; k < 3; ++k) {
        const int len = lengths[k];
        // For example, the 7-pixel line centred starts at (16 - 7) / 2 = 4, and the 11-pixel line
        // right-aligned starts at 16 - 2 - 11 = 3.
        const int left = col == 0 ? 2 : col == 1 ? (Size - len) / 2 : Size - 2 - len;
        p.fillRect(left, top + 2 * k, len, 1, QColor(0, 0, 0));
    }
    p.setPen(QColor(128, 128, 128));
    p.setBrush(Qt::NoBrush);
    p.drawRect(1, 1, Size - 3, Size - 3);
}

// Copies a glyph of a strip of glyphSize-square glyphs, 16 a row, into another place greyed.
void GreyGlyph(QImage& strip, int glyphSize, int from, int to) {
    const QRgb transparent = Transparent.rgb();
    // Glyph numbers become pixel origins by the same 16-per-row layout as Strip: for example,
    // glyph 17 at size 16 starts at (16,16).
    const int fx = (from % 16) * glyphSize, fy = (from / 16) * glyphSize;
    const int tx = (to % 16) * glyphSize, ty = (to / 16) * glyphSize;
    for (int y = 0; y < glyphSize; ++y)
        for (int x = 0; x < glyphSize; ++x)
            strip.setPixel(tx + x, ty + y, widgets::DisabledGlyphPixel(strip.pixel(fx + x, fy + y), transparent));
}

// The side panel's arrow heads are drawn without smoothing: at this size a smoothed edge would be mostly the
// strip's transparent colour mixed in.
void SidePanelGlyph(QPainter& p, int index) {
    // Only the two side-panel arrow indexes draw here; every other index returns, like
    // AlignmentGlyph.
    if (index != gs::PointLeft && index != gs::PointRight)
        return;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(48, 48, 48));
    if (index == gs::PointLeft)
        p.drawPolygon(QPolygon() << QPoint(10, 3) << QPoint(4, 8) << QPoint(10, 13));
    else
        p.drawPolygon(QPolygon() << QPoint(5, 3) << QPoint(11, 8) << QPoint(5, 13));
}

// Paints the 32-pixel glyph for a cc index; any other index leaves the cell as the transparent
// fill.
void Large(QPainter& p, int index) {
    const QColor board(30, 110, 60), metal(170, 170, 180), laser(230, 40, 40);
    p.setPen(QPen(QColor(50, 50, 50), 1.5));
    switch (index) {
    case cc::Board:
        p.setBrush(board);
        p.drawRoundedRect(QRectF(3, 7, 26, 18), 2, 2);
        p.setBrush(Qt::black);
        p.drawRect(QRectF(10, 12, 10, 8));
        break;
    case cc::Card:
        p.setBrush(QColor(40, 60, 140));
        p.drawPolygon(QPolygonF() << QPointF(8, 3) << QPointF(22, 3) << QPointF(26, 7) << QPointF(26, 29)
                                  << QPointF(8, 29));
        break;
    case cc::Upload:
    case cc::Download: {
        const bool up = index == cc::Upload;
        p.setBrush(QColor(0, 150, 0));
        p.drawPolygon(QPolygonF() << QPointF(16, up ? 3 : 29) << QPointF(27, up ? 15 : 17) << QPointF(20, up ? 15 : 17)
                                  << QPointF(20, up ? 28 : 4) << QPointF(12, up ? 28 : 4) << QPointF(12, up ? 15 : 17)
                                  << QPointF(5, up ? 15 : 17));
        break;
    }
    case cc::Firmware:
        p.setBrush(Qt::black);
        p.drawRect(QRectF(8, 8, 16, 16));
        for (int i = 0; i < 4; ++i) {
            p.drawLine(QPointF(4, 10 + i * 4), QPointF(8, 10 + i * 4));
            p.drawLine(QPointF(24, 10 + i * 4), QPointF(28, 10 + i * 4));
        }
        break;
    case cc::Laser:
        p.setBrush(metal);
        p.drawRect(QRectF(2, 12, 12, 9));
        p.setPen(QPen(laser, 1.5));
        for (int i = 0; i < 5; ++i)
            p.drawLine(QPointF(14, 16.5), QPointF(30, 4 + i * 6));
        break;
    case cc::Workspace:
        p.setBrush(Qt::white);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawRect(QRectF(3 + c * 9, 3 + r * 9, 8, 8));
        break;
    case cc::Editor:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3, 3, 24, 24));
        p.setPen(QPen(laser, 2));
        p.drawEllipse(QRectF(8, 8, 14, 14));
        break;
    default:
        break;
    }
}

void Marks(QPainter& p, int index) {
    switch (index) {
    case gdz::Logo: {
        p.setPen(QPen(QColor(230, 40, 40), 1.2));
        for (int i = 0; i < 5; ++i)
            p.drawLine(QPointF(2, 13), QPointF(14, 2 + i * 2.5));
        break;
    }
    case gdz::Online:
    case gdz::Offline:
    case gdz::Busy: {
        // The array is indexed by the mark's own value; its first entry is an invalid QColor.
        const QColor colours[] = {QColor(), QColor(0, 180, 0), QColor(130, 130, 130), QColor(230, 160, 30)};
        // The outline is the fill darkened by Qt's factor 150.
        p.setPen(QPen(colours[index].darker(150), 1));
        p.setBrush(colours[index]);
        p.drawEllipse(QRectF(3, 3, 10, 10));
        break;
    }
    default:
        break;
    }
}

QImage Icon16(const std::function<void(QPainter&)>& draw) {
    // Stand-alone icons use real alpha instead of the strips' key colour.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return image;
}

} // namespace

TStoreModule::TStoreModule() {
    GS = new widgets::TGlyphStorage(this);
    GS->setObjectName(QStringLiteral("GS"));
    // Every index is passed to all three painters, and each draws only the indexes it owns.
    GS->SetBitmap(Strip(16, 16, gs::Count, [](QPainter& p, int index) {
        Small(p, index);
        SidePanelGlyph(p, index);
        AlignmentGlyph(p, index);
    }));
    {
        // The finished strip is read back, the grey transport copies are written into their own
        // places, and the strip is set again. The copies therefore come from the fully drawn
        // glyphs.
        QImage strip = GS->Bitmap();
        for (int glyph : {gs::PrevFrame, gs::Play, gs::Stop, gs::Pause, gs::NextFrame})
            GreyGlyph(strip, 16, glyph, gs::GreyTransportGlyph(glyph));
        GS->SetBitmap(strip);
    }
    CC = new widgets::TGlyphStorage(this);
    CC->setObjectName(QStringLiteral("CC"));
    CC->SetGlyphWidth(32);
    CC->SetGlyphHeight(32);
    CC->SetBitmap(Strip(32, 32, cc::Count, Large));
    gdZudora = new widgets::TGlyphStorage(this);
    gdZudora->setObjectName(QStringLiteral("gdZudora"));
    gdZudora->SetBitmap(Strip(16, 16, gdz::Count, Marks));

    // These four icons are drawn by the same Small painter as the strip, each on its own 16-pixel
    // transparent image.
    const int gimGlyphs[] = {gs::Info, gs::Warning, gs::Cross, gs::Check};
    for (int glyph : gimGlyphs)
        GIM.push_back(Icon16([glyph](QPainter& p) { Small(p, glyph); }));
    const int gim2Marks[] = {gdz::Online, gdz::Offline, gdz::Busy};
    for (int mark : gim2Marks)
        GIM2.push_back(Icon16([mark](QPainter& p) { Marks(p, mark); }));
    // The last GIM2 icon is the busy mark with a red slash across it.
    GIM2.push_back(Icon16([](QPainter& p) {
        Marks(p, gdz::Busy);
        p.setPen(QPen(QColor(200, 30, 30), 2));
        p.drawLine(QPointF(3, 13), QPointF(13, 3));
    }));
}

// A glyph without a grey partner maps to itself.
int gs::GreyTransportGlyph(int glyph) {
    switch (glyph) {
    case PrevFrame:
        return GreyPrevFrame;
    case Play:
        return GreyPlay;
    case Stop:
        return GreyStop;
    case Pause:
        return GreyPause;
    case NextFrame:
        return GreyNextFrame;
    default:
        return glyph;
    }
}

TStoreModule& StoreModule() {
    // The QPointer becomes null if the module is destroyed, so a later call builds a new module
    // instead of returning a dangling one.
    static QPointer<TStoreModule> module;
    if (!module) {
        module = new TStoreModule;
        module->setObjectName(QStringLiteral("StoreModule"));
        // Parenting to the application makes it delete the module when it is destroyed.
        module->setParent(QCoreApplication::instance());
        // This runs only when the module is created, so the editor is handed the strip once per
        // module.
        editors::SetAlignmentGlyphs(module->GS, gs::AlignTopLeft);
    }
    return *module;
}

QIcon MainIcon() {
    QIcon icon;
    // Each size is drawn from a 32-unit design scaled by size / 32: for example, 0.5 at 16 pixels
    // and 2 at 64.
    for (int size : {16, 32, 48, 64}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(25, 30, 60));
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
        const QColor beams[] = {QColor(255, 60, 60), QColor(255, 200, 40), QColor(60, 220, 90), QColor(60, 160, 255)};
        for (int i = 0; i < 4; ++i) {
            p.setPen(QPen(beams[i], 1.8));
            // Four beams leave (6,25) and end at y = 6, 11.5, 17 and 22.5.
            p.drawLine(QPointF(6, 25), QPointF(27, 6 + i * 5.5));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 200, 210));
        p.drawEllipse(QRectF(3, 22, 6, 6));
        // The painter is ended before the image is turned into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace app
