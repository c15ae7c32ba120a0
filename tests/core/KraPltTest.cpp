/*
 * Tests the KRA and PLT loaders by building input files byte by byte or as text, writing them to
 * temp files, loading them into a TBoxList and comparing the decoded points with expected (x, y,
 * z, colour) rows. KraBytes lays out a KRA file as the magic letters, a big-endian frame count,
 * one 36-byte header per frame and then every frame's points. Because the header's declared count
 * is written apart from the points, tests can cut or misdeclare any part of the file. PointsOf and
 * FramesOf turn loaded frames back into plain Pt values. The expected rows show Y negated, KRA
 * colours taken from KraColor by point index, and PLT coordinates multiplied by 8 with pen-down
 * points white.
 */
#include "core/KraRT.h"

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace core;

namespace {

// One point as a KRA file stores it; z is written only for 3D frames, and index picks the colour
// through KraColor.
struct KraPoint {
    int16_t x = 0, y = 0, z = 0;
    // A status of 0x40 is expected back with colour 0 rather than its index colour, as the second
    // point of frame3D shows.
    uint8_t status = 0;
    uint8_t index = 0;
};

// When is2D is set, points carry no z and the loader gives them defaultZ, as the 2D rows expecting
// z of 100 show.
struct KraFrame {
    uint16_t declaredCount; // what the header says
    bool is2D;
    int16_t defaultZ;
    std::vector<KraPoint> points;
};

class KraBytes {
public:
    explicit KraBytes(uint16_t frameCount) {
        m_bytes = {'L', 'A', 'Z', 'R'};
        Be16(frameCount);
    }
    // Appends one 36-byte header: 4 filler bytes, then the declared point count, the 2D flag and
    // default Z as big-endian 16-bit values, then 26 filler bytes of 0xEE.
    KraBytes& Header(const KraFrame& f) {
        m_bytes.insert(m_bytes.end(), 4, 0xEE);
        Be16(f.declaredCount);
        Be16(f.is2D ? 1 : 0);
        Be16(static_cast<uint16_t>(f.defaultZ));
        m_bytes.insert(m_bytes.end(), 26, 0xEE);
        return *this;
    }
    // Writes no count of its own, so a 3D point takes 8 bytes and a 2D point 6; the reader must
    // trust the header's declared count, which rows set apart from points.size().
    KraBytes& Points(const KraFrame& f) {
        for (const KraPoint& p : f.points) {
            Be16(static_cast<uint16_t>(p.x));
            Be16(static_cast<uint16_t>(p.y));
            if (!f.is2D)
                Be16(static_cast<uint16_t>(p.z));
            m_bytes.push_back(p.status);
            m_bytes.push_back(p.index);
        }
        return *this;
    }
    // A file of these frames: every header, then every frame's points.
    static std::vector<uint8_t> Of(const std::vector<KraFrame>& frames) {
        KraBytes b(static_cast<uint16_t>(frames.size()));
        for (const KraFrame& f : frames)
            b.Header(f);
        for (const KraFrame& f : frames)
            b.Points(f);
        return b.m_bytes;
    }
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    // Big-endian: 0x1234 is written as 0x12 then 0x34; negative int16 values go through their
    // two's-complement form, so -32768 becomes 0x80, 0x00.
    void Be16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        m_bytes.push_back(static_cast<uint8_t>(v));
    }
    std::vector<uint8_t> m_bytes;
};

using support::WriteTemp;

