/*
 * Packs frame points into a byte block in one of several per-point layouts, and converts between
 * that block and TCadr frames, point lists, bounds and thumbnail drawings. m_encoding picks the
 * layout, BytesPerPointOf gives its stride, and m_count says how many points DecodeAll and
 * StoreCadr walk. Frames go to streams in two layouts: a direct one, which Clone and Assign reuse
 * as a deep copy, and a scrambled, checksummed record with random filler that is read back in
 * three versions. Every reader checks a block's encoding, count and size against the bytes left
 * before allocating.
 */
#include "core/BoxExRT.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/AbsRT.h"
#include "core/ColorTablesRT.h"
#include "core/Exceptions.h"
#include "core/FrameRecordKey.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "core/Numeric.h"
#include "core/PointsRT.h"
#include "core/Stream.h"

namespace core {

namespace {

constexpr uint16_t DirectVersion = 1;
constexpr uint16_t DirectCloseTag = 0;
constexpr uint16_t RecordVersion1 = 1, RecordVersion2 = 2, RecordVersion3 = 3;
constexpr uint16_t RecordCloseTag = 1;
constexpr uint16_t RecordConstant = 1; // the third head word
constexpr uint16_t BodyEndWord = 1;
constexpr int LegacySkippedBytes = 32;
constexpr uint16_t Present = 1, Absent = 0;
constexpr int FillerBase = 256, FillerSteps = 128; // an even filler of 256..510 bytes
constexpr int OffsetChoices = 7161, KeyChoices = 255;
constexpr uint32_t White = 0xFFFFFF;

// ---- Little-endian fields of the point block.

template <typename T> T Get(const uint8_t* p) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

template <typename T> void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(p, p + sizeof(T));
}

float GetF32(const uint8_t* p) {
    return std::bit_cast<float>(Get<uint32_t>(p));
}

// Three bytes, the first one lowest; the top byte of the result is always 0, so a stored colour
// never reads back negative.
int32_t ColorOfBytes(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16);
}

// Colour bytes, then B, A and F, as the 10, 11 and 12 encodings lead.
void PutColorAndFlags(uint8_t* q, const TPointRec& p) {
    // The colour's top byte is not stored, so ExtractCadr gives back only Color & 0xFFFFFF.
    const auto c = static_cast<uint32_t>(p.Color);
    q[0] = static_cast<uint8_t>(c);
    q[1] = static_cast<uint8_t>(c >> 8);
    q[2] = static_cast<uint8_t>(c >> 16);
    q[3] = p.FlagB;
    q[4] = p.FlagA;
    q[5] = p.Flags;
}

void GetColorAndFlags(const uint8_t* q, TPointRec& p) {
    p.Color = ColorOfBytes(q);
    p.FlagB = q[3];
    p.FlagA = q[4];
    p.Flags = q[5];
}

// Decodes one point; the record must start zeroed.
void DecodePoint(int encoding, const uint8_t* q, TPointRec& p) {
    // Fields that an encoding does not carry keep the caller's zero: the flags for the I32 and I16
    // layouts, Z for Flat16, and every field for an unknown encoding. The padded I32 layout reads
    // only its first 16 of 24 bytes, and the float layout reads 13 of 45.
    switch (encoding) {
    case EncodingI32:
    case EncodingI32Padded:
        p.X = static_cast<float>(Get<int32_t>(q));
        p.Y = static_cast<float>(Get<int32_t>(q + 4));
        p.Z = static_cast<float>(Get<int32_t>(q + 8));
        p.Color = Get<int32_t>(q + 12);
        break;
    case EncodingI16:
        p.X = Get<int16_t>(q);
        p.Y = Get<int16_t>(q + 2);
        p.Z = Get<int16_t>(q + 4);
        p.Color = Get<int32_t>(q + 6);
        break;
    case EncodingFull32:
        GetColorAndFlags(q, p);
        p.X = static_cast<float>(Get<int32_t>(q + 6));
        p.Y = static_cast<float>(Get<int32_t>(q + 10));
        p.Z = static_cast<float>(Get<int32_t>(q + 14));
        break;
    case EncodingFull16:
        GetColorAndFlags(q, p);
        p.X = Get<int16_t>(q + 6);
        p.Y = Get<int16_t>(q + 8);
        p.Z = Get<int16_t>(q + 10);
        break;
    case EncodingFlat16:
        GetColorAndFlags(q, p);
        p.X = Get<int16_t>(q + 6);
        p.Y = Get<int16_t>(q + 8);
        break;
    case EncodingFloatLit:
        p.X = GetF32(q);
        p.Y = GetF32(q + 4);
        p.Z = GetF32(q + 8);
        // Any non-zero byte gives white; zero gives colour 0, which Draw treats as a pen move.
        p.Color = q[12] != 0 ? static_cast<int32_t>(White) : 0;
        break;
    default:
        break;
    }
}

