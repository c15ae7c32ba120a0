/*
 * Runs a worker thread that plays an animation on the board's direct feed. For each step it builds
 * the frame at the cursor, applies the live values and the cue's output preparation, and fills the
 * output buffer. It adds records for the cue echo, live controls, sound trigger and BT state,
 * queues the buffer, advances the cursor, and waits until the board takes the buffer.
 * TPlaybackCursor holds the fractional position, the speed and a repeat counter, all guarded by
 * the thread's lock. A single process-wide TProcessPlayback holds the current thread, the frame
 * event, the pending BT record and the sound trigger. The free routines start, reuse, stop and
 * query that thread under its lock.
 */
#include "show/PlaybackRT.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/Numeric.h"
#include "platform/os/Clock.h"
#include "platform/win32/Win32.h"
#include "show/OutputPrepRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"

namespace show {

namespace {

constexpr int32_t LogThreadStart = 0x7002;
constexpr int32_t LogThreadStop = 0x7003;
constexpr int NoCue = -1;
// A live colour below this index leaves the frame's own colours.
constexpr int FirstLiveColor = 32;
// A live colour index at or above this is pure white.
constexpr int WhiteFrom = 224;
// Palette indices per hue run between 32 and 223.
constexpr int HueRun = 32;
constexpr int FullPercent = 100;
// How often the wait looks at the events it has no handle for.
constexpr auto PollStep = std::chrono::milliseconds(1);
// Frame indices that carry the cue echo record, and its fixed bytes.
constexpr int LastEchoFrame = 1;
constexpr uint8_t EchoKind = 4;
constexpr uint8_t EchoMarker = 0xFF;
constexpr uint8_t EchoStatus = 0xC8;
constexpr uint8_t BtKindNone = 0;
constexpr uint8_t BtKindColor = 1;
constexpr uint8_t BtKindSwitches = 2;

// BtKind records which of the two BT records Bt holds; BtKindNone means none is pending. Both
// fields are read and written only under BtLock.
struct TProcessPlayback {
    std::mutex Lock;
    std::unique_ptr<TZudoraPlayback> Thread;
    std::atomic<os::TEvent*> FrameEvent{nullptr};
    std::mutex BtLock;
    TBtStateRecord Bt{};
    uint8_t BtKind = BtKindNone;
    std::atomic<uint8_t> SoundTrigger{0};
};

TProcessPlayback& Playback() {
    static TProcessPlayback playback;
    return playback;
}

// Collects bit 7 of bytes 4, 5, 7 and 8 into bits 0..3. Example: byte 4 = 0x80 and byte 8 = 0x81
// give 0b1001 = 9.
uint8_t Flags4(const TBtStateRecord& s) {
    return static_cast<uint8_t>((s[4] >> 7) | (s[5] >> 7) << 1 | (s[7] >> 7) << 2 | (s[8] >> 7) << 3);
}

} // namespace

TPlaybackLiveValues& PlaybackLiveValues() {
    static TPlaybackLiveValues values;
    return values;
}

// Example: index 40 gives run 0 and step 8, so rising = 72. Red is 255 and green is 72, giving
// 0x0048FF.
int32_t PaletteColorToRgb(int index) {
    if (index < FirstLiveColor)
        return 0;
    if (index >= WhiteFrom)
        return 0x00FFFFFF;
    const int run = (index - FirstLiveColor) / HueRun;
    const int j = (index - FirstLiveColor) % HueRun;
    // At step 31, 8 × 32 = 256 is capped to 255. Falling runs from 248 at step 0 down to 0 at step
    // 31.
    const int rising = std::min(8 * (j + 1), 255);
    const int falling = 248 - 8 * j;
    int red = 0, green = 0, blue = 0;
    switch (run) {
    case 0: red = 255; green = rising; break;
    case 1: green = 255; red = falling; break;
    case 2: green = 255; blue = rising; break;
    case 3: blue = 255; green = falling; break;
    case 4: blue = 255; red = rising; break;
    // Run 5 covers indices 192..223, the last run below WhiteFrom: red stays full while blue
    // falls.
    default: red = 255; blue = falling; break;
    }
    // Red goes in the low byte and blue in bits 16..23.
    return red | green << 8 | blue << 16;
}

TOutputRecord UnpackOutputRecord(const TBtStateRecord& s) {
    // Bytes 0..2 pass through whole. Bytes 4..6 lose their top bit, which Flags4 has already
    // collected.
    return {PlayRecordBtColor, Flags4(s), s[0], s[1], s[2], static_cast<uint8_t>(s[4] & 0x7F),
            static_cast<uint8_t>(s[5] & 0x7F), static_cast<uint8_t>(s[6] & 0x7F)};
}

TOutputRecord UnpackOutputRecordFlags(const TBtStateRecord& s) {
    uint8_t flags = Flags4(s);
    // Each nonzero byte among 0..3 sets bit 4 + i. Example: bytes 0 and 2 nonzero add 0x10 | 0x40
    // = 0x50.
    for (int i = 0; i < 4; ++i)
        if (s[static_cast<size_t>(i)] != 0)
            flags = static_cast<uint8_t>(flags | 0x10 << i);
    return {PlayRecordBtSwitches, flags, 0, 0, 0, static_cast<uint8_t>(s[4] & 0x7F),
            static_cast<uint8_t>(s[5] & 0x7F), static_cast<uint8_t>(s[6] & 0x7F)};
}

// --- Cursor.

int TPlaybackCursor::FrameIndex() const {
    // Rounds half to even, so position 2.5 is frame 2 and position 3.5 is frame 4.
    return static_cast<int>(core::RoundHalfEven(m_position));
}

int TPlaybackCursor::Take(int frameCount) {
    // A position past the end, for example after a shorter animation was set, restarts at frame 0.
    if (FrameIndex() >= frameCount)
        m_position = 0.0;
    // Counts each built step against the frame's repeat count. A count of 0 or 1 both send the
    // frame once.
    --m_repeat;
    return FrameIndex();
}

bool TPlaybackCursor::Advance(int frameCount, const std::function<int(int)>& repeatOf) {
    // A frame with repeat count r goes out r times: the counter taken down once a step.
    if (m_repeat > 0)
        return false;
    // The end test uses the position before it wraps. Example: 10 frames, position 9 and speed 1
    // give index 10, so this returns true, and SetPosition moves to 0.
    const bool passEnds = core::RoundHalfEven(m_position + Speed) >= frameCount;
    SetPosition(m_position + Speed, frameCount);
    m_repeat = frameCount > 0 ? repeatOf(FrameIndex()) : 0;
    return passEnds;
}

void TPlaybackCursor::SetPosition(double x, int frameCount) {
    // Negative positions and NaN both fail this test and go to 0.
    if (!(x >= 0.0)) {
        m_position = 0.0;
        return;
    }
    const double index = core::RoundHalfEven(x);
    // Wraps the rounded index, so the fraction is lost. Example: 12.4 with 10 frames becomes 2.0.
    // With no frames the position is 0.
    if (index >= frameCount)
        m_position = frameCount > 0 ? std::fmod(index, static_cast<double>(frameCount)) : 0.0;
    else
        m_position = x;
}

void TPlaybackCursor::Restart(int firstRepeat) {
    m_position = 0.0;
    Speed = 1.0;
    m_repeat = firstRepeat;
}

void TPlaybackCursor::NextFrame(int frameCount) {
    const int index = FrameIndex();
    // Stops on the last frame instead of wrapping, and drops any fraction.
    m_position = index + 1 < frameCount ? index + 1 : index;
}

void TPlaybackCursor::PrevFrame() {
    // Example: 3.4 goes to frame 2, while 0.7 goes to 0.
    m_position = m_position >= 1.0 ? FrameIndex() - 1 : 0.0;
}

// --- Thread.

TZudoraPlayback::TZudoraPlayback(TQuoravelComm& board, const TScannerConfig& scanner)
    : m_board(board), m_scanner(scanner) {}

TZudoraPlayback::~TZudoraPlayback() {
    // Signals the thread and waits for it, so it no longer touches members by the time they go
    // away.
    Stop();
    WaitFor();
}

void TZudoraPlayback::SetAnimation(core::TBoxList* animation, bool paused) {
    std::lock_guard guard(m_lock);
    m_animation = animation;
    m_paused = paused;
}

void TZudoraPlayback::SetCueNumber(int cueNumber) {
    std::lock_guard guard(m_lock);
    m_cueNumber = cueNumber;
}

void TZudoraPlayback::SetPosition(double x) {
    std::lock_guard guard(m_lock);
    m_cursor.SetPosition(x, m_animation != nullptr ? m_animation->Count() : 0);
}

void TZudoraPlayback::Stop() {
    // Sets the termination flag and the stop event, both of which WaitConsumed looks at while
    // waiting.
    Terminate();
    m_stop.SetEvent();
}

void TZudoraPlayback::TogglePause() {
    m_paused = !m_paused;
}

void TZudoraPlayback::NextFrame() {
    std::lock_guard guard(m_lock);
    m_cursor.NextFrame(m_animation != nullptr ? m_animation->Count() : 0);
}

void TZudoraPlayback::PrevFrame() {
    std::lock_guard guard(m_lock);
    m_cursor.PrevFrame();
}

int TZudoraPlayback::FrameIndex() const {
    std::lock_guard guard(m_lock);
    return m_cursor.FrameIndex();
}

void TZudoraPlayback::RunHandler(TNotify& handler, const char* name) {
    // Runs on the main thread while the worker blocks until it is done. A handler that throws is
    // cleared, so it is not called again, and the failure is logged.
    os::invokeOnMainBlocking([&] {
        if (!handler)
            return;
        try {
            handler(*this);
        } catch (...) {
            handler = nullptr;
            core::WriteLog(std::string("EXCEPTION in TZudoraPlayback.") + name + ", callback failed",
                           core::LogException);
        }
    });
}

void TZudoraPlayback::DoOnStartPlayback() { RunHandler(OnStartPlayback, "DoOnStartPlayback"); }
void TZudoraPlayback::DoOnAnimationEnd() { RunHandler(OnAnimationEnd, "DoOnAnimationEnd"); }
void TZudoraPlayback::DoOnExitPlayback() { RunHandler(OnExitPlayback, "DoOnExitPlayback"); }

bool TZudoraPlayback::BuildStep(core::TCadr& frame, int& frameIndex) {
    // The frame and records are copied under the lock, and the rest of the work runs outside it.
    TCueOutputRecords records;
    int cueNumber;
    {
        std::lock_guard guard(m_lock);
        // False for no animation or an empty one; Execute then ends the loop.
        if (m_animation == nullptr || m_animation->Count() == 0)
            return false;
        frameIndex = m_cursor.Take(m_animation->Count());
        m_animation->GetFrame(frameIndex)->ExtractCadr(&frame);
        records = CueOutputRecords(*m_animation);
        cueNumber = m_cueNumber;
    }

    const TPlaybackLiveValues& live = PlaybackLiveValues();
    const int color = live.Color;
    const int visible = live.VisiblePoints;
    const int fade = live.Fade;
    // A live palette colour recolours every point with the same RGB.
    if (color >= FirstLiveColor && frame.Count() > 0)
        frame.SetColorRange(1, frame.Count(), 1.0f, PaletteColorToRgb(color));
    // The visible percentage is clamped to 0..100 before the frame's ends are blanked.
    if (visible != FullPercent)
        frame.BlankEnds(std::clamp(visible, 0, FullPercent) / 100.0f, 0.0f);
    if (fade < FullPercent)
        frame.ScaleBrightness(static_cast<float>(fade) / 100.0f);
    {
        std::lock_guard guard(m_lock);
        // Takes effect at the next Advance. An animation speed of 50 moves half a frame per step.
        m_cursor.Speed = live.AnimationSpeed / 100.0;
    }
    // Example: a live scan rate of 200 doubles the cue's rate before the 6..30 clamp.
    const double rateFactor = live.ScanRate / 100.0;

    const TOutputSetup setup{m_scanner, &m_board};
    PrepareFrameForOutput(frame, records, records.Zone, PrepGeoCorrection | PrepColors, setup);
    const int rate = GetCueSampleRate(records, rateFactor, setup);
    // Example: a fade of 100 gives full intensity, 255.
    const int intensity = std::clamp(core::SaturatingRound<int>(fade / 100.0 * 255.0), 0, 255);
    const int shift = GetCueBlankingShift(records, rateFactor, setup);
    // The buffer is reused, so it is cleared before each frame is loaded.
    m_output.Clear();
    m_output.LoadCadr(frame, shift, intensity, rate);
    AddRecords(frameIndex, cueNumber);
    return true;
}

void TZudoraPlayback::AddRecords(int frameIndex, int cueNumber) {
    // Frames 0 and 1 carry the cue number low byte first. Example: cue 300 gives 0x2C and 0x01.
    if (frameIndex <= LastEchoFrame && cueNumber != NoCue) {
        const TOutputRecord echo = {PlayRecordCueEcho, EchoKind, 0, 0, EchoMarker, static_cast<uint8_t>(cueNumber & 0xFF),
                                    static_cast<uint8_t>((cueNumber >> 8) & 0xFF), EchoStatus};
        m_output.AddRecord(echo);
    }
    // The board's live-control values go along when one of them changed since they last went out. The
    // flags are cleared before the values are read: a control the main window moves meanwhile either
    // makes it into this record or sets the flags again for the next buffer, never neither.
    if (m_board.AnyLiveChanged()) {
        m_board.ClearLiveChanged();
        const auto value = [this](LiveControlIndex control) { return static_cast<uint8_t>(m_board.LiveValue(control)); };
        const TOutputRecord record = {PlayRecordLiveControls, value(lcZoom),      0,
                                      value(lcYPosition),     value(lcXPosition), value(lcZRotation),
                                      value(lcYScale),        value(lcXScale)};
        m_output.AddRecord(record);
    }
    const uint8_t trigger = PlaybackSoundTrigger();
    if (trigger != 0) {
        // The second byte is 1 while the trigger matches the previous step's value, and 0 on the
        // first step after a change.
        const TOutputRecord record = {PlayRecordSoundTrigger, static_cast<uint8_t>(trigger == m_lastSoundTrigger ? 1 : 0)};
        m_output.AddRecord(record);
    }
    // Updated even when the trigger is 0, so a trigger that is set again counts as a change.
    m_lastSoundTrigger = trigger;

    TProcessPlayback& playback = Playback();
    // A pending BT record goes out once and is then dropped. A newer record queued before this
    // step replaces an older one.
    std::lock_guard guard(playback.BtLock);
    if (playback.BtKind == BtKindColor)
        m_output.AddRecord(UnpackOutputRecord(playback.Bt));
    else if (playback.BtKind == BtKindSwitches)
        m_output.AddRecord(UnpackOutputRecordFlags(playback.Bt));
    playback.BtKind = BtKindNone;
}

bool TZudoraPlayback::BoardWentAway() const {
    // The feed ends by itself on device loss too; the loss may be reported a moment later.
    const win32::HANDLE gone = m_board.Event(evDeviceGone);
    // Waits up to one scaled slice for the device-gone event, allowing for a late report.
    return gone != nullptr && win32::WaitForSingleObject(gone, os::ScaledWait(WaitSliceMs)) == win32::WAIT_OBJECT_0;
}

TZudoraPlayback::WaitOutcome TZudoraPlayback::WaitConsumed(TUsbDirectFeedThread& feed) {
    using Clock = std::chrono::steady_clock;
    const auto slice = std::chrono::milliseconds(os::ScaledWait(WaitSliceMs));
    const win32::HANDLE gone = m_board.Event(evDeviceGone);
    // Each slice polls every millisecond for the consumed event, device loss, the feed's end, and
    // a stop or termination.
    for (int i = 0; i < WaitSlices; ++i) {
        const auto sliceEnd = Clock::now() + slice;
        do {
            if (feed.ConsumedEvent().WaitFor(static_cast<uint32_t>(PollStep.count())) == os::WaitResult::Signaled) {
                // Reset before NewFrame is checked, so the next refill signals again.
                feed.ConsumedEvent().ResetEvent();
                // A refill of the buffer before ours also sets the event: ours counts once it was taken.
                if (!feed.NewFrame())
                    return WaitOutcome::GoOn;
            }
            if (gone != nullptr && win32::WaitForSingleObject(gone, 0) == win32::WAIT_OBJECT_0) {
                m_gone = true;
                return WaitOutcome::Terminate;
            }
            if (feed.Ended()) {
                // The feed ended: m_gone records whether the board went with it, which decides at
                // the end whether the feed is stopped.
                m_gone = BoardWentAway();
                return WaitOutcome::Terminate;
            }
            if (m_stop.IsSet() || Terminated())
                return WaitOutcome::Terminate;
        } while (Clock::now() < sliceEnd);
    }
    // The board has not taken a buffer for ten slices: go on regardless.
    return WaitOutcome::GoOn;
}

void TZudoraPlayback::Execute() {
    {
        std::lock_guard guard(m_lock);
        // With nothing to play, the thread returns before logging or calling any handler.
        if (m_animation == nullptr || m_animation->Count() == 0)
            return;
    }
    core::WriteLog("PLAYBACK Thread Start", LogThreadStart);
    DoOnStartPlayback();
    auto frame = std::make_unique<core::TCadr>();
    if (!m_board.IsDirectFeedActive())
        m_board.StartDirectFeed();
    TUsbDirectFeedThread* feed = m_board.DirectFeedThread();
    // The board may go between the start of the feed and this look at it.
    if (feed == nullptr)
        m_gone = BoardWentAway();
    {
        std::lock_guard guard(m_lock);
        // Speed goes back to 1, and the repeat count comes from frame 0.
        m_cursor.Restart(m_animation != nullptr && m_animation->Count() > 0
                             ? m_animation->GetFrame(0)->Header().RepeatCount()
                             : 0);
    }

    while (!Terminated() && feed != nullptr) {
        int frameIndex = 0;
        if (!BuildStep(*frame, frameIndex))
            break;
        // The buffer is queued before the cursor moves. While paused, the same frame is rebuilt
        // each step.
        feed->QueueBuffer(m_output);

        if (!m_paused) {
            bool passEnds;
            {
                std::lock_guard guard(m_lock);
                core::TBoxList* animation = m_animation;
                const int count = animation != nullptr ? animation->Count() : 0;
                passEnds = m_cursor.Advance(count, [animation](int i) {
                    return static_cast<int>(animation->GetFrame(i)->Header().RepeatCount());
                });
            }
            // The end handler runs on the main thread while playback waits for it.
            if (passEnds)
                DoOnAnimationEnd();
            // Other code is signalled only for steps that advanced, not while paused.
            if (os::TEvent* event = Playback().FrameEvent.load())
                event->SetEvent();
        }
        if (WaitConsumed(*feed) == WaitOutcome::Terminate)
            break;
    }

    frame.reset();
    // When the board is gone there is no feed left to stop.
    if (!m_gone)
        m_board.StopDirectFeed();
    DoOnExitPlayback();
    core::WriteLog("PLAYBACK Thread Stop", LogThreadStop);
}

// --- Process-wide routines.

void StartPlayback(TQuoravelComm* board, const TScannerConfig& scanner, core::TBoxList* animation, bool paused,
                   int cueNumber, TZudoraPlayback::TNotify onStart, TZudoraPlayback::TNotify onAnimationEnd,
                   TZudoraPlayback::TNotify onExit) {
    // A null animation stops playback. An offline board leaves any running thread as it is.
    if (animation == nullptr) {
        StopPlayback();
        return;
    }
    if (board == nullptr || board->Offline())
        return;
    TProcessPlayback& playback = Playback();
    std::unique_ptr<TZudoraPlayback> ended;
    {
        std::lock_guard guard(playback.Lock);
        // A thread that ended by itself (the board went away, the feed stopped) is replaced.
        if (playback.Thread && playback.Thread->Finished())
            ended = std::move(playback.Thread);
        // A running thread only takes the new animation and cue number; the handlers passed here
        // are not used.
        if (playback.Thread) {
            playback.Thread->SetAnimation(animation, paused);
            playback.Thread->SetCueNumber(cueNumber);
            return;
        }
    }
    // Destroying the ended thread stops it and waits for it, so this is done outside
    // playback.Lock.
    ended.reset();
    auto thread = std::make_unique<TZudoraPlayback>(*board, scanner);
    thread->SetCueNumber(cueNumber);
    thread->SetAnimation(animation, paused);
    thread->OnStartPlayback = std::move(onStart);
    thread->OnAnimationEnd = std::move(onAnimationEnd);
    thread->OnExitPlayback = std::move(onExit);
    TZudoraPlayback* started = thread.get();
    {
        std::lock_guard guard(playback.Lock);
        // Stored before Start, so the routines below find the thread from its first step on.
        playback.Thread = std::move(thread);
    }
    started->Start();
}

void StopPlayback() {
    TProcessPlayback& playback = Playback();
    // Clears the trigger so the next playback starts without a sound record.
    playback.SoundTrigger = 0;
    std::unique_ptr<TZudoraPlayback> thread;
    {
        std::lock_guard guard(playback.Lock);
        thread = std::move(playback.Thread);
    }
    // Stops and waits outside the lock. Calls that come in meanwhile find no thread and do
    // nothing.
    if (thread) {
        thread->Stop();
        thread->WaitFor();
    }
}

namespace {
template <typename Action> void OnThread(Action action) {
    // The action runs under playback.Lock and is skipped when there is no thread.
    TProcessPlayback& playback = Playback();
    std::lock_guard guard(playback.Lock);
    if (playback.Thread)
        action(*playback.Thread);
}
} // namespace

void TogglePlaybackPause() { OnThread([](TZudoraPlayback& t) { t.TogglePause(); }); }
void PlaybackNextFrame() { OnThread([](TZudoraPlayback& t) { t.NextFrame(); }); }
void PlaybackPrevFrame() { OnThread([](TZudoraPlayback& t) { t.PrevFrame(); }); }

// 0 when no thread exists.
int GetPlaybackFrameIndex() {
    int index = 0;
    OnThread([&](TZudoraPlayback& t) { index = t.FrameIndex(); });
    return index;
}

bool IsPlaybackRunning() {
    bool running = false;
    // False both when there is no thread and when it has ended by itself.
    OnThread([&](TZudoraPlayback& t) { running = !t.Finished(); });
    return running;
}

// The event is stored as given. A null event or ClearPlaybackFrameEvent stops the signalling.
void SetPlaybackFrameEvent(os::TEvent* event) { Playback().FrameEvent = event; }
void ClearPlaybackFrameEvent() { Playback().FrameEvent = nullptr; }

// Overwrites any pending BT record. The next built step sends it as a colour record.
void PlaybackQueueBtColor(const TBtStateRecord& record) {
    TProcessPlayback& playback = Playback();
    std::lock_guard guard(playback.BtLock);
    playback.Bt = record;
    playback.BtKind = BtKindColor;
}

void PlaybackQueueBtSwitches(const TBtStateRecord& record) {
    TProcessPlayback& playback = Playback();
    std::lock_guard guard(playback.BtLock);
    playback.Bt = record;
    playback.BtKind = BtKindSwitches;
}

// A mode of 0 sends no sound-trigger record.
void SetPlaybackSoundTrigger(uint8_t mode) { Playback().SoundTrigger = mode; }
uint8_t PlaybackSoundTrigger() { return Playback().SoundTrigger; }

} // namespace show
