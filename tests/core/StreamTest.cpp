/*
 * Tests the stream classes. For TxMemoryStream, it checks capacity steps and content kept as the
 * block moves between the heap and mapped pages. For TMemoryStream, it checks the bounds on reads,
 * writes and sizes. It also covers the LE and BE field helpers with their short-read errors, and
 * the exceptions TFileStream throws on create, read and open failures. Files go in a folder under
 * a home taken from the environment, or under the system temp directory.
 */
#include "core/Stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

using namespace core;

namespace {

// Creates the folder on every call if it is missing; create_directories throws if it cannot.
std::filesystem::path ScratchDir()
{
    const char* home = std::getenv("ZUDORAQV3_HOME");
    std::filesystem::path dir =
        std::filesystem::path(home ? home : std::filesystem::temp_directory_path().string()) / "stream-test";
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

TEST(TxMemoryStream, CapacityGrowsInWholeSteps)
{
    struct Row {
        int64_t size;
        int64_t capacity;
    };
    // Sizes set one after another on the same stream.
    const Row rows[] = {
        {1, 32768}, {32768, 32768}, {32769, 65536}, {100000, 131072}, {5, 32768}, {0, 0},
    };
    TxMemoryStream stream;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        stream.SetSize(row.size);
        EXPECT_EQ(stream.Size(), row.size);
        EXPECT_EQ(stream.Capacity(), row.capacity);
        EXPECT_EQ(stream.Memory() == nullptr, row.capacity == 0);
    }
}

TEST(TxMemoryStream, WritesKeepContentAsTheBlockGrows)
{
    TxMemoryStream stream;
    std::vector<uint8_t> piece(4096);
    // Each 4096-byte piece is filled with its index, so the last byte of piece i must still be i
    // after every regrowth.
    for (int i = 0; i < 100; ++i) {
        std::fill(piece.begin(), piece.end(), static_cast<uint8_t>(i));
        stream.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
        ASSERT_EQ(stream.Capacity() % TxMemoryStream::GrowStep, 0);
        ASSERT_GE(stream.Capacity(), stream.Size());
    }
    EXPECT_EQ(stream.Size(), 409600);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(stream.Memory()[i * 4096 + 4095], i);
}

// Large streams live in mapped pages that grow by remapping; content must survive every move between the
// heap and the mapping, up and down.
TEST(TxMemoryStream, KeepsContentAcrossLargeAndSmallBlocks)
{
    TxMemoryStream stream;
    std::vector<uint8_t> piece(64 * 1024);
    // Eighty pieces of 65536 bytes, each filled with i × 7.
    const int pieces = 80; // 5 MB
    for (int i = 0; i < pieces; ++i) {
        std::fill(piece.begin(), piece.end(), static_cast<uint8_t>(i * 7));
        stream.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
    }
    for (int i = 0; i < pieces; ++i)
        ASSERT_EQ(stream.Memory()[i * 65536 + 100], static_cast<uint8_t>(i * 7));

    // Byte 3 × 2^20 − 1 is in piece 3145727 / 65536 = 47. Byte 99999 is in piece 1. After growing
    // again, byte 65536 still holds piece 1's value of 7.
    stream.SetSize(3 << 20); // still mapped, shorter
    EXPECT_EQ(stream.Memory()[(3 << 20) - 1], static_cast<uint8_t>(47 * 7));
    stream.SetSize(100000); // back to the heap
    EXPECT_EQ(stream.Memory()[99999], static_cast<uint8_t>(1 * 7));
    EXPECT_EQ(stream.Memory()[0], 0);
    stream.SetSize(4 << 20); // mapped again
    EXPECT_EQ(stream.Memory()[65536], static_cast<uint8_t>(7));
    stream.Clear();
    EXPECT_EQ(stream.Memory(), nullptr);
}

TEST(MemoryStream, ReadsAndWritesOnlyInsideTheBlock)
{
    TMemoryStream stream;
    const uint8_t bytes[] = {1, 2, 3, 4};
    stream.WriteBuffer(bytes, 4);

    uint8_t out[8] = {};
    // From a position before the start, Read and Write both return 0 bytes.
    stream.Seek(-2, SeekOrigin::Begin);
    EXPECT_EQ(stream.Read(out, 4), 0) << "a position before the start reads nothing";
    EXPECT_EQ(stream.Write(bytes, 4), 0) << "nor writes";

    stream.SetPosition(2);
    // At position 2 of 4, only the 2 remaining bytes are read, although 8 were asked for.
    EXPECT_EQ(stream.Read(out, 8), 2);
    EXPECT_EQ(stream.Remaining(), 0);

    // Writing past the end fills the gap with zeros.
    stream.SetPosition(6);
    stream.WriteBuffer(bytes, 1);
    EXPECT_EQ(stream.Size(), 7);
    stream.SetPosition(0);
    stream.ReadBuffer(out, 7);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 1}));

    // Position + 4 would pass the int64 maximum, so the write is refused with 0. A negative size
    // throws.
    stream.SetPosition(std::numeric_limits<int64_t>::max() - 1);
    EXPECT_EQ(stream.Write(bytes, 4), 0) << "an end beyond the 64-bit range is refused";
    EXPECT_THROW(stream.SetSize(-1), EStreamError);
}

