/*
 * Drives firmware updates through TQuoravelComm: the board's main firmware (then its DMX part)
 * from page records, and the UI and BT modules from Intel HEX lines. Each image is first parsed
 * into a process-wide page table (MainPageTable or ModulePageTable), and the send steps read only
 * that table, so loading must come before sending. The main update enters the boot loader,
 * answering an access request if asked, then clears memory, writes each used page, lets the DMX
 * part update and finishes; then it waits while the board restarts. A module update starts its
 * loader, sends each used page with retries and finishes; UI and BT differ only in their
 * TModuleKind. Every step waits on single reply bytes, and the outcome is a code that the
 * ResultText functions turn into text.
 */
#include "show/FirmwareUpdateRT.h"

#include <algorithm>
#include <exception>

#include "core/LogRT.h"
#include "platform/os/Clock.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/UiServices.h"

namespace show {

namespace {

constexpr int32_t LogDeviceStep = 0x6001;
constexpr int32_t LogUpdateError = core::LogException;
constexpr int32_t LogUpdateTrace = core::LogInfo;

// Main-firmware commands and replies.
constexpr uint8_t CmdEnterBootloader = 0xFD;
constexpr uint8_t ReplyAskAccess = 0xFE;
constexpr uint8_t ReplyAck = 6;
constexpr uint8_t ReplyNak = 0x15;
constexpr uint8_t ReplyCancel = 0x18;
constexpr uint8_t CmdClearFirmware[] = {0x45, 0xBB};
constexpr uint8_t CmdWriteFirmwarePage = 0x44;
constexpr uint8_t CmdUpdateDmx[] = {0x4D, 0xB3};
constexpr uint8_t CmdFinishFirmware[] = {0x58, 0xA8};
// The DMX part's progress stream ends on one of these three bytes; any other byte counts as
// progress.
constexpr uint8_t DmxFailed = 0;
constexpr uint8_t DmxDone = '#';
constexpr uint8_t DmxAbsent = 'd';
constexpr int DmxProgressMaximum = 35;
constexpr int MainProgressMaximum = 255;
constexpr uint32_t DmxByteWaitMs = 5000;
// A board whose DMX part keeps reporting progress without ever finishing must not hold the update: the
// update waits for this many progress bytes, and this long in all, and then fails. Both are far above what
// a DMX update takes (its progress counts to 35).
constexpr int DmxProgressByteLimit = 256;
constexpr uint32_t DmxUpdateLimitMs = 180000;

// The wait after a main-firmware update while the board starts its new firmware and comes back.
constexpr uint32_t ReinitialisationMs = 3000;
constexpr int ReinitialisationSteps = 30;
// WaitForReinitialisation polls in slices of this length, so progress and messages keep moving
// during the wait.
constexpr uint32_t ReinitialisationSliceMs = 20;

// Module loaders.
constexpr uint8_t ModulePacketLead = 0x00;
constexpr uint32_t LoaderReplyMs = 2000;
constexpr uint32_t UiLoaderSettleMs = 300;
constexpr uint32_t BeforePageMs = 200;
constexpr uint32_t ReadyWaitMs = 5000;
constexpr uint32_t PageReplyMs = 3000;
// Tries per module page; a NAK or cancel reply, or a missing or refused ready byte from the UI
// loader, each uses one.
constexpr int PageTryLimit = 256;

const char* const HardwareSection = "Hardware";
const char* const AccessKey = "UpdateAccess";
// Used when the settings file holds no access key in the Hardware section; its value is sent to
// the board only.
const char* const DefaultAccess = "quillfernbake";

constexpr uint8_t RecordTypeData[] = {'0', '0'};
constexpr uint8_t RecordTypeEnd[] = {'0', '1'};

void Log(const std::string& text, int32_t level) {
    core::WriteLog(text, level);
}

bool Send(TQuoravelComm& comm, std::span<const uint8_t> bytes) {
    return comm.SendCommand(bytes);
}

bool Send(TQuoravelComm& comm, std::initializer_list<uint8_t> bytes) {
    return comm.SendCommand(std::span<const uint8_t>(bytes.begin(), bytes.size()));
}

// One reply byte within the wait (the default wait when negative); -1 when none came or the device went.
int ReadByte(TQuoravelComm& comm, bool pump, int timeoutMs = -1) {
    // Any read result other than qvDone gives -1, and so does an empty FIFO after the read.
    if (comm.ReadFromDev(1, pump, timeoutMs) != qvDone)
        return -1;
    return comm.ReadFifo().Get().value_or(-1);
}

// A reply's time-out, as the tests scale it.
int Scaled(uint32_t ms) {
    return static_cast<int>(os::ScaledTimeout(ms));
}

uint8_t CheckByte(unsigned sum) {
    // Two's-complement check byte, so the covered bytes plus it sum to 0 mod 256: a sum of 500
    // leaves 244, and 256 - 244 gives 12; a sum of 512 gives (256 - 0) % 256 = 0, not 256.
    return static_cast<uint8_t>((256 - sum % 256) % 256);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The byte whose two digits start at position at; characters beyond the line count as 0.
unsigned HexByte(const std::string& line, size_t at) {
    const char high = at < line.size() ? line[at] : '0';
    const char low = at + 1 < line.size() ? line[at + 1] : '0';
    return static_cast<unsigned>(HexDigit(high) * 16 + HexDigit(low));
}

// Parses Intel HEX data records into the shared module page table, emptied first, so a failure
// leaves it partly filled. Lines that are not type-00 records are skipped. Each record's count,
// address, data and check bytes must sum to 0 mod 256; the type digits 00 add nothing. For
// ':0300300002337A1E', 3 + 0x00 + 0x30 + 0x02 + 0x33 + 0x7A + 0x1E = 256, so the three bytes land
// at addresses 0x30 to 0x32.
bool LoadModuleImage(const std::vector<std::string>& lines) {
    TModulePageTable& table = ModulePageTable();
    table.Reset();
    constexpr size_t TypeAt = 7;
    constexpr size_t DataAt = 9;
    constexpr unsigned TableBytes = ModulePageCount * ModulePageSize;
    for (const auto& line : lines) {
        if (line.empty() || line[0] != ':' || line.size() < TypeAt + 2 || line[TypeAt] != RecordTypeData[0] ||
            line[TypeAt + 1] != RecordTypeData[1])
            continue;
        const unsigned count = HexByte(line, 1);
        const unsigned high = HexByte(line, 3);
        const unsigned low = HexByte(line, 5);
        const unsigned address = high << 8 | low;
        unsigned sum = count + high + low;
        for (unsigned k = 0; k < count; ++k)
            sum += HexByte(line, DataAt + 2 * k);
        sum += HexByte(line, DataAt + 2 * count);
        if (sum % 256 != 0)
            return false;
        // A record beyond the table would land nowhere: the image is not one for this module.
        if (address + count > TableBytes)
            return false;
        for (unsigned k = 0; k < count; ++k) {
            const unsigned at = address + k;
            // A page is marked for sending as soon as one byte of it comes from the image; its
            // other bytes are not written here.
            table.used[at / ModulePageSize] = true;
            table.data[at / ModulePageSize][at % ModulePageSize] = static_cast<uint8_t>(HexByte(line, DataAt + 2 * k));
        }
    }
    return true;
}

// What tells the UI and BT loaders apart.
struct TModuleKind {
    const char* name;
    uint8_t start;
    uint8_t page;
    uint8_t finish;
    // The UI loader answers a page request with a ready byte before it takes the packet.
    bool readyByte;
    uint32_t settleAfterStartMs;
    const char* startLog;
    const char* absentLog;
    const char* unexpectedLog;
    const char* updateLog;
    const char* canceledLog;
    const char* doneLog;
};

constexpr TModuleKind UiKind{"UI",
                             0xD2,
                             0xD3,
                             0xD5,
                             true,
                             UiLoaderSettleMs,
                             "Start UI loader",
                             "UI module not connected",
                             "UI - Unexpected response:  ",
                             "Update UI firmware",
                             "UI firmware update canceled",
                             "UI UPDATE finished successfully"};
constexpr TModuleKind BtKind{"BT",
                             0xD7,
                             0xD8,
                             0xDA,
                             false,
                             0,
                             "Start BT loader",
                             "BT module not connected",
                             "BT - Unexpected response:  ",
                             "Update BT firmware",
                             "BT firmware update canceled",
                             "BT UPDATE finished successfully"};

bool EchoCame(TQuoravelComm& comm, uint8_t opcode) {
    // Every loader command is echoed back first; any other byte, or none, fails the step.
    return ReadByte(comm, comm.MessagePump) == opcode;
}

bool StartLoader(TQuoravelComm& comm, const TModuleKind& kind) {
    Log(kind.startLog, LogUpdateTrace);
    if (!Send(comm, {kind.start, CmdTrailer}) || !EchoCame(comm, kind.start))
        return false;
    // After the echo the loader answers for itself; no answer within the wait means no module
    // responded, and both ACK and NAK count as the loader having started.
    const int reply = ReadByte(comm, comm.MessagePump, Scaled(LoaderReplyMs));
    if (reply < 0) {
        Log(kind.absentLog, LogUpdateError);
        return false;
    }
    if (reply != ReplyAck && reply != ReplyNak) {
        Log(kind.unexpectedLog + std::to_string(reply), LogUpdateTrace);
        return false;
    }
    if (kind.settleAfterStartMs > 0)
        os::Sleep(os::ScaledWait(kind.settleAfterStartMs));
    return true;
}

bool SendModulePage(TQuoravelComm& comm, const TModuleKind& kind, int page) {
    const auto& data = ModulePageTable().data[static_cast<size_t>(page)];
    // Packet: the lead byte, the page number, the page's bytes and a check byte over page number
    // and data (the lead byte is 0 and adds nothing).
    std::vector<uint8_t> packet;
    packet.reserve(2 + ModulePageSize + 1);
    packet.push_back(ModulePacketLead);
    packet.push_back(static_cast<uint8_t>(page));
    unsigned sum = static_cast<unsigned>(page);
    for (const uint8_t b : data) {
        packet.push_back(b);
        sum += b;
    }
    packet.push_back(CheckByte(sum));

    // Each try repeats the page command and its echo before sending the same packet again; a NAK
    // or cancel reply to the packet asks for another try, and any other reply but ACK ends the
    // update.
    for (int attempt = 1; attempt <= PageTryLimit; ++attempt) {
        if (!Send(comm, {kind.page, CmdTrailer}) || !EchoCame(comm, kind.page))
            return false;
        if (kind.readyByte) {
            const int ready = ReadByte(comm, comm.MessagePump, Scaled(ReadyWaitMs));
            // No ready byte, or the loader is busy: ask again (within the same limit of tries).
            if (ready < 0 || ready == ReplyNak || ready == ReplyCancel)
                continue;
            if (ready != ReplyAck)
                return false;
        }
        if (!Send(comm, packet))
            return false;
        const int reply = ReadByte(comm, comm.MessagePump, Scaled(PageReplyMs));
        if (reply == ReplyAck)
            return true;
        if (reply != ReplyNak && reply != ReplyCancel)
            return false;
    }
    Log(std::string(kind.name) + " page " + std::to_string(page) + " refused " + std::to_string(PageTryLimit) +
            " times",
        LogUpdateError);
    return false;
}

bool UpdateModuleFirmware(TQuoravelComm& comm, const TModuleKind& kind, const TModuleProgress& progress) {
    Log(kind.updateLog, LogUpdateTrace);
    const TModulePageTable& table = ModulePageTable();
    // The last used page is found first so progress can report it as the maximum; it stays -1 when
    // no page is used, and then nothing is sent.
    int last = -1;
    for (int page = 0; page < ModulePageCount; ++page) {
        if (table.used[static_cast<size_t>(page)])
            last = page;
    }
    for (int page = 0; page <= last; ++page) {
        if (!table.used[static_cast<size_t>(page)])
            continue;
        os::Sleep(os::ScaledWait(BeforePageMs));
        if (!SendModulePage(comm, kind, page))
            return false;
        bool cancel = false;
        if (progress)
            progress(page, last, cancel);
        // Lets the display repaint and a cancel control act between pages; the cancel flag the
        // callback set is checked after this.
        os::UiServices().ProcessMessages();
        if (cancel) {
            Log(kind.canceledLog, LogUpdateError);
            return false;
        }
    }
    return true;
}

bool FinishLoader(TQuoravelComm& comm, const TModuleKind& kind) {
    return Send(comm, {kind.finish, CmdTrailer}) && EchoCame(comm, kind.finish) &&
           ReadByte(comm, comm.MessagePump) == ReplyAck;
}

int UpdateModule(TQuoravelComm& comm, const TModuleKind& kind, const std::vector<std::string>& lines,
                 const TModuleProgress& progress) {
    try {
        // The command scope is held across the whole update, the image checks included.
        TQuoravelComm::TCommandScope scope(comm);
        if (!LoadModuleImage(lines))
            return muImageNotLoaded;
        if (!ModuleImageHasData()) {
            Log(std::string(kind.name) + " image holds no data", LogUpdateError);
            return muImageNotLoaded;
        }
        // Without its end the image may lack pages: the module would be left with part of its firmware.
        if (!ModuleImageComplete(lines)) {
            Log(std::string(kind.name) + " image has no end-of-file record", LogUpdateError);
            return muImageNotLoaded;
        }
        // Stale bytes left in the read FIFO would be taken for the echo or the loader's reply.
        comm.FlushReadFifo();
        if (!StartLoader(comm, kind))
            return muLoaderNotEntered;
        if (!UpdateModuleFirmware(comm, kind, progress))
            return muUpdateFailed;
        if (!FinishLoader(comm, kind))
            return muExitFailed;
        Log(kind.doneLog, LogDeviceStep);
        return muDone;
    } catch (const std::exception& error) {
        Log(std::string(kind.name) + " update: " + error.what(), LogUpdateError);
    } catch (...) {
        Log(std::string(kind.name) + " update: unknown exception", LogUpdateError);
    }
    return muException;
}

std::string ModuleResultText(int code, const char* const texts[5]) {
    // The texts are indexed by the result code, so the codes muDone to muException must follow the
    // order of the array.
    if (code >= muDone && code <= muException)
        return texts[code];
    return "Unknown error code: " + std::to_string(code);
}

} // namespace

std::string FirmwareUpdateResultText(int code) {
    static const char* const texts[] = {
        "Firmware update successfull",       "Firmware can not be loaded.",
        "Unable to start updating process",  "Unable to clear firmware memory",
        "Unable to update firmware memory",  "Unable to update DMX firmware memory",
        "Unable to finish updating process", "Exception",
    };
    // Indexed by the result code, so fuDone to fuException must follow the order of these eight
    // texts.
    if (code >= fuDone && code <= fuException)
        return texts[code];
    return "Unknown error code";
}

std::string UiUpdateResultText(int code) {
    static const char* const texts[] = {
        "UI Firmware Updating finishes successfully.",
        "Unable to load UI Firmate. Data format error.",
        "Unable to enter UI loader. Possibly UI loader is not connected.",
        "Updating failure.",
        "Unable exit from UI loader",
        "Exception during UI updating",
    };
    return ModuleResultText(code, texts);
}

std::string BtUpdateResultText(int code) {
    static const char* const texts[] = {
        "BT Firmware Updating finished successfully.",
        "Unable to load BT Firmare. Data format error.",
        "Unable to enter BT Loader. Possibly BT module is not connected",
        "Updating failure.",
        "Unable exit from BT loader",
        "Exception during BT updating",
    };
    return ModuleResultText(code, texts);
}

TMainPageTable& MainPageTable() {
    static TMainPageTable table;
    return table;
}

TModulePageTable& ModulePageTable() {
    static TModulePageTable table;
    return table;
}

std::string FirmwareAccessString() {
    // Read from the settings file on each call, so a changed key takes effect at the next update.
    const os::TIniFile settings(os::SettingsFileName());
    return settings.ReadString(HardwareSection, AccessKey, DefaultAccess);
}

// Reads records from the stream's start: a page number, MainPageSize data bytes and a check byte
// over page number and data. One bad check empties the table and fails the load; a page met twice
// keeps the later record. loaded stays false until the whole stream has been read.
bool LoadFirmwareImage(core::TStream& stream) {
    TMainPageTable& table = MainPageTable();
    table.Reset();
    table.loaded = false;
    stream.SetPosition(0);
    std::array<uint8_t, MainRecordSize> record{};
    // Trailing bytes short of a whole record are ignored.
    while (stream.Remaining() >= static_cast<int64_t>(MainRecordSize)) {
        stream.ReadBuffer(record.data(), static_cast<int64_t>(record.size()));
        const uint8_t page = record[0];
        unsigned sum = page;
        for (size_t i = 0; i < MainPageSize; ++i)
            sum += record[1 + i];
        if (record[MainRecordSize - 1] != CheckByte(sum)) {
            table.Reset();
            return false;
        }
        table.used[page] = true;
        std::copy(record.begin() + 1, record.begin() + 1 + MainPageSize, table.data[page].begin());
    }
    // An image without a single record would only clear the board's firmware and leave it without any.
    if (std::none_of(table.used.begin(), table.used.end(), [](bool used) { return used; }))
        return false;
    table.loaded = true;
    return true;
}

bool LoadUiModuleImage(const std::vector<std::string>& lines) {
    return LoadModuleImage(lines);
}

bool LoadBtModuleImage(const std::vector<std::string>& lines) {
    return LoadModuleImage(lines);
}

// An Intel HEX image ends with its end-of-file record; lines without ':' around it are not records. A file
// cut at a line boundary still has good records, and only the missing end tells that the rest is gone.
bool ModuleImageComplete(const std::vector<std::string>& lines) {
    constexpr size_t TypeAt = 7;
    constexpr size_t EndRecordLength = 11; // ":00AAAA01CC"
    const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const std::string& line) { return !line.empty() && line[0] == ':'; });
    if (last == lines.rend())
        return false;
    const std::string& line = *last;
    if (line.size() < EndRecordLength || line[TypeAt] != RecordTypeEnd[0] || line[TypeAt + 1] != RecordTypeEnd[1])
        return false;
    const unsigned count = HexByte(line, 1);
    const unsigned sum = count + HexByte(line, 3) + HexByte(line, 5) + HexByte(line, TypeAt) + HexByte(line, 9);
    return count == 0 && sum % 256 == 0;
}

