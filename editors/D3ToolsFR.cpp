// The frame editor window's tool side: the tool palette, the colour panel, the points strip, the point and
// transform commands of the menus, and the canvas's tools with their status line and live output.

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>

#include <algorithm>

#include "core/GeometryRT.h"
#include "core/LogRT.h"
#include "core/PointsRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/MorphFR.h"
#include "editors/MultiFR.h"
#include "editors/NumFR.h"
#include "editors/TextInFR.h"
#include "editors/ToolHostRT.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "editors/Undo3D.h"
#include "platform/ui/CursorRT.h"
#include "platform/os/Clock.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/DialogService.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"

namespace editors {

namespace {

constexpr int GlyphSize = 16;
constexpr int ToolGroup = 1;
// Counted in milliseconds against os::GetTickCount: once a dialog closes, DialogGuardActive keeps
// reporting true for this long, so canvas input is blocked and no preview goes out while the click
// that closed the dialog is still arriving.
constexpr uint32_t DialogGuardMs = 500;
// The palette image's size. The same two numbers bound the click test and the drag clamp on
// ImColor, and are the height handed to PaletteColour.
constexpr int PaletteWidth = 58;
constexpr int PaletteHeight = 120;
constexpr int StripHeight = 18;

// One palette button: the tool mode it selects, the widget object name, and the text used both as
// its hint and as its accessible name.
struct ToolEntry {
    int32_t mode;
    const char* name;
    const char* hint;
};

// The palette's buttons, in the order they sit, two to a row.
const ToolEntry ToolTable[] = {
    {Tool::SelectObject, "sbSelObject", "Select object"},
    {Tool::SelectPoint, "sbPoint", "Select point"},
    {Tool::Move, "sbMove", "Move (M)"},
    {Tool::Scale, "sbScale", "Scale (S)"},
    {Tool::Rotate, "sbRot", "Rotate (R)"},
    {Tool::Geo, "sbGeo", "Geo (G)"},
    {Tool::Freehand, "sbAddPoint", "Freehand (F)"},
    {Tool::Line, "sbLine", "Line (N)"},
    {Tool::Rectangle, "sbRect", "Rectangle (C)"},
    {Tool::Ellipse, "sbEll", "Ellipse (E)"},
    {Tool::Polygon, "sbPolygone", "Polygon (Y)"},
    {Tool::Text, "sbText", "Text (T)"},
    {Tool::InsertPoints, "sbInsPoint", "Add points (A)"},
    {Tool::DeletePoint, "sbDelPoint", "Delete point (D)"},
    {Tool::Recolour, "sbRecolor", "Recolor"},
    {Tool::ZoneRecolour, "sbBrush", "Select a zone to recolor (B)"},
};

// Draws the glyph of a tool mode into a 16-pixel cell.
void DrawToolGlyph(QPainter& p, int32_t mode, QColor ink) {
    // Crisp pixels: antialiased edges would blend into the strip's transparent key colour and show it.
    p.setRenderHint(QPainter::Antialiasing, false);
    // A one-pixel pen in the variant's ink; each case may swap the pen or brush for its own shape.
    QPen pen(ink, 1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Draws a circle of radius r around c, filled with the ink if asked. It then drops the brush
    // again, so the shapes drawn after it stay hollow.
    auto dot = [&](QPointF c, double r, bool filled) {
        p.setBrush(filled ? QBrush(ink) : Qt::NoBrush);
        p.drawEllipse(c, r, r);
        p.setBrush(Qt::NoBrush);
    };
    // A mode with no case here draws nothing, so its cell stays the background colour.
    switch (mode) {
    case Tool::SelectObject: {
        QPen dash(ink, 1.2, Qt::DashLine);
        p.setPen(dash);
        p.drawEllipse(QRectF(1.5, 3.5, 13, 9));
        break;
    }
    case Tool::SelectPoint: {
        p.setBrush(ink);
        // A filled seven-corner arrow pointer, drawn with the ink brush set just above.
        const QPointF arrow[] = {{3, 2}, {3, 13}, {6, 10}, {9, 14}, {11, 13}, {8, 9}, {12, 9}};
        p.drawPolygon(arrow, 7);
        break;
    }
    case Tool::Move:
        p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(8, 1.5), QPointF(5.5, 4));
        p.drawLine(QPointF(8, 1.5), QPointF(10.5, 4));
        p.drawLine(QPointF(8, 14.5), QPointF(5.5, 12));
        p.drawLine(QPointF(8, 14.5), QPointF(10.5, 12));
        p.drawLine(QPointF(1.5, 8), QPointF(4, 5.5));
        p.drawLine(QPointF(1.5, 8), QPointF(4, 10.5));
        p.drawLine(QPointF(14.5, 8), QPointF(12, 5.5));
        p.drawLine(QPointF(14.5, 8), QPointF(12, 10.5));
        break;
    case Tool::Scale:
        p.drawRect(QRectF(1.5, 6.5, 8, 8));
        p.drawLine(QPointF(7, 9), QPointF(14.5, 1.5));
        p.drawLine(QPointF(14.5, 1.5), QPointF(10, 1.5));
        p.drawLine(QPointF(14.5, 1.5), QPointF(14.5, 6));
        break;
    case Tool::Rotate:
        // Qt measures arc angles in sixteenths of a degree. The arc starts at 30° and sweeps 280°,
        // leaving an 80° gap near the top right where the two arrowhead strokes sit.
        p.drawArc(QRectF(2, 2, 12, 12), 30 * 16, 280 * 16);
        p.drawLine(QPointF(13, 4), QPointF(13.5, 8));
        p.drawLine(QPointF(13, 4), QPointF(9.5, 5));
        break;
    case Tool::Geo: {
        const QPointF quad[] = {{2, 3}, {14, 1.5}, {13, 14}, {3, 12}};
        p.drawPolygon(quad, 4);
        for (const QPointF& c : quad)
            dot(c, 1.5, true);
        break;
    }
    case Tool::Freehand: {
        QPainterPath path(QPointF(1.5, 11));
        path.cubicTo(QPointF(4, 2), QPointF(8, 16), QPointF(14.5, 4));
        p.drawPath(path);
        break;
    }
    case Tool::Line:
        p.drawLine(QPointF(2, 14), QPointF(14, 2));
        dot(QPointF(2.5, 13.5), 1.5, true);
        dot(QPointF(13.5, 2.5), 1.5, true);
        break;
    case Tool::Rectangle:
        p.drawRect(QRectF(2.5, 3.5, 11, 9));
        break;
    case Tool::Ellipse:
        p.drawEllipse(QRectF(1.5, 3.5, 13, 9));
        break;
    case Tool::Polygon: {
        const QPointF poly[] = {{8, 1.5}, {14.5, 6}, {12, 14}, {4, 14}, {1.5, 6}};
        p.drawPolygon(poly, 5);
        break;
    }
    case Tool::Text: {
        QFont font = p.font();
        font.setPixelSize(14);
        font.setBold(true);
        p.setFont(font);
        // A bold 14-pixel "T", centred in the full 16x16 cell.
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("T"));
        break;
    }
    case Tool::InsertPoints:
        dot(QPointF(6, 10), 3, true);
        p.drawLine(QPointF(12, 1.5), QPointF(12, 8.5));
        p.drawLine(QPointF(8.5, 5), QPointF(15.5, 5));
        break;
    case Tool::DeletePoint:
        dot(QPointF(6, 10), 3, true);
        p.drawLine(QPointF(9.5, 1.5), QPointF(14.5, 6.5));
        p.drawLine(QPointF(14.5, 1.5), QPointF(9.5, 6.5));
        break;
    case Tool::Recolour:
        // The three discs use fixed colours rather than the ink, so the normal and disabled
        // variants of this glyph come out alike.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 40, 40));
        p.drawEllipse(QRectF(1, 1, 8, 8));
        p.setBrush(QColor(40, 200, 40));
        p.drawEllipse(QRectF(7, 1, 8, 8));
        p.setBrush(QColor(40, 80, 240));
        p.drawEllipse(QRectF(4, 7, 8, 8));
        break;
    case Tool::ZoneRecolour: {
        QPen dash(ink, 1.2, Qt::DotLine);
        p.setPen(dash);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setPen(Qt::NoPen);
        // A fixed orange square inside the dotted frame; only the frame follows the ink.
        p.setBrush(QColor(230, 150, 40));
        p.drawRect(QRectF(5, 5, 6, 6));
        break;
    }
    default:
        break;
    }
}

// The glyph strip of the palette: for each tool its normal glyph (index 2k) and its disabled one (2k + 1). The
// bottom-left pixel of every cell is the transparent colour.
QImage ToolGlyphStrip() {
    // One entry per palette button; with the 16 entries of ToolTable this gives 32 cells.
    const int n = static_cast<int>(std::size(ToolTable));
    // Two cells per tool side by side: 16 * 2 * 16 = 512 pixels wide and 16 high.
    QImage strip(GlyphSize * 2 * n, GlyphSize, QImage::Format_RGB32);
    // Every pixel no glyph covers keeps this magenta, the strip's transparent key colour.
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    for (int k = 0; k < n; ++k) {
        for (int variant = 0; variant < 2; ++variant) {
            p.save();
            // Shifts the painter to cell 2k + variant. For example, the disabled glyph of the
            // fourth tool (k = 3) starts at x = 16 * 7 = 112.
            p.translate(GlyphSize * (2 * k + variant), 0);
            // Clipping to 15 rows keeps each cell's bottom row unpainted, so its bottom-left pixel
            // is always the key colour.
            p.setClipRect(QRect(0, 0, GlyphSize, GlyphSize - 1));
            // Near-black ink for the normal glyph, mid grey for the disabled one.
            DrawToolGlyph(p, ToolTable[k].mode, variant == 0 ? QColor(20, 20, 20) : QColor(150, 150, 150));
            p.restore();
        }
    }
    return strip;
}

// Colours 0 and 1 get a fixed grey-blue swatch in the points strip. Any higher value is converted
// as a TColor.
QColor PointFill(int32_t colour) {
    if (colour < 2)
        return QColor(100, 100, 120);
    return ui::ColorToQColor(static_cast<ui::TColor>(colour));
}

// Points count as stacked when position and colour match exactly; flags and selection are not
// compared.
bool SamePlace(const core::T3Point& a, const core::T3Point& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.Colour == b.Colour;
}

} // namespace

