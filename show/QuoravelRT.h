#pragma once

// The board connection: a board device that speaks the board's byte commands. Commands are byte strings
// written to the output endpoint; replies are read from the read FIFO. It keeps what the board reported
// about itself, the live-control values and the BT effect state. Also the list of connected boards.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/CadrRT.h"
#include "show/CardAccess.h"
#include "show/UsbDevRT.h"

namespace show {

// The debug option that makes every block erase report failure, to try the error paths of the card jobs.
void SetSimulEraseError(bool simulate);
bool SimulEraseError();

// How a block that cannot be erased is told: a box for each block, or the log only, for a job that tells
// its bad blocks once, with their count, at its end. Main thread; the scope puts back what was before.
enum class EraseFailureNotice { BoxEachBlock, LogOnly };
class TEraseFailureNoticeScope {
public:
    explicit TEraseFailureNoticeScope(EraseFailureNotice notice);
    ~TEraseFailureNoticeScope();
    TEraseFailureNoticeScope(const TEraseFailureNoticeScope&) = delete;
    TEraseFailureNoticeScope& operator=(const TEraseFailureNoticeScope&) = delete;

private:
    EraseFailureNotice m_old;
};

// While it lives, a block that cannot be erased is not called a block going bad when cause gives a reason: the
// card refused the erase for that reason (the storage behind it failed), so a re-format cannot help, and the
// job that set the scope tells the reason with its own failure. Main thread; the scope puts back what was
// before.
class TEraseFailureCauseScope {
public:
    explicit TEraseFailureCauseScope(std::function<std::string()> cause);
    ~TEraseFailureCauseScope();
    TEraseFailureCauseScope(const TEraseFailureCauseScope&) = delete;
    TEraseFailureCauseScope& operator=(const TEraseFailureCauseScope&) = delete;

private:
    std::function<std::string()> m_old;
};

// Results of every board command.
enum QVResult : int {
    qvDone = 0,
    qvTimeout = 1,
    qvDeviceGone = 2,
    qvError = 3,
};

// Opcodes of the board's commands and the bytes of its replies.
inline constexpr uint8_t CmdBlackout = 0x00;
inline constexpr uint8_t CmdReleaseBoard = 0xFF;
inline constexpr uint8_t CmdPageBase = '0';
inline constexpr uint8_t CmdEraseBlock = 0xDD;
inline constexpr uint8_t CmdCheckBlock = 0xDC;
inline constexpr uint8_t CmdWritePage = 0xE1;
inline constexpr uint8_t CmdReadPage = 0xE0;
inline constexpr uint8_t CmdTrailer = 0xCF;
inline constexpr uint8_t CmdRequestInfo = 0xF3;
inline constexpr uint8_t CmdRequestInfo2 = 0x80;
inline constexpr uint8_t CmdBoardInfo = 0xEE;
inline constexpr uint8_t CmdPing = 0xF4;
inline constexpr uint8_t CmdLiveControls = 0x7F;
inline constexpr uint8_t CmdBtState = '~';
inline constexpr uint8_t CmdLoopback = 0x81;
inline constexpr uint8_t PingNoCard = 0xF7;
inline constexpr uint8_t PingNoFirmware = 0xF8;
inline constexpr int FirstCue = 1;
inline constexpr int LastCue = 48;
inline constexpr int FirstPage = 1;
inline constexpr int LastPage = 9;

inline constexpr size_t BoardInfoBlockSize = 256;
inline constexpr size_t InfoBytesCount = 23;
// The info byte (0-based) that holds the flash chip's device code.
inline constexpr size_t FlashCodeInfoByte = 14;
inline constexpr int MaxBlockPerCardx256 = 32;

// The live controls in the order the connection keeps them.
enum LiveControlIndex : int {
    lcSpeed,
    lcFade,
    lcZoom,
    lcXScale,
    lcYScale,
    lcZRotation,
    lcXPosition,
    lcYPosition,
    lcVisiblePoints,
    lcScanRate,
    lcColour,
    lcRelease,
    LiveControlCount,
};

// Their single-control command codes.
inline constexpr uint8_t CodeSpeed = 104;
inline constexpr uint8_t CodeFade = 105;
inline constexpr uint8_t CodeZoom = 106;
inline constexpr uint8_t CodeXScale = 107;
inline constexpr uint8_t CodeYScale = 108;
inline constexpr uint8_t CodeZRotation = 109;
inline constexpr uint8_t CodeXPosition = 110;
inline constexpr uint8_t CodeYPosition = 111;
inline constexpr uint8_t CodeVisiblePoints = 112;
inline constexpr uint8_t CodeScanRate = 113;
inline constexpr uint8_t CodeRelease = 114;
inline constexpr uint8_t CodeColour = 115;

// What the board reports about its firmware and card.
struct TQVInfo {
    int32_t Version = 0;
    int32_t Revision = 0;
    int32_t build = 0;
    int32_t BlockPerCardx256 = 0;
    int32_t PagePerBlock = 0;
    int32_t BadBlockCount = 0;
    int32_t FirstGoodBlock = 0;
    int32_t ManufacturerID = 0;
    int32_t idd = 0;
    int32_t op1 = 0;
    int32_t op2 = 0;
    int32_t id2Flag = 0;
    std::array<bool, 8> id2Bits{};
};

// The BT effect state last sent.
struct TBtState {
    int32_t Intensity = 0;
    int32_t Red = 0;
    int32_t Green = 0;
    int32_t Blue = 0;
    std::array<int32_t, 5> FX{};
};

class TQuoravelComm : public TUsbDevice, public ICardAccess {
public:
    TQuoravelComm();
    ~TQuoravelComm() override;

