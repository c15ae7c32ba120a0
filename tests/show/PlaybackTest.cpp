// PC playback: the stepping through a cue's frames, the command records that go with each buffer, and
// playback against the simulated board.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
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

// --- One step's buffer, built without the thread.

// Frame i of a test animation: a vertical line of lit points at its own X.
float FrameX(int i) {
    return -20000.0f + 10000.0f * static_cast<float>(i);
}

constexpr int32_t FrameColour = 0x00306090;
constexpr uint8_t FrameRed = 0x90, FrameGreen = 0x60, FrameBlue = 0x30;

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
            frame.AddXYZC(FrameX(static_cast<int>(i)), -8000.0f + 400.0f * p, 0.0f, FrameColour);
        list->AddFrame(frame.CreateBox());
    }
    TCueProps props(*list);
    props.SetSizeX(100);
    props.SetSizeY(100);
    props.SetCompressionMode(CompressNever);
    return list;
}

using Record = std::array<uint8_t, 8>;
using Records = std::vector<Record>;

bool IsLitPoint(const Record& r) {
    return r[0] == DFRecordPoint && (r[4] | r[5] | r[6]) != 0;
}

Records ToRecords(std::span<const uint8_t> bytes) {
    Records records;
    for (size_t i = 0; i + DFRecordSize <= bytes.size(); i += DFRecordSize) {
        Record r;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), DFRecordSize, r.begin());
        records.push_back(r);
    }
    return records;
}

// The command records of a buffer: everything but the rate headers and the points.
Records Commands(const Records& records) {
    Records commands;
    for (const Record& r : records)
        if (r[0] != DFRecordPoint && r[0] != DFRecordRate)
            commands.push_back(r);
    return commands;
}

Record SoundTrigger(uint8_t same) {
    return {PlayRecordSoundTrigger, same};
}

class PlaybackStep : public ::testing::Test {
protected:
    PlaybackStep() { playback.SetAnimation(animation.get(), true); }
    ~PlaybackStep() override {
        SetPlaybackSoundTrigger(0);
        TPlaybackLiveValues& live = PlaybackLiveValues();
        live.Color = 0;
        live.VisiblePoints = 100;
        live.Fade = 100;
        live.AnimationSpeed = 100;
        live.ScanRate = 100;
    }

    // The records of the buffer one step builds at position.
    Records Step(double position) {
        playback.SetPosition(position);
        int index = -1;
        EXPECT_TRUE(playback.BuildStep(frame, index));
        EXPECT_EQ(index, static_cast<int>(position));
        return ToRecords(playback.OutputBuffer().Records());
    }

    TQuoravelComm comm; // offline: a step needs only its live-control values
    TScannerConfig scanner;
    std::unique_ptr<core::TBoxList> animation = Animation({1, 1, 1});
    TZudoraPlayback playback{comm, scanner};
    core::TCadr frame;
};

TEST_F(PlaybackStep, EachBufferCarriesTheRecordsOfItsStepInOrder) {
    playback.SetCueNumber(0x0102);
    comm.QVChangeZoom(77, false);
    comm.QVChangeXposition(12, false);
    SetPlaybackSoundTrigger(3);
    PlaybackQueueBtColor({10, 20, 30, 0, 0x81, 0, 0, 0, 0});

    const Record echo = {9, 4, 0, 0, 0xFF, 0x02, 0x01, 0xC8};
    // Zoom, 0, Y position, X position, Z rotation, Y scale, X scale; the others at their defaults.
    const Record live = {5, 77, 0, 128, 12, 0, 255, 255};
    const Record btColour = {10, 1, 10, 20, 30, 1, 0, 0};
    EXPECT_EQ(Commands(Step(0)), (Records{echo, live, SoundTrigger(0), btColour}));
    EXPECT_FALSE(comm.AnyLiveChanged()) << "the step that sent the values clears the flags";
    EXPECT_FALSE(comm.LiveChanged(lcZoom));
    EXPECT_EQ(Commands(Step(1)), (Records{echo, SoundTrigger(1)})) << "the echo goes with frames 0 and 1";
    EXPECT_EQ(Commands(Step(2)), (Records{SoundTrigger(1)}));

    // A value changed and changed back still counts as changed; the release alone does not.
    comm.QVChangeZoom(90, false);
    comm.QVChangeZoom(77, false);
    comm.QVChangeRelease(5, false);
    PlaybackQueueBtSwitches({1, 0, 0, 1, 0x80, 0x05, 0, 0, 0x80});
    const Record switches = {11, 0b1001 | 0x10 | 0x80, 0, 0, 0, 0, 0x05, 0};
    EXPECT_EQ(Commands(Step(2)), (Records{live, SoundTrigger(1), switches}));
    comm.QVChangeRelease(6, false);
    EXPECT_EQ(Commands(Step(2)), (Records{SoundTrigger(1)}));

    SetPlaybackSoundTrigger(0);
    EXPECT_EQ(Commands(Step(2)), Records{}) << "no trigger record while the mode is off";
    SetPlaybackSoundTrigger(4);
    EXPECT_EQ(Commands(Step(2)), (Records{SoundTrigger(0)})) << "a mode after none is new";
}