// ---- The painted pads.

TEditorPad::TEditorPad(QWidget* parent) : QWidget(parent) {
    // With tracking off, Qt sends move events only while a button is held, so OnMouseMove sees
    // drags and not hovering.
    setMouseTracking(false);
}

// With no OnPaint handler nothing is painted, so the widget shows its background.
void TEditorPad::paintEvent(QPaintEvent*) {
    if (!OnPaint)
        return;
    QPainter painter(this);
    OnPaint(painter);
}

// Passes the button that changed and the pointer's position rounded to whole pixels.
void TEditorPad::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(event->button(), event->position().toPoint().x(), event->position().toPoint().y());
}

// Unlike a press, a move reports every button held at that moment, so handlers compare against the
// whole set.
void TEditorPad::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove)
        OnMouseMove(event->buttons(), event->position().toPoint().x(), event->position().toPoint().y());
}

// Only a left double click fires OnDoubleClick; other buttons are ignored.
void TEditorPad::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OnDoubleClick)
        OnDoubleClick();
}

void TEditorPad::wheelEvent(QWheelEvent* event) {
    // Without a handler the event goes to the base class, so an enclosing widget can still scroll.
    if (!OnWheel) {
        QWidget::wheelEvent(event);
        return;
    }
    // High-resolution wheels and touchpads add up to whole steps of 120.
    const QPoint delta = event->angleDelta();
    // Vertical motion is used when present, otherwise horizontal motion. The remainder carries
    // over between events: three events of 40 add up to 120 and give one step on the third.
    m_wheelRest += delta.y() != 0 ? delta.y() : delta.x();
    // Integer division truncates toward zero, so -200 gives -1 step and leaves -80 for the next
    // event.
    const int steps = m_wheelRest / 120;
    m_wheelRest -= steps * 120;
    if (steps != 0)
        OnWheel(steps);
    event->accept();
}

void TEditorPad::leaveEvent(QEvent*) {
    if (OnLeave)
        OnLeave();
}

// ---- Building.

const std::array<int32_t, 16>& TD3Form::PaletteModes() {
    // Built once on first use from the first 16 table entries, in palette order; ToolTable has
    // exactly 16.
    static const std::array<int32_t, 16> modes = [] {
        std::array<int32_t, 16> m{};
        for (size_t k = 0; k < m.size(); ++k)
            m[k] = ToolTable[k].mode;
        return m;
    }();
    return modes;
}

