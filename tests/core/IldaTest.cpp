/*
 * Tests the ILDA loader on files built byte by byte with IldaBytes, written to temporary files and
 * loaded through LoadIldaFile, TBoxList::LoadFromFile or LoadIldaStream. Each case checks the
 * frames read as Pt vectors, whether the load reports itself complete, the warning lines the log
 * hook captures and the messages shown to the user. The IldaReader fixture creates the palettes
 * and installs the log hook in SetUp. TearDown removes the hook and resets the global progress
 * hooks, cancel flag and frame limit that tests change, so nothing carries over between tests.
 */
#include "core/IldaRT.h"

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/MyListRT.h"
#include "tests/core/FrameFixtures.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace core;

namespace {

// ---- Building ILDA files from readable code.

enum Format : uint8_t { F0 = 0, F1 = 1, F2 = 2, F4 = 4, F5 = 5 };
// Status-byte bits of a point record: Blank darkens the point, and Last marks the last point of a
// section.
constexpr uint8_t Blank = 0x40;
constexpr uint8_t Last = 0x80;

// One record usable for any format, whose aggregate order is x, y, z, status, index, r, g, b; each
// format writes only the fields it has.
struct Rec {
    int16_t x = 0, y = 0, z = 0;
    uint8_t status = 0;
    uint8_t index = 0;           // indexed formats
    uint8_t r = 0, g = 0, b = 0; // true-colour formats and palette records
};

class IldaBytes {
public:
    // Appends a 32-byte section header: the tag, three zero bytes, the format byte, 16 name bytes,
    // the big-endian point count, frame number and total frames, then two zero bytes.
    IldaBytes& Header(uint8_t format, uint16_t count) {
        const uint8_t head[8] = {'I', 'L', 'D', 'A', 0, 0, 0, format};
        m_bytes.insert(m_bytes.end(), head, head + 8);
        m_bytes.insert(m_bytes.end(), 16, 'n'); // frame and company names
        Be16(count);
        Be16(0); // frame number
        Be16(0); // total frames
        m_bytes.push_back(0);
        m_bytes.push_back(0);
        return *this;
    }
    // Header and records whose count agrees; tests that need a false count call Header and Record
    // directly.
    IldaBytes& Section(uint8_t format, const std::vector<Rec>& records) {
        Header(format, static_cast<uint16_t>(records.size()));
        for (const Rec& r : records)
            Record(format, r);
        return *this;
    }
    // Record sizes: format 2 writes 3 bytes (r, g, b). Format 0 writes 8 (x, y, z, status, index),
    // format 1 writes 6, format 4 writes 10 (x, y, z, status, b, g, r) and format 5 writes 8, with
    // true colours in blue, green, red order.
    IldaBytes& Record(uint8_t format, const Rec& r) {
        if (format == F2) {
            Raw({r.r, r.g, r.b});
            return *this;
        }
        Be16(static_cast<uint16_t>(r.x));
        Be16(static_cast<uint16_t>(r.y));
        if (format == F0 || format == F4)
            Be16(static_cast<uint16_t>(r.z));
        m_bytes.push_back(r.status);
        if (format == F0 || format == F1)
            m_bytes.push_back(r.index);
        else
            Raw({r.b, r.g, r.r});
        return *this;
    }
    // A format-0 header with no points ends the file.
    IldaBytes& End() { return Header(F0, 0); }
    IldaBytes& Raw(std::initializer_list<uint8_t> bytes) {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    // Drops bytes from the end to make a file that is cut short.
    IldaBytes& Cut(size_t bytes) {
        m_bytes.resize(m_bytes.size() - bytes);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    // ILDA numbers are big-endian: high byte first.
    void Be16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        m_bytes.push_back(static_cast<uint8_t>(v));
    }
    std::vector<uint8_t> m_bytes;
};

using support::WriteTemp;

// A point as read back, with exact float equality and a printer that shows colours in hexadecimal.
struct Pt {
    float x, y, z;
    int32_t colour;
    friend bool operator==(const Pt&, const Pt&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Pt& p) {
        return os << "(" << p.x << ", " << p.y << ", " << p.z << ", #" << std::hex << p.colour << std::dec << ")";
    }
};

// Every frame of the list as points, taken through CreateCadr in list order.
std::vector<std::vector<Pt>> FramesOf(const TBoxList& list) {
    std::vector<std::vector<Pt>> frames;
    for (int i = 0; i < list.Count(); ++i) {
        std::unique_ptr<TCadr> frame = list.GetFrame(i)->CreateCadr();
        std::vector<Pt> points;
        for (int n = 1; n <= frame->Count(); ++n) {
            const TPointRec& p = frame->Point(n);
            points.push_back({p.X, p.Y, p.Z, p.Color});
        }
        frames.push_back(points);
    }
    return frames;
}

// Packs red into the lowest byte and blue into the third, the layout loaded colours are compared
// in: Rgb(255, 0, 0) is 0x0000FF.
constexpr int32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return r | g << 8 | b << 16;
}

// Warning lines captured by RecordLog; every access to them takes g_logMutex.
std::mutex g_logMutex;
std::vector<std::string> g_log;
// Log hook that keeps only the text of warnings.
void RecordLog(std::string_view text, int32_t level) {
    if (level == LogWarning) {
        std::scoped_lock lock(g_logMutex);
        g_log.emplace_back(text);
    }
}

class IldaReader : public frametest::FrameUnitTest {
protected:
    // The palettes are created before each test, and the log is cleared before the hook is
    // installed, so older lines cannot count.
    void SetUp() override {
        FrameUnitTest::SetUp();
        CreateIldaPalettes();
        {
            std::scoped_lock lock(g_logMutex);
            g_log.clear();
        }
        SetLogHook(&RecordLog);
    }
    // Undoes every global a test may set, so hooks, a cancel request or a frame limit cannot reach
    // later tests.
    void TearDown() override {
        SetLogHook(nullptr);
        LoadStartedHook = nullptr;
        LoadStepHook = nullptr;
        LoadFinishedHook = nullptr;
        LoadCancelled = false;
        IldaFrameLimit = 0;
        FrameUnitTest::TearDown();
    }
    // Starts a row of a table with no message and no log line recorded.
    static void ClearRecords() {
        support::Messages().Clear();
        std::scoped_lock lock(g_logMutex);
        g_log.clear();
    }
    static std::vector<int> PointCounts(const TBoxList& list) {
        std::vector<int> points;
        for (int i = 0; i < list.Count(); ++i)
            points.push_back(list.GetFrame(i)->Count());
        return points;
    }
    // Flushes the log so pending lines reach the hook before the damaged-segment warnings are
    // counted.
    static int DamagedLines() {
        FlushLogForTests();
        std::scoped_lock lock(g_logMutex);
        return static_cast<int>(std::count(g_log.begin(), g_log.end(), "ILDA Loader, damaged segment detected"));
    }
};

} // namespace

