#pragma once

// The main window: its layout, its start-up and shutdown, the modes that say what the board is doing, the
// binding of a board and the hand-shake with it, the board's status bytes, device arrival and removal, the
// private window messages, and the application's exception and idle handlers.

#include <QColor>
#include <QEvent>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/PreviewDrawRT.h"
#include "platform/ui/ColorRT.h"

class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QTabBar;
class QTabWidget;
class QSpacerItem;
class QVBoxLayout;
class QTimer;
class QImage;
class QMouseEvent;
class QKeyEvent;
class QPainter;
class QPushButton;

namespace os {
class TIniFile;
}

namespace ui {
class TCoolTrayIcon;
}

namespace widgets {
class TGlyphStorage;
class TLightBtn;

class TFHSlider;
class TFieldXY;
class TKnobL;
class TLightToolbar;
class TMaxBox;
class TMaxSubBox;
} // namespace widgets

namespace core {
class TBoxList;
}

namespace show {
class TBtSequencer;
class TBtSequenceList;
class TComponentUSB;
class TQuoravelComm;
class TQuoravelCommCollection;
class TScannerConfig;
class TSystemArea;
class TUploadedCues;
class TUsbDevice;
class TWorkspace;
} // namespace show

namespace app {

class TBtPanelForm;
class TBtSeqBox;

// The modes of the main window.
enum TMode : uint8_t {
    ModeOffline = 0,
    ModeEdit = 1,
    ModePlay = 2,
    ModeBusy = 3,
    ModeUpdate = 4,
    ModePreview = 5,
};
// "OFFLINE", "EDIT", ... as the log names them; "Unknown" for another value.
const char* ModeLogName(int mode);
// The mode panel's caption and colour.
const char* ModeCaption(int mode);
ui::TColor ModeColor(int mode);

// The private window messages, posted to the main window as events.
enum class TPrivateMessage { HotPlug = 206, ReleaseBoard = 210, EnableUsb = 211 };
class TPrivateMessageEvent final : public QEvent {
public:
    static QEvent::Type EventType();
    explicit TPrivateMessageEvent(TPrivateMessage message) : QEvent(EventType()), Message(message) {}
    const TPrivateMessage Message;
};

class TMainForm final : public QMainWindow {
public:
    // The window class name the single-instance rule looks for.
    static constexpr char WindowClassName[] = "ZudoraVelkaronProgWindow100";
    static constexpr int DesignWidth = 960;
    static constexpr int DesignHeight = 660;
    static constexpr int SystemTimerMs = 50;
    static constexpr int DefaultDragGate = 16;
    // How long the status strip shows the board's serial after the hand-shake.
    static constexpr int SerialStatusSeconds = 5;

    // Runs FormCreate: every step's failure goes to the exception handler and start-up goes on.
    TMainForm();
    // FormDestroy.
    ~TMainForm() override;

    // --- Window events.
    void FormCreate();
    void FormShow();
    void FormActivate();
    bool FormCloseQuery();
    // Begins the termination and runs its steps; a second call returns at once.
    void DoTermination();
    // Begins the termination when it has not begun, then runs each of its steps not yet done, in their order
    // (problem report, settings, the board's last bytes, the board's connection freed). A step counts as done
    // from its start, so an end that comes from inside a step's own event loop (the problem report's box)
    // does not run that step again but finishes the rest: the board's handle is closed in any case.
    void FinishTermination();
    void FormDestroy();
    void LoadConfig();
    void SaveConfig();
    std::string FindDefaultWorkspace(const std::string& extension) const;
    void ShowStatusMessage(const std::u16string& text, int icon, int seconds, ui::TColor background,
                           ui::TColor textColor);
    void SetStatusText(const std::u16string& text, ui::TColor textColor, int durationCode);
    void mnExitClick();
    void UpdateCaption();
    void CheckWorkspaceLoadResult(int result, const std::string& name);
    // The save command: true when the workspace was saved.
    bool mnSaveWorkSpaceClick();

    // --- Modes and the board.
    void SetMode(int mode);
    int Mode() const { return m_mode; }
    void ConnectBoard(bool atStart);
    void mnInitialStartClick();
    void OnUsbDeviceArrival(bool manual);
    void OnUsbDeviceRemoval();
    void OnBoardStatus(uint8_t status);
    void OnBoardStatusCallback(show::TUsbDevice& sender, uint8_t status);
    void OnCueHeaderEcho(show::TUsbDevice& sender, uint16_t cue);
    void mnConnectClick();
    void mnDisconnectClick();
    void WMHotPlug();
    void WMReleaseBoard();
    void WMEnableUsb();
    // The power-management message of the desktop: the computer is about to sleep.
    void AppEventsSuspend();
    void AppEventsIdle();
    // The application's exception handler: every exception that leaves an event handler comes here.
    void AppEventsException(const std::string& message);
    void lbExceptionClick();
    void EnableEditorsOutput();
    void DisableEditorsOutput();
    void ShowLiveControlBoxes(bool all);
    // The system timer's work of this window: expired status texts and the deferred hand-shake.
    void tmSysTimer();
    // Reads the card's system area after the hand-shake; false when the board went offline meanwhile.
    bool ReadSystemArea();

