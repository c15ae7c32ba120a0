/*
 * Reads two kinds of laser frame file into a TBoxList: binary KRA files and plotter (PLT) text. A
 * KRA file is the four magic bytes, a big-endian frame count, a table of 36-byte frame headers,
 * then each frame's points in header order. LoadKraStream first makes one box per header, then
 * fills the boxes in turn through one reused TCadr. LoadKraFile wraps it with logging and a user
 * message for files cut short. LoadPltText turns pen-up and pen-down lines into the points of a
 * single frame, appended to the list as one box.
 */
#include "core/KraRT.h"

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Stream.h"
#include "platform/os/FileSystem.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <vector>

namespace core {

namespace {

// The bytes every KRA file starts with; IsKraFile and LoadKraStream both compare against them.
constexpr std::array<uint8_t, 4> KraMagic{'L', 'A', 'Z', 'R'};
// 4 lead bytes, point count, flags and default Z (2 bytes each), then 26 tail bytes; used to count
// how many headers fit in the rest of the stream.
constexpr int KraFrameHeaderSize = 36;
constexpr int KraHeaderLeadBytes = 4;
constexpr int KraHeaderTailBytes = 26;
// When this bit is set the frame is 2D: its points carry no Z and take the header's default Z.
constexpr uint16_t KraFlag2D = 0x0001;
// A status bit that marks a point as blanked; such a point gets colour 0.
constexpr uint8_t KraStatusBlanked = 0x40;
constexpr int64_t KraPoint3DSize = 8; // X, Y, Z, status, colour index
constexpr int64_t KraPoint2DSize = 6; // X, Y, status, colour index

// A power of two, so KraColor can wrap any index with a mask; for example, 70 & 63 gives 6.
constexpr int KraColorCount = 64;
// Swaps the outer bytes so red lands in the low byte; for example, 0xFF8000 becomes 0x0080FF.
constexpr uint32_t Rgb(uint32_t rrggbb) {
    return (rrggbb >> 16 & 0xFF) | (rrggbb & 0xFF00) | (rrggbb & 0xFF) << 16;
}
// Written as RRGGBB, the way the table is usually quoted, and turned into colour words.
constexpr std::array<uint32_t, KraColorCount> KraTableRrggbb{
    0xFF0000, 0xFF1000, 0xFF2000, 0xFF3000, 0xFF4000, 0xFF5000, 0xFF6000, 0xFF7000, 0xFF8000, 0xFF9000, 0xFFA000,
    0xFFB000, 0xFFC000, 0xFFD000, 0xFFE000, 0xFFF000, 0xFFFF00, 0xE0FF00, 0xC0FF00, 0xA0FF00, 0x80FF00, 0x60FF00,
    0x40FF00, 0x20FF00, 0x00FF00, 0x00FF20, 0x00FF40, 0x00FF60, 0x00FF80, 0x00FFA0, 0x00FFC0, 0x00FFE0, 0x0082FF,
    0x0072FF, 0x0068FF, 0x0A60FF, 0x0052FF, 0x0062FF, 0x0048FF, 0x0020FF, 0x0000FF, 0x2000FF, 0x4000FF, 0x6000FF,
    0x8000FF, 0xA000FF, 0xC000FF, 0xE000FF, 0xFF00FF, 0xFF20FF, 0xFF40FF, 0xFF60FF, 0xFF80FF, 0xFFA0FF, 0xFFC0FF,
    0xFFE0FF, 0xFFFFFF, 0xFFE0E0, 0xFFFFFF, 0xFEA0A0, 0xFF8080, 0xFE6060, 0xFF4040, 0xFF2020,
};

// Plotter units are eight frame units; the plotter's Y axis points the other way.
constexpr int64_t PltScale = 8;
// Identical in both byte orders, so no Rgb call is needed; pen-down points are drawn in it.
constexpr uint32_t PltWhite = 0xFFFFFF;
// Coordinates begin right after the two-letter command; in "PD120,-40" the first run starts at
// index 2.
constexpr size_t PltCoordStart = 2;

struct KraFrameHeader {
    uint16_t pointCount = 0;
    bool is3D = false;
    int16_t defaultZ = 0;
};

// Expects the stream at a header's first byte and leaves it at the next one; the frame is 3D when
// the 2D flag is clear.
KraFrameHeader ReadKraFrameHeader(TStream& s) {
    s.Seek(KraHeaderLeadBytes, SeekOrigin::Current);
    KraFrameHeader h;
    h.pointCount = ReadBE<uint16_t>(s);
    h.is3D = (ReadBE<uint16_t>(s) & KraFlag2D) == 0;
    h.defaultZ = ReadBE<int16_t>(s);
    s.Seek(KraHeaderTailBytes, SeekOrigin::Current);
    return h;
}

// Reads up to count points of one frame into the working frame; false when the data ran out first.
bool ReadKraPoints(TStream& s, const KraFrameHeader& h, int count, TCadr& frame) {
    const int64_t pointSize = h.is3D ? KraPoint3DSize : KraPoint2DSize;
    // The count is clamped to the whole points left in the stream; for example, 3D with 100 wanted
    // and 400 bytes left reads 50 points and returns false.
    const int present = static_cast<int>(std::min<int64_t>(count, s.Remaining() / pointSize));
    for (int i = 0; i < present; ++i) {
        TPointRec p;
        p.X = ReadBE<int16_t>(s);
        // Negated in 32 bits, so that -32768 turns into +32768 instead of overflowing.
        p.Y = static_cast<float>(-static_cast<int32_t>(ReadBE<int16_t>(s)));
        p.Z = h.is3D ? ReadBE<int16_t>(s) : h.defaultZ;
        const uint8_t status = ReadBE<uint8_t>(s);
        const uint8_t index = ReadBE<uint8_t>(s);
        // The status byte decides between black and the table colour for the index byte.
        p.Color = (status & KraStatusBlanked) ? 0 : static_cast<int32_t>(KraColor(index));
        frame.AddPoint(p);
    }
    return present == count;
}

// Taking '-' as a digit lets runs hold negative numbers; a minus sign inside a run then fails in
// PltRunToInt.
bool IsPltDigit(char c) {
    return (c >= '0' && c <= '9') || c == '-';
}

// from_chars must consume the whole run; an empty run, a value outside int32, or a run like "12-3"
// (parsed only to 12) throws EConvertError.
int32_t PltRunToInt(std::string_view run) {
    int32_t value = 0;
    const char* end = run.data() + run.size();
    const auto [ptr, ec] = std::from_chars(run.data(), end, value);
    if (run.empty() || ec != std::errc() || ptr != end)
        throw EConvertError("'" + std::string(run) + "' is not a valid integer value");
    return value;
}

bool StartsWithNoCase(std::string_view line, char a, char b) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return line.size() >= 2 && upper(line[0]) == a && upper(line[1]) == b;
}

} // namespace