// Linear search of the palette buttons; returns nullptr for a mode that has no button.
widgets::TLightBtn* TD3Form::ToolButton(int32_t mode) const {
    for (const auto& [m, button] : m_toolButtons)
        if (m == mode)
            return button;
    return nullptr;
}

void TD3Form::BuildToolPanels(QBoxLayout& host) {
    // The side column is 86 pixels wide. It stacks the tool grid, the Soft and Animate buttons,
    // and the colour panel, then a stretch that pushes them to the top.
    auto* side = new QWidget(pnED);
    side->setObjectName(QStringLiteral("pnSide"));
    side->setFixedWidth(86);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(4);

    Panel1 = new QWidget(side);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    grid->setAlignment(Qt::AlignHCenter);
    // All palette buttons share this one glyph strip. It is parented to the form, so it lives as
    // long as the buttons that index into it.
    m_paletteGlyphs = new widgets::TGlyphStorage(this);
    m_paletteGlyphs->setObjectName(QStringLiteral("gsPalette"));
    m_paletteGlyphs->SetGlyphWidth(GlyphSize);
    m_paletteGlyphs->SetGlyphHeight(GlyphSize);
    m_paletteGlyphs->SetBitmap(ToolGlyphStrip());
    int k = 0;
    for (const ToolEntry& entry : ToolTable) {
        auto* button = new widgets::TLightBtn(Panel1);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->SetHint(QString::fromLatin1(entry.hint));
        button->setAccessibleName(QString::fromLatin1(entry.hint));
        button->SetKind(widgets::TLightBtnKind::tbsCheck);
        button->SetGroupIndex(ToolGroup);
        button->SetGlyphStorage(m_paletteGlyphs);
        // Normal and pressed both show cell 2k, and the disabled state shows 2k + 1, matching the
        // layout ToolGlyphStrip draws.
        button->SetIndNormal(2 * k);
        button->SetIndDown(2 * k);
        button->SetIndDisabled(2 * k + 1);
        button->SetFlat(true);
        button->setFixedSize(widgets::TLightBtn::DefaultSize, widgets::TLightBtn::DefaultSize);
        const int32_t mode = entry.mode;
        // The click goes through SetToolMode, which also resynchronises the buttons and the canvas
        // cursor.
        button->OnClick = [this, mode] { SetToolMode(mode); };
        // Two buttons per row in table order: entry k = 5 lands at row 2, column 1.
        grid->addWidget(button, k / 2, k % 2);
        m_toolButtons.emplace_back(mode, button);
        ++k;
    }
    column->addWidget(Panel1);

    // Creates a captioned push-style button into the member passed by reference, so the caller can
    // go on configuring it through that member.
    auto textButton = [&](widgets::TLightBtn*& button, QWidget* parent, const char* name, const QString& caption,
                          const QString& hint) {
        button = new widgets::TLightBtn(parent);
        button->setObjectName(QString::fromLatin1(name));
        button->SetCaption(caption);
        button->SetHint(hint);
        button->setAccessibleName(hint);
        button->SetFlat(false);
        button->setFixedHeight(widgets::TLightBtn::DefaultSize - 3);
    };
    textButton(sbSoft, side, "sbSoft", QStringLiteral("Soft corner"), QStringLiteral("Soft corner"));
    sbSoft->SetKind(widgets::TLightBtnKind::tbsCheck);
    // Soft starts pressed. AttachTools sets Options.SoftCorner to true so the tools agree with it,
    // and each click copies the button's state back into the options.
    sbSoft->SetDown(true);
    sbSoft->OnClick = [this] { m_tools->Options.SoftCorner = sbSoft->Down(); };
    column->addWidget(sbSoft);
    textButton(sbMorph, side, "sbMorph", QStringLiteral("Animate..."), QStringLiteral("Animate..."));
    sbMorph->OnClick = [this] { sbMorphClick(); };
    column->addWidget(sbMorph);

    Panel3 = new QWidget(side);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* colours = new QVBoxLayout(Panel3);
    colours->setContentsMargins(0, 0, 0, 0);
    colours->setSpacing(2);
    auto* top = new QHBoxLayout();
    top->setSpacing(2);
    textButton(sbBlack, Panel3, "sbBlack", QStringLiteral("Blank"), QStringLiteral("Set \"blank\" color"));
    sbBlack->OnClick = [this] { sbBlackClick(); };
    shColor = new TEditorPad(Panel3);
    shColor->setObjectName(QStringLiteral("shColor"));
    shColor->setToolTip(QStringLiteral("Current color (dbl click - color dialog)"));
    shColor->setAccessibleName(QStringLiteral("Current color"));
    shColor->setFixedSize(24, 22);
    // Fills the swatch with the current colour and draws a shadow-coloured border. The rectangle
    // is shrunk by one pixel so the right and bottom edges stay inside the widget.
    shColor->OnPaint = [this](QPainter& p) {
        p.fillRect(shColor->rect(), ui::ColorToQColor(static_cast<ui::TColor>(m_state.CurrentColour)));
        p.setPen(palette().color(QPalette::Shadow));
        p.drawRect(shColor->rect().adjusted(0, 0, -1, -1));
    };
    shColor->OnMouseDown = [this](Qt::MouseButton button, int, int) {
        // A plain left click re-sends the current colour through SetCurrentColor, which also runs
        // the after-command refresh.
        if (button == Qt::LeftButton)
            SetCurrentColor(m_state.CurrentColour);
    };
    shColor->OnDoubleClick = [this] { shColorDoubleClick(); };
    top->addWidget(sbBlack, 1);
    top->addWidget(shColor);
    colours->addLayout(top);
    ImColor = new TEditorPad(Panel3);
    ImColor->setObjectName(QStringLiteral("ImColor"));
    ImColor->setAccessibleName(QStringLiteral("Colour palette"));
    ImColor->setFixedSize(PaletteWidth, PaletteHeight);
    ui::SetControlCursor(ImColor, ui::CR_EYE);
    // Filling m_palette before installing OnPaint means the first paint already has an image to
    // draw.
    DrawPalette();
    ImColor->OnPaint = [this](QPainter& p) { p.drawImage(0, 0, m_palette); };
    ImColor->OnMouseDown = [this](Qt::MouseButton button, int x, int y) {
        if (button == Qt::RightButton) {
            // A right click redraws the palette image, cycles m_paletteTag through 0, 1, 2 and
            // repaints. It then falls through to the colour pick below like any other click.
            DrawPalette();
            m_paletteTag = (m_paletteTag + 1) % 3;
            ImColor->update();
        }
        // Only clicks inside the image pick a colour. PaletteColour is the same function
        // DrawPalette uses, so the colour picked is the pixel under the pointer.
        if (x >= 0 && y >= 0 && x < PaletteWidth && y < PaletteHeight)
            SetCurrentColor(static_cast<int32_t>(TEditTools::PaletteColour(x, y, PaletteHeight)));
    };
    ImColor->OnMouseMove = [this](Qt::MouseButtons buttons, int x, int y) {
        // Reacts only while the left button alone is held. Clamping lets a drag past the edge keep
        // picking edge colours: x = -5 becomes 0.
        if (buttons != Qt::LeftButton)
            return;
        x = std::clamp(x, 0, PaletteWidth - 1);
        y = std::clamp(y, 0, PaletteHeight - 1);
        SetCurrentColor(static_cast<int32_t>(TEditTools::PaletteColour(x, y, PaletteHeight)));
    };
    colours->addWidget(ImColor, 0, Qt::AlignHCenter);
    column->addWidget(Panel3);
    column->addStretch(1);
    host.addWidget(side);
}