    // A window that can show laser output registers here, while it is open, to hear when output becomes
    // available or not; it takes itself off the list when it closes.
    void AddOutputListener(QObject* owner, std::function<void(bool available)> listener);
    void RemoveOutputListener(QObject* owner);
    bool HasOutputListener(const QObject* owner) const;
    size_t OutputListenerCount() const { return m_outputListeners.size(); }

    // --- Debug commands.
    void mnIgnoreConnectErrorsClick();
    void mnStartPingClick();
    void mnShowAllLiveControlTabsClick();
    void mnLiveControlsToQVClick();
    void mnShowEbtPanelClick();
    void mnStopSystemTimerClick();
    void mnSimulEraseErrorClick();
    void mnUploadColorClick();
    void mnDownloadColorClick();
    void mnLogPanelClick();
    // A line of the log panel.
    void AppendLogLine(const QString& text, int32_t level);

    // --- State.
    bool Online() const;
    // Offline: tells that the named function is disabled in OFFLINE mode and answers true.
    bool RefusedOffline(const char* function);
    show::TQuoravelComm* QV() const { return m_qv.get(); }
    show::TComponentUSB* USB() const { return m_usb.get(); }
    show::TWorkspace* Workspace() const { return m_workspace.get(); }
    show::TSystemArea* SystemArea() const { return m_systemArea.get(); }
    show::TScannerConfig* ScannerConfig() const { return m_scannerConfig.get(); }
    show::TBtSequenceList* BtList() const;
    show::TBtSequenceList* BtxList() const;
    uint16_t BoardIndex() const { return m_boardIndex; }
    const std::string& RecentBoard() const { return m_recentBoard; }
    bool Terminating() const { return m_terminating; }
    // The program ends without asking anything more (a second end signal): the termination that follows
    // shows no question, and a question open now no longer decides anything.
    void EndWithoutQuestions();
    // The program is ending (a close under way that waits for, or first closes, what is open over the window;
    // the termination; the end without questions): a command that goes on after its own window closed does
    // nothing more then.
    bool CloseUnderWay() const { return m_closeWanted || m_terminating || m_withoutQuestions; }
    int PlayingCue() const { return m_playingCue; }
    int CurrentPage() const;
    bool HandshakeRequested() const { return m_handshakeRequested; }
    // How often the hand-shake has run to an end (any end), and whether it runs now.
    int InitialStartCount() const { return m_initialStartCount; }
    bool InInitialStart() const { return m_inInitialStart; }
    bool IdleStopRequested() const { return m_idleStopRequested; }
    int ExceptionCount() const { return m_exceptionCount; }
    uint32_t OutOfDataCount() const { return m_outOfDataCount; }
    int BeatCount() const { return m_beatCount; }
    bool UpdateOffered() const { return m_updateOffered; }
    bool UpdateDone() const { return m_updateDone; }
    bool BtPanelDouble() const { return m_btPanelDouble; }
    ui::TColor UploadColor = ui::RGB(255, 255, 192);
    ui::TColor DownloadColor = ui::RGB(192, 255, 192);
    // The drag threshold for cue drag and drop.
    int DragGate = DefaultDragGate;
    // The timed status text shown now.
    const std::u16string& StatusMessage() const { return m_statusText; }
    // What the status strip shows: the timed text while it lasts, else the bound board's name while the board
    // is online.
    std::u16string StatusStripText() const;
    int StatusIcon() const { return m_statusIcon; }
    // The workspace file the start-up loaded, or empty.
    const std::string& StartWorkspace() const { return m_startWorkspace; }
    // The preview window while it is open (it registers itself here).
    QPointer<QWidget> PreviewForm;