std::string FrameText(int index) {
    // The index is shown 1-based, and widening it to 64 bits keeps index + 1 from overflowing at
    // INT_MAX. Index 0 gives "Invalid frame (1)".
    return "Invalid frame (" + std::to_string(static_cast<int64_t>(index) + 1) + ")";
}

void Tell(std::vector<std::string>* messages, const std::string& text) {
    if (messages)
        messages->push_back(text);
}

std::mt19937& Random() {
    // One engine per thread, seeded once from random_device on first use, so saves on different
    // threads do not share generator state.
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

int RandomBelow(int n) {
    // Uniform in 0..n-1 inclusive; n must be at least 1.
    return std::uniform_int_distribution<int>(0, n - 1)(Random());
}

// Bytes the stream still holds: no length read from a record may pass it.
int64_t Left(TStream& stream) {
    return stream.Remaining();
}

// The parts of a point block read from a record, checked before anything is allocated.
struct BlockHead {
    int32_t encoding = 0;
    int32_t count = 0;
    int32_t size = 0;
};

bool ValidBlock(const BlockHead& h, int64_t bytesLeft) {
    // The block must match its head exactly: a known encoding, a count in 0..MaxCadrPoints, a size
    // equal to count times bytes per point (worked out in 64 bits), and no more bytes than the
    // stream still holds. Example: 100 Full16 points need a size of 1200.
    const int bpp = TBoxEx::BytesPerPointOf(h.encoding);
    return bpp != 0 && h.count >= 0 && h.count <= MaxCadrPoints && static_cast<int64_t>(h.count) * bpp == h.size &&
           h.size <= bytesLeft;
}

TPointBlock ReadBlock(TStream& stream, int32_t size) {
    // The allocator leaves the bytes uninitialised, and ReadBuffer fills all of them; a size of 0
    // reads nothing.
    TPointBlock bytes(static_cast<size_t>(size));
    if (size > 0)
        stream.ReadBuffer(bytes.data(), size);
    return bytes;
}

bool ReadPresence(TStream& stream) {
    // Only 0 and 1 are accepted. Any other word throws, and the loaders catch that and report a
    // bad record.
    const uint16_t word = ReadWord(stream);
    if (word != Present && word != Absent)
        throw EInvalidFormat("bad presence word");
    return word == Present;
}

std::unique_ptr<TKRAbs> ReadAbstract(TStream& stream) {
    if (!ReadPresence(stream))
        return nullptr;
    auto abstract = std::make_unique<TKRAbs>();
    if (!abstract->LoadFromStream(stream))
        throw EInvalidFormat("bad abstract");
    return abstract;
}

std::unique_ptr<TExtraBlock> ReadExtra(TStream& stream) {
    if (!ReadPresence(stream))
        return nullptr;
    // Checked before allocating, so a truncated stream throws before any block is made.
    if (Left(stream) < static_cast<int64_t>(ExtraBlockSize))
        throw EReadError("short extra block");
    auto block = std::make_unique<TExtraBlock>();
    stream.ReadBuffer(block->data(), static_cast<int64_t>(block->size()));
    return block;
}

void WriteAbstractAndExtra(TStream& stream, const TKRAbs* abstract, const TExtraBlock* extra) {
    // Each part has a presence word ahead of it, in the same order that ReadAbstract and then
    // ReadExtra read them back.
    WriteWord(stream, abstract ? Present : Absent);
    if (abstract)
        abstract->SaveToStream(stream);
    WriteWord(stream, extra ? Present : Absent);
    if (extra)
        stream.WriteBuffer(extra->data(), static_cast<int64_t>(extra->size()));
}

} // namespace

