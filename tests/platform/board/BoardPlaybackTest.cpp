/*
 * Drives a simulated board with a formatted card on a stepped clock and checks how cues laid out
 * by hand on the card play. It checks three things: the status bytes sent to the host, the board's
 * mode and the points it captures. Each test builds frames with CueBlockWriter, links them with
 * Relink, and writes the block and a directory entry in one WithCard call. Commands go in with
 * Send and time moves only by Advance. Statuses returns what was sent since it was last read, so
 * tests drain it before the step they check.
 */
#include <gtest/gtest.h>

#include "tests/platform/board/BoardTestKit.h"

using namespace board;
using namespace boardtest;

namespace {

constexpr uint32_t SystemBlock = 1;
// Given as the link of a frame that nothing follows, where no Relink sets an address later.
constexpr uint32_t None = 0xFFFFFFFF;

// A board with a formatted card on a stepped clock; tests lay their cues out by hand.
class CardPlayback : public ::testing::Test {
protected:
    CardPlayback() : host(Formatted()) {}

    static BoardSettings Formatted() {
        BoardSettings settings;
        settings.cardFormatted = true;
        return settings;
    }

    // Writes the block and points the cue's directory entry at directoryValue in one card access.
    // The value may be a frame address or, as the compressed test shows, a block number.
    void Install(const CueBlockWriter& block, int cue, uint32_t directoryValue) {
        host.board->WithCard([&](FlashCard& card) {
            block.WriteTo(card);
            SetDirectoryEntry(card, SystemBlock, cue, directoryValue);
        });
    }

    // A cue whose frames all link back to a frame of the cue: it runs until stopped.
    uint32_t LoopingCue(int cue, uint32_t blockNumber, size_t frames, size_t points) {
        CueBlockWriter block(blockNumber);
        std::vector<uint32_t> addresses;
        for (size_t i = 0; i < frames; ++i) {
            std::vector<CueBlockWriter::Point> line = Line(points);
            for (auto& p : line)
                p.x = static_cast<uint16_t>(1000 * (i + 1));
            // Each frame plays at 30 K-PPS with one repeat. Only frame 0 is marked as the cue's
            // first and only the last frame as its last. Its x of 1000, 2000 and so on tells the
            // frames apart in the capture.
            addresses.push_back(block.AddFrame(30, i == 0, static_cast<uint16_t>(cue), static_cast<uint16_t>(i),
                                               i + 1 == frames, 1, 0, line));
        }
        // The modulo wraps the last link to frame 0. With three frames that gives 0→1, 1→2 and
        // 2→0, and a one-frame cue links to itself.
        for (size_t i = 0; i < frames; ++i)
            block.Relink(addresses[i], addresses[(i + 1) % frames]);
        Install(block, cue, addresses[0]);
        return addresses[0];
    }

    // Counts points captured after index from, which a test takes from an earlier
    // Capture().size().
    size_t CapturedSince(size_t from) { return host.board->Capture().size() - from; }

    DirectHost host;
};

} // namespace

