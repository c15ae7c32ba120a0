/*
 * Runs the modal editor for an animation's frames. It shows a grid of frame thumbnails, a drawing
 * canvas with its tool panels, a strip of the current frame's points and a status bar, and sends
 * the frame being edited to the laser board. DoEditBoxes is the way in: it opens an edit session
 * on the animation, starts the board's direct feed, points the shared TEditorState at the
 * session's animation, runs TD3Form, then finishes the session with whether the user confirmed.
 * Each frame command pushes an undo snapshot through TUndo3D before it changes frames. It then
 * resyncs the grid, the canvas, the points strip and the output through UpdateFrameGrid and
 * LoadCurrentFrame. The m_closing flag stops the grid's current-cell signal from reloading a frame
 * while the grid is being rebuilt.
 */
#include "editors/D3FormRT.h"
#include "platform/ui/BitmapImageRT.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "core/AbsRT.h"
#include "core/Bitmap24.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/MatrixRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "core/TTFImportRT.h"
#include "editors/EditSession.h"
#include "editors/EditorState.h"
#include "editors/MorphRT.h"
#include "editors/SubDrFR.h"
#include "editors/ToolsRT.h"
#include "editors/TransformListRT.h"
#include "editors/Undo3D.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/UiServices.h"
#include "platform/ui/ColorRT.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/OpenWork.h"
#include "platform/ui/QtClipboard.h"
#include "platform/ui/ScreenRT.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ShowUi.h"
#include "widgets/GSpinRT.h"
#include "widgets/LightTb.h"

namespace editors {

namespace {

// Tags given as the second argument of core::WriteLog and SendToLogReader, so that calls,
// commands, file steps and output steps can be told apart in the log. LogEnd marks the end of a
// logged call.
constexpr int32_t LogCall = 0x5001;
constexpr int32_t LogCommand = 0x1010F;
constexpr int32_t LogFile = 0x80000;
constexpr int32_t LogOutput = 0x8040;
constexpr int32_t LogEnd = 0x818181;
constexpr int32_t LogSettingsError = 0xFF;

// The INI section that holds the frames grid's position and its cell sizes.
const char* const DrawSection = "DrawUI";
// The open dialog's filter: one combined entry for every readable format first, then one entry per
// format, joined by ";;" as Qt file dialogs expect.
const QString FrameFilter =
    ui::NameFilter(QStringLiteral("All supported files"),
                   {QStringLiteral("ild"), QStringLiteral("lpc"), QStringLiteral("krb"), QStringLiteral("krs"),
                    QStringLiteral("kra")}) +
    QStringLiteral(";;") + ui::NameFilter(QStringLiteral("ILDA Frames (ILD)"), {QStringLiteral("ild")}) +
    QStringLiteral(";;") + ui::NameFilter(QStringLiteral("Animation File (LPC)"), {QStringLiteral("lpc")}) +
    QStringLiteral(";;") +
    ui::NameFilter(QStringLiteral("Velkaron Frames (KRA,KRB,KRS)"),
                   {QStringLiteral("kra"), QStringLiteral("krb"), QStringLiteral("krs")});
// Saving offers LPC alone, and ChooseSaveFile adds "lpc" as the default extension.
const QString SaveFilter = ui::NameFilter(QStringLiteral("Animation File (LPC)"), {QStringLiteral("lpc")});

// Puts a path between double quotes for log lines, so that spaces or an empty path stay visible: a
// b.lpc is logged as "a b.lpc".
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Keeps the open editor on the main window's list of windows told when a board comes or goes, and takes
// it off however the editor ends.
class TEditorOutputListening {
public:
    // The lambda holds the form by reference. That stays valid because the destructor removes the
    // listener, and DoEditBoxes declares this guard after the form, so the guard is destroyed
    // first.
    TEditorOutputListening(const TEditorLink& link, TD3Form& form) : m_link(link), m_form(form) {
        // Either hook of the link may be unset; then nothing is registered and nothing is removed.
        if (m_link.AddOutputListener)
            m_link.AddOutputListener(&form, [&form](bool available) {
                if (available)
                    form.OutputEnabled();
                else
                    form.OutputDisabled();
            });
    }
    ~TEditorOutputListening() {
        if (m_link.RemoveOutputListener)
            m_link.RemoveOutputListener(&m_form);
    }
    TEditorOutputListening(const TEditorOutputListening&) = delete;
    TEditorOutputListening& operator=(const TEditorOutputListening&) = delete;

private:
    // Held by reference: both the link and the form must outlive the guard.
    const TEditorLink& m_link;
    TD3Form& m_form;
};

// The end of an editing call, on every path out of it, an exception too: the shared editor state lets go
// of the animation (or goes, when the call made it) and the board's direct feed stops.
class TEditingCallEnd {
public:
    // m_ownState is true only when no editor state existed on construction. Only then does this
    // guard create the state and later destroy it; a state that already existed is kept, and only
    // its Animation pointer is cleared.
    explicit TEditingCallEnd(const TEditorLink& link) : m_link(link), m_ownState(!EditorStateExists()) {
        if (m_ownState)
            CreateEditorState();
    }
    // The Animation pointer is cleared before any destruction, so the shared state never keeps
    // pointing at the session's animation once the editing call is over.
    ~TEditingCallEnd() {
        if (EditorStateExists())
            EditorState().Animation = nullptr;
        if (m_ownState)
            DestroyEditorState();
        // A failure to stop the feed is logged, not thrown: an exception leaving a destructor that
        // runs during unwinding would terminate the program.
        try {
            if (m_link.Board && !m_link.Board->Offline())
                m_link.Board->StopDirectFeed();
        } catch (const std::exception& e) {
            core::WriteLog(std::string("Direct feed not stopped: ") + e.what(), core::LogWarning);
        }
    }
    TEditingCallEnd(const TEditingCallEnd&) = delete;
    TEditingCallEnd& operator=(const TEditingCallEnd&) = delete;

private:
    const TEditorLink& m_link;
    bool m_ownState;
};

// The hourglass for the life of the guard.
class BusyCursor {
public:
    // The cursor is set in the constructor and reset in the destructor, so an exception inside the
    // guarded block still restores it.
    BusyCursor() { os::UiServices().SetBusyCursor(true); }
    ~BusyCursor() { os::UiServices().SetBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A frame without points gets one blanked point at the origin, so that a morph has something to pair.
void EnsureOnePoint(core::TCadr& frame) {
    if (frame.Count() == 0)
        frame.AddXYZC(0.0f, 0.0f, 0.0f, 0);
}

// The labels under each cell: the current cell, a selected cell, any other cell.
QColor CellLabelColour(bool current, bool selected) {
    // DrawCell outlines the current and the selected cells in the same red and blue, so a cell's
    // label band and its border always agree.
    if (current)
        return QColor(220, 40, 40);
    if (selected)
        return QColor(40, 90, 220);
    return QColor(70, 70, 70);
}

} // namespace

// ---- The frames grid's model and painting.

class TFramesModel final : public QAbstractTableModel {
public:
    // The form is the model's Qt parent, so the model is deleted with the window.
    explicit TFramesModel(TD3Form& form) : QAbstractTableModel(&form), m_form(form) {}

    // The model is flat: any valid parent has no children, so only top-level rows and columns
    // exist.
    int rowCount(const QModelIndex& parent) const override {
        if (parent.isValid())
            return 0;
        // The grid beside the canvas is one column of N rows, otherwise one row of N columns. One
        // coordinate is therefore always 0, and row + column is the frame index everywhere in this
        // file.
        return Vertical() ? Frames() : 1;
    }
    int columnCount(const QModelIndex& parent) const override {
        if (parent.isValid())
            return 0;
        return Vertical() ? 1 : Frames();
    }
    // Only the display and accessible text roles carry data, and the delegate paints the cells
    // itself. The number is counted from 1: cell (0, 4) reads "Frame 5".
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
            return QStringLiteral("Frame %1").arg(index.row() + index.column() + 1);
        return {};
    }
    // Beginning and ending a reset with nothing in between makes every view ask for the counts
    // again, after frames are added or removed or the orientation changes. It also drops the
    // current cell and the selection, which UpdateFrameGrid and SetFrameListPosition put back.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    // Positions at or below fpRight place the grid beside the canvas. This test decides the
    // orientation here, in FrameCell, in ApplyCellSize and in SetFrameListPosition.
    bool Vertical() const { return m_form.FramePositionValue() <= TD3Form::fpRight; }
    // With no animation the grid has zero cells.
    int Frames() const { return m_form.State().Animation ? m_form.State().Animation->Count() : 0; }
    TD3Form& m_form;
};

class TFramesDelegate final : public QStyledItemDelegate {
public:
    // The delegate is parented to the view and keeps a reference to the view, so that paint can
    // read the current cell and the selection.
    TFramesDelegate(TD3Form& form, QTableView& view) : QStyledItemDelegate(&view), m_form(form), m_view(view) {}
    // The base class draws nothing. The cell's frame, and whether it is current or selected, are
    // read from the view at paint time and handed to DrawCell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int frame = index.row() + index.column();
        const bool current = m_view.currentIndex() == index;
        const bool selected = m_view.selectionModel() && m_view.selectionModel()->isSelected(index);
        m_form.DrawCell(*painter, option.rect, frame, current, selected);
    }
    // Every cell gets the form's cell size whatever it shows, which keeps the cells in line with
    // the section sizes that ApplyCellSize sets.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {m_form.CellWidth(), m_form.CellHeight()};
    }

private:
    TD3Form& m_form;
    QTableView& m_view;
};

TFramesGrid::TFramesGrid(QWidget* parent) : QTableView(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setShowGrid(true);
    // Frame commands work on the range FirstSelectedFrame..LastSelectedFrame as a single block,
    // and a contiguous selection matches that.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scrolling by whole items keeps a cell's edge on the viewport's edge, so thumbnails are never
    // drawn half scrolled.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setStyleSheet(QStringLiteral("QTableView { background: black; gridline-color: #404040; }"));
    setAccessibleName(QStringLiteral("Frames"));
}