// The characters become raw bytes with no newline conversion, so CR and CR LF reach the PLT reader
// as written.
std::string WriteText(const std::string& name, const std::string& text) {
    return WriteTemp(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Compared with the defaulted ==, so floats must match exactly; << lets gtest print the colour in
// hex and switches the stream back to decimal.
struct Pt {
    float x, y, z;
    int32_t colour;
    friend bool operator==(const Pt&, const Pt&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Pt& p) {
        return os << "(" << p.x << ", " << p.y << ", " << p.z << ", #" << std::hex << p.colour << std::dec << ")";
    }
};

// Points are read through a TCadr built from the box, numbered from 1 up to Count.
std::vector<Pt> PointsOf(const TBoxEx& box) {
    std::unique_ptr<TCadr> frame = box.CreateCadr();
    std::vector<Pt> points;
    for (int n = 1; n <= frame->Count(); ++n) {
        const TPointRec& p = frame->Point(n);
        points.push_back({p.X, p.Y, p.Z, p.Color});
    }
    return points;
}

std::vector<std::vector<Pt>> FramesOf(const TBoxList& list) {
    std::vector<std::vector<Pt>> frames;
    for (int i = 0; i < list.Count(); ++i)
        frames.push_back(PointsOf(*list.GetFrame(i)));
    return frames;
}

// Expected colour for a KRA point index, cast to the signed type Pt holds.
int32_t Kra(int index) {
    return static_cast<int32_t>(KraColor(index));
}

// Colour every PLT pen-down point is expected to have; pen-up points have 0.
constexpr int32_t White = 0xFFFFFF;

using KraFile = frametest::FrameUnitTest;
using PltFile = frametest::FrameUnitTest;

} // namespace

TEST_F(KraFile, ReadsFramesAndSurvivesHostileHeaders) {
    // The second point holds the int16 extreme: y of -32768 comes back as 32768 once negated,
    // which Pt's float can hold.
    const KraFrame frame3D{2, false, 0, {{10, 20, 30, 0, 1}, {-10, -32768, 5, 0x40, 2}}};
    const KraFrame frame2D{2, true, 100, {{1, 2, 0, 0, 70}, {3, 4, 0, 0, 63}}};
    // 9000 points exceed MaxCadrPoints, so the loader keeps only the first MaxCadrPoints and must
    // step over the rest to find after's points.
    std::vector<KraPoint> many(9000, KraPoint{7, 7, 0, 0, 0});
    const KraFrame oversized{9000, true, 0, many};
    const KraFrame after{1, true, 0, {{5, 6, 0, 0, 3}}};

    std::vector<uint8_t> cutInPoints = KraBytes::Of({frame3D, frame2D});
    cutInPoints.resize(cutInPoints.size() - 6 - 3); // the 2D frame's second point and half its first

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::vector<Pt>> frames;
        bool complete;
    } rows[] = {
        {"3D and 2D frames",
         KraBytes::Of({frame3D, frame2D}),
         {{{10, -20, 30, Kra(1)}, {-10, 32768, 5, 0}}, {{1, -2, 100, Kra(6)}, {3, -4, 100, Kra(63)}}},
         true},
        {"cut inside the points: the frames keep what was read",
         cutInPoints,
         {{{10, -20, 30, Kra(1)}, {-10, 32768, 5, 0}}, {}},
         false},
        {"frame count far beyond the header table", KraBytes(65535).Header(after).Points(after).Bytes(), {{}}, false},
        {"point count beyond a frame: the rest is stepped over",
         KraBytes::Of({oversized, after}),
         {std::vector<Pt>(MaxCadrPoints, Pt{7, -7, 0, Kra(0)}), {{5, -6, 0, Kra(3)}}},
         true},
        {"point count beyond the file",
         KraBytes(1).Header({60000, false, 0, {}}).Points(frame3D).Bytes(),
         {{{10, -20, 30, Kra(1)}, {-10, 32768, 5, 0}}},
         false},
        {"no frames", KraBytes(0).Bytes(), {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The list starts with one empty frame, so each row also shows that loading replaces it;
        // the no-frames row expects nothing left.
        TBoxList list;
        list.AddFrame(std::make_unique<TBoxEx>());
        EXPECT_EQ(LoadKraFile(WriteTemp("case.kra", row.bytes), &list), row.complete);
        EXPECT_EQ(FramesOf(list), row.frames);
    }
}

// A file cut short says so once, naming the file and the frames read whole of those it says it holds; the
// frames after stay empty. A file that gave one empty frame is left to the caller, which refuses it with its
// own message.
TEST_F(KraFile, FileCutShortSaysSoOnceAndKeepsWhatWasRead) {
    const KraFrame first{2, true, 0, {{10, 20, 0, 0, 1}, {30, 40, 0, 0, 2}}};
    const KraFrame other{2, true, 0, {{1, 1, 0, 0, 1}, {2, 2, 0, 0, 1}}};
    // Three frames said; the file ends after the first frame's points.
    std::vector<uint8_t> threeCut = KraBytes(3).Header(first).Header(other).Header(other).Points(first).Bytes();
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<size_t> points; // per frame
        bool complete;
        std::string told; // empty: no message
    } rows[] = {
        {"three frames said, the first read",
         threeCut,
         {2, 0, 0},
         false,
         "1 of 3 frames was read; the rest of the file is missing."},
        {"the header table cut",
         KraBytes(2).Bytes(),
         {},
         false,
         "0 of 2 frames were read; the rest of the file is missing."},
        {"one frame said, none of its points there", KraBytes(1).Header(first).Bytes(), {0}, false, ""},
        {"whole", KraBytes::Of({first, other}), {2, 2}, true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteTemp("cut.kra", row.bytes);
        // Each file is read both directly and through LoadFromFile, and both paths must give the
        // same result and the same number of messages.
        for (const bool throughList : {false, true}) {
            SCOPED_TRACE(throughList ? "frame list" : "reader");
            // Cleared on each pass so the count covers only this load.
            support::Messages().Clear();
            TBoxList list;
            const bool read = throughList ? list.LoadFromFile(path) : LoadKraFile(path, &list);
            EXPECT_EQ(read, row.complete);
            std::vector<size_t> points;
            for (const auto& frame : FramesOf(list))
                points.push_back(frame.size());
            EXPECT_EQ(points, row.points);
            if (row.told.empty()) {
                EXPECT_EQ(support::Messages().Count(), 0u);
                continue;
            }
            // ASSERT stops the pass on a wrong count, so Last() is never read from an empty log.
            ASSERT_EQ(support::Messages().Count(), 1u);
            EXPECT_EQ(support::Messages().Last().TextUtf8(),
                      "File \"" + path + "\" ends before its last frame is complete.\r\n" + row.told);
        }
    }
}

TEST_F(KraFile, MarksTwoDimensionalFramesAndTheirDefaultZ) {
    TBoxList list;
    ASSERT_TRUE(LoadKraFile(
        WriteTemp("flat.kra", KraBytes::Of({{1, true, 100, {{1, 1, 0, 0, 0}}}, {1, false, 0, {{1, 1, 0, 0, 0}}}})),
        &list));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetFrame(0)->Is3D, 0);
    EXPECT_EQ(list.GetFrame(0)->DefaultZ, 100);
    EXPECT_EQ(list.GetFrame(0)->Encoding(), EncodingFull16); // Z of 100 must survive storing
    EXPECT_EQ(list.GetFrame(1)->Is3D, 1);
    // The single point (1, 1) is stored with y negated, so the bounds hold 1 and -1 twice.
    EXPECT_EQ(list.GetFrame(1)->Bounds, (std::array<int32_t, 4>{1, -1, 1, -1}));
}

TEST_F(KraFile, RefusesFilesWithoutTheMagicLetters) {
    // A wrong fourth letter, two bytes and an empty file each throw EInvalidFormat.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{'L', 'A', 'Z', 'X', 0, 0}, std::vector<uint8_t>{'L', 'A'}, std::vector<uint8_t>{}}) {
        TBoxList list;
        try {
            LoadKraFile(WriteTemp("bad.kra", bytes), &list);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidFormat& e) {
            EXPECT_STREQ(e.what(), "Invalid KRA file format");
        }
    }
    // A missing file and a null list both make the loader return false rather than throw.
    TBoxList list;
    EXPECT_FALSE(LoadKraFile(support::TempDir() + "/missing.kra", &list));
    EXPECT_FALSE(LoadKraFile(WriteTemp("good.kra", KraBytes(0).Bytes()), nullptr));
}