TEST_F(CardPlayback, ACueWrittenByHandPlaysFrameByFrameWithItsStatusBytes) {
    CueBlockWriter block(5);
    // 300 points at 30 K-PPS take 10 ms: 10 ms, then 20 x 10 ms, then 10 ms.
    const uint32_t first = block.AddFrame(30, true, 1, 0, false, 1, 0, Line(300));
    const uint32_t second = block.AddFrame(30, false, 0, 1, false, 20, 0, Line(300, 10));
    const uint32_t third = block.AddFrame(30, false, 0, 2, true, 0, None, Line(300, 20));
    block.Relink(first, second);
    block.Relink(second, third);
    Install(block, 1, first);
    const SystemAreaView area = host.board->SystemArea();
    EXPECT_EQ(area.formatWord, 107);
    EXPECT_TRUE(area.directory[0].present);
    EXPECT_EQ(area.directory[0].firstFrameAddress, first);
    const CueWalk walk = host.board->WalkCue(1);
    EXPECT_EQ(walk.end, CueWalk::End::LastFrame);
    EXPECT_EQ(walk.frames.size(), 3u);

    host.Send({1});
    EXPECT_EQ(host.Statuses(), (Bytes{246, 0xC8, 0, 1, 0xFF})) << "the start and the cue's echo";
    EXPECT_EQ(host.board->Mode(), BoardMode::PlayingCard);
    EXPECT_EQ(host.board->PlayingCue(), std::optional<int>(1));

    host.Advance(209ms);
    EXPECT_EQ(host.Statuses(), Bytes{}) << "the second frame starts within 100 ms of the echo";
    host.Advance(1ms);
    EXPECT_EQ(host.Statuses(), Bytes{201}) << "the third frame starts 210 ms in";
    host.Advance(10ms);
    EXPECT_EQ(host.Statuses(), Bytes{245}) << "a repeat count of 0 draws the frame once";
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);

    const auto capture = host.board->Capture();
    // 300 + 20 × 300 + 300 = 6600 points, since the repeat count of 20 draws the second frame
    // twenty times.
    ASSERT_EQ(capture.size(), 300u + 20 * 300 + 300);
    EXPECT_EQ(capture[0].x, 100);
    EXPECT_EQ(capture[0].y, 4000);
    EXPECT_EQ(capture[0].red, 255);
    EXPECT_EQ(capture[0].intensity, 255);
    EXPECT_EQ(capture[0].source, PointSource::Card);
    EXPECT_EQ(capture[300].red, 10);
    EXPECT_EQ(capture.back().red, 20);
    // One point at 30,000 per second lasts 1/30000 s, so three points last 100 µs.
    EXPECT_EQ(capture[3].time - capture[0].time, BoardTime(100000)) << "three points at 30 K-PPS";
    // Index 6300 = 300 + 20 × 300 is the third frame's first point.
    EXPECT_EQ(capture[6300].time, BoardTime(210ms));
}

TEST_F(CardPlayback, DataRequestsGoOutAtMostEvery100ms) {
    // After the cue's first frame, one frame of 10 ms that links to itself.
    CueBlockWriter block(6);
    const uint32_t first = block.AddFrame(30, true, 2, 0, false, 1, 0, Line(300));
    const uint32_t loop = block.AddFrame(30, false, 0, 1, true, 1, 0, Line(300));
    block.Relink(first, loop);
    block.Relink(loop, loop);
    Install(block, 2, first);

    host.Send({2});
    ASSERT_EQ(host.Statuses(), (Bytes{246, 0xC8, 0, 2, 0xFF}));
    std::vector<int> requestTimesMs;
    // Over this second the looping 10 ms frame starts a hundred times, yet every status must be a
    // request. Each request is logged at the first 5 ms poll that sees it.
    for (int ms = 5; ms <= 1000; ms += 5) {
        host.Advance(5ms);
        for (uint8_t status : host.Statuses()) {
            ASSERT_EQ(status, 201);
            requestTimesMs.push_back(ms);
        }
    }
    EXPECT_EQ(requestTimesMs, (std::vector<int>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));

    // The host answers a request with 61 or with all live controls, which the board echoes at once.
    EXPECT_EQ(host.Command({61}), Bytes{});
    EXPECT_EQ(host.Command({0x7F}), Bytes{0x7F});
    host.Send(Bytes(12, 3));
}

