/*
 * Exercises the list container and its stream and file handling through a small numeric list,
 * which writes a count and 32-bit values after the base part of the stream. The stream helper
 * tests pin down the little-endian, length-prefixed layouts of text and blocks, and check that
 * lengths reaching past the data are refused. The list tests cover ownership, change tracking and
 * each stream version. The ListFiles fixture gives every test its own folder and checks saving,
 * loading, the failure messages, the read-only question, backups and the progress hooks. Tests of
 * clipboard formats, copy and paste, and file-type codes follow, with messages shown to the user
 * captured through support::Messages.
 */
#include "core/MyListRT.h"

#include "core/FileTypes.h"
#include "core/LogRT.h"
#include "platform/os/Clipboard.h"
#include "platform/os/FileSystem.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace core;

namespace {

// Copies the whole content of the stream, whatever its current position.
std::vector<uint8_t> Bytes(TMemoryStream& stream)
{
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> FileBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Truncates, so an older and longer file never leaves bytes behind.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A memory stream holding the given bytes, positioned at its start.
class ByteStream : public TMemoryStream {
public:
    // The position is reset after writing so that reads begin at the first byte.
    explicit ByteStream(const std::vector<uint8_t>& bytes)
    {
        WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        SetPosition(0);
    }
};

// A small list of numbers with its own stream part after the base part: u16 count, then i32 values.
class TNumberItem : public TListItem {
public:
    // Token lets a test watch, through a weak pointer, when the list destroys the item.
    explicit TNumberItem(int32_t value, std::shared_ptr<int> token = {}) : Value(value), Token(std::move(token)) {}
    int32_t Value;
    std::shared_ptr<int> Token;
};

class TNumberList : public TMyList {
public:
    // Eight bytes that the base part of the stream writes right after its version word, as the
    // empty-list test shows.
    static constexpr ListSignature Signature{'N', 'u', 'm', 'L', 's', 't', 0x1A, 0x00};

    ListSignature GetSignature() const override { return Signature; }
    // The base part comes first, then a u16 count and one i32 per item. A FailAtItem of 0 or more
    // throws part way through, after some bytes are already written, so that failed saves can be
    // simulated.
    void SaveToStream(TStream& stream) override
    {
        TMyList::SaveToStream(stream);
        WriteWord(stream, static_cast<uint16_t>(Count()));
        for (int i = 0; i < Count(); ++i) {
            if (FailAtItem == i)
                throw EWriteError("disk full");
            WriteLE<int32_t>(stream, Number(i).Value);
        }
    }
    // Items are appended with Add; the list is not cleared here, so any clearing is left to the
    // caller, which the paste test relies on.
    void LoadFromStream(TStream& stream, int flags) override
    {
        TMyList::LoadFromStream(stream, flags);
        // The count is 16 bits, so a list read this way holds at most 65535 items.
        const uint16_t count = ReadWord(stream);
        for (int i = 0; i < count; ++i)
            Add(std::make_unique<TNumberItem>(ReadLE<int32_t>(stream)));
    }
    TNumberItem& Number(int index) const { return *ItemAs<TNumberItem>(index); }
    std::vector<int32_t> Values() const
    {
        std::vector<int32_t> values;
        for (int i = 0; i < Count(); ++i)
            values.push_back(Number(i).Value);
        return values;
    }
    void AddValues(std::initializer_list<int32_t> values)
    {
        for (int32_t v : values)
            Add(std::make_unique<TNumberItem>(v));
    }

    // -1 means no fault is injected.
    int FailAtItem = -1;
};

class ListFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder named after itself, so files from different tests never meet and
        // FolderContents sees only this test's files.
        m_dir = support::TempDir() + "/lists-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_dir);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    std::vector<std::string> FolderContents() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparisons do not depend on the order in which the directory lists its
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The fixed header that a saved file is expected to begin with, ahead of the list stream.
    static std::vector<uint8_t> Header()
    {
        return {ListFileHeaderText, ListFileHeaderText + ListFileHeaderSize};
    }
    // The list stream alone, as WriteTo produces it. A saved file is expected to be Header()
    // followed by exactly these bytes.
    static std::vector<uint8_t> ListStream(TNumberList& list)
    {
        TMemoryStream stream;
        list.WriteTo(stream);
        return Bytes(stream);
    }

    std::string m_dir;
};

} // namespace

