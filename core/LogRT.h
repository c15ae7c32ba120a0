#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Level codes: each is both the severity and the category of a log line.
enum LogLevel : int32_t {
    LogPlain = 0x00000000,
    LogDetail = 0x00000001,         // dropped at Activity 1
    LogTraceFine = 0x00808081,      // dropped at Activity 1
    LogEnter = 0x00005001,
    LogLeave = 0x00818181,
    LogStep = 0x00005002,
    LogMainWindow = 0x00005003,
    LogInfo = 0x00008040,
    LogWarning = 0x000079FF,
    LogException = 0x000000FF,
    LogSelf = 0x00080000,
    LogTermination = 0x00111111,
    LogUnitStart = 0x0001010C,
    LogBoardStatus = 0x0001010E,
    LogUserCommand = 0x0001010F,
    LogProgress = 0x00004001,
    LogUsb = 0x00006001,
    LogHotPlug = 0x00006005,
    LogUsbTransfer = 0x00006080,
    LogUsbError = 0x000060FF,
    LogPlayback = 0x00007001,
    LogThreadStart = 0x00007002,
    LogThreadStop = 0x00007003,
    LogCardSystem = 0x00040301,
};

// The one logging entry of the program, callable from any thread at any time; the first call starts the
// log system. A non-empty component name is put in front of the text as name + " >> ".
void WriteLog(std::string_view text, int32_t level, std::string_view component = {});
// Stops the writer thread after it has written everything queued, then cleans old logs (program exit).
void TerminateLogSystem();
// The live copy alone (the log system's own trace lines go only this way).
void SendToLogReader(std::string_view text, int32_t level);

std::string GetLogFileName();
std::string GetLogDir();
std::string GetLogBinDir();

// One optional hook that sees every queued line but the routine entry/exit and log-system traces.
using LogHook = void (*)(std::string_view text, int32_t level);
void SetLogHook(LogHook hook);

// The activity mark stored with every record (one character, a blank in normal running).
void SetLogActivityMark(char mark);
char LogActivityMark();
// Set by the main window when this run's logs should be sent to the maker: the log system's end then
// renames each of them to SendLogName and opens the log folder in the desktop's file browser.
void SetSendLogs(bool send);
// The name a log file of this run takes when it is marked for sending.
std::string SendLogName(const std::string& logFile);

// The picture of a level code in the log viewers' image list of 101 icons.
int LogLevelImageIndex(int32_t level);

// ---- Tests only.
// Stops a running log system (everything queued is written) and forgets every session state, so that the next
// WriteLog starts a new session and reads the settings again. Old logs are not cleaned.
void ResetLogSystemForTests();
// Waits until the writer has written everything queued so far (or has stopped).
void FlushLogForTests();
// Lines dropped because the queue was full, in this session.
uint64_t LogDroppedMessageCount();

} // namespace core