TEST_F(PlaybackStep, MainWindowLiveControlsShapeTheFrameAndItsRate) {
    const struct {
        int color, fade, scanRate;
        std::array<uint8_t, 3> rgb;
        uint8_t intensity, kpps;
    } rows[] = {
        {0, 100, 100, {FrameRed, FrameGreen, FrameBlue}, 255, 30},
        {31, 100, 100, {FrameRed, FrameGreen, FrameBlue}, 255, 30}, // below 32 keeps the frame's colours
        {40, 100, 100, {255, 72, 0}, 255, 30},
        {224, 100, 100, {255, 255, 255}, 255, 30},
        {0, 50, 100, {0x48, 0x30, 0x18}, 128, 30}, // 127.5 rounds to even
        {0, 100, 50, {FrameRed, FrameGreen, FrameBlue}, 255, 15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "colour " << row.color << ", fade " << row.fade << ", scan rate "
                                        << row.scanRate);
        TPlaybackLiveValues& live = PlaybackLiveValues();
        live.Color = row.color;
        live.Fade = row.fade;
        live.ScanRate = row.scanRate;
        const Records records = Step(0);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0][0], DFRecordRate);
        EXPECT_EQ(records[0][1], row.kpps);
        int lit = 0;
        for (const Record& r : records) {
            if (!IsLitPoint(r))
                continue;
            ++lit;
            EXPECT_EQ((std::array<uint8_t, 3>{r[4], r[5], r[6]}), row.rgb);
            EXPECT_EQ(r[7], row.intensity);
        }
        EXPECT_GE(lit, 39);
    }
}

// A stored zone past the last one draws through the last zone, as the upload and the cue grid take it.
TEST_F(PlaybackStep, AStoredZoneOutOfRangeDrawsThroughTheLastZone) {
    for (int zone = 0; zone < TScannerConfig::ZoneCount; ++zone) {
        scanner.Zones[static_cast<size_t>(zone)].XPosition = 3000 * (zone + 1);
        core::BuildGeoCorrectionGrid(scanner.Zones[static_cast<size_t>(zone)]);
    }
    auto drawnWith = [&](uint16_t stored) {
        animation->ListHeader().SetProjZone(stored);
        Records lit;
        for (const Record& r : Step(0))
            if (IsLitPoint(r))
                lit.push_back(r);
        return lit;
    };
    const Records zone2 = drawnWith(2);
    const Records zone3 = drawnWith(3);
    ASSERT_FALSE(zone3.empty());
    ASSERT_NE(zone2, zone3);
    for (uint16_t stored : {4, 6, 7, 0xFFFF}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(drawnWith(stored), zone3);
    }
}

// --- Against the simulated board.

// The stream's records after the start bytes.
Records StreamRecords(const Bytes& received) {
    size_t start = 0;
    while (start + 1 < received.size() && !(received[start] == DFStartStream[0] && received[start + 1] == DFStartStream[1]))
        ++start;
    if (start + DFStartStream.size() > received.size())
        return {};
    return ToRecords(std::span<const uint8_t>(received).subspan(start + DFStartStream.size()));
}

// One data buffer as the board received it, and the test frame its lit points show.
struct SentBuffer {
    Records records;
    int frame = -1;
};

