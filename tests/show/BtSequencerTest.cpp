#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/SystemRT.h"
#include "platform/os/MessageService.h"
#include "show/BtSequencerRT.h"
#include "show/TimerTrRT.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnv.h"

namespace {

using show::TBtSeqMode;
using show::TBtSequence;
using show::TBtSequenceList;
using show::TBtSequencer;
using show::TTimerTr;

// The program clock reads the fake tick count, so a test moves the beat along by advancing it.
class BeatClock : public ::testing::Test {
protected:
    BeatClock() { core::SetProgramClockMode(static_cast<int>(core::ClockMode::TickCount)); }
    ~BeatClock() override { core::ResetClockState(); }

    support::ScopedFakeClock clock;
};

// A sequencer whose hooks record the steps it sends.
class Sequencer : public BeatClock {
protected:
    Sequencer() {
        seq.OnSendStep = [this](const TBtSequence::TStep& step) { sent.push_back(step[0]); };
    }
    TBtSequence& Current() { return *seq.CurrentSequence(); }
    // Gives the current sequence steps whose first byte is 1, 2, 3, ...
    void Fill(int count) {
        TBtSequence& s = Current();
        s.StepCount = count;
        for (int i = 0; i < count; ++i)
            s.Steps[i][0] = static_cast<uint8_t>(i + 1);
    }
    bool WaitBeats(int beats) {
        return support::WaitUntil([&] { return seq.Beats() >= beats; });
    }

    TBtSequencer seq;
    std::vector<int> sent;
};

TEST_F(BeatClock, TimerFiresAtOnceThenEveryIntervalAndCatchesUpWithoutDrift) {
    int beats = 0;
    TTimerTr timer(true, 100, [&] { ++beats; });
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 1; }));
    clock->Advance(94); // more than 5 ms early: nothing
    support::WaitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(beats, 1);
    clock->Advance(1); // 5 ms early fires
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 2; }));
    // A late beat does not shift the schedule: due times stay on whole intervals from the start.
    clock->Advance(130); // now 225: the beat due at 200 fires, the next is due at 300
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 3; }));
    clock->Advance(70);
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 4; }));

    // Fire now re-bases: the next beat is one interval after this moment.
    timer.FireNow();
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 5; }));
    clock->Advance(90);
    support::WaitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(beats, 5);
    timer.SetInterval(50);
    clock->Advance(10);
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 6; }));
    clock->Advance(50);
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 7; }));
}

TEST_F(BeatClock, TimerKeepsItsBeatAcrossTheClockWrap) {
    clock->SetNowMs(0xFFFFFFFFull - 150);
    int beats = 0;
    TTimerTr timer(true, 100, [&] { ++beats; });
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 1; }));
    clock->Advance(100); // past the wrap
    ASSERT_TRUE(support::WaitUntil([&] { return beats == 2; }));
    clock->Advance(50);
    support::WaitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(beats, 2);
}

TEST_F(BeatClock, StoppingFromTheMainThreadServesTheBeatInFlight) {
    // The beat blocks in its call to the main thread until the main thread joins: the join must serve it.
    std::atomic<int> beats{0};
    auto timer = std::make_unique<TTimerTr>(true, 100, [&] { ++beats; });
    support::WaitUntil([] { return false; }, std::chrono::milliseconds(30));
    timer.reset();
    EXPECT_EQ(beats.load(), 1);
    // Not started: destroying it joins nothing.
    int none = 0;
    { TTimerTr idle(false, 100, [&] { ++none; }); }
    EXPECT_EQ(none, 0);
}

