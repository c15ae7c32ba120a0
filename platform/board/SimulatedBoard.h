#pragma once

// The simulated QV3 SE: the board's firmware behaviour behind its USB personality. It takes byte commands
// and the direct-feed stream on endpoint 0x02, answers on 0x86 and reports status on 0x88, keeps its flash
// card, plays cues from the card and paces the stream by its own clock, and runs the main, DMX, UI and BT
// update protocols. Tests drive it through the bus (or its USB personality directly), use its hooks to
// inject faults and events, and inspect what it received, what it holds and what it put out.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/BoardClock.h"
#include "platform/board/BoardSettings.h"
#include "platform/board/CardLayout.h"
#include "platform/board/FlashCard.h"
#include "platform/board/UsbControllerLoader.h"
#include "platform/kernel/ThreadParker.h"
#include "platform/kernel/UsbBus.h"

namespace board {

// The kernel's fixed-width names, used where the bus's interface speaks them.
using kernel::UCHAR;
using kernel::ULONG;
using kernel::USHORT;

class BoardStageDevice;

enum class BoardMode { Idle, PlayingCard, DirectFeed, Bootloader, UiLoader, BtLoader };

// The live controls in the order of the 0x7F command (and of the single-control codes 104..115).
enum class LiveControl : uint8_t {
    Speed,
    Fade,
    Zoom,
    XScale,
    YScale,
    ZRotation,
    XPosition,
    YPosition,
    VisiblePoints,
    ScanRate,
    Release,
    Colour,
};
inline constexpr size_t LiveControlCount = 12;
inline constexpr size_t BtStateSize = 9;

// What an injected fault does to the next commands with its opcode.
enum class FaultKind {
    DropReply,      // no reply at all
    CorruptSum,     // the reply's sum is off by one
    WrongFirstByte, // the reply's first byte is not the opcode
    Fail,           // erase and program report failure, check reports bad, update steps refuse or retry
    Delay,          // the reply comes the given time later
};

struct TrafficRecord {
    BoardTime time;
    uint8_t endpoint = 0;
    std::vector<uint8_t> bytes;
};

enum class PointSource : uint8_t { Card, Stream };

// One point the board drew: 12-bit position, colour and intensity (0 = blanked).
struct OutputPoint {
    BoardTime time;
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t intensity = 0;
    PointSource source = PointSource::Card;
};

class SimulatedBoard final : public std::enable_shared_from_this<SimulatedBoard>, private IClockListener {
public:
    static constexpr uint8_t CommandEndpoint = 0x02;
    static constexpr uint8_t ReplyEndpoint = 0x86;
    static constexpr uint8_t StatusEndpoint = 0x88;
    static constexpr size_t StreamQueuePoints = 4096;

    // The settings must pass CheckSettings.
    static std::shared_ptr<SimulatedBoard> Create(BoardSettings settings, std::shared_ptr<BoardClock> clock);
    // The same with the card the board holds at power-up (a card kept from an earlier run); nullptr gives a
    // board without a card. The card's size must be the settings' size.
    static std::shared_ptr<SimulatedBoard> Create(BoardSettings settings, std::shared_ptr<BoardClock> clock,
                                                  std::unique_ptr<FlashCard> card);
    // A board still on a bus leaves it (the bus completes that on its own thread).
    ~SimulatedBoard() override;
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    const BoardSettings& Settings() const { return m_settings; }
    BoardClock& Clock() const { return *m_clock; }

    // --- On the bus -------------------------------------------------------------------------------------
    // The USB personality the board shows now; a re-enumeration puts a new one in its place.
    std::shared_ptr<kernel::ISimulatedUsbDevice> UsbDevice() const;
    // Plugs the board into the lowest free port and returns its number once the system has seen it.
    ULONG PlugInto(kernel::UsbBus& bus);
    // Plugs the board in as a fresh attach shows it: the USB controller's loader stage goes into the lowest
    // free port (its number comes back once the system has seen it); once the driver has loaded the
    // controller's firmware and let it run, the board's own stage takes that port. A power cycle then comes
    // back through the loader stage as well. The loader is as fast as the board's settings say.
    ULONG PlugThroughLoader(kernel::UsbBus& bus, ControllerLoaderOptions options = {});
    // Waits (in real time, at most realLimit) until the system has seen the board stage on the board's port.
    bool WaitForBoardStage(std::chrono::milliseconds realLimit = std::chrono::seconds(10)) const;
    // The loader stage plugged last for this board; none for a board plugged straight in.
    std::shared_ptr<UsbControllerLoader> Loader() const;
    ULONG Port() const;
    bool IsOnBus() const;

