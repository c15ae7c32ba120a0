/*
 * Builds and runs the program's main window: the constructor assembles the menus, the widget tree
 * and the command groups, and then FormCreate runs the start-up as numbered steps, each wrapped by
 * RunStep so that one failing step is reported and the rest still run. While the program runs, the
 * window dispatches private messages and paints the status strip. It shows exceptions in a strip
 * you can click away, and it can mirror the log into a list panel. A close first goes through
 * CloseOverWindows and the CloseStep timer chain, which closes or waits out whatever is open over
 * the window. Only then does FormCloseQuery ask about the workspace and start DoTermination, whose
 * steps FinishTermination runs once each, with FormDestroy finishing any that are left. Free
 * functions reach the window and the session's problem flag through the two globals below.
 */
#include "app/MainRT.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "app/BtSeqRT.h"
#include "app/LogDataRT.h"
#include "app/MainSharedRT.h"
#include "app/ProgramRT.h"
#include "app/SleepWatcherRT.h"
#include "core/FrameParams.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/UiServices.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HelpRT.h"
#include "platform/ui/MsgFormRT.h"
#include "platform/ui/OpenWork.h"
#include "platform/ui/ScreenRT.h"
#include "show/BtSequenceRT.h"
#include "show/BtSequencerRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UsbDevRT.h"
#include "show/WorkRT.h"
#include "platform/ui/CoolTrayIcon.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"
#include "widgets/MaxBox.h"
#include "widgets/PaintedControl.h"

namespace app {

namespace {

// The one window that free functions and callbacks posted from other threads can reach. The
// constructor sets it and the destructor clears it only while it still points at that window, so
// MainForm() can return null.
TMainForm* g_mainForm = nullptr;
// AppEventsException sets this through SetProblemDetected, and ReportProblemAtEnd reads it when
// the program ends. Nothing in this file clears it.
bool g_problem = false;

// Log levels of the main window.
constexpr int32_t LogFormEvent = core::LogMainWindow;
// Start-up and termination lines are written at these levels; each one names an existing core
// level, so changing one moves a whole group of log lines together.
constexpr int32_t LogDpr = core::LogSelf;
constexpr int32_t LogTermination = core::LogInfo;

// Layout, in the form resource's pixels.
constexpr int ToolbarHeight = 31;
// The side panel's box at the design size; the tab is fitted round it, and the box grows and shrinks with the
// window's height (never below its smallest height).
constexpr int LiveBoxWidth = 261;
// The live box's height at DesignHeight. FitSidePanel adds the window's height difference to it: a
// window 100 pixels taller than the design wants 505 + 100 = 605.
constexpr int LiveBoxHeight = 505;
// Floor for that wanted height. A window 500 pixels shorter than the design would compute 5, and
// gets 120 instead.
constexpr int LiveBoxMinHeight = 120;
constexpr int LiveSubBoxWidth = 250;
constexpr int LiveGaugeWidth = 6;
constexpr int StatusHeight = 22;
constexpr int ModePanelWidth = 132;
constexpr int ExceptionHeight = 22;
constexpr int LogPanelHeight = 120;
constexpr int StatusIconLeft = 2;
constexpr int StatusIconTop = 1;
constexpr int StatusTextWithIcon = 20;
constexpr int StatusTextLeft = 2;
constexpr int StatusTextTop = 2;
// The most lines the log panel keeps; AppendLogLine drops the oldest ones beyond this count.
constexpr int LogPanelLines = 500;
// The BT sequencer's step panel.
constexpr int StepPanelFontSize = 7;
constexpr ui::TColor StepPanelTextColor = ui::RGB(255, 128, 0);

// Turns the tick count in milliseconds into days, the unit that NowDays and the status expiry use.
constexpr double MsPerDay = 86400000.0;

// Converts the program's UTF-16 strings for the Qt text and painting calls below.
QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// A plain paint box: the owner paints it whole through the canvas.
class TPaintBox final : public widgets::TPaintedControl {
public:
    using TPaintedControl::TPaintedControl;
    // Both callbacks are optional: when one is empty, the paint or click does nothing.
    std::function<void(ui::TCanvas&)> OnPaint;
    std::function<void()> OnClick;

protected:
    void Paint(ui::TCanvas& canvas) override {
        if (OnPaint)
            OnPaint(canvas);
    }
    // Only the left button reaches OnClick. The press is not passed on to the base class in any
    // case.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && OnClick)
            OnClick();
    }
};

// A label that reports clicks (the exception label hides its panel).
class TClickLabel final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && OnClick)
            OnClick();
    }
};

// The tick count in days: 43 200 000 ms gives 0.5. The status expiry is kept in this unit.
double NowDays() {
    return static_cast<double>(os::GetTickCount()) / MsPerDay;
}