void TD3Form::DrawPalette() {
    // Rebuilt from scratch each call. Every pixel is written directly into the scan line, with
    // PaletteColour converted through the same TColor mapping the rest of the form uses.
    m_palette = QImage(PaletteWidth, PaletteHeight, QImage::Format_RGB32);
    for (int y = 0; y < PaletteHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_palette.scanLine(y));
        for (int x = 0; x < PaletteWidth; ++x)
            line[x] = ui::ColorToQColor(static_cast<ui::TColor>(TEditTools::PaletteColour(x, y, PaletteHeight))).rgb();
    }
}

void TD3Form::BuildPointMenus() {
    // Adds a menu command. A command with a shortcut is also added to the form itself, so its key
    // works through the window even when its menu is closed or hidden.
    auto item = [this](QMenu* menu, const QString& caption, const QKeySequence& key, auto handler) {
        QAction* action = menu->addAction(caption);
        if (!key.isEmpty()) {
            action->setShortcut(key);
            addAction(action);
        }
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    // The point commands join the Edit menu after Undo.
    QMenu* edit = nullptr;
    // Finds the Edit menu by its exact caption; the last match wins, and a new Edit menu is
    // created when none exists.
    for (QAction* action : MainMenu->actions())
        if (action->menu() && action->text() == QStringLiteral("&Edit"))
            edit = action->menu();
    if (!edit)
        edit = MainMenu->addMenu(QStringLiteral("&Edit"));
    edit->addSeparator();
    // Wraps a TEditTools member function so that each point command is followed by
    // AfterPointCommand's repaint, status, strip and enabling update.
    auto command = [this](void (TEditTools::*method)()) {
        return [this, method] {
            (m_tools.get()->*method)();
            AfterPointCommand();
        };
    };
    mnCopyPoints =
        item(edit, QStringLiteral("Copy points"), QKeySequence(Qt::CTRL | Qt::Key_C), command(&TEditTools::CopyPoints));
    mnCutPoints =
        item(edit, QStringLiteral("Cut points"), QKeySequence(Qt::CTRL | Qt::Key_X), command(&TEditTools::CutPoints));
    mnPastePoints = item(edit, QStringLiteral("Paste points"), QKeySequence(Qt::CTRL | Qt::Key_V),
                         command(&TEditTools::PastePoints));
    mnDeleteSelectedPoints =
        item(edit, QStringLiteral("Delete selected points"), {}, command(&TEditTools::DeleteSelectedPoints));
    edit->addSeparator();
    mnSelectAll =
        item(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), command(&TEditTools::SelectAll));
    mnCompleteSelect = item(edit, QStringLiteral("Complete selection"), QKeySequence(Qt::CTRL | Qt::Key_O),
                            command(&TEditTools::CompleteSelection));
    mnInverseSelect = item(edit, QStringLiteral("Invert selection"), QKeySequence(Qt::CTRL | Qt::Key_I),
                           command(&TEditTools::InvertSelection));
    mnSelectAnchors = item(edit, QStringLiteral("Select anchor points"), {}, command(&TEditTools::SelectAnchorPoints));
    edit->addSeparator();
    mnExtractToNewFrame = item(edit, QStringLiteral("Extract to new frame"), QKeySequence(Qt::CTRL | Qt::Key_E),
                               command(&TEditTools::ExtractToNewFrame));
    mnMergeWithNextFrame = item(edit, QStringLiteral("Merge with next frame"), QKeySequence(Qt::CTRL | Qt::Key_W),
                                command(&TEditTools::MergeWithNextFrame));
    edit->addSeparator();
    // A checkable item that starts checked; each toggle copies its check state into
    // Options.SnapToPoints.
    mnSnap = item(edit, QStringLiteral("Snap to points"), {},
                  [this] { m_tools->Options.SnapToPoints = mnSnap->isChecked(); });
    mnSnap->setCheckable(true);
    mnSnap->setChecked(true);

    QMenu* view = nullptr;
    for (QAction* action : MainMenu->actions())
        if (action->menu() && action->text() == QStringLiteral("&View"))
            view = action->menu();
    // The display toggles and zoom items are created only when a View menu is already there.
    if (view) {
        view->addSeparator();
        // The handler captures the member pointer by reference, so it reads the action stored in
        // the form. The initial check comes from a default-constructed TCanvasOptions.
        auto toggle = [&](QAction*& action, const QString& caption, bool TCanvasOptions::*option) {
            action = item(view, caption, {}, [this, &action, option] {
                // Sets the canvas option from the new check state, then forces a full canvas
                // repaint.
                Canvas->Options.*option = action->isChecked();
                m_state.RepaintRequest = true;
                RepaintCanvas();
            });
            action->setCheckable(true);
            action->setChecked(TCanvasOptions{}.*option);
        };
        toggle(mnShowPoints, QStringLiteral("Show points"), &TCanvasOptions::ShowPoints);
        toggle(mnShowBlanking, QStringLiteral("Show blanking"), &TCanvasOptions::ShowBlanking);
        toggle(mnShowGrid, QStringLiteral("Show coordinate plane"), &TCanvasOptions::ShowCoordinatePlane);
        toggle(mnPaintPrevFrame, QStringLiteral("Paint previous frame"), &TCanvasOptions::PaintPreviousFrame);
        view->addSeparator();
        // Ctrl with the keypad's + and -.
        mnZoomIn = item(view, QStringLiteral("Zoom In"), QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus)),
                        [this] { sbZoomIncClick(); });
        mnZoomOut = item(view, QStringLiteral("Zoom Out"),
                         QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus)), [this] { sbZoomDecClick(); });
        // "&&" shows a literal ampersand instead of marking a mnemonic.
        mnHomeXY = item(view, QStringLiteral("Home X&&Y"), {}, [this] { mnHomeXYClick(); });
    }

    QMenu* transform = MainMenu->addMenu(QStringLiteral("&Transform"));
    mnQuickCenter = item(transform, QStringLiteral("Quick center"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C),
                         command(&TEditTools::QuickCenter));
    transform->addSeparator();
    // Four Z-axis rotations paired by position with their keys: 30° on Ctrl+Alt+3, 45° on 4, 90°
    // on 9, 180° on 0.
    const int zDegrees[] = {30, 45, 90, 180};
    const Qt::Key zKeys[] = {Qt::Key_3, Qt::Key_4, Qt::Key_9, Qt::Key_0};
    for (size_t i = 0; i < 4; ++i) {
        const float angle = static_cast<float>(zDegrees[i]);
        mnRotateZ[i] = item(transform, QStringLiteral("Rotate %1° CW").arg(zDegrees[i]),
                            QKeySequence(Qt::CTRL | Qt::ALT | zKeys[i]), [this, angle] {
                                m_tools->QuickRotate(0.0f, 0.0f, angle);
                                AfterPointCommand();
                            });
    }
    struct AxisItem {
        const char* caption;
        Qt::Key key;
        float ax, ay;
    };
    // Up and Down turn around X, Right and Left around Y, each by 15° one way or the other.
    const AxisItem axes[] = {{"X Rotate 15°", Qt::Key_Up, 15.0f, 0.0f},
                             {"X Rotate -15°", Qt::Key_Down, -15.0f, 0.0f},
                             {"Y Rotate 15°", Qt::Key_Right, 0.0f, 15.0f},
                             {"Y Rotate -15°", Qt::Key_Left, 0.0f, -15.0f}};
    for (size_t i = 0; i < 4; ++i) {
        const float ax = axes[i].ax, ay = axes[i].ay;
        mnRotateXY[i] = item(transform, QString::fromUtf8(axes[i].caption),
                             QKeySequence(Qt::CTRL | Qt::ALT | axes[i].key), [this, ax, ay] {
                                 m_tools->QuickRotate(ax, ay, 0.0f);
                                 AfterPointCommand();
                             });
    }
    transform->addSeparator();
    const char* const resizeCaptions[] = {
        "Proportional enlarge to cube size", "Enlarge to cube size ", "Double", "Half", "Flip X", "Flip Y", "Flip Z"};
    const Qt::Key resizeKeys[] = {Qt::Key_P, Qt::Key_S, Qt::Key_D, Qt::Key_H, Qt::Key_X, Qt::Key_Y, Qt::Key_Z};
    for (size_t i = 0; i < 7; ++i) {
        // QuickResize receives the item's position plus one: "Half", at index 3, sends tag 4.
        const int tag = static_cast<int>(i) + 1;
        mnQuickResize[i] = item(transform, QString::fromLatin1(resizeCaptions[i]),
                                QKeySequence(Qt::CTRL | Qt::ALT | resizeKeys[i]), [this, tag] {
                                    m_tools->QuickResize(tag);
                                    AfterPointCommand();
                                });
    }
    // The Flip Z item is built with the others but not shown in the menu.
    mnQuickResize[6]->setVisible(false);
    transform->addSeparator();
    mnTransform = item(transform, QStringLiteral("Transform..."), QKeySequence(Qt::CTRL | Qt::Key_N),
                       [this] { mnTransformClick(); });
    mnRepeatLastTransform = item(transform, QStringLiteral("Repeat last transformation"),
                                 QKeySequence(Qt::CTRL | Qt::Key_M), command(&TEditTools::RepeatLastTransform));
    mnRepeatTransToCopy = item(transform, QStringLiteral("Repeat transformation to copy"),
                               QKeySequence(Qt::CTRL | Qt::Key_K), command(&TEditTools::RepeatTransformToCopy));

    // The optimising commands sit in a submenu that is present but not shown, as they always have been;
    // their shortcuts-free items are reached by the program's own calls.
    transform->addSeparator();
    // The submenu exists so its actions can be created and reached, but its entry in the Transform
    // menu is hidden.
    mnOptimize = transform->addMenu(QStringLiteral("Optimize"));
    mnOptimize->menuAction()->setVisible(false);
    mnOptimizeBlanking =
        item(mnOptimize, QStringLiteral("Optimize blanking jumps..."), {}, [this] { mnOptimizeBlankingClick(); });
    mnVisibleDensity = item(mnOptimize, QStringLiteral("Visible density..."), {},
                            [this] { PointToolClick(PointTool::VisibleDensity); });
    mnRemoveOnlinePoints = item(mnOptimize, QStringLiteral("Remove online points"), {},
                                [this] { PointToolClick(PointTool::RemoveOnline); });
    mnCheckStartAnchors =
        item(mnOptimize, QStringLiteral("Check start anchors"), {}, command(&TEditTools::CheckStartAnchors));
    mnDisjoinPoints =
        item(mnOptimize, QStringLiteral("Disjoin points..."), {}, [this] { PointToolClick(PointTool::Disjoint); });
    mnJoinPoints =
        item(mnOptimize, QStringLiteral("Join points..."), {}, [this] { PointToolClick(PointTool::Joint); });
    // Moves "Select anchor points" out of Edit into the hidden Optimize submenu; its action and
    // handler stay the same.
    edit->removeAction(mnSelectAnchors);
    mnOptimize->addAction(mnSelectAnchors);
}

