#pragma once

// The frame editor window: the frames grid, the drawing canvas of the current frame, the file, frame and
// output commands, undo, and the live output of the frame being edited through the board's direct feed.
// DoEditBoxes opens it modally on an animation; the editor works on a copy, and only OK (or Yes to the
// closing question) puts the result into the caller's list.

#include <QDialog>
#include <QTableView>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QObject;
class QToolButton;
class QBoxLayout;
class QWidget;

namespace core {
class TBoxList;
class TCadr;
} // namespace core

namespace widgets {
class TGlyphStorage;
class TGSpinEdit;
class TLightBtn;
class TLightToolbar;
} // namespace widgets

namespace os {
class TIniFile;
}

namespace show {
class TQuoravelComm;
class TScannerConfig;
} // namespace show

namespace editors {

struct TEditorState;
class TSubDrawForm;
class TUndo3D;
class TFramesModel;
class TEditTools;
struct TToolHost;
enum class PointTool;

// A small painted area of the editor window (the colour shape, the colour palette, the points strip): it
// hands its painting and its mouse to the window.
class TEditorPad final : public QWidget {
public:
    explicit TEditorPad(QWidget* parent = nullptr);
    std::function<void(QPainter& painter)> OnPaint;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseDown;
    std::function<void(Qt::MouseButtons buttons, int x, int y)> OnMouseMove;
    std::function<void()> OnDoubleClick;
    std::function<void()> OnLeave;
    std::function<void(int steps)> OnWheel; // whole wheel steps, positive away from the user

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_wheelRest = 0;
};

// What the editor reaches outside itself: the projector settings and board its output goes to (no
// board: nothing is output), and the program's playback and cue-properties windows, which live above the
// editors and are handed in by the main window (unset: the commands do nothing).
struct TEditorLink {
    const show::TScannerConfig* Scanner = nullptr;
    show::TQuoravelComm* Board = nullptr;
    std::function<void(core::TBoxList& animation)> ShowPlaybackForm;
    // True when the user changed the cue's records.
    std::function<bool(core::TBoxList& animation)> EditCueProperties;
    // The main window's list of the windows it tells when a board comes or goes; the editor is on it while
    // it is open (unset: nobody tells it).
    std::function<void(QObject* owner, std::function<void(bool available)> listener)> AddOutputListener = nullptr;
    std::function<void(QObject* owner)> RemoveOutputListener = nullptr;
};

// Opens the editor modally on the animation (cue 1..432, or NoCue) and takes the result back: true when the
// user confirmed, and the animation (the same object) then holds the edited frames; otherwise it is as it
// was. The direct feed runs while the editor is open and the board is online.
bool DoEditBoxes(core::TBoxList& animation, int cueNumber, const TEditorLink& link, QWidget* parent = nullptr);

// One of the editor's eight remembered projections: a view rotation (degrees) and move, by name. The
// window reads them at creation and writes them back when it is destroyed.
struct TProjection {
    std::string Name;
    float RX = 0.0f, RY = 0.0f, RZ = 0.0f;
    float MX = 0.0f, MY = 0.0f, MZ = 0.0f;
    bool Active = false;
};

// The frames grid: one column (left, right) or one row (top, bottom) of frame thumbnails.
class TFramesGrid final : public QTableView {
public:
    explicit TFramesGrid(QWidget* parent = nullptr);
    std::function<bool(int key)> OnKey; // true when the key was taken

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TD3Form final : public QDialog {
public:
    static constexpr int MinCellSize = 32;
    static constexpr int MaxCellSize = 104;
    static constexpr int DesignCellWidth = 64;
    static constexpr int DesignCellHeight = 80;
    // Both sides of a cell grow and shrink together, so the height keeps its room for the frame number
    // below the square thumbnail.
    static constexpr int MaxCellHeight = MaxCellSize + DesignCellHeight - DesignCellWidth;
    enum FramePosition : int { fpLeft = 0, fpRight = 1, fpTop = 2, fpBottom = 3 };

    // The editor state must exist and hold the animation and the cue number.
    TD3Form(TEditorState& state, const TEditorLink& link, QWidget* parent = nullptr);
    ~TD3Form() override;

    // Components by their resource names.
    QMenuBar* MainMenu = nullptr;
    TFramesGrid* dgFrames = nullptr;
    TEditorPad* dgPoints = nullptr;
    QWidget* pnED = nullptr;
    QWidget* pnSTAT = nullptr;
    QLabel* lbPOS = nullptr;
    QLabel* lbCOM = nullptr;
    QLabel* lbPNT = nullptr;
    QLabel* shPos = nullptr;
    QLabel* lbOut = nullptr;
    widgets::TLightToolbar* pnTOOL = nullptr;
    widgets::TLightBtn* sbNew = nullptr;
    widgets::TLightBtn* sbOpen = nullptr;
    widgets::TLightBtn* sbSave = nullptr;
    widgets::TLightBtn* sbUndo = nullptr;
    widgets::TLightBtn* sbProperties = nullptr;
    widgets::TLightBtn* sbEffect = nullptr;
    widgets::TGSpinEdit* seFrameRep = nullptr;
    widgets::TGSpinEdit* seDensityPercent = nullptr;
    widgets::TGSpinEdit* seFrameCnt = nullptr;
    QToolButton* bbOK = nullptr;
    QToolButton* bbCancel = nullptr;
    TSubDrawForm* Canvas = nullptr;
    // The tool palette, one button per tool mode, and the Soft corner button.
    QWidget* Panel1 = nullptr;
    widgets::TLightBtn* sbSoft = nullptr;
    widgets::TLightBtn* sbMorph = nullptr;
    // The colour panel: the blank-colour button, the current colour and the colour palette.
    QWidget* Panel3 = nullptr;
    widgets::TLightBtn* sbBlack = nullptr;
    TEditorPad* shColor = nullptr;
    TEditorPad* ImColor = nullptr;
    // The tool modes of the palette, in its order.
    static const std::array<int32_t, 16>& PaletteModes();
    widgets::TLightBtn* ToolButton(int32_t mode) const;

    // Menu items.
    QAction* mnNew = nullptr;
    QAction* mnOpen = nullptr;
    QAction* mnSave = nullptr;
    QAction* mnSaveSelected = nullptr;
    QAction* mnAddTo0 = nullptr;
    QAction* mnAddAfterCurrent = nullptr;
    QAction* mnAddToEnd = nullptr;
    QAction* mnOpenBack = nullptr;
    QAction* mnClearBack = nullptr;
    QAction* mnShowBack = nullptr;
    QAction* mnExit = nullptr;
    QAction* mnUndo = nullptr;
    QAction* mnAddFrame = nullptr;
    QAction* mnInsertFrame = nullptr;
    QAction* mnAddCopyOfCurrentFrame = nullptr;
    QAction* mnDeleteFrame = nullptr;
    QAction* mnClearFrame = nullptr;
    QAction* mnSelectAllFrames = nullptr;
    QAction* mnCopyFrame = nullptr;
    QAction* mnPasteFrame = nullptr;
    QAction* mnMorphNext = nullptr;
    QAction* mnMorphSelected = nullptr;
    QAction* mnIncCell = nullptr;
    QAction* mnDecCell = nullptr;
    std::array<QAction*, 4> mnPosition{};
    QAction* mnStopLaserOutput = nullptr;
    QAction* mnEnableLaserOutput = nullptr;
    QAction* mnPlayAnimation = nullptr;
    std::array<QAction*, 7> pmEffect{};
    QMenu* pmFrames = nullptr;
    // The point and transform commands.
    QAction* mnCopyPoints = nullptr;
    QAction* mnCutPoints = nullptr;
    QAction* mnPastePoints = nullptr;
    QAction* mnDeleteSelectedPoints = nullptr;
    QAction* mnSelectAll = nullptr;
    QAction* mnCompleteSelect = nullptr;
    QAction* mnInverseSelect = nullptr;
    QAction* mnSelectAnchors = nullptr;
    QAction* mnExtractToNewFrame = nullptr;
    QAction* mnMergeWithNextFrame = nullptr;
    QAction* mnSnap = nullptr;
    QAction* mnQuickCenter = nullptr;
    std::array<QAction*, 4> mnRotateZ{}; // 30, 45, 90, 180 degrees
    std::array<QAction*, 4> mnRotateXY{}; // X +15, X -15, Y +15, Y -15
    std::array<QAction*, 7> mnQuickResize{}; // Tags 1..7
    QAction* mnTransform = nullptr;
    QAction* mnRepeatLastTransform = nullptr;
    QAction* mnRepeatTransToCopy = nullptr;
    QAction* mnShowPoints = nullptr;
    QAction* mnShowBlanking = nullptr;
    QAction* mnShowGrid = nullptr;
    QAction* mnPaintPrevFrame = nullptr;
    // The view's zoom and home, the merge with a file, and the hidden "Optimize" submenu.
    QAction* mnZoomIn = nullptr;
    QAction* mnZoomOut = nullptr;
    QAction* mnHomeXY = nullptr;
    QAction* mnMergeWithFile = nullptr;
    QMenu* mnOptimize = nullptr;
    QAction* mnOptimizeBlanking = nullptr;
    QAction* mnVisibleDensity = nullptr;
    QAction* mnRemoveOnlinePoints = nullptr;
    QAction* mnCheckStartAnchors = nullptr;
    QAction* mnDisjoinPoints = nullptr;
    QAction* mnJoinPoints = nullptr;
    // The tool bar's point and view buttons.
    widgets::TLightBtn* sbCopy = nullptr;
    widgets::TLightBtn* sbPaste = nullptr;
    widgets::TLightBtn* sbDeletePoints = nullptr;
    widgets::TLightBtn* sbShowPoints = nullptr;
    widgets::TLightBtn* sbShowBlanking = nullptr;
    widgets::TLightBtn* sbZoomInc = nullptr;
    widgets::TLightBtn* sbZoomDec = nullptr;

    // The user confirmed the edit (OK, or Yes to the closing question).
    bool OkFlag() const { return m_ok; }
    int FramePositionValue() const { return m_position; }
    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }
    TUndo3D& Undo3D() { return *m_undo; }
    TEditTools& Tools() { return *m_tools; }
    // Tool modes (the palette's buttons follow).
    void SetToolMode(int32_t mode);
    // The canvas's cursor slot for a tool mode (crDefault: the canvas's own).
    static int32_t ToolModeCursor(int32_t mode);
    // The current colour and the blank colour (the colour panel's commands).
    void SetCurrentColor(int32_t colour);
    void sbBlackClick();
    void shColorDoubleClick();
    // The points strip's columns: their left edges and the width of each, one per point.
    const std::vector<int>& PointColumns() const { return m_columns; }
    void dgPointsClick(int x);
    // The strip's scroll position in pixels: a frame's points may be wider than the strip.
    int PointsStripOffset() const { return m_stripOffset; }
    void sbMorphClick();
    // Enables the point commands by the edited list (with points / with a selection).
    void EnablePointCommands();
    // A dialog of the window has just closed: the canvas ignores the mouse for a while.
    void NoteDialogClosed();
    bool DialogGuardActive() const;
    TEditorState& State() { return m_state; }
    QString BaseCaption() const { return m_baseCaption; }
    // The last number of frames asked for by "Create Animation between current and next frames".
    int LastMorphCount() const { return m_morphCount; }
    // The input box of that command; the program's asks the user (tests put their own answer in).
    std::function<bool(int& value)> AskMorphCount;