    // --- Components, named as the form resource names them.
    widgets::TLightToolbar* tbMain = nullptr;
    QTabBar* tabPages = nullptr;
    QWidget* pnMain = nullptr;
    QWidget* DG = nullptr;
    QTabWidget* pcSide = nullptr;
    QWidget* tsLiveControls = nullptr;
    QWidget* tsInformation = nullptr;
    QWidget* pbInfo = nullptr;
    widgets::TMaxBox* mbLive = nullptr;
    widgets::TMaxSubBox* gbSoundTrig = nullptr;
    widgets::TMaxSubBox* gbZoom = nullptr;
    widgets::TMaxSubBox* gbPosition = nullptr;
    widgets::TMaxSubBox* gbColor = nullptr;
    widgets::TMaxSubBox* gbPlayback = nullptr;
    widgets::TMaxSubBox* gbBtEffects = nullptr;
    widgets::TMaxSubBox* gbBtSequencer = nullptr;
    QWidget* pbBeat = nullptr;
    QWidget* imLogo = nullptr;
    QLabel* pnMode = nullptr;
    QWidget* pbStatusMsg = nullptr;
    QFrame* pnException = nullptr;
    QLabel* lbException = nullptr;
    QListWidget* lbLog = nullptr;
    QTimer* tmSys = nullptr;
    ui::TCoolTrayIcon* CoolTrayIcon = nullptr;
    // The text of the last tray balloon (also when the desktop has no tray to show it).
    std::u16string LastBalloon;

    QMenu* mnFile = nullptr;
    QMenu* mnCard = nullptr;
    QMenu* mnPlayMenu = nullptr;
    QMenu* mnView = nullptr;
    QMenu* mnLaser = nullptr;
    QMenu* mnHelp = nullptr;
    QMenu* mnDebugMenu = nullptr;
    QAction* mnExit = nullptr;
    QAction* mnConnect = nullptr;
    QAction* mnDisconnect = nullptr;
    QAction* mnUpload = nullptr;
    QAction* mnUploadCurrentCue = nullptr;
    QAction* mnMarkAllAsNotUploaded = nullptr;
    QAction* mnFormatCard = nullptr;
    QAction* mnFormatSystemArea = nullptr;
    QAction* mnReadSystemArea = nullptr;
    QAction* mnPlay = nullptr;
    QAction* mnStop = nullptr;
    QAction* mnPause = nullptr;
    QAction* mnStep = nullptr;
    QAction* mnBlackout = nullptr;
    QAction* mnDisplayGC = nullptr;
    QAction* mnPreviewLaserOutput1 = nullptr;
    QAction* mnIgnoreConnectErrors = nullptr;
    QAction* mnInitialStart = nullptr;
    QAction* mnStartPing = nullptr;
    QAction* mnShowAllLiveControlTabs = nullptr;
    QAction* mnLiveControlsToQV = nullptr;
    QAction* mnShowEbtPanel = nullptr;
    QAction* mnStopSystemTimer = nullptr;
    QAction* mnSimulEraseError = nullptr;
    QAction* mnUploadColor = nullptr;
    QAction* mnDownloadColor = nullptr;
    QAction* mnQvsToPas = nullptr;
    QAction* mnLogPanel = nullptr;