    // --- Test hooks -------------------------------------------------------------------------------------
    // The cable is pulled. The board has its own power and keeps its state; what waited for the host to read
    // it is lost.
    void Unplug();
    // The cable goes back into the same port; true once the system has seen the board (within realLimit).
    bool Replug(std::chrono::milliseconds realLimit = std::chrono::seconds(10));
    // Power off and on: as Unplug and Replug when on a bus, except that a board plugged through the loader
    // stage comes back through a new, blank loader stage. Ends an update that waits for it.
    void PowerCycle();
    // Card removed (status 247) and inserted (248). Without a card given, a new blank card of the settings'
    // size goes in.
    std::unique_ptr<FlashCard> RemoveCard();
    void InsertCard(std::unique_ptr<FlashCard> card = nullptr);
    // The host went to sleep: output stops and status 252 goes out.
    void Suspend();
    void Beat();       // status 254
    void RaiseError(); // status 255
    // The next count commands with this opcode (the first byte of the command) suffer the fault.
    void InjectFault(uint8_t opcode, FaultKind kind, unsigned count = 1,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void ClearFaults();
    // The next command with this opcode is answered with these bytes in place of its own reply, whatever they
    // are (the other faults still apply to them); an empty reply is no reply.
    void InjectReply(uint8_t opcode, std::vector<uint8_t> bytes);
    // The output stops taking points from the stream queue (so the queue fills and the host's writes wait).
    void StallStream(bool stalled);
    // Endpoint 0x02 stops taking data: every transfer waits until this is undone.
    void AcceptOutData(bool accepting);

    // --- Inspection -------------------------------------------------------------------------------------
    BoardMode Mode() const;
    FirmwareVersion Firmware() const;
    bool FirmwareValid() const;
    uint8_t CurrentPage() const;
    std::array<uint8_t, LiveControlCount> LiveControls() const;
    std::array<uint8_t, BtStateSize> BtState() const;
    // The last BT record (opcode 10 or 11) and sound-trigger mode (opcode 20) of the stream.
    std::array<uint8_t, 8> LastStreamBtRecord() const;
    uint8_t SoundTriggerMode() const;
    std::optional<int> PlayingCue() const;
    bool Paused() const;
    bool HasCard() const;
    uint32_t UnderrunCount() const;
    size_t QueuedStreamPoints() const;
    uint8_t StreamRateKpps() const;
    // Pages of the main firmware accepted since the last clear.
    unsigned MainFirmwarePagesWritten() const;
    // Module pages accepted by the UI and BT loaders since power-up.
    unsigned UiPagesWritten() const;
    unsigned BtPagesWritten() const;

    // Every transfer on every endpoint (OUT: what the board took; IN: what the host got), oldest first.
    std::vector<TrafficRecord> Traffic() const;
    std::vector<uint8_t> BytesOn(uint8_t endpoint) const;
    void ClearTraffic();
    // Every point drawn, from the card or the stream, oldest first.
    std::vector<OutputPoint> Capture() const;
    // How many points the board has drawn since it was made, however few the capture keeps.
    uint64_t PointsDrawn() const;
    void ClearCapture();

    CardPage RawPage(uint32_t block, uint32_t page) const;
    SystemAreaView SystemArea() const;
    // The frames of cue n (1..432) as the directory finds them now.
    CueWalk WalkCue(int cue) const;
    // Runs f on the card (none: nothing happens), for tests that lay a card out by hand.
    void WithCard(const std::function<void(FlashCard&)>& f);

    // Waits (in real time, at most realLimit) until condition holds; it is tried again after every change of
    // the board. For tests whose host side runs on threads of its own.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds realLimit) const;

private:
    friend class BoardStageDevice;

    struct Token {};
    static std::shared_ptr<SimulatedBoard> Create(BoardSettings settings, std::shared_ptr<BoardClock> clock,
                                                  std::unique_ptr<FlashCard> card, bool cardGiven);

public:
    // For Create only (the token keeps everyone else out).
    SimulatedBoard(Token, BoardSettings settings, std::shared_ptr<BoardClock> clock, std::unique_ptr<FlashCard> card,
                   bool cardGiven);

private:
    struct Pending {
        uint8_t opcode = 0;
        size_t needed = 0;
        std::vector<uint8_t> args;
        BoardTime started;
        int stage = 0;
    };

    struct Faults {
        bool drop = false;
        bool corruptSum = false;
        bool wrongFirstByte = false;
        bool fail = false;
        std::chrono::milliseconds delay{0};
        std::optional<std::vector<uint8_t>> replacement;
    };

    struct FaultEntry {
        FaultKind kind;
        unsigned remaining;
        std::chrono::milliseconds delay;
    };

    struct Timer {
        enum class Kind { Reply, ComeBack } kind = Kind::Reply;
        std::vector<uint8_t> bytes;
        // ComeBack: when the return was first due.
        BoardTime due{};
    };

    struct StreamPoint {
        uint16_t x, y;
        uint8_t red, green, blue, intensity;
        uint8_t rateKpps;
    };

    struct Playback {
        int cue = 0;
        CardFrame frame;
        uint32_t drawings = 0; // how often the frame has been drawn whole
        size_t point = 0;      // next point (in halves for a compressed frame)
        bool started = false;  // the frame's status bytes went out
        bool forceEcho = true; // the first frame after a start always echoes
        bool paused = false;
    };

    // The output's time: whole nanoseconds and a fraction in units of 1/denominator ns, so that points at
    // any rate add up without drift.
    struct PointClock {
        int64_t ns = 0;
        uint32_t fraction = 0;
        uint32_t denominator = 1;
        BoardTime After(uint32_t pointsPerMs) const;
        void Advance(uint32_t pointsPerMs);
        void Set(BoardTime time);
    };

    // Work that must happen after the board's lock is released (calls into the bus).
    struct Deferred {
        unsigned kicks = 0;
        bool wakeWorker = false;
        std::shared_ptr<BoardStageDevice> device;
        std::vector<std::function<void()>> busActions;
    };

    // USB side (called by the personality on the bus's threads).
    kernel::UsbResponse OnBulkOut(const BoardStageDevice& from, UCHAR endpoint, std::span<const UCHAR> data);
    kernel::UsbResponse OnBulkIn(const BoardStageDevice& from, UCHAR endpoint, std::span<UCHAR> buffer, ULONG& length);
    void OnConfigurationChanged(const BoardStageDevice& from);
    void ClockAdvanced() override;

    // Everything below runs with m_lock held.
    enum class Notify { No, Yes };
    template <typename F> auto Locked(F&& f);
    template <typename F> auto Locked(F&& f) const;
    template <typename F> auto Run(F&& f, Notify notify);
    Deferred TakeDeferred();
    void RunDeferred(Deferred work);
    void NotifyChanged() const;
    void Kick(uint8_t endpoint);

    void RunUntil(BoardTime now);
    BoardTime NextWake(BoardTime now) const;
    void WorkerMain();

    bool TakeChunk(std::span<const uint8_t> chunk, bool& discardRest);
    bool TakeStreamChunk(std::span<const uint8_t> chunk, bool& discardRest);
    void StreamShortTransfer(std::span<const uint8_t> data);
    void BeginCommand(uint8_t opcode);
    void ArgumentsComplete();
    void BeginNormal(uint8_t opcode);
    void BeginBootloader(uint8_t opcode);
    void BeginModuleLoader(uint8_t opcode);
    void Expect(uint8_t opcode, size_t arguments);
    Faults TakeFaults(uint8_t opcode);
    void Reply(std::vector<uint8_t> bytes, const Faults& faults, std::optional<size_t> sumIndex = {});
    uint8_t PingAnswer() const;
    void UnknownCommand();
    void ModulePageCommand(Pending command);
    void QueueReply(std::span<const uint8_t> bytes);
    void Status(std::vector<uint8_t> message);
    void Record(uint8_t endpoint, std::span<const uint8_t> bytes);

    std::vector<uint8_t> InfoReply() const;
    std::vector<uint8_t> Info2Reply() const;
    std::vector<uint8_t> InformationBlock() const;
    void CheckBlockCommand(const std::vector<uint8_t>& args, const Faults& faults);
    void EraseCommand(const std::vector<uint8_t>& args, const Faults& faults);
    void ReadPageCommand(const std::vector<uint8_t>& args, const Faults& faults);
    void ProgramPageCommand(const std::vector<uint8_t>& args, const Faults& faults);

    void CardStep();
    void StreamStep();
    void StartCue(int cue);
    void LoadFrame(uint32_t address);
    void FrameStarts();
    void NextFrame();
    void EndCue();
    void StopOutput();
    void StartStream();
    void StopStream();
    void DrawPoint(const StreamPoint& point, PointSource source);

    void ComeBackAfterUpdate();
    void PowerOn();
    void NewPersonality();
    // A blank loader stage whose firmware, once run, hands the port to the personality the board shows then.
    std::shared_ptr<UsbControllerLoader> NewLoader();
    bool Reattach(bool throughLoader, std::chrono::milliseconds realLimit);

    const BoardSettings m_settings;
    const std::shared_ptr<BoardClock> m_clock;

    mutable std::mutex m_lock;
    kernel::UsbBus* m_bus = nullptr;
    ULONG m_port = 0;
    bool m_onBus = false;
    std::shared_ptr<BoardStageDevice> m_device;
    bool m_throughLoader = false;
    ControllerLoaderOptions m_loaderOptions;
    std::shared_ptr<UsbControllerLoader> m_loader;

    BoardMode m_mode = BoardMode::Idle;
    FirmwareVersion m_firmware;
    bool m_firmwareValid = true;
    bool m_updateDone = false; // a main update ended and waits to come back
    bool m_mainCleared = false;
    unsigned m_mainPages = 0;
    unsigned m_uiPages = 0;
    unsigned m_btPages = 0;
    uint8_t m_page = 1;
    std::array<uint8_t, LiveControlCount> m_live{};
    std::array<uint8_t, BtStateSize> m_bt{};
    std::array<uint8_t, 8> m_streamBt{};
    uint8_t m_soundTrigger = 0;
    std::unique_ptr<FlashCard> m_card;

    std::optional<Pending> m_command;
    std::map<uint8_t, std::vector<FaultEntry>> m_faults;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> m_replacements;
    std::deque<uint8_t> m_replies;
    std::deque<std::vector<uint8_t>> m_status;
    size_t m_statusBytes = 0;
    std::multimap<BoardTime, Timer> m_timers;

    PointClock m_cursor;
    std::optional<Playback> m_play;
    std::optional<BoardTime> m_lastDataRequest;
    std::optional<uint16_t> m_lastEchoedCue; // the cue number the last echo named
    std::deque<StreamPoint> m_stream;
    uint8_t m_intakeRate = 30;
    std::vector<uint8_t> m_recordCarry;
    bool m_underrunArmed = false;
    uint32_t m_underruns = 0;
    bool m_streamStalled = false;

    bool m_acceptingOut = true;
    bool m_outWaiting = false;
    size_t m_outNeededPoints = 0;
    const void* m_partialData = nullptr;
    size_t m_partialSize = 0;
    size_t m_partialDone = 0;

    std::deque<TrafficRecord> m_traffic;
    size_t m_trafficBytes = 0;
    std::deque<OutputPoint> m_capture;
    uint64_t m_pointsDrawn = 0;

    Deferred m_deferred;

    std::thread m_worker;
    bool m_stopWorker = false;
    bool m_workerSleeping = false;
    BoardTime m_workerWake = BoardTime::max(); // when the sleeping worker wakes by itself
    const std::shared_ptr<kernel::ThreadParker> m_workerParker = std::make_shared<kernel::ThreadParker>();

    mutable std::mutex m_changeLock;
    mutable std::condition_variable m_changed;
    mutable uint64_t m_changeCount = 0;
    mutable int m_changeWaiters = 0;
};

} // namespace board
