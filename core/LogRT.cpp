#include "core/LogRT.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <sys/utsname.h>

#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "platform/os/Clock.h"
#include "platform/os/DateTime.h"
#include "platform/os/Event.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/LogViewerSink.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/Thread.h"

namespace core {

namespace {

constexpr int LogFifoCapacity = 16384;
// The writer leaves its lowest priority once the queue is this full.
constexpr int LogPriorityRaiseMark = LogFifoCapacity - 128;
constexpr int LogPartMessageLimit = 50000;
constexpr uint32_t LogWakeIntervalMs = 1000;
constexpr int OldLogAgeDays = 30;
// A line written this many times in a row is not written again until another line comes.
constexpr int MaxRepeatedLines = 3;
constexpr int MaxRunSuffix = 1000;

// The live copy: u16 version, i32 level, u32 clock ms, a counted string of 256 bytes.
constexpr uint16_t LiveCopyVersion = 1;
constexpr size_t LiveCopyTextBytes = 255;
constexpr size_t LiveCopySize = 266;

enum class LogState { NotStarted = 0, Running = 1, Terminated = 2 };
enum class ReaderState { Unknown, Present, Gone };

struct TLogMessage {
    std::string text;
    int32_t level = 0;
    uint32_t clockMs = 0;
    char mark = ' ';
};

// The queue between the logging threads and the writer. Push waits for the lock; the writer's pop only tries
// it, so the writer never blocks a logging thread for long and never blocks itself.
class TLogFifo {
public:
    explicit TLogFifo(int capacity) : m_ring(static_cast<size_t>(capacity)) {}

    // Takes the message only when there is room; a full queue counts a dropped line when asked to.
    bool Push(std::unique_ptr<TLogMessage>& message, bool countDrop = true) {
        std::scoped_lock lock(m_mutex);
        const int capacity = static_cast<int>(m_ring.size());
        if (m_count.load() >= capacity - 1) {
            if (countDrop)
                ++m_dropped;
            return false;
        }
        m_ring[static_cast<size_t>(m_write)] = std::move(message);
        m_write = (m_write + 1) % capacity;
        ++m_count;
        return true;
    }

    // The oldest message, or nothing when the queue is empty or its lock is busy.
    std::unique_ptr<TLogMessage> TryPop() {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || m_count.load() == 0)
            return nullptr;
        auto message = std::move(m_ring[static_cast<size_t>(m_read)]);
        m_read = (m_read + 1) % static_cast<int>(m_ring.size());
        --m_count;
        return message;
    }

    int Count() const { return m_count.load(); }
    uint64_t Dropped() const { return m_dropped.load(); }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<TLogMessage>> m_ring;
    int m_read = 0;
    int m_write = 0;
    std::atomic<int> m_count{0};
    std::atomic<uint64_t> m_dropped{0};
};

class TLogThread;

// Set once the log system has been destroyed at process exit: a line logged by a later destructor is ignored.
constinit std::atomic<bool> g_systemGone{false};

struct LogSystem {
    LogSystem();
    ~LogSystem();

    // Settings, read at the first WriteLog of a session.
    std::mutex settingsMutex;
    std::atomic<bool> settingsRead{false};
    std::atomic<int> activity{1};
    std::atomic<bool> fileTypeDirect{false};

    std::mutex readerMutex;
    std::atomic<ReaderState> reader{ReaderState::Unknown};

    std::atomic<char> mark{' '};
    std::atomic<bool> sendLogs{false};
    std::atomic<LogHook> hook{nullptr};

    std::mutex namesMutex;
    std::vector<std::string> fileNames;
    std::string currentName;

    // Held for a whole stop, so that two threads never stop the writer at once.
    std::mutex stopMutex;

