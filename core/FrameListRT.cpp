#include "core/FrameListRT.h"

#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FileTypes.h"
#include "core/ImportRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "core/SystemRT.h"
#include "platform/os/MessageService.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <exception>

namespace core {

std::atomic<bool> IldaUses256Palette{false};
std::atomic<FrameImportHook> WmfImportHook{&RefuseFrameImport};
std::atomic<FrameImportHook> EmfImportHook{&RefuseFrameImport};

namespace {

constexpr uint16_t PresenceAbsent = 0;
constexpr uint16_t PresencePresent = 1;
constexpr int LegacySkippedBytes = 32;
// Frame lists of the second stream version moved a cue flag from byte 58 of the cue header to byte 68.
constexpr size_t CueOldFlagByte = 58;
constexpr size_t CueNewFlagByte = 68;
// An abstract is rendered with four blanked points at each end, in this many points.
constexpr int AbstractFirstBlank = 4;
constexpr int AbstractLastBlank = 4;
constexpr int AbstractPointCount = 368;
// Room kept per frame when a memory stream is sized for the memory form.
constexpr int64_t MemFormFrameReserve = 1024;
// The smallest frame record: its version word.
constexpr int64_t MinFrameRecordBytes = 2;
// Frame records of these versions can be stepped over when damaged.
constexpr uint16_t FirstFrameRecordVersion = 1;
constexpr uint16_t LastFrameRecordVersion = 3;
constexpr int LastProjZone = 3;

TFrameFileReaders g_readers = DefaultFrameFileReaders();

// The frame list owns its frames through TMyList, which holds list items.
class TBoxItem final : public TListItem {
public:
    explicit TBoxItem(std::unique_ptr<TBoxEx> box) : Box(std::move(box)) {}
    std::unique_ptr<TBoxEx> Box;
};

std::unique_ptr<TListItem> MakeItem(std::unique_ptr<TBoxEx> frame) {
    assert(frame && "a frame list holds no empty slots");
    return std::make_unique<TBoxItem>(std::move(frame));
}

double Frac(double x) {
    return x - std::trunc(x);
}

void ShowInfo(const std::string& text) {
    WideMsgDlg(os::Utf8ToUtf16(text), os::mtInformation, os::mbOK);
}

void ShowError(const std::string& text) {
    WideMsgDlg(os::Utf8ToUtf16(text), os::mtError, os::mbOK);
}

template <typename T> T SettingsField(const TImList::TSettingsBlock& block, size_t offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof(T));
    return value;
}

// Where lists of the second stream version kept the scan settings in their settings block.
enum OldSettingsOffset : size_t {
    OldFrameType = 0,
    OldScanMode = 1,
    OldScanRate = 2,
    OldScanHz = 4,
    OldScanPPS = 8,
    OldUseViDens = 17,
    OldUseBlDens = 18,
    OldAngleRep = 20,
    OldVisStart = 24,
    OldVisEnd = 26,
    OldVisDens = 28,
    OldBlStart = 32,
    OldBlEnd = 34,
    OldBlDens = 36,
};

// Those settings move to their places in the header; the rest of the header takes the defaults.
TFrameParams HeaderFromOldSettings(const TImList::TSettingsBlock& s) {
    TFrameParams h = DefaultFrameParams();
    h.SetFrameType(s[OldFrameType]);
    h.SetScanMode(s[OldScanMode]);
    h.SetScanRate(SettingsField<int16_t>(s, OldScanRate));
    h.SetScanHz(SettingsField<float>(s, OldScanHz));
    h.SetScanPPS(SettingsField<int32_t>(s, OldScanPPS));
    TScanOptions o = h.ScanOptions();
    o.Bytes[TScanOptions::OffUseViDens] = s[OldUseViDens];
    o.Bytes[TScanOptions::OffUseBlDens] = s[OldUseBlDens];
    o.SetAngleRep(s[OldAngleRep]);
    o.SetVisStart(s[OldVisStart]);
    o.SetVisEnd(s[OldVisEnd]);
    o.SetBlStart(s[OldBlStart]);
    o.SetBlEnd(s[OldBlEnd]);
    o.SetVisDens(SettingsField<int16_t>(s, OldVisDens));
    o.SetBlDens(SettingsField<int16_t>(s, OldBlDens));
    h.SetScanOptions(o);
    return h;
}

std::unique_ptr<TEffList> ReadEffects(TStream& stream) {
    if (ReadWord(stream) == PresenceAbsent)
        return nullptr;
    auto list = std::make_unique<TEffList>();
    list->ReadFrom(stream, 0);
    return list;
}

void WriteEffects(TStream& stream, TEffList* list) {
    WriteWord(stream, list ? PresencePresent : PresenceAbsent);
    if (list)
        list->WriteTo(stream);
}

void MoveOldCueFlag(TBoxList::TCueHeader& cue) {
    if (cue[CueOldFlagByte] != 0 && cue[CueNewFlagByte] == 0) {
        cue[CueNewFlagByte] = cue[CueOldFlagByte];
        cue[CueOldFlagByte] = 0;
    }
}

} // namespace