void TFramesGrid::keyPressEvent(QKeyEvent* event) {
    // In the editor the clipboard keys are the point commands' alone. One that reaches the grid found its
    // command greyed, and the grid would put its cell's text on the desktop clipboard in its place.
    if (ui::IsClipboardKey(*event)) {
        event->accept();
        return;
    }
    // Only keys without modifiers go to OnKey, and OnKey returns true for the keys it acts on. Any
    // other key, the arrows among them, takes the table's own handling, which moves the current
    // cell and so loads that frame.
    if (OnKey && event->modifiers() == Qt::NoModifier && OnKey(event->key())) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// ---- The window.

TD3Form::TD3Form(TEditorState& state, const TEditorLink& link, QWidget* parent)
    : QDialog(parent), m_state(state), m_link(link), m_work(std::make_unique<core::TCadr>()) {
    core::WriteLog("TD3Form.FormCreate()", LogCall);
    setObjectName(QStringLiteral("TD3Form"));
    FrameClipboard();
    // Settings are loaded before BuildForm, because SetFrameListPosition and ApplyCellSize read
    // m_position and the cell sizes.
    LoadSettings();
    // An empty animation gets one blank frame, so there is always a current frame and
    // GetFrame(CurrentFrameIndex()) stays in range.
    if (m_state.Animation && m_state.Animation->Count() == 0)
        m_state.Animation->AddFrame(std::make_unique<core::TBoxEx>());
    // The undo stack works on the shared state. OnChange keeps the Undo menu item and the Save
    // button in step with what can be undone.
    m_undo = std::make_unique<TUndo3D>(m_state);
    m_undo->OnChange = [this] { UpdateUndoMenu(); };
    // The user is told when a step could not be stored and the history was cleared, because the
    // earlier changes can no longer be undone.
    m_undo->OnHistoryLost = [this](const std::string& description, const std::string& reason) {
        os::Messages().MessageBox(
            this,
            os::Utf8ToUtf16("The undo step of \"" + description + "\" could not be saved.\r\n" + reason +
                            "\r\n\r\nThe undo history has been cleared: the changes made before cannot be undone. "
                            "Until undo steps can be saved again, each change of the frames clears it."),
            u"Undo history cleared", os::MB_OK | os::MB_ICONWARNING);
    };
    m_state.CurrentColour = InitialColour;
    m_state.ToolMode = InitialToolMode;
    BuildForm();
    // SetFrameListPosition needs the grid and the middle layout that BuildForm made; it lays them
    // out and selects the first frame.
    SetFrameListPosition(m_position);
    m_state.RepaintRequest = true;
    UpdateUndoMenu();
    // Loads the current frame into the canvas and sends it to the output.
    RefreshFrames();
    UpdateCaption();
    lbCOM->clear();
    // The history starts empty for the animation just opened.
    ClearUndo();
    // The tool the window opens with is Freehand; the colour is white.
    SetToolMode(Tool::Freehand);
    m_state.CurrentColour = 0xFFFFFF;
    // The output menu shows whether DoEditBoxes managed to start the board's feed.
    SetOutputMenu();
    EnablePointCommands();
}

TD3Form::~TD3Form() {
    core::WriteLog("TD3Form.FormDestroy()", LogCall);
    // The canvas lets go of the tools before they are destroyed, so it never keeps a pointer to
    // freed tools.
    if (Canvas)
        Canvas->AttachTools(nullptr);
    m_tools.reset();
    m_undo.reset();
    // Settings are written last, after the tools and the undo stack are gone.
    SaveSettings();
    core::WriteLog("TD3Form.FormDestroy()", LogEnd);
}

void TD3Form::LoadSettings() {
    // Any exception is logged, and the fields keep their default values.
    try {
        const os::TIniFile ini(os::SettingsFileName());
        LoadTransformList(ini);
        LoadProjections(ini);
        // Out-of-range stored values are pulled back into range: a stored position of 7 becomes 3,
        // and cell sizes stay between the minimum and the maximums.
        m_position = std::clamp(ini.ReadInteger(DrawSection, "GridPos", fpBottom), 0, 3);
        m_cellWidth = std::clamp(ini.ReadInteger(DrawSection, "CellSizeX", DesignCellWidth), MinCellSize, MaxCellSize);
        m_cellHeight =
            std::clamp(ini.ReadInteger(DrawSection, "CellSizeY", DesignCellHeight), MinCellSize, MaxCellHeight);
    } catch (const std::exception& e) {
        core::WriteLog(std::string("EXCEPTION, D3Form, INI Load: ") + e.what(), LogSettingsError);
    }
}

void TD3Form::SaveSettings() {
    try {
        os::TIniFile ini(os::SettingsFileName());
        // The TTF import settings are saved into the same file.
        core::SaveTtfImportSettings(ini);
        SaveTransformList(ini);
        SaveProjections(ini);
        ini.WriteInteger(DrawSection, "GridPos", m_position);
        ini.WriteInteger(DrawSection, "CellSizeX", m_cellWidth);
        ini.WriteInteger(DrawSection, "CellSizeY", m_cellHeight);
        // Failures of this write go to the log alone; no message box appears.
        core::UpdateSettingsFile(ini, core::SettingsSaveReport::LogOnly);
    } catch (const std::exception& e) {
        core::WriteLog(std::string("EXCEPTION, D3Form, INI Save: ") + e.what(), LogSettingsError);
    }
}

// The projections' values are kept as hundredths in whole numbers.
void TD3Form::LoadProjections(const os::TIniFile& ini) {
    // A stored 1250 reads as 12.5, and a missing key reads as 0.
    const auto hundredths = [&ini](const char* section, const std::string& key) {
        return static_cast<float>(ini.ReadInteger(section, key, 0)) / 100.0f;
    };
    // The keys run "1" to "ProjectionCount". A missing name defaults to "Projection n", and a
    // missing Active flag to false.
    for (int n = 1; n <= ProjectionCount; ++n) {
        TProjection& p = Projections[static_cast<size_t>(n - 1)];
        const std::string key = std::to_string(n);
        p.Name = ini.ReadString("Project_Name", key, "Projection " + key);
        p.RX = hundredths("Project_RX", key);
        p.RY = hundredths("Project_RY", key);
        p.RZ = hundredths("Project_RZ", key);
        p.MX = hundredths("Project_MX", key);
        p.MY = hundredths("Project_MY", key);
        p.MZ = hundredths("Project_MZ", key);
        p.Active = ini.ReadBool("Project_Active", key, false);
    }
}

void TD3Form::SaveProjections(os::TIniFile& ini) const {
    const auto write = [&ini](const char* section, const std::string& key, float value) {
        // Each value times 100 is rounded to an integer, saturating at the int32 limits: 12.5 is
        // stored as 1250. Anything finer than 0.01 is lost on the round trip.
        ini.WriteInteger(section, key, core::SaturatingRound<int32_t>(static_cast<double>(value) * 100.0));
    };
    for (int n = 1; n <= ProjectionCount; ++n) {
        const TProjection& p = Projections[static_cast<size_t>(n - 1)];
        const std::string key = std::to_string(n);
        ini.WriteString("Project_Name", key, p.Name);
        write("Project_RX", key, p.RX);
        write("Project_RY", key, p.RY);
        write("Project_RZ", key, p.RZ);
        write("Project_MX", key, p.MX);
        write("Project_MY", key, p.MY);
        write("Project_MZ", key, p.MZ);
        ini.WriteBool("Project_Active", key, p.Active);
    }
}

// The window is stacked top to bottom: menu bar, toolbar, a middle row holding the frames grid and
// the editor panel, the points strip, then the status bar.
void TD3Form::BuildForm() {
    resize(900, 640);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    BuildMenus();
    root->setMenuBar(MainMenu);

    BuildToolbar();
    root->addWidget(pnTOOL);

    // The middle layout's direction and the order of its children are left to
    // SetFrameListPosition; here it is still empty.
    m_middle = new QBoxLayout(QBoxLayout::TopToBottom);
    m_middle->setSpacing(2);
    pnED = new QWidget(this);
    pnED->setObjectName(QStringLiteral("pnED"));
    auto* host = new QHBoxLayout(pnED);
    host->setContentsMargins(0, 0, 0, 0);
    host->setSpacing(0);
    BuildToolPanels(*host);
    Canvas = new TSubDrawForm(m_state, pnED);
    Canvas->setWindowTitle(QStringLiteral("Projection 1"));
    Canvas->OnStatus = [this] { UpdateStatus(); };
    host->addWidget(Canvas, 1);
    // The canvas builds its grid once it is inside the panel's layout.
    Canvas->BuildGrid();
    dgFrames = new TFramesGrid(this);
    dgFrames->setObjectName(QStringLiteral("dgFrames"));
    m_model = new TFramesModel(*this);
    dgFrames->setModel(m_model);
    dgFrames->setItemDelegate(new TFramesDelegate(*this, *dgFrames));
    // Return, Enter and Insert insert a copy of the current frame; Space adds an empty frame at
    // the end; Delete removes the selected frames. The return value tells TFramesGrid that the key
    // was used.
    dgFrames->OnKey = [this](int key) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Insert:
            mnInsertFrameClick();
            return true;
        case Qt::Key_Space:
            mnAddFrameClick();
            return true;
        case Qt::Key_Delete:
            mnDeleteFrameClick();
            return true;
        default:
            return false;
        }
    };
    // A new current cell loads its frame, except while m_closing is set. UpdateFrameGrid, Undo and
    // the closing path set that flag so that rebuilding the selection does not reload frames.
    connect(dgFrames->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!m_closing)
            LoadCurrentFrame();
    });
    // The menu's position arrives in viewport coordinates, so it is mapped from the viewport to
    // the screen.
    dgFrames->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dgFrames, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmFrames->popup(dgFrames->viewport()->mapToGlobal(at)); });
    root->addLayout(m_middle, 1);

    // The points strip of the current frame.
    dgPoints = new TEditorPad(this);
    dgPoints->setObjectName(QStringLiteral("dgPoints"));
    dgPoints->setAccessibleName(QStringLiteral("Points"));
    // The strip is one fixed row of the current frame's points; PaintPointsStrip draws it and a
    // click picks a point by its x position.
    dgPoints->setFixedHeight(18);
    dgPoints->OnPaint = [this](QPainter& painter) { PaintPointsStrip(painter); };
    dgPoints->OnMouseDown = [this](Qt::MouseButton, int x, int) { dgPointsClick(x); };
    dgPoints->OnLeave = [this] { lbCOM->clear(); };
    // A wheel step scrolls the strip by ten narrow columns.
    dgPoints->OnWheel = [this](int steps) { ScrollPointsStrip(m_stripOffset - steps * 60); };
    root->addWidget(dgPoints);

    pnSTAT = new QWidget(this);
    pnSTAT->setObjectName(QStringLiteral("pnSTAT"));
    auto* status = new QHBoxLayout(pnSTAT);
    status->setContentsMargins(4, 2, 4, 2);
    shPos = new QLabel(pnSTAT);
    // A swatch that shows the current point's colour; UpdateStatus fills it.
    shPos->setFixedSize(14, 14);
    shPos->setAutoFillBackground(true);
    lbPOS = new QLabel(pnSTAT);
    lbPOS->setMinimumWidth(110);
    lbPNT = new QLabel(pnSTAT);
    lbPNT->setMinimumWidth(90);
    lbCOM = new QLabel(pnSTAT);
    // The longest tool hints take two lines rather than widening the window. The label keeps the height of two
    // lines for every text, so that the canvas above keeps its size (and its fitted view) as the tools change.
    lbCOM->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lbCOM->setMinimumWidth(0);
    lbCOM->setWordWrap(true);
    lbCOM->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Two lines of the current font, fixed.
    lbCOM->setFixedHeight(2 * lbCOM->fontMetrics().lineSpacing());
    lbOut = new QLabel(pnSTAT);
    status->addWidget(shPos);
    status->addWidget(lbPOS);
    status->addWidget(lbPNT);
    status->addWidget(lbCOM, 1);
    status->addWidget(lbOut);
    bbOK = new QToolButton(pnSTAT);
    bbOK->setObjectName(QStringLiteral("bbOK"));
    bbOK->setText(QStringLiteral("OK"));
    bbOK->setMinimumWidth(80);
    bbCancel = new QToolButton(pnSTAT);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    bbCancel->setText(QStringLiteral("Cancel"));
    bbCancel->setMinimumWidth(80);
    status->addWidget(bbOK);
    status->addWidget(bbCancel);
    // OK sets the confirmation flag before closing, Cancel only closes; closeEvent and
    // FormCloseQuery decide from that flag.
    connect(bbOK, &QToolButton::clicked, this, [this] { bbOKClick(); });
    connect(bbCancel, &QToolButton::clicked, this, [this] { bbCancelClick(); });
    // The tools are attached once the canvas and the status labels they write to exist.
    AttachTools();
    root->addWidget(pnSTAT);
}

