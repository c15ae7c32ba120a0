// The built program, end to end: started offscreen in an empty program folder it reaches EDIT with its
// simulated board and quits cleanly when asked; a second start finds the card as the first left it; and
// without a display it says so in one line and fails.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/ProgramRT.h"
#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "platform/board/BoardStore.h"
#include "platform/os/IniFile.h"
#include "tests/app/AskProgram.h"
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
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZUDORAQV3_HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZUDORAQV3_TEST_CONTROL"), QStringLiteral("1"));
        return env;
    }

    // Asks the running program; empty when it does not answer.
    static QByteArray Ask(const QByteArray& request) { return apptest::AskProgram(app::InstanceName(), request); }

    // Starts the program, waits for EDIT, asks it to quit and waits for its end: true when all went so.
    bool RunUntilEditThenQuit() {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ZQ_PROGRAM_PATH), {});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray mode;
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (mode != "EDIT" && std::chrono::steady_clock::now() < deadline && process.state() == QProcess::Running) {
            mode = Ask("mode");
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(mode, QByteArray("EDIT"));
        EXPECT_EQ(Ask("quit"), QByteArray("sent"));
        const bool ended = process.waitForFinished(30000);
        EXPECT_TRUE(ended);
        if (!ended)
            process.kill();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        return mode == "EDIT" && ended && process.exitCode() == 0;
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
};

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