bool RefuseFrameImport(const std::string& fileName, TBoxList&) {
    WideMsgDlg(os::Utf8ToUtf16("Input/Output opearation with \"" + fileName + "\" disabled."), os::mtInformation,
               os::mbOK);
    return false;
}

TFrameFileReaders DefaultFrameFileReaders() {
    return {&IsKraFile, &IsIldaFile, &LoadKraFile, &LoadIldaFile, &LoadPltFile};
}

void SetFrameFileReaders(const TFrameFileReaders& readers) {
    g_readers = readers;
}

// ---- TImList --------------------------------------------------------------------------------------------

TImList::TImList() : m_header(DefaultFrameParams()) {}

TImList::~TImList() = default;

void TImList::SetEffectsB(TEffList* list) {
    m_effectsB.reset();
    if (!list)
        return;
    try {
        m_effectsB = list->Clone();
    } catch (const std::exception&) {
        m_effectsB.reset();
    }
}

void TImList::SetEffectsA(TEffList* list) {
    m_effectsA.reset();
    if (!list)
        return;
    try {
        m_effectsA = list->Clone();
    } catch (const std::exception&) {
        m_effectsA.reset();
    }
}

void TImList::Clear() {
    m_header = DefaultFrameParams();
    m_effectsA.reset();
    m_effectsB.reset();
    TMyList::Clear();
}

void TImList::SaveToStream(TStream& stream) {
    TMyList::SaveToStream(stream);
    WriteWord(stream, ImStreamVersion);
    WriteEffects(stream, m_effectsA.get());
    WriteEffects(stream, m_effectsB.get());
    stream.WriteBuffer(Settings.data(), SettingsSize);
    // The stored header is scrambled; the list keeps its plain one.
    TFrameParams stored = m_header;
    ScrambleHeader(stored.Bytes.data());
    stream.WriteBuffer(stored.Bytes.data(), TFrameParams::Size);
}

void TImList::LoadFromStream(TStream& stream, int flags) {
    RequireKnownListVersion(stream);
    TMyList::LoadFromStream(stream, flags);
    const uint16_t version = ReadWord(stream);
    if (version < 1 || version > ImStreamVersion) {
        const std::string text = "Unknown frame list version " + std::to_string(version);
        WriteLog(text, LogWarning);
        throw EInvalidFormat(text);
    }
    m_effectsA = ReadEffects(stream);
    m_effectsB = ReadEffects(stream);
    if (version == 1) {
        uint8_t skipped[LegacySkippedBytes];
        stream.ReadBuffer(skipped, LegacySkippedBytes);
        return;
    }
    stream.ReadBuffer(Settings.data(), SettingsSize);
    switch (version) {
    case 2:
        m_header = HeaderFromOldSettings(Settings);
        break;
    case 3:
        stream.ReadBuffer(m_header.Bytes.data(), TFrameParams::Size);
        break;
    default:
        stream.ReadBuffer(m_header.Bytes.data(), TFrameParams::Size);
        ScrambleHeader(m_header.Bytes.data());
        break;
    }
}

// ---- TBoxList: frames -----------------------------------------------------------------------------------

TBoxList::TBoxList() = default;

TBoxList::~TBoxList() = default;

TBoxEx* TBoxList::GetFrame(int index) const {
    return ItemAs<TBoxItem>(index)->Box.get();
}

void TBoxList::AddFrame(std::unique_ptr<TBoxEx> frame) {
    Add(MakeItem(std::move(frame)));
}

void TBoxList::InsertFrame(int index, std::unique_ptr<TBoxEx> frame) {
    Insert(index, MakeItem(std::move(frame)));
}

