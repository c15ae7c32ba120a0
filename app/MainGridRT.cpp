// The main window's cue grid: the cell numbering, the drawing of a cell with its cached thumbnail, tints,
// icons and label, the hover animation, the mouse and keys of the grid, playing a cue from the card, from
// the PC or in the preview window, the transport commands and the cue links.

#include "app/MainRT.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTabBar>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdio>

#include "app/PreviewFormRT.h"
#include "app/StoreModuleRT.h"
#include "core/Bitmap24.h"
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "core/ZoneRT.h"
#include "core/LogRT.h"
#include "platform/ui/CanvasRT.h"
#include "platform/ui/ScreenRT.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/WorkRT.h"
#include "widgets/LightTb.h"

namespace app {

namespace {

// Log categories passed as the second argument of core::WriteLog; the grid clicks, cue states, bad
// indices, page changes and the code-called blackout each tag their lines with one of these.
constexpr int32_t LogGridClick = 0x1010F;
constexpr int32_t LogCue = 0x8040;
constexpr int32_t LogBadCue = 0x79FF;
constexpr int32_t LogPage = 0x5002;
constexpr int32_t LogFromCode = 0x5001;
// Height in pixels of the strip at the bottom of each cell that holds the label; DrawCueCell tints
// it by state and centres the empty-cell cross in the area above it.
constexpr int LabelBand = 14;
// The board's play commands.
constexpr uint8_t CmdStartCue1 = 64;
// PlayCue sends the two start bytes in this order, then the page as an ASCII digit and the cell
// number as a raw byte.
constexpr uint8_t CmdStartCue2 = 40;
// Stop, pause and step are single bytes, sent only in ModePlay and only after the read FIFO is
// flushed.
constexpr uint8_t CmdStop = 58;
constexpr uint8_t CmdPause = 60;
constexpr uint8_t CmdStep = 63;

// The grid: it paints and passes its mouse and keys to the main window.
class TCueGrid final : public QWidget {
public:
    // Mouse tracking delivers move events with no button held, which is what starts the hover
    // timer; strong focus lets the arrow keys reach DGKeyDown; the opaque flag is kept because
    // DGPaint fills the whole dirty rectangle itself.
    TCueGrid(TMainForm& form, QWidget* parent) : QWidget(parent), m_form(form) {
        setObjectName(QStringLiteral("DG"));
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAccessibleName(QStringLiteral("Cue grid"));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        m_form.DGPaint(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override { m_form.DGMouseDown(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { m_form.DGMouseUp(event); }
    void mouseMoveEvent(QMouseEvent* event) override { m_form.DGMouseMove(event); }
    void keyPressEvent(QKeyEvent* event) override { m_form.DGKeyDown(event); }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }
    // Only local files are kept, so a drop of remote URLs still reaches DropFiles with an empty
    // list; an exception from DropFiles is reported through AppEventsException instead of leaving
    // the Qt event handler.
    void dropEvent(QDropEvent* event) override {
        QStringList files;
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile())
                files.append(url.toLocalFile());
        }
        event->acceptProposedAction();
        try {
            m_form.DropFiles(files, event->position().toPoint());
        } catch (const std::exception& error) {
            m_form.AppEventsException(error.what());
        }
    }

private:
    // The grid holds a reference, so it must not outlive the form that created it in BuildGrid.
    TMainForm& m_form;
};

// new = round(colour x (1 - f)) + round(old x f), per channel, over a rectangle clipped to the image.
void Tint(QImage& image, QRect rect, ui::TColor colour, double f) {
    // Each old channel value is scaled once into this table, so the pixel loop is one lookup per
    // channel; the colour is packed with red in the low byte. Example: f = 0.8, green 255 gives g
    // = round(255 x 0.2) = 51, and an old green of 100 becomes 51 + 80 = 131. The image must be a
    // 32-bit format, since rows are read as QRgb.
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(f * i));
    const int r = static_cast<int>(std::lround((colour & 0xFF) * (1 - f)));
    const int g = static_cast<int>(std::lround(((colour >> 8) & 0xFF) * (1 - f)));
    const int b = static_cast<int>(std::lround(((colour >> 16) & 0xFF) * (1 - f)));
    // Clipping keeps scanLine and the column index inside the image; an empty intersection skips
    // the loops.
    rect = rect.intersected(image.rect());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb old = line[x];
            line[x] = qRgb(r + table[static_cast<size_t>(qRed(old))], g + table[static_cast<size_t>(qGreen(old))],
                           b + table[static_cast<size_t>(qBlue(old))]);
        }
    }
}

// Zero-pads to at least two digits: 7 gives "07", 123 stays "123".
QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