void TD3Form::BuildMenus() {
    MainMenu = new QMenuBar(this);
    // A helper that adds an action with an optional shortcut and connects it. WindowShortcut lets
    // the key work wherever the focus is inside this window.
    auto item = [this](QMenu* menu, const QString& caption, const QKeySequence& key, auto handler) {
        QAction* action = menu->addAction(caption);
        if (!key.isEmpty())
            action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenu* file = MainMenu->addMenu(QStringLiteral("&File"));
    mnNew = item(file, QStringLiteral("&New"), {}, [this] { mnNewClick(); });
    mnOpen = item(file, QStringLiteral("&Open..."), {}, [this] { mnOpenClick(); });
    mnSave = item(file, QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { mnSaveClick(); });
    mnSaveSelected = item(file, QStringLiteral("Save s&elected frames..."), {}, [this] { mnSaveSelectedClick(); });
    QMenu* place = file->addMenu(QStringLiteral("Place"));
    mnAddTo0 = item(place, QStringLiteral("File into the begining of animation..."), {}, [this] { PlaceFileClick(0); });
    mnAddAfterCurrent = item(place, QStringLiteral("File after current frame..."), {}, [this] { PlaceFileClick(1); });
    mnAddToEnd = item(place, QStringLiteral("File into the end of animation..."), {}, [this] { PlaceFileClick(2); });
    mnMergeWithFile = item(place, QStringLiteral("Merge with file..."), {}, [this] { mnMergeWithFileClick(); });
    file->addSeparator();
    mnOpenBack = item(file, QStringLiteral("Open background..."), {}, [this] { mnOpenBackClick(); });
    mnClearBack = item(file, QStringLiteral("Clear background"), {}, [this] { mnClearBackClick(); });
    // The background items stay disabled until mnOpenBackClick has loaded a picture.
    mnClearBack->setEnabled(false);
    mnShowBack = item(file, QStringLiteral("Show background"), {}, [this] {
        Canvas->Options.ShowBackground = mnShowBack->isChecked();
        RepaintCanvas();
    });
    mnShowBack->setCheckable(true);
    mnShowBack->setChecked(true);
    mnShowBack->setEnabled(false);
    file->addSeparator();
    mnExit = item(file, QStringLiteral("Exit"), {}, [this] { close(); });

    QMenu* edit = MainMenu->addMenu(QStringLiteral("&Edit"));
    mnUndo = item(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Undo(); });

    QMenu* frame = MainMenu->addMenu(QStringLiteral("F&rame"));
    mnAddFrame = item(frame, QStringLiteral("&Add"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Space),
                      [this] { mnAddFrameClick(); });
    mnAddFrame->setObjectName(QStringLiteral("mnAddFrame"));
    mnInsertFrame = item(frame, QStringLiteral("Insert"), QKeySequence(Qt::CTRL | Qt::Key_Space),
                         [this] { mnInsertFrameClick(); });
    mnAddCopyOfCurrentFrame = item(frame, QStringLiteral("Duplicate"), {}, [this] { mnAddCopyOfCurrentFrameClick(); });
    mnDeleteFrame = item(frame, QStringLiteral("Delete"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D),
                         [this] { mnDeleteFrameClick(); });
    mnClearFrame = item(frame, QStringLiteral("Clear"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_L),
                        [this] { mnClearFrameClick(); });
    mnSelectAllFrames = item(frame, QStringLiteral("Select all"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_A),
                             [this] { mnSelectAllFramesClick(); });
    mnCopyFrame = item(frame, QStringLiteral("Copy"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_C),
                       [this] { mnCopyFrameClick(); });
    mnPasteFrame = item(frame, QStringLiteral("Paste"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_V),
                        [this] { mnPasteFrameClick(); });

    QMenu* view = MainMenu->addMenu(QStringLiteral("&View"));
    QMenu* position = view->addMenu(QStringLiteral("Frame list position"));
    const char* const positions[] = {"Left", "Right", "Top", "Bottom"};
    // One checkable action per position, in the order Left, Right, Top, Bottom;
    // SetFrameListPosition keeps exactly one of them checked.
    for (int p = 0; p < 4; ++p) {
        QAction* action = item(position, QString::fromLatin1(positions[p]), {}, [this, p] { SetFrameListPosition(p); });
        action->setCheckable(true);
        mnPosition[static_cast<size_t>(p)] = action;
    }
    // Each step changes both cell dimensions by 4 pixels; ChangeCellSize sets the limits.
    mnIncCell = item(view, QStringLiteral("Increase frame cell size"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_M),
                     [this] { ChangeCellSize(4); });
    mnDecCell = item(view, QStringLiteral("Decrease frame cell size"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_N),
                     [this] { ChangeCellSize(-4); });

    QMenu* output = MainMenu->addMenu(QStringLiteral("&Output"));
    // Escape is bound to Stop Laser Output, and keyPressEvent swallows Escape so the dialog is not
    // closed by it.
    mnStopLaserOutput = item(output, QStringLiteral("Stop Laser Output"), QKeySequence(Qt::Key_Escape),
                             [this] { mnStopLaserOutputClick(); });
    mnEnableLaserOutput = item(output, QStringLiteral("Enable Laser Output"), QKeySequence(Qt::Key_F5),
                               [this] { mnEnableLaserOutputClick(); });
    mnPlayAnimation = item(output, QStringLiteral("Play Animation..."), QKeySequence(Qt::Key_F9),
                           [this] { mnPlayAnimationClick(); });
    mnStopLaserOutput->setCheckable(true);
    mnEnableLaserOutput->setCheckable(true);
    // The menu bar's shortcuts must work while the window has no menu bar showing (headless tests too).
    for (QAction* action : {mnSave, mnUndo, mnAddFrame, mnInsertFrame, mnDeleteFrame, mnClearFrame,
                            mnSelectAllFrames, mnCopyFrame, mnPasteFrame, mnIncCell, mnDecCell, mnStopLaserOutput,
                            mnEnableLaserOutput, mnPlayAnimation})
        addAction(action);

    // The grid's context menu reuses the Frame menu's actions, so their handlers, shortcuts and
    // enabled state are shared.
    pmFrames = new QMenu(this);
    pmFrames->addAction(mnAddCopyOfCurrentFrame);
    pmFrames->addAction(mnAddFrame);
    pmFrames->addAction(mnInsertFrame);
    pmFrames->addAction(mnDeleteFrame);
    pmFrames->addAction(mnCopyFrame);
    pmFrames->addAction(mnPasteFrame);
    pmFrames->addAction(mnClearFrame);
    pmFrames->addSeparator();
    mnMorphNext = pmFrames->addAction(QStringLiteral("Create Animation between current and next frames"));
    connect(mnMorphNext, &QAction::triggered, this, [this] { CreateMorphbetweencurrentandnextframes1Click(); });
    mnMorphSelected = pmFrames->addAction(QStringLiteral("Create Animation into selected frames"));
    connect(mnMorphSelected, &QAction::triggered, this, [this] { Createmorphintoseletectedframes1Click(); });
    BuildPointMenus();
}

