/*
 * Implements the vector fonts declared in VFontRT.h: storing characters, reading and writing the
 * font stream in its three forms, importing big-endian KR font files, converting glyphs from a
 * system font on demand, and laying out a line of text into a frame. TVFont owns a TVCharList of
 * TVChar objects. GetChar and GetOrConvertChar first look a code up in that list. Only on a miss
 * do they open the system font, cached per face in SystemFontFor, and convert the glyph through
 * TTTFConverter, appending the result. LoadFromStream always begins with Reset, so the font ends
 * up holding only what was read. TextToCadr reorders right-to-left runs first, then appends each
 * character's transformed points, moving the pen after every character except one that starts a
 * combining pair.
 */
#include "core/VFontRT.h"

#include <algorithm>
#include <exception>

#include "core/CadrRT.h"
#include "core/Exceptions.h"
#include "core/MyListRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "core/Stream.h"
#include "core/SystemRT.h"
#include "core/TTFImportRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"

namespace core {

namespace {

// ---- Font stream

// Tags of the font stream.
constexpr uint16_t TagZero = 0;
// TagOne comes before the name and again before the header; in version 0 the word after the name
// is only tested for zero.
constexpr uint16_t TagOne = 1;
// The oldest forms hold exactly the characters 0..255.
constexpr int FixedCharCount = 256;
// X and Y as two 16-bit values plus one kind byte and one flag byte: 2 + 2 + 1 + 1 = 6.
// ReadCharPoints skips this many bytes for each surplus point.
constexpr int64_t PointRecordSize = 6;
// Form 2: this word announces the metrics record.
constexpr uint16_t MetricsFollow = 1;

// The field order MinX, MinY, MaxX, MaxY must match the order ReadBounds reads.
void WriteBounds(TStream& s, const TVBounds& b) {
    WriteLE(s, b.MinX);
    WriteLE(s, b.MinY);
    WriteLE(s, b.MaxX);
    WriteLE(s, b.MaxY);
}

TVBounds ReadBounds(TStream& s) {
    TVBounds b;
    b.MinX = ReadLE<float>(s);
    b.MinY = ReadLE<float>(s);
    b.MaxX = ReadLE<float>(s);
    b.MaxY = ReadLE<float>(s);
    return b;
}

// The order and widths must match ReadMetrics: two unsigned 32-bit black-box sizes, two signed
// 32-bit origins, then two 16-bit cell increments.
void WriteMetrics(TStream& s, const TGlyphMetrics& m) {
    WriteLE(s, m.BlackBoxX);
    WriteLE(s, m.BlackBoxY);
    WriteLE(s, m.OriginX);
    WriteLE(s, m.OriginY);
    WriteLE(s, m.CellIncX);
    WriteLE(s, m.CellIncY);
}

TGlyphMetrics ReadMetrics(TStream& s) {
    TGlyphMetrics m;
    m.BlackBoxX = ReadLE<uint32_t>(s);
    m.BlackBoxY = ReadLE<uint32_t>(s);
    m.OriginX = ReadLE<int32_t>(s);
    m.OriginY = ReadLE<int32_t>(s);
    m.CellIncX = ReadLE<int16_t>(s);
    m.CellIncY = ReadLE<int16_t>(s);
    return m;
}

// Reads count point records; a character keeps at most 1000 and the rest are passed over.
void ReadCharPoints(TStream& s, TVChar& ch, uint16_t count) {
    // SetPointCount clamps to TVChar::MaxPoints. For count 1200 only 1000 records are read into
    // Points by the loop below.
    ch.SetPointCount(count);
    for (TVCharPoint& p : ch.Points()) {
        p.X = ReadLE<int16_t>(s);
        p.Y = ReadLE<int16_t>(s);
        p.Kind = ReadLE<uint8_t>(s);
        p.Flags = ReadLE<uint8_t>(s);
    }
    // For count 1200 this is (1200 - 1000) * 6 = 1200 bytes; when the count fits it is zero.
    // Checking against Remaining throws before the seek could pass the stream's end.
    const int64_t skipped = (static_cast<int64_t>(count) - ch.Count()) * PointRecordSize;
    if (skipped > s.Remaining())
        throw EReadError("Font stream ends inside a character");
    s.Seek(skipped, SeekOrigin::Current);
}

// Form 3 layout: tag, code, bounds, metrics, tag, point count, points, tag. The count fits a word
// because a character holds at most 1000 points.
void WriteCharForm3(TStream& s, const TVChar& ch) {
    WriteWord(s, TagZero);
    WriteLE(s, ch.Code);
    WriteBounds(s, ch.Bounds);
    WriteMetrics(s, ch.Metrics);
    WriteWord(s, TagZero);
    WriteWord(s, static_cast<uint16_t>(ch.Count()));
    for (const TVCharPoint& p : ch.Points()) {
        WriteLE(s, p.X);
        WriteLE(s, p.Y);
        WriteLE(s, p.Kind);
        WriteLE(s, p.Flags);
    }
    WriteWord(s, TagZero);
}

// nullptr when a tag is wrong (the user has been told).
std::unique_ptr<TVChar> ReadCharForm3(TStream& s) {
    // Any tag mismatch returns nullptr, and LoadFromStream then stops reading further characters.
    auto ch = std::make_unique<TVChar>();
    if (CheckTag(s, TagZero) != TagZero)
        return nullptr;
    ch->Code = ReadLE<int16_t>(s);
    ch->Bounds = ReadBounds(s);
    ch->Metrics = ReadMetrics(s);
    if (CheckTag(s, TagZero) != TagZero)
        return nullptr;
    ReadCharPoints(s, *ch, ReadWord(s));
    if (CheckTag(s, TagZero) != TagZero)
        return nullptr;
    return ch;
}

// Form 2 stores no code, so the caller passes the character's position in the fixed table. Metrics
// are optional: any word other than MetricsFollow ends the character with zeroed metrics, and in
// that case no closing tag is read.
std::unique_ptr<TVChar> ReadCharForm2(TStream& s, int16_t code) {
    auto ch = std::make_unique<TVChar>();
    ch->Code = code;
    if (CheckTag(s, TagZero) != TagZero)
        return nullptr;
    ch->Bounds = ReadBounds(s);
    ReadCharPoints(s, *ch, ReadWord(s));
    if (ReadWord(s) != MetricsFollow)
        return ch;
    ch->Metrics = ReadMetrics(s);
    if (CheckTag(s, TagZero) != TagZero)
        return nullptr;
    return ch;
}

// False when a tag was wrong.
bool ReadFixedChars(TStream& s, TVCharList& chars) {
    // Stops at the first bad character. The characters read before it stay in chars, so a damaged
    // stream gives fewer than 256.
    for (int code = 0; code < FixedCharCount; ++code) {
        auto ch = ReadCharForm2(s, static_cast<int16_t>(code));
        if (!ch)
            return false;
        chars.AddChar(std::move(ch));
    }
    return true;
}

// ---- KR font files (big-endian)

constexpr int KrfCodeCount = 256;
constexpr int KrfNameSize = 64;
// 2 bytes for the size-limit word, 2 per offset for 256 codes, and 64 for the name: 2 + 512 + 64 =
// 578. Shorter files are refused before parsing.
constexpr int64_t KrfHeaderSize = 2 + 2 * KrfCodeCount + KrfNameSize;
// Only codes 32..255 are looked up; the table entries for 0..31 are read but never used.
constexpr int KrfFirstCode = 32;
constexpr int KrfLastCode = 255;
// A character with more than 100 strokes keeps no points. A stroke with more than 100 points ends
// the character where it stands.
constexpr int KrfMaxStrokes = 100;
constexpr int KrfMaxStrokePoints = 100;
// Four big-endian words: code, width, one word read and discarded, and the stroke count.
constexpr int64_t KrfCharHeaderSize = 8;
// A point record: one discarded word, then x and y.
constexpr int64_t KrfPointSize = 6;
// Coordinates and advances are in sixteenths; the base line lies 128 units below the top.
constexpr double KrfUnitsPerPoint = 16.0;
constexpr float KrfBaseline = 128.0f;
// No character can start beyond the largest word offset, nor be longer than its largest stroke set, so
// nothing beyond these bytes of a file is ever read.
constexpr int64_t KrfMaxUsefulBytes =
    2 * 65535 + KrfCharHeaderSize + KrfMaxStrokes * (2 + KrfMaxStrokePoints * KrfPointSize);

// Offsets count words, so entry o points at byte 2 * o. An entry is skipped when it is zero, above
// the file's own size-limit word, or beyond the file; for example, o = 300 in a 500-byte file
// gives 600 > 500. Because the stream may hold fewer bytes than fileSize, the Remaining checks
// guard reads that the size test alone cannot.
void ReadKrChars(TMemoryStream& file, int64_t fileSize, TVCharList& chars) {
    file.SetPosition(0);
    const uint16_t sizeLimit = ReadBE<uint16_t>(file);
    std::vector<uint16_t> offsets(KrfCodeCount);
    for (uint16_t& o : offsets)
        o = ReadBE<uint16_t>(file);

    // One frame is reused for every character. SetCount(0) empties it for each one, and FromCadr
    // copies the points out.
    auto frame = std::make_unique<TCadr>();
    for (int code = KrfFirstCode; code <= KrfLastCode; ++code) {
        const int64_t o = offsets[static_cast<size_t>(code)];
        if (o == 0 || o > sizeLimit || 2 * o > fileSize)
            continue;
        file.SetPosition(2 * o);
        if (file.Remaining() < KrfCharHeaderSize)
            continue;
        const uint16_t c = ReadBE<uint16_t>(file);
        const uint16_t width = ReadBE<uint16_t>(file);
        ReadBE<uint16_t>(file);
        const uint16_t strokes = ReadBE<uint16_t>(file);
        // The code stored in the record, not the table index, becomes the character's code. Two
        // entries reaching the same record therefore add the same code twice, and IndexOfCode
        // finds the first.
        if (c < KrfFirstCode || c > KrfLastCode)
            continue;
        frame->SetCount(0);
        // A stroke count of 0 or above 100 still adds the character, with no points and its
        // advance.
        if (strokes >= 1 && strokes <= KrfMaxStrokes) {
            for (int k = 0; k < strokes; ++k) {
                if (file.Remaining() < 2)
                    break;
                const uint16_t n = ReadBE<uint16_t>(file);
                // A stroke that claims more points than the file holds ends the character where it stands.
                if (n > KrfMaxStrokePoints || n * KrfPointSize > file.Remaining())
                    break;
                // Each stroke's first point is blank (colour 0) and the rest are lit, so FromCadr
                // turns them into one move followed by lines. x = 40 gives 40 / 16 = 2.5, rounded
                // half-even to 2; y = 2048 gives 128 - 128 = 0, on the base line.
                for (int j = 0; j < n; ++j) {
                    ReadBE<uint16_t>(file);
                    const int16_t x = ReadBE<int16_t>(file);
                    const int16_t y = ReadBE<int16_t>(file);
                    frame->AddXYZC(static_cast<float>(RoundHalfEven(x / KrfUnitsPerPoint)),
                                   static_cast<float>(RoundHalfEven(y / KrfUnitsPerPoint)) - KrfBaseline, 0.0f,
                                   j == 0 ? 0 : TVChar::White);
                }
            }
        }
        auto ch = std::make_unique<TVChar>();
        ch->FromCadr(*frame);
        ch->Code = static_cast<int16_t>(c);
        // The width in sixteenths becomes the advance: 200 / 16 = 12.5, rounded half-even to 12.
        ch->Metrics.CellIncX = static_cast<int16_t>(RoundHalfEven(width / KrfUnitsPerPoint));
        chars.AddChar(std::move(ch));
    }
}

// ---- Text layout

struct CodeRange {
    // An inclusive range of UTF-16 code units.
    char16_t first;
    char16_t last;
    bool Contains(char16_t c) const { return c >= first && c <= last; }
};

// A code in placed combines with the character after it. When needsNext is set, it combines only
// if that next character lies in next and not itself in placed.
struct CombiningEntry {
    CodeRange placed;
    bool needsNext;
    CodeRange next;
};

constexpr CombiningEntry CombiningPairs[] = {
    {{0x0300, 0x036F}, false, {0, 0}},          //
    {{0x0483, 0x0489}, false, {0, 0}},          //
    {{0x0590, 0x05CF}, true, {0x0590, 0x05FF}}, //
    {{0x0559, 0x055A}, true, {0x0530, 0x058F}}, //
    {{0x064B, 0x0655}, false, {0, 0}},          //
    {{0x0670, 0x0670}, false, {0, 0}},          //
    {{0x06D6, 0x06DC}, false, {0, 0}},
};

} // namespace

// ---- TVChar

void TVChar::SetPointCount(int n) {
    // A negative n gives no points, and an n above MaxPoints gives 1000. Every point starts as a
    // move at (0, 0).
    m_points.assign(static_cast<size_t>(std::clamp(n, 0, MaxPoints)), TVCharPoint{});
}

// Starting from the first point rather than from zeros keeps 0 out of the box when a character
// lies wholly at positive coordinates.
void TVChar::CalcBounds() {
    Bounds = TVBounds{};
    if (m_points.empty())
        return;
    const float x0 = m_points[0].X, y0 = m_points[0].Y;
    Bounds = {x0, y0, x0, y0};
    for (const TVCharPoint& p : m_points) {
        Bounds.MinX = std::min(Bounds.MinX, static_cast<float>(p.X));
        Bounds.MinY = std::min(Bounds.MinY, static_cast<float>(p.Y));
        Bounds.MaxX = std::max(Bounds.MaxX, static_cast<float>(p.X));
        Bounds.MaxY = std::max(Bounds.MaxY, static_cast<float>(p.Y));
    }
}

// Count() is read after the clamp, so only the first 1000 list points are copied. Metrics are
// zeroed here, so a caller sets them afterwards, as GetOrConvertChar does.
void TVChar::FromPointList(const TPointList& list) {
    SetPointCount(list.Count());
    for (int i = 0; i < Count(); ++i) {
        const T3Point& src = *list.GetPoint(i);
        TVCharPoint& p = m_points[static_cast<size_t>(i)];
        p.X = SaturatingRound<int16_t>(src.X);
        p.Y = SaturatingRound<int16_t>(src.Y);
        p.Kind = static_cast<uint8_t>(src.Mark & 0xFF);
        p.Flags = static_cast<uint8_t>(src.Flags & 0xFF);
    }
    Metrics = TGlyphMetrics{};
    CalcBounds();
}

void TVChar::FromCadr(const TCadr& frame) {
    SetPointCount(frame.Count());
    for (int i = 0; i < Count(); ++i) {
        // Frame points are numbered from 1, hence i + 1.
        const TPointRec& src = frame.Point(i + 1);
        TVCharPoint& p = m_points[static_cast<size_t>(i)];
        p.X = SaturatingRound<int16_t>(src.X);
        p.Y = SaturatingRound<int16_t>(src.Y);
        p.Kind = src.Color >= 1 ? VKindLine : VKindMove;
        p.Flags = 0;
    }
    CalcBounds();
}

// Stops silently at MaxCadrPoints, so a long text can end in the middle of a character.
void TVChar::AppendToCadr(TCadr& frame, FrameStart start) const {
    if (start == FrameStart::Clear)
        frame.Clear();
    for (const TVCharPoint& p : m_points) {
        if (frame.Count() >= MaxCadrPoints)
            break;
        frame.AddXYZC(p.X, p.Y, 0.0f, p.Kind != VKindMove ? White : 0);
    }
}

// Input Z is taken as 0, so column 2 of m is never read; only the first three rows are used.
void TVChar::AppendTransformedToCadr(TCadr& frame, const Matrix& m, int32_t colour) const {
    for (const TVCharPoint& p : m_points) {
        const double x = p.X, y = p.Y;
        TPointRec rec;
        rec.X = static_cast<float>(m(0, 0) * x + m(0, 1) * y + m(0, 3));
        rec.Y = static_cast<float>(m(1, 0) * x + m(1, 1) * y + m(1, 3));
        rec.Z = static_cast<float>(m(2, 0) * x + m(2, 1) * y + m(2, 3));
        // Any kind with the line or curve bit is drawn in colour, including a corner line (0x41 &
        // 1 = 1); a move (0) is blank.
        rec.Color = (p.Kind & (VKindLine | VKindCurve)) ? colour : 0;
        if (p.Kind & VKindCorner)
            rec.FlagA = 1;
        // A refused point is taken as a full frame and ends this character.
        if (!frame.AddPoint(rec))
            break;
    }
}

// ---- TVCharList

int TVCharList::IndexOfCode(int16_t code) const {
    for (size_t i = 0; i < m_chars.size(); ++i)
        if (m_chars[i]->Code == code)
            return static_cast<int>(i);
    return -1;
}

// Duplicate codes are not checked; the result is the index of the new last element.
int TVCharList::AddChar(std::unique_ptr<TVChar> ch) {
    m_chars.push_back(std::move(ch));
    return Count() - 1;
}

// Taking -1 from IndexOfCode and returning nullptr lets callers write GetChar(IndexOfCode(code)).
TVChar* TVCharList::GetChar(int i) const {
    return i >= 0 && i < Count() ? m_chars[static_cast<size_t>(i)].get() : nullptr;
}

void TVCharList::Put(int i, std::unique_ptr<TVChar> ch) {
    if (i >= 0 && i < Count())
        m_chars[static_cast<size_t>(i)] = std::move(ch);
}

// ---- TVFont

TVFont::TVFont() {
    Reset();
}

TVFont::~TVFont() = default;

// Clearing m_systemFontTried makes the next conversion reopen the system font instead of using one
// opened for an earlier face.
void TVFont::Reset() {
    Name = DefaultName;
    Header = DefaultFrameParams();
    IsFileFont = false;
    m_systemFont.reset();
    m_systemFace.clear();
    m_systemFontTried = false;
    Chars.Clear();
}

// Caches one font per face. A failed open is remembered too (nullptr with tried set), so that face
// is not tried again until the face changes or Reset runs.
TGlyphFont* TVFont::SystemFontFor(const std::string& face) {
    if (m_systemFontTried && m_systemFace == face)
        return m_systemFont.get();
    m_systemFont.reset();
    if (IGlyphOutlineSource* source = GlyphOutlineSource())
        m_systemFont = source->OpenFont(face, FontStyleNone, SystemFontSize);
    m_systemFace = face;
    m_systemFontTried = true;
    return m_systemFont.get();
}

// Drops the characters but keeps the cached font; SystemFontFor compares faces and opens the new
// one on the first conversion. CalcBounds then adds ' ' and '1'.
void TVFont::SetTrueTypeFont(const std::string& name) {
    Name = name;
    IsFileFont = false;
    Chars.Clear();
    for (char16_t c : std::u16string_view(u" ABCDE"))
        GetChar(static_cast<int16_t>(c));
    CalcBounds();
}

// When the font or glyph cannot be had, ConvertGlyph leaves outline empty. An empty character with
// this code is still stored, so later lookups find it instead of retrying.
TVChar* TVFont::GetOrConvertChar(int16_t code) {
    if (TVChar* present = Chars.GetChar(Chars.IndexOfCode(code)))
        return present;
    // A file font's Name holds the file's name, so its missing characters come from the
    // DefaultName face instead.
    TGlyphFont* font = SystemFontFor(IsFileFont ? std::string(DefaultName) : Name);
    if (!m_converter)
        m_converter = std::make_unique<TTTFConverter>();
    TPointList outline;
    TGlyphMetrics metrics;
    // Codes are signed 16-bit in a font; the system font knows them as UTF-16 code units.
    m_converter->ConvertGlyph(font, static_cast<uint16_t>(code), metrics, outline);
    auto ch = std::make_unique<TVChar>();
    ch->FromPointList(outline);
    ch->Code = code;
    ch->Metrics = metrics;
    // This runs before AddChar, so for the first character Count is 0 and its box replaces the
    // font's bounds.
    UnionBounds(ch->Bounds);
    return Chars.GetChar(Chars.AddChar(std::move(ch)));
}

// For a file font, a lower-case letter the file lacks maps to upper case: 'g' (103) minus 32 gives
// 71, 'G'. If 'G' is missing too, it is converted from the default face.
TVChar* TVFont::GetChar(int16_t code) {
    if (IsFileFont && code >= 'a' && code <= 'z' && Chars.IndexOfCode(code) < 0)
        return GetOrConvertChar(static_cast<int16_t>(code - ('a' - 'A')));
    return GetOrConvertChar(code);
}

// Converting ' ' and '1' first ensures both exist for the space fix-up. The font's bounds are then
// rebuilt from the first character rather than merged into old values.
void TVFont::CalcBounds() {
    GetOrConvertChar(' ');
    GetOrConvertChar('1');
    for (int i = 0; i < Chars.Count(); ++i) {
        TVChar& ch = *Chars.GetChar(i);
        ch.CalcBounds();
        if (i == 0) {
            Bounds = ch.Bounds;
        } else {
            Bounds.MinX = std::min(Bounds.MinX, ch.Bounds.MinX);
            Bounds.MinY = std::min(Bounds.MinY, ch.Bounds.MinY);
            Bounds.MaxX = std::max(Bounds.MaxX, ch.Bounds.MaxX);
            Bounds.MaxY = std::max(Bounds.MaxY, ch.Bounds.MaxY);
        }
    }
    // The space has no points of its own; it is as wide as a one.
    TVChar* space = Chars.GetChar(Chars.IndexOfCode(' '));
    const TVChar* one = Chars.GetChar(Chars.IndexOfCode('1'));
    // Only the space's bounds change; its advance stays, and the font's bounds have already been
    // built.
    if (space && one)
        space->Bounds = one->Bounds;
}

void TVFont::UnionBounds(const TVBounds& box) {
    if (Chars.Count() == 0) {
        Bounds = box;
        return;
    }
    Bounds.MinX = std::min(Bounds.MinX, box.MinX);
    Bounds.MinY = std::min(Bounds.MinY, box.MinY);
    Bounds.MaxX = std::max(Bounds.MaxX, box.MaxX);
    Bounds.MaxY = std::max(Bounds.MaxY, box.MaxY);
}

// The four leading zero words let LoadFromStream tell this form from the oldest one, which begins
// directly with bounds.
void TVFont::SaveToStream(TStream& stream) const {
    for (int i = 0; i < 4; ++i)
        WriteWord(stream, 0);
    WriteWord(stream, StreamVersion);
    WriteBounds(stream, Bounds);
    // A font has one character per 16-bit code at most; a list holding more keeps its first ones.
    const int count = std::min(Chars.Count(), 0xFFFF);
    WriteWord(stream, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i)
        WriteCharForm3(stream, *Chars.GetChar(i));
    WriteWord(stream, TagOne);
    WriteAnsiStr(stream, Name);
    WriteWord(stream, TagOne);
    stream.WriteBuffer(Header.Bytes.data(), TFrameParams::Size);
    WriteWord(stream, TagZero);
}

// Reset comes first, so a stream that stops midway leaves the defaults plus whatever was read.
void TVFont::LoadFromStream(TStream& stream) {
    Reset();
    const int64_t start = stream.Position();
    const uint32_t first = ReadLE<uint32_t>(stream);
    const uint32_t second = ReadLE<uint32_t>(stream);
    if (first != 0 || second != 0) {
        // The oldest form has no leading zero words: those were the first bounds.
        stream.SetPosition(start);
        Bounds = ReadBounds(stream);
        // The result is not needed: nothing follows in this form, and a bad tag only leaves fewer
        // characters.
        ReadFixedChars(stream, Chars);
        return;
    }
    const uint16_t version = ReadWord(stream);
    // Version 0 is form 2: 256 fixed characters, TagOne and the name, then a word that, when zero,
    // means no header follows.
    if (version == 0) {
        Bounds = ReadBounds(stream);
        if (!ReadFixedChars(stream, Chars) || ReadWord(stream) != TagOne)
            return;
        Name = ReadAnsiStr(stream);
        if (ReadWord(stream) == 0)
            return;
        TFrameParams header;
        stream.ReadBuffer(header.Bytes.data(), TFrameParams::Size);
        Header = header;
        // The closing tag is checked only so that a mismatch is reported; the font is complete
        // either way.
        CheckTag(stream, TagZero);
        return;
    }
    // Any other version is not read: the font keeps no characters and the name and header Reset
    // gave it.
    if (version != StreamVersion)
        return;
    Bounds = ReadBounds(stream);
    const uint16_t count = ReadWord(stream);
    for (int i = 0; i < count; ++i) {
        auto ch = ReadCharForm3(stream);
        if (!ch)
            return;
        Chars.AddChar(std::move(ch));
    }
    if (CheckTag(stream, TagOne) != TagOne)
        return;
    Name = ReadAnsiStr(stream);
    if (CheckTag(stream, TagOne) != TagOne)
        return;
    TFrameParams header;
    stream.ReadBuffer(header.Bytes.data(), TFrameParams::Size);
    Header = header;
    CheckTag(stream, TagZero);
}

// A round trip through a memory stream. The copy gets the characters, bounds, name and header, but
// starts with an empty system-font cache and no converter.
std::unique_ptr<TVFont> TVFont::Clone() const {
    TxMemoryStream stream;
    SaveToStream(stream);
    stream.SetPosition(0);
    auto copy = std::make_unique<TVFont>();
    copy->LoadFromStream(stream);
    // The stream does not say where the characters came from; without this a copy of a file font would
    // fill the letters it lacks from a system font named after the file.
    copy->IsFileFont = IsFileFont;
    return copy;
}

// Characters go into a local list first, and the font is changed only after success. A refused or
// failing file therefore leaves the font as it was.
bool TVFont::ImportKrFontFile(const std::string& fileName) {
    TVCharList chars;
    try {
        TFileStream file(fileName, TFileStream::Mode::OpenRead);
        const int64_t fileSize = file.Size();
        const auto refuse = [&fileName] {
            WideMsgDlg(os::Utf8ToUtf16("Invalid File format: \"" + fileName + "\""), os::mtInformation, os::mbOK);
            return false;
        };
        if (fileSize < KrfHeaderSize)
            return refuse();
        TMemoryStream bytes;
        // Copying at most KrfMaxUsefulBytes bounds memory for a large file. The full fileSize is
        // still passed, so offsets are judged against the real file.
        bytes.CopyFrom(file, std::min(fileSize, KrfMaxUsefulBytes));
        ReadKrChars(bytes, fileSize, chars);
        // A file whose table leads to no character of the font is not a font, whatever its size.
        if (chars.Count() == 0)
            return refuse();
    } catch (const Exception& e) {
        // Errors from opening or reading the file arrive here, and the font has not been touched.
        WideMsgDlg(os::Utf8ToUtf16(e.Message()), os::mtError, os::mbOK);
        return false;
    }
    // IsFileFont is set before CalcBounds, so the ' ' or '1' it converts for a file lacking them
    // come from the default face.
    IsFileFont = true;
    Chars = std::move(chars);
    CalcBounds();
    Name = os::ExtractFileName(fileName);
    return true;
}

void TVFont::TextToCadr(std::u16string_view text, TCadr& frame, FrameStart start, int spacing, float scaleY,
                        float scaleX, int32_t colour) {
    // A caller that asks for an empty frame gets one even for an empty text; a text window that lays out
    // line by line would otherwise draw the previous line again for a blank one.
    if (start == FrameStart::Clear)
        frame.Clear();
    if (text.empty())
        return;
    // Pen positions follow the reordered string, so a reversed run is laid out left to right in
    // its reversed order.
    const std::u16string ordered = ReorderRightToLeft(text);
    const Matrix scale = ScaleMatrix(scaleX, scaleY, 1.0f);
    // x only ever grows by rounded whole steps, so every character starts at an integer position.
    double x = 0.0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        // GetChar never returns nullptr. A code unit above 0x7FFF becomes a negative code and is
        // cast back to the same unit for conversion.
        const TVChar* ch = GetChar(static_cast<int16_t>(ordered[i]));
        // Scaling comes first, so each character is scaled about its own origin and then moved to
        // x.
        ch->AppendTransformedToCadr(frame, MatrixMultiply(TranslateMatrix(static_cast<float>(x), 0.0f, 0.0f), scale),
                                    colour);
        // After a combining pair the pen stays, and the next character is drawn at the same x.
        if (i + 1 < ordered.size() && IsCombiningPair(ordered[i], ordered[i + 1]))
            continue;
        // Without an advance in the metrics, the right edge of the bounds serves. Example: scaleX
        // 0.5, spacing 10 and advance 60 add 0.5 * 70 = 35 to x.
        const double width = ch->AdvanceX() != 0 ? ch->AdvanceX() : static_cast<double>(ch->Bounds.MaxX);
        x += SaturatingRound<int32_t>(static_cast<double>(scaleX) * (spacing + width));
    }
}