// ---- Stream helpers

TEST(StreamHelpers, RoundTripAtEveryLengthLimit)
{
    // The lengths include 0 and the largest each field allows: 65535 bytes of ANSI text, and 32767
    // UTF-16 units (65534 bytes) of wide text. The middle wide string contains a surrogate pair.
    const std::string ansi[] = {"", "Noname", std::string(65535, 'x')};
    const std::u16string wide[] = {u"", u"Gr\u00FC\u00DFe \u2713 \U0001F600", std::u16string(32767, u'\u00E9')};
    TMemoryStream stream;
    for (const auto& s : ansi)
        WriteAnsiStr(stream, s);
    for (const auto& s : wide)
        WriteWideStr(stream, s);
    WriteWord(stream, 0xBEEF);
    TMemoryStream block;
    block.WriteBuffer("abc", 3);
    WriteMemStream(stream, block);
    TMemoryStream emptyBlock;
    // An empty block must still round-trip as a size with no bytes.
    WriteMemStream(stream, emptyBlock);

    stream.SetPosition(0);
    for (const auto& s : ansi)
        EXPECT_EQ(ReadAnsiStr(stream), s);
    for (const auto& s : wide)
        EXPECT_EQ(ReadWideStr(stream), s);
    uint16_t word = 0;
    ReadWord(stream, word);
    EXPECT_EQ(word, 0xBEEF);
    TMemoryStream readBlock;
    ReadMemStream(stream, readBlock);
    EXPECT_EQ(Bytes(readBlock), (std::vector<uint8_t>{'a', 'b', 'c'}));
    ReadMemStream(stream, readBlock);
    EXPECT_EQ(readBlock.Size(), 0);
    // With nothing left over, each field consumed exactly its own bytes.
    EXPECT_EQ(stream.Remaining(), 0);
}

TEST(StreamHelpers, StoredLayoutIsLittleEndianWithoutTerminators)
{
    TMemoryStream stream;
    WriteAnsiStr(stream, "Hi");
    WriteWideStr(stream, u"A\u20AC");
    TMemoryStream block;
    block.WriteBuffer("z", 1);
    WriteMemStream(stream, block);
    // "Hi" becomes a u16 length of 2 and its two bytes. u"A€" becomes a byte count of 4, then 'A'
    // as 41 00 and U+20AC as AC 20. The block is a 64-bit size of 1 followed by 'z'. No
    // terminators appear anywhere.
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{2, 0, 'H', 'i', 4, 0, 'A', 0, 0xAC, 0x20, //
                                                  1, 0, 0, 0, 0, 0, 0, 0, 'z'}));
}

TEST(StreamHelpers, TextStopsAtTheFirstNulButTheWholeFieldIsConsumed)
{
    // Lengths count bytes. The 5-byte ANSI field is cut at its NUL to "ab". The 5-byte wide field
    // holds two units and a stray byte, and is cut at the NUL unit to "x". Reading 0x77 afterwards
    // proves both fields were skipped whole.
    ByteStream stream({5, 0, 'a', 'b', 0, 'c', 'd', //
                                     5, 0, 'x', 0, 0, 0, 'y',    // odd count: the last byte has no pair
                                     0x77});
    EXPECT_EQ(ReadAnsiStr(stream), "ab");
    EXPECT_EQ(ReadWideStr(stream), u"x");
    EXPECT_EQ(ReadLE<uint8_t>(stream), 0x77);
}