void TD3Form::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window is moved onto a visible screen on its first show only, so later shows keep
    // wherever the user put it.
    if (!m_placed) {
        m_placed = true;
        ui::EnsureFormOnScreen(this);
    }
}

// ---- Caption, grid and status.

void TD3Form::UpdateCaption() {
    // Cues are numbered from 1, with 48 per page: cue 49 gives Page 2, Cue 1, and cue 48 gives
    // Page 1, Cue 48.
    const int cue = m_state.CueNumber;
    if (cue == NoCue) {
        setWindowTitle(m_baseCaption);
        return;
    }
    setWindowTitle(QStringLiteral("Editing Page %1, Cue %2").arg((cue - 1) / 48 + 1).arg((cue - 1) % 48 + 1));
}

void TD3Form::SetFrameListPosition(int position) {
    position = std::clamp(position, 0, 3);
    // The current frame is read before the model reset, which would lose it, and is selected again
    // at the end.
    const int frame = CurrentFrameIndex();
    m_position = position;
    for (int p = 0; p < 4; ++p)
        mnPosition[static_cast<size_t>(p)]->setChecked(p == position);
    // Both widgets are taken out and added back in the order the position needs: the first one
    // added sits left or on top.
    m_middle->removeWidget(dgFrames);
    m_middle->removeWidget(pnED);
    const bool vertical = position <= fpRight;
    m_middle->setDirection(vertical ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const bool gridFirst = position == fpLeft || position == fpTop;
    if (gridFirst) {
        m_middle->addWidget(dgFrames);
        m_middle->addWidget(pnED, 1);
    } else {
        m_middle->addWidget(pnED, 1);
        m_middle->addWidget(dgFrames);
    }
    // Only the frame axis gets a scrollbar, always shown, so the fixed size ApplyCellSize sets
    // leaves room for it.
    dgFrames->setHorizontalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    dgFrames->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The reset makes the view ask for rows and columns again in the new orientation.
    m_model->Reset();
    ApplyCellSize();
    SelectFrame(frame);
}

// The grid's size across the frame axis is fixed at one cell plus the scrollbar plus 4 pixels: a
// 64-pixel cell and a 15-pixel bar give 83 pixels. The other axis is freed.
void TD3Form::ApplyCellSize() {
    dgFrames->horizontalHeader()->setDefaultSectionSize(m_cellWidth);
    dgFrames->verticalHeader()->setDefaultSectionSize(m_cellHeight);
    dgFrames->horizontalHeader()->setMinimumSectionSize(MinCellSize);
    dgFrames->verticalHeader()->setMinimumSectionSize(MinCellSize);
    if (m_position <= fpRight) {
        dgFrames->setMinimumHeight(0);
        dgFrames->setMaximumHeight(QWIDGETSIZE_MAX);
        dgFrames->setFixedWidth(dgFrames->verticalScrollBar()->sizeHint().width() + m_cellWidth + 4);
    } else {
        dgFrames->setMinimumWidth(0);
        dgFrames->setMaximumWidth(QWIDGETSIZE_MAX);
        dgFrames->setFixedHeight(dgFrames->horizontalScrollBar()->sizeHint().height() + m_cellHeight + 4);
    }
    RepaintGrid();
}

// Growing is refused once the width is over 100, and shrinking once it is at MinCellSize. From
// 100, +4 gives 104, and the next increase is refused. The height changes by the same step but is
// clamped to MaxCellHeight.
void TD3Form::ChangeCellSize(int delta) {
    if (delta > 0 && m_cellWidth > 100)
        return;
    if (delta < 0 && m_cellWidth <= MinCellSize)
        return;
    m_cellWidth = std::clamp(m_cellWidth + delta, MinCellSize, MaxCellSize);
    m_cellHeight = std::clamp(m_cellHeight + delta, MinCellSize, MaxCellHeight);
    // Going through SetFrameListPosition applies the new sizes and keeps the current frame.
    SetFrameListPosition(m_position);
}

void TD3Form::UpdateFrameGrid() {
    const int frame = CurrentFrameIndex();
    const int first = FirstSelectedFrame();
    const int last = LastSelectedFrame();
    const int frames = m_state.Animation ? m_state.Animation->Count() : 0;
    // The cells are counted along the frame axis, so the count can be compared with the number of
    // frames.
    const int cells = (m_position <= fpRight ? dgFrames->verticalHeader() : dgFrames->horizontalHeader())->count();
    // The Undo button's strip keeps each glyph's greyed copy right after it.
    sbUndo->SetIndNormal(TUndo3D::UndoGlyph(frames));
    sbUndo->SetIndDisabled(TUndo3D::UndoGlyph(frames) + 1);
    // The grid only follows the frame count: a command that changed frames in place keeps the user's
    // selection, so a second run works on the same frames as the first.
    if (frames == cells && dgFrames->currentIndex().isValid()) {
        RepaintGrid();
        return;
    }
    // A new count resets the model, which forgets the current cell and the selection; put them back without
    // loading the frame. With more frames the selected cells are all still there and stay selected; with
    // fewer, a frame the selection held may have gone, so only the current frame stays selected.
    m_model->Reset();
    // The caller's m_closing is saved and put back, so a call made while the window closes keeps
    // the flag set afterwards.
    const bool closing = m_closing;
    m_closing = true;
    // The index is clamped to 0..frames-1; with no frames SelectFrame returns at once.
    SelectFrame(std::clamp(frame, 0, std::max(frames - 1, 0)));
    // When the grid grows from 8 to 9 frames with 2..5 selected, the range 2..5 is selected again.
    // The select call replaces the single cell SelectFrame chose but leaves the current cell where
    // it is.
    if (frames > cells && first < last && last < frames)
        SelectFrameRange(first, last);
    m_closing = closing;
    RepaintGrid();
}

void TD3Form::RepaintGrid() {
    dgFrames->viewport()->update();
}

// The cell is painted into an offscreen image: a square w×w thumbnail at the top, and a 14-pixel
// label band near the bottom with the frame number counted from 1. An index outside the animation
// draws nothing.
void TD3Form::DrawCell(QPainter& painter, const QRect& rect, int index, bool current, bool selected) const {
    if (!m_state.Animation || index < 0 || index >= m_state.Animation->Count())
        return;
    const int w = rect.width();
    const int h = rect.height();
    QImage cell(w, h, QImage::Format_RGB32);
    cell.fill(Qt::black);
    {
        QPainter p(&cell);
        // The band starts at x = -5, so its left end is clipped and only a short tag shows under
        // the number.
        p.fillRect(QRect(-5, h - 16, 22, 14), CellLabelColour(current, selected));
        core::TBitmap24 thumb(w, w);
        m_state.Animation->GetFrame(index)->DrawOnBitmap(thumb, core::TRect{0, 0, w, w});
        p.drawImage(0, 0, ui::BitmapToImage(thumb));
        p.setPen(Qt::white);
        p.drawText(QRect(2, h - 14, w - 2, 14), Qt::AlignLeft | Qt::AlignTop, QString::number(index + 1));
        if (selected && !current) {
            p.setPen(QColor(40, 90, 220));
            p.drawRect(0, 0, w - 1, h - 1);
        }
        // The current outline is drawn after the selection outline, so red wins on a cell that is
        // both.
        if (current) {
            p.setPen(QColor(220, 40, 40));
            p.drawRect(0, 0, w - 1, h - 1);
        }
    }
    painter.drawImage(rect.topLeft(), cell);
}

// Before BuildForm the grid does not exist, and with no current cell, the frame comes from the
// shared state and is never below 0.
int TD3Form::CurrentFrameIndex() const {
    const QModelIndex index = dgFrames ? dgFrames->currentIndex() : QModelIndex();
    if (!index.isValid())
        return std::max(m_state.CurrentFrame, 0);
    return index.row() + index.column();
}

// Gives the lowest selected frame: a selection of frames 3, 4 and 5 gives 3. With nothing selected
// it gives the current frame.
int TD3Form::FirstSelectedFrame() const {
    int first = CurrentFrameIndex();
    const QModelIndexList selected = dgFrames->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return first;
    first = INT32_MAX;
    for (const QModelIndex& index : selected)
        first = std::min(first, index.row() + index.column());
    return first;
}

// Gives the highest selected frame, or the current frame when nothing is selected. Callers still
// check it against Count().
int TD3Form::LastSelectedFrame() const {
    int last = CurrentFrameIndex();
    const QModelIndexList selected = dgFrames->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return last;
    last = -1;
    for (const QModelIndex& index : selected)
        last = std::max(last, index.row() + index.column());
    return last;
}

// The index is clamped, and ClearAndSelect leaves that single cell selected. Moving the current
// cell fires currentChanged, which loads the frame unless m_closing is set.
void TD3Form::SelectFrame(int index) {
    const int frames = m_state.Animation ? m_state.Animation->Count() : 0;
    if (frames == 0)
        return;
    index = std::clamp(index, 0, frames - 1);
    const QModelIndex cell = FrameCell(index);
    dgFrames->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
    dgFrames->scrollTo(cell);
    m_state.CurrentFrame = index;
}

// A QItemSelection between two cells spans their rectangle. One coordinate is 0, so that is frames
// first..last; the current cell does not move.
void TD3Form::SelectFrameRange(int first, int last) {
    dgFrames->selectionModel()->select(QItemSelection(FrameCell(first), FrameCell(last)),
                                       QItemSelectionModel::ClearAndSelect);
}

QModelIndex TD3Form::FrameCell(int index) const {
    // The frames run down a column when the grid stands beside the view, else along a row.
    return m_position <= fpRight ? m_model->index(index, 0) : m_model->index(0, index);
}

// Segments are renumbered, and the current point index is clamped: 7 with 5 points becomes 4, and
// any index becomes -1 when there are no points.
void TD3Form::UpdateStatus() {
    core::TPointList& edited = *m_state.Edited;
    edited.NumberSegments();
    edited.CurrentIndex = edited.Count() == 0 ? -1 : std::clamp(edited.CurrentIndex, 0, edited.Count() - 1);
    QPalette palette = shPos->palette();
    if (edited.CurrentIndex < 0) {
        lbPOS->clear();
        // With no current point, the swatch takes the button colour of the window.
        palette.setColor(QPalette::Window, this->palette().color(QPalette::Button));
    } else {
        const core::T3Point* point = edited.CurrentPoint();
        // Coordinates are shown rounded to whole numbers: 12.6:-3.4 reads " 13:-3".
        lbPOS->setText(QStringLiteral(" %1:%2")
                           .arg(static_cast<long long>(std::nearbyint(point->X)))
                           .arg(static_cast<long long>(std::nearbyint(point->Y))));
        palette.setColor(QPalette::Window, ui::ColorToQColor(static_cast<ui::TColor>(point->Colour)));
    }
    shPos->setPalette(palette);
    lbPNT->setText(Canvas ? Canvas->PointCountText() : QString());
}

// ---- Frame loading and output.

void TD3Form::LoadCurrentFrame() {
    if (!m_state.Animation || m_state.Animation->Count() == 0)
        return;
    // The grid's current cell is the source of truth; it is clamped into the animation before
    // GetFrame uses it.
    m_state.CurrentFrame = CurrentFrameIndex();
    ClampCurrentFrame(m_state);
    const core::TBoxEx& frame = *m_state.Animation->GetFrame(m_state.CurrentFrame);
    ShowFrameRepeats();
    // The stored frame is sent to the output before editors::LoadCurrentFrame copies it into the
    // shared edited point list.
    m_work->LoadFromBox(frame);
    OutputFrame(*m_work);
    editors::LoadCurrentFrame(m_state);
    // The scale rectangle, the corners and the geo snapshot belong to the frame they were taken from:
    // choosing the mode again takes them from the frame now shown. The status line keeps what the command
    // that loaded the frame had to say (such as points dropped at a frame's limit). While a window of the
    // editor runs, its passes and its Cancel work from the snapshot it took at opening: the bounds are
    // taken once it has closed.
    if (!m_dialogBusy) {
        // SetToolMode writes its tool hint into the status label, so the text shown before is
        // saved and put back afterwards.
        const QString said = lbCOM->text();
        SetToolMode(m_state.ToolMode);
        lbCOM->setText(said);
    }
    RefreshPointsStrip();
    EnablePointCommands();
    UpdateStatus();
    m_state.RepaintRequest = true;
    RefreshCanvas();
}

void TD3Form::ShowFrameRepeats() {
    if (!m_state.Animation || m_state.CurrentFrame < 0 || m_state.CurrentFrame >= m_state.Animation->Count())
        return;
    // m_loadingRepeat stops seFrameRepChange from writing the shown count back into the selected
    // frames while the box is filled. A repeat count of 0 is shown as 1.
    m_loadingRepeat = true;
    seFrameRep->SetValue(std::max<int>(m_state.Animation->GetFrame(m_state.CurrentFrame)->Header().RepeatCount(), 1));
    m_loadingRepeat = false;
}

void TD3Form::RefreshFrames() {
    // The grid is resynced first, so that CurrentFrameIndex already reflects the new frame count
    // when the frame is loaded.
    UpdateFrameGrid();
    LoadCurrentFrame();
}

void TD3Form::StoreEditedFrame() {
    if (!m_state.Animation)
        return;
    m_state.CurrentFrame = CurrentFrameIndex();
    // The edited points are written back into the animation's frame, and the same points then go
    // to the output and the strip.
    editors::StoreEditedFrame(m_state);
    m_work->LoadFromPointList(*m_state.Edited);
    OutputFrame(*m_work);
    RefreshPointsStrip();
    RepaintGrid();
}

void TD3Form::UpdatePreview() {
    // The preview joins the edited points with the temporary ones, such as a shape still being
    // drawn. It reaches the output only and stores nothing.
    m_work->LoadFromPointList(*m_state.Edited);
    m_work->AppendPointList(*m_state.Temporary);
    OutputFrame(*m_work);
}

void TD3Form::ShowCurrentFrame() {
    if (!m_state.Animation || m_state.Animation->Count() == 0)
        return;
    m_work->LoadFromBox(*m_state.Animation->GetFrame(CurrentFrameIndex()));
    OutputFrame(*m_work);
}

void TD3Form::OutputFrame(core::TCadr& frame) {
    // Nothing is queued without an animation or a scanner; the cue's output records and projection
    // zone go with the frame.
    if (m_state.Animation && m_link.Scanner != nullptr)
        show::QueueCueFrame(m_link.Board, *m_link.Scanner, frame, show::CueOutputRecords(*m_state.Animation),
                            m_state.Animation->GetProjZone());
}

void TD3Form::RefreshCanvas() {
    if (!Canvas)
        return;
    m_state.RepaintRequest = true;
    RepaintCanvas();
}

void TD3Form::RepaintCanvas() {
    if (!Canvas)
        return;
    // A set repaint request means the points changed: the canvas projects them again before it paints,
    // or it would go on drawing the points from before the change.
    if (m_state.RepaintRequest) {
        m_state.RepaintRequest = false;
        Canvas->ClampView();
    }
    Canvas->RepaintCanvas();
    UpdateStatus();
}

void TD3Form::seFrameRepChange() {
    if (m_loadingRepeat || !m_state.Animation)
        return;
    // A confirmed count reaches here even when it is the one shown: the other selected frames may hold
    // another. A count that changes no frame leaves the animation unmodified, so that merely leaving the
    // box raises no closing question.
    const auto value = static_cast<uint16_t>(std::clamp(seFrameRep->IntValue(), 1, 0xFFFF));
    bool changed = false;
    // LastSelectedFrame and Count() are evaluated again on each pass, and the loop stops at the
    // last frame.
    for (int i = FirstSelectedFrame(); i <= LastSelectedFrame() && i < m_state.Animation->Count(); ++i) {
        core::TFrameParams& header = m_state.Animation->GetFrame(i)->Header();
        if (header.RepeatCount() == value)
            continue;
        header.SetRepeatCount(value);
        changed = true;
    }
    if (!changed)
        return;
    m_state.Animation->Modified = true;
    m_state.ChangedSinceOpen = true;
}

// ---- Output state.

bool TD3Form::Online() const {
    // Online means there is a board and it does not report itself offline. StartFeed, StopFeed and
    // the output menu test this before they touch the board.
    return m_link.Board != nullptr && !m_link.Board->Offline();
}

bool TD3Form::FeedRunning() const {
    return show::DirectFeedRunning(m_link.Board);
}

void TD3Form::StartFeed() {
    if (Online())
        m_link.Board->StartDirectFeed();
}

void TD3Form::StopFeed() {
    if (Online())
        m_link.Board->StopDirectFeed();
}

// The checks follow whether the feed runs; the three output items can be used only while a board
// is online.
void TD3Form::SetOutputMenu() {
    const bool running = FeedRunning();
    mnEnableLaserOutput->setChecked(running);
    mnStopLaserOutput->setChecked(!running);
    const bool online = Online();
    mnStopLaserOutput->setEnabled(online);
    mnEnableLaserOutput->setEnabled(online);
    mnPlayAnimation->setEnabled(online);
    lbOut->setText(running ? QStringLiteral("Output on") : QStringLiteral("Output off"));
}

void TD3Form::OutputEnabled() {
    StartFeed();
    SetOutputMenu();
}

void TD3Form::OutputDisabled() {
    StopFeed();
    SetOutputMenu();
}

// The feed is stopped and the board blacked out. The checks are set after SetOutputMenu, so that
// Stop shows checked whatever FeedRunning reports.
void TD3Form::mnStopLaserOutputClick() {
    StopFeed();
    if (Online())
        m_link.Board->Blackout();
    SetOutputMenu();
    mnStopLaserOutput->setChecked(true);
    mnEnableLaserOutput->setChecked(false);
}

void TD3Form::mnEnableLaserOutputClick() {
    StartFeed();
    SetOutputMenu();
    ShowCurrentFrame();
}

// The feed is stopped and the board blacked out while the playback form plays the whole animation.
// Afterwards the feed restarts and the current frame is sent again.
void TD3Form::mnPlayAnimationClick() {
    if (!m_state.Animation)
        return;
    StopFeed();
    if (Online())
        m_link.Board->Blackout();
    if (m_link.ShowPlaybackForm)
        m_link.ShowPlaybackForm(*m_state.Animation);
    StartFeed();
    SetOutputMenu();
    ShowCurrentFrame();
}

void TD3Form::sbPropertiesClick() {
    if (!m_state.Animation)
        return;
    // The feed pauses during the properties form and restarts afterwards, and the current frame is
    // sent again.
    StopFeed();
    // The cue's records are part of the cue: a change of them is a change of the animation, as a frame's is.
    if (m_link.EditCueProperties && m_link.EditCueProperties(*m_state.Animation)) {
        m_state.Animation->Modified = true;
        m_state.ChangedSinceOpen = true;
    }
    StartFeed();
    SetOutputMenu();
    ShowCurrentFrame();
}

// ---- Undo.

void TD3Form::PushPointsUndo(const std::string& description) {
    // The shared current frame is synced from the grid first, so the undo step records the frame
    // that is actually shown.
    m_state.CurrentFrame = CurrentFrameIndex();
    m_undo->PushPointsUndo(description);
}

void TD3Form::PushFramesUndo(const std::string& description) {
    m_state.CurrentFrame = CurrentFrameIndex();
    // The hourglass shows only when the frame count is above MemoryFrameLimit and at most
    // SwapFrameLimit; any other count pushes the step with no cursor change.
    if (m_state.Animation && m_state.Animation->Count() > TUndo3D::MemoryFrameLimit &&
        m_state.Animation->Count() <= TUndo3D::SwapFrameLimit) {
        BusyCursor busy;
        m_undo->PushFramesUndo(description);
        return;
    }
    m_undo->PushFramesUndo(description);
}

void TD3Form::ClearUndo() {
    m_undo->ClearUndo();
}

void TD3Form::Undo() {
    if (!m_state.Animation)
        return;
    // With nothing to undo the window beeps and changes nothing.
    if (!m_undo->CanUndo()) {
        os::UiServices().Beep();
        return;
    }
    UndoResult result;
    {
        BusyCursor busy;
        result = m_undo->Undo();
    }
    // The frame index is read from the state after Undo has restored it. The grid then follows
    // with m_closing set, so the frame is loaded once, below, and not by the selection signal.
    const int frame = m_state.CurrentFrame;
    m_closing = true; // the grid follows without loading the frame again
    UpdateFrameGrid();
    SelectFrame(frame);
    m_closing = false;
    // The box shows the count of the frame now current, or its arrows would step a count from before.
    ShowFrameRepeats();
    // A points step restored the edited list, which StoreEditedFrame writes into the animation and
    // the output. A frames step restored the animation, so the frame is reloaded from it.
    if (result == UndoResult::Points) {
        StoreEditedFrame();
    } else {
        m_work->LoadFromBox(*m_state.Animation->GetFrame(m_state.CurrentFrame));
        OutputFrame(*m_work);
    }
    // The restored points need their own selection frame and geo snapshot, not those of the undone drag.
    SetToolMode(m_state.ToolMode);
    UpdatePreview();
    m_state.RepaintRequest = true;
    RefreshCanvas();
    RepaintGrid();
    UpdateUndoMenu();
    // The restored points come with their own selection: the point commands and the strip follow it.
    AfterPointCommand();
}

void TD3Form::UpdateUndoMenu() {
    // Called through OnChange while the window is still being built, before the menu or the undo
    // stack exist.
    if (!mnUndo || !m_undo)
        return;
    const bool any = m_undo->CanUndo();
    mnUndo->setEnabled(any);
    sbUndo->setEnabled(any);
    // Save is enabled only while there is something to undo. The clean-up after a save empties the
    // history and so disables Save again.
    mnSave->setEnabled(any);
    sbSave->setEnabled(any);
    mnUndo->setText(QString::fromStdString(m_undo->MenuCaption()));
    QString hint = QString::fromStdString(m_undo->ButtonHint());
    // The hint arrives with CRLF line breaks, which the tooltip shows as single breaks once they
    // are turned into LF.
    hint.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    sbUndo->SetHint(hint);
}

// ---- Frame commands.

void TD3Form::AfterFrameSetChange() {
    // Marks the points as changed so the canvas projects them again, and repaints the thumbnails.
    m_state.RepaintRequest = true;
    RepaintGrid();
}

void TD3Form::mnAddFrameClick() {
    if (!m_state.Animation)
        return;
    // The undo step is pushed before the change, so Undo brings back the frame set as it was.
    PushFramesUndo("Add frame");
    m_state.Animation->AddFrame(std::make_unique<core::TBoxEx>());
    UpdateFrameGrid();
    SelectFrame(m_state.Animation->Count() - 1);
    LoadCurrentFrame();
}

void TD3Form::mnInsertFrameClick() {
    if (!m_state.Animation)
        return;
    PushFramesUndo("Insert frame");
    // The clone is inserted at the current index. With current frame 2, the two equal frames sit
    // at 2 and 3, and 3 is selected.
    const int index = CurrentFrameIndex();
    m_state.Animation->InsertFrame(index, m_state.Animation->GetFrame(index)->Clone());
    UpdateFrameGrid();
    SelectFrame(index + 1);
    LoadCurrentFrame();
}

void TD3Form::mnAddCopyOfCurrentFrameClick() {
    if (!m_state.Animation)
        return;
    PushFramesUndo("Add copy of frame");
    m_state.Animation->AddFrame(m_state.Animation->GetFrame(CurrentFrameIndex())->Clone());
    UpdateFrameGrid();
    SelectFrame(m_state.Animation->Count() - 1);
    LoadCurrentFrame();
}

void TD3Form::mnDeleteFrameClick() {
    if (!m_state.Animation)
        return;
    PushFramesUndo("Delete frame");
    const int first = FirstSelectedFrame();
    // The upper bound is clamped to the last frame before deleting.
    const int last = std::min(LastSelectedFrame(), m_state.Animation->Count() - 1);
    // Deleting from the last index down leaves the lower indices unchanged. Selecting 2..4 in 6
    // frames deletes 4, 3 and 2, leaves 3 frames and selects frame 2.
    for (int i = last; i >= first; --i)
        m_state.Animation->Delete(i);
    // An animation is never left without frames: a blank one replaces the last one deleted.
    if (m_state.Animation->Count() == 0)
        m_state.Animation->AddFrame(std::make_unique<core::TBoxEx>());
    UpdateFrameGrid();
    SelectFrame(std::min(first, m_state.Animation->Count() - 1));
    LoadCurrentFrame();
}

void TD3Form::mnClearFrameClick() {
    if (!m_state.Animation)
        return;
    PushFramesUndo("Clear frame");
    // Each selected frame is emptied in place. The count is unchanged, so the grid only needs
    // repainting.
    for (int i = FirstSelectedFrame(); i <= LastSelectedFrame() && i < m_state.Animation->Count(); ++i)
        m_state.Animation->GetFrame(i)->Clear();
    LoadCurrentFrame();
    AfterFrameSetChange();
}

void TD3Form::mnSelectAllFramesClick() {
    dgFrames->selectAll();
}

void TD3Form::mnCopyFrameClick() {
    if (!m_state.Animation)
        return;
    core::WriteLog("Copy frames", LogCommand);
    // The clipboard is emptied first and filled with clones, so later edits of the animation do
    // not change what was copied.
    core::TBoxList& clipboard = FrameClipboard();
    clipboard.Clear();
    for (int i = FirstSelectedFrame(); i <= LastSelectedFrame() && i < m_state.Animation->Count(); ++i)
        clipboard.AddFrame(m_state.Animation->GetFrame(i)->Clone());
}

void TD3Form::mnPasteFrameClick() {
    if (!m_state.Animation)
        return;
    core::WriteLog("Paste frames", LogCommand);
    core::TBoxList& clipboard = FrameClipboard();
    if (clipboard.Count() == 0) {
        os::Messages().MessageBox(this, u"Clipboard is empty.\r\n\r\nOperation terminated", u"Clipboard empty",
                                  os::MB_OK | os::MB_ICONINFORMATION);
        return;
    }
    // Pasting changes the frame set like every other frame command, so it can be undone like them.
    PushFramesUndo("Paste frames");
    const int current = CurrentFrameIndex();
    // With the last frame current the frames go after it, otherwise before the current frame: in 5
    // frames, current 4 pastes at 5 and current 1 pastes at 1.
    const int index = current == m_state.Animation->Count() - 1 ? m_state.Animation->Count() : current;
    m_state.Animation->InsertCopies(clipboard, index);
    RefreshFrames();
}

void TD3Form::CreateMorphbetweencurrentandnextframes1Click() {
    if (!m_state.Animation)
        return;
    const int current = CurrentFrameIndex();
    // A morph needs a following frame, so the last frame, or an animation with a single frame, is
    // refused.
    if (m_state.Animation->Count() < 2 || current >= m_state.Animation->Count() - 1) {
        os::Messages().MessageDialog(
            u"Prismet can't make a animation because current frame is the last frame.", os::mtWarning, os::mbOK, 0);
        return;
    }
    int n = m_morphCount;
    bool accepted = false;
    // When AskMorphCount is set it replaces the input dialog. Text that is not a number counts as
    // cancelled and ends the command without a message.
    if (AskMorphCount) {
        accepted = AskMorphCount(n);
    } else {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Animation"),
                                                   QStringLiteral("Please define number of frames (1..100)"),
                                                   QLineEdit::Normal, QString::number(m_morphCount), &accepted);
        n = text.trimmed().toInt(&ok);
        accepted = accepted && ok;
    }
    if (!accepted)
        return;
    if (n < 1 || n > 100) {
        os::Messages().MessageDialog(u"Invalid value.\r\n\r\nOperation terminated", os::mtWarning, os::mbOK, 0);
        return;
    }
    m_morphCount = n;
    core::TCadr a;
    core::TCadr b;
    a.LoadFromBox(*m_state.Animation->GetFrame(current));
    b.LoadFromBox(*m_state.Animation->GetFrame(current + 1));
    EnsureOnePoint(a);
    EnsureOnePoint(b);
    // The undo step is pushed only once the input is valid, so a cancelled or refused run leaves
    // no step behind.
    PushFramesUndo("Animate");
    // The inserted frames sit strictly between the two frames: n = 3 gives t = 0.25, 0.5 and 0.75
    // at current+1..current+3, and the old next frame moves to current+4.
    for (int i = 1; i <= n; ++i) {
        core::TCadr frame;
        MorphCadrs(a, b, frame, static_cast<float>(i) / static_cast<float>(n + 1));
        m_state.Animation->InsertFrame(current + i, frame.CreateBox());
    }
    RefreshFrames();
    RepaintGrid();
}

