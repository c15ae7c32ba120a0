// The main window's commands on the workspace (new, open, save as) and on single cues: import of a frame
// file, delete, copy, cut, paste, moving and copying cues by dragging them in the grid, and frame files
// dropped from the desktop onto a cell.

#include "app/MainRT.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QTabBar>
#include <QUrl>

#include <mutex>

#include "app/BatchFormRT.h"
#include "app/CuePropFormRT.h"
#include "app/LiveOutputRT.h"
#include "app/MainSharedRT.h"
#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/UiServices.h"
#include "platform/ui/DialogService.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"

namespace app {

namespace {

// The category passed with every command's log entry in this file; warnings use core::LogWarning
// instead.
constexpr int32_t LogCommand = 0x1010F;

// Only a Yes answer counts as consent, so No or a closed dialog leaves the caller's action undone.
bool Confirm(const std::u16string& text) {
    return os::Messages().MessageDialog(text, os::mtConfirmation, os::mbYes | os::mbNo, 0) == os::mrYes;
}

// Six frame-file extensions plus an all-files entry, joined by ";;" as Qt separates filters; a
// desktop drop accepts only three of these types (see DropFiles).
const QString FrameFilter = ui::NameFilter(QStringLiteral("Frame files"),
                                           {QStringLiteral("ild"), QStringLiteral("kra"), QStringLiteral("plt"),
                                            QStringLiteral("lpc"), QStringLiteral("wmf"), QStringLiteral("emf")}) +
                            QStringLiteral(";;") + ui::NameFilter(QStringLiteral("All files"), {QStringLiteral("*")});

// Files dropped anywhere else on the window: the grid says where they landed (outside every cell).
class TWindowDrop final : public QObject {
public:
    // The window is the parent, so the filter lives and dies with it; onDrop receives the local
    // paths and the drop point in the watched object's coordinates.
    TWindowDrop(QObject* parent, std::function<void(const QStringList&, QPoint)> onDrop)
        : QObject(parent), m_onDrop(std::move(onDrop)) {}
    // Drag enter and move are accepted only when the data carries URLs, so only file drags show a
    // drop cursor; either way the event is consumed and never reaches the watched object.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            // Non-local URLs are skipped, so the list handed on may be empty; DropFiles then does
            // nothing.
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile())
                    files.append(url.toLocalFile());
            }
            drop->acceptProposedAction();
            m_onDrop(files, drop->position().toPoint());
            return true;
        }
        default:
            // Every other event goes through the normal filter path unchanged.
            return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<void(const QStringList&, QPoint)> m_onDrop;
};

} // namespace

