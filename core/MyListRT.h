#pragma once

// The owning list every document of the program derives from, the stream helpers all file formats use,
// the list-file header and the clipboard transfer of lists.

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"

namespace core {

// ---- Stream helpers. Every format of the program is little-endian without padding.

void WriteWord(TStream& stream, uint16_t value);
uint16_t ReadWord(TStream& stream);
void ReadWord(TStream& stream, uint16_t& value);

// Reads a 16-bit tag; when it is not the expected one, tells the user "Wrong file format, tag code=..."
// and returns the value read anyway: the caller decides whether to go on.
uint16_t CheckTag(TStream& stream, uint16_t expected);

// u16 length, then the bytes without terminator. The writer throws EWriteError, writing nothing, for a
// text longer than 65535 bytes. The reader throws EReadError for a length beyond the bytes left and keeps
// the text up to the first NUL.
void WriteAnsiStr(TStream& stream, const std::string& text);
std::string ReadAnsiStr(TStream& stream);

// u16 byte count (2 per code unit), then UTF-16LE code units. The writer throws EWriteError, writing
// nothing, for more than 32767 code units. The reader throws EReadError for a count beyond the bytes left,
// ignores an odd last byte and keeps the text up to the first NUL code unit.
void WriteWideStr(TStream& stream, const std::u16string& text);
std::u16string ReadWideStr(TStream& stream);

// A memory block: its size as a signed 64-bit integer, then its bytes. The reader throws EReadError,
// leaving block untouched, for a negative size or one beyond the bytes left in stream.
void WriteMemStream(TStream& stream, TMemoryStream& block);
void ReadMemStream(TStream& stream, TMemoryStream& block);

// The file's modification time as a date-time (days since 1899-12-30), or -1 when it does not exist.
double GetFileDateTime(const std::string& fileName);

// ---- List files.

// The 32 bytes every list file starts with: 31 characters and a NUL.
inline constexpr char ListFileHeaderText[] = "Hello cracker, be easy, mail me";
inline constexpr int ListFileHeaderSize = 32;
static_assert(sizeof(ListFileHeaderText) == ListFileHeaderSize);

// Files above this size tell the load-started hook, so a progress display can appear.
inline constexpr int64_t LoadProgressThreshold = 102400;
// Long readers call the load-step hook once per this many records and stop when LoadCancelled is set.
inline constexpr int LoadStepInterval = 32;

// Load-progress hooks, empty by default. Started and finished get nullptr; step gets the stream being
// read, so the receiver can show its position against its size.
using LoadNotifyHook = void (*)(TStream* stream);
extern std::atomic<LoadNotifyHook> LoadStartedHook;
extern std::atomic<LoadNotifyHook> LoadFinishedHook;
extern std::atomic<LoadNotifyHook> LoadStepHook;
extern std::atomic<bool> LoadCancelled;
// Calls the hook when one is set.
void NotifyLoad(const std::atomic<LoadNotifyHook>& hook, TStream* stream);

// When on, SaveAs first copies the existing file to its backup name. Off; no setting turns it on.
extern std::atomic<bool> MakeBackups;
// Copies fileName to its backup name (show.lpc -> show.~pc), deleting an older backup first. Failures
// are ignored: a backup never stops a save.
void MakeBackupFile(const std::string& fileName);
// The backup name: the third-last character replaced by '~'; empty for names shorter than 3.
std::string BackupFileName(const std::string& fileName);
// The display name of a file: without folder, and without its last four characters when it has a dot.
std::string ListNameFromFileName(const std::string& fileName);

// ---- The list.

// Base of everything a TMyList holds; the list owns its items.
class TListItem {
public:
    virtual ~TListItem() = default;
};

using ListSignature = std::array<uint8_t, 8>;

// An ordered list that owns its items, with a name, a file name and a modified flag, saved and loaded
// through a byte stream. Subclasses give the signature and their own stream formats, and add typed
// access to their items.
class TMyList {
public:
    static constexpr uint16_t StreamVersion = 2;

    TMyList();
    virtual ~TMyList();
    TMyList(const TMyList&) = delete;
    TMyList& operator=(const TMyList&) = delete;

