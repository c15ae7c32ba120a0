/*
 * Checks the board's direct-feed stream through its USB endpoints, driven by DirectHost on a
 * stepped clock. Each fixture test starts with a stream already opened by the two-byte start
 * transfer. It then sends 8-byte records built by PointRecord and Points and advances time so the
 * board draws them. The tests read the status and reply endpoints and the board's capture, queue
 * and live-control accessors, covering rates, queue room, underruns, commands mid-stream, zoom and
 * the stop marker. One test runs the board on a real-time clock instead.
 */
#include <gtest/gtest.h>

#include "tests/platform/board/BoardTestKit.h"

using namespace board;
using namespace boardtest;

namespace {

// Packs a 12-bit x and y into one 8-byte record: the low bytes come first and the third byte holds
// both high nibbles, x above y. For x = 4095 and y = 2048 the bytes are 0xFF, 0x00, 0xF8. The
// colour bytes are fixed at 10, 20, 30.
Bytes PointRecord(uint16_t x, uint16_t y, uint8_t intensity = 200) {
    return {1,
            static_cast<uint8_t>(x),
            static_cast<uint8_t>(y),
            static_cast<uint8_t>((x >> 8) << 4 | (y >> 8)),
            10,
            20,
            30,
            intensity};
}

// Builds one stream transfer: an 8-byte header carrying the rate, then count records at y = 2048
// whose x runs 0, 1, 2… and wraps at 4096. Points(n) is 8 + 8·n bytes, so Points(511) fills
// exactly 4096.
Bytes Points(size_t count, uint8_t rate = 30) {
    Bytes bytes = {2, rate, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        const Bytes record = PointRecord(static_cast<uint16_t>(i % 4096), 2048);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

const Bytes StopMarker(8, 0);

class DirectFeed : public ::testing::Test {
protected:
    // The start's status 249 is read off here, so later Statuses() calls see only what each test
    // itself caused.
    void SetUp() override {
        host.Send({0x00, 0xFA});
        ASSERT_EQ(host.Statuses(), Bytes{249});
        ASSERT_EQ(host.board->Mode(), BoardMode::DirectFeed);
    }

    DirectHost host;
};

} // namespace

TEST_F(DirectFeed, PointsAreDrawnAtTheStreamsRateUntilTheStopMarker) {
    host.Send(Points(3000));
    host.Advance(100ms);
    const auto capture = host.board->Capture();
    ASSERT_EQ(capture.size(), 3000u) << "30 K-PPS for 100 ms";
    // Point i is drawn at i/30000 s, so capture[3] is at 100 µs and capture[2999] is at 2999/30000
    // s, truncated to 99966666 ns. The later batch at rate 6 draws 6 points per ms, which is 594
    // in 99 ms.
    EXPECT_EQ(capture[0].time, BoardTime(0));
    EXPECT_EQ(capture[3].time, BoardTime(100us));
    EXPECT_EQ(capture[2999].time, BoardTime(99966666));
    EXPECT_EQ(capture[1].x, 1);
    EXPECT_EQ(capture[1].y, 2048);
    EXPECT_EQ(capture[1].blue, 30);
    EXPECT_EQ(capture[1].intensity, 200);
    EXPECT_EQ(capture[1].source, PointSource::Stream);

    host.Send(Points(600, 6));
    host.Advance(99ms);
    EXPECT_EQ(host.board->Capture().size(), 3000u + 594) << "6 K-PPS";
    host.Send(StopMarker);
    EXPECT_EQ(host.Statuses(), Bytes{245});
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    EXPECT_EQ(host.board->QueuedStreamPoints(), 0u) << "the stop blanks at once";
}

TEST_F(DirectFeed, RatesAreClampedToSixToThirty) {
    // Each row sends only a header record with the asked rate; anything under 6 is raised to 6 and
    // anything over 30 is lowered to 30.
    const struct { uint8_t asked, used; } rows[] = {{0, 6}, {5, 6}, {6, 6}, {17, 17}, {30, 30}, {31, 30}, {255, 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        host.Send({2, row.asked, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(host.board->StreamRateKpps(), row.used);
    }
}

TEST_F(DirectFeed, AChunkWaitsUntilTheQueueHasRoomForAllOfIt) {
    host.Send(Points(4000));
    const Bytes more = Points(511); // 4096 bytes: one chunk
    EXPECT_EQ(host.Write(more), kernel::UsbResponse::Nak) << "only 96 points of room";
    host.Advance(14ms); // 420 points drawn: room for 516
    EXPECT_EQ(host.Write(more), kernel::UsbResponse::Ack);
    // After Points(4000) the test counts on 96 free points. 14 ms at 30 K-PPS draws 420 more,
    // leaving 516 free, which is enough for the 511-point chunk.
    EXPECT_EQ(host.board->QueuedStreamPoints(), 4000u - 420 + 511);

    // A long transfer goes in chunk by chunk and completes with its last chunk.
    host.Advance(200ms);
    // Points(6000) is 48008 bytes and the queue is empty after 200 ms. Eight 4096-byte chunks
    // (32768 bytes) fit as the header plus 4095 records; the ninth is refused, so the write as a
    // whole is answered Nak.
    const Bytes big = Points(6000);
    EXPECT_EQ(host.Write(big), kernel::UsbResponse::Nak);
    EXPECT_EQ(host.board->QueuedStreamPoints(), 4095u) << "eight chunks went in whole";
    // Retries the same transfer every 20 ms, at most 20 times. The byte count on endpoint 0x02
    // below shows no chunk was taken twice across the retries.
    for (int i = 0; i < 20 && host.Write(big) != kernel::UsbResponse::Ack; ++i)
        host.Advance(20ms);
    EXPECT_EQ(host.board->BytesOn(0x02).size(), 2 + Points(4000).size() + more.size() + big.size())
        << "every byte was taken once";
}

TEST_F(DirectFeed, AnEmptyQueueReportsOneUnderrunPerEpisode) {
    host.Advance(50ms);
    EXPECT_EQ(host.Statuses(), Bytes{}) << "no underrun before the first point";
    host.Send(Points(30));
    host.Advance(1ms);
    EXPECT_EQ(host.Statuses(), Bytes{}) << "the queue ran dry just now";
    // 30 points at 30 K-PPS span the whole first millisecond, so the underrun status appears only
    // one microsecond later. The four bytes after 250 carry the running count: 1 here and 2 for
    // the next episode.
    host.Advance(1us);
    EXPECT_EQ(host.Statuses(), (Bytes{250, 0, 0, 0, 1, 0, 0, 0}));
    // A queue that stays empty reports nothing more until points arrive and run out again.
    host.Advance(100ms);
    EXPECT_EQ(host.Statuses(), Bytes{});
    host.Send(Points(30));
    host.Advance(5ms);
    EXPECT_EQ(host.Statuses(), (Bytes{250, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(host.board->UnderrunCount(), 2u);

    host.Send(Points(30));
    // StallStream stops the drawing but leaves the queue as it is; once released, the 30 points
    // drain within 5 ms.
    host.board->StallStream(true);
    host.Advance(5ms);
    EXPECT_EQ(host.board->QueuedStreamPoints(), 30u) << "a stalled output draws nothing";
    host.board->StallStream(false);
    host.Advance(5ms);
    EXPECT_EQ(host.board->QueuedStreamPoints(), 0u);
}

TEST_F(DirectFeed, ShortTransfersAreCommands) {
    host.Send(Points(100));
    // While a stream is open, a one-byte transfer is a command and not a record. 0xF4 still
    // answers, and 0x00 empties the queue but keeps the mode.
    EXPECT_EQ(host.Command({0xF4}), Bytes{0xF4});
    host.Send({0x00});
    EXPECT_EQ(host.board->QueuedStreamPoints(), 0u) << "0x00 blanks";
    EXPECT_EQ(host.board->Mode(), BoardMode::DirectFeed);
    EXPECT_EQ(host.Command({0xF3}), Bytes{}) << "other commands wait for the stream to end";
    host.Send({0x00, 0xFA});
    EXPECT_EQ(host.Statuses(), Bytes{249}) << "a new stream may start over an old one";
}

TEST_F(DirectFeed, CommandRecordsTakeEffectAsTheyArrive) {
    // Records are told apart by their first byte. 5 sets the six live controls from byte 1 and
    // bytes 3 to 7, skipping byte 2. 9 puts bytes 7 down to 4 on the status endpoint, 20 sets the
    // sound trigger mode from byte 1, 10 is kept whole, and 77 adds no status.
    host.Send(Concat({{5, 11, 0, 12, 13, 14, 15, 16},
                      {9, 4, 0, 0, 0xFF, 0x2C, 0x01, 0xC8},
                      {20, 1, 0, 0, 0, 0, 0, 0},
                      {10, 0x0F, 1, 2, 3, 4, 5, 6},
                      {77, 1, 2, 3, 4, 5, 6, 7}}));
    const auto live = host.board->LiveControls();
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::Zoom)], 11);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::YPosition)], 12);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::XPosition)], 13);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::ZRotation)], 14);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::YScale)], 15);
    EXPECT_EQ(live[static_cast<size_t>(LiveControl::XScale)], 16);
    EXPECT_EQ(host.Statuses(), (Bytes{0xC8, 0x01, 0x2C, 0xFF}));
    EXPECT_EQ(host.board->SoundTriggerMode(), 1);
    EXPECT_EQ(host.board->LastStreamBtRecord(), (std::array<uint8_t, 8>{10, 0x0F, 1, 2, 3, 4, 5, 6}));
}

