/*
 * Keeps two sequence lists, BT and BTX, and plays or edits one sequence of the active list at a
 * time. Step commands end in StepChanged, which repaints through OnStepChanged, sends the step
 * through OnSendStep and rebuilds the caption. Timer beats take a similar path in OnBeat but leave
 * the caption alone. The selected index is stored unclamped and clamped on each use by
 * CurrentSequence, so it survives a switch between the lists. Tempo comes from SetBpm or from
 * taps, and either one retimes a running timer.
 */
#include "show/BtSequencerRT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/SystemRT.h"
#include "platform/os/MessageService.h"

namespace show {

namespace {

std::u16string Ascii(const std::string& text) { return os::Utf8ToUtf16(text); }

// Zeroes all 64 slots, used or not, and leaves one step in use, so a BTX sequence also loses the
// 64s that FillDefaults puts into bytes 5 and 6.
void ClearSequence(TBtSequence& sequence) {
    for (auto& step : sequence.Steps)
        step.fill(0);
    sequence.StepCount = 1;
}

} // namespace

// For step {10,20,30,40,1,2,3,4,5} the SINGLE layout gives intensity 0 and colour 10,20,30, the
// DOUBLE layout intensity 10 and colour 20,30,40; both give effects 1..5.
TBtState SplitBtStep(const TBtSequence::TStep& step, bool singleLayout) {
    TBtState state;
    if (singleLayout) {
        state.Intensity = 0;
        state.Red = step[0];
        state.Green = step[1];
        state.Blue = step[2];
    } else {
        state.Intensity = step[0];
        state.Red = step[1];
        state.Green = step[2];
        state.Blue = step[3];
    }
    for (int i = 0; i < 5; ++i)
        state.FX[i] = step[4 + i];
    return state;
}

TBtSequencer::TBtSequencer() {
    FillDefaults(m_bt, false);
    FillDefaults(m_btx, true);
    UpdateCaption();
}

TBtSequencer::~TBtSequencer() { StopTimer(); }

void TBtSequencer::FillDefaults(TBtSequenceList& list, bool btx) {
    list.Clear();
    for (int i = 1; i <= DefaultSequences; ++i) {
        auto sequence = std::make_unique<TBtSequence>();
        sequence->Name = Ascii("Sequence " + std::to_string(i));
        sequence->StepCount = 1;
        if (btx) {
            for (auto& step : sequence->Steps) {
                step[5] = 64;
                step[6] = 64;
            }
        }
        list.Add(std::move(sequence));
    }
}

void TBtSequencer::LoadLists(const std::string& basePath) {
    struct File {
        TBtSequenceList& list;
        const char* extension;
        bool btx;
    };
    // Each list reads its own file whatever HasBtx says, and falls back to its own kind of
    // defaults.
    for (const File& file : {File{m_bt, TBtSequenceList::BtExtension, false},
                             File{m_btx, TBtSequenceList::BtxExtension, true}}) {
        const std::string name = basePath + file.extension;
        // With an error code, exists returns false instead of throwing, so an unreadable path also
        // ends in the defaults.
        std::error_code error;
        file.list.Clear();
        // A damaged file has been reported by the load; the defaults keep the sequencer usable.
        if (!std::filesystem::exists(name, error) || !file.list.LoadFromFile(name))
            FillDefaults(file.list, file.btx);
    }
    m_step = 0;
    UpdateCaption();
}

TBtSequence* TBtSequencer::CurrentSequence() {
    TBtSequenceList& list = ActiveList();
    if (list.Count() == 0)
        return nullptr;
    // The stored index is not changed: with m_sequence 10 and eight sequences this returns item 7,
    // and after SetHasBtx the same index picks from the other list.
    return list.GetItem(std::clamp(m_sequence, 0, list.Count() - 1));
}

void TBtSequencer::SelectSequence(int index) {
    m_sequence = std::max(index, 0);
    m_step = 0;
    StepChanged();
}

void TBtSequencer::StepChanged() {
    if (OnStepChanged)
        OnStepChanged();
    TBtSequence* sequence = CurrentSequence();
    // The m_step of -1 that Play sets until its first beat sends nothing.
    if (sequence && OnSendStep && m_step >= 0 && m_step < TBtSequence::MaxSteps)
        OnSendStep(sequence->Steps[m_step]);
    UpdateCaption();
}

void TBtSequencer::UpdateCaption() {
    const TBtSequence* sequence = CurrentSequence();
    const std::u16string name = sequence ? sequence->Name : std::u16string();
    switch (m_mode) {
    case TBtSeqMode::Play:
        m_caption = u"Playing: " + name;
        break;
    case TBtSeqMode::Edit:
        m_caption = u"Editing: " + name;
        break;
    case TBtSeqMode::Stop:
        m_caption = u"Sequence: " + name;
        break;
    }
}

void TBtSequencer::SetMode(TBtSeqMode mode) {
    m_mode = mode;
    if (mode == TBtSeqMode::Play) {
        // The first beat, which the timer gives at once, plays step 0.
        m_step = -1;
        StartTimer();
    } else {
        StopTimer();
    }
    // A timer that kept running takes m_bpm's interval here, replacing one that a tap set.
    if (m_timer)
        m_timer->SetInterval(BeatIntervalMs(m_bpm));
    UpdateCaption();
}

// 120 BPM gives 60 / 120 * 1000 = 500 ms and 7 BPM gives 8571.4, rounded to 8571; values are
// clamped first, so 0 gives 12000 ms and 300 gives 250 ms.
uint32_t TBtSequencer::BeatIntervalMs(int bpm) {
    bpm = std::clamp(bpm, MinBpm, MaxBpm);
    return static_cast<uint32_t>(std::lround(60.0 / bpm * 1000.0));
}

void TBtSequencer::SetBpm(int bpm) {
    m_bpm = std::clamp(bpm, MinBpm, MaxBpm);
    if (m_timer)
        m_timer->SetInterval(BeatIntervalMs(m_bpm));
}

void TBtSequencer::StartTimer() {
    if (m_timer)
        return;
    m_timer = std::make_unique<TTimerTr>(true, BeatIntervalMs(m_bpm), [this] { OnBeat(); });
}

void TBtSequencer::StopTimer() {
    if (!m_timer)
        return;
    // The pointer is cleared before the join, so a beat the join serves sees no timer.
    std::unique_ptr<TTimerTr> timer = std::move(m_timer);
    timer->Stop();
    timer.reset();
}

void TBtSequencer::OnBeat() {
    ++m_beats;
    TBtSequence* sequence = CurrentSequence();
    const int count = sequence ? sequence->StepCount : 0;
    // From -1 the first beat plays step 0, from the last step it wraps to 0, and with no sequence
    // it stays on 0.
    m_step = m_step + 1 >= count ? 0 : m_step + 1;
    if (OnStepChanged)
        OnStepChanged();
    if (sequence && OnSendStep)
        OnSendStep(sequence->Steps[m_step]);
    m_beatLight = !m_beatLight;
    if (OnBeatLight)
        OnBeatLight();
}

void TBtSequencer::Tap() { Tap(core::GetClockMs()); }

void TBtSequencer::Tap(uint32_t nowMs) {
    // Signed, so that a tap just after the clock wrapped still counts from the previous one.
    if (!m_hasLastTap || static_cast<int32_t>(nowMs - m_lastTap) >= TapRestartMs) {
        // The first tap, or one 5001 ms or more after the last, only starts a new count: the tempo
        // stays and the caption reads "Start".
        m_tapCount = 1;
        m_taps[0] = nowMs;
        m_lastTap = nowMs;
        m_hasLastTap = true;
        m_tapCaption = u"Start";
        return;
    }
    if (m_tapCount == MaxTaps) {
        std::move(m_taps.begin() + 1, m_taps.end(), m_taps.begin());
        --m_tapCount;
    }
    m_taps[m_tapCount++] = nowMs;
    m_lastTap = nowMs;
    // The mean interval over the stored taps: taps at 0, 500 and 1000 ms give 1000 / 2 = 500 ms, a
    // period of 0.5 s, "120.0 BPM" and m_bpm 120. The floor of 1 ms keeps same-millisecond taps
    // from dividing by zero.
    const int32_t span = static_cast<int32_t>(m_taps[m_tapCount - 1] - m_taps[0]);
    const int32_t periodMs = std::max<int32_t>(span / (m_tapCount - 1), 1);
    m_period = static_cast<float>(periodMs) / 1000.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%05.1f BPM", 60.0 / m_period);
    m_tapCaption = Ascii(text);
    m_bpm = std::clamp(static_cast<int>(std::lround(60.0 / m_period)), MinBpm, MaxBpm);
    // The timer takes the tapped period itself, while m_bpm only gets its clamped, rounded value.
    if (m_timer)
        m_timer->SetInterval(static_cast<uint32_t>(std::lround(m_period * 1000.0)));
}

void TBtSequencer::Resync() {
    m_lastTap = 0;
    m_hasLastTap = false;
    if (m_timer)
        m_timer->FireNow();
}

void TBtSequencer::PrevStep() {
    const TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    // From step 0, or from -1 after Play, this wraps to the last step; an empty sequence stays on
    // 0.
    m_step = m_step <= 0 ? std::max(sequence->StepCount - 1, 0) : m_step - 1;
    StepChanged();
}

void TBtSequencer::NextStep() {
    const TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    m_step = m_step + 1 >= sequence->StepCount ? 0 : m_step + 1;
    StepChanged();
}

void TBtSequencer::FirstStep() {
    m_step = 0;
    StepChanged();
}

void TBtSequencer::LastStep() {
    const TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    m_step = std::max(sequence->StepCount - 1, 0);
    StepChanged();
}

void TBtSequencer::AddStep() {
    TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    if (sequence->StepCount >= TBtSequence::MaxSteps) {
        core::WideMessageBox(nullptr, u"New Step can not be added", u"Limitation", os::MB_OK);
        return;
    }
    // Copies the current step; -1 is no slot, so that case appends nine zero bytes. The cursor
    // then moves onto the new last step.
    sequence->AddStep(m_step);
    m_step = sequence->StepCount - 1;
    StepChanged();
}

void TBtSequencer::InsertStep() {
    TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    if (sequence->StepCount >= TBtSequence::MaxSteps) {
        core::WideMessageBox(nullptr, u"New Step can not be inserted", u"Limitation", os::MB_OK);
        return;
    }
    // The count is compared after the call because TBtSequence::InsertStep does nothing on an
    // empty sequence or past the end, and only a real insert moves the cursor. Inserting at step 2
    // makes steps 2 and 3 equal, and the cursor goes to 3.
    const int before = sequence->StepCount;
    sequence->InsertStep(std::max(m_step, 0));
    if (sequence->StepCount > before)
        m_step = std::max(m_step, 0) + 1;
    StepChanged();
}

void TBtSequencer::DeleteStep() {
    TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    if (sequence->StepCount <= 1) {
        core::WideMessageBox(nullptr, u"Step can not be deleted. Sequence must have at least one step.",
                             u"Step can not be deleted", os::MB_OK | os::MB_ICONWARNING);
        return;
    }
    sequence->DeleteStep(m_step);
    // Deleting index 4 of five steps leaves four, and the clamp moves the cursor to 3.
    m_step = std::clamp(m_step, 0, sequence->StepCount - 1);
    StepChanged();
}

bool TBtSequencer::ClearCurrentSequence() {
    TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return false;
    if (core::WideMessageBox(nullptr, u"Are you sure to clear current Sequence?", u"Confirm Clear Current Sequence",
                             os::MB_OKCANCEL | os::MB_ICONQUESTION) != os::IDOK)
        return false;
    ClearSequence(*sequence);
    m_step = 0;
    StepChanged();
    return true;
}

bool TBtSequencer::ClearAllSequences() {
    if (core::WideMessageBox(nullptr, u"Are you sure to clear all Sequences?", u"Confirm clear all sequences",
                             os::MB_OKCANCEL | os::MB_ICONQUESTION) != os::IDOK)
        return false;
    // Only the active list is cleared; the other list keeps its sequences.
    TBtSequenceList& list = ActiveList();
    for (int i = 0; i < list.Count(); ++i)
        ClearSequence(*list.GetItem(i));
    m_step = 0;
    StepChanged();
    return true;
}

void TBtSequencer::RenameSequence(const std::u16string& name) {
    TBtSequence* sequence = CurrentSequence();
    if (!sequence)
        return;
    sequence->Name = name;
    if (OnRenamed)
        OnRenamed(std::clamp(m_sequence, 0, ActiveList().Count() - 1), name);
    // Sets the Editing caption whatever the mode; the next UpdateCaption restores the mode's own
    // text.
    m_caption = u"Editing: " + name;
}

int TBtSequencer::MarkerX(int width) const {
    auto* self = const_cast<TBtSequencer*>(this);
    const TBtSequence* sequence = self->CurrentSequence();
    const int count = sequence ? sequence->StepCount : 0;
    // One step (or none) has no span to divide: the marker stays at the start.
    if (count <= 1 || m_step <= 0)
        return 5;
    // Steps spread over width - 10 with 5 at each end: for width 110, step 3 of 5 gives 3 / 4 *
    // 100 = 75, plus 5 = 80, and the last step lands on width - 5.
    return static_cast<int>(std::lround(static_cast<double>(m_step) / (count - 1) * (width - 10))) + 5;
}

std::u16string TBtSequencer::StepText() const {
    auto* self = const_cast<TBtSequencer*>(this);
    const TBtSequence* sequence = self->CurrentSequence();
    const int count = sequence ? sequence->StepCount : 0;
    // Right after Play the step is -1 until the first beat; the panel shows the step that beat plays.
    return Ascii(std::to_string(std::max(m_step, 0) + 1) + " of " + std::to_string(count));
}

} // namespace show