    // One lock over the session state, the repeat state and every push, so that the repeat decision and the
    // order of the queue always agree.
    std::mutex mutex;
    LogState state = LogState::NotStarted;
    std::string lastText;
    int repeatCount = 0;
    uint64_t droppedBefore = 0;
    std::unique_ptr<TLogFifo> fifo;
    std::unique_ptr<os::TEvent> event;
    std::unique_ptr<TLogThread> thread;
};

LogSystem& System() {
    static LogSystem system;
    return system;
}

bool ReaderPresent(LogSystem& s) {
    ReaderState state = s.reader.load();
    if (state == ReaderState::Unknown) {
        std::scoped_lock lock(s.readerMutex);
        state = s.reader.load();
        if (state == ReaderState::Unknown) {
            state = os::LogViewerPresent() ? ReaderState::Present : ReaderState::Gone;
            s.reader.store(state);
        }
    }
    return state == ReaderState::Present;
}

void SendLiveCopy(LogSystem& s, std::string_view text, int32_t level, uint32_t clockMs) {
    const std::string_view shown = CapLogText(text, LiveCopyTextBytes);
    TMemoryStream message;
    WriteLE<uint16_t>(message, LiveCopyVersion);
    WriteLE<int32_t>(message, level);
    WriteLE<uint32_t>(message, clockMs);
    WriteLE<uint8_t>(message, static_cast<uint8_t>(shown.size()));
    message.WriteBuffer(shown.data(), static_cast<int64_t>(shown.size()));
    static constexpr uint8_t Zeros[LiveCopySize] = {};
    message.WriteBuffer(Zeros, static_cast<int64_t>(LiveCopySize) - message.Position());
    // A send can fail because a busy viewer's socket is full; only a viewer that has gone ends the copy.
    if (!os::SendToLogViewer(message.Memory(), LiveCopySize) && !os::LogViewerPresent())
        s.reader.store(ReaderState::Gone);
}

std::string ProgramFileStem() {
    // Only a real extension is removed: "zudoraqv3" keeps its whole name.
    const std::string name = os::ExtractFileName(os::ProgramPath());
    const std::string ext = os::ExtractFileExt(name);
    return name.substr(0, name.size() - ext.size());
}

void AddLogFileName(LogSystem& s, const std::string& name) {
    std::scoped_lock lock(s.namesMutex);
    s.fileNames.push_back(name);
    s.currentName = name;
}

// The Win32 version lines are written from the kernel's identification.
struct PlatformVersion {
    int platform = 2;
    int major = 0;
    int minor = 0;
    int build = 0;
    std::string csd;
};

PlatformVersion ReadPlatformVersion() {
    PlatformVersion v;
    struct utsname name {};
    if (::uname(&name) != 0)
        return v;
    const char* p = name.release;
    int* fields[3] = {&v.major, &v.minor, &v.build};
    for (int* field : fields) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p)
            break;
        *field = static_cast<int>(value);
        p = *end == '.' ? end + 1 : end;
        if (end == p)
            break;
    }
    v.csd = name.version;
    return v;
}

std::string VerDecodeLine(int major, int minor) {
    switch (major * 100 + minor) {
    case 400:
        return "VerDecode: Windows NT 4.0 or Windows 95";
    case 410:
        return "VerDecode: Windows 98";
    case 490:
        return "VerDecode: Windows Me";
    case 500:
        return "VerDecode: Windows 2000";
    case 501:
        return "VerDecode: Windows XP";
    case 502:
        return "VerDecode: Windows Server 2003";
    case 600:
        return "VerDecode: Windows Vista or Windows Server \"Longhorn\"";
    default:
        return {};
    }
}

// The one thread that owns the log file: it takes the queued lines and writes their records.
class TLogThread : public os::TThread {
public:
    TLogThread(LogSystem& system, TLogFifo& fifo, os::TEvent& event, bool direct)
        : m_system(system), m_fifo(fifo), m_event(event), m_direct(direct), m_random(std::random_device{}()) {
        SetPriority(os::ThreadPriority::Lowest);
    }