bool ModuleImageHasData() {
    const auto& used = ModulePageTable().used;
    return std::any_of(used.begin(), used.end(), [](bool page) { return page; });
}

bool StartFirmwareUpdate(TQuoravelComm& comm) {
    Log("Updating firmware", LogDeviceStep);
    // A single byte with no trailer asks the running firmware to enter its boot loader.
    if (!Send(comm, {CmdEnterBootloader})) {
        Log("QV3 board does not reply to update request", LogUpdateError);
        return false;
    }
    const int reply = ReadByte(comm, true);
    if (reply < 0) {
        Log("QV3 board does not reply to update request", LogUpdateError);
        return false;
    }
    // A NAK lets the update go on with no access string; an access request must be answered with
    // the string and then an ACK.
    if (reply == ReplyNak)
        return true;
    if (reply == ReplyAskAccess) {
        // The key goes to the board only; it is never written to the log.
        const std::string access = FirmwareAccessString();
        const std::vector<uint8_t> bytes(access.begin(), access.end());
        return Send(comm, bytes) && ReadByte(comm, true) == ReplyAck;
    }
    Log("UPDATE - Unexpected response:  " + std::to_string(reply), LogUpdateTrace);
    return false;
}

bool ClearFirmwareMemory(TQuoravelComm& comm) {
    return Send(comm, CmdClearFirmware) && ReadByte(comm, true) == ReplyAck;
}

