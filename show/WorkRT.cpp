#include "show/WorkRT.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/Exceptions.h"
#include "core/LogRT.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "core/ZoneRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"
#include "show/CuePropsRT.h"
#include "show/OutputPrepRT.h"
#include "show/ScannerConfigRT.h"
#include "show/ShowUi.h"
#include "show/SysAreaRT.h"
#include "show/WorkspaceKeys.h"

namespace show {

namespace {

// ---- The workspace file.
constexpr std::array<uint16_t, 4> Magic{0xACF1, 0x1235, 0x8031, 0xACBB};
constexpr std::array<uint16_t, 4> OldMagic{0xACF0, 0x1234, 0x8030, 0xCABA};
constexpr uint16_t FileVersion = 3;
constexpr uint16_t FirstNewerVersion = 4;
// Older-format files carry the check bytes from this version on.
constexpr uint16_t FirstCheckedOldVersion = 3;
// Files of version 1 knew no auto-start byte; what stands there is cleared.
constexpr uint16_t VersionWithoutAutoStart = 1;
// Programs before this build wrote cues whose rate setting means an absolute rate.
constexpr uint16_t FirstBuildWithRateModes = 600;
// The check bytes: two random 32-bit numbers, then a random word v and v XOR CheckXor.
constexpr uint32_t CheckRandomMax = 0x0FFFFFFE;
constexpr uint16_t CheckWordMax = 0xFFFE;
constexpr uint16_t CheckXor = 4;
constexpr uint16_t CueBlockWord = 1;
constexpr uint16_t EndWord = 0;
constexpr uint8_t KeyByteMax = 254;

// The table of compression levels the file format offers; cue blocks use entry 1.
constexpr std::array<int, 4> CompressionLevels{0, 1, -1, 9};
constexpr int CueCompressionLevel = CompressionLevels[1];

// Sizes taken from a file are held to these before anything is allocated or inflated: no cue the program
// makes comes near them, and deflate never shrinks data by more than about 1032 to 1.
constexpr int64_t MaxCueBlockBytes = int64_t{1} << 30;
constexpr int64_t MaxCueListBytes = int64_t{1} << 30;
constexpr int64_t MaxInflateRatio = 1032;
constexpr int64_t InflateSlack = 1024;
constexpr size_t InitialInflateBytes = 1 << 20;

constexpr uint16_t ScanModeAbsolute = core::TFrameParams::ScanByPPS;
constexpr uint32_t ThumbnailEmptyColour = 255; // red

constexpr char16_t InvalidFormatText[] =
    u"Invalid workspace format. Workspace file can not be loaded.\r\n\r\nPlease inform Velkaron about this problem.";

class EZDecompressionError : public core::Exception {
public:
    using core::Exception::Exception;
};

class EZCompressionError : public core::Exception {
public:
    using core::Exception::Exception;
};

// The class name shown with a failed cue block.
std::string ExceptionClassName(const std::exception& e) {
    if (dynamic_cast<const EZDecompressionError*>(&e))
        return "EZDecompressionError";
    if (dynamic_cast<const core::EReadError*>(&e))
        return "EReadError";
    if (dynamic_cast<const core::EStreamError*>(&e))
        return "EStreamError";
    if (dynamic_cast<const core::EInvalidFormat*>(&e))
        return "EInvalidFormat";
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "EOutOfMemory";
    return "Exception";
}

std::u16string Text(const std::string& utf8) {
    return os::Utf8ToUtf16(utf8);
}

std::u16string ReplaceFirst(std::u16string text, const std::u16string& value) {
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos)
        text.replace(at, 2, value);
    return text;
}

void ShowInvalidFormat(const std::u16string& more = {}) {
    core::WideMsgDlg(InvalidFormatText + more, os::mtError, os::mbOK);
}

// What a message about a file read only in part adds: how many cues came from it.
std::u16string CuesReadText(int cues) {
    std::string text = "\r\n\r\n";
    if (cues == 0)
        text += "No cue could be read from the file.";
    else if (cues == 1)
        text += "1 cue was read; the rest of the file could not be read.";
    else
        text += std::to_string(cues) + " cues were read; the rest of the file could not be read.";
    return Text(text);
}

bool SameDate(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A stream that appends to a byte vector, which keeps its memory from cue to cue.
class TVectorWriteStream final : public core::TStream {
public:
    explicit TVectorWriteStream(std::vector<uint8_t>& bytes) : m_bytes(bytes) { m_bytes.clear(); }
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0)
            return 0;
        const auto* from = static_cast<const uint8_t*>(buffer);
        const size_t overwrite = std::min(m_bytes.size() - m_position, static_cast<size_t>(count));
        std::copy_n(from, overwrite, m_bytes.begin() + static_cast<std::ptrdiff_t>(m_position));
        m_bytes.insert(m_bytes.end(), from + overwrite, from + count);
        m_position += static_cast<size_t>(count);
        return count;
    }
    int64_t Seek(int64_t offset, core::SeekOrigin origin) override {
        const int64_t base = origin == core::SeekOrigin::Begin     ? 0
                             : origin == core::SeekOrigin::Current ? static_cast<int64_t>(m_position)
                                                                   : static_cast<int64_t>(m_bytes.size());
        m_position = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(m_bytes.size())));
        return static_cast<int64_t>(m_position);
    }
    int64_t Size() override { return static_cast<int64_t>(m_bytes.size()); }
    void SetSize(int64_t size) override {
        m_bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
        m_position = std::min(m_position, m_bytes.size());
    }