// The log hook that mnLogPanelClick installs while the log panel is shown; the log system may call
// it from any thread.
void LogPanelHook(std::string_view text, int32_t level) {
    // Any thread: the line goes to the main thread, which finds the window again (it may be gone by then).
    os::invokeOnMain([line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), level] {
        if (TMainForm* form = MainForm())
            form->AppendLogLine(line, level);
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Modes

const char* ModeLogName(int mode) {
    // Indexed by the mode number, so the array must follow the mode values in order, with
    // ModePreview the last index. A negative value or one above ModePreview gives "Unknown".
    static constexpr const char* Names[] = {"OFFLINE", "EDIT", "PLAY", "BUSY", "UPDATE", "PREVIEW"};
    return mode >= 0 && mode <= ModePreview ? Names[mode] : "Unknown";
}

const char* ModeCaption(int mode) {
    // Uses the same indexing as the log names. Offline reads "LASER OFFLINE" in the mode panel,
    // and an out-of-range mode gets an empty caption.
    static constexpr const char* Captions[] = {"LASER OFFLINE", "EDIT", "PLAY", "BUSY", "UPDATE", "PREVIEW"};
    return mode >= 0 && mode <= ModePreview ? Captions[mode] : "";
}

// The mode panel's background for each mode. A value that is no mode falls back to the button-face
// colour.
ui::TColor ModeColor(int mode) {
    switch (mode) {
    case ModeOffline:
        return ui::RGB(128, 128, 255);
    case ModeEdit:
        return ui::RGB(255, 255, 0);
    case ModePlay:
        return ui::RGB(0, 255, 0);
    case ModeBusy:
        return ui::RGB(255, 0, 0);
    case ModeUpdate:
        return ui::RGB(0, 0, 255);
    case ModePreview:
        return ui::RGB(255, 255, 255);
    default:
        return ui::clBtnFace;
    }
}

QEvent::Type TPrivateMessageEvent::EventType() {
    // The function-local static registers the event type once, on the first call, and every later
    // call returns that same number; event() compares incoming events against it.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TMainForm* MainForm() {
    return g_mainForm;
}

bool ProblemDetected() {
    return g_problem;
}

void SetProblemDetected(bool detected) {
    g_problem = detected;
}

// The handler of last resort. With a window present, the message goes to its exception strip and
// sets the problem flag; before the window exists or after it is gone, the message is only logged.
void HandleApplicationException(const std::string& message) {
    try {
        if (g_mainForm)
            g_mainForm->AppEventsException(message);
        else
            core::WriteLog("EXCEPTION: " + message, core::LogException);
    } catch (...) {
        // The handler of last resort must never throw itself.
    }
}

// ---------------------------------------------------------------------------------------------------------
// Layout

TMainForm::TMainForm() : QMainWindow(nullptr) {
    // Set first, so that anything the build calls or FormCreate reach through MainForm() already
    // finds this window.
    g_mainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    setProperty("windowClassName", QString::fromLatin1(WindowClassName));
    resize(DesignWidth, DesignHeight);
    // BuildMenus runs before the layout and the command builders run after it, because those
    // builders attach to the toolbar and grid that BuildLayout creates.
    BuildMenus();
    BuildLayout();
    BuildGridCommands();
    BuildCueCommands();
    BuildEditCommands();
    BuildFirmwareCommands();
    BuildCardCommands();
    BuildToolbar();
    BuildLiveControls();
    // The idle handler runs whenever the event queue has emptied.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { AppEventsIdle(); });
    // FormCreate runs last: its steps hide, fill and start widgets, the tray icon and the timer
    // that the build calls above create.
    FormCreate();
}

TMainForm::~TMainForm() {
    // FormDestroy guards itself with m_destroyed, so it does nothing here if it has already run.
    FormDestroy();
    if (g_mainForm == this)
        g_mainForm = nullptr;
}

// Builds the fixed widget tree. The toolbar sits on top; below it is a body row with the page tabs
// and grid panel on the left and the side tabs on the right; then come the log list, the exception
// strip and the status strip. Only the body row has stretch 1, and the other rows keep fixed
// heights.
void TMainForm::BuildLayout() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnBack"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The tool bar; its light buttons come with the cue and card commands.
    tbMain = new widgets::TLightToolbar(central);
    tbMain->setObjectName(QStringLiteral("tbMain"));
    tbMain->setFixedHeight(ToolbarHeight);
    column->addWidget(tbMain);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(4, 4, 4, 4);
    body->setSpacing(4);
    column->addLayout(body, 1);

    auto* left = new QVBoxLayout();
    left->setSpacing(0);
    body->addLayout(left, 1);
    // A bare tab bar rather than a tab widget: a single grid panel, pnMain, sits below it for
    // every page. FormCreate step 8 adds the page tabs.
    tabPages = new QTabBar(central);
    tabPages->setObjectName(QStringLiteral("tabPages"));
    tabPages->setExpanding(false);
    tabPages->setDrawBase(true);
    left->addWidget(tabPages);
    pnMain = new QFrame(central);
    pnMain->setObjectName(QStringLiteral("pnMain"));
    // pnMain is stored under a wider widget type, hence the cast to reach the frame style.
    static_cast<QFrame*>(pnMain)->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    left->addWidget(pnMain, 1);
    // The cue grid, placed by the panel's resize.
    BuildGrid();

    pcSide = new QTabWidget(central);
    pcSide->setObjectName(QStringLiteral("pcSide"));
    // Fixed horizontally, so any extra window width goes to the left column. The side panel stays
    // as wide as its fixed-width box.
    pcSide->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The side column: the tab, and below it the room the window has beyond the box's height.
    m_sideColumn = new QVBoxLayout();
    m_sideColumn->setSpacing(0);
    m_sideColumn->addWidget(pcSide, 1);
    // FitSidePanel changes only this spacer's height, which starts at zero; growing it shortens
    // the tab above it in the column.
    m_sideGap = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_sideColumn->addItem(m_sideGap);
    body->addLayout(m_sideColumn);

    // Created without a parent; addTab gives it the tab widget as its owner.
    tsLiveControls = new QWidget();
    tsLiveControls->setObjectName(QStringLiteral("tsLiveControls"));
    pcSide->addTab(tsLiveControls, QStringLiteral("Live Controls"));
    auto* liveLayout = new QVBoxLayout(tsLiveControls);
    liveLayout->setContentsMargins(0, 0, 0, 0);
    mbLive = new widgets::TMaxBox(tsLiveControls);
    mbLive->setObjectName(QStringLiteral("mbLive"));
    // The fixed width keeps the side panel from following the window's width; only its height
    // follows, through FitSidePanel.
    mbLive->setFixedWidth(LiveBoxWidth);
    liveLayout->addWidget(mbLive);
    // The boxes' controls come with the live controls, the sound trigger and the BT panels; until then
    // each box is its header and an empty area.
    struct BoxDesign {
        // Address of the member the loop writes the new box into, so each gb pointer is set by the
        // table row that names it.
        widgets::TMaxSubBox** box;
        const char* name;
        const char* caption;
        int height;
        ui::TColor arrow;
    };
    // The four boxes of the live values share the standard arrow colour, the two BT boxes have their own, and
    // the sound trigger stands out. The sequencer starts collapsed (once its controls are in).
    constexpr ui::TColor LiveArrow = 16744576;
    constexpr ui::TColor BtArrow = 4227327;
    constexpr ui::TColor TriggerArrow = 8388863;
    // The row order gives the boxes' order inside mbLive, and the heights are their starting sizes
    // before any controls are added.
    const BoxDesign designs[] = {
        {&gbSoundTrig, "gbSoundTrig", "Sound Triggering", 70, TriggerArrow},
        {&gbZoom, "gbZoom", "Zoom", 96, LiveArrow},
        {&gbPosition, "gbPosition", "Position and Rotation", 120, LiveArrow},
        {&gbColor, "gbColor", "Color", 110, LiveArrow},
        {&gbPlayback, "gbPlayback", "Playback", 90, LiveArrow},
        {&gbBtEffects, "gbBtEffects", "BT Effects", 150, BtArrow},
        {&gbBtSequencer, "gbBtSequencer", "BT Sequencer", 150, BtArrow},
    };
    mbLive->SetGaugeWidth(LiveGaugeWidth);
    for (const BoxDesign& design : designs) {
        auto* box = new widgets::TMaxSubBox(mbLive);
        box->setObjectName(QString::fromLatin1(design.name));
        box->resize(LiveSubBoxWidth, design.height);
        box->SetCaption(QString::fromLatin1(design.caption));
        box->SetArrowColor(design.arrow);
        // Every box gets the same 11-pixel bold header, whatever the default font is.
        QFont header = box->HeaderFont();
        header.setPixelSize(11);
        header.setBold(true);
        box->SetHeaderFont(header);
        *design.box = box;
    }
    // Called only after the loop has created all seven boxes.
    mbLive->Loaded();
    // pbBeat sits inside the sound-trigger box and imLogo directly in mbLive. FormCreate step 3
    // hides both, along with the sound-trigger and both BT boxes.
    pbBeat = new QWidget(gbSoundTrig);
    pbBeat->setObjectName(QStringLiteral("pbBeat"));
    imLogo = new QWidget(mbLive);
    imLogo->setObjectName(QStringLiteral("imLogo"));

    tsInformation = new QWidget();
    tsInformation->setObjectName(QStringLiteral("tsInformation"));
    pcSide->addTab(tsInformation, QStringLiteral("Information"));
    // A resize of either page refits the side panel through FitSidePanel.
    for (QWidget* page : {tsLiveControls, tsInformation})
        ui::OnResize(*page, [this] { FitSidePanel(); });
    auto* info = new QVBoxLayout(tsInformation);
    info->setContentsMargins(0, 0, 0, 0);
    auto* infoBox = new TPaintBox(tsInformation);
    infoBox->setObjectName(QStringLiteral("pbInfo"));
    // pbInfoPaint paints the whole information page each time the box repaints.
    infoBox->OnPaint = [this](ui::TCanvas& canvas) { pbInfoPaint(canvas.Painter()); };
    pbInfo = infoBox;
    info->addWidget(pbInfo);

    lbLog = new QListWidget(central);
    lbLog->setObjectName(QStringLiteral("lbLog"));
    // Fixed at 120 pixels. FormCreate step 10 hides the list, and only mnLogPanelClick shows it.
    lbLog->setFixedHeight(LogPanelHeight);
    lbLog->setUniformItemSizes(true);
    column->addWidget(lbLog);

    pnException = new QFrame(central);
    pnException->setObjectName(QStringLiteral("pnException"));
    pnException->setFixedHeight(ExceptionHeight);
    pnException->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // Auto-fill makes the palette's window colour show as the strip's background.
    pnException->setAutoFillBackground(true);
    QPalette exceptionPalette = pnException->palette();
    exceptionPalette.setColor(QPalette::Window, ui::ColorToQColor(ui::RGB(255, 200, 200)));
    exceptionPalette.setColor(QPalette::WindowText, Qt::black);
    pnException->setPalette(exceptionPalette);
    auto* exceptionLayout = new QHBoxLayout(pnException);
    exceptionLayout->setContentsMargins(6, 0, 6, 0);
    // Clicking the text hides the whole strip; the next AppEventsException shows it again with the
    // new message.
    auto* exceptionLabel = new TClickLabel(pnException);
    exceptionLabel->setObjectName(QStringLiteral("lbException"));
    exceptionLabel->setToolTip(QStringLiteral("Click to hide"));
    exceptionLabel->setCursor(Qt::PointingHandCursor);
    exceptionLabel->OnClick = [this] { lbExceptionClick(); };
    lbException = exceptionLabel;
    exceptionLayout->addWidget(lbException, 1);
    // Hidden until the first exception.
    pnException->hide();
    column->addWidget(pnException);

    auto* status = new QFrame(central);
    status->setObjectName(QStringLiteral("pnStatus"));
    status->setFixedHeight(StatusHeight);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(2);
    pnMode = new QLabel(status);
    pnMode->setObjectName(QStringLiteral("pnMode"));
    // The mode panel keeps its fixed width, and the status message box takes the rest of the row.
    pnMode->setFixedWidth(ModePanelWidth);
    pnMode->setAlignment(Qt::AlignCenter);
    pnMode->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnMode->setAutoFillBackground(true);
    QFont modeFont = pnMode->font();
    modeFont.setBold(true);
    pnMode->setFont(modeFont);
    statusLayout->addWidget(pnMode);
    auto* statusBox = new TPaintBox(status);
    statusBox->setObjectName(QStringLiteral("pbStatusMsg"));
    // pbStatusMsgPaint paints the whole box; ShowStatusMessage asks for the repaint.
    statusBox->OnPaint = [this](ui::TCanvas& canvas) { pbStatusMsgPaint(canvas.Painter()); };
    pbStatusMsg = statusBox;
    statusLayout->addWidget(pbStatusMsg, 1);
    column->addWidget(status);

    tmSys = new QTimer(this);
    tmSys->setObjectName(QStringLiteral("tmSys"));
    tmSys->setInterval(SystemTimerMs);
    // Fires every SystemTimerMs once FormCreate step 21 starts it. FormDestroy stops it before the
    // workspace and system area are freed.
    connect(tmSys, &QTimer::timeout, this, Guarded([this] { tmSysTimer(); }));

    CoolTrayIcon = new ui::TCoolTrayIcon(ui::MakeQtTrayAdapter(), this);
    CoolTrayIcon->setObjectName(QStringLiteral("CoolTrayIcon"));
    // The sleep watcher calls AppEventsSuspend when it reports a suspend.
    new TSleepWatcher([this] { AppEventsSuspend(); }, this);
}

// File, Laser, Help and the debug menu go on the bar with their handlers. The Card, Play and View
// menus and their items are created off the bar and have no handlers here, so that the mode rules
// can already enable and disable them.
void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();

    mnFile = bar->addMenu(QStringLiteral("&File"));
    mnFile->setObjectName(QStringLiteral("mnFile"));
    // Exit goes through mnExitClick, which stops playback and then closes the window like any
    // other close.
    mnExit = AddCommand(mnFile, QStringLiteral("E&xit"), "mnExit", [this] { mnExitClick(); });

    // The card and play commands come with the card jobs and the cue grid; their items exist so that the
    // mode rules keep them right, and join the menus together with their commands.
    mnCard = new QMenu(QStringLiteral("&Card"), this);
    mnCard->setObjectName(QStringLiteral("mnCard"));
    // A null menu and a null handler: the item exists but does nothing until its command group
    // adds it.
    mnUpload = AddCommand(nullptr, QStringLiteral("&Upload..."), "mnUpload", nullptr);
    mnUploadCurrentCue = AddCommand(nullptr, QStringLiteral("Upload current Cue only"), "mnUploadCurrentCue", nullptr);
    mnMarkAllAsNotUploaded =
        AddCommand(nullptr, QStringLiteral("Designate all cues to be uploaded"), "mnMarkAllAsNotUploaded", nullptr);
    mnFormatCard = AddCommand(nullptr, QStringLiteral("&Format card..."), "mnFormatCard", nullptr);
    mnFormatSystemArea =
        AddCommand(nullptr, QStringLiteral("Format system area (&Quick format) ...  "), "mnFormatSystemArea", nullptr);
    mnReadSystemArea = AddCommand(nullptr, QStringLiteral("Read system area"), "mnReadSystemArea", nullptr);
    mnPlayMenu = new QMenu(QStringLiteral("&Play"), this);
    mnPlay = AddCommand(nullptr, QStringLiteral("Play"), "mnPlay", nullptr);
    mnStop = AddCommand(nullptr, QStringLiteral("Stop"), "mnStop", nullptr);
    mnPause = AddCommand(nullptr, QStringLiteral("Pause"), "mnPause", nullptr);
    mnStep = AddCommand(nullptr, QStringLiteral("Step"), "mnStep", nullptr);
    mnBlackout = AddCommand(nullptr, QStringLiteral("BLACKOUT"), "mnBlackout", nullptr);
    mnView = new QMenu(QStringLiteral("&View"), this);
    mnDisplayGC =
        AddCommand(nullptr, QStringLiteral("Display Geometric correction in the Grid"), "mnDisplayGC", nullptr);
    // The check state is read from and written to the settings key UI/DisplayGC.
    mnDisplayGC->setCheckable(true);
    mnPreviewLaserOutput1 =
        AddCommand(nullptr, QStringLiteral("Preview laser output"), "mnPreviewLaserOutput1", nullptr);

    mnLaser = bar->addMenu(QStringLiteral("&Laser"));
    mnLaser->setObjectName(QStringLiteral("mnLaser"));
    mnConnect =
        AddCommand(mnLaser, QStringLiteral("Connect laser hardware..."), "mnConnect", [this] { mnConnectClick(); });
    mnDisconnect = AddCommand(mnLaser, QStringLiteral("Disconnect laser hardware"), "mnDisconnect",
                              [this] { mnDisconnectClick(); });

    mnHelp = bar->addMenu(QStringLiteral("&Help"));
    mnHelp->setObjectName(QStringLiteral("mnHelp"));
    AddCommand(mnHelp, QStringLiteral("&Help Topics"), "mnHelpTopics", [] {
        ui::ShowHelp1();
    })->setShortcut(Qt::Key_F1);
    AddCommand(mnHelp, QStringLiteral("&Contents"), "mnHelpContents", [] { ui::ShowHelp2(); });
    AddCommand(mnHelp, QStringLiteral("&Index"), "mnHelpIndex", [] { ui::ShowHelp3(); });

    // Shown only when the settings key DEBUG/ShowDebugMenu is true; FormCreate step 10 applies it.
    mnDebugMenu = bar->addMenu(QStringLiteral("[Debug Menu]"));
    mnDebugMenu->setObjectName(QStringLiteral("mnDebugMenu"));
    mnIgnoreConnectErrors = AddCommand(mnDebugMenu, QStringLiteral("Ignore Connect Errors"), "mnIgnoreConnectErrors",
                                       [this] { mnIgnoreConnectErrorsClick(); });
    mnIgnoreConnectErrors->setCheckable(true);
    // The hand-shake runs the initial start itself; only the menu item is refused offline.
    mnInitialStart = AddCommand(mnDebugMenu, QStringLiteral("Initial Start"), "mnInitialStart", [this] {
        if (!RefusedOffline("Initial Start"))
            mnInitialStartClick();
    });
    mnStartPing = AddCommand(mnDebugMenu, QStringLiteral("Start Ping"), "mnStartPing", [this] { mnStartPingClick(); });
    mnShowAllLiveControlTabs = AddCommand(mnDebugMenu, QStringLiteral("Show All Live Control Tabs"),
                                          "mnShowAllLiveControlTabs", [this] { mnShowAllLiveControlTabsClick(); });
    mnLiveControlsToQV = AddCommand(mnDebugMenu, QStringLiteral("Live Controls to QV"), "mnLiveControlsToQV",
                                    [this] { mnLiveControlsToQVClick(); });
    mnShowEbtPanel =
        AddCommand(mnDebugMenu, QStringLiteral("Show EBT Panel"), "mnShowEbtPanel", [this] { mnShowEbtPanelClick(); });
    mnStopSystemTimer = AddCommand(mnDebugMenu, QStringLiteral("Stop System timer"), "mnStopSystemTimer",
                                   [this] { mnStopSystemTimerClick(); });
    mnSimulEraseError = AddCommand(mnDebugMenu, QStringLiteral("Simul Erase Error"), "mnSimulEraseError",
                                   [this] { mnSimulEraseErrorClick(); });
    mnSimulEraseError->setCheckable(true);
    mnUploadColor =
        AddCommand(mnDebugMenu, QStringLiteral("Upload Color"), "mnUploadColor", [this] { mnUploadColorClick(); });
    mnDownloadColor = AddCommand(mnDebugMenu, QStringLiteral("Download Color"), "mnDownloadColor",
                                 [this] { mnDownloadColorClick(); });
    mnQvsToPas = AddCommand(mnDebugMenu, QStringLiteral("QVS to PAS..."), "mnQvsToPas", [] {});
    mnLogPanel = AddCommand(mnDebugMenu, QStringLiteral("Log Panel"), "mnLogPanel", [this] { mnLogPanelClick(); });
    // Its check mark follows the panel's visibility, which mnLogPanelClick sets.
    mnLogPanel->setCheckable(true);
}

