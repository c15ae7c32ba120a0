#pragma once

// The upload of cues to the board's memory card, so that the board plays them by itself. Per cue: the
// frames are prepared as the laser draws them and measured, packed first fit into card blocks, given their
// card addresses and links, written block by block, and the cue is recorded in the card's system area.
// The upload window (app/FileFormRT) drives it and shows its steps; everything here runs on the main thread
// and lets the window's events run between frames and blocks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "show/CueNumbers.h"

namespace core {
class TBoxEx;
class TCadr;
} // namespace core

namespace show {

class TQuoravelComm;
class TScannerConfig;
class TSystemArea;
class TWorkspace;

// ---- Card layout of cue data -----------------------------------------------------------------------------------

// A page carries 512 data bytes and 16 spare bytes; frame records run straight through both.
inline constexpr int CardPageBytes = 528;
inline constexpr int CardPageDataBytes = 512;
inline constexpr int CardFrameHeaderSize = 18;
inline constexpr int CardPointSize = 6;
// A block list is closed when less than the smallest frame record (one point) is left.
inline constexpr int SmallestCardFrame = CardFrameHeaderSize + CardPointSize;
// The upload builds a block in a buffer of this many pages.
inline constexpr int MaxCardBlockPages = 32;
inline constexpr int CardBlockBufferSize = MaxCardBlockPages * CardPageBytes;
// Frame indices a block list can name.
inline constexpr int MaxBlockListFrames = 704;
inline constexpr uint32_t NoCardAddress = 0xFFFFFFFF;

// Frame record bytes.
inline constexpr uint8_t CardFrameMarker = 251;
inline constexpr uint8_t CardFrameKind = 2;
inline constexpr uint8_t CardCompressedFlag = 0x80;
inline constexpr uint8_t CardLastFrameFlag = 0x80;

// The points a frame may have so that its record fits a block: (pages x 528 - 546) / 6.
int MaxCardFramePoints(int pagesPerBlock);
// The bytes of a block that frames fill: every page but page 0.
int CardBlockCapacity(int pagesPerBlock);
// The byte size of a frame record of that many points.
inline int CardFrameSize(int points) {
    return CardFrameHeaderSize + CardPointSize * points;
}
// The position after a frame record of size bytes that starts at position; a record that ends in a page's
// spare bytes moves the next one to the next page start, so no frame starts in the spare bytes.
int NextFramePosition(int position, int size);
// The linear card address of a byte position inside a block (pages of 528 bytes from page 0).
uint32_t CardAddress(int pagesPerBlock, int block, int position);
// A point as the card stores it: X and Y in 12 bits, then red, green and blue.
void PutCardPoint(uint8_t* out, float x, float y, int32_t colour);

// ---- The memory map of a cue: one entry per frame ----------------------------------------------------------

struct TMapEntry {
    uint16_t FrameIndex = 0;
    uint16_t Points = 0; // limited to the most a block holds
    uint32_t Size = 0;   // the record's bytes
    uint32_t Address = NoCardAddress;
    bool Placed = false;
    uint16_t Block = 0;
    uint16_t RepeatCount = 1; // 0 is taken as 1
};

// The frames one card block takes, in the order they are written.
struct TBlockList {
    std::vector<uint16_t> Frames; // indices into the memory map
    uint32_t Used = 0;            // bytes, counted from page 1
};

// Packs the frames first fit, in frame order: each frame not yet placed opens a block, which then takes
// every later unplaced frame that still fits. Every placed flag is cleared first.
std::vector<TBlockList> PackFramesFirstFit(std::vector<TMapEntry>& map, int capacity);

// ---- What an upload keeps of each cue it wrote ---------------------------------------------------------------

// The addresses of a cue on the card and the image of the block that holds its last frame, so that its
// link can be changed later by rewriting that block alone.
struct TUploadedCue {
    bool Known = false;
    uint32_t FirstFrame = NoCardAddress;
    uint32_t LastFrame = NoCardAddress;
    // The write position in the last frame's block after the last frame.
    uint32_t EndPosition = 0;
    int LastBlock = -1;
    // Where the last frame's record starts in the block image.
    int LastFramePosition = -1;
    // The pages that were written, whole (page 0 included, left 0xFF).
    std::vector<uint8_t> LastBlockImage;
};

class TUploadedCues {
public:
    // An empty entry for a cue that was not uploaded in this session, and for n outside 1..432.
    const TUploadedCue& Get(int n) const;
    void Set(int n, TUploadedCue cue);
    void Clear(int n);

private:
    std::array<TUploadedCue, CueCount> m_cues;
};

// ---- The upload ---------------------------------------------------------------------------------------------

// What an upload works on (none of it owned).
struct TUploadContext {
    TWorkspace& Workspace;
    TSystemArea& SystemArea;
    TQuoravelComm* Board = nullptr; // nullptr: no board, as offline
    const TScannerConfig& Scanner;
    TUploadedCues* Kept = nullptr;
    // Repaints the cue grid after a cue was uploaded.
    std::function<void()> RepaintGrid;
    // Why the card refuses writes when the program knows it apart from the board's answers (the storage behind
    // the card failed), or empty. Asked when a write failed; the upload then tells it first, as the cause, and
    // it is told nowhere else.
    std::function<std::string()> CardFault;
};

// What the upload window shows of the job; the plain view shows nothing (a job without a window).
class IUploadView {
public:
    virtual ~IUploadView() = default;
    // The step label (UploadStepText); 0 stops the step animation.
    virtual void SetStep(int step) { (void)step; }
    virtual void SetProgress(int position, int maximum) {
        (void)position;
        (void)maximum;
    }
    virtual void SetCaption(const std::u16string& caption) { (void)caption; }
    virtual void SetCancelEnabled(bool enabled) { (void)enabled; }
    // Lists the frames that are too long, modally, until the user closes the list.
    virtual void ShowLongFrames(const std::vector<std::u16string>& lines) { (void)lines; }
};

enum UploadStep : int {
    StepNone = 0,
    StepAnalyzing = 1,
    StepFindingLocations = 2,
    StepLinking = 3,
    StepUploading = 4,
    StepUpdatingSystemArea = 5,
};
// The step label's text; empty for StepNone and unknown steps.
std::u16string UploadStepText(int step);

// The name of the file in the log folder that lists the frames found too long.
inline constexpr const char* LongFrameListFileName = "ERRORLOG.TXT";

class TCardUpload {
public:
    TCardUpload(const TUploadContext& context, IUploadView& view);
    ~TCardUpload();
    TCardUpload(const TCardUpload&) = delete;
    TCardUpload& operator=(const TCardUpload&) = delete;

