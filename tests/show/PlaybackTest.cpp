// PC playback: the stepping through a cue's frames, the command records that go with each buffer, and
// playback against the simulated board.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "show/CuePropsRT.h"
#include "show/PlaybackRT.h"
#include "show/ScannerConfigRT.h"
#include "tests/show/BoardLinkFixture.h"

using namespace show;
using namespace showtest;

namespace {

TEST(PlaybackCursor, RepeatCountsSendAFrameThatManyTimesAndEndsEachPassOnce) {
    const std::vector<int> repeats = {1, 4, 0, 2};
    const auto repeatOf = [&](int i) { return repeats[static_cast<size_t>(i)]; };
    TPlaybackCursor cursor;
    cursor.Restart(repeats[0]);
    std::vector<int> taken;
    std::vector<int> endsAfter;
    for (int step = 0; step < 16; ++step) {
        taken.push_back(cursor.Take(4));
        if (cursor.Advance(4, repeatOf))
            endsAfter.push_back(step);
    }
    const std::vector<int> expected = {0, 1, 1, 1, 1, 2, 3, 3, 0, 1, 1, 1, 1, 2, 3, 3};
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(endsAfter, (std::vector<int>{7, 15}));
}

TEST(PlaybackCursor, SpeedStepsByFractionsAndTakesTheRoundedFrame) {
    const auto once = [](int) { return 1; };
    const struct {
        double speed;
        std::vector<int> taken;
        std::vector<int> endsAfter;
    } rows[] = {
        {2.5, {0, 2, 5, 8, 0, 2, 5, 8}, {3, 7}}, // 7.5 takes 8; 10 wraps to 0
        {0.5, {0, 0, 1, 2, 2, 2, 3, 4}, {}},     // 0.5 rounds to 0, 1.5 and 2.5 to 2
        {4.0, {0, 4, 8, 2, 6, 0, 4, 8}, {2, 4, 7}}, // 12 wraps to 2, 10 to 0
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "speed " << row.speed);
        TPlaybackCursor cursor;
        cursor.Restart(1);
        cursor.Speed = row.speed;
        std::vector<int> taken, endsAfter;
        for (int step = 0; step < 8; ++step) {
            taken.push_back(cursor.Take(10));
            if (cursor.Advance(10, once))
                endsAfter.push_back(step);
        }
        EXPECT_EQ(taken, row.taken);
        EXPECT_EQ(endsAfter, row.endsAfter);
    }
}

TEST(PlaybackCursor, PositionsWrapClampAndStepByWholeFrames) {
    const struct {
        double x;
        int count;
        double expected;
    } rows[] = {{-1.0, 10, 0.0}, {3.4, 10, 3.4}, {9.4, 10, 9.4}, {9.6, 10, 0.0}, {12.2, 10, 2.0}, {5.0, 0, 0.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << " of " << row.count);
        TPlaybackCursor cursor;
        cursor.SetPosition(row.x, row.count);
        EXPECT_DOUBLE_EQ(cursor.Position(), row.expected);
    }
    TPlaybackCursor cursor;
    cursor.SetPosition(3.6, 5);
    cursor.NextFrame(5);
    EXPECT_EQ(cursor.FrameIndex(), 4);
    cursor.NextFrame(5);
    EXPECT_EQ(cursor.FrameIndex(), 4);
    cursor.PrevFrame();
    EXPECT_EQ(cursor.FrameIndex(), 3);
    cursor.SetPosition(0.7, 5);
    cursor.PrevFrame();
    EXPECT_EQ(cursor.FrameIndex(), 0) << "below 1 goes to 0";
}

TEST(PlaybackRecords, LiveColourTableRunsThroughTheHueCircle) {
    const struct {
        int index;
        int32_t rgb;
    } rows[] = {
        {0, 0},           {31, 0},          {32, 0x0008FF},   {63, 0x00FFFF},   {64, 0x00FFF8},
        {95, 0x00FF00},   {96, 0x08FF00},   {127, 0xFFFF00},  {128, 0xFFF800},  {159, 0xFF0000},
        {160, 0xFF0008},  {191, 0xFF00FF},  {192, 0xF800FF},  {223, 0x0000FF},  {224, 0xFFFFFF},
        {255, 0xFFFFFF},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PaletteColorToRgb(row.index), row.rgb) << row.index;
}

TEST(PlaybackRecords, BtStatesUnpackIntoColourAndSwitchRecords) {
    const TBtStateRecord state = {10, 0, 30, 0, 0x85, 0x06, 0xFF, 0x80, 0x00, 1, 2, 3};
    EXPECT_EQ(UnpackOutputRecord(state), (TOutputRecord{10, 0b0101, 10, 0, 30, 0x05, 0x06, 0x7F}));
    EXPECT_EQ(UnpackOutputRecordFlags(state), (TOutputRecord{11, 0b0101 | 0x10 | 0x40, 0, 0, 0, 0x05, 0x06, 0x7F}));
}

