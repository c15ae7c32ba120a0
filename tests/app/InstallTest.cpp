// The installed program: `cmake --install` lays out the program, its help, its icon, the controller firmware
// file and the desktop entry under a prefix; the help pages link only to each other; and the installed program,
// run from a folder it cannot write, keeps its program folder in the user's data folder. Also the rule that
// chooses the program folder, for every answer of the writability test.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/MainRT.h"
#include "app/ProgramRT.h"
#include "tests/app/AskProgram.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(ProgramFolder, MovesToTheDataFolderOnlyWhenTheProgramsOwnCannotBeWritten) {
    struct Row {
        bool writable;
        const char* xdgDataHome;
        const char* home;
        std::string expected;
    };
    const Row rows[] = {
        {true, "/data", "/home/u", ""},
        {false, "/data", "/home/u", "/data/zudoraqv3/"},
        {false, "/data/", "/home/u", "/data/zudoraqv3/"},
        {false, nullptr, "/home/u", "/home/u/.local/share/zudoraqv3/"},
        {false, "", "/home/u", "/home/u/.local/share/zudoraqv3/"},
        // A relative data folder is not valid: the default under the home folder is taken instead.
        {false, "data", "/home/u", "/home/u/.local/share/zudoraqv3/"},
        // Nowhere to go: the program stays in its own folder.
        {false, nullptr, nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.writable ? "writable" : "read-only") + ", XDG_DATA_HOME=" +
                     (row.xdgDataHome ? row.xdgDataHome : "(unset)"));
        EXPECT_EQ(app::ProgramHomeFor(row.writable, row.xdgDataHome, row.home), row.expected);
    }
}

constexpr uid_t NobodyId = 65534;
constexpr auto StartLimit = 30s;

// One install into a temporary prefix for the whole suite; the folder is open to all, so that the program can
// run there as another user.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // In the run's temporary folder, as the test binary's own folder; in /tmp when the program is to run as
        // another user, who must reach the folder.
        const std::string parent = ::geteuid() == 0 ? "/tmp" : support::TestFolderParent(std::getenv("TMPDIR"));
        std::string pattern = parent + "/zq-install-XXXXXX";
        const char* dir = ::mkdtemp(pattern.data());
        ASSERT_NE(dir, nullptr);
        s_root = dir;
        ::chmod(dir, 0755);
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(ZQ_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(ZQ_BUILD_DIR), QStringLiteral("--prefix"),
                       QString::fromStdString(Prefix())});
        ASSERT_TRUE(install.waitForFinished(60000));
        s_installLog = install.readAll().toStdString();
        s_installed = install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::permissions(Prefix() + "/bin", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(s_root, ignored);
    }

    void SetUp() override { ASSERT_TRUE(s_installed) << s_installLog; }

    static std::string Prefix() { return s_root + "/prefix"; }
    static std::string DataDir() { return Prefix() + "/share/zudoraqv3"; }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string s_root;
    static std::string s_installLog;
    static bool s_installed;
};

std::string Installed::s_root;
std::string Installed::s_installLog;
bool Installed::s_installed = false;