TEST_F(IldaReader, ReadsSyntheticFiles) {
    // The first entries of the standard palette.
    const int32_t c0 = Rgb(255, 0, 0), c1 = Rgb(255, 16, 0), c2 = Rgb(255, 32, 0);
    // Records are {x, y, z, status, index}: the middle point is blanked, and the points use
    // palette entries 0, 1 and 2.
    const std::vector<Rec> triangle = {{100, 1000, 7, 0, 0}, {-200, -2000, -7, Blank, 1}, {300, 0, 0, 0, 2}};
    std::vector<Rec> longPalette(300);
    longPalette[255] = {0, 0, 0, 0, 0, 1, 2, 3};
    // Entry 255 is (1, 2, 3), and entry 299 lies beyond 256 entries, in the part the loader reads
    // past. Cut(3 * 200) later leaves 100 of the 300 entries, so that file ends inside its palette
    // before any frame.
    longPalette[299] = {0, 0, 0, 0, 0, 9, 9, 9};

    // A row gives the bytes, the frames expected, whether the load reports itself complete, the
    // number of damaged-segment warnings and the number of user messages.
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::vector<Pt>> frames;
        bool complete;
        int damagedLines;
        size_t messages;
    } rows[] = {
        {"indexed 3D, Y negated, blanked point black",
         IldaBytes().Section(F0, triangle).End().Bytes(),
         {{{100, -1000, 7, c0}, {-200, 2000, -7, 0}, {300, 0, 0, c2}}},
         true,
         0,
         0},
        {"indexed 2D",
         IldaBytes().Section(F1, triangle).End().Bytes(),
         {{{100, -1000, 0, c0}, {-200, 2000, 0, 0}, {300, 0, 0, c2}}},
         true,
         0,
         0},
        {"true colour 3D, sections stay aligned",
         IldaBytes()
             .Section(F4, {{1, 2, 3, 0, 0, 10, 20, 30}, {4, 5, 6, 0, 0, 40, 50, 60}, {7, 8, 9, Blank, 0, 1, 1, 1}})
             .Section(F4, {{-1, -2, -3, 0, 0, 255, 0, 0}, {0, 0, 0, 0, 0, 0, 255, 0}, {1, 1, 1, 0, 0, 0, 0, 255}})
             .End()
             .Bytes(),
         {{{1, -2, 3, Rgb(10, 20, 30)}, {4, -5, 6, Rgb(40, 50, 60)}, {7, -8, 9, 0}},
          {{-1, 2, -3, Rgb(255, 0, 0)}, {0, 0, 0, Rgb(0, 255, 0)}, {1, -1, 1, Rgb(0, 0, 255)}}},
         true,
         0,
         0},
        {"true colour 2D",
         IldaBytes().Section(F5, {{5, 6, 0, 0, 0, 1, 2, 3}}).End().Bytes(),
         {{{5, -6, 0, Rgb(1, 2, 3)}}},
         true,
         0,
         0},
        {"palette section then indexed frame",
         IldaBytes()
             .Section(F2, {{0, 0, 0, 0, 0, 11, 12, 13}, {0, 0, 0, 0, 0, 21, 22, 23}, {0, 0, 0, 0, 0, 31, 32, 33}})
             .Section(F0, triangle)
             .End()
             .Bytes(),
         {{{100, -1000, 7, Rgb(11, 12, 13)}, {-200, 2000, -7, 0}, {300, 0, 0, Rgb(31, 32, 33)}}},
         true,
         0,
         0},
        {"an early last-point bit cuts nothing: the header's count is read",
         IldaBytes()
             .Section(F1, {{1, 1, 0, 0, 0}, {2, 2, 0, Last, 1}, {3, 3, 0, 0, 2}, {4, 4, 0, Last, 2}})
             .Section(F4, {{5, 5, 5, Last, 0, 1, 2, 3}, {6, 6, 6, 0, 0, 4, 5, 6}, {7, 7, 7, Blank | Last, 0, 1, 1, 1}})
             .Section(F1, {{9, 9, 0, 0, 1}})
             .End()
             .Bytes(),
         {{{1, -1, 0, c0}, {2, -2, 0, c1}, {3, -3, 0, c2}, {4, -4, 0, c2}},
          {{5, -5, 5, Rgb(1, 2, 3)}, {6, -6, 6, Rgb(4, 5, 6)}, {7, -7, 7, 0}},
          {{9, -9, 0, c1}}},
         true,
         0,
         0},
        {"indexed colours of the ILDA standard palette",
         IldaBytes()
             .Section(F1, {{0, 0, 0, 0, 24},
                           {1, 0, 0, 0, 25},
                           {2, 0, 0, 0, 31},
                           {3, 0, 0, 0, 32},
                           {4, 0, 0, 0, 39},
                           {5, 0, 0, 0, 58},
                           {6, 0, 0, 0, 59},
                           {7, 0, 0, 0, 61},
                           {8, 0, 0, 0, 63},
                           {9, 0, 0, 0, 64}})
             .End()
             .Bytes(),
         {{{0, 0, 0, Rgb(0, 255, 0)},
           {1, 0, 0, Rgb(0, 255, 36)},
           {2, 0, 0, Rgb(0, 255, 255)},
           {3, 0, 0, Rgb(0, 227, 255)},
           {4, 0, 0, Rgb(0, 28, 255)},
           {5, 0, 0, Rgb(255, 192, 192)},
           {6, 0, 0, Rgb(255, 160, 160)},
           {7, 0, 0, Rgb(255, 96, 96)},
           {8, 0, 0, Rgb(255, 32, 32)},
           {9, 0, 0, Rgb(255, 255, 255)}}},
         true,
         0,
         0},
        {"garbage between sections skipped, logged and told once",
         IldaBytes()
             .Section(F1, {{1, 1, 0, 0, 0}})
             .Raw({'I', 'L', 'x', 0xFF, 'I', 'I', 'L', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
             .Section(F1, {{2, 2, 0, 0, 0}})
             .End()
             .Bytes(),
         {{{1, -1, 0, c0}}, {{2, -2, 0, c0}}},
         true,
         1,
         1},
        {"only an end header", IldaBytes().End().Bytes(), {{}}, true, 0, 0},
        {"file cut inside a section keeps the frames before and says so",
         IldaBytes().Section(F1, {{1, 1, 0, 0, 0}}).Section(F1, triangle).Cut(2).Bytes(),
         {{{1, -1, 0, c0}}},
         false,
         0,
         1},
        {"file cut inside a section header",
         IldaBytes().Section(F1, {{1, 1, 0, 0, 0}}).Section(F1, triangle).Cut(3 * 6 + 10).Bytes(),
         {{{1, -1, 0, c0}}},
         false,
         0,
         1},
        {"file cut right after a section header",
         IldaBytes().Section(F1, {{1, 1, 0, 0, 0}}).Header(F0, 5).Bytes(),
         {{{1, -1, 0, c0}}},
         false,
         0,
         1},
        {"file cut before its first frame: the caller, which refuses the empty result, says so",
         IldaBytes().Section(F2, longPalette).Cut(3 * 200).Bytes(),
         {{}},
         false,
         0,
         0},
        {"a few bytes of padding after the last section are no cut",
         IldaBytes().Section(F1, {{1, 1, 0, 0, 0}}).Raw({0, 0, 0, 0, 0, 0}).Bytes(),
         {{{1, -1, 0, c0}}},
         true,
         0,
         0},
        {"palette of 300 entries: the extra ones are read past",
         IldaBytes().Section(F2, longPalette).Section(F0, {{1, 1, 1, 0, 255}}).End().Bytes(),
         {{{1, -1, 1, Rgb(1, 2, 3)}}},
         true,
         0,
         0},
        {"unsupported formats told once, next frame found",
         IldaBytes()
             .Header(3, 2)
             .Raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
             .Header(6, 1)
             .Raw({1, 2, 3})
             .Section(F1, {{7, 7, 0, 0, 1}})
             .End()
             .Bytes(),
         {{{7, -7, 0, c1}}},
         true,
         0,
         1},
        {"extreme coordinates: Y = -32768 becomes +32768",
         IldaBytes().Section(F0, {{-32768, -32768, -32768, 0, 0}, {32767, 32767, 32767, 0, 0}}).End().Bytes(),
         {{{-32768, 32768, -32768, c0}, {32767, -32767, 32767, c0}}},
         true,
         0,
         0},
        {"no end header: the file's end ends the load",
         IldaBytes().Section(F1, {{1, 1, 0, 0, 0}}).Section(F1, {{2, 2, 0, 0, 0}}).Bytes(),
         {{{1, -1, 0, c0}}, {{2, -2, 0, c0}}},
         true,
         0,
         0},
    };
    // Worked cut: in "file cut inside a section header", the triangle section is 32 + 3·6 = 50
    // bytes, so Cut(28) leaves 22 of its 32 header bytes. Each load that ends early returns false.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearRecords();
        TBoxList list;
        list.AddFrame(std::make_unique<TBoxEx>()); // anything already there goes
        // These values must be replaced by the loader's frame time of 0.05 and loop play, checked
        // below.
        list.FrameTime = 1.0;
        list.PlayMode = PlayBounce;
        const std::string path = WriteTemp("case.ild", row.bytes);
        EXPECT_EQ(LoadIldaFile(path, list, nullptr), row.complete);
        EXPECT_EQ(FramesOf(list), row.frames);
        // Every non-empty frame read is marked final.
        for (int i = 0; i < list.Count(); ++i) {
            if (list.GetFrame(i)->Count() > 0) {
                EXPECT_EQ(list.GetFrame(i)->Header().FrameType(), TFrameParams::FrameFinal);
            }
        }
        EXPECT_DOUBLE_EQ(list.FrameTime, 0.05);
        EXPECT_EQ(list.PlayMode, PlayLoop);
        EXPECT_EQ(DamagedLines(), row.damagedLines);
        EXPECT_EQ(support::Messages().Count(), row.messages);
    }
}