TEST_F(DirectFeed, TheZoomScalesWhatIsDrawnAboutTheCentre) {
    // Zoom 128 of 255 (the 50 % of the zoom control); then back to full size.
    host.Send(Concat({{5, 128, 0, 128, 128, 0, 255, 255},
                      Points(0),
                      PointRecord(0, 1000),
                      PointRecord(4095, 2048),
                      PointRecord(2048, 3000)}));
    host.Advance(1ms);
    host.Send(Concat({{5, 255, 0, 128, 128, 0, 255, 255}, PointRecord(0, 1000)}));
    host.Advance(1ms);
    const auto capture = host.board->Capture();
    ASSERT_EQ(capture.size(), 4u);
    // Zoom 128 scales each offset from 2048 by 128/255 and rounds. For example x = 0 gives 2048 −
    // 1028 = 1020, x = 4095 gives 2048 + 1027.5 → 3076, and y = 3000 gives 2048 + 477.9 → 2526.
    // The fourth point, drawn at zoom 255, is unchanged.
    const struct { uint16_t x, y; } drawn[] = {{1020, 1522}, {3076, 2048}, {2048, 2526}, {0, 1000}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(capture[i].x, drawn[i].x);
        EXPECT_EQ(capture[i].y, drawn[i].y);
    }
}