TBoxEx::TBoxEx() : m_header(DefaultFrameParams()) {}

TBoxEx::~TBoxEx() = default;

// The stride of each layout. A 0 here marks an encoding that the other methods refuse or treat as
// holding no points.
int TBoxEx::BytesPerPointOf(int encoding) {
    switch (encoding) {
    case EncodingI32:
        return 16;
    case EncodingI16:
        return 10;
    case EncodingI32Padded:
        return 24;
    case EncodingFull32:
        return 18;
    case EncodingFull16:
        return 12;
    case EncodingFlat16:
        return 10;
    case EncodingFloatLit:
        return 45;
    default:
        return 0;
    }
}

void TBoxEx::SetAbstract(std::unique_ptr<TKRAbs> abstract) {
    m_abstract = std::move(abstract);
}

void TBoxEx::SetExtraBlock(std::unique_ptr<TExtraBlock> block) {
    m_extra = std::move(block);
}

void TBoxEx::Clear() {
    m_bytes = {};
    m_count = 0;
    m_abstract.reset();
    m_extra.reset();
    m_header = DefaultFrameParams();
}

int TBoxEx::BytesPerPoint() const {
    const int bpp = BytesPerPointOf(m_encoding);
    if (bpp == 0)
        throw Exception("Block type error");
    return bpp;
}

void TBoxEx::SetCapacity(int n) {
    if (n < 0)
        return;
    // A negative n changes nothing, not even the count; a larger n is cut to MaxCadrPoints.
    n = std::min(n, MaxCadrPoints);
    const int bpp = BytesPerPointOf(m_encoding);
    if (bpp == 0)
        return; // a frame of an unknown encoding holds no points
    const size_t newSize = static_cast<size_t>(n) * static_cast<size_t>(bpp);
    if (newSize != m_bytes.size()) {
        // The kept points are copied and the new tail is zeroed, because the allocator leaves
        // fresh bytes uninitialised. Example: at 12 bytes per point, growing 10 points to 15
        // copies 120 bytes and zeroes 60.
        TPointBlock block(newSize);
        const size_t kept = std::min(newSize, m_bytes.size());
        std::copy_n(m_bytes.begin(), kept, block.begin());
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(kept), block.end(), uint8_t{0});
        m_bytes = std::move(block);
    }
    // The count follows even when the size stays, so a count lowered by SetCount can be raised again.
    m_count = n;
}

void TBoxEx::SetCount(int n) {
    // Only growth reallocates. A lower count just shrinks m_count, and a negative one becomes 0,
    // so the block can stay larger than count times stride.
    if (n > m_count)
        SetCapacity(n);
    else
        m_count = std::max(n, 0);
}

void TBoxEx::GetDot(int n, TPointRec& point) const {
    if (n < 1 || n > m_count)
        throw Exception("Index out of bound in TBoxEX.GetDot()");
    // The float encoding is only ever converted whole; a single point of it is not read.
    const int bpp = BytesPerPointOf(m_encoding);
    if (bpp == 0 || m_encoding == EncodingFloatLit)
        throw Exception("Wrong frame type in GetDOT()");
    // The record is zeroed first because DecodePoint fills only the fields its encoding carries;
    // point n starts (n - 1) * stride bytes into the block.
    point = TPointRec{};
    DecodePoint(m_encoding, m_bytes.data() + static_cast<size_t>(n - 1) * static_cast<size_t>(bpp), point);
}