// ---- The tools.

void TD3Form::AttachTools() {
    // Needs Canvas and m_undo to exist already: the tools are built over the shared state, the
    // undo stack and the canvas view.
    m_tools = std::make_unique<TEditTools>(m_state, *m_undo, Canvas->View());
    m_tools->Options.SoftCorner = true; // the button is down at start
    m_tools->OnMessage = [this](const std::string& text) { lbCOM->setText(QString::fromStdString(text)); };
    // Sets m_storedThisInput so the following OnToolInput skips the preview. The frame that was
    // just stored has already been sent out by OutputFrame.
    m_tools->OnFrameStored = [this] {
        // The tools have put the points into the frame: it goes out as it is, and the strip and grid follow.
        m_storedThisInput = true;
        m_work->LoadFromPointList(*m_state.Edited);
        OutputFrame(*m_work);
        RefreshPointsStrip();
        RepaintGrid();
    };
    m_tools->OnFramesChanged = [this] { RefreshFrames(); };
    m_tools->OnBeep = [] { QApplication::beep(); };
    m_tools->OnStatus = [this] { UpdateStatus(); };
    m_tools->OnTextTool = [this] { TextToolClick(); };
    // The tools ask this before acting on input, so nothing is edited while a dialog is open or
    // during the guard time after it closes.
    m_tools->InputBlocked = [this] { return DialogGuardActive(); };
    Canvas->AttachTools(m_tools.get());
    Canvas->OnToolInput = [this] {
        // While a tool drags without storing, the preview of the frame with its temporary points goes out.
        if (!m_storedThisInput && m_tools->LeftDown() && !DialogGuardActive())
            UpdatePreview();
        // Cleared after every input, so the flag covers just the input during which the frame was
        // stored.
        m_storedThisInput = false;
        // The position line follows the pointer; after a key it keeps the current point that the key's
        // command has shown.
        if (!m_tools->LastInputWasKey()) {
            lbPOS->setText(QString::fromStdString(m_tools->PositionText()));
            const int hovered = m_tools->HoveredPoint();
            QPalette colours = shPos->palette();
            // The swatch takes the hovered point's colour when the index is within the list.
            // Otherwise (for example -1) it falls back to the button colour.
            if (hovered >= 0 && hovered < m_state.Edited->Count())
                colours.setColor(QPalette::Window,
                                 ui::ColorToQColor(static_cast<ui::TColor>(m_state.Edited->GetPoint(hovered)->Colour)));
            else
                colours.setColor(QPalette::Window, palette().color(QPalette::Button));
            shPos->setPalette(colours);
        }
        SyncToolButtons();
        EnablePointCommands();
        // Keeps the current point's cell scrolled into view in the strip after each input.
        ShowPointInStrip(m_state.Edited->CurrentIndex);
        dgPoints->update();
    };
    // The density is read from the spin box only when the user clicks it.
    seDensityPercent->OnUserClick = [this](QWidget*) { m_tools->Options.Density = seDensityPercent->IntValue(); };
    // Both a selection change and a current-cell change recompute the frame range the tools work
    // on.
    connect(dgFrames->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        m_tools->FirstSelectedFrame = FirstSelectedFrame();
        m_tools->LastSelectedFrame = LastSelectedFrame();
    });
    connect(dgFrames->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        m_tools->FirstSelectedFrame = FirstSelectedFrame();
        m_tools->LastSelectedFrame = LastSelectedFrame();
    });
}

