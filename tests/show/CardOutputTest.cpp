// A cue played by the PC and the same cue played by the board from its card after an upload: the simulated
// board's output capture shows the same lit points, frame by frame and repeat by repeat.
//
// The two outputs differ on purpose in their blanked points: the card's frames carry dwell and a return
// line, the stream carries a blanked move in front of every frame and lengthens each frame by the colour
// delay. What both must share is every lit point - its 12-bit position and its colour - in the same order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "show/CuePropsRT.h"
#include "show/DirectFeedRT.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/ScannerConfigRT.h"
#include "show/SysAreaRT.h"
#include "show/UploadRT.h"
#include "show/WorkRT.h"
#include "tests/show/CardBoardFixture.h"
#include "tests/support/TestEnv.h"

using namespace show;
using namespace showtest;

namespace {

// Cell 5 of page 1, so that the board starts it with its own cue byte.
constexpr int TestCueNumber = 5;
constexpr int TestKpps = 30;
// Small enough that the card keeps the delayed colours inside the frame's end dwell.
constexpr uint8_t TestBlankingShift = 2;
// Frame f is sent and drawn Repeats[f] times in a pass.
const std::vector<int> Repeats = {1, 3, 1, 2};
// Far longer than any wait here takes; only a hang reaches it.
constexpr std::chrono::milliseconds GenerousWait{60000};

// A lit point as both outputs draw it.
struct LitPoint {
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const LitPoint&) const = default;
};
using LitPoints = std::vector<LitPoint>;

LitPoints Lit(std::span<const board::OutputPoint> points) {
    LitPoints lit;
    for (const board::OutputPoint& p : points)
        if (p.intensity > 0)
            lit.push_back({p.x, p.y, p.red, p.green, p.blue});
    return lit;
}

std::string Describe(const LitPoint& p) {
    std::ostringstream text;
    text << "(" << p.x << ", " << p.y << ") rgb " << int(p.red) << "/" << int(p.green) << "/" << int(p.blue);
    return text.str();
}

// Where two drawings of a frame part first.
std::string FirstDifference(const LitPoints& pc, const LitPoints& card) {
    for (size_t i = 0; i < std::max(pc.size(), card.size()); ++i) {
        if (i >= pc.size())
            return "the PC drew " + std::to_string(pc.size()) + " lit points, the card " + std::to_string(card.size());
        if (i >= card.size() || !(pc[i] == card[i]))
            return "lit point " + std::to_string(i) + ": PC " + Describe(pc[i]) + ", card " +
                   (i < card.size() ? Describe(card[i]) : std::string("none"));
    }
    return "none";
}

std::string Sequence(const std::vector<int>& frames) {
    std::string text;
    for (int f : frames)
        text += (text.empty() ? "" : " ") + std::to_string(f);
    return text;
}

// Frame f: a line at its own height; colours that change from point to point, a blanked gap inside and a
// blanked last point, so the colour delay and the blanking line up differently in every frame.
std::unique_ptr<core::TBoxEx> TestFrame(int f, int points) {
    core::TCadr frame;
    core::InitFrameParams(frame.Header());
    frame.Header().SetFrameType(core::TFrameParams::FrameFinal);
    frame.Header().SetScanMode(core::TFrameParams::ScanByPPS);
    frame.Header().SetScanPPS(TestKpps * 1000);
    frame.Header().SetRepeatCount(static_cast<uint16_t>(Repeats[static_cast<size_t>(f)]));
    const int gap = 20 + 15 * f;
    for (int p = 0; p < points; ++p) {
        const bool dark = p + 1 == points || (p >= gap && p < gap + 3);
        const int32_t red = 0x20 + (p * 7 + f * 40) % 0xC0;
        const int32_t green = (p * 13) % 0x100;
        const int32_t blue = 0x40 + f * 0x30;
        frame.AddXYZC(-24000.0f + 48000.0f * static_cast<float>(p) / static_cast<float>(points),
                      -12000.0f + 6000.0f * static_cast<float>(f), 0.0f, dark ? 0 : red | green << 8 | blue << 16);
    }
    return frame.CreateBox();
}

