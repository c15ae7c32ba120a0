/*
 * Keeps an in-memory image of the card's system area: header page, cue directory, info page, use
 * marks and block allocation table. ReadSysInfo fills the image page by page from the card, and
 * WriteSysInfo erases the two system blocks and writes it back. BuildCueTable regenerates the
 * header from the workspace just before it is written. Cue edits go through SetCueEntry, DeleteCue
 * and SetBlockState. SaveBackup and RestoreBackup copy four of the five sections (not the info
 * page) to and from shadow arrays. Block numbers come from the card on every call, so a lost
 * connection yields an all-zero geometry.
 */
#include "show/SysAreaRT.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/DateTime.h"
#include "platform/os/MessageService.h"
#include "show/CuePropsRT.h"
#include "show/ShowUi.h"
#include "show/WorkRT.h"

namespace show {

namespace {

// Log category for allocation-table changes made by SetBlockState.
constexpr int32_t LogBlockTable = 0x7001;
// The header starts with the random-trigger count of each page and a zero byte.
constexpr size_t HeaderCountBytes = CuePageCount + 1;

// Copies raw host-order bytes through memcpy, which works at unaligned offsets such as
// InfoDateOffset 2.
template <typename T> T GetLE(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T> void PutLE(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// Shows a card failure with the program's name in it.
void ShowCardFailure(const char* text) {
    // Only the first "%s" is replaced by the program's display name; a text without one is shown
    // as is.
    std::u16string message = os::Utf8ToUtf16(text);
    const size_t at = message.find(u"%s");
    if (at != std::u16string::npos)
        message.replace(at, 2, ProgramDisplayName);
    core::WideMsgDlg(message, os::mtError, os::mbOK);
}

bool ShowsReadFailure(int result) {
    // Only timeouts and card errors get a message; other failures, such as a gone device, are
    // returned quietly.
    return result == CardTimeOut || result == CardError;
}

} // namespace

TSystemArea::TSystemArea() {
    // 0xFF use marks make every UID read as UidNotOnCard, so HoldsCue is false for all cues, and a
    // zero info page gives format mark 0.
    m_useMarks.fill(0xFF);
    m_directory.fill(0xFF);
    m_header.fill(0xFF);
    m_bat.fill(BlockFree);
    m_info.fill(0);
    // Makes the shadow equal the empty image, so EqualsBackup is true until the first change.
    SaveBackup();
}

TSystemArea::Geometry TSystemArea::CardGeometry() const {
    Geometry g;
    // Without a card, all three numbers stay 0, so the block scans below run over an empty range.
    if (!m_card)
        return g;
    // The numbers come from the board's replies: each is held to the table.
    g.usable = std::clamp(m_card->GetUsableBlockCount(), 0, BatEntryCount);
    g.firstGood = std::clamp(m_card->FirstGoodBlock(), 0, BatEntryCount - 1);
    g.firstUsable = std::clamp(m_card->FirstUsableBlock(), 0, BatEntryCount - 1);
    return g;
}

// ---- Card transfers ---------------------------------------------------------------------------------------

int TSystemArea::ReadPages(int block, int firstPage, int count, uint8_t* target, bool pump, const char* failureText) {
    // The section is taken over only when all its pages were read, so a failed read leaves the image as it was.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * PageSize);
    for (int i = 0; i < count; ++i) {
        // The pump between pages may end the board connection; what was not read counts as a gone device.
        if (!m_card)
            return CardDeviceGone;
        const int result = m_card->ReadPage(block, firstPage + i, bytes.data() + static_cast<size_t>(i) * PageSize);
        // The pump runs after every page, even a failed one, before the result is checked.
        if (pump)
            os::UiServices().ProcessMessages();
        if (result != CardDone) {
            if (ShowsReadFailure(result))
                ShowCardFailure(failureText);
            return result;
        }
    }
    std::copy(bytes.begin(), bytes.end(), target);
    return CardDone;
}

int TSystemArea::WritePages(int block, int firstPage, int count, const uint8_t* source, bool pump,
                            const char* failureText) {
    // Unlike ReadPages there is no staging: pages written before a failure stay on the card.
    for (int i = 0; i < count; ++i) {
        if (!m_card)
            return CardDeviceGone;
        const int result = m_card->ASWritePage(block, firstPage + i, source + static_cast<size_t>(i) * PageSize);
        if (pump)
            os::UiServices().ProcessMessages();
        if (result != CardDone) {
            // A null failureText writes silently; WriteSysInfo passes one only for the allocation
            // table.
            if (failureText)
                ShowCardFailure(failureText);
            return result;
        }
    }
    return CardDone;
}

int TSystemArea::ReadSysInfo() {
    core::WriteLog("ReadSysInfo(-)", core::LogEnter);
    // Starts as CardError so the no-card exit reports a failure; done logs the leave on every
    // return.
    int result = CardError;
    auto done = [&result] {
        core::WriteLog("ReadSysInfo()", core::LogLeave);
        return result;
    };
    if (!m_card) {
        core::WriteLog("ReadSysInfo: no board connection", core::LogWarning);
        return done();
    }
    const Geometry g = CardGeometry();

    TPage header;
    // A failed header read neither stops the read nor is reported; the old header is kept.
    if (m_card->ReadPage(g.firstGood, HeaderPageIndex, header.data()) == CardDone)
        m_header = header;

    result = ReadPages(g.firstGood, DirectoryFirstPage, DirectoryPageCount, m_directory.data(), true,
                       "%s can not read the card sys-information.");
    if (result != CardDone)
        return done();
    result = ReadPages(g.firstGood, InfoPageIndex, 1, m_info.data(), false, "%s can not read the card info-page.");
    if (result != CardDone)
        return done();
    result = ReadPages(g.firstGood, UseMarkFirstPage, UseMarkPageCount, m_useMarks.data(), false,
                       "%s can not read \"use-mark\" pages.");
    if (result != CardDone)
        return done();
    std::array<uint8_t, BatSize> bat;
    // The table lives in the first usable block, while everything else lives in the first good
    // block.
    result = ReadPages(g.firstUsable, BatFirstPage, BatPageCount, bat.data(), true,
                       "%s can not read \"Block Allocation Table\" pages.");
    // Entry i is decoded from bytes 2i and 2i+1; on failure m_bat keeps its old entries.
    if (result == CardDone) {
        for (int i = 0; i < BatEntryCount; ++i)
            m_bat[static_cast<size_t>(i)] = GetLE<uint16_t>(bat.data() + 2 * i);
    }
    return done();
}

int TSystemArea::WriteSysInfo() {
    core::WriteLog("WriteSysInfo(-)", core::LogEnter);
    int result = CardError;
    auto done = [&result] {
        core::WriteLog("WriteSysInfo()", core::LogLeave);
        return result;
    };
    if (!m_card) {
        core::WriteLog("WriteSysInfo: no board connection", core::LogWarning);
        return done();
    }
    const Geometry g = CardGeometry();
    // Both system blocks are erased before anything is written; the first failing command's result
    // ends the write.
    if ((result = m_card->EraseBlock(g.firstGood, {})) != CardDone)
        return done();
    if ((result = m_card->EraseBlock(g.firstUsable, {})) != CardDone)
        return done();
    // The header is rebuilt from the workspace before it is written, so header edits made since
    // are lost.
    BuildCueTable();
    if ((result = WritePages(g.firstGood, HeaderPageIndex, 1, m_header.data(), false, nullptr)) != CardDone)
        return done();
    if ((result = WritePages(g.firstGood, DirectoryFirstPage, DirectoryPageCount, m_directory.data(), false,
                             nullptr)) != CardDone)
        return done();
    StampInfoPage();
    if ((result = WritePages(g.firstGood, InfoPageIndex, 1, m_info.data(), false, nullptr)) != CardDone)
        return done();
    if ((result = WritePages(g.firstGood, UseMarkFirstPage, UseMarkPageCount, m_useMarks.data(), false, nullptr)) !=
        CardDone)
        return done();
    std::array<uint8_t, BatSize> bat;
    for (int i = 0; i < BatEntryCount; ++i)
        PutLE<uint16_t>(bat.data() + 2 * i, m_bat[static_cast<size_t>(i)]);
    result = WritePages(g.firstUsable, BatFirstPage, BatPageCount, bat.data(), true,
                        "%s can not write \"Block Allocation Table\" pages.");
    return done();
}

void TSystemArea::StampInfoPage() {
    // Both fields take the whole moment of writing; readers show the day of one and the time of the other.
    const double now = os::Now();
    PutLE<uint16_t>(m_info.data() + InfoMarkOffset, FormatMark);
    PutLE<double>(m_info.data() + InfoDateOffset, now);
    PutLE<double>(m_info.data() + InfoTimeOffset, now);
}

// ---- The image ---------------------------------------------------------------------------------------------

void TSystemArea::BuildCueTable() {
    m_header.fill(0xFF);
    m_randomCount = 0;
    // The first HeaderCountBytes bytes become per-page random-trigger counters starting at 0.
    std::fill_n(m_header.begin(), HeaderCountBytes, uint8_t{0});
    m_header[HeaderAutoStartPageOffset] = 0;
    m_header[HeaderAutoStartCellOffset] = 0;
    if (m_workspace) {
        // The lowest-numbered cue with AutoStart wins; with none, page and cell stay 0.
        for (int n = 1; n <= CueCount; ++n) {
            const core::TBoxList* cue = m_workspace->GetItem(n);
            if (cue && TCuePropsView(*cue).AutoStart()) {
                m_header[HeaderAutoStartPageOffset] = static_cast<uint8_t>(CuePageOf(n));
                m_header[HeaderAutoStartCellOffset] = static_cast<uint8_t>(CueCellOf(n));
                break;
            }
        }
    }
    for (int n = 1; n <= CueCount; ++n) {
        uint8_t& state = m_header[HeaderStateOffset + static_cast<size_t>(n)];
        state = 0;
        const core::TBoxList* cue = m_workspace ? m_workspace->GetItem(n) : nullptr;
        // A cue the card does not hold or the workspace lacks gets state 0, even one DeleteCue
        // marked StateDeleted.
        if (!HoldsCue(n) || !cue)
            continue;
        // Reached only with a non-null cue, which needs a workspace, so m_workspace is set here.
        state = m_workspace->GetCueState(n);
        if (!TCuePropsView(*cue).NoRandomTrigger()) {
            ++m_randomCount;
            // The page number is 1-based, so a cue on page 1 counts in byte 0.
            ++m_header[static_cast<size_t>(CuePageOf(n) - 1)];
        }
    }
}

void TSystemArea::Format() {
    m_directory.fill(0xFF);
    m_header.fill(0xFF);
    m_useMarks.fill(0xFF);
    m_info.fill(0xFF);
    m_bat.fill(BlockFree);
    // The stamp overwrites only the mark, date and time; the rest of the info page stays 0xFF.
    StampInfoPage();
    const Geometry g = CardGeometry();
    // Blocks 0..firstGood-1 are marked unusable; with no card firstGood and firstUsable are 0, so
    // block 0 becomes BlockSystem.
    std::fill_n(m_bat.begin(), g.firstGood, BlockBelowFirstGood);
    m_bat[static_cast<size_t>(g.firstGood)] = BlockSystem;
    m_bat[static_cast<size_t>(g.firstUsable)] = BlockSystem;
}

void TSystemArea::ForgetFormat() {
    // Zeroing the page makes InfoMark read 0 again; the rest of the image is untouched.
    m_info.fill(0);
}

int TSystemArea::FindFreeBlock(int* blocksToEnd) const {
    const Geometry g = CardGeometry();
    // Example: with usable 100 and the first free block at 40, it returns 40 and blocksToEnd 60.
    for (int b = g.firstGood; b < g.usable; ++b) {
        if (m_bat[static_cast<size_t>(b)] == BlockFree && !IsSystemBlock(b)) {
            if (blocksToEnd)
                *blocksToEnd = g.usable - b;
            return b;
        }
    }
    if (blocksToEnd)
        *blocksToEnd = 0;
    return -1;
}

int TSystemArea::CountFreeBlocks() const {
    const Geometry g = CardGeometry();
    int count = 0;
    for (int b = g.firstGood; b < g.usable; ++b)
        count += m_bat[static_cast<size_t>(b)] == BlockFree && !IsSystemBlock(b);
    return count;
}

int TSystemArea::CountCueBlocks(int n) const {
    const Geometry g = CardGeometry();
    // Counts only entries 0..usable-1 equal to n; blocks past the usable range are not counted.
    return static_cast<int>(std::count(m_bat.begin(), m_bat.begin() + g.usable, static_cast<uint16_t>(n)));
}

uint16_t TSystemArea::GetBlockState(int block) const {
    if (block < 0 || block >= BatEntryCount)
        return 0;
    return m_bat[static_cast<size_t>(block)];
}

void TSystemArea::SetBlockState(int block, uint16_t value) {
    if (block < 0 || block >= BatEntryCount) {
        core::WriteLog("Incorrect Index of Block: TSystemArea.SetBlockState: " + std::to_string(block),
                       core::LogException);
        return;
    }
    // The directory and the allocation table live in the system blocks: whatever a block scan says of them,
    // they are never free, never a cue's and never set aside, or an upload would write over the directory.
    if (IsSystemBlock(block) && value != BlockSystem) {
        core::WriteLog("BAT[" + std::to_string(block) + "] holds the system area and keeps it (" +
                           std::to_string(value) + " refused)",
                       core::LogWarning);
        return;
    }
    m_bat[static_cast<size_t>(block)] = value;
    core::WriteLog("BAT[" + std::to_string(block) + "]:=" + std::to_string(value), LogBlockTable);
}

bool TSystemArea::IsSystemBlock(int block) const {
    // Without a card no block counts as a system block, so SetBlockState then accepts any value.
    if (!m_card)
        return false;
    const Geometry g = CardGeometry();
    return block == g.firstGood || block == g.firstUsable;
}

void TSystemArea::FreeCueBlocks(int n) {
    // Only cue numbers: entry 0 marks unusable blocks, which must never become free.
    if (!IsCueNumber(n))
        return;
    const Geometry g = CardGeometry();
    // Replaces entries from firstGood to the end of the table, past the usable range too.
    std::replace(m_bat.begin() + g.firstGood, m_bat.end(), static_cast<uint16_t>(n), BlockFree);
}

void TSystemArea::DeleteCue(int n) {
    if (!IsCueNumber(n))
        return;
    FreeCueBlocks(n);
    // UidNotOnCard makes HoldsCue false, and 0xFF directory bytes remove the marker.
    PutLE<uint16_t>(m_useMarks.data() + 2 * static_cast<size_t>(n - 1), UidNotOnCard);
    m_header[HeaderStateOffset + static_cast<size_t>(n)] = StateDeleted;
    std::fill_n(m_directory.begin() + static_cast<std::ptrdiff_t>(DirectoryOffset(n)), DirectoryEntrySize,
                uint8_t{0xFF});
}

void TSystemArea::DeleteAllCues() {
    for (int n = 1; n <= CueCount; ++n)
        DeleteCue(n);
}

void TSystemArea::SetCueEntry(int n, uint32_t firstFrame, uint8_t state, const core::TBoxList& cue) {
    if (!IsCueNumber(n)) {
        core::WriteLog("Incorrect cue index: TSystemArea.SetCueEntry(" + std::to_string(n) + ")", core::LogException);
        return;
    }
    uint8_t* entry = m_directory.data() + DirectoryOffset(n);
    entry[0] = DirectoryMarker;
    // Stored most significant byte first: firstFrame 0x00012345 becomes 00 01 23 45 after the
    // marker.
    for (int i = 0; i < 4; ++i)
        entry[1 + i] = static_cast<uint8_t>(firstFrame >> (24 - 8 * i));
    const TCuePropsView props(cue);
    SetUseMarks(n, props.UID(), props.Date());
    m_header[HeaderStateOffset + static_cast<size_t>(n)] = state;
}

void TSystemArea::SetUseMarks(int n, uint16_t uid, double date) {
    // No range check: SetCueEntry has already checked n; a UID sits at 2(n-1) and a date at
    // UseMarkDatesOffset + 8(n-1).
    const size_t i = static_cast<size_t>(n - 1);
    PutLE<uint16_t>(m_useMarks.data() + 2 * i, uid);
    PutLE<double>(m_useMarks.data() + UseMarkDatesOffset + 8 * i, date);
}

size_t TSystemArea::DirectoryOffset(int n) const {
    // Entries never straddle a page: cue CuesPerPage + 1 starts at PageSize, not right after the
    // previous entry.
    return static_cast<size_t>((n - 1) / CuesPerPage) * PageSize +
           static_cast<size_t>((n - 1) % CuesPerPage) * DirectoryEntrySize;
}

void TSystemArea::SaveBackup() {
    // The info page has no shadow, so a restore keeps its format mark and stamp.
    m_shadowDirectory = m_directory;
    m_shadowHeader = m_header;
    m_shadowBat = m_bat;
    m_shadowUseMarks = m_useMarks;
}

void TSystemArea::RestoreBackup() {
    m_directory = m_shadowDirectory;
    m_header = m_shadowHeader;
    m_bat = m_shadowBat;
    m_useMarks = m_shadowUseMarks;
}

bool TSystemArea::EqualsBackup() const {
    return m_directory == m_shadowDirectory && m_header == m_shadowHeader && m_bat == m_shadowBat &&
           m_useMarks == m_shadowUseMarks;
}

// ---- Reading the image -------------------------------------------------------------------------------------

uint16_t TSystemArea::CueUID(int n) const {
    if (!IsCueNumber(n))
        return UidNotOnCard;
    return GetLE<uint16_t>(m_useMarks.data() + 2 * static_cast<size_t>(n - 1));
}

double TSystemArea::CueDate(int n) const {
    if (!IsCueNumber(n))
        return 0;
    return GetLE<double>(m_useMarks.data() + UseMarkDatesOffset + 8 * static_cast<size_t>(n - 1));
}

bool TSystemArea::DirectoryPresent(int n) const {
    // Only the marker byte is checked; the value bytes may be anything.
    return IsCueNumber(n) && m_directory[DirectoryOffset(n)] == DirectoryMarker;
}

uint32_t TSystemArea::DirectoryValue(int n) const {
    if (!IsCueNumber(n))
        return 0xFFFFFFFF;
    const uint8_t* entry = m_directory.data() + DirectoryOffset(n);
    // Reverses SetCueEntry's byte order; a deleted entry's 0xFF bytes read as 0xFFFFFFFF, like an
    // invalid n.
    return static_cast<uint32_t>(entry[1]) << 24 | static_cast<uint32_t>(entry[2]) << 16 |
           static_cast<uint32_t>(entry[3]) << 8 | entry[4];
}

uint8_t TSystemArea::CueStateByte(int n) const {
    return IsCueNumber(n) ? m_header[HeaderStateOffset + static_cast<size_t>(n)] : 0;
}

uint16_t TSystemArea::InfoMark() const {
    // Reads FormatMark after Format or a successful info read, and 0 before the first read or
    // after ForgetFormat.
    return GetLE<uint16_t>(m_info.data() + InfoMarkOffset);
}

double TSystemArea::InfoDate() const {
    return GetLE<double>(m_info.data() + InfoDateOffset);
}

double TSystemArea::InfoTime() const {
    return GetLE<double>(m_info.data() + InfoTimeOffset);
}

} // namespace show