// The grid's drawing state: the cell bitmap, the thumbnail cache and the glyphs.
struct TMainForm::TGridState {
    // The fields after image are the cache key; count starts at -1, a value no list count has, so
    // the first draw always renders.
    struct Thumb {
        QImage image;
        const core::TBoxList* list = nullptr;
        int count = -1;
        int size = 0;
        bool corrected = false;
        int zone = -1;
        // The zone's correction grid the thumbnail went through: every change of the correction publishes
        // a new one.
        const void* grid = nullptr;
    };
    // Indexed by cue number 1 to CueCount; entry 0 is only reset by InvalidateThumbnail(0).
    std::array<Thumb, show::CueCount + 1> thumbs;
    // Scratch image that DrawCueCell fills and returns by reference; it is overwritten by the next
    // call.
    QImage cell;
    // 24-bit render target for DrawThumbnail, read back as BGR888 rows.
    core::TBitmap24 bitmap;
};

// Defined here, where TGridState is a complete type, so the holder of m_grid can delete it.
void TMainForm::DeleteGridState(TGridState* state) { delete state; }

// Yields null with no workspace or an index outside 1 to CueCount; callers treat null the same as
// an empty cue.
core::TBoxList* TMainForm::CueList(int n) const {
    if (!m_workspace || n < 1 || n > show::CueCount)
        return nullptr;
    return m_workspace->GetItem(n);
}

// Must run before anything touches DG, tmCell or m_grid; InvalidateThumbnail checks m_grid for
// calls that come earlier.
void TMainForm::BuildGrid() {
    m_grid.reset(new TGridState);
    DG = new TCueGrid(*this, pnMain);
    // The page tabs are the panel's top strip; the grid is centred in the panel below them.
    tabPages->setParent(pnMain);
    tabPages->show();
    // Every resize of the panel recomputes the cell edge and places the grid and the tabs.
    ui::OnResize(*pnMain, [this] { pnMainResize(); });
    tmCell = new QTimer(this);
    tmCell->setObjectName(QStringLiteral("tmCell"));
    // The timer is started by mouse moves over the grid and stops itself once nothing is hovered.
    tmCell->setInterval(HoverTimerMs);
    connect(tmCell, &QTimer::timeout, this, [this] { tmCellTimer(); });
    connect(tabPages, &QTabBar::currentChanged, this, [this] { tabPagesChange(); });
}

void TMainForm::BuildGridCommands() {
    BindCommand(mnPlay, [this] { mnPlayClick(); });
    BindCommand(mnStop, [this] { mnStopClick(); });
    BindCommand(mnPause, [this] { mnPauseClick(); });
    BindCommand(mnStep, [this] { mnStepClick(); });
    // true marks the call as coming from a control, which picks the log category and skips the
    // exit log line.
    BindCommand(mnBlackout, [this] { mnBlackoutClick(true); });
    BindCommand(mnDisplayGC, [this] { mnDisplayGCClick(); });
    BindCommand(mnPreviewLaserOutput1, [this] { mnPreviewLaserOutput1Click(); });
    mnBlackout->setShortcut(QKeySequence(Qt::Key_Escape));
    mnBlackout->setShortcutContext(Qt::WindowShortcut);
    for (QAction* item : {mnPlay, mnStop, mnPause, mnStep, mnBlackout})
        mnPlayMenu->addAction(item);
    mnPlayMenu->addSeparator();
    mnSetLink = AddCommand(mnPlayMenu, QStringLiteral("Set link"), "mnSetLink", [this] { mnSetLinkClick(); });
    mnRemoveLink =
        AddCommand(mnPlayMenu, QStringLiteral("Remove link"), "mnRemoveLink", [this] { mnRemoveLinkClick(); });
    mnRemoveAllLinks = AddCommand(mnPlayMenu, QStringLiteral("Remove all links"), "mnRemoveAllLinks",
                                  [this] { mnRemoveAllLinksClick(); });
    mnView->addAction(mnDisplayGC);
    mnView->addAction(mnPreviewLaserOutput1);
    // Both menus are inserted before the Laser menu, Play first, then View.
    menuBar()->insertMenu(mnLaser->menuAction(), mnPlayMenu);
    menuBar()->insertMenu(mnLaser->menuAction(), mnView);
    // The short cuts work wherever the focus is in the window.
    addAction(mnBlackout);
    // -1 makes SetCurrentCue use the selected cell, so the menu states match the start-up
    // selection.
    SetCurrentCue(-1);
}

// ---------------------------------------------------------------------------------------------------------
// Numbering

int TMainForm::CellToCue(int column, int row) const {
    // The cue depends on the current tab: the same cell is cue column + row x GridColumns + 1 on
    // the first page and CuesPerPage more on each later one.
    return tabPages->currentIndex() * show::CuesPerPage + column + row * GridColumns + 1;
}