// Sections shorter than their counts say (as in a real file of 94 format-5 frames): each section read with
// its count runs into the next one's header, which is then a damaged section, logged and stepped over. The
// frames read stay as they are, and the file says once how many damaged sections were skipped, in the one
// message that also tells of a file cut short.
TEST_F(IldaReader, SectionsShorterThanTheirCountsAreSkippedAndToldOnceWithTheirNumber) {
    // Builds format-5 sections whose header claims 3 points while only 2 follow. Records are 8
    // bytes, so reading 3 takes the 16 bytes of points plus the first 8 bytes of the next header,
    // and that next section becomes damaged and is skipped. Every second section is lost: 94
    // sections give 47 frames of 3 points and 47 damaged sections.
    const auto shortSections = [](int sections) {
        IldaBytes file;
        for (int i = 0; i < sections; ++i) {
            // Three points said, two there.
            file.Header(F5, 3)
                .Record(F5, {static_cast<int16_t>(i), 0, 0, 0, 0, 255, 0, 0})
                .Record(F5, {static_cast<int16_t>(i), 100, 0, Last, 0, 255, 0, 0});
        }
        return file;
    };
    // Per row: the point count of each frame read, completion, the damaged-section count, and
    // parts the one message must or must not contain.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int> points; // per frame read
        bool complete;
        int damaged;
        std::vector<std::string> told;
        std::vector<std::string> notTold;
    } rows[] = {
        {"94 short sections",
         shortSections(94).End().Bytes(),
         std::vector<int>(47, 3),
         true,
         47,
         {"is damaged.", "47 damaged sections were skipped."},
         {"frames were read", "cut to"}},
        {"one short section before a whole one",
         shortSections(2).Section(F5, {{9, 9, 0, Last, 0, 1, 2, 3}}).End().Bytes(),
         {3, 1},
         true,
         1,
         {"1 damaged section was skipped."},
         {"frames were read"}},
        {"short sections and cut short",
         shortSections(6).Section(F5, {{9, 9, 0, 0, 0, 1, 2, 3}, {9, 9, 0, Last, 0, 1, 2, 3}}).Cut(4).Bytes(),
         {3, 3, 3},
         false,
         3,
         {"ends before its last frame is complete.", "3 frames were read; the rest of the file is missing.",
          "3 damaged sections were skipped."},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClearRecords();
        const std::string path = WriteTemp("short.ild", row.bytes);
        TBoxList list;
        EXPECT_EQ(LoadIldaFile(path, list, nullptr), row.complete);
        // What is kept: a short section's frame holds its two points and the first eight bytes of the next
        // section's header as a third.
        EXPECT_EQ(PointCounts(list), row.points);
        // Exactly one message, which starts with the file's quoted path.
        ASSERT_EQ(support::Messages().Count(), 1u);
        const std::string text = support::Messages().Last().TextUtf8();
        EXPECT_EQ(text.rfind("File \"" + path + "\" ", 0), 0u) << text;
        for (const std::string& part : row.told)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        for (const std::string& part : row.notTold)
            EXPECT_EQ(text.find(part), std::string::npos) << text;
        // The log holds one line giving the damaged count for the whole file.
        FlushLogForTests();
        {
            std::scoped_lock lock(g_logMutex);
            EXPECT_EQ(std::count(g_log.begin(), g_log.end(),
                                 "ILDA Loader, \"" + path + "\": " + std::to_string(row.damaged) +
                                     " damaged section(s) skipped"),
                      1);
        }

        // The stream reader counts them and tells nobody.
        support::Messages().Clear();
        // The same bytes go through the stream reader, which returns the count in its result.
        TMemoryStream stream;
        stream.WriteBuffer(row.bytes.data(), static_cast<int64_t>(row.bytes.size()));
        stream.SetPosition(0);
        EXPECT_EQ(LoadIldaStream(stream, list, nullptr).SectionsDamaged, row.damaged);
        EXPECT_EQ(support::Messages().Count(), 0u);
    }
}