TEST(BtSequencerTempo, BeatIntervalsAndSplitsByLayout) {
    EXPECT_EQ(TBtSequencer::BeatIntervalMs(120), 500u);
    EXPECT_EQ(TBtSequencer::BeatIntervalMs(240), 250u);
    EXPECT_EQ(TBtSequencer::BeatIntervalMs(5), 12000u);
    EXPECT_EQ(TBtSequencer::BeatIntervalMs(1000), 250u);

    const TBtSequence::TStep step{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const show::TBtState single = show::SplitBtStep(step, true);
    EXPECT_EQ((std::vector<int>{single.Intensity, single.Red, single.Green, single.Blue}),
              (std::vector<int>{0, 1, 2, 3}));
    const show::TBtState twin = show::SplitBtStep(step, false);
    EXPECT_EQ((std::vector<int>{twin.Intensity, twin.Red, twin.Green, twin.Blue}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(single.FX, (std::array<int32_t, 5>{5, 6, 7, 8, 9}));
    EXPECT_EQ(twin.FX, single.FX);
}

TEST_F(Sequencer, PlayStepsWithTheBeatAndStopEndsTheTimer) {
    Fill(3);
    seq.SetBpm(240);
    seq.SetMode(TBtSeqMode::Play);
    EXPECT_EQ(seq.Caption(), u"Playing: Sequence 1");
    ASSERT_NE(seq.Timer(), nullptr);
    EXPECT_EQ(seq.Timer()->Interval(), 250u);
    ASSERT_TRUE(WaitBeats(1));
    EXPECT_EQ(seq.Step(), 0);
    for (int beat = 2; beat <= 4; ++beat) {
        clock->Advance(250);
        ASSERT_TRUE(WaitBeats(beat));
    }
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 1}));
    EXPECT_EQ(seq.Step(), 0);
    EXPECT_TRUE(seq.BeatLight() == false); // toggled four times

    // A tempo change reaches the running timer from the beat already scheduled on.
    seq.SetBpm(120);
    EXPECT_EQ(seq.Timer()->Interval(), 500u);
    clock->Advance(250);
    ASSERT_TRUE(WaitBeats(5));
    clock->Advance(250);
    support::WaitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(seq.Beats(), 5);
    clock->Advance(250);
    ASSERT_TRUE(WaitBeats(6));

    seq.SetMode(TBtSeqMode::Stop);
    EXPECT_EQ(seq.Timer(), nullptr);
    EXPECT_EQ(seq.Caption(), u"Sequence: Sequence 1");
    clock->Advance(2000);
    support::WaitUntil([] { return false; }, std::chrono::milliseconds(40));
    EXPECT_EQ(seq.Beats(), 6);

    // Play again starts from step 0.
    seq.SetMode(TBtSeqMode::Play);
    ASSERT_TRUE(WaitBeats(7));
    EXPECT_EQ(seq.Step(), 0);
    seq.SetMode(TBtSeqMode::Edit);
    EXPECT_EQ(seq.Timer(), nullptr);
    EXPECT_EQ(seq.Caption(), u"Editing: Sequence 1");
}

TEST_F(Sequencer, TapTempoSetsTheTempoAndResyncFiresAtOnce) {
    seq.Tap(0);
    EXPECT_EQ(seq.TapCaption(), u"Start");
    for (uint32_t t : {500u, 1000u, 1500u})
        seq.Tap(t);
    EXPECT_EQ(seq.TapCaption(), u"120.0 BPM");
    EXPECT_EQ(seq.Bpm(), 120);

    // A tap 6 s later starts over and keeps the tempo.
    seq.Tap(7500);
    EXPECT_EQ(seq.TapCaption(), u"Start");
    EXPECT_EQ(seq.Bpm(), 120);
    seq.Tap(8500);
    EXPECT_EQ(seq.TapCaption(), u"060.0 BPM");
    EXPECT_EQ(seq.Bpm(), 60);

    // Only the last ten taps count: twelve taps, the first two 2000 ms apart, then 300 ms apart.
    seq.Tap(20000);
    seq.Tap(22000);
    seq.Tap(24000);
    for (uint32_t t = 24300; t <= 26700; t += 300)
        seq.Tap(t);
    EXPECT_EQ(seq.Bpm(), 200);
    // Taps within one millisecond give a period of at least 1 ms, and a tempo inside the slider's range.
    seq.Tap(40000);
    seq.Tap(40000);
    EXPECT_EQ(seq.Bpm(), TBtSequencer::MaxBpm);

    // With the timer running, a tap changes its interval and resync fires at once.
    Fill(4);
    clock->SetNowMs(100000);
    seq.SetMode(TBtSeqMode::Play);
    ASSERT_TRUE(WaitBeats(1));
    seq.Tap(100000);
    seq.Tap(100400);
    EXPECT_EQ(seq.Timer()->Interval(), 400u);
    seq.Resync();
    ASSERT_TRUE(WaitBeats(2));
    EXPECT_EQ(seq.Step(), 1);
    // Resync cleared the last tap: the next tap starts over.
    seq.Tap(100500);
    EXPECT_EQ(seq.TapCaption(), u"Start");
}

