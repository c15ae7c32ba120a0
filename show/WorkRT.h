#pragma once

// The show: 432 cue slots, each empty or holding one animation with its cue-properties record; the
// comparison of the cues with what the card holds; the data folders; and the workspace file with its
// compressed and scrambled cue blocks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FrameListRT.h"
#include "show/CueNumbers.h"

namespace core {
class TBitmap24;
class TMemoryStream;
class TGeoCorrection;
} // namespace core

namespace show {

class TScannerConfig;
class TSystemArea;

// "Page p, Cue c" for cue n.
std::u16string CueNumberToText(int n);

// The folders beside the program that the show works in; EnsureDataFolders makes those that are missing
// and tells whether all exist afterwards.
inline constexpr std::array<const char*, 4> DataFolders{"Temp/", "Frames/", "Workspaces/", "Fonts/"};
bool EnsureDataFolders();

// Results of loading a workspace file.
enum WorkspaceLoadResult : int {
    WorkspaceLoaded = 0,  // also a file that was not a workspace at all (the user was told)
    WorkspaceForeign = 1, // written by another application
    WorkspaceNewer = 2,   // written by a newer version
};

// The key a cue block is scrambled with: one random byte (0..254) for every tenth byte of the table.
inline constexpr size_t ScrambleKeySize = 10;
using TScrambleKey = std::array<uint8_t, ScrambleKeySize>;
// XORs the bytes with the stored table changed by the key; applied twice it restores them.
void ScrambleStream(core::TMemoryStream& stream, const TScrambleKey& key);
void ScrambleBytes(uint8_t* data, size_t size, const TScrambleKey& key);

// Bits of a cue's state byte.
enum CueStateBits : uint8_t {
    CueStatePresent = 0x01,
    CueStateRandom = 0x02,     // open to random triggering
    CueStateManipulate = 0x04, // its projection zone allows manipulations
};

class TWorkspace {
public:
    using TEvent = std::function<void(TWorkspace* sender)>;

    static constexpr const char* Extension = ".olw";
    static constexpr const char* OldExtension = ".zws";

    // All slots empty, not modified.
    TWorkspace();
    // Frees the cues without raising events.
    ~TWorkspace();
    TWorkspace(const TWorkspace&) = delete;
    TWorkspace& operator=(const TWorkspace&) = delete;

    TEvent OnModifiedChange;
    TEvent OnFileNameChange;

    // What the cues are compared with, and where the zones' manipulation flags come from (not owned;
    // without a system area the card holds nothing, without projector settings no zone allows
    // manipulations).
    void SetSystemArea(const TSystemArea* area) { m_systemArea = area; }
    void SetScannerConfig(const TScannerConfig* config) { m_scanner = config; }

    // The cue in slot n (1..432); nullptr for an empty slot, and, logged, for another n.
    core::TBoxList* GetItem(int n) const;
    // Stores the list in slot n, freeing the previous one; another n is logged and the list freed.
    void SetItem(int n, std::unique_ptr<core::TBoxList> list);
    // True for an empty slot and for n outside 1..432.
    bool IsEmpty(int n) const;
    bool IsFull() const;
    // The first empty slot; 432 when every slot is used.
    int FirstFreeCue() const;
    void ClearCue(int n);
    // Not modified, no file name, every slot freed.
    void Clear();
    // Stores a copy of the list, with its cue-properties record, in slot n; nothing for nullptr.
    void AssignCue(int n, const core::TBoxList* list);
    // Replace slot to with a copy of slot from (copy) or with the cue itself, emptying from (move).
    void CopyCue(int from, int to);
    void MoveCue(int from, int to);
    // A cue with a link loses it and is marked changed.
    void ClearLink(int n);
    void ClearAllLinks();

    // At most one cue starts by itself when the board powers up (the card's header names one cue). Every
    // command that gives cue n records of its own settles the mark here: a cue whose records came in (a
    // paste, a copy dragged, a frame file with its records, a cue read from a workspace file, an edit) keeps
    // the mark only while no other cue holds it (Yield), so a copy gives it up and a cut or moved cue keeps
    // it; a cue the user gave the mark in its properties takes it from every other cue (Take). Records that
    // lose the mark are logged; the workspace's modified flag is left to the command.
    enum class AutoStartClaim { Yield, Take };
    void SettleAutoStart(int n, AutoStartClaim claim);

    bool Modified() const { return m_modified; }
    void SetModified(bool modified);
    const std::string& FileName() const { return m_fileName; }
    void SetFileName(const std::string& name);

    // The state byte of cue n (CueStateBits); 0 for an empty slot.
    uint8_t GetCueState(int n) const;
    // Loads a frame file into slot n, telling the user about a file that gives nothing to show and about
    // dropped abstracts. What a file cut short gives is kept. True when the cue now holds the
    // file's frames; otherwise the cue is left as it was.
    bool LoadCueFromFile(int n, const std::string& fileName);
    // A thumbnail of frame frameIndex of cue n, through the correction when one is given; an empty cue
    // fills the bitmap red.
    void DrawThumbnail(core::TBitmap24& bitmap, int n, const core::TGeoCorrection* correction, int frameIndex) const;

    // The comparison with the card: the card's cue n must go, the workspace's cue n must be written, or
    // cue n or the cue it links to is not on the card as it is here.
    bool NeedToDelete(int n) const;
    bool NeedToUpload(int n) const;
    bool IsCueDirty(int n) const;

    // Writes the workspace file through a temporary file beside it. On success the workspace takes the
    // name and is not modified; a failure is shown and leaves the workspace and any old file as they were.
    bool SaveWorkSpace(const std::string& name);
    // Reads a workspace file of either format (WorkspaceLoadResult). A file that is refused or is no
    // workspace file leaves the workspace and its file name as they were.
    int LoadWorkSpace(const std::string& name);
    // The same for a file of the older format only.
    int LoadOldWorkSpace(const std::string& name);

    // Byte counts of the cues of the last successful save.
    int64_t TotalUncompressed() const { return m_totalUncompressed; }
    int64_t TotalCompressed() const { return m_totalCompressed; }

private:
    enum class FileFormat { Current, Old, Unknown };
    struct FileHeader;
    struct SaveBuffers;
    struct LoadBuffers;
    int Load(const std::string& name, bool oldOnly);
    void ReadBlocks(core::TStream& file, const FileHeader& header);
    void ReadCue(core::TStream& file, core::TBoxList& list, LoadBuffers& buffers);
    void WriteCue(core::TStream& file, int n, core::TBoxList& list, SaveBuffers& buffers);
    std::unique_ptr<core::TBoxList>& Slot(int n) { return m_items[static_cast<size_t>(n - 1)]; }
    const std::unique_ptr<core::TBoxList>& Slot(int n) const { return m_items[static_cast<size_t>(n - 1)]; }
    bool CheckIndex(int n, const char* routine) const;

    std::array<std::unique_ptr<core::TBoxList>, CueCount> m_items;
    bool m_modified = false;
    std::string m_fileName;
    int64_t m_totalUncompressed = 0;
    int64_t m_totalCompressed = 0;

    const TSystemArea* m_systemArea = nullptr;
    const TScannerConfig* m_scanner = nullptr;
    std::mt19937 m_random;
};

} // namespace show
