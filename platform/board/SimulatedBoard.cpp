/*
 * Runs the simulated board; one mutex guards all of its state. Every call from the bus, the clock
 * or a test goes through Run. Run brings the board up to the clock's present, does the call's
 * work, and runs up to the present again. It then releases the lock, carries out the deferred
 * endpoint kicks and bus actions, and bumps the change counter that WaitUntil watches. A stepped
 * clock drives time through ClockAdvanced; any other clock drives it through a worker thread that
 * sleeps until NextWake. Each plug or replug makes a new BoardStageDevice personality, and
 * transfers from a replaced one are NAKed.
 */
#include "platform/board/SimulatedBoard.h"

#include <algorithm>
#include <cassert>

#include "platform/board/BoardProtocol.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/kernel/IoManager.h"

namespace board {

namespace {

// Bits of Deferred::kicks, one per endpoint, so repeated kicks within one locked call collapse
// into one kick each.
constexpr unsigned KickCommand = 1;
constexpr unsigned KickReply = 2;
constexpr unsigned KickStatus = 4;

// The live controls a board starts with: the program's own defaults.
constexpr std::array<uint8_t, LiveControlCount> PowerUpLiveControls = {128, 255, 255, 255, 255, 0,
                                                                       128, 128, 255, 0,   64,  0};

// While the card plays, a board on a real-time clock looks at its output this often.
constexpr auto DrawingPollPeriod = std::chrono::milliseconds(2);
// A stream transfer that waits for room is let in once the queue has this much room (or room for its next
// chunk, if that is more): the room of several chunks taken at each wake, with most of the queue still
// drawing while the transfer comes round again.
constexpr size_t RefillRoomPoints = SimulatedBoard::StreamQueuePoints / 4;
// The longest the worker sleeps, even when NextWake predicts nothing.
constexpr auto IdlePollPeriod = std::chrono::milliseconds(50);
// A lower bound on each sleep, so a wake that is already due does not spin the loop.
constexpr auto ShortestWait = std::chrono::microseconds(200);

// A card written by the program's format gets this day and time (1 January 2024, noon).
constexpr double FormatDate = 45292.0;
constexpr double FormatTime = 0.5;

} // namespace

// With no card given, the constructor builds one from the settings when cardPresent is set.
std::shared_ptr<SimulatedBoard> SimulatedBoard::Create(BoardSettings settings, std::shared_ptr<BoardClock> clock) {
    return Create(std::move(settings), std::move(clock), nullptr, false);
}

// A given card is used as it is; a null one makes a board with no card, whatever the settings say.
std::shared_ptr<SimulatedBoard> SimulatedBoard::Create(BoardSettings settings, std::shared_ptr<BoardClock> clock,
                                                       std::unique_ptr<FlashCard> card) {
    return Create(std::move(settings), std::move(clock), std::move(card), true);
}

std::shared_ptr<SimulatedBoard> SimulatedBoard::Create(BoardSettings settings, std::shared_ptr<BoardClock> clock,
                                                       std::unique_ptr<FlashCard> card, bool cardGiven) {
    assert(CheckSettings(settings).empty() && "the settings do not make a board");
    assert(clock && "a board needs a clock");
    // A null card passes this check.
    assert((!card || card->SizeMb() == settings.cardSizeMb) && "the card is not the settings' size");
    auto board =
        std::make_shared<SimulatedBoard>(Token{}, std::move(settings), std::move(clock), std::move(card), cardGiven);
    {
        // NewPersonality uses weak_from_this. That only works once a shared_ptr owns the board, so
        // it runs here and not in the constructor.
        std::scoped_lock lock(board->m_lock);
        board->NewPersonality();
    }
    // A stepped clock calls ClockAdvanced on the board. Any other clock gets the worker thread,
    // whose raw pointer stays valid because the destructor joins the thread first.
    if (board->m_clock->Mode() == ClockMode::Stepped)
        board->m_clock->Subscribe(board.get());
    else
        board->m_worker = std::thread([raw = board.get()] { raw->WorkerMain(); });
    return board;
}

SimulatedBoard::SimulatedBoard(Token, BoardSettings settings, std::shared_ptr<BoardClock> clock,
                               std::unique_ptr<FlashCard> card, bool cardGiven)
    : m_settings(std::move(settings)), m_clock(std::move(clock)), m_firmware(m_settings.firmware),
      m_firmwareValid(m_settings.firmwareValid) {
    if (cardGiven) {
        m_card = std::move(card);
    } else if (m_settings.cardPresent) {
        m_card = std::make_unique<FlashCard>(m_settings.cardSizeMb, m_settings.factoryBadBlocks);
        if (m_settings.cardFormatted)
            FormatCard(*m_card, m_settings.firstGoodBlock, FormatDate, FormatTime);
    }
    // PowerOn reads the clock, so it comes after m_clock and the card are set.
    PowerOn();
}

// Stopping the worker, or unsubscribing, comes first so that no clock-driven work runs while the
// board is torn down.
SimulatedBoard::~SimulatedBoard() {
    if (m_worker.joinable()) {
        {
            std::scoped_lock lock(m_lock);
            m_stopWorker = true;
        }
        // Unparking lets a sleeping worker see the stop at once instead of after up to
        // IdlePollPeriod.
        m_workerParker->Unpark();
        m_worker.join();
    } else {
        m_clock->Unsubscribe(this);
    }
    // Leaving through the port's own link is safe whether or not the bus is still there.
    std::shared_ptr<BoardStageDevice> device;
    {
        // The device is taken under the lock but told to leave outside it.
        std::scoped_lock lock(m_lock);
        if (m_onBus)
            device = m_device;
    }
    if (device)
        device->LeaveBus();
}

// ---------------------------------------------------------------------------------------------------------
// Locking and the work that follows it

template <typename F> auto SimulatedBoard::Locked(F&& f) {
    return Run(std::forward<F>(f), Notify::Yes);
}

// Looking at the board brings it up to the present first, so what a test sees is never stale. Looking is
// no change that waiters need to hear of.
template <typename F> auto SimulatedBoard::Locked(F&& f) const {
    return const_cast<SimulatedBoard*>(this)->Run(std::forward<F>(f), Notify::No);
}

template <typename F> auto SimulatedBoard::Run(F&& f, Notify notify) {
    std::unique_lock lock(m_lock);
    // The first run to the present means the call acts on up-to-date state.
    RunUntil(m_clock->Now());
    auto finish = [&] {
        // What the call set going (a cue's first frame, say) happens now, not at the next look.
        RunUntil(m_clock->Now());
        // Deferred work is taken under the lock but run after it is released, so the device and
        // bus are never called while m_lock is held.
        Deferred work = TakeDeferred();
        lock.unlock();
        RunDeferred(std::move(work));
        if (notify == Notify::Yes)
            NotifyChanged();
    };
    // The void case needs its own branch because a void result cannot be stored.
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        finish();
    } else {
        auto result = f();
        finish();
        return result;
    }
}