// --- Against the simulated board.

// Frame i of a test animation: a vertical line of lit points at its own X.
float FrameX(int i) {
    return -20000.0f + 10000.0f * static_cast<float>(i);
}

std::unique_ptr<core::TBoxList> Animation(const std::vector<int>& repeats) {
    auto list = std::make_unique<core::TBoxList>();
    for (size_t i = 0; i < repeats.size(); ++i) {
        core::TCadr frame;
        core::InitFrameParams(frame.Header());
        frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
        frame.Header().SetRepeatCount(static_cast<uint16_t>(repeats[i]));
        frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
        frame.Header().SetScanPPS(30000);
        for (int p = 0; p < 40; ++p)
            frame.AddXYZC(FrameX(static_cast<int>(i)), -8000.0f + 400.0f * p, 0.0f, 0x00FFFFFF);
        list->AddFrame(frame.CreateBox());
    }
    TCueProps props(*list);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(CompressNever);
    return list;
}

using Record = std::array<uint8_t, 8>;

// The stream's 8-byte records after the start bytes, each with the frame index of the last lit point
// before it (-1 before any).
struct StreamRecord {
    Record bytes;
    int frame;
};

std::vector<StreamRecord> StreamRecords(const Bytes& received, int frames) {
    std::vector<StreamRecord> records;
    size_t start = 0;
    while (start + 1 < received.size() && !(received[start] == DFStartStream[0] && received[start + 1] == DFStartStream[1]))
        ++start;
    int frame = -1;
    for (size_t i = start + 2; i + 8 <= received.size(); i += 8) {
        Record r;
        std::copy_n(received.begin() + static_cast<std::ptrdiff_t>(i), 8, r.begin());
        if (r[0] == DFRecordPoint && (r[4] | r[5] | r[6]) != 0) {
            const int x12 = r[1] | (r[3] >> 4) << 8;
            for (int f = 0; f < frames; ++f)
                if (x12 == DFX12(FrameX(f)))
                    frame = f;
        }
        records.push_back({r, frame});
    }
    return records;
}

// The frames in the order the stream shows them, runs of one frame counted once.
std::vector<int> FrameRuns(const std::vector<StreamRecord>& records) {
    std::vector<int> runs;
    for (const StreamRecord& r : records)
        if (r.frame >= 0 && (runs.empty() || runs.back() != r.frame))
            runs.push_back(r.frame);
    return runs;
}

class Playback : public BoardLink {
protected:
    // The board draws in real time, so a buffer waits for the ones before it: the wait for it to be taken
    // runs at its full length here, lest the ten-slice fallback skip frames.
    Playback() { os::SetWaitScale(1.0); }
    ~Playback() override {
        StopPlayback();
        ClearPlaybackFrameEvent();
        SetPlaybackSoundTrigger(0);
        PlaybackLiveValues().AnimationSpeed = 100;
    }

    // Waits for count frame advances.
    bool WaitAdvances(int count) {
        for (int i = 0; i < count; ++i) {
            if (!WaitServing([&] { return advanced.IsSet(); }))
                return false;
            advanced.ResetEvent();
        }
        return true;
    }

    // Kept until playback has stopped.
    core::TBoxList* MakeAnimation(const std::vector<int>& repeats) {
        animations.push_back(Animation(repeats));
        return animations.back().get();
    }

    TScannerConfig scanner;
    os::TEvent advanced{os::TEvent::Reset::Manual};
    std::vector<std::unique_ptr<core::TBoxList>> animations;
};