    // True while a message taken from the queue is not yet written.
    bool Busy() const { return m_busy.load(); }

protected:
    void Execute() override {
        SendToLogReader("TLogThread.Execute - Start", LogSelf);
        try {
            OpenFirstPart();
            WriteStartRecords();
            WriteQueue();
        } catch (const std::exception& e) {
            // The program goes on without a log; the lines still queued stay where they are until the end.
            m_busy.store(false);
            SendToLogReader(std::string("EXCEPTION: TLogThread.Execute - ") + e.what(), LogException);
        }
        try {
            if (m_out)
                WriteRecord("ENDING", LogPlain, os::GetTickCount(), LogActivityMark());
        } catch (const std::exception&) {
        }
        try {
            ClosePart();
        } catch (const std::exception& e) {
            SendToLogReader(std::string("EXCEPTION: TLogThread.DestroyLogFile - ") + e.what(), LogException);
        }
    }

private:
    void WriteQueue() {
        bool raised = false;
        for (;;) {
            if (m_fifo.Count() == 0) {
                m_event.WaitFor(LogWakeIntervalMs);
                m_event.ResetEvent();
                continue;
            }
            if (!raised && m_fifo.Count() > LogPriorityRaiseMark) {
                SetPriority(os::ThreadPriority::Normal);
                raised = true;
            }
            m_busy.store(true);
            std::unique_ptr<TLogMessage> message = m_fifo.TryPop();
            if (!message) {
                m_busy.store(false);
                std::this_thread::yield();
                continue;
            }
            WriteRecord(message->text, message->level, message->clockMs, message->mark);
            // Everything queued before the termination message has been written by now.
            if (message->level == LogTermination) {
                m_busy.store(false);
                SendToLogReader("LOG - GotTermination Message", LogWarning);
                return;
            }
            message.reset();
            ++m_partCount;
            ++m_totalCount;
            if (m_partCount > LogPartMessageLimit) {
                SendToLogReader("LOG - MessageCount>10000, saving", LogSelf);
                ClosePart();
                ++m_part;
                OpenPart(NextLogPartName(m_fileName, m_part));
            }
            m_busy.store(false);
        }
    }

    void OpenFirstPart() {
        const std::string dir = GetLogDir();
        os::ForceDirectories(dir); // a failure shows when the file is created
        const std::string base = LogFileBaseName(ProgramFileStem(), os::Now());
        // A second run in the same minute gets a suffix of its own, so it never overwrites the parts of the
        // first one. The name is taken on the disk now, with the file's header, although a part built in
        // memory is written only when it ends: a run that starts meanwhile (a second start on the same
        // folder, which ends at once) sees it and takes the next suffix.
        TMemoryStream header;
        WriteLogFileHeader(header, LogFileHeader{LogFileVersion, GetClockMs(), os::Now()});
        const std::string_view headerBytes(reinterpret_cast<const char*>(header.Memory()),
                                           static_cast<size_t>(header.Size()));
        std::string stem = base;
        for (int run = 2; run <= MaxRunSuffix; ++run) {
            int error = 0;
            if (os::FindFiles(dir, stem + "_Part*.log").empty() &&
                (os::CreateNewFile(LogPartFileName(dir + stem, 1), headerBytes, &error) || error != EEXIST))
                break; // taken; or the folder takes no file, which the part's own file or save then reports
            stem = base + "_" + std::to_string(run);
        }
        m_part = 1;
        OpenPart(LogPartFileName(dir + stem, m_part));
    }

    void OpenPart(const std::string& name) {
        m_fileName = name;
        m_partCount = 0;
        AddLogFileName(m_system, name);
        if (m_direct) {
            m_file = std::make_unique<TFileStream>(name, TFileStream::Mode::Create);
            m_out = m_file.get();
        } else {
            m_memory = std::make_unique<TxMemoryStream>();
            m_out = m_memory.get();
        }
        WriteLogFileHeader(*m_out, LogFileHeader{LogFileVersion, GetClockMs(), os::Now()});
    }

    // Ends the current part; a part built in memory is saved under its name now.
    void ClosePart() {
        m_out = nullptr;
        m_file.reset();
        std::unique_ptr<TxMemoryStream> memory = std::move(m_memory);
        if (m_direct)
            return;
        if (!memory) {
            SendToLogReader("TLogThread.DestroyLogFile - NIL", LogSelf);
            return;
        }
        SendToLogReader("TLogThread.DestroyLogFile - Saving MemStream, size: " + std::to_string(memory->Size()),
                        LogSelf);
        memory->SaveToFile(m_fileName);
        SendToLogReader("TLogThread.DestroyLogFile - Saved", LogSelf);
        memory.reset();
        SendToLogReader("TLogThread.DestroyLogFile - Freed", LogSelf);
    }

    void WriteRecord(std::string_view text, int32_t level, uint32_t clockMs, char mark) {
        const auto random = static_cast<uint8_t>(m_random() % 255);
        WriteLogRecord(*m_out, m_record, random, clockMs, level, mark, text);
    }

    void WriteStart(const std::string& text, int32_t level) {
        WriteRecord(text, level, GetClockMs(), LogActivityMark());
    }