size_t PointsIn(const Bytes& transfer) {
    size_t points = 0;
    for (size_t i = 0; i + DFRecordSize <= transfer.size(); i += DFRecordSize)
        points += transfer[i] == DFRecordPoint ? 1 : 0;
    return points;
}

class CardOutput : public CardBoardLink {
protected:
    CardOutput() {
        // The board draws only when the test moves its clock on, so the test decides when the board takes
        // the next buffer of the stream (see DrawStreamUnderControl).
        clock = board::BoardClock::Stepped();
        // The program's waits for the board at their full length: the test moves the board's time only
        // between them, never while a wait of the program could run out.
        os::SetWaitScale(1.0);
        core::InitFrameUnit();
        support::Messages().Clear();
    }
    ~CardOutput() override {
        StopPlaybackWhileTheBoardDraws();
        core::ResetLogSystemForTests();
    }

    // The test cue: every frame is as long on the stream as the feed's blank fill, with the colour delay.
    std::unique_ptr<core::TBoxList> TestCue() const {
        const int points = DFBlankFramePoints - TestBlankingShift;
        auto cue = std::make_unique<core::TBoxList>();
        for (int f = 0; f < static_cast<int>(Repeats.size()); ++f)
            cue->AddFrame(TestFrame(f, points));
        TCueProps props(*cue);
        props.SetUID(4243);
        props.SetDate(45500.5);
        props.SetSizeX(100);
        props.SetSizeY(100);
        props.SetBlankingShift(TestBlankingShift);
        props.SetCompressionMode(CompressNever);
        props.SetEndMode(EndStop);
        return cue;
    }

    // The stream transfers the board has taken since the stream started, oldest first.
    std::vector<Bytes> StreamTransfers() const {
        std::vector<Bytes> transfers;
        bool streaming = false;
        for (board::TrafficRecord& record : board->Traffic()) {
            if (record.endpoint != board::SimulatedBoard::CommandEndpoint)
                continue;
            if (!streaming)
                streaming = record.bytes == Bytes(DFStartStream.begin(), DFStartStream.end());
            else if (record.bytes.size() >= DFRecordSize)
                transfers.push_back(std::move(record.bytes));
        }
        return transfers;
    }

    // Lets the board draw the stream only while the buffer the feed will take next is one playback has
    // not sent yet, so that the feed never repeats a buffer for want of a new one. Returns the number of
    // transfers the board had taken when the test took control, or nothing when the stream stalled.
    //
    // The feed sends a blanked move in front of every frame buffer, and the board takes a transfer once its
    // queue has room for all of its points. Every buffer of the test cue has as many points as the feed's
    // blank fill, so the transfer the board takes next is as long as the one it took two transfers ago. The
    // board is quiet when it took everything that fits, the feed has handled every transfer the board took,
    // and playback has queued a buffer the feed has not taken: then the test draws exactly the points that
    // make room for the next transfer, and waits again.
    std::optional<size_t> DrawStreamUnderControl(TUsbDirectFeedThread& feed, size_t dataTransfers) {
        std::optional<size_t> controlledFrom;
        const bool done = WaitServing(
            [&] {
                for (;;) {
                    const std::vector<Bytes> taken = StreamTransfers();
                    const uint32_t handled = feed.SentCount();
                    const bool fresh = feed.NewFrame();
                    const size_t queued = board->QueuedStreamPoints();
                    const size_t room = board::SimulatedBoard::StreamQueuePoints - queued;
                    if (StreamTransfers().size() != taken.size() || handled != taken.size() || !fresh ||
                        taken.size() < 2)
                        return false;
                    const size_t next = PointsIn(taken[taken.size() - 2]);
                    if (room >= next)
                        return false; // the board is about to take the next transfer
                    if (!controlledFrom)
                        controlledFrom = taken.size();
                    if (DataTransfersDrawn(taken, *controlledFrom, board->Capture().size()) >= dataTransfers)
                        return true;
                    const auto need = static_cast<int64_t>(next - room);
                    clock->Advance(std::chrono::nanoseconds((need * 1'000'000 + TestKpps - 1) / TestKpps));
                }
            },
            GenerousWait);
        return done ? controlledFrom : std::nullopt;
    }