// Runs one start-up step and turns any exception into an exception-strip message prefixed with the
// step's name, for example "FormCreate, step 4: " followed by what() of the error. A failing step
// therefore never stops the later ones. An exception that is not a std::exception reports "unknown
// exception".
void TMainForm::RunStep(const char* name, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        AppEventsException(std::string(name) + ": " + error.what());
    } catch (...) {
        AppEventsException(std::string(name) + ": unknown exception");
    }
}

// Puts the termination, play and status fields back to their start values. m_playingCue starts at
// -1, and the status message is empty with the default colours and no icon.
void TMainForm::ResetState() {
    m_terminating = false;
    m_termination = {};
    m_gridSelectionGuard = false;
    m_playingCue = -1;
    m_playEnding = false;
    m_idleStopRequested = false;
    m_statusText.clear();
    m_statusIcon = -1;
    m_statusTextColor = ui::clWindowText;
    m_statusBackground = ui::clBtnFace;
    // The expiry is set to now, so the empty message is already due.
    m_statusExpiry = NowDays();
}

// ---------------------------------------------------------------------------------------------------------
// FormCreate

void TMainForm::FormCreate() {
    // The steps depend on the earlier ones, so their order must stay. Step 7 hands the system area
    // the board object from step 6. Step 12 hands the workspace the system area and the scanner
    // config from steps 4 and 7. Step 13 loads into that workspace.
    RunStep("FormCreate", [this] { core::WriteLog("TMainForm.FormCreate()", LogFormEvent); });
    RunStep("FormCreate, step 3", [this] {
        // The log's activity mark reads 'C' during creation; step 24 clears it.
        core::SetLogActivityMark('C');
        ResetState();
        // The sound-trigger box, the two BT boxes, the beat box and the logo stay hidden until
        // other code shows them, and the side panel opens on Live Controls.
        gbSoundTrig->hide();
        gbBtEffects->hide();
        gbBtSequencer->hide();
        pbBeat->hide();
        imLogo->hide();
        CoolTrayIcon->SetIcon(QApplication::windowIcon());
        pcSide->setCurrentIndex(0);
    });
    RunStep("FormCreate, step 4", [this] {
        // The data folders and the scanner config object must exist before LoadConfig, which loads
        // the scanner config from the settings.
        show::EnsureDataFolders();
        m_scannerConfig = std::make_unique<show::TScannerConfig>();
        LoadConfig();
    });
    RunStep("FormCreate, step 5", [this] {
        m_usb = std::make_unique<show::TComponentUSB>();
        // Both USB callbacks ignore their arguments. An arrival always runs
        // OnUsbDeviceArrival(false).
        m_usb->OnUSBArrival = [this](show::TComponentUSB&, uint32_t) { OnUsbDeviceArrival(false); };
        m_usb->OnUSBRemove = [this](show::TComponentUSB&, uint32_t) { OnUsbDeviceRemoval(); };
    });
    RunStep("FormCreate, step 6", [this] {
        m_boardIndex = 0;
        // The start-up connect always tries board index 0 first.
        ConnectBoard(true);
    });
    RunStep("FormCreate, step 7", [this] {
        m_systemArea = std::make_unique<show::TSystemArea>();
        // The system area keeps the board pointer m_qv holds at this moment. FreeBoardConnection
        // takes it back before the board object is freed.
        m_systemArea->SetCard(m_qv.get());
    });
    RunStep("FormCreate, step 8", [this] {
        // Existing tabs are cleared first, so the bar holds exactly CuePageCount tabs, labelled
        // from PAGE 1 upward.
        while (tabPages->count() > 0)
            tabPages->removeTab(0);
        for (int page = 1; page <= show::CuePageCount; ++page)
            tabPages->addTab(QStringLiteral("PAGE %1").arg(page));
        tabPages->setCurrentIndex(0);
    });
    RunStep("FormCreate, step 9", [this] { BuildLiveBitmaps(); });
    RunStep("FormCreate, step 10", [this] {
        os::TIniFile ini(os::SettingsFileName());
        // The debug menu shows only when the settings ask for it; the log panel always starts
        // hidden.
        mnDebugMenu->menuAction()->setVisible(ini.ReadBool("DEBUG", "ShowDebugMenu", false));
        lbLog->hide();
    });
    RunStep("FormCreate, step 11", [this] {
        core::WriteLog("Create - Init file version info", LogDpr);
        QGuiApplication::setApplicationDisplayName(QString::fromLatin1(DisplayName));
        // Seeds rand() from the tick count, so each run gets a different sequence.
        std::srand(static_cast<unsigned>(os::GetTickCount()));
        m_linkSource = 0;
    });
    RunStep("FormCreate, step 12", [this] {
        m_workspace = std::make_unique<show::TWorkspace>();
        m_workspace->SetSystemArea(m_systemArea.get());
        m_workspace->SetScannerConfig(m_scannerConfig.get());
        if (m_systemArea)
            m_systemArea->SetWorkspace(m_workspace.get());
        // A change in the modified state updates the title's trailing * and, in edit mode, the
        // upload captions as well.
        m_workspace->OnModifiedChange = [this](show::TWorkspace*) {
            if (m_mode == ModeEdit)
                RefreshUploadCaptions(true);
            UpdateCaption();
        };
        m_workspace->OnFileNameChange = [this](show::TWorkspace*) { UpdateCaption(); };
    });
    RunStep("FormCreate, step 13", [this] {
        os::TIniFile ini(os::SettingsFileName());
        // The last workspace from the settings wins. When that name is empty or the file is gone,
        // the search looks for an .OLW file first and a .ZWS file only if none is found.
        std::string name = ini.ReadString("UI", "LastWorkspaceFileName", "");
        if (name.empty() || !os::FileExists(name)) {
            name = FindDefaultWorkspace(".OLW");
            if (name.empty())
                name = FindDefaultWorkspace(".ZWS");
        }
        // Nothing found: the program starts with the empty workspace.
        if (name.empty() || !os::FileExists(name) || !m_workspace)
            return;
        os::IUiServices& ui = os::UiServices();
        ui.SetBusyCursor(true);
        core::WriteLog("Create - Load workspace file", LogDpr);
        ui.ShowMsgForm(u"Loading Workspace: " + W(os::ExtractFileName(name)),
                       u"Please wait while the workspace file is being loaded...", false);
        ui.SetMsgProgress(u"", 0);
        // On an exception, the wait box and busy cursor are taken down before the exception goes
        // on to RunStep, which reports it as step 13.
        try {
            const int result = m_workspace->LoadWorkSpace(name);
            // Set whenever LoadWorkSpace returns, whatever its result. CheckWorkspaceLoadResult
            // then reports a foreign or newer file.
            m_startWorkspace = name;
            CheckWorkspaceLoadResult(result, name);
        } catch (...) {
            ui.CloseMsgForm();
            ui.SetBusyCursor(false);
            throw;
        }
        ui.CloseMsgForm();
        ui.SetBusyCursor(false);
    });
    RunStep("FormCreate, step 14", [this] {
        core::WriteLog("Create - Workspace created", LogDpr);
        ClearInformationPage();
        // Reset again after the load, so the session starts with the same field values whatever
        // the load left in them.
        ResetState();
    });
    RunStep("FormCreate, step 16", [this] {
        core::WriteLog("Create - Init current cell", LogDpr);
        // -1 starts the session with no current cue.
        SetCurrentCue(-1);
        RefreshUploadCaptions(m_mode == ModeEdit);
    });
    RunStep("FormCreate, step 17", [] { core::WriteLog("Create - Init dirs of dialogs", LogDpr); });
    RunStep("FormCreate, step 18", [this] {
        // Without a board, the card commands that need it are disabled and the mode becomes
        // ModeOffline; with one, only the title is updated.
        const bool online = Online();
        mnUploadCurrentCue->setEnabled(online);
        mnFormatCard->setEnabled(online);
        mnFormatSystemArea->setEnabled(online);
        mnBrowseCard->setEnabled(online);
        if (!online)
            SetMode(ModeOffline);
        else
            UpdateCaption();
    });
    RunStep("FormCreate, step 19", [] { ui::SetHelpFile(HelpFileName()); });
    RunStep("FormCreate, step 20", [] {
        core::WriteLog("ZudoraRegAll", core::LogEnter);
        ZudoraRegAll();
        core::WriteLog("ZudoraRegAll", core::LogLeave);
    });
    // The system timer starts only once every object its handler may use has been created.
    RunStep("FormCreate, step 21", [this] { tmSys->start(); });
    RunStep("FormCreate, step 22", [this] { SetBtPanelLayout(false); });
    // Runs after step 22 has laid out the BT panels that the sequence box belongs to.
    RunStep("FormCreate, step 23", [this] { LoadBtSequences(); });
    RunStep("FormCreate, step 24", [] {
        core::SetLogActivityMark(' ');
        core::WriteLog("TMainForm.FormCreate()", core::LogLeave);
    });
}