// The mask makes any int a valid table index, negatives too: -1 & 63 gives 63.
uint32_t KraColor(int index) {
    return Rgb(KraTableRrggbb[static_cast<size_t>(index & (KraColorCount - 1))]);
}

// A missing file, a file shorter than four bytes or any exception while opening or reading all
// give false.
bool IsKraFile(const std::string& fileName) {
    try {
        if (!os::FileExists(fileName))
            return false;
        TFileStream file(fileName, TFileStream::Mode::OpenRead);
        std::array<uint8_t, KraMagic.size()> magic{};
        return file.Read(magic.data(), magic.size()) == static_cast<int64_t>(magic.size()) && magic == KraMagic;
    } catch (const std::exception&) {
        return false;
    }
}

// A null list or a missing file gives false with no log entry and no message.
bool LoadKraFile(const std::string& fileName, TBoxList* list) {
    if (!list || !os::FileExists(fileName))
        return false;
    TMemoryStream data;
    data.LoadFromFile(fileName);
    const TKraLoadResult result = LoadKraStream(data, *list);
    // Each early end is logged; the user is told only when HoldsOneEmptyFrame is false for the
    // list.
    if (!result.Complete) {
        WriteLog("KRA Loader, \"" + fileName + "\" ends early after " + std::to_string(result.FramesRead) + " of " +
                     std::to_string(result.FramesDeclared) + " frames",
                 LogWarning);
        if (!HoldsOneEmptyFrame(*list)) {
            TPartialRead part;
            part.EndsEarly = true;
            part.FramesRead = result.FramesRead;
            part.FramesDeclared = result.FramesDeclared;
            TellFileReadInPart(fileName, part);
        }
    }
    return result.Complete;
}