TEST(StreamHelpers, HostileLengthsAreRefusedBeforeReading)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        void (*read)(TStream&);
    };
    const auto readAnsi = [](TStream& s) { ReadAnsiStr(s); };
    const auto readWide = [](TStream& s) { ReadWideStr(s); };
    // When ReadMemStream throws, the target block must still hold its old bytes rather than being
    // cleared or half filled. The exception is then rethrown for EXPECT_THROW.
    const auto readBlock = [](TStream& s) {
        TMemoryStream block;
        block.WriteBuffer("keep", 4);
        try {
            ReadMemStream(s, block);
        } catch (...) {
            EXPECT_EQ(Bytes(block), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << "the block is left as it was";
            throw;
        }
    };
    // Each declared length exceeds what remains, or the length field itself is cut short. Block
    // sizes are 64-bit: 4 GB + 2 cut to 32 bits would be 2 and match the two bytes present, and
    // the FE FF ... FF row reads as -2.
    const Row rows[] = {
        {"ANSI text of 65535 bytes with 3 left", {0xFF, 0xFF, 'a', 'b', 'c'}, readAnsi},
        {"ANSI text of 40000 bytes with none left", {0x40, 0x9C}, readAnsi},
        {"ANSI length cut short", {0x05}, readAnsi},
        {"wide text of 65535 bytes with 4 left", {0xFF, 0xFF, 'a', 0, 'b', 0}, readWide},
        {"wide text one byte short", {4, 0, 'a', 0, 'b'}, readWide},
        {"block of 2^62 bytes", {0, 0, 0, 0, 0, 0, 0, 0x40, 1, 2}, readBlock},
        {"block of 4 GB + 2 bytes", {2, 0, 0, 0, 1, 0, 0, 0, 1, 2}, readBlock},
        {"block of negative size", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, readBlock},
        {"block one byte short", {3, 0, 0, 0, 0, 0, 0, 0, 1, 2}, readBlock},
        {"block size cut short", {3, 0, 0, 0}, readBlock},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ByteStream stream(row.bytes);
        EXPECT_THROW(row.read(stream), EReadError);
    }
}

TEST(StreamHelpers, WritersRefuseTextTooLongForItsLengthField)
{
    TMemoryStream stream;
    // 65536 bytes and 32768 units are each one past their limit. The stream staying empty shows
    // that the check comes before the length is written.
    EXPECT_THROW(WriteAnsiStr(stream, std::string(65536, 'x')), EWriteError);
    EXPECT_THROW(WriteWideStr(stream, std::u16string(32768, u'x')), EWriteError);
    EXPECT_EQ(stream.Size(), 0) << "nothing is written for a refused text";
}

TEST(StreamHelpers, CheckTagReportsAMismatchAndReturnsWhatItRead)
{
    ByteStream stream({7, 0, 5, 0});
    // CheckTag reads a u16. On a mismatch it still returns the value it read and shows one error
    // box with OK, whose text gives the value read and then the value expected.
    EXPECT_EQ(CheckTag(stream, 7), 7);
    EXPECT_EQ(support::Messages().Count(), 0u);
    EXPECT_EQ(CheckTag(stream, 7), 5);
    ASSERT_EQ(support::Messages().Count(), 1u);
    const auto message = support::Messages().Last();
    EXPECT_EQ(message.TextUtf8(), "Wrong file format, tag code=5:7");
    EXPECT_EQ(message.kind, os::mtError);
    EXPECT_EQ(message.buttons, static_cast<unsigned>(os::mbOK));
}

// ---- The list