SimulatedBoard::Deferred SimulatedBoard::TakeDeferred() {
    Deferred work = std::move(m_deferred);
    m_deferred = {};
    // The device is captured now, so kicks go to the personality that is current at this moment.
    work.device = m_device;
    // The worker sleeps until the board's next deed; only a deed that comes sooner now wakes it.
    work.wakeWorker = m_workerSleeping && NextWake(m_clock->Now()) < m_workerWake;
    if (work.wakeWorker)
        m_workerSleeping = false; // one wake is enough
    return work;
}

// The order is: wake the worker, kick the command, reply and status endpoints, then run the bus
// actions in queue order.
void SimulatedBoard::RunDeferred(Deferred work) {
    if (work.wakeWorker)
        m_workerParker->Unpark();
    if (work.device) {
        if (work.kicks & KickCommand)
            work.device->KickEndpoint(CommandEndpoint);
        if (work.kicks & KickReply)
            work.device->KickEndpoint(ReplyEndpoint);
        if (work.kicks & KickStatus)
            work.device->KickEndpoint(StatusEndpoint);
    }
    for (auto& action : work.busActions)
        action();
}

// The counter rises on every call, but waiters are signalled only when one is waiting. It lives
// under m_changeLock rather than m_lock, so waiting never holds up the board.
void SimulatedBoard::NotifyChanged() const {
    bool waiting;
    {
        std::scoped_lock lock(m_changeLock);
        ++m_changeCount;
        waiting = m_changeWaiters > 0;
    }
    if (waiting)
        m_changed.notify_all();
}

