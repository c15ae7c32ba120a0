/*
 * Exercises the runtime log end to end and its on-disk format. Each LogSession case starts from a
 * stopped log system, an empty log folder, no settings file and a fake clock. It writes lines
 * through WriteLog, calls TerminateLogSystem, and reads the part files back with ReadLogFile or
 * ReadRun. QueuedRecords then cuts out the lines that went through the queue. The plain TEST cases
 * call the format, naming and level-image functions directly, with no session. TearDown clears the
 * now source and shell hook that some cases install, so no case leaks them into the next.
 */
#include "core/LogRT.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/LogViewerSink.h"
#include "platform/os/ProgramDir.h"
#include "tests/support/TestEnv.h"

namespace {

using core::LogRecord;

// Records of one file, header checked.
std::vector<LogRecord> ReadLogFile(const std::string& fileName) {
    // Loads the whole file into memory, insists on header version 1, then reads until
    // ReadLogRecord reports a clean end. A damaged record throws EInvalidFormat instead, as
    // DamagedFilesAreReportedNotRead shows, so a damaged file fails the case with an exception
    // rather than a short list.
    core::TMemoryStream file;
    file.LoadFromFile(fileName);
    const core::LogFileHeader header = core::ReadLogFileHeader(file);
    EXPECT_EQ(header.version, 1);
    std::vector<LogRecord> records;
    LogRecord record;
    // One record object is reused for every read; push_back stores a copy of each.
    while (core::ReadLogRecord(file, record))
        records.push_back(record);
    return records;
}

std::vector<std::string> LogFiles() {
    // Only "*.log" names count, in the order FindFiles returns them.
    // RotatesToTheNextPartAfter50000Messages expects files[0] to be Part1 and files[1] to be
    // Part2, so it depends on that order.
    return os::FindFiles(core::GetLogDir(), "*.log");
}

// The lines that went through the queue: after the start records and before the termination steps.
std::vector<LogRecord> QueuedRecords(const std::vector<LogRecord>& all) {
    // The first record with the text DEFINE REGISTRY is the boundary; queued lines begin right
    // after it.
    auto first = std::find_if(all.begin(), all.end(), [](const LogRecord& r) { return r.text == "DEFINE REGISTRY"; });
    // The end boundary is the first TerminateLogSystem record at level LogEnter or LogTermination.
    // If there is none, last stays at end() and the slice runs to the end of the records.
    auto last = std::find_if(all.begin(), all.end(), [](const LogRecord& r) {
        return r.text == "TerminateLogSystem" && (r.level == core::LogEnter || r.level == core::LogTermination);
    });
    // A part with no DEFINE REGISTRY, such as a Part2 holding only the termination records and
    // ENDING, gives an empty list rather than a slice from the start.
    if (first == all.end())
        return {};
    return std::vector<LogRecord>(first + 1, last);
}

std::vector<std::string> Texts(const std::vector<LogRecord>& records) {
    std::vector<std::string> texts;
    for (const LogRecord& r : records)
        texts.push_back(r.text);
    return texts;
}

// All records of the run's files, in part order.
std::vector<LogRecord> ReadRun() {
    // Concatenates every part of the run, so a session that rotated can still be sliced as one
    // stream.
    std::vector<LogRecord> all;
    for (const std::string& file : LogFiles()) {
        std::vector<LogRecord> part = ReadLogFile(file);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Overwrites the LOG section's Activity and FileType. The ASSERT_TRUE ends only this helper on
// failure; the calling case carries on with whatever settings are on disk.
void WriteLogSettings(int activity, int fileType) {
    os::TIniFile ini(os::SettingsFileName());
    ini.WriteInteger("LOG", "Activity", activity);
    ini.WriteInteger("LOG", "FileType", fileType);
    ASSERT_TRUE(ini.UpdateFile());
}

// Read by FixedNow, a capture-free function that SetNowSource can take, so the pinned time has to
// live in a global.
os::TDateTime g_fixedNow = 0;
os::TDateTime FixedNow() {
    return g_fixedNow;
}

// Each test is a fresh log session in an empty log folder, on a fake clock that calibrates without waiting.
class LogSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake clock moves 1,000,000 ns (1 ms) on its own, so the log system's clock
        // calibration completes without real waiting.
        m_clock->SetAutoAdvanceNs(1000000);
        // A log session left by another test stops here, on this clock.
        core::ResetLogSystemForTests();
        // Order matters: the session is stopped on this fake clock first, and only then is the
        // clock state cleared.
        core::ResetClockState();
        // Every file in the log folder goes, not only .log files. The settings file goes too, so a
        // case that writes no settings runs on the defaults.
        for (const std::string& file : os::FindFiles(core::GetLogDir(), "*"))
            os::DeleteFile(file);
        os::DeleteFile(os::SettingsFileName());
    }
    void TearDown() override {
        // Undoes SetUp and anything a case installed: the session, the clock state, the pinned now
        // source from PinStartTime and the shell-open hook.
        core::ResetLogSystemForTests();
        core::ResetClockState();
        os::SetNowSource(nullptr);
        os::SetShellOpenHook(nullptr);
        os::DeleteFile(os::SettingsFileName());
    }
    // A run's name depends on the minute it starts in: pin it to this morning, so that the files are also
    // young enough to survive the clean-up of old logs.
    static void PinStartTime(int hour, int minute) {
        // The date comes from the real Now before SetNowSource replaces it. For example,
        // PinStartTime(9, 5) gives today at 09:05:00, which names the run "..._09-5-AM".
        int year = 0, month = 0, day = 0;
        os::DecodeDate(os::Now(), year, month, day);
        g_fixedNow = os::EncodeDate(year, month, day) + os::EncodeTime(hour, minute, 0, 0);
        os::SetNowSource(FixedNow);
    }

    support::ScopedFakeClock m_clock;
};

// One run in one file. It checks the file name, the start records, the four queued lines with
// their marks, levels and the cut long text, and the three closing records.
TEST_F(LogSession, WritesStartRecordsQueuedLinesAndEndingIntoPartOne) {
    PinStartTime(9, 5);
    core::WriteLog("opened", core::LogInfo, "TMainForm");
    // The mark applies only to lines written after it: "opened" keeps ' ' and "uploading" carries
    // 'U'.
    core::SetLogActivityMark('U');
    core::WriteLog("uploading", core::LogProgress);
    // 70000 characters exceed the 16-bit size field (at most 65535), so the stored text is cut to
    // LogMaxTextLength.
    core::WriteLog(std::string(70000, 'x'), core::LogInfo);
    core::WriteLog("after the long line", core::LogInfo);
    core::TerminateLogSystem();

    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    int year = 0, month = 0, day = 0;
    os::DecodeDate(g_fixedNow, year, month, day);
    // The expected name uses the pinned date: a three-letter month, the day and year with no
    // padding, then the time piece and "_Part1.log".
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    EXPECT_EQ(os::ExtractFileName(files[0]), std::string("zudoraqv3_") + months[month - 1] + "_" + std::to_string(day) +
                                                 "_" + std::to_string(year) + "_09-5-AM_Part1.log");

    const std::vector<LogRecord> all = ReadLogFile(files[0]);
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(all.front().text, "STARTING");
    EXPECT_EQ(all.front().level, core::LogPlain);
    const std::vector<std::string> texts = Texts(all);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "EXE: " + os::ProgramPath()), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Version: " + core::GetVersionString()), texts.end());
    // These lines are among the start records that come before DEFINE REGISTRY, so QueuedRecords
    // leaves them out.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Win32Platform: 2"), texts.end());