TEST_F(IldaReader, CutFileNamesItselfAndTheFramesReadOnce) {
    IldaBytes file;
    // Three format-5 sections of two points; cutting 4 bytes breaks the third, so two frames are
    // read.
    for (int i = 0; i < 3; ++i)
        file.Section(F5, {{static_cast<int16_t>(i), 0, 0, 0, 0, 1, 1, 1}, {1, 1, 0, 0, 0, 1, 1, 1}});
    const std::vector<uint8_t> bytes = file.Cut(4).Bytes();
    const std::string path = WriteTemp("cut.ild", bytes);

    support::Messages().Clear();
    TBoxList list;
    EXPECT_FALSE(LoadIldaFile(path, list, nullptr));
    EXPECT_EQ(list.Count(), 2);
    ASSERT_EQ(support::Messages().Count(), 1u);
    const std::string text = support::Messages().Last().TextUtf8();
    EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("2 frames were read"), std::string::npos) << text;

    // Through the frame list the message is still given once.
    support::Messages().Clear();
    // The frame list reads the same file and must not add a second message.
    EXPECT_FALSE(list.LoadFromFile(path));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(support::Messages().Count(), 1u);

    // The stream reader only tells its caller.
    support::Messages().Clear();
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    // The stream reader reports the cut and the frame count in its result instead of a message.
    const TIldaLoadResult result = LoadIldaStream(stream, list, nullptr);
    EXPECT_EQ(result.End, IldaLoadEnd::Truncated);
    EXPECT_EQ(result.FramesRead, 2);
    EXPECT_EQ(support::Messages().Count(), 0u);

    // One frame read is told in the singular.
    support::Messages().Clear();
    // One complete one-point section, then a header promising a point that never comes.
    EXPECT_FALSE(
        LoadIldaFile(WriteTemp("cut1.ild", IldaBytes().Section(F1, {{}}).Header(F1, 1).Bytes()), list, nullptr));
    EXPECT_TRUE(support::Messages().Saw("1 frame was read"));
}

