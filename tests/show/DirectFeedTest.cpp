// Direct feed: the 8-byte records a frame becomes, and the stream the board receives from the feed thread
// (start bytes, blank frames, the blanked move in front of every frame, the stop marker), its end on device
// loss and after repeated time-outs.

#include <gtest/gtest.h>

#include <memory>

#include "core/CadrRT.h"
#include "show/DirectFeedRT.h"
#include "tests/show/BoardLinkFixture.h"

using namespace show;
using namespace showtest;

namespace {

// A point record as the board reads it, written out by hand.
Bytes PointRecord(uint16_t x12, uint16_t y12, uint8_t red, uint8_t green, uint8_t blue, uint8_t intensity) {
    // The leading 1 marks a point record, and the last four bytes are red, green, blue and
    // intensity. The fourth byte packs the high nibble of x above the high nibble of y: for the
    // centre, x12 = y12 = 2048 = 0x800, so both low bytes are 0 and the packed byte is 0x88.
    return {1,
            static_cast<uint8_t>(x12 & 0xFF),
            static_cast<uint8_t>(y12 & 0xFF),
            static_cast<uint8_t>((x12 >> 8) << 4 | (y12 >> 8)),
            red,
            green,
            blue,
            intensity};
}

// A rate record is as long as a point record: type 2, the rate byte, then six zero bytes. The
// tests pair a rate byte of 30 with a returned rate of 30000.
Bytes RateRecord(uint8_t kpps) {
    return {2, kpps, 0, 0, 0, 0, 0, 0};
}

void Append(Bytes& to, const Bytes& what) {
    to.insert(to.end(), what.begin(), what.end());
}

// The rate record at 30 followed by 127 dark centre points makes 128 records of 8 bytes, 1024
// bytes in all.
Bytes BlankFrame() {
    Bytes bytes = RateRecord(30);
    for (int i = 0; i < 127; ++i)
        Append(bytes, PointRecord(2048, 2048, 0, 0, 0, 0));
    return bytes;
}

// Copies the filled records, so that two buffers, or a buffer and a hand-built list, compare with
// ==.
Bytes RecordsOf(const TDFBuffer& buffer) {
    return {buffer.Records().begin(), buffer.Records().end()};
}

// A line of points on whole 12-bit steps (x = 32 i - 1600, y = 16 i), each with its own colour.
std::unique_ptr<core::TCadr> LineFrame(int points) {
    // x/16 = 2i - 100 and y/16 = i are whole numbers, so no rounding is involved: point 1 at
    // (-1568, 16) becomes (1950, 2047). The colour word holds i in its low byte with 0x10 and 0x20
    // above it, and the records carry these as red, green and blue.
    auto frame = std::make_unique<core::TCadr>();
    for (int i = 1; i <= points; ++i)
        frame->AddXYZC(static_cast<float>(32 * i - 1600), static_cast<float>(16 * i), 0.0f, i | 0x10 << 8 | 0x20 << 16);
    return frame;
}

// Gives 2048 plus x/16 for these whole steps; y runs the other way, so LineY12 subtracts.
uint16_t LineX12(int i) {
    return static_cast<uint16_t>(2048 + 2 * i - 100);
}

uint16_t LineY12(int i) {
    return static_cast<uint16_t>(2048 - i);
}

// The rows trace 2048 plus v/16, rounded half to even, for x, and 2048 minus it for y, both
// clamped to 0..4095. 8 is half a step and stays at 2048, 24 is one and a half and goes to 2050,
// and 32767 gives 4095.94, which rounds to 4096 and is clamped.
TEST(DirectFeedRecords, CoordinatesBecomeTwelveBitsRoundedHalfToEven) {
    const struct {
        float value;
        uint16_t x12;
        uint16_t y12;
    } rows[] = {
        {0, 2048, 2048},  {16, 2049, 2047},  {8, 2048, 2048},   {24, 2050, 2046},
        {32767, 4095, 0}, {-32768, 0, 4095}, {-32767, 0, 4095}, {-16, 2047, 2049},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(DFX12(row.value), row.x12);
        EXPECT_EQ(DFY12(row.value), row.y12);
    }
}

// A count of 0 fills the 127 points of BlankFrame, and a requested rate of 50 comes back as 30000.
// A count of 3 at rate 2 returns 6000 and leaves one rate record and three points, so a second
// fill replaces what the first one wrote.
TEST(DirectFeedRecords, BlankFrameIsCentrePointsAtAClampedRate) {
    TDFBuffer buffer;
    EXPECT_EQ(buffer.FillBlank(0, 50), 30000);
    EXPECT_EQ(RecordsOf(buffer), BlankFrame());
    EXPECT_EQ(buffer.PointCount, 127u);
    EXPECT_DOUBLE_EQ(buffer.PlayTime, 127 / 30000.0);
    EXPECT_EQ(buffer.FillBlank(3, 2), 6000);
    EXPECT_EQ(buffer.Length, 4 * DFRecordSize);
}

TEST(DirectFeedRecords, FrameColoursFollowTheirPointsByTheDelay) {
    const struct {
        int points;
        int delay;
    } rows[] = {{200, 3}, {5, 0}, {1, 2}, {3, 40}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.points << " points, delay " << row.delay);
        auto frame = LineFrame(row.points);
        TDFBuffer buffer;
        buffer.LoadCadr(*frame, row.delay, 200, 20);
        // The delay is capped at 31, so the row asking for 40 expects 31 extra records.
        const int delay = std::min(row.delay, 31);
        const int total = row.points + delay;
        Bytes expected = RateRecord(20);
        // Record i sits at point min(i, points), so the trailing delay records repeat the last
        // position, and it carries the colour of point i - delay. For 1 point with delay 2, all
        // three records sit at point 1 and only the third is lit, with red 1.
        for (int i = 1; i <= total; ++i) {
            const int at = std::min(i, row.points);
            const int source = i - delay;
            // Without a delay the last point goes dark, so that the way back to the start is blank.
            const bool lit = source >= 1 && !(delay == 0 && source == row.points);
            Append(expected, PointRecord(LineX12(at), LineY12(at), lit ? static_cast<uint8_t>(source) : 0,
                                         lit ? 0x10 : 0, lit ? 0x20 : 0, lit ? 200 : 0));
        }
        EXPECT_EQ(RecordsOf(buffer), expected);
        EXPECT_EQ(buffer.PointCount, static_cast<uint32_t>(total));
        EXPECT_DOUBLE_EQ(buffer.PlayTime, total / 20000.0);
        EXPECT_EQ(buffer.FirstPoint.X, frame->Point(1).X);
        EXPECT_EQ(buffer.LastPoint.X, frame->Point(row.points).X);
        // With no delay, LoadCadr darkens the colour of the frame's own last point as well as its
        // record.
        EXPECT_EQ(frame->Point(row.points).Color == 0, row.delay == 0);
    }
}