    const std::vector<LogRecord> queued = QueuedRecords(all);
    ASSERT_EQ(queued.size(), 4u);
    // A third WriteLog argument is put in front of the text with " >> ".
    EXPECT_EQ(queued[0].text, "TMainForm >> opened");
    EXPECT_EQ(queued[0].mark, ' ');
    EXPECT_EQ(queued[1].text, "uploading");
    EXPECT_EQ(queued[1].level, core::LogProgress);
    EXPECT_EQ(queued[1].mark, 'U');
    // A text too long for the record's 16-bit size is cut, and the records after it still read.
    EXPECT_EQ(queued[2].text, std::string(core::LogMaxTextLength, 'x'));
    EXPECT_EQ(queued[3].text, "after the long line");

    ASSERT_GE(all.size(), 3u);
    // A session ends with LogEnter and LogTermination records, followed by a last "ENDING" record.
    EXPECT_EQ(all[all.size() - 3].level, core::LogEnter);
    EXPECT_EQ(all[all.size() - 2].level, core::LogTermination);
    EXPECT_EQ(all.back().text, "ENDING");
    for (const LogRecord& r : all) {
        // No record here carries an extra block; the format case shows that an odd key flags one.
        EXPECT_EQ(r.key % 4, 0) << r.text;
        EXPECT_FALSE(r.hasExtra);
    }
}

