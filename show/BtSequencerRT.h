#pragma once

// The beam-table sequencer of the main window without its controls: the BT and BTX sequence lists, the
// sequence and step being played or edited, the step commands, the beat timer with its tempo, tap tempo
// and resync. The window gives it the hooks that repaint its boxes, send a step and ask the user.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "show/BtSequenceRT.h"
#include "show/QuoravelRT.h"
#include "show/TimerTrRT.h"

namespace show {

enum class TBtSeqMode { Stop, Play, Edit };

// How a step's nine bytes are sent: the SINGLE layout sends intensity 0 and the colour from bytes 0..2
// (byte 3 unused), the DOUBLE layout the intensity from byte 0 and the colour from bytes 1..3. Both send
// the effects from bytes 4..8.
TBtState SplitBtStep(const TBtSequence::TStep& step, bool singleLayout);

class TBtSequencer {
public:
    static constexpr int MinBpm = 5;
    static constexpr int MaxBpm = 240;
    static constexpr int DefaultBpm = 120;
    static constexpr int DefaultSequences = 8;
    static constexpr int MaxTaps = 10;
    // A tap this long after the previous one starts a new count.
    static constexpr int32_t TapRestartMs = 5001;

    TBtSequencer();
    ~TBtSequencer();
    TBtSequencer(const TBtSequencer&) = delete;
    TBtSequencer& operator=(const TBtSequencer&) = delete;

    // Reads basePath + ".bts" into the BT list and basePath + ".bte" into the BTX list. A list whose file
    // is absent, or cannot be read (the user is told), gets the default sequences. Nothing is written.
    void LoadLists(const std::string& basePath);
    static void FillDefaults(TBtSequenceList& list, bool btx);

    TBtSequenceList& BtList() { return m_bt; }
    TBtSequenceList& BtxList() { return m_btx; }
    // The BTX list when the board has the BTX module, else the BT list.
    void SetHasBtx(bool btx) { m_hasBtx = btx; }
    bool HasBtx() const { return m_hasBtx; }
    TBtSequenceList& ActiveList() { return m_hasBtx ? m_btx : m_bt; }

    // The selected sequence of the list box, clamped to the active list; nullptr when it is empty.
    TBtSequence* CurrentSequence();
    int SequenceIndex() const { return m_sequence; }
    // Selecting a sequence puts the sequencer on its step 0 and sends that step.
    void SelectSequence(int index);
    int Step() const { return m_step; }

    TBtSeqMode Mode() const { return m_mode; }
    // The Play, Stop and Edit buttons: starts or stops the beat timer, sets the step and the caption.
    void SetMode(TBtSeqMode mode);
    // "Playing: %s", "Sequence: %s" or "Editing: %s" with the current sequence's name.
    std::u16string Caption() const { return m_caption; }
    void UpdateCaption();

    // ---- Tempo.
    int Bpm() const { return m_bpm; }
    // Clamped to MinBpm..MaxBpm; a running timer takes the new interval.
    void SetBpm(int bpm);
    static uint32_t BeatIntervalMs(int bpm);
    TTimerTr* Timer() const { return m_timer.get(); }
    void StartTimer();
    // Stops the timer and waits for its thread (serving its calls to the main thread meanwhile).
    void StopTimer();
    // One beat of the timer (main thread): the next step, sent; the beat light toggles.
    void OnBeat();
    bool BeatLight() const { return m_beatLight; }
    int Beats() const { return m_beats; }

    // A tap (space bar or mouse) at the clock's millisecond count.
    void Tap(uint32_t nowMs);
    void Tap();
    // "Start" after a restart, else the tempo as "000.0 BPM"; empty before the first tap.
    std::u16string TapCaption() const { return m_tapCaption; }
    // Clears the last tap and has the running timer fire now, re-basing its schedule on this moment.
    void Resync();

    // ---- Step commands, on the current sequence. Each refreshes, sends the step and the caption.
    void PrevStep();
    void NextStep();
    void FirstStep();
    void LastStep();
    void AddStep();
    void InsertStep();
    void DeleteStep();
    // Asks first; true when the user agreed and the sequence(s) were cleared.
    bool ClearCurrentSequence();
    bool ClearAllSequences();
    // Stores the new name (the list box shows it) and shows the name in the Edit caption.
    void RenameSequence(const std::u16string& name);

    // The x of the step marker in a step panel of the given width.
    int MarkerX(int width) const;
    // "%s of %s": the step, 1-based, and the step count.
    std::u16string StepText() const;

    // Hooks of the window: a step to send (the window picks board or PC playback by its mode and splits
    // it by its panel layout), the step panel and beat light to repaint, the list box item to rename.
    std::function<void(const TBtSequence::TStep&)> OnSendStep;
    std::function<void()> OnStepChanged;
    std::function<void()> OnBeatLight;
    std::function<void(int index, const std::u16string& name)> OnRenamed;

private:
    void StepChanged();

    TBtSequenceList m_bt;
    TBtSequenceList m_btx;
    bool m_hasBtx = false;
    int m_sequence = 0;
    int m_step = 0;
    TBtSeqMode m_mode = TBtSeqMode::Stop;
    std::u16string m_caption;
    int m_bpm = DefaultBpm;
    std::unique_ptr<TTimerTr> m_timer;
    bool m_beatLight = false;
    int m_beats = 0;
    std::array<uint32_t, MaxTaps> m_taps{};
    int m_tapCount = 0;
    uint32_t m_lastTap = 0;
    bool m_hasLastTap = false;
    float m_period = 0.5f;
    std::u16string m_tapCaption;
};

} // namespace show