// A delay of 1 turns three points into four point records plus the rate record. Byte 7 of a record
// is its intensity and byte 4 its red: the first point record is dark from the delay, the second
// carries point 1's colour word 1 and is dark too, and the third carries point 2's red 0xFF at
// intensity 255.
TEST(DirectFeedRecords, ColourWordOneIsBlankedAndAnEmptyFrameGivesNothing) {
    core::TCadr frame;
    frame.AddXYZC(0, 0, 0, 1);
    frame.AddXYZC(16, 0, 0, 0x0000FF);
    frame.AddXYZC(32, 0, 0, 0x0000FF);
    TDFBuffer buffer;
    buffer.LoadCadr(frame, 1, 255, 30);
    const Bytes records = RecordsOf(buffer);
    ASSERT_EQ(records.size(), 5 * DFRecordSize);
    EXPECT_EQ(records[8 + 7], 0) << "nothing before the delay";
    EXPECT_EQ(records[16 + 7], 0) << "colour word 1 is dark";
    EXPECT_EQ(records[24 + 4], 0xFF);
    EXPECT_EQ(records[24 + 7], 255);

    core::TCadr empty;
    // An empty frame empties the buffer, leaving not even a rate record.
    buffer.LoadCadr(empty, 3, 255, 30);
    EXPECT_EQ(buffer.Length, 0u);
    EXPECT_EQ(buffer.PointCount, 0u);
}