void TD3Form::Createmorphintoseletectedframes1Click() {
    if (!m_state.Animation)
        return;
    const int first = FirstSelectedFrame();
    const int last = std::min(LastSelectedFrame(), m_state.Animation->Count() - 1);
    // The two end frames stay as they are, so fewer than three selected frames leave nothing to
    // fill.
    if (last - first + 1 < 3) {
        os::Messages().MessageDialog(u"Please select 3 or more frames", os::mtWarning, os::mbOK, 0);
        return;
    }
    core::TCadr a;
    core::TCadr b;
    a.LoadFromBox(*m_state.Animation->GetFrame(first));
    b.LoadFromBox(*m_state.Animation->GetFrame(last));
    EnsureOnePoint(a);
    EnsureOnePoint(b);
    PushFramesUndo("Animate");
    // Only the inner frames are replaced, and the count does not change. With first 2 and last 6,
    // frames 3, 4 and 5 get t = 0.25, 0.5 and 0.75.
    for (int f = 1; f < last - first; ++f) {
        core::TCadr frame;
        MorphCadrs(a, b, frame, static_cast<float>(f) / static_cast<float>(last - first));
        m_state.Animation->ReplaceFrame(first + f, frame.CreateBox());
    }
    LoadCurrentFrame();
    RepaintGrid();
}