void TBoxList::ReplaceFrame(int index, std::unique_ptr<TBoxEx> frame) {
    ItemAs<TBoxItem>(index)->Box = std::move(frame);
    assert(GetFrame(index) && "a frame list holds no empty slots");
}

void TBoxList::InsertCopies(const TBoxList& source, int index) {
    // Copied first, so a list can take copies of itself.
    std::vector<std::unique_ptr<TBoxEx>> copies;
    copies.reserve(static_cast<size_t>(source.Count()));
    for (int i = 0; i < source.Count(); ++i)
        copies.push_back(source.GetFrame(i)->Clone());
    const bool append = index < 0 || index >= Count();
    for (auto& copy : copies) {
        if (append)
            AddFrame(std::move(copy));
        else
            InsertFrame(index++, std::move(copy));
    }
}

void TBoxList::Reverse() {
    if (Count() < 2)
        return;
    std::reverse(m_items.begin(), m_items.end());
    Modified = true;
}

int TBoxList::GetProjZone() const {
    return std::min<int>(ListHeader().ProjZone(), LastProjZone);
}

void TBoxList::SetProjZone(int zone) {
    ListHeader().SetProjZone(static_cast<uint16_t>(std::clamp(zone, 0, LastProjZone)));
}

void TBoxList::StepNext() {
    ++ManualStep;
    if (ManualStep >= Count() || ManualStep < 0)
        ManualStep = 0;
}

TFrameParams& TBoxList::Header() {
    return Count() > 0 ? GetFrame(0)->Header() : ListHeader();
}

// ---- TBoxList: clipboard --------------------------------------------------------------------------------

bool TBoxList::CopyToClipboard() {
    return CopyListToClipboard(CF_ZQSBoxList, *this);
}

bool TBoxList::PasteFromClipboard() {
    // Pasting reads onto this list; a block that cannot be read must not leave it half changed.
    TMemoryStream backup;
    WriteToMemStream(backup);
    const double fileDate = FileDate;
    const bool modified = Modified;
    const int32_t manualStep = ManualStep;
    const TCueHeader cueHeader = CueHeader;
    try {
        return PasteListFromClipboard(CF_ZQSBoxList, *this);
    } catch (const std::exception& e) {
        backup.SetPosition(0);
        Clear();
        ReadFromStreamFast(backup);
        FileDate = fileDate;
        Modified = modified;
        ManualStep = manualStep;
        CueHeader = cueHeader;
        ShowError(std::string("The frames on the clipboard cannot be read: ") + e.what());
        return false;
    }
}

// ---- TBoxList: playing ----------------------------------------------------------------------------------

int TBoxList::FrameIndexAtTime(double t) const {
    const int n = Count();
    const double d = FrameTime;
    if (n <= 1 || !(d > 0) || !std::isfinite(d) || !std::isfinite(t))
        return 0;
    const double total = n * d;
    const double cycles = t / total;
    auto wrap = [n](double x) { return static_cast<int>(SaturatingTrunc<int64_t>(x) % n); };
    switch (PlayMode) {
    case PlayBounce: {
        const int i = wrap(total * Frac(cycles) / d);
        const bool backwards = std::fmod(std::trunc(cycles), 2.0) != 0;
        return backwards ? n - i - 1 : i;
    }
    case PlayOnce:
        if (t >= total)
            return n - 1;
        return wrap(t / d);
    default:
        return wrap(total * Frac(cycles) / d);
    }
}

TBoxEx* TBoxList::FrameAtTime(double t) {
    const int n = Count();
    if (n == 0)
        return nullptr;
    if (PlayMode == PlayManual) {
        ManualStep = std::clamp(ManualStep, 0, n - 1);
        return GetFrame(ManualStep);
    }
    return GetFrame(std::clamp(FrameIndexAtTime(t), 0, n - 1));
}

void TBoxList::RenderFrameAt(TCadr* frame, const Matrix* matrix, double t) {
    if (!frame)
        return;
    TBoxEx* box = FrameAtTime(t);
    if (!box) {
        frame->Clear();
        return;
    }
    if (TKRAbs* abstract = box->Abstract())
        RenderAbstract(*abstract, *frame, AbstractFirstBlank, AbstractLastBlank, AbstractPointCount);
    else
        box->ExtractCadr(frame);
    // Every rendered frame starts dark, so the jump to its first point is never drawn.
    frame->Point(1).Color = 0;
    if (const TEffList* effects = EffectsB()) {
        // The effects move the frame first; the caller's matrix then acts on the moved frame.
        const Matrix animated = effects->GetMatrix(t);
        frame->TransformPoints(matrix ? MatrixMultiply(*matrix, animated) : animated, 1, MaxCadrPoints);
    } else if (matrix) {
        frame->TransformPoints(*matrix, 1, MaxCadrPoints);
    }
}