// AddMove's last three arguments are the rate, the dwell at each end and the steps between. Since
// 160/16 = 10, the steps fall at 10k/4 past 2048, rounded half to even: 2.5 gives 2050, 5 gives
// 2053, 7.5 gives 2056. Rate 50 again comes back as 30.
TEST(DirectFeedRecords, MoveDwellsAndStepsBetweenItsEnds) {
    core::TPointRec from;
    core::TPointRec to;
    to.X = 160;
    to.Y = -160;
    TDFBuffer buffer;
    buffer.AddMove(from, to, 50, 2, 3);
    Bytes expected = RateRecord(30);
    for (uint16_t p : {2048, 2048, 2050, 2053, 2056, 2058, 2058})
        Append(expected, PointRecord(p, p, 0, 0, 0, 0));
    EXPECT_EQ(RecordsOf(buffer), expected);
    EXPECT_EQ(buffer.PointCount, 7u);
    // Only the 3 steps count towards PlayTime, although PointCount includes the 4 dwell points.
    EXPECT_DOUBLE_EQ(buffer.PlayTime, 3 / 30000.0);
    EXPECT_EQ(buffer.FirstPoint.X, 0.0f);
    EXPECT_EQ(buffer.LastPoint.X, 160.0f);

    // With no steps nothing is added, not even a rate record, whatever the dwell.
    buffer.AddMove(to, from, 30, 5, 0);
    EXPECT_EQ(buffer.Length, expected.size()) << "a move without steps adds nothing";
}

// Requests for 100 and then 4096 give capacities of 4096 and 8192. 600 points with delay 2 make
// 603 records, 4824 bytes, so CopyTo has to grow the target made with 64.
TEST(DirectFeedRecords, BuffersGrowInWholeStepsAndCopyWhole) {
    TDFBuffer source;
    source.Reserve(100);
    EXPECT_EQ(source.Capacity(), 4096u);
    source.Reserve(4096);
    EXPECT_EQ(source.Capacity(), 8192u);
    source.Reserve(10);
    EXPECT_EQ(source.Capacity(), 8192u) << "never shrinks";

    auto frame = LineFrame(600);
    source.LoadCadr(*frame, 2, 255, 25);
    TDFBuffer target(64);
    source.CopyTo(target);
    EXPECT_EQ(RecordsOf(target), RecordsOf(source));
    EXPECT_GE(target.Capacity(), source.Capacity());
    EXPECT_EQ(target.PointCount, source.PointCount);
    EXPECT_EQ(target.LastPoint, source.LastPoint);
}

// Get returns the buffers in the order Put received them, as the same pointers.
TEST(DirectFeedRecords, BufferRingHandsBackInOrder) {
    TDFBufferFifo ring;
    TDFBuffer a, b;
    ring.Put(&a);
    ring.Put(&b);
    EXPECT_EQ(ring.Get(), &a);
    EXPECT_EQ(ring.Get(), &b);
}

using DirectFeed = BoardLink;

// The records a queued frame repeats as: the frame, then a blanked move back to its start that fills a
// short frame up to 127 points.
Bytes QueuedFrameRecords(int points, int delay, int rate) {
    // A single point gets 126 steps that stay where it is. 100 points get 27 steps back to the
    // first point, behind a rate record of 30 that the move adds. Frames of 127 points or more get
    // no move.
    auto frame = LineFrame(points);
    TDFBuffer buffer;
    buffer.LoadCadr(*frame, delay, 255, rate);
    if (points == 1)
        buffer.AddMove(buffer.FirstPoint, buffer.FirstPoint, 30, 0, 126);
    else if (points < 127)
        buffer.AddMove(buffer.LastPoint, buffer.FirstPoint, 30, 0, 127 - points);
    return RecordsOf(buffer);
}

// The pad is a rate record at 30, 4 dwell points at from, 12 steps, then 4 dwell points at to: 21
// records.
Bytes Pad(const core::TPointRec& from, const core::TPointRec& to) {
    TDFBuffer pad;
    pad.AddMove(from, to, 30, 4, 12);
    return RecordsOf(pad);
}