TEST_F(LogSession, RotatesToTheNextPartAfter50000Messages) {
    // With 50001 lines, every queued line is still expected in Part1. Part2 is expected to hold
    // only the termination records and ENDING, so the switch comes at the first message after the
    // count is passed.
    constexpr int Lines = 50001;
    // FileType 0 collects the part in memory and 1 writes straight to the file; rotation must
    // behave the same for both.
    for (int fileType : {0, 1}) {
        SCOPED_TRACE(fileType == 1 ? "written straight to the file" : "collected in memory");
        // Each pass starts its own session on fresh settings, with the previous pass's .log files
        // deleted.
        core::ResetLogSystemForTests();
        for (const std::string& file : LogFiles())
            os::DeleteFile(file);
        WriteLogSettings(1, fileType);
        // Written in batches smaller than the queue, so that no line is dropped for a full queue.
        for (int i = 0; i < Lines; ++i) {
            core::WriteLog("line " + std::to_string(i), core::LogInfo);
            // Flushing at i = 9999, 19999 and so on keeps at most 10000 lines waiting. The thread
            // case fits 16000 lines in the queue, while 20000 overflow it in the case where the
            // file cannot be created.
            if (i % 10000 == 9999)
                core::FlushLogForTests();
        }
        EXPECT_EQ(core::LogDroppedMessageCount(), 0u);
        core::TerminateLogSystem();

        const std::vector<std::string> files = LogFiles();
        ASSERT_EQ(files.size(), 2u);
        EXPECT_NE(files[0].find("_Part1.log"), std::string::npos);
        EXPECT_NE(files[1].find("_Part2.log"), std::string::npos);
        const std::vector<LogRecord> part1 = QueuedRecords(ReadLogFile(files[0]));
        ASSERT_EQ(part1.size(), static_cast<size_t>(Lines));
        for (int i = 0; i < Lines; ++i)
            ASSERT_EQ(part1[static_cast<size_t>(i)].text, "line " + std::to_string(i));
        const std::vector<std::string> part2 = Texts(ReadLogFile(files[1]));
        // Part2 has no DEFINE REGISTRY, so it is compared whole rather than through QueuedRecords.
        EXPECT_EQ(part2, (std::vector<std::string>{"TerminateLogSystem", "TerminateLogSystem", "ENDING"}));
    }
}

TEST_F(LogSession, ManyThreadsRacingTheFirstLineLoseNoLineAndDoubleNone) {
    constexpr int Threads = 8;
    constexpr int LinesPerThread = 2000; // 16000 in all: the queue holds them even if the writer sleeps
    // The latch holds all eight threads until each has arrived, so their first WriteLog calls race
    // to start the one session.
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &start] {
            start.arrive_and_wait();
            for (int i = 0; i < LinesPerThread; ++i)
                core::WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i), core::LogInfo);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(core::LogDroppedMessageCount(), 0u);
    core::TerminateLogSystem();

    // One session, one file, however many threads made the first call.
    ASSERT_EQ(LogFiles().size(), 1u);
    // next[t] is the index thread t's next line must have. Lines of different threads may
    // interleave freely, but each thread's own lines must run 0, 1, 2 and so on with none missing
    // or doubled.
    std::vector<int> next(Threads, 0);
    const std::vector<LogRecord> queued = QueuedRecords(ReadRun());
    ASSERT_EQ(queued.size(), static_cast<size_t>(Threads * LinesPerThread));
    for (const LogRecord& r : queued) {
        int t = -1, i = -1;
        // A record that does not parse as two numbers stops the case, with the text shown.
        ASSERT_EQ(std::sscanf(r.text.c_str(), "thread %d line %d", &t, &i), 2) << r.text;
        ASSERT_TRUE(t >= 0 && t < Threads);
        // Each thread's lines come once each and in the order it wrote them.
        ASSERT_EQ(i, next[static_cast<size_t>(t)]) << r.text;
        ++next[static_cast<size_t>(t)];
    }
}