TEST_F(Playback, PlaysFramesInOrderWithTheCueEchoOnFramesZeroAndOneOnly) {
    TQuoravelComm& comm = Connect();
    core::TBoxList* animation = MakeAnimation({1, 1, 1, 1});
    int started = 0, ends = 0;
    SetPlaybackFrameEvent(&advanced);
    StartPlayback(&comm, scanner, animation, false, 7, [&](TZudoraPlayback&) { ++started; },
                  [&](TZudoraPlayback&) { ++ends; }, nullptr);
    // A pass ends as its last frame is queued: the third end shows two whole passes on the board.
    ASSERT_TRUE(WaitServing([&] { return ends >= 3; }));
    EXPECT_TRUE(IsPlaybackRunning());
    EXPECT_EQ(started, 1);
    StopPlayback();
    EXPECT_FALSE(IsPlaybackRunning());

    const auto records = StreamRecords(Received(), 4);
    const std::vector<int> runs = FrameRuns(records);
    ASSERT_GE(runs.size(), 8u);
    // Frames go out in order. A buffer the feed thread replaces before sending it (rarely, when a refill
    // lands between the consumed event and the next queue) skips one frame, never more.
    EXPECT_EQ(runs[0], 0);
    int inOrder = 0;
    for (size_t i = 0; i + 1 < 8; ++i) {
        const int step = (runs[i + 1] - runs[i] + 4) % 4;
        EXPECT_TRUE(step == 1 || step == 2) << i;
        inOrder += step == 1 ? 1 : 0;
    }
    EXPECT_GE(inOrder, 5);
    const Record echo = {9, 4, 0, 0, 0xFF, 7, 0, 0xC8};
    int echoes = 0;
    for (const StreamRecord& r : records) {
        if (r.bytes[0] == PlayRecordCueEcho) {
            ++echoes;
            EXPECT_EQ(r.bytes, echo);
            EXPECT_TRUE(r.frame == 0 || r.frame == 1) << r.frame;
        }
    }
    EXPECT_GE(echoes, 4);
    const Bytes all = Received();
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(Bytes(all.end() - 8, all.end()), Bytes(8, 0)) << "playback stopped the feed";
}

TEST_F(Playback, PausedPlaybackResendsTheSameFrameAndStepsByHand) {
    TQuoravelComm& comm = Connect();
    core::TBoxList* animation = MakeAnimation({1, 1, 1});
    SetPlaybackFrameEvent(&advanced);
    StartPlayback(&comm, scanner, animation, true, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitServing([&] { return StreamRecords(Received(), 3).size() > 2000; }));
    EXPECT_FALSE(advanced.IsSet());
    EXPECT_EQ(FrameRuns(StreamRecords(Received(), 3)), std::vector<int>{0});
    EXPECT_EQ(GetPlaybackFrameIndex(), 0);

    PlaybackNextFrame();
    PlaybackNextFrame();
    PlaybackNextFrame();
    EXPECT_EQ(GetPlaybackFrameIndex(), 2);
    PlaybackPrevFrame();
    EXPECT_EQ(GetPlaybackFrameIndex(), 1);
    ASSERT_TRUE(WaitServing([&] { return FrameRuns(StreamRecords(Received(), 3)).size() == 2; }));
    for (const StreamRecord& r : StreamRecords(Received(), 3))
        EXPECT_NE(r.bytes[0], PlayRecordCueEcho) << "no echo for an animation outside the grid";

    TogglePlaybackPause();
    ASSERT_TRUE(WaitAdvances(3));
    EXPECT_TRUE(WaitServing([&] { return FrameRuns(StreamRecords(Received(), 3)).size() >= 4; }));
}

TEST_F(Playback, LiveControlRecordGoesOnlyWhenAValueChanged) {
    TQuoravelComm& comm = Connect();
    comm.QVChangeZoom(77, false);
    comm.QVChangeXposition(12, false);
    core::TBoxList* animation = MakeAnimation({1, 1});
    SetPlaybackFrameEvent(&advanced);
    SetPlaybackSoundTrigger(3);
    PlaybackQueueBtColor({10, 20, 30, 0, 0x81, 0, 0, 0, 0});
    StartPlayback(&comm, scanner, animation, false, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitAdvances(12));

    const auto countOf = [&](uint8_t opcode, const std::vector<StreamRecord>& records, size_t from) {
        int n = 0;
        for (size_t i = from; i < records.size(); ++i)
            n += records[i].bytes[0] == opcode ? 1 : 0;
        return n;
    };
    auto records = StreamRecords(Received(), 2);
    const size_t half = records.size() / 2;
    EXPECT_GE(countOf(PlayRecordLiveControls, records, 0), 1);
    EXPECT_EQ(countOf(PlayRecordLiveControls, records, half), 0) << "sent with the first buffer only";
    EXPECT_EQ(countOf(PlayRecordBtColor, records, half), 0) << "a BT state goes once";
    EXPECT_GT(countOf(PlayRecordSoundTrigger, records, half), 0) << "the sound trigger goes with every buffer";
    const auto live = [&](LiveControlIndex c) { return static_cast<uint8_t>(comm.LiveValue(c)); };
    const Record liveRecord = {5, 77, 0, live(lcYPosition), 12, live(lcZRotation), live(lcYScale), live(lcXScale)};
    for (const StreamRecord& r : records) {
        if (r.bytes[0] == PlayRecordLiveControls) {
            EXPECT_EQ(r.bytes, liveRecord);
        }
        if (r.bytes[0] == PlayRecordBtColor) {
            EXPECT_EQ(r.bytes, (Record{10, 1, 10, 20, 30, 1, 0, 0}));
        }
    }
    // The first sound-trigger record announces a new mode, the later ones the same.
    std::vector<uint8_t> trigger;
    for (const StreamRecord& r : records)
        if (r.bytes[0] == PlayRecordSoundTrigger)
            trigger.push_back(r.bytes[1]);
    ASSERT_FALSE(trigger.empty());
    EXPECT_EQ(trigger.front(), 0);
    EXPECT_EQ(trigger.back(), 1);
    EXPECT_EQ(board->SoundTriggerMode(), 1);

    comm.QVChangeZoom(90, false);
    EXPECT_TRUE(WaitServing([&] {
        for (const StreamRecord& r : StreamRecords(Received(), 2))
            if (r.bytes[0] == PlayRecordLiveControls && r.bytes[1] == 90)
                return true;
        return false;
    }));
}

