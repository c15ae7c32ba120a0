#include "app/ProgramRT.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/LogDataRT.h"
#include "app/MachineRT.h"
#include "app/MainRT.h"
#include "app/StoreModuleRT.h"
#include "core/IldaRT.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "core/SystemRT.h"
#include "core/TTFImportRT.h"
#include "core/BoxExRT.h"
#include "platform/fonts/FreeTypeGlyphSource.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/Thread.h"
#include "platform/ui/MsgFormRT.h"
#include "platform/ui/QtServices.h"
#include "platform/ui/ScreenRT.h"
#include "show/FirmwareDM.h"

namespace app {

namespace {

constexpr int32_t LogDpr = core::LogSelf;
constexpr int ConnectWaitMs = 500;
constexpr int WriteWaitMs = 1000;
constexpr char ActivateRequest[] = "activate";
constexpr char ModeRequest[] = "mode";
// The caption of the window open modally now (a message box, the wait box), or "NONE".
constexpr char ModalRequest[] = "modal";
// "1" while a job of the program runs (a pump waits inside it, the wait box or a window shows modally, the
// hand-shake is due or runs), else "0".
constexpr char BusyRequest[] = "busy";
constexpr char QuitRequest[] = "quit";
constexpr char FailRequest[] = "fail";
// "trigger NAME": the action of that object name in the main window or a window open over it, as a click on it
// would.
constexpr char TriggerRequest[] = "trigger ";
// "select N": cue N's cell of the first page, as a click on it selects it.
constexpr char SelectRequest[] = "select ";
// "answer TEXT": the button of that text in the window open modally (a question, a file dialog), as a click on it.
constexpr char AnswerRequest[] = "answer ";
// The acknowledgement of a request that is acted on later.
constexpr char SentAnswer[] = "sent";

// Fails in its event handler, as a fault anywhere in the program's handlers would; the test control's
// "fail" posts to it.
class TFailingObject final : public QObject {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("a failure asked for by the test control");
        return QObject::event(event);
    }
};

// Qt ends the process with its own message when it cannot reach the display; the program says so in one
// line a user can act on instead.
void DisplayFailureHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fprintf(stderr, "zudoraqv3: no display is available (%s)\n",
                 message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
    std::fflush(stderr);
    ::_exit(1);
}

// While the main window's event loop runs: ends the program as a second end signal would, without
// questions, and then the process with the status given. Never returns.
std::function<void(int status)> g_endNow;
bool g_endingNow = false;
QtMessageHandler g_previousHandler = nullptr;

// Qt's X11 and Wayland platforms say that their connection broke ("The X11 connection broke (error 1).
// Did the X11 server die?") and end the process at once with exit(), from inside the event loop: the
// threads of the board link are still running then, and neither the termination nor the log's last write
// has run. A fatal message ends the process in the same way.
void RunMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    const bool displayGone = type != QtDebugMsg && type != QtInfoMsg &&
                             message.contains(QLatin1String("connection broke"), Qt::CaseInsensitive);
    if (!displayGone && type != QtFatalMsg)
        return;
    // Only the main thread can run the termination; Qt's platforms end the process from there.
    if (!g_endNow || g_endingNow || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    g_endingNow = true;
    core::WriteLog((displayGone ? "The display connection is lost: " : "Fatal error: ") +
                       message.section(QLatin1Char('\n'), 0, 0).toStdString(),
                   displayGone ? core::LogWarning : core::LogException);
    // What the platform ends with is not a fault of the program's: without a display the program ends as
    // after an end signal. A fatal message is a failure and ends as one.
    g_endNow(displayGone ? 0 : 1);
}

// Whether a display can be reached: an explicit platform other than a desktop one needs none, the desktop
// ones need their display variable.
bool DisplayAvailable(std::string& why) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string name = platform ? platform : "";
    const bool x11 = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    const bool wayland = std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
    if (name.rfind("xcb", 0) == 0) {
        why = "DISPLAY is not set";
        return x11;
    }
    if (name.rfind("wayland", 0) == 0) {
        why = "WAYLAND_DISPLAY is not set";
        return wayland;
    }
    if (!name.empty())
        return true;
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return x11 || wayland;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TZudoraApplication

TZudoraApplication::TZudoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TZudoraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        HandleApplicationException(error.what());
    } catch (...) {
        HandleApplicationException("unknown exception");
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Single instance

QString InstanceName(const std::string& homeOverride) {
    const QString user = QStringLiteral("%1-%2").arg(QString::fromLatin1(TMainForm::WindowClassName)).arg(::getuid());
    if (homeOverride.empty())
        return user;
    // The folder as the file system knows it, so that every spelling of one folder gives one name; a digest
    // keeps the name short enough for a socket path.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(homeOverride), error);
    if (error)
        folder = std::filesystem::path(homeOverride).lexically_normal();
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex().left(16);
    return user + QLatin1Char('-') + QString::fromLatin1(digest);
}

QString InstanceServerPath(const QString& name, const QString& tempFolder, const QString& runtimeFolder) {
    constexpr auto limit = static_cast<qsizetype>(sizeof(sockaddr_un{}.sun_path) - 1);
    QString first;
    for (const QString& folder : {tempFolder, runtimeFolder, QStringLiteral("/tmp")}) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue; // unset, or relative and so not meant
        QString path = folder;
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        path += QLatin1Char('/') + name;
        if (first.isEmpty())
            first = path;
        if (QFile::encodeName(path).size() <= limit)
            return path;
    }
    return first;
}