// The exit item is taken out and put back after the new entries, so it stays the last item of the
// File menu.
void TMainForm::BuildCueCommands() {
    QAction* exitItem = mnExit;
    mnFile->removeAction(exitItem);
    mnNewWorkSpace = AddCommand(mnFile, QStringLiteral("New workspace..."), "mnNewWorkSpace", [this] { mnNewWorkSpaceClick(); });
    mnOpenWorkSpace =
        AddCommand(mnFile, QStringLiteral("Open workspace..."), "mnOpenWorkSpace", [this] { mnOpenWorkSpaceClick(); });
    mnOpenWorkSpace->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnSaveWorkSpace =
        AddCommand(mnFile, QStringLiteral("Save workspace..."), "mnSaveWorkSpace", [this] { mnSaveWorkSpaceClick(); });
    mnSaveWorkSpace->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnSaveWorkspaceAs =
        AddCommand(mnFile, QStringLiteral("Save workspace As..."), "mnSaveWorkspaceAs", [this] { mnSaveWorkSpaceClick(); });
    mnFile->addSeparator();
    mnOpenFrameFile = AddCommand(mnFile, QStringLiteral("Import file into cue..."), "mnOpenFrameFile",
                             [this] { mnOpenFrameFileClick(); });
    mnFile->addSeparator();
    mnFile->addAction(exitItem);

    QMenu* cue = new QMenu(QStringLiteral("C&ue"), this);
    cue->setObjectName(QStringLiteral("mnCue"));
    mnCopyCue = AddCommand(cue, QStringLiteral("Copy cue"), "mnCopyCue", [this] { mnCopyClick(); });
    mnCutCue = AddCommand(cue, QStringLiteral("Cut cue"), "mnCutCue", [this] { mnCutClick(); });
    mnPasteCue = AddCommand(cue, QStringLiteral("Paste cue"), "mnPasteCue", [this] { mnPasteClick(); });
    mnDeleteCue = AddCommand(cue, QStringLiteral("Delete cue..."), "mnDeleteCue", [this] { mnDeleteClick(); });
    mnCueProperties =
        AddCommand(cue, QStringLiteral("Cue properties..."), "mnCueProperties", [this] { mnPropertiesClick(); });
    // The Cue menu goes just before the Play menu in the menu bar.
    menuBar()->insertMenu(mnPlayMenu->menuAction(), cue);
    // Added to the window itself as well, so their shortcuts, where set, fire while no menu is
    // open.
    for (QAction* item : {mnOpenWorkSpace, mnSaveWorkSpace, mnCopyCue, mnCutCue, mnPasteCue})
        addAction(item);

    // The context menu holds the same QAction objects as the menus, so enabling or disabling one
    // changes it in both places.
    pmGridPopup = new QMenu(this);
    pmGridPopup->setObjectName(QStringLiteral("pmGridPopup"));
    pmGridPopup->addAction(mnPlay);
    pmGridPopup->addAction(mnSetLink);
    pmGridPopup->addAction(mnRemoveLink);
    pmGridPopup->addSeparator();
    // The context menu names two of the cue commands in its own words.
    mnDeleteCuePopup = AddCommand(nullptr, QStringLiteral("Delete cue"), "mnDeleteCuePopup", [this] { mnDeleteClick(); });
    mnPropertiesPopup =
        AddCommand(nullptr, QStringLiteral("Properties..."), "mnPropertiesPopup", [this] { mnPropertiesClick(); });
    for (QAction* item : {mnCopyCue, mnCutCue, mnPasteCue, mnDeleteCuePopup})
        pmGridPopup->addAction(item);
    pmGridPopup->addAction(mnPropertiesPopup);
    mnSaveCueAs = AddCommand(nullptr, QStringLiteral("Save as..."), "mnSaveAs", [this] { mnSaveAsClick(); });
    pmGridPopup->addAction(mnSaveCueAs);
    pmGridPopup->addSeparator();
    pmGridPopup->addAction(mnOpenFrameFile);
    mnBatch = AddCommand(mnDebugMenu, QStringLiteral("Batch"), "Batch1", [this] { Batch1Click(); });
    // The drop callback runs outside Guarded, so it catches std::exception itself and reports it
    // the same way; the point is mapped from window to grid coordinates before DropFiles looks for
    // a cell.
    DG->setAcceptDrops(true);
    installEventFilter(new TWindowDrop(this, [this](const QStringList& files, QPoint at) {
        try {
            DropFiles(files, DG->mapFrom(this, at));
        } catch (const std::exception& error) {
            AppEventsException(error.what());
        }
    }));
    SetCurrentCue(-1);
}

// ---------------------------------------------------------------------------------------------------------
// Workspace

bool TMainForm::SavePrompt() {
    // With no workspace or no unsaved change the caller may go on without asking.
    if (!m_workspace || !m_workspace->Modified())
        return true;
    const int answer = os::Messages().MessageDialog(u"Would you like to save the current workspace into a file?",
                                                    os::mtInformation, os::mbYes | os::mbNo | os::mbCancel, 0);
    if (answer == os::mrCancel)
        return false;
    // After a Yes the caller goes on only if the save cleared the modified flag; e.g. a save
    // dialog cancelled by the user leaves it set, and the command stops.
    if (answer == os::mrYes) {
        mnSaveWorkSpaceClick();
        return !m_workspace->Modified();
    }
    return true;
}

