// The built program, end to end: started offscreen in an empty program folder it reaches EDIT with its
// simulated board and quits cleanly when asked or sent SIGTERM; a second start finds the card as the first
// left it; an instance with a program folder of its own runs beside the user's; a save under a file-size
// limit is refused with a message instead of ending the process; and without a display it says so in one
// line and fails.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/ProgramRT.h"
#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "platform/board/BoardStore.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "show/WorkRT.h"
#include "tests/app/AskProgram.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

using namespace std::chrono_literals;

namespace {

constexpr auto StartLimit = 30s;

class Program : public ::testing::Test {
protected:
    Program() {
        home = support::TempDir() + "/program-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        // Short, as a socket's path must be.
        sockets = support::TempDir() + "/s";
        std::filesystem::remove_all(sockets);
        std::filesystem::create_directories(sockets);
    }

    // The program's environment: its own folder, and a folder of its own for the instances' sockets, so that
    // neither the user's running program nor other test runs ever meet it.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZUDORAQV3_HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZUDORAQV3_TEST_CONTROL"), QStringLiteral("1"));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(sockets));
        return env;
    }

    // The socket of the instance with that program folder ("" for the user's own).
    QString Server(const std::string& folder) const {
        return QString::fromStdString(sockets + "/") + app::InstanceName(folder);
    }

    // Asks the running program; empty when it does not answer.
    QByteArray Ask(const QByteArray& request, const std::string& folder) const {
        return apptest::AskProgram(Server(folder), request);
    }
    QByteArray Ask(const QByteArray& request) const { return Ask(request, home); }

    static void Start(QProcess& process, const QProcessEnvironment& env,
                      const QString& program = QStringLiteral(ZQ_PROGRAM_PATH)) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {});
    }

    // Waits until the program with that folder answers EDIT, or has ended, or the limit passes.
    QByteArray WaitForEdit(QProcess& process, const std::string& folder) const {
        if (!process.waitForStarted(10000))
            return {};
        QByteArray mode;
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (mode != "EDIT" && std::chrono::steady_clock::now() < deadline && process.state() == QProcess::Running) {
            mode = Ask("mode", folder);
            std::this_thread::sleep_for(50ms);
        }
        return mode;
    }

    // Waits for the program's end: true when it ended by itself with 0.
    static bool EndsWithZero(QProcess& process) {
        const bool ended = process.waitForFinished(30000);
        EXPECT_TRUE(ended);
        if (!ended)
            process.kill();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Starts the program, waits for EDIT, asks it to quit and waits for its end: true when all went so.
    bool RunUntilEditThenQuit() {
        QProcess process;
        Start(process, Environment());
        const QByteArray mode = WaitForEdit(process, home);
        EXPECT_EQ(mode, QByteArray("EDIT"));
        EXPECT_EQ(Ask("quit"), QByteArray("sent"));
        return EndsWithZero(process) && mode == "EDIT";
    }

    // Every record of the program's log files, oldest file first.
    std::vector<core::LogRecord> LogRecords() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(home + "/Log"))
            if (entry.path().extension() == ".log")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
            return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
        });
        std::vector<core::LogRecord> records;
        for (const std::string& file : files) {
            core::TMemoryStream stream;
            stream.LoadFromFile(file);
            core::ReadLogFileHeader(stream);
            core::LogRecord record;
            while (core::ReadLogRecord(stream, record))
                records.push_back(record);
        }
        return records;
    }

    board::CardPage ReadCardPage(uint32_t block, uint32_t page) const {
        std::string error;
        board::BoardSettings settings;
        auto file = board::CardFile::Open(home + "/Simulator/board-1.card", settings, false, error);
        EXPECT_TRUE(file) << error;
        board::CardPage bytes{};
        if (file)
            bytes = file->TakeCard()->ReadPage(block, page);
        return bytes;
    }

    std::string home;
    std::string sockets;
};

