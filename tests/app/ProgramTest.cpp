// The built program, end to end: started offscreen in an empty program folder it reaches EDIT with its
// simulated board and quits cleanly when asked or sent SIGTERM, also at its very first moment; a second
// start finds the card as the first left it; an instance with a program folder of its own runs beside the
// user's; a second start on one folder ends, whatever the temporary folder, says so when it cannot reach
// the first, and keeps a log of its own beside the first's; a run with a fault marks its logs for sending;
// a save under a file-size limit is refused with a message instead of ending the process; without a
// display it says so in one line and fails; and when its display goes it still ends cleanly.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/ProgramRT.h"
#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "platform/board/BoardStore.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "show/CuePropsRT.h"
#include "show/WorkRT.h"
#include "tests/app/AskProgram.h"
#include "tests/app/CardCues.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

using namespace std::chrono_literals;

namespace {

constexpr auto StartLimit = 30s;
// How long a process may take to start or end by itself, however busy the machine.
constexpr int ProcessWaitMs = static_cast<int>(support::HangLimitMs);
constexpr char EditorCaption[] = "Editing Page 1, Cue 1";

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
        tmp = sockets;
    }

    // The program's environment: its own folder, and a folder of its own for the instances' sockets, so that
    // neither the user's running program nor other test runs ever meet it.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZUDORAQV3_HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ZUDORAQV3_TEST_CONTROL"), QStringLiteral("1"));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp));
        return env;
    }

    // The socket of the instance with that program folder ("" for the user's own).
    QString Server(const std::string& folder) const {
        return app::InstanceServerPath(app::InstanceName(folder), QString::fromStdString(tmp),
                                       qEnvironmentVariable("XDG_RUNTIME_DIR"));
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

    // Asks the program with that folder until it answers expected, or has ended, or the limit passes; the
    // last answer.
    QByteArray WaitForAnswer(QProcess& process, const QByteArray& request,
                             const std::function<bool(const QByteArray&)>& expected, const std::string& folder) const {
        QByteArray answer;
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (process.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
            answer = Ask(request, folder);
            if (expected(answer))
                break;
            std::this_thread::sleep_for(50ms);
        }
        return answer;
    }
    QByteArray WaitForAnswer(QProcess& process, const QByteArray& request, const QByteArray& expected,
                             const std::string& folder) const {
        return WaitForAnswer(
            process, request, [&](const QByteArray& answer) { return answer == expected; }, folder);
    }
    QByteArray WaitForAnswer(QProcess& process, const QByteArray& request, const QByteArray& expected) const {
        return WaitForAnswer(process, request, expected, home);
    }

    // Waits until the program with that folder is in EDIT and idle: the start may still read the card in its
    // message pump with the wait box up when the mode shows, and what a test drives then would run inside
    // that pump. The mode, with what keeps it from being idle when it is not.
    QByteArray WaitForEdit(QProcess& process, const std::string& folder) const {
        if (!process.waitForStarted(ProcessWaitMs))
            return {};
        const QByteArray mode = WaitForAnswer(process, "mode", "EDIT", folder);
        if (mode != "EDIT")
            return mode;
        const QByteArray busy = WaitForAnswer(process, "busy", "0", folder);
        return busy == "0" ? mode : "EDIT and busy (" + busy + ")";
    }

    // Waits until the window open modally has that caption: true when it came.
    bool WaitForModal(QProcess& process, const QByteArray& caption) const {
        const QByteArray modal = WaitForAnswer(process, "modal", caption);
        EXPECT_EQ(modal, caption) << "the window open modally";
        return modal == caption;
    }

    // The program writes each line of its log as it comes, so that a test can wait for a step of the program.
    void LogEachLine() const { os::TIniFile(home + "/zudoraqv3.ini").WriteInteger("LOG", "FileType", 1); }

    // Waits until the program's log holds text: true when it came.
    bool WaitForLog(QProcess& process, const std::string& text) const;

    // The program's default workspace, with a cue of its own in cue 1.
    std::string WriteDefaultWorkspace() const {
        const std::string file = home + "/zudoraqv3.OLW";
        core::InitFrameUnit();
        show::TWorkspace workspace;
        workspace.SetItem(1, showtest::MakeCue(2, 40, 1));
        EXPECT_TRUE(workspace.SaveWorkSpace(file));
        return file;
    }

    // Starts the program and waits for EDIT, then starts it again on the same folder: the second start finds
    // the first, asks it to come forward and ends with 0.
    void StartTwice(QProcess& first) const {
        Start(first, Environment());
        ASSERT_EQ(WaitForEdit(first, home), QByteArray("EDIT"));
        QProcess second;
        Start(second, Environment());
        EXPECT_TRUE(EndsWithZero(second)) << "it found the first and asked it to come forward";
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
    std::string tmp; // the programs' temporary folder
};

// The text of every record of the program's log files in folder.
std::string DecodedLogs(const std::string& folder, const std::string& pattern = "*.log") {
    std::string text;
    for (const std::string& file : os::FindFiles(folder, pattern)) {
        core::TMemoryStream stream;
        stream.LoadFromFile(file);
        core::ReadLogFileHeader(stream);
        core::LogRecord record;
        while (core::ReadLogRecord(stream, record))
            text += std::string(record.text.begin(), record.text.end()) + "\n";
    }
    return text;
}

bool Program::WaitForLog(QProcess& process, const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (process.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        if (DecodedLogs(home + "/Log").find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    const std::string log = DecodedLogs(home + "/Log");
    const bool found = log.find(text) != std::string::npos;
    EXPECT_TRUE(found) << "the log has no \"" << text << "\":\n" << log;
    return found;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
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
    ASSERT_TRUE(process.waitForFinished(ProcessWaitMs));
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

// An end signal while the frame editor is open with an edit closes the editor first, as its close box does:
// its question comes up, and after Yes the main window asks about the workspace, which now holds the edit.
// A second signal while the editor's question is up ends the program without questions: the edit goes as
// Cancel drops it, and the settings and the whole log are written.
TEST_F(Program, AnEndSignalClosesTheOpenEditorFirstAndASecondEndsWithoutQuestions) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        std::filesystem::remove_all(home + "/Log");
        QProcess process;
        Start(process, Environment());
        ASSERT_EQ(WaitForEdit(process, home), QByteArray("EDIT"));
        Ask("select 1");
        Ask("trigger mnEditCell");
        ASSERT_TRUE(WaitForModal(process, EditorCaption));
        Ask("trigger mnAddFrame");
        const auto pid = static_cast<pid_t>(process.processId());
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ASSERT_TRUE(WaitForModal(process, "Save changes before exiting?"));
        if (twice) {
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        } else {
            Ask("answer Yes");
            ASSERT_TRUE(WaitForModal(process, "Confirm")) << "the workspace question";
            Ask("answer No");
        }
        ASSERT_TRUE(EndsWithZero(process));
        EXPECT_TRUE(os::TIniFile(home + "/zudoraqv3.ini").SectionExists("MainForm"));
        const std::string log = DecodedLogs(home + "/Log");
        EXPECT_EQ(log.find("Editing accepted") != std::string::npos, !twice) << log;
        EXPECT_EQ(log.find("Ending without questions") != std::string::npos, twice) << log;
        // The editor has closed before the main window's termination begins.
        const size_t editorEnd = log.find("Done - D3Form.ShowModal");
        const size_t termination = log.find("Termination, release QV");
        EXPECT_NE(editorEnd, std::string::npos);
        EXPECT_NE(termination, std::string::npos);
        EXPECT_LT(editorEnd, termination);
        EXPECT_NE(log.find("Termination, QV.Free"), std::string::npos);
    }
}

// Where the user stops the end (Cancel to the workspace question, after Yes to the editor's or with nothing
// else open), the program runs on as before it came: a later signal is a first one again and asks again,
// instead of ending without questions and dropping the changed workspace with the edit the user kept. The board
// that the update centre let go for the end is connected again.
TEST_F(Program, AfterTheUserStoppedTheEndALaterSignalAsksAgain) {
    enum class Open { Editor, Nothing, UpdateCentre };
    const struct {
        const char* name;
        Open open; // with the editor, the change is an edit kept from it; else a cut cue
    } rows[] = {
        {"the editor's Yes, then the workspace question's Cancel", Open::Editor},
        {"the workspace question's Cancel with nothing else open", Open::Nothing},
        {"the update centre closed, then the workspace question's Cancel", Open::UpdateCentre},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        WriteDefaultWorkspace();
        LogEachLine();
        QProcess process;
        Start(process, Environment());
        ASSERT_EQ(WaitForEdit(process, home), QByteArray("EDIT"));
        const auto pid = static_cast<pid_t>(process.processId());
        Ask("select 1");
        if (row.open == Open::Editor) {
            Ask("trigger mnEditCell");
            ASSERT_TRUE(WaitForModal(process, EditorCaption));
            Ask("trigger mnAddFrame");
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            ASSERT_TRUE(WaitForModal(process, "Save changes before exiting?"));
            Ask("answer Yes");
        } else {
            Ask("trigger mnCutCue");
            if (row.open == Open::UpdateCentre) {
                Ask("trigger mnUpdateCenter");
                const auto isCentre = [](const QByteArray& modal) { return modal.startsWith("Firmware Update"); };
                ASSERT_TRUE(isCentre(WaitForAnswer(process, "modal", isCentre, home)));
            }
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        ASSERT_TRUE(WaitForModal(process, "Confirm")) << "the workspace question";
        Ask("answer Cancel");
        // The question has gone once the program answers again: the close it asked for has returned by then.
        ASSERT_EQ(WaitForAnswer(process, "modal", "NONE"), QByteArray("NONE")) << "the program runs on";
        EXPECT_TRUE(WaitForLog(process, "The close stops: the workspace question kept the main window open"));
        EXPECT_EQ(WaitForAnswer(process, "mode", "EDIT"), QByteArray("EDIT")) << "with its board";
        EXPECT_EQ(WaitForAnswer(process, "busy", "0"), QByteArray("0"));

        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        ASSERT_TRUE(WaitForModal(process, "Confirm")) << "a later signal asks again";
        Ask("answer No");
        ASSERT_TRUE(EndsWithZero(process));
        const std::string log = DecodedLogs(home + "/Log");
        EXPECT_EQ(Count(log, "SIGTERM received"), 2u) << log;
        EXPECT_EQ(log.find("Ending without questions"), std::string::npos) << log;
        EXPECT_EQ(log.find("Editing accepted") != std::string::npos, row.open == Open::Editor) << log;
        EXPECT_NE(log.find("The end stopped: a later end signal asks again"), std::string::npos) << log;
        const size_t stop = log.find("The close stops");
        EXPECT_EQ(log.find("TMainForm.mnConnectClick", stop) != std::string::npos, row.open == Open::UpdateCentre)
            << log;
    }
}

// End signals that come one after another while the program ends (a key held down, a logout) never end it by
// their default action: the first closes, the second ends without questions, later ones change nothing, and
// the run ends with 0, its settings and its whole log written.
TEST_F(Program, ABurstOfEndSignalsEndsItWithZeroAndItsWholeLog) {
    const struct {
        int signal;
        std::chrono::milliseconds every;
        bool editor; // the frame editor open with a frame added
    } rows[] = {{SIGTERM, 2ms, false}, {SIGINT, 2ms, false}, {SIGHUP, 30ms, false}, {SIGTERM, 50ms, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(::strsignal(row.signal)) + (row.editor ? " with the editor open" : ""));
        std::filesystem::remove_all(home + "/Log");
        std::filesystem::remove(home + "/zudoraqv3.ini");
        QProcess process;
        Start(process, Environment());
        ASSERT_EQ(WaitForEdit(process, home), QByteArray("EDIT"));
        if (row.editor) {
            Ask("select 1");
            Ask("trigger mnEditCell");
            ASSERT_TRUE(WaitForModal(process, EditorCaption));
            Ask("trigger mnAddFrame");
        }
        const auto pid = static_cast<pid_t>(process.processId());
        // Until the process has gone: QProcess reaps it only inside waitForFinished, so the pid is its own while
        // the state says it runs.
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        int sent = 0;
        while (process.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(::kill(pid, row.signal), 0);
            ++sent;
            process.waitForFinished(static_cast<int>(row.every.count()));
        }
        ASSERT_EQ(process.state(), QProcess::NotRunning) << "it ends";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "not ended by a signal";
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_GE(sent, 2);
        EXPECT_TRUE(os::TIniFile(home + "/zudoraqv3.ini").SectionExists("MainForm"));
        const std::string log = DecodedLogs(home + "/Log");
        for (const char* line : {"Termination, saving config", "Termination, QV.Free", "TerminateLogSystem", "ENDING"})
            EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    }
}

// The user answers Yes to a question that was up when the end signal came (New workspace asks whether to save
// the changed workspace): the save dialog the answer opens stays for the user, the workspace is saved as the
// user says, the command goes on to its end, and only then does the end go on, with nothing left to ask.
TEST_F(Program, WhatTheUserAnswersAtAQuestionTheEndWaitedForIsDone) {
    const std::string workspaceFile = WriteDefaultWorkspace();
    LogEachLine();
    QProcess process;
    Start(process, Environment());
    ASSERT_EQ(WaitForEdit(process, home), QByteArray("EDIT"));
    Ask("select 1");
    Ask("trigger mnCutCue");
    ASSERT_TRUE(WaitForLog(process, "Cut cue"));
    Ask("trigger mnNewWorkSpace");
    ASSERT_TRUE(WaitForModal(process, "Information")) << "would you like to save the current workspace";
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
    ASSERT_TRUE(WaitForLog(process, "The close waits: the question \"Information\" is up"));
    Ask("answer Yes");
    ASSERT_TRUE(WaitForLog(process, "The close waits: the command answered at \"Information\" runs"));
    EXPECT_EQ(Ask("modal"), QByteArray("Save workspace")) << "the dialog stays for the user";
    // Save, and Yes to the dialog's own question about replacing the file the name names (it has the dialog's
    // caption) until the save has begun.
    Ask("answer Save");
    QByteArray modal = "Save workspace";
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while ((modal == "Save workspace" || modal.isEmpty()) && process.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
        Ask("answer Yes");
        std::this_thread::sleep_for(50ms);
        modal = Ask("modal");
    }
    ASSERT_TRUE(EndsWithZero(process)) << "nothing was left to ask";

    show::TWorkspace file;
    ASSERT_EQ(file.LoadWorkSpace(workspaceFile), show::WorkspaceLoaded);
    EXPECT_EQ(file.GetItem(1), nullptr) << "the workspace was saved with the cue cut";
    const std::string log = DecodedLogs(home + "/Log");
    EXPECT_EQ(log.find("The close closes"), std::string::npos) << log;
    EXPECT_LT(log.find("SaveAs Workspace"), log.find("TMainForm.FormCloseQuery()")) << log;
    EXPECT_LT(log.find("New Workspace"), log.find("TMainForm.FormCloseQuery()")) << log;
    EXPECT_EQ(log.find("Ending without questions"), std::string::npos) << log;
}

// Two signals while the firmware update centre is open end the program without questions: the centre is left
// as its Cancel leaves it, and its command does not connect the board again.
TEST_F(Program, AfterTheSecondSignalTheUpdateCentreDoesNotConnectTheBoardAgain) {
    QProcess process;
    Start(process, Environment());
    ASSERT_EQ(WaitForEdit(process, home), QByteArray("EDIT"));
    Ask("trigger mnUpdateCenter");
    const auto isCentre = [](const QByteArray& modal) { return modal.startsWith("Firmware Update Center"); };
    const QByteArray modal = WaitForAnswer(process, "modal", isCentre, home);
    ASSERT_TRUE(isCentre(modal)) << modal.toStdString();
    // Two of one kind sent at once may arrive as one; two kinds arrive as two.
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(EndsWithZero(process));
    const std::string log = DecodedLogs(home + "/Log");
    const size_t opened = log.find("TMainForm.mnUpdateCenterClick");
    const size_t ending = log.find("Ending without questions");
    ASSERT_NE(opened, std::string::npos) << log;
    ASSERT_NE(ending, std::string::npos) << log;
    EXPECT_EQ(log.find("TMainForm.mnConnectClick", opened), std::string::npos) << log;
    EXPECT_LT(ending, log.find("Termination, release QV")) << log;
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

namespace {

// Whether process pid has a handler of its own for signal.
bool Catches(qint64 pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

} // namespace

// A signal that comes at the very start, while the program still reads its clock and makes its window, is
// acted on once the window runs: a clean end with 0, the settings saved and the signal in the log.
TEST_F(Program, AnEndSignalAtTheFirstMomentStillEndsItCleanly) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        QProcess process;
        Start(process, Environment());
        ASSERT_TRUE(process.waitForStarted(ProcessWaitMs));
        const auto pid = process.processId();
        // Sent the moment the handler is there, long before the start-up's slow steps are done.
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (!Catches(pid, signal) && process.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), signal), 0);
        ASSERT_TRUE(EndsWithZero(process));
        EXPECT_TRUE(os::TIniFile(home + "/zudoraqv3.ini").SectionExists("MainForm"));
        const std::string log = DecodedLogs(home + "/Log");
        EXPECT_NE(log.find(std::string(signal == SIGTERM ? "SIGTERM" : "SIGHUP") + " received"), std::string::npos)
            << log;
        EXPECT_NE(log.find("Termination, saving config"), std::string::npos);
    }
}

// When the display goes (the X server ends), Qt ends the process from inside its event loop. The program
// ends then as after an end signal: its termination runs, the board is let go, the settings and the log are
// written, and the status is 0, not an abort with the board link's threads still running. So also while a
// window of the program is open modally (its loop below the end, the window on that loop's stack), and while
// the program is already ending: with the Problem Detected box of the end open, the end finishes what the
// termination has not done yet (the settings, the board's last bytes and its connection), in EDIT and in
// PLAY, and the log the box names is written with its records, marked for sending; and when the display goes
// while the end in PLAY runs. Needs Xvfb.
TEST_F(Program, WhenTheDisplayGoesItEndsCleanlyWithItsSettingsAndLog) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    // The log folder is handed to the desktop's opener after a problem: a stand-in on the PATH takes it.
    const std::string bin = home + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // A looping cue for the rows that play from the card: the program finds it as its default workspace.
    const std::string workspaceFile = home + "/zudoraqv3.OLW";
    core::InitFrameUnit();
    const auto writeWorkspace = [&] {
        show::TWorkspace workspace;
        const auto along = [](int f, int p) { return std::pair{p * 400.0f - 12000.0f, f * 2000.0f}; };
        auto cue = apptest::MakeCardCue(4, 60, 0x0000FF00, along, 4321, 45000.25);
        show::TCueProps(*cue).SetEndMode(show::EndLoop);
        workspace.SetItem(1, std::move(cue));
        return workspace.SaveWorkSpace(workspaceFile);
    };

    const struct {
        const char* name;
        bool problem;      // a fault in an event handler first: the end asks the Problem Detected question
        bool play;         // the cue uploaded and playing from the card
        QByteArray action; // triggered before the display goes, or empty
        QByteArray modal;  // the caption of the window the action opens modally, waited for; empty: the display
                           // goes at once
    } rows[] = {
        {"in EDIT", false, false, {}, {}},
        {"with the about box open", false, false, "mnAbout", "About"},
        {"ending, with the Problem Detected box open", true, false, "mnExit", "Problem Detected"},
        {"ending in PLAY, with the Problem Detected box open", true, true, "mnExit", "Problem Detected"},
        // Where in the end the display's loss is heard depends on how soon the program meets it: before the
        // termination, in its board step (when the Disconnecting box is made), after it, or not at all. Each
        // way ends as the checks below ask.
        {"ending in PLAY as the display goes", false, true, "mnExit", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(home + "/Log");
        std::filesystem::remove(home + "/zudoraqv3.ini");
        std::filesystem::remove(workspaceFile);
        if (row.play) {
            ASSERT_TRUE(writeWorkspace());
        }
        // The server picks a free display itself and writes its number on the descriptor named.
        QProcess server;
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1280x1024x24")});
        ASSERT_TRUE(server.waitForStarted(ProcessWaitMs));
        QByteArray number;
        const auto deadline = std::chrono::steady_clock::now() + StartLimit;
        while (!number.endsWith('\n') && server.state() == QProcess::Running &&
               std::chrono::steady_clock::now() < deadline) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        ASSERT_TRUE(number.endsWith('\n')) << "Xvfb gave no display number";

        QProcessEnvironment env = Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        env.insert(QStringLiteral("PATH"), QString::fromStdString(bin + ":") + env.value(QStringLiteral("PATH")));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZQ_PROGRAM_PATH), {});
        // Asks until the program answers as expected; the last answer.
        const auto waitFor = [&](const QByteArray& request, const QByteArray& expected) {
            QByteArray answer;
            const auto limit = std::chrono::steady_clock::now() + StartLimit;
            while (answer != expected && std::chrono::steady_clock::now() < limit &&
                   process.state() == QProcess::Running) {
                answer = Ask(request);
                if (answer != expected)
                    std::this_thread::sleep_for(50ms);
            }
            return answer;
        };
        // Until a step's state shows; else the display's end ends the program, and its log then tells how far
        // it got.
        const auto reached = [&](const QByteArray& request, const QByteArray& expected) {
            const QByteArray answer = waitFor(request, expected);
            if (answer == expected)
                return true;
            server.kill();
            server.waitForFinished(10000);
            if (!process.waitForFinished(30000))
                process.kill();
            ADD_FAILURE() << request.toStdString() << " answered " << answer.toStdString() << ", not "
                          << expected.toStdString() << " " << process.readAllStandardError().toStdString()
                          << DecodedLogs(home + "/Log");
            return false;
        };
        ASSERT_TRUE(process.waitForStarted(ProcessWaitMs));
        ASSERT_TRUE(reached("mode", "EDIT")) << "on the X server";
        if (row.problem) {
            Ask("fail");
            EXPECT_EQ(Ask("mode"), QByteArray("EDIT")) << "the program goes on after the fault";
        }
        if (row.play) {
            // The hand-shake has read the card's system area; the upload leaves the cue on the card.
            ASSERT_TRUE(reached("busy", "0"));
            Ask("trigger mnUpload");
            ASSERT_TRUE(reached("busy", "0"));
            Ask("trigger mnPlay");
            ASSERT_TRUE(reached("mode", "PLAY"));
        }
        if (!row.action.isEmpty()) {
            Ask("trigger " + row.action);
            // Answered from the modal window's own loop once it runs.
            if (!row.modal.isEmpty()) {
                ASSERT_TRUE(reached("modal", row.modal));
            }
        }

        server.terminate();
        ASSERT_TRUE(server.waitForFinished(10000));
        ASSERT_TRUE(process.waitForFinished(30000));
        const std::string errors = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(process.exitCode(), 0) << errors;
        EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("VERIFIER"), std::string::npos) << errors;
        os::TIniFile settings(home + "/zudoraqv3.ini");
        // EDIT shows before the hand-shake has read the card and named the board, so what the settings hold
        // of the board depends on how far it got; the window's own section is written in any case.
        EXPECT_TRUE(settings.SectionExists("MainForm"));
        const std::string log = DecodedLogs(home + "/Log");
        const size_t lost = log.find("The display connection is lost: ");
        const bool goesAtOnce = !row.action.isEmpty() && row.modal.isEmpty();
        if (!goesAtOnce) {
            EXPECT_NE(lost, std::string::npos) << log;
        }
        EXPECT_NE(log.find("Termination, saving config"), std::string::npos) << log;
        EXPECT_NE(log.find("TMainForm.DoTermination"), std::string::npos);
        EXPECT_NE(log.find("Termination, QV.Free"), std::string::npos) << "the board's connection was freed";
        EXPECT_NE(log.find("TerminateLogSystem"), std::string::npos) << "the log's last write ran";
        if (row.problem) {
            // The end ran on from the box: what the termination had not done yet came after the display went.
            EXPECT_LT(lost, log.find("Termination, saving config")) << log;
            EXPECT_LT(lost, log.find("Termination, QV.Free")) << log;
            // The log the box asked the user to send, under its name for sending, with its records.
            const std::vector<std::string> sent = os::FindFiles(home + "/Log", "SendToVelkaron_*.log");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NE(DecodedLogs(home + "/Log", os::ExtractFileName(sent[0])).find("ENDING"), std::string::npos);
            EXPECT_NE(log.find("log file: " + home + "/Log/" + os::ExtractFileName(sent[0])), std::string::npos)
                << "the log names the file the box closed unread named";
        }
    }
}