private:
    std::vector<uint8_t>& m_bytes;
    size_t m_position = 0;
};

// One deflate state for all cues of a save.
class TDeflater {
public:
    TDeflater() {
        if (deflateInit(&m_zs, CueCompressionLevel) != Z_OK)
            throw EZCompressionError("zlib could not start deflating");
    }
    ~TDeflater() { deflateEnd(&m_zs); }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // Deflates the bytes into out (grown as needed, never shrunk); returns the size of the result.
    size_t Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
        deflateReset(&m_zs);
        const size_t bound = deflateBound(&m_zs, static_cast<uLong>(size));
        if (out.size() < bound)
            out.resize(bound);
        m_zs.next_in = const_cast<Bytef*>(data);
        m_zs.avail_in = static_cast<uInt>(size);
        m_zs.next_out = out.data();
        m_zs.avail_out = static_cast<uInt>(bound);
        const int ret = deflate(&m_zs, Z_FINISH);
        if (ret != Z_STREAM_END)
            throw EZCompressionError("zlib error " + std::to_string(ret) + " while deflating");
        return bound - m_zs.avail_out;
    }

private:
    z_stream m_zs{};
};

// One inflate state for all cues of a load.
class TInflater {
public:
    TInflater() {
        if (inflateInit(&m_zs) != Z_OK)
            throw EZDecompressionError("zlib could not start inflating");
    }
    ~TInflater() { inflateEnd(&m_zs); }
    TInflater(const TInflater&) = delete;
    TInflater& operator=(const TInflater&) = delete;

    z_stream& State() { return m_zs; }

private:
    z_stream m_zs{};
};

// A cue block read while it inflates. The frame reader pulls bytes, and the block is inflated only as far
// as the reader has come plus a look-ahead larger than any single record the reader asks about, so a block
// that inflates to far more than its frames use is refused at the first byte past them instead of after
// inflating all of it. Size() is what has been inflated so far: exact once the block has ended, and
// otherwise at least the look-ahead past the position, which is all the reader's checks ask.
class TInflateStream final : public core::TStream {
public:
    static constexpr size_t LookAhead = 1 << 20;

