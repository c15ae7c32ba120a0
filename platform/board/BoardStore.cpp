/*
 * Stores a simulated board's flash card in a file and reads a board's settings from an INI file. A
 * card file holds a 4096-byte header, then one mark byte per block, padded to a 4096 boundary,
 * then each block's data at a fixed offset; only blocks marked stored are read back. Opening
 * either loads an existing file into a FlashCard or creates a new one through a temporary file.
 * The CardFile then observes the card and writes each erase and page change through; after its
 * first failed write it refuses every later change. LoadBoardSettings writes defaults on first
 * use, and otherwise falls back to all defaults on any bad value.
 */
#include "platform/board/BoardStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/board/CardLayout.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"

namespace board {

namespace {

// The header and the block map each start on a 4096-byte boundary.
constexpr uint64_t HeaderSize = 4096;
constexpr uint64_t Alignment = 4096;
// The map's block marks: 0 means no data is kept for the block, and 1 means its data area holds
// the block. Zero-filled map bytes therefore read as erased.
constexpr uint8_t MarkErased = 0;
constexpr uint8_t MarkStored = 1;
// Days from the date origin of the card's time stamps (30 December 1899) to 1 January 1970.
constexpr double UnixEpochDays = 25569.0;
constexpr double SecondsPerDay = 86400.0;

// Offsets of the header fields; every number is a little-endian 32-bit value.
constexpr size_t MagicOffset = 0;
constexpr size_t VersionOffset = 8;
constexpr size_t SizeOffset = 12;
constexpr size_t BlockCountOffset = 16;
constexpr size_t PageSizeOffset = 20;
constexpr size_t PagesPerBlockOffset = 24;

// Little-endian: 0x12345678 is stored as 78 56 34 12.
void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
    // The inverse of PutU32, reading the bytes back in the same order.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

std::string SystemError() {
    // Reads errno, so it must be called before anything else can change errno.
    return std::strerror(errno);
}

// What an open for writing answers for a file that may still be read: a read-only disk or bind mount, a
// file or folder without write permission, a file the system keeps from change.
bool NotWritableAnswer(int error) {
    return error == EACCES || error == EROFS || error == EPERM;
}

// The INI section that holds one board's settings.
const char* const Section = "Board";
// The serial of board 1; board n gets the next ones, so the boards of one machine tell themselves apart.
constexpr uint32_t FirstSerial = 212345;

} // namespace

// ---------------------------------------------------------------------------------------------------------
// CardFile

CardFile::CardFile(std::string path, int fd, uint32_t blockCount)
    : m_path(std::move(path)), m_fd(fd), m_blockCount(blockCount), m_stored(new uint8_t[blockCount]()) {}

// Detaches from the card so that it no longer calls into this object. Writable files are flushed
// to disk before closing.
CardFile::~CardFile() {
    if (m_card)
        m_card->SetObserver(nullptr);
    if (m_fd >= 0) {
        if (!ReadOnly())
            ::fdatasync(m_fd);
        ::close(m_fd);
    }
}

uint64_t CardFile::MapOffset() const {
    // The block map follows the header directly.
    return HeaderSize;
}

uint64_t CardFile::DataOffset(uint32_t block) const {
    // The map is rounded up to a 4096 boundary. With 100 blocks, (4096 + 100 + 4095) / 4096 = 2,
    // so data starts at 8192. With 4097 blocks it starts at 12288.
    const uint64_t mapEnd = (HeaderSize + m_blockCount + Alignment - 1) / Alignment * Alignment;
    // Every block has a fixed slot, whether or not it is stored.
    return mapEnd + static_cast<uint64_t>(block) * CardBlockSize;
}

bool CardFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // pwrite may write less than asked, so the loop continues from where it stopped. An
    // interrupted call is retried; an error or a zero-byte write ends the loop with false.
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        offset += static_cast<uint64_t>(written);
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool CardFile::ReadAt(uint64_t offset, void* data, size_t size) const {
    auto* bytes = static_cast<uint8_t*>(data);
    // As in WriteAt. A read past the end of the file returns 0, which ends in false, and Load
    // reports that as a file cut short.
    while (size > 0) {
        const ssize_t got = ::pread(m_fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Only the first failure is recorded and reported; later failures return false without touching
// the message. The handler is copied under m_errorLock and called after it is released, so the
// handler may call WriteError or Refusing. It always returns false, so callers can return its
// result directly.
bool CardFile::Failed(const std::string& what) {
    const std::string reason = SystemError();
    std::function<void(const std::string&)> tell;
    std::string text;
    {
        std::scoped_lock lock(m_errorLock);
        if (!m_writeError.empty())
            return false;
        m_writeError = "The card file " + m_path + " could not be written (" + what + "): " + reason + ".";
        tell = m_onWriteFailure;
        text = m_writeError;
    }
    if (tell)
        tell(text);
    return false;
}

bool CardFile::Refusing() const {
    // True from the first failed write onward; nothing clears it.
    std::scoped_lock lock(m_errorLock);
    return !m_writeError.empty();
}

std::string CardFile::WriteError() const {
    std::scoped_lock lock(m_errorLock);
    return m_writeError;
}

void CardFile::SetWriteFailureHandler(std::function<void(const std::string&)> handler) {
    std::scoped_lock lock(m_errorLock);
    m_onWriteFailure = std::move(handler);
}

bool CardFile::WriteHeader(uint32_t sizeMb) {
    uint8_t header[HeaderSize] = {};
    std::memcpy(header + MagicOffset, Magic, sizeof(Magic));
    PutU32(header + VersionOffset, FormatVersion);
    PutU32(header + SizeOffset, sizeMb);
    PutU32(header + BlockCountOffset, m_blockCount);
    PutU32(header + PageSizeOffset, static_cast<uint32_t>(CardPageSize));
    PutU32(header + PagesPerBlockOffset, CardPagesPerBlock);
    // ftruncate extends the file with zero bytes up to the end of the last block's slot. Every
    // mark therefore reads as MarkErased, and the new card starts with no stored blocks.
    return WriteAt(0, header, sizeof(header)) && ::ftruncate(m_fd, static_cast<off_t>(DataOffset(m_blockCount))) == 0;
}

bool CardFile::Load(FlashCard& card, std::string& error, bool& damaged) {
    struct stat info {};
    // Only this failure is not the content's fault, so damaged stays false for it.
    if (::fstat(m_fd, &info) != 0) {
        error = "The card file " + m_path + " cannot be read: " + SystemError() + ".";
        return false;
    }
    // From here on every failure is the file's content.
    damaged = true;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    uint8_t header[HeaderSize] = {};
    // A file shorter than DataOffset(0) cannot even hold the whole block map.
    if (size < DataOffset(0) || !ReadAt(0, header, sizeof(header)) ||
        std::memcmp(header + MagicOffset, Magic, sizeof(Magic)) != 0) {
        error = "The file " + m_path + " is not a card file of the simulated board.";
        return false;
    }
    if (GetU32(header + VersionOffset) != FormatVersion || GetU32(header + PageSizeOffset) != CardPageSize ||
        GetU32(header + PagesPerBlockOffset) != CardPagesPerBlock) {
        error = "The card file " + m_path + " has a layout this program does not know.";
        return false;
    }
    // A card of another size is reported, never resized, so the file must agree with the settings.
    if (GetU32(header + SizeOffset) != card.SizeMb() || GetU32(header + BlockCountOffset) != m_blockCount) {
        error = "The card file " + m_path + " holds a " + std::to_string(GetU32(header + SizeOffset)) +
                " MB card, but the board's settings name a " + std::to_string(card.SizeMb()) + " MB card.";
        return false;
    }
    if (!ReadAt(MapOffset(), m_stored.get(), m_blockCount)) {
        error = "The card file " + m_path + " is cut short in its block marks.";
        return false;
    }
    std::vector<uint8_t> block(CardBlockSize);
    for (uint32_t b = 0; b < m_blockCount; ++b) {
        if (m_stored[b] == MarkErased)
            continue;
        if (m_stored[b] != MarkStored) {
            error = "The card file " + m_path + " has a damaged mark for block " + std::to_string(b) + ".";
            return false;
        }
        // The block's end is checked against the file size before reading, so a short file is
        // named by the block where it ends.
        if (DataOffset(b) + CardBlockSize > size || !ReadAt(DataOffset(b), block.data(), block.size())) {
            error = "The card file " + m_path + " is cut short in block " + std::to_string(b) + ".";
            return false;
        }
        // The observer is not yet set during Load, so replaying the stored pages does not write
        // them back to the file.
        for (uint32_t page = 0; page < CardPagesPerBlock; ++page)
            card.WritePage(b, page,
                           std::span<const uint8_t, CardPageSize>(block.data() + page * CardPageSize, CardPageSize));
    }
    damaged = false;
    return true;
}

std::unique_ptr<CardFile> CardFile::Open(const std::string& path, const BoardSettings& settings, bool blankCard,
                                         std::string& error, bool* damaged) {
    bool contentDamaged = false;
    std::string notWritable;
    std::unique_ptr<CardFile> file = OpenFile(path, settings, blankCard, error, contentDamaged, notWritable);
    if (damaged)
        *damaged = contentDamaged;
    return file;
}

std::unique_ptr<CardFile> CardFile::OpenFile(const std::string& path, const BoardSettings& settings, bool blankCard,
                                             std::string& error, bool& damaged, std::string& notWritable) {
    // All outputs are reset, so values from an earlier call never leak into this one.
    error.clear();
    damaged = false;
    notWritable.clear();
    // The card is built from the settings first, because its block count sizes the map that Load
    // reads and Create writes.
    auto card = std::make_unique<FlashCard>(settings.cardSizeMb, settings.factoryBadBlocks);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Only permission and read-only errors lead to a read-only attempt; any other error, such as a
    // missing file, goes on unchanged.
    if (fd < 0 && NotWritableAnswer(errno)) {
        const int writeError = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            notWritable = std::strerror(writeError);
        // A file that cannot be read either is told by why it could not be opened for writing.
        errno = writeError;
    }
    std::unique_ptr<CardFile> file;
    if (fd >= 0) {
        file.reset(new CardFile(path, fd, card->BlockCount()));
        file->m_notWritable = notWritable;
        // On failure the file is dropped; its descriptor is closed by the destructor, and the card
        // is freed with it.
        if (file->Load(*card, error, damaged)) {
            // A file that cannot be written hears of no change: the card keeps its changes in memory.
            if (!file->ReadOnly())
                card->SetObserver(file.get());
            file->m_card = std::move(card);
        } else {
            file.reset();
        }
    } else if (errno != ENOENT) {
        error = "The card file " + path + " cannot be opened: " + SystemError() + ".";
    } else {
        file = Create(path, settings, blankCard, std::move(card), error);
    }
    return file;
}

std::unique_ptr<CardFile> CardFile::Create(const std::string& path, const BoardSettings& settings, bool blankCard,
                                           std::unique_ptr<FlashCard> card, std::string& error) {
    // The card is made in a temporary file that takes the card file's name only once it is complete.
    os::TFileSave save(path);
    // The CardFile gets a duplicate of its own, because it closes its descriptor in its
    // destructor.
    const int fd = save.Failed() ? -1 : ::dup(save.Handle());
    if (fd < 0) {
        error = "The card file " + path +
                " cannot be made: " + (save.Failed() ? std::string(std::strerror(save.Error())) : SystemError()) + ".";
        return nullptr;
    }
    std::unique_ptr<CardFile> file(new CardFile(path, fd, card->BlockCount()));
    // The header goes first: after it every block is marked erased, and the file has its full
    // size.
    if (!file->WriteHeader(settings.cardSizeMb)) {
        error = "The card file " + path + " cannot be written: " + SystemError() + ".";
        return nullptr;
    }
    // The observer is set before formatting, so the format's writes reach the file.
    card->SetObserver(file.get());
    if (!blankCard) {
        // A new board's card comes formatted and empty, as from the factory.
        const double now = static_cast<double>(std::time(nullptr)) / SecondsPerDay + UnixEpochDays;
        const double date = static_cast<double>(static_cast<int64_t>(now));
        FormatCard(*card, settings.firstGoodBlock, date, now - date);
    }
    // A formatting write that failed went through Failed. The observer is cleared before the file
    // is dropped, so the card never calls into a destroyed object.
    if (file->Refusing()) {
        error = file->WriteError();
        card->SetObserver(nullptr);
        return nullptr;
    }
    if (!save.Commit()) {
        error = "The card file " + path + " cannot be made: " + std::strerror(save.Error()) + ".";
        // As above, the observer is detached before the file is dropped.
        card->SetObserver(nullptr);
        return nullptr;
    }
    file->m_card = std::move(card);
    return file;
}

std::unique_ptr<CardFile> CardFile::OpenKeepingDamaged(const std::string& path, const BoardSettings& settings,
                                                       bool blankCard, std::string& error, std::string& notice) {
    // The notice stays empty unless the open succeeded in a way the user should hear about.
    notice.clear();
    bool damaged = false;
    std::string notWritable;
    std::unique_ptr<CardFile> file = OpenFile(path, settings, blankCard, error, damaged, notWritable);
    // Read-only files load like any other; the notice explains that the session's changes stay in
    // memory.
    if (file && file->ReadOnly()) {
        notice = "The card file " + path + " can be read but not written (" + notWritable +
                 "). The board runs with the card read from it: what is written to the card in this session is "
                 "not stored.";
        return file;
    }
    // Success, or a failure that is not the file's content, such as no permission or a failed
    // create, is returned as it is.
    if (file || !damaged)
        return file;
    if (!notWritable.empty()) {
        // What cannot be written is not for this program to move either: it stays as the user left it.
        error += " It cannot be written (" + notWritable + "), so it is not set aside either.";
        return nullptr;
    }
    // The damaged file may still hold what a user wants back: it is never overwritten, only renamed.
    std::string kept = path + ".damaged";
    // Tries path.damaged, then path.damaged.2, path.damaged.3 and so on, skipping any name held by
    // a file or a folder.
    for (int n = 2; os::FileExists(kept) || os::DirectoryExists(kept); ++n)
        kept = path + ".damaged." + std::to_string(n);
    if (::rename(path.c_str(), kept.c_str()) != 0) {
        error += " It cannot be set aside as " + kept + ": " + SystemError() + ".";
        return nullptr;
    }
    // Kept because Open clears error. With the damaged file renamed, Open finds no file and
    // creates a new one.
    const std::string why = error;
    file = Open(path, settings, blankCard, error);
    if (!file) {
        error = why + " It is kept as " + kept + ". " + error;
        return nullptr;
    }
    notice = why + " It is kept as " + kept + ", and a new " + (blankCard ? "blank" : "formatted") + " card file " +
             path + " takes its place: the cues of the old card are not on the new one.";
    return file;
}

std::unique_ptr<FlashCard> CardFile::TakeCard() {
    // Leaves this CardFile without a card; the card still reports its changes to this CardFile.
    return std::move(m_card);
}

bool CardFile::BlockErased(uint32_t block) {
    // After a failed write the file no longer says what the card holds: no change is taken for stored.
    if (Refusing())
        return false;
    // Out-of-range blocks and blocks already erased need no write. An erase changes only the mark;
    // the old data stays in its slot but is never read while the mark says erased.
    if (block >= m_blockCount || m_stored[block] == MarkErased)
        return true;
    const uint8_t mark = MarkErased;
    if (!WriteAt(MapOffset() + block, &mark, 1))
        return Failed("erase of block " + std::to_string(block));
    m_stored[block] = MarkErased;
    return true;
}

bool CardFile::PageChanged(uint32_t block, uint32_t page, const uint8_t* blockBytes) {
    if (Refusing())
        return false;
    if (block >= m_blockCount || page >= CardPagesPerBlock)
        return true;
    // A block already stored needs only the changed page, written at its offset inside the block's
    // slot.
    if (m_stored[block] == MarkStored) {
        if (!WriteAt(DataOffset(block) + page * CardPageSize, blockBytes + page * CardPageSize, CardPageSize))
            return Failed("page " + std::to_string(page) + " of block " + std::to_string(block));
        return true;
    }
    // The first page of an erased block: the whole block goes out, then its mark, so that stale bytes of an
    // earlier use never read back.
    const uint8_t mark = MarkStored;
    // If the data is written but the mark is not, the block still reads as erased, so an
    // interrupted write never exposes half-written data as stored.
    if (!WriteAt(DataOffset(block), blockBytes, CardBlockSize) || !WriteAt(MapOffset() + block, &mark, 1))
        return Failed("block " + std::to_string(block));
    m_stored[block] = MarkStored;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Settings

StoredBoardSettings LoadBoardSettings(const std::string& path, int number, std::string& error) {
    // error starts empty, and only the first problem is kept.
    error.clear();
    StoredBoardSettings defaults;
    // Board 1 and lower get 212345; board n gets 212345 + n - 1, so board 3 gets 212347.
    defaults.settings.serial = FirstSerial + static_cast<uint32_t>(number > 1 ? number - 1 : 0);
    os::TIniFile ini(path);
    // First use: the defaults are written so the user can edit them, and they are returned even if
    // the write fails; the failure is only reported.
    if (!ini.SectionExists(Section)) {
        const BoardSettings& s = defaults.settings;
        ini.WriteInteger(Section, "Serial", static_cast<int>(s.serial));
        ini.WriteInteger(Section, "FirmwareVersion", s.firmware.version);
        ini.WriteInteger(Section, "FirmwareRevision", s.firmware.revision);
        ini.WriteInteger(Section, "FirmwareBuild", s.firmware.build);
        ini.WriteBool(Section, "FirmwareValid", s.firmwareValid);
        ini.WriteInteger(Section, "Id2Flag", s.id2Flag);
        ini.WriteBool(Section, "CardPresent", s.cardPresent);
        ini.WriteInteger(Section, "CardSizeMb", static_cast<int>(s.cardSizeMb));
        ini.WriteInteger(Section, "FirstGoodBlock", static_cast<int>(s.firstGoodBlock));
        ini.WriteString(Section, "FactoryBadBlocks", "");
        ini.WriteBool(Section, "BlankCard", defaults.blankCard);
        ini.WriteBool(Section, "HighSpeed", s.highSpeed);
        if (!ini.UpdateFile())
            error = ini.LastError();
        return defaults;
    }

    StoredBoardSettings stored = defaults;
    BoardSettings& s = stored.settings;
    // Reads an integer key; a value outside low..high keeps the default and records the problem if
    // no earlier one was recorded.
    auto byte = [&](const char* key, int def, int low, int high) {
        const int value = ini.ReadInteger(Section, key, def);
        if (value < low || value > high) {
            if (error.empty())
                error = path + ": " + key + " must lie in " + std::to_string(low) + ".." + std::to_string(high) + ".";
            return def;
        }
        return value;
    };
    s.serial = static_cast<uint32_t>(ini.ReadInteger(Section, "Serial", static_cast<int>(s.serial)));
    s.firmware.version = static_cast<uint8_t>(byte("FirmwareVersion", s.firmware.version, 0, 255));
    s.firmware.revision = static_cast<uint8_t>(byte("FirmwareRevision", s.firmware.revision, 0, 255));
    s.firmware.build = static_cast<uint8_t>(byte("FirmwareBuild", s.firmware.build, 0, 255));
    s.firmwareValid = ini.ReadBool(Section, "FirmwareValid", s.firmwareValid);
    s.id2Flag = static_cast<uint8_t>(byte("Id2Flag", s.id2Flag, 0, 255));
    s.cardPresent = ini.ReadBool(Section, "CardPresent", s.cardPresent);
    // Only a coarse range here; CheckSettings below narrows it to the listed sizes, so 100 passes
    // here but fails there.
    s.cardSizeMb = static_cast<uint32_t>(byte("CardSizeMb", static_cast<int>(s.cardSizeMb), 1, 512));
    s.firstGoodBlock = static_cast<uint32_t>(byte("FirstGoodBlock", static_cast<int>(s.firstGoodBlock), 0, 1 << 20));
    s.highSpeed = ini.ReadBool(Section, "HighSpeed", s.highSpeed);
    // A missing BlankCard means a formatted card, whatever the defaults hold.
    stored.blankCard = ini.ReadBool(Section, "BlankCard", false);
    std::istringstream bad(ini.ReadString(Section, "FactoryBadBlocks", ""));
    // A comma-separated list; items made only of spaces are skipped, so an empty string or a
    // trailing comma adds nothing.
    for (std::string item; std::getline(bad, item, ',');) {
        if (item.find_first_not_of(" ") == std::string::npos)
            continue;
        try {
            size_t used = 0;
            const unsigned long block = std::stoul(item, &used);
            // Block numbers above 1048576 count as invalid, the same as text that is no number.
            if (block > (1u << 20))
                throw std::out_of_range("block");
            s.factoryBadBlocks.push_back(static_cast<uint32_t>(block));
        } catch (const std::exception&) {
            if (error.empty())
                error = path + ": FactoryBadBlocks holds \"" + item + "\", which is no block number.";
        }
    }
    if (error.empty())
        error = CheckSettings(s).empty() ? std::string() : path + ": " + CheckSettings(s) + ".";
    // Any problem discards every value read, and the board runs on the defaults instead of on part
    // of the file.
    if (!error.empty())
        return defaults;
    return stored;
}

} // namespace board
