// The main window's "Edit cue" command: the frame editor opens modally on the selected cue, and an edit the
// user accepts goes back into the workspace, marked for upload.

#include "app/MainRT.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "app/CuePropFormRT.h"
#include "app/LiveOutputRT.h"
#include "app/PlaybackFormRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "editors/D3FormRT.h"
#include "show/CueNumbers.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/WorkRT.h"

namespace app {

namespace {

constexpr int32_t LogCall = 0x5001;
constexpr int32_t LogEditor = 0x8040;
constexpr int32_t LogEnd = 0x818181;

// The window a dialog opened from inside the editor belongs to: the editor while it is up.
QWidget* DialogOwner(QWidget* fallback) {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return fallback;
}

// Holds the grid disabled and the log's phase mark on "editing" while the editor is open; both come back
// on every way out.
class TEditingPhase {
public:
    explicit TEditingPhase(QWidget* grid) : m_grid(grid) {
        core::SetLogActivityMark('d');
        m_grid->setEnabled(false);
    }
    ~TEditingPhase() {
        m_grid->setEnabled(true);
        core::SetLogActivityMark(' ');
    }
    TEditingPhase(const TEditingPhase&) = delete;
    TEditingPhase& operator=(const TEditingPhase&) = delete;

private:
    QWidget* m_grid;
};

} // namespace

void TMainForm::BuildEditCommands() {
    mnEditCell = AddCommand(nullptr, QStringLiteral("Edit cue..."), "mnEditCell", [this] { mnEditCellClick(); });
    mnEditCellPopup = AddCommand(nullptr, QStringLiteral("Edit..."), "mnEditCellPopup", [this] { mnEditCellClick(); });
    if (auto* cueMenu = findChild<QMenu*>(QStringLiteral("mnCue")))
        cueMenu->insertAction(mnCueProperties, mnEditCell);
    pmGridPopup->insertAction(mnPropertiesPopup, mnEditCellPopup);
}

void TMainForm::mnEditCellClick() {
    const int n = GetCurrentCue();
    core::TBoxList* cue = CueList(n);
    core::WriteLog("", LogCall);
    core::WriteLog("mnEditCellClick(), CueIndex: " + std::to_string(n) + " --- " + (cue ? cue->Name : std::string()),
                   LogCall);
    if (n < 1 || n > show::CueCount || !m_workspace || !m_scannerConfig)
        return;
    {
        TEditingPhase phase(DG);
        if (PreviewForm)
            PreviewForm->close();
        CancelLink();
        if (Online() && m_mode == ModePlay)
            m_qv->Blackout();
        if (m_mode == ModePreview)
            show::StopPlayback();
        bbResetLiveControlsClick(false);

        std::unique_ptr<core::TBoxList> temporary;
        core::TBoxList* list = cue;
        if (cue) {
            core::WriteLog("Cell exists - editing", LogEditor);
        } else {
            core::WriteLog("Cell empty, create temporary boxlist", LogEditor);
            temporary = std::make_unique<core::TBoxList>();
            // A new cue takes the settings a new cue shows in its properties dialog, as an imported one does:
            // a record of zeros would scale every frame to nothing on output.
            show::TCueProps props(*temporary);
            props.SetSizeX(100);
            props.SetSizeY(100);
            props.SetBlankingShift(4);
            list = temporary.get();
        }

        editors::TEditorLink link;
        link.Scanner = m_scannerConfig.get();
        link.Board = m_qv.get();
        link.ShowPlaybackForm = [this](core::TBoxList& animation) {
            ShowPlaybackForm(animation, m_qv.get(), *m_scannerConfig, DialogOwner(this));
        };
        // Whether the user left the cue's auto-start mark set in its properties, opened from the editor: the
        // cue then takes the mark from every other cue, as through the main window's properties command.
        bool autoStartChosen = false;
        link.EditCueProperties = [this, &autoStartChosen](core::TBoxList& animation) {
            const bool changed = EditCueProperties(
                TCuePropContext{TLiveOutputContext{*m_scannerConfig, m_qv.get(), &animation}, -1, m_systemArea.get()},
                DialogOwner(this));
            if (changed)
                autoStartChosen = show::TCuePropsView(animation).AutoStart();
            return changed;
        };
        link.AddOutputListener = [this](QObject* owner, std::function<void(bool)> listener) {
            AddOutputListener(owner, std::move(listener));
        };
        link.RemoveOutputListener = [this](QObject* owner) { RemoveOutputListener(owner); };
        if (editors::DoEditBoxes(*list, n, link, this)) {
            core::WriteLog("Editing accepted", LogEditor);
            if (temporary)
                m_workspace->SetItem(n, std::move(temporary));
            MarkCueForUpload(n);
            // Records the editor brought in (a frame-list file opened there) give the mark up to another cue.
            m_workspace->SettleAutoStart(n, autoStartChosen ? show::TWorkspace::AutoStartClaim::Take
                                                            : show::TWorkspace::AutoStartClaim::Yield);
            m_workspace->SetModified(true);
            InvalidateThumbnail(n);
        }
    }
    core::WriteLog("DG.Repaint;", LogEditor);
    DG->update();
    core::WriteLog("FromCell;", LogEditor);
    SetCurrentCue(-1);
    RefreshUploadCaptions(m_mode == ModeEdit);
    core::WriteLog("mnEditCellClick()", LogEnd);
}

} // namespace app