    void WriteStartRecords() {
        WriteStart("STARTING", LogPlain);
        WriteStart("CPU: " + std::to_string(TimeStampTicksPerSecond() / 1000000) + "MHz", LogInfo);
        WriteStart("EXE: " + os::ProgramPath(), LogInfo);
        WriteStart("BinDir: " + GetLogBinDir(), LogInfo);
        WriteStart("Version: " + GetVersionString(), LogInfo);
        const PlatformVersion v = ReadPlatformVersion();
        WriteStart("Win32Platform: " + std::to_string(v.platform), LogInfo);
        WriteStart("Win32MajorVersion: " + std::to_string(v.major), LogInfo);
        WriteStart("Win32MinorVersion: " + std::to_string(v.minor), LogInfo);
        WriteStart("Win32BuildNumber: " + std::to_string(v.build), LogInfo);
        WriteStart("Win32CSDVersion: " + v.csd, LogInfo);
        if (const std::string decode = VerDecodeLine(v.major, v.minor); !decode.empty())
            WriteStart(decode, LogInfo);
        for (const char* option : {"DEFINE OUT", "DEFINE HELP", "DEFINE NOZONERT", "DEFINE REGISTRY"})
            WriteStart(option, LogSelf);
    }

    LogSystem& m_system;
    TLogFifo& m_fifo;
    os::TEvent& m_event;
    const bool m_direct;
    std::unique_ptr<TFileStream> m_file;
    std::unique_ptr<TxMemoryStream> m_memory;
    TStream* m_out = nullptr;
    std::string m_fileName;
    int m_part = 1;
    int m_partCount = 0;
    uint64_t m_totalCount = 0;
    TMemoryStream m_record;
    std::minstd_rand m_random;
    std::atomic<bool> m_busy{false};
};

LogSystem::LogSystem() {
    // Made before this object, so they outlive it: its destructor may still let the writer finish.
    os::ProgramDir();
    os::Clock();
}

// Stops a running writer after everything queued has been written; frees the queue only once the writer has
// ended. Returns false when no writer was running.
bool StopWriter(LogSystem& s) {
    TLogThread* thread = nullptr;
    {
        std::scoped_lock lock(s.mutex);
        if (s.state != LogState::Running)
            return false;
        thread = s.thread.get();
    }
    thread->SetPriority(os::ThreadPriority::Higher);
    thread->Terminate();
    auto termination = std::make_unique<TLogMessage>();
    termination->text = "TerminateLogSystem";
    termination->level = LogTermination;
    termination->clockMs = GetClockMs();
    termination->mark = s.mark.load();
    for (;;) {
        {
            // The termination message is the last one queued: nothing can follow it once the state is changed
            // under the same lock.
            std::scoped_lock lock(s.mutex);
            if (s.fifo->Push(termination, false) || thread->Finished()) {
                s.state = LogState::Terminated;
                s.event->SetEvent();
                break;
            }
        }
        // The queue is full: the writer is draining it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread->WaitFor();
    std::scoped_lock lock(s.mutex);
    s.droppedBefore += s.fifo->Dropped();
    s.thread.reset();
    s.fifo.reset();
    s.event.reset();
    return true;
}

LogSystem::~LogSystem() {
    // A program that ends without TerminateLogSystem still gets its queued lines written.
    {
        std::scoped_lock stop(stopMutex);
        StopWriter(*this);
    }
    g_systemGone.store(true);
}

void StartLocked(LogSystem& s) {
    {
        std::scoped_lock lock(s.namesMutex);
        s.fileNames.clear();
        s.currentName.clear();
    }
    s.fifo = std::make_unique<TLogFifo>(LogFifoCapacity);
    s.event = std::make_unique<os::TEvent>(os::TEvent::Reset::Manual);
    SendToLogReader("TLogThread.Create()", LogSelf);
    s.thread = std::make_unique<TLogThread>(s, *s.fifo, *s.event, s.fileTypeDirect.load());
    s.thread->Start();
    s.state = LogState::Running;
}

void ReadSettings(LogSystem& s) {
    if (s.settingsRead.load(std::memory_order_acquire))
        return;
    std::scoped_lock lock(s.settingsMutex);
    if (s.settingsRead.load())
        return;
    int fileType = 0;
    int activity = 1;
    try {
        os::TIniFile ini(os::SettingsFileName());
        fileType = ini.ReadInteger("LOG", "FileType", 0);
        activity = ini.ReadInteger("LOG", "Activity", 1);
    } catch (const std::exception&) {
        fileType = 0;
        activity = 1;
    }
    if (activity < 0 || activity > 2)
        activity = 1;
    s.fileTypeDirect.store(fileType == 1);
    s.activity.store(activity);
    s.settingsRead.store(true, std::memory_order_release);
}

bool HookSees(int32_t level) {
    return level >= 0 && level != LogEnter && level != LogLeave && level != LogSelf;
}

void CallHook(LogSystem& s, const std::string& text, int32_t level) {
    LogHook hook = s.hook.load();
    if (!hook || !HookSees(level))
        return;
    try {
        hook(text, level);
    } catch (...) {
        // A failing hook is dropped, unless another one has been set meanwhile.
        s.hook.compare_exchange_strong(hook, nullptr);
    }
}

std::string ComposeText(std::string_view text, std::string_view component) {
    std::string line;
    try {
        if (!component.empty()) {
            line.reserve(component.size() + 4 + text.size());
            line.append(component).append(" >> ").append(text);
        } else {
            line.assign(text);
        }
    } catch (const std::exception&) {
        line.assign(text);
    }
    if (line.size() > LogMaxTextLength)
        line.resize(CapLogText(line).size());
    return line;
}

} // namespace