    // The live-control user-change handlers, in the order "Live Controls to QV" runs them; the live
    // controls put theirs here when they are built.
    std::vector<std::function<void()>> LiveControlUserHandlers;
    // The firmware update and the card format, installed by the windows that carry them out; the hand-shake
    // runs them when the user asks for them.
    std::function<void()> UpdateFirmwareCommand;
    std::function<void()> FormatCardCommand;
    // A sound-trigger beat arrived from the board.
    std::function<void()> OnBeat;
    // --- The cue grid and play control.
    static constexpr int GridColumns = 8;
    static constexpr int GridRows = 6;
    static constexpr int HoverTimerMs = 50;
    // The cue of a cell of the current page; CueToCell gives the cell of a cue on its own page.
    int CellToCue(int column, int row) const;
    static void CueToCell(int cue, int& column, int& row);
    static void CueToPageCell(int cue, int& page, int& cell);
    void PlayCue(int n, bool play);
    void SetCurrentCue(int n);
    int GetCurrentCue() const;
    // Selects a cell of the current page without playing it.
    void SelectCell(int column, int row);
    int SelectedColumn() const { return m_selColumn; }
    int SelectedRow() const { return m_selRow; }
    // Draws cue n at frame into the cell bitmap (CellBitmap) and returns it.
    const QImage& DrawCueCell(int n, int frame, bool selected);
    const QImage& CellBitmap() const;
    void InvalidateCueCell(int n);
    // Forgets the cached thumbnail of cue n (0: of every cue).
    void InvalidateThumbnail(int n);
    // The grid's cell rectangle of a cell (column, row), in grid coordinates.
    QRect CellRect(int column, int row) const;
    int CellSize() const { return m_cellEdge; }
    bool CellAt(QPoint at, int& column, int& row) const;
    void pnMainResize();
    void DGPaint(QPainter& painter, const QRect& dirty);
    void DGMouseDown(QMouseEvent* event);
    void DGMouseUp(QMouseEvent* event);
    void DGMouseMove(QMouseEvent* event);
    void DGKeyDown(QKeyEvent* event);
    void tabPagesChange();
    void tmCellTimer();
    void mnPlayClick();
    void mnStopClick();
    void mnPauseClick();
    void mnStepClick();
    void mnBlackoutClick(bool fromControl);
    void mnPreviewLaserOutput1Click();
    void mnSetLinkClick();
    void mnRemoveLinkClick();
    void mnRemoveAllLinksClick();
    void mnDisplayGCClick();
    void CancelLink();
    void OnPlaybackStarted();
    void OnPlaybackExited();
    int LinkSource() const { return m_linkSource; }
    int HoverCue() const { return m_hoverCue; }
    int HoverFrame() const { return m_hoverFrame; }
    QTimer* tmCell = nullptr;
    QAction* mnSetLink = nullptr;
    QAction* mnRemoveLink = nullptr;
    QAction* mnRemoveAllLinks = nullptr;
    QAction* mnCopyCue = nullptr;
    QAction* mnCutCue = nullptr;
    QAction* mnPasteCue = nullptr;
    QAction* mnDeleteCue = nullptr;
    QAction* mnCueProperties = nullptr;
    // --- Workspace and cue commands.
    void mnNewWorkSpaceClick();
    void mnOpenWorkSpaceClick();
    // The save question of New and Open: false when the command must end.
    bool SavePrompt();
    // Loads a frame file into cue n through the workspace, which tells the user what the file gave; a file
    // that gives nothing to show leaves the cue as it was. True when the cue was replaced.
    bool ImportCue(int n, const std::string& fileName);
    void mnOpenFrameFileClick();
    void mnDeleteClick();
    // Saves the selected cue as a frame-list file.
    void mnSaveAsClick();
    void mnPropertiesClick();
    // Debug: the batch conversion dialog.
    void Batch1Click();
    QAction* mnSaveCueAs = nullptr;
    QAction* mnBatch = nullptr;
    void mnCopyClick();
    void mnCutClick();
    void mnPasteClick();
    // The grid's cue drag: a move of the held mouse (true while a drag runs) and the release.
    bool DragMove(QPoint at, Qt::KeyboardModifiers modifiers);
    void DragDrop(QPoint at);
    bool Dragging() const { return m_dragging; }
    // Files dropped from the desktop at a point of the grid.
    void DropFiles(const QStringList& files, QPoint at);
    QAction* mnNewWorkSpace = nullptr;
    QAction* mnOpenWorkSpace = nullptr;
    QAction* mnSaveWorkSpace = nullptr;
    QAction* mnSaveWorkspaceAs = nullptr;
    QAction* mnOpenFrameFile = nullptr;
    QMenu* pmGridPopup = nullptr;
    // The cue clipboard.
    std::unique_ptr<core::TBoxList> CueClipboard;

    // Ends the program as closing the window does (close query and termination), once the running command
    // has returned.
    void TerminateApplication();

    // --- Editing a cue in the frame editor.
    // Opens the editor on the selected cue (an empty cell gets a new list) and takes an accepted edit into
    // the workspace.
    void mnEditCellClick();
    QAction* mnEditCell = nullptr;      // "Edit cue..." of the Cue menu
    QAction* mnEditCellPopup = nullptr; // "Edit..." of the grid's menu
    void BuildEditCommands();

    // --- Firmware updates, information page and settings commands.
    void UpdateFirmware();
    void ___mnUpdateFirmwareClick();
    void mnUpdateCenterClick();
    void mnDebugUpdateUIClick();
    void mnDebugUpdateBTClick();
    void UpdateMainDMX1Click();
    // The progress of the module updates; true asks the update to go on.
    bool OnUiUpdateProgress(int done, int total);
    bool OnBtUpdateProgress(int done, int total);
    void OnUpdateStatusCallback(int done, int total, const std::string& text);
    // Hidden items kept from older menus; they do nothing.
    void __mnUpdateBtModuleFirmwareClick();
    void __mnUpdateUiModuleFirmwareClick();
    void RefreshBoardInfo(bool show);
    void PaintBoardInfo(bool show);
    // Reads again what the information page shows, after a job changed the card; a greyed page stays so.
    void RefreshInformationPage();
    // The information page's lines ("label: value", or the label alone); an empty line is a separator.
    const QStringList& BoardInfoLines() const { return m_boardInfoLines; }
    // The width a line of the information page has, and the font it is written in to fit it.
    int InfoLineWidth() const;
    QFont InfoLineFont(const QString& line) const;
    bool BoardInfoGreyed() const { return m_infoGreyed; }
    void nmScannerSettingsClick();
    void mnGeometricCorrectionClick();
    void debugLoopbackTestClick();
    void mnAboutClick();
    QAction* nmScannerSettings = nullptr;
    QAction* mnGeometricCorrection = nullptr;
    QAction* mnUpdateCenter = nullptr;
    QAction* ___mnUpdateFirmware = nullptr;
    QAction* __mnUpdateBtModuleFirmware = nullptr;
    QAction* __mnUpdateUiModuleFirmware = nullptr;
    QAction* mnDebugUpdateUI = nullptr;
    QAction* mnDebugUpdateBT = nullptr;
    QAction* UpdateMainDMX1 = nullptr;
    QAction* debugLoopbackTest = nullptr;
    QAction* mnAbout = nullptr;