// Registers the two workspace extensions against the program's own path, with icon index 1 in the
// usual "path,index" form. A std::exception during registration is logged as a warning, and the
// function returns false.
bool ZudoraRegAll() {
    try {
        const std::string icon = os::ProgramPath() + ",1";
        core::RegisterFileType(".zws", "VelkaronZudoraWorkspace", "Velkaron Morvik workspace", icon);
        core::RegisterFileType(".OLW", "VelkaronQv3Workspace", "Velkaron QV3 workspace", icon);
        return true;
    } catch (const std::exception&) {
        core::WriteLog("Except`n --- ZudoraRegAll", core::LogWarning);
        return false;
    }
}

// LoadLists gets the program's path without its extension as the base of the sequence files. The
// step panel then gets a bold 7-point font and the orange step text colour.
void TMainForm::LoadBtSequences() {
    // The program reads both sequence files and never writes them.
    m_btSequencer->LoadLists(os::ChangeFileExt(os::ProgramPath(), ""));
    BtSeqBox->RefreshList();
    BtSeqBox->StopSequencePlaying();
    QFont stepFont(QStringLiteral("Small font"));
    stepFont.setPointSize(StepPanelFontSize);
    stepFont.setBold(true);
    BtSeqBox->pnSeq->setFont(stepFont);
    BtSeqBox->StepTextColor = StepPanelTextColor;
}