// The page is dropped: cue 1 and the first cue of each later page all give column 0, row 0.
void TMainForm::CueToCell(int cue, int& column, int& row) {
    const int k = (cue - 1) % show::CuesPerPage;
    column = k % GridColumns;
    row = k / GridColumns;
}

// Both results are 1-based: cue 1 gives page 1, cell 1, and cue CuesPerPage + 1 gives page 2, cell
// 1.
void TMainForm::CueToPageCell(int cue, int& page, int& cell) {
    page = (cue - 1) / show::CuesPerPage + 1;
    cell = (cue - 1) % show::CuesPerPage + 1;
}

// Because CellToCue reads the tab, switching pages changes the current cue while the selected cell
// stays put.
int TMainForm::GetCurrentCue() const { return CellToCue(m_selColumn, m_selRow); }

// Repainting both the old and the new cell moves the red selection frame; an unchanged cell
// returns at once with no repaint.
void TMainForm::SelectCell(int column, int row) {
    if (column == m_selColumn && row == m_selRow)
        return;
    InvalidateCueCell(GetCurrentCue());
    m_selColumn = column;
    m_selRow = row;
    InvalidateCueCell(GetCurrentCue());
}

// ---------------------------------------------------------------------------------------------------------
// Layout and drawing

void TMainForm::pnMainResize() {
    // The cell edge is the largest square that fits both the panel height below the tab strip and
    // the width; a panel too small gives 0, which CellAt and DGPaint treat as no grid.
    const int a = std::min((pnMain->height() - 33) / GridRows, (pnMain->width() - 10) / GridColumns);
    m_cellEdge = std::max(a, 0);
    const int width = m_cellEdge * GridColumns + 4;
    const int height = m_cellEdge * GridRows + 4;
    // The grid is 4 pixels wider and taller than its cells for a 2-pixel border, and is centred in
    // the space below the 23-pixel tab area.
    const int top = 23 + (pnMain->height() - height - 23) / 2;
    DG->setGeometry((pnMain->width() - width) / 2, top, width, height);
    tabPages->setGeometry(2, 2, std::max(pnMain->width() - 4, 0), 21);
    DG->update();
}

// Cells are one pixel short of the pitch, leaving a one-pixel gap that DGPaint fills with the Mid
// palette colour.
QRect TMainForm::CellRect(int column, int row) const {
    return QRect(2 + column * m_cellEdge, 2 + row * m_cellEdge, m_cellEdge - 1, m_cellEdge - 1);
}

// Returns false on the border, past the last column or row, or on a gap pixel. Example: edge 50,
// point (101, 60) gives column 1, row 1, but CellRect(1, 1) spans x 52 to 100, so the point falls
// in the gap and the result is false. The edge test also avoids dividing by zero.
bool TMainForm::CellAt(QPoint at, int& column, int& row) const {
    if (m_cellEdge <= 1 || at.x() < 2 || at.y() < 2)
        return false;
    column = (at.x() - 2) / m_cellEdge;
    row = (at.y() - 2) / m_cellEdge;
    return column < GridColumns && row < GridRows && CellRect(column, row).contains(at);
}

// Cues not on the visible page, and the -1 meaning no hover, do nothing.
void TMainForm::InvalidateCueCell(int n) {
    if (n < 1 || n > show::CueCount || (n - 1) / show::CuesPerPage != tabPages->currentIndex())
        return;
    int column = 0, row = 0;
    CueToCell(n, column, row);
    DG->update(CellRect(column, row));
}

// 0 means every thumbnail; setting count to -1 makes the next DrawCueCell of that cue miss the
// cache and render again.
void TMainForm::InvalidateThumbnail(int n) {
    if (!m_grid)
        return;
    if (n == 0) {
        for (auto& thumb : m_grid->thumbs)
            thumb.count = -1;
        DG->update();
        return;
    }
    if (n >= 1 && n <= show::CueCount) {
        m_grid->thumbs[static_cast<size_t>(n)].count = -1;
        InvalidateCueCell(n);
    }
}

const QImage& TMainForm::CellBitmap() const { return m_grid->cell; }