// The text of every record of the program's log files in folder.
std::string DecodedLogs(const std::string& folder) {
    std::string text;
    for (const std::string& file : os::FindFiles(folder, "*.log")) {
        core::TMemoryStream stream;
        stream.LoadFromFile(file);
        core::ReadLogFileHeader(stream);
        core::LogRecord record;
        while (core::ReadLogRecord(stream, record))
            text += std::string(record.text.begin(), record.text.end()) + "\n";
    }
    return text;
}

} // namespace

TEST_F(Program, StartsInAnEmptyFolderReachesEditAndTheSecondStartFindsTheCardAsLeft) {
    ASSERT_TRUE(RunUntilEditThenQuit());
    ASSERT_TRUE(std::filesystem::exists(home + "/Simulator/board-1.card"));
    ASSERT_TRUE(std::filesystem::exists(home + "/Simulator/board-1.ini"));
    os::TIniFile settings(home + "/zudoraqv3.ini");
    EXPECT_FALSE(settings.ReadString("Hardware", "RecentBoard", "").empty()) << "the hand-shake ran to its end";
    EXPECT_TRUE(settings.SectionExists("MainForm"));
    // The card's information page, which the board's format stamped with the time of the first start.
    const board::CardPage stamped = ReadCardPage(1, 10);
    EXPECT_EQ(stamped[0], 107) << "formatted";
    // The cursors are loaded once, at start-up, before the main window is made.
    const std::vector<core::LogRecord> log = LogRecords();
    auto first = [&log](const std::string& text) {
        return std::find_if(log.begin(), log.end(), [&](const auto& r) { return r.text == text; });
    };
    for (const char* line : {"CursorRT - Loading Cursors", "CursorRT - Cursors loaded"})
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.text == line; }), 1) << line;
    const auto loading = first("CursorRT - Loading Cursors");
    const auto loaded = first("CursorRT - Cursors loaded");
    const auto windowMade = first("TMainForm.FormCreate()");
    ASSERT_TRUE(loading != log.end() && loaded != log.end() && windowMade != log.end());
    EXPECT_LT(loading, loaded);
    EXPECT_LT(loaded, windowMade);
    EXPECT_EQ(loading->level, 0x1010C);
    EXPECT_EQ(loaded->level, 0x1010C);

    ASSERT_TRUE(RunUntilEditThenQuit());
    EXPECT_EQ(ReadCardPage(1, 10), stamped) << "the second start found the card as the first left it";
}

TEST_F(Program, WithoutADisplayItSaysSoInOneLineAndFails) {
    QProcessEnvironment env = Environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZQ_PROGRAM_PATH), {});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_NE(process.exitCode(), 0);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    EXPECT_TRUE(error.contains(QStringLiteral("no display"))) << error.toStdString();
    EXPECT_EQ(error.count(QLatin1Char('\n')), 0) << "one line";
    EXPECT_FALSE(std::filesystem::exists(home + "/Simulator")) << "nothing started";
}

// SIGTERM asks the window to close as its close box does: with nothing to ask, the program goes through its
// whole termination and ends with 0, its settings saved and its log, kept in memory until then, written.
TEST_F(Program, SigtermInEditEndsItCleanlyWithItsSettingsAndLog) {
    QProcess process;
    Start(process, Environment());
    ASSERT_EQ(WaitForEdit(process, home), QByteArray("EDIT"));
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(EndsWithZero(process));
    os::TIniFile settings(home + "/zudoraqv3.ini");
    EXPECT_TRUE(settings.SectionExists("MainForm"));
    EXPECT_FALSE(settings.ReadString("Hardware", "RecentBoard", "").empty());
    const std::string log = DecodedLogs(home + "/Log");
    EXPECT_NE(log.find("SetMode: EDIT"), std::string::npos) << log;
    EXPECT_NE(log.find("SIGTERM received"), std::string::npos);
    EXPECT_NE(log.find("Termination, saving config"), std::string::npos);
}