QString InstanceServerPath(const QString& name) {
    return InstanceServerPath(name, QDir::tempPath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
}

TInstanceServer::TInstanceServer(const QString& name, bool control)
    : m_server(std::make_unique<QLocalServer>()), m_control(control) {
    // Only this user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // A socket left by an instance that ended without closing it; the looks before found nobody there.
        QLocalServer::removeServer(name);
        if (!m_server->listen(name))
            core::WriteLog("The single-instance socket " + name.toStdString() + " cannot be made (" +
                               m_server->errorString().toStdString() +
                               "); the program folder's lock still keeps a second start off this folder",
                           core::LogWarning);
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { Serve(); });
}

TInstanceServer::~TInstanceServer() {
    Close();
}

void TInstanceServer::Close() {
    m_server->close();
}

bool TInstanceServer::Listening() const {
    return m_server->isListening();
}

void TInstanceServer::Serve() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray request = socket->readLine().trimmed();
                TMainForm* form = MainForm();
                if (request == ActivateRequest) {
                    ++m_activations;
                    if (form) {
                        form->showNormal();
                        form->raise();
                        form->activateWindow();
                    }
                } else if (m_control && request == ModeRequest) {
                    socket->write(QByteArray(form ? ModeLogName(form->Mode()) : "NONE") + "\n");
                    socket->flush();
                } else if (m_control && request == ModalRequest) {
                    const QWidget* modal = QApplication::activeModalWidget();
                    socket->write((modal ? modal->windowTitle().toUtf8() : QByteArray("NONE")) + "\n");
                    socket->flush();
                } else if (m_control && request == BusyRequest) {
                    const bool busy = ui::NestedPumpDepth() > 0 || ui::MsgFormShowing() ||
                                      QApplication::activeModalWidget() ||
                                      (form && (form->HandshakeRequested() || form->InInitialStart()));
                    socket->write(busy ? "1\n" : "0\n");
                    socket->flush();
                } else if (m_control && request == QuitRequest && form) {
                    QTimer::singleShot(0, form, [form] { form->close(); });
                } else if (m_control && request == FailRequest) {
                    if (!m_failing)
                        m_failing = std::make_unique<TFailingObject>();
                    QCoreApplication::postEvent(m_failing.get(), new QEvent(QEvent::User));
                } else if (m_control && request.startsWith(SelectRequest) && form) {
                    const int cue = request.mid(int(std::strlen(SelectRequest))).toInt();
                    QTimer::singleShot(0, form, [form, cue] {
                        int column = 0, row = 0;
                        TMainForm::CueToCell(cue, column, row);
                        form->SelectCell(column, row);
                    });
                } else if (m_control && request.startsWith(AnswerRequest)) {
                    const QString text = QString::fromUtf8(request.mid(int(std::strlen(AnswerRequest))));
                    QTimer::singleShot(0, [text] {
                        QWidget* modal = QApplication::activeModalWidget();
                        if (!modal)
                            return;
                        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
                            if (button->isVisible() && button->isEnabled() &&
                                button->text().remove(QLatin1Char('&')) == text)
                                return button->click();
                    });
                } else if (m_control && request.startsWith(TriggerRequest) && form) {
                    const QString name = QString::fromLatin1(request.mid(int(std::strlen(TriggerRequest))));
                    if (QAction* action = form->findChild<QAction*>(name))
                        QTimer::singleShot(0, action, [action] { action->trigger(); });
                }
                // A request acted on later is acknowledged once it is queued: the requests of one test then run
                // in the order it sent them, and before what comes to the program after the acknowledgement (an
                // end signal).
                if (m_control && request != ActivateRequest && request != ModeRequest && request != ModalRequest &&
                    request != BusyRequest) {
                    socket->write(QByteArray(SentAnswer) + "\n");
                    socket->flush();
                }
            }
        });
    }
}