// Output is stopped before the save prompt, so answering Cancel still leaves link, preview and
// playback stopped.
void TMainForm::mnNewWorkSpaceClick() {
    core::WriteLog("New Workspace", LogCommand);
    CancelLink();
    if (PreviewForm)
        PreviewForm->close();
    if (Online() && m_mode == ModePlay)
        m_qv->Blackout();
    if (m_mode == ModePreview)
        show::StopPlayback();
    if (!SavePrompt())
        return;
    // Both the workspace and the cue records of the system area are emptied before the card is
    // written.
    m_workspace->Clear();
    m_systemArea->DeleteAllCues();
    InvalidateThumbnail(0);
    SetCurrentCue(-1);
    if (Online()) {
        // The card keeps no cue of the old workspace: a later upload starts from an empty card.
        int written = 0;
        {
            // The busy cursor covers only the write; it is restored when the scope ends, even if
            // the write throws.
            const TBusyCursor hourglass;
            written = m_systemArea->WriteSysInfo();
        }
        // Any non-zero result is a failure: it is logged with its code and shown in red, but the
        // workspace stays cleared.
        if (written != 0) {
            core::WriteLog("New Workspace: writing the system area failed, result " + std::to_string(written),
                           core::LogWarning);
            SetStatusText(u"The card's system area could not be written.", ui::RGB(255, 0, 0), -1);
        }
        // The information page shows the card as it now is, as after every write of its system area.
        RefreshInformationPage();
        DG->update();
    }
    RefreshUploadCaption();
    UpdateCaption();
}

void TMainForm::mnOpenWorkSpaceClick() {
    core::WriteLog("Open Workspace", LogCommand);
    if (PreviewForm)
        PreviewForm->close();
    show::StopPlayback();
    CancelLink();
    // Held for the whole command, so DragMove, which checks m_busyGuard, starts no drag while the
    // dialogs are open.
    TGridBusy busy(DG, m_busyGuard);
    if (!SavePrompt())
        return;
    ui::TFileDialogRequest request;
    request.title = QStringLiteral("Open workspace");
    request.filter = WorkspaceFilter();
    request.initialDir = QString::fromStdString(os::ProgramDir() + "Workspaces");
    const ui::TFileDialogResult chosen = ui::Dialogs().OpenFile(request, this);
    if (!chosen.accepted || chosen.files.isEmpty())
        return;
    // The name stays as the desktop gives it, whatever its length.
    const std::string name = chosen.files.front().toStdString();
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Open workspace: " + W(name), u"Opening workspace. Please wait...", false);
    ui.SetMsgProgress(u"", 0);
    ui.SetBusyCursor(true);
    ShowStatusMessage(u"Loading workspace file: " + W(name), 44, 60, ui::clInfoBk, ui::RGB(0, 0, 0));
    // Stays at WorkspaceLoaded only if LoadWorkSpace throws, and then the value is never checked.
    int result = show::WorkspaceLoaded;
    try {
        result = m_workspace->LoadWorkSpace(name);
    } catch (...) {
        ui.SetBusyCursor(false);
        ui.CloseMsgForm();
        SetStatusText(u"", ui::clWindowText, 0);
        throw;
    }
    // The result is judged while the message form is still shown; it closes only afterwards.
    CheckWorkspaceLoadResult(result, name);
    ui.SetBusyCursor(false);
    ui.CloseMsgForm();
    SetStatusText(u"", ui::clWindowText, 0);
    InvalidateThumbnail(0);
    SetCurrentCue(-1);
    RefreshUploadCaption();
    UpdateCaption();
}

void TMainForm::RefreshUploadCaption() {
    // The flag passed is true in edit, play and preview mode and false in every other mode.
    RefreshUploadCaptions(m_mode == ModeEdit || m_mode == ModePlay || m_mode == ModePreview);
}

// ---------------------------------------------------------------------------------------------------------
// Single cues

bool TMainForm::ImportCue(int n, const std::string& fileName) {
    // The workspace tells the user what the file gave and keeps the old cue when it gave nothing to show.
    if (!m_workspace->LoadCueFromFile(n, fileName)) {
        // A refused file leaves the cue as it was and skips the defaults below.
        core::WriteLog("Import of " + fileName + " into cue " + std::to_string(n) + " refused", core::LogWarning);
        return false;
    }
    // A new cue takes the properties a new cue shows in its properties dialog: a record of zeros would scale
    // every frame to nothing on output. The cue is in the workspace already, where output reads its records.
    {
        // The cue lock is held while the records are edited, since output reads the same records
        // from the workspace.
        std::lock_guard guard(show::CueRecordsLock());
        show::TCueProps props(*m_workspace->GetItem(n));
        // Sizes of 100 and a blanking shift of 4 are the defaults applied here; the change time is
        // stamped with the current time.
        props.SetSizeX(100);
        props.SetSizeY(100);
        props.SetBlankingShift(4);
        props.MarkChanged(os::Now());
    }
    // A frame-list file brings the records of the cue it was saved from, the auto-start mark with them.
    m_workspace->SettleAutoStart(n, show::TWorkspace::AutoStartClaim::Yield);
    InvalidateThumbnail(n);
    return true;
}

