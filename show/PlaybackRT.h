#pragma once

// PC playback: a thread that steps through a cue's frames, applies the live controls and the cue's output
// preparation, turns each frame into a direct-feed buffer with the board's command records, hands it to
// the feed thread and waits until the board has taken it. At most one playback thread exists; the
// process-wide routines below start, change, step and stop it.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/os/Event.h"
#include "platform/os/Thread.h"
#include "show/DirectFeedRT.h"

namespace core {
class TBoxList;
class TCadr;
} // namespace core

namespace show {

class TQuoravelComm;
class TScannerConfig;

// The main window's live controls as the playback thread reads them. The main window writes them as its
// controls change; until it exists they hold the controls' start values.
struct TPlaybackLiveValues {
    std::atomic<int> Color{0};           // 0..255; below 32 the frame keeps its colours
    std::atomic<int> VisiblePoints{100}; // percent
    std::atomic<int> Fade{100};          // percent
    std::atomic<int> AnimationSpeed{100}; // percent of one frame a step
    std::atomic<int> ScanRate{100};      // percent of the cue's rate
};
TPlaybackLiveValues& PlaybackLiveValues();

// The live colour control's table: 0..31 black (no recolouring), a hue circle, 224..255 white.
int32_t PaletteColorToRgb(int index);

// The BT state that goes out with the next buffer (bytes 0..8 used).
using TBtStateRecord = std::array<uint8_t, 12>;
using TOutputRecord = std::array<uint8_t, DFRecordSize>;
// Record 10: the colour state. Record 11: the switches.
TOutputRecord UnpackOutputRecord(const TBtStateRecord& state);
TOutputRecord UnpackOutputRecordFlags(const TBtStateRecord& state);

// Command record opcodes that playback adds behind a frame's points.
inline constexpr uint8_t PlayRecordCueEcho = 9;
inline constexpr uint8_t PlayRecordLiveControls = 5;
inline constexpr uint8_t PlayRecordSoundTrigger = 20;
inline constexpr uint8_t PlayRecordBtColor = 10;
inline constexpr uint8_t PlayRecordBtSwitches = 11;

// Position, speed and repeats of a playing animation: which frame a step takes and when it moves on.
// A frame with repeat count r is taken r times (at least once) before the next one.
class TPlaybackCursor {
public:
    // The frame index the next step takes (round(position)), wrapping to 0 past the end.
    int Take(int frameCount);
    // After a step, unless paused: true when this step ends a pass through the animation. repeatOf gives
    // a frame's repeat count.
    bool Advance(int frameCount, const std::function<int(int)>& repeatOf);
    // x < 0 gives 0; a frame index at or past the count wraps (modulo the count).
    void SetPosition(double x, int frameCount);
    void Restart(int firstRepeat);
    void NextFrame(int frameCount);
    void PrevFrame();
    int FrameIndex() const;
    double Position() const { return m_position; }
    double Speed = 1.0;

private:
    double m_position = 0.0;
    int32_t m_repeat = 0;
};

class TZudoraPlayback final : public os::TThread {
public:
    using TNotify = std::function<void(TZudoraPlayback& sender)>;
    // Slices of the wait for the board to take a buffer, and how many go by before playback goes on.
    static constexpr uint32_t WaitSliceMs = 100;
    static constexpr int WaitSlices = 10;

    TZudoraPlayback(TQuoravelComm& board, const TScannerConfig& scanner);
    // Stops and joins the thread.
    ~TZudoraPlayback() override;

    TNotify OnStartPlayback;
    TNotify OnAnimationEnd;
    TNotify OnExitPlayback;

    void SetAnimation(core::TBoxList* animation, bool paused);
    void SetCueNumber(int cueNumber);
    void SetPosition(double x);
    void Stop();
    void TogglePause();
    void NextFrame();
    void PrevFrame();
    int FrameIndex() const;
    bool Paused() const { return m_paused; }
    // The board went away while playing.
    bool DeviceGone() const { return m_gone; }

    // One step's buffer: takes the cursor's frame, expands it into frame, applies the live controls and
    // the cue's output preparation, converts it and adds the command records. False when there is no
    // animation any more. The thread calls it each step; call it from outside only on a playback that was
    // never started (to check or measure a step), since the thread owns the buffer while it runs.
    bool BuildStep(core::TCadr& frame, int& frameIndex);
    const TDFBuffer& OutputBuffer() const { return m_output; }

protected:
    void Execute() override;

private:
    enum class WaitOutcome { GoOn, Terminate };

    void AddRecords(int frameIndex, int cueNumber);
    WaitOutcome WaitConsumed(TUsbDirectFeedThread& feed);
    // True when the board's device-gone event is set or comes within a wait slice.
    bool BoardWentAway() const;
    void DoOnStartPlayback();
    void DoOnAnimationEnd();
    void DoOnExitPlayback();
    void RunHandler(TNotify& handler, const char* name);

    TQuoravelComm& m_board;
    const TScannerConfig& m_scanner;
    os::TEvent m_stop{os::TEvent::Reset::Manual};
    TDFBuffer m_output;
    // Guards the animation, the cue number and the cursor against the main thread's calls.
    mutable std::mutex m_lock;
    core::TBoxList* m_animation = nullptr;
    int m_cueNumber = -1;
    TPlaybackCursor m_cursor;
    std::atomic<bool> m_paused{false};
    uint8_t m_lastSoundTrigger = 0;
    std::atomic<bool> m_gone{false};
};

// --- The process-wide playback.
// Starts or changes playback of animation (nullptr: stops it). Nothing with an animation and no online
// board. A running thread keeps its handlers and takes the new animation and cue number (-1: not a cue
// of the grid).
void StartPlayback(TQuoravelComm* board, const TScannerConfig& scanner, core::TBoxList* animation, bool paused,
                   int cueNumber, TZudoraPlayback::TNotify onStart, TZudoraPlayback::TNotify onAnimationEnd,
                   TZudoraPlayback::TNotify onExit);
void StopPlayback();
void TogglePlaybackPause();
void PlaybackNextFrame();
void PlaybackPrevFrame();
int GetPlaybackFrameIndex();
bool IsPlaybackRunning();
// The event set at each frame advance (the caller keeps it alive until it clears it).
void SetPlaybackFrameEvent(os::TEvent* event);
void ClearPlaybackFrameEvent();
void PlaybackQueueBtColor(const TBtStateRecord& record);
void PlaybackQueueBtSwitches(const TBtStateRecord& record);
// The sound-trigger mode the main window sets (0: off).
void SetPlaybackSoundTrigger(uint8_t mode);
uint8_t PlaybackSoundTrigger();

} // namespace show
