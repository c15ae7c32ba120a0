/*
 * Tests the byte ring TFifo and the colour delay line TColorFifo. TFifo is checked for its usable
 * size, one byte below its capacity, and for index wrap-around. It is also checked for partial and
 * refused Put calls, for the empty case, and for a run with one producer thread and one consumer
 * thread that must keep a million bytes in order. TColorFifo is checked for how many Pop calls
 * each pushed colour is held back, for the upper bound on that delay, and for the value 1 coming
 * out blanked.
 */
#include "core/FifoRT.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

using core::TColorFifo;
using core::TFifo;

namespace {

// Put takes a pointer and a count and returns the number of bytes it stored.
int32_t PutByte(TFifo& fifo, uint8_t value)
{
    return fifo.Put(&value, 1);
}

} // namespace

TEST(Fifo, HoldsOneByteLessThanItsCapacityAcrossWrapAround)
{
    // A capacity of 4 stores at most 3 bytes.
    TFifo fifo(4);
    uint8_t next = 0;
    uint8_t expected = 0;
    // Several rounds take the indexes past the end of the ring many times.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(PutByte(fifo, next++), 1);
            EXPECT_EQ(fifo.Count(), i);
        }
        EXPECT_EQ(PutByte(fifo, 99), 0) << "a full ring refuses the byte";
        EXPECT_EQ(fifo.Count(), 3);
        EXPECT_EQ(fifo.Peek(), expected);
        // Take two, leaving one behind so the next round starts mid-ring.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(fifo.Get(), std::optional<uint8_t>(expected++));
        EXPECT_EQ(fifo.Count(), 1);
        EXPECT_EQ(fifo.Get(), std::optional<uint8_t>(expected++));
    }
}

TEST(Fifo, EmptyFifoReportsNothing)
{
    TFifo fifo(16);
    // When empty, Peek gives 0 and Get gives nullopt. The block Get returns 0.
    EXPECT_EQ(fifo.Peek(), 0);
    EXPECT_EQ(fifo.Count(), 0);
    EXPECT_EQ(fifo.Get(), std::nullopt);
    uint8_t buffer[4] = {};
    EXPECT_EQ(fifo.Get(buffer, 4), 0);

    PutByte(fifo, 42);
    fifo.Clear();
    EXPECT_EQ(fifo.Count(), 0);
    EXPECT_EQ(fifo.Get(), std::nullopt);
}

TEST(Fifo, PutStoresWhatFitsAndRefusesTheRest)
{
    TFifo fifo(8);
    std::vector<uint8_t> data(10);
    std::iota(data.begin(), data.end(), uint8_t{1});
    EXPECT_EQ(fifo.Put(data.data(), 5), 5);
    // Capacity 8 holds 7: the first 5 fit, and only 2 of the next 5.
    EXPECT_EQ(fifo.Put(data.data() + 5, 5), 2);
    EXPECT_EQ(fifo.Count(), 7);
    EXPECT_EQ(fifo.Put(data.data(), 0), 0);
    // Zero and negative counts store nothing and return 0.
    EXPECT_EQ(fifo.Put(data.data(), -3), 0);

    uint8_t out[10] = {};
    EXPECT_EQ(fifo.Get(out, 10), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], i + 1);
}

TEST(Fifo, BlockTransfersSplitAtTheRingEnd)
{
    TFifo fifo(10);
    std::vector<uint8_t> data(9);
    std::iota(data.begin(), data.end(), uint8_t{0});
    uint8_t out[9] = {};
    ASSERT_EQ(fifo.Put(data.data(), 6), 6);
    ASSERT_EQ(fifo.Get(out, 6), 6);
    // Indexes at 6: the next 9 bytes wrap after 4.
    ASSERT_EQ(fifo.Put(data.data(), 9), 9);
    EXPECT_EQ(fifo.Count(), 9);
    ASSERT_EQ(fifo.Get(out, 9), 9);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), data);
}

TEST(Fifo, ProducerAndConsumerThreadsKeepOrder)
{
    TFifo fifo(1024);
    constexpr int Total = 1 << 20;
    std::thread producer([&] {
        uint8_t chunk[300];
        int sent = 0;
        while (sent < Total) {
            const int n = std::min<int>(static_cast<int>(sizeof chunk), Total - sent);
            for (int i = 0; i < n; ++i)
                chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            int stored = 0;
            while (stored < n) {
                stored += fifo.Put(chunk + stored, n - stored);
                if (stored < n)
                    std::this_thread::yield();
            }
            sent += n;
        }
    });
    int received = 0;
    int mismatches = 0;
    uint8_t buffer[257];
    // The deadline turns a stalled transfer into a reported failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + support::HangLimit;
    while (received < Total) {
        if (std::chrono::steady_clock::now() > deadline)
            support::Hung("the consumer got " + std::to_string(received) + " of the producer's bytes");
        // Get returns 0 when the ring is empty. The loop then yields so the producer can run.
        const int n = fifo.Get(buffer, sizeof buffer);
        for (int i = 0; i < n; ++i)
            mismatches += buffer[i] != static_cast<uint8_t>((received + i) * 7);
        received += n;
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(fifo.Count(), 0);
}

TEST(ColorFifo, DelaysEachColourBySetNumberOfPops)
{
    // A delay of 3: the first three pops give 0, and colour 10 comes out on the fourth.
    TColorFifo fifo(3);
    std::vector<uint32_t> popped;
    for (uint32_t colour : {10u, 20u, 30u, 40u, 50u}) {
        fifo.Push(colour);
        popped.push_back(fifo.Pop());
    }
    EXPECT_EQ(popped, (std::vector<uint32_t>{0, 0, 0, 10, 20}));

    TColorFifo none(0);
    none.Push(0x123456);
    // A delay of 0 passes the colour straight through on the next Pop.
    EXPECT_EQ(none.Pop(), 0x123456u);

    // The longest delay; larger requests are held to it.
    for (int32_t delay : {31, 40}) {
        SCOPED_TRACE(delay);
        TColorFifo longest(delay);
        for (uint32_t i = 1; i <= 32; ++i) {
            longest.Push(i + 100);
            // Delays of 31 and 40 behave the same: 31 pops give 0, and the first colour (101)
            // comes out on pop 32.
            EXPECT_EQ(longest.Pop(), i < 32 ? 0u : 101u);
        }
    }
}

TEST(ColorFifo, ValueOneComesOutBlanked)
{
    TColorFifo fifo(0);
    // The value 1 is replaced by 0 on output, while 2 passes unchanged.
    fifo.Push(1);
    EXPECT_EQ(fifo.Pop(), 0u);
    fifo.Push(2);
    EXPECT_EQ(fifo.Pop(), 2u);
}
