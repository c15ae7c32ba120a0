/*
 * Shows the memory card's block allocation table as one row per usable block, with a swatch and
 * state text. Beside it are the raw bytes of one page of the selected block, read from the board
 * again on every change of block, page tab or number view. The form works on two objects it does
 * not own. m_comm is the board link that reads pages, checks blocks and marks them bad. m_area is
 * the in-memory system area whose block states the rows show. A scan checks each block, corrects
 * the states in m_area and writes the system area to the card when anything changed, taking m_area
 * back from its backup if that write fails.
 */
#include "app/BlockFormRT.h"

#include <QAction>
#include <QActionGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <string>

#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ScreenRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"

namespace app {

namespace {

// The swatch colours are 0x00BBGGRR values for ui::ColorToQColor: red for entry 0, aqua for a
// system block, grey for a free one, lime for a block held by a cue.
constexpr uint32_t SwatchRed = 0x000000FF;
constexpr uint32_t SwatchAqua = 0x00FFFF00;
constexpr uint32_t SwatchGrey = 0x00808080;
constexpr uint32_t SwatchLime = 0x0000FF00;
// Row text starts 18 pixels in, past the 15-pixel swatch at the row's left edge.
constexpr int TextIndent = 18;
// A cue entry c is page (c - 1) / 48 + 1 and cue (c - 1) % 48 + 1: entry 50 is page 2, cue 2, and
// entry 48 is page 1, cue 48.
constexpr int CuesPerPage = 48;
constexpr int NarrowColumn = 24;
constexpr int WideFrom = 400;

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

void PaintSwatch(QPainter& p, const QRect& cell, uint32_t colour) {
    // From left + 1, top + 1 to left + 16, bottom - 1, right and bottom edges excluded.
    const QRect swatch(cell.left() + 1, cell.top() + 1, 15, cell.height() - 2);
    p.fillRect(swatch, ui::ColorToQColor(colour));
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its QRect, so the outline
    // is drawn one pixel smaller to lie on the filled area's edge.
    p.drawRect(swatch.adjusted(0, 0, -1, -1));
}

// Draws a block row: its number beside the swatch of its state.
class BlockRowDelegate final : public QStyledItemDelegate {
public:
    BlockRowDelegate(const TBlockForm& form, QObject* parent) : QStyledItemDelegate(parent), m_form(form) {}