bool ActivateRunningInstance(const QString& name, const std::function<void(uint32_t ms)>& wait) {
    int finds = 0;
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(ConnectWaitMs))
            return false;
        if (++finds == InstanceLooks) {
            socket.write(QByteArray(ActivateRequest) + "\n");
            socket.waitForBytesWritten(WriteWaitMs);
            socket.disconnectFromServer();
            return true;
        }
        socket.abort();
        wait(InstanceLookIntervalMs);
    }
}

TFolderLock::~TFolderLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

TFolderLock::State TFolderLock::Take(const std::string& folder) {
    if (m_state == State::Held)
        return m_state;
    // Read access is enough for the lock; the descriptor stays out of the programs this one starts.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_problem = std::strerror(errno);
        return m_state = State::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        return m_state = State::Held;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return m_state = State::Busy;
    m_problem = std::strerror(error);
    return m_state = State::Unavailable;
}

InstanceCheck CheckSingleInstance(const QString& server, const std::string& folder, TFolderLock& lock,
                                  const std::function<void(uint32_t ms)>& wait, uint32_t giveUpMs,
                                  const std::function<bool()>& stop) {
    uint32_t waited = 0;
    for (;;) {
        if (ActivateRunningInstance(server, wait))
            return InstanceCheck::Activated;
        // Unavailable: the socket alone keeps the rule, as it does for one instance per user.
        if (lock.Take(folder) != TFolderLock::State::Busy)
            return InstanceCheck::Run;
        if (waited >= giveUpMs || (stop && stop()))
            return InstanceCheck::Refused;
        wait(InstanceLookIntervalMs);
        waited += InstanceLookIntervalMs;
    }
}

std::string FolderHeldText(const std::string& folder) {
    return std::string("Another ") + DisplayName + " is running on the program folder " + folder +
           ", but it does not answer, so it cannot be brought forward.\r\n\r\nThis start ends, so that two "
           "programs do not write the same settings, logs and card files.";
}

// ---------------------------------------------------------------------------------------------------------
// Signals

void IgnoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