    // --- Commands: 0 done, 1 time-out, 2 device gone, 3 error or wrong reply. Main thread only.
    // A command started from inside another command's wait (from the GUI it lets run) does not take the
    // other one's reply: commands without a reply to give are sent once the outer command has ended (they
    // return 0), the others are refused.
    int Blackout();
    int StartCue(int n);
    int SendByte(uint8_t b);
    int ChangePage(int n);
    int EraseBlock(int block, const CardProgress& progress) override;
    int CheckBlock(int block, bool& good);
    int ASWritePage(int block, int page, const uint8_t* data) override;
    int ReadPage(int block, int page, uint8_t* buffer) override;
    int RequestInfo();
    int ASRequestInfo2();
    int GetBoardInfo();
    int Ping(int& reply);
    int SendControlByte(uint8_t code, uint8_t value);
    int QVUpdateLiveControls();
    int SendBtState(int intensity, int red, int green, int blue, int fx1, int fx2, int fx3, int fx4, int fx5);
    // Sends rounds packets of length bytes (2..257) and counts the bytes that come back different.
    bool LoopbackTest(int rounds, int length, uint32_t& elapsedMs, uint32_t& errors);
    int MarkBadBlock(int block);
    // Erases the block and writes count pages from firstPage on; data holds the block's pages by page number.
    int ASWriteBlock(int block, int firstPage, const CardProgress& progress, std::span<const uint8_t> data, int count);
    // Finds out what the board is and sets the connection status.
    void InitializeBoard();
    void FlushReadFifo(bool log = false);
    void CountBoards();

    // Frames for direct feed (nothing while it is off).
    void QueueFrame(core::TCadr* frame, int delay, int rate);

    // --- Live controls.
    void QVChangeSpeed(int value, bool send);
    void QVChangeFade(int value, bool send);
    void QVChangeZoom(int value, bool send);
    void QVChangeXscale(int value, bool send);
    void QVChangeYscale(int value, bool send);
    void QVChangeZrotation(double angleDegrees, bool send);
    void QVChangeXposition(int value, bool send);
    void QVChangeYposition(int value, bool send);
    void QVChangeVisiblePoints(int value, bool send);
    void QVChangeScanRate(int value, bool send);
    void QVChangeRelease(int value, bool send);
    void QVChangeColor(int value, bool send);
    void ResetLiveControls();
    // The values and flags are written on the main thread; the playback thread reads them while it runs
    // and clears the flags once it has sent the values along with a buffer.
    int LiveValue(LiveControlIndex control) const { return m_live[control].load(std::memory_order_relaxed); }
    bool LiveChanged(LiveControlIndex control) const { return m_liveChanged[control].load(std::memory_order_relaxed); }
    bool AnyLiveChanged() const { return m_anyLiveChanged.load(std::memory_order_acquire); }
    // Clears every changed flag and the any-changed flag. Values read after this call are at least as new
    // as any change whose flag it cleared; a change that comes later sets the flags again.
    void ClearLiveChanged();