    // The row number is the block number, since BG has one row per block starting from block 0.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setClipRect(r);
        painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->setFont(option.font);
        ui::CanvasTextOut(*painter, r.left() + TextIndent, r.top() + 1, QStringLiteral("Block %1").arg(index.row()));
        // The swatch is painted after the text, over the cell's first pixels; the text indent
        // keeps the two apart.
        PaintSwatch(*painter, r, TBlockForm::BlockStateColor(m_form.Entry(index.row())));
        painter->restore();
    }

private:
    const TBlockForm& m_form;
};

// One swatch of the legend with its text.
class LegendItem final : public QWidget {
public:
    LegendItem(uint32_t colour, const QString& text, QWidget* parent)
        : QWidget(parent), m_colour(colour), m_text(text) {
        // The item is wide enough for its text after the indent, with 8 pixels to spare, and one
        // block row high.
        setMinimumSize(fontMetrics().horizontalAdvance(text) + TextIndent + 8, TBlockForm::RowHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintSwatch(p, QRect(0, 0, width(), TBlockForm::RowHeight), m_colour);
        p.setPen(palette().windowText().color());
        ui::CanvasTextOut(p, TextIndent, 1, m_text);
    }

private:
    uint32_t m_colour;
    QString m_text;
};

} // namespace

// Both references must outlive the form. FormCreate runs last because it needs every widget built
// here.
TBlockForm::TBlockForm(show::TQuoravelComm& comm, show::TSystemArea& area, QWidget* parent)
    : QDialog(parent), m_comm(comm), m_area(area) {
    setObjectName(QStringLiteral("TBlockForm"));
    setWindowTitle(QStringLiteral("Card browser"));
    resize(ClientWidth, ClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Menu = new QMenuBar(this);
    QMenu* memory = Menu->addMenu(QStringLiteral("&Memory"));
    mnScanGoodBlocks = memory->addAction(QStringLiteral("Scan memory blocks..."));
    Markcurrentblockasabadblock1 = memory->addAction(QStringLiteral("Mark current block as Unusable"));
    memory->addSeparator();
    mnExit = memory->addAction(QStringLiteral("Exit"));
    QMenu* view = Menu->addMenu(QStringLiteral("&View"));
    mnDecimal = view->addAction(QStringLiteral("Decimal"));
    mnHEX = view->addAction(QStringLiteral("HEX"));
    mnASCII = view->addAction(QStringLiteral("ASCII"));
    // The three views are kept exclusive by ViewClick rather than by a QActionGroup; decimal is
    // the starting view.
    for (QAction* item : {mnDecimal, mnHEX, mnASCII})
        item->setCheckable(true);
    mnDecimal->setChecked(true);
    layout->setMenuBar(Menu);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(2);
    BG = new QTableWidget(this);
    BG->setObjectName(QStringLiteral("BG"));
    BG->setColumnCount(1);
    BG->horizontalHeader()->hide();
    BG->verticalHeader()->hide();
    BG->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    BG->verticalHeader()->setDefaultSectionSize(RowHeight);
    BG->horizontalHeader()->setStretchLastSection(true);
    BG->setSelectionBehavior(QAbstractItemView::SelectRows);
    BG->setSelectionMode(QAbstractItemView::SingleSelection);
    BG->setEditTriggers(QAbstractItemView::NoEditTriggers);
    BG->setShowGrid(false);
    // The delegate asks the form for each row's entry at paint time, so repainting the viewport is
    // enough to show changed states.
    BG->setItemDelegate(new BlockRowDelegate(*this, BG));
    BG->setFixedWidth(BlockListWidth);
    body->addWidget(BG);

    auto* pageSide = new QVBoxLayout;
    pageSide->setContentsMargins(0, 0, 0, 0);
    pageSide->setSpacing(0);
    Tabs = new QTabBar(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));
    Tabs->setExpanding(false);
    Tabs->setUsesScrollButtons(true);
    Tabs->setDrawBase(true);
    pageSide->addWidget(Tabs);
    // 33 rows of 16 bytes hold the 528 bytes of a page, with column 0 for row labels: row 0 reads
    // "0..15" and row 32 reads "512..527".
    SG = new QTableWidget(ByteRows, ByteColumns + 1, this);
    SG->setObjectName(QStringLiteral("SG"));
    SG->horizontalHeader()->hide();
    SG->verticalHeader()->hide();
    SG->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    SG->verticalHeader()->setDefaultSectionSize(RowHeight);
    SG->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SG->setSelectionMode(QAbstractItemView::SingleSelection);
    SG->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (int r = 0; r < ByteRows; ++r) {
        auto* label = new QTableWidgetItem(QStringLiteral("%1..%2").arg(16 * r).arg(16 * r + 15));
        // Label cells can be neither selected nor edited, and take the button colour to stand
        // apart from the bytes.
        label->setFlags(Qt::ItemIsEnabled);
        label->setBackground(palette().button());
        SG->setItem(r, 0, label);
        for (int c = 1; c <= ByteColumns; ++c) {
            auto* cell = new QTableWidgetItem;
            cell->setTextAlignment(Qt::AlignCenter);
            SG->setItem(r, c, cell);
        }
    }
    pageSide->addWidget(SG, 1);
    body->addLayout(pageSide, 1);
    layout->addLayout(body, 1);

    Legend = new QWidget(this);
    auto* legend = new QHBoxLayout(Legend);
    legend->setContentsMargins(6, 4, 6, 4);
    legend->addWidget(new LegendItem(SwatchRed, QStringLiteral("Unusable block"), Legend));
    legend->addWidget(new LegendItem(SwatchAqua, QStringLiteral("System block"), Legend));
    legend->addWidget(new LegendItem(SwatchGrey, QStringLiteral("Free block"), Legend));
    legend->addWidget(new LegendItem(SwatchLime, QStringLiteral("Used block"), Legend));
    legend->addStretch(1);
    layout->addWidget(Legend);

    STAT = new QStatusBar(this);
    STAT->setSizeGripEnabled(false);
    m_panels[0] = new QLabel(STAT);
    m_panels[0]->setMinimumWidth(260);
    m_panels[1] = new QLabel(STAT);
    STAT->addWidget(m_panels[0]);
    STAT->addWidget(m_panels[1], 1);
    // The filter sits on the bar and on both panels, so the ServiceRestore gesture is caught
    // wherever on the status bar it is made.
    STAT->installEventFilter(this);
    for (QLabel* panel : m_panels)
        panel->installEventFilter(this);
    layout->addWidget(STAT);

    connect(mnScanGoodBlocks, &QAction::triggered, this, [this] { ScanGoodBlocksClick(); });
    connect(Markcurrentblockasabadblock1, &QAction::triggered, this, [this] { MarkBadBlockClick(); });
    connect(mnExit, &QAction::triggered, this, [this] { reject(); });
    for (QAction* item : {mnDecimal, mnHEX, mnASCII})
        connect(item, &QAction::triggered, this, [this, item] { ViewClick(item); });
    // Any change of current cell, by mouse or keyboard, reloads the page and the state text.
    connect(BG, &QTableWidget::currentCellChanged, this, [this] { BGClick(); });
    connect(Tabs, &QTabBar::currentChanged, this, [this] { TabsClick(); });
    connect(SG, &QTableWidget::cellClicked, this, [this](int row, int column) { SGClick(row, column); });

    FormCreate();
}

// Entry 0 is unusable, and the system and free values have their own texts; any other value is
// read as a cue number, so entry 97 gives "Block of Page 3, Cue 1".
std::u16string TBlockForm::BlockStateText(uint16_t entry) {
    switch (entry) {
    case 0:
        return u"Unusable block";
    case show::TSystemArea::BlockSystem:
        return u"System block";
    case show::TSystemArea::BlockFree:
        return u"Free block";
    default: {
        const int c = entry;
        const std::string text = "Block of Page " + std::to_string((c - 1) / CuesPerPage + 1) + ", Cue " +
                                 std::to_string((c - 1) % CuesPerPage + 1);
        return os::Utf8ToUtf16(text);
    }
    }
}

uint32_t TBlockForm::BlockStateColor(uint16_t entry) {
    switch (entry) {
    case 0:
        return SwatchRed;
    case show::TSystemArea::BlockSystem:
        return SwatchAqua;
    case show::TSystemArea::BlockFree:
        return SwatchGrey;
    default:
        return SwatchLime;
    }
}

uint16_t TBlockForm::Entry(int block) const {
    return m_area.GetBlockState(block);
}

QString TBlockForm::StatPanel(int index) const {
    return m_panels[index]->text();
}

void TBlockForm::SetStat(int index, const QString& text) {
    m_panels[index]->setText(text);
}

int TBlockForm::CurrentBlock() const {
    return std::max(0, BG->currentRow());
}

int TBlockForm::CurrentPage() const {
    return std::max(0, Tabs->currentIndex());
}

void TBlockForm::FormCreate() {
    // A negative page count from the board gives no tabs.
    const int pages = std::max(0, static_cast<int>(m_comm.QVInfo().PagePerBlock));
    // The signals of the tab bar, and of the list below, stay blocked while they are filled, so no
    // page read runs before the block count and rows exist.
    const QSignalBlocker blockTabs(Tabs);
    for (int t = 0; t < pages; ++t)
        Tabs->addTab(QString::number(t));
    // The block count is held within 0 to MaxBlocks (8184), and the list gets exactly that many
    // rows.
    m_blockCount = std::clamp(m_comm.GetUsableBlockCount(), 0, MaxBlocks);
    {
        const QSignalBlocker blockList(BG);
        BG->setRowCount(m_blockCount);
        if (m_blockCount > 0)
            BG->setCurrentCell(0, 0);
    }
    // A block of a single page has no second tab to start on.
    Tabs->setCurrentIndex(pages >= 2 ? DefaultTab : 0);
    // BGClick is called even when setCurrentIndex changed nothing and so emitted nothing, as with
    // a single page; this fills the grid and status once in every case.
    BGClick();
}

void TBlockForm::ShowPageBytes() {
    // The page buffer is zero-filled; when no read is made or it fails, every byte cell is cleared
    // instead of keeping old values.
    std::array<uint8_t, PageBytes> page{};
    // Reading needs at least one block and one tab; any board result other than qvDone counts as a
    // failed read.
    const bool read = m_blockCount > 0 && Tabs->count() > 0 &&
                      m_comm.ReadPage(CurrentBlock(), CurrentPage(), page.data()) == show::qvDone;
    for (int i = 0; i < PageBytes; ++i) {
        // Byte i lies in row i / 16 and column i % 16 + 1: byte 100 sits in row 6, column 5.
        QTableWidgetItem* cell = SG->item(i / ByteColumns, i % ByteColumns + 1);
        QString text;
        if (read) {
            const uint8_t b = page[static_cast<size_t>(i)];
            // HEX gives two upper-case digits, so 10 shows as "0A". In ASCII, bytes 0x20 to 0x7E
            // show as their character, and any other byte shows as its character with whitespace
            // trimmed, so a tab gives an empty cell.
            if (mnHEX->isChecked())
                text = QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
            else if (mnASCII->isChecked())
                text = b >= 0x20 && b < 0x7F ? QString(QChar(b)) : QString(QChar(b)).trimmed();
            else
                text = QString::number(b);
        }
        cell->setText(text);
    }
    // With no blocks the progress panel is left as it was, since there is nothing to read.
    if (!read && m_blockCount > 0)
        SetStat(1, QStringLiteral("The page could not be read from the board."));
}

void TBlockForm::BGClick() {
    ShowPageBytes();
    // An empty block list empties the state panel.
    SetStat(0, m_blockCount > 0 ? Q(BlockStateText(Entry(CurrentBlock()))) : QString());
}

void TBlockForm::TabsClick() {
    ShowPageBytes();
}

void TBlockForm::ViewClick(QAction* item) {
    // Every action is set, the clicked one included; clicking the checked view again would uncheck
    // it, and this keeps exactly one checked.
    for (QAction* other : {mnDecimal, mnHEX, mnASCII})
        other->setChecked(other == item);
    ShowPageBytes();
}

void TBlockForm::SGClick(int row, int column) {
    // The number is row times the grid's 17 columns, plus column, plus one: row 2, column 3 gives
    // 38.
    SetStat(1, QStringLiteral("Block %1").arg(row * SG->columnCount() + column + 1));
}

void TBlockForm::FormResize() {
    // The label column's width is taken off the viewport width before the 16 byte columns share
    // what is left.
    const int width = ByteColumnWidth(SG->viewport()->width() - SG->columnWidth(0));
    for (int c = 1; c <= ByteColumns; ++c)
        SG->setColumnWidth(c, width);
    SG->setColumnWidth(0, LabelColumnWidth);
}

void TBlockForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The grid has its real width only once the window is laid out.
    FormResize();
}