// After a run with a fault in an event handler, the run's log files are renamed for sending and the log
// folder is handed once to the desktop's opener (here a stand-in on the PATH that notes what it was given);
// a run without a fault leaves its log as it is and opens nothing.
TEST_F(Program, ARunWithAnExceptionMarksItsLogsForSendingAndOpensTheirFolder) {
    const std::string bin = home + "/bin";
    std::filesystem::create_directories(bin);
    const std::string opened = home + "/opened.txt";
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("PATH"), QString::fromStdString(bin + ":") + env.value(QStringLiteral("PATH")));
    const auto logs = [&] {
        std::vector<std::string> names;
        for (const std::string& file : os::FindFiles(home + "/Log", "*.log"))
            names.push_back(os::ExtractFileName(file));
        std::sort(names.begin(), names.end());
        return names;
    };

    QProcess quiet;
    Start(quiet, env);
    ASSERT_EQ(WaitForEdit(quiet, home), QByteArray("EDIT"));
    EXPECT_EQ(Ask("quit"), QByteArray("sent"));
    ASSERT_TRUE(EndsWithZero(quiet));
    const std::vector<std::string> quietLogs = logs();
    ASSERT_EQ(quietLogs.size(), 1u);
    EXPECT_EQ(quietLogs[0].rfind("SendToVelkaron_", 0), std::string::npos);

    QProcess failing;
    Start(failing, env);
    ASSERT_EQ(WaitForEdit(failing, home), QByteArray("EDIT"));
    EXPECT_EQ(Ask("fail"), QByteArray("sent"));
    EXPECT_EQ(Ask("mode"), QByteArray("EDIT")) << "the program goes on after the fault";
    // Two signals end it without the problem report's question, or close it unread when the second is read
    // after the first one's close has asked it; the logs are marked all the same, and the log names the file.
    // (Two of one kind sent at once may arrive as one.)
    const auto pid = static_cast<pid_t>(failing.processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(EndsWithZero(failing));
    const std::vector<std::string> after = logs();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(std::find(after.begin(), after.end(), quietLogs[0]), after.end()) << "the earlier run's log stays";
    const auto sent = std::find_if(after.begin(), after.end(),
                                   [](const std::string& name) { return name.rfind("SendToVelkaron_", 0) == 0; });
    ASSERT_NE(sent, after.end());
    const std::string log = DecodedLogs(home + "/Log");
    EXPECT_NE(log.find("EXCEPTION: a failure asked for by the test control"), std::string::npos);
    EXPECT_NE(log.find("log file: " + home + "/Log/" + *sent), std::string::npos) << "named as it is now";

    // The opener runs on its own after the program has ended; once it has written its line, a short while
    // shows that no second one comes.
    const auto deadline = std::chrono::steady_clock::now() + support::HangLimit;
    while (!os::ReadWholeFile(opened).value_or("").ends_with('\n') && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(os::ReadWholeFile(opened), home + "/Log/\n");
}

// A second start on the folder in the same minute as the first (it brings the first forward and ends at
// once) keeps its log beside the first's: each run takes its log's name on the disk when it starts, so the
// first, which writes its log only when it ends, does not write over the second's.
TEST_F(Program, TwoStartsInOneMinuteKeepBothLogs) {
    // The two starts take a few seconds; when a minute ends between them, they did not share one, and the
    // pair runs again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::filesystem::remove_all(home + "/Log");
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(StartTwice(first));
        EXPECT_EQ(Ask("quit"), QByteArray("sent"));
        ASSERT_TRUE(EndsWithZero(first));

        std::vector<std::string> names;
        for (const std::string& file : os::FindFiles(home + "/Log", "*.log"))
            names.push_back(os::ExtractFileName(file));
        ASSERT_FALSE(names.empty());
        // The first start's name is the shorter: the second's has a suffix of its own.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        const std::string firstName = names.front();
        const std::string minute = firstName.substr(0, firstName.find("_Part"));
        const bool oneMinute = std::all_of(names.begin(), names.end(),
                                           [&](const std::string& name) { return name.rfind(minute, 0) == 0; });
        if (!oneMinute && attempt < 2)
            continue;
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], minute + "_Part1.log");
        EXPECT_EQ(names[1], minute + "_2_Part1.log");
        int windows = 0;
        for (const std::string& name : names) {
            const std::string log = DecodedLogs(home + "/Log", name);
            EXPECT_NE(log.find("Program start"), std::string::npos) << name;
            EXPECT_NE(log.find("ENDING"), std::string::npos) << name << " was written to its end";
            windows += log.find("TMainForm.FormCreate()") != std::string::npos;
        }
        EXPECT_EQ(windows, 1) << "one log is the first's, with its window; the other the second's, without";
        return;
    }
}