// Only records the kick for RunDeferred; an unknown endpoint is ignored.
void SimulatedBoard::Kick(uint8_t endpoint) {
    switch (endpoint) {
    case CommandEndpoint:
        m_deferred.kicks |= KickCommand;
        break;
    case ReplyEndpoint:
        m_deferred.kicks |= KickReply;
        break;
    case StatusEndpoint:
        m_deferred.kicks |= KickStatus;
        break;
    default:
        break;
    }
}

void SimulatedBoard::ClockAdvanced() {
    // The empty call still runs the board to the clock's new time and sends out whatever that
    // produced.
    Locked([] {});
}

void SimulatedBoard::WorkerMain() {
    std::unique_lock lock(m_lock);
    while (!m_stopWorker) {
        const BoardTime now = m_clock->Now();
        RunUntil(now);
        // Deferred work is sent at once and the loop repeats without sleeping, so output produced
        // in a row goes out before any sleep.
        if (m_deferred.kicks || !m_deferred.busActions.empty()) {
            // What the board did goes out first; then it looks again before it sleeps.
            Deferred work = TakeDeferred();
            lock.unlock();
            RunDeferred(std::move(work));
            NotifyChanged();
            lock.lock();
            continue;
        }
        // The wait is the smaller of 50 ms and the real time until the next deed, but at least 200
        // µs. If RealDuration gives 3 ms the worker sleeps 3 ms; if the deed is already due it
        // sleeps 200 µs.
        const BoardTime wake = NextWake(now);
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(IdlePollPeriod);
        if (wake != BoardTime::max())
            wait = std::min(wait, m_clock->RealDuration(wake - now));
        wait = std::max<std::chrono::nanoseconds>(wait, ShortestWait);
        // Kept in board time so TakeDeferred can compare it with NextWake.
        m_workerWake = now + m_clock->BoardSpan(wait);
        m_workerSleeping = true;
        lock.unlock();
        // Waiters hear of the state the worker reached before it sleeps.
        NotifyChanged();
        m_workerParker->ParkUntil(std::chrono::steady_clock::now() + wait);
        lock.lock();
        m_workerSleeping = false;
    }
}

BoardTime SimulatedBoard::NextWake(BoardTime now) const {
    // The earliest of: the first timer, the next drawing poll while a cue plays, and, in direct
    // feed with the stream not stalled, the stream's own times.
    BoardTime wake = m_timers.empty() ? BoardTime::max() : m_timers.begin()->first;
    if (m_play)
        wake = std::min(wake, now + m_clock->BoardSpan(DrawingPollPeriod));
    if (m_mode != BoardMode::DirectFeed || m_streamStalled)
        return wake;
    // The stream's points are drawn at known times: the board has something to do when a waiting transfer
    // finds its room, and when the queue runs dry.
    const BoardTime cursor(m_cursor.ns);
    if (m_stream.empty())
        return m_underrunArmed ? std::min(wake, cursor + BoardTime(1)) : wake;
    const uint32_t rate = m_stream.front().rateKpps;
    // At 30 kpps this gives (1,000,000 + 29) / 30 = 33,334 ns per point instead of 33,333.3. The
    // front point's rate is used for the whole queue.
    const BoardTime perPoint((1'000'000 + rate - 1) / rate); // rounded up: never before the point has ended
    size_t drawn = m_stream.size();
    // By default the deed is the queue running dry. For a waiting transfer it is the moment enough
    // points are drawn to free its room: if it needs 1000 points and 600 are free, that is after
    // 400 points.
    if (m_outWaiting) {
        // With room for its chunk the transfer has been kicked already and is on its way.
        const size_t room = std::max(m_outNeededPoints, RefillRoomPoints);
        const size_t free = StreamQueuePoints - m_stream.size();
        if (free < room)
            drawn = room - free;
    }
    return std::min(wake, cursor + perPoint * static_cast<int64_t>(drawn));
}

// ---------------------------------------------------------------------------------------------------------
// The bus