// The echo of a cue reached through a link goes out at once, however soon after the last one; the echo of
// the same cue over and over stays held to one per 100 ms.
TEST_F(CardPlayback, AnEchoOfAnotherCueGoesOutAtOnceRepeatsOfOneCueEvery100ms) {
    // Cue 1 (10 ms) links to cue 3 (10 ms), which links back to cue 1; cue 7 is one frame linking to itself.
    CueBlockWriter block(7);
    const uint32_t one = block.AddFrame(30, true, 1, 0, true, 1, 0, Line(300));
    // Cue 3's frame gets cue 1's address as its link directly, so only cue 1 needs a Relink.
    const uint32_t three = block.AddFrame(30, true, 3, 0, true, 1, one, Line(300));
    const uint32_t seven = block.AddFrame(30, true, 7, 0, true, 1, 0, Line(300));
    block.Relink(one, three);
    block.Relink(seven, seven);
    host.board->WithCard([&](FlashCard& card) {
        block.WriteTo(card);
        SetDirectoryEntry(card, SystemBlock, 1, one);
        SetDirectoryEntry(card, SystemBlock, 3, three);
        SetDirectoryEntry(card, SystemBlock, 7, seven);
    });

    // Starts a cue, polls every 5 ms up to 250 ms and collects each echo as (ms, cue). It then
    // stops the cue and drains the statuses, so the next call starts from an idle board with
    // nothing pending.
    const auto echoesOver = [&](int startCue) {
        host.Send({static_cast<uint8_t>(startCue)});
        std::vector<std::pair<int, int>> echoes; // (ms, cue)
        for (int ms = 0; ms <= 250; ms += 5) {
            if (ms > 0)
                host.Advance(5ms);
            const Bytes statuses = host.Statuses();
            // The bound i + 3 < size keeps the four-byte echo pattern inside the buffer. The cue
            // number is the two middle bytes, high byte first, so 0, 3 reads as 3.
            for (size_t i = 0; i + 3 < statuses.size(); ++i)
                if (statuses[i] == 0xC8 && statuses[i + 3] == 0xFF)
                    echoes.emplace_back(ms, statuses[i + 1] << 8 | statuses[i + 2]);
        }
        host.Send({58}); // stop
        host.Statuses();
        return echoes;
    };
    using Echoes = std::vector<std::pair<int, int>>;
    Echoes pingPong;
    // Cues 1 and 3 each last 10 ms, so an echo falls every 10 ms. Cue 1 echoes at 0, 20, 40 ms and
    // cue 3 at 10, 30, 50 ms, through 250.
    for (int ms = 0; ms <= 250; ms += 10)
        pingPong.emplace_back(ms, ms % 20 == 0 ? 1 : 3);
    EXPECT_EQ(echoesOver(1), pingPong) << "every link into the other cue is told";
    EXPECT_EQ(echoesOver(7), (Echoes{{0, 7}, {100, 7}, {200, 7}})) << "one cue looping on itself";
}

TEST_F(CardPlayback, BlackoutAndStopEndTheCueWithIdle) {
    // Two frames of 50 points that loop, so the cue is still playing at 50 ms when each command
    // arrives.
    LoopingCue(1, 5, 2, 50);
    const struct {
        const char* what;
        uint8_t command;
    } rows[] = {{"blackout", 0x00}, {"stop", 58}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        host.Send({1});
        host.Advance(50ms);
        // Drains the start's bytes so only the command's answer is compared.
        host.Statuses();
        host.Send({row.command});
        EXPECT_EQ(host.Statuses(), Bytes{245});
        EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
        const size_t drawn = host.board->Capture().size();
        host.Advance(50ms);
        EXPECT_EQ(CapturedSince(drawn), 0u) << "nothing is drawn after the cue ends";
    }
    host.Send({0x00});
    host.Send({58});
    EXPECT_EQ(host.Statuses(), Bytes{245}) << "blackout reports only a cue it ended; stop always reports";
    host.Send({1});
    host.Advance(10ms);
    // Drains the start so the check below sees only what 255 sends.
    host.Statuses();
    host.Send({255});
    EXPECT_EQ(host.Statuses(), Bytes{}) << "release ends output without a word";
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
}