    // Inflates exactly one zlib stream of size bytes; never more than limit bytes come out.
    TInflateStream(TInflater& inflater, const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out)
        : m_zs(inflater.State()), m_limit(limit), m_out(out) {
        inflateReset(&m_zs);
        m_zs.next_in = const_cast<Bytef*>(data);
        m_zs.avail_in = static_cast<uInt>(size);
    }

    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0)
            return 0;
        Fill(m_position + static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(m_limit))));
        const size_t n = std::min(m_produced - m_position, static_cast<size_t>(count));
        std::memcpy(buffer, m_out.data() + m_position, n);
        m_position += n;
        return static_cast<int64_t>(n);
    }
    int64_t Write(const void*, int64_t) override { throw core::EWriteError("The stream is read-only"); }
    int64_t Seek(int64_t offset, core::SeekOrigin origin) override {
        if (origin == core::SeekOrigin::Current && offset == 0)
            return static_cast<int64_t>(m_position);
        const int64_t base = origin == core::SeekOrigin::Begin     ? 0
                             : origin == core::SeekOrigin::Current ? static_cast<int64_t>(m_position)
                                                                   : Size();
        const int64_t target = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(m_limit));
        Fill(static_cast<size_t>(target));
        m_position = std::min(static_cast<size_t>(target), m_produced);
        return static_cast<int64_t>(m_position);
    }
    int64_t Size() override {
        Fill(m_position + LookAhead);
        return static_cast<int64_t>(m_produced);
    }
    void SetSize(int64_t) override { throw core::EWriteError("The stream is read-only"); }

    // After the reader: throws the inflation's own error if it met one, and EInvalidFormat when the block
    // holds more than the reader took.
    void CheckWhole() {
        Fill(m_position + 1);
        ThrowFailure();
        if (m_produced != m_position)
            throw core::EInvalidFormat("The cue's frames end after " + std::to_string(m_position) +
                                       " bytes of its longer block");
    }
    // The inflation's own error, if it met one: a reader stopped by the missing bytes reports less.
    void ThrowFailure() const {
        if (!m_failure.empty())
            throw EZDecompressionError(m_failure);
    }

private:
    // Inflates until want bytes are out, the stream ends, or it fails (remembered, and no more is tried).
    void Fill(size_t want) {
        want = std::min(want, m_limit + 1);
        while (m_produced < want && !m_ended && m_failure.empty()) {
            if (m_produced == m_out.size()) {
                if (m_out.size() >= m_limit) {
                    m_failure = "Cue data larger than " + std::to_string(m_limit) + " bytes";
                    return;
                }
                m_out.resize(std::min(m_limit, std::max(m_out.size() * 2, InitialInflateBytes)));
            }
            const size_t room = std::min<size_t>(m_out.size() - m_produced, UINT_MAX);
            m_zs.next_out = m_out.data() + m_produced;
            m_zs.avail_out = static_cast<uInt>(room);
            const int ret = inflate(&m_zs, Z_NO_FLUSH);
            m_produced += room - m_zs.avail_out;
            if (ret == Z_STREAM_END) {
                m_ended = true;
                if (m_zs.avail_in != 0)
                    m_failure = "Bytes follow the compressed cue data";
            } else if (ret == Z_BUF_ERROR && m_zs.avail_out != 0) {
                m_failure = "Cue data ends inside its compressed stream";
            } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
                m_failure = m_zs.msg ? m_zs.msg : "zlib error " + std::to_string(ret);
            }
        }
    }

    z_stream& m_zs;
    size_t m_limit;
    std::vector<uint8_t>& m_out;
    size_t m_produced = 0;
    size_t m_position = 0;
    bool m_ended = false;
    std::string m_failure;
};

} // namespace

// ---- Free routines ----------------------------------------------------------------------------------------------

std::u16string CueNumberToText(int n) {
    return Text("Page " + std::to_string(CuePageOf(n)) + ", Cue " + std::to_string(CueCellOf(n)));
}

bool EnsureDataFolders() {
    bool all = true;
    for (const char* folder : DataFolders) {
        const std::string path = core::GetProgramDir() + folder;
        if (!os::DirectoryExists(path) && !os::ForceDirectories(path)) {
            core::WriteLog("Can not create the folder " + path, core::LogWarning);
            all = false;
        }
    }
    return all;
}

void ScrambleBytes(uint8_t* data, size_t size, const TScrambleKey& key) {
    std::array<uint8_t, ScrambleTableSize> table;
    for (size_t i = 0; i < ScrambleTableSize; ++i)
        table[i] = WorkspaceScrambleTable[i] ^ key[i % ScrambleKeySize];
    size_t k = 0;
    for (; k + ScrambleTableSize <= size; k += ScrambleTableSize) {
        for (size_t i = 0; i < ScrambleTableSize; ++i)
            data[k + i] ^= table[i];
    }
    for (size_t i = 0; k + i < size; ++i)
        data[k + i] ^= table[i];
}