    // --- The tool bar.
    // A button on the tool bar that runs the command of item and is enabled exactly when item is.
    widgets::TLightBtn* AddToolButton(QAction* item, int glyph, const QString& hint, const char* name);
    widgets::TLightBtn* sbNewWorkspace = nullptr;
    widgets::TLightBtn* sbOpenWorkspace = nullptr;
    widgets::TLightBtn* sbSave = nullptr;
    widgets::TLightBtn* sbImportFile = nullptr;
    widgets::TLightBtn* sbEditCue = nullptr;
    widgets::TLightBtn* sbCueProperties = nullptr;
    widgets::TLightBtn* sbDeleteCue = nullptr;
    widgets::TLightBtn* sbSetLink = nullptr;
    widgets::TLightBtn* sbPlay = nullptr;
    widgets::TLightBtn* sbStop = nullptr;
    widgets::TLightBtn* sbPause = nullptr;
    widgets::TLightBtn* sbStep = nullptr;
    widgets::TLightBtn* sbBlackout = nullptr;
    widgets::TLightBtn* sbUpload = nullptr;

    // --- Live controls, system timer, sound trigger and the BT boxes.
    enum class TTriggerMode { Disabled, CurrentPage, AllPages };
    static constexpr int DefaultDeadTime = 64;
    widgets::TFHSlider* seZoom = nullptr;
    widgets::TFHSlider* seFade = nullptr;
    widgets::TFHSlider* seColor = nullptr;
    widgets::TFHSlider* seVisPoints = nullptr;
    widgets::TFHSlider* seAniSpeed = nullptr;
    widgets::TFHSlider* seScanRate = nullptr;
    widgets::TFHSlider* seDeadTime = nullptr;
    widgets::TFieldXY* ffPos = nullptr;
    widgets::TKnobL* seRX = nullptr;
    widgets::TKnobL* seRY = nullptr;
    widgets::TKnobL* seRZ = nullptr;
    widgets::TLightBtn* sbZoomDown = nullptr;
    widgets::TLightBtn* sbZoomUp = nullptr;
    widgets::TLightBtn* sbFadeDown = nullptr;
    widgets::TLightBtn* sbFadeUp = nullptr;
    widgets::TLightBtn* sbColorDown = nullptr;
    widgets::TLightBtn* sbColorUp = nullptr;
    widgets::TLightBtn* sbVisPointsDown = nullptr;
    widgets::TLightBtn* sbVisPointsUp = nullptr;
    widgets::TLightBtn* sbAniSpeedDown = nullptr;
    widgets::TLightBtn* sbAniSpeedUp = nullptr;
    widgets::TLightBtn* sbScanRateDown = nullptr;
    widgets::TLightBtn* sbScanRateUp = nullptr;
    QPushButton* bbResetLiveControls = nullptr;
    widgets::TLightBtn* sbResetPosition = nullptr;
    widgets::TLightBtn* sbResetROTO = nullptr;
    widgets::TLightBtn* sbTrigDisabled = nullptr;
    widgets::TLightBtn* sbTrigPage = nullptr;
    widgets::TLightBtn* sbTrigAll = nullptr;
    widgets::TLightBtn* sbSoundTrig = nullptr;
    QWidget* pbStat = nullptr;
    TBtPanelForm* BtPanel = nullptr;
    TBtSeqBox* BtSeqBox = nullptr;
    // Shown over the BT effects panel while the sequencer plays.
    QWidget* pnBtPlayInfo = nullptr;
    show::TBtSequencer& BtSequencer() const { return *m_btSequencer; }
    void seZoomUserClick(bool fromControl);
    void seFadeUserClick(bool fromControl);
    void seColorUserClick(bool fromControl);
    void seVisPointsUserClick(bool fromControl);
    void seAniSpeedUserClick(bool fromControl);
    void seScanRateUserClick(bool fromControl);
    void ffPosChange();
    void seRXChange();
    void seRYChange();
    void seRZChange();
    void seDeadTimeUserClick();
    // A ± button: the slider moves by step on every system-timer tick until it reaches its end.
    void LiveStepClick(widgets::TFHSlider* slider, int step);
    int32_t LiveDirection(const widgets::TFHSlider* slider) const;
    // Right-button reset of a live control, given the control or its caption label.
    void ResetLiveControl(QWidget* control);
    void bbResetLiveControlsClick(bool fromControl);
    void sbResetPositionClick();
    void sbResetROTOClick();
    // The text a slider's knob shows.
    QString LiveKnobCaption(const widgets::TFHSlider* slider) const;
    void sbTrigDisabledClick();
    TTriggerMode TriggerMode() const;
    void TriggerBeat(bool withDeadTime);
    void PlayRandomCue();
    // "Sound Beat Simulation".
    void sbSoundTrigClick();
    bool TriggerPending() const { return m_triggerPending; }
    uint32_t LastBeatMs() const { return m_lastBeatMs; }
    // The activity lights from left to right: read, waiting for a reply, write, status, direct feed, PC
    // playback, beat.
    static constexpr int ActivityLightCount = 7;
    const std::array<bool, ActivityLightCount>& ActivityLights() const { return m_lights; }
    // How many system-timer ticks have run, and how many of them did their full work.
    int SysTicks() const { return m_sysTicks; }
    int FullSysTicks() const { return m_fullSysTicks; }
    // Sends a BT step: to the board in EDIT and PLAY, to PC playback in PREVIEW, split by the panel layout.
    void SendBTState(const std::array<uint8_t, 9>& step);
    // The live controls as the preview window draws with them.
    TPreviewLiveValues PreviewLiveValues() const;