    // Full path of the file last saved or loaded.
    std::string FileName;
    // Display name; "Noname" until the list is saved or loaded.
    std::string Name = "Noname";
    bool Modified = false;
    // The file's modification time at load; -1 when it had none; 0 after Clear.
    double FileDate = 0.0;
    // When set, LoadFromFile does not compare the bytes read with the file size.
    bool SkipSizeCheck = false;

    // Frees all items; FileDate = 0, Modified = false.
    virtual void Clear();
    // The base part of every list stream: version 2, the signature, the name.
    virtual void SaveToStream(TStream& stream);
    // Reads the base part; flags are for the subclasses and ignored here.
    virtual void LoadFromStream(TStream& stream, int flags);
    virtual ListSignature GetSignature() const = 0;
    // Writes the list file under the name taken from fileName; on success fileName becomes FileName and
    // Modified is cleared, on failure the list is left as it was.
    virtual bool SaveAs(const std::string& fileName);
    // Reads a list file, telling the user what went wrong; true when the file was read whole.
    virtual bool LoadFromFile(const std::string& fileName);
    // True when the last stream read found damage that the list tells the user about itself: LoadFromFile
    // then leaves out its own message of a size that does not match, so that the user gets one message.
    virtual bool TellsItsOwnDamage() const { return false; }
    // Writes the header and the stream to a temporary file beside fileName and renames it over fileName,
    // so a failed save leaves the old file as it was. Name, FileName and Modified stay. A read-only file is
    // replaced only when the user agrees to clear its flag. On failure the user is told (the file and what
    // went wrong) and the result is false.
    virtual bool SaveToFile(const std::string& fileName);

    int Count() const { return static_cast<int>(m_items.size()); }
    TListItem* Item(int index) const;
    void Add(std::unique_ptr<TListItem> item);
    // index 0..Count; throws Exception otherwise (the item is freed).
    void Insert(int index, std::unique_ptr<TListItem> item);
    // Frees the item at index; an index outside 0..Count-1 is ignored.
    void Delete(int index);

    void WriteTo(TStream& stream) { SaveToStream(stream); }
    void ReadFrom(TStream& stream, int flags) { LoadFromStream(stream, flags); }

protected:
    // For subclasses whose items are all of one type.
    template <typename T> T* ItemAs(int index) const
    {
        TListItem* item = Item(index);
        assert(dynamic_cast<T*>(item) == item && "item of a different type");
        return static_cast<T*>(item);
    }
    // Frees every item, each taken out of its slot before it is destroyed.
    void FreeItems();

    std::vector<std::unique_ptr<TListItem>> m_items;
};

// ---- Clipboard.

// The clipboard formats of the program's lists, registered by RegisterClipboardFormats at start-up.
extern uint32_t CF_ZQSAbsList;
extern uint32_t CF_ZQSBoxList;
extern uint32_t CF_ZQSRollList;
extern uint32_t CF_ZQSWordList;
extern uint32_t CF_ZQSWriteOutList;
extern uint32_t CF_ZQSClockList;
extern uint32_t CF_ZQSRASTEX;
extern uint32_t CF_ZQSEffList;
extern uint32_t CF_ZQSEfSList;
extern uint32_t CF_ZQSEBLOCK;
extern uint32_t CF_ZQSTRLINE;
extern uint32_t CF_ZQSSCList;
extern uint32_t CF_ZQSFilterList;
extern uint32_t CF_ZQSTvList;
extern uint32_t CF_ZQSCSList;
extern uint32_t CF_WQSDmxSeqList;
extern uint32_t CF_ZQSKeyList;
extern uint32_t CF_ZQSKeyCharList;
extern uint32_t CF_ZQSAutoList;
extern uint32_t CF_ZQ_SubEffect;

// Registers the 20 formats by name with the clipboard in use; called once at start-up.
void RegisterClipboardFormats();

// Puts the list's stream (no file header) on the clipboard under format; false when the clipboard did
// not take it. A format never registered leaves the clipboard untouched. Exceptions from the list's
// stream writer pass on.
bool CopyListToClipboard(uint32_t format, TMyList& list);
// Reads the list from the clipboard block of format through ReadFrom (the list is not cleared first);
// false when the clipboard cannot be opened or holds no such block. Exceptions from the list's stream
// reader pass on, with the clipboard closed.
bool PasteListFromClipboard(uint32_t format, TMyList& list);

} // namespace core