// The stream cut at its rate headers, each of which starts a transfer, keeping the transfers that show a
// frame: the blanked moves between frames and the blank fill show none. Transfers reach the board whole.
std::vector<SentBuffer> SentBuffers(const Bytes& received, int frames) {
    std::vector<SentBuffer> buffers;
    SentBuffer current;
    const auto close = [&] {
        if (current.frame >= 0)
            buffers.push_back(current);
        current = {};
    };
    for (const Record& r : StreamRecords(received)) {
        if (r[0] == DFRecordRate)
            close();
        else if (r == Record{})
            break; // the stop marker
        if (IsLitPoint(r)) {
            const int x12 = r[1] | (r[3] >> 4) << 8;
            for (int f = 0; f < frames; ++f)
                if (x12 == DFX12(FrameX(f)))
                    current.frame = f;
        }
        current.records.push_back(r);
    }
    close();
    return buffers;
}

// The buffers playback queued. A buffer queued after the feed's next refill makes the feed send the one
// before again, records and all, so a run of identical buffers counts once (playback itself queues the
// same buffer twice in a row only while paused).
std::vector<SentBuffer> QueuedBuffers(const Bytes& received, int frames) {
    std::vector<SentBuffer> queued;
    for (SentBuffer& b : SentBuffers(received, frames))
        if (queued.empty() || queued.back().records != b.records)
            queued.push_back(std::move(b));
    return queued;
}

// The frames in the order the board received them, runs of one frame counted once.
std::vector<int> FrameRuns(const std::vector<SentBuffer>& buffers) {
    std::vector<int> runs;
    for (const SentBuffer& b : buffers)
        if (runs.empty() || runs.back() != b.frame)
            runs.push_back(b.frame);
    return runs;
}