TEST(MyList, OwnsItsItemsAndTracksChanges)
{
    // The item is the token's only other owner, so the weak pointer expiring after Delete shows
    // that the list destroyed the item.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    TNumberList list;
    EXPECT_EQ(list.Name, "Noname");
    EXPECT_EQ(list.FileName, "");
    EXPECT_FALSE(list.Modified);

    list.Add(std::make_unique<TNumberItem>(1, std::move(token)));
    EXPECT_TRUE(list.Modified);
    list.Modified = false;
    // Inserting at Count() appends (index 2 of 2 items), while index 4 with 3 items is refused
    // with an exception.
    list.Insert(0, std::make_unique<TNumberItem>(0));
    list.Insert(2, std::make_unique<TNumberItem>(2));
    EXPECT_TRUE(list.Modified);
    EXPECT_EQ(list.Values(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_THROW(list.Insert(4, std::make_unique<TNumberItem>(9)), Exception);
    EXPECT_THROW(list.Item(3), Exception);

    // Out-of-range indices are ignored here, unlike in Insert and Item, which throw.
    for (int index : {-1, 3}) {
        list.Delete(index);
        EXPECT_EQ(list.Count(), 3) << "index " << index << " is ignored";
    }
    list.Delete(1);
    EXPECT_EQ(list.Values(), (std::vector<int32_t>{0, 2}));
    EXPECT_TRUE(watch.expired()) << "Delete frees the item";

    list.AddValues({5, 6});
    list.FileDate = 123.0;
    // Clear also resets FileDate and Modified, leaving the list as if new.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FileDate, 0.0);
    EXPECT_FALSE(list.Modified);
}

TEST(MyList, EmptyListStreamHoldsVersionSignatureAndName)
{
    TNumberList list;
    TMemoryStream stream;
    // Calling the base version shows its layout alone: a u16 version of 2, the eight signature
    // bytes, then Name as length-prefixed text.
    list.TMyList::SaveToStream(stream);
    std::vector<uint8_t> expected{2, 0, 'N', 'u', 'm', 'L', 's', 't', 0x1A, 0, 6, 0, 'N', 'o', 'n', 'a', 'm', 'e'};
    EXPECT_EQ(Bytes(stream), expected);
}

TEST(MyList, LoadsEachStreamVersion)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expectedName;
        int64_t expectedPosition;
    };
    // Version 1 has no signature, and the name follows at once. Version 2 reads eight signature
    // bytes without comparing them to the list's own. Version 3 reads only the version word, keeps
    // the old name and leaves the position at 2.
    const Row rows[] = {
        {"version 1: the name follows", {1, 0, 2, 0, 'v', '1'}, "v1", 6},
        {"version 2: a foreign signature is skipped", {2, 0, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 2, 0, 'v', '2'},
         "v2", 14},
        {"version 3: nothing more is read", {3, 0, 2, 0, 'v', '3'}, "kept", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TNumberList list;
        list.Name = "kept";
        ByteStream stream(row.bytes);
        list.TMyList::LoadFromStream(stream, 0);
        EXPECT_EQ(list.Name, row.expectedName);
        EXPECT_EQ(stream.Position(), row.expectedPosition);
    }
}

TEST_F(ListFiles, SaveAsAndLoadRoundTrip)
{
    TNumberList list;
    list.AddValues({10, -20, 30});
    const std::string name = Path("show.lpc");
    // A successful SaveAs adopts the path as FileName, takes Name from the file name and clears
    // Modified.
    ASSERT_TRUE(list.SaveAs(name));
    EXPECT_FALSE(list.Modified);
    EXPECT_EQ(list.FileName, name);
    EXPECT_EQ(list.Name, "show");

    const std::vector<uint8_t> bytes = FileBytes(name);
    std::vector<uint8_t> expected = Header();
    const std::vector<uint8_t> body = ListStream(list);
    expected.insert(expected.end(), body.begin(), body.end());
    // The file must be the header followed by exactly the list stream.
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes[31], 0);

    TNumberList loaded;
    // Setting Modified beforehand shows that a successful load clears it.
    loaded.Modified = true;
    EXPECT_TRUE(loaded.LoadFromFile(name));
    EXPECT_EQ(loaded.Values(), (std::vector<int32_t>{10, -20, 30}));
    EXPECT_EQ(loaded.Name, "show");
    EXPECT_EQ(loaded.FileName, name);
    EXPECT_FALSE(loaded.Modified);
    // FileDate takes the file's age as FileAge reports it.
    EXPECT_NEAR(loaded.FileDate, os::FileAge(name), 1e-9);
    EXPECT_GT(loaded.FileDate, 0.0);
    EXPECT_EQ(support::Messages().Count(), 0u) << "a file read whole gives no message";
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"show.lpc"}) << "no temporary file is left";
}