// ---------------------------------------------------------------------------------------------------------
// Settings

void TMainForm::LoadConfig() {
    // Each value falls back to its current or default value when the key is missing. The scanner
    // config and the default frame parameters read their own sections of the same file.
    os::TIniFile ini(os::SettingsFileName());
    // The menu's current check state serves as the default.
    mnDisplayGC->setChecked(ini.ReadBool("UI", "DisplayGC", mnDisplayGC->isChecked()));
    DragGate = ini.ReadInteger("UI", "cfDragAdnDropGate", DefaultDragGate);
    m_recentBoard = ini.ReadString("Hardware", "RecentBoard", m_recentBoard);
    if (m_scannerConfig)
        m_scannerConfig->LoadFromIni(ini);
    core::ReadFrameParams(ini, "DefaultAnimationOptions", core::DefaultFrameParams(), false);
    m_ignoreFirmwareVersion = ini.ReadBool("DEBUG", "IgnoreFirmwareVersion", false);

    const int left = ini.ReadInteger("MainForm", "Left", -1);
    // No stored Left: the window is centred on the first screen and the stored size is not read.
    // For example, a 1000×700 window on a 1920×1080 screen at (0,0) lands at (460,190).
    if (left == -1) {
        if (QScreen* screen = QGuiApplication::screens().value(0)) {
            const QRect area = screen->geometry();
            move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
        }
        return;
    }
    const int top = ini.ReadInteger("MainForm", "Top", 0);
    int w = ini.ReadInteger("MainForm", "Width", width());
    int h = ini.ReadInteger("MainForm", "Height", height());
    // A size of zero or less is no size the window could have had: it keeps its own.
    if (w <= 0)
        w = width();
    if (h <= 0)
        h = height();
    // Bounded before the window gets it: a size from a damaged file must never reach the window system,
    // which would try to make a window of that size.
    setGeometry(ui::PlacedFormRect(left, top, w, h));
}

// Writes the same keys LoadConfig reads, with the window's geometry as it is now. A std::exception
// anywhere is only logged, so an unwritable settings file never stops the termination step that
// calls this.
void TMainForm::SaveConfig() {
    try {
        os::TIniFile ini(os::SettingsFileName());
        ini.WriteBool("UI", "DisplayGC", mnDisplayGC->isChecked());
        ini.WriteInteger("UI", "cfDragAdnDropGate", DragGate);
        // An empty name is written when there is no workspace; at the next start, step 13 then
        // searches for a default workspace instead.
        ini.WriteString("UI", "LastWorkspaceFileName", m_workspace ? m_workspace->FileName() : std::string());
        if (m_scannerConfig)
            m_scannerConfig->SaveToIni(ini);
        core::WriteFrameParams(ini, "DefaultAnimationOptions", core::DefaultFrameParams());
        const QRect r = geometry();
        ini.WriteInteger("MainForm", "Left", r.left());
        ini.WriteInteger("MainForm", "Top", r.top());
        ini.WriteInteger("MainForm", "Width", r.width());
        ini.WriteInteger("MainForm", "Height", r.height());
        ini.WriteString("Hardware", "RecentBoard", m_recentBoard);
        core::UpdateSettingsFile(ini, core::SettingsSaveReport::LogOnly);
    } catch (const std::exception&) {
        core::WriteLog("EXCEPTION: TMainForm.SaveConfig;", core::LogException);
    }
}