    // --- Card jobs.
    void mnUploadClick();
    void mnUploadCurrentCueClick();
    // Writes the links of the changed cues on the card; also the last step of an upload.
    void mnUploadLinkingClick();
    void mnMarkUploadClick();
    void mnMarkAllAsNotUploadedClick();
    void mnFormatCardClick();
    // The full format; from the menu it asks first, from code (the hand-shake's offer) it does not.
    void FormatCard(bool fromMenu);
    void mnFormatSystemAreaClick();
    void VerifyCardBlocks();
    void mnReadSystemAreaClick();
    void mnWriteSystemAreaClick();
    void mnEraseSystemAreaClick();
    void mnBrowseCardClick();
    void mnViewBlockAllocationTableClick();
    void UpdateUploadCaption(bool enable);
    // Gives cue n a new modification stamp, so that the next upload writes it to the card again.
    void MarkCueForUpload(int n);
    // What the uploads of this session kept of each cue they wrote (for its link).
    show::TUploadedCues& UploadedCues() { return *m_uploadedCues; }
    QAction* mnUploadLinking = nullptr;
    QAction* mnMarkUpload = nullptr;
    QAction* mnWriteSystemArea = nullptr;
    QAction* mnEraseSystemArea = nullptr;
    QAction* mnBrowseCard = nullptr;
    QAction* mnViewBlockAllocationTable = nullptr;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    // Sizes the room below the side panel's tab so that the box follows the window's height from its design
    // height at the design size.
    void FitSidePanel();
    void BuildMenus();
    void RunStep(const char* name, const std::function<void()>& step);
    // One step of the termination, once: it counts as done from its start, and what it throws is logged, so
    // the steps after it and the log's last write still run.
    void TerminationStep(bool& done, const char* name, const std::function<void()>& step);
    void ReportProblemAtEnd();
    void EndBoardConnection();
    void FreeBoardConnection();
    void ResetState();
    void TakeBoardFromCollection(show::TQuoravelCommCollection& collection, int n);
    void DestroyBoardObjects();
    void PostDeviceGone();
    void Disconnect();
    void NotRespondingMessage();
    void ClearInformationPage();
    void TellOutputListeners(bool available);
    void RefreshUploadCaptions(bool enable);
    void TrayBalloon(const std::u16string& text, int icon);
    void LoadBtSequences();
    void pbStatusMsgPaint(QPainter& canvas);
    // Whether the strip rests on the board's name: no timed text, and a board bound, online and not offline.
    bool BoardNameShown() const;
    void pbInfoPaint(QPainter& canvas);
    int CountUploads() const;