int TBlockForm::ByteColumnWidth(int besideLabel) {
    // After 24 pixels of margin, the rest is split over 16 columns, less one pixel each, once it
    // reaches 400; below that every column is 24 wide. For example, 600 pixels give 576 / 16 - 1 =
    // 35, and 424 give 24, the same as the narrow width.
    return besideLabel - 24 >= WideFrom ? (besideLabel - 24) / ByteColumns - 1 : NarrowColumn;
}

void TBlockForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The label column is set first so that FormResize subtracts its 68 pixels and not an earlier
    // width.
    SG->setColumnWidth(0, LabelColumnWidth);
    FormResize();
}

void TBlockForm::ScanGoodBlocksClick() {
    ScanBlocks(false);
}

void TBlockForm::ScanBlocks(bool forceWrite) {
    os::IUiServices& ui = os::UiServices();
    // Example: block 0 is bad at entry 0, and block 5 is bad at the free entry. Then unusable is 2
    // and the count box shows. newUnusable is 1, so the system area is written.
    const int n = m_blockCount;
    const int firstGood = m_comm.FirstGoodBlock();
    int unusable = 0;
    bool unusableAboveZero = false;
    int newUnusable = 0;
    int restored = 0;
    // The image as it was: taken back when the card's system area cannot be written, so that the image and
    // the card agree and the next scan finds the same blocks again.
    m_area.SaveBackup();
    ui.ShowMsgForm(u"Scanning memory blocks", u"Scanning memory blocks. Please wait...", true);
    for (int block = 0; block < n; ++block) {
        bool good = false;
        // A failed check call counts the block as bad, the same as a bad result.
        if (m_comm.CheckBlock(block, good) != show::qvDone)
            good = false;
        const uint16_t entry = Entry(block);
        // The system blocks hold the directory and the table whatever their check says and keep their entry:
        // counted as newly unusable or restored, every scan would report them and write the system area again.
        const bool system = entry == show::TSystemArea::BlockSystem || m_area.IsSystemBlock(block);
        if (!good) {
            // A failing card has its every block here: they are told once, with their count, after the scan.
            ++unusable;
            // This records whether any bad block lies past block 0, which alone decides whether
            // the count box below is shown.
            unusableAboveZero = unusableAboveZero || block > 0;
            core::WriteLog("Unusable block found: " + std::to_string(block), core::LogWarning);
            // A block whose entry is already 0 is only counted, not marked again.
            if (entry != 0 && !system) {
                ++newUnusable;
                m_area.SetBlockState(block, 0);
            }
        } else if (entry == 0 && block >= firstGood && !system) {
            // Blocks below the first good one are not the card's to use: their zero entry is no mark.
            ++restored;
            m_area.SetBlockState(block, show::TSystemArea::BlockFree);
        }
        // Processing messages after each block keeps the window and its status updating during a
        // long scan.
        SetStat(1, QStringLiteral("Scanning block %1 of %2").arg(block).arg(n));
        ui.ProcessMessages();
    }
    ui.CloseMsgForm();
    // Block 0 alone is no news: it lies below the first good block on most cards.
    if (unusableAboveZero)
        os::Messages().MessageDialog(os::Utf8ToUtf16(std::to_string(unusable)) + u" unusable block(s) found.",
                                     os::mtCustom, os::mbOK, 0);
    if (newUnusable > 0)
        os::Messages().MessageDialog(os::Utf8ToUtf16(std::to_string(newUnusable)) +
                                         u" new unusable blocks found.\r\n"
                                         u"(Unusable blocks are normal for smartmedia.)\r\n"
                                         u"Ferrow LITE will now update the System Area.",
                                     os::mtInformation, os::mbOK, 0);
    if (restored > 0)
        os::Messages().MessageDialog(
            u"Ferrow LITE detects that  " + os::Utf8ToUtf16(std::to_string(restored)) +
                u" block(s) marked as \"unusable\" in Block Allocation Table\r\n"
                u"but the laser hardware reports that these blocks are valid. This may be caused by an unknown "
                u"problem.\r\nFerrow LITE will restore the block and make it available for future use,\r\n\r\n"
                u"Ferrow LITE will now update the System Area.",
            os::mtInformation, os::mbOK, 0);
    // The card is written only when the image changed, by this scan or before it (forceWrite).
    if (forceWrite || newUnusable > 0 || restored > 0) {
        int written = show::CardDone;
        {
            // A system block that takes no erase is told once, below, not by a box of its own.
            const show::TEraseFailureNoticeScope quiet(show::EraseFailureNotice::LogOnly);
            ui.ProcessMessages();
            ui.ShowMsgForm(u"Formatting System Area", u"Writing system information. Please wait...", true);
            ui.ProcessMessages();
            written = m_area.WriteSysInfo();
            ui.ProcessMessages();
            ui.CloseMsgForm();
            ui.ProcessMessages();
        }
        // Any result other than CardDone is a failed write: m_area goes back to the backup taken
        // before the scan, and the user is told once.
        if (written != show::CardDone) {
            core::WriteLog("Card browser: the system area could not be written (" + std::to_string(written) + ")",
                           core::LogWarning);
            m_area.RestoreBackup();
            TellSystemAreaNotWritten(this, ScanNotRecorded);
        }
    }
    // The count covers every failing block, including system blocks and blocks below the first
    // good one.
    SetStat(1, QStringLiteral("Scanning result: %1 unusable block(s)").arg(unusable));
    // Repaints the swatches from the changed entries; BGClick then rereads the page and the state
    // text of the current block.
    BG->viewport()->update();
    BGClick();
}

