#include "app/ProgramRT.h"

#include <QFont>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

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
#include "platform/ui/QtServices.h"
#include "show/FirmwareDM.h"

namespace app {

namespace {

constexpr int32_t LogDpr = core::LogSelf;
constexpr int ConnectWaitMs = 500;
constexpr int WriteWaitMs = 1000;
constexpr char ActivateRequest[] = "activate";
constexpr char ModeRequest[] = "mode";
constexpr char QuitRequest[] = "quit";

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

QString InstanceName() {
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(TMainForm::WindowClassName)).arg(::getuid());
}

TInstanceServer::TInstanceServer(const QString& name, bool control)
    : m_server(std::make_unique<QLocalServer>()), m_control(control) {
    // Only this user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // A socket left by an instance that ended without closing it; the looks before found nobody there.
        QLocalServer::removeServer(name);
        m_server->listen(name);
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { Serve(); });
}

TInstanceServer::~TInstanceServer() {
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
                } else if (m_control && request == QuitRequest && form) {
                    QTimer::singleShot(0, form, [form] { form->close(); });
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

int RunProgram(int argc, char** argv) {
    std::string why;
    if (!DisplayAvailable(why)) {
        std::fprintf(stderr, "zudoraqv3: no display is available (%s)\n", why.c_str());
        return 1;
    }
    ChooseProgramFolder();
    os::SetMainThread();
    core::InitSystemUnit();
    core::RegisterClipboardFormats();
    core::InitFrameUnit();
    core::InitIldaUnit();
    fonts::InitFontUnit();
    core::InitTtfImportUnit();
    core::SendToLogReader("First Line of DPR", LogDpr);
    core::WriteLog("Program start, version " + core::GetVersionString(), core::LogInfo);

    int status = 0;
    {
        qInstallMessageHandler(DisplayFailureHandler);
        TZudoraApplication application(argc, argv);
        qInstallMessageHandler(nullptr);
        // Fonts made at run time are Tahoma where it is installed; fontconfig picks the nearest one elsewhere.
        QFont font(QStringLiteral("Tahoma"));
        font.setPointSize(QApplication::font().pointSize());
        QApplication::setFont(font);
        ui::InstallQtServices();
        // The cursor pictures are pixmaps, which need the application object; every window made from here
        // on finds its cursors in their slots.
        LoadCursors();

        const bool another =
            ActivateRunningInstance(InstanceName(), [](uint32_t ms) { os::Sleep(os::ScaledWait(ms)); });
        if (!another) {
            core::SetLogActivityMark('D');
            show::FirmwareModule();
            QGuiApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
            QApplication::setWindowIcon(MainIcon());
            const char* control = std::getenv("ZUDORAQV3_TEST_CONTROL");
            TSimulatedMachine machine(TSimulatedMachine::BoardCountSetting());
            {
                auto form = std::make_unique<TMainForm>();
                TStoreModule store;
                TLogDataModule logData;
                TInstanceServer server(InstanceName(), control && std::string(control) == "1");
                core::SendToLogReader("DPR - Application.Run", LogDpr);
                form->show();
                status = QApplication::exec();
                form.reset();
            }
        }
        ui::RemoveQtServices();
    }
    core::SendToLogReader("DPR - TerminateLogSystem;", LogDpr);
    core::FinalizeTtfImportUnit();
    core::FreeIldaPalettes();
    fonts::FinalizeFontUnit();
    core::FinalizeSystemUnit();
    core::TerminateLogSystem();
    core::SendToLogReader("Last Line of DPR", LogDpr);
    return status;
}

} // namespace app