// The user's instance (no ZUDORAQV3_HOME) and one with a program folder of its own run side by side; a
// second start with the same folder brings that one forward and ends. The user's instance runs from a copy
// of the program in the test's folder, whose folder it then keeps, with HOME and XDG_DATA_HOME there too,
// so nothing of the real user's is touched.
TEST_F(Program, AnInstanceWithItsOwnFolderRunsBesideTheUsersAndASecondStartOfItEnds) {
    const std::string user = home + "/user";
    std::filesystem::create_directories(user + "/bin");
    std::filesystem::create_directories(user + "/home");
    const std::string copy = user + "/bin/zudoraqv3";
    std::filesystem::copy_file(ZQ_PROGRAM_PATH, copy);
    QProcessEnvironment userEnv = Environment();
    userEnv.remove(QStringLiteral("ZUDORAQV3_HOME"));
    userEnv.insert(QStringLiteral("HOME"), QString::fromStdString(user + "/home"));
    userEnv.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(user + "/home/data"));
    const std::string own = home + "/own";
    std::filesystem::create_directories(own);
    QProcessEnvironment ownEnv = Environment();
    ownEnv.insert(QStringLiteral("ZUDORAQV3_HOME"), QString::fromStdString(own));
    ASSERT_NE(Server(""), Server(own));
    EXPECT_EQ(app::InstanceName(own), app::InstanceName(own + "/")) << "one folder, one name";

    QProcess users;
    Start(users, userEnv, QString::fromStdString(copy));
    ASSERT_EQ(WaitForEdit(users, ""), QByteArray("EDIT"));
    QProcess first;
    Start(first, ownEnv);
    EXPECT_EQ(WaitForEdit(first, own), QByteArray("EDIT"));

    QProcess second;
    Start(second, ownEnv);
    EXPECT_TRUE(EndsWithZero(second)) << "it found the first and asked it to come forward";
    EXPECT_EQ(Ask("mode", own), QByteArray("EDIT"));
    EXPECT_EQ(Ask("mode", ""), QByteArray("EDIT"));

    EXPECT_EQ(Ask("quit", own), QByteArray("sent"));
    EXPECT_TRUE(EndsWithZero(first));
    EXPECT_EQ(Ask("quit", ""), QByteArray("sent"));
    EXPECT_TRUE(EndsWithZero(users));
    EXPECT_TRUE(std::filesystem::exists(user + "/bin/zudoraqv3.ini")) << "the user's kept its folder";
    EXPECT_TRUE(std::filesystem::exists(own + "/zudoraqv3.ini"));
    EXPECT_FALSE(std::filesystem::exists(user + "/home/data/zudoraqv3"));
}

// Under a file-size limit (ulimit -f) a write past it would end the process with SIGXFSZ and every unsaved
// change. The program ignores the signal: the save fails with a message that names the file and says why,
// and the old file stays.
TEST_F(Program, ASaveOverTheFileSizeLimitIsRefusedWithAMessageAndTheOldFileKept) {
    const std::string target = home + "/show.olw";
    std::ofstream(target) << "the workspace saved before";
    core::InitFrameUnit();
    const std::optional<std::string> message = support::RunInChild([&] {
        app::IgnoreFileSizeSignal();
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        show::TWorkspace workspace;
        workspace.SetItem(1, showtest::MakeCue(40, 4000, 1));
        support::Messages().Clear();
        if (workspace.SaveWorkSpace(target))
            return std::string("saved");
        return support::Messages().Count() == 1 ? support::Messages().Last().TextUtf8() : std::string("no message");
    });
    ASSERT_TRUE(message.has_value()) << "the child was ended by a signal";
    EXPECT_EQ(*message, "Unexpected error appearing during saving the Workspace.\r\n\r\nReason: Cannot save file \"" +
                            target + "\": the file is larger than this process may write");
    EXPECT_EQ(os::ReadWholeFile(target), "the workspace saved before");
    EXPECT_TRUE(os::FindFiles(home, "*.tmp").empty());
}