// Until a frame file has been chosen, the dialogs open in the program's Frames folder; after that,
// in the folder of the last file chosen.
QString TMainForm::FrameDialogDir() const {
    return m_frameDialogDir.isEmpty() ? QString::fromStdString(os::ProgramDir() + "Frames") : m_frameDialogDir;
}

void TMainForm::KeepFrameDialogDir(const QString& chosenFile) {
    // Shared by import and cue save-as, so each dialog opens where the other last left off.
    m_frameDialogDir = QFileInfo(chosenFile).absolutePath();
}

void TMainForm::mnOpenFrameFileClick() {
    core::WriteLog("Open frame file", LogCommand);
    show::StopPlayback();
    TGridBusy busy(DG, m_busyGuard);
    ui::TFileDialogRequest request;
    request.title = QStringLiteral("Import file into cue");
    request.filter = FrameFilter;
    request.initialDir = FrameDialogDir();
    const ui::TFileDialogResult chosen = ui::Dialogs().OpenFile(request, this);
    if (!chosen.accepted || chosen.files.isEmpty())
        return;
    KeepFrameDialogDir(chosen.files.front());
    {
        const TBusyCursor hourglass;
        // The import goes into the current cue; its result is not used here, as ImportCue has
        // logged a refusal already.
        ImportCue(GetCurrentCue(), chosen.files.front().toStdString());
    }
    SetCurrentCue(-1);
    DG->update();
}

void TMainForm::mnSaveAsClick() {
    core::TBoxList* list = CueList(GetCurrentCue());
    // An empty or missing cue has nothing to save, so the command does nothing and says nothing.
    if (!list || list->Count() == 0)
        return;
    TGridBusy busy(DG, m_busyGuard);
    ui::TFileDialogRequest request;
    request.title = QStringLiteral("Save cue as");
    request.filter = ui::NameFilter(QStringLiteral("Frame list"), {QStringLiteral("lpc")});
    request.defaultExt = QStringLiteral("lpc");
    request.initialDir = FrameDialogDir();
    const ui::TFileDialogResult chosen = ui::Dialogs().SaveFile(request, this);
    if (!chosen.accepted || chosen.files.isEmpty())
        return;
    KeepFrameDialogDir(chosen.files.front());
    {
        const TBusyCursor hourglass;
        list->SaveAs(chosen.files.front().toStdString());
    }
    SetCurrentCue(-1);
    DG->update();
}

void TMainForm::mnPropertiesClick() {
    core::WriteLog("Cue Properties", LogCommand);
    const int n = GetCurrentCue();
    core::TBoxList* list = CueList(n);
    // Unlike copy and cut, an empty cue is reported to the user rather than ignored.
    if (!list || list->Count() == 0) {
        os::Messages().MessageDialog(u"The cue is empty. \r\n\r\nTo edit the cue, press the Edit button.",
                                     os::mtInformation, os::mbOK, 0);
        return;
    }
    mnBlackoutClick(false);
    // The dialog gets the scanner setup, the card link, the cue's frame list, its number and the
    // system area, so it can show the cue live while editing.
    const TCuePropContext context{TLiveOutputContext{*m_scannerConfig, m_qv.get(), list}, n, m_systemArea.get()};
    // Only an accepted dialog marks the cue for upload and settles the auto-start mark; the grid
    // is redrawn either way.
    if (EditCueProperties(context, this)) {
        // What the card plays of the cue comes from these records too.
        MarkCueForUpload(n);
        // At most one cue starts by itself: the one the user just gave the mark.
        m_workspace->SettleAutoStart(n, show::TWorkspace::AutoStartClaim::Take);
        InvalidateThumbnail(0);
    }
    DG->update();
    SetCurrentCue(-1);
    RefreshUploadCaption();
}

void TMainForm::Batch1Click() {
    TBatchForm form(this);
    ui::Dialogs().ExecForm(form);
}