// Composes the cell into g.cell and returns a reference the next call overwrites, so the caller
// must use it first. Frame 0 comes from the thumbnail cache, while any other frame, as used by the
// hover animation, is rendered on each call.
const QImage& TMainForm::DrawCueCell(int n, int frame, bool selected) {
    TGridState& g = *m_grid;
    const int size = m_cellEdge - 1;
    QImage& cell = g.cell;
    // No room for a cell yields a null image.
    if (size <= 0) {
        cell = QImage();
        return cell;
    }
    core::TBoxList* list = CueList(n);
    const bool empty = !list || list->Count() == 0;
    const bool corrected = mnDisplayGC->isChecked() && m_scannerConfig;
    const int zone = list ? list->GetProjZone() : -1;
    // The zone is clamped so an out-of-range zone still picks a correction, while the cache key
    // keeps the unclamped zone.
    const core::TGeoCorrection* correction =
        corrected && list ? &m_scannerConfig->Zone(std::clamp(zone, 0, show::TScannerConfig::ZoneCount - 1)) : nullptr;
    // convertToFormat builds a new RGB32 image, so the result does not share rows with g.bitmap,
    // which the next render resizes; RGB32 is also the format Tint needs.
    const auto render = [&](int index) {
        g.bitmap.SetSize(size, size);
        m_workspace->DrawThumbnail(g.bitmap, n, correction, index);
        return QImage(g.bitmap.ScanLine(0), size, size, g.bitmap.Stride(), QImage::Format_BGR888)
            .convertToFormat(QImage::Format_RGB32);
    };
    if (empty) {
        cell = QImage(size, size, QImage::Format_RGB32);
        cell.fill(QColor(24, 24, 24));
        // The "empty" picture: a dim cross-hatched square in the middle.
        QPainter p(&cell);
        p.setPen(QColor(72, 72, 72));
        const int e = size / 3;
        // The cross square is a third of the cell, centred in the area above the label band.
        const QRect box((size - e) / 2, (size - LabelBand - e) / 2, e, e);
        p.drawRect(box);
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
    } else if (frame == 0) {
        auto& thumb = g.thumbs[static_cast<size_t>(n)];
        const void* grid = correction ? static_cast<const void*>(correction->Grid().get()) : nullptr;
        // A change in any key field re-renders: a different list object, frame count, cell size,
        // correction toggle, zone or correction grid.
        if (thumb.list != list || thumb.count != list->Count() || thumb.size != size || thumb.corrected != corrected ||
            thumb.zone != zone || thumb.grid != grid) {
            thumb.grid = grid;
            thumb.image = render(0);
            thumb.list = list;
            thumb.count = list->Count();
            thumb.size = size;
            thumb.corrected = corrected;
            thumb.zone = zone;
        }
        // The copy keeps the tints, glyphs and label drawn below out of the cached thumbnail.
        cell = thumb.image.copy();
    } else {
        // The modulo keeps the index inside the list even if the caller passes a larger frame.
        cell = render(frame % list->Count());
    }

    const int w = size;
    const int h = size;
    // A pending link source is tinted green over the whole cell, keeping 80 percent of the
    // picture.
    if (m_linkSource == n)
        Tint(cell, QRect(0, 0, w, h), ui::RGB(0, 255, 0), 0.8);
    const QRect band(0, h - LabelBand, w, LabelBand);
    const bool online = Online();
    const bool playing = online && n == m_playingCue;
    const bool needUpload = online && !empty && m_workspace->NeedToUpload(n);
    const bool needDelete = online && m_workspace->NeedToDelete(n);
    // The first matching state picks the band: offline blue, playing near white, needs upload,
    // needs delete, otherwise DownloadColor. Example for playing, f = 0.1: a channel becomes
    // round(255 x 0.9) = 230 plus a tenth of the old value, so 200 gives 250.
    if (!online)
        Tint(cell, band, ui::RGB(0, 0, 255), 0.6);
    else if (playing)
        Tint(cell, band, ui::RGB(255, 255, 255), 0.1);
    else if (needUpload)
        Tint(cell, band, UploadColor, 0.5);
    else if (needDelete)
        Tint(cell, band, ui::RGB(255, 0, 0), 0.5);
    else
        Tint(cell, band, DownloadColor, 0.5);

    QPainter painter(&cell);
    ui::TCanvas canvas(painter);
    widgets::TGlyphStorage* glyphs = StoreModule().GS;
    if (online) {
        // Glyphs stack at the right edge: the upload glyph takes the top slot and pushes the
        // compressed glyph down by 16 pixels.
        int y = 1;
        if (needDelete || needUpload || m_workspace->IsCueDirty(n)) {
            glyphs->Draw(gs::NeedsUpload, &canvas, true, QPoint(w - 16, y));
            y = 17;
        }
        if (!empty && show::IsCueCompressed(show::CueOutputRecords(*list), m_qv.get()))
            glyphs->Draw(gs::Compressed, &canvas, true, QPoint(w - 16, y));
    }
    if (playing)
        glyphs->Draw(gs::PlayingCue, &canvas, true, QPoint(-2, h - LabelBand));
    // The auto-start mark is drawn whether or not the board is online.
    if (list && show::TCuePropsView(*list).AutoStart())
        glyphs->Draw(gs::AutoStart, &canvas, true, QPoint(3, 3));

    int page = 0, cellNumber = 0;
    CueToPageCell(n, page, cellNumber);
    QString label = QStringLiteral("Cue ") + TwoDigits(cellNumber);
    // Example: cell 5 linking to cell 12 on the same page reads "Cue 05 > 12"; linking to cell 12
    // of page 3 reads "Cue 05 > 3/12". A link of 0 or out of range shows no arrow.
    const int link = list ? show::TCuePropsView(*list).Link() : 0;
    if (link >= 1 && link <= show::CueCount) {
        int linkPage = 0, linkCell = 0;
        CueToPageCell(link, linkPage, linkCell);
        label += linkPage == page ? QStringLiteral(" > ") + TwoDigits(linkCell)
                                  : QStringLiteral(" > %1/").arg(linkPage) + TwoDigits(linkCell);
    }
    canvas.Font = QFont(QStringLiteral("Arial"));
    canvas.Font.setPointSize(7);
    // Black text keeps the label readable on the near-white band of the playing cue.
    canvas.FontColor = playing ? ui::RGB(0, 0, 0) : ui::RGB(255, 255, 255);
    canvas.Brush.Style = ui::TBrushStyle::Clear;
    canvas.TextOut((w - canvas.TextWidth(label)) / 2, h - 12, label);
    if (selected) {
        painter.setPen(QPen(QColor(255, 0, 0), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(1, 1, w - 1, h - 1));
    }
    return cell;
}

// The fill paints the gaps and the border, which the opaque widget flag leaves to this method;
// only cells that meet the dirty rectangle are drawn, and only the hovered cue gets a frame other
// than 0, reduced modulo its count.
void TMainForm::DGPaint(QPainter& painter, const QRect& dirty) {
    painter.fillRect(dirty, palette().color(QPalette::Mid));
    if (m_cellEdge <= 1 || !m_workspace)
        return;
    for (int row = 0; row < GridRows; ++row) {
        for (int column = 0; column < GridColumns; ++column) {
            const QRect rect = CellRect(column, row);
            if (!rect.intersects(dirty))
                continue;
            const int n = CellToCue(column, row);
            const bool selected = column == m_selColumn && row == m_selRow;
            const int frame = n == m_hoverCue ? m_hoverFrame : 0;
            const core::TBoxList* list = CueList(n);
            const int count = list ? list->Count() : 0;
            painter.drawImage(rect.topLeft(), DrawCueCell(n, count > 0 ? frame % count : 0, selected));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Playing

void TMainForm::PlayCue(int n, bool play) {
    // While the guard is set the call returns before any logging or menu update.
    if (m_gridSelectionGuard)
        return;
    int page = 0, cell = 0;
    CueToPageCell(n, page, cell);
    // The click is logged before the range check, so bad indices are recorded too.
    core::WriteLog("Grid click: Cue " + std::to_string(cell) + " / " + std::to_string(n) +
                       "; Mode: " + ModeLogName(m_mode),
                   LogGridClick);
    if (n < 1 || n > show::CueCount) {
        core::WriteLog("Incorrect cue index, exit", LogBadCue);
        return;
    }
    core::TBoxList* list = CueList(n);
    // Offline, the preview window stands in for the board: it is opened for a cue that has a list,
    // and a cue with no list stops it.
    if (!Online()) {
        auto* preview = dynamic_cast<TPreviewForm*>(PreviewForm.data());
        // A closed window waits for its deletion; it counts as not open.
        if ((!preview || !preview->isVisible()) && list) {
            mnPreviewLaserOutput1Click();
            preview = dynamic_cast<TPreviewForm*>(PreviewForm.data());
        }
        if (preview) {
            if (list)
                preview->StartPreview(list);
            else
                preview->StopPreview();
        }
    } else {
        const bool empty = !list || list->Count() == 0;
        const bool needDelete = m_workspace->NeedToDelete(n);
        const bool needUpload = m_workspace->NeedToUpload(n);
        std::string flags = "Cue flags: ";
        if (empty)
            flags += "[Empty] ";
        if (needDelete)
            flags += "[Delete] ";
        if (needUpload)
            flags += "[Upload]";
        core::WriteLog(empty || needDelete || needUpload ? flags : "Cue flags: existing, uploaded cue", LogCue);
        // With play false, as from a right click or a link pick, the cue is only logged and made
        // current.
        if (play) {
            // Such cues are not started on the board by number: one with frames is streamed from
            // the PC through StartPlayback, an empty one just stops playback; a board in ModePlay
            // is blacked out first.
            if (empty || needDelete || needUpload) {
                if (m_mode == ModePlay)
                    m_qv->Blackout();
                if (list && list->Count() > 0) {
                    show::SetPlaybackSoundTrigger(TriggerMode() != TTriggerMode::Disabled ? 1 : 0);
                    show::StartPlayback(
                        m_qv.get(), *m_scannerConfig, list, false, n,
                        [this](show::TZudoraPlayback&) { OnPlaybackStarted(); }, nullptr,
                        [this](show::TZudoraPlayback&) { OnPlaybackExited(); });
                } else {
                    show::StopPlayback();
                }
            } else {
                // PC playback is stopped before the board starts the cue from its own memory; the
                // page goes out as '0' + page, so page 2 is sent as '2'.
                show::StopPlayback();
                m_qv->SendByte(CmdStartCue1);
                m_qv->SendByte(CmdStartCue2);
                m_qv->SendByte(static_cast<uint8_t>('0' + page));
                m_qv->SendByte(static_cast<uint8_t>(cell));
            }
        }
    }
    SetCurrentCue(n);
}

// -1 means the selected cell. The cue's menu items are enabled only when it has frames; items not
// yet created are skipped, except mnUploadCurrentCue, which must already exist.
void TMainForm::SetCurrentCue(int n) {
    if (n == -1)
        n = GetCurrentCue();
    const core::TBoxList* list = CueList(n);
    const bool filled = list && list->Count() > 0;
    for (QAction* item :
         {mnSetLink, mnPlay, mnCopyCue, mnCutCue, mnDeleteCue, mnCueProperties, mnDeleteCuePopup, mnPropertiesPopup}) {
        if (item)
            item->setEnabled(filled);
    }
    if (mnPasteCue)
        mnPasteCue->setEnabled(CueClipboard != nullptr);
    if (mnMarkUpload)
        mnMarkUpload->setEnabled(filled && Online());
    const bool upload = m_workspace && n >= 1 && n <= show::CueCount &&
                        (m_workspace->NeedToUpload(n) || m_workspace->NeedToDelete(n));
    mnUploadCurrentCue->setEnabled(upload && Online());
    int page = 0, cell = 0;
    CueToPageCell(n, page, cell);
    // Example: cell 5 needing an upload gives the text Upload "Cue 05 only.
    mnUploadCurrentCue->setText(upload ? QStringLiteral("Upload \"Cue ") + TwoDigits(cell) + QStringLiteral(" only")
                                       : QStringLiteral("Upload current Cue only"));
}

void TMainForm::OnPlaybackStarted() { SetMode(ModePreview); }

// Skipped while the form is terminating, so no mode change runs during shutdown.
void TMainForm::OnPlaybackExited() {
    if (m_terminating)
        return;
    // Playback that ended because the board went away must not show EDIT until the removal is handled.
    SetMode(!Online() || DeviceGone() ? ModeOffline : ModeEdit);
}

// ---------------------------------------------------------------------------------------------------------
// Transport

void TMainForm::mnPlayClick() {
    PlayCue(GetCurrentCue(), true);
    CancelLink();
}

// Offline, this stops the preview and returns before CancelLink, so a pending link survives;
// online, only ModePlay and ModePreview have something to stop.
void TMainForm::mnStopClick() {
    if (!Online()) {
        if (auto* preview = dynamic_cast<TPreviewForm*>(PreviewForm.data()))
            preview->StopPreview();
        return;
    }
    if (m_mode == ModePlay) {
        // A reply still waiting from the board (one that came after its command gave up) must not be taken
        // for the answer to a later command.
        m_qv->FlushReadFifo();
        m_qv->SendByte(CmdStop);
    }
    else if (m_mode == ModePreview)
        show::StopPlayback();
    CancelLink();
}

void TMainForm::mnPauseClick() {
    if (!Online()) {
        if (auto* preview = dynamic_cast<TPreviewForm*>(PreviewForm.data()))
            preview->SetPaused(!preview->Paused());
        return;
    }
    if (m_mode == ModePlay) {
        m_qv->FlushReadFifo();
        m_qv->SendByte(CmdPause);
    }
    else if (m_mode == ModePreview)
        show::TogglePlaybackPause();
}

void TMainForm::mnStepClick() {
    if (!Online()) {
        if (auto* preview = dynamic_cast<TPreviewForm*>(PreviewForm.data()))
            preview->NextFrame();
        return;
    }
    if (m_mode == ModePlay) {
        m_qv->FlushReadFifo();
        m_qv->SendByte(CmdStep);
    }
    else if (m_mode == ModePreview)
        show::PlaybackNextFrame();
}

// Closes the preview, stops PC playback, blacks out the board when online, drops any pending link
// and runs LiveBlackout, in that order.
void TMainForm::mnBlackoutClick(bool fromControl) {
    core::WriteLog(fromControl ? "mnBlackoutClick" : "mnBlackoutClick()", fromControl ? LogGridClick : LogFromCode);
    if (PreviewForm)
        PreviewForm->close();
    show::StopPlayback();
    if (Online())
        m_qv->Blackout();
    CancelLink();
    LiveBlackout();
    if (!fromControl)
        core::WriteLog("mnBlackoutClick() exit", LogFromCode);
}

// The preview is made on first use and deletes itself when closed; PreviewForm reads as null after
// that, so the next call builds a new one. OnModeChanged reapplies the current mode, except while
// terminating.
void TMainForm::mnPreviewLaserOutput1Click() {
    if (!PreviewForm) {
        auto* preview = new TPreviewForm(this);
        preview->setAttribute(Qt::WA_DeleteOnClose);
        preview->OnModeChanged = [this] {
            if (!m_terminating)
                SetMode(m_mode);
        };
        preview->LiveValues = [this] { return PreviewLiveValues(); };
        PreviewForm = preview;
    }
    PreviewForm->show();
}

// Counts as playing only when the window exists, is visible and reports Active.
bool TMainForm::PreviewPlaying() const {
    const auto* preview = dynamic_cast<const TPreviewForm*>(PreviewForm.data());
    return preview && preview->isVisible() && preview->Active();
}

void TMainForm::mnDisplayGCClick() {
    // The action toggles its own check; the thumbnails follow it.
    DG->update();
}

// ---------------------------------------------------------------------------------------------------------
// Links

void TMainForm::mnSetLinkClick() {
    const int n = GetCurrentCue();
    const core::TBoxList* list = CueList(n);
    if (!list || list->Count() == 0)
        return;
    m_linkSource = n;
    core::WriteLog("LinkFrom:=" + std::to_string(n), LogCue);
    DG->update();
    ShowStatusMessage(u"Please select a cue that will be automatically played right after then end of currently "
                      u"selected cue",
                      8, 10, ui::clWindow, ui::clWindowText);
}

// 0 means no link is pending; with none there is no repaint and no log line.
void TMainForm::CancelLink() {
    if (m_linkSource == 0)
        return;
    m_linkSource = 0;
    DG->update();
    core::WriteLog("Cancel Link", LogCue);
}

void TMainForm::mnRemoveLinkClick() {
    CancelLink();
    m_workspace->ClearLink(GetCurrentCue());
    DG->update();
}

void TMainForm::mnRemoveAllLinksClick() {
    m_workspace->ClearAllLinks();
    DG->update();
}

// ---------------------------------------------------------------------------------------------------------
// Mouse, keys, pages and the hover animation

void TMainForm::DGMouseDown(QMouseEvent* event) {
    int column = 0, row = 0;
    const bool onCell = CellAt(event->position().toPoint(), column, row);
    DG->setFocus();
    if (event->button() == Qt::RightButton) {
        if (!onCell)
            return;
        // The guard is held only around SelectCell; the PlayCue after it runs with play false,
        // which logs and updates state without playing.
        m_gridSelectionGuard = true;
        SelectCell(column, row);
        m_gridSelectionGuard = false;
        PlayCue(CellToCue(column, row), false);
        SetCurrentCue(-1);
        // The popup items are set from the clicked cue's fill after SetCurrentCue, including
        // mnSaveCueAs, which SetCurrentCue leaves alone.
        const bool filled = CueList(GetCurrentCue()) && CueList(GetCurrentCue())->Count() > 0;
        for (QAction* item : {mnSetLink, mnCopyCue, mnCutCue, mnDeleteCue, mnDeleteCuePopup, mnPropertiesPopup,
                              mnSaveCueAs})
            item->setEnabled(filled);
        mnPasteCue->setEnabled(CueClipboard != nullptr);
        // The menu shows without a loop of its own; the grid takes input again when it closes.
        pmGridPopup->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The press point is kept for drag detection even when it misses a cell.
    m_leftDown = true;
    m_downPoint = event->position().toPoint();
    if (!onCell)
        return;
    const int n = CellToCue(column, row);
    m_dragSource = n;
    // A pending link is stored only if source and target both have frames and differ; in every
    // case the pick ends and the target is selected but not played.
    if (m_linkSource != 0) {
        const core::TBoxList* target = CueList(n);
        core::TBoxList* source = CueList(m_linkSource);
        if (target && target->Count() > 0 && n != m_linkSource && source && source->Count() > 0) {
            // The link is written into the source cue's properties, which are marked changed, and
            // the workspace is flagged modified.
            show::TCueProps props(*source);
            props.SetLink(static_cast<uint16_t>(n));
            props.SetChanged(true);
            m_workspace->SetModified(true);
            core::WriteLog("WS[" + std::to_string(m_linkSource) + "].LinkTo:=" + std::to_string(n), LogCue);
        }
        m_linkSource = 0;
        SelectCell(column, row);
        PlayCue(n, false);
        DG->update();
        DG->unsetCursor();
        return;
    }
    // A plain left click selects and plays at once.
    SelectCell(column, row);
    PlayCue(n, true);
}

// A drag ends with a drop at the release point; menu states are refreshed after any button.
void TMainForm::DGMouseUp(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_leftDown = false;
        if (m_dragging)
            DragDrop(event->position().toPoint());
    }
    SetCurrentCue(-1);
}

// A drag in progress takes precedence; otherwise the cursor shows a link target only while picking
// one, forbidden on an empty cue or the source itself.
void TMainForm::DGMouseMove(QMouseEvent* event) {
    if (!tmCell->isActive())
        tmCell->start();
    if ((event->buttons() & Qt::LeftButton) && DragMove(event->position().toPoint(), event->modifiers()))
        return;
    if (m_linkSource == 0) {
        DG->unsetCursor();
        return;
    }
    int column = 0, row = 0;
    if (!CellAt(event->position().toPoint(), column, row)) {
        DG->unsetCursor();
        return;
    }
    const int n = CellToCue(column, row);
    const core::TBoxList* list = CueList(n);
    DG->setCursor(!list || list->Count() == 0 || n == m_linkSource ? Qt::ForbiddenCursor : Qt::UpArrowCursor);
}

// Any Shift, Ctrl or Alt combination is left alone. Arrows stop at the edges, never wrap and never
// change the page.
void TMainForm::DGKeyDown(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return;
    int column = m_selColumn, row = m_selRow;
    switch (event->key()) {
    case Qt::Key_Delete:
        mnDeleteClick();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        mnPlayClick();
        return;
    case Qt::Key_Left:
        column = std::max(column - 1, 0);
        break;
    case Qt::Key_Right:
        column = std::min(column + 1, GridColumns - 1);
        break;
    case Qt::Key_Up:
        row = std::max(row - 1, 0);
        break;
    case Qt::Key_Down:
        row = std::min(row + 1, GridRows - 1);
        break;
    default:
        return;
    }
    SelectCell(column, row);
    SetCurrentCue(-1);
}

// The hovered cue belonged to the old page, so hover is cleared and the whole grid repainted; the
// same selected cell now names another cue, so the menus follow.
void TMainForm::tabPagesChange() {
    core::WriteLog("Page changed", LogPage);
    m_hoverCue = -1;
    DG->update();
    SetCurrentCue(-1);
    sbTrigDisabledClick();
}

// While the cursor is off the cells, the first tick clears the hover and a later tick stops the
// timer. Moving to a new cue restarts at frame 0; staying counts ticks against the shown frame's
// RepeatCount and then advances two frames. Example: RepeatCount 3 holds frame 0 for three ticks
// and then shows frame 2.
void TMainForm::tmCellTimer() {
    // The animation runs only while this window is the active one.
    if (!isActiveWindow()) {
        tmCell->stop();
        InvalidateCueCell(m_hoverCue);
        m_hoverCue = -1;
        return;
    }
    int n = -1;
    const QPoint at = DG->mapFromGlobal(QCursor::pos());
    int column = 0, row = 0;
    // The rectangle test keeps cursor positions outside the widget from being mapped to a cell.
    if (DG->rect().contains(at) && CellAt(at, column, row))
        n = CellToCue(column, row);
    if (m_hoverCue == -1 && n == -1) {
        tmCell->stop();
        return;
    }
    if (n == -1) {
        InvalidateCueCell(m_hoverCue);
        m_hoverCue = -1;
        return;
    }
    core::TBoxList* list = CueList(n);
    if (n != m_hoverCue) {
        InvalidateCueCell(m_hoverCue);
        m_hoverCue = n;
        m_hoverFrame = 0;
        m_hoverTicks = 0;
    } else if (list && list->Count() > 0) {
        ++m_hoverTicks;
        const int index = m_hoverFrame % list->Count();
        const int hold = list->GetFrame(index)->Header().RepeatCount();
        // A hold count of 0 still moves on, one step per tick.
        if (m_hoverTicks >= hold) {
            m_hoverTicks = 0;
            m_hoverFrame += 2;
        }
    }
    // Only a cue with frames is repainted, since an empty cell looks the same on every tick.
    if (list && list->Count() > 0)
        InvalidateCueCell(n);
}

} // namespace app