// Only the first part of the stream is compared: the start bytes, two blank frames, a pad that
// stays at the centre and one more blank frame.
TEST_F(DirectFeed, StreamStartsBlankAndPutsABlankedMoveBeforeEveryFrame) {
    TQuoravelComm& comm = Connect();
    comm.StartDirectFeed();
    ASSERT_TRUE(comm.IsDirectFeedActive());
    TUsbDirectFeedThread* thread = comm.DirectFeedThread();
    comm.StartDirectFeed();
    EXPECT_EQ(comm.DirectFeedThread(), thread) << "a second start only logs";
    ASSERT_TRUE(board->WaitUntil([&] { return board->Mode() == board::BoardMode::DirectFeed; }, HostWait));

    const core::TPointRec centre;
    Bytes opening(DFStartStream.begin(), DFStartStream.end());
    Append(opening, BlankFrame());
    Append(opening, BlankFrame());
    Append(opening, Pad(centre, centre));
    Append(opening, BlankFrame());
    ASSERT_TRUE(board->WaitUntil([&] { return Received().size() >= opening.size(); }, HostWait));
    const Bytes start = Received();
    EXPECT_EQ(Bytes(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(opening.size())), opening);

    const struct {
        int points;
        int delay;
        int rate;
    } rows[] = {{100, 2, 20}, {1, 1, 12}, {200, 3, 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.points << " points");
        auto frame = LineFrame(row.points);
        const core::TPointRec first = frame->Point(1);
        comm.QueueFrame(frame.get(), row.delay, row.rate);
        // Once the frame repeats, the move in front of it starts where the frame's own records end.
        const core::TPointRec end = row.points < 127 ? first : frame->Point(row.points);
        Bytes repeated = Pad(end, first);
        Append(repeated, QueuedFrameRecords(row.points, row.delay, row.rate));
        // Two occurrences of pad plus frame show that the feed repeats the queued frame with a pad
        // in front of each pass.
        ASSERT_TRUE(board->WaitUntil([&] { return Occurrences(Received(), repeated) >= 2; }, HostWait));
    }
    EXPECT_GT(thread->SentCount(), 0u);
    EXPECT_TRUE(comm.ActivityDirectFeed);

    comm.StopDirectFeed();
    EXPECT_FALSE(comm.IsDirectFeedActive());
    const Bytes all = Received();
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(Bytes(all.end() - 8, all.end()), Bytes(8, 0)) << "the stream ends with the stop marker";
    // The start bytes appear only once, so the second StartDirectFeed sent nothing to the board.
    EXPECT_EQ(Occurrences(all, Bytes(DFStartStream.begin(), DFStartStream.end())), 1u);
    EXPECT_TRUE(board->WaitUntil([&] { return board->Mode() == board::BoardMode::Idle; }, HostWait));
}

TEST_F(DirectFeed, UnplugEndsTheFeedThreadAndRaisesDeviceGoneOnce) {
    TQuoravelComm& comm = Connect();
    int gone = 0;
    comm.OnDeviceGone = [&] { ++gone; };
    comm.StartDirectFeed();
    ASSERT_TRUE(comm.IsDirectFeedActive());
    board->Unplug();
    ASSERT_TRUE(WaitServing([&] { return !comm.IsDirectFeedActive() && gone > 0; }));
    comm.StopDirectFeed();
    comm.DestroyObjects(false);
    // The count is read only after StopDirectFeed and DestroyObjects, so a second device-gone call
    // raised by any of them would show here.
    EXPECT_EQ(gone, 1) << "the feed thread and both read threads saw the loss";
}

// TimeoutCount adds up across the whole test: the first three stay counted after sends resume, and
// four more in a row take it to 7. The limit therefore applies to time-outs in a row, and a send
// that goes through starts that count again.
TEST_F(DirectFeed, ThreeTimeOutsInARowAreBorneAndTheFourthEndsTheFeed) {
    // The board takes data again between the third and the fourth time-out: one time-out (200 ms here) is
    // the time the main thread has to see the third and answer, even on a loaded machine.
    os::SetWaitScale(0.2);
    TQuoravelComm& comm = Connect();
    int gone = 0;
    comm.OnDeviceGone = [&] { ++gone; };
    comm.StartDirectFeed();
    TUsbDirectFeedThread* thread = comm.DirectFeedThread();
    ASSERT_NE(thread, nullptr);

    board->AcceptOutData(false);
    ASSERT_TRUE(WaitServing([&] { return thread->TimeoutCount() >= 3; }));
    board->AcceptOutData(true);
    const uint32_t sent = thread->SentCount();
    // More than four sends after the pause show that data flows again before the count is read.
    ASSERT_TRUE(WaitServing([&] { return thread->SentCount() > sent + 4; }));
    EXPECT_TRUE(comm.IsDirectFeedActive());
    EXPECT_EQ(thread->TimeoutCount(), 3u);

    board->AcceptOutData(false);
    // The feed ends before its device-gone call reaches the main thread: wait for both.
    ASSERT_TRUE(WaitServing([&] { return !comm.IsDirectFeedActive() && gone > 0; }));
    EXPECT_EQ(thread->TimeoutCount(), 7u) << "four more in a row ended it";
    EXPECT_EQ(gone, 1);
    board->AcceptOutData(true);
}

} // namespace