// ---- TBoxList: copies -----------------------------------------------------------------------------------

std::unique_ptr<TImList> TBoxList::Clone() {
    return CloneList();
}

std::unique_ptr<TBoxList> TBoxList::CloneList() {
    auto copy = std::make_unique<TBoxList>();
    copy->CopyFrom(*this);
    return copy;
}

void TBoxList::CopyFrom(const TBoxList& source) {
    // Field by field, giving what writing the source to a stream and reading it back gives (cue copies and
    // undo steps copy lists all the time, and the scrambled frame records are slow to write and read).
    Name = source.Name;
    SetEffectsA(source.EffectsA());
    SetEffectsB(source.EffectsB());
    Settings = source.Settings;
    ListHeader() = source.ListHeader();
    FrameTime = source.FrameTime;
    PlayMode = source.PlayMode;
    CueHeader = source.CueHeader;
    MoveOldCueFlag(CueHeader);
    CueSettings = source.CueSettings;
    for (int i = 0; i < source.Count(); ++i)
        AddFrame(source.GetFrame(i)->Clone());
    WorkValue = 0;
}

// ---- TBoxList: streams ----------------------------------------------------------------------------------

void TBoxList::Assign(const TBoxList& source) {
    if (&source == this)
        return;
    Clear();
    CopyFrom(source);
    FileName = source.FileName;
    FileDate = source.FileDate;
    Modified = source.Modified;
}

void TBoxList::Clear() {
    TImList::Clear();
    FrameTime = DefaultFrameTime;
    PlayMode = PlayLoop;
    WorkValue = 0;
    // A list emptied holds no damage to tell: a list file whose load raised is emptied and told by the load.
    m_damaged = false;
    m_framesBlanked = 0;
    m_endedEarly = false;
}

void TBoxList::SaveToStream(TStream& stream) {
    WriteListStream(stream, false);
}

void TBoxList::WriteListStream(TStream& stream, bool fastForm) {
    TImList::SaveToStream(stream);
    WriteWord(stream, BoxStreamVersion);
    WriteLE<int32_t>(stream, Count());
    WriteLE<double>(stream, FrameTime);
    WriteWord(stream, PlayMode);
    stream.WriteBuffer(CueHeader.data(), CueHeaderSize);
    stream.WriteBuffer(CueSettings.data(), CueSettingsSize);
    for (int i = 0; i < Count(); ++i) {
        if (fastForm)
            GetFrame(i)->SaveDirect(stream);
        else
            GetFrame(i)->SaveToStream(stream);
    }
}

void TBoxList::LoadFromStream(TStream& stream, int /*flags*/) {
    LoadFromStream(stream, m_loadMessages);
}

void TBoxList::LoadFromStream(TStream& stream, std::vector<std::string>* messages) {
    ReadListStream(stream, messages, false);
}

// The stream form and the fast memory form share the list's head; the fast form always carries the cue
// header and settings and stores its frames in their direct layout.
void TBoxList::ReadListStream(TStream& stream, std::vector<std::string>* messages, bool fastForm) {
    m_damaged = false;
    m_framesBlanked = 0;
    m_endedEarly = false;
    m_framesDeclared = 0;
    TImList::LoadFromStream(stream, 0);
    const uint16_t version = ReadWord(stream);
    if (version == 0 || version > BoxStreamVersion) {
        Clear();
        return;
    }
    const auto count = ReadLE<int32_t>(stream);
    m_framesDeclared = count;
    FrameTime = ReadLE<double>(stream);
    PlayMode = ReadWord(stream);
    if (fastForm || version == 2) {
        stream.ReadBuffer(CueHeader.data(), CueHeaderSize);
        stream.ReadBuffer(CueSettings.data(), CueSettingsSize);
        MoveOldCueFlag(CueHeader);
    }
    ReadFrames(stream, count, messages, fastForm);
    WorkValue = 0;
}