// Returns the first workspace file found with the extension, or an empty string. For a program at
// dir/app and ".OLW", it tries dir/app.OLW, then dir/Workspace/app.OLW and dir/Workspaces/app.OLW,
// then the fixed name in the same three places. After that it takes any file with that extension
// in the three folders.
std::string TMainForm::FindDefaultWorkspace(const std::string& extension) const {
    const std::string folder = os::ProgramDir();
    const std::string own = os::ExtractFileName(os::ChangeFileExt(os::ProgramPath(), extension));
    const std::string candidates[] = {
        os::ChangeFileExt(os::ProgramPath(), extension),
        folder + "Workspace/" + own,
        folder + "Workspaces/" + own,
        folder + "ZUDORA" + extension,
        folder + "Workspace/ZUDORA" + extension,
        folder + "Workspaces/ZUDORA" + extension,
    };
    for (const std::string& candidate : candidates) {
        if (os::FileExists(candidate))
            return candidate;
        // The same name in another letter case, as a user's copy or an unpacked archive may give it.
        const std::vector<std::string> found =
            os::FindFiles(os::ExtractFilePath(candidate), os::ExtractFileName(candidate));
        if (!found.empty())
            return found.front();
    }
    // Last resort: the first match in the program folder, then in Workspace/, then in Workspaces/.
    // The order in which FindFiles lists its matches decides which file is chosen.
    for (const std::string& sub : {std::string(), std::string("Workspace/"), std::string("Workspaces/")}) {
        const std::vector<std::string> found = os::FindFiles(folder + sub, "*" + extension);
        if (!found.empty())
            return folder + sub + os::ExtractFileName(found.front());
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Status strip

void TMainForm::ShowStatusMessage(const std::u16string& text, int icon, int seconds, ui::TColor background,
                                  ui::TColor textColor) {
    // The expiry is kept in day units: 60 seconds adds 60 000 / 86 400 000, about 0.000694 days,
    // to now. An icon of -1 means no icon is drawn.
    m_statusText = text;
    m_statusIcon = icon;
    m_statusBackground = background;
    m_statusTextColor = textColor;
    m_statusExpiry = NowDays() + seconds * 1000.0 / MsPerDay;
    pbStatusMsg->update();
}

void TMainForm::SetStatusText(const std::u16string& text, ui::TColor textColor, int durationCode) {
    // A negative code gives 8 seconds; any other code is divided by 20, so 100 gives 5 seconds and
    // 0 gives an expiry of now. These messages always use the button-face background and no icon.
    const int seconds = durationCode < 0 ? 8 : durationCode / 20;
    ShowStatusMessage(text, -1, seconds, ui::clBtnFace, textColor);
}

// The current message first; otherwise the board's serial text when BoardNameShown holds;
// otherwise an empty string.
std::u16string TMainForm::StatusStripText() const {
    if (!m_statusText.empty())
        return m_statusText;
    return BoardNameShown() ? m_qv->GetSerialText() : std::u16string();
}

bool TMainForm::BoardNameShown() const {
    // The name the connect showed stays for as long as that board is bound and online; a board that is
    // there but whose hand-shake failed (LASER OFFLINE) has no name to show.
    return m_statusText.empty() && m_mode != ModeOffline && Online();
}

// Paints one of two things: the board's serial text in the window colours, or the stored message
// in its own colours. When the message has an icon, the icon is drawn at (2,1) and the text moves
// from x=2 to x=20.
void TMainForm::pbStatusMsgPaint(QPainter& canvas) {
    const QRect r = pbStatusMsg->rect();
    if (BoardNameShown()) {
        // In the colours the connect showed the name in, so that the end of its timed message changes nothing.
        canvas.fillRect(r, ui::ColorToQColor(ui::clWindow));
        canvas.setPen(ui::ColorToQColor(ui::clWindowText));
        canvas.setFont(pbStatusMsg->font());
        ui::CanvasTextOut(canvas, StatusTextLeft, StatusTextTop, Q(m_qv->GetSerialText()));
        return;
    }
    canvas.fillRect(r, ui::ColorToQColor(m_statusBackground));
    int x = StatusTextLeft;
    if (m_statusIcon >= 0) {
        // Without the log data module the icon is skipped, but the text still starts at x=20.
        if (TLogDataModule* icons = LogDataModule())
            canvas.drawPixmap(StatusIconLeft, StatusIconTop, icons->imlLog(m_statusIcon));
        x = StatusTextWithIcon;
    }
    canvas.setPen(ui::ColorToQColor(m_statusTextColor));
    canvas.setFont(pbStatusMsg->font());
    ui::CanvasTextOut(canvas, x, StatusTextTop, Q(m_statusText));
}

// ---------------------------------------------------------------------------------------------------------
// Window events

bool TMainForm::event(QEvent* event) {
    // Private messages are handled here and never reach the base class. A std::exception from a
    // handler goes to the exception strip; any other exception propagates.
    if (event->type() == TPrivateMessageEvent::EventType()) {
        try {
            switch (static_cast<TPrivateMessageEvent*>(event)->Message) {
            case TPrivateMessage::HotPlug:
                WMHotPlug();
                break;
            case TPrivateMessage::ReleaseBoard:
                WMReleaseBoard();
                break;
            case TPrivateMessage::EnableUsb:
                WMEnableUsb();
                break;
            }
        } catch (const std::exception& error) {
            AppEventsException(error.what());
        }
        // Returning true marks the event as handled, even for a message value the switch does not
        // list.
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // FormShow runs only on the first show, not each time the window is restored or shown again.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TMainForm::FitSidePanel() {
    // The box keeps its design height at the design size and follows the window's height from there: the room
    // below the tab takes up what the page has beyond that height, or gives back what it lacks.
    const int wanted = std::max(LiveBoxMinHeight, LiveBoxHeight + height() - DesignHeight);
    QWidget* page = pcSide->currentWidget();
    if (!page)
        return;
    // The new gap is the current gap plus whatever the page has beyond the wanted height. With a
    // gap of 0, a 700-pixel page and a wanted height of 605, the gap becomes 95; a 500-pixel page
    // would give -105, which is clamped to 0.
    const int gap = std::max(0, m_sideGap->sizeHint().height() + page->height() - wanted);
    // An unchanged gap returns without invalidating. The relayout resizes the page, which calls
    // this again, and that call finds the same gap and stops, ending the round.
    if (gap == m_sideGap->sizeHint().height())
        return;
    m_sideGap->changeSize(0, gap, QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_sideColumn->invalidate();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only on gaining activation, not on losing it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A close from any source (the close box, Exit, an end signal, the session) never takes the board, the
    // workspace or the system area away under a window, a question or a job that uses them: what is open over
    // the window is closed first, from the top down, or waited for, and the window closes once the command
    // that opened it has returned.
    if (!m_terminating && !m_withoutQuestions && CloseOverWindows()) {
        event->ignore();
        return;
    }
    // Once the termination has started, the close is accepted without asking again.
    bool allowed = m_terminating;
    if (!allowed) {
        // The query object lives for exactly the span of FormCloseQuery.
        const ui::TCloseQuery query(this);
        allowed = FormCloseQuery();
    }
    if (allowed) {
        event->accept();
        return;
    }
    event->ignore();
}

QWidget* TMainForm::TopWindowOver() const {
    // The program's windows over this one: every visible window but this one, the wait box (a job's) and the
    // short-lived ones (menus, tips).
    std::vector<QWidget*> open;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isVisible() || window == ui::MsgForm())
            continue;
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop)
            continue;
        open.push_back(window);
    }
    if (open.empty())
        return nullptr;
    // The modal window that runs innermost is the top; without one, a window that no other open window
    // belongs to.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && std::find(open.begin(), open.end(), modal) != open.end())
        return modal;
    // Walks each open window's whole parent chain, so a window counts as the owner even through
    // widgets that lie in between.
    const auto ownsAnother = [&open](const QWidget* window) {
        return std::any_of(open.begin(), open.end(), [window](const QWidget* other) {
            for (const QWidget* up = other->parentWidget(); up; up = up->parentWidget())
                if (up == window)
                    return true;
            return false;
        });
    };
    // For example, with no modal loop running, a dialog D and a message box M whose parent is D
    // are both open: D owns M, so M is the top window.
    QWidget* active = QApplication::activeWindow();
    if (active && std::find(open.begin(), open.end(), active) != open.end() && !ownsAnother(active))
        return active;
    // Open windows form trees, so one of them always owns no other.
    return *std::find_if(open.begin(), open.end(),
                         [&ownsAnother](const QWidget* window) { return !ownsAnother(window); });
}

// Returns true when anything is open over the window or a job or command is still running; the
// close is then deferred. Only the first deferral of a close request starts the step timer. Later
// requests return true while m_closeWanted stays set.
bool TMainForm::CloseOverWindows() {
    const bool open = ui::ModalDepth() > 0 || ui::NestedPumpDepth() > 0 || ui::MsgFormShowing() || ui::JobsRunning() ||
                      QApplication::activePopupWidget() || TopWindowOver();
    if (!open)
        return false;
    if (!m_closeWanted) {
        m_closeWanted = true;
        m_questionOwner = nullptr;
        m_answerDepth = 0;
        m_waitTold.clear();
        core::WriteLog("Close requested: what is open over the main window closes first", LogFormEvent);
        if (!m_closeTimer) {
            m_closeTimer = new QTimer(this);
            // Single-shot, so each CloseStep decides whether to start it again; the chain ends
            // when a step no longer calls again().
            m_closeTimer->setSingleShot(true);
            m_closeTimer->setInterval(CloseStepMs);
            connect(m_closeTimer, &QTimer::timeout, this, [this] { CloseStep(); });
        }
        m_closeTimer->start();
    }
    return true;
}

// Drops the current close request and its question tracking. The next close request starts the
// whole sequence from the beginning.
void TMainForm::StopClosing(const std::string& why) {
    core::WriteLog("The close stops: " + why, LogFormEvent);
    m_closeWanted = false;
    m_questionOwner = nullptr;
    m_answerDepth = 0;
    // The program runs on as before the close came: a later end signal is a first one again, and asks again.
    TEndSignals::EndStopped();
    // A connect held back during the close runs on the next loop turn, unless another close has
    // begun by then.
    if (m_connectWhenCloseStops) {
        m_connectWhenCloseStops = false;
        QTimer::singleShot(0, this, [this] {
            if (!CloseUnderWay())
                mnConnectClick();
        });
    }
}

// Each tick handles only the first kind of thing found, in this order: popups, running jobs, a
// question, the command an answer started, the window whose close asked, then the topmost window.
// When nothing is left, it closes the main window.
void TMainForm::CloseStep() {
    if (!m_closeWanted || m_terminating || m_withoutQuestions)
        return;
    // A step runs from the event loop of whatever runs now; one that closes a window may wait inside that
    // window's question, and the steps meanwhile only wait for it.
    const auto again = [this] { m_closeTimer->start(); };
    // Each wait reason is logged once, not on every tick it lasts.
    const auto tell = [this](const std::string& what) {
        if (m_waitTold != what)
            core::WriteLog("The close waits: " + what, LogFormEvent);
        m_waitTold = what;
    };
    // Guards against re-entry. top->close() below may run a nested event loop in which this timer
    // fires again; that nested step only reschedules.
    if (m_inCloseStep)
        return again();
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return again();
    }
    // A running job ends as its own Cancel ends it; one without a Cancel runs to its end.
    if (ui::NestedPumpDepth() > 0 || ui::MsgFormShowing() || ui::JobsRunning()) {
        // The Cancel is tried on every tick while the job runs; the close keeps waiting either
        // way.
        if (ui::CancelRunningJobs())
            core::WriteLog("The close stopped the running job as its Cancel does", LogFormEvent);
        tell("a job runs");
        return again();
    }
    QWidget* top = TopWindowOver();
    // A question is the user's to answer. One that a window's close asks decides whether that window closes.
    if (auto* question = qobject_cast<QMessageBox*>(top)) {
        QWidget* owner = question->parentWidget() ? question->parentWidget()->window() : nullptr;
        if (!m_questionOwner && ui::AsksToClose(owner))
            m_questionOwner = owner;
        // This step runs in the question's own modal run, the innermost one.
        if (m_answerDepth == 0 || ui::ModalDepth() < m_answerDepth) {
            // Only the lowest depth seen is kept. For example, a question at depth 2 whose answer
            // opens a file dialog at depth 3 keeps the close waiting until the depth drops below
            // 2.
            m_answerDepth = ui::ModalDepth();
            m_answeredQuestion = question->windowTitle().toStdString();
        }
        tell("the question \"" + question->windowTitle().toStdString() + "\" is up");
        return again();
    }
    if (m_answerDepth > 0) {
        // What the answer opened (a file dialog, a job's window, another question) is the user's, as it would be
        // without the close: nothing of the command that asked is closed before it has returned.
        if (ui::ModalDepth() >= m_answerDepth) {
            tell("the command answered at \"" + m_answeredQuestion + "\" runs");
            return again();
        }
        m_answerDepth = 0;
    }
    if (m_questionOwner) {
        // The window whose close asked is still there: its answer kept it, and the close stops there.
        if (m_questionOwner->isVisible())
            return StopClosing("\"" + m_questionOwner->windowTitle().toStdString() + "\" stays open");
        m_questionOwner = nullptr;
    }
    if (top) {
        const QPointer<QWidget> window(top);
        const std::string title = top->windowTitle().toStdString();
        core::WriteLog("The close closes \"" + title + "\"", LogFormEvent);
        m_inCloseStep = true;
        top->close();
        m_inCloseStep = false;
        // The window's close may have run StopClosing or the end without questions; either way
        // this step stops here.
        if (!m_closeWanted || m_terminating || m_withoutQuestions)
            return;
        if (window && window->isVisible())
            return StopClosing("\"" + title + "\" stays open");
        return again();
    }
    // The command that opened the windows has not returned yet.
    if (ui::ModalDepth() > 0) {
        tell("a command runs");
        return again();
    }
    // Nothing is open over the window and no command is running, so this close() reaches
    // closeEvent with nothing open and goes on to FormCloseQuery.
    m_closeWanted = false;
    close();
}