std::shared_ptr<kernel::ISimulatedUsbDevice> SimulatedBoard::UsbDevice() const {
    std::scoped_lock lock(m_lock);
    return m_device;
}

// The old device's transfers are dropped with it, so the waiting and partial-transfer state is
// cleared too.
void SimulatedBoard::NewPersonality() {
    m_device = std::make_shared<BoardStageDevice>(weak_from_this(), m_settings.highSpeed);
    m_outWaiting = false;
    m_partialData = nullptr;
    m_partialSize = 0;
    m_partialDone = 0;
}

// The board is marked as on the bus under the lock, while Plug is called outside it; the port is
// stored afterwards.
ULONG SimulatedBoard::PlugInto(kernel::UsbBus& bus) {
    std::shared_ptr<BoardStageDevice> device;
    {
        std::scoped_lock lock(m_lock);
        assert(!m_onBus && "the board is on a bus already");
        m_bus = &bus;
        m_onBus = true;
        device = m_device;
    }
    const ULONG port = bus.Plug(device);
    {
        std::scoped_lock lock(m_lock);
        m_port = port;
    }
    NotifyChanged();
    return port;
}

std::shared_ptr<UsbControllerLoader> SimulatedBoard::NewLoader() {
    // The loader holds only a weak pointer and asks for the device each time. It gets whichever
    // personality is current, or nullptr once the board is gone.
    std::weak_ptr<SimulatedBoard> weak = weak_from_this();
    m_loader = std::make_shared<UsbControllerLoader>(
        [weak]() -> std::shared_ptr<kernel::ISimulatedUsbDevice> {
            auto board = weak.lock();
            return board ? board->UsbDevice() : nullptr;
        },
        m_loaderOptions);
    return m_loader;
}

ULONG SimulatedBoard::PlugThroughLoader(kernel::UsbBus& bus, ControllerLoaderOptions options) {
    std::shared_ptr<UsbControllerLoader> loader;
    {
        std::scoped_lock lock(m_lock);
        assert(!m_onBus && "the board is on a bus already");
        m_bus = &bus;
        m_onBus = true;
        m_throughLoader = true;
        m_loaderOptions = options;
        // highSpeed always comes from the board's settings, not from the caller's options.
        m_loaderOptions.highSpeed = m_settings.highSpeed;
        loader = NewLoader();
    }
    const ULONG port = bus.Plug(loader);
    {
        std::scoped_lock lock(m_lock);
        m_port = port;
    }
    NotifyChanged();
    return port;
}