void ScrambleStream(core::TMemoryStream& stream, const TScrambleKey& key) {
    ScrambleBytes(stream.Memory(), static_cast<size_t>(stream.Size()), key);
}

// ---- Slots ------------------------------------------------------------------------------------------------------

TWorkspace::TWorkspace() : m_random(std::random_device{}()) {}

TWorkspace::~TWorkspace() = default;

bool TWorkspace::CheckIndex(int n, const char* routine) const {
    if (IsCueNumber(n))
        return true;
    core::WriteLog(std::string("Incorrect index in TWorkspace.") + routine + "(" + std::to_string(n) + ")",
                   core::LogException);
    return false;
}

core::TBoxList* TWorkspace::GetItem(int n) const {
    if (!CheckIndex(n, "GetItem"))
        return nullptr;
    return Slot(n).get();
}

void TWorkspace::SetItem(int n, std::unique_ptr<core::TBoxList> list) {
    if (!CheckIndex(n, "SetItem"))
        return;
    if (list && list.get() == Slot(n).get()) {
        // Already stored: the slot keeps its one owner.
        (void)list.release();
        return;
    }
    Slot(n) = std::move(list);
    SetModified(true);
}

bool TWorkspace::IsEmpty(int n) const {
    return !IsCueNumber(n) || !Slot(n);
}

bool TWorkspace::IsFull() const {
    return std::all_of(m_items.begin(), m_items.end(), [](const auto& item) { return item != nullptr; });
}

int TWorkspace::FirstFreeCue() const {
    for (int n = 1; n <= CueCount; ++n) {
        if (!Slot(n))
            return n;
    }
    return CueCount;
}

void TWorkspace::ClearCue(int n) {
    if (!CheckIndex(n, "ClearCue") || !Slot(n))
        return;
    Slot(n).reset();
    SetModified(true);
}

void TWorkspace::Clear() {
    SetModified(false);
    SetFileName({});
    for (auto& item : m_items)
        item.reset();
}

void TWorkspace::AssignCue(int n, const core::TBoxList* list) {
    if (!list || !CheckIndex(n, "AssignCue"))
        return;
    Slot(n).reset();
    // Cloning only reads the source; the frame list just does not promise so.
    auto copy = const_cast<core::TBoxList*>(list)->CloneList();
    copy->CueHeader = list->CueHeader;
    Slot(n) = std::move(copy);
    SetModified(true);
}

void TWorkspace::CopyCue(int from, int to) {
    if (!CheckIndex(from, "CopyCue") || !CheckIndex(to, "CopyCue") || from == to)
        return;
    SetModified(true);
    Slot(to).reset();
    if (const core::TBoxList* source = Slot(from).get()) {
        auto copy = const_cast<core::TBoxList*>(source)->CloneList();
        copy->CueHeader = source->CueHeader;
        Slot(to) = std::move(copy);
        Slot(to)->Rewind();
    }
}

void TWorkspace::MoveCue(int from, int to) {
    // Moving a cue onto itself would free it.
    if (!CheckIndex(from, "MoveCue") || !CheckIndex(to, "MoveCue") || from == to)
        return;
    SetModified(true);
    Slot(to) = std::move(Slot(from));
    if (Slot(to))
        Slot(to)->Rewind();
}

void TWorkspace::ClearLink(int n) {
    if (!IsCueNumber(n) || !Slot(n))
        return;
    TCueProps props(*Slot(n));
    if (props.Link() == 0)
        return;
    props.SetLink(0);
    props.SetChanged(true);
    SetModified(true);
}

void TWorkspace::ClearAllLinks() {
    for (int n = 1; n <= CueCount; ++n)
        ClearLink(n);
}

