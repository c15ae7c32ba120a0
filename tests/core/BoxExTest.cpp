/*
 * Tests TBoxEx, the packed byte form of a frame: packing TCadr points into the encoding their
 * values need and unpacking them, the direct layout read by LoadDirect, and the version-3 record
 * read by LoadFromStream, whose body is scrambled with FrameScrambleTable, a key and an offset and
 * guarded by two 16-bit sums, plus the older versions 1 and 2. Helpers build these layouts byte by
 * byte, so the format is checked apart from the save code. Truncated, damaged and hostile bytes
 * must give false with an empty or consistent box; cloning, bounds, the scramble table and
 * thumbnails are covered too.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/AbsRT.h"
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameRecordKey.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "core/PointsRT.h"
#include "core/Stream.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

using namespace core;
using frametest::FrameOf;
using frametest::Pt;

namespace {

class BoxEx : public frametest::FrameUnitTest {};

constexpr int32_t Red = 0x0000FF, White = 0xFFFFFF;

// ---- Byte builders for hand-made records.

struct Bytes {
    // Bytes appended so far; every builder writes little-endian, low byte first, and returns *this
    // so calls chain.
    std::vector<uint8_t> b;
    Bytes& U8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& I16(int16_t v) {
        const auto u = static_cast<uint16_t>(v);
        // E.g. -300 is 0xFED4 and is appended as D4 FE.
        return U8(static_cast<uint8_t>(u)).U8(static_cast<uint8_t>(u >> 8));
    }
    Bytes& I32(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    // Appends the float's IEEE 754 bit pattern as a 32-bit word.
    Bytes& F32(float v) { return I32(std::bit_cast<int32_t>(v)); }
    Bytes& Zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes& Append(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& Header(const TFrameParams& h) {
        b.insert(b.end(), h.Bytes.begin(), h.Bytes.end());
        return *this;
    }
};

std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
    auto s = std::make_unique<TMemoryStream>();
    // An empty vector skips the write; either way the stream is rewound so the reader starts at
    // byte 0.
    if (!bytes.empty())
        s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

std::vector<uint8_t> BytesOf(TMemoryStream& s) {
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

// The direct layout around a point block, without abstract and extra block.
std::vector<uint8_t> Direct(int32_t encoding, int32_t count, const std::vector<uint8_t>& points) {
    Bytes d;
    // Version word 1, the raw header bytes, then encoding, point count and byte size as 32-bit
    // words; the point bytes are appended unchecked, so a caller can pass a size that disagrees
    // with the count.
    d.I16(1).Header(DefaultFrameParams()).I32(encoding).I32(count).I32(static_cast<int32_t>(points.size()));
    d.Append(points).I16(0).I16(0).I16(0);
    return d.b;
}

// A version-3 record scrambled around a body given byte for byte.
std::vector<uint8_t> ScrambledRecord(std::vector<uint8_t> body, uint16_t offset, uint8_t key) {
    // s1 sums the plain body bytes and s2 the scrambled ones, both modulo 65536.
    uint16_t s1 = 0, s2 = 0;
    for (size_t p = 0; p < body.size(); ++p) {
        s1 = static_cast<uint16_t>(s1 + body[p]);
        // Byte p is XORed with the table entry at (p + offset) mod the table size and with the
        // key, so one body scrambles differently for each offset and key.
        body[p] = FrameScrambleTable[(p + offset) % FrameScrambleTableSize] ^ key ^ body[p];
        s2 = static_cast<uint16_t>(s2 + body[p]);
    }
    const auto& m = FrameHeadMasks;
    Bytes r;
    // Head: version 3, body length, then offset, key, the constant 1 and the two sums, each XORed
    // with its own mask word; a word 1 follows the body.
    r.I16(3).I32(static_cast<int32_t>(body.size()));
    r.I16(static_cast<int16_t>(offset ^ m[0]))
        .I16(static_cast<int16_t>(key ^ m[1]))
        .I16(static_cast<int16_t>(1 ^ m[2]));
    r.I16(static_cast<int16_t>(s1 ^ m[3])).I16(static_cast<int16_t>(s2 ^ m[4]));
    r.Append(body).I16(1);
    return r.b;
}

// The head of a version-3 record whose words unmask to offset 0, key 0, the constant 1 and zero sums.
Bytes Head(int32_t length) {
    const auto& m = FrameHeadMasks;
    Bytes r;
    r.I16(3).I32(length).I16(static_cast<int16_t>(m[0])).I16(static_cast<int16_t>(m[1]));
    r.I16(static_cast<int16_t>(1 ^ m[2])).I16(static_cast<int16_t>(m[3])).I16(static_cast<int16_t>(m[4]));
    return r;
}

std::vector<uint8_t> SavedRecord(const TBoxEx& box) {
    TMemoryStream s;
    box.SaveToStream(s);
    return BytesOf(s);
}

void ExpectSameFrame(const TBoxEx& a, const TBoxEx& b) {
    EXPECT_EQ(a.Header(), b.Header());
    EXPECT_EQ(a.Encoding(), b.Encoding());
    // Count and byte size are asserted before memcmp so it never reads past the shorter block;
    // abstracts are compared only by presence, extra blocks by content.
    ASSERT_EQ(a.Count(), b.Count());
    ASSERT_EQ(a.ByteSize(), b.ByteSize());
    EXPECT_EQ(0, std::memcmp(a.PointBytes(), b.PointBytes(), static_cast<size_t>(a.ByteSize())));
    EXPECT_EQ(a.Abstract() != nullptr, b.Abstract() != nullptr);
    EXPECT_EQ(a.ExtraBlock() != nullptr, b.ExtraBlock() != nullptr);
    if (a.ExtraBlock() && b.ExtraBlock()) {
        EXPECT_EQ(*a.ExtraBlock(), *b.ExtraBlock());
    }
}

std::unique_ptr<TBoxEx> SampleBox() {
    auto frame = FrameOf({Pt(-1000, 2000, 0, 0), Pt(300, -400, 0, Red, 1, 2, 4), Pt(5, 6, 0, White)});
    // The non-default ScanPPS and repeat count let round trips show that the header travels with
    // the points.
    frame->Header().SetScanPPS(22222);
    frame->Header().SetRepeatCount(3);
    return frame->CreateBox();
}

TEST_F(BoxEx, StoreAndExtractRoundTripForEveryWrittenEncoding) {
    struct Row {
        const char* name;
        float x, y, z;
        int count;
        int encoding;
        float zBack;
    } rows[] = {
        {"32-bit coordinates at 32768", 32768, -70000.25f, 12, MaxCadrPoints, EncodingFull32, 12},
        {"16-bit with Z", -32768, 32767, -5, 100, EncodingFull16, -5},
        {"flat", 123, -456, 0.004f, 100, EncodingFlat16, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto frame = std::make_unique<TCadr>();
        for (int i = 0; i < row.count; ++i) {
            // Point 1 keeps Z at 0 and every third point is black, so both cases appear among the
            // checked points; only the low 24 colour bits survive and Reserved comes back 0.
            TPointRec p = Pt(row.x, row.y, i == 0 ? 0.0f : row.z, i % 3 == 0 ? 0 : 0x00ABCDEF + i, 0x11,
                             static_cast<uint8_t>(i), 0x0F);
            p.Reserved = 0xEE;
            frame->AddPoint(p);
        }
        frame->Header().SetScanRate(77);
        TBoxEx box;
        frame->SaveToBox(box);
        EXPECT_EQ(box.Encoding(), row.encoding);
        EXPECT_EQ(box.ByteSize(), row.count * TBoxEx::BytesPerPointOf(row.encoding));

        auto back = box.CreateCadr();
        ASSERT_EQ(back->Count(), row.count);
        EXPECT_EQ(back->Header().ScanRate(), 77);
        // Every 37th point is compared, starting at the first.
        for (int i = 1; i <= row.count; i += 37) {
            const TPointRec& a = frame->Point(i);
            const TPointRec& b = back->Point(i);
            EXPECT_EQ(b.X, std::nearbyint(a.X));
            EXPECT_EQ(b.Y, std::nearbyint(a.Y));
            EXPECT_EQ(b.Z, i == 1 ? 0.0f : row.zBack);
            EXPECT_EQ(b.Color, a.Color & 0xFFFFFF);
            EXPECT_EQ(b.FlagA, a.FlagA);
            EXPECT_EQ(b.FlagB, a.FlagB);
            EXPECT_EQ(b.Flags, a.Flags);
            EXPECT_EQ(b.Reserved, 0);
        }
    }
}

TEST_F(BoxEx, DecodesEveryEncodingFromHandBuiltBlocks) {
    struct Row {
        const char* name;
        int32_t encoding;
        std::vector<uint8_t> points;
        TPointRec first;
        TPointRec second;
    } rows[] = {
        {"0: 32-bit, colour word", EncodingI32,
         Bytes().I32(-70000).I32(5).I32(-3).I32(0x12345678).I32(1).I32(2).I32(3).I32(0).b,
         Pt(-70000, 5, -3, 0x12345678), Pt(1, 2, 3, 0)},
        {"1: 16-bit, colour word", EncodingI16,
         Bytes().I16(-300).I16(7).I16(9).I32(0x00FF00FF).I16(1).I16(2).I16(3).I32(1).b, Pt(-300, 7, 9, 0x00FF00FF),
         Pt(1, 2, 3, 1)},
        {"2: 32-bit padded", EncodingI32Padded,
         Bytes().I32(40000).I32(-1).I32(2).I32(White).Zeros(8).I32(0).I32(0).I32(0).I32(0).Zeros(8).b,
         Pt(40000, -1, 2, White), Pt(0, 0, 0, 0)},
        {"10: colour, flags, 32-bit", EncodingFull32,
         Bytes()
             .U8(0x11)
             .U8(0x22)
             .U8(0x33)
             .U8(0x44)
             .U8(0x55)
             .U8(0x04)
             .I32(100000)
             .I32(-2)
             .I32(3)
             .U8(0)
             .U8(0)
             .U8(0)
             .U8(0)
             .U8(0)
             .U8(0)
             .I32(0)
             .I32(0)
             .I32(0)
             .b,
         Pt(100000, -2, 3, 0x332211, 0x55, 0x44, 0x04), Pt(0, 0, 0, 0)},
        {"11: colour, flags, 16-bit", EncodingFull16,
         Bytes()
             .U8(1)
             .U8(2)
             .U8(3)
             .U8(4)
             .U8(5)
             .U8(6)
             .I16(-7)
             .I16(8)
             .I16(-9)
             .U8(0)
             .U8(0)
             .U8(0)
             .U8(0)
             .U8(0)
             .U8(0)
             .I16(0)
             .I16(0)
             .I16(0)
             .b,
         Pt(-7, 8, -9, 0x030201, 5, 4, 6), Pt(0, 0, 0, 0)},
        {"12: colour, flags, no Z", EncodingFlat16,
         Bytes().U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).I16(-7).I16(8).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).I16(1).I16(1).b,
         Pt(-7, 8, 0, 0x030201, 5, 4, 6), Pt(1, 1, 0, 0)},
        {"-1: floats and a lit byte", EncodingFloatLit,
         Bytes().F32(1).F32(-2).F32(3).U8(1).Zeros(32).F32(4).F32(5).F32(6).U8(0).Zeros(32).b, Pt(1, -2, 3, White),
         Pt(4, 5, 6, 0)},
    };
    // In encodings 10 to 12 the first three bytes are the colour, low byte first (11 22 33 reads
    // as 0x332211), and bytes 5, 4 and 6 fill Pt's three flag arguments in that order; for
    // encoding -1 a lit byte of 1 means white, 0 black.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int bpp = TBoxEx::BytesPerPointOf(row.encoding);
        ASSERT_EQ(static_cast<int>(row.points.size()), 2 * bpp);
        TBoxEx box;
        auto stream = StreamOf(Direct(row.encoding, 2, row.points));
        ASSERT_TRUE(box.LoadDirect(*stream));
        ASSERT_EQ(box.Encoding(), row.encoding);
        EXPECT_EQ(box.BytesPerPoint(), bpp);

        TPointRec p;
        if (row.encoding == EncodingFloatLit) {
            // Single points of the float encoding are refused; the whole-frame conversions read it.
            try {
                box.GetDot(1, p);
                ADD_FAILURE() << "no exception for encoding -1";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "Wrong frame type in GetDOT()");
            }
        } else {
            box.GetDot(1, p);
            EXPECT_EQ(p, row.first);
            box.GetDot(2, p);
            EXPECT_EQ(p, row.second);
        }

        auto frame = box.CreateCadr();
        ASSERT_EQ(frame->Count(), 2);
        EXPECT_EQ(frame->Point(1), row.first);

        // ToPointList keeps the colour, the combined flags word and X unchanged.
        TPointList list;
        box.ToPointList(list);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list.GetPoint(0)->Colour, row.first.Color);
        EXPECT_EQ(list.GetPoint(0)->Flags, row.first.FlagsWord());
        EXPECT_EQ(list.GetPoint(0)->X, row.first.X);
    }
}

// Both the 16-bit and the 32-bit packings round halves to the even neighbour: 0.5 to 0, 1.5 and
// 2.5 to 2, -1.5 to -2, 3.5 to 4, and 40000.5, which also forces the wide frame into 32 bits, to
// 40000.
TEST_F(BoxEx, PacksHalvesToTheEvenNeighbour) {
    auto flat = FrameOf({Pt(0.5f, 1.5f, 0, Red), Pt(2.5f, -0.5f, 0, Red), Pt(-1.5f, 3.5f, 0, Red)});
    auto wide = FrameOf({Pt(0.5f, 1.5f, 0, Red), Pt(2.5f, -0.5f, 0, Red), Pt(-1.5f, 40000.5f, 0, Red)});
    for (TCadr* frame : {flat.get(), wide.get()}) {
        auto back = frame->CreateBox()->CreateCadr();
        EXPECT_EQ(back->Point(1).X, 0.0f);
        EXPECT_EQ(back->Point(1).Y, 2.0f);
        EXPECT_EQ(back->Point(2).X, 2.0f);
        EXPECT_EQ(back->Point(2).Y, 0.0f);
        EXPECT_EQ(back->Point(3).X, -2.0f);
    }
    EXPECT_EQ(flat->CreateBox()->CreateCadr()->Point(3).Y, 4.0f);
    EXPECT_EQ(wide->CreateBox()->CreateCadr()->Point(3).Y, 40000.0f);

    // NaN and infinity never reach the packed bytes as such: NaN packs as 0, infinity saturates.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Infinite values need 32 bits, so this frame packs as EncodingFull32, while a NaN among
    // finite values still allows EncodingFlat16.
    auto odd = FrameOf({Pt(inf, nan, -inf, Red)})->CreateBox();
    EXPECT_EQ(odd->Encoding(), EncodingFull32);
    auto back = odd->CreateCadr();
    EXPECT_EQ(back->Point(1).X, 2147483647.0f);
    EXPECT_EQ(back->Point(1).Y, 0.0f);
    EXPECT_EQ(back->Point(1).Z, -2147483648.0f);
    auto nanFlat = FrameOf({Pt(nan, 5, 0, Red)})->CreateBox();
    EXPECT_EQ(nanFlat->Encoding(), EncodingFlat16);
    EXPECT_EQ(nanFlat->CreateCadr()->Point(1).X, 0.0f);
}

TEST_F(BoxEx, CapacityAndIndexLimits) {
    TBoxEx box;
    // Requests above MaxCadrPoints are clamped and -1 also ends at MaxCadrPoints; the block is 18
    // bytes per point, the size of an encoding-10 point (six colour and flag bytes plus three
    // 32-bit coordinates).
    box.SetCapacity(9000);
    EXPECT_EQ(box.Count(), MaxCadrPoints);
    EXPECT_EQ(box.ByteSize(), MaxCadrPoints * 18);
    box.SetCapacity(-1);
    EXPECT_EQ(box.Count(), MaxCadrPoints);

    // Lowering the count keeps the block; raising it again restores the count.
    box.SetCount(10);
    EXPECT_EQ(box.Count(), 10);
    EXPECT_EQ(box.ByteSize(), MaxCadrPoints * 18);
    box.SetCapacity(MaxCadrPoints);
    EXPECT_EQ(box.Count(), MaxCadrPoints);

    TPointRec p;
    // Indices are one-based, so 0 and MaxCadrPoints + 1 both throw.
    for (int index : {0, MaxCadrPoints + 1}) {
        try {
            box.GetDot(index, p);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Index out of bound in TBoxEX.GetDot()");
        }
    }
}

TEST_F(BoxEx, AppendToCadrRefusesWhatDoesNotFit) {
    auto frame = std::make_unique<TCadr>();
    // 8000 + 193 = 8193 points would exceed MaxCadrPoints (8192), so the append is refused whole;
    // with 192 the frame fills exactly and the last stored point, X = 191, lands at index 8192.
    frame->SetCount(8000);
    auto stored = std::make_unique<TCadr>();
    for (int i = 0; i < 193; ++i)
        stored->AddPoint(Pt(static_cast<float>(i), 0, 0, Red, 1, 2, 3));
    stored->CreateBox()->AppendToCadr(*frame);
    EXPECT_EQ(frame->Count(), 8000);

    stored->SetCount(192);
    stored->CreateBox()->AppendToCadr(*frame);
    ASSERT_EQ(frame->Count(), MaxCadrPoints);
    EXPECT_EQ(frame->Point(8192), Pt(191, 0, 0, Red, 1, 2, 3));
}

TEST_F(BoxEx, BoundsOverThePoints) {
    // An empty box reports zero bounds with W of 1; Bounds holds minimum X, minimum Y, maximum X,
    // maximum Y as integers, while GetBounds also covers Z.
    TBoxEx empty;
    Vector min, max;
    empty.GetBounds(min, max);
    EXPECT_EQ(min.X, 0.0f);
    EXPECT_EQ(max.W, 1.0f);
    empty.UpdateBounds();
    EXPECT_EQ(empty.Bounds, (std::array<int32_t, 4>{0, 0, 0, 0}));

    auto box = FrameOf({Pt(-10, 20, 3, 0), Pt(30, -40, -5, Red)})->CreateBox();
    box->GetBounds(min, max);
    EXPECT_EQ(min.Z, -5.0f);
    EXPECT_EQ(max.Z, 3.0f);
    box->UpdateBounds();
    EXPECT_EQ(box->Bounds, (std::array<int32_t, 4>{-10, -40, 30, 20}));
}

// Clone and Assign copy the abstract with its wave tables and the extra block; entry 700 of
// waveform 3 is dark, which shows the copied table is the one set here, and self-assignment leaves
// the box unchanged.
TEST_F(BoxEx, CloneCopiesAbstractAndExtraBlock) {
    auto frame = FrameOf({Pt(1, 2, 3, Red)});
    auto abstract = std::make_unique<TKRAbs>();
    abstract->SetColorTableIndex(5);
    abstract->SetWaveTable(2, std::make_unique<TWaveTable>(BuiltInWaveform(3)));
    frame->SetAbstract(std::move(abstract));
    auto extra = std::make_unique<TExtraBlock>();
    (*extra)[49167] = 9;
    frame->SetExtraBlock(std::move(extra));
    auto box = frame->CreateBox();

    auto copy = box->Clone();
    ExpectSameFrame(*box, *copy);
    ASSERT_NE(copy->Abstract(), nullptr);
    EXPECT_EQ(copy->Abstract()->ColorTableIndex(), 5);
    ASSERT_NE(copy->Abstract()->WaveTable(2), nullptr);
    EXPECT_EQ((*copy->Abstract()->WaveTable(2))[700].Visible, 0);

    TBoxEx assigned;
    assigned.Assign(*box);
    ExpectSameFrame(*box, assigned);
    assigned.Assign(assigned);
    ExpectSameFrame(*box, assigned);
}

// Log lines seen through the hook installed by SetLogHook; Capture ignores its second argument.
std::vector<std::string> g_logLines;
void Capture(std::string_view text, int32_t) {
    g_logLines.emplace_back(text);
}

bool Logged(const std::string& text) {
    return std::find(g_logLines.begin(), g_logLines.end(), text) != g_logLines.end();
}

TEST_F(BoxEx, LoadDirectLogsBadDataAndNeverThrows) {
    g_logLines.clear();
    SetLogHook(Capture);
    const std::vector<uint8_t> good = [] {
        TMemoryStream s;
        SampleBox()->SaveDirect(s);
        return BytesOf(s);
    }();

    // Every 7-byte truncation of a direct block must return false without throwing and leave
    // ByteSize equal to Count times the bytes per point of the box's encoding.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        SCOPED_TRACE(cut);
        TBoxEx box;
        auto s = StreamOf(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_FALSE(box.LoadDirect(*s));
        EXPECT_EQ(box.ByteSize(), box.Count() * TBoxEx::BytesPerPointOf(box.Encoding()));
    }
    EXPECT_TRUE(Logged("EXCEPTION in TBoxEx.LoadDirect()"));

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"unknown encoding", Direct(99, 0, {})},
        {"count above 8192", Direct(EncodingFlat16, 9000, std::vector<uint8_t>(90000))},
        {"size not count x bytes per point", Direct(EncodingFlat16, 2, std::vector<uint8_t>(21))},
        {"size beyond the stream", Bytes().I16(1).Header(DefaultFrameParams()).I32(12).I32(1000).I32(10000).b},
    };
    // Flat encoding 12 takes 10 bytes per point, so 21 bytes for 2 points are refused; the last
    // row claims 10000 bytes the stream lacks. Each refusal leaves the box without points.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TBoxEx box;
        auto s = StreamOf(row.bytes);
        EXPECT_FALSE(box.LoadDirect(*s));
        EXPECT_EQ(box.Count(), 0);
    }

    // A later version is read with the same layout, and said so in the log.
    std::vector<uint8_t> later = good;
    later[0] = 2;
    TBoxEx box;
    auto s = StreamOf(later);
    EXPECT_TRUE(box.LoadDirect(*s));
    EXPECT_EQ(box.Count(), 3);
    EXPECT_TRUE(Logged("Unknown version of BoxEx: 2"));
    // The hook is removed so later tests log normally.
    SetLogHook(nullptr);
}

// Two saves of the same box give different bytes, yet each reads back to the same frame and leaves
// the stream exactly at the record's end.
TEST_F(BoxEx, RecordsDifferEachSaveAndReadBackEqual) {
    auto box = SampleBox();
    box->SetAbstract(std::make_unique<TKRAbs>());
    const std::vector<uint8_t> a = SavedRecord(*box), b = SavedRecord(*box);
    EXPECT_NE(a, b);
    for (const auto& record : {a, b}) {
        TBoxEx back;
        auto s = StreamOf(record);
        ASSERT_TRUE(back.LoadFromStream(*s, 0, nullptr));
        EXPECT_EQ(s->Position(), static_cast<int64_t>(record.size()));
        ExpectSameFrame(*box, back);
        EXPECT_EQ(back.Header().RepeatCount(), 3);
    }
}

TEST_F(BoxEx, RecordFollowsItsDocumentedLayout) {
    // A record scrambled here byte for byte (offset, key, sums and masks as the format gives them) reads
    // back, so records written by earlier runs stay readable.
    const TFrameParams header = DefaultFrameParams();
    Bytes body;
    // Body: raw header, encoding 12, one point, 10 bytes, a word of 4, the point (colour 09 08 07,
    // flag bytes 01 02 03, X -5, Y 6), three words and four trailing bytes, scrambled at offset
    // 7160 with key 254.
    body.Header(header).I32(EncodingFlat16).I32(1).I32(10).I16(4);
    body.U8(9).U8(8).U8(7).U8(1).U8(2).U8(3).I16(-5).I16(6);
    body.I16(0).I16(0).I16(1).U8(0xAA).U8(0xBB).U8(0xCC).U8(0xDD);
    TBoxEx box;
    auto s = StreamOf(ScrambledRecord(body.b, 7160, 254));
    ASSERT_TRUE(box.LoadFromStream(*s, 0, nullptr));
    TPointRec p;
    box.GetDot(1, p);
    EXPECT_EQ(p, Pt(-5, 6, 0, 0x070809, 2, 1, 3));
}

TEST_F(BoxEx, DamagedRecordsFailTheirChecksums) {
    const std::vector<uint8_t> good = SavedRecord(*SampleBox());
    // The body follows the version word, the 32-bit length and five 16-bit head words: 2 + 4 + 10
    // = 16, so byte 14 is the low byte of the scrambled sum and byte 10 that of the third word.
    constexpr size_t BodyStart = 16;
    struct Row {
        const char* name;
        size_t byte;
        std::string message;
        bool endsAfterRecord;
    } rows[] = {
        {"body byte", BodyStart + 40, "Invalid frame (3) internal checksum: ", true},
        {"stored scrambled sum", 14, "Invalid frame (3) external checksum: ", true},
        {"third head word", 10, "Invalid frame (3) parameters", true},
    };
    // One flipped bit must fail with one message naming the check that caught it, and the stream
    // must stop at the damaged record's end, leaving the appended byte for whatever reads next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bad = good;
        bad[row.byte] ^= 0x01;
        bad.push_back(0x77); // a byte of whatever follows
        TBoxEx box;
        std::vector<std::string> messages;
        auto s = StreamOf(bad);
        EXPECT_FALSE(box.LoadFromStream(*s, 2, &messages));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(row.message, 0), 0u) << messages[0];
        EXPECT_EQ(s->Position(), static_cast<int64_t>(good.size()));
    }

    std::vector<std::string> messages;
    TBoxEx box;
    // A version word of 7 is rejected as an unknown format.
    auto s = StreamOf(Bytes().I16(7).I32(0).b);
    EXPECT_FALSE(box.LoadFromStream(*s, 0, &messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Invalid frame (1)+ format: 7");
}

TEST_F(BoxEx, HostileRecordsFailSafely) {
    const TFrameParams header = DefaultFrameParams();
    // Builds a body for the hostile rows: header, encoding, count, byte size, a zero word, the
    // point bytes, then the presence word and two closing words; each row breaks one rule.
    auto body = [&header](int32_t encoding, int32_t count, int32_t size, size_t pointBytes, uint16_t presence) {
        Bytes b;
        b.Header(header).I32(encoding).I32(count).I32(size).I16(0).Zeros(pointBytes).I16(presence).I16(0).I16(1);
        return b.b;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> record;
    } rows[] = {
        {"unknown encoding", ScrambledRecord(body(5, 0, 0, 0, 0), 1, 2)},
        {"count above 8192", ScrambledRecord(body(12, 8193, 81930, 81930, 0), 1, 2)},
        {"negative count", ScrambledRecord(body(12, -1, -10, 0, 0), 1, 2)},
        {"size not count x bytes", ScrambledRecord(body(12, 2, 30, 30, 0), 1, 2)},
        {"size beyond the body", ScrambledRecord(body(10, 1000, 18000, 10, 0), 1, 2)},
        {"bad presence word", ScrambledRecord(body(12, 1, 10, 10, 7), 1, 2)},
        {"truncated abstract", ScrambledRecord(body(12, 0, 0, 0, 1), 1, 2)},
        {"body length beyond the stream", Head(0x7FFFFFFF).Zeros(100).b},
        {"negative body length", Head(-5).Zeros(100).b},
        {"legacy count above 8192", Bytes().I16(1).I32(12).I32(9000).I32(90000).Zeros(32).b},
        {"legacy size mismatch", Bytes().I16(2).I32(11).I32(2).I32(20).Zeros(32).Zeros(20).I16(0).I16(0).b},
        {"legacy block beyond the stream", Bytes().I16(1).I32(11).I32(100).I32(1200).Zeros(32).Zeros(12).b},
    };
    // Every hostile record fails with exactly one message and leaves the box without points.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TBoxEx box;
        std::vector<std::string> messages;
        auto s = StreamOf(row.record);
        EXPECT_FALSE(box.LoadFromStream(*s, 0, &messages));
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_EQ(box.Count(), 0);
    }

    // Every truncation and random damage of a real record is refused or read whole; nothing throws.
    auto sample = SampleBox();
    sample->SetAbstract(std::make_unique<TKRAbs>());
    const std::vector<uint8_t> good = SavedRecord(*sample);
    // Each strict prefix of a real record must fail.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        TBoxEx box;
        auto s = StreamOf(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_FALSE(box.LoadFromStream(*s, 0, nullptr)) << cut;
    }
    // A fixed seed keeps the damage repeatable; odd rounds change only the 16 head bytes, even
    // rounds any byte, and a record that still loads must hold at most MaxCadrPoints points with a
    // matching byte size.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bad = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c)
            bad[random() % (round % 2 ? 16 : bad.size())] = static_cast<uint8_t>(random());
        TBoxEx box;
        auto s = StreamOf(bad);
        if (box.LoadFromStream(*s, 0, nullptr)) {
            EXPECT_LE(box.Count(), MaxCadrPoints);
            EXPECT_EQ(box.ByteSize(), box.Count() * TBoxEx::BytesPerPointOf(box.Encoding()));
        }
    }
}

TEST_F(BoxEx, LegacyRecordsKeepTheFramesHeader) {
    Bytes v1;
    // Version 1 has encoding, count, size and 32 zero bytes before the points; the box still
    // reports the ScanRate set before loading, so those bytes do not replace its header.
    v1.I16(1).I32(EncodingFull16).I32(1).I32(12).Zeros(32);
    v1.U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).I16(10).I16(20).I16(30);
    TBoxEx box;
    box.Header().SetScanRate(42);
    auto s = StreamOf(v1.b);
    ASSERT_TRUE(box.LoadFromStream(*s, 0, nullptr));
    EXPECT_EQ(box.Header().ScanRate(), 42);
    TPointRec p;
    box.GetDot(1, p);
    EXPECT_EQ(p, Pt(10, 20, 30, 0x030201, 5, 4, 6));

    TMemoryStream abstractBytes;
    TKRAbs abstract;
    abstract.SetColorIncrement(99);
    abstract.SaveToStream(abstractBytes);
    Bytes v2;
    // Version 2 adds a presence word of 1 followed by a saved abstract and a closing word; the
    // abstract's colour increment must come back.
    v2.I16(2).I32(EncodingFlat16).I32(0).I32(0).Zeros(32).I16(1).Append(BytesOf(abstractBytes)).I16(0);
    auto s2 = StreamOf(v2.b);
    ASSERT_TRUE(box.LoadFromStream(*s2, 0, nullptr));
    EXPECT_EQ(box.Count(), 0);
    ASSERT_NE(box.Abstract(), nullptr);
    EXPECT_EQ(box.Abstract()->ColorIncrement(), 99);
}

TEST_F(BoxEx, ScrambleTableNeverChanges) {
    uint32_t hash = 2166136261u;
    // Folds each table byte into a 32-bit multiplicative hash, so changing any byte or their order
    // breaks the match.
    for (uint8_t b : FrameScrambleTable)
        hash = (hash ^ b) * 16777619u;
    EXPECT_EQ(hash, 2372885319u) << "records written with the old table no longer read back";
}

struct RecordingCanvas : ICanvas {
    // Each call recorded as text so the whole sequence compares at once.
    std::vector<std::string> calls;
    void SetPenColor(uint32_t colour) override { calls.push_back("pen " + std::to_string(colour)); }
    void MoveTo(int x, int y) override { calls.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
    void LineTo(int x, int y) override { calls.push_back("line " + std::to_string(x) + "," + std::to_string(y)); }
    void FillRect(const TRect&, uint32_t) override { calls.push_back("fill"); }
};

TEST_F(BoxEx, ThumbnailsSpanTheRectangle) {
    auto box = FrameOf({Pt(-32767, -32767, 0, Red), Pt(32768, 32767, 0, White), Pt(0, 0, 0, 0)})->CreateBox();
    RecordingCanvas canvas;
    // X spans -32767 to 32768 and Y -32767 to 32767, so the first point maps to 10,20 and the
    // second to 110,70; the pen is set before each point, the first only moves, the lit point
    // draws a line, and the black origin moves to 60,45 without drawing.
    box->DrawOnCanvas(canvas, TRect{10, 20, 110, 70});
    const std::vector<std::string> expected = {"pen 255",     "move 10,20", "pen 16777215",
                                               "line 110,70", "pen 0",      "move 60,45"};
    EXPECT_EQ(canvas.calls, expected);

    TBitmap24 bitmap(50, 50);
    box->DrawOnBitmap(bitmap, TRect{0, 0, 49, 49});
    EXPECT_EQ(bitmap.PixelColor(49, 49), static_cast<uint32_t>(White)); // the end pixel, last column included
    // The start pixel takes the colour of the white line drawn from it.
    EXPECT_EQ(bitmap.PixelColor(0, 0), static_cast<uint32_t>(White));

    auto single = FrameOf({Pt(0, 0, 0, Red)})->CreateBox();
    RecordingCanvas none;
    // A single point draws nothing, not even a pen change.
    single->DrawOnCanvas(none, TRect{0, 0, 10, 10});
    EXPECT_TRUE(none.calls.empty());
}

} // namespace