void TD3Form::SetToolMode(int32_t mode) {
    m_tools->SetToolMode(mode);
    SyncToolButtons();
    Canvas->ShowToolCursor();
    // The canvas is refreshed only once tools are attached to it.
    if (Canvas->Tools())
        RefreshCanvas();
}

// Presses only the button of the current mode; a mode with no palette button leaves the buttons as
// they are. Soft and density are then enabled according to the mode.
void TD3Form::SyncToolButtons() {
    const int32_t mode = m_state.ToolMode;
    for (const auto& [m, button] : m_toolButtons)
        if (m == mode)
            button->SetDown(true);
    if (sbSoft)
        sbSoft->setEnabled(TEditTools::SoftCornerEnabled(mode));
    if (seDensityPercent)
        seDensityPercent->setEnabled(TEditTools::DensityEnabled(mode));
}

// Maps a tool mode to a cursor id. Scale, Geo and any mode not listed get the default cursor.
int32_t TD3Form::ToolModeCursor(int32_t mode) {
    switch (mode) {
    case Tool::SelectPoint:
    case Tool::ZoneRecolour:
        return ui::CR_NODESEL;
    case Tool::Rectangle:
        return ui::CR_RECT;
    case Tool::Line:
        return ui::CR_LINE;
    case Tool::Freehand:
        return ui::CR_PEN;
    case Tool::Ellipse:
        return ui::CR_CIRCLE;
    case Tool::Text:
        return ui::CR_TEXT;
    case Tool::SelectObject:
        return ui::CR_OBJSEL;
    case Tool::Move:
    case Tool::Rotate:
        return ui::CR_HANDO;
    case Tool::Recolour:
        return ui::CR_BRUSH;
    case Tool::DeletePoint:
        return ui::CR_NODEDEL;
    case Tool::InsertPoints:
    case Tool::Polygon:
        return ui::CR_NODEADD;
    default:
        return ui::crDefault;
    }
}

void TD3Form::AfterPointCommand() {
    // Repaints only when something has set RepaintRequest. The status, strip and command states
    // are refreshed every time.
    if (m_state.RepaintRequest)
        RepaintCanvas();
    UpdateStatus();
    RefreshPointsStrip();
    EnablePointCommands();
}

void TD3Form::EnablePointCommands() {
    // Copy, cut and delete follow the selection; the other commands refuse or do nothing by themselves when
    // they have nothing to work on (and the frame commands may work on other selected frames).
    if (!mnCopyPoints)
        return;
    // Needs at least one point and at least one selected point; an empty list disables copy, cut
    // and delete.
    const bool selection = m_state.Edited->Count() > 0 && m_state.Edited->SelectedCount() > 0;
    for (QAction* action : {mnCopyPoints, mnCutPoints, mnDeleteSelectedPoints})
        action->setEnabled(selection);
    // The strip's copy and delete buttons are updated together, and only when sbCopy exists.
    if (sbCopy) {
        sbCopy->setEnabled(selection);
        sbDeletePoints->setEnabled(selection);
    }
}

// ---- Colours.

void TD3Form::SetCurrentColor(int32_t colour) {
    // Lets the tools apply the colour, then raises the swatch above its siblings and repaints it
    // before the shared refresh.
    m_tools->SetCurrentColor(colour);
    shColor->raise();
    shColor->update();
    AfterPointCommand();
}