void TellSystemAreaNotWritten(QWidget* owner, const std::u16string& consequence) {
    // The text is a fixed opening, then the consequence, then "Operation terminated."
    core::WideMessageBox(owner,
                         u"The system area of the memory card could not be written: " + consequence +
                             u"\r\n\r\nOperation terminated.",
                         u"Operation failed", os::MB_OK | os::MB_ICONWARNING);
}

void TBlockForm::MarkBadBlockClick() {
    // With an empty list there is no block to mark.
    if (m_blockCount <= 0)
        return;
    const int block = CurrentBlock();
    const uint16_t entry = Entry(block);
    // Only the system entry value is refused here.
    if (entry == show::TSystemArea::BlockSystem) {
        os::Messages().MessageDialog(u"This block holds the System Area of the memory card and can not be marked "
                                     u"as Unusable.",
                                     os::mtWarning, os::mbOK, 0);
        return;
    }
    // Any entry other than 0, free or system is a cue number: entry 97 names Page 3, Cue 1 in the
    // warning.
    const bool ownedByCue = entry != 0 && entry != show::TSystemArea::BlockFree;
    std::u16string text = u"WARNING: This operation marks the block on the memory card as an Unusable block.\r\n\r\n"
                          u"Unusable blocks can not be used in the future and therefore, this decreases \r\n"
                          u"the apparent available memory.\r\n\r\n";
    if (ownedByCue)
        text += u"This block holds Page " + os::Utf8ToUtf16(std::to_string((entry - 1) / CuesPerPage + 1)) + u", Cue " +
                os::Utf8ToUtf16(std::to_string((entry - 1) % CuesPerPage + 1)) +
                u". This cue will be deleted from the memory card.\r\n\r\n";
    text += u"Would you like to continue ?";
    // Any answer but Yes leaves both the card and the image untouched.
    if (os::Messages().MessageDialog(text, os::mtWarning, os::mbYes | os::mbNo, 0) != os::mrYes)
        return;
    core::WriteLog("Card browser: block " + std::to_string(block) + " marked as unusable", core::LogWarning);
    // The cue loses the block, so it goes from the card's directory before its block is taken.
    if (ownedByCue)
        m_area.DeleteCue(entry);
    // The board marks the block and the image gets entry 0. The forced scan then writes the system
    // area whatever it finds.
    m_comm.MarkBadBlock(block);
    m_area.SetBlockState(block, 0);
    ScanBlocks(true);
}

void TBlockForm::ServiceRestore() {
    core::WriteLog("Card browser: unusable blocks made free in memory (service gesture)", core::LogWarning);
    os::Messages().Beep();
    // Only entries in memory change, and nothing is written to the card. Only blocks within the
    // list's count are looked at.
    for (int block = 0; block < m_blockCount; ++block) {
        if (Entry(block) == 0)
            m_area.SetBlockState(block, show::TSystemArea::BlockFree);
    }
    os::Messages().Beep();
    // Only the swatches are repainted; the state panel keeps its text until the next BGClick.
    BG->viewport()->update();
}

bool TBlockForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == STAT || watched == m_panels[0] || watched == m_panels[1])) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // The right button must be the only one held, and the modifiers exactly Ctrl and Alt; the
        // press is then consumed.
        if (press->button() == Qt::RightButton && press->buttons() == Qt::RightButton &&
            press->modifiers() == (Qt::ControlModifier | Qt::AltModifier)) {
            ServiceRestore();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ShowBlockForm(show::TQuoravelComm& comm, show::TSystemArea& area, QWidget* parent) {
    // The form lives on the stack for the modal run.
    TBlockForm form(comm, area, parent);
    ui::Dialogs().ExecForm(form);
}

} // namespace app