    // Uploads cue n; true when it is on the card afterwards. Every failure has been told to the user.
    bool UploadFile(int n);
    // Every cue that needs it, in cue order, until stopRequested answers true, the job is aborted or a cue
    // fails.
    void UploadChanged(const std::function<bool()>& stopRequested);
    void UploadSingle(int n);

    // Ends the job as soon as it can: no further frame, block or cue, and the system area as it was.
    void SetAbort() { m_abort = true; }
    bool Aborted() const { return m_abort; }
    // The last cue failed (a file error, too few blocks, a write that failed).
    bool Failed() const { return m_failed; }

    // The memory map and block lists of the cue being (or last) uploaded.
    const std::vector<TMapEntry>& Map() const { return m_map; }
    const std::vector<TBlockList>& Blocks() const { return m_blocks; }
    // The frames found too long by the last scan, as the long-frame list shows them.
    const std::vector<std::u16string>& LongFrames() const { return m_longFrames; }

private:
    struct TUploadFrame {
        const core::TBoxEx* Box = nullptr;
        uint16_t RepeatCount = 1;
    };
    struct TCueRun;

    bool UploadAnimation(TCueRun& run);
    bool ScanFile(TCueRun& run);
    bool SortFrames(TCueRun& run);
    bool BuildLinks(TCueRun& run);
    bool UploadFrames(TCueRun& run);
    bool UpdateCueEntry(TCueRun& run);
    // The card fault's text for a write that failed, or empty.
    std::string CardFault() const;
    void AppendLastFrameRepeats(TCueRun& run);
    void PrepareFrame(TCueRun& run, int index, unsigned flags, core::TCadr& frame) const;
    uint32_t NextFrameAddress(const TCueRun& run, size_t entry) const;
    // Stores the long-frame list in ERRORLOG.TXT; empty when stored, else why not (naming the file).
    std::string WriteLongFrameList() const;
    void RestoreSystemArea();
    void Pump() const;
    void Step(int step);

    TUploadContext m_context;
    IUploadView& m_view;
    bool m_abort = false;
    bool m_failed = false;
    bool m_writeFailed = false;
    std::vector<TMapEntry> m_map;
    std::vector<TBlockList> m_blocks;
    std::vector<std::u16string> m_longFrames;
    std::unique_ptr<core::TCadr> m_frame;
};

} // namespace show