TEST_F(KraFile, IsRecognisedByContentBeforeExtension) {
    // Four magic letters are enough and their case matters; a file that cannot be opened counts as
    // not KRA.
    EXPECT_TRUE(IsKraFile(WriteTemp("a.kra", {'L', 'A', 'Z', 'R'})));
    EXPECT_FALSE(IsKraFile(WriteTemp("b.kra", {'L', 'A', 'Z'})));
    EXPECT_FALSE(IsKraFile(WriteTemp("c.kra", {'l', 'a', 'z', 'r'})));
    EXPECT_FALSE(IsKraFile(support::TempDir() + "/missing.kra"));

    TBoxList list;
    // The .ild name does not stop LoadFromFile from choosing the KRA reader, since the content
    // carries the magic letters.
    ASSERT_TRUE(list.LoadFromFile(WriteTemp("disguised.ild", KraBytes::Of({{1, true, 0, {{4, 4, 0, 0, 5}}}}))));
    EXPECT_EQ(FramesOf(list), (std::vector<std::vector<Pt>>{{{4, -4, 0, Kra(5)}}}));
}

TEST(KraColors, WrapAroundTheTable) {
    EXPECT_EQ(KraColor(0), 0x0000FFu);  // FF0000
    EXPECT_EQ(KraColor(35), 0xFF600Au); // 0A60FF
    // 70 lands on 6 and 255 on 63, so the index wraps modulo 64.
    EXPECT_EQ(KraColor(70), KraColor(6));
    EXPECT_EQ(KraColor(255), KraColor(63));
    EXPECT_EQ(KraColor(63), 0x2020FFu); // FF2020
}

