/*
 * Implements the owning list base class, the little-endian field helpers, backup naming,
 * load-progress hooks and clipboard transfer of lists. A list file is the 32-byte header followed
 * by SaveToStream's output: version word, 8-byte signature and name, with subclasses appending
 * their own data. LoadFromFile checks the header, reads through the virtual LoadFromStream and
 * compares the end position with the file size. Copy and paste move the same stream, without the
 * header, through a memory stream. The load hooks and LoadCancelled are shared program-wide
 * atomics, and the CF_ format numbers stay 0 until RegisterClipboardFormats has run.
 */
#include "core/MyListRT.h"

#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/Clipboard.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

namespace core {

// Atomic, so a hook can be set or cleared while a load in another thread reads it through
// NotifyLoad.
std::atomic<LoadNotifyHook> LoadStartedHook{nullptr};
std::atomic<LoadNotifyHook> LoadFinishedHook{nullptr};
std::atomic<LoadNotifyHook> LoadStepHook{nullptr};
std::atomic<bool> LoadCancelled{false};
std::atomic<bool> MakeBackups{false};

// 0 until RegisterClipboardFormats stores the number the clipboard assigned.
uint32_t CF_ZQSAbsList = 0;
uint32_t CF_ZQSBoxList = 0;
uint32_t CF_ZQSRollList = 0;
uint32_t CF_ZQSWordList = 0;
uint32_t CF_ZQSWriteOutList = 0;
uint32_t CF_ZQSClockList = 0;
uint32_t CF_ZQSRASTEX = 0;
uint32_t CF_ZQSEffList = 0;
uint32_t CF_ZQSEfSList = 0;
uint32_t CF_ZQSEBLOCK = 0;
uint32_t CF_ZQSTRLINE = 0;
uint32_t CF_ZQSSCList = 0;
uint32_t CF_ZQSFilterList = 0;
uint32_t CF_ZQSTvList = 0;
uint32_t CF_ZQSCSList = 0;
uint32_t CF_WQSDmxSeqList = 0;
uint32_t CF_ZQSKeyList = 0;
uint32_t CF_ZQSKeyCharList = 0;
uint32_t CF_ZQSAutoList = 0;
uint32_t CF_ZQ_SubEffect = 0;

namespace {

constexpr int64_t MaxAnsiLength = 0xFFFF;
// A byte limit on a 16-bit field, so 32767 code units (65534 bytes) is the most; 32768 units would
// need 65536 bytes and are refused.
constexpr int64_t MaxWideBytes = 0xFFFF;
// The length of ListSignature; both the writer and the version-2 reader move exactly this many
// bytes.
constexpr int SignatureSize = 8;

void ShowInfo(const std::string& text)
{
    WideMsgDlg(os::Utf8ToUtf16(text), os::mtInformation, os::mbOK);
}

void ShowError(const std::string& text)
{
    WideMsgDlg(os::Utf8ToUtf16(text), os::mtError, os::mbOK);
}

void ShowInvalidFormat(const std::string& fileName)
{
    ShowInfo("Invalid File format: \"" + fileName + "\"");
}

// The text up to the first NUL must equal the whole header text, so that NUL can only be at offset
// 31. With no NUL in the 32 bytes the header is refused.
bool HeaderMatches(const char (&bytes)[ListFileHeaderSize])
{
    // Compared as NUL-terminated text, as the header has always been checked.
    const char* end = static_cast<const char*>(std::memchr(bytes, 0, ListFileHeaderSize));
    if (!end)
        return false;
    return std::string_view(bytes, static_cast<size_t>(end - bytes)) == ListFileHeaderText;
}

} // namespace

// ---- Stream helpers -------------------------------------------------------------------------------------

void WriteWord(TStream& stream, uint16_t value)
{
    WriteLE<uint16_t>(stream, value);
}

uint16_t ReadWord(TStream& stream)
{
    return ReadLE<uint16_t>(stream);
}

void ReadWord(TStream& stream, uint16_t& value)
{
    value = ReadLE<uint16_t>(stream);
}

uint16_t CheckTag(TStream& stream, uint16_t expected)
{
    // A mismatch is reported but not thrown, so the stream has still advanced past the tag.
    const uint16_t tag = ReadWord(stream);
    if (tag != expected)
        ShowError("Wrong file format, tag code=" + std::to_string(tag) + ":" + std::to_string(expected));
    return tag;
}

void WriteAnsiStr(TStream& stream, const std::string& text)
{
    // Checked before anything is written, so a refused text leaves the stream unchanged.
    if (static_cast<int64_t>(text.size()) > MaxAnsiLength)
        throw EWriteError("Text too long for its 16-bit length field");
    WriteWord(stream, static_cast<uint16_t>(text.size()));
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

std::string ReadAnsiStr(TStream& stream)
{
    const int64_t length = ReadWord(stream);
    // Refused before reading, so a damaged length throws here instead of during the read.
    if (length > stream.Remaining())
        throw EReadError("Text length beyond the end of the stream");
    std::string text(static_cast<size_t>(length), '\0');
    stream.ReadBuffer(text.data(), length);
    // All length bytes have already been consumed, so the next field starts after them even when a
    // NUL cuts the text short.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

void WriteWideStr(TStream& stream, const std::u16string& text)
{
    const int64_t bytes = 2 * static_cast<int64_t>(text.size());
    if (bytes > MaxWideBytes)
        throw EWriteError("Text too long for its 16-bit length field");
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    // Low byte first, so the bytes are UTF-16LE whatever the host byte order.
    for (size_t i = 0; i < text.size(); ++i) {
        buffer[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        buffer[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    WriteWord(stream, static_cast<uint16_t>(bytes));
    stream.WriteBuffer(buffer.data(), bytes);
}

std::u16string ReadWideStr(TStream& stream)
{
    const int64_t bytes = ReadWord(stream);
    if (bytes > stream.Remaining())
        throw EReadError("Text length beyond the end of the stream");
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    stream.ReadBuffer(buffer.data(), bytes);
    std::u16string text;
    text.reserve(static_cast<size_t>(bytes / 2));
    // With bytes = 5, two units are decoded and the fifth byte, already read from the stream, is
    // dropped.
    for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
        const auto unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

void WriteMemStream(TStream& stream, TMemoryStream& block)
{
    const int64_t size = block.Size();
    // The size is written even when it is 0; only the body is left out.
    WriteLE<int64_t>(stream, size);
    if (size > 0)
        stream.WriteBuffer(block.Memory(), size);
}

void ReadMemStream(TStream& stream, TMemoryStream& block)
{
    const auto size = ReadLE<int64_t>(stream);
    // Checked before SetSize, so a refused block keeps its old size and contents.
    if (size < 0 || size > stream.Remaining())
        throw EReadError("Memory block size beyond the end of the stream");
    block.SetSize(size);
    if (size > 0)
        stream.ReadBuffer(block.Memory(), size);
}

double GetFileDateTime(const std::string& fileName)
{
    return os::FileAge(fileName);
}

// ---- Program-wide load support and backups --------------------------------------------------------------

void NotifyLoad(const std::atomic<LoadNotifyHook>& hook, TStream* stream)
{
    // Loaded once, so a hook cleared by another thread between test and call is never called as
    // null.
    if (LoadNotifyHook h = hook.load())
        h(stream);
}

std::string BackupFileName(const std::string& fileName)
{
    // For "show.lpc" the character at size - 3 is 'l', which gives "show.~pc"; a three-character
    // name such as "abc" gives "~bc".
    if (fileName.size() < 3)
        return {};
    std::string backup = fileName;
    backup[backup.size() - 3] = '~';
    return backup;
}

void MakeBackupFile(const std::string& fileName)
{
    const std::string backup = BackupFileName(fileName);
    // The backup name equals fileName when that character is already '~', as for a backup file
    // itself, so a file is never copied onto itself. No result is checked.
    if (backup.empty() || backup == fileName || !os::FileExists(fileName))
        return;
    if (os::FileExists(backup))
        os::DeleteFile(backup);
    os::CopyFile(fileName, backup);
}

std::string ListNameFromFileName(const std::string& fileName)
{
    std::string name = os::ExtractFileName(fileName);
    // A dot is taken to start a three-letter extension, as the program's own files have.
    if (name.find('.') != std::string::npos)
        name.resize(name.size() >= 4 ? name.size() - 4 : 0);
    return name;
}

// ---- TMyList --------------------------------------------------------------------------------------------

TMyList::TMyList()
{
    // Named explicitly: during the base constructor a subclass's Clear cannot run.
    TMyList::Clear();
}

TMyList::~TMyList()
{
    // FreeItems rather than the virtual Clear, since the subclass part is already gone here.
    FreeItems();
}

void TMyList::FreeItems()
{
    // The slot is emptied before the item is destroyed, so no slot holds an item while its
    // destructor runs.
    for (auto& slot : m_items) {
        std::unique_ptr<TListItem> item = std::move(slot);
        item.reset();
    }
    m_items.clear();
}

void TMyList::Clear()
{
    FreeItems();
    FileDate = 0.0;
    Modified = false;
}

TListItem* TMyList::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return m_items[static_cast<size_t>(index)].get();
}

// Marks the list, and so does every load that adds items; LoadFromFile clears the flag afterwards.
void TMyList::Add(std::unique_ptr<TListItem> item)
{
    m_items.push_back(std::move(item));
    Modified = true;
}

void TMyList::Insert(int index, std::unique_ptr<TListItem> item)
{
    // index == Count appends. On a throw, the item passed in is freed with its parameter.
    if (index < 0 || index > Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    m_items.insert(m_items.begin() + index, std::move(item));
    Modified = true;
}

void TMyList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // The item is destroyed only after erase, so it is already out of the list by then; unlike Add
    // and Insert, Modified is left as it was.
    std::unique_ptr<TListItem> item = std::move(m_items[static_cast<size_t>(index)]);
    m_items.erase(m_items.begin() + index);
}

void TMyList::SaveToStream(TStream& stream)
{
    // Subclasses call this first and append their own data, so these fields always lead a list
    // stream.
    WriteWord(stream, StreamVersion);
    const ListSignature signature = GetSignature();
    stream.WriteBuffer(signature.data(), SignatureSize);
    WriteAnsiStr(stream, Name);
}

void TMyList::LoadFromStream(TStream& stream, int /*flags*/)
{
    const uint16_t version = ReadWord(stream);
    // Version 1 streams have no signature. Any other version reads nothing more and leaves Name as
    // it was, with the stream just past the version word.
    if (version == 1) {
        Name = ReadAnsiStr(stream);
    } else if (version == 2) {
        // The signature is not compared: lists of one kind have been saved under older signatures.
        uint8_t signature[SignatureSize];
        stream.ReadBuffer(signature, SignatureSize);
        Name = ReadAnsiStr(stream);
    }
}

bool TMyList::SaveToFile(const std::string& fileName)
{
    // Asked first: a read-only file is replaced only when the user has agreed to clear its flag.
    if (!ConfirmRemoveReadOnlyFlag(fileName))
        return false;
    try {
        TSaveStream file(fileName);
        file.WriteBuffer(ListFileHeaderText, ListFileHeaderSize);
        SaveToStream(file);
        // Everything up to Commit can throw; each exception is logged as a warning, shown to the
        // user and turned into false.
        file.Commit();
    } catch (const std::exception& e) {
        WriteLog(std::string("List not saved: ") + e.what(), LogWarning);
        ShowError(e.what());
        return false;
    }
    return true;
}

bool TMyList::SaveAs(const std::string& fileName)
{
    // Copied before the name changes and the new write, so the backup holds the file's earlier
    // contents.
    if (MakeBackups)
        MakeBackupFile(fileName);
    // The file carries its new name, so Name changes before the write and goes back if the write fails.
    const std::string oldName = Name;
    Name = ListNameFromFileName(fileName);
    if (!SaveToFile(fileName)) {
        Name = oldName;
        return false;
    }
    Modified = false;
    FileName = fileName;
    return true;
}

bool TMyList::LoadFromFile(const std::string& fileName)
{
    // Cleared first, so a failed load leaves an empty list that still carries FileName and
    // FileDate.
    Clear();
    FileName = fileName;
    FileDate = GetFileDateTime(fileName);
    Modified = false;

    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, TFileStream::Mode::OpenRead);
    } catch (const EStreamError& e) {
        // Returns before any hook is called, so neither started nor finished is sent for a file
        // that does not open.
        ShowError(e.what());
        return false;
    }
    // Reset here so a cancel left over from an earlier load cannot stop this one.
    LoadCancelled = false;
    const int64_t fileSize = file->Size();
    // A file of 50000 bytes skips the started hook but still gets the finished call below, which
    // is always sent.
    if (fileSize > LoadProgressThreshold)
        NotifyLoad(LoadStartedHook, nullptr);

    bool whole = false;
    try {
        char header[ListFileHeaderSize];
        file->ReadBuffer(header, ListFileHeaderSize);
        if (!HeaderMatches(header)) {
            Clear();
            ShowInvalidFormat(fileName);
        } else {
            LoadFromStream(*file, 0);
            const int64_t position = file->Position();
            // For a file of 1000 bytes whose reader stops at 980, the user sees "980 readed,
            // total: 1000" and the result is false.
            whole = SkipSizeCheck || position == fileSize;
            if (!whole && !TellsItsOwnDamage())
                ShowInfo("Load object error: " + std::to_string(position) + " readed, total: " +
                         std::to_string(fileSize));
        }
    } catch (const std::exception&) {
        // Any exception, including a file shorter than the header, empties the list and tells the
        // user the format is invalid.
        whole = false;
        Clear();
        ShowInvalidFormat(fileName);
    }

    // Closed before the finished hook runs.
    file.reset();
    // Set from FileName on every path, so even a failed load shows the file's name.
    Name = ListNameFromFileName(FileName);
    // Reading adds the items through Add, which marks the list; a list just read from its file is not
    // modified.
    Modified = false;
    NotifyLoad(LoadFinishedHook, nullptr);
    return whole;
}

// ---- Clipboard ------------------------------------------------------------------------------------------

void RegisterClipboardFormats()
{
    struct Format {
        const char* name;
        uint32_t* variable;
    };
    static constexpr Format Formats[] = {
        {"ZQSAbsList", &CF_ZQSAbsList},       {"ZQSBoxList", &CF_ZQSBoxList},
        {"ZQSRollList", &CF_ZQSRollList},     {"ZQSWordList", &CF_ZQSWordList},
        {"ZQSWriteOutList", &CF_ZQSWriteOutList}, {"ZQSClockList", &CF_ZQSClockList},
        {"ZQSRASTEX", &CF_ZQSRASTEX},         {"ZQSEffList", &CF_ZQSEffList},
        {"ZQSEfSList", &CF_ZQSEfSList},       {"ZQSEBLOCK", &CF_ZQSEBLOCK},
        {"ZQSTRLINE", &CF_ZQSTRLINE},         {"ZQSSCList", &CF_ZQSSCList},
        {"ZQSFilterList", &CF_ZQSFilterList}, {"ZQSTvList", &CF_ZQSTvList},
        {"ZQSCSList", &CF_ZQSCSList},         {"WQSDmxSeqList", &CF_WQSDmxSeqList},
        {"ZQSKeyList", &CF_ZQSKeyList},       {"ZQSKeyCharList", &CF_ZQSKeyCharList},
        {"ZQSAutoList", &CF_ZQSAutoList},     {"ZQ_SubEffect", &CF_ZQ_SubEffect},
    };
    WriteLog("MyList - Register clipboard types", LogUnitStart);
    // Numbered for the whole process, so the clipboard installed later knows them as well.
    for (const Format& format : Formats)
        *format.variable = os::RegisterClipboardFormat(format.name);
    WriteLog("MyList - End of clipboard type registration", LogUnitStart);
}

bool CopyListToClipboard(uint32_t format, TMyList& list)
{
    // A format the clipboard cannot carry leaves the clipboard as it is rather than emptied.
    if (os::ClipboardFormatName(format).empty())
        return false;
    // The stream is written before the clipboard is opened, so a writer that throws leaves the
    // clipboard as it was.
    TMemoryStream stream;
    list.WriteTo(stream);
    std::vector<uint8_t> block;
    try {
        block.assign(stream.Memory(), stream.Memory() + stream.Size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    os::IClipboard& clipboard = os::Clipboard();
    if (!clipboard.Open())
        return false;
    // Emptied first, so afterwards the clipboard holds only this format.
    clipboard.Empty();
    const bool taken = clipboard.SetData(format, block);
    clipboard.Close();
    return taken;
}

bool PasteListFromClipboard(uint32_t format, TMyList& list)
{
    os::IClipboard& clipboard = os::Clipboard();
    if (!clipboard.Open())
        return false;
    // Closes the clipboard on every return below and when ReadFrom throws.
    struct CloseOnExit {
        os::IClipboard& clipboard;
        ~CloseOnExit() { clipboard.Close(); }
    } closeOnExit{clipboard};

    if (!clipboard.HasFormat(format))
        return false;
    std::optional<std::vector<uint8_t>> block = clipboard.GetData(format);
    if (!block)
        return false;
    TMemoryStream stream;
    stream.WriteBuffer(block->data(), static_cast<int64_t>(block->size()));
    // Rewound because WriteBuffer left the position at the end, where the reader would find
    // nothing.
    stream.SetPosition(0);
    list.ReadFrom(stream, 0);
    return true;
}

} // namespace core
