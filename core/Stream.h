#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "core/Exceptions.h"
#include "platform/os/FileSystem.h"

namespace core {

enum class SeekOrigin { Begin, Current, End };

// A byte stream with a position: the base of file and memory streams. Read and Write move as far as they
// can and return the bytes moved; ReadBuffer and WriteBuffer move all or throw.
class TStream {
public:
    virtual ~TStream() = default;

    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }
    virtual int64_t Size();
    virtual void SetSize(int64_t size) = 0;
    // Bytes between the position and the end; never negative.
    int64_t Remaining();

    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (all of it from its start when count is 0); returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a file on disk.
class TFileStream : public TStream {
public:
    enum class Mode { OpenRead, OpenReadWrite, Create };
    // Throws EFOpenError or EFCreateError with the file name when the file cannot be had.
    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void SetSize(int64_t size) override;
    // Writes what the system still buffers to the disk; false when that fails.
    bool Flush();
    const std::string& FileName() const { return m_fileName; }

private:
    std::string m_fileName;
    int m_fd = -1;
};

// A stream that saves one file the safe way (os::TFileSave): what is written goes to a temporary file
// beside the target, and only Commit puts it in the target's place. Every failure throws, with a message
// that names the target file and says what went wrong; the old file then stays as it was.
class TSaveStream : public TStream {
public:
    // Throws EFCreateError when the save cannot start (missing folder, no permission, a read-only file or
    // a folder in the target's place).
    explicit TSaveStream(const std::string& fileName);

    int64_t Read(void* buffer, int64_t count) override;
    // Writes all or throws EWriteError.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void SetSize(int64_t size) override;
    // Puts the file in the target's place; throws EWriteError when that fails.
    void Commit();
    const std::string& FileName() const { return m_save.Target(); }

private:
    os::TFileSave m_save;
};

// A growable block of memory used as a stream.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return m_size; }
    void SetSize(int64_t size) override;
    void Clear();
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& target);
    void SaveToFile(const std::string& fileName);

    uint8_t* Memory() { return m_memory; }
    const uint8_t* Memory() const { return m_memory; }
    int64_t Capacity() const { return m_capacity; }

protected:
    // Gives a block for the requested capacity (0 frees it) and returns the capacity actually held.
    virtual int64_t Realloc(int64_t newCapacity);
    void SetCapacity(int64_t newCapacity);
    uint8_t* ReallocBlock(int64_t newCapacity);

private:
    uint8_t* m_memory = nullptr;
    size_t m_mappedLength = 0; // non-zero when the block is mapped pages rather than heap memory
    int64_t m_size = 0;
    int64_t m_position = 0;
    int64_t m_capacity = 0;
};

// A memory stream that grows in 32 KB steps.
class TxMemoryStream : public TMemoryStream {
public:
    static constexpr int64_t GrowStep = 32768;

protected:
    int64_t Realloc(int64_t newCapacity) override;
};

// Fixed-width little- and big-endian fields, read and written whole (EReadError on a short read).
template <typename T> T ReadLE(TStream& s)
{
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t bytes[sizeof(T)];
    s.ReadBuffer(bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T> void WriteLE(TStream& s, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(bytes, bytes + sizeof(T));
    s.WriteBuffer(bytes, sizeof(T));
}

template <typename T> T ReadBE(TStream& s)
{
    static_assert(std::is_integral_v<T>);
    uint8_t bytes[sizeof(T)];
    s.ReadBuffer(bytes, sizeof(T));
    std::make_unsigned_t<T> v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<std::make_unsigned_t<T>>((v << 8) | bytes[i]);
    return static_cast<T>(v);
}

// Stores an integer most significant byte first into a byte buffer.
template <typename T> void PutBE(uint8_t* at, T value)
{
    static_assert(std::is_integral_v<T>);
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        at[sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

template <typename T> void WriteBE(TStream& s, T value)
{
    uint8_t bytes[sizeof(T)];
    PutBE(bytes, value);
    s.WriteBuffer(bytes, sizeof(T));
}

} // namespace core