// Polls every 1 ms until the port holds an instance under the board stage hardware ID in one of
// the three listed PnP states, then waits for PnP to go idle. It returns false if the board is off
// the bus or the real-time limit passes.
bool SimulatedBoard::WaitForBoardStage(std::chrono::milliseconds realLimit) const {
    kernel::UsbBus* bus;
    ULONG port;
    {
        std::scoped_lock lock(m_lock);
        if (!m_onBus || !m_bus)
            return false;
        bus = m_bus;
        port = m_port;
    }
    const std::u16string prefix = BoardStageHardwareId() + u"\\";
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        if (bus->IsPlugged(port)) {
            const std::u16string instance = bus->InstanceId(port);
            if (instance.starts_with(prefix)) {
                const auto state = kernel::QueryPnpDeviceState(instance);
                if (state == kernel::PnpDeviceState::Started || state == kernel::PnpDeviceState::NoDriver ||
                    state == kernel::PnpDeviceState::StartFailed)
                    break;
            }
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kernel::PnpWaitIdle();
    NotifyChanged();
    return true;
}

std::shared_ptr<UsbControllerLoader> SimulatedBoard::Loader() const {
    std::scoped_lock lock(m_lock);
    return m_loader;
}

ULONG SimulatedBoard::Port() const {
    std::scoped_lock lock(m_lock);
    return m_port;
}

bool SimulatedBoard::IsOnBus() const {
    std::scoped_lock lock(m_lock);
    return m_onBus;
}

// After a NAK the host retries with the same buffer. The pair (data pointer, size) tells a retry
// from a new transfer, and m_partialDone says how far the last attempt got.
kernel::UsbResponse SimulatedBoard::OnBulkOut(const BoardStageDevice& from, UCHAR endpoint,
                                              std::span<const UCHAR> data) {
    return Locked([&] {
        // A personality that has been replaced is leaving the bus; its transfers end with it.
        if (&from != m_device.get())
            return kernel::UsbResponse::Nak;
        if (endpoint != CommandEndpoint)
            return kernel::UsbResponse::Stall;
        // m_outNeededPoints of 0 means this transfer waits for a kick from AcceptOutData, not for
        // queue room.
        if (!m_acceptingOut) {
            m_outWaiting = true;
            m_outNeededPoints = 0;
            return kernel::UsbResponse::Nak;
        }
        if (data.data() != m_partialData || data.size() != m_partialSize) {
            m_partialData = data.data();
            m_partialSize = data.size();
            m_partialDone = 0;
        }
        // Only a fresh transfer is checked for its lead. In direct feed, a transfer shorter than
        // one record goes whole to StreamShortTransfer. Outside direct feed, a Blackout
        // StreamStart pair starts the stream unless a command is still within its argument
        // timeout.
        if (m_partialDone == 0) {
            if (m_mode == BoardMode::DirectFeed && data.size() < protocol::RecordSize) {
                Record(CommandEndpoint, data);
                StreamShortTransfer(data);
                m_partialDone = data.size();
            } else if (m_mode != BoardMode::DirectFeed && data.size() >= 2 && data[0] == protocol::Blackout &&
                       data[1] == protocol::StreamStart) {
                if (m_command && m_clock->Now() - m_command->started > m_settings.timings.argumentTimeout)
                    m_command.reset();
                if (!m_command) {
                    Record(CommandEndpoint, data.first(2));
                    StartStream();
                    m_partialDone = 2;
                }
            }
        }
        constexpr size_t ChunkSize = 4096;
        bool discardRest = false;
        while (m_partialDone < data.size()) {
            const auto chunk = data.subspan(m_partialDone, std::min(ChunkSize, data.size() - m_partialDone));
            // On refusal m_partialDone keeps its value, so the retry resumes at this chunk.
            // discardRest makes the rest of the transfer count as taken.
            if (!TakeChunk(chunk, discardRest)) {
                m_outWaiting = true;
                return kernel::UsbResponse::Nak;
            }
            Record(CommandEndpoint, chunk);
            m_partialDone += chunk.size();
            if (discardRest)
                m_partialDone = data.size();
        }
        // Clearing the buffer identity makes the next transfer start fresh, even one that reuses
        // the same buffer.
        m_partialData = nullptr;
        m_partialSize = 0;
        m_partialDone = 0;
        m_outWaiting = false;
        return kernel::UsbResponse::Ack;
    });
}

kernel::UsbResponse SimulatedBoard::OnBulkIn(const BoardStageDevice& from, UCHAR endpoint, std::span<UCHAR> buffer,
                                             ULONG& length) {
    return Locked([&] {
        length = 0;
        if (&from != m_device.get())
            return kernel::UsbResponse::Nak;
        if (endpoint == ReplyEndpoint) {
            if (m_replies.empty())
                return kernel::UsbResponse::Nak;
            const size_t count = std::min(m_replies.size(), buffer.size());
            std::copy_n(m_replies.begin(), count, buffer.begin());
            m_replies.erase(m_replies.begin(), m_replies.begin() + static_cast<ptrdiff_t>(count));
            length = static_cast<ULONG>(count);
            Record(ReplyEndpoint, buffer.first(count));
            // Taking replies kicks the command endpoint, so a waiting OUT transfer is tried again.
            if (m_outWaiting)
                Kick(CommandEndpoint);
            return kernel::UsbResponse::Ack;
        }
        if (endpoint == StatusEndpoint) {
            if (m_status.empty())
                return kernel::UsbResponse::Nak;
            size_t count = 0;
            // Messages travel whole; only a read too small for the first one gets part of it.
            while (!m_status.empty() && count + m_status.front().size() <= buffer.size()) {
                std::copy(m_status.front().begin(), m_status.front().end(), buffer.begin() + count);
                count += m_status.front().size();
                m_statusBytes -= m_status.front().size();
                m_status.pop_front();
            }
            if (count == 0) {
                auto& front = m_status.front();
                count = buffer.size();
                std::copy_n(front.begin(), count, buffer.begin());
                front.erase(front.begin(), front.begin() + static_cast<ptrdiff_t>(count));
                m_statusBytes -= count;
            }
            length = static_cast<ULONG>(count);
            Record(StatusEndpoint, buffer.first(count));
            return kernel::UsbResponse::Ack;
        }
        return kernel::UsbResponse::Stall;
    });
}

// A new configuration drops the replies and status messages queued for the host.
void SimulatedBoard::OnConfigurationChanged(const BoardStageDevice& from) {
    Locked([&] {
        if (&from != m_device.get())
            return;
        m_replies.clear();
        m_status.clear();
        m_statusBytes = 0;
    });
}

// ---------------------------------------------------------------------------------------------------------
// Test hooks

void SimulatedBoard::Unplug() {
    // m_bus and m_port are kept, so a later replug uses the same port.
    kernel::UsbBus* bus;
    ULONG port;
    {
        std::scoped_lock lock(m_lock);
        if (!m_onBus)
            return;
        m_onBus = false;
        bus = m_bus;
        port = m_port;
        // The board keeps its own power; only what waited for the host is lost.
        m_replies.clear();
        m_status.clear();
        m_statusBytes = 0;
    }
    bus->Unplug(port);
    NotifyChanged();
}

bool SimulatedBoard::Replug(std::chrono::milliseconds realLimit) {
    return Reattach(false, realLimit);
}

// If the board is already on the bus, or was never plugged, this returns m_onBus without doing
// anything. Otherwise it plugs a new personality asynchronously and polls every 1 ms until the
// port is plugged.
bool SimulatedBoard::Reattach(bool throughLoader, std::chrono::milliseconds realLimit) {
    kernel::UsbBus* bus;
    ULONG port;
    std::shared_ptr<kernel::ISimulatedUsbDevice> device;
    {
        std::scoped_lock lock(m_lock);
        if (m_onBus || !m_bus)
            return m_onBus;
        NewPersonality();
        m_onBus = true;
        bus = m_bus;
        port = m_port;
        if (throughLoader)
            device = NewLoader();
        else
            device = m_device;
    }
    bus->PlugAsync(port, device);
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    while (!bus->IsPlugged(port)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kernel::PnpWaitIdle();
    NotifyChanged();
    return true;
}

// Reattaches the way the board was last plugged, with a 10 s limit whose result is ignored.
void SimulatedBoard::PowerCycle() {
    const bool onBus = IsOnBus();
    if (onBus)
        Unplug();
    const bool throughLoader = Locked([this] {
        PowerOn();
        return m_throughLoader;
    });
    if (onBus)
        Reattach(throughLoader, std::chrono::seconds(10));
}

void SimulatedBoard::PowerOn() {
    // A finished update takes effect only here: the new firmware becomes current and valid.
    if (m_updateDone) {
        m_firmware = m_settings.firmwareAfterUpdate;
        m_firmwareValid = true;
        m_updateDone = false;
    }
    // The card, traffic log, capture, faults, written-page counts and the stall and accept
    // switches all survive a power-on.
    m_mode = m_firmwareValid ? BoardMode::Idle : BoardMode::Bootloader;
    m_mainCleared = false;
    m_mainPages = 0;
    m_page = 1;
    m_live = PowerUpLiveControls;
    m_bt = {};
    m_streamBt = {};
    m_soundTrigger = 0;
    m_command.reset();
    m_replies.clear();
    m_status.clear();
    m_statusBytes = 0;
    m_timers.clear();
    m_play.reset();
    m_lastDataRequest.reset();
    m_lastEchoedCue.reset();
    m_stream.clear();
    m_intakeRate = protocol::MaxStreamKpps;
    m_recordCarry.clear();
    m_underrunArmed = false;
    m_underruns = 0;
    // Stream drawing starts from the power-on time.
    m_cursor.Set(m_clock->Now());
}

// The board restarts on its new firmware with a new personality. If it is on the bus, the old
// device leaves and the new one is plugged at the same port, as a deferred action run after the
// lock is released.
void SimulatedBoard::ComeBackAfterUpdate() {
    m_updateDone = true;
    PowerOn();
    auto old = m_device;
    NewPersonality();
    if (m_onBus) {
        kernel::UsbBus* bus = m_bus;
        const ULONG port = m_port;
        auto device = m_device;
        m_deferred.busActions.push_back([old, bus, port, device] {
            old->LeaveBus();
            bus->PlugAsync(port, device);
        });
    }
}

std::unique_ptr<FlashCard> SimulatedBoard::RemoveCard() {
    return Locked([this] {
        std::unique_ptr<FlashCard> card = std::move(m_card);
        if (card) {
            // Playback stops and the mode falls back to Idle only if a cue was playing. No status
            // is sent if there was no card.
            if (m_play) {
                m_play.reset();
                m_mode = BoardMode::Idle;
            }
            Status({protocol::StatusCardRemoved});
        }
        return card;
    });
}

void SimulatedBoard::InsertCard(std::unique_ptr<FlashCard> card) {
    Locked([&] {
        if (m_card) {
            m_play.reset();
            if (m_mode == BoardMode::PlayingCard)
                m_mode = BoardMode::Idle;
            Status({protocol::StatusCardRemoved});
        }
        // A null card gives a fresh, unformatted card of the settings' size.
        m_card =
            card ? std::move(card) : std::make_unique<FlashCard>(m_settings.cardSizeMb, m_settings.factoryBadBlocks);
        Status({protocol::StatusCardInserted});
    });
}

void SimulatedBoard::Suspend() {
    Locked([this] {
        StopOutput();
        if (m_mode == BoardMode::PlayingCard || m_mode == BoardMode::DirectFeed)
            m_mode = BoardMode::Idle;
        Status({protocol::StatusOutputDisabled});
    });
}

void SimulatedBoard::Beat() {
    Locked([this] { Status({protocol::StatusBeat}); });
}

void SimulatedBoard::RaiseError() {
    Locked([this] { Status({protocol::StatusError}); });
}

void SimulatedBoard::InjectFault(uint8_t opcode, FaultKind kind, unsigned count, std::chrono::milliseconds delay) {
    // Faults queue per opcode in the order they are injected.
    Locked([&] { m_faults[opcode].push_back({kind, count, delay}); });
}

void SimulatedBoard::ClearFaults() {
    Locked([this] {
        m_faults.clear();
        m_replacements.clear();
    });
}

void SimulatedBoard::InjectReply(uint8_t opcode, std::vector<uint8_t> bytes) {
    Locked([&] { m_replacements[opcode].push_back(std::move(bytes)); });
}

void SimulatedBoard::StallStream(bool stalled) {
    Locked([&] {
        m_streamStalled = stalled;
        // The cursor moves up to now if it fell behind, so drawing resumes from the present.
        if (!stalled)
            m_cursor.Set(std::max(BoardTime(m_cursor.ns), m_clock->Now()));
    });
}

void SimulatedBoard::AcceptOutData(bool accepting) {
    Locked([&] {
        m_acceptingOut = accepting;
        // Kicking makes a NAKed transfer be tried again.
        if (accepting && m_outWaiting)
            Kick(CommandEndpoint);
    });
}

// ---------------------------------------------------------------------------------------------------------
// Inspection

BoardMode SimulatedBoard::Mode() const {
    // Each look runs the board to the present first but notifies no waiter.
    return Locked([this] { return m_mode; });
}

FirmwareVersion SimulatedBoard::Firmware() const {
    return Locked([this] { return m_firmware; });
}

bool SimulatedBoard::FirmwareValid() const {
    return Locked([this] { return m_firmwareValid; });
}

uint8_t SimulatedBoard::CurrentPage() const {
    return Locked([this] { return m_page; });
}

std::array<uint8_t, LiveControlCount> SimulatedBoard::LiveControls() const {
    return Locked([this] { return m_live; });
}

std::array<uint8_t, BtStateSize> SimulatedBoard::BtState() const {
    return Locked([this] { return m_bt; });
}

std::array<uint8_t, 8> SimulatedBoard::LastStreamBtRecord() const {
    return Locked([this] { return m_streamBt; });
}

uint8_t SimulatedBoard::SoundTriggerMode() const {
    return Locked([this] { return m_soundTrigger; });
}

std::optional<int> SimulatedBoard::PlayingCue() const {
    return Locked([this] { return m_play ? std::optional<int>(m_play->cue) : std::nullopt; });
}

bool SimulatedBoard::Paused() const {
    return Locked([this] { return m_play && m_play->paused; });
}

bool SimulatedBoard::HasCard() const {
    return Locked([this] { return m_card != nullptr; });
}

uint32_t SimulatedBoard::UnderrunCount() const {
    return Locked([this] { return m_underruns; });
}

size_t SimulatedBoard::QueuedStreamPoints() const {
    return Locked([this] { return m_stream.size(); });
}

uint8_t SimulatedBoard::StreamRateKpps() const {
    return Locked([this] { return m_intakeRate; });
}

unsigned SimulatedBoard::MainFirmwarePagesWritten() const {
    return Locked([this] { return m_mainPages; });
}

unsigned SimulatedBoard::UiPagesWritten() const {
    return Locked([this] { return m_uiPages; });
}

unsigned SimulatedBoard::BtPagesWritten() const {
    return Locked([this] { return m_btPages; });
}

std::vector<TrafficRecord> SimulatedBoard::Traffic() const {
    return Locked([this] { return std::vector<TrafficRecord>(m_traffic.begin(), m_traffic.end()); });
}

std::vector<uint8_t> SimulatedBoard::BytesOn(uint8_t endpoint) const {
    return Locked([&] {
        std::vector<uint8_t> bytes;
        for (const auto& record : m_traffic) {
            if (record.endpoint == endpoint)
                bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
        }
        return bytes;
    });
}

void SimulatedBoard::ClearTraffic() {
    Locked([this] {
        m_traffic.clear();
        m_trafficBytes = 0;
    });
}

std::vector<OutputPoint> SimulatedBoard::Capture() const {
    return Locked([this] { return std::vector<OutputPoint>(m_capture.begin(), m_capture.end()); });
}

uint64_t SimulatedBoard::PointsDrawn() const {
    return Locked([this] { return m_pointsDrawn; });
}

void SimulatedBoard::ClearCapture() {
    Locked([this] { m_capture.clear(); });
}

CardPage SimulatedBoard::RawPage(uint32_t block, uint32_t page) const {
    return Locked([&] {
        // With no card, every page reads as erased.
        if (m_card)
            return m_card->ReadPage(block, page);
        CardPage erased;
        erased.fill(0xFF);
        return erased;
    });
}

SystemAreaView SimulatedBoard::SystemArea() const {
    // With no card, the view is empty.
    return Locked([this] { return m_card ? DecodeSystemArea(*m_card, m_settings.firstGoodBlock) : SystemAreaView{}; });
}

CueWalk SimulatedBoard::WalkCue(int cue) const {
    return Locked([&] {
        // An empty walk is returned when there is no card or the cue has no directory entry.
        if (!m_card)
            return CueWalk{};
        const DirectoryEntry entry = ReadDirectoryEntry(*m_card, m_settings.firstGoodBlock, cue);
        if (!entry.present)
            return CueWalk{};
        return WalkCueChain(*m_card, entry.firstFrameAddress);
    });
}

void SimulatedBoard::WithCard(const std::function<void(FlashCard&)>& f) {
    // f runs with the board's lock held and is skipped when there is no card; waiters are notified
    // afterwards.
    Locked([&] {
        if (m_card)
            f(*m_card);
    });
}

bool SimulatedBoard::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds realLimit) const {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    std::unique_lock lock(m_changeLock);
    for (;;) {
        // The count is read before the condition is tested, so a change between the test and the
        // wait is not missed. At the deadline the condition gets one last test.
        const uint64_t seen = m_changeCount;
        lock.unlock();
        if (condition())
            return true;
        lock.lock();
        ++m_changeWaiters;
        const bool changed = m_changed.wait_until(lock, deadline, [&] { return m_changeCount != seen; });
        --m_changeWaiters;
        if (!changed) {
            lock.unlock();
            return condition();
        }
    }
}

} // namespace board