bool WriteMainFirmware(TQuoravelComm& comm, const TFirmwareProgress& progress) {
    if (progress)
        progress(0, MainProgressMaximum, "Initializing firmware update");
    const TMainPageTable& table = MainPageTable();
    if (!table.loaded)
        return false;
    std::vector<uint8_t> packet;
    for (int page = 0; page < MainPageCount; ++page) {
        if (table.used[static_cast<size_t>(page)]) {
            packet.clear();
            packet.push_back(CmdWriteFirmwarePage);
            packet.push_back(static_cast<uint8_t>(page));
            // Unlike the module packets, the main packet's check byte also covers the command
            // byte: for page 1 with all-zero data the sum is 68 + 1 = 69, giving 187.
            unsigned sum = CmdWriteFirmwarePage + static_cast<unsigned>(page);
            for (const uint8_t b : table.data[static_cast<size_t>(page)]) {
                packet.push_back(b);
                sum += b;
            }
            packet.push_back(CheckByte(sum));
            const bool sent = Send(comm, packet);
            const int reply = sent ? ReadByte(comm, true) : -1;
            if (reply < 0) {
                Log("Error in QV3 update - unable to read from device", LogUpdateError);
                return false;
            }
            if (reply != ReplyAck) {
                Log("Error in QV3 update, incorrect response", LogUpdateError);
                return false;
            }
        }
        // Progress runs over every page number, used or not, against the maximum of 255.
        if (progress)
            progress(page, MainProgressMaximum, "Main firmware update");
    }
    return true;
}