void TBoxEx::DecodeAll(TPointRec* out) const {
    // out must hold m_count records; an unknown encoding leaves them untouched.
    const int bpp = BytesPerPointOf(m_encoding);
    if (bpp == 0)
        return;
    const uint8_t* q = m_bytes.data();
    // One loop per common encoding, so the hot paths carry no per-point switch.
    switch (m_encoding) {
    // The 16-bit layouts set X, Y, Z, Reserved, colour and flags directly, in place of a zeroing
    // pass.
    case EncodingFlat16:
        for (int i = 0; i < m_count; ++i, q += bpp) {
            TPointRec& p = out[i];
            GetColorAndFlags(q, p);
            p.X = Get<int16_t>(q + 6);
            p.Y = Get<int16_t>(q + 8);
            p.Z = 0.0f;
            p.Reserved = 0;
        }
        break;
    case EncodingFull16:
        for (int i = 0; i < m_count; ++i, q += bpp) {
            TPointRec& p = out[i];
            GetColorAndFlags(q, p);
            p.X = Get<int16_t>(q + 6);
            p.Y = Get<int16_t>(q + 8);
            p.Z = Get<int16_t>(q + 10);
            p.Reserved = 0;
        }
        break;
    default:
        for (int i = 0; i < m_count; ++i, q += bpp) {
            out[i] = TPointRec{};
            DecodePoint(m_encoding, q, out[i]);
        }
        break;
    }
}

void TBoxEx::StoreCadr(const TCadr* frame) {
    if (!frame)
        return;
    StoreCadr(frame, frame->ChooseEncoding());
}

void TBoxEx::StoreCadr(const TCadr* frame, int encoding) {
    if (!frame)
        return;
    assert(encoding == frame->ChooseEncoding() && "a stored frame keeps the encoding its points need");
    // Every field is set below, so the frame is not cleared first; the block is made at its final size
    // and each of its bytes is written once.
    m_encoding = encoding;
    m_count = frame->Count();
    m_header = frame->Header();
    // The abstract and the extra block are copied, so the box never shares them with the frame.
    m_abstract = frame->Abstract() ? frame->Abstract()->Clone() : nullptr;
    m_extra = frame->ExtraBlock() ? std::make_unique<TExtraBlock>(*frame->ExtraBlock()) : nullptr;
    const int bpp = BytesPerPointOf(m_encoding);
    const size_t size = static_cast<size_t>(m_count) * static_cast<size_t>(bpp);
    if (m_bytes.size() != size)
        m_bytes = TPointBlock(size);
    uint8_t* q = m_bytes.data();
    const TPointRec* points = frame->Points();
    switch (m_encoding) {
    case EncodingFull32:
        for (int i = 0; i < m_count; ++i, q += bpp) {
            PutColorAndFlags(q, points[i]);
            // Coordinates are stored as integers rounded with SaturatingRound; next to them only
            // the colour and the three flag bytes are kept.
            Put(q + 6, SaturatingRound<int32_t>(points[i].X));
            Put(q + 10, SaturatingRound<int32_t>(points[i].Y));
            Put(q + 14, SaturatingRound<int32_t>(points[i].Z));
        }
        break;
    case EncodingFull16:
        for (int i = 0; i < m_count; ++i, q += bpp) {
            PutColorAndFlags(q, points[i]);
            Put(q + 6, SaturatingRound<int16_t>(points[i].X));
            Put(q + 8, SaturatingRound<int16_t>(points[i].Y));
            Put(q + 10, SaturatingRound<int16_t>(points[i].Z));
        }
        break;
    // This case writes the Flat16 layout of colour, flags, X and Y; Z is not stored.
    default:
        for (int i = 0; i < m_count; ++i, q += bpp) {
            PutColorAndFlags(q, points[i]);
            Put(q + 6, SaturatingRound<int16_t>(points[i].X));
            Put(q + 8, SaturatingRound<int16_t>(points[i].Y));
        }
        break;
    }
}

void TBoxEx::ExtractCadr(TCadr* frame) const {
    if (!frame)
        return;
    // Clear and then SetCount give a frame of exactly m_count points. The header and copies of the
    // abstract and extra block are set next, and DecodeAll then fills the points in place.
    frame->Clear();
    frame->SetCount(m_count);
    frame->Header() = m_header;
    frame->SetAbstract(m_abstract ? m_abstract->Clone() : nullptr);
    frame->SetExtraBlock(m_extra ? std::make_unique<TExtraBlock>(*m_extra) : nullptr);
    DecodeAll(frame->Points());
}