namespace {

constexpr int EndSignalNumbers[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe from the signal handler to the GUI thread. It is made once and never closed, so that a handler
// that runs while its object goes never writes into a descriptor that was reused.
int g_endSignalPipe[2] = {-1, -1};

void OnEndSignal(int signal) {
    // Only async-signal-safe calls: one write that never blocks, and errno left as it was.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_endSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

// The three signals' handling before CatchEndSignals took them over; empty when it has not.
bool g_caughtEarly = false;
struct sigaction g_beforeCatching[std::size(EndSignalNumbers)]{};

void HandleEndSignals(struct sigaction (&previous)[std::size(EndSignalNumbers)]) {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(EndSignalNumbers); ++i)
        ::sigaction(EndSignalNumbers[i], &action, &previous[i]);
}

bool MakeEndSignalPipe() {
    if (g_endSignalPipe[0] >= 0)
        return true;
    if (::pipe2(g_endSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_endSignalPipe[0] = g_endSignalPipe[1] = -1;
        return false;
    }
    return true;
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace

static_assert(std::size(EndSignalNumbers) == TEndSignals::SignalCount);

void CatchEndSignals() {
    // Nothing here may be slow or need the application object: it runs before either.
    if (g_caughtEarly || !MakeEndSignalPipe())
        return;
    HandleEndSignals(g_beforeCatching);
    g_caughtEarly = true;
}

namespace {
// The object that reads the signals now (main thread only).
TEndSignals* g_endSignals = nullptr;
} // namespace

TEndSignals::TEndSignals() {
    g_endSignals = this;
    if (!MakeEndSignalPipe()) {
        core::WriteLog("The end signals cannot be watched: " + std::string(std::strerror(errno)), core::LogWarning);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_endSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Read(); });
    if (g_caughtEarly) {
        // The signals caught since then are this run's: the notifier reads them when the events run.
        std::copy(std::begin(g_beforeCatching), std::end(g_beforeCatching), std::begin(m_previous));
        g_caughtEarly = false;
        return;
    }
    // Bytes of signals that came while no object watched are old news.
    unsigned char stale[64];
    while (::read(g_endSignalPipe[0], stale, sizeof stale) > 0) {
    }
    HandleEndSignals(m_previous);
}

TEndSignals::~TEndSignals() {
    if (g_endSignals == this)
        g_endSignals = nullptr;
    if (!m_notifier || m_holdToProcessEnd)
        return;
    for (size_t i = 0; i < std::size(EndSignalNumbers); ++i)
        ::sigaction(EndSignalNumbers[i], &m_previous[i], nullptr);
}

void TEndSignals::Act(Actions actions) {
    m_actions = std::move(actions);
    if (m_ending >= 2)
        Apply(1);
    else if (m_ending == 1)
        Apply(0);
}

void TEndSignals::Stop() {
    m_actions = {};
    m_stopped = true;
}

void TEndSignals::EndStopped() {
    TEndSignals* current = g_endSignals;
    if (!current || current->m_stopped || current->m_ending == 0 || current->m_ending >= 2)
        return;
    current->m_ending = 0;
    core::WriteLog("The end stopped: a later end signal asks again", core::LogInfo);
}

void TEndSignals::Read() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = ::read(g_endSignalPipe[0], bytes, sizeof bytes);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            core::WriteLog(SignalName(bytes[i]) + " received", core::LogInfo);
            ++m_received;
            Apply(m_ending++);
        }
    }
}

void TEndSignals::Apply(int previous) {
    if (m_stopped) {
        // The window is going: its termination runs already.
        core::WriteLog("The program ends already: the signal changes nothing", core::LogInfo);
        return;
    }
    if (previous >= 2) {
        core::WriteLog("The program ends already without questions: the signal changes nothing", core::LogInfo);
        return;
    }
    if (previous == 0) {
        // Posted, so that the close and any question it asks run from the event loop, not from inside this
        // notification.
        if (m_actions.close)
            QTimer::singleShot(0, m_notifier.get(), m_actions.close);
    } else if (previous == 1) {
        if (m_actions.end)
            m_actions.end();
        else
            QCoreApplication::exit(0); // before the window runs: leaves a start-up question at once
    }
}

void LogEndSignalsLeft() {
    if (g_endSignalPipe[0] < 0)
        return;
    unsigned char bytes[64];
    ssize_t count = 0;
    while ((count = ::read(g_endSignalPipe[0], bytes, sizeof bytes)) > 0 || (count < 0 && errno == EINTR))
        for (ssize_t i = 0; i < count; ++i)
            core::WriteLog(SignalName(bytes[i]) + " received: the program ends already, the signal changes nothing",
                           core::LogInfo);
}

TEndSignals::Actions MainWindowEndActions(TMainForm* window) {
    return {[window] {
                // As the close box: what is open over the window closes first, from the top down, and where
                // one of them stays open the end stops there.
                window->close();
            },
            [window] {
                // Every open window, question and job ends first (a job as its Cancel ends it), with no
                // question asked from now on; every event loop is left, and the termination runs when the
                // commands below have returned and the window goes.
                window->EndWithoutQuestions();
                QCoreApplication::exit(0);
            }};
}

// ---------------------------------------------------------------------------------------------------------
// Program folder and help file

std::string ProgramHomeFor(bool executableFolderWritable, const char* xdgDataHome, const char* home) {
    if (executableFolderWritable)
        return {};
    // A relative $XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
    if (xdgDataHome && xdgDataHome[0] == '/')
        return os::IncludeTrailingPathDelimiter(xdgDataHome) + "zudoraqv3/";
    if (home && home[0] == '/')
        return os::IncludeTrailingPathDelimiter(home) + ".local/share/zudoraqv3/";
    return {};
}

bool FolderWritable(const std::string& folder) {
    return ::access(folder.c_str(), W_OK) == 0;
}