void TWorkspace::SettleAutoStart(int n, AutoStartClaim claim) {
    if (!IsCueNumber(n) || !Slot(n) || !TCuePropsView(*Slot(n)).AutoStart())
        return;
    // A record is written while its cue may play: under the lock output reads the records with.
    std::lock_guard guard(CueRecordsLock());
    for (int other = 1; other <= CueCount; ++other) {
        if (other == n || !Slot(other) || !TCuePropsView(*Slot(other)).AutoStart())
            continue;
        const int loser = claim == AutoStartClaim::Take ? other : n;
        TCueProps(*Slot(loser)).SetAutoStart(false);
        core::WriteLog("Cue " + std::to_string(loser) + " does not start by itself: cue " +
                           std::to_string(loser == n ? other : n) + " does",
                       core::LogInfo);
        if (claim == AutoStartClaim::Yield)
            return;
    }
}

void TWorkspace::SetModified(bool modified) {
    m_modified = modified;
    if (OnModifiedChange)
        OnModifiedChange(this);
}

void TWorkspace::SetFileName(const std::string& name) {
    m_fileName = name;
    if (OnFileNameChange)
        OnFileNameChange(this);
}

// ---- Cues -------------------------------------------------------------------------------------------------------

uint8_t TWorkspace::GetCueState(int n) const {
    if (IsEmpty(n))
        return 0;
    const core::TBoxList& cue = *Slot(n);
    uint8_t state = CueStatePresent;
    if (!TCuePropsView(cue).NoRandomTrigger())
        state |= CueStateRandom;
    if (m_scanner && m_scanner->Zone(cue.GetProjZone()).AllowManipulationsFlag != 0)
        state |= CueStateManipulate;
    return state;
}

bool TWorkspace::LoadCueFromFile(int n, const std::string& fileName) {
    if (!CheckIndex(n, "LoadCueFromFile"))
        return false;
    // The file goes into a list of its own, so that a file that cannot be loaded leaves the cue as it was.
    auto list = std::make_unique<core::TBoxList>();
    try {
        // A file read in part (cut short, damaged) says so itself, once, and keeps what could be read.
        list->LoadFromFile(fileName);
    } catch (const std::exception& e) {
        core::WriteLog("EXCEPTION, TWorkspace.LoadCueFromFile(" + fileName + "): " + e.what(), core::LogException);
        list = std::make_unique<core::TBoxList>();
        list->AddFrame(std::make_unique<core::TBoxEx>());
    }
    if (core::TellWhenFileGaveNothing(*list, fileName, nullptr))
        return false;
    // The board cannot render abstracts: each frame keeps the picture it was stored with.
    bool hadAbstract = false;
    for (int i = 0; i < list->Count(); ++i) {
        core::TBoxEx* frame = list->GetFrame(i);
        if (frame->Abstract()) {
            frame->SetAbstract(nullptr);
            hadAbstract = true;
        }
    }
    if (hadAbstract)
        core::WideMessageBox(
            nullptr,
            ReplaceFirst(u"An KR-style abstract was detected within the last file that you loaded. The QV3 can not "
                         u"render KR-style abstracts the way that the TZ4000 can.\r\nBecause of this, the KR-style "
                         u"abstract will be displayed as a single, non-moving frame.\r\n\r\nIn the future, you "
                         u"should use Brevane to export this abstract as a series of frames, and then import the "
                         u"resulting animation into %s",
                         ProgramDisplayName),
            u"Abstract Frame Detected", os::MB_OK | os::MB_ICONINFORMATION);
    Slot(n) = std::move(list);
    SetModified(true);
    return true;
}

void TWorkspace::DrawThumbnail(core::TBitmap24& bitmap, int n, const core::TGeoCorrection* correction,
                               int frameIndex) const {
    const core::TBoxList* cue = IsCueNumber(n) ? Slot(n).get() : nullptr;
    if (!cue || cue->Count() == 0) {
        bitmap.Fill(ThumbnailEmptyColour);
        return;
    }
    if (frameIndex < 0 || frameIndex >= cue->Count())
        return;
    const core::TBoxEx* box = cue->GetFrame(frameIndex);
    const core::TRect rect{0, 0, bitmap.Width(), bitmap.Height()};
    if (!correction) {
        box->DrawOnBitmap(bitmap, rect);
        return;
    }
    auto frame = std::make_unique<core::TCadr>();
    box->ExtractCadr(frame.get());
    core::ApplyGeoCorrection(*frame, *correction, 1, core::MaxCadrPoints);
    frame->DrawInRect(bitmap, rect, 0, false);
}