void WriteLog(std::string_view text, int32_t level, std::string_view component) {
    if (g_systemGone.load(std::memory_order_relaxed))
        return;
    LogSystem& s = System();
    ReadSettings(s);
    const int activity = s.activity.load(std::memory_order_relaxed);
    if (activity == 0)
        return;
    if (activity == 1 && (level == LogDetail || level == LogTraceFine))
        return;

    std::string line = ComposeText(text, component);
    const uint32_t clockMs = GetClockMs();
    if (ReaderPresent(s))
        SendLiveCopy(s, line, level, clockMs);

    auto message = std::make_unique<TLogMessage>();
    message->level = level;
    message->clockMs = clockMs;
    message->mark = s.mark.load();

    // The hook runs after the lock is released: it may log itself.
    std::string summary;
    std::string hookText;
    const bool withHook = s.hook.load() != nullptr && HookSees(level);
    bool queued = false;
    {
        std::scoped_lock lock(s.mutex);
        switch (s.state) {
        case LogState::Terminated:
            return;
        case LogState::NotStarted:
            StartLocked(s);
            s.repeatCount = 0;
            queued = true;
            break;
        case LogState::Running:
            if (line == s.lastText) {
                ++s.repeatCount;
                queued = s.repeatCount < MaxRepeatedLines;
            } else {
                if (s.repeatCount >= MaxRepeatedLines) {
                    summary = "Repeated " + std::to_string(s.repeatCount - 2) + " more times";
                    auto repeated = std::make_unique<TLogMessage>();
                    repeated->text = summary;
                    repeated->level = LogPlain;
                    repeated->clockMs = clockMs;
                    repeated->mark = message->mark;
                    s.fifo->Push(repeated);
                }
                s.repeatCount = 0;
                queued = true;
            }
            break;
        }
        if (queued) {
            s.lastText = line;
            if (withHook)
                hookText = line;
            message->text = std::move(line);
            s.fifo->Push(message);
            s.event->SetEvent();
        }
    }
    if (!summary.empty())
        CallHook(s, summary, LogPlain);
    if (queued && withHook)
        CallHook(s, hookText, level);
}

void TerminateLogSystem() {
    if (g_systemGone.load())
        return;
    LogSystem& s = System();
    std::scoped_lock stop(s.stopMutex);
    {
        std::scoped_lock lock(s.mutex);
        if (s.state != LogState::Running)
            return;
    }
    WriteLog("TerminateLogSystem", LogEnter);
    s.hook.store(nullptr);
    StopWriter(s);
    WriteLog("TerminateLogSystem", LogLeave);

    const std::string dir = GetLogDir();
    const os::TDateTime oldest = os::Now() - OldLogAgeDays;
    for (const std::string& file : os::FindFiles(dir, "*.log")) {
        const os::TDateTime age = os::FileAge(file);
        if (age >= 0 && age < oldest)
            os::DeleteFile(file); // a file that cannot go stays; the others are still cleaned
    }
    if (s.sendLogs.load()) {
        std::vector<std::string> names;
        {
            std::scoped_lock lock(s.namesMutex);
            names = s.fileNames;
        }
        for (const std::string& name : names) {
            if (os::FileExists(name))
                os::RenameFile(name, SendLogName(name));
        }
        os::ShellOpenFolder(dir);
    }
}