TEST(StreamFields, EndiannessAndShortReads)
{
    TMemoryStream stream;
    // Layout: 4 LE bytes 44 33 22 11, 2 BE bytes A1 B2, −2 as LE FE FF, then 8 bytes of double,
    // for 16 in all.
    WriteLE<uint32_t>(stream, 0x11223344);
    WriteBE<uint16_t>(stream, 0xA1B2);
    WriteLE<int16_t>(stream, -2);
    WriteLE<double>(stream, 0.1);
    ASSERT_EQ(stream.Size(), 16);
    const uint8_t* m = stream.Memory();
    EXPECT_EQ(std::vector<uint8_t>(m, m + 8), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xA1, 0xB2, 0xFE, 0xFF}));

    stream.SetPosition(0);
    EXPECT_EQ(ReadLE<uint32_t>(stream), 0x11223344u);
    EXPECT_EQ(ReadBE<uint16_t>(stream), 0xA1B2);
    EXPECT_EQ(ReadLE<int16_t>(stream), -2);
    EXPECT_EQ(ReadLE<double>(stream), 0.1);
    // At the end of the stream, even one byte throws EReadError. From 14, a 4-byte read would need
    // up to 18.
    EXPECT_THROW(ReadLE<uint8_t>(stream), EReadError);

    stream.SetPosition(14);
    EXPECT_THROW(ReadLE<uint32_t>(stream), EReadError);
}

TEST(FileStream, WritesReadsAndReportsMissingFiles)
{
    const std::string name = (ScratchDir() / "data.bin").string();
    // iota on uint8_t wraps every 256 bytes.
    std::vector<uint8_t> data(100000);
    std::iota(data.begin(), data.end(), uint8_t{0});
    {
        // The inner scope closes the writer before the file is reopened for reading.
        TFileStream file(name, TFileStream::Mode::Create);
        file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        EXPECT_TRUE(file.Flush());
    }
    TFileStream file(name, TFileStream::Mode::OpenRead);
    EXPECT_EQ(file.Size(), 100000);
    TMemoryStream copy;
    // A count of 0 copied the whole 100000 bytes, leaving the file at its end, so the next
    // one-byte read throws.
    EXPECT_EQ(copy.CopyFrom(file, 0), 100000);
    EXPECT_EQ(std::vector<uint8_t>(copy.Memory(), copy.Memory() + copy.Size()), data);
    EXPECT_THROW(file.ReadBuffer(data.data(), 1), EReadError);

    // A missing file and a folder given as the file both throw EFOpenError. Creating inside a
    // missing folder throws EFCreateError.
    EXPECT_THROW(TFileStream((ScratchDir() / "missing.bin").string(), TFileStream::Mode::OpenRead), EFOpenError);
    EXPECT_THROW(TFileStream((ScratchDir() / "no-folder" / "x.bin").string(), TFileStream::Mode::Create),
                 EFCreateError);
    EXPECT_THROW(TFileStream(ScratchDir().string(), TFileStream::Mode::OpenRead), EFOpenError);
}