void ChooseProgramFolder() {
    const char* override = std::getenv("ZUDORAQV3_HOME");
    if (override && *override)
        return;
    const std::string executableFolder = os::ExtractFilePath(os::ExecutablePath());
    const std::string home =
        ProgramHomeFor(FolderWritable(executableFolder), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (home.empty())
        return;
    if (!os::ForceDirectories(home))
        std::fprintf(stderr, "zudoraqv3: the data folder %s cannot be made\n", home.c_str());
    ::setenv("ZUDORAQV3_HOME", home.c_str(), 1);
    os::ResetProgramDirCache();
}

std::string ProgramFolderProblem(const std::string& folder) {
    os::ForceDirectories(folder);
    // The temporary file of a save that is never committed: it goes with the save.
    const os::TFileSave probe(os::IncludeTrailingPathDelimiter(folder) + ".write-test");
    if (!probe.Failed())
        return {};
    return "The program folder " + folder + " cannot be written (" + std::strerror(probe.Error()) +
           "). Settings, logs, workspaces in that folder and the cards of the simulated boards cannot be kept: "
           "whatever changes in this session is lost when the program ends.";
}

namespace {

constexpr const char16_t* BoardProblemCaption = u"Simulated board";
// How often a board problem that arrived during a job looks again whether the job has ended.
constexpr int BoardProblemRetryMs = 100;

void ShowProblem(const std::string& text, const char16_t* caption) {
    core::WideMessageBox(nullptr, os::Utf8ToUtf16(text), caption, os::MB_OK | os::MB_ICONWARNING);
}

// The card files that failed in this session, by their board's serial number. A fault stands until the
// machine goes: the file takes no write after it.
struct TCardFileFault {
    uint32_t Serial = 0;
    std::string Text;
    uint64_t Id = 0;
    bool Told = false;
};
std::mutex g_cardFileFaultLock;
std::vector<TCardFileFault> g_cardFileFaults;
uint64_t g_nextCardFileFaultId = 1;

// Marks the fault told; false when it was told already (a fault forgotten since is told by its warning).
bool MarkCardFileFaultTold(uint64_t id) {
    std::scoped_lock lock(g_cardFileFaultLock);
    for (TCardFileFault& fault : g_cardFileFaults) {
        if (fault.Id == id) {
            const bool wasTold = fault.Told;
            fault.Told = true;
            return !wasTold;
        }
    }
    return true;
}

// A warning in the middle of a job would open a question inside its board commands' waits: it waits for the
// job, its wait box and its own questions to end, and is dropped when a job has told the fault meanwhile.
void ShowCardFileFaultWhenFree(const std::string& text, uint64_t id) {
    if (ui::NestedPumpDepth() > 0 || ui::MsgFormShowing() || QApplication::activeModalWidget()) {
        QTimer::singleShot(BoardProblemRetryMs, QCoreApplication::instance(),
                           [text, id] { ShowCardFileFaultWhenFree(text, id); });
        return;
    }
    if (MarkCardFileFaultTold(id))
        ShowProblem(text, BoardProblemCaption);
}

} // namespace

void ReportStartProblems(const std::string& folderProblem, const std::vector<std::string>& boardProblems) {
    std::string text = folderProblem;
    const char16_t* caption = text.empty() ? BoardProblemCaption : u"Program folder cannot be written";
    for (const std::string& problem : boardProblems)
        text += (text.empty() ? "" : "\r\n\r\n") + problem;
    if (text.empty())
        return;
    core::WriteLog("Start: " + text, core::LogWarning);
    ShowProblem(text, caption);
}

void ReportCardFileFault(uint32_t serial, const std::string& text) {
    core::WriteLog("Simulated board: " + text, core::LogWarning);
    uint64_t id = 0;
    {
        std::scoped_lock lock(g_cardFileFaultLock);
        id = g_nextCardFileFaultId++;
        std::erase_if(g_cardFileFaults, [serial](const TCardFileFault& fault) { return fault.Serial == serial; });
        g_cardFileFaults.push_back({serial, text, id, false});
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application, [text, id] { ShowCardFileFaultWhenFree(text, id); }, Qt::QueuedConnection);
}

std::string TellCardFileFault(uint32_t serial) {
    std::scoped_lock lock(g_cardFileFaultLock);
    for (TCardFileFault& fault : g_cardFileFaults) {
        if (fault.Serial == serial) {
            fault.Told = true;
            return fault.Text;
        }
    }
    return {};
}

void ForgetCardFileFaults() {
    std::scoped_lock lock(g_cardFileFaultLock);
    g_cardFileFaults.clear();
}

std::string HelpFileFor(const std::string& executablePath, const std::string& programPath) {
    const std::string installedFolder =
        std::filesystem::path(os::ExtractFilePath(executablePath) + InstalledDataFolder).lexically_normal().string();
    const std::string installed = installedFolder + os::ExtractFileName(executablePath) + ".html";
    for (const std::string& candidate : {programPath + ".html", executablePath + ".html", installed}) {
        if (os::FileExists(candidate))
            return candidate;
    }
    return os::DirectoryExists(installedFolder) ? installed : executablePath + ".html";
}

std::string HelpFileName() {
    return HelpFileFor(os::ExecutablePath(), os::ProgramPath());
}

// ---------------------------------------------------------------------------------------------------------
// The program body

void StartUnits() {
    core::InitSystemUnit();
    // The formats are numbered for the whole process, so the desktop clipboard installed once the application
    // object exists carries them too.
    core::RegisterClipboardFormats();
    core::InitFrameUnit();
    core::InitIldaUnit();
    fonts::InitFontUnit();
    core::InitTtfImportUnit();
}

void EndUnits() {
    core::FinalizeTtfImportUnit();
    core::FreeIldaPalettes();
    fonts::FinalizeFontUnit();
    core::FinalizeSystemUnit();
}

void EndStep(const char* name, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        core::WriteLog(std::string("EXCEPTION: ") + name + ": " + error.what(), core::LogException);
    } catch (...) {
        core::WriteLog(std::string("EXCEPTION: ") + name + ": unknown exception", core::LogException);
    }
}