// ---- Script classes and combining marks

TScriptClass CharScriptClass(char16_t c) {
    // The tests run in order and the first match wins. Codes 0x0590..0x06FF are right-to-left, and
    // everything not listed, including the space, is Other.
    if (c >= u'0' && c <= u'9')
        return TScriptClass::Digit;
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0x00C0 && c <= 0x02AF) ||
        (c >= 0x0370 && c <= 0x058F))
        return TScriptClass::Letter;
    if (c >= 0x0590 && c <= 0x06FF)
        return TScriptClass::RightToLeft;
    return TScriptClass::Other;
}

// A run starts with its first character's class and also absorbs digits and Other characters, so
// spaces and punctuation join the current run. A right-to-left run is reversed whole, then each
// digit sequence inside it is reversed back. With R1 R2 ' ' 1 2, the run becomes 2 1 ' ' R2 R1 and
// then 1 2 ' ' R2 R1.
std::u16string ReorderRightToLeft(std::u16string_view text) {
    std::u16string out(text);
    const size_t n = out.size();
    size_t i = 0;
    while (i < n) {
        const TScriptClass runClass = CharScriptClass(out[i]);
        size_t end = i + 1;
        while (end < n) {
            const TScriptClass c = CharScriptClass(out[end]);
            if (c != runClass && c != TScriptClass::Digit && c != TScriptClass::Other)
                break;
            ++end;
        }
        // A space between two runs belongs to neither.
        if (end - i > 1 && out[end - 1] == u' ')
            --end;
        if (runClass == TScriptClass::RightToLeft) {
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end));
            for (size_t d = i; d < end;) {
                if (CharScriptClass(out[d]) != TScriptClass::Digit) {
                    ++d;
                    continue;
                }
                size_t e = d;
                while (e < end && CharScriptClass(out[e]) == TScriptClass::Digit)
                    ++e;
                std::reverse(out.begin() + static_cast<std::ptrdiff_t>(d),
                             out.begin() + static_cast<std::ptrdiff_t>(e));
                d = e;
            }
        }
        i = end;
    }
    return out;
}

// All entries are scanned, so overlapping ranges may both match. Example: placed 0x05B0 with next
// 0x05D0 combines, since 0x05D0 lies in 0x0590..0x05FF but not in 0x0590..0x05CF. With next
// 0x05B1, which lies in placed, the pair does not combine.
bool IsCombiningPair(char16_t placed, char16_t next) {
    for (const CombiningEntry& e : CombiningPairs) {
        if (!e.placed.Contains(placed))
            continue;
        if (!e.needsNext || (e.next.Contains(next) && !e.placed.Contains(next)))
            return true;
    }
    return false;
}

} // namespace core