    // Mode and board.
    int m_mode = ModeOffline;
    uint16_t m_boardIndex = 0;
    std::string m_recentBoard;
    bool m_terminating = false;
    // The termination's steps after its beginning (m_terminating), each set when the step starts.
    struct TTerminationSteps {
        bool problemReported = false;
        bool settingsSaved = false;
        bool boardEnded = false;
        bool boardFreed = false;
    } m_termination;
    // The close that waits for, or first closes, what is open over the window (the windows of commands, their
    // questions, running jobs): one step each CloseStepMs, from the top window down.
    bool CloseOverWindows();
    void CloseStep();
    void StopClosing(const std::string& why);
    QWidget* TopWindowOver() const;
    bool m_closeWanted = false;
    bool m_inCloseStep = false;
    QPointer<QWidget> m_questionOwner;
    // A question that was up while the close waited: what the user answered is done as if no close had come,
    // so the close goes on only once the command that asked has returned, that is when fewer modal runs are
    // open than while the question was up (m_answerDepth, 0 when none was waited for).
    int m_answerDepth = 0;
    // The board connection that a command left for the close (the update centre's): taken back if it stops.
    bool m_connectWhenCloseStops = false;
    std::string m_answeredQuestion;
    std::string m_waitTold;
    QTimer* m_closeTimer = nullptr;
    bool m_withoutQuestions = false;
    static constexpr int CloseStepMs = 50;
    int m_playingCue = -1;
    bool m_playEnding = false;
    bool m_idleStopRequested = false;
    bool m_handshakeRequested = false;
    bool m_updateOffered = false;
    bool m_updateDone = false;
    bool m_forceOffer = false;
    bool m_ignoreFirmwareVersion = false;
    bool m_gridSelectionGuard = false;
    bool m_inInitialStart = false;
    bool m_infoGreyed = true;
    bool m_btPanelDouble = false;
    int m_exceptionCount = 0;
    int m_initialStartCount = 0;
    uint32_t m_outOfDataCount = 0;
    int m_beatCount = 0;
    int m_linkSource = 0;
    std::string m_startWorkspace;

    // The timed status message.
    std::u16string m_statusText;
    int m_statusIcon = -1;
    ui::TColor m_statusTextColor = ui::clWindowText;
    ui::TColor m_statusBackground = ui::clBtnFace;
    double m_statusExpiry = 0;

    // The process-wide objects this window makes and frees.
    std::unique_ptr<show::TScannerConfig> m_scannerConfig;
    std::unique_ptr<show::TComponentUSB> m_usb;
    std::unique_ptr<show::TQuoravelComm> m_qv;
    std::unique_ptr<show::TSystemArea> m_systemArea;
    std::unique_ptr<show::TWorkspace> m_workspace;

    std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> m_outputListeners;
    bool m_shown = false;
    bool m_destroyed = false;

    // The cue grid.
    struct TGridState;
    static void DeleteGridState(TGridState* state);
    std::unique_ptr<TGridState, void (*)(TGridState*)> m_grid{nullptr, &DeleteGridState};
    int m_selColumn = 0;
    int m_selRow = 0;
    int m_cellEdge = 0;
    int m_hoverCue = -1;
    int m_hoverFrame = 0;
    int m_hoverTicks = 0;
    bool m_leftDown = false;
    QPoint m_downPoint;
    int m_dragSource = 0;
    void BuildGrid();
    void BuildGridCommands();
    void BuildCueCommands();
    void CopyToClipboard(bool markChanged);
    bool m_busyGuard = false;
    bool m_dragging = false;
    bool m_dragCopy = false;
    core::TBoxList* CueList(int n) const;

    // --- Firmware updates, information page and settings commands.
    void BuildFirmwareCommands();
    // Stops what plays before a settings dialog opens.
    void PrepareSettingsDialog();
    // After an update that left the board on the bus: the hand-shake finds out what it runs now.
    void RecoverAfterFailedUpdate();
    QStringList m_boardInfoLines;

    // --- The tool bar.
    void BuildToolbar();
    void AddToolDivider();
    // Gives a light button glyph `glyph` of the tool glyphs, greyed while the button is disabled.
    void UseToolGlyph(widgets::TLightBtn* button, int glyph) const;
    widgets::TGlyphStorage* m_toolGlyphs = nullptr;
    // The side column and the room in it below the tab.
    QVBoxLayout* m_sideColumn = nullptr;
    QSpacerItem* m_sideGap = nullptr;
    int m_toolX = 0;
    // The upload caption after a command changed cues: enabled in the modes that can upload.
    void RefreshUploadCaption();
    // The preview window is open and shows a cue (the transport follows it in LASER OFFLINE).
    bool PreviewPlaying() const;
    // The folder the frame-file dialogs start in: the "Frames" folder until a file was chosen, then that
    // file's folder.
    QString FrameDialogDir() const;
    void KeepFrameDialogDir(const QString& chosenFile);
    QString m_frameDialogDir;

    // --- Live controls, system timer, sound trigger and the BT boxes.
    // The sequencer outlives the live state, whose sequencer box unhooks itself from it on the way out.
    std::unique_ptr<show::TBtSequencer> m_btSequencer;
    struct TLiveState;
    static void DeleteLiveState(TLiveState* state);
    std::unique_ptr<TLiveState, void (*)(TLiveState*)> m_live{nullptr, &DeleteLiveState};
    void BuildLiveControls();
    void BuildLiveBitmaps();
    void SetBtPanelLayout(bool doubleLayout);
    // What the mode change, the board's hand-shake, blackout and termination tell the live controls.
    void LiveModeChanged(int mode);
    void LiveBoardIdentified();
    void LiveBlackout();
    bool BoardHasBtModule() const;
    bool SendLiveNow() const;
    void NudgeLiveControls();
    void UpdateActivityLights();
    void pbStatPaint(QPainter& canvas);
    std::array<bool, ActivityLightCount> m_lights{};
    bool m_inSysTimer = false;
    int m_sysTicks = 0;
    int m_fullSysTicks = 0;
    bool m_triggerPending = false;
    bool m_beatSeen = false;
    bool m_beatAccepted = false;
    uint32_t m_lastBeatMs = 0;