void TMainForm::mnDeleteClick() {
    core::WriteLog("Delete cell", LogCommand);
    CancelLink();
    show::StopPlayback();
    mnBlackoutClick(false);
    const int n = GetCurrentCue();
    // Output is stopped and the link cancelled before asking, so a No still leaves them stopped.
    if (!Confirm(u"Are you sure you want to delete the current cue?"))
        return;
    m_workspace->ClearCue(n);
    InvalidateThumbnail(n);
    SetCurrentCue(-1);
    DG->update();
    RefreshUploadCaption();
}

// Callers must have checked that the current cue has a list; the header is assigned after cloning,
// and the new clip replaces and frees any earlier one.
void TMainForm::CopyToClipboard(bool markChanged) {
    core::TBoxList* list = CueList(GetCurrentCue());
    std::unique_ptr<core::TBoxList> clip = list->CloneList();
    clip->CueHeader = list->CueHeader;
    // Copy passes true and cut passes false; paste marks the clip changed in either case.
    if (markChanged)
        show::TCueProps(*clip).SetChanged(true);
    CueClipboard = std::move(clip);
}

void TMainForm::mnCopyClick() {
    core::WriteLog("Copy cue", LogCommand);
    const core::TBoxList* list = CueList(GetCurrentCue());
    if (!list || list->Count() == 0)
        return;
    CancelLink();
    mnBlackoutClick(false);
    {
        const TBusyCursor hourglass;
        CopyToClipboard(true);
    }
    SetCurrentCue(-1);
    DG->update();
}

void TMainForm::mnCutClick() {
    core::WriteLog("Cut cue", LogCommand);
    const int n = GetCurrentCue();
    const core::TBoxList* list = CueList(n);
    if (!list || list->Count() == 0)
        return;
    CancelLink();
    mnBlackoutClick(false);
    // A cut asks for no confirmation, unlike delete: the cue is cleared as soon as its clone is in
    // the clipboard.
    CopyToClipboard(false);
    m_workspace->ClearCue(n);
    InvalidateThumbnail(n);
    SetCurrentCue(-1);
    DG->update();
}

void TMainForm::mnPasteClick() {
    core::WriteLog("Paste cue", LogCommand);
    // An empty clipboard makes paste a no-op; the clipboard is kept, so the same cue can be pasted
    // into several cells.
    if (!CueClipboard)
        return;
    show::StopPlayback();
    show::TCueProps(*CueClipboard).SetChanged(true);
    // Each paste clones the clipboard, so every pasted cell gets its own frame list, not one
    // shared with the clipboard.
    std::unique_ptr<core::TBoxList> copy = CueClipboard->CloneList();
    copy->CueHeader = CueClipboard->CueHeader;
    const int n = GetCurrentCue();
    // The copy goes in at the current cue with no prompt, even when that cell already holds a cue.
    m_workspace->SetItem(n, std::move(copy));
    // A copy of the cue that starts by itself gives the mark up to it; a cut cue, pasted, keeps it.
    m_workspace->SettleAutoStart(n, show::TWorkspace::AutoStartClaim::Yield);
    m_workspace->SetModified(true);
    InvalidateThumbnail(n);
    SetCurrentCue(-1);
    DG->update();
}

// ---------------------------------------------------------------------------------------------------------
// Dragging cues in the grid: the grid's own mouse state machine.