void TBoxEx::AppendToCadr(TCadr& frame) const {
    // Also does nothing for an unknown encoding. The frame's header, abstract and extra block are
    // left as they are.
    if (frame.Count() + m_count > MaxCadrPoints || BytesPerPointOf(m_encoding) == 0)
        return;
    const int first = frame.Count();
    // Grows the frame first, then decodes straight into the new tail, starting at the old count.
    frame.SetCount(first + m_count);
    DecodeAll(frame.Points() + first);
}

std::unique_ptr<TCadr> TBoxEx::CreateCadr() const {
    auto frame = std::make_unique<TCadr>();
    ExtractCadr(frame.get());
    return frame;
}

void TBoxEx::ToPointList(TPointList& list) const {
    list.Clear();
    list.SetCapacity(m_count);
    list.Header = m_header;
    // The header is copied even for an unknown encoding, which leaves the list empty.
    if (BytesPerPointOf(m_encoding) == 0)
        return;
    std::vector<TPointRec> points(static_cast<size_t>(m_count));
    DecodeAll(points.data());
    for (const TPointRec& p : points)
        list.AddPointRecord(p);
}

void TBoxEx::GetBounds(Vector& min, Vector& max) const {
    min = Vector{0.0f, 0.0f, 0.0f, 1.0f};
    max = min;
    // An empty or unknown frame reports the origin as both corners. Otherwise both corners start
    // at the first point, so the origin is included only when a point lies there.
    if (m_count == 0 || BytesPerPointOf(m_encoding) == 0)
        return;
    std::vector<TPointRec> points(static_cast<size_t>(m_count));
    DecodeAll(points.data());
    min = Vector{points[0].X, points[0].Y, points[0].Z, 1.0f};
    max = min;
    for (const TPointRec& p : points) {
        min.X = std::min(min.X, p.X);
        min.Y = std::min(min.Y, p.Y);
        min.Z = std::min(min.Z, p.Z);
        max.X = std::max(max.X, p.X);
        max.Y = std::max(max.Y, p.Y);
        max.Z = std::max(max.Z, p.Z);
    }
}

void TBoxEx::UpdateBounds() {
    // Bounds hold only X and Y, each rounded with SaturatingRound; an empty frame gives all zeros.
    Bounds = {0, 0, 0, 0};
    if (m_count == 0 || BytesPerPointOf(m_encoding) == 0)
        return;
    Vector min, max;
    GetBounds(min, max);
    Bounds = {SaturatingRound<int32_t>(min.X), SaturatingRound<int32_t>(min.Y), SaturatingRound<int32_t>(max.X),
              SaturatingRound<int32_t>(max.Y)};
}

void TBoxEx::SaveDirect(TStream& stream) const {
    // The direct layout is: version word, header bytes, encoding, count and byte size as
    // little-endian 32-bit values, the point bytes, the abstract and extra block with their
    // presence words, then the close tag. LoadDirect reads it in the same order.
    WriteWord(stream, DirectVersion);
    stream.WriteBuffer(m_header.Bytes.data(), TFrameParams::Size);
    WriteLE<int32_t>(stream, m_encoding);
    WriteLE<int32_t>(stream, m_count);
    WriteLE<int32_t>(stream, ByteSize());
    if (!m_bytes.empty())
        stream.WriteBuffer(m_bytes.data(), ByteSize());
    WriteAbstractAndExtra(stream, m_abstract.get(), m_extra.get());
    WriteWord(stream, DirectCloseTag);
}