// ---- The card ---------------------------------------------------------------------------------------------------

bool TWorkspace::NeedToDelete(int n) const {
    if (!IsCueNumber(n)) {
        core::WriteLog("Incorrect cue index: NeedToDelete(" + std::to_string(n) + ")", core::LogException);
        return false;
    }
    if (!m_systemArea || !m_systemArea->HoldsCue(n))
        return false;
    if (!Slot(n))
        return true;
    const TCuePropsView props(*Slot(n));
    return props.UID() != m_systemArea->CueUID(n) || !SameDate(props.Date(), m_systemArea->CueDate(n));
}

bool TWorkspace::NeedToUpload(int n) const {
    if (!IsCueNumber(n)) {
        core::WriteLog("Incorrect cue index: NeedToUpload(" + std::to_string(n) + ")", core::LogException);
        return false;
    }
    if (!Slot(n))
        return false;
    const uint16_t cardUid = m_systemArea ? m_systemArea->CueUID(n) : TSystemArea::UidNotOnCard;
    const double cardDate = m_systemArea ? m_systemArea->CueDate(n) : 0.0;
    const TCuePropsView props(*Slot(n));
    return props.UID() != cardUid || !SameDate(props.Date(), cardDate);
}

bool TWorkspace::IsCueDirty(int n) const {
    if (!IsCueNumber(n) || !Slot(n))
        return false;
    const TCuePropsView props(*Slot(n));
    if (props.Changed())
        return true;
    const int link = props.Link();
    if (link == 0)
        return false;
    return NeedToDelete(link) || NeedToUpload(link) || IsEmpty(link);
}

// ---- Saving -----------------------------------------------------------------------------------------------------

// What a save reuses from cue to cue.
struct TWorkspace::SaveBuffers {
    TDeflater deflater;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
};

void TWorkspace::WriteCue(core::TStream& file, int n, core::TBoxList& list, SaveBuffers& buffers) {
    TVectorWriteStream rawStream(buffers.raw);
    list.WriteToMemStream(rawStream);
    const auto rawSize = static_cast<int64_t>(buffers.raw.size());
    // The loader refuses larger cues, so a file is never written that cannot be read back.
    if (rawSize > MaxCueListBytes)
        throw core::EWriteError(os::Utf16ToUtf8(CueNumberToText(n)) + " is too large to be saved");
    const size_t packedSize = buffers.deflater.Pack(buffers.raw.data(), buffers.raw.size(), buffers.packed);

    TScrambleKey key;
    std::uniform_int_distribution<int> keyByte(0, KeyByteMax);
    for (uint8_t& b : key)
        b = static_cast<uint8_t>(keyByte(m_random));
    ScrambleBytes(buffers.packed.data(), packedSize, key);

    core::WriteWord(file, CueBlockWord);
    core::WriteWord(file, static_cast<uint16_t>(n));
    core::WriteLE<int64_t>(file, static_cast<int64_t>(packedSize));
    file.WriteBuffer(buffers.packed.data(), static_cast<int64_t>(packedSize));
    file.WriteBuffer(key.data(), ScrambleKeySize);
    file.WriteBuffer(list.CueHeader.data(), core::TBoxList::CueHeaderSize);

    m_totalUncompressed += rawSize;
    m_totalCompressed += static_cast<int64_t>(packedSize);
}