bool UpdateDmxFirmware(TQuoravelComm& comm, const TFirmwareProgress& progress) {
    if (!Send(comm, CmdUpdateDmx))
        return false;
    const uint32_t limit = os::ScaledTimeout(DmxUpdateLimitMs);
    const uint32_t start = os::GetTickCount();
    for (int received = 0;; ++received) {
        // Unsigned subtraction keeps elapsed right across a wrap of the tick counter.
        const uint32_t elapsed = os::GetTickCount() - start;
        if (received >= DmxProgressByteLimit || elapsed >= limit) {
            Log("Error in DMX update", LogUpdateError);
            return false;
        }
        // Each byte wait is cut to the time left: with a limit of 180000 ms and 178000 elapsed,
        // the wait is 2000 ms, not 5000.
        const uint32_t wait = std::min(os::ScaledTimeout(DmxByteWaitMs), limit - elapsed);
        const int reply = ReadByte(comm, true, static_cast<int>(wait));
        // Silence for a whole byte wait fails the DMX step at once, without the log line the
        // limits above write.
        if (reply < 0)
            return false;
        Log("DMX update: " + std::to_string(reply), LogUpdateTrace);
        if (progress)
            progress(reply, DmxProgressMaximum, "DMX firmware update");
        if (reply == DmxFailed) {
            Log("Error in DMX update", LogUpdateError);
            return false;
        }
        if (reply == DmxDone)
            return true;
        if (reply == DmxAbsent) {
            Log("No DMX daughterboard present", LogDeviceStep);
            return true;
        }
    }
}