bool TBoxEx::LoadDirect(TStream& stream) {
    // Only the points, abstract and extra block are dropped first. The header is read straight
    // into m_header, so a failure part way through can leave a new header with no points.
    m_abstract.reset();
    m_extra.reset();
    m_bytes = {};
    m_count = 0;
    try {
        const uint16_t version = ReadWord(stream);
        // A newer version is only logged, and reading goes on with this layout.
        if (version > DirectVersion)
            WriteLog("Unknown version of BoxEx: " + std::to_string(version), LogWarning);
        stream.ReadBuffer(m_header.Bytes.data(), TFrameParams::Size);
        BlockHead head;
        head.encoding = ReadLE<int32_t>(stream);
        head.count = ReadLE<int32_t>(stream);
        head.size = ReadLE<int32_t>(stream);
        if (!ValidBlock(head, Left(stream)))
            throw EInvalidFormat("bad point block");
        m_bytes = ReadBlock(stream, head.size);
        m_encoding = head.encoding;
        m_count = head.count;
        m_abstract = ReadAbstract(stream);
        m_extra = ReadExtra(stream);
        return CheckTag(stream, DirectCloseTag) == DirectCloseTag;
    } catch (const std::exception&) {
        WriteLog("EXCEPTION in TBoxEx.LoadDirect()", LogException);
        return false;
    }
}

std::unique_ptr<TBoxEx> TBoxEx::Clone() const {
    auto copy = std::make_unique<TBoxEx>();
    copy->Assign(*this);
    return copy;
}

void TBoxEx::Assign(const TBoxEx& source) {
    // Saves the source in the direct layout and loads it back, so the points, abstract and extra
    // block become independent copies. Assigning a frame to itself returns at once.
    if (&source == this)
        return;
    TMemoryStream stream;
    source.SaveDirect(stream);
    stream.SetPosition(0);
    LoadDirect(stream);
}

void TBoxEx::SaveToStream(TStream& stream) const {
    // The body holds the header, encoding, count, byte size, the filler length, the points, the
    // abstract and extra block, and an end word, followed by the filler, whose random bytes each
    // lie in 0..254.
    const int filler = FillerBase + 2 * RandomBelow(FillerSteps);
    TMemoryStream body;
    body.WriteBuffer(m_header.Bytes.data(), TFrameParams::Size);
    WriteLE<int32_t>(body, m_encoding);
    WriteLE<int32_t>(body, m_count);
    WriteLE<int32_t>(body, ByteSize());
    WriteWord(body, static_cast<uint16_t>(filler));
    if (!m_bytes.empty())
        body.WriteBuffer(m_bytes.data(), ByteSize());
    WriteAbstractAndExtra(body, m_abstract.get(), m_extra.get());
    WriteWord(body, BodyEndWord);
    std::vector<uint8_t> fill(static_cast<size_t>(filler));
    for (uint8_t& b : fill)
        b = static_cast<uint8_t>(RandomBelow(KeyChoices));
    body.WriteBuffer(fill.data(), filler);

    // Each body byte is XORed with a table entry chosen by its position plus offset, wrapping at
    // the table size, and with key. Both 16-bit sums wrap: plainSum adds each byte before it is
    // scrambled, and scrambledSum after.
    const int offset = RandomBelow(OffsetChoices);
    const auto key = static_cast<uint8_t>(RandomBelow(KeyChoices));
    uint16_t plainSum = 0, scrambledSum = 0;
    uint8_t* bytes = body.Memory();
    const int64_t length = body.Size();
    for (int64_t p = 0; p < length; ++p) {
        plainSum = static_cast<uint16_t>(plainSum + bytes[p]);
        bytes[p] = FrameScrambleTable[static_cast<size_t>((p + offset) % FrameScrambleTableSize)] ^ key ^ bytes[p];
        scrambledSum = static_cast<uint16_t>(scrambledSum + bytes[p]);
    }

    // The head is version 3 and the body length, then offset, key, the constant and the two sums,
    // each of those five words XORed with its own FrameHeadMasks entry. The close tag follows the
    // body.
    WriteWord(stream, RecordVersion3);
    WriteLE<int32_t>(stream, static_cast<int32_t>(length));
    WriteWord(stream, static_cast<uint16_t>(offset ^ FrameHeadMasks[0]));
    WriteWord(stream, static_cast<uint16_t>(key ^ FrameHeadMasks[1]));
    WriteWord(stream, static_cast<uint16_t>(RecordConstant ^ FrameHeadMasks[2]));
    WriteWord(stream, static_cast<uint16_t>(plainSum ^ FrameHeadMasks[3]));
    WriteWord(stream, static_cast<uint16_t>(scrambledSum ^ FrameHeadMasks[4]));
    stream.WriteBuffer(bytes, length);
    WriteWord(stream, RecordCloseTag);
}

