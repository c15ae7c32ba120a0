#pragma once

// The card browser: every usable block of the board's memory card with its state from the block allocation
// table, the raw bytes of any page of the selected block as the board reads it, a scan for unusable
// blocks, marking a block unusable, and writing the corrected system area back to the card.

#include <QDialog>

#include <cstdint>
#include <string>

class QAction;
class QLabel;
class QMenuBar;
class QStatusBar;
class QTabBar;
class QTableWidget;

namespace show {
class TQuoravelComm;
class TSystemArea;
} // namespace show

namespace app {

class TBlockForm final : public QDialog {
public:
    static constexpr int ClientWidth = 760;
    static constexpr int ClientHeight = 560;
    static constexpr int BlockListWidth = 150;
    static constexpr int RowHeight = 18;
    static constexpr int LabelColumnWidth = 68;
    static constexpr int ByteRows = 33;
    static constexpr int ByteColumns = 16;
    static constexpr int PageBytes = 528;
    static constexpr int MaxBlocks = 8184;
    static constexpr int DefaultTab = 1;

    // The board whose card this is and the program's image of its system area (neither owned).
    TBlockForm(show::TQuoravelComm& comm, show::TSystemArea& area, QWidget* parent = nullptr);

    // The state text and swatch colour (0x00BBGGRR) of an allocation table entry.
    // The width of a byte column with that many pixels beside the label column.
    static int ByteColumnWidth(int besideLabel);
    static std::u16string BlockStateText(uint16_t entry);
    static uint32_t BlockStateColor(uint16_t entry);

    QMenuBar* Menu = nullptr;
    QAction* mnScanGoodBlocks = nullptr;
    QAction* Markcurrentblockasabadblock1 = nullptr;
    QAction* mnExit = nullptr;
    QAction* mnDecimal = nullptr;
    QAction* mnHEX = nullptr;
    QAction* mnASCII = nullptr;
    QTableWidget* BG = nullptr;
    QTabBar* Tabs = nullptr;
    QTableWidget* SG = nullptr;
    QStatusBar* STAT = nullptr;
    QWidget* Legend = nullptr;

    // The text of a status panel (0 the block state, 1 progress and results).
    QString StatPanel(int index) const;

    void BGClick();
    void TabsClick();
    void SGClick(int row, int column);
    void ViewClick(QAction* item);
    void ScanGoodBlocksClick();
    void MarkBadBlockClick();
    void FormResize();
    // Ctrl, Alt and the right button on the status bar: unusable entries become free in memory only.
    void ServiceRestore();

    // The block of the current row and the page of the selected tab.
    int CurrentBlock() const;
    int CurrentPage() const;
    uint16_t Entry(int block) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void ShowPageBytes();
    // forceWrite: the system area changed before the scan (a marked block, a deleted cue) and is written
    // whatever the scan finds.
    void ScanBlocks(bool forceWrite);
    void SetStat(int index, const QString& text);

    show::TQuoravelComm& m_comm;
    show::TSystemArea& m_area;
    QLabel* m_panels[2] = {};
    int m_blockCount = 0;
};

// Shows the card browser modally (through the dialog service) for the board's card.
void ShowBlockForm(show::TQuoravelComm& comm, show::TSystemArea& area, QWidget* parent = nullptr);

// Tells, above owner, that the card did not take its system area, and what that means for the job
// (consequence, a sentence of its own); ScanNotRecorded is that of a block scan.
void TellSystemAreaNotWritten(QWidget* owner, const std::u16string& consequence);
inline constexpr char16_t ScanNotRecorded[] = u"the blocks found by the scan are not recorded on the card.";

} // namespace app