TEST_F(Playback, GoesOnWhenTheBoardStopsTakingBuffers) {
    os::SetWaitScale(TestWaitScale);
    TQuoravelComm& comm = Connect();
    core::TBoxList* animation = MakeAnimation({1, 1, 1});
    SetPlaybackFrameEvent(&advanced);
    StartPlayback(&comm, scanner, animation, false, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitAdvances(2));
    board->AcceptOutData(false);
    // Without a consumed buffer each step waits ten slices, then the next frame is taken regardless.
    ASSERT_TRUE(WaitAdvances(2));
    board->AcceptOutData(true);
}

TEST_F(Playback, EndsWhenTheBoardGoesAndANewStartReplacesTheEndedThread) {
    TQuoravelComm& comm = Connect();
    core::TBoxList* animation = MakeAnimation({1, 2});
    int exits = 0;
    StartPlayback(&comm, scanner, animation, false, 3, nullptr, nullptr, [&](TZudoraPlayback& sender) {
        ++exits;
        EXPECT_TRUE(sender.DeviceGone());
    });
    ASSERT_TRUE(WaitServing([&] { return Received().size() > 4096; }));
    board->Unplug();
    ASSERT_TRUE(WaitServing([&] { return !IsPlaybackRunning(); }));
    EXPECT_EQ(exits, 1);
    StopPlayback();
    EXPECT_EQ(GetPlaybackFrameIndex(), 0);

    // An offline board starts nothing; no animation stops.
    TQuoravelComm offline;
    StartPlayback(&offline, scanner, animation, false, 3, nullptr, nullptr, nullptr);
    EXPECT_FALSE(IsPlaybackRunning());
    StartPlayback(&comm, scanner, nullptr, false, 3, nullptr, nullptr, nullptr);
    EXPECT_FALSE(IsPlaybackRunning());
}

TEST_F(Playback, ACueChangeKeepsTheThreadAndItsHandlers) {
    TQuoravelComm& comm = Connect();
    core::TBoxList* first = MakeAnimation({1, 1});
    core::TBoxList* second = MakeAnimation({1, 1, 1});
    int started = 0, ends = 0;
    StartPlayback(&comm, scanner, first, false, 1, [&](TZudoraPlayback&) { ++started; },
                  [&](TZudoraPlayback&) { ++ends; }, nullptr);
    ASSERT_TRUE(WaitServing([&] { return ends >= 1; }));
    StartPlayback(&comm, scanner, second, false, 2, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitServing([&] {
        const std::vector<int> runs = FrameRuns(StreamRecords(Received(), 3));
        return !runs.empty() && runs.back() == 2;
    }));
    ASSERT_TRUE(WaitServing([&] { return ends >= 3; }));
    EXPECT_EQ(started, 1);
    bool secondEcho = false;
    for (const StreamRecord& r : StreamRecords(Received(), 3))
        secondEcho = secondEcho || (r.bytes[0] == PlayRecordCueEcho && r.bytes[5] == 2);
    EXPECT_TRUE(secondEcho);
    StopPlayback(); // the handlers hold this test's counters
}

TEST_F(Playback, AFailingHandlerIsDroppedAndPlaybackGoesOn) {
    TQuoravelComm& comm = Connect();
    core::TBoxList* animation = MakeAnimation({1});
    int calls = 0;
    StartPlayback(&comm, scanner, animation, false, -1, nullptr,
                  [&](TZudoraPlayback&) {
                      ++calls;
                      throw std::runtime_error("handler");
                  },
                  nullptr);
    SetPlaybackFrameEvent(&advanced);
    ASSERT_TRUE(WaitAdvances(4));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(IsPlaybackRunning());
    StopPlayback();
}

} // namespace