bool TWorkspace::SaveWorkSpace(const std::string& name) {
    if (!core::ConfirmRemoveReadOnlyFlag(name))
        return false;
    m_totalUncompressed = 0;
    m_totalCompressed = 0;
    try {
        {
            core::TSaveStream file(name);
            for (uint16_t word : Magic)
                core::WriteWord(file, word);
            core::WriteWord(file, FileVersion);
            uint16_t version[4];
            core::GetVersionNumbers(version[0], version[1], version[2], version[3]);
            for (uint16_t number : version)
                core::WriteWord(file, number);
            std::uniform_int_distribution<uint32_t> checkRandom(0, CheckRandomMax);
            std::uniform_int_distribution<uint32_t> checkWord(0, CheckWordMax);
            core::WriteLE<uint32_t>(file, checkRandom(m_random));
            core::WriteLE<uint32_t>(file, checkRandom(m_random));
            const auto v = static_cast<uint16_t>(checkWord(m_random));
            core::WriteWord(file, v);
            core::WriteWord(file, static_cast<uint16_t>(v ^ CheckXor));

            const int used = static_cast<int>(
                std::count_if(m_items.begin(), m_items.end(), [](const auto& item) { return item != nullptr; }));
            int done = 0;
            SaveBuffers buffers;
            for (int n = 1; n <= CueCount; ++n) {
                if (!Slot(n))
                    continue;
                os::UiServices().SetMsgProgress(ReplaceFirst(u"Saving %s", CueNumberToText(n)),
                                        static_cast<float>(done) / static_cast<float>(used));
                WriteCue(file, n, *Slot(n), buffers);
                ++done;
                os::UiServices().ProcessMessages();
            }
            core::WriteWord(file, EndWord);
            file.Commit();
        }
    } catch (const std::exception& e) {
        m_totalUncompressed = 0;
        m_totalCompressed = 0;
        core::WriteLog("EXCEPTION, TWorkspace.SaveWorkSpace(" + name + "): " + e.what(), core::LogWarning);
        os::UiServices().CloseMsgForm();
        core::WideMessageBox(
            nullptr,
            ReplaceFirst(u"Unexpected error appearing during saving the Workspace.\r\n\r\nReason: %s", Text(e.what())),
            u"Workspace can not be saved", os::MB_OK | os::MB_ICONWARNING);
        return false;
    }
    SetFileName(name);
    SetModified(false);
    return true;
}

// ---- Loading ----------------------------------------------------------------------------------------------------

struct TWorkspace::FileHeader {
    FileFormat format = FileFormat::Unknown;
    uint16_t version = 0;
    std::array<uint16_t, 4> writer{}; // major, minor, release, build
    bool checked = false;             // the check words are present
    uint16_t checkA = 0;
    uint16_t checkB = 0;
};

int TWorkspace::LoadWorkSpace(const std::string& name) {
    return Load(name, false);
}

int TWorkspace::LoadOldWorkSpace(const std::string& name) {
    return Load(name, true);
}

int TWorkspace::Load(const std::string& name, bool oldOnly) {
    core::WriteLog("TWorkspace.LoadWorkSpace(" + name + ")", core::LogEnter);
    auto done = [](int result) {
        core::WriteLog("TWorkspace.LoadWorkSpace", core::LogLeave);
        return result;
    };
    std::unique_ptr<core::TFileStream> file;
    try {
        file = std::make_unique<core::TFileStream>(name, core::TFileStream::Mode::OpenRead);
    } catch (const std::exception& e) {
        core::WriteLog(std::string("Workspace file can not be opened: ") + e.what(), core::LogWarning);
        core::WideMsgDlg(Text(e.what()), os::mtError, os::mbOK);
        return done(WorkspaceLoaded);
    }

    // Everything up to the first cue is read before the workspace changes.
    FileHeader header;
    try {
        std::array<uint16_t, 4> magic;
        for (uint16_t& word : magic)
            word = core::ReadWord(*file);
        if (magic == Magic && !oldOnly)
            header.format = FileFormat::Current;
        else if (magic == OldMagic)
            header.format = FileFormat::Old;
        if (header.format != FileFormat::Unknown) {
            header.version = core::ReadWord(*file);
            for (uint16_t& number : header.writer)
                number = core::ReadWord(*file);
            header.checked = header.format == FileFormat::Current || header.version >= FirstCheckedOldVersion;
            if (header.checked) {
                core::ReadLE<uint32_t>(*file);
                core::ReadLE<uint32_t>(*file);
                header.checkA = core::ReadWord(*file);
                header.checkB = core::ReadWord(*file);
            }
        }
    } catch (const core::EStreamError&) {
        header.format = FileFormat::Unknown;
    }
    if (header.format == FileFormat::Unknown) {
        core::WriteLog("Invalid workspace format: " + name, core::LogWarning);
        ShowInvalidFormat();
        return done(WorkspaceLoaded);
    }
    if (header.checked && (header.checkA ^ header.checkB) != CheckXor)
        return done(WorkspaceForeign);
    if (header.version >= FirstNewerVersion)
        return done(WorkspaceNewer);

    Clear();
    SetFileName(name);
    ReadBlocks(*file, header);
    return done(WorkspaceLoaded);
}