// A temporary folder too long for a socket's path: the instance listens elsewhere, and a second start still
// finds it, brings it forward and ends, as with a short one.
TEST_F(Program, WithALongTemporaryFolderASecondStartStillFindsTheFirst) {
    tmp = sockets + "/" + std::string(std::max<int>(0, 91 - static_cast<int>(sockets.size()) - 1), 't');
    ASSERT_GE(tmp.size(), 91u);
    std::filesystem::create_directories(tmp);
    ASSERT_FALSE(Server(home).startsWith(QString::fromStdString(tmp)));

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(StartTwice(first));
    EXPECT_EQ(Ask("mode"), QByteArray("EDIT"));
    EXPECT_EQ(Ask("quit"), QByteArray("sent"));
    EXPECT_TRUE(EndsWithZero(first));
}

// When the running instance cannot be reached (its socket could not be made), a second start on its folder
// says so and ends instead of running beside it.
TEST_F(Program, ASecondStartThatCannotReachTheFirstSaysSoAndDoesNotRun) {
    // A folder where the socket should be: no instance can listen there, nor be reached.
    std::filesystem::create_directories(Server(home).toStdString());
    QProcess first;
    Start(first, Environment());
    ASSERT_TRUE(first.waitForStarted(ProcessWaitMs));
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (!std::filesystem::exists(home + "/Simulator/board-1.card") && first.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(Environment());
    second.start(QStringLiteral(ZQ_PROGRAM_PATH), {});
    ASSERT_TRUE(second.waitForStarted(ProcessWaitMs));
    QByteArray error;
    const auto said = std::chrono::steady_clock::now() + 60s;
    while (!error.contains("does not answer") && second.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < said) {
        second.waitForReadyRead(100);
        error += second.readAllStandardError();
    }
    EXPECT_TRUE(error.contains("is running on the program folder " + QByteArray::fromStdString(home)))
        << error.toStdString();
    // Its message stays until the user closes it, or a signal does.
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(first.state(), QProcess::Running) << "the first runs on";
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_TRUE(EndsWithZero(first));
    EXPECT_NE(DecodedLogs(home + "/Log").find("The single-instance socket"), std::string::npos)
        << "the first told its log why it cannot be reached";
}

TEST(SingleInstance, TheSocketGoesWhereItsPathFits) {
    const QString name = app::InstanceName("/some/folder");
    const QString longTemp = QStringLiteral("/") + QString(95, QLatin1Char('t'));
    const struct {
        QString temp, runtime, expected;
    } rows[] = {
        {QStringLiteral("/tmp/s/"), QStringLiteral("/run/user/1000"), QStringLiteral("/tmp/s/") + name},
        {longTemp, QStringLiteral("/run/user/1000"), QStringLiteral("/run/user/1000/") + name},
        {longTemp, QString(), QStringLiteral("/tmp/") + name},
        {longTemp, QStringLiteral("run"), QStringLiteral("/tmp/") + name},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.temp.toStdString() + " " + row.runtime.toStdString());
        EXPECT_EQ(app::InstanceServerPath(name, row.temp, row.runtime), row.expected);
    }
}