    static size_t DataTransfersDrawn(const std::vector<Bytes>& taken, size_t from, size_t drawnPoints) {
        size_t at = 0;
        size_t count = 0;
        for (size_t n = 0; n < taken.size(); ++n) {
            const size_t points = PointsIn(taken[n]);
            at += points;
            if (at > drawnPoints)
                break;
            if (n >= from && points == static_cast<size_t>(DFBlankFramePoints))
                ++count;
        }
        return count;
    }

    // Playback ends by handing the board its last buffers and the stop marker, which the board takes only
    // while it draws: its time runs on meanwhile.
    void StopPlaybackWhileTheBoardDraws() {
        std::atomic<bool> stopped{false};
        std::thread ticker([&] {
            while (!stopped) {
                clock->Advance(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        StopPlayback();
        stopped = true;
        ticker.join();
    }
};

TEST_F(CardOutput, TheCardAndThePcDrawTheSameLitPointsFrameByFrameAndRepeatByRepeat) {
    TQuoravelComm& comm = Ready();
    workspace.SetItem(TestCueNumber, TestCue());
    core::TBoxList& cue = *workspace.GetItem(TestCueNumber);
    {
        // Precondition of the stream's control: each frame's buffer is as long as the blank fill.
        core::TCadr frame;
        cue.GetFrame(0)->ExtractCadr(&frame);
        const TOutputSetup setup{scanner, &comm};
        PrepareFrameForOutput(frame, CueOutputRecords(cue), 0, PrepGeoCorrection | PrepColors, setup);
        ASSERT_EQ(GetCueBlankingShift(CueOutputRecords(cue), 1.0, setup), TestBlankingShift);
        ASSERT_EQ(frame.Count() + TestBlankingShift, DFBlankFramePoints);
    }

    // --- From the card: one pass, since the cue stops after its last frame.
    IUploadView view;
    TCardUpload upload(Context(), view);
    ASSERT_TRUE(upload.UploadFile(TestCueNumber)) << support::Messages().Last().TextUtf8();
    const board::CueWalk walk = board->WalkCue(TestCueNumber);
    ASSERT_EQ(walk.end, board::CueWalk::End::LastFrame) << walk.error;
    ASSERT_EQ(walk.frames.size(), Repeats.size());

    board->ClearCapture();
    ASSERT_EQ(comm.StartCue(TestCueNumber), qvDone);
    ASSERT_TRUE(board->WaitUntil([&] { return board->PlayingCue().has_value(); }, GenerousWait));
    for (int step = 0; step < 100 && board->PlayingCue().has_value(); ++step)
        clock->Advance(std::chrono::milliseconds(10));
    ASSERT_FALSE(board->PlayingCue().has_value()) << "the cue did not end";

    const std::vector<board::OutputPoint> cardDrawn = board->Capture();
    std::vector<LitPoints> frameLit; // per frame of the cue
    std::vector<int> cardPass;       // the frame of each drawing, in order
    size_t at = 0;
    for (size_t f = 0; f < walk.frames.size(); ++f) {
        const size_t length = walk.frames[f].points.size();
        EXPECT_EQ(walk.frames[f].repeatCount, Repeats[f]);
        for (int r = 0; r < std::max<int>(walk.frames[f].repeatCount, 1); ++r) {
            ASSERT_LE(at + length, cardDrawn.size()) << "the card drew less than its frames";
            const LitPoints lit = Lit(std::span(cardDrawn).subspan(at, length));
            if (r == 0)
                frameLit.push_back(lit);
            EXPECT_EQ(lit, frameLit.back()) << "frame " << f << " drawing " << r;
            cardPass.push_back(static_cast<int>(f));
            at += length;
        }
    }
    EXPECT_EQ(at, cardDrawn.size()) << "the card drew more than one pass";
    for (size_t f = 0; f < frameLit.size(); ++f) {
        EXPECT_GT(frameLit[f].size(), 100u);
        for (size_t g = 0; g < f; ++g)
            ASSERT_NE(frameLit[f], frameLit[g]) << "frames " << g << " and " << f << " must differ";
    }

    // --- From the PC.
    board->ClearCapture();
    board->ClearTraffic();
    StartPlayback(&comm, scanner, &cue, false, TestCueNumber, nullptr, nullptr, nullptr);
    TUsbDirectFeedThread* feed = nullptr;
    ASSERT_TRUE(WaitServing([&] {
        feed = comm.DirectFeedThread();
        return feed != nullptr;
    }));
    // The first two frame buffers the board takes under control were filled by the feed before, when it
    // may still have repeated a buffer; from the third on, two whole passes and a frame.
    constexpr size_t UncontrolledBuffers = 2;
    const size_t pass = cardPass.size();
    const std::optional<size_t> controlledFrom = DrawStreamUnderControl(*feed, UncontrolledBuffers + 2 * pass + 1);
    ASSERT_TRUE(controlledFrom.has_value()) << "the stream stalled";
    const std::vector<Bytes> taken = StreamTransfers();
    const std::vector<board::OutputPoint> pcDrawn = board->Capture();

    // The control relies on the feed's rhythm: a blanked move, then a buffer of the blank fill's length.
    for (size_t n = 4; n < taken.size(); ++n)
        ASSERT_EQ(PointsIn(taken[n]), PointsIn(taken[n - 2])) << "transfer " << n;

    std::vector<int> pcFrames;
    std::string firstMismatch;
    size_t skipped = 0;
    at = 0;
    for (size_t n = 0; n < taken.size(); ++n) {
        const size_t length = PointsIn(taken[n]);
        if (at + length > pcDrawn.size())
            break;
        const std::span<const board::OutputPoint> drawn = std::span(pcDrawn).subspan(at, length);
        at += length;
        for (const board::OutputPoint& p : drawn)
            ASSERT_EQ(p.source, board::PointSource::Stream);
        if (n < *controlledFrom || length != static_cast<size_t>(DFBlankFramePoints) || skipped++ < UncontrolledBuffers)
            continue;
        const LitPoints lit = Lit(drawn);
        const auto match = std::find(frameLit.begin(), frameLit.end(), lit);
        pcFrames.push_back(match == frameLit.end() ? -1 : static_cast<int>(match - frameLit.begin()));
        if (match == frameLit.end() && firstMismatch.empty()) {
            // The nearest card frame by its first lit point, for the message.
            size_t nearest = 0;
            for (size_t f = 0; f < frameLit.size(); ++f)
                if (!lit.empty() && !frameLit[f].empty() && frameLit[f][0].y == lit[0].y)
                    nearest = f;
            firstMismatch = "buffer " + std::to_string(pcFrames.size() - 1) + " against card frame " +
                            std::to_string(nearest) + ": " + FirstDifference(lit, frameLit[nearest]);
        }
    }
    EXPECT_TRUE(firstMismatch.empty()) << firstMismatch;
    ASSERT_GE(pcFrames.size(), 2 * pass + 1);

    // Every buffer the PC sent is the card's next drawing: the PC plays the card's pass over and over.
    bool follows = false;
    for (size_t offset = 0; offset < pass && !follows; ++offset) {
        follows = true;
        for (size_t k = 0; k < pcFrames.size() && follows; ++k)
            follows = pcFrames[k] == cardPass[(offset + k) % pass];
    }
    EXPECT_TRUE(follows) << "card pass: " << Sequence(cardPass) << "\nPC buffers: " << Sequence(pcFrames);
}

} // namespace