    // The operations the other editor windows and the main window call.
    void StoreEditedFrame();
    void UpdatePreview();
    void LoadCurrentFrame();
    void RefreshFrames();
    void UpdateFrameGrid();
    void SelectFrame(int index);
    int CurrentFrameIndex() const;
    int FirstSelectedFrame() const;
    int LastSelectedFrame() const;
    void UpdateStatus();
    void OutputFrame(core::TCadr& frame);
    void ShowCurrentFrame();
    void RefreshCanvas();
    void RepaintCanvas();
    void OutputEnabled();
    void OutputDisabled();
    void UpdateCaption();
    void SetFrameListPosition(int position);

    // Undo.
    void PushPointsUndo(const std::string& description);
    void PushFramesUndo(const std::string& description);
    void ClearUndo();
    void Undo();
    void UpdateUndoMenu();

    // Commands, by their handler names.
    void mnNewClick();
    void mnOpenClick();
    void mnSaveClick();
    void mnSaveSelectedClick();
    void PlaceFileClick(int where); // 0 beginning, 1 after the current frame, 2 end
    void mnOpenBackClick();
    void mnClearBackClick();
    void mnAddFrameClick();
    void mnInsertFrameClick();
    void mnAddCopyOfCurrentFrameClick();
    void mnDeleteFrameClick();
    void mnClearFrameClick();
    void mnSelectAllFramesClick();
    void mnCopyFrameClick();
    void mnPasteFrameClick();
    void CreateMorphbetweencurrentandnextframes1Click();
    void Createmorphintoseletectedframes1Click();
    void pmZoomInClick(int tag);
    void ChangeCellSize(int delta);
    void seFrameRepChange();
    void mnStopLaserOutputClick();
    void mnEnableLaserOutputClick();
    void mnPlayAnimationClick();
    void sbPropertiesClick();
    void bbOKClick();
    void bbCancelClick();