void TMainForm::FormShow() {
    core::WriteLog("TMainForm.FormShow()", LogFormEvent);
    // Only the request flag is set here; the hand-shake itself does not run inside the show event.
    if (Online())
        m_handshakeRequested = true;
}

void TMainForm::FormActivate() {
    setAcceptDrops(true);
}

void TMainForm::mnExitClick() {
    // Playback stops even if the close that follows is refused.
    show::StopPlayback();
    close();
}

bool TMainForm::FormCloseQuery() {
    core::WriteLog("TMainForm.FormCloseQuery()", LogFormEvent);
    // USB handling is off while the question is up, so device arrivals and removals do not run
    // meanwhile; it is turned back on when the close is refused.
    if (m_usb)
        m_usb->Enabled = false;
    show::StopPlayback();
    bool canClose = true;
    if (m_workspace && m_workspace->Modified()) {
        const int answer = core::WideMsgDlg(u"Workspace changed.\r\n\r\nWould you like to save current workspace?",
                                            os::mtConfirmation, os::mbYes | os::mbNo | os::mbCancel);
        if (answer == os::mrCancel) {
            canClose = false;
        } else if (answer == os::mrYes) {
            mnSaveWorkSpaceClick();
            // Yes closes only if the save cleared the modified flag. A cancelled save dialog
            // returns false and leaves the flag set, so the window stays open.
            canClose = !m_workspace->Modified();
        }
        if (!canClose && !m_withoutQuestions)
            StopClosing(answer == os::mrCancel ? "the workspace question kept the main window open"
                                               : "the workspace was not saved; the main window stays open");
    }
    if (m_withoutQuestions)
        return false; // the program ends all the same, through FormDestroy
    if (canClose)
        DoTermination();
    else if (m_usb)
        m_usb->Enabled = true;
    return canClose;
}

// Runs once, guarded by m_terminating. It blacks out the output and hands the rest to
// FinishTermination.
void TMainForm::DoTermination() {
    if (m_terminating)
        return;
    ShowStatusMessage(u"Exiting. Please wait...", IconInformation, 60, ui::clInfoBk, ui::RGB(0, 0, 0));
    core::WriteLog("TMainForm.DoTermination", core::LogEnter);
    m_terminating = true;
    // The whole window is disabled, so no command can start during the teardown.
    setEnabled(false);
    os::UiServices().SetBusyCursor(true);
    if (m_workspace) {
        // Detached, so workspace changes from here on no longer touch the title or the upload
        // captions.
        m_workspace->OnModifiedChange = nullptr;
        m_workspace->OnFileNameChange = nullptr;
    }
    core::WriteLog("Termination, release QV", LogTermination);
    if (m_usb)
        m_usb->Enabled = false;
    core::SetLogActivityMark('T');
    // The blackout comes before the settings are saved and the board is released.
    EndStep("the blackout", [this] { LiveBlackout(); });
    core::WriteLog("TMainForm.FormDestroy()", LogFormEvent);
    FinishTermination();
}

void TMainForm::FinishTermination() {
    // Reached from FormDestroy when no close query ran: DoTermination sets m_terminating and calls
    // back here.
    if (!m_terminating) {
        DoTermination();
        return;
    }
    // Each step runs at most once across this call and the one from FormDestroy, always in this
    // order: report, settings, ending the board, freeing it.
    TerminationStep(m_termination.problemReported, "the problem report", [this] { ReportProblemAtEnd(); });
    TerminationStep(m_termination.settingsSaved, "saving the settings", [this] {
        core::WriteLog("Termination, saving config", LogTermination);
        SaveConfig();
    });
    TerminationStep(m_termination.boardEnded, "ending the board connection", [this] { EndBoardConnection(); });
    TerminationStep(m_termination.boardFreed, "freeing the board connection", [this] { FreeBoardConnection(); });
}

// Marks the step done before running it, so a step that throws, or a call that comes back in while
// it runs, never runs it twice.
void TMainForm::TerminationStep(bool& done, const char* name, const std::function<void()>& step) {
    if (done)
        return;
    done = true;
    EndStep(name, step);
}

void TMainForm::ReportProblemAtEnd() {
    // After a problem the log system's end marks this run's logs for sending and opens their folder, so the
    // report names the log file by the name it will then have.
    if (!ProblemDetected())
        return;
    core::SetSendLogs(true);
    // The name the log file will have once it is marked for sending, worked out after SetSendLogs.
    const std::string sentLog = core::SendLogName(core::GetLogFileName());
    // The log names the file in any case: the box may be closed unread when a later end signal or the
    // display's going ends the program without questions.
    core::WriteLog("A problem was detected during the session; log file: " + sentLog, core::LogWarning);
    // Without questions the problem is only logged; no box is shown.
    if (m_withoutQuestions)
        return;
    const std::string text =
        Fill("A problem was detected some time during the last %s session.\r\nPlease help Velkaron to improve this "
             "program by sending an email with description of the problem you experienced.\r\n\r\nWhen sending the "
             "descriptive email, please attach the following LOG file: \r\n\" %s \"\r\n\r\nPlease send email to ",
             {DisplayName, sentLog});
    core::WideMessageBox(this, W(text + SupportAddress), u"Problem Detected", os::MB_OK | os::MB_ICONWARNING);
}