void TD3Form::pmZoomInClick(int tag) {
    // Tags 0 to 6 choose the effect: scale up from nothing, scale down to nothing, one full turn
    // each way around Z, brightness up, brightness down, and a count of points lit that grows with
    // t.
    if (!m_state.Animation || tag < 0 || tag > 6)
        return;
    PushFramesUndo("Animation effect");
    const int c = CurrentFrameIndex();
    const int total = m_state.Animation->Count();
    // The current frame is copied before the loop, because pass 0 replaces it and every pass has
    // to start from the original.
    const std::unique_ptr<core::TBoxEx> copy = m_state.Animation->GetFrame(c)->Clone();
    const int n = seFrameCnt->IntValue();
    for (int i = 0; i < n; ++i) {
        // t runs from 0 to 1 over the n frames: n = 5 gives 0, 0.25, 0.5, 0.75 and 1.
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        core::TCadr work;
        work.LoadFromBox(*copy);
        core::Matrix m = core::IdentityMatrix();
        switch (tag) {
        case 0:
            core::Scaling(m, t, t, t);
            work.TransformPoints(m, 1, 8192);
            break;
        case 1:
            core::Scaling(m, 1 - t, 1 - t, 1 - t);
            work.TransformPoints(m, 1, 8192);
            break;
        case 2:
            work.TransformPoints(core::RotateZMatrix(-2.0f * std::numbers::pi_v<float> * t), 1, 8192);
            break;
        case 3:
            work.TransformPoints(core::RotateZMatrix(2.0f * std::numbers::pi_v<float> * t), 1, 8192);
            break;
        case 4:
            work.ScaleBrightness(t);
            break;
        case 5:
            work.ScaleBrightness(1 - t);
            break;
        case 6:
            work.DimOutsideRange(1, static_cast<int>(std::nearbyint(t * static_cast<float>(work.Count()))), 0);
            break;
        }
        // Pass 0 replaces the current frame. Later passes go in after it, or are appended when it
        // was the last frame, so the frames follow it in order.
        if (i == 0)
            m_state.Animation->ReplaceFrame(c, work.CreateBox());
        else if (c == total - 1)
            m_state.Animation->AddFrame(work.CreateBox());
        else
            m_state.Animation->InsertFrame(c + i, work.CreateBox());
    }
    RefreshFrames();
}