TEST_F(IldaReader, PaletteSectionsChangeOnlyTheLoadsOwnCopy) {
    const std::string path = WriteTemp(
        "pal.ild", IldaBytes().Section(F2, {{0, 0, 0, 0, 0, 1, 2, 3}}).Section(F1, {{0, 0, 0, 0, 0}}).End().Bytes());
    // The given palette is copied for the load: the file's palette section colours the frame, but
    // the given entry 0 keeps its value 0.
    TILDAPal given;
    given.Load256();
    TBoxList list;
    ASSERT_TRUE(LoadIldaFile(path, list, &given));
    EXPECT_EQ(FramesOf(list)[0][0].colour, Rgb(1, 2, 3));
    EXPECT_EQ(given.GetColor(0), 0u);
    // Without a palette the standard one is used, and its entry 0 is also unchanged after a file
    // that redefines it.
    ASSERT_TRUE(LoadIldaFile(path, list, nullptr));
    EXPECT_EQ(IldaStandardPalette()->GetColor(0), static_cast<uint32_t>(Rgb(255, 0, 0)));
}

TEST_F(IldaReader, FrameListChoosesThePaletteAndProbesTheContent) {
    // An ILDA file under another extension is still read as ILDA.
    const std::string path = WriteTemp("probe.lpc", IldaBytes().Section(F1, {{0, 0, 0, 0, 2}}).End().Bytes());
    TBoxList list;
    ASSERT_TRUE(list.LoadFromFile(path));
    EXPECT_EQ(FramesOf(list)[0][0].colour, Rgb(255, 32, 0)); // entry 2 of the standard palette
    // The 256-colour palette is chosen by a global flag, which is reset before the ASSERT so a
    // failed load cannot leave it set.
    IldaUses256Palette = true;
    const bool read = list.LoadFromFile(path);
    IldaUses256Palette = false;
    ASSERT_TRUE(read);
    EXPECT_EQ(FramesOf(list)[0][0].colour, Rgb(255, 0, 0)); // entry 2 of the 256-colour palette
}

