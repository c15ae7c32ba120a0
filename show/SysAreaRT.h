#pragma once

// The program's image of the system area of the board's memory card: which cues the card holds and where
// each starts, which blocks they use, and which cue plays at power-up. Read from the card after the
// board's hand-shake, changed by uploads and card jobs, and written back; a shadow copy lets a cancelled
// upload put the image back.

#include <array>
#include <cstdint>

#include "show/CardAccess.h"
#include "show/CueNumbers.h"

namespace core {
class TBoxList;
}

namespace show {

class TWorkspace;

class TSystemArea {
public:
    // Pages of the system-information block.
    static constexpr int HeaderPageIndex = 0;
    static constexpr int DirectoryFirstPage = 1;
    static constexpr int DirectoryPageCount = CuePageCount;
    static constexpr int InfoPageIndex = 10;
    static constexpr int UseMarkFirstPage = 16;
    static constexpr int UseMarkPageCount = 9;
    // Pages of the allocation block.
    static constexpr int BatFirstPage = 1;
    static constexpr int BatPageCount = 31;

    static constexpr size_t PageSize = CardPageSize;
    static constexpr size_t DirectorySize = DirectoryPageCount * PageSize;
    static constexpr size_t UseMarkSize = UseMarkPageCount * PageSize;
    static constexpr size_t BatSize = BatPageCount * PageSize;
    static constexpr int BatEntryCount = static_cast<int>(BatSize / 2);

    // Directory entries: the marker, then a 32-bit value, most significant byte first.
    static constexpr size_t DirectoryEntrySize = 5;
    static constexpr uint8_t DirectoryMarker = 99;
    // Use marks: 432 UIDs, 432 dates, 432 bytes nothing uses.
    static constexpr size_t UseMarkDatesOffset = CueCount * 2;
    static constexpr uint16_t UidNotOnCard = 0xFFFF;
    // Info page: the format mark, the date and the time of the last write.
    static constexpr uint16_t FormatMark = 107;
    static constexpr size_t InfoMarkOffset = 0;
    static constexpr size_t InfoDateOffset = 2;
    static constexpr size_t InfoTimeOffset = 10;
    // Header page: random-trigger counts per page, the first auto-start cue, a state byte per cue.
    static constexpr size_t HeaderAutoStartPageOffset = 12;
    static constexpr size_t HeaderAutoStartCellOffset = 13;
    static constexpr size_t HeaderStateOffset = 15; // cue n at 15 + n
    static constexpr uint8_t StateDeleted = 0xFF;
    // Block allocation table entries; 1..432 name the cue that uses the block.
    static constexpr uint16_t BlockBelowFirstGood = 0;
    static constexpr uint16_t BlockSystem = 0xFFFE;
    static constexpr uint16_t BlockFree = 0xFFFF;

    using TPage = std::array<uint8_t, PageSize>;
    using TDirectory = std::array<uint8_t, DirectorySize>;
    using TUseMarks = std::array<uint8_t, UseMarkSize>;
    using TBat = std::array<uint16_t, BatEntryCount>;

    // An image of a card that holds nothing: no cues, every block free, the format mark 0 (not read yet).
    TSystemArea();

    // The board connection whose card this is, and the workspace whose cues the header describes (neither
    // owned; both may be nullptr).
    void SetCard(ICardAccess* card) { m_card = card; }
    ICardAccess* Card() const { return m_card; }
    void SetWorkspace(const TWorkspace* workspace) { m_workspace = workspace; }

    // Reads the image from the card; the result of the last card command, 0 when everything was read.
    int ReadSysInfo();
    // Erases both system blocks and writes the image, stamped with the time of writing; the first failing
    // command ends it with its result.
    int WriteSysInfo();
    // Builds the header page from the image and the workspace.
    void BuildCueTable();
    // An empty, formatted image (writing it is WriteSysInfo).
    void Format();
    // The image no longer stands for a formatted card (its format could not be written): the format mark
    // becomes 0, as before the first read, and the rest stays.
    void ForgetFormat();

    // The first free block from FirstGoodBlock to the last usable block, never a system block, -1 when none; blocksToEnd receives
    // the number of blocks from it to the end of the usable range.
    int FindFreeBlock(int* blocksToEnd = nullptr) const;
    int CountFreeBlocks() const;
    int CountCueBlocks(int n) const;
    uint16_t GetBlockState(int block) const;
    // A system block keeps its entry: any other value for it is refused (and logged).
    void SetBlockState(int block, uint16_t value);
    // Whether the block holds the card's system area (the first good block and the one after it).
    bool IsSystemBlock(int block) const;
    void FreeCueBlocks(int n);
    void DeleteCue(int n);
    void DeleteAllCues();
    // Records cue n as written to the card: its directory value (the card address of its first frame), its
    // UID and date from the cue, and its state byte.
    void SetCueEntry(int n, uint32_t firstFrame, uint8_t state, const core::TBoxList& cue);

    void SaveBackup();
    void RestoreBackup();
    bool EqualsBackup() const;

    // What the card holds for cue n; UidNotOnCard for a cue outside 1..432.
    uint16_t CueUID(int n) const;
    double CueDate(int n) const;
    bool HoldsCue(int n) const { return CueUID(n) != UidNotOnCard; }
    // The directory entry of cue n: present when it carries the marker.
    bool DirectoryPresent(int n) const;
    uint32_t DirectoryValue(int n) const;
    uint8_t CueStateByte(int n) const;
    uint16_t InfoMark() const;
    double InfoDate() const;
    double InfoTime() const;
    // Cues open to random triggering, counted by the last BuildCueTable.
    int RandomCueCount() const { return m_randomCount; }

    const TPage& HeaderPage() const { return m_header; }
    const TDirectory& Directory() const { return m_directory; }
    const TUseMarks& UseMarks() const { return m_useMarks; }
    const TBat& Bat() const { return m_bat; }
    const TPage& InfoPage() const { return m_info; }

private:
    struct Geometry {
        int firstGood = 0;
        int firstUsable = 0;
        int usable = 0; // blocks 0..usable - 1
    };
    Geometry CardGeometry() const;
    void SetUseMarks(int n, uint16_t uid, double date);
    size_t DirectoryOffset(int n) const;
    int ReadPages(int block, int firstPage, int count, uint8_t* target, bool pump, const char* failureText);
    int WritePages(int block, int firstPage, int count, const uint8_t* source, bool pump, const char* failureText);
    void StampInfoPage();

    ICardAccess* m_card = nullptr;
    const TWorkspace* m_workspace = nullptr;

    TDirectory m_shadowDirectory{};
    TPage m_shadowHeader{};
    TBat m_shadowBat{};
    TUseMarks m_shadowUseMarks{};

    TUseMarks m_useMarks{};
    TDirectory m_directory{};
    TPage m_header{};
    TBat m_bat{};
    TPage m_info{};
    int m_randomCount = 0;
};

} // namespace show