// A line equal to the one before it is written at most three times. Further repeats are counted
// and reported as "Repeated N more times" at LogPlain when a different line arrives. For example,
// five A then B gives A, A, A, "Repeated 2 more times", B.
TEST_F(LogSession, SuppressesALineRepeatedMoreThanThreeTimes) {
    struct Row {
        const char* name;
        std::vector<std::string> written;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"five then another", {"A", "A", "A", "A", "A", "B"}, {"A", "A", "A", "Repeated 2 more times", "B"}},
        {"four then another", {"A", "A", "A", "A", "B"}, {"A", "A", "A", "Repeated 1 more times", "B"}},
        {"three then another", {"A", "A", "A", "B"}, {"A", "A", "A", "B"}},
        {"interleaved", {"A", "B", "A", "B"}, {"A", "B", "A", "B"}},
        // The termination's own line is the next one: it brings the summary out.
        {"repeats at the end", {"A", "A", "A", "A", "A"}, {"A", "A", "A", "Repeated 2 more times"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::ResetLogSystemForTests();
        for (const std::string& file : LogFiles())
            os::DeleteFile(file);
        for (const std::string& text : row.written)
            core::WriteLog(text, core::LogInfo);
        core::TerminateLogSystem();
        const std::vector<LogRecord> queued = QueuedRecords(ReadRun());
        EXPECT_EQ(Texts(queued), row.expected);
        for (const LogRecord& r : queued) {
            // rfind with position 0 matches only at the start, so this is a prefix test.
            if (r.text.rfind("Repeated", 0) == 0) {
                EXPECT_EQ(r.level, core::LogPlain);
            }
        }
    }
}

TEST_F(LogSession, ActivitySettingChoosesTheLevelsWritten) {
    // A mix of levels: Activity 1 drops LogDetail and LogTraceFine but keeps LogLeave and LogInfo,
    // and Activity 2 keeps all four.
    const std::vector<int32_t> levels = {core::LogDetail, core::LogTraceFine, core::LogLeave, core::LogInfo};
    struct Row {
        int activity;
        std::vector<int32_t> expected;
    };
    const Row rows[] = {
        {0, {}},
        {1, {core::LogLeave, core::LogInfo}},
        {2, levels},
        {7, {core::LogLeave, core::LogInfo}}, // an unknown value counts as 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("Activity " + std::to_string(row.activity));
        core::ResetLogSystemForTests();
        for (const std::string& file : LogFiles())
            os::DeleteFile(file);
        WriteLogSettings(row.activity, 0);
        for (int32_t level : levels)
            core::WriteLog("level " + std::to_string(level), level);
        core::TerminateLogSystem();
        // With Activity 0 nothing is written, so not even a log file is created.
        if (row.expected.empty()) {
            EXPECT_TRUE(LogFiles().empty());
            continue;
        }
        std::vector<int32_t> written;
        for (const LogRecord& r : QueuedRecords(ReadRun()))
            written.push_back(r.level);
        EXPECT_EQ(written, row.expected);
    }
}

TEST_F(LogSession, SecondRunInTheSameMinuteKeepsTheFirstRunsFiles) {
    // Both runs start at 12:07, which the twelve-hour piece writes as "_00-7-PM", so they compete
    // for the same base name.
    PinStartTime(12, 7);
    core::WriteLog("first run", core::LogInfo);
    core::TerminateLogSystem();
    core::ResetLogSystemForTests();
    core::WriteLog("second run", core::LogInfo);
    // As in the next case, after a flush the run's file exists under the name GetLogFileName
    // returns.
    core::FlushLogForTests();
    const std::string second = core::GetLogFileName();
    core::TerminateLogSystem();

    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(files.size(), 2u);
    // The second run in the same minute adds "_2" before "_Part1.log" and leaves the first run's
    // file untouched.
    EXPECT_NE(os::ExtractFileName(second).find("_00-7-PM_2_Part1.log"), std::string::npos) << second;
    for (const std::string& file : files) {
        const bool isSecond = file == second;
        EXPECT_EQ(Texts(QueuedRecords(ReadLogFile(file))),
                  std::vector<std::string>{isSecond ? "second run" : "first run"});
    }
}

// A run whose part is built in memory still takes its file's name on the disk the moment it starts, with the
// header alone until it ends; a run that starts meanwhile in the same minute takes the next name.
TEST_F(LogSession, ARunTakesItsNameOnTheDiskWhenItStarts) {
    PinStartTime(9, 5);
    core::WriteLog("running", core::LogInfo);
    core::FlushLogForTests();
    const std::string name = core::GetLogFileName();
    ASSERT_TRUE(os::FileExists(name)) << name;
    // While the part is built in memory, the file on disk holds only the header, so ReadLogFile
    // finds no records.
    EXPECT_TRUE(ReadLogFile(name).empty()) << "the header alone";
    // What another process starting now finds: the name taken, so its log goes under the next one.
    int error = 0;
    // CreateNewFile fails with EEXIST on a name already taken, which is how a run starting
    // meanwhile sees the name as taken.
    EXPECT_FALSE(os::CreateNewFile(name, "another run", &error));
    EXPECT_EQ(error, EEXIST);
    core::TerminateLogSystem();
    EXPECT_EQ(Texts(QueuedRecords(ReadLogFile(name))), std::vector<std::string>{"running"});
    // The failed create leaves no second file; the run's own file stays the only log.
    EXPECT_EQ(LogFiles(), std::vector<std::string>{name});
}

TEST_F(LogSession, WriterThatCannotCreateItsFileLetsTheProgramGoOn) {
    WriteLogSettings(1, 1);
    const std::string logDir = core::GetLogDir();
    // GetLogDir ends in a separator, so dropping the last character gives the folder's own path.
    const std::string blocker = logDir.substr(0, logDir.size() - 1);
    ::rmdir(blocker.c_str()); // emptied by SetUp
    ASSERT_FALSE(os::DirectoryExists(blocker));
    // A plain file where the log folder belongs: the folder cannot be made, the file cannot be created.
    core::TMemoryStream().SaveToFile(blocker);

    // More lines than the queue holds: the extra ones are dropped, nothing blocks.
    for (int i = 0; i < 20000; ++i)
        core::WriteLog("line " + std::to_string(i), core::LogInfo);
    // Flushing and termination must return even though the writer never opened its file. The lines
    // beyond the queue's capacity are only counted as dropped.
    core::FlushLogForTests();
    EXPECT_GT(core::LogDroppedMessageCount(), 0u);
    core::TerminateLogSystem();
    // A WriteLog call after termination must simply return.
    core::WriteLog("after termination", core::LogInfo);

    // The real folder is restored for the cases that follow.
    os::DeleteFile(blocker);
    os::ForceDirectories(logDir);
}

// The live copy goes to a viewer's datagram socket; the test plays the viewer.
class LiveViewer {
public:
    // Plays the viewer. A stale socket file is unlinked, and a non-blocking datagram socket is
    // bound at the viewer path. A 4 MiB receive buffer (4 << 20) keeps lines from being lost
    // before Receive drains them.
    LiveViewer() {
        EXPECT_TRUE(os::PrepareLogViewerFolder());
        m_path = os::LogViewerSocketPath();
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        int size = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~LiveViewer() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    struct Line {
        uint16_t version;
        int32_t level;
        std::string text;
        size_t size;
    };
    // Drains datagrams until recv fails, which on this non-blocking socket happens once none are
    // waiting. Each datagram is parsed as a 16-bit version, a 32-bit level, an unread 32-bit
    // field, then a one-byte length and that many text bytes.
    std::vector<Line> Receive() {
        std::vector<Line> lines;
        uint8_t buffer[512];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            core::TMemoryStream message;
            message.WriteBuffer(buffer, n);
            message.SetPosition(0);
            Line line{};
            line.size = static_cast<size_t>(n);
            line.version = core::ReadLE<uint16_t>(message);
            line.level = core::ReadLE<int32_t>(message);
            core::ReadLE<uint32_t>(message);
            const uint8_t length = core::ReadLE<uint8_t>(message);
            line.text.resize(length);
            message.ReadBuffer(line.text.data(), length);
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

TEST_F(LogSession, LiveCopyCarriesEveryLineAndOutlivesTheFile) {
    LiveViewer viewer;
    core::WriteLog("to the viewer", core::LogWarning);
    core::WriteLog(std::string(300, 'v'), core::LogInfo);
    core::TerminateLogSystem();
    core::WriteLog("after termination", core::LogInfo);

    const std::vector<LiveViewer::Line> lines = viewer.Receive();
    std::vector<std::string> texts;
    for (const LiveViewer::Line& line : lines) {
        // 2 + 4 + 4 + 1 + 255 = 266: every datagram has the full size whatever its text length, so
        // short lines are padded.
        EXPECT_EQ(line.size, 266u);
        EXPECT_EQ(line.version, 1);
        texts.push_back(line.text);
    }
    auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    EXPECT_TRUE(has("to the viewer"));
    // The 300 'v' characters reach the viewer cut to 255, the most a one-byte length can count.
    EXPECT_TRUE(has(std::string(255, 'v'))); // the counted string holds 255 characters at most
    // The log system's own trace lines, and a line written after termination, still go to the
    // viewer.
    EXPECT_TRUE(has("TLogThread.Create()"));
    EXPECT_TRUE(has("LOG - GotTermination Message"));
    EXPECT_TRUE(has("after termination"));
    // The position of the text in texts is also its position in lines, since both are filled in
    // the same order.
    const auto warning = std::find(texts.begin(), texts.end(), "to the viewer") - texts.begin();
    EXPECT_EQ(lines[static_cast<size_t>(warning)].level, core::LogWarning);

    // The log system's own trace lines and the lines after termination never reach the file.
    const std::vector<std::string> written = Texts(ReadRun());
    EXPECT_EQ(std::count(written.begin(), written.end(), "after termination"), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), "TLogThread.Create()"), 0);
}

// Each append happens under g_hookMutex, so hook calls from more than one thread cannot corrupt
// the vector.
std::mutex g_hookMutex;
std::vector<std::pair<std::string, int32_t>> g_hookLines;

void RecordingHook(std::string_view text, int32_t level) {
    std::scoped_lock lock(g_hookMutex);
    g_hookLines.emplace_back(std::string(text), level);
}

// Records the call before throwing, so the count shows how many times the hook ran.
void ThrowingHook(std::string_view text, int32_t level) {
    RecordingHook(text, level);
    throw std::runtime_error("hook failed");
}

// The hook gets queued lines with their prefix and level. LogEnter, LogLeave, LogSelf and negative
// levels are left out. Repeats are folded as in the file: three "again" lines, then the summary
// when "last" arrives. The check follows with no flush, so the calls are expected to have happened
// inside WriteLog.
TEST_F(LogSession, HookSeesQueuedLinesButNotRoutineTraces) {
    g_hookLines.clear();
    core::SetLogHook(RecordingHook);
    core::WriteLog("shown", core::LogInfo, "Unit");
    core::WriteLog("entered", core::LogEnter);
    core::WriteLog("left", core::LogLeave);
    core::WriteLog("traced", core::LogSelf);
    core::WriteLog("negative", -5);
    for (int i = 0; i < 5; ++i)
        core::WriteLog("again", core::LogWarning);
    core::WriteLog("last", core::LogInfo);
    EXPECT_EQ(g_hookLines, (std::vector<std::pair<std::string, int32_t>>{{"Unit >> shown", core::LogInfo},
                                                                         {"again", core::LogWarning},
                                                                         {"again", core::LogWarning},
                                                                         {"again", core::LogWarning},
                                                                         {"Repeated 2 more times", core::LogPlain},
                                                                         {"last", core::LogInfo}}));

    // A hook that throws is dropped at once.
    g_hookLines.clear();
    core::SetLogHook(ThrowingHook);
    core::WriteLog("first", core::LogInfo);
    core::WriteLog("second", core::LogInfo);
    // Only "first" was recorded: after its throw the hook is removed, and WriteLog lets no
    // exception out to the caller.
    EXPECT_EQ(g_hookLines.size(), 1u);
}

std::string g_openedFolder;
void RecordOpenedFolder(const std::string& path) {
    g_openedFolder = path;
}

// Creates an empty file, then sets its access and modification times to days times 86400 seconds
// before now.
void SetAgeDays(const std::string& file, int days) {
    core::TMemoryStream().SaveToFile(file);
    utimbuf times{};
    times.actime = times.modtime = std::time(nullptr) - static_cast<time_t>(days) * 86400;
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

TEST_F(LogSession, TerminationCleansOldLogsAndMarksTheRunForSending) {
    const std::string dir = core::GetLogDir();
    ASSERT_TRUE(os::ForceDirectories(dir));
    // 31 days old goes and 29 days old stays, so the age cut lies between them. The .txt file
    // stays at 40 days because only .log files are cleaned.
    SetAgeDays(dir + "old.log", 31);
    SetAgeDays(dir + "recent.log", 29);
    SetAgeDays(dir + "old.txt", 40);
    g_openedFolder.clear();
    os::SetShellOpenHook(RecordOpenedFolder);

    core::WriteLog("to be sent", core::LogInfo);
    // With sending on, termination renames the run's file with the "SendToVelkaron_" prefix in the
    // same folder and opens that folder through the shell-open hook.
    core::SetSendLogs(true);
    core::FlushLogForTests();
    const std::string runFile = core::GetLogFileName();
    core::TerminateLogSystem();

    EXPECT_FALSE(os::FileExists(dir + "old.log"));
    EXPECT_TRUE(os::FileExists(dir + "recent.log"));
    EXPECT_TRUE(os::FileExists(dir + "old.txt"));
    EXPECT_FALSE(os::FileExists(runFile));
    const std::string sent = dir + "SendToVelkaron_" + os::ExtractFileName(runFile);
    ASSERT_TRUE(os::FileExists(sent));
    EXPECT_EQ(Texts(QueuedRecords(ReadLogFile(sent))), std::vector<std::string>{"to be sent"});
    EXPECT_EQ(g_openedFolder, dir);
}

// For each key from 0 to 254, writes a plain record and one with an extra block. It reads both
// back, and a third read reports a clean end.
TEST(LogFileFormat, KeyFlagsTheExtraBlockAndScramblingRoundTrips) {
    const std::vector<uint8_t> extra = {1, 2, 3, 250};
    for (int random = 0; random < 255; ++random) {
        SCOPED_TRACE(random);
        core::TMemoryStream file;
        core::TMemoryStream scratch;
        const std::string text = "scrambled line";
        core::WriteLogRecord(file, scratch, static_cast<uint8_t>(random), 1234, core::LogWarning, 'T', text);
        core::WriteLogRecord(file, scratch, static_cast<uint8_t>(random), 99, core::LogInfo, ' ', "with data", &extra);
        // The text does not stand in the file as it is.
        const std::string bytes(reinterpret_cast<const char*>(file.Memory()), static_cast<size_t>(file.Size()));
        // The text is scrambled in the body, so its plain bytes never appear in the stream.
        EXPECT_EQ(bytes.find(text), std::string::npos);

        file.SetPosition(0);
        LogRecord plain, withData;
        ASSERT_TRUE(core::ReadLogRecord(file, plain));
        ASSERT_TRUE(core::ReadLogRecord(file, withData));
        EXPECT_FALSE(core::ReadLogRecord(file, withData));
        EXPECT_EQ(plain.key % 4, 0);
        // Bit 0 of the key flags the extra block and bit 1 is clear. The upper six bits come from
        // the key passed in, as the next check shows.
        EXPECT_EQ(withData.key % 2, 1);
        EXPECT_EQ(plain.key & 0xFC, random & 0xFC);
        EXPECT_EQ(plain.text, text);
        EXPECT_EQ(plain.clockMs, 1234u);
        EXPECT_EQ(plain.level, core::LogWarning);
        EXPECT_EQ(plain.mark, 'T');
        EXPECT_FALSE(plain.hasExtra);
        EXPECT_EQ(withData.text, "with data");
        EXPECT_TRUE(withData.hasExtra);
        EXPECT_EQ(withData.extra, extra);
    }
}

TEST(LogFileFormat, ScrambleTableStaysAsFilesWereWritten) {
    // Log files written so far depend on the table: a changed table makes them unreadable.
    uint32_t sum = 0;
    // A rolling hash, sum * 31 + byte, wrapping modulo 2^32. Any changed byte or reordering of the
    // table changes it.
    for (uint8_t byte : core::LogScrambleTable)
        sum = sum * 31 + byte;
    EXPECT_EQ(core::LogScrambleTable.front(), 0x3F);
    EXPECT_EQ(core::LogScrambleTable.back(), 0x6F);
    EXPECT_EQ(sum, 0xDE73E98Du);
}

TEST(LogFileFormat, TextIsCutOnACharacterBoundary) {
    const std::string text = "ab\xC3\xA9"; // "abé": the last character takes two bytes
    // Cutting at 3 bytes would split the two-byte character, so the cut moves back to "ab"; at 4
    // the whole text fits.
    EXPECT_EQ(core::CapLogText(text, 3), "ab");
    EXPECT_EQ(core::CapLogText(text, 4), text);
    const std::string noUtf8(10, '\x80');
    // The ten bytes are all continuation bytes with no lead byte, and the cut at 6 is expected to
    // give 3 bytes rather than an empty text.
    EXPECT_EQ(core::CapLogText(noUtf8, 6).size(), 3u); // never steps back further than one character
}

TEST(LogFileFormat, DamagedFilesAreReportedNotRead) {
    core::TMemoryStream scratch;
    core::TMemoryStream good;
    core::WriteLogRecord(good, scratch, 8, 1, core::LogInfo, ' ', "a line");
    const std::vector<uint8_t> record(good.Memory(), good.Memory() + good.Size());

    // Builds a raw record: the key byte, the body length as two little-endian bytes, then the body
    // scrambled with that key.
    auto withBody = [&](std::vector<uint8_t> body, uint8_t key) {
        core::ScrambleLogBody(body.data(), body.size(), key);
        std::vector<uint8_t> bytes = {key, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    // The fixed body fields that come before the text length; the tails below add a 16-bit text
    // length, the text, and for odd keys an extra length and data.
    const std::vector<uint8_t> fixed = {1, 0, 0, 0, 0x40, 0x80, 0, 0, ' '};
    auto body = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> b = fixed;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each damage must throw EInvalidFormat, unlike a clean end of stream, which returns false.
    // Key 4 is even, so no extra block is read; key 5 is odd, so the extra length {5, 0} promises
    // five bytes but only two follow, and {5} cuts the 16-bit length itself.
    const Row rows[] = {
        {"cut in the record header", std::vector<uint8_t>(record.begin(), record.begin() + 2)},
        {"cut in the body", std::vector<uint8_t>(record.begin(), record.end() - 1)},
        {"body shorter than its fields", withBody({1, 2, 3}, 4)},
        {"text longer than the body", withBody(body({10, 0, 'a', 'b'}), 4)},
        {"extra length not matching", withBody(body({1, 0, 'a', 5, 0, 1, 2}), 5)},
        {"extra length cut", withBody(body({1, 0, 'a', 5}), 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core::TMemoryStream file;
        file.WriteBuffer(row.bytes.data(), static_cast<int64_t>(row.bytes.size()));
        file.SetPosition(0);
        LogRecord r;
        EXPECT_THROW(core::ReadLogRecord(file, r), core::EInvalidFormat);
    }

    core::TMemoryStream notALog;
    // A stream holding only the 16-bit value 7 is refused as a header.
    core::WriteLE<uint16_t>(notALog, 7);
    notALog.SetPosition(0);
    EXPECT_THROW(core::ReadLogFileHeader(notALog), core::EInvalidFormat);
}

TEST(LogFileName, TimePieceUsesATwelveHourClockWhereMidnightAndNoonAreZero) {
    struct Row {
        int hour, minute;
        const char* piece;
    };
    const Row rows[] = {
        {0, 7, "_00-7-AM"}, {12, 7, "_00-7-PM"}, {9, 5, "_09-5-AM"}, {23, 59, "_11-59-PM"}, {13, 0, "_01-0-PM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.piece);
        const os::TDateTime when = os::EncodeDate(2027, 1, 3) + os::EncodeTime(row.hour, row.minute, 30, 0);
        EXPECT_EQ(core::LogFileBaseName("zudoraqv3", when), std::string("zudoraqv3_Jan_3_2027") + row.piece);
    }
    EXPECT_EQ(core::LogPartFileName("/p/Log/x_Dec_12_2026_09-5-AM", 1), "/p/Log/x_Dec_12_2026_09-5-AM_Part1.log");
    // Only the number after "_Part" changes; a run suffix such as "_2" is kept.
    EXPECT_EQ(core::NextLogPartName("/p/Log/x_09-5-AM_Part9.log", 10), "/p/Log/x_09-5-AM_Part10.log");
    EXPECT_EQ(core::NextLogPartName("/p/Log/x_09-5-AM_2_Part1.log", 2), "/p/Log/x_09-5-AM_2_Part2.log");
}

TEST(LogLevelImage, UsesTheAbsoluteCode) {
    // The sign is ignored, so -LogWarning maps like LogWarning. INT_MIN, whose absolute value does
    // not fit in int32, gets the same image as the unknown code 0x12345.
    const std::pair<int32_t, int> rows[] = {
        {core::LogDetail, 78},    {core::LogEnter, 78},    {core::LogException, 9},
        {core::LogWarning, 44},   {-core::LogWarning, 44}, {core::LogInfo, 8},
        {core::LogTraceFine, 79}, {core::LogLeave, 79},    {0x405E0, 0},
        {core::LogUnitStart, 91}, {0x12345, 30},           {INT_MIN, 30},
    };
    for (const auto& [level, image] : rows) {
        SCOPED_TRACE(level);
        EXPECT_EQ(core::LogLevelImageIndex(level), image);
    }
}

} // namespace