bool TMainForm::DragMove(QPoint at, Qt::KeyboardModifiers modifiers) {
    // A drag starts only once the pointer has moved more than DragGate pixels from the press point
    // on either axis; e.g. a move of exactly DragGate in x and y starts nothing, one pixel more in
    // either does.
    if (!m_dragging) {
        // A source of 0, a held busy guard or no left button pressed means no drag.
        if (m_busyGuard || !m_leftDown || m_dragSource == 0)
            return false;
        if (std::abs(at.x() - m_downPoint.x()) <= DragGate && std::abs(at.y() - m_downPoint.y()) <= DragGate)
            return false;
        const core::TBoxList* source = CueList(m_dragSource);
        if (!source || source->Count() == 0 || m_mode == ModeBusy || m_mode == ModeUpdate)
            return false;
        // Output stops as the drag starts: a blackout byte to the card when online in play mode,
        // otherwise preview playback ends.
        if (Online() && m_mode == ModePlay)
            m_qv->SendByte(show::CmdBlackout);
        else if (m_mode == ModePreview)
            show::StopPlayback();
        m_dragging = true;
    }
    // Read on every move, so pressing or releasing Shift or Ctrl mid-drag switches between copy
    // and move.
    m_dragCopy = (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
    // Over a page tab, that page shows.
    const QPoint onTabs = tabPages->mapFromGlobal(DG->mapToGlobal(at));
    const int tab = tabPages->rect().contains(onTabs) ? tabPages->tabAt(onTabs) : -1;
    if (tab >= 0 && tab != tabPages->currentIndex())
        tabPages->setCurrentIndex(tab);
    DG->setCursor(m_dragCopy ? Qt::DragCopyCursor : Qt::DragMoveCursor);
    // True tells the grid's mouse handling that the drag owns this event.
    return true;
}

void TMainForm::DragDrop(QPoint at) {
    // Drag state and cursor are reset before any early return, so a drop outside the cells or on
    // the source cell just ends the drag.
    m_dragging = false;
    DG->unsetCursor();
    int column = 0, row = 0;
    if (!CellAt(at, column, row))
        return;
    const int target = CellToCue(column, row);
    const int source = m_dragSource;
    if (target == source)
        return;
    const core::TBoxList* held = CueList(target);
    const bool occupied = held != nullptr && held->Count() > 0;
    // For a filled target the question is about deleting it, and a Yes goes on with the same copy
    // or move onto that cell.
    const std::u16string question =
        occupied ? u"Destination cue cell is not empty.\r\nThe Copy or Move operation requires an empty destination "
                   u"cue.\r\n\r\nDo you want to delete destination cue?"
        : m_dragCopy ? u"Are you sure you want to Copy the current Cue into this cell?"
                     : u"Are you sure you want to Move the current cue into this cell?";
    if (!Confirm(question))
        return;
    mnBlackoutClick(false);
    if (m_dragCopy) {
        m_workspace->CopyCue(source, target);
    } else {
        m_workspace->MoveCue(source, target);
        // After a move the source cell's thumbnail is redrawn as well as the target's.
        InvalidateThumbnail(source);
    }
    if (core::TBoxList* moved = CueList(target))
        show::TCueProps(*moved).SetChanged(true);
    // A copy of the cue that starts by itself gives the mark up to it; a moved cue keeps it.
    m_workspace->SettleAutoStart(target, show::TWorkspace::AutoStartClaim::Yield);
    m_workspace->SetModified(true);
    InvalidateThumbnail(target);
    // The target cell becomes the selected one, so the grid follows the cue to where it was
    // dropped.
    SelectCell(column, row);
    RefreshUploadCaption();
    SetCurrentCue(-1);
    DG->update();
}

// ---------------------------------------------------------------------------------------------------------
// Files dropped from the desktop

void TMainForm::DropFiles(const QStringList& files, QPoint at) {
    // Nothing happens when the drop brought no local files.
    if (files.isEmpty())
        return;
    // Only the first file counts; its name stays as the desktop gave it.
    const std::string name = files.front().toStdString();
    int column = 0, row = 0;
    // The point is in grid coordinates; a point on no cell is refused with a warning and nothing
    // is loaded.
    if (!CellAt(at, column, row)) {
        core::WideMessageBox(this, u"File dropped out of Cue rectangle. \r\n\r\nPlease drop the file correctly into the cell.",
                             u"Cue is not selected correctly", os::MB_OK | os::MB_ICONWARNING);
        return;
    }
    if (!os::FileExists(name)) {
        core::WideMessageBox(this, u"File not found: " + W(name), u"File not found", os::MB_OK | os::MB_ICONWARNING);
        return;
    }
    // A drop takes frame files of the ILDA, LPC and KRA types; plotter files come in through "Import file into
    // cue..." only.
    const QString extension = QString::fromStdString(os::ExtractFileExt(name)).toUpper();
    if (extension != QStringLiteral(".ILD") && extension != QStringLiteral(".LPC") &&
        extension != QStringLiteral(".KRA")) {
        core::WideMessageBox(this, u"File of " + extension.toStdU16String() + u" type can not be loaded",
                             u"File can not be loaded", os::MB_OK | os::MB_ICONWARNING);
        return;
    }
    // The target cell is selected before loading, and playback stops so the cue is not replaced
    // while it plays.
    SelectCell(column, row);
    show::StopPlayback();
    {
        const TBusyCursor hourglass;
        ImportCue(CellToCue(column, row), name);
    }
    SetCurrentCue(-1);
    DG->update();
}

} // namespace app