void TBoxList::ReadFrames(TStream& stream, int32_t count, std::vector<std::string>* messages, bool direct) {
    auto report = [&](const std::string& line) {
        WriteLog(line, LogWarning);
        if (messages)
            messages->push_back(line);
    };
    auto reportEnd = [&](int32_t read) {
        report("Frame list ends after " + std::to_string(read) + " of " + std::to_string(count) + " frames");
        m_damaged = true;
        m_endedEarly = true;
    };
    // The count comes from the stream: frames are read while bytes are left, never more than there are.
    for (int32_t i = 0; i < count; ++i) {
        const int64_t start = stream.Position();
        if (stream.Size() - start < MinFrameRecordBytes) {
            reportEnd(i);
            return;
        }
        auto box = std::make_unique<TBoxEx>();
        bool read;
        // A record of an unknown layout, or one that moved nothing, leaves the stream nowhere certain, and
        // a memory copy cannot be resynchronised after a bad frame: reading stops after such a frame.
        bool inStep = true;
        if (direct) {
            read = box->LoadDirect(stream);
            inStep = read;
            if (!read) {
                // A memory copy holds only what this program wrote; the frame keeps what could be read.
                report("Frame number " + std::to_string(i + 1) + " of a memory copy corrupted");
                m_damaged = true;
            }
        } else {
            const uint16_t recordVersion = ReadWord(stream);
            stream.SetPosition(start);
            inStep = recordVersion >= FirstFrameRecordVersion && recordVersion <= LastFrameRecordVersion;
            std::vector<std::string> lines;
            read = box->LoadFromStream(stream, i, &lines);
            if (!read) {
                lines.push_back("Frame number " + std::to_string(i + 1) + " corrupted and replaced to blank frame");
                for (const std::string& line : lines)
                    report(line);
                box->Clear();
                m_damaged = true;
                ++m_framesBlanked;
            }
        }
        AddFrame(std::move(box));
        if (!inStep || stream.Position() == start) {
            if (i + 1 < count)
                reportEnd(i + 1);
            m_damaged = true;
            return;
        }
    }
}

void TBoxList::WriteToMemStream(TStream& stream) {
    auto* memory = dynamic_cast<TMemoryStream*>(&stream);
    if (memory) {
        int64_t need = static_cast<int64_t>(CueSettingsSize) + MemFormFrameReserve;
        for (int i = 0; i < Count(); ++i)
            need += GetFrame(i)->ByteSize() + MemFormFrameReserve;
        const int64_t position = memory->Position();
        if (memory->Size() < position + need) {
            memory->SetSize(position + need);
            memory->SetPosition(position);
        }
    }
    WriteListStream(stream, true);
    if (memory)
        memory->SetSize(memory->Position());
}

void TBoxList::ReadFromStreamFast(TStream& stream) {
    ReadListStream(stream, nullptr, true);
}

// ---- TBoxList: files ------------------------------------------------------------------------------------

bool TBoxList::SaveAs(const std::string& fileName) {
    switch (FileTypeOf(fileName)) {
    case FileTypeLPC:
        return TMyList::SaveAs(fileName);
    case FileTypeKRS:
    case FileTypeKRB:
        WideMessageBox(nullptr, u"This version of software can not save KRS/KRB files", u"File can not be saved",
                       os::MB_ICONWARNING | os::MB_OK);
        return false;
    default:
        ShowInfo("Unknown file extention: \"" + fileName + "\"");
        return false;
    }
}

bool TBoxList::LoadFromFile(const std::string& fileName) {
    return LoadFromFile(fileName, nullptr);
}

