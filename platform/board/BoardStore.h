#pragma once

// Simulated boards that keep their card and their settings between runs, as a real board keeps its card
// when the program ends: each board has a settings file and a card file of its own in a folder. The card
// file is written page by page as the board programs its card, so what an upload wrote is there at the next
// start even when the program did not end cleanly. A new card file is made whole under a temporary name and
// only then takes its own, so a start cut short never leaves a half-made card file behind.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/board/BoardSettings.h"
#include "platform/board/FlashCard.h"

namespace board {

// The card file: a header, one byte per block (stored or erased) and the stored blocks at fixed places, in
// a sparse file so that a large card costs only what it holds. Blocks are written data first, then their
// mark, so a block whose write was cut short reads as it was before. A write that fails (a full disk, a
// file-size limit) fails the card: the change that met it and every later one are refused, so the board
// answers them as a failing flash card does and nothing is taken for stored that the file does not hold.
// A card file that can be read but not written (a read-only folder or disk, a file without write permission)
// is read all the same: its card then takes every change in memory only, and the file stays as it is.
class CardFile final : public ICardObserver {
public:
    static constexpr char Magic[8] = {'Z', 'Q', 'C', 'A', 'R', 'D', '1', 0};
    static constexpr uint32_t FormatVersion = 1;

    ~CardFile() override;
    CardFile(const CardFile&) = delete;
    CardFile& operator=(const CardFile&) = delete;

    // Opens the card file at path, or makes it when there is none: a new card is formatted and empty, or
    // blank (all 0xFF) when the settings ask for a blank card. The card comes back through TakeCard. A file
    // that can be read but not written is opened read-only (ReadOnly). On failure (nullptr) error says what
    // is wrong; an existing file is never changed then. damaged, when given, tells whether the failure was a
    // file that is there but holds no card of this board (a damaged, cut or foreign file, or a card of
    // another size), rather than one that cannot be reached or made.
    static std::unique_ptr<CardFile> Open(const std::string& path, const BoardSettings& settings, bool blankCard,
                                          std::string& error, bool* damaged = nullptr);
    // Opens the card file as Open does, but a damaged one is no dead end: it is kept beside under a new name
    // (path + ".damaged", or ".damaged.2" and so on when that is taken) and a new card file is made in its
    // place. notice then says both names. A damaged file that cannot be written is left where it is (error
    // says so). A file opened read-only gives a notice that its card is read and its changes are not stored.
    // notice is empty when there is nothing to tell.
    static std::unique_ptr<CardFile> OpenKeepingDamaged(const std::string& path, const BoardSettings& settings,
                                                        bool blankCard, std::string& error, std::string& notice);

    // The card, watched by this file; the file must outlive it (or the card's observer be cleared). The card
    // of a read-only file is nobody's: its changes stay in memory.
    std::unique_ptr<FlashCard> TakeCard();
    const std::string& Path() const { return m_path; }
    // The file could be read but not written: nothing is ever written to it.
    bool ReadOnly() const { return !m_notWritable.empty(); }
    // The first write that failed since the file was opened, or empty; from then on the card takes no change.
    std::string WriteError() const;
    // Told once, with WriteError's text, when the first write fails; it runs on the thread of the board
    // command that met the failure.
    void SetWriteFailureHandler(std::function<void(const std::string&)> handler);

    bool BlockErased(uint32_t block) override;
    bool PageChanged(uint32_t block, uint32_t page, const uint8_t* blockBytes) override;

private:
    CardFile(std::string path, int fd, uint32_t blockCount);
    // Open, telling besides why a file that could only be read could not be written (empty when it was
    // opened for writing or not at all).
    static std::unique_ptr<CardFile> OpenFile(const std::string& path, const BoardSettings& settings, bool blankCard,
                                              std::string& error, bool& damaged, std::string& notWritable);
    static std::unique_ptr<CardFile> Create(const std::string& path, const BoardSettings& settings, bool blankCard,
                                            std::unique_ptr<FlashCard> card, std::string& error);
    bool Load(FlashCard& card, std::string& error, bool& damaged);
    bool WriteHeader(uint32_t sizeMb);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    bool ReadAt(uint64_t offset, void* data, size_t size) const;
    uint64_t MapOffset() const;
    uint64_t DataOffset(uint32_t block) const;
    bool Failed(const std::string& what);
    bool Refusing() const;

    std::string m_path;
    int m_fd = -1;
    // Why the file, opened read-only, could not be opened for writing; empty for a writable one.
    std::string m_notWritable;
    uint32_t m_blockCount = 0;
    std::unique_ptr<uint8_t[]> m_stored; // one mark per block, as the file holds it
    std::unique_ptr<FlashCard> m_card;
    mutable std::mutex m_errorLock;
    std::string m_writeError;
    std::function<void(const std::string&)> m_onWriteFailure;
};

// A simulated board's settings file ("Board" section). A missing file is written with the defaults of board
// number `number` (1, 2, ...: each gets its own serial number). A file with a value that makes no board is
// left as it is: error tells why, and the defaults are used.
struct StoredBoardSettings {
    BoardSettings settings;
    // The card file starts blank (all 0xFF, unformatted) rather than formatted and empty.
    bool blankCard = false;
};
StoredBoardSettings LoadBoardSettings(const std::string& path, int number, std::string& error);

} // namespace board
