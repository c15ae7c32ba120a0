/*
 * Tests the workspace file format by saving through TWorkspace, reading the raw bytes back and
 * walking them with helpers that follow the layout. The layout is a 30-byte header, then cue
 * blocks, each holding block word 1, the cue number, a 64-bit packed size, the scrambled deflated
 * frame list, its key and a 128-byte record, and finally a zero end word. The tests patch these
 * bytes to build foreign, newer, older, damaged and oversized files. They check the load result,
 * the messages captured by support::Messages, progress reported through RecordingUi, and what is
 * left in the workspace and on disk after a refused load or a failed save.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/SystemRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"
#include "show/CuePropsRT.h"
#include "show/ShowUi.h"
#include "show/WorkRT.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TCueProps;
using show::TWorkspace;

constexpr size_t HeaderSize = 30; // magic, version, writer's version, check bytes
// The header's nine 16-bit words fill the first 18 bytes. In current files and in old version 3
// files, the 12 check bytes start at this offset.
constexpr size_t OldHeaderSize = 18;

// Reads the whole file as bytes. A missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream writes and closes at the end of the statement, and trunc drops whatever
    // the file held before.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// memcpy reads unaligned offsets in host byte order, the same order Words and Put use, so
// comparisons between them agree.
template <typename T> T At(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <typename T> void Put(std::string& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Appends each word as two bytes in host byte order, so nine words make the 18-byte header.
std::string Words(std::initializer_list<uint16_t> words) {
    std::string bytes;
    for (uint16_t w : words)
        bytes.append(reinterpret_cast<const char*>(&w), 2);
    return bytes;
}

// Where the parts of a cue block lie in a file.
struct Block {
    size_t start = 0;
    uint16_t cue = 0;
    int64_t size = 0;
    size_t data = 0;
    show::TScrambleKey key{};
    size_t record = 0;
};

// Starts at the end of the header and keeps going while the word there is 1, each block's end word
// being read as the next block word. The data starts 12 bytes in (2 + 2 + 8), followed by the key
// and then the record. For example, with a 30-byte header and a packed size of 500, data is at 42
// and the record at 542 plus the key size. The next block starts 128 bytes after the record.
std::vector<Block> Blocks(const std::string& file, size_t headerSize) {
    std::vector<Block> blocks;
    size_t at = headerSize;
    while (At<uint16_t>(file, at) == 1) {
        Block b;
        b.start = at;
        b.cue = At<uint16_t>(file, at + 2);
        b.size = At<int64_t>(file, at + 4);
        b.data = at + 12;
        std::memcpy(b.key.data(), file.data() + b.data + b.size, b.key.size());
        b.record = b.data + static_cast<size_t>(b.size) + b.key.size();
        at = b.record + 128;
        blocks.push_back(b);
    }
    return blocks;
}

// The wait box as the workspace drives it.
class RecordingUi final : public os::IUiServices {
public:
    struct Progress {
        std::u16string message;
        float fraction;
    };
    RecordingUi() { os::SetUiServices(this); }
    ~RecordingUi() override { os::SetUiServices(nullptr); }
    void ProcessMessages() override { ++pumped; }
    void SetMsgProgress(const std::u16string& message, float fraction) override {
        progress.push_back({message, fraction});
    }
    void CloseMsgForm() override { ++closed; }

    std::vector<Progress> progress;
    int pumped = 0;
    int closed = 0;
};

class WorkspaceFile : public showtest::ShowTest {
protected:
    std::string Path(const std::string& name) const { return support::TempDir() + "/" + name; }

    // Saves cues 1..count (or the given numbers) and returns the file's bytes.
    std::string SaveCues(const std::string& name, std::vector<int> numbers) {
        // Cue n is MakeCue(1 + n % 3, 2 + n % 7, n); for n = 2 that is MakeCue(3, 4, 2). The bytes
        // are read even when the save fails, which leaves them empty.
        TWorkspace workspace;
        for (int n : numbers)
            workspace.SetItem(n, showtest::MakeCue(1 + n % 3, 2 + n % 7, n));
        EXPECT_TRUE(workspace.SaveWorkSpace(Path(name)));
        return ReadFile(Path(name));
    }

    // A workspace holding one cue, file name and modified flag set, to see that refusals leave it alone.
    void PrepareOpenWorkspace(TWorkspace& workspace) {
        workspace.SetItem(5, showtest::MakeCue(2, 3, 5));
        workspace.SetFileName("open.olw");
        workspace.SetModified(true);
    }
    void ExpectOpenWorkspaceKept(TWorkspace& workspace) {
        EXPECT_EQ(workspace.FileName(), "open.olw");
        EXPECT_TRUE(workspace.Modified());
        ASSERT_NE(workspace.GetItem(5), nullptr);
        // A count of 2 matches the first argument PrepareOpenWorkspace gave MakeCue.
        EXPECT_EQ(workspace.GetItem(5)->Count(), 2);
    }
};

// An empty workspace gives a 30-byte header plus the 2-byte end word, 32 bytes in all. Saving also
// records the file name and clears the modified flag.
TEST_F(WorkspaceFile, EmptyWorkspaceWritesHeaderCheckBytesAndEndWordOnly) {
    TWorkspace workspace;
    workspace.SetModified(true);
    ASSERT_TRUE(workspace.SaveWorkSpace(Path("empty.olw")));
    EXPECT_EQ(workspace.FileName(), Path("empty.olw"));
    EXPECT_FALSE(workspace.Modified());

    const std::string file = ReadFile(Path("empty.olw"));
    ASSERT_EQ(file.size(), 32u);
    uint16_t major, minor, release, build;
    core::GetVersionNumbers(major, minor, release, build);
    // Four fixed words, then format version 3, then the writing program's own version numbers.
    EXPECT_EQ(file.substr(0, 18), Words({0xACF1, 0x1235, 0x8031, 0xACBB, 3, major, minor, release, build}));
    EXPECT_LE(At<uint32_t>(file, 18), 0x0FFFFFFEu);
    EXPECT_LE(At<uint32_t>(file, 22), 0x0FFFFFFEu);
    EXPECT_LE(At<uint16_t>(file, 26), 0xFFFE);
    // The two check words at offsets 26 and 28 must XOR to 4. The refusal and older-format tests
    // break this rule by making them XOR to 5.
    EXPECT_EQ(At<uint16_t>(file, 26) ^ At<uint16_t>(file, 28), 4);
    EXPECT_EQ(At<uint16_t>(file, 30), 0);
    EXPECT_EQ(workspace.TotalUncompressed(), 0);
    // Nothing but the file is left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(support::TempDir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Every cue slot is filled, and 432 progress entries means CueCount is 432, shown as nine pages of
// 48 cues (9 * 48 = 432). Cue i is announced with fraction (i - 1) / 432, so the first gets 0 and
// the last 431/432.
TEST_F(WorkspaceFile, FullWorkspaceRoundTripsAndBlocksAreLaidOut) {
    TWorkspace saved;
    for (int n = 1; n <= show::CueCount; ++n)
        saved.SetItem(n, showtest::MakeCue(1 + n % 3, 1 + n % 11, n));
    {
        RecordingUi ui;
        ASSERT_TRUE(saved.SaveWorkSpace(Path("full.olw")));
        // Each cue is announced with the fraction done before it, and the GUI is served after it.
        ASSERT_EQ(ui.progress.size(), 432u);
        EXPECT_EQ(ui.progress.front().message, u"Saving Page 1, Cue 1");
        EXPECT_EQ(ui.progress.front().fraction, 0.0f);
        EXPECT_EQ(ui.progress.back().message, u"Saving Page 9, Cue 48");
        EXPECT_FLOAT_EQ(ui.progress.back().fraction, 431.0f / 432.0f);
        EXPECT_EQ(ui.pumped, 432);
    }
    // The save updates both totals. Compressed data smaller than the raw data shows that deflate
    // ran.
    EXPECT_GT(saved.TotalUncompressed(), saved.TotalCompressed());
    EXPECT_GT(saved.TotalCompressed(), 0);

    // Each block: cue number, the list's memory form deflated at level 1 and scrambled, its key, its record.
    const std::string file = ReadFile(Path("full.olw"));
    const std::vector<Block> blocks = Blocks(file, HeaderSize);
    ASSERT_EQ(blocks.size(), 432u);
    int64_t packedTotal = 0;
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.cue);
        // With all cues set, blocks are written in ascending cue order, so block index k holds cue
        // k + 1.
        ASSERT_EQ(b.cue, &b - blocks.data() + 1);
        core::TBoxList& cue = *saved.GetItem(b.cue);
        for (uint8_t k : b.key)
            EXPECT_LE(k, 254);
        EXPECT_EQ(std::memcmp(file.data() + b.record, cue.CueHeader.data(), 128), 0);
        std::vector<uint8_t> packed(file.begin() + static_cast<std::ptrdiff_t>(b.data),
                                    file.begin() + static_cast<std::ptrdiff_t>(b.data + static_cast<size_t>(b.size)));
        // Scrambling again with the same key undoes the scramble (the scramble test at the end
        // shows this).
        show::ScrambleBytes(packed.data(), packed.size(), b.key);
        const std::string raw = showtest::CueBytes(cue);
        std::vector<uint8_t> expected(compressBound(raw.size()));
        uLongf expectedSize = expected.size();
        // Recompressing the cue's memory form with compress2 at level 1 must reproduce the stored
        // bytes exactly, which ties the writer to that level and to zlib's default stream format.
        ASSERT_EQ(compress2(expected.data(), &expectedSize, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1),
                  Z_OK);
        expected.resize(expectedSize);
        EXPECT_EQ(packed, expected);
        packedTotal += b.size;
    }
    EXPECT_EQ(packedTotal, saved.TotalCompressed());
    EXPECT_EQ(At<uint16_t>(file, blocks.back().record + 128), 0);
    // The file ends right after the last record's 128 bytes and the 2-byte end word.
    EXPECT_EQ(file.size(), blocks.back().record + 130);

    // Loaded twice, the same bytes give the same cues.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TWorkspace loaded;
        int nameEvents = 0;
        loaded.OnFileNameChange = [&nameEvents](TWorkspace*) { ++nameEvents; };
        RecordingUi ui;
        // While loading, the fraction follows the position in the file and the message is left
        // empty, so the wait box keeps its text.
        ASSERT_EQ(loaded.LoadWorkSpace(Path("full.olw")), show::WorkspaceLoaded);
        // The load shows how far into the file it is, keeping the wait box's text.
        ASSERT_EQ(ui.progress.size(), 432u);
        EXPECT_TRUE(ui.progress.front().message.empty());
        EXPECT_LT(ui.progress.front().fraction, 0.01f);
        EXPECT_LT(ui.progress.back().fraction, 1.0f);
        EXPECT_GT(ui.progress.back().fraction, 0.99f);
        EXPECT_EQ(support::Messages().Count(), 0u);
        EXPECT_EQ(loaded.FileName(), Path("full.olw"));
        // Assigning the file name fires OnFileNameChange at least once.
        EXPECT_GE(nameEvents, 1);
        EXPECT_FALSE(loaded.Modified());
        for (int n = 1; n <= show::CueCount; ++n) {
            ASSERT_NE(loaded.GetItem(n), nullptr) << n;
            ASSERT_EQ(showtest::CueBytes(*loaded.GetItem(n)), showtest::CueBytes(*saved.GetItem(n))) << n;
        }
    }
}

// Check words that break the rule give WorkspaceForeign, and versions above 3 give WorkspaceNewer,
// both without a message. Junk, a cut header and an empty file give WorkspaceLoaded plus the
// invalid-format message. In every case the open workspace is left untouched.
TEST_F(WorkspaceFile, RefusedFilesLeaveTheOpenWorkspace) {
    const std::string good = SaveCues("good.olw", {1, 2});
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        const char* message; // nullptr: none
    };
    std::string otherApp = good;
    Put<uint16_t>(otherApp, 26, 0x1234);
    Put<uint16_t>(otherApp, 28, 0x1231); // XOR 5: the writer did not follow the check rule
    std::string newer = good;
    // Offset 8 is the fifth header word, the format version, which is 3 in current files.
    Put<uint16_t>(newer, 8, 4);
    std::string newerStill = good;
    Put<uint16_t>(newerStill, 8, 9);
    const char* invalid = "Invalid workspace format. Workspace file can not be loaded.";
    const Case cases[] = {
        {"another application's check words", otherApp, show::WorkspaceForeign, nullptr},
        {"version 4", newer, show::WorkspaceNewer, nullptr},
        {"version 9", newerStill, show::WorkspaceNewer, nullptr},
        {"no workspace at all", "Hello cracker, be easy, mail me", show::WorkspaceLoaded, invalid},
        {"a cut header", good.substr(0, 20), show::WorkspaceLoaded, invalid},
        {"an empty file", "", show::WorkspaceLoaded, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Messages().Clear();
        WriteFile(Path("refused.olw"), c.bytes);
        TWorkspace workspace;
        PrepareOpenWorkspace(workspace);
        EXPECT_EQ(workspace.LoadWorkSpace(Path("refused.olw")), c.result);
        ExpectOpenWorkspaceKept(workspace);
        if (c.message)
            EXPECT_TRUE(support::Messages().Saw(c.message));
        else
            EXPECT_EQ(support::Messages().Count(), 0u);
    }

    support::Messages().Clear();
    TWorkspace workspace;
    PrepareOpenWorkspace(workspace);
    // A missing file leaves the workspace alone and shows exactly one message.
    EXPECT_EQ(workspace.LoadWorkSpace(Path("missing.olw")), show::WorkspaceLoaded);
    ExpectOpenWorkspaceKept(workspace);
    EXPECT_EQ(support::Messages().Count(), 1u);
    // The older-format reader takes only older files.
    EXPECT_EQ(workspace.LoadOldWorkSpace(Path("good.olw")), show::WorkspaceLoaded);
    ExpectOpenWorkspaceKept(workspace);
}

// Each case damages the second of three blocks, or cuts the file. Cue 1 always loads, and cue 3
// never does. The cue preset in slot 2 is gone afterwards unless the damage lies past cue 2's
// record, which shows that a load of a valid header clears the workspace before reading. The name
// is taken, the workspace stays modified, and exactly one message reports how many cues were read.
TEST_F(WorkspaceFile, DamagedBlockKeepsTheCuesBeforeSaysHowManyAndLeavesTheWorkspaceModified) {
    const std::string good = SaveCues("three.olw", {1, 2, 3});
    const std::vector<Block> blocks = Blocks(good, HeaderSize);
    ASSERT_EQ(blocks.size(), 3u);
    const Block& second = blocks[1];

    // A deflated block that holds no frame list, scrambled as the writer does.
    std::string notAList = good.substr(0, second.data);
    {
        const std::string junk(3000, 'x');
        std::vector<uint8_t> packed(compressBound(junk.size()));
        uLongf size = packed.size();
        compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(junk.data()), junk.size(), 1);
        packed.resize(size);
        show::ScrambleBytes(packed.data(), packed.size(), second.key);
        Put<int64_t>(notAList, second.start + 4, static_cast<int64_t>(size));
        notAList.append(reinterpret_cast<const char*>(packed.data()), packed.size());
        notAList += good.substr(second.data + static_cast<size_t>(second.size));
    }
    std::string flipped = good;
    // Flipping a byte five bytes into the packed data makes inflation fail, which is reported as
    // EZDecompressionError.
    flipped[second.data + 5] = static_cast<char>(flipped[second.data + 5] ^ 0x5A);
    std::string huge = good;
    Put<int64_t>(huge, second.start + 4, int64_t{1} << 40);
    std::string negative = good;
    Put<int64_t>(negative, second.start + 4, -1);
    std::string pastTheEnd = good;
    // This size reaches exactly one byte past the end of the file.
    Put<int64_t>(pastTheEnd, second.start + 4, static_cast<int64_t>(good.size() - second.data + 1));
    std::string cueZero = good;
    Put<uint16_t>(cueZero, second.start + 2, 0);
    std::string cue433 = good;
    Put<uint16_t>(cue433, second.start + 2, 433);
    std::string badWord = good;
    // Bad cue numbers (0, or 433 where 1 to 432 are valid) and a block word other than 1 give the
    // invalid-format message with no detail, rather than the partly-loaded message.
    Put<uint16_t>(badWord, second.start, 2);

    const char* partly = "Workspace file can not be loaded completelly.";
    const char* invalid = "Invalid workspace format. Workspace file can not be loaded.";
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
        const char* detail;
        bool secondKept = false; // the damage lies after the second cue
    };
    const Case cases[] = {
        {"a flipped byte", flipped, partly, "EZDecompressionError : "},
        {"no frame list inside", notAList, partly, "EInvalidFormat : "},
        {"a size beyond any cue", huge, partly, "EReadError : "},
        {"a negative size", negative, partly, "EReadError : "},
        {"a size past the end", pastTheEnd, partly, "EReadError : "},
        {"cut inside the block", good.substr(0, second.data + 40), partly, "EReadError : "},
        {"cut after the record", good.substr(0, blocks[2].start), partly, "EReadError : ", true},
        {"cue number 0", cueZero, invalid, nullptr},
        {"cue number 433", cue433, invalid, nullptr},
        {"no block word", badWord, invalid, nullptr},
    };
    TWorkspace reference;
    // The reference workspace is loaded from the undamaged file to compare cue 1 against.
    reference.LoadWorkSpace(Path("three.olw"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Messages().Clear();
        WriteFile(Path("damaged.olw"), c.bytes);
        TWorkspace workspace;
        workspace.SetItem(2, showtest::MakeCue(1, 1, 99));
        EXPECT_EQ(workspace.LoadWorkSpace(Path("damaged.olw")), show::WorkspaceLoaded);
        ASSERT_NE(workspace.GetItem(1), nullptr);
        EXPECT_EQ(showtest::CueBytes(*workspace.GetItem(1)), showtest::CueBytes(*reference.GetItem(1)));
        EXPECT_EQ(workspace.GetItem(2) != nullptr, c.secondKept);
        EXPECT_EQ(workspace.GetItem(3), nullptr);
        EXPECT_EQ(workspace.FileName(), Path("damaged.olw"));
        EXPECT_TRUE(workspace.Modified()) << "the workspace holds less than its file";
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_TRUE(support::Messages().Saw(c.message));
        // The count text agrees with the number read: "1 cue was" but "2 cues were".
        EXPECT_TRUE(support::Messages().Last().TextUtf8().ends_with(
            c.secondKept ? "\r\n\r\n2 cues were read; the rest of the file could not be read."
                         : "\r\n\r\n1 cue was read; the rest of the file could not be read."))
            << support::Messages().Last().TextUtf8();
        // Read errors name their exception class as a prefix of the detail and use the
        // loading-error caption.
        if (c.detail) {
            EXPECT_TRUE(support::Messages().Saw(c.detail)) << support::Messages().Last().TextUtf8();
            EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Workspace loading error");
        }
    }
}

// A block whose zlib stream holds a real cue followed by about a gigabyte of zeros, in about a megabyte: the
// zeros are deflated once with a full flush, and that flushed piece repeats, as a crafted file would.
std::string InflationBomb(const std::string& cue, size_t zeroPieces) {
    // 1 MiB of zeros per piece, so 1000 pieces stand for 1000 MiB inflated.
    constexpr size_t PieceBytes = 1 << 20;
    const std::vector<uint8_t> zeros(PieceBytes);
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
    std::string out;
    // Runs one deflate call into a buffer sized by deflateBound plus some slack, and returns only
    // the bytes produced. Z_FULL_FLUSH byte-aligns the output and resets the dictionary, so a
    // later copy of the zero piece does not refer back to earlier data and can be repeated as it
    // is.
    auto pack = [&](const uint8_t* data, size_t size, int flush) {
        std::vector<uint8_t> buffer(deflateBound(&zs, static_cast<uLong>(size)) + 64);
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = static_cast<uInt>(size);
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        deflate(&zs, flush);
        return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zs.avail_out);
    };
    out += pack(reinterpret_cast<const uint8_t*>(cue.data()), cue.size(), Z_FULL_FLUSH);
    const std::string piece = pack(zeros.data(), zeros.size(), Z_FULL_FLUSH);
    for (size_t i = 0; i < zeroPieces; ++i)
        out += piece;
    // Z_FINISH with no input closes the stream. Its trailer covers only what deflate saw, the cue
    // and one zero piece, so the checksum is rewritten below.
    std::string tail = pack(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    // The check sum over what the repeated pieces really hold, so the stream is a sound one.
    uLong adler = adler32(1, reinterpret_cast<const Bytef*>(cue.data()), static_cast<uInt>(cue.size()));
    const uLong zeroSum = adler32(1, zeros.data(), static_cast<uInt>(zeros.size()));
    for (size_t i = 0; i < zeroPieces; ++i)
        adler = adler32_combine(adler, zeroSum, static_cast<z_off_t>(PieceBytes));
    for (int i = 0; i < 4; ++i)
        tail[tail.size() - 4 + static_cast<size_t>(i)] = static_cast<char>(adler >> (24 - 8 * i));
    return out + tail;
}

// The bomb replaces the first block. The loader must stop once the cue's frames end instead of
// inflating the rest, report EInvalidFormat with the frame length, and not go on to cue 2.
TEST_F(WorkspaceFile, ABlockInflatingFarBeyondItsFramesIsRefusedAtTheirEnd) {
    const std::string good = SaveCues("bomb.olw", {1, 2});
    const std::vector<Block> blocks = Blocks(good, HeaderSize);
    ASSERT_EQ(blocks.size(), 2u);
    const Block& first = blocks[0];

    // The first cue's own frame list, inflated from its block.
    std::string packed = good.substr(first.data, static_cast<size_t>(first.size));
    show::ScrambleBytes(reinterpret_cast<uint8_t*>(packed.data()), packed.size(), first.key);
    // The cue's memory form must fit in 1 MiB, or uncompress fails and the assertion stops the
    // test.
    std::string cue(1 << 20, '\0');
    uLongf cueSize = cue.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(cue.data()), &cueSize, reinterpret_cast<const Bytef*>(packed.data()),
                         packed.size()),
              Z_OK);
    cue.resize(cueSize);

    std::string bomb = InflationBomb(cue, 1000);
    EXPECT_GT(bomb.size(), 900u * 1024);
    // About 1 MB on disk for about 1 GB inflated.
    EXPECT_LT(bomb.size(), 1100u * 1024);
    {
        // The repeated pieces do inflate to the gigabyte they claim.
        z_stream zs{};
        ASSERT_EQ(inflateInit(&zs), Z_OK);
        std::vector<uint8_t> sink(1 << 20);
        zs.next_in = reinterpret_cast<Bytef*>(bomb.data());
        zs.avail_in = static_cast<uInt>(bomb.size());
        int ret = Z_OK;
        // Inflate runs until it stops returning Z_OK, and the end of the stream must prove the
        // checksum and the full claimed length.
        while (ret == Z_OK) {
            zs.next_out = sink.data();
            zs.avail_out = static_cast<uInt>(sink.size());
            ret = inflate(&zs, Z_NO_FLUSH);
        }
        EXPECT_EQ(ret, Z_STREAM_END);
        EXPECT_EQ(zs.total_out, cue.size() + 1000u * (1 << 20));
        inflateEnd(&zs);
    }
    show::ScrambleBytes(reinterpret_cast<uint8_t*>(bomb.data()), bomb.size(), first.key);
    std::string file = good.substr(0, first.data) + bomb + good.substr(first.data + static_cast<size_t>(first.size));
    // Scrambled with the first block's key and spliced in, with the size field at start + 4 set to
    // the bomb's length.
    Put<int64_t>(file, first.start + 4, static_cast<int64_t>(bomb.size()));
    WriteFile(Path("bomb.olw"), file);

    support::Messages().Clear();
    TWorkspace workspace;
    EXPECT_EQ(workspace.LoadWorkSpace(Path("bomb.olw")), show::WorkspaceLoaded);
    EXPECT_EQ(workspace.GetItem(1), nullptr);
    EXPECT_EQ(workspace.GetItem(2), nullptr);
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_TRUE(support::Messages().Saw("EInvalidFormat : The cue's frames end after " + std::to_string(cue.size())))
        << support::Messages().Last().TextUtf8();
}

// Only the header changes between cases; the blocks and check bytes come from a current save. In
// both header families, version 1 loses the auto-start flag, and a writer build below 600 reads
// the scan mode as ScanByPPS instead of ScanByRate. Old version 3 with broken check words returns
// code 1, and old version 4 returns code 2.
TEST_F(WorkspaceFile, OlderFilesFollowTheirWritersRules) {
    // Cue 1 auto-starts and has a rate relative to the default.
    TWorkspace source;
    auto cue = showtest::MakeCue(2, 4, 1);
    TCueProps(*cue).SetAutoStart(true);
    cue->ListHeader().SetScanMode(core::TFrameParams::ScanByRate);
    source.SetItem(1, std::move(cue));
    ASSERT_TRUE(source.SaveWorkSpace(Path("rules.olw")));
    const std::string current = ReadFile(Path("rules.olw"));
    const std::string blocks = current.substr(HeaderSize);
    const std::string check = current.substr(OldHeaderSize, 12);
    std::string badCheck = check;
    // Sets the second check word to the first XOR 5, breaking the XOR-4 rule.
    Put<uint16_t>(badCheck, 10, static_cast<uint16_t>(At<uint16_t>(check, 8) ^ 5));

    auto oldFile = [&](uint16_t version, uint16_t build, const std::string& checkBytes) {
        // Older files start with other fixed words, the writer's version 1.0.0 and the given
        // build. Check bytes appear only from version 3 on.
        return Words({0xACF0, 0x1234, 0x8030, 0xCABA, version, 1, 0, 0, build}) + checkBytes + blocks;
    };
    auto newFile = [&](uint16_t version, uint16_t build) {
        return Words({0xACF1, 0x1235, 0x8031, 0xACBB, version, 1, 0, 0, build}) + check + blocks;
    };
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        bool autoStart;
        uint16_t scanMode;
    };
    const Case cases[] = {
        {"old version 2 without check bytes", oldFile(2, 700, ""), 0, true, core::TFrameParams::ScanByRate},
        {"old version 1", oldFile(1, 700, ""), 0, false, core::TFrameParams::ScanByRate},
        {"old version 3 of build 599", oldFile(3, 599, check), 0, true, core::TFrameParams::ScanByPPS},
        {"old version 3 of build 600", oldFile(3, 600, check), 0, true, core::TFrameParams::ScanByRate},
        {"old version 3, foreign", oldFile(3, 700, badCheck), 1, false, 0},
        {"old version 4", oldFile(4, 700, check), 2, false, 0},
        {"version 1", newFile(1, 700), 0, false, core::TFrameParams::ScanByRate},
        {"version 2 of build 599", newFile(2, 599), 0, true, core::TFrameParams::ScanByPPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Messages().Clear();
        WriteFile(Path("rules.zws"), c.bytes);
        TWorkspace workspace;
        EXPECT_EQ(workspace.LoadWorkSpace(Path("rules.zws")), c.result);
        EXPECT_EQ(support::Messages().Count(), 0u);
        if (c.result != 0) {
            EXPECT_EQ(workspace.GetItem(1), nullptr);
            EXPECT_EQ(workspace.FileName(), "");
            continue;
        }
        ASSERT_NE(workspace.GetItem(1), nullptr);
        EXPECT_EQ(TCueProps(*workspace.GetItem(1)).AutoStart(), c.autoStart);
        EXPECT_EQ(workspace.GetItem(1)->ListHeader().ScanMode(), c.scanMode);
        EXPECT_EQ(workspace.GetItem(1)->Count(), 2);
        // Files with the older fixed words can also be read by LoadOldWorkSpace.
        if (c.bytes.substr(0, 2) == Words({0xACF0})) {
            TWorkspace old;
            EXPECT_EQ(old.LoadOldWorkSpace(Path("rules.zws")), 0);
            EXPECT_NE(old.GetItem(1), nullptr);
        }
    }
}

// Each failing target leaves the modified flag, the file name and TotalCompressed (never set,
// since no save succeeded) as they were. The wait box closes once, one message names the user's
// target and the reason, and the existing folder and file stay untouched.
TEST_F(WorkspaceFile, FailedSaveKeepsWorkspaceAndOldFile) {
    TWorkspace workspace;
    workspace.SetItem(3, showtest::MakeCue(2, 5, 3));
    workspace.SetFileName(Path("before.olw"));
    workspace.SetModified(true);

    struct Case {
        const char* what;
        std::string target;
        const char* reason;
    };
    std::filesystem::create_directories(Path("adir.olw"));
    WriteFile(Path("full.olw"), "old bytes");
    const Case cases[] = {
        {"a folder that does not exist", Path("no/such/folder/show.olw"), "the folder does not exist"},
        {"a name that is a folder", Path("adir.olw"), "a folder has that name"},
        {"a file-size limit", Path("full.olw"), "the file is larger than this process may write"},
        {"a folder that takes no files", "/proc/show.olw", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Messages().Clear();
        RecordingUi ui;
        {
            // The header fits, the cue does not.
            std::optional<support::FileSizeLimit> full;
            if (std::string(c.what) == "a file-size limit")
                full.emplace(64);
            EXPECT_FALSE(workspace.SaveWorkSpace(c.target));
        }
        EXPECT_EQ(ui.closed, 1);
        EXPECT_TRUE(workspace.Modified());
        EXPECT_EQ(workspace.FileName(), Path("before.olw"));
        EXPECT_EQ(workspace.TotalCompressed(), 0);
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Workspace can not be saved");
        // The user's own file and what went wrong, never the temporary file the save wrote first.
        EXPECT_EQ(support::Messages().Last().TextUtf8(),
                  "Unexpected error appearing during saving the Workspace.\r\n\r\nReason: Cannot save file \"" +
                      c.target + "\": " + c.reason);
    }
    EXPECT_TRUE(std::filesystem::is_directory(Path("adir.olw")));
    EXPECT_TRUE(std::filesystem::is_empty(Path("adir.olw")));
    EXPECT_EQ(ReadFile(Path("full.olw")), "old bytes");

    // A read-only file the user keeps is not written.
    WriteFile(Path("locked.olw"), "old bytes");
    ASSERT_TRUE(os::SetFileReadOnly(Path("locked.olw"), true));
    support::Messages().Clear();
    // Answering cancel to the read-only question ends the save without writing.
    support::Messages().QueueAnswer(os::IDCANCEL);
    EXPECT_FALSE(workspace.SaveWorkSpace(Path("locked.olw")));
    EXPECT_EQ(ReadFile(Path("locked.olw")), "old bytes");
    EXPECT_TRUE(workspace.Modified());
    EXPECT_EQ(support::Messages().Count(), 1u) << "only the read-only question";
    // Agreeing clears the flag and saves; the file keeps its other permissions.
    ASSERT_EQ(::chmod(Path("locked.olw").c_str(), 0440), 0);
    support::Messages().QueueAnswer(os::IDOK);
    EXPECT_TRUE(workspace.SaveWorkSpace(Path("locked.olw")));
    EXPECT_NE(ReadFile(Path("locked.olw")), "old bytes");
    struct stat st {};
    ASSERT_EQ(::stat(Path("locked.olw").c_str(), &st), 0);
    // Agreeing adds only the owner's write bit, so 0440 becomes 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    workspace.SetModified(true);

    // A successful save replaces the old file whole.
    WriteFile(Path("before.olw"), std::string(100000, 'z'));
    ASSERT_TRUE(workspace.SaveWorkSpace(Path("before.olw")));
    EXPECT_FALSE(workspace.Modified());
    TWorkspace loaded;
    ASSERT_EQ(loaded.LoadWorkSpace(Path("before.olw")), 0);
    EXPECT_EQ(showtest::CueBytes(*loaded.GetItem(3)), showtest::CueBytes(*workspace.GetItem(3)));
}

// Scrambling twice with the same key restores the data, and changing one key byte changes the
// result. ScrambleStream works on a memory stream, while ScrambleBytes works on a raw buffer.
TEST(ScrambleStream, IsItsOwnInverseAndDependsOnTheKey) {
    core::TMemoryStream stream;
    std::vector<uint8_t> data(1234);
    // i * 31 taken mod 256 gives varied byte values, so a byte left unchanged would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31);
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    const show::TScrambleKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    show::ScrambleStream(stream, key);
    const std::vector<uint8_t> once(stream.Memory(), stream.Memory() + stream.Size());
    EXPECT_NE(once, data);
    // Byte k is changed by table byte k mod 100: the pattern repeats every 100 bytes.
    for (size_t k = 100; k < data.size(); ++k)
        ASSERT_EQ(once[k] ^ data[k], once[k - 100] ^ data[k - 100]) << k;
    show::ScrambleStream(stream, key);
    EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), data);
    show::TScrambleKey other = key;
    // The keys differ only in their last byte, 10 against 11.
    other[9] = 11;
    std::vector<uint8_t> copy = data;
    show::ScrambleBytes(copy.data(), copy.size(), other);
    EXPECT_NE(copy, once);
}

} // namespace