bool FinishFirmwareUpdate(TQuoravelComm& comm) {
    if (Send(comm, CmdFinishFirmware) && ReadByte(comm, true) == ReplyAck) {
        Log("Firmware updated!", LogDeviceStep);
        return true;
    }
    Log("Firmware update failed", LogUpdateError);
    return false;
}

int RunFirmwareUpdateSteps(TQuoravelComm& comm, core::TStream& image, const TFirmwareProgress& progress) {
    // Stays fuException only when something throws before a step sets the code.
    int code = fuException;
    try {
        TQuoravelComm::TCommandScope scope(comm);
        comm.FlushReadFifo();
        // The steps run in this order and the first failure picks the code; no later step is
        // tried.
        if (!LoadFirmwareImage(image)) {
            Log("UPDATE - Firmware can not be loaded.", LogUpdateError);
            code = fuImageNotLoaded;
        } else if (!StartFirmwareUpdate(comm)) {
            Log("UPDATE - Unable to start updating process", LogUpdateError);
            code = fuStartFailed;
        } else if (!ClearFirmwareMemory(comm)) {
            Log("UPDATE - Unable to clear firmware memory", LogUpdateError);
            code = fuClearFailed;
        } else if (!WriteMainFirmware(comm, progress)) {
            Log("UPDATE - Unable to update firmware memory", LogUpdateError);
            code = fuWriteFailed;
        } else if (!UpdateDmxFirmware(comm, progress)) {
            Log("UPDATE - Unable to update DMX firmware memory", LogUpdateError);
            code = fuDmxFailed;
        } else if (!FinishFirmwareUpdate(comm)) {
            Log("UPDATE - Unable to finish updating process", LogUpdateError);
            code = fuFinishFailed;
        } else {
            code = fuDone;
        }
    } catch (const std::exception& error) {
        Log(std::string("UPDATE - exception: ") + error.what(), LogUpdateError);
        code = fuException;
    } catch (...) {
        Log("UPDATE - unknown exception", LogUpdateError);
        code = fuException;
    }
    if (code == fuDone) {
        Log("UPDATE finished successfully, Disconnect/Destroy objects", LogDeviceStep);
        comm.DestroyObjects(true);
        // The board leaves the bus to start its new firmware: that is no loss to report.
        auto handler = std::move(comm.OnDeviceGone);
        comm.OnDeviceGone = nullptr;
        comm.NotifyDeviceGone();
        // The handler is put back, so a later loss of the device is reported again.
        comm.OnDeviceGone = std::move(handler);
    }
    return code;
}