TEST_F(ListFiles, LoadFailuresAreReportedAndReturnFalse)
{
    TNumberList source;
    source.AddValues({1, 2});
    std::vector<uint8_t> good = Header();
    const std::vector<uint8_t> body = ListStream(source);
    good.insert(good.end(), body.begin(), body.end());

    // Damaged variants of a good file: a changed first header byte, the last two bytes of the
    // final i32 dropped, three extra bytes appended, a name length of 65535 with one byte behind
    // it, and a file only 20 bytes long.
    std::vector<uint8_t> badHeader = good;
    badHeader[0] = 'h';
    std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), {9, 9, 9});
    std::vector<uint8_t> hugeCount = Header();
    hugeCount.insert(hugeCount.end(), {2, 0, 'N', 'u', 'm', 'L', 's', 't', 0x1A, 0, 0xFF, 0xFF, 'x'});
    const std::vector<uint8_t> shortFile(good.begin(), good.begin() + 20);

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
        int kind;
        std::vector<int32_t> keptValues;
    };
    const std::string invalid = "Invalid File format: \"" + Path("f.lpc") + "\"";
    // The leftover message gives the bytes consumed and the file size, here the good file's size
    // and that size plus 3.
    const std::string leftOver = "Load object error: " + std::to_string(good.size()) +
                                 " readed, total: " + std::to_string(trailing.size());
    // Every failure gives Name from the file name, Modified false and exactly one information
    // message. The 7 added beforehand is gone in every row, and only the leftover row keeps the
    // values it loaded.
    const Row rows[] = {
        {"wrong header", badHeader, invalid, os::mtInformation, {}},
        {"file shorter than the header", shortFile, invalid, os::mtInformation, {}},
        {"stream cut short", truncated, invalid, os::mtInformation, {}},
        {"name length beyond the file", hugeCount, invalid, os::mtInformation, {}},
        {"bytes left over", trailing, leftOver, os::mtInformation, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::Messages().Clear();
        WriteFileBytes(Path("f.lpc"), row.bytes);
        TNumberList list;
        list.AddValues({7});
        EXPECT_FALSE(list.LoadFromFile(Path("f.lpc")));
        EXPECT_EQ(list.Values(), row.keptValues);
        EXPECT_EQ(list.Name, "f");
        EXPECT_FALSE(list.Modified);
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_EQ(support::Messages().Last().TextUtf8(), row.message);
        EXPECT_EQ(support::Messages().Last().kind, row.kind);
        EXPECT_EQ(support::Messages().Last().buttons, static_cast<unsigned>(os::mbOK));
    }

    // The size check can be switched off for lists that are followed by other data.
    support::Messages().Clear();
    TNumberList lenient;
    lenient.SkipSizeCheck = true;
    WriteFileBytes(Path("f.lpc"), trailing);
    EXPECT_TRUE(lenient.LoadFromFile(Path("f.lpc")));
    EXPECT_EQ(lenient.Values(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(support::Messages().Count(), 0u);

    // A missing file sets FileDate to -1, and the message names the file.
    TNumberList missing;
    EXPECT_FALSE(missing.LoadFromFile(Path("missing.lpc")));
    EXPECT_EQ(missing.FileDate, -1.0);
    EXPECT_TRUE(support::Messages().Saw("missing.lpc"));
}

TEST_F(ListFiles, FailedSaveKeepsTheOldFileAndTheListState)
{
    const std::string name = Path("show.lpc");
    TNumberList list;
    list.AddValues({1, 2, 3});
    ASSERT_TRUE(list.SaveAs(name));
    const std::vector<uint8_t> before = FileBytes(name);

    list.AddValues({4});
    // The fault strikes after two items are written, so partly written output must not replace the
    // old file.
    list.FailAtItem = 2;
    EXPECT_FALSE(list.SaveAs(name));
    EXPECT_TRUE(support::Messages().Saw("disk full"));
    EXPECT_TRUE(list.Modified);
    EXPECT_EQ(FileBytes(name), before);
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"show.lpc"}) << "the temporary file is removed";

    list.FailAtItem = -1;
    const std::string other = Path("other.lpc");
    list.Name = "mine";
    // A failed SaveAs leaves FileName and Name as they were.
    EXPECT_FALSE(list.SaveAs(Path("no-folder/other.lpc")));
    EXPECT_EQ(list.FileName, name);
    EXPECT_EQ(list.Name, "mine");

    // SaveToFile writes elsewhere without adopting the path and without clearing Modified.
    ASSERT_TRUE(list.SaveToFile(other));
    EXPECT_EQ(list.FileName, name) << "SaveToFile leaves the list's file name alone";
    EXPECT_TRUE(list.Modified);
}