// A folder held by a program that does not answer: the start looks again each second, runs once the folder
// is free, and gives up when it stays held.
TEST(SingleInstance, AHeldFolderIsWaitedForThenRefused) {
    const std::string folder = support::TempDir() + "/held";
    std::filesystem::create_directories(folder);
    const QString nobody = QString::fromStdString(support::TempDir() + "/no-such-socket");
    std::optional<app::TFolderLock> running(std::in_place);
    ASSERT_EQ(running->Take(folder), app::TFolderLock::State::Held);
    app::TFolderLock otherSpelling;
    EXPECT_EQ(otherSpelling.Take(folder + "/./"), app::TFolderLock::State::Busy) << "one folder, however spelt";

    int waits = 0;
    app::TFolderLock second;
    EXPECT_EQ(app::CheckSingleInstance(
                  nobody, folder, second, [&](uint32_t) { ++waits; }, 3000, nullptr),
              app::InstanceCheck::Refused);
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(second.Current(), app::TFolderLock::State::Busy);

    waits = 0;
    const auto releaseAtTheSecondLook = [&](uint32_t) {
        if (++waits == 2)
            running.reset();
    };
    EXPECT_EQ(app::CheckSingleInstance(nobody, folder, second, releaseAtTheSecondLook, 10000, nullptr),
              app::InstanceCheck::Run);
    EXPECT_EQ(second.Current(), app::TFolderLock::State::Held);

    app::TFolderLock missing;
    EXPECT_EQ(missing.Take(folder + "/not-there"), app::TFolderLock::State::Unavailable);
    EXPECT_FALSE(missing.Problem().empty());
}