TEST_F(IldaReader, ProgressHooksRunAndCancelStopsTheLoad) {
    // 100 frames of 200 points: larger than the progress threshold.
    IldaBytes file;
    // 200 default format-1 records of 6 bytes make each section 32 + 1200 bytes, so 100 sections
    // exceed the progress threshold checked below.
    std::vector<Rec> records(200);
    for (int i = 0; i < 100; ++i)
        file.Section(F1, records);
    const std::string path = WriteTemp("long.ild", file.End().Bytes());
    ASSERT_GT(file.Bytes().size(), static_cast<size_t>(LoadProgressThreshold));

    // Static so the capture-free lambdas assigned to the hooks can count into them.
    static int started, steps, finished;
    started = steps = finished = 0;
    LoadStartedHook = [](TStream*) { ++started; };
    LoadFinishedHook = [](TStream*) { ++finished; };
    LoadStepHook = [](TStream* s) {
        EXPECT_NE(s, nullptr);
        // Steps come every 32 frames starting at frame 0, so the second step is at 32 frames;
        // cancelling there keeps those 32 and makes the load return false.
        if (++steps == 2) // at 32 frames
            LoadCancelled = true;
    };
    TBoxList list;
    EXPECT_FALSE(LoadIldaFile(path, list, nullptr));
    EXPECT_EQ(list.Count(), 32);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);

    LoadStepHook = [](TStream*) { ++steps; };
    steps = 0;
    // The cancel request is still set from the first load, yet all 100 frames are read.
    EXPECT_TRUE(LoadIldaFile(path, list, nullptr));
    EXPECT_EQ(list.Count(), 100);
    EXPECT_EQ(steps, 4); // at 0, 32, 64 and 96 frames
    EXPECT_FALSE(LoadCancelled) << "a load starts by clearing an old cancel request";
}

TEST_F(IldaReader, FrameLimitStopsTheLoad) {
    IldaBytes file;
    for (int i = 0; i < 5; ++i)
        file.Section(F1, {{static_cast<int16_t>(i), 0, 0, 0, 0}});
    const std::string path = WriteTemp("limit.ild", file.End().Bytes());
    // A limit of 3 stops the load after three of five frames, and the load still counts as
    // complete.
    IldaFrameLimit = 3;
    TBoxList list;
    EXPECT_TRUE(LoadIldaFile(path, list, nullptr));
    EXPECT_EQ(list.Count(), 3);
}