// The user is told which file could not be saved, by its own name, and why; the old file stays.
TEST_F(ListFiles, FailedSavesNameTheFileAndWhatFailed)
{
    struct Row {
        const char* what;
        std::string file;
        const char* reason;
    };
    // A folder named like a list file makes the save fail at the file itself.
    ASSERT_TRUE(std::filesystem::create_directory(Path("folder.lpc")));
    {
        // full.lpc exists beforehand so that the size-limit row can show the old content survives
        // a failed save.
        TNumberList old;
        ASSERT_TRUE(old.SaveAs(Path("full.lpc")));
    }
    const std::vector<uint8_t> before = FileBytes(Path("full.lpc"));
    const Row rows[] = {
        {"missing folder", Path("missing/show.lpc"), "the folder does not exist"},
        {"folder in the file's place", Path("folder.lpc"), "a folder has that name"},
        {"file-size limit", Path("full.lpc"), "the file is larger than this process may write"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        support::Messages().Clear();
        TNumberList list;
        list.AddValues({1, 2, 3, 4, 5, 6, 7, 8});
        {
            // The header fits, the list does not.
            std::optional<support::FileSizeLimit> full;
            // The 40-byte limit lives only inside this block, so it is lifted before the message
            // checks and the next row.
            if (std::string(row.what) == "file-size limit")
                full.emplace(40);
            EXPECT_FALSE(list.SaveAs(row.file));
        }
        ASSERT_EQ(support::Messages().Count(), 1u);
        EXPECT_EQ(support::Messages().Last().TextUtf8(), "Cannot save file \"" + row.file + "\": " + row.reason);
        EXPECT_TRUE(list.Modified);
    }
    EXPECT_EQ(FileBytes(Path("full.lpc")), before);
    EXPECT_EQ(FolderContents(), (std::vector<std::string>{"folder.lpc", "full.lpc"})) << "no temporary file is left";
}

// A read-only list file is replaced only after the read-only question, and only when the user agrees.
TEST_F(ListFiles, ReadOnlyFileIsSavedOnlyWhenTheUserClearsItsFlag)
{
    const std::string name = Path("locked.lpc");
    TNumberList list;
    list.AddValues({1});
    ASSERT_TRUE(list.SaveAs(name));
    const std::vector<uint8_t> before = FileBytes(name);
    // 0440 removes the owner's write bit. After the approved save the mode is expected to be 0640,
    // so only that bit is restored and the group's rights are not widened.
    ASSERT_EQ(::chmod(name.c_str(), 0440), 0);
    list.AddValues({2});

    // IDCANCEL is queued as the answer to the read-only question; the save then stops without
    // writing the file.
    support::Messages().QueueAnswer(os::IDCANCEL);
    EXPECT_FALSE(list.SaveAs(name));
    ASSERT_EQ(support::Messages().Count(), 1u) << "refusing to clear the flag needs no further message";
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Confirm removing Read Only flag");
    EXPECT_EQ(FileBytes(name), before);
    EXPECT_TRUE(os::FileIsReadOnly(name));

    support::Messages().Clear();
    // With IDOK the flag is cleared, and the single message is that same question.
    support::Messages().QueueAnswer(os::IDOK);
    EXPECT_TRUE(list.SaveAs(name));
    EXPECT_EQ(support::Messages().Count(), 1u);
    EXPECT_NE(FileBytes(name), before);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "only the owner's write bit comes back";
}

TEST_F(ListFiles, BackupBeforeSaveWhenSwitchedOn)
{
    const std::string name = Path("show.lpc");
    TNumberList list;
    list.AddValues({1});
    ASSERT_TRUE(list.SaveAs(name));
    const std::vector<uint8_t> first = FileBytes(name);
    ASSERT_TRUE(list.SaveAs(name));
    EXPECT_FALSE(os::FileExists(Path("show.~pc"))) << "backups are off by default";

    // MakeBackups is global, so it is switched off again before any assertion could end the test
    // early and leave it on for later tests.
    MakeBackups = true;
    // A stale backup is written first, so the check shows it is replaced by the file's previous
    // content, which equals the first save.
    WriteFileBytes(Path("show.~pc"), {1, 2, 3});
    list.AddValues({2});
    const bool saved = list.SaveAs(name);
    MakeBackups = false;
    ASSERT_TRUE(saved);
    EXPECT_EQ(FileBytes(Path("show.~pc")), first);
}

TEST(MyList, NamesFromFileNames)
{
    // The name is the file name without its directory and last extension. A dot in a directory
    // name is not taken as an extension, and "x.lp" is expected to give an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"/data/show.lpc", "show"}, {"/data/a.b.lpc", "a.b"}, {"/data.dir/noext", "noext"}, {"x.lp", ""},
    };
    for (const auto& [file, name] : names)
        EXPECT_EQ(ListNameFromFileName(file), name) << file;
    // The first character of the extension is replaced by '~'; a name with no extension gives an
    // empty string.
    EXPECT_EQ(BackupFileName("/data/show.lpc"), "/data/show.~pc");
    EXPECT_EQ(BackupFileName("ab"), "");
}