    // --- What the board reported.
    const TQVInfo& QVInfo() const { return m_info; }
    const std::array<uint8_t, InfoBytesCount>& InfoBytes() const { return m_infoBytes; }
    const std::array<uint8_t, BoardInfoBlockSize>& BoardInfoBlock() const { return m_boardInfo; }
    const TBtState& BtState() const { return m_bt; }
    int CompareFirmwareVersion() const;
    std::string GetVersionText() const;
    bool FirmwareDiffers() const;
    bool FirmwareVersionUnknown() const;
    int GetCardSizeMB() const;
    uint32_t GetSerialNumber() const;
    std::u16string GetSerialText() const;
    static std::u16string SerialText(uint32_t serial);

    // --- Card geometry.
    int FirstGoodBlock() const override { return m_info.FirstGoodBlock; }
    int FirstUsableBlock() const override { return m_firstUsable; }
    int GetUsableBlockCount() const override;

    // Set by the main window when the board needs a firmware update.
    bool UpdateState = false;
    // Passed as the pump argument of the longer waits of the module loaders.
    bool MessagePump = true;

    // Marks a command in flight for code that waits on replies with ReadFromDev itself (the update
    // procedures), so that nothing started from its waits takes its replies.
    class TCommandScope {
    public:
        explicit TCommandScope(TQuoravelComm& comm);
        ~TCommandScope();
        TCommandScope(const TCommandScope&) = delete;
        TCommandScope& operator=(const TCommandScope&) = delete;

    private:
        TQuoravelComm& m_comm;
    };

private:
    class TCommandLog;

    // True when a command must not run now because another one waits for its reply on this connection.
    bool StartedInsideWait() const { return InMessagePump(); }
    // Queues a command without a reply for after the running command; true when queued.
    bool DeferIfInsideWait(std::function<void()> command, const char* name);
    bool RefuseIfInsideWait(const char* name);
    void RunDeferred();
    // Offline, or the direct feed runs: the command does nothing.
    bool Unavailable() const;
    bool Send(std::initializer_list<uint8_t> bytes);
    bool Send(std::span<const uint8_t> bytes);
    void Take(uint8_t* out, int count);
    int SearchFirstUsable();
    void ChangeLive(LiveControlIndex control, uint8_t code, int value, bool send, const char* name);
    void ClearInfo();
    void Log(const std::string& text, int32_t level) const;

    bool m_scbBusy = false;
    std::array<uint8_t, BoardInfoBlockSize> m_boardInfo{};
    TQVInfo m_info;
    uint16_t m_firstUsable = 0;
    std::array<uint8_t, InfoBytesCount> m_infoBytes{};
    // Each value stands alone, so a reader may see one control's change before another's. A writer stores
    // the value, then its flag, then the any-changed flag (release), so whoever sees that flag sees the value.
    std::array<std::atomic<int32_t>, LiveControlCount> m_live{};
    std::atomic<bool> m_anyLiveChanged{false};
    std::array<std::atomic<bool>, LiveControlCount> m_liveChanged{};
    TBtState m_bt;

    int m_commandDepth = 0;
    bool m_runningDeferred = false;
    std::deque<std::function<void()>> m_deferred;
};

// One line of the board list: its text and how the list marks it (0 ready, 1 attention, 2 failed).
struct TBoardListLine {
    std::u16string text;
    int mark = 0;
};

// The boards the main window keeps.
class TQuoravelCommCollection {
public:
    TQuoravelCommCollection() = default;
    ~TQuoravelCommCollection();
    TQuoravelCommCollection(const TQuoravelCommCollection&) = delete;
    TQuoravelCommCollection& operator=(const TQuoravelCommCollection&) = delete;

    int Count() const { return static_cast<int>(m_boards.size()); }
    TQuoravelComm* GetBoard(int n) const;
    // Puts a board (or none) into slot n, freeing what was there.
    void SetBoard(int n, std::unique_ptr<TQuoravelComm> board);
    // Gives a board away; its slot stays, empty.
    std::unique_ptr<TQuoravelComm> TakeBoard(int n);
    void Add(std::unique_ptr<TQuoravelComm> board);
    // Frees slot n and closes the gap (the boards after it move up).
    void Remove(int n);
    void Clear();
    void FillBoardList(std::vector<TBoardListLine>& lines) const;
    // Blacks the board out, lets it go and frees it; the slot stays, empty.
    void ReleaseBoard(int n);
    void ReleaseNoNils();

private:
    std::vector<std::unique_ptr<TQuoravelComm>> m_boards;
};

// Finds, opens and initialises every board present into the collection (made when there is none).
void CollectAndCheckQV3(std::unique_ptr<TQuoravelCommCollection>& collection);

} // namespace show
