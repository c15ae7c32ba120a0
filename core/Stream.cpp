/*
 * Byte streams sharing helpers that rest only on the virtual Read, Write and Seek. Size seeks to
 * the end and back, ReadBuffer and WriteBuffer turn short transfers into exceptions, and CopyFrom
 * moves data in fixed chunks. TFileStream wraps a POSIX descriptor, and TSaveStream reads and
 * seeks on the descriptor of an os::TFileSave but writes through the save object. TMemoryStream
 * keeps its bytes in one block whose capacity passes through the virtual Realloc to ReallocBlock,
 * which keeps small blocks on the heap and larger ones in anonymous mapped pages; TxMemoryStream
 * rounds capacities up to GrowStep.
 */
#include "core/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

int64_t TStream::Size()
{
    // The position is saved and restored, so asking for the size does not move the stream.
    int64_t pos = Seek(0, SeekOrigin::Current);
    int64_t size = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return size;
}

int64_t TStream::Remaining()
{
    // The position may lie past the end after a Seek, which would otherwise give a negative count.
    int64_t left = Size() - Position();
    return left > 0 ? left : 0;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // A zero count succeeds without calling Read at all; a negative count throws.
    if (count < 0 || (count != 0 && Read(buffer, count) != count))
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count < 0 || (count != 0 && Write(buffer, count) != count))
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // A count of 0 means the whole source from its start, and the source position is reset even
    // when the source is empty.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // 60 KiB chunk on the stack; a source shorter than count makes ReadBuffer throw partway
    // through the copy.
    constexpr int64_t ChunkSize = 61440;
    uint8_t chunk[ChunkSize];
    int64_t left = count;
    while (left > 0) {
        int64_t n = left < ChunkSize ? left : ChunkSize;
        source.ReadBuffer(chunk, n);
        WriteBuffer(chunk, n);
        left -= n;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, Mode mode) : m_fileName(fileName)
{
    switch (mode) {
    case Mode::OpenRead:
        m_fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw EFOpenError("Cannot open file \"" + fileName + "\"");
        break;
    case Mode::OpenReadWrite:
        m_fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            throw EFOpenError("Cannot open file \"" + fileName + "\"");
        break;
    case Mode::Create:
        // An existing file is truncated to empty; new files get mode 0644 minus the process umask.
        m_fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\"");
        break;
    }
    struct stat st {};
    // Opening a directory read-only succeeds on POSIX, so this check turns it into the same open
    // error.
    if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw EFOpenError("Cannot open file \"" + fileName + "\"");
    }
}