void TD3Form::sbBlackClick() {
    m_tools->SetBlankColour();
    shColor->update();
    AfterPointCommand();
}

void TD3Form::shColorDoubleClick() {
    QColor colour = ui::ColorToQColor(static_cast<ui::TColor>(m_state.CurrentColour));
    // m_dialogBusy holds the guard for as long as the modal dialog runs. NoteDialogClosed then
    // starts the 500 ms tail, and the colour is applied only if the dialog was accepted.
    m_dialogBusy = true;
    const bool accepted = ui::Dialogs().PickColor(colour, this);
    m_dialogBusy = false;
    NoteDialogClosed();
    if (accepted)
        SetCurrentColor(static_cast<int32_t>(ui::QColorToColor(colour)));
}

// ---- The dialog guard.

void TD3Form::NoteDialogClosed() {
    m_lastDialog = os::GetTickCount();
    m_haveDialog = true;
}

bool TD3Form::DialogGuardActive() const {
    if (m_dialogBusy)
        return true;
    // For example, a dialog closed at tick 10000 still blocks input at 10300 (300 < 500) but no
    // longer at 10600. Before any dialog has closed, only m_dialogBusy counts.
    return m_haveDialog && os::GetTickCount() - m_lastDialog < DialogGuardMs;
}

// ---- The points strip.

void TD3Form::RefreshPointsStrip() {
    if (!dgPoints)
        return;
    const core::TPointList& edited = *m_state.Edited;
    const int n = edited.Count();
    // Every point gets a 6-pixel column, widened to 10 when it sits at the same place and colour
    // as a neighbour. If points 3 and 4 are identical, both columns become 10.
    m_columns.assign(static_cast<size_t>(n), 6);
    for (int i = 0; i < n; ++i) {
        const core::T3Point& p = *edited.GetPoint(i);
        if ((i > 0 && SamePlace(p, *edited.GetPoint(i - 1))) || (i + 1 < n && SamePlace(p, *edited.GetPoint(i + 1))))
            m_columns[static_cast<size_t>(i)] = 10;
    }
    // Passing the current offset re-clamps it to the new total width, and the current point is
    // then scrolled into view.
    ScrollPointsStrip(m_stripOffset);
    ShowPointInStrip(edited.CurrentIndex);
    dgPoints->update();
}

void TD3Form::ScrollPointsStrip(int offset) {
    int total = 0;
    for (int w : m_columns)
        total += w;
    // The offset stays within 0 to total width minus visible width. With 600 pixels of columns and
    // a 400-pixel strip the largest offset is 200, and it is 0 when everything fits.
    offset = std::clamp(offset, 0, std::max(total - dgPoints->width(), 0));
    if (offset == m_stripOffset)
        return;
    m_stripOffset = offset;
    dgPoints->update();
}

// Scrolls by as little as possible: left when the cell starts before the view, right so the cell's
// right edge meets the view's edge when it ends after it. Out-of-range indexes do nothing.
void TD3Form::ShowPointInStrip(int index) {
    if (index < 0 || index >= static_cast<int>(m_columns.size()))
        return;
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += m_columns[static_cast<size_t>(i)];
    const int right = left + m_columns[static_cast<size_t>(index)];
    if (left < m_stripOffset)
        ScrollPointsStrip(left);
    else if (right > m_stripOffset + dgPoints->width())
        ScrollPointsStrip(right - dgPoints->width());
}

void TD3Form::PaintPointsStrip(QPainter& painter) const {
    painter.fillRect(dgPoints->rect(), QColor(0, 0, 0));
    painter.setRenderHint(QPainter::Antialiasing, false);
    const core::TPointList& edited = *m_state.Edited;
    const int h = dgPoints->height();
    int x = -m_stripOffset;
    // Stops at the end of the points, at the end of the column table, or once x passes the visible
    // width, whichever comes first.
    for (int i = 0; i < edited.Count() && i < static_cast<int>(m_columns.size()) && x < dgPoints->width(); ++i) {
        const int w = m_columns[static_cast<size_t>(i)];
        QRect cell(x, 0, w, h);
        x += w;
        // Cells that end at or before the left edge are scrolled out and are skipped.
        if (x <= 0)
            continue;
        if (w == 6)
            cell.adjust(0, 2, 0, -2);
        const core::T3Point& p = *edited.GetPoint(i);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PointFill(p.Colour));
        // Flag bit 4 draws the point as a rectangle, any other point as an ellipse. Colour 1 is
        // drawn narrower in either shape.
        const bool vector = (p.Flags & 4u) != 0;
        if (vector) {
            if (p.Colour == 1)
                cell.adjust(1, 0, -1, 0);
            painter.drawRect(cell);
        } else {
            if (p.Colour == 1)
                cell.adjust(2, 0, -2, 0);
            painter.drawEllipse(cell);
        }
        // The current point is underlined with a white line along the bottom row of its cell.
        if (i == edited.CurrentIndex) {
            painter.setPen(QColor(255, 255, 255));
            painter.setBrush(Qt::NoBrush);
            painter.drawLine(cell.left(), h - 1, cell.right(), h - 1);
        }
    }
}

void TD3Form::dgPointsClick(int x) {
    // Turns the click into a strip position and finds the column containing it. A position past
    // every column, or a column beyond the point count, reports "No point".
    x += m_stripOffset;
    int index = -1;
    int left = 0;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (x >= left && x < left + m_columns[i]) {
            index = static_cast<int>(i);
            break;
        }
        left += m_columns[i];
    }
    if (index < 0 || index >= m_state.Edited->Count()) {
        lbCOM->setText(QStringLiteral("No point"));
        return;
    }
    m_tools->SetCurrentPoint(index);
    const core::T3Point& p = *m_state.Edited->GetPoint(index);
    QString text;
    const std::pair<uint32_t, const char*> names[] = {
        {1u, "Corner, "}, {2u, "Overlap, "}, {4u, "Vector, "}, {8u, "Soft, "}, {16u, "Selected, "}};
    // The low byte of the point's flags, with the Selected state added as bit 16.
    const uint32_t flags = (p.Flags & 0xFFu) | (p.Selected ? 16u : 0u);
    for (const auto& [bit, name] : names)
        if (flags & bit)
            text += QString::fromLatin1(name);
    if (text.isEmpty())
        text = QStringLiteral("\"point oriented\" point");
    else
        text.chop(2);
    lbCOM->setText(QStringLiteral("Point attributes: ") + text);
    if (m_state.RepaintRequest)
        RepaintCanvas();
    dgPoints->update();
}