TEST_F(DirectFeed, RecordsMaySpanTransfersAndTheStopMarkerEndsAMixedTransfer) {
    const Bytes points = Points(10);
    // The first transfer ends 5 bytes into the second record; the board holds the partial record
    // and completes it from the next transfer.
    host.Send(Bytes(points.begin(), points.begin() + 13));
    host.Send(Bytes(points.begin() + 13, points.end()));
    EXPECT_EQ(host.board->QueuedStreamPoints(), 10u);
    host.Send(Concat({Points(5), StopMarker, {0xF4, 0xF4, 0xF4, 0xF4, 0xF4, 0xF4, 0xF4, 0xF4}}));
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle);
    EXPECT_EQ(host.Statuses(), Bytes{245});
    EXPECT_EQ(host.Replies(), Bytes{}) << "what follows the stop marker in its transfer is dropped";
}

TEST(DirectFeedStart, OnlyAStartAtTheHeadOfATransferOpensTheStream) {
    DirectHost host;
    host.Send({0x00});
    host.Send({0xFA});
    EXPECT_EQ(host.board->Mode(), BoardMode::Idle) << "0x00 and 0xFA in two transfers are a blackout and noise";
    EXPECT_EQ(host.Statuses(), Bytes{});
}

// On a real-time clock the board's own thread draws the stream; nobody moves time for it.
TEST(DirectFeedInRealTime, TheBoardDrainsItsQueueByItself) {
    auto board = SimulatedBoard::Create({}, BoardClock::RealTime());
    auto device = board->UsbDevice();
    const Bytes start = {0x00, 0xFA};
    ASSERT_EQ(device->BulkOut(0x02, start), kernel::UsbResponse::Ack);
    const Bytes points = Points(300); // 10 ms at 30 K-PPS
    ASSERT_EQ(device->BulkOut(0x02, points), kernel::UsbResponse::Ack);
    // 300 points take 10 ms at 30 K-PPS; WaitUntil bounds the wait at 5 s, so the test fails
    // rather than hangs if no underrun is ever reported.
    EXPECT_TRUE(board->WaitUntil([&] { return board->UnderrunCount() == 1; }, 5s));
    EXPECT_EQ(board->Capture().size(), 300u);
}