bool TBoxEx::LoadFromStream(TStream& stream, int index, std::vector<std::string>* messages) {
    // Only the abstract is released up front. Every other field is replaced only after a record
    // has parsed in full, so a bad record leaves those fields as they were.
    m_abstract.reset();
    try {
        const uint16_t version = ReadWord(stream);
        // Versions 1 and 2 are not scrambled. They hold encoding, count and size, 32 skipped bytes
        // and the points; version 2 adds the abstract and the extra block.
        if (version == RecordVersion1 || version == RecordVersion2) {
            BlockHead head;
            head.encoding = ReadLE<int32_t>(stream);
            head.count = ReadLE<int32_t>(stream);
            head.size = ReadLE<int32_t>(stream);
            uint8_t skipped[LegacySkippedBytes];
            stream.ReadBuffer(skipped, LegacySkippedBytes);
            if (!ValidBlock(head, Left(stream))) {
                Tell(messages, FrameText(index) + " data");
                return false;
            }
            TPointBlock bytes = ReadBlock(stream, head.size);
            std::unique_ptr<TKRAbs> abstract;
            std::unique_ptr<TExtraBlock> extra;
            if (version == RecordVersion2) {
                abstract = ReadAbstract(stream);
                extra = ReadExtra(stream);
            }
            // These versions carry no header: the frame keeps its own.
            m_bytes = std::move(bytes);
            m_encoding = head.encoding;
            m_count = head.count;
            m_abstract = std::move(abstract);
            // Version 1 carries no extra block, so the frame keeps the one it had.
            if (version == RecordVersion2)
                m_extra = std::move(extra);
            return true;
        }
        if (version != RecordVersion3) {
            Tell(messages, FrameText(index) + "+ format: " + std::to_string(version));
            return false;
        }
        const int32_t length = ReadLE<int32_t>(stream);
        uint16_t words[5];
        for (int i = 0; i < 5; ++i)
            words[i] = static_cast<uint16_t>(ReadWord(stream) ^ FrameHeadMasks[static_cast<size_t>(i)]);
        const int64_t bytesLeft = Left(stream);
        // A wrong constant fails the record. Skipping length + 2 passes the body and its close tag
        // word, and it happens only when both fit in the bytes left.
        if (words[2] != RecordConstant) {
            Tell(messages, FrameText(index) + " parameters");
            // Step over the record when its length fits, so the frames after it can still be read.
            if (length >= 0 && static_cast<int64_t>(length) + 2 <= bytesLeft)
                stream.Seek(static_cast<int64_t>(length) + 2, SeekOrigin::Current);
            return false;
        }
        // A negative length, or one past the stream's end, fails before the body buffer is sized.
        if (length < 0 || length > bytesLeft) {
            Tell(messages, FrameText(index) + " data");
            return false;
        }
        const uint16_t offset = words[0], storedPlain = words[3], storedScrambled = words[4];
        const auto key = static_cast<uint8_t>(words[1]);
        TMemoryStream body;
        body.SetSize(length);
        if (length > 0)
            stream.ReadBuffer(body.Memory(), length);
        CheckTag(stream, RecordCloseTag);
        uint16_t plainSum = 0, scrambledSum = 0;
        uint8_t* bytes = body.Memory();
        // XOR with the same table entry and key restores each byte, so this is the SaveToStream
        // loop with the two sums swapped: scrambledSum counts bytes as they are read, and plainSum
        // counts them as restored.
        for (int64_t p = 0; p < length; ++p) {
            scrambledSum = static_cast<uint16_t>(scrambledSum + bytes[p]);
            bytes[p] = FrameScrambleTable[static_cast<size_t>((p + offset) % FrameScrambleTableSize)] ^ key ^ bytes[p];
            plainSum = static_cast<uint16_t>(plainSum + bytes[p]);
        }
        // Both sums must match the head; the messages give the stored value, then the computed
        // one.
        if (plainSum != storedPlain) {
            Tell(messages, FrameText(index) + " internal checksum: " + std::to_string(storedPlain) + "-" +
                               std::to_string(plainSum));
            return false;
        }
        if (scrambledSum != storedScrambled) {
            Tell(messages, FrameText(index) + " external checksum: " + std::to_string(storedScrambled) + "-" +
                               std::to_string(scrambledSum));
            return false;
        }
        body.SetPosition(0);
        TFrameParams header;
        body.ReadBuffer(header.Bytes.data(), TFrameParams::Size);
        BlockHead head;
        head.encoding = ReadLE<int32_t>(body);
        head.count = ReadLE<int32_t>(body);
        head.size = ReadLE<int32_t>(body);
        // The filler sits after the end word, so the reads below stop before it; the body's
        // remaining bytes, which ValidBlock checks against, include it.
        ReadWord(body); // the filler length; the filler itself is not read
        if (!ValidBlock(head, Left(body))) {
            Tell(messages, FrameText(index) + " data");
            return false;
        }
        TPointBlock points = ReadBlock(body, head.size);
        std::unique_ptr<TKRAbs> abstract = ReadAbstract(body);
        std::unique_ptr<TExtraBlock> extra = ReadExtra(body);
        // All parts have parsed, so the fields are set together; only version 3 replaces the
        // header.
        m_header = header;
        m_encoding = head.encoding;
        m_bytes = std::move(points);
        m_count = head.count;
        m_abstract = std::move(abstract);
        m_extra = std::move(extra);
        return true;
    } catch (const std::exception&) {
        // Any exception, from a short read or a bad part, is reported as a data error for this
        // frame.
        Tell(messages, FrameText(index) + " data");
        return false;
    }
}