    // The commands that open the tool windows; each records its undo step first.
    void mnTransformClick();
    void PointToolClick(PointTool tool);
    void mnOptimizeBlankingClick();
    void TextToolClick();
    void mnMergeWithFileClick();
    void sbZoomIncClick();
    void sbZoomDecClick();
    void mnHomeXYClick();

    // The eight projections, as read from the settings at creation.
    static constexpr int ProjectionCount = 8;
    std::array<TProjection, ProjectionCount> Projections;
    // Set while an open or save dialog of the window runs.
    bool DialogBusy() const { return m_dialogBusy; }
    // When the last dialog of the window closed (the tick count); 0 before the first.
    uint32_t LastDialogTime() const { return m_lastDialog; }

    // The closing question: true when the window may close.
    bool FormCloseQuery();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void BuildMenus();
    void BuildToolPanels(QBoxLayout& host);
    void BuildPointMenus();
    void AttachTools();
    void SyncToolButtons();
    void AfterPointCommand();
    void RefreshPointsStrip();
    // "Frame repeats" shows the current frame's count, without setting it on any frame.
    void ShowFrameRepeats();
    void PaintPointsStrip(QPainter& painter) const;
    void DrawPalette();
    void LoadSettings();
    void SaveSettings();
    void ApplyCellSize();
    // Selects the frames first..last (all existing), leaving the current frame where it is.
    void SelectFrameRange(int first, int last);
    // The grid's cell of a frame.
    QModelIndex FrameCell(int index) const;
    void SetOutputMenu();
    bool Online() const;
    bool FeedRunning() const;
    void StartFeed();
    void StopFeed();
    void RepaintGrid();
    void AfterFrameSetChange();
    bool ChooseFrameFile(const QString& title, QString& fileName, bool tellLogReader = false);
    void BuildToolbar();
    widgets::TLightBtn* AddBarButton(QBoxLayout& row, widgets::TLightBtn*& button, const char* name, int glyph,
                                     const QString& hint);
    void AddBarDivider(QBoxLayout& row);
    widgets::TGSpinEdit* AddBarSpin(QBoxLayout& row, widgets::TGSpinEdit*& spin, const char* name,
                                    const QString& caption, int lo, int hi, int value, const QString& hint);
    // What the tool windows reach in this window.
    TToolHost MakeToolHost();
    // Runs a modal tool window with the dialog-busy flag set, then notes when it closed.
    void RunToolDialog(const std::function<void()>& run);
    void LoadProjections(const os::TIniFile& ini);
    void SaveProjections(os::TIniFile& ini) const;
    bool ChooseSaveFile(std::string& fileName);
    void DrawCell(QPainter& painter, const QRect& rect, int index, bool current, bool selected) const;