bool TBoxList::LoadFromFile(const std::string& fileName, std::vector<std::string>* messages) {
    Clear();
    FileName = fileName;
    FileDate = GetFileDateTime(fileName);
    Modified = false;
    m_typeWithoutReader = false;

    const TFrameFileReaders readers = g_readers;
    int code = FileTypeOf(fileName);
    // The content decides before the extension: KRA and ILDA files often carry other extensions.
    if (readers.IsKraFile(fileName))
        code = FileTypeKRA;
    else if (readers.IsIldaFile(fileName))
        code = FileTypeILD;

    bool read = false;
    try {
        switch (code) {
        case FileTypeILD:
            read = readers.LoadIldaFile(fileName, *this, IldaUses256Palette ? Ilda256Palette() : nullptr);
            break;
        case FileTypePLT:
            read = readers.LoadPltFile(fileName, *this, true);
            break;
        case FileTypeKRA:
            read = readers.LoadKraFile(fileName, this);
            break;
        case FileTypeLP:
            ShowInfo("Import from LP format under contruction");
            break;
        case FileTypeWMF:
            read = WmfImportHook.load()(fileName, *this);
            break;
        case FileTypeEMF:
            read = EmfImportHook.load()(fileName, *this);
            break;
        case FileTypeKRS:
        case FileTypeKRB:
            m_typeWithoutReader = true;
            break;
        default:
            m_loadMessages = messages;
            m_damaged = false;
            read = TMyList::LoadFromFile(fileName) && !m_damaged;
            m_loadMessages = nullptr;
            // A damaged list is told here, in one message, also when its file ends before the first frame:
            // the list file's load left its own message out for it, and the callers refuse an empty list
            // without a word. A list of one empty frame is refused by the callers with their own message. A
            // file whose load raised is told by the load, and the list it empties holds no damage.
            if (m_damaged && !HoldsOneEmptyFrame(*this)) {
                TPartialRead part;
                part.EndsEarly = m_endedEarly;
                part.FramesRead = Count();
                part.FramesDeclared = m_framesDeclared;
                part.FramesDamaged = m_framesBlanked;
                TellFileReadInPart(fileName, part);
            }
            break;
        }
    } catch (const std::exception& e) {
        // The readers of other formats report a file they cannot read by an exception; what they read
        // stays in the list.
        m_loadMessages = nullptr;
        WriteLog("Frame file \"" + fileName + "\" not read: " + e.what(), LogWarning);
        ShowError(e.what());
        read = false;
    }
    Name = ListNameFromFileName(fileName);
    return read;
}

void TellFileReadInPart(const std::string& fileName, const TPartialRead& part) {
    const auto frames = [](int n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    const auto was = [](int n) { return n == 1 ? " was" : " were"; };
    std::string lines;
    const auto line = [&lines](const std::string& text) { lines += (lines.empty() ? "" : "\r\n") + text; };
    if (part.EndsEarly) {
        const bool ofDeclared = part.FramesDeclared >= 0;
        const std::string read = ofDeclared ? std::to_string(part.FramesRead) + " of " + frames(part.FramesDeclared)
                                            : frames(part.FramesRead);
        // "0 of 1 frame was read", "1 of 3 frames was read".
        const int verb = ofDeclared && part.FramesRead == 0 ? part.FramesDeclared : part.FramesRead;
        line(read + was(verb) + " read; the rest of the file is missing.");
    }
    if (part.SectionsSkipped > 0)
        line(std::to_string(part.SectionsSkipped) +
             (part.SectionsSkipped == 1 ? " damaged section" : " damaged sections") + was(part.SectionsSkipped) +
             " skipped.");
    if (part.FramesDamaged > 0)
        line(std::to_string(part.FramesDamaged) + (part.FramesDamaged == 1
                                                       ? " damaged frame was read as an empty frame."
                                                       : " damaged frames were read as empty frames."));
    if (part.FramesCut > 0)
        line(frames(part.FramesCut) + (part.FramesCut == 1 ? " was cut to its first " : " were cut to their first ") +
             std::to_string(MaxCadrPoints) + " points.");
    if (lines.empty())
        return;
    std::string text = "File \"" + fileName + "\" ";
    if (part.EndsEarly)
        text += "ends before its last frame is complete.";
    else if (part.SectionsSkipped > 0 || part.FramesDamaged > 0)
        text += "is damaged.";
    else
        text += "holds frames of more than " + std::to_string(MaxCadrPoints) + " points.";
    WideMsgDlg(os::Utf8ToUtf16(text + "\r\n" + lines), os::mtWarning, os::mbOK);
}

bool HoldsOneEmptyFrame(const TBoxList& list) {
    return list.Count() == 1 && list.GetFrame(0)->Count() == 0;
}

bool TellWhenFileGaveNothing(const TBoxList& list, const std::string& fileName, void* owner) {
    if (list.Count() > 1 || (list.Count() == 1 && list.GetFrame(0)->Count() > 0))
        return false;
    // The readers that leave no frame at all have told the user why, all but those of the types without one.
    if (list.Count() == 1 || list.LoadedTypeWithoutReader())
        WideMessageBox(owner, os::Utf8ToUtf16("File \"" + fileName + "\"can not be loaded."), u"File can not be loaded",
                       os::MB_OK | os::MB_ICONWARNING);
    return true;
}

} // namespace core