void TBoxEx::Draw(ICanvas& canvas, const TRect& rect, TBitmap24* endPixels) const {
    // With fewer than two points there is no line to draw.
    if (m_count < 2 || BytesPerPointOf(m_encoding) == 0)
        return;
    std::vector<TPointRec> points(static_cast<size_t>(m_count));
    DecodeAll(points.data());
    const double w = rect.Width(), h = rect.Height();
    for (size_t i = 0; i < points.size(); ++i) {
        const TPointRec& p = points[i];
        // Maps X and Y from -32767..32768 onto the rectangle: X = -32767 gives Left, X = 0 gives
        // about Left + w / 2, and X = 32768 gives Left + w. The clamp to ±2^28 bounds what the
        // canvas receives.
        const int x =
            std::clamp(SaturatingRound<int32_t>((p.X + 32767.0) * w / 65535.0 + rect.Left), -(1 << 28), 1 << 28);
        const int y =
            std::clamp(SaturatingRound<int32_t>((p.Y + 32767.0) * h / 65535.0 + rect.Top), -(1 << 28), 1 << 28);
        const uint32_t colour = static_cast<uint32_t>(p.Color) & 0xFFFFFF;
        canvas.SetPenColor(colour);
        // The first point and any point of colour 0 only move the pen. Every other point draws a
        // line from the previous point in its own colour.
        if (i > 0 && p.Color != 0) {
            canvas.LineTo(x, y);
            // TBitmapCanvas::LineTo stops one step short of its end point, so DrawOnBitmap passes
            // the bitmap in here to write that pixel.
            if (endPixels)
                SetBitmapPixel(*endPixels, x, y, colour);
        } else {
            canvas.MoveTo(x, y);
        }
    }
}

void TBoxEx::DrawOnCanvas(ICanvas& canvas, const TRect& rect) const {
    Draw(canvas, rect, nullptr);
}

void TBoxEx::DrawOnBitmap(TBitmap24& bitmap, const TRect& rect) const {
    TBitmapCanvas canvas(bitmap);
    Draw(canvas, rect, &bitmap);
}

void InitFrameUnit() {
    WriteLog("BoxExt - Init scan params anf fill color tables", LogUnitStart);
    BuildColorTables();
    InitFrameParams(DefaultFrameParams());
}

} // namespace core