    friend class TFramesDelegate;

    TEditorState& m_state;
    TEditorLink m_link;
    std::unique_ptr<TUndo3D> m_undo;
    std::unique_ptr<core::TCadr> m_work;
    TFramesModel* m_model = nullptr;
    QBoxLayout* m_middle = nullptr;
    QString m_baseCaption = QStringLiteral("Editor");
    bool m_ok = false;
    bool m_closing = false;
    bool m_loadingRepeat = false;
    int m_position = fpBottom;
    int m_cellWidth = DesignCellWidth;
    int m_cellHeight = DesignCellHeight;
    int m_morphCount = 20;
    bool m_placed = false;
    std::unique_ptr<TEditTools> m_tools;
    std::vector<std::pair<int32_t, widgets::TLightBtn*>> m_toolButtons;
    // The window's glyph strips: the tool palette's, the tool bar's, and the Undo button's (numbered as the
    // undo list gives them).
    widgets::TGlyphStorage* m_paletteGlyphs = nullptr;
    widgets::TGlyphStorage* m_barGlyphs = nullptr;
    widgets::TGlyphStorage* m_undoGlyphs = nullptr;
    std::vector<int> m_columns;
    int m_stripOffset = 0;
    void ScrollPointsStrip(int offset);
    void ShowPointInStrip(int index);
    QImage m_palette;
    int m_paletteTag = 0;
    bool m_dialogBusy = false;
    uint32_t m_lastDialog = 0;
    bool m_haveDialog = false;
    bool m_storedThisInput = false;
};

} // namespace editors