TEST_F(Sequencer, StepCommandsEditTheCurrentSequence) {
    auto& messages = support::Messages();
    Fill(3);
    seq.SetMode(TBtSeqMode::Edit);
    seq.NextStep();
    seq.NextStep();
    seq.NextStep();
    EXPECT_EQ(seq.Step(), 0);
    seq.PrevStep();
    EXPECT_EQ(seq.Step(), 2);
    seq.FirstStep();
    seq.LastStep();
    EXPECT_EQ(sent, (std::vector<int>{2, 3, 1, 3, 1, 3}));
    EXPECT_EQ(seq.StepText(), u"3 of 3");

    seq.AddStep(); // copy of step 3 appended and current
    EXPECT_EQ(Current().StepCount, 4);
    EXPECT_EQ(seq.Step(), 3);
    EXPECT_EQ(Current().Steps[3][0], 3);
    seq.FirstStep();
    seq.InsertStep(); // a copy of step 1 at 0, the current step moves on with its original
    EXPECT_EQ(Current().StepCount, 5);
    EXPECT_EQ(seq.Step(), 1);
    EXPECT_EQ(Current().Steps[0][0], 1);
    EXPECT_EQ(Current().Steps[1][0], 1);
    seq.LastStep();
    seq.DeleteStep();
    EXPECT_EQ(Current().StepCount, 4);
    EXPECT_EQ(seq.Step(), 3);
    EXPECT_EQ(messages.Count(), 0u);

    // Full and one-step sequences refuse.
    Current().StepCount = TBtSequence::MaxSteps;
    seq.AddStep();
    EXPECT_EQ(messages.Last().TextUtf8(), "New Step can not be added");
    EXPECT_EQ(messages.Last().CaptionUtf8(), "Limitation");
    seq.InsertStep();
    EXPECT_EQ(messages.Last().TextUtf8(), "New Step can not be inserted");
    EXPECT_EQ(Current().StepCount, TBtSequence::MaxSteps);
    Current().StepCount = 1;
    seq.FirstStep();
    seq.DeleteStep();
    EXPECT_EQ(messages.Last().CaptionUtf8(), "Step can not be deleted");
    EXPECT_EQ(messages.Last().flags & 0xF0u, static_cast<unsigned>(os::MB_ICONWARNING));
    EXPECT_EQ(Current().StepCount, 1);

    // Clearing asks first: Cancel keeps, OK clears all 64 slots to one empty step.
    Fill(5);
    messages.QueueAnswer(os::IDCANCEL);
    EXPECT_FALSE(seq.ClearCurrentSequence());
    EXPECT_EQ(Current().StepCount, 5);
    messages.QueueAnswer(os::IDOK);
    EXPECT_TRUE(seq.ClearCurrentSequence());
    EXPECT_EQ(messages.Last().CaptionUtf8(), "Confirm Clear Current Sequence");
    EXPECT_EQ(Current().StepCount, 1);
    EXPECT_EQ(Current().Steps[4][0], 0);

    // Clear all works on the active list: the BTX list with a BTX module.
    seq.SetHasBtx(true);
    seq.SelectSequence(2);
    Fill(6);
    seq.BtList().GetItem(2)->StepCount = 6;
    messages.QueueAnswer(os::IDOK);
    EXPECT_TRUE(seq.ClearAllSequences());
    EXPECT_EQ(messages.Last().TextUtf8(), "Are you sure to clear all Sequences?");
    for (int i = 0; i < seq.BtxList().Count(); ++i)
        EXPECT_EQ(seq.BtxList().GetItem(i)->StepCount, 1);
    EXPECT_EQ(seq.BtxList().GetItem(2)->Steps[0][5], 0);
    EXPECT_EQ(seq.BtList().GetItem(2)->StepCount, 6);

    int renamedIndex = -1;
    std::u16string renamedTo;
    seq.OnRenamed = [&](int index, const std::u16string& name) {
        renamedIndex = index;
        renamedTo = name;
    };
    seq.RenameSequence(u"Chase");
    EXPECT_EQ(seq.CurrentSequence()->Name, u"Chase");
    EXPECT_EQ(renamedIndex, 2);
    EXPECT_EQ(renamedTo, u"Chase");
    EXPECT_EQ(seq.Caption(), u"Editing: Chase");
}