TEST_F(Installed, LaysOutTheProgramItsHelpIconFirmwareAndDesktopEntry) {
    const std::string program = Prefix() + "/bin/zudoraqv3";
    EXPECT_EQ(::access(program.c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(DataDir() + "/zudoraqv3.html"));
    EXPECT_TRUE(fs::is_regular_file(DataDir() + "/help/help.css"));

    const std::string svg = Read(Prefix() + "/share/icons/hicolor/scalable/apps/zudoraqv3.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    const std::string png = Read(Prefix() + "/share/icons/hicolor/256x256/apps/zudoraqv3.png");
    EXPECT_EQ(png.substr(0, 4), std::string("\x89PNG"));

    // Intel HEX: record lines, the last one the end-of-file record.
    const std::string firmware = Read(DataDir() + "/SystemRoot/system32/drivers/qv3sefx.hex");
    ASSERT_FALSE(firmware.empty());
    EXPECT_EQ(firmware.front(), ':');
    EXPECT_NE(firmware.find(":00000001FF"), std::string::npos);

    const std::string entry = Read(Prefix() + "/share/applications/zudoraqv3.desktop");
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"" + program + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=" + Prefix() + "/share/icons/hicolor/scalable/apps/zudoraqv3.svg\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(entry.find('@'), std::string::npos) << "every placeholder filled in";
}

TEST_F(Installed, HelpPagesLinkOnlyToEachOtherAndTheProgramFindsThem) {
    const std::string start = DataDir() + "/zudoraqv3.html";
    EXPECT_EQ(app::HelpFileFor(Prefix() + "/bin/zudoraqv3", s_root + "/elsewhere/zudoraqv3"), start);
    // The built program finds the copy beside it, whatever its program folder.
    EXPECT_EQ(app::HelpFileFor(ZQ_PROGRAM_PATH, s_root + "/elsewhere/zudoraqv3"), std::string(ZQ_PROGRAM_PATH) + ".html");
    EXPECT_TRUE(fs::exists(std::string(ZQ_PROGRAM_PATH) + ".html"));

    std::vector<std::string> pages = {start};
    for (const auto& item : fs::directory_iterator(DataDir() + "/help"))
        if (item.path().extension() == ".html")
            pages.push_back(item.path().string());
    EXPECT_GE(pages.size(), 6u);
    const QRegularExpression reference(QStringLiteral("(?:href|src)\\s*=\\s*\"([^\"]*)\""));
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        const QString text = QString::fromStdString(Read(page));
        EXPECT_TRUE(text.contains(QStringLiteral("<meta charset=\"utf-8\">")));
        for (auto match = reference.globalMatch(text); match.hasNext();) {
            const QString target = match.next().captured(1);
            SCOPED_TRACE(target.toStdString());
            EXPECT_FALSE(target.contains(QStringLiteral(":"))) << "nothing outside the help";
            const QString file = target.section(QLatin1Char('#'), 0, 0);
            const QString anchor = target.section(QLatin1Char('#'), 1);
            const std::string path =
                file.isEmpty() ? page : (fs::path(page).parent_path() / file.toStdString()).lexically_normal().string();
            ASSERT_TRUE(fs::is_regular_file(path));
            if (!anchor.isEmpty()) {
                EXPECT_NE(Read(path).find("id=\"" + anchor.toStdString() + "\""), std::string::npos);
            }
        }
    }
}

// Asks the program that the given user runs with its sockets in folder; empty when it does not answer.
QByteArray Ask(const std::string& folder, uid_t user, const QByteArray& request) {
    return apptest::AskProgram(QString::fromStdString(folder + "/") +
                                   QStringLiteral("%1-%2").arg(QString::fromLatin1(app::TMainForm::WindowClassName)).arg(user),
                               request);
}

TEST_F(Installed, RunFromAFolderItCannotWriteItKeepsItsFolderInTheUsersDataFolder) {
    const std::string bin = Prefix() + "/bin";
    const std::string data = s_root + "/data";
    const std::string home = s_root + "/home";
    // The instance's socket goes into a folder of this test's own: without a program folder of its own, the
    // program runs one instance per user, and another test run or the user's open program must not meet it.
    const std::string sockets = s_root + "/sockets";
    for (const std::string& dir : {data, home, s_root + "/config", sockets}) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0777);
    }
    ::chmod(bin.c_str(), 0555);
    // Root writes anywhere: the program then runs as another user, for whom the folder is read-only.
    const bool asOther = ::geteuid() == 0;
    const uid_t user = asOther ? NobodyId : ::getuid();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ZUDORAQV3_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(s_root + "/config"));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(sockets));
    env.insert(QStringLiteral("ZUDORAQV3_LOGVIEWER_DIR"), QString::fromStdString(data + "/logviewer"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZUDORAQV3_TEST_CONTROL"), QStringLiteral("1"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (asOther) {
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                ::_exit(126);
        });
    }
    process.start(QString::fromStdString(bin + "/zudoraqv3"), {});
    ASSERT_TRUE(process.waitForStarted(support::HangLimitMs));
    QByteArray mode;
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (mode != "EDIT" && std::chrono::steady_clock::now() < deadline && process.state() == QProcess::Running) {
        mode = Ask(sockets, user, "mode");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(mode, QByteArray("EDIT")) << "exit code " << process.exitCode();
    // The start may still read the card in its message pump when the mode shows: the quit comes once it is idle.
    QByteArray busy;
    while (busy != "0" && std::chrono::steady_clock::now() < deadline && process.state() == QProcess::Running) {
        busy = Ask(sockets, user, "busy");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(busy, QByteArray("0"));
    Ask(sockets, user, "quit");
    if (!process.waitForFinished(30000))
        process.kill();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    const std::string folder = data + "/zudoraqv3";
    EXPECT_TRUE(fs::is_regular_file(folder + "/zudoraqv3.ini"));
    EXPECT_TRUE(fs::is_regular_file(folder + "/Simulator/board-1.card"));
    EXPECT_TRUE(fs::is_directory(folder + "/Workspaces"));
    EXPECT_TRUE(fs::is_directory(folder + "/Temp"));
    std::vector<std::string> inBin;
    for (const auto& item : fs::directory_iterator(bin))
        inBin.push_back(item.path().filename().string());
    EXPECT_EQ(inBin, std::vector<std::string>{"zudoraqv3"}) << "nothing written beside the installed program";
}

} // namespace