TEST_F(CardPlayback, PauseHoldsTheFrameAndStepShowsTheNext) {
    LoopingCue(1, 5, 3, 30); // frames 1 ms each, at x = 1000, 2000, 3000
    host.Send({1});
    host.Advance(1500us); // into the second frame
    host.Send({60});
    EXPECT_TRUE(host.board->Paused());
    host.board->ClearCapture();
    host.Advance(10ms);
    auto capture = host.board->Capture();
    // While paused the held frame is redrawn at its rate: 10 ms × 30 points per ms = 300 points,
    // all at x = 2000.
    ASSERT_EQ(capture.size(), 300u);
    EXPECT_TRUE(std::all_of(capture.begin(), capture.end(), [](const OutputPoint& p) { return p.x == 2000; }));

    host.Send({63});
    host.board->ClearCapture();
    host.Advance(10ms);
    capture = host.board->Capture();
    // The step leaves the rest of the second frame undrawn and holds the third.
    EXPECT_TRUE(std::all_of(capture.begin(), capture.end(), [](const OutputPoint& p) { return p.x == 3000; }));

    host.Send({60});
    EXPECT_FALSE(host.board->Paused());
    host.board->ClearCapture();
    host.Advance(3ms);
    capture = host.board->Capture();
    // After the resume the cue finishes the third frame and links back to the first, so x = 1000
    // appears within 3 ms.
    EXPECT_TRUE(std::any_of(capture.begin(), capture.end(), [](const OutputPoint& p) { return p.x == 1000; }));
    // Statuses have not been read since the start, so these are the start's bytes. Pause, step,
    // resume and the link back into frame 0 add none, since that link comes under 100 ms after the
    // echo.
    EXPECT_EQ(host.Statuses(), (Bytes{246, 0xC8, 0, 1, 0xFF}));
}

TEST_F(CardPlayback, CellsCountFromTheCurrentPageAndMissingCuesAreIgnored) {
    // Cue 49 is the only cue on the card, a single frame linking to itself.
    LoopingCue(49, 5, 1, 30);
    host.Send({1});
    EXPECT_EQ(host.Statuses(), Bytes{}) << "cue 1 is not on the card";
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);

    // '2' selects page 2, after which cell 1 must start cue 49.
    host.Send({'2', 1});
    EXPECT_EQ(host.board->CurrentPage(), 2);
    EXPECT_EQ(host.Statuses(), (Bytes{246, 0xC8, 0, 49, 0xFF}));
    EXPECT_EQ(host.board->PlayingCue(), std::optional<int>(49));

    host.Send({64, 40});
    EXPECT_EQ(host.board->PlayingCue(), std::optional<int>(49)) << "the byte after 64 is never a cell";

    // Taking the card out ends the playing cue and sends 247.
    host.board->RemoveCard();
    EXPECT_EQ(host.Statuses(), Bytes{247});
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    host.Send({1});
    EXPECT_EQ(host.Statuses(), Bytes{}) << "without a card nothing starts";
}

TEST_F(CardPlayback, TheDirectoryMayNameABlockAndFramesMayBeCompressed) {
    CueBlockWriter block(7);
    // Rate 15 with the 0x80 bit set marks the frame compressed, as the doubling below shows. A
    // link of None ends the cue after its one draw.
    block.AddFrame(15 | 0x80, true, 3, 0, true, 1, None, Line(150));
    Install(block, 3, 7); // a block number: frame 0 at page 1, offset 0

    host.Send({3});
    host.Advance(10ms);
    EXPECT_EQ(host.Statuses(), (Bytes{246, 0xC8, 0, 3, 0xFF, 245}));
    const auto capture = host.board->Capture();
    // 150 stored points at 15 K-PPS, drawn twice each at 30: still 10 ms.
    ASSERT_EQ(capture.size(), 300u);
    EXPECT_EQ(capture[0].x, capture[1].x);
    EXPECT_EQ(capture[2].x, 101);
    // Doubled points are spaced like any other point at 30 K-PPS.
    EXPECT_EQ(capture[1].time - capture[0].time, capture[2].time - capture[1].time);
}

TEST_F(CardPlayback, ABrokenFrameEndsTheCue) {
    CueBlockWriter block(5);
    const uint32_t first = block.AddFrame(30, true, 1, 0, false, 1, 0, Line(30));
    block.Relink(first, CueBlockWriter(9).AddressOf(528)); // nothing was ever written there
    Install(block, 1, first);
    host.Send({1});
    // Thirty points last 1 ms, so by 2 ms the board has followed the broken link and ended the
    // cue.
    host.Advance(2ms);
    EXPECT_EQ(host.Statuses(), (Bytes{246, 0xC8, 0, 1, 0xFF, 245}));
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    EXPECT_EQ(host.board->WalkCue(1).end, CueWalk::End::BadFrame);
}