TEST_F(PltFile, ReadsPenMovesAsOneFrame) {
    // Coordinates come out multiplied by 8 with y negated: PD100,100 gives (800, -800); lines
    // without a PU or PD command, PA among them, add no point.
    struct Row {
        const char* name;
        std::string text;
        std::vector<Pt> points;
    } rows[] = {
        {"pen up then down", "PU0,0\nPD100,100\nPD200,0\n", {{0, 0, 0, 0}, {800, -800, 0, White}, {1600, 0, 0, White}}},
        {"lower case, CR LF and lone CR",
         "pu1,2\r\npd-3,4\rPd5 6",
         {{8, -16, 0, 0}, {-24, -32, 0, White}, {40, -48, 0, White}}},
        {"other lines ignored", "IN;\nSP1;\nP\n\nPA5,5\nPD1,1;\n", {{8, -8, 0, White}}},
        {"nothing to draw", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TBoxList list;
        list.AddFrame(std::make_unique<TBoxEx>());
        // Passing true replaces the pre-added frame with exactly one loaded frame, even when the
        // text draws nothing.
        ASSERT_TRUE(LoadPltFile(WriteText("case.plt", row.text), list, true));
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(PointsOf(*list.GetFrame(0)), row.points);
    }
}

TEST_F(PltFile, WithoutClearingAppendsANewFrame) {
    TBoxList list;
    auto frame = frametest::FrameOf({frametest::Pt(1, 2, 0, 5)});
    list.AddFrame(frame->CreateBox());
    // Passing false keeps the existing frame and appends the PLT points as a second one; 3 scales
    // to 24.
    ASSERT_TRUE(LoadPltFile(WriteText("add.plt", "PD3,3\n"), list, false));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(PointsOf(*list.GetFrame(0)), (std::vector<Pt>{{1, 2, 0, 5}}));
    EXPECT_EQ(PointsOf(*list.GetFrame(1)), (std::vector<Pt>{{24, -24, 0, White}}));
}

TEST_F(PltFile, KeepsTheFirstFrameFullOfPoints) {
    std::string text;
    // 9000 pen-down lines are more than one frame holds; the loader stops at MaxCadrPoints in the
    // first frame.
    for (int i = 0; i < 9000; ++i)
        text += "PD" + std::to_string(i % 100) + ",0\n";
    TBoxList list;
    ASSERT_TRUE(LoadPltFile(WriteText("long.plt", text), list, true));
    EXPECT_EQ(list.GetFrame(0)->Count(), MaxCadrPoints);
}

TEST_F(PltFile, BadNumbersRaiseTheConversionError) {
    TBoxList list;
    // PD with no number throws EConvertError out of the loader, whereas a missing file returns
    // false.
    EXPECT_THROW(LoadPltFile(WriteText("bad.plt", "PU0,0\nPD;\n"), list, true), EConvertError);
    EXPECT_FALSE(LoadPltFile(support::TempDir() + "/missing.plt", list, true));
}

TEST(PltCoords, ParseTwoRunsOfDigits) {
    // Accepted: an optional minus, a comma or space between, a trailing ';'. Rejected: an empty
    // number, a minus inside digits, values outside int32 and a lone minus. INT32_MIN is written
    // as -2147483647 - 1 because 2147483648 has no int literal.
    struct Row {
        const char* line;
        bool valid;
        int32_t x, y;
    } rows[] = {
        {"PD10,20", true, 10, 20},
        {"PU-5 -7;", true, -5, -7},
        {"PD2147483647,-2147483648", true, 2147483647, -2147483647 - 1},
        {"PD10,,20", false, 0, 0},
        {"PD", false, 0, 0},
        {"PD;", false, 0, 0},
        {"PD5-3,1", false, 0, 0},
        {"PD2147483648,0", false, 0, 0},
        {"PD1,-", false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        int32_t x = 0, y = 0;
        if (row.valid) {
            ParsePltCoords(row.line, x, y);
            EXPECT_EQ(x, row.x);
            EXPECT_EQ(y, row.y);
        } else {
            EXPECT_THROW(ParsePltCoords(row.line, x, y), EConvertError);
        }
    }
}

TEST_F(PltFile, ScalesExtremeCoordinatesWithoutOverflow) {
    TBoxList list;
    // Eight times 2147483647 does not fit int32, so both X and the negated Y staying positive
    // shows the scaling does not wrap.
    ASSERT_TRUE(LoadPltFile(WriteText("far.plt", "PD2147483647,-2147483648\n"), list, true));
    std::unique_ptr<TCadr> frame = list.GetFrame(0)->CreateCadr();
    ASSERT_EQ(frame->Count(), 1);
    EXPECT_GT(frame->Point(1).X, 0.0f);
    EXPECT_GT(frame->Point(1).Y, 0.0f);
}