namespace {

std::vector<std::string> g_hookCalls;
// Hook calls are recorded as text, with "with stream" added only when a stream is passed.
void RecordStarted(TStream* s) { g_hookCalls.push_back(s ? "started with stream" : "started"); }
void RecordFinished(TStream* s) { g_hookCalls.push_back(s ? "finished with stream" : "finished"); }

} // namespace

TEST_F(ListFiles, LargeFilesTellTheProgressHooks)
{
    TNumberList list;
    // 30000 four-byte values make the file larger than LoadProgressThreshold, which is checked
    // below, while the one-item file stays small.
    for (int i = 0; i < 30000; ++i)
        list.Add(std::make_unique<TNumberItem>(i));
    ASSERT_TRUE(list.SaveAs(Path("large.lpc")));
    TNumberList small;
    small.AddValues({1});
    ASSERT_TRUE(small.SaveAs(Path("small.lpc")));
    ASSERT_GT(os::FileSize(Path("large.lpc")), LoadProgressThreshold);

    LoadStartedHook = RecordStarted;
    LoadFinishedHook = RecordFinished;
    // Setting the flag first shows that starting a load clears it.
    LoadCancelled = true;
    g_hookCalls.clear();
    TNumberList loaded;
    EXPECT_TRUE(loaded.LoadFromFile(Path("large.lpc")));
    EXPECT_FALSE(LoadCancelled) << "a new load starts uncancelled";
    EXPECT_TRUE(loaded.LoadFromFile(Path("small.lpc")));
    EXPECT_FALSE(loaded.LoadFromFile(Path("missing.lpc")));
    LoadStartedHook = nullptr;
    LoadFinishedHook = nullptr;
    // Three calls in all across the three loads, only one of them Started, and none passes a
    // stream.
    EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"started", "finished", "finished"}));
}

// ---- Clipboard

namespace {

std::vector<std::pair<std::string, int32_t>> g_logLines;
// Only lines mentioning MyList are kept, so logging from other units cannot disturb the
// comparison.
void RecordLogLine(std::string_view text, int32_t level)
{
    if (text.find("MyList") != std::string_view::npos)
        g_logLines.emplace_back(std::string(text), level);
}

} // namespace

TEST(ListClipboard, RegistersTwentyFormatsByName)
{
    g_logLines.clear();
    SetLogHook(RecordLogLine);
    // Registration writes exactly one start line and one end line, both at LogUnitStart level.
    RegisterClipboardFormats();
    SetLogHook(nullptr);
    EXPECT_EQ(g_logLines, (std::vector<std::pair<std::string, int32_t>>{
                              {"MyList - Register clipboard types", LogUnitStart},
                              {"MyList - End of clipboard type registration", LogUnitStart}}));
    const uint32_t formats[] = {
        CF_ZQSAbsList, CF_ZQSBoxList,    CF_ZQSRollList, CF_ZQSWordList, CF_ZQSWriteOutList, CF_ZQSClockList,
        CF_ZQSRASTEX,  CF_ZQSEffList,    CF_ZQSEfSList,  CF_ZQSEBLOCK,   CF_ZQSTRLINE,       CF_ZQSSCList,
        CF_ZQSFilterList, CF_ZQSTvList,  CF_ZQSCSList,   CF_WQSDmxSeqList, CF_ZQSKeyList,    CF_ZQSKeyCharList,
        CF_ZQSAutoList, CF_ZQ_SubEffect,
    };
    // The twenty formats must all be distinct and non-zero.
    const std::set<uint32_t> distinct(std::begin(formats), std::end(formats));
    EXPECT_EQ(distinct.size(), 20u);
    EXPECT_EQ(distinct.count(0), 0u);
    // Registering "ZQSBoxList" again gives the same id, and each id maps back to its name.
    EXPECT_EQ(CF_ZQSBoxList, os::RegisterClipboardFormat("ZQSBoxList"));
    EXPECT_EQ(os::ClipboardFormatName(CF_ZQ_SubEffect), "ZQ_SubEffect");
}