// A section of more points than a frame holds keeps its first 8192 points, and the load says once how many
// frames were cut, in the one message that also tells of a file cut short; the stream reader only counts them.
TEST_F(IldaReader, SectionBeyondAFrameKeepsItsFirstPointsAndTheFramesCutAreToldOnce) {
    // 20000 format-0 records with X running from 0 to 19999, far more than a frame's 8192 points.
    std::vector<Rec> huge(20000);
    for (size_t i = 0; i < huge.size(); ++i)
        huge[i].x = static_cast<int16_t>(i % 30000);
    // Per row: the point count of each frame read, completion, the number of frames cut, and parts
    // of the one message.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int> points; // per frame read
        bool complete;
        int cut;
        std::vector<std::string> told; // parts of the one message; none: no message
    } rows[] = {
        {"one frame of 20000 points",
         IldaBytes().Section(F0, huge).End().Bytes(),
         {MaxCadrPoints},
         true,
         1,
         {"holds frames of more than 8192 points", "1 frame was cut to its first 8192 points."}},
        {"one frame of 65535 points",
         IldaBytes().Section(F5, std::vector<Rec>(65535)).End().Bytes(),
         {MaxCadrPoints},
         true,
         1,
         {"1 frame was cut to its first 8192 points."}},
        {"exactly 8192 points is no cut",
         IldaBytes().Section(F1, std::vector<Rec>(8192)).End().Bytes(),
         {MaxCadrPoints},
         true,
         0,
         {}},
        {"two of three frames beyond a frame",
         IldaBytes()
             .Section(F1, std::vector<Rec>(8193))
             .Section(F1, {{5, 5, 0, 0, 0}})
             .Section(F4, std::vector<Rec>(9000))
             .End()
             .Bytes(),
         {MaxCadrPoints, 1, MaxCadrPoints},
         true,
         2,
         {"2 frames were cut to their first 8192 points."}},
        {"cut short after a frame beyond a frame",
         IldaBytes().Section(F1, std::vector<Rec>(9000)).Section(F1, {{1, 1, 0, 0, 0}, {2, 2, 0, 0, 0}}).Cut(4).Bytes(),
         {MaxCadrPoints},
         false,
         1,
         {"ends before its last frame is complete", "1 frame was read; the rest of the file is missing.",
          "1 frame was cut to its first 8192 points."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClearRecords();
        const std::string path = WriteTemp("big.ild", row.bytes);
        TBoxList list;
        EXPECT_EQ(LoadIldaFile(path, list, nullptr), row.complete);
        EXPECT_EQ(PointCounts(list), row.points);
        if (row.told.empty()) {
            EXPECT_EQ(support::Messages().Count(), 0u);
        } else {
            ASSERT_EQ(support::Messages().Count(), 1u);
            const std::string text = support::Messages().Last().TextUtf8();
            EXPECT_NE(text.find("File \"" + path + "\""), std::string::npos) << text;
            for (const std::string& part : row.told)
                EXPECT_NE(text.find(part), std::string::npos) << text;
        }
        FlushLogForTests();
        {
            std::scoped_lock lock(g_logMutex);
            // All the frames cut are named in a single log line.
            const auto cutLines = std::count_if(g_log.begin(), g_log.end(), [](const std::string& line) {
                return line.find("cut to 8192 points") != std::string::npos;
            });
            EXPECT_EQ(cutLines, row.cut > 0 ? 1 : 0);
        }

        // The stream reader counts the frames cut and tells nobody.
        support::Messages().Clear();
        TMemoryStream stream;
        stream.WriteBuffer(row.bytes.data(), static_cast<int64_t>(row.bytes.size()));
        stream.SetPosition(0);
        EXPECT_EQ(LoadIldaStream(stream, list, nullptr).FramesCut, row.cut);
        EXPECT_EQ(support::Messages().Count(), 0u);
    }

    // Through the frame list, the frames cut do not make the file unreadable, and the message comes once.
    support::Messages().Clear();
    TBoxList list;
    // Loaded through the frame list, a file whose frame was cut still counts as read.
    EXPECT_TRUE(list.LoadFromFile(WriteTemp("big-list.ild", IldaBytes().Section(F0, huge).End().Bytes())));
    EXPECT_EQ(list.GetFrame(0)->Count(), MaxCadrPoints);
    EXPECT_EQ(support::Messages().Count(), 1u);
}

TEST_F(IldaReader, MissingFileThrowsTheFileError) {
    TBoxList list;
    // A missing file raises the file-open error rather than returning false.
    EXPECT_THROW(LoadIldaFile(support::TempDir() + "/none.ild", list, nullptr), EFOpenError);
}

TEST_F(IldaReader, RecognisesFilesByTheirFirstHeader) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ilda;
    } rows[] = {
        {"format 0", IldaBytes().Header(F0, 1).Bytes(), true},
        {"format 1", IldaBytes().Header(F1, 1).Bytes(), true},
        {"format 2", IldaBytes().Header(F2, 1).Bytes(), true},
        {"format 4", IldaBytes().Header(F4, 1).Bytes(), true},
        {"format 5", IldaBytes().Header(F5, 1).Bytes(), true},
        {"format 3", IldaBytes().Header(3, 1).Bytes(), false},
        {"byte 5 set", IldaBytes().Header(F0, 1).Bytes(), false},
        {"31 bytes", IldaBytes().Header(F0, 1).Cut(1).Bytes(), false},
        {"other tag", IldaBytes().Raw({'I', 'L', 'D', 'B', 0, 0, 0, 0}).Bytes(), false},
    };
    // Row 6 sets a header byte that must be zero; row 8 gets a wrong tag padded to a full 32
    // bytes, so only the tag can reject it.
    rows[6].bytes[5] = 1;
    rows[8].bytes.resize(32);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsIldaFile(WriteTemp("probe.ild", row.bytes)), row.ilda);
    }
    // A missing path and a directory are both reported as not ILDA, without throwing.
    EXPECT_FALSE(IsIldaFile(support::TempDir() + "/missing.ild"));
    EXPECT_FALSE(IsIldaFile(support::TempDir()));
}