// ---- File commands.

bool TD3Form::ChooseFrameFile(const QString& title, QString& fileName, bool tellLogReader) {
    ui::TFileDialogRequest request;
    request.title = title;
    request.filter = FrameFilter;
    // m_dialogBusy stays set while the dialog runs, so a frame loaded meanwhile keeps the tool's
    // snapshot; NoteDialogClosed runs once the dialog has closed.
    m_dialogBusy = true;
    if (tellLogReader)
        core::SendToLogReader("Before Execute", LogCommand);
    const ui::TFileDialogResult result = ui::Dialogs().OpenFile(request, this);
    m_dialogBusy = false;
    NoteDialogClosed();
    if (!result.accepted || result.files.isEmpty())
        return false;
    if (tellLogReader)
        core::SendToLogReader("After execute", LogCommand);
    fileName = result.files.front();
    std::error_code ec;
    // The error_code form keeps exists from throwing. A file that cannot be checked counts as
    // missing, and the caller then does nothing.
    return std::filesystem::exists(fileName.toStdString(), ec);
}

bool TD3Form::ChooseSaveFile(std::string& fileName) {
    ui::TFileDialogRequest request;
    request.title = QStringLiteral("Save Frame file");
    request.filter = SaveFilter;
    request.defaultExt = QStringLiteral("lpc");
    m_dialogBusy = true;
    const ui::TFileDialogResult result = ui::Dialogs().SaveFile(request, this);
    m_dialogBusy = false;
    NoteDialogClosed();
    if (!result.accepted || result.files.isEmpty())
        return false;
    // The file is not checked for existence, since saving may create it.
    fileName = result.files.front().toStdString();
    return true;
}

namespace {
// Before New or Open replaces a modified animation: Yes saves it first (and goes on only when it was saved),
// No goes on, Cancel or a question closed without an answer stops. True when the animation may be replaced.
bool SaveChangesFirst(TD3Form& form) {
    // The result rests on Modified after the save: a save that was cancelled or failed leaves the
    // flag set, and the replacement is refused.
    const core::TBoxList& animation = *form.State().Animation;
    if (!animation.Modified)
        return true;
    const std::string name = animation.FileName.empty() ? "Untitled" : animation.FileName;
    const int answer = os::Messages().MessageDialog(u"File \"" + os::Utf8ToUtf16(name) + u"\" changed, save ?",
                                                    os::mtConfirmation, os::mbYes | os::mbNo | os::mbCancel, 0);
    if (answer == os::mrNo)
        return true;
    if (answer != os::mrYes)
        return false;
    form.mnSaveClick();
    return !animation.Modified;
}
} // namespace

void TD3Form::mnNewClick() {
    if (!m_state.Animation)
        return;
    core::WriteLog("New file", LogCommand);
    if (!SaveChangesFirst(*this))
        return;
    // The animation is replaced by one blank frame. ChangedSinceOpen is set so the closing
    // question still asks about the cue.
    m_state.Animation->Clear();
    m_state.Animation->AddFrame(std::make_unique<core::TBoxEx>());
    m_state.ChangedSinceOpen = true;
    m_state.Edited->Clear();
    UpdateStatus();
    RefreshFrames();
    UpdateCaption();
    ClearUndo();
    m_state.RepaintRequest = true;
}

void TD3Form::mnOpenClick() {
    if (!m_state.Animation)
        return;
    core::WriteLog("Open file", LogCommand);
    if (!SaveChangesFirst(*this))
        return;
    QString fileName;
    if (!ChooseFrameFile(QStringLiteral("Open Frame file"), fileName, true))
        return;
    core::TBoxList& animation = *m_state.Animation;
    // A file that gives nothing to show leaves the animation and its Undo as they were: the list is loaded
    // in place (a load keeps the cue's records) and put back from this copy.
    core::TBoxList before;
    // The copy is taken before Clear, so that a file that gives nothing can be undone by Assign
    // alone.
    before.Assign(animation);
    animation.Clear();
    animation.LoadFromFile(fileName.toStdString());
    if (core::TellWhenFileGaveNothing(animation, fileName.toStdString(), this)) {
        animation.Assign(before);
        return;
    }
    // The loaded frames differ from the cue and are not saved yet, so both flags are set.
    animation.Modified = true;
    m_state.ChangedSinceOpen = true;
    int abstracts = 0;
    // Every abstract frame is turned into a plain frame and counted, and one warning covers them
    // all.
    for (int i = 0; i < animation.Count(); ++i) {
        if (animation.GetFrame(i)->Abstract()) {
            animation.GetFrame(i)->SetAbstract(nullptr);
            ++abstracts;
        }
    }
    if (abstracts > 0)
        os::Messages().MessageBox(
            this,
            u"An KR-style abstract was detected within the last file that you loaded. The QV3 can not render "
            u"KR-style abstracts the way that the TZ4000 can.\r\nBecause of this, the KR-style abstract will be "
            u"displayed as a single, non-moving frame.\r\n\r\nIn the future, you should use Brevane to export this "
            u"abstract as a series of frames, and then import the resulting animation into Prismet",
            u"Abstract Frame Detected", os::MB_OK | os::MB_ICONWARNING);
    RefreshFrames();
    UpdateCaption();
    // Undo steps from the animation that was replaced cannot apply to the one loaded.
    ClearUndo();
}

void TD3Form::mnSaveClick() {
    if (!m_state.Animation)
        return;
    core::WriteLog("Save file", LogCommand);
    std::string fileName;
    if (!ChooseSaveFile(fileName))
        return;
    {
        BusyCursor busy;
        core::WriteLog("Saving file: " + Quoted(fileName), LogOutput);
        if (!m_state.Animation->SaveAs(fileName))
            return; // the list said why; the history stays, so nothing is lost
    }
    UpdateCaption();
    // After a successful save the history is emptied, which also disables Save until the next
    // change.
    ClearUndo();
}

void TD3Form::mnSaveSelectedClick() {
    if (!m_state.Animation)
        return;
    core::WriteLog("Save selected frames", LogCommand);
    std::string fileName;
    if (!ChooseSaveFile(fileName))
        return;
    {
        BusyCursor busy;
        core::TBoxList part;
        // The file gets the animation's list header with clones of the selected frames; the
        // animation itself is not touched.
        part.ListHeader() = m_state.Animation->ListHeader();
        for (int i = FirstSelectedFrame(); i <= LastSelectedFrame() && i < m_state.Animation->Count(); ++i)
            part.AddFrame(m_state.Animation->GetFrame(i)->Clone());
        if (!part.SaveAs(fileName))
            return;
    }
    UpdateCaption();
    // Saving some frames does not save the animation: it stays as modified as it was.
    const bool modified = m_state.Animation->Modified;
    ClearUndo();
    m_state.Animation->Modified = modified;
}

void TD3Form::PlaceFileClick(int where) {
    if (!m_state.Animation)
        return;
    QString fileName;
    if (!ChooseFrameFile(QStringLiteral("Open Frame file"), fileName))
        return;
    core::TBoxList placed;
    placed.LoadFromFile(fileName.toStdString());
    // A file that File > Open refuses is refused here too, before anything is placed.
    if (core::TellWhenFileGaveNothing(placed, fileName.toStdString(), this))
        return;
    // Placing frames changes the frame set like every other frame command, so it can be undone like them.
    PushFramesUndo("Place items");
    // Where 0 places at the start, 1 after the current frame and 2 at the end. In 5 frames with
    // current 2, these give 0, 3 and 5.
    const int index = where == 0 ? 0 : (where == 1 ? CurrentFrameIndex() + 1 : m_state.Animation->Count());
    m_state.Animation->InsertCopies(placed, index);
    RefreshFrames();
}