// The list is cleared before the magic check, so a bad magic throws EInvalidFormat with the list
// left empty.
TKraLoadResult LoadKraStream(TStream& stream, TBoxList& list) {
    list.Clear();
    for (uint8_t expected : KraMagic) {
        uint8_t b = 0;
        if (stream.Read(&b, 1) != 1 || b != expected)
            throw EInvalidFormat("Invalid KRA file format");
    }
    // From here on a file cut short ends the reading; the frames read so far stay.
    TKraLoadResult result;
    // Stays false until the last frame is read, so each early return reports the load as
    // incomplete.
    result.Complete = false;
    try {
        const uint16_t frameCount = ReadBE<uint16_t>(stream);
        result.FramesDeclared = frameCount;
        // The header table is measured against the file before anything is made for it.
        const int fitting = static_cast<int>(std::min<int64_t>(frameCount, stream.Remaining() / KraFrameHeaderSize));
        std::vector<KraFrameHeader> headers;
        headers.reserve(static_cast<size_t>(fitting));
        for (int i = 0; i < fitting; ++i) {
            const KraFrameHeader h = ReadKraFrameHeader(stream);
            // Each header gets its box before any point data is read, so boxes exist even for
            // frames whose data is cut off.
            auto box = std::make_unique<TBoxEx>();
            box->Is3D = h.is3D ? 1 : 0;
            box->DefaultZ = h.defaultZ;
            list.AddFrame(std::move(box));
            headers.push_back(h);
        }
        if (fitting < frameCount)
            return result;

        // One working frame serves every box; SetCount(0) and CopyParamFrom reset it before each
        // frame.
        auto frame = std::make_unique<TCadr>();
        for (int i = 0; i < fitting; ++i) {
            const KraFrameHeader& h = headers[static_cast<size_t>(i)];
            frame->SetCount(0);
            frame->CopyParamFrom(DefaultFrameParams());
            const int kept = std::min<int>(h.pointCount, MaxCadrPoints);
            const bool whole = ReadKraPoints(stream, h, kept, *frame);
            TBoxEx* box = list.GetFrame(i);
            frame->SaveToBox(*box);
            // Set again after SaveToBox, so the box ends with the header's values whatever
            // SaveToBox stored.
            box->Is3D = h.is3D ? 1 : 0;
            box->DefaultZ = h.defaultZ;
            box->UpdateBounds();
            // A frame cut short stays in its box but is not counted in FramesRead.
            if (!whole)
                return result;
            // Points beyond what a frame holds are stepped over, so the frames after stay in step.
            const int64_t skipped =
                (static_cast<int64_t>(h.pointCount) - kept) * (h.is3D ? KraPoint3DSize : KraPoint2DSize);
            // A skip that would pass the end of the stream ends the load here rather than seeking
            // past it.
            if (skipped > stream.Remaining())
                return result;
            stream.Seek(skipped, SeekOrigin::Current);
            ++result.FramesRead;
        }
        result.Complete = true;
        return result;
    } catch (const EStreamError&) {
        return result;
    }
}

// Any single character separates the two runs; "PU10,20" gives 10 and 20, and "PD5" throws because
// the second run is empty.
void ParsePltCoords(std::string_view line, int32_t& x, int32_t& y) {
    size_t i = std::min(PltCoordStart, line.size());
    const size_t firstStart = i;
    while (i < line.size() && IsPltDigit(line[i]))
        ++i;
    const std::string_view first = line.substr(firstStart, i - firstStart);
    i = std::min(i + 1, line.size()); // the separator
    const size_t secondStart = i;
    while (i < line.size() && IsPltDigit(line[i]))
        ++i;
    const std::string_view second = line.substr(secondStart, i - secondStart);
    x = PltRunToInt(first);
    y = PltRunToInt(second);
}

// Gives false for a missing file and true otherwise; an EConvertError from a bad coordinate is not
// caught here.
bool LoadPltFile(const std::string& fileName, TBoxList& list, bool clearFirst) {
    if (!os::FileExists(fileName))
        return false;
    TMemoryStream data;
    data.LoadFromFile(fileName);
    LoadPltText(std::string_view(reinterpret_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size())), list,
                clearFirst);
    return true;
}

// The list is cleared only after every line has parsed, so a conversion error leaves it unchanged.
void LoadPltText(std::string_view text, TBoxList& list, bool clearFirst) {
    auto frame = std::make_unique<TCadr>();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // A CR LF pair ends one line, not two.
        pos = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
        if (line.size() <= 1)
            continue;
        const bool penDown = StartsWithNoCase(line, 'P', 'D');
        // Lines with any other command are skipped.
        if (!penDown && !StartsWithNoCase(line, 'P', 'U'))
            continue;
        int32_t x = 0, y = 0;
        ParsePltCoords(line, x, y);
        TPointRec p;
        p.X = static_cast<float>(PltScale * x);
        // For example, "PD10,20" gives X 80, Y -160 and colour white; pen-up points get colour 0.
        p.Y = static_cast<float>(-PltScale * y);
        p.Color = penDown ? static_cast<int32_t>(PltWhite) : 0;
        frame->AddPoint(p); // points beyond a full frame are dropped
    }
    if (clearFirst)
        list.Clear();
    auto box = std::make_unique<TBoxEx>();
    frame->SaveToBox(*box);
    list.AddFrame(std::move(box));
}

} // namespace core
