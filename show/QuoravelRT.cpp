/*
 * Drives one USB laser board over a byte protocol. Each command writes an opcode and its
 * arguments, waits until the read FIFO holds the board's echo and reply bytes, and checks them.
 * The board commands log entry and exit through TCommandLog and run inside a TCommandScope. A
 * command started while another waits for its reply is either queued, if it expects no reply, or
 * refused, and the queue runs when the outermost scope opens or closes. Card commands erase,
 * write, read and check flash blocks with retries. Information commands fill m_info, m_infoBytes
 * and m_boardInfo, which the version, card-size and serial routines read later.
 * TQuoravelCommCollection owns one connection per enumerated board, and CollectAndCheckQV3
 * rebuilds it.
 */
#include "show/QuoravelRT.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <random>
#include <utility>

#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "platform/os/Clock.h"
#include "platform/os/UiServices.h"
#include "show/DirectFeedRT.h"
#include "show/ShowUi.h"

namespace show {

namespace {

// Log levels of the board commands.
constexpr int32_t LogCommandEnter = core::LogDetail;
constexpr int32_t LogCommandLeave = core::LogTraceFine;
constexpr int32_t LogTrace = core::LogSelf;
constexpr int32_t LogBtState = 0x8001;
constexpr int32_t LogCollection = 0x5002;
constexpr int32_t LogDevice = core::LogUsb;

constexpr size_t PageBytes = CardPageSize;
constexpr int ReplyEcho = 1;
constexpr int EraseReplyLength = 2;
constexpr int CheckReplyLength = 2;
constexpr int WriteReplyLength = 3;
// The read reply is the echo byte, one page of data and a checksum byte.
constexpr int ReadReplyLength = 1 + static_cast<int>(PageBytes) + 1;
constexpr int InfoReplyLength = 14;
// The second information reply is the echo byte followed by InfoBytesCount bytes, which are copied
// into m_infoBytes.
constexpr int Info2ReplyLength = 1 + static_cast<int>(InfoBytesCount);
// The board-information reply is the echo byte, the block and a checksum over the block.
constexpr int BoardInfoReplyLength = 1 + static_cast<int>(BoardInfoBlockSize) + 1;
// The loopback packet is the opcode, a length byte and at most 255 payload bytes. The payload
// values stay within 1..250.
constexpr int MaxLoopbackLength = 257;
constexpr int MinLoopbackLength = 2;
constexpr int LoopbackMinValue = 1;
constexpr int LoopbackMaxValue = 250;

// These are counts of attempts per call. Erase, and the whole block write, instead allow their
// limits to be exceeded once: the loops run while a count is at or below its limit, so up to 21
// rounds.
constexpr int CheckAttempts = 11;
constexpr int ReadAttempts = 10;
constexpr int InfoAttempts = 10;
constexpr int PingAttempts = 3;
constexpr int EraseErrorLimit = 20;
constexpr int EraseTimeoutLimit = 20;
constexpr int WriteBlockTryLimit = 20;
// Erase reports failure with bit 0 of its status; 0xFF is a failure too.
constexpr uint8_t EraseFailedBit = 0x01;
constexpr uint8_t EraseFailedStatus = 0xFF;
constexpr uint8_t WriteFailedBit = 0x01;

// Firmware from this version and revision on answers the second information request.
constexpr int Info2FromVersion = 630;
constexpr int CurrentVersion = 6;
constexpr int CurrentRevision = 50;
constexpr int NewerVersion = 7;

// Usable blocks: BlockPerCardx256 x 256 below this, else the largest card's count.
constexpr int UsableBlockThreshold = 7937;
constexpr int LargestCardUsableBlocks = 8184;
constexpr int BlocksPerUnit = 256;

// Live-control defaults after a reset.
constexpr int DefaultSpeed = 128;
constexpr int DefaultFade = 255;
constexpr int DefaultZoom = 255;
constexpr int DefaultScale = 255;
constexpr int DefaultZRotation = 0;
constexpr int DefaultPosition = 128;
constexpr int DefaultVisiblePoints = 255;
constexpr int DefaultScanRate = 0;
constexpr int DefaultColour = 0;
constexpr int DefaultRelease = 64;

// The order in which the all-controls command carries the values.
constexpr LiveControlIndex LiveSendOrder[LiveControlCount] = {
    lcSpeed,     lcFade,      lcZoom,          lcXScale,   lcYScale,  lcZRotation,
    lcXPosition, lcYPosition, lcVisiblePoints, lcScanRate, lcRelease, lcColour,
};

// Serial numbers.
constexpr uint32_t NoSerial = 0xFFFFFFFF;
constexpr uint32_t SerialBase = 300000;
constexpr uint32_t SerialModulus = 10000;
// SerialOffset and IdentityOffset are byte offsets into the board-information block, each the
// start of a little-endian 32-bit value.
constexpr size_t SerialOffset = 4;
constexpr size_t IdentityOffset = 32;

// This pause lies between opening every board and initialising them. os::ScaledWait may stretch
// it.
constexpr uint32_t SettleBeforeInitMs = 1200;

// Set while a Ping runs in the process, across all boards and threads, so that only one ping is in
// flight at a time.
std::atomic<bool> g_pingRunning{false};
std::atomic<bool> g_simulEraseError{false};
// These are read by EraseBlock when a block finally fails. The scope classes below swap them in
// and restore them.
EraseFailureNotice g_eraseFailureNotice = EraseFailureNotice::BoxEachBlock; // main thread only
std::function<std::string()> g_eraseFailureCause;                           // main thread only

// Hi and Lo split a block number into two bytes, high byte first. For example, block 300 gives
// 0x01 and 0x2C. Bits above 16 are dropped.
uint8_t Hi(int block) {
    return static_cast<uint8_t>((block >> 8) & 0xFF);
}

uint8_t Lo(int block) {
    return static_cast<uint8_t>(block & 0xFF);
}

// Adds the bytes modulo 256; this is the checksum that write, read and board-information replies
// carry. For example, 0x80 + 0x90 = 0x110 gives 0x10.
uint8_t Sum(const uint8_t* data, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += data[i];
    return static_cast<uint8_t>(sum);
}

// Two upper-case hex digits of the low byte only. For example, 0x1AB gives "AB".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

std::u16string Wide(const std::string& text) {
    return os::Utf8ToUtf16(text);
}

// The program's display name in the card messages.
std::string DisplayName() {
    return os::Utf16ToUtf8(ProgramDisplayName);
}

// Replaces only the first occurrence. Messages with two "%s" are filled by nesting two calls, the
// inner one filling the first placeholder.
std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// Little-endian. For example, the bytes 01 02 03 04 give 0x04030201.
uint32_t ReadU32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The text changes only while the message form is showing; otherwise the call does nothing.
void SetWaitText(const char16_t* text) {
    if (os::UiServices().MsgFormShowing())
        os::UiServices().SetMsgText(text);
}

} // namespace

// Logs a command's name on entry and its closing line on every exit.
class TQuoravelComm::TCommandLog {
public:
    // Writes the entry text at the given level at construction and the bare name at
    // LogCommandLeave from the destructor. An early return therefore still logs the leave.
    TCommandLog(const TQuoravelComm& comm, const std::string& entry, std::string name, int32_t level = LogCommandEnter)
        : m_comm(comm), m_name(std::move(name)) {
        m_comm.Log(entry, level);
    }
    ~TCommandLog() { m_comm.Log(m_name, LogCommandLeave); }
    TCommandLog(const TCommandLog&) = delete;
    TCommandLog& operator=(const TCommandLog&) = delete;

private:
    const TQuoravelComm& m_comm;
    std::string m_name;
};

// Only the outermost scope (depth 0) runs the queue, and never while a command waits for its
// reply. The queue runs before the depth rises, so that queued commands go out ahead of this one.
TQuoravelComm::TCommandScope::TCommandScope(TQuoravelComm& comm) : m_comm(comm) {
    if (m_comm.m_commandDepth == 0 && !m_comm.StartedInsideWait())
        m_comm.RunDeferred();
    ++m_comm.m_commandDepth;
}

// When the outermost scope closes, commands queued during its reply wait are sent.
TQuoravelComm::TCommandScope::~TCommandScope() {
    if (--m_comm.m_commandDepth == 0 && !m_comm.StartedInsideWait())
        m_comm.RunDeferred();
}

void SetSimulEraseError(bool simulate) {
    g_simulEraseError = simulate;
}

bool SimulEraseError() {
    return g_simulEraseError;
}

// This scope, and the cause scope below it, save the global value, set the new one and restore the
// saved value on exit. Nested scopes therefore unwind in reverse order. Both are main-thread only.
TEraseFailureNoticeScope::TEraseFailureNoticeScope(EraseFailureNotice notice) : m_old(g_eraseFailureNotice) {
    g_eraseFailureNotice = notice;
}

TEraseFailureNoticeScope::~TEraseFailureNoticeScope() {
    g_eraseFailureNotice = m_old;
}

TEraseFailureCauseScope::TEraseFailureCauseScope(std::function<std::string()> cause)
    : m_old(std::exchange(g_eraseFailureCause, std::move(cause))) {}

TEraseFailureCauseScope::~TEraseFailureCauseScope() {
    g_eraseFailureCause = std::move(m_old);
}

// ---------------------------------------------------------------------------------------------------------
// Construction and helpers

TQuoravelComm::TQuoravelComm() {
    // Sets the live controls to their defaults with every change flag raised, and zeroes the
    // reported information, so that the version reads as unknown until RequestInfo succeeds.
    ResetLiveControls();
    ClearInfo();
}

TQuoravelComm::~TQuoravelComm() {
    // Queued commands are dropped unrun before the objects are destroyed.
    m_deferred.clear();
    // The threads may still report to the handlers; they end here, while the whole connection is alive.
    DestroyObjects(false);
}

void TQuoravelComm::Log(const std::string& text, int32_t level) const {
    core::WriteLog(text, level);
}

// Off line, or the direct feed owns the link. Most commands refuse in either case; Blackout and
// RequestInfo test the two conditions separately.
bool TQuoravelComm::Unavailable() const {
    return Offline() || IsDirectFeedActive();
}

// Returns true when the command has been queued, and the caller then reports qvDone even though
// nothing has been sent yet. The queued closure calls the same method again, which at that point
// sends normally.
bool TQuoravelComm::DeferIfInsideWait(std::function<void()> command, const char* name) {
    if (!StartedInsideWait())
        return false;
    Log(LogPrefix() + name + " deferred until the running command has its reply", LogTrace);
    m_deferred.push_back(std::move(command));
    return true;
}

// Used by commands that need a reply: they cannot be queued, because their caller waits for the
// result.
bool TQuoravelComm::RefuseIfInsideWait(const char* name) {
    if (!StartedInsideWait())
        return false;
    Log(LogPrefix() + name + " refused: another command waits for its reply", core::LogWarning);
    return true;
}

// The guard stops recursion: each queued command's own scope would call RunDeferred again on exit.
// Commands that a queued command adds are picked up by this same loop.
void TQuoravelComm::RunDeferred() {
    if (m_runningDeferred)
        return;
    m_runningDeferred = true;
    while (!m_deferred.empty()) {
        std::function<void()> command = std::move(m_deferred.front());
        m_deferred.pop_front();
        command();
    }
    m_runningDeferred = false;
}

bool TQuoravelComm::Send(std::initializer_list<uint8_t> bytes) {
    return SendCommand(std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

bool TQuoravelComm::Send(std::span<const uint8_t> bytes) {
    return SendCommand(bytes);
}

// Callers take only what ReadFromDev has just reported as present in the FIFO.
void TQuoravelComm::Take(uint8_t* out, int count) {
    ReadFifo().Get(out, count);
}

// With log set, the FIFO is drained byte by byte into one hex line before it is cleared.
void TQuoravelComm::FlushReadFifo(bool log) {
    if (log) {
        std::string text = "READ FIFO: ";
        uint8_t byte = 0;
        while (ReadFifo().Get(&byte, 1) == 1)
            text += Hex2(byte) + " ";
        Log(text, LogTrace);
    }
    ReadFifo().Clear();
}

void TQuoravelComm::ClearInfo() {
    m_info = TQVInfo{};
    m_infoBytes.fill(0);
    m_boardInfo.fill(0);
}

void TQuoravelComm::CountBoards() {
    BoardsFound = EnumirateQV3SE();
}

// Without a direct-feed thread, the frame is dropped.
void TQuoravelComm::QueueFrame(core::TCadr* frame, int delay, int rate) {
    if (TUsbDirectFeedThread* feed = DirectFeedThread())
        feed->QueueFrame(frame, delay, rate);
}

// ---------------------------------------------------------------------------------------------------------
// Commands without a reply

int TQuoravelComm::Blackout() {
    TCommandLog log(*this, "Blackout()", "Blackout");
    // This checks only Offline, so a blackout is still sent while the direct feed runs.
    if (Offline())
        return qvError;
    if (DeferIfInsideWait([this] { Blackout(); }, "Blackout"))
        return qvDone;
    TCommandScope scope(*this);
    return Send({CmdBlackout}) ? qvDone : qvError;
}

// The cue number is itself the single byte sent. For example, cue 5 goes out as 0x05.
int TQuoravelComm::StartCue(int n) {
    TCommandLog log(*this, "StartCue(" + std::to_string(n) + ")", "StartCue");
    // Any other byte would be another command on the wire.
    if (Unavailable() || n < FirstCue || n > LastCue)
        return qvError;
    if (DeferIfInsideWait([this, n] { StartCue(n); }, "StartCue"))
        return qvDone;
    TCommandScope scope(*this);
    return Send({static_cast<uint8_t>(n)}) ? qvDone : qvError;
}

int TQuoravelComm::SendByte(uint8_t b) {
    TCommandLog log(*this, "SendByte(" + std::to_string(b) + ")", "SendByte");
    if (Unavailable())
        return qvError;
    if (DeferIfInsideWait([this, b] { SendByte(b); }, "SendByte"))
        return qvDone;
    TCommandScope scope(*this);
    return Send({b}) ? qvDone : qvError;
}

int TQuoravelComm::ChangePage(int n) {
    TCommandLog log(*this, "ChangePage(" + std::to_string(n) + ")", "ChangePage");
    // '0' itself is the byte that starts cue 48.
    if (Unavailable() || n < FirstPage || n > LastPage)
        return qvError;
    if (DeferIfInsideWait([this, n] { ChangePage(n); }, "ChangePage"))
        return qvDone;
    TCommandScope scope(*this);
    // The page byte is CmdPageBase plus n, and n is kept within FirstPage..LastPage.
    return Send({static_cast<uint8_t>(CmdPageBase + n)}) ? qvDone : qvError;
}

// ---------------------------------------------------------------------------------------------------------
// Card commands

int TQuoravelComm::EraseBlock(int block, const CardProgress& progress) {
    TCommandLog log(*this, "EraseBlock(" + std::to_string(block) + ")", "EraseBlock");
    // Unlike most commands, a refusal here returns qvTimeout, which ASWriteBlock counts as a
    // retryable erase timeout.
    if (Unavailable() || RefuseIfInsideWait("EraseBlock"))
        return qvTimeout;
    TCommandScope scope(*this);

    int result = qvTimeout;
    int errors = 0;
    int timeouts = 0;
    bool ok = false;
    FlushReadFifo();
    // The loop ends on success, or when errors or timeouts pass their limit of 20, which means 21
    // of either. Any other failure, such as the device going away, returns at once.
    while (!ok && errors <= EraseErrorLimit && timeouts <= EraseTimeoutLimit) {
        Send({CmdEraseBlock, Hi(block), Lo(block), CmdTrailer});
        int waited = ReadFromDev(EraseReplyLength, true);
        // If the first byte is not the erase echo, one stray byte is dropped and the two reply
        // bytes are waited for again, so that the reply lines up.
        if (waited == qvDone && ReadFifo().Peek() != CmdEraseBlock) {
            ReadFifo().Get();
            waited = ReadFromDev(EraseReplyLength, true);
        }
        if (waited == qvTimeout) {
            FlushReadFifo();
            ++timeouts;
            Log("Temporary error in Erase Block(" + std::to_string(block) + "), Number of Write errors: " +
                    std::to_string(errors) + ", Number of Timeouts: " + std::to_string(timeouts),
                core::LogWarning);
            continue;
        }
        if (waited != qvDone)
            return waited;
        uint8_t reply[EraseReplyLength] = {};
        Take(reply, EraseReplyLength);
        // The simulation switch forces bit 0 of the status to read as a failure, so the retry and
        // bad-block path can run without a failing card.
        const uint8_t status = g_simulEraseError.load() ? static_cast<uint8_t>(reply[1] | EraseFailedBit) : reply[1];
        if (status == EraseFailedStatus || (status & EraseFailedBit)) {
            ++errors;
            const std::string text = std::to_string(errors) + " error(s) during operation EraseBlock()";
            if (progress)
                progress(Wide(text));
            Log(text, core::LogException);
            continue;
        }
        ok = true;
        result = qvDone;
    }
    if (!ok) {
        Log("FATAL ERROR in Erase Block(" + std::to_string(block) + "), Number of Write errors: " +
                std::to_string(errors) + ", Number of Timeouts: " + std::to_string(timeouts),
            core::LogException);
        // The boxes appear only in the BoxEachBlock notice mode. Exceeding the timeout limit
        // leaves the result at qvTimeout.
        const bool boxes = g_eraseFailureNotice == EraseFailureNotice::BoxEachBlock;
        if (timeouts > EraseTimeoutLimit && boxes)
            core::WideMsgDlg(Wide(ReplaceFirst("WARNING: %s detects a long timeout while trying to erase the "
                                               "block.\r\nPlease check the memory card and the computer-to-laser "
                                               "connection.",
                                               "%s", DisplayName())),
                             os::mtWarning, os::mbOK);
        if (errors > EraseErrorLimit) {
            // The block is marked bad before the cause is asked for. A cause that is not empty is
            // logged in place of the box.
            MarkBadBlock(block);
            const std::string cause = g_eraseFailureCause ? g_eraseFailureCause() : std::string();
            if (!cause.empty())
                Log("Block " + std::to_string(block) + " was refused for a known cause: " + cause, core::LogWarning);
            if (boxes && cause.empty())
                core::WideMsgDlg(
                Wide(ReplaceFirst(ReplaceFirst("%s detects that block #%s is not writeable.\r\n\r\nNormaly this is "
                                               "caused by a data block on the memory card spontaneously going "
                                               "bad.\r\n\r\nIt is highly recommended that you re-format the memory "
                                               "card and then begin the Upload process again.",
                                               "%s", DisplayName()),
                                  "%s", std::to_string(block))),
                os::mtError, os::mbOK);
            // A block just marked bad is not worth another try: the error ends the caller's rounds.
            result = qvError;
        }
    }
    return result;
}

int TQuoravelComm::CheckBlock(int block, bool& good) {
    TCommandLog log(*this, "CheckBlock(" + std::to_string(block) + ")", "CheckBlock");
    // good is cleared first, so it stays false on every failure path.
    good = false;
    if (Unavailable() || RefuseIfInsideWait("CheckBlock"))
        return qvTimeout;
    TCommandScope scope(*this);

    int result = qvTimeout;
    // Up to 11 tries. A wrong echo or a timeout retries, device-gone ends at once, and the last
    // failure is what gets returned.
    for (int attempt = 0; attempt < CheckAttempts; ++attempt) {
        FlushReadFifo();
        Send({CmdCheckBlock, Hi(block), Lo(block)});
        const int waited = ReadFromDev(CheckReplyLength, true);
        if (waited == qvDeviceGone)
            return waited;
        if (waited != qvDone) {
            result = waited;
            continue;
        }
        uint8_t reply[CheckReplyLength] = {};
        Take(reply, CheckReplyLength);
        if (reply[0] != CmdCheckBlock) {
            result = qvError;
            continue;
        }
        good = reply[1] != 0;
        result = qvDone;
        break;
    }
    Log(result == qvDone ? "CheckBlock - OK" : "CheckBlock - ERROR", LogDevice);
    return result;
}

int TQuoravelComm::ASWritePage(int block, int page, const uint8_t* data) {
    const std::string where = std::to_string(block) + "," + std::to_string(page) + ")";
    TCommandLog log(*this, "ASWritePage(" + where, "ASWritePage");
    if (Unavailable() || RefuseIfInsideWait("ASWritePage") || !data)
        return qvError;
    // The page must lie in 0..255 because it travels as one byte, and below PagePerBlock once
    // RequestInfo has reported that value (0 means not yet known).
    if ((m_info.PagePerBlock != 0 && page > m_info.PagePerBlock - 1) || page < 0 || page > 0xFF) {
        Log("Invalid index of ASWritePage(" + where, core::LogException);
        core::WideMsgDlg(u"Invalid page index in ASWritePage()", os::mtError, os::mbOK);
        return qvError;
    }
    TCommandScope scope(*this);

    FlushReadFifo();
    // The frame is the opcode, the block high and low bytes, the page, PageBytes of data and the
    // trailer byte.
    std::array<uint8_t, 4 + PageBytes + 1> command{};
    command[0] = CmdWritePage;
    command[1] = Hi(block);
    command[2] = Lo(block);
    command[3] = static_cast<uint8_t>(page);
    std::copy_n(data, PageBytes, command.begin() + 4);
    command.back() = CmdTrailer;
    Send(command);
    // One attempt only: ASWriteBlock re-erases the block and rewrites from its first page when a
    // page fails.
    const int waited = ReadFromDev(WriteReplyLength, true);
    if (waited != qvDone)
        return waited;
    uint8_t reply[WriteReplyLength] = {};
    Take(reply, WriteReplyLength);
    if (reply[0] != CmdWritePage)
        return qvError;
    // The board echoes its byte sum of the page, which must match the sum computed here. Bit 0 of
    // the third byte reports a failed write.
    if (reply[1] != Sum(data, PageBytes) || (reply[2] & WriteFailedBit)) {
        Log("Temporary problem - incorrect checksum ASWritePage(" + where, core::LogException);
        return qvError;
    }
    return qvDone;
}

int TQuoravelComm::ReadPage(int block, int page, uint8_t* buffer) {
    TCommandLog log(*this, "ReadPage()", "ReadPage");
    if (Unavailable() || RefuseIfInsideWait("ReadPage") || !buffer || page < 0 || page > 0xFF)
        return qvError;
    TCommandScope scope(*this);

    int result = qvError;
    // Up to 10 tries. The page is copied into buffer before the checksum test, so after a failure
    // buffer holds the last unverified data.
    for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
        FlushReadFifo();
        Send({CmdReadPage, Hi(block), Lo(block), static_cast<uint8_t>(page)});
        const int waited = ReadFromDev(ReadReplyLength, true);
        if (waited == qvDeviceGone)
            return waited;
        if (waited != qvDone) {
            result = waited;
            continue;
        }
        std::array<uint8_t, ReadReplyLength> reply{};
        Take(reply.data(), ReadReplyLength);
        std::copy_n(reply.begin() + 1, PageBytes, buffer);
        if (reply[0] != CmdReadPage || reply.back() != Sum(buffer, PageBytes)) {
            result = qvError;
            continue;
        }
        result = qvDone;
        break;
    }
    return result;
}

int TQuoravelComm::MarkBadBlock(int block) {
    // The bad-block mark is a zero-filled page 0, written through the usual page write.
    const std::array<uint8_t, PageBytes> zeros{};
    return ASWritePage(block, 0, zeros.data());
}

int TQuoravelComm::ASWriteBlock(int block, int firstPage, const CardProgress& progress, std::span<const uint8_t> data,
                                int count) {
    TCommandLog log(*this, "ASWriteBlock(" + std::to_string(block) + ")", "ASWriteBlock");
    if (Unavailable() || RefuseIfInsideWait("ASWriteBlock"))
        return qvError;
    // The pages come from data by their page number, so data must reach past the last one.
    if (firstPage < 0 || count < 0 || data.size() < static_cast<size_t>(firstPage + count) * PageBytes)
        return qvError;
    TCommandScope scope(*this);

    int result = qvError;
    int tries = 0;
    bool firstRound = true;
    bool finished = false;
    // Each round erases the block and writes every page from firstPage. tries goes up on an erase
    // timeout and on a failed page, and up to 21 rounds may run. With count 0, a successful erase
    // alone gives qvDone.
    while (!finished && tries <= WriteBlockTryLimit) {
        const int erased = EraseBlock(block, progress);
        // EraseBlock has already retried up to its own timeout limit. This counts one more round
        // of the outer loop.
        if (erased == qvTimeout) {
            result = qvTimeout;
            ++tries;
            Log("Timeout in EraseBlock(" + std::to_string(block) + ")", core::LogWarning);
            firstRound = false;
            continue;
        }
        // An erase error (a block just marked bad) or device-gone ends the write, with no further
        // rounds.
        if (erased != qvDone) {
            result = erased;
            break;
        }
        bool again = false;
        for (int k = 0; k < count; ++k) {
            const int page = firstPage + k;
            // A page past the block's size ends with an error and no retry, because every later
            // round would fail the same way.
            if (m_info.PagePerBlock != 0 && page >= m_info.PagePerBlock) {
                result = qvError;
                finished = true;
                break;
            }
            const std::string name = std::to_string(block) + "-" + std::to_string(page);
            if (progress)
                progress(Wide(firstRound ? "Write page " + name
                                         : "Write page " + name + ",  repeat: " + std::to_string(tries + 1)));
            const int written = ASWritePage(block, page, data.data() + static_cast<size_t>(page) * PageBytes);
            if (written == qvDone)
                continue;
            if (written == qvDeviceGone) {
                result = written;
                finished = true;
                break;
            }
            result = written;
            ++tries;
            if (progress)
                progress(
                    Wide(ReplaceFirst("Next try to write page %s", "%s", name + " (" + std::to_string(tries) + ")")));
            // The failed page ends this round. The next round erases again and rewrites from
            // firstPage, so pages already written are written again.
            again = true;
            break;
        }
        firstRound = false;
        if (!finished && !again) {
            result = qvDone;
            finished = true;
        }
    }
    if (result != qvDone)
        Log("ZUDORA is unable to write the block " + std::to_string(block) +
                " start page: " + std::to_string(firstPage) + " page count: " + std::to_string(count),
            core::LogException);
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Information

int TQuoravelComm::SearchFirstUsable() {
    // The search ends at the card's last block: a card without a good block leaves no usable one.
    const int limit = GetUsableBlockCount();
    // The search starts just after the block the board reports as its first good one. If no block
    // is found good, m_firstUsable is set to 0 and the result is still qvDone. A failed check
    // returns that check's code.
    for (int block = m_info.FirstGoodBlock + 1; block < limit; ++block) {
        bool good = false;
        const int checked = CheckBlock(block, good);
        if (checked != qvDone)
            return checked;
        if (good) {
            m_firstUsable = static_cast<uint16_t>(block);
            return qvDone;
        }
    }
    m_firstUsable = 0;
    Log(LogPrefix() + "no usable block found on the card", core::LogWarning);
    return qvDone;
}

int TQuoravelComm::RequestInfo() {
    TCommandLog log(*this, "RequestInfo()", "RequestInfo", core::LogEnter);
    if (Offline()) {
        Log("RequestInfo() skipped, offline", core::LogWarning);
        return qvError;
    }
    if (IsDirectFeedActive()) {
        Log("RequestInfo() skipped, DF", core::LogWarning);
        return qvError;
    }
    if (RefuseIfInsideWait("RequestInfo"))
        return qvError;
    TCommandScope scope(*this);

    int result = qvError;
    // Up to 10 tries. A good reply is parsed once, and the result then becomes the result of
    // SearchFirstUsable, not just of the reply.
    for (int attempt = 0; attempt < InfoAttempts; ++attempt) {
        FlushReadFifo();
        Send({CmdRequestInfo});
        const int waited = ReadFromDev(InfoReplyLength, true);
        if (waited == qvDeviceGone)
            return waited;
        if (waited != qvDone) {
            result = waited;
            continue;
        }
        std::array<uint8_t, InfoReplyLength> reply{};
        Take(reply.data(), InfoReplyLength);
        if (reply[0] != CmdRequestInfo) {
            result = qvError;
            continue;
        }
        m_info.Version = reply[1];
        m_info.Revision = reply[2];
        m_info.build = reply[3];
        m_info.ManufacturerID = reply[4];
        m_info.idd = reply[5];
        m_info.op1 = reply[6];
        m_info.op2 = reply[7];
        m_info.id2Flag = reply[8];
        // Bounded so that GetUsableBlockCount never multiplies a value past MaxBlockPerCardx256.
        m_info.BlockPerCardx256 = std::clamp<int32_t>(reply[9], 0, MaxBlockPerCardx256);
        m_info.PagePerBlock = reply[10];
        m_info.BadBlockCount = reply[11];
        m_info.FirstGoodBlock = reply[12];
        // id2Bits unpacks id2Flag with the least significant bit first. For example, 0x05 sets
        // bits 0 and 2.
        for (int bit = 0; bit < 8; ++bit)
            m_info.id2Bits[bit] = (m_info.id2Flag >> bit) & 1;
        const std::pair<const char*, int32_t> fields[] = {
            {"QVInfo.Version=", m_info.Version},
            {"QVInfo.Revision", m_info.Revision},
            {"QVInfo.build=", m_info.build},
            {"QVInfo.ManufacturerID=", m_info.ManufacturerID},
            {"QVInfo.idd=", m_info.idd},
            {"QVInfo.op1=", m_info.op1},
            {"QVInfo.op2=", m_info.op2},
            {"QVInfo.id2Flag=", m_info.id2Flag},
            {"QVInfo.BlockPerCardx256=", m_info.BlockPerCardx256},
            {"QVInfo.PagePerBlock=", m_info.PagePerBlock},
            {"QVInfo.BadBlockCount=", m_info.BadBlockCount},
            {"QVInfo.FirstGoodBlock=", m_info.FirstGoodBlock},
        };
        for (const auto& [name, value] : fields)
            Log(name + std::to_string(value), LogDevice);
        result = SearchFirstUsable();
        break;
    }
    return result;
}

int TQuoravelComm::ASRequestInfo2() {
    TCommandLog log(*this, "ASRequestInfo2()", "ASRequestInfo2");
    if (Unavailable() || RefuseIfInsideWait("ASRequestInfo2"))
        return qvError;
    TCommandScope scope(*this);

    int result = qvError;
    for (int attempt = 0; attempt < InfoAttempts; ++attempt) {
        FlushReadFifo();
        Send({CmdRequestInfo2});
        const int waited = ReadFromDev(Info2ReplyLength, true);
        if (waited == qvDeviceGone)
            return waited;
        if (waited != qvDone) {
            result = waited;
            continue;
        }
        std::array<uint8_t, Info2ReplyLength> reply{};
        Take(reply.data(), Info2ReplyLength);
        if (reply[0] != CmdRequestInfo2) {
            result = qvError;
            continue;
        }
        // Every byte after the echo goes into m_infoBytes, which GetCardSizeMB then reads. The
        // usable-block search then runs again.
        std::copy(reply.begin() + 1, reply.end(), m_infoBytes.begin());
        result = SearchFirstUsable();
        break;
    }
    return result;
}

int TQuoravelComm::GetBoardInfo() {
    TCommandLog log(*this, "GetBoardInfo()", "GetBoardInfo");
    // Cleared first, and again on a bad reply, so that a failure leaves zeros. GetSerialNumber
    // then reports 0.
    m_boardInfo.fill(0);
    if (Unavailable() || RefuseIfInsideWait("GetBoardInfo"))
        return qvError;
    TCommandScope scope(*this);

    int result = qvError;
    for (int attempt = 0; attempt < InfoAttempts; ++attempt) {
        FlushReadFifo();
        Send({CmdBoardInfo});
        const int waited = ReadFromDev(BoardInfoReplyLength, true);
        Log("GetBoardInfo, fifo count: " + std::to_string(ReadFifo().Count()), LogTrace);
        if (waited == qvDeviceGone)
            return waited;
        if (waited != qvDone) {
            result = waited;
            continue;
        }
        std::array<uint8_t, BoardInfoReplyLength> reply{};
        Take(reply.data(), BoardInfoReplyLength);
        // The last byte must equal the byte sum of the block between the echo and itself.
        if (reply[0] != CmdBoardInfo || reply.back() != Sum(reply.data() + 1, BoardInfoBlockSize)) {
            m_boardInfo.fill(0);
            result = qvError;
            continue;
        }
        std::copy_n(reply.begin() + 1, BoardInfoBlockSize, m_boardInfo.begin());
        result = qvDone;
        break;
    }
    return result;
}

int TQuoravelComm::Ping(int& reply) {
    TCommandLog log(*this, "Ping()", "Ping");
    reply = -1;
    if (RefuseIfInsideWait("Ping"))
        return qvError;
    bool expected = false;
    // If another ping already runs, anywhere in the process, this call returns qvError at once.
    // The Release object clears the flag on every return from here on.
    if (!g_pingRunning.compare_exchange_strong(expected, true))
        return qvError;
    struct Release {
        ~Release() { g_pingRunning = false; }
    } release;
    TCommandScope scope(*this);

    uint8_t idle = 0;
    // Bytes that arrived unasked are read and logged one by one before the first ping.
    while (ReadFifo().Get(&idle, 1) == 1)
        Log("UNEXPECTED Idle bytes:  " + std::to_string(idle), core::LogInfo);

    int result = qvError;
    for (int attempt = 0; attempt < PingAttempts; ++attempt) {
        Log(LogPrefix() + "ping", LogTrace);
        FlushReadFifo();
        Send({CmdPing});
        result = ReadFromDev(ReplyEcho, true);
        // A timeout retries, up to three pings, while any other failure returns at once.
        if (result == qvTimeout) {
            Log(LogPrefix() + "QV3 board do not reply in Ping request - timeout", core::LogWarning);
            continue;
        }
        if (result != qvDone) {
            Log(LogPrefix() + "QV3 board do not reply in Ping request - error", core::LogWarning);
            return result;
        }
        const uint8_t b = ReadFifo().Get().value_or(0);
        // Only these three bytes count as a reply. InitializeBoard tells them apart: no firmware,
        // no card or ready. Any other byte is logged and the ping is sent again.
        if (b == CmdPing || b == PingNoCard || b == PingNoFirmware) {
            reply = b;
            Log("PING Response: " + std::to_string(b), LogDevice);
            return qvDone;
        }
        Log("PING - Unexpected response:  " + std::to_string(b), LogDevice);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Live controls and BT state

int TQuoravelComm::SendControlByte(uint8_t code, uint8_t value) {
    TCommandLog log(*this, "SendControlByte(" + std::to_string(code) + "," + std::to_string(value) + ")",
                    "SendControlByte");
    if (Unavailable())
        return qvError;
    if (DeferIfInsideWait([this, code, value] { SendControlByte(code, value); }, "SendControlByte"))
        return qvDone;
    // A second call that arrives while one waits for its echo is turned away with qvError. The
    // Clear object resets the flag on every return.
    if (m_scbBusy) {
        Log("Exist because of waiting inside SendControlByte", LogTrace);
        return qvError;
    }
    m_scbBusy = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_scbBusy};
    TCommandScope scope(*this);

    FlushReadFifo();
    Send({code});
    const int waited = ReadFromDev(ReplyEcho, true);
    if (waited != qvDone)
        return waited;
    uint8_t b = 0;
    // Bytes other than the code's echo are logged and dropped. The value goes out, with no wait,
    // only after the echo is found.
    while (ReadFifo().Get(&b, 1) == 1) {
        if (b == code) {
            Send({value});
            return qvDone;
        }
        Log("Unknown response in SCB: " + std::to_string(b), LogTrace);
    }
    // No echo of the code came, so the value was never sent.
    return qvError;
}

int TQuoravelComm::QVUpdateLiveControls() {
    TCommandLog log(*this, "QVUpdateLiveControls", "QVUpdateLiveControls");
    if (Unavailable())
        return qvError;
    if (DeferIfInsideWait([this] { QVUpdateLiveControls(); }, "QVUpdateLiveControls"))
        return qvDone;
    TCommandScope scope(*this);

    FlushReadFifo();
    Send({CmdLiveControls});
    const int waited = ReadFromDev(ReplyEcho, true);
    if (waited != qvDone)
        return waited;
    if (ReadFifo().Get().value_or(0) != CmdLiveControls)
        return qvError;
    // The values go out in LiveSendOrder, as single bytes, right after the echo.
    std::array<uint8_t, LiveControlCount> values{};
    for (int i = 0; i < LiveControlCount; ++i)
        values[i] = static_cast<uint8_t>(LiveValue(LiveSendOrder[i]));
    const bool sent = Send(values);
    // The change flags clear after the whole set of values has been handed to Send.
    ClearLiveChanged();
    return sent ? qvDone : qvError;
}

int TQuoravelComm::SendBtState(int intensity, int red, int green, int blue, int fx1, int fx2, int fx3, int fx4,
                               int fx5) {
    // Every value is masked to a byte and kept in m_bt, and logged, even when the board cannot be
    // reached.
    m_bt.Intensity = intensity & 0xFF;
    m_bt.Red = red & 0xFF;
    m_bt.Green = green & 0xFF;
    m_bt.Blue = blue & 0xFF;
    m_bt.FX = {fx1 & 0xFF, fx2 & 0xFF, fx3 & 0xFF, fx4 & 0xFF, fx5 & 0xFF};
    std::string text =
        "Int: " + Hex2(m_bt.Intensity) + " RGB: " + Hex2(m_bt.Red) + Hex2(m_bt.Green) + Hex2(m_bt.Blue) + " ";
    for (int i = 0; i < 5; ++i)
        text += "  FX" + std::to_string(i + 1) + ": " + std::to_string(m_bt.FX[i]);
    Log(text + " cmd", LogBtState);
    if (Unavailable())
        return qvError;
    // The lambda captures a copy of the state, so a send that was queued still carries this call's
    // values and not later ones.
    const TBtState state = m_bt;
    auto send = [this, state] {
        // Checked again because a queued send runs later, by which time the board may be off line
        // or feeding directly.
        if (Unavailable())
            return static_cast<int>(qvError);
        TCommandScope scope(*this);
        FlushReadFifo();
        Send({CmdBtState});
        const int waited = ReadFromDev(ReplyEcho, true);
        if (waited != qvDone)
            return waited;
        if (ReadFifo().Get().value_or(0) != CmdBtState)
            return static_cast<int>(qvError);
        const std::array<uint8_t, 9> bytes = {
            static_cast<uint8_t>(state.Intensity), static_cast<uint8_t>(state.Red),   static_cast<uint8_t>(state.Green),
            static_cast<uint8_t>(state.Blue),      static_cast<uint8_t>(state.FX[0]), static_cast<uint8_t>(state.FX[1]),
            static_cast<uint8_t>(state.FX[2]),     static_cast<uint8_t>(state.FX[3]), static_cast<uint8_t>(state.FX[4]),
        };
        return Send(bytes) ? static_cast<int>(qvDone) : static_cast<int>(qvError);
    };
    if (DeferIfInsideWait([send] { send(); }, "SendBtState"))
        return qvDone;
    return send();
}

void TQuoravelComm::ChangeLive(LiveControlIndex control, uint8_t code, int value, bool send, const char* name) {
    Log(std::string(name) + "()", LogTrace);
    // The same value again changes nothing: no flag is raised and no byte is sent.
    if (value == LiveValue(control))
        return;
    // The value and its own flag are stored before the release store of the any-changed flag. A
    // reader that acquires that flag therefore sees the new value.
    m_live[control].store(value, std::memory_order_relaxed);
    m_liveChanged[control].store(true, std::memory_order_relaxed);
    m_anyLiveChanged.store(true, std::memory_order_release);
    if (send && !Unavailable())
        SendControlByte(code, static_cast<uint8_t>(value));
}

void TQuoravelComm::QVChangeSpeed(int value, bool send) {
    ChangeLive(lcSpeed, CodeSpeed, std::clamp(value, 0, 255), send, "QVChangeSpeed");
}

void TQuoravelComm::QVChangeFade(int value, bool send) {
    ChangeLive(lcFade, CodeFade, std::clamp(value, 0, 255), send, "QVChangeFade");
}

void TQuoravelComm::QVChangeZoom(int value, bool send) {
    ChangeLive(lcZoom, CodeZoom, std::clamp(value, 0, 255), send, "QVChangeZoom");
}

void TQuoravelComm::QVChangeXscale(int value, bool send) {
    ChangeLive(lcXScale, CodeXScale, std::clamp(value, 0, 255), send, "QVChangeXscale");
}

void TQuoravelComm::QVChangeYscale(int value, bool send) {
    ChangeLive(lcYScale, CodeYScale, std::clamp(value, 0, 255), send, "QVChangeYscale");
}

void TQuoravelComm::QVChangeZrotation(double angleDegrees, bool send) {
    // A full turn spans the byte's range exactly, so that half a turn is its middle.
    constexpr double StepsPerDegree = 255.0 / 360.0;
    // For example, 90 degrees gives 63.75, rounded to 64, and 360 degrees gives 255. Angles
    // outside 0..360 are clamped to 0 or 255.
    const int value = std::clamp(core::SaturatingRound<int32_t>(angleDegrees * StepsPerDegree), 0, 255);
    ChangeLive(lcZRotation, CodeZRotation, value, send, "QVChangeZrotation");
}

void TQuoravelComm::QVChangeXposition(int value, bool send) {
    // Positions wrap instead of clamping. For example, 256 gives 0 and -1 gives 255.
    ChangeLive(lcXPosition, CodeXPosition, value & 0xFF, send, "QVChangeXposition");
}

void TQuoravelComm::QVChangeYposition(int value, bool send) {
    ChangeLive(lcYPosition, CodeYPosition, value & 0xFF, send, "QVChangeYposition");
}

void TQuoravelComm::QVChangeVisiblePoints(int value, bool send) {
    ChangeLive(lcVisiblePoints, CodeVisiblePoints, std::clamp(value, 0, 255), send, "QVChangeVisiblePoints");
}

void TQuoravelComm::QVChangeScanRate(int value, bool send) {
    ChangeLive(lcScanRate, CodeScanRate, std::clamp(value, 0, 255), send, "QVChangeScanRate");
}

void TQuoravelComm::QVChangeRelease(int value, bool send) {
    // The release goes out on every call; it does not count as a changed look.
    Log("QVChangeRelease()", LogTrace);
    // Unlike ChangeLive there is no equal-value check, and m_anyLiveChanged is left alone.
    m_live[lcRelease].store(value & 0xFF, std::memory_order_relaxed);
    m_liveChanged[lcRelease].store(true, std::memory_order_relaxed);
    if (send && !Unavailable())
        SendControlByte(CodeRelease, static_cast<uint8_t>(value & 0xFF));
}

void TQuoravelComm::QVChangeColor(int value, bool send) {
    ChangeLive(lcColour, CodeColour, std::clamp(value, 0, 255), send, "QVChangeColor");
}

void TQuoravelComm::ResetLiveControls() {
    const std::array<std::pair<LiveControlIndex, int32_t>, LiveControlCount> defaults = {{
        {lcSpeed, DefaultSpeed},
        {lcFade, DefaultFade},
        {lcZoom, DefaultZoom},
        {lcXScale, DefaultScale},
        {lcYScale, DefaultScale},
        {lcZRotation, DefaultZRotation},
        {lcXPosition, DefaultPosition},
        {lcYPosition, DefaultPosition},
        {lcVisiblePoints, DefaultVisiblePoints},
        {lcScanRate, DefaultScanRate},
        {lcColour, DefaultColour},
        {lcRelease, DefaultRelease},
    }};
    // Every flag is raised, and the any-changed flag too, so the next update sends the whole set.
    for (const auto& [control, value] : defaults)
        m_live[control].store(value, std::memory_order_relaxed);
    for (std::atomic<bool>& flag : m_liveChanged)
        flag.store(true, std::memory_order_relaxed);
    m_anyLiveChanged.store(true, std::memory_order_release);
}

void TQuoravelComm::ClearLiveChanged() {
    // The single flags go first: a change made meanwhile may keep its own flag although its value goes out
    // now, but it never loses it while the value has not gone out.
    for (std::atomic<bool>& flag : m_liveChanged)
        flag.store(false, std::memory_order_relaxed);
    // An exchange, not a store: it reads the newest mark, so that the values stored before that mark are
    // seen by the reads that follow this call.
    m_anyLiveChanged.exchange(false, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------------------------
// Loopback

bool TQuoravelComm::LoopbackTest(int rounds, int length, uint32_t& elapsedMs, uint32_t& errors) {
    TCommandLog log(*this, "LoopbackTest(" + std::to_string(rounds) + "," + std::to_string(length) + ")",
                    "LoopbackTest");
    elapsedMs = 0;
    errors = 0;
    // A length below 2 would leave no room for the opcode and the length byte. For example, length
    // 10 carries 8 random payload bytes.
    if (Offline() || length < MinLoopbackLength || length > MaxLoopbackLength || RefuseIfInsideWait("LoopbackTest"))
        return false;
    TCommandScope scope(*this);

    std::minstd_rand random(core::GetClockMs());
    std::uniform_int_distribution<int> values(LoopbackMinValue, LoopbackMaxValue);
    std::vector<uint8_t> packet(static_cast<size_t>(length));
    std::vector<uint8_t> echo(static_cast<size_t>(length));
    packet[0] = CmdLoopback;
    packet[1] = static_cast<uint8_t>(length - 2);
    const uint32_t start = core::GetClockMs();
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 2; i < packet.size(); ++i)
            packet[i] = static_cast<uint8_t>(values(random));
        FlushReadFifo();
        Send(packet);
        // A round with no full echo adds the whole length to errors. Otherwise each byte that
        // differs adds 1, the header bytes included.
        if (ReadFromDev(length, false) != qvDone) {
            errors += static_cast<uint32_t>(length);
            continue;
        }
        Take(echo.data(), length);
        for (size_t i = 0; i < packet.size(); ++i)
            errors += packet[i] != echo[i] ? 1 : 0;
    }
    // The time covers every round, failed ones included. True only means that the test ran; the
    // error count tells the outcome.
    elapsedMs = core::GetClockMs() - start;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// What the board reported

int TQuoravelComm::CompareFirmwareVersion() const {
    // 0 means a match: version 6 with a revision of at least 50. Otherwise any version below 7
    // gives -1. For example, 6.49 gives -1, 6.50 gives 0 and 7.00 gives 1.
    if (m_info.Version == CurrentVersion && m_info.Revision >= CurrentRevision)
        return 0;
    return m_info.Version < NewerVersion ? -1 : 1;
}

std::string TQuoravelComm::GetVersionText() const {
    char text[32];
    // The revision is taken as hundredths. For example, version 6 with revision 5 reads "6.05".
    std::snprintf(text, sizeof(text), "%.2f", m_info.Version + m_info.Revision / 100.0);
    return text;
}

bool TQuoravelComm::FirmwareDiffers() const {
    // This is reported only on line and outside an update, so an unreadable or updating board
    // raises no mismatch.
    return !Offline() && !UpdateState && CompareFirmwareVersion() != 0;
}

bool TQuoravelComm::FirmwareVersionUnknown() const {
    return m_info.Version == 0 && m_info.Revision == 0;
}

int TQuoravelComm::GetCardSizeMB() const {
    // This maps the flash-code byte of the second information reply to a size. An unlisted code,
    // or zeros before ASRequestInfo2 succeeds, gives 0.
    switch (m_infoBytes[FlashCodeInfoByte]) {
    case 0xE3:
        return 4;
    case 0xE6:
        return 8;
    case 0x73:
        return 16;
    case 0x75:
        return 32;
    case 0x76:
        return 64;
    case 0x79:
        return 128;
    case 0x71:
        return 256;
    case 0xDC:
        return 512;
    default:
        return 0;
    }
}

uint32_t TQuoravelComm::GetSerialNumber() const {
    // Three zero leading bytes mean that no board information was read, and give 0 ("Unknown").
    if (m_boardInfo[0] == 0 && m_boardInfo[1] == 0 && m_boardInfo[2] == 0)
        return 0;
    const uint32_t serial = ReadU32(m_boardInfo.data() + SerialOffset);
    if (serial != 0 && serial != NoSerial)
        return serial;
    // With no stored serial, one is derived. For example, an identity value of 123456789 gives
    // 300000 + 6789 = 306789.
    return SerialBase + ReadU32(m_boardInfo.data() + IdentityOffset) % SerialModulus;
}

std::u16string TQuoravelComm::SerialText(uint32_t serial) {
    if (serial == 0)
        return u"Unknown";
    if (serial == NoSerial)
        return u"(no serial number)";
    char text[16];
    std::snprintf(text, sizeof(text), "%06u", serial);
    std::string result = text;
    // Only six-digit numbers whose first digit is 1..3 are rewritten: the last four digits are
    // followed by that digit's series name. For example, 306789 becomes "6789" with the third
    // name. Smaller numbers are zero-padded, start with '0' and stay as they are.
    if (result.size() == 6 && result[0] >= '1' && result[0] <= '3') {
        static constexpr const char* Series[] = {" KIRO Pro Series", " KIRO Semi-Pro Series", " QV Series"};
        std::snprintf(text, sizeof(text), "%04u", serial % SerialModulus);
        result = text + std::string(Series[result[0] - '1']);
    }
    return Wide(result);
}

std::u16string TQuoravelComm::GetSerialText() const {
    return SerialText(GetSerialNumber());
}

int TQuoravelComm::GetUsableBlockCount() const {
    const int blocks = m_info.BlockPerCardx256 * BlocksPerUnit;
    // For example, 16 units give 4096 blocks and 31 give 7936. From 32 units (8192) on, the count
    // is fixed at LargestCardUsableBlocks.
    return blocks < UsableBlockThreshold ? blocks : LargestCardUsableBlocks;
}

// ---------------------------------------------------------------------------------------------------------
// Initialisation

void TQuoravelComm::InitializeBoard() {
    if (Offline()) {
        SetStatus(csOffline);
        return;
    }
    if (RefuseIfInsideWait("InitializeBoard"))
        return;
    try {
        // Cleared first, so a failure at any step leaves zeros and an unknown version.
        ClearInfo();
        SetWaitText(u"Checking connection...");
        int reply = -1;
        if (Ping(reply) != qvDone) {
            SetStatus(csNoPing);
            return;
        }
        if (reply == PingNoFirmware) {
            SetStatus(csFirmwareNotLoaded);
            return;
        }
        if (reply == PingNoCard) {
            SetStatus(csNoFlashCard);
            return;
        }
        auto failed = [this](int result) { SetStatus(result == qvDeviceGone ? csDeviceGone : csApiCallFailed); };
        SetWaitText(u"Getting board information...");
        int result = RequestInfo();
        if (result != qvDone)
            return failed(result);
        // The mismatch is worked out right after RequestInfo but is reported only if every later
        // step succeeds. Failures take precedence.
        const bool mismatched = CompareFirmwareVersion() != 0;
        SetWaitText(u"Getting board configuration...");
        result = GetBoardInfo();
        if (result != qvDone)
            return failed(result);
        // For example, 6.30 gives 630 and gets the second request, while 6.29 gives 629 and does
        // not.
        if (m_info.Version * 100 + m_info.Revision >= Info2FromVersion) {
            result = ASRequestInfo2();
            if (result != qvDone)
                return failed(result);
        }
        SetStatus(mismatched ? csFirmwareMismatched : csOK);
    } catch (const std::exception&) {
        SetStatus(csSoftwareException);
    }
}

// ---------------------------------------------------------------------------------------------------------
// TQuoravelCommCollection

TQuoravelCommCollection::~TQuoravelCommCollection() = default;

TQuoravelComm* TQuoravelCommCollection::GetBoard(int n) const {
    // Indexes outside the list give nullptr here, and are ignored by SetBoard, TakeBoard, Remove
    // and ReleaseBoard.
    if (n < 0 || n >= Count())
        return nullptr;
    return m_boards[static_cast<size_t>(n)].get();
}

void TQuoravelCommCollection::SetBoard(int n, std::unique_ptr<TQuoravelComm> board) {
    if (n < 0 || n >= Count())
        return;
    m_boards[static_cast<size_t>(n)] = std::move(board);
}

std::unique_ptr<TQuoravelComm> TQuoravelCommCollection::TakeBoard(int n) {
    if (n < 0 || n >= Count())
        return nullptr;
    // The slot stays in the list, empty, so Count and the other boards' indexes do not change.
    // Remove instead shifts every later board down by one.
    return std::move(m_boards[static_cast<size_t>(n)]);
}

void TQuoravelCommCollection::Add(std::unique_ptr<TQuoravelComm> board) {
    m_boards.push_back(std::move(board));
}

void TQuoravelCommCollection::Remove(int n) {
    if (n < 0 || n >= Count())
        return;
    m_boards.erase(m_boards.begin() + n);
}

void TQuoravelCommCollection::Clear() {
    m_boards.clear();
}

void TQuoravelCommCollection::FillBoardList(std::vector<TBoardListLine>& lines) const {
    lines.clear();
    // Empty slots are skipped, but numbers come from slot positions, so "Board # 3" stays slot 2
    // even after a gap. The second field gives 0 for OK, 1 for firmware states and 2 for anything
    // else.
    for (int i = 0; i < Count(); ++i) {
        const TQuoravelComm* board = GetBoard(i);
        if (!board)
            continue;
        const std::u16string head = u"Board # " + Wide(std::to_string(i + 1));
        const std::u16string status = Wide(UsbStatusText(board->Status()));
        switch (board->Status()) {
        case csOK:
            lines.push_back({head + u", " + board->GetSerialText(), 0});
            break;
        case csFirmwareNotLoaded:
            lines.push_back({head + u", (" + status + u")", 1});
            break;
        case csFirmwareMismatched:
            lines.push_back({head + u", " + board->GetSerialText() + u", (" + status + u")", 1});
            break;
        default:
            lines.push_back({head + u", (" + status + u")", 2});
            break;
        }
    }
}

void TQuoravelCommCollection::ReleaseBoard(int n) {
    if (n < 0 || n >= Count())
        return;
    core::WriteLog("Releasing board #" + std::to_string(n), core::LogUsb);
    std::unique_ptr<TQuoravelComm>& slot = m_boards[static_cast<size_t>(n)];
    try {
        // Only a board that is on line is blacked out and sent the release byte before its objects
        // go.
        if (slot) {
            if (!slot->Offline()) {
                slot->Blackout();
                slot->SendByte(CmdReleaseBoard);
            }
            slot->DestroyObjects(false);
        }
    } catch (const std::exception&) {
        core::WriteLog("Exception in TQuoravelCommCollection.ReleaseBoard", core::LogException);
    }
    // The slot is emptied even after an exception, but it is not removed, so the indexes stay
    // stable.
    slot.reset();
}

void TQuoravelCommCollection::ReleaseNoNils() {
    core::WriteLog("QuoravelCommCollection.ReleaseNoNils", core::LogEnter);
    // Safe to index by Count throughout, because ReleaseBoard empties slots and never removes
    // them.
    for (int i = 0; i < Count(); ++i) {
        if (GetBoard(i))
            ReleaseBoard(i);
    }
    core::WriteLog("QuoravelCommCollection.ReleaseNoNils", core::LogLeave);
}

void CollectAndCheckQV3(std::unique_ptr<TQuoravelCommCollection>& collection) {
    core::WriteLog("CollectAndCheckQV3", LogCollection);
    // An existing collection releases its boards and is emptied, so the list holds only boards
    // found by this enumeration.
    if (!collection) {
        collection = std::make_unique<TQuoravelCommCollection>();
    } else {
        collection->ReleaseNoNils();
        collection->Clear();
    }
    SetWaitText(u"Enumirating QV3-SE");
    const uint32_t n = EnumirateQV3SE();
    if (n == 0)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        SetWaitText((u"Connecting board #" + Wide(std::to_string(i + 1))).c_str());
        auto board = std::make_unique<TQuoravelComm>();
        // Board objects open in enumeration order, and the index i selects the device.
        board->CreateObjects(static_cast<int>(i));
        board->ResetLiveControls();
        collection->Add(std::move(board));
    }
    SetWaitText(u"Initialization...");
    // Every board is opened before the pause and initialised after it. A board that did not come
    // on line is skipped and keeps its state.
    os::Sleep(os::ScaledWait(SettleBeforeInitMs));
    for (int j = 0; j < collection->Count(); ++j) {
        TQuoravelComm* board = collection->GetBoard(j);
        if (!board || board->Offline())
            continue;
        SetWaitText((u"Initializing board #" + Wide(std::to_string(j + 1))).c_str());
        board->InitializeBoard();
    }
}

} // namespace show