void TMainForm::EndBoardConnection() {
    // A mode without a live board session needs nothing sent; only edit, play and preview are
    // handled below.
    if (!Online())
        return;
    os::IUiServices& ui = os::UiServices();
    try {
        switch (m_mode) {
        case ModeEdit:
            m_qv->SendByte(show::CmdReleaseBoard);
            break;
        // In play mode the read threads are stopped before the blackout and the release command
        // are sent. The wait box then shows during a 500 ms pause scaled by ScaledWait.
        case ModePlay:
            m_playEnding = true;
            win32::ResetEvent(m_qv->Event(show::evIdle));
            m_qv->StopReadThreads();
            m_qv->Blackout();
            m_qv->SendByte(show::CmdReleaseBoard);
            ui.ShowMsgForm(u"Disconnecting", u"Ending hardware connection", false);
            ui.SetMsgProgress(u"", 0);
            os::Sleep(os::ScaledWait(500));
            ui.CloseMsgForm();
            break;
        case ModePreview:
            show::StopPlayback();
            m_qv->Blackout();
            m_qv->SendByte(show::CmdReleaseBoard);
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        ui.CloseMsgForm();
        core::WriteLog(std::string("EXCEPTION: ") + error.what(), core::LogException);
    }
}

void TMainForm::FreeBoardConnection() {
    core::WriteLog("Termination, QV.Free", LogTermination);
    // The connection goes whatever happens to the steps around it: the board's handle must be closed before
    // the machine it belongs to goes.
    EndStep("stopping the playback", [this] {
        show::StopPlayback();
        if (m_systemArea)
            m_systemArea->SetCard(nullptr);
    });
    // The system area lost its pointer to the card above, so freeing the board leaves it nothing
    // to reach.
    m_qv.reset();
    os::UiServices().SetBusyCursor(false);
    core::WriteLog("TMainForm.DoTermination", core::LogLeave);
}

void TMainForm::EndWithoutQuestions() {
    core::WriteLog("Ending without questions", LogTermination);
    // From here on, the close query returns false and FormDestroy runs the termination; CloseStep
    // returns at once.
    m_withoutQuestions = true;
    m_closeWanted = false;
    // Every modal window and question from now on gives its closed answer at once, and a running job stops
    // as its Cancel stops it; the termination runs when the commands below have returned.
    ui::EndWithoutQuestions();
    ui::CancelRunningJobs();
    // A job without a Cancel (formatting the card, a card scan, a firmware update) runs to its end: a card or
    // a board cut midway is worse than the wait, which the log tells.
    if (ui::MsgFormShowing() && ui::MsgForm())
        core::WriteLog("The end waits for the running job \"" + ui::MsgForm()->windowTitle().toStdString() +
                           "\" to end",
                       LogTermination);
    else if (ui::NestedPumpDepth() > 0 || ui::JobsRunning())
        core::WriteLog("The end waits for the running job to end", LogTermination);
}

void TMainForm::FormDestroy() {
    // Runs once, guarded by m_destroyed. Termination steps that have not run yet run first, then
    // the timer, the workspace, the system area and USB are freed in that order.
    if (m_destroyed)
        return;
    m_destroyed = true;
    setAcceptDrops(false);
    core::WriteLog("TMainForm.FormDestroy()", LogFormEvent);
    FinishTermination();
    // The hook is installed only while the panel is visible, so it is removed only then; after
    // that, LogPanelHook posts no more lines.
    if (lbLog->isVisible())
        core::SetLogHook(nullptr);
    // The timer stops before the objects its handler uses are freed.
    tmSys->stop();
    try {
        m_workspace.reset();
    } catch (...) {
        core::WriteLog("EXCEPTION: freeing the workspace", core::LogException);
    }
    try {
        m_systemArea.reset();
    } catch (...) {
        core::WriteLog("EXCEPTION: freeing the system area", core::LogException);
    }
    m_usb.reset();
    CoolTrayIcon->SetIconVisible(false);
}

// ---------------------------------------------------------------------------------------------------------
// Workspace commands the start-up and the close query need

void TMainForm::UpdateCaption() {
    // Builds a title such as "<application title>. Version 3.2 (build 145). Editing workspace:
    // "show.OLW"*". The release number is read but not shown.
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    core::GetVersionNumbers(major, minor, release, build);
    std::string title = std::string(ApplicationTitle) + ". Version " + std::to_string(major) + "." +
                        std::to_string(minor) + " (build " + std::to_string(build) + ")";
    if (m_workspace && !m_workspace->FileName().empty()) {
        title += ". Editing workspace: \"" + os::ExtractFileName(m_workspace->FileName()) + "\"";
        if (m_workspace->Modified())
            title += "*";
    } else {
        title += " (empty workspace)";
    }
    setWindowTitle(QString::fromStdString(title));
}

void TMainForm::CheckWorkspaceLoadResult(int result, const std::string& name) {
    os::UiServices().CloseMsgForm();
    os::UiServices().SetBusyCursor(false);
    std::string text;
    // Only a foreign or a newer file produces a message; any other result shows nothing. The wait
    // box is closed first, so it cannot hide the message.
    if (result == show::WorkspaceForeign)
        text = Fill("%s can not load the selected Workspace file: %s \r\nbecause it was created with another "
                    "application.\r\n\r\nPlease select another workspace file.",
                    {DisplayName, name});
    else if (result == show::WorkspaceNewer)
        text = Fill("%s can not load the selected Workspace file: %s,\r\nbecause it was created with a newer "
                    "version of %s.\r\n\r\nPlease contact your dealer for a software update.",
                    {DisplayName, name, DisplayName});
    if (!text.empty())
        core::WideMessageBox(this, W(text), u"Incompatible Workspace File", os::MB_OK | os::MB_ICONINFORMATION);
}

namespace {

// The name with the workspace extension: ".olw" in any letter case stays as written, so that a file opened
// as show.olw is saved over itself and not beside it as show.OLW on a file system that tells case apart;
// any other extension becomes ".OLW".
std::string WithWorkspaceExt(const std::string& name) {
    // "show.olw" stays as it is; "show.txt" and "show" both become "show.OLW".
    if (QString::fromStdString(os::ExtractFileExt(name)).toUpper() == QStringLiteral(".OLW"))
        return name;
    return os::ChangeFileExt(name, ".OLW");
}

} // namespace

// Asks for a name, forces the workspace extension, confirms when that changed the name, and saves
// with a wait box. Returns true only when the save reported success.
bool TMainForm::mnSaveWorkSpaceClick() {
    core::WriteLog("SaveAs Workspace", core::LogUserCommand);
    show::StopPlayback();
    ui::TFileDialogRequest request;
    request.title = QStringLiteral("Save workspace");
    request.filter = WorkspaceFilter();
    request.defaultExt = QStringLiteral("OLW");
    request.initialDir = QString::fromStdString(os::ProgramDir() + "Workspaces");
    if (m_workspace && !m_workspace->FileName().empty())
        request.fileName = QString::fromStdString(WithWorkspaceExt(m_workspace->FileName()));
    // The grid stays busy from the dialog to the end of this function, including the save itself.
    TGridBusy busy(DG, m_busyGuard);
    const ui::TFileDialogResult chosen = ui::Dialogs().SaveFile(request, this);
    if (!chosen.accepted || chosen.files.isEmpty() || !m_workspace)
        return false;
    const std::string typed = chosen.files.front().toStdString();
    const std::string name = WithWorkspaceExt(typed);
    // The dialog asked about the name it returned; the file the save writes may be another one.
    if (!core::ConfirmReplaceChangedName(typed, name, request.title.toStdU16String()))
        return false;
    os::IUiServices& ui = os::UiServices();
    ui.ShowMsgForm(u"Save workspace: " + W(name), u"Saving workspace. Please wait...", false);
    ui.SetBusyCursor(true);
    ShowStatusMessage(u"Saving workspace file: " + W(name), IconWarning, 60, ui::clInfoBk, ui::RGB(0, 0, 0));
    const uint32_t start = os::GetTickCount();
    bool saved = false;
    try {
        saved = m_workspace->SaveWorkSpace(name);
    } catch (...) {
        // On an exception the cursor, wait box and status text are reset before the exception
        // propagates.
        ui.SetBusyCursor(false);
        ui.CloseMsgForm();
        SetStatusText(u"", ui::clWindowText, 0);
        throw;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.3f", (os::GetTickCount() - start) / 1000.0);
    core::WriteLog(std::string("Workspace loading time: ") + seconds, core::LogInfo);
    ui.SetBusyCursor(false);
    ui.CloseMsgForm();
    SetStatusText(u"", ui::clWindowText, 0);
    const int64_t raw = m_workspace->TotalUncompressed();
    const int64_t packed = m_workspace->TotalCompressed();
    if (saved && raw > 0 && packed > 0) {
        // rate is the compressed size as a percentage of the original, and the message shows 100
        // minus it. For example, 300 KB packed from 1000 KB gives a rate of 30, so the message
        // reads 70 %.
        const auto rate =
            static_cast<int64_t>(std::nearbyint(static_cast<double>(packed) / static_cast<double>(raw) * 100));
        SetStatusText(W(Fill("Workspace saved. Compression rate: %s %%.Original size: %s Kb, Compressed size: "
                             "%s Kb",
                             {std::to_string(100 - rate), std::to_string(raw / 1024), std::to_string(packed / 1024)})),
                      ui::clWindowText, -1);
    }
    return saved;
}

// ---------------------------------------------------------------------------------------------------------
// Exceptions, idle, log panel

void TMainForm::AppEventsException(const std::string& message) {
    // Marks the session as having a problem for ReportProblemAtEnd, and asks the next idle moment
    // to make the output safe.
    SetProblemDetected(true);
    m_idleStopRequested = true;
    core::WriteLog("EXCEPTION: " + message, core::LogException);
    // Messages are numbered for the whole session, so the strip shows how many exceptions have
    // occurred so far.
    ++m_exceptionCount;
    lbException->setText(
        QStringLiteral("%1) EXCEPTION: %2").arg(m_exceptionCount).arg(QString::fromStdString(message)));
    pnException->show();
}

void TMainForm::lbExceptionClick() {
    pnException->hide();
}

void TMainForm::AppEventsIdle() {
    // Runs at every aboutToBlock but acts only once per exception, and never during the
    // termination. The flag is cleared before the work is queued.
    if (!m_idleStopRequested || m_terminating)
        return;
    m_idleStopRequested = false;
    // Making the output safe sends board commands, which run the event loop; they run after the idle
    // notification rather than inside it.
    QTimer::singleShot(0, this, [this] {
        try {
            if (m_mode == ModePlay && Online())
                m_qv->Blackout();
            else if (m_mode == ModePreview)
                show::StopPlayback();
        } catch (const std::exception& error) {
            core::WriteLog(std::string("EXCEPTION: ") + error.what(), core::LogException);
        }
    });
}

void TMainForm::mnLogPanelClick() {
    // Toggles the panel; the menu check mark and the log hook follow the new visibility.
    const bool show = !lbLog->isVisible();
    lbLog->setVisible(show);
    mnLogPanel->setChecked(show);
    core::SetLogHook(show ? &LogPanelHook : nullptr);
}

void TMainForm::AppendLogLine(const QString& text, int32_t level) {
    auto* item = new QListWidgetItem(text, lbLog);
    if (TLogDataModule* icons = LogDataModule())
        item->setIcon(QIcon(icons->LevelIcon(level)));
    // Trims from the top, so the panel keeps the newest 500 lines.
    while (lbLog->count() > LogPanelLines)
        delete lbLog->takeItem(0);
    lbLog->scrollToBottom();
}

} // namespace app