void WaitForReinitialisation(const TFirmwareProgress& progress) {
    Log("Object destroyed, start waiting", LogDeviceStep);
    const uint32_t total = os::ScaledWait(ReinitialisationMs);
    const uint32_t start = os::GetTickCount();
    for (;;) {
        const uint32_t elapsed = os::GetTickCount() - start;
        if (elapsed >= total)
            break;
        if (progress)
            progress(static_cast<int>(static_cast<uint64_t>(elapsed) * ReinitialisationSteps / total),
                     ReinitialisationSteps, "Re-initialization");
        os::UiServices().ProcessMessages();
        os::Sleep(ReinitialisationSliceMs);
    }
}

int UpdateFirmware(TQuoravelComm& comm, core::TStream& image, const TFirmwareProgress& progress) {
    const int code = RunFirmwareUpdateSteps(comm, image, progress);
    // The wait follows every update, failed ones too, before the code is returned.
    WaitForReinitialisation(progress);
    return code;
}

bool StartUiLoader(TQuoravelComm& comm) {
    return StartLoader(comm, UiKind);
}

bool UpdateUiFirmware(TQuoravelComm& comm, const TModuleProgress& progress) {
    return UpdateModuleFirmware(comm, UiKind, progress);
}

bool FinishUiUpdate(TQuoravelComm& comm) {
    return FinishLoader(comm, UiKind);
}

int UpdateUiModule(TQuoravelComm& comm, const std::vector<std::string>& lines, const TModuleProgress& progress) {
    return UpdateModule(comm, UiKind, lines, progress);
}

bool StartBtLoader(TQuoravelComm& comm) {
    return StartLoader(comm, BtKind);
}

bool UpdateBtFirmware(TQuoravelComm& comm, const TModuleProgress& progress) {
    return UpdateModuleFirmware(comm, BtKind, progress);
}

bool FinishBtUpdate(TQuoravelComm& comm) {
    return FinishLoader(comm, BtKind);
}

int UpdateBtModule(TQuoravelComm& comm, const std::vector<std::string>& lines, const TModuleProgress& progress) {
    return UpdateModule(comm, BtKind, lines, progress);
}

} // namespace show