TFileStream::~TFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // read may move fewer bytes than asked, so the loop continues; EINTR is retried. End of
        // file (0) or an error stops the loop and returns the bytes read so far.
        ssize_t n = ::read(m_fd, out + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Same loop as Read: a write error only shows up as a short count, which WriteBuffer turns
        // into an exception.
        ssize_t n = ::write(m_fd, in + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin)
{
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t size)
{
    if (size < 0 || ::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        throw EWriteError("Cannot set the size of \"" + m_fileName + "\"");
    // ftruncate does not move the file offset, so a position past the new end is pulled back;
    // otherwise the next write would leave a gap.
    if (Position() > size)
        Seek(size, SeekOrigin::Begin);
}

bool TFileStream::Flush()
{
    // fsync blocks until the data reaches the disk.
    return ::fsync(m_fd) == 0;
}

// ---------------------------------------------------------------------------------------------------------

TSaveStream::TSaveStream(const std::string& fileName) : m_save(fileName)
{
    // The save object records a failure instead of throwing, so it is checked here.
    if (m_save.Failed())
        throw EFCreateError(m_save.ErrorText());
}

int64_t TSaveStream::Read(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    // After a failure the handle is negative and reads return 0.
    while (done < count && m_save.Handle() >= 0) {
        const ssize_t n = ::read(m_save.Handle(), out + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t TSaveStream::Write(const void* buffer, int64_t count)
{
    // A zero or negative count returns 0 without touching the save.
    if (count <= 0)
        return 0;
    if (!m_save.Write(buffer, static_cast<size_t>(count)))
        throw EWriteError(m_save.ErrorText());
    return count;
}

int64_t TSaveStream::Seek(int64_t offset, SeekOrigin origin)
{
    if (m_save.Handle() < 0)
        return -1;
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(m_save.Handle(), static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TSaveStream::SetSize(int64_t size)
{
    if (m_save.Handle() < 0)
        throw EWriteError(m_save.ErrorText());
    if (size < 0 || ::ftruncate(m_save.Handle(), static_cast<off_t>(size)) != 0) {
        // Fail records the error, so ErrorText can describe it; a negative size is reported as
        // EINVAL.
        m_save.Fail(size < 0 ? EINVAL : errno);
        throw EWriteError(m_save.ErrorText());
    }
    if (Position() > size)
        Seek(size, SeekOrigin::Begin);
}

void TSaveStream::Commit()
{
    if (!m_save.Commit())
        throw EWriteError(m_save.ErrorText());
}

// ---------------------------------------------------------------------------------------------------------

TMemoryStream::~TMemoryStream()
{
    // Frees a heap block or unmaps a mapped block.
    ReallocBlock(0);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // A position set before the start by Seek reads nothing rather than memory before the block.
    if (count <= 0 || m_position < 0 || m_position >= m_size)
        return 0;
    int64_t n = m_size - m_position;
    if (n > count)
        n = count;
    std::memcpy(buffer, m_memory + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    // A negative position or a position + count that would overflow writes nothing; a 0 return
    // makes WriteBuffer throw.
    if (count <= 0 || m_position < 0 || count > std::numeric_limits<int64_t>::max() - m_position)
        return 0;
    int64_t end = m_position + count;
    if (end > m_size) {
        if (end > m_capacity) {
            // Grow geometrically so that a stream written in small pieces is not copied over and over.
            int64_t wanted = m_capacity + m_capacity / 2;
            SetCapacity(end > wanted ? end : wanted);
        }
        // After a Seek past the end, the gap between the old size and the position is zero-filled,
        // so those bytes are defined.
        if (m_position > m_size)
            std::memset(m_memory + m_size, 0, static_cast<size_t>(m_position - m_size));
        m_size = end;
    }
    std::memcpy(m_memory + m_position, buffer, static_cast<size_t>(count));
    m_position = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin)
{
    // No bounds check: any position is accepted, and Read and Write deal with one outside the
    // data.
    switch (origin) {
    case SeekOrigin::Begin:
        m_position = offset;
        break;
    case SeekOrigin::Current:
        m_position += offset;
        break;
    case SeekOrigin::End:
        m_position = m_size + offset;
        break;
    }
    return m_position;
}

void TMemoryStream::SetSize(int64_t size)
{
    if (size < 0)
        throw EStreamError("Invalid stream size");
    int64_t oldPosition = m_position;
    // The capacity is set to the requested size through the virtual Realloc, so it can shrink
    // here; TxMemoryStream still rounds it.
    SetCapacity(size);
    m_size = size;
    if (oldPosition > size)
        Seek(0, SeekOrigin::End);
}

void TMemoryStream::Clear()
{
    // Frees the block.
    SetCapacity(0);
    m_size = 0;
    m_position = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    // Always loads the whole source from its start, and leaves this stream at position 0.
    source.SetPosition(0);
    int64_t count = source.Size();
    SetSize(count);
    if (count != 0)
        source.ReadBuffer(m_memory, count);
    m_position = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, TFileStream::Mode::OpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target)
{
    if (m_size != 0)
        target.WriteBuffer(m_memory, m_size);
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TSaveStream file(fileName);
    // If SaveToStream throws, Commit is never reached.
    SaveToStream(file);
    file.Commit();
}

void TMemoryStream::SetCapacity(int64_t newCapacity)
{
    // m_capacity takes whatever Realloc reports, which TxMemoryStream may round up.
    m_capacity = Realloc(newCapacity);
}

namespace {

// Blocks from this size on are mapped pages of their own: they grow by remapping instead of copying, and
// ask for large pages, since first touching small pages dominates filling a large stream.
constexpr size_t MappedBlockSize = size_t(2) << 20;

size_t MappedLength(size_t capacity)
{
    // Rounds up to a whole 2 MiB unit: 3 MiB becomes 4 MiB, and 2 MiB stays 2 MiB.
    return (capacity + MappedBlockSize - 1) / MappedBlockSize * MappedBlockSize;
}

} // namespace

uint8_t* TMemoryStream::ReallocBlock(int64_t newCapacity)
{
    const auto wanted = static_cast<size_t>(newCapacity);
    const bool wantMapped = wanted >= MappedBlockSize;
    // Mapped to mapped: mremap grows or shrinks in place or moves the pages, without copying
    // through user code. A request that rounds to the same length does nothing.
    if (m_mappedLength != 0 && wantMapped) {
        const size_t length = MappedLength(wanted);
        if (length != m_mappedLength) {
            void* p = ::mremap(m_memory, m_mappedLength, length, MREMAP_MAYMOVE);
            if (p == MAP_FAILED)
                throw EStreamError("Out of memory while expanding memory stream");
            ::madvise(p, length, MADV_HUGEPAGE);
            m_memory = static_cast<uint8_t*>(p);
            m_mappedLength = length;
        }
        return m_memory;
    }

    uint8_t* old = m_memory;
    const size_t oldMapped = m_mappedLength;
    // The number of bytes carried over when leaving mapped pages: the smaller of the new capacity
    // and the old mapped length.
    const size_t keep = std::min(wanted, oldMapped != 0 ? oldMapped : wanted);
    if (wanted == 0) {
        m_memory = nullptr;
        m_mappedLength = 0;
    } else if (wantMapped) {
        // From the heap to mapped pages: copy what is kept, then free the heap block.
        const size_t length = MappedLength(wanted);
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw EStreamError("Out of memory while expanding memory stream");
        ::madvise(p, length, MADV_HUGEPAGE);
        // Copies the smaller of the old and new capacity; free(nullptr) is a no-op when there was
        // no heap block.
        if (old)
            std::memcpy(p, old, static_cast<size_t>(std::min<int64_t>(m_capacity, newCapacity)));
        std::free(old);
        m_memory = static_cast<uint8_t*>(p);
        m_mappedLength = length;
        return m_memory;
    } else if (oldMapped == 0) {
        // Heap to heap: realloc keeps the contents and returns early, so the cleanup below never
        // frees a block realloc already released.
        void* p = std::realloc(old, wanted);
        if (!p)
            throw EStreamError("Out of memory while expanding memory stream");
        m_memory = static_cast<uint8_t*>(p);
        return m_memory;
    } else {
        // From mapped pages back to the heap.
        void* p = std::malloc(wanted);
        if (!p)
            throw EStreamError("Out of memory while expanding memory stream");
        std::memcpy(p, old, keep);
        m_memory = static_cast<uint8_t*>(p);
        m_mappedLength = 0;
    }
    // The old mapping is unmapped both when moving to the heap and when freeing. A heap block is
    // freed here only when the new capacity is 0.
    if (oldMapped != 0)
        ::munmap(old, oldMapped);
    else if (wanted == 0)
        std::free(old);
    return m_memory;
}

int64_t TMemoryStream::Realloc(int64_t newCapacity)
{
    // An unchanged capacity skips ReallocBlock entirely.
    if (newCapacity == m_capacity)
        return m_capacity;
    ReallocBlock(newCapacity);
    return newCapacity;
}

int64_t TxMemoryStream::Realloc(int64_t newCapacity)
{
    // Checked before rounding, so adding GrowStep - 1 cannot overflow.
    if (newCapacity > std::numeric_limits<int64_t>::max() - GrowStep)
        throw EStreamError("Out of memory while expanding memory stream");
    // Rounds up to a multiple of GrowStep (40000 becomes 65536) unless the request equals the
    // current size, which is then held exactly. A request of 0 frees the block.
    if (newCapacity > 0 && newCapacity != Size())
        newCapacity = (newCapacity + GrowStep - 1) / GrowStep * GrowStep;
    if (newCapacity == Capacity())
        return Capacity();
    ReallocBlock(newCapacity);
    return newCapacity;
}

} // namespace core