    // --- Card jobs.
    void BuildCardCommands();
    // Blacks the board out and waits (pumping) until it leaves PLAY; false after the wait ran out.
    bool StopCardPlayback();
    // Checks blocks first..count - 1 one by one (TCardScan); false when a time-out or a vanished board ended it.
    struct TCardScan;
    bool ScanCardBlocks(int first, int count, TCardScan& scan);
    static void DeleteUploadedCues(show::TUploadedCues* cues);
    std::unique_ptr<show::TUploadedCues, void (*)(show::TUploadedCues*)> m_uploadedCues{nullptr, &DeleteUploadedCues};

    // --- Making commands.
    // The handler behind the guard that hands an escaping exception to AppEventsException.
    std::function<void()> Guarded(std::function<void()> handler);
    // Runs the handler, guarded, when the item is triggered.
    void BindCommand(QAction* item, std::function<void()> handler);
    // A new item named for tests and the log, added to the menu when there is one, bound when a handler is given.
    QAction* AddCommand(QMenu* menu, const QString& caption, const char* name, std::function<void()> handler);

    // --- Live sliders.
    // One slider's user change: the value PC playback applies (none for zoom), the board's value under the
    // send-now rule, and, for a change from the slider itself, the end of its step-button motion.
    void LiveSliderChanged(widgets::TFHSlider* slider, bool fromControl, std::atomic<int>* playbackValue,
                           void (show::TQuoravelComm::*change)(int, bool), int boardValue);
    // PC playback takes every slider's value as it stands.
    void PlaybackTakesSliders();

    // --- Module firmware from a file.
    // Asks for the file and checks its lines with load; a file without data for the module, or a damaged
    // one, is refused with a message. Otherwise runs the module's update on the lines under the wait box,
    // then disconnects and shows the repower notice with the update's result text.
    void UpdateModuleFromFile(const QString& filter, const std::u16string& waitCaption,
                              const std::function<bool(const std::vector<std::string>&)>& load,
                              const std::function<int(const std::vector<std::string>&)>& update,
                              const std::function<std::string(int)>& resultText);

    // --- The context menu's own items for deleting a cue and for its properties.
    QAction* mnDeleteCuePopup = nullptr;
    QAction* mnPropertiesPopup = nullptr;

    // --- The bound board's device-gone flag (set by its reader when the device left the bus).
    bool DeviceGone() const;
};

// Registers the two workspace file types; false after a failure (logged).
bool ZudoraRegAll();

// The main window while it exists, else nullptr.
TMainForm* MainForm();

// Keeps a window on the main window's output-listener list for as long as the guard lives, so that a window
// that ends by an exception leaves no entry behind. Nothing happens while there is no main window.
class TOutputListening {
public:
    TOutputListening(QObject* owner, std::function<void(bool available)> listener);
    // A window with OutputEnabled and OutputDisabled.
    template <class TForm>
    explicit TOutputListening(TForm& form)
        : TOutputListening(&form, [&form](bool available) {
              if (available)
                  form.OutputEnabled();
              else
                  form.OutputDisabled();
          }) {}
    ~TOutputListening();
    TOutputListening(const TOutputListening&) = delete;
    TOutputListening& operator=(const TOutputListening&) = delete;

private:
    QPointer<TMainForm> m_form;
    QObject* m_owner;
};

// Where an exception that left an event handler goes: the main window's handler while it exists, else the
// log. Never throws.
void HandleApplicationException(const std::string& message);

// The program's process-wide problem flag: set by the exception handler, read at termination.
bool ProblemDetected();
void SetProblemDetected(bool detected);

// The support address the problem prompt names.
inline constexpr char SupportAddress[] = "support@zudoraqv3.example";
// The program's title and display name.
inline constexpr char ApplicationTitle[] = "ODRIN Prismet Showsoftware";
inline constexpr char DisplayName[] = "Prismet";

// Formats a number for the information page and the loopback report: "%f" gives two decimals; a picture
// such as "0.00" or "0.000 MB" gives as many decimals as it has digits after the point, with the text around
// the digits kept.
QString FormatInfoNumber(const char* pattern, double value);
// The names of the daughterboards the board's module bits name, comma-separated; "-" for none.
QString DaughterboardNames(uint8_t id2Flag);

} // namespace app