void TD3Form::mnMergeWithFileClick() {
    if (!m_state.Animation)
        return;
    QString fileName;
    if (!ChooseFrameFile(QStringLiteral("Open Frame file"), fileName))
        return;
    core::TBoxList file;
    file.LoadFromFile(fileName.toStdString());
    // A file that File > Open refuses is refused here too, before the question: the frames and the history
    // stay as they were.
    if (core::TellWhenFileGaveNothing(file, fileName.toStdString(), this))
        return;
    const int answer = os::Messages().MessageDialog(
        u"Would you like to start merging from Current frame of the file ?\r\n\r\n(in other case Prismet will start "
        u"from the first frame of animation)",
        os::mtConfirmation, os::mbYes | os::mbNo, 0);
    // Both answers merge; a question that ends without one merges nothing.
    if (answer != os::mrYes && answer != os::mrNo)
        return;
    // File frames are merged one by one into animation frames, starting at the first selected
    // frame (Yes) or at frame 0 (No). The merge stops when either list runs out.
    core::TBoxList& animation = *m_state.Animation;
    const auto a = std::make_unique<core::TCadr>();
    const auto b = std::make_unique<core::TCadr>();
    // Trailing points of colour 0 are dropped, reading Point(n) from Count() down to 1, so the
    // blanked line starts at the last lit point.
    const auto dropTrailingBlanks = [](core::TCadr& frame) {
        int n = frame.Count();
        while (n > 0 && frame.Point(n).Color == 0)
            --n;
        frame.SetCount(n);
    };
    int cut = 0;
    for (int i = answer == os::mrYes ? FirstSelectedFrame() : 0, j = 0; i < animation.Count() && j < file.Count();
         ++i, ++j) {
        a->LoadFromBox(*animation.GetFrame(i));
        b->LoadFromBox(*file.GetFrame(j));
        dropTrailingBlanks(*b);
        // A frame of the file without lit points adds nothing: no blanked way out to it and back.
        if (b->Count() == 0)
            continue;
        dropTrailingBlanks(*a);
        if (a->Count() > 0) {
            // Each blanked line adds at least its four lead and four closing points while there is room.
            int count = a->Count();
            // A blanked line leads from the frame's last point to the file frame's first. whole
            // records whether that line added any points.
            a->AddLineByStep(a->GetLastPoint(), b->GetFirstPoint(), core::Easing::Sine, 4096.0f, 4, 4);
            bool whole = a->Count() > count;
            // One point more is expected when the file frame starts lit. whole stays true only
            // when the append added exactly that many points.
            const int wanted = a->Count() + b->Count() + (b->Count() > 0 && b->Point(1).Color != 0 ? 1 : 0);
            a->AppendCadr(*b);
            whole = whole && a->Count() == wanted;
            count = a->Count();
            // A blanked line back to the first point closes the loop. When it adds nothing, or the
            // earlier steps fell short, the frame is counted as cut.
            a->AddLineByStep(a->GetLastPoint(), a->GetFirstPoint(), core::Easing::Sine, 4096.0f, 4, 4);
            if (!whole || a->Count() == count)
                ++cut;
        } else {
            // An animation frame with nothing lit simply takes the file frame's points.
            b->CopyTo(*a);
        }
        a->SaveToBox(*animation.GetFrame(i));
    }
    m_state.ChangedSinceOpen = true;
    RefreshFrames();
    UpdateCaption();
    // A merge is not undoable, so the history is emptied. Modified is set after ClearUndo, in the
    // same order that saving selected frames uses to keep its flag.
    ClearUndo();
    // The merged frames are not saved anywhere yet.
    animation.Modified = true;
    // A frame holds 8192 points: merged frames that would hold more keep what fits, and the user is told.
    if (cut > 0)
        lbCOM->setText(QStringLiteral("A frame holds at most 8192 points: %1 merged frame(s) were cut short").arg(cut));
}

void TD3Form::mnOpenBackClick() {
    core::WriteLog("Open background", LogCommand);
    ui::TFileDialogRequest request;
    request.filter = ui::NameFilter(QStringLiteral("Bitmaps (*.bmp)"), {QStringLiteral("bmp")});
    m_dialogBusy = true;
    const ui::TFileDialogResult result = ui::Dialogs().OpenFile(request, this);
    m_dialogBusy = false;
    NoteDialogClosed();
    if (!result.accepted || result.files.isEmpty())
        return;
    const std::string fileName = result.files.front().toStdString();
    std::error_code ec;
    // A missing file leaves everything as it was, without a message.
    if (!std::filesystem::exists(fileName, ec))
        return;
    // A file that is no picture the canvas can show leaves the background (or none) as it was.
    if (!Canvas->LoadBackgroundImage(fileName)) {
        core::WriteLog("Background picture not loaded: " + Quoted(fileName), core::LogWarning);
        core::WideMessageBox(this, os::Utf8ToUtf16("Picture \"" + fileName + "\" can not be loaded."),
                             u"Picture can not be loaded", os::MB_OK | os::MB_ICONWARNING);
        return;
    }
    // Clear and Show become usable only once a picture has loaded, and the picture is shown at
    // once.
    mnClearBack->setEnabled(true);
    mnShowBack->setChecked(true);
    mnShowBack->setEnabled(true);
    Canvas->Options.ShowBackground = true;
    RepaintCanvas();
}

void TD3Form::mnClearBackClick() {
    // Show is checked again but disabled, so the next loaded picture starts out visible.
    Canvas->ClearBackground();
    mnClearBack->setEnabled(false);
    mnShowBack->setChecked(true);
    mnShowBack->setEnabled(false);
    RepaintCanvas();
}

// ---- Closing.

void TD3Form::bbOKClick() {
    // Setting the flag first makes FormCloseQuery skip its question, and the dialog ends as
    // accepted.
    m_ok = true;
    close();
}

void TD3Form::bbCancelClick() {
    close();
}

bool TD3Form::FormCloseQuery() {
    core::WriteLog("TD3Form.FormCloseQuery()", LogCall);
    bool allowed = true;
    // Asked from the "changed since the editor opened" flag: saving inside the editor clears the list's
    // own Modified flag, but the cue still differs from what it was.
    if (m_state.ChangedSinceOpen && !m_ok) {
        const int answer = os::Messages().MessageBox(
            this, u"The current cue has been changed.\r\nWould you like to save the changes before exiting editor?",
            u"Save changes before exiting?", os::MB_YESNO | os::MB_ICONQUESTION);
        if (answer == os::IDYES)
            m_ok = true;
        else if (answer != os::IDNO)
            allowed = false;
    }
    core::WriteLog("TD3Form.FormCloseQuery()", LogEnd);
    return allowed;
}

void TD3Form::closeEvent(QCloseEvent* event) {
    // A count still open for typing in a box of the tool bar counts as confirmed: the OK and Cancel buttons
    // take no focus from it, and the closing question has to know of it.
    const widgets::TGCustomSpin* edited = widgets::TGCustomSpin::EditedControl();
    // Only a spin box inside this window has its typed value applied; one in another window is
    // left alone.
    if (edited && isAncestorOf(edited))
        widgets::TGCustomSpin::ApplyEditor();
    bool allowed = false;
    {
        const ui::TCloseQuery query(this);
        allowed = FormCloseQuery();
    }
    if (!allowed) {
        event->ignore();
        return;
    }
    core::WriteLog("TD3Form.FormClose()", LogCall);
    // The board stops feeding before the dialog ends. The result mirrors m_ok, which DoEditBoxes
    // reads through OkFlag.
    StopFeed();
    event->accept();
    setResult(m_ok ? QDialog::Accepted : QDialog::Rejected);
    QDialog::closeEvent(event);
}

void TD3Form::keyPressEvent(QKeyEvent* event) {
    // Escape is "Stop Laser Output" and Enter belongs to the frames grid: neither closes the editor.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// ---- The editing call.

bool DoEditBoxes(core::TBoxList& animation, int cueNumber, const TEditorLink& link, QWidget* parent) {
    std::unique_ptr<TEditSession> session;
    {
        BusyCursor busy;
        // For a large animation a wait box shows while the backup is made. A failing session
        // closes the box before the exception goes on to the caller.
        const bool waitBox = TEditSession::NeedsBackupWaitBox(animation.Count());
        if (waitBox)
            os::UiServices().ShowMsgForm(u"Creating backup", u"Creating backup file. Please wait...", false);
        try {
            session = std::make_unique<TEditSession>(animation, cueNumber);
        } catch (...) {
            if (waitBox)
                os::UiServices().CloseMsgForm();
            throw;
        }
        if (waitBox)
            os::UiServices().CloseMsgForm();
    }
    core::WriteLog("Draw, staring DF", LogOutput);
    // The end guard is declared after the session. On every path out of the call it clears the
    // state's animation and stops the feed, and it runs before the session is destroyed during
    // unwinding.
    const TEditingCallEnd end(link);
    if (link.Board && !link.Board->Offline())
        link.Board->StartDirectFeed();

    TEditorState& state = EditorState();
    state.Animation = &session->Animation();
    state.CueNumber = cueNumber;
    state.CurrentFrame = 0;
    // The state starts each call at frame 0 with no change recorded, whatever an earlier call left
    // in it.
    state.ChangedSinceOpen = false;
    bool confirmed = false;
    {
        core::WriteLog("D3Form:=TD3Form.Create(Application);", LogFile);
        TD3Form form(state, link, parent);
        // The listener is declared after the form, so it is removed before the form is destroyed
        // at the end of this block.
        const TEditorOutputListening listening(link, form);
        core::WriteLog("D3Form.ShowModal", LogFile);
        ui::Dialogs().ExecForm(form);
        core::WriteLog("Done - D3Form.ShowModal", LogFile);
        // The flag is read inside the block, while the form still exists; its destructor then
        // saves the settings.
        confirmed = form.OkFlag();
    }
    // The state lets go of the session's animation before Finish, which receives whether the user
    // confirmed the changes.
    state.Animation = nullptr;
    session->Finish(confirmed);
    session.reset();
    return confirmed;
}

} // namespace editors