TEST(IldaPalettes, HoldTheirTables) {
    CreateIldaPalettes();
    // The ILDA standard's 64 colours, then white.
    const TILDAPal& standard = *IldaStandardPalette();
    // Colours are stored with red in the lowest byte, so the hexadecimal values read blue, green,
    // red; the comments give (red, green, blue).
    const std::pair<int, uint32_t> entries[] = {
        {0, 0x0000FFu},  // (255, 0, 0)
        {1, 0x0010FFu},  // (255, 16, 0)
        {16, 0x00FFFFu}, // (255, 255, 0)
        {24, 0x00FF00u}, // (0, 255, 0)
        {25, 0x24FF00u}, // (0, 255, 36)
        {30, 0xDBFF00u}, // (0, 255, 219)
        {31, 0xFFFF00u}, // (0, 255, 255)
        {32, 0xFFE300u}, // (0, 227, 255)
        {39, 0xFF1C00u}, // (0, 28, 255)
        {40, 0xFF0000u}, // (0, 0, 255)
        {48, 0xFF00FFu}, // (255, 0, 255)
        {56, 0xFFFFFFu}, // (255, 255, 255)
        {57, 0xE0E0FFu}, // (255, 224, 224)
        {58, 0xC0C0FFu}, // (255, 192, 192)
        {59, 0xA0A0FFu}, // (255, 160, 160)
        {61, 0x6060FFu}, // (255, 96, 96)
        {63, 0x2020FFu}, // (255, 32, 32)
        {64, 0xFFFFFFu}, {255, 0xFFFFFFu},
    };
    for (const auto& [index, colour] : entries)
        EXPECT_EQ(standard.GetColor(index), colour) << index;

    // Spot checks of the 256-colour palette, in the same byte order; the comments give each colour
    // as RRGGBB.
    const TILDAPal& p256 = *Ilda256Palette();
    EXPECT_EQ(p256.GetColor(0), 0x000000u);
    EXPECT_EQ(p256.GetColor(8), 0x8080FFu);   // FF8080
    EXPECT_EQ(p256.GetColor(140), 0x000080u); // 800000
    EXPECT_EQ(p256.GetColor(254), 0x0B0B0Bu);

    const TILDAPal& p32 = *Ilda32Palette();
    // The 32-colour palette repeats every 32 entries across all 256.
    for (int i = 0; i < 32; ++i)
        for (int k = 1; k < 8; ++k)
            ASSERT_EQ(p32.GetColor(i + 32 * k), p32.GetColor(i)) << i;
    EXPECT_EQ(p32.GetColor(4), 0x0080FFu);  // FF8000
    EXPECT_EQ(p32.GetColor(31), 0x00FFFFu); // FFFF00

    // A clone changes independently of its source; a write outside 0..255 has no effect, and a
    // read outside that range gives 0.
    auto copy = p32.Clone();
    copy->SetColor(4, 1);
    copy->SetColor(256, 1); // ignored
    EXPECT_EQ(copy->GetColor(4), 1u);
    EXPECT_EQ(p32.GetColor(4), 0x0080FFu);
    EXPECT_EQ(copy->GetColor(-1), 0u);
    // Freeing the palettes leaves the accessors returning null.
    FreeIldaPalettes();
    EXPECT_EQ(Ilda256Palette(), nullptr);
}