TEST(ListClipboard, CopyAndPasteCarryTheListStream)
{
    // Each clipboard test registers the formats itself, so it does not depend on test order.
    RegisterClipboardFormats();
    TNumberList source;
    source.Name = "clip";
    source.AddValues({3, 1, 4});
    ASSERT_TRUE(CopyListToClipboard(CF_ZQSBoxList, source));

    os::IClipboard& clipboard = os::Clipboard();
    ASSERT_TRUE(clipboard.Open());
    const auto block = clipboard.GetData(CF_ZQSBoxList);
    clipboard.Close();
    ASSERT_TRUE(block);
    TMemoryStream expected;
    source.WriteTo(expected);
    EXPECT_EQ(*block, Bytes(expected)) << "the block is the list stream without a file header";

    TNumberList target;
    target.AddValues({9});
    // Paste appends to the existing items and takes the list's name from the block.
    EXPECT_TRUE(PasteListFromClipboard(CF_ZQSBoxList, target));
    EXPECT_EQ(target.Values(), (std::vector<int32_t>{9, 3, 1, 4})) << "the list is not cleared first";
    EXPECT_EQ(target.Name, "clip");

    // A format with no data on the clipboard gives false and leaves the list unchanged.
    EXPECT_FALSE(PasteListFromClipboard(CF_ZQSEffList, target));
    EXPECT_EQ(target.Count(), 4);
}

TEST(ListClipboard, DamagedBlockThrowsWithTheClipboardClosed)
{
    RegisterClipboardFormats();
    os::IClipboard& clipboard = os::Clipboard();
    ASSERT_TRUE(clipboard.Open());
    clipboard.Empty();
    // The block holds a version word and only two of the eight signature bytes, so reading stops
    // mid-stream.
    clipboard.SetData(CF_ZQSBoxList, {2, 0, 'N', 'u'});
    clipboard.Close();

    TNumberList target;
    EXPECT_THROW(PasteListFromClipboard(CF_ZQSBoxList, target), EReadError);
    // Getting no data afterwards shows that the clipboard was closed even though the paste threw.
    EXPECT_FALSE(clipboard.GetData(CF_ZQSBoxList)) << "a closed clipboard gives no data";
}

// ---- File types

TEST(FileTypes, CodeOfEveryExtensionWithoutRegardToCase)
{
    // Matching ignores case and looks only at the extension of the last path component. "file." is
    // expected to give 5, the code whose extension FileTypeExt reports as empty.
    const std::pair<const char*, int> rows[] = {
        {"show.lpc", FileTypeLPC}, {"/x/SHOW.LPC", FileTypeLPC}, {"a.Ild", FileTypeILD}, {"f.lp", FileTypeLP},
        {"f.zqy", FileTypeZQY},    {"f.krs", FileTypeKRS},       {"f.sef", FileTypeUnknown},
        {"noext", FileTypeUnknown}, {"dir.lpc/file", FileTypeUnknown}, {"file.", 5},
        {"f.lpcx", FileTypeUnknown},
    };
    for (const auto& [name, code] : rows)
        EXPECT_EQ(FileTypeOf(name), code) << name;

    // Every code with a non-empty extension, lowercased, must map back to itself.
    for (int code = 1; code <= FileTypeZQY; ++code) {
        std::string ext = FileTypeExt(code);
        if (ext.empty())
            continue;
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(FileTypeOf("name." + ext), code) << ext;
    }
    EXPECT_EQ(FileTypeExt(FileTypeSEF), "SEF");
    EXPECT_EQ(FileTypeExt(5), "");
    EXPECT_EQ(FileTypeExt(0), "");
}