// ---- The morph window.

void TD3Form::sbMorphClick() {
    core::WriteLog("TD3Form.sbMorphClick()", 0x5001);
    {
        TMorphForm form(m_state, *m_undo, seFrameCnt->IntValue(), this);
        m_dialogBusy = true;
        ui::Dialogs().ExecForm(form);
        m_dialogBusy = false;
    }
    NoteDialogClosed();
    RefreshFrames();
    core::WriteLog("TD3Form.sbMorphClick()", 0x818181);
}


// ---- The tool windows.

TToolHost TD3Form::MakeToolHost() {
    // Records the current frame in the shared state before the host copies it, so the tool window
    // sees the frame shown in the grid.
    m_state.CurrentFrame = CurrentFrameIndex();
    TToolHost host(m_state, *m_undo);
    host.FirstSelectedFrame = FirstSelectedFrame();
    // The last frame is never before the first, so a single frame gives an equal pair.
    host.LastSelectedFrame = std::max(LastSelectedFrame(), host.FirstSelectedFrame);
    host.RefreshCanvas = [this] { RefreshCanvas(); };
    host.UpdatePreview = [this] { UpdatePreview(); };
    host.RepaintCanvas = [this] { RepaintCanvas(); };
    host.RepaintFrameGrid = [this] { RepaintGrid(); };
    host.UpdateStatus = [this] { UpdateStatus(); };
    host.LoadCurrentFrame = [this] { LoadCurrentFrame(); };
    // Written back through the tools, so a list grown past a frame's 8192 points is cut and the status line
    // says so.
    host.StoreEditedFrame = [this] {
        m_tools->WriteBack();
        m_storedThisInput = false;
    };
    // Point transforms from a tool window go through the tools rather than straight to the list.
    host.TransformPoints = [this](const core::Matrix& m, bool selectedOnly) {
        m_tools->TransformPoints(m, selectedOnly);
    };
    host.Message = [this](const std::string& text) { lbCOM->setText(QString::fromStdString(text)); };
    host.ShowPoints = [this] { return mnShowPoints->isChecked(); };
    host.SetShowPoints = [this](bool on) {
        // Triggers the menu item only when the state differs, so the View toggle's own handler
        // flips the canvas option and repaints.
        if (mnShowPoints->isChecked() != on)
            mnShowPoints->trigger();
    };
    host.ShowBlanking = [this] { return mnShowBlanking->isChecked(); };
    host.SetShowBlanking = [this](bool on) {
        if (mnShowBlanking->isChecked() != on)
            mnShowBlanking->trigger();
    };
    return host;
}

void TD3Form::RunToolDialog(const std::function<void()>& run) {
    // The guard is raised for the run and released with its tail in both paths: on return, and
    // when an exception is caught, released, then rethrown unchanged.
    m_dialogBusy = true;
    try {
        run();
    } catch (...) {
        m_dialogBusy = false;
        NoteDialogClosed();
        throw;
    }
    m_dialogBusy = false;
    NoteDialogClosed();
}

void TD3Form::mnTransformClick() {
    if (!m_state.Animation)
        return;
    TToolHost host = MakeToolHost();
    // With more than one frame selected the frame list is refreshed afterwards; otherwise only the
    // grid is repainted.
    const bool frames = host.FirstSelectedFrame != host.LastSelectedFrame;
    RunToolDialog([&] { ShowTransformForm(host, this); });
    // The window's passes and its Cancel work from the snapshot it took at opening, so the tool's bounds
    // and geo snapshot are taken again only now that it has closed.
    m_tools->RetakeToolBounds();
    if (frames)
        RefreshFrames();
    else
        RepaintGrid();
    RefreshCanvas();
    AfterPointCommand();
}

void TD3Form::PointToolClick(PointTool tool) {
    if (!m_state.Animation)
        return;
    TToolHost host = MakeToolHost();
    // Only the visible-density tool can touch several frames, so only it triggers a frame refresh.
    const bool frames = tool == PointTool::VisibleDensity && host.FirstSelectedFrame != host.LastSelectedFrame;
    RunToolDialog([&] {
        switch (tool) {
        case PointTool::Joint:
            ShowJointPointsTool(host, this);
            break;
        case PointTool::RemoveOnline:
            ShowRemoveOnlinePointsTool(host, this);
            break;
        case PointTool::Disjoint:
            ShowDisjointPointsTool(host, this);
            break;
        case PointTool::VisibleDensity:
            ShowVisibleDensityTool(host, this);
            break;
        }
    });
    m_tools->RetakeToolBounds(); // as after the transformation window: only once the window has closed
    if (frames)
        RefreshFrames();
    RefreshCanvas();
    AfterPointCommand();
}

void TD3Form::mnOptimizeBlankingClick() {
    // Needs an animation and at least one point in the edited list.
    if (!m_state.Animation || m_state.Edited->Count() == 0)
        return;
    // The undo entry is pushed before the reorder, so undo restores the earlier order. The points
    // are written back even when the reorder refuses.
    PushPointsUndo("Optimize blanking jumps");
    if (!core::OptimizeSegmentOrder(*m_state.Edited))
        lbCOM->setText(QStringLiteral("Too many lit runs to reorder: the frame is left as it was"));
    m_tools->WriteBack();
    m_tools->RetakeToolBounds(); // the points are in a new order: a geo drag pairs its snapshot by index
    m_storedThisInput = false;
    UpdateStatus();
    m_state.RepaintRequest = true;
    RefreshCanvas();
    AfterPointCommand();
}

void TD3Form::TextToolClick() {
    // The text tool runs inside the dialog guard and can ask for previews while it is open. After
    // it closes a preview is sent once more.
    RunToolDialog([this] { ExecuteTextTool(m_state, *Canvas, *m_tools, this, [this] { UpdatePreview(); }); });
    m_storedThisInput = false;
    UpdatePreview();
    AfterPointCommand();
}

void TD3Form::sbZoomIncClick() {
    // Steps the canvas zoom one level in, then updates the status line so it shows the new zoom.
    Canvas->StepZoom(+1);
    UpdateStatus();
}

void TD3Form::sbZoomDecClick() {
    Canvas->StepZoom(-1);
    UpdateStatus();
}

void TD3Form::mnHomeXYClick() {
    Canvas->HomeView();
    UpdateStatus();
}

} // namespace editors