namespace {

// The program body's last steps: the units, then the log system with its last write, which runs even when
// the units' end fails.
void EndProgram() {
    LogEndSignalsLeft();
    core::SendToLogReader("DPR - TerminateLogSystem;", LogDpr);
    EndStep("the units", [] { EndUnits(); });
    core::TerminateLogSystem();
    core::SendToLogReader("Last Line of DPR", LogDpr);
}

} // namespace

int RunProgram(int argc, char** argv) {
    CatchEndSignals();
    std::string why;
    if (!DisplayAvailable(why)) {
        std::fprintf(stderr, "zudoraqv3: no display is available (%s)\n", why.c_str());
        return 1;
    }
    IgnoreFileSizeSignal();
    // Read before the folder is chosen, which sets the variable itself for an installed program.
    const char* homeSetting = std::getenv("ZUDORAQV3_HOME");
    const std::string homeOverride = homeSetting ? homeSetting : "";
    ChooseProgramFolder();
    os::SetMainThread();
    StartUnits();
    core::SendToLogReader("First Line of DPR", LogDpr);
    core::WriteLog("Program start, version " + core::GetVersionString(), core::LogInfo);

    int status = 0;
    // Held until the log system has written its last file, so that the next instance on this folder
    // starts only after this one is wholly done with it.
    TFolderLock folderLock;
    {
        qInstallMessageHandler(DisplayFailureHandler);
        TZudoraApplication application(argc, argv);
        qInstallMessageHandler(nullptr);
        ui::UseRunTimeDefaultFont();
        ui::InstallQtServices();
        // The cursor pictures are pixmaps, which need the application object; every window made from here
        // on finds its cursors in their slots.
        LoadCursors();
        TEndSignals endSignals;
        // From here on until the process exits, no end signal ends it by its default action: the last steps
        // write the settings and the log, and a signal then is logged and changes nothing.
        endSignals.HoldToProcessEnd();
        // Qt may end the process from inside an event loop (the display gone): the program's end runs there
        // and then, as after a second end signal, for as much as the start has made, and the process ends
        // without going back into Qt. The windows are left standing: a modal window's loop (the editor's, a
        // question's) may be running below this call, with that window on its stack, and nothing returns there.
        TInstanceServer* runningServer = nullptr;
        std::optional<TSimulatedMachine>* runningMachine = nullptr;
        TMainForm* runningWindow = nullptr;
        bool windowBeingMade = false;
        g_endNow = [&](int endStatus) {
            ui::LeaveDisplay();
            endSignals.Stop();
            // The termination may have begun already, and this end may come from inside one of its steps'
            // loops (the problem report's box): what it has not done yet is done now, the board's connection
            // freed in any case before the machine goes.
            EndStep("the termination", [&] {
                if (runningWindow) {
                    runningWindow->EndWithoutQuestions();
                    runningWindow->FinishTermination();
                }
            });
            EndStep("the simulated machine", [&] {
                // A window still being made may hold its board open with no termination to close it: the
                // machine is then left as it is, and the process's end closes its card files.
                if (windowBeingMade)
                    core::WriteLog("The main window was being made: the simulated machine is left to the "
                                   "process's end",
                                   core::LogWarning);
                else if (runningMachine)
                    runningMachine->reset();
            });
            EndStep("the instance server", [&] {
                if (runningServer)
                    runningServer->Close();
            });
            EndProgram();
            std::fflush(nullptr);
            ::_exit(endStatus);
        };
        g_previousHandler = qInstallMessageHandler(RunMessageHandler);

        const QString instance = InstanceServerPath(InstanceName(homeOverride));
        const std::string folder = os::ProgramDir();
        os::ForceDirectories(folder);
        const InstanceCheck check = CheckSingleInstance(
            instance, folder, folderLock, [](uint32_t ms) { os::Sleep(os::ScaledWait(ms)); }, HeldFolderWaitMs,
            [&endSignals] {
                QCoreApplication::processEvents();
                return endSignals.Received() > 0;
            });
        if (check == InstanceCheck::Refused && endSignals.Received() == 0) {
            const std::string text = FolderHeldText(folder);
            core::WriteLog("Start: " + text, core::LogWarning);
            std::fprintf(stderr, "zudoraqv3: %s\n",
                         QString::fromStdString(text).simplified().toLocal8Bit().constData());
            std::fflush(stderr);
            // An end signal leaves the message as it would leave the window.
            endSignals.Act({[] { QCoreApplication::exit(0); }, [] { QCoreApplication::exit(0); }});
            core::WideMessageBox(nullptr, os::Utf8ToUtf16(text), u"Program already running",
                                 os::MB_OK | os::MB_ICONWARNING);
            endSignals.Stop();
            status = 1;
        } else if (check == InstanceCheck::Run) {
            if (folderLock.Current() == TFolderLock::State::Unavailable)
                core::WriteLog("The program folder cannot be locked (" + folderLock.Problem() +
                                   "); the single-instance socket alone keeps a second start off it",
                               core::LogWarning);
            // Listening before the slow steps, so that a second start meanwhile finds this one.
            TInstanceServer server(instance, std::getenv("ZUDORAQV3_TEST_CONTROL") &&
                                                 std::string(std::getenv("ZUDORAQV3_TEST_CONTROL")) == "1");
            runningServer = &server;
            core::SetLogActivityMark('D');
            show::FirmwareModule();
            QGuiApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
            QApplication::setWindowIcon(MainIcon());
            const std::string folderProblem = ProgramFolderProblem(folder);
            // Held so that an end from inside an event loop (g_endNow) ends them in this order too.
            std::optional<TSimulatedMachine> machine(std::in_place, TSimulatedMachine::BoardCountSetting());
            runningMachine = &machine;
            ReportStartProblems(folderProblem, machine->Problems());
            {
                windowBeingMade = true;
                auto form = std::make_unique<TMainForm>();
                windowBeingMade = false;
                // The store module: the window made it already for its pictures.
                StoreModule();
                TLogDataModule logData;
                core::SendToLogReader("DPR - Application.Run", LogDpr);
                form->show();
                TMainForm* window = form.get();
                endSignals.Act(MainWindowEndActions(window));
                runningWindow = window;
                if (!endSignals.EndWanted())
                    status = QApplication::exec();
                endSignals.Stop();
                // The window's own end runs from here on; until the window has gone, an end from inside an event
                // loop still finishes its termination first.
                form.reset();
                runningWindow = nullptr;
            }
            runningMachine = nullptr;
            runningServer = nullptr;
        }
        qInstallMessageHandler(g_previousHandler);
        g_endNow = nullptr;
        ui::RemoveQtServices();
    }
    EndProgram();
    return status;
}

} // namespace app