void SendToLogReader(std::string_view text, int32_t level) {
    if (g_systemGone.load())
        return;
    LogSystem& s = System();
    if (ReaderPresent(s))
        SendLiveCopy(s, text, level, GetClockMs());
}

std::string GetLogFileName() {
    LogSystem& s = System();
    std::scoped_lock lock(s.namesMutex);
    return s.currentName;
}

std::string GetLogDir() {
    return os::ProgramDir() + "Log/";
}

std::string GetLogBinDir() {
    return os::ProgramDir();
}

void SetLogHook(LogHook hook) {
    System().hook.store(hook);
}

void SetLogActivityMark(char mark) {
    System().mark.store(mark);
}

char LogActivityMark() {
    return System().mark.load();
}

void SetSendLogs(bool send) {
    System().sendLogs.store(send);
}

std::string SendLogName(const std::string& logFile) {
    return os::ExtractFilePath(logFile) + "SendToVelkaron_" + os::ExtractFileName(logFile);
}

int LogLevelImageIndex(int32_t level) {
    struct LevelImage {
        int64_t level;
        int image;
    };
    static constexpr LevelImage Images[] = {
        {0x1, 78},      {0x5001, 78},   {0xFF, 9},      {0x4001, 77},   {0x4040, 36},   {0x4041, 57},   {0x4042, 55},
        {0x41FD, 58},   {0x41FE, 56},   {0x5002, 93},   {0x5003, 94},   {0x6001, 80},   {0x6002, 81},   {0x6003, 82},
        {0x6004, 95},   {0x6005, 96},   {0x6080, 88},   {0x60FF, 83},   {0x7000, 85},   {0x7001, 86},   {0x7002, 97},
        {0x7003, 98},   {0x7100, 87},   {0x79FF, 44},   {0x8040, 8},    {0x80FF, 100},  {0x10100, 60},  {0x10101, 61},
        {0x10102, 62},  {0x1010B, 92},  {0x1010C, 91},  {0x1010D, 90},  {0x1010E, 35},  {0x1010F, 89},  {0x101FD, 63},
        {0x101FE, 64},  {0x30301, 65},  {0x30302, 66},  {0x30303, 69},  {0x303FE, 67},  {0x343D0, 68},  {0x40301, 72},
        {0x40401, 73},  {0x405E0, 0},   {0x20A001, 99}, {0x400040, 17}, {0x404000, 84}, {0x802020, 19}, {0x808070, 59},
        {0x808081, 79}, {0x818181, 79}, {0xA30304, 70},
    };
    constexpr int OtherImage = 30;
    const int64_t code = std::abs(static_cast<int64_t>(level));
    for (const LevelImage& entry : Images) {
        if (entry.level == code)
            return entry.image;
    }
    return OtherImage;
}

void ResetLogSystemForTests() {
    LogSystem& s = System();
    {
        std::scoped_lock stop(s.stopMutex);
        StopWriter(s);
        std::scoped_lock lock(s.mutex);
        s.state = LogState::NotStarted;
        s.lastText.clear();
        s.repeatCount = 0;
        s.droppedBefore = 0;
    }
    {
        std::scoped_lock lock(s.settingsMutex);
        s.settingsRead.store(false);
        s.activity.store(1);
        s.fileTypeDirect.store(false);
    }
    s.reader.store(ReaderState::Unknown);
    s.mark.store(' ');
    s.sendLogs.store(false);
    s.hook.store(nullptr);
    std::scoped_lock lock(s.namesMutex);
    s.fileNames.clear();
    s.currentName.clear();
}

void FlushLogForTests() {
    LogSystem& s = System();
    for (;;) {
        {
            std::scoped_lock lock(s.mutex);
            if (s.state != LogState::Running || s.thread->Finished())
                return;
            if (s.fifo->Count() == 0 && !s.thread->Busy())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

uint64_t LogDroppedMessageCount() {
    LogSystem& s = System();
    std::scoped_lock lock(s.mutex);
    return s.droppedBefore + (s.fifo ? s.fifo->Dropped() : 0);
}

} // namespace core