// What a load reuses from cue to cue.
struct TWorkspace::LoadBuffers {
    TInflater inflater;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> raw;
};

void TWorkspace::ReadBlocks(core::TStream& file, const FileHeader& header) {
    const int64_t fileSize = file.Size();
    LoadBuffers buffers;
    // A file read in part: the message says how many cues came from it, and the workspace, which now holds
    // less than its file, counts as changed, so that the title shows it and closing asks.
    auto cuesRead = [this] {
        return static_cast<int>(
            std::count_if(m_items.begin(), m_items.end(), [](const auto& cue) { return cue != nullptr; }));
    };
    for (;;) {
        int n = 0;
        try {
            const uint16_t word = core::ReadWord(file);
            if (word == EndWord)
                return;
            n = core::ReadWord(file);
            if (word != CueBlockWord || !IsCueNumber(n)) {
                ShowInvalidFormat(CuesReadText(cuesRead()));
                core::WriteLog("Invalid Cue Index: " + std::to_string(n), core::LogException);
                SetModified(true);
                return;
            }
            auto list = std::make_unique<core::TBoxList>();
            ReadCue(file, *list, buffers);
            TCueProps props(*list);
            if (header.version == VersionWithoutAutoStart)
                props.SetAutoStart(false);
            if (header.writer[3] < FirstBuildWithRateModes)
                list->ListHeader().SetScanMode(ScanModeAbsolute);
            Slot(n) = std::move(list);
            // Of a file's cues that start by themselves (more than one: written before every command kept
            // the rule) the first keeps the mark; the file lists its cues in order, so that is the one the
            // card's header would name.
            SettleAutoStart(n, AutoStartClaim::Yield);
        } catch (const std::exception& e) {
            if (IsCueNumber(n))
                Slot(n).reset();
            core::WideMessageBox(
                nullptr,
                Text("Workspace file can not be loaded completelly.\r\n\r\nInformation about error --- " +
                     ExceptionClassName(e) + " : " + e.what() + " \r\n\r\nOperation terminated.") +
                    CuesReadText(cuesRead()),
                u"Workspace loading error", os::MB_OK | os::MB_ICONERROR);
            core::WriteLog("ERROR LOADING CUE #" + std::to_string(n) + ", Exception: " + e.what(), core::LogException);
            SetModified(true);
            return;
        }
        os::UiServices().SetMsgProgress(
            std::u16string(), fileSize > 0 ? static_cast<float>(file.Position()) / static_cast<float>(fileSize) : 1.0f);
    }
}

void TWorkspace::ReadCue(core::TStream& file, core::TBoxList& list, LoadBuffers& buffers) {
    const auto size = core::ReadLE<int64_t>(file);
    if (size < 0 || size > file.Remaining() || size > MaxCueBlockBytes)
        throw core::EReadError("Cue block size " + std::to_string(size) + " does not fit the file");
    if (buffers.packed.size() < static_cast<size_t>(size))
        buffers.packed.resize(static_cast<size_t>(size));
    file.ReadBuffer(buffers.packed.data(), size);
    TScrambleKey key;
    file.ReadBuffer(key.data(), ScrambleKeySize);
    core::TBoxList::TCueHeader props;
    file.ReadBuffer(props.data(), core::TBoxList::CueHeaderSize);

    ScrambleBytes(buffers.packed.data(), static_cast<size_t>(size), key);
    const size_t limit = static_cast<size_t>(std::min(MaxCueListBytes, size * MaxInflateRatio + InflateSlack));
    TInflateStream data(buffers.inflater, buffers.packed.data(), static_cast<size_t>(size), limit, buffers.raw);
    try {
        list.ReadFromStreamFast(data);
    } catch (const std::exception&) {
        data.ThrowFailure();
        throw;
    }
    data.CheckWhole();
    list.CueHeader = props;
}

} // namespace show