class Playback : public BoardLink {
protected:
    // The board draws in real time, so a buffer waits for the ones before it: the wait for it to be taken
    // runs at its full length here, lest the ten-slice fallback replace a buffer the board has not taken.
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

TEST_F(Playback, PlaysEveryFrameInOrderWithTheCueEchoOnFramesZeroAndOneOnly) {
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

    // The feed sends every queued buffer (a late one after a repeat of the one before), so no frame is
    // skipped and each buffer carries its own records.
    const std::vector<SentBuffer> queued = QueuedBuffers(Received(), 4);
    ASSERT_GE(queued.size(), 8u);
    const Record echo = {9, 4, 0, 0, 0xFF, 7, 0, 0xC8};
    const Record live = {5, 255, 0, 128, 128, 0, 255, 255};
    for (size_t i = 0; i < queued.size(); ++i) {
        SCOPED_TRACE(i);
        const int frame = static_cast<int>(i % 4);
        EXPECT_EQ(queued[i].frame, frame);
        Records expected;
        if (frame <= 1)
            expected.push_back(echo);
        if (i == 0)
            expected.push_back(live); // a new connection counts its values as changed
        EXPECT_EQ(Commands(queued[i].records), expected);
    }
    const Bytes all = Received();
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(Bytes(all.end() - 8, all.end()), Bytes(8, 0)) << "playback stopped the feed";
}

TEST_F(Playback, PausedPlaybackResendsTheSameFrameAndStepsByHand) {
    TQuoravelComm& comm = Connect();
    core::TBoxList* animation = MakeAnimation({1, 1, 1});
    SetPlaybackFrameEvent(&advanced);
    StartPlayback(&comm, scanner, animation, true, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitServing([&] { return SentBuffers(Received(), 3).size() >= 20; }));
    EXPECT_FALSE(advanced.IsSet());
    EXPECT_EQ(FrameRuns(SentBuffers(Received(), 3)), std::vector<int>{0});
    EXPECT_EQ(GetPlaybackFrameIndex(), 0);

    PlaybackNextFrame();
    PlaybackNextFrame();
    PlaybackNextFrame();
    EXPECT_EQ(GetPlaybackFrameIndex(), 2);
    PlaybackPrevFrame();
    EXPECT_EQ(GetPlaybackFrameIndex(), 1);
    // The thread may take a frame between the steps by hand; it settles on the last one.
    ASSERT_TRUE(WaitServing([&] {
        const std::vector<int> runs = FrameRuns(SentBuffers(Received(), 3));
        return runs.size() >= 2 && runs.back() == 1;
    }));
    EXPECT_FALSE(advanced.IsSet());
    for (const SentBuffer& b : SentBuffers(Received(), 3)) {
        for (const Record& r : Commands(b.records))
            EXPECT_NE(r[0], PlayRecordCueEcho) << "no echo for an animation outside the grid";
    }

    TogglePlaybackPause();
    ASSERT_TRUE(WaitAdvances(3));
    EXPECT_TRUE(WaitServing([&] { return FrameRuns(SentBuffers(Received(), 3)).size() >= 4; }));
}

TEST_F(Playback, EachLiveControlChangeAndBtStateGoesWithOneBuffer) {
    TQuoravelComm& comm = Connect();
    comm.QVChangeZoom(77, false);
    comm.QVChangeXposition(12, false);
    core::TBoxList* animation = MakeAnimation({1, 1});
    SetPlaybackSoundTrigger(3);
    PlaybackQueueBtColor({10, 20, 30, 0, 0x81, 0, 0, 0, 0});
    StartPlayback(&comm, scanner, animation, false, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(WaitServing([&] { return QueuedBuffers(Received(), 2).size() >= 8; }));
    EXPECT_FALSE(comm.AnyLiveChanged()) << "playback took the changes";

    // Per buffer queued: the first carries the values and the BT state, the later ones only announce the
    // same sound-trigger mode.
    const Record live = {5, 77, 0, 128, 12, 0, 255, 255};
    const Record btColour = {10, 1, 10, 20, 30, 1, 0, 0};
    std::vector<SentBuffer> queued = QueuedBuffers(Received(), 2);
    EXPECT_EQ(Commands(queued[0].records), (Records{live, SoundTrigger(0), btColour}));
    for (size_t i = 1; i < queued.size(); ++i)
        EXPECT_EQ(Commands(queued[i].records), Records{SoundTrigger(1)}) << i;
    EXPECT_EQ(board->SoundTriggerMode(), 1);

    // A change while playing goes out with exactly one buffer.
    const size_t before = queued.size();
    comm.QVChangeZoom(90, false);
    const Record changed = {5, 90, 0, 128, 12, 0, 255, 255};
    size_t carrying = 0;
    ASSERT_TRUE(WaitServing([&] {
        queued = QueuedBuffers(Received(), 2);
        for (carrying = before; carrying < queued.size(); ++carrying)
            if (Commands(queued[carrying].records).front() == changed)
                break;
        return carrying + 4 < queued.size();
    }));
    for (size_t i = before; i < queued.size(); ++i)
        EXPECT_EQ(Commands(queued[i].records),
                  i == carrying ? (Records{changed, SoundTrigger(1)}) : Records{SoundTrigger(1)}) << i;
    EXPECT_TRUE(board->WaitUntil([&] { return board->LiveControls()[2] == 90; }, HostWait));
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
    // Only the second animation has a frame 2: from its first buffer on, every buffer is the second's.
    const auto firstOfSecond = [](const std::vector<SentBuffer>& queued) {
        return std::find_if(queued.begin(), queued.end(), [](const SentBuffer& b) { return b.frame == 2; });
    };
    ASSERT_TRUE(WaitServing([&] {
        const std::vector<SentBuffer> queued = QueuedBuffers(Received(), 3);
        return queued.end() - firstOfSecond(queued) >= 7;
    }));
    ASSERT_TRUE(WaitServing([&] { return ends >= 3; }));
    StopPlayback(); // the handlers hold this test's counters
    EXPECT_EQ(started, 1);

    const std::vector<SentBuffer> queued = QueuedBuffers(Received(), 3);
    const Record echo = {9, 4, 0, 0, 0xFF, 2, 0, 0xC8};
    for (auto b = firstOfSecond(queued); b != queued.end(); ++b) {
        const int frame = static_cast<int>((b - firstOfSecond(queued) + 2) % 3);
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        EXPECT_EQ(b->frame, frame);
        EXPECT_EQ(Commands(b->records), frame <= 1 ? Records{echo} : Records{});
    }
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
