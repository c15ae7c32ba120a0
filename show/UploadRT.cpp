/*
 * Writes one cue's frames to the laser board's memory card and records the cue in the card's
 * system area. UploadFile checks the board and the cue, collects each frame with its repeat count
 * into a TCueRun, and hands it to UploadAnimation. UploadAnimation runs ScanFile, SortFrames,
 * BuildLinks, UploadFrames and UpdateCueEntry in that order, each only if the one before succeeded
 * and no abort was raised. The steps share m_map (one entry per frame in frame order, later given
 * a size, block and card address), m_blocks (frame indices packed per block) and the reused
 * m_frame. The system area is backed up first and rolled back unless the cue entry gets written,
 * and m_failed, m_writeFailed and m_abort carry the outcome to UploadChanged and
 * RestoreSystemArea.
 */
#include "show/UploadRT.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FifoRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "platform/os/FileSystem.h"
#include "show/CuePropsRT.h"
#include "show/DirectFeedRT.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ShowUi.h"
#include "show/SysAreaRT.h"
#include "show/WorkRT.h"

namespace show {

namespace {

// The record of a frame that is not the first of its cue carries these instead of the cue's echo.
constexpr uint8_t FirstFrameTag = 1;
// Bytes 3 to 6 of a first frame's record are FirstFrameTag, CueEchoTag and the cue number (high
// byte, then low byte); later frames carry LaterFrameTag, DataRequestTag and two NoCueByte.
constexpr uint8_t CueEchoTag = 200;
constexpr uint8_t LaterFrameTag = 2;
constexpr uint8_t DataRequestTag = 201;
constexpr uint8_t NoCueByte = 255;
constexpr uint8_t FillerByte = 255;
// UploadFrames fills each block buffer with this before writing records, so bytes no record covers
// keep this value on the card.
constexpr uint8_t ErasedByte = 0xFF;

// The end-mode repeats of the last frame are written in copies of at most this many repeats.
constexpr int64_t RepeatCopyLimit = 65519;
// One more than RepeatCopyLimit: while more than the limit remain, full copies of this size are
// cut off, so the remainder left for the last copy is at most RepeatCopyLimit; both fit the 16-bit
// repeat field.
constexpr uint16_t RepeatCopyCount = 65520;
// Frame indices have 15 bits: the top bit of the field marks the last frame.
constexpr size_t MaxCueFrames = 0x7FFF;
// The block check of a frame record: header bytes plus the page-0 reserve.
constexpr int BlockReserve = 546;

std::u16string Wide(const std::string& text) {
    return os::Utf8ToUtf16(text);
}

std::u16string Num(int64_t value) {
    return Wide(std::to_string(value));
}

// Replaces each "%s" of the text, in order, with the next argument.
std::u16string FormatText(std::u16string text, std::initializer_list<std::u16string> args) {
    // The search resumes after each inserted argument, so a "%s" inside an argument stays; surplus
    // arguments are dropped and surplus "%s" stay. E.g. u"Uploading %s (%s cues remaining)" with
    // {u"5", u"2"} gives u"Uploading 5 (2 cues remaining)".
    size_t from = 0;
    for (const std::u16string& arg : args) {
        const size_t at = text.find(u"%s", from);
        if (at == std::u16string::npos)
            break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

void Log(const std::string& text, int32_t level = core::LogInfo) {
    core::WriteLog(text, level);
}

void ShowError(const std::u16string& text) {
    core::WideMsgDlg(text, os::mtError, os::mbOK);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Card layout

int MaxCardFramePoints(int pagesPerBlock) {
    // Whole points that fit in a block after the reserve; integer division drops a partial point.
    // ScanFile clamps every frame to this count.
    return (pagesPerBlock * CardPageBytes - BlockReserve) / CardPointSize;
}

int CardBlockCapacity(int pagesPerBlock) {
    // The first page of a block is left out: BuildLinks and UploadFrames place the first record at
    // CardPageBytes, while packing counts from 0 within this capacity.
    return (pagesPerBlock - 1) * CardPageBytes;
}

int NextFramePosition(int position, int size) {
    int next = position + size;
    // The next record never starts inside a page's bytes past CardPageDataBytes. E.g. with
    // 100-byte pages holding 96 data bytes, position 90 and size 8 give 98, whose offset is at
    // least 96, so the next record starts at 100. The result depends only on the position within
    // its page, so counting from 0 or from one page on gives the same layout.
    if (next % CardPageBytes >= CardPageDataBytes)
        next = (next / CardPageBytes + 1) * CardPageBytes;
    return next;
}

uint32_t CardAddress(int pagesPerBlock, int block, int position) {
    const auto page = static_cast<uint32_t>(position / CardPageBytes);
    const auto offset = static_cast<uint32_t>(position % CardPageBytes);
    // The page number on the card is the block's first page plus the page within the block; the
    // address counts CardPageDataBytes per page plus the offset. E.g. 64 pages per block, block 3,
    // page 2, offset 10 gives 194 * CardPageDataBytes + 10.
    return (static_cast<uint32_t>(pagesPerBlock) * static_cast<uint32_t>(block) + page) * CardPageDataBytes + offset;
}

void PutCardPoint(uint8_t* out, float x, float y, int32_t colour) {
    // The same 12-bit positions as the direct feed, so the card and the PC draw a cue alike.
    const uint16_t x12 = DFX12(x);
    const uint16_t y12 = DFY12(y);
    // Six bytes per point: the low bytes of x and y, then their high nibbles (x above y), then the
    // colour bytes low to high. E.g. x12 0xABC and y12 0x123 give 0xBC, 0x23, 0xA1; the colour's
    // top byte is dropped.
    out[0] = static_cast<uint8_t>(x12 & 0xFF);
    out[1] = static_cast<uint8_t>(y12 & 0xFF);
    out[2] = static_cast<uint8_t>(((x12 >> 8) & 0x0F) << 4 | ((y12 >> 8) & 0x0F));
    out[3] = static_cast<uint8_t>(colour & 0xFF);
    out[4] = static_cast<uint8_t>((colour >> 8) & 0xFF);
    out[5] = static_cast<uint8_t>((colour >> 16) & 0xFF);
}

// Each unplaced frame, in index order, opens a new list, and later unplaced frames that still fit
// join it, so a list holds ascending indices and may skip frames placed in an earlier list. The
// Placed flags are reset first, so the map can be packed again.
std::vector<TBlockList> PackFramesFirstFit(std::vector<TMapEntry>& map, int capacity) {
    for (TMapEntry& entry : map)
        entry.Placed = false;
    std::vector<TBlockList> blocks;
    for (size_t first = 0; first < map.size(); ++first) {
        if (map[first].Placed)
            continue;
        TBlockList list;
        auto append = [&list, &map](size_t index) {
            list.Frames.push_back(static_cast<uint16_t>(index));
            list.Used = static_cast<uint32_t>(
                NextFramePosition(static_cast<int>(list.Used), static_cast<int>(map[index].Size)));
            map[index].Placed = true;
        };
        // The frame that opens a list is taken without a fit test.
        append(first);
        for (size_t next = first + 1; next < map.size(); ++next) {
            // The scan ends once the room left is less than the smallest possible frame or the
            // list holds MaxBlockListFrames.
            if (static_cast<int>(list.Used) + SmallestCardFrame > capacity ||
                list.Frames.size() >= static_cast<size_t>(MaxBlockListFrames))
                break;
            // The fit test is strict and uses the bare size, not the page-rounded end; a frame
            // that does not fit is skipped without ending the scan, so a smaller later frame may
            // still take the room.
            if (!map[next].Placed && list.Used + map[next].Size < static_cast<uint32_t>(capacity))
                append(next);
        }
        blocks.push_back(std::move(list));
    }
    return blocks;
}

// ---------------------------------------------------------------------------------------------------------------
// TUploadedCues

const TUploadedCue& TUploadedCues::Get(int n) const {
    static const TUploadedCue none;
    // Cue numbers count from 1; a number out of range yields one shared default-constructed cue.
    return IsCueNumber(n) ? m_cues[static_cast<size_t>(n - 1)] : none;
}

void TUploadedCues::Set(int n, TUploadedCue cue) {
    if (IsCueNumber(n))
        m_cues[static_cast<size_t>(n - 1)] = std::move(cue);
}

void TUploadedCues::Clear(int n) {
    // Clearing stores a default-constructed cue.
    Set(n, {});
}

std::u16string UploadStepText(int step) {
    switch (step) {
    case StepAnalyzing:
        return u"Analyzing file structure";
    case StepFindingLocations:
        return u"Finding optimal frame locations";
    case StepLinking:
        return u"Linking frames";
    case StepUploading:
        return u"Uploading frames to the memory card";
    case StepUpdatingSystemArea:
        return u"Updating system area";
    // StepNone and any unknown step give an empty text, which UploadAnimation shows at the end of
    // a run.
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TCardUpload

// One cue on its way to the card.
struct TCardUpload::TCueRun {
    int Cue = 0;
    core::TBoxList* List = nullptr;
    // Zone and the props for EndMode come from these records; PrepareFrame passes them to every
    // frame's preparation.
    TCueOutputRecords Records;
    int Zone = 0;
    int PagesPerBlock = 0;
    // MaxPoints and Capacity derive from PagesPerBlock through MaxCardFramePoints and
    // CardBlockCapacity.
    int MaxPoints = 0;
    int Capacity = 0;
    uint8_t EndMode = EndStop;
    // One entry per frame of the cue plus the copies AppendLastFrameRepeats adds; this order is
    // the order of the frames on the card.
    std::vector<TUploadFrame> Frames;
    // Filled by UploadFrames and UpdateCueEntry; UploadFile stores it in the kept list only after
    // a successful upload.
    TUploadedCue Kept;
};

TCardUpload::TCardUpload(const TUploadContext& context, IUploadView& view)
    : m_context(context), m_view(view), m_frame(std::make_unique<core::TCadr>()) {}

TCardUpload::~TCardUpload() = default;

void TCardUpload::Pump() const {
    // Lets the message loop run so progress and captions appear during the long steps.
    os::UiServices().ProcessMessages();
}

void TCardUpload::Step(int step) {
    m_view.SetStep(step);
    Pump();
}

// Cues needing an upload are collected first, so the caption can count the ones still to come.
void TCardUpload::UploadChanged(const std::function<bool()>& stopRequested) {
    std::vector<int> cues;
    for (int n = 1; n <= CueCount; ++n)
        if (m_context.Workspace.NeedToUpload(n))
            cues.push_back(n);
    for (size_t k = 0; k < cues.size(); ++k) {
        const int n = cues[k];
        // With cues 3, 7 and 9 pending, the captions count 2 remaining, then 1, then none.
        const size_t remaining = cues.size() - k - 1;
        if (remaining > 0)
            m_view.SetCaption(
                FormatText(u"Uploading %s (%s cues remaining)", {CueNumberToText(n), Num(int64_t(remaining))}));
        else
            m_view.SetCaption(FormatText(u"Uploading %s", {CueNumberToText(n)}));
        UploadFile(n);
        if (m_context.RepaintGrid)
            m_context.RepaintGrid();
        // The check comes after each cue, so a stop request lets the current cue finish, and a
        // failed or aborted cue ends the batch.
        if ((stopRequested && stopRequested()) || m_abort || m_failed)
            break;
    }
}

void TCardUpload::UploadSingle(int n) {
    m_view.SetCaption(u"Uploading file");
    UploadFile(n);
}

bool TCardUpload::UploadFile(int n) {
    // The flags are reset per cue, so the batch check sees only this cue's outcome.
    m_failed = false;
    m_writeFailed = false;
    TQuoravelComm* board = m_context.Board;
    if (!board || board->Offline()) {
        core::WideMsgDlg(u"Saving operations are disabled because the Laser is OFFLINE.", os::mtWarning, os::mbOK);
        m_failed = true;
        return false;
    }
    core::TBoxList* list = IsCueNumber(n) ? m_context.Workspace.GetItem(n) : nullptr;
    if (!list || list->Count() == 0) {
        ShowError(u"Invalid parameter in UploadFile()");
        m_failed = true;
        return false;
    }
    const int pagesPerBlock = board->QVInfo().PagePerBlock;
    // A block needs at least two pages because its first page is left out; with one page
    // CardBlockCapacity would be 0.
    if (pagesPerBlock < 2 || pagesPerBlock > MaxCardBlockPages) {
        // The board has not told its card's layout (or told one no card has): nothing can be placed.
        Log("Upload: the card reports " + std::to_string(pagesPerBlock) + " pages per block", core::LogWarning);
        ShowError(FormatText(u"%s can not upload this cue: the memory card reports %s pages per block.",
                             {ProgramDisplayName, Num(pagesPerBlock)}));
        m_failed = true;
        return false;
    }

    TCueRun run;
    run.Cue = n;
    run.List = list;
    run.Records = CueOutputRecords(*list);
    run.Zone = run.Records.Zone;
    run.PagesPerBlock = pagesPerBlock;
    run.MaxPoints = MaxCardFramePoints(pagesPerBlock);
    run.Capacity = CardBlockCapacity(pagesPerBlock);
    run.EndMode = TCuePropsView(run.Records.Props).EndMode();
    run.Frames.reserve(static_cast<size_t>(list->Count()));
    for (int i = 0; i < list->Count(); ++i) {
        const core::TBoxEx* box = list->GetFrame(i);
        // A header repeat count of 0 is raised to 1, so each frame is shown at least once.
        run.Frames.push_back({box, std::max<uint16_t>(box->Header().RepeatCount(), 1)});
    }
    if (run.EndMode == EndRepeatLast)
        AppendLastFrameRepeats(run);

    const bool uploaded = UploadAnimation(run);
    if (uploaded) {
        // A cue with a link stays marked, so that its link is written once the cue it links to is on the card.
        std::lock_guard guard(CueRecordsLock());
        TCueProps props(*list);
        props.SetChanged(props.Link() != 0);
        if (m_context.Kept)
            m_context.Kept->Set(n, std::move(run.Kept));
    } else if (m_context.Kept) {
        // A failed upload leaves no kept record for the cue.
        m_context.Kept->Clear(n);
    }
    return uploaded;
}

void TCardUpload::AppendLastFrameRepeats(TCueRun& run) {
    const TOutputSetup setup{m_context.Scanner, m_context.Board};
    // Only dwell is applied here; the point count of this preparation sets how many repeats the
    // last frame's duration needs.
    PrepareFrame(run, static_cast<int>(run.Frames.size()) - 1, PrepDwell, *m_frame);
    const int points = m_frame->Count();
    if (points <= 0) {
        Log("Upload: the last frame has no points; no repeats for its duration", core::LogWarning);
        return;
    }
    const int rate = GetCueSampleRate(run.Records, 1.0, setup);
    const double duration = TCuePropsView(run.Records.Props).LastFrameDuration() / 100.0;
    // One pass of the frame lasts points / (rate * 1000); e.g. LastFrameDuration 250 gives 2.5, a
    // 500-point frame at rate 20 lasts 0.025, so 100 repeats. SaturatingRound keeps a huge
    // quotient inside int64_t.
    int64_t repeats = core::SaturatingRound<int64_t>(duration / (points / (rate * 1000.0)));
    const core::TBoxEx* last = run.Frames.back().Box;
    // The copies follow the original last frame, which keeps its own repeat count. E.g. 140000
    // repeats become copies of 65520, 65520 and 8960.
    while (repeats > RepeatCopyLimit) {
        run.Frames.push_back({last, RepeatCopyCount});
        repeats -= RepeatCopyCount;
    }
    // At least one repeat is written even when the duration rounds to 0 or below.
    run.Frames.push_back({last, static_cast<uint16_t>(std::max<int64_t>(repeats, 1))});
}

void TCardUpload::PrepareFrame(TCueRun& run, int index, unsigned flags, core::TCadr& frame) const {
    const TOutputSetup setup{m_context.Scanner, m_context.Board};
    // The frame is overwritten on each call, so callers read it before preparing the next one.
    run.Frames[static_cast<size_t>(index)].Box->ExtractCadr(&frame);
    PrepareFrameForOutput(frame, run.Records, run.Zone, flags, setup);
}

std::string TCardUpload::CardFault() const {
    // Without a callback the cause is empty, which callers treat as no known cause.
    return m_context.CardFault ? m_context.CardFault() : std::string();
}

bool TCardUpload::UploadAnimation(TCueRun& run) {
    TSystemArea& area = m_context.SystemArea;
    // A block the card refuses for a known cause is no block going bad: the failure tells the cause instead.
    const TEraseFailureCauseScope cause([this] { return CardFault(); });
    // The backup comes before any block is claimed, so RestoreSystemArea can tell whether the
    // image changed and roll it back.
    area.SaveBackup();
    // The abort flag is cleared for each cue; UploadFrames sets it on an empty block list.
    m_abort = false;
    bool uploaded = false;

    Step(StepAnalyzing);
    if (!ScanFile(run)) {
        // ScanFile fails without an abort when the cue has too many frames or the user declines
        // truncation; both count as failure.
        if (!m_abort) {
            Log("Upload terminated. An error was detected within the file structure.", core::LogWarning);
            m_failed = true;
        }
    } else if (!m_abort) {
        Step(StepFindingLocations);
        if (SortFrames(run) && !m_abort) {
            Step(StepLinking);
            Log("Start to build links");
            if (BuildLinks(run) && !m_abort) {
                Step(StepUploading);
                const bool written = UploadFrames(run);
                // The step is shown even when writing failed, just before the system area is
                // rolled back below.
                Step(StepUpdatingSystemArea);
                if (written && !m_abort) {
                    // Cancel is disabled only while the cue entry and system area are written.
                    m_view.SetCancelEnabled(false);
                    Log("Update header block");
                    uploaded = UpdateCueEntry(run);
                    m_view.SetCancelEnabled(true);
                }
            }
        }
    }

    // The block lists live in memory only; the line keeps the log of an upload complete.
    Log("Delete temporary file");
    // Any outcome short of a written cue entry rolls back the system area.
    if (!uploaded)
        RestoreSystemArea();
    Step(StepNone);
    Log("End of uploading process of file: " + os::Utf16ToUtf8(CueNumberToText(run.Cue)));
    return uploaded;
}

void TCardUpload::RestoreSystemArea() {
    TSystemArea& area = m_context.SystemArea;
    // An unchanged image means no block was claimed and nothing needs undoing.
    if (area.EqualsBackup())
        return;
    // Blocks taken for the cue go back, so the image again says what the card holds.
    area.RestoreBackup();
    if (m_writeFailed)
        return; // the card did not take a write: the image from before the upload is the better one
    os::UiServices().ShowMsgForm(u"Writing System Area", u"Restoring system information. Please wait...", false);
    // The image is read back from the card; if that fails, the backup is put back once more so the
    // image is not left half read.
    if (area.ReadSysInfo() != CardDone)
        area.RestoreBackup();
    os::UiServices().CloseMsgForm();
}

bool TCardUpload::ScanFile(TCueRun& run) {
    const size_t count = run.Frames.size();
    Log("File scanning result: File contains " + std::to_string(count) + " frame(s)");
    // All three lists are per run and are rebuilt for each cue.
    m_map.clear();
    m_blocks.clear();
    m_longFrames.clear();
    // The frame index field has 15 bits, so a cue of more than 0x7FFF frames, repeat copies
    // included, is refused.
    if (count > MaxCueFrames) {
        Log("Upload: " + std::to_string(count) + " frames are more than a cue on the card can hold", core::LogWarning);
        ShowError(FormatText(u"%s can not upload this cue: it has %s frames, and a cue on the memory card holds at "
                             u"most %s.",
                             {ProgramDisplayName, Num(int64_t(count)), Num(int64_t(MaxCueFrames))}));
        return false;
    }
    m_map.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (m_abort)
            return false;
        m_view.SetProgress(static_cast<int>(i), static_cast<int>(count));
        Pump();
        // The same dwell-only preparation as AppendLastFrameRepeats; UploadFrames later cuts its
        // fuller preparation to the count stored here.
        PrepareFrame(run, static_cast<int>(i), PrepDwell, *m_frame);
        int points = m_frame->Count();
        if (points > run.MaxPoints) {
            Log("Frame #" + std::to_string(i + 1) + " has too many points (" + std::to_string(points) + ")",
                core::LogWarning);
            m_longFrames.push_back(
                FormatText(u"Frame number: %s, points in frame: %s", {Num(int64_t(i + 1)), Num(points)}));
            // The size and the record use the clamped count, so the frame always fits a block.
            points = run.MaxPoints;
        }
        TMapEntry entry;
        entry.FrameIndex = static_cast<uint16_t>(i);
        entry.Points = static_cast<uint16_t>(points);
        entry.Size = static_cast<uint32_t>(CardFrameSize(points));
        entry.RepeatCount = run.Frames[i].RepeatCount;
        m_map.push_back(entry);
    }
    m_view.SetProgress(static_cast<int>(count), static_cast<int>(count));
    if (m_longFrames.empty())
        return true;

    // The question points the user at ERRORLOG.TXT only when the list really is there.
    const std::string listError = WriteLongFrameList();
    const std::u16string stored = listError.empty()
                                      ? std::u16string(u"The frame numbers are stored in the file ERRORLOG.TXT\r\n")
                                      : u"The frame numbers could not be stored in the file ERRORLOG.TXT:\r\n" +
                                            os::Utf8ToUtf16(listError) + u"\r\n";
    const std::u16string question =
        FormatText(u"The system has identified %s frames that have too many points.\r\n",
                   {Num(int64_t(m_longFrames.size()))}) +
        stored +
        FormatText(u"If you click OK, the system will truncate these frames to %s points and continue the upload "
                   u"process.\r\nIf you click CANCEL, the system will stop the upload process.\r\n\r\nWould you "
                   u"like to truncate the number of points in these frames and continue the upload process?",
                   {Num(run.MaxPoints)});
    // Cancel returns false without setting m_abort; UploadAnimation then marks the upload failed.
    if (core::WideMsgDlg(question, os::mtConfirmation, os::mbOK | os::mbCancel) != os::mrOk)
        return false;
    // The view gets the list only when the user chose to truncate.
    m_view.ShowLongFrames(m_longFrames);
    return true;
}

// Writes the long-frame lines with CRLF endings into the log directory and returns the error text,
// empty on success.
std::string TCardUpload::WriteLongFrameList() const {
    std::string text;
    for (const std::u16string& line : m_longFrames)
        text += os::Utf16ToUtf8(line) + "\r\n";
    const std::string dir = core::GetLogDir();
    const std::string name = dir + LongFrameListFileName;
    os::ForceDirectories(dir);
    std::string error;
    // A read-only file is written only after ConfirmRemoveReadOnlyFlag succeeds; otherwise the
    // error says why nothing was stored.
    if (!core::ConfirmRemoveReadOnlyFlag(name))
        error = "Cannot save file \"" + name + "\": the file is read-only";
    else
        os::WriteFileReplacing(name, text, &error);
    if (!error.empty())
        Log("Upload: the list of long frames was not stored: " + error, core::LogWarning);
    return error;
}

bool TCardUpload::SortFrames(TCueRun& run) {
    // Packing resets the Placed flags, so the map from ScanFile is used as is.
    m_blocks = PackFramesFirstFit(m_map, run.Capacity);
    const int needed = static_cast<int>(m_blocks.size());
    const int available = m_context.SystemArea.CountFreeBlocks();
    Log("Blocks required/available: " + std::to_string(needed) + "/" + std::to_string(available));
    // Only the count of blocks is compared here; BuildLinks takes the blocks one by one.
    if (needed <= available)
        return true;
    Log("Upload terminated. Not enough free blocks available.", core::LogWarning);
    ShowError(FormatText(u"There are not enough free memory blocks to allocate for this animation.\r\n\r\nFree "
                         u"blocks: %s\r\rBlocks needed for this animation %s\r\n\r\n%s will now terminate the "
                         u"uploading process.",
                         {Num(available), Num(needed), ProgramDisplayName}));
    m_failed = true;
    return false;
}

bool TCardUpload::BuildLinks(TCueRun& run) {
    TSystemArea& area = m_context.SystemArea;
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        const int block = area.FindFreeBlock();
        if (block < 0) {
            Log("Internal error - no free block left in linking", core::LogException);
            ShowError(u"Invalid index of the frame in linking");
            m_failed = true;
            return false;
        }
        // The block is marked with the cue number in the system area image; a failed run rolls
        // this back through the backup.
        area.SetBlockState(block, static_cast<uint16_t>(run.Cue));
        // Positions start one page in and advance by NextFramePosition exactly as UploadFrames
        // writes, so each address points at its record.
        int position = CardPageBytes;
        for (uint16_t index : m_blocks[b].Frames) {
            if (index >= m_map.size()) {
                Log("Internal error - Invalid frame index in linking: index " + std::to_string(index),
                    core::LogException);
                ShowError(u"Invalid index of the frame in linking");
                m_failed = true;
                return false;
            }
            TMapEntry& entry = m_map[index];
            entry.Address = CardAddress(run.PagesPerBlock, block, position);
            entry.Block = static_cast<uint16_t>(block);
            position = NextFramePosition(position, static_cast<int>(entry.Size));
        }
    }
    return true;
}

// The chain follows frame order, not block order, so it can jump between blocks. After the final
// frame, loop returns to frame 0, suspend points at the frame itself, and any other end mode gives
// NoCardAddress.
uint32_t TCardUpload::NextFrameAddress(const TCueRun& run, size_t entry) const {
    if (entry + 1 < m_map.size())
        return m_map[entry + 1].Address;
    switch (run.EndMode) {
    case EndLoop:
        return m_map.front().Address;
    case EndSuspend:
        return m_map[entry].Address;
    default:
        return NoCardAddress;
    }
}

bool TCardUpload::UploadFrames(TCueRun& run) {
    Log("UploadFrames()");
    Log("Upload blocks");
    const TOutputSetup setup{m_context.Scanner, m_context.Board};
    const bool compressed = IsCueCompressed(run.Records, m_context.Board);
    const auto rate =
        static_cast<uint8_t>(GetCueSampleRate(run.Records, 1.0, setup) | (compressed ? CardCompressedFlag : 0));
    const int shift = GetCueBlankingShift(run.Records, 1.0, setup);
    // UploadFile refuses empty cues, so the map has at least one entry.
    const size_t lastFrame = m_map.size() - 1;
    std::vector<uint8_t> buffer(CardBlockBufferSize);

    for (size_t b = 0; b < m_blocks.size(); ++b) {
        if (m_abort)
            return false;
        m_view.SetProgress(static_cast<int>(b), static_cast<int>(m_blocks.size()));
        Pump();
        const TBlockList& list = m_blocks[b];
        if (list.Frames.empty()) {
            Log("Internal error - empty variant record, index " + std::to_string(b), core::LogException);
            ShowError(u"Internal Error in Upload code");
            m_abort = true;
            return false;
        }
        // The buffer is refilled for each block, so nothing from the previous block is written
        // again.
        std::fill(buffer.begin(), buffer.end(), ErasedByte);
        // BuildLinks gave every frame of a list the same block, so the first frame's block serves
        // for all.
        const int block = m_map[list.Frames.front()].Block;
        int position = CardPageBytes;
        int lastPosition = -1;
        for (uint16_t index : list.Frames) {
            const TMapEntry& entry = m_map[index];
            PrepareFrame(run, entry.FrameIndex, PrepGeoCorrection | PrepColors | PrepDwell, *m_frame);
            core::TCadr& frame = *m_frame;
            // Frames longer than the clamped count from ScanFile are cut to it, matching the
            // record size reserved in the block.
            if (frame.Count() > entry.Points)
                frame.SetCount(entry.Points);
            const int points = entry.Points;
            uint8_t* out = buffer.data() + position;
            out[0] = CardFrameMarker;
            out[1] = CardFrameKind;
            out[2] = rate;
            if (entry.FrameIndex == 0) {
                out[3] = FirstFrameTag;
                out[4] = CueEchoTag;
                out[5] = static_cast<uint8_t>(run.Cue >> 8);
                out[6] = static_cast<uint8_t>(run.Cue & 0xFF);
            } else {
                out[3] = LaterFrameTag;
                out[4] = DataRequestTag;
                out[5] = NoCueByte;
                out[6] = NoCueByte;
            }
            out[7] = FillerByte;
            // The rest of the header is big-endian: points, frame index with the last-frame flag
            // in its top bit, repeat count, and the next frame's address.
            core::PutBE<uint16_t>(out + 8, static_cast<uint16_t>(points));
            core::PutBE<uint16_t>(
                out + 10, static_cast<uint16_t>(entry.FrameIndex | (index == lastFrame ? CardLastFrameFlag << 8 : 0)));
            core::PutBE<uint16_t>(out + 12, entry.RepeatCount);
            core::PutBE<uint32_t>(out + 14, NextFrameAddress(run, index));
            // The colours lag the positions by the blanking shift within the frame; the frame keeps its length.
            core::TColorFifo colours(shift);
            uint8_t* point = out + CardFrameHeaderSize;
            for (int j = 1; j <= points; ++j, point += CardPointSize) {
                // A frame shorter than its entry (it cannot be) would keep drawing its last point, dark.
                const core::TPointRec& p = frame.Point(std::min(j, std::max(frame.Count(), 1)));
                // Positions past the frame's end push a dark colour.
                colours.Push(static_cast<uint32_t>(j <= frame.Count() ? p.Color : 0));
                const auto shown = static_cast<int32_t>(colours.Pop());
                // The last point is always written dark, whatever colour the queue yields.
                PutCardPoint(point, p.X, p.Y, j == points ? 0 : shown);
            }
            if (index == lastFrame)
                lastPosition = position;
            position = NextFramePosition(position, static_cast<int>(entry.Size));
        }
        // Bytes used round up to whole pages; e.g. a position two and a half pages in needs 3
        // pages.
        const int pages = (position + CardPageBytes - 1) / CardPageBytes;
        if (pages > run.PagesPerBlock) {
            Log("Internal error - invalid length of block, offset value: " + std::to_string(position),
                core::LogException);
            ShowError(FormatText(u"%s can not upload memory block number %s\r\nUnknown Error occurred.",
                                 {ProgramDisplayName, Num(block)}));
            m_failed = true;
            return false;
        }
        const int result = m_context.Board->ASWriteBlock(block, 1, {}, std::span<const uint8_t>(buffer), pages - 1);
        if (result != qvDone) {
            m_failed = true;
            m_writeFailed = true;
            // With the device gone no cause is looked up, and a result other than timeout or error
            // with no cause shows no message.
            const std::string cause = result == qvDeviceGone ? std::string() : CardFault();
            if (!cause.empty()) {
                Log("WriteBlock error - block number: " + std::to_string(block) + ": " + cause, core::LogWarning);
                ShowError(FormatText(u"%s can not upload memory block number %s: %s\r\n\r\nCurrent Upload operation "
                                     u"terminated.",
                                     {ProgramDisplayName, Num(block), Wide(cause)}));
            } else if (result == qvTimeout) {
                Log("WriteBlock error - block number" + std::to_string(block), core::LogWarning);
                ShowError(FormatText(u"%s can not upload memory block number %s because of timeout.\r\nOperation "
                                     u"terminated",
                                     {ProgramDisplayName, Num(block)}));
            } else if (result == qvError) {
                Log("WriteBlock error - block number: " + std::to_string(block), core::LogWarning);
                ShowError(FormatText(u"%s can not upload memory block number %s because of Writing Error.\r\nIt may "
                                     u"be caused by new Unusable Block in Flash Memory.\r\n\r\nPlease restart Upload "
                                     u"operation.\r\n\r\nCurrent Upload operation terminated.",
                                     {ProgramDisplayName, Num(block)}));
            }
            return false;
        }
        // Only the block holding the cue's final frame fills the kept record.
        if (lastPosition >= 0) {
            TUploadedCue& kept = run.Kept;
            kept.LastBlock = block;
            kept.LastFramePosition = lastPosition;
            kept.EndPosition = static_cast<uint32_t>(position);
            // The kept image holds the written pages of that block as they were sent.
            kept.LastBlockImage.assign(buffer.begin(), buffer.begin() + pages * CardPageBytes);
        }
    }
    m_view.SetProgress(static_cast<int>(m_blocks.size()), static_cast<int>(m_blocks.size()));
    return true;
}

bool TCardUpload::UpdateCueEntry(TCueRun& run) {
    TSystemArea& area = m_context.SystemArea;
    // The map is in frame order, so its first entry is frame 0, where the cue starts.
    const uint32_t first = m_map.front().Address;
    area.SetCueEntry(run.Cue, first, m_context.Workspace.GetCueState(run.Cue), *run.List);
    const int result = area.WriteSysInfo();
    if (result != CardDone) {
        m_failed = true;
        m_writeFailed = true;
        Log("Upload: the system area could not be written (" + std::to_string(result) + ")", core::LogWarning);
        // A gone device shows no message; the failure flags still cause the rollback in
        // UploadAnimation.
        const std::string cause = result == CardDeviceGone ? std::string() : CardFault();
        if (!cause.empty())
            ShowError(FormatText(u"%s can not write the system area of the memory card: %s\r\n\r\n%s has not been "
                                 u"recorded on the card.",
                                 {ProgramDisplayName, Wide(cause), CueNumberToText(run.Cue)}));
        else if (result != CardDeviceGone)
            ShowError(FormatText(u"%s can not write the system area of the memory card.\r\n\r\n%s has not been "
                                 u"recorded on the card.",
                                 {ProgramDisplayName, CueNumberToText(run.Cue)}));
        return false;
    }
    // The kept record is marked known only after the system area is written.
    run.Kept.Known = true;
    run.Kept.FirstFrame = first;
    run.Kept.LastFrame = m_map.back().Address;
    return true;
}

} // namespace show