TEST_F(Sequencer, SequenceIndexIsClampedToTheActiveListAndTheMarkerNeverDividesByZero) {
    seq.SelectSequence(50);
    EXPECT_EQ(seq.CurrentSequence(), seq.BtList().GetItem(7));
    seq.SetHasBtx(true);
    EXPECT_EQ(seq.CurrentSequence(), seq.BtxList().GetItem(7));
    seq.BtxList().Delete(7);
    seq.BtxList().Delete(6);
    EXPECT_EQ(seq.CurrentSequence(), seq.BtxList().GetItem(5));
    seq.BtxList().Clear();
    EXPECT_EQ(seq.CurrentSequence(), nullptr);
    seq.OnBeat(); // an empty list plays nothing and does not fail
    seq.AddStep();
    EXPECT_EQ(seq.Step(), 0);
    seq.SetHasBtx(false);

    // Marker: one step stays at the start; otherwise it spreads over width - 10 from x = 5.
    seq.SelectSequence(0);
    EXPECT_EQ(Current().StepCount, 1);
    EXPECT_EQ(seq.MarkerX(110), 5);
    Fill(5);
    seq.LastStep();
    EXPECT_EQ(seq.MarkerX(110), 105);
    seq.PrevStep();
    EXPECT_EQ(seq.MarkerX(110), 80);
    EXPECT_EQ(seq.StepText(), u"4 of 5");
}

TEST(BtSequencerFiles, ListsLoadFromTheirFilesElseDefaults) {
    const std::string base = support::TempDir() + "/btseq";
    std::filesystem::remove(base + ".bts");
    std::filesystem::remove(base + ".bte");
    TBtSequencer seq;
    seq.LoadLists(base);
    ASSERT_EQ(seq.BtList().Count(), 8);
    ASSERT_EQ(seq.BtxList().Count(), 8);
    EXPECT_EQ(seq.BtList().GetItem(0)->Name, u"Sequence 1");
    EXPECT_EQ(seq.BtxList().GetItem(7)->Name, u"Sequence 8");
    EXPECT_EQ(seq.BtList().GetItem(3)->StepCount, 1);
    EXPECT_EQ(seq.BtList().GetItem(3)->Steps[63][5], 0);
    EXPECT_EQ(seq.BtxList().GetItem(3)->Steps[63][5], 64);
    EXPECT_EQ(seq.BtxList().GetItem(3)->Steps[0][6], 64);
    EXPECT_EQ(seq.BtxList().GetItem(3)->Steps[0][7], 0);
    EXPECT_FALSE(std::filesystem::exists(base + ".bts"));

    // Files present: both lists come from them, and loading writes nothing back.
    for (const char* extension : {".bts", ".bte"}) {
        TBtSequenceList list;
        for (int i = 0; i < 3; ++i) {
            auto s = std::make_unique<TBtSequence>();
            s->Name = os::Utf8ToUtf16(std::string(extension) + " " + std::to_string(i));
            s->StepCount = 2;
            s->Steps[1][0] = static_cast<uint8_t>(10 + i);
            list.Add(std::move(s));
        }
        ASSERT_TRUE(list.SaveToFile(base + extension));
    }
    const auto stamp = std::filesystem::last_write_time(base + ".bts");
    seq.LoadLists(base);
    ASSERT_EQ(seq.BtList().Count(), 3);
    ASSERT_EQ(seq.BtxList().Count(), 3);
    EXPECT_EQ(seq.BtList().GetItem(2)->Name, u".bts 2");
    EXPECT_EQ(seq.BtxList().GetItem(1)->Name, u".bte 1");
    EXPECT_EQ(seq.BtxList().GetItem(1)->Steps[1][0], 11);
    EXPECT_EQ(std::filesystem::last_write_time(base + ".bts"), stamp);

    // A damaged file is reported and the defaults stand in.
    support::Messages().Clear();
    support::WriteTemp("btseq.bte", {1, 2, 3});
    seq.LoadLists(base);
    EXPECT_EQ(seq.BtList().Count(), 3);
    EXPECT_EQ(seq.BtxList().Count(), 8);
    EXPECT_EQ(seq.BtxList().GetItem(0)->Steps[0][5], 64);
    EXPECT_GE(support::Messages().Count(), 1u);
}

} // namespace
