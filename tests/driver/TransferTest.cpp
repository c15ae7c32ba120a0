/*
 * Tests a USB pipe driver through a rig that opens handles, binds each to one endpoint address and
 * drives reads, writes and control codes against a simulated device. Each DriverTransfers test
 * first gets a control handle configured as the program; the handles it binds come from the rig,
 * and the Statistics helper reads a pipe's counters through the same control path. Data written on
 * 0x02 comes back on 0x86, 0x04 takes writes into the device's sink, and a read on 0x88 stays
 * pending until the device queues status bytes. Cancellation is checked three ways: CancelIo,
 * aborting the pipe, and holding the simulated kernel's DPC thread so that deferred completions
 * cannot run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>

#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using rig::DriverRig;
using rig::PendingRead;
using win32::DWORD;
using win32::HANDLE;

class DriverTransfers : public ::testing::Test {
protected:
    // The rig is built from the options before the body runs, so every test starts with the
    // control handle already configured; EXPECT rather than ASSERT records a failed configuration
    // while construction still finishes.
    explicit DriverTransfers(rig::RigOptions options = {}) : m_rig(std::move(options))
    {
        m_control = m_rig.Open();
        EXPECT_EQ(DriverRig::ConfigureAsProgram(m_control), 0u);
    }

    // The counters come back as they stood when copied out; any bits in resetFlags clear those
    // counters only afterwards, which the statistics test shows by reading 300 bytes with the
    // reset and then 0 on the next query.
    STROVA_PIPE_STATISTICS Statistics(HANDLE handle, ULONG resetFlags = 0)
    {
        STROVA_QUERY_PIPE_STATISTICS query{resetFlags};
        STROVA_PIPE_STATISTICS statistics{};
        EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_QUERY_PIPE_STATISTICS, &query, sizeof(query), &statistics,
                                     sizeof(statistics)),
                  0u);
        return statistics;
    }

    DriverRig m_rig;
    HANDLE m_control;
};

TEST_F(DriverTransfers, WrittenDataComesBackThroughTheLoop)
{
    HANDLE writer = m_rig.OpenBound(0x02);
    HANDLE reader = m_rig.OpenBound(0x86);
    std::vector<kernel::UCHAR> data(300);
    std::iota(data.begin(), data.end(), 0);
    DWORD moved = 0;
    ASSERT_EQ(DriverRig::Transfer(writer, false, data.data(), 300, &moved), 0u);
    EXPECT_EQ(moved, 300u);
    std::vector<kernel::UCHAR> back(512);
    ASSERT_EQ(DriverRig::Transfer(reader, true, back.data(), 512, &moved), 0u);
    ASSERT_EQ(moved, 300u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    // A zero-length read completes with success straight away instead of waiting for data that
    // will never arrive.
    EXPECT_EQ(DriverRig::Transfer(reader, true, back.data(), 0, &moved), 0u) << "a read of nothing ends at once";
}

TEST_F(DriverTransfers, TransfersOnSeveralHandlesRunBesideControlsAndKeepTheirOrder)
{
    HANDLE writer = m_rig.OpenBound(0x02);
    HANDLE reader = m_rig.OpenBound(0x86);
    constexpr int Chunks = 200;
    constexpr DWORD ChunkSize = 100;
    std::atomic<bool> done{false};
    // Byte j of chunk i is (i * 100 + j) cast to a byte, i.e. the running byte index modulo 256,
    // so the reader can check both content and order with received[i] == i.
    std::thread writing([&] {
        std::vector<kernel::UCHAR> chunk(ChunkSize);
        for (int i = 0; i < Chunks; ++i) {
            for (DWORD j = 0; j < ChunkSize; ++j)
                chunk[j] = static_cast<kernel::UCHAR>(i * ChunkSize + j);
            ASSERT_EQ(DriverRig::Transfer(writer, false, chunk.data(), ChunkSize), 0u);
        }
    });
    std::vector<kernel::UCHAR> received;
    std::thread reading([&] {
        // The inner lambda lets a failing ASSERT return from it alone, so the line after it still
        // runs and the control loop below can stop.
        [&] {
            std::vector<kernel::UCHAR> buffer(256);
            while (received.size() < Chunks * ChunkSize) {
                DWORD moved = 0;
                ASSERT_EQ(DriverRig::Transfer(reader, true, buffer.data(), 256, &moved), 0u);
                received.insert(received.end(), buffer.begin(), buffer.begin() + moved);
            }
        }();
        done = true; // also after a failed read, so that the loop below ends
    });
    const auto deadline = std::chrono::steady_clock::now() + support::HangLimit;
    // While transfers are in flight, the main thread keeps issuing a statistics query on the
    // writer and a parameter change on the reader; a hang or a reordering caused by controls
    // mixing with transfers shows up either as the deadline or as a byte mismatch below.
    while (!done) {
        if (std::chrono::steady_clock::now() > deadline)
            support::Hung("the reading thread never finished");
        Statistics(writer);
        ASSERT_EQ(DriverRig::Send(reader, IOCTL_STROVA_SET_PIPE_PARAMETERS, STROVA_PIPE_PARAMETERS{STROVA_PIPE_SHORT_TRANSFER_OK}),
                  0u);
    }
    writing.join();
    reading.join();
    // 200 chunks of 100 bytes give 20000 bytes; the reader keeps going until it has them all,
    // taking up to 256 bytes per read.
    ASSERT_EQ(received.size(), static_cast<size_t>(Chunks * ChunkSize));
    for (size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], static_cast<kernel::UCHAR>(i)) << i;
    EXPECT_EQ(Statistics(writer).BytesTransferred, static_cast<ULONGLONG>(Chunks * ChunkSize));
}

TEST_F(DriverTransfers, BindingAndDirectionFollowTheirRules)
{
    HANDLE first = m_rig.Open();
    HANDLE second = m_rig.Open();
    // Binding checks run in order: an unknown address fails first, then a handle that is already
    // bound refuses any second bind, even to another pipe, and a pipe bound on one handle is
    // refused to every other handle.
    EXPECT_EQ(DriverRig::Bind(first, 0x99), STROVA_ERR_PIPE_NOT_FOUND);
    ASSERT_EQ(DriverRig::Bind(first, 0x86), 0u);
    EXPECT_EQ(DriverRig::Bind(first, 0x86), STROVA_ERR_ALREADY_BOUND);
    EXPECT_EQ(DriverRig::Bind(first, 0x88), STROVA_ERR_ALREADY_BOUND);
    EXPECT_EQ(DriverRig::Bind(second, 0x86), STROVA_ERR_ALREADY_BOUND);
    ASSERT_EQ(DriverRig::Control(first, IOCTL_STROVA_UNBIND_PIPE), 0u);
    // Unbinding an unbound handle still succeeds, and after the first unbind the pipe is free for
    // the second handle.
    EXPECT_EQ(DriverRig::Control(first, IOCTL_STROVA_UNBIND_PIPE), 0u);
    EXPECT_EQ(DriverRig::Bind(second, 0x86), 0u);
    m_rig.Close(first);
    m_rig.Close(second);

    struct Row {
        kernel::UCHAR endpoint; // 0: not bound
        bool read;
        DWORD error;
    } rows[] = {
        {0, true, STROVA_ERR_NOT_BOUND},        {0, false, STROVA_ERR_NOT_BOUND},
        {0x02, true, STROVA_ERR_INVALID_DIRECTION}, {0x86, false, STROVA_ERR_INVALID_DIRECTION},
        {0x04, true, STROVA_ERR_INVALID_DIRECTION}, {0x04, false, 0},
    };
    for (const Row& row : rows) {
        // Each row gets its own trace number: endpoint 0x04 with read gives 4 * 2 + 1 = 9, the
        // same endpoint with write gives 8, an unbound read gives 1.
        SCOPED_TRACE(row.endpoint * 2 + row.read);
        // An endpoint of 0 means an unbound handle, which must fail with NOT_BOUND in both
        // directions; for the bound rows, addresses with bit 7 set (0x86) accept only reads and
        // those without it (0x04) accept only writes, as in USB endpoint addressing.
        HANDLE handle = row.endpoint ? m_rig.OpenBound(row.endpoint) : m_rig.Open();
        kernel::UCHAR buffer[16] = {};
        EXPECT_EQ(DriverRig::Transfer(handle, row.read, buffer, sizeof(buffer)), row.error);
        m_rig.Close(handle);
    }
}

TEST_F(DriverTransfers, APendingReadEndsWithDataOrWithItsCancellationOrAbort)
{
    HANDLE reader = m_rig.OpenBound(0x88);
    {
        PendingRead read(reader, 64);
        ASSERT_EQ(read.Started(), win32::ERROR_IO_PENDING);
        EXPECT_FALSE(read.IsDone());
        // Queuing five bytes on the device completes the pending 64-byte read with exactly those
        // five; byte 1 is checked to show the data arrived in order.
        m_rig.device->QueueStatus({0xF5, 0xC8, 0x00, 0x01, 0xFF});
        DWORD moved = 0;
        EXPECT_EQ(read.Finish(&moved), 0u);
        EXPECT_EQ(moved, 5u);
        EXPECT_EQ(read.Data()[1], 0xC8);
    }
    {
        PendingRead read(reader, 64);
        ASSERT_EQ(read.Started(), win32::ERROR_IO_PENDING);
        ASSERT_TRUE(win32::CancelIo(reader));
        EXPECT_TRUE(read.IsDone()) << "CancelIo returns once the request has ended";
        // Cancellation through CancelIo and through an abort of the pipe both finish the read with
        // the same status.
        EXPECT_EQ(read.Finish(), 0xE0010000u);
    }
    {
        PendingRead read(reader, 64);
        ASSERT_EQ(read.Started(), win32::ERROR_IO_PENDING);
        EXPECT_EQ(DriverRig::Control(reader, IOCTL_STROVA_ABORT_PIPE), 0u);
        EXPECT_EQ(read.Finish(), 0xE0010000u);
    }
    // Of the three reads only the first ended with data, so it alone is counted as succeeded; the
    // two cancelled ones appear in neither counter.
    const STROVA_PIPE_STATISTICS statistics = Statistics(reader);
    EXPECT_EQ(statistics.RequestsSucceeded, 1u);
    EXPECT_EQ(statistics.RequestsFailed, 0u) << "cancelled requests count as neither";
}

// Holds the kernel's DPC thread (and with it every timer) until released.
class DpcBlocker {
public:
    // The DPC is queued at once and the constructor spins until its routine is running, so when
    // the constructor returns the DPC thread is already held and no timer can fire.
    DpcBlocker()
    {
        kernel::KeInitializeDpc(&m_dpc, Hold, this);
        kernel::KeInsertQueueDpc(&m_dpc, nullptr, nullptr);
        while (!m_holding.load())
            std::this_thread::yield();
    }
    ~DpcBlocker() { Release(); }
    // Setting and notifying m_released lets Hold return; KeFlushQueuedDpcs then waits for DPCs
    // queued meanwhile, such as deferred completions, so they have run when Release returns.
    void Release()
    {
        m_released = true;
        m_released.notify_all();
        kernel::KeFlushQueuedDpcs();
    }

private:
    static void Hold(kernel::PKDPC, kernel::PVOID context, kernel::PVOID, kernel::PVOID)
    {
        auto* self = static_cast<DpcBlocker*>(context);
        self->m_holding = true;
        // Blocks the DPC thread inside the routine until m_released becomes true; this is why the
        // constructor must see m_holding before returning.
        self->m_released.wait(false);
    }

    kernel::KDPC m_dpc{};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
};

TEST(DriverCancellation, CancelledRequestsEndAtOnceOrAfterTheDeferralTimer)
{
    // While the timers cannot run, a cancelled read ends at once without deferral and not before the
    // timers run again with it.
    for (ULONG defer : {0u, 1u}) {
        SCOPED_TRACE(defer);
        rig::RigOptions options;
        // The registry value DeferCancelledIrps selects whether a cancelled request is completed
        // in place (0) or from the driver's timer (1).
        options.parameters = {kernel::RegistryValue::Dword(u"DeferCancelledIrps", defer)};
        DriverRig rig(options);
        ASSERT_EQ(DriverRig::ConfigureAsProgram(rig.Open()), 0u);
        HANDLE reader = rig.OpenBound(0x88);
        DpcBlocker timers;
        std::atomic<bool> cancelled{false};
        DWORD result = 0;
        // CancelIo cancels the calling thread's requests and waits for them to end.
        std::thread canceller([&] {
            // The read is started on this thread because CancelIo only cancels requests issued by
            // the calling thread, and it blocks until they have ended.
            PendingRead read(reader, 16);
            EXPECT_EQ(read.Started(), win32::ERROR_IO_PENDING);
            EXPECT_TRUE(win32::CancelIo(reader));
            cancelled = true;
            result = read.Finish();
        });
        // With deferral the read cannot end while timers are held, so waiting 200 ms is enough to
        // see it has not ended; without deferral it should end promptly, and 10 s is only a limit
        // against a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(defer ? 200 : 10000);
        while (!cancelled.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // cancelled turns true only once CancelIo has returned, i.e. once the read has ended.
        EXPECT_EQ(cancelled.load(), defer == 0) << "deferral completes the cancelled read from its timer";
        // Releasing the timers lets a deferred completion run, so the canceller thread can finish
        // and be joined; the status is the same with or without deferral.
        timers.Release();
        canceller.join();
        EXPECT_EQ(result, 0xE0010000u);
    }
}

TEST_F(DriverTransfers, TransfersLargerThanTheConfiguredMaximumPass)
{
    // 65536 bytes are sent as one write to the sink; the call must report them all moved and the
    // device must have received them all.
    HANDLE sink = m_rig.OpenBound(0x04);
    std::vector<kernel::UCHAR> data(65536, 0x11);
    DWORD moved = 0;
    EXPECT_EQ(DriverRig::Transfer(sink, false, data.data(), 65536, &moved), 0u);
    EXPECT_EQ(moved, 65536u);
    EXPECT_EQ(m_rig.device->SinkBytes(), 65536u);
}

TEST_F(DriverTransfers, CancelIoEndsOnlyTheCallingThreadsRequests)
{
    HANDLE reader = m_rig.OpenBound(0x88);
    std::unique_ptr<PendingRead> theirs;
    // The other thread starts its read and exits; its request stays pending, owned by the
    // PendingRead kept in theirs.
    std::thread([&] { theirs = std::make_unique<PendingRead>(reader, 16); }).join();
    PendingRead mine(reader, 16);
    ASSERT_EQ(mine.Started(), win32::ERROR_IO_PENDING);
    ASSERT_TRUE(win32::CancelIo(reader));
    EXPECT_EQ(mine.Finish(), 0xE0010000u);
    // CancelIo from this thread ended only mine, so the read started by the exited thread is still
    // pending until the device queues three bytes for it.
    EXPECT_FALSE(theirs->IsDone());
    m_rig.device->QueueStatus({1, 2, 3});
    EXPECT_EQ(theirs->Finish(), 0u);
}

TEST_F(DriverTransfers, AShortReadIsAnErrorOnlyWhenThePipeDoesNotAcceptIt)
{
    HANDLE writer = m_rig.OpenBound(0x02);
    HANDLE reader = m_rig.OpenBound(0x86);
    STROVA_PIPE_PARAMETERS parameters{};
    ASSERT_EQ(DriverRig::Query(reader, IOCTL_STROVA_GET_PIPE_PARAMETERS, parameters), 0u);
    // A freshly bound reader already has SHORT_TRANSFER_OK, which the loop first sets again and
    // then clears.
    EXPECT_EQ(parameters.Flags, STROVA_PIPE_SHORT_TRANSFER_OK);
    for (ULONG flags : {STROVA_PIPE_SHORT_TRANSFER_OK, 0u}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(DriverRig::Send(reader, IOCTL_STROVA_SET_PIPE_PARAMETERS, STROVA_PIPE_PARAMETERS{flags}), 0u);
        kernel::UCHAR data[10] = {};
        ASSERT_EQ(DriverRig::Transfer(writer, false, data, sizeof(data)), 0u);
        kernel::UCHAR buffer[64];
        DWORD moved = 0;
        // Ten bytes written, 64 asked for: with the flag the short read succeeds, without it the
        // read fails with 0xE0000900, and in both cases the ten bytes are reported as moved.
        EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer), &moved), flags ? 0u : 0xE0000900u);
        EXPECT_EQ(moved, 10u);
    }
}

TEST_F(DriverTransfers, StatisticsCountAndResetAfterTheyAreCopiedOut)
{
    HANDLE writer = m_rig.OpenBound(0x02);
    HANDLE reader = m_rig.OpenBound(0x86);
    kernel::UCHAR data[100] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DriverRig::Transfer(writer, false, data, sizeof(data)), 0u);
    // Three 100-byte writes have queued 300 bytes for the reader; halting 0x86 makes the next read
    // fail with the stall status and the one after with the halted status, until the pipe is
    // reset.
    m_rig.device->Halt(0x86);
    kernel::UCHAR buffer[400];
    EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer)), 0xE0000004u) << "stall PID";
    EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer)), 0xE0000030u) << "endpoint halted";
    ASSERT_EQ(DriverRig::Control(reader, IOCTL_STROVA_RESET_PIPE), 0u);
    EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer)), 0u);

    // The writer has three successful 100-byte requests; this query returns 300 bytes and only
    // then clears BytesTransferred.
    STROVA_PIPE_STATISTICS written = Statistics(writer, STROVA_RESET_BYTES_TRANSFERRED);
    EXPECT_EQ(written.BytesTransferred, 300u);
    EXPECT_EQ(written.RequestsSucceeded, 3u);
    EXPECT_EQ(written.Flags, 0u);
    // This query still returns 3 successful requests, because the request counters are cleared
    // after the copy out; the next query then sees 0.
    written = Statistics(writer, STROVA_RESET_REQUESTS_SUCCEEDED | STROVA_RESET_REQUESTS_FAILED);
    EXPECT_EQ(written.BytesTransferred, 0u);
    EXPECT_EQ(written.RequestsSucceeded, 3u);
    EXPECT_EQ(Statistics(writer).RequestsSucceeded, 0u);

    const STROVA_PIPE_STATISTICS read = Statistics(reader);
    // The two failed reads before the reset, then one successful read that took all 300 queued
    // bytes into the 400-byte buffer.
    EXPECT_EQ(read.RequestsFailed, 2u);
    EXPECT_EQ(read.RequestsSucceeded, 1u);
    EXPECT_EQ(read.BytesTransferred, 300u);
}

TEST_F(DriverTransfers, TheAveragerRatesTheBytesOfItsInterval)
{
    HANDLE sink = m_rig.OpenBound(0x04);
    // The interrupt clock is frozen so that only the explicit advances below change the age of
    // each averaging entry.
    kernel::PauseInterruptTime(true);
    // Averaging is enabled with 1000; with that value a transfer leaves the average once it is
    // more than 1000 ms old.
    ASSERT_EQ(DriverRig::Send(sink, IOCTL_STROVA_SETUP_PIPE_STATISTICS, STROVA_SETUP_PIPE_STATISTICS{1000, {}}), 0u);
    std::vector<kernel::UCHAR> data(1000);
    ASSERT_EQ(DriverRig::Transfer(sink, false, data.data(), 1000), 0u);
    STROVA_PIPE_STATISTICS statistics = Statistics(sink);
    EXPECT_EQ(statistics.Flags, STROVA_STATISTICS_AVERAGING);
    // Worked example: 1000 bytes with an age counted as 1 ms gives 1000 * 1000 / 1 = 1,000,000
    // bytes per second.
    EXPECT_EQ(statistics.AverageRate, 1000u * 1000) << "an entry of this millisecond counts as 1 ms old";

    kernel::AdvanceInterruptTime(500);
    ASSERT_EQ(DriverRig::Transfer(sink, false, data.data(), 1000), 0u);
    // At 500 ms a second 1000 bytes arrive; the interval now holds 2000 bytes and its oldest entry
    // is 500 ms old, so the rate is 2000 * 1000 / 500 = 4000.
    EXPECT_EQ(Statistics(sink).AverageRate, 2000u * 1000 / 500);
    kernel::AdvanceInterruptTime(600);
    // At 1100 ms the first entry is past the 1000 ms interval, leaving 1000 bytes that are 600 ms
    // old: 1000 * 1000 / 600 = 1666.
    EXPECT_EQ(Statistics(sink).AverageRate, 1000u * 1000 / 600) << "the first entry has left the interval";
    kernel::AdvanceInterruptTime(1000);
    // At 2100 ms the second entry is 1600 ms old and has left too, so with no bytes in the
    // interval the rate is 0.
    EXPECT_EQ(Statistics(sink).AverageRate, 0u);

    // Setting the value to 0 turns averaging off, which clears STROVA_STATISTICS_AVERAGING; the
    // clock is then unfrozen for later tests.
    ASSERT_EQ(DriverRig::Send(sink, IOCTL_STROVA_SETUP_PIPE_STATISTICS, STROVA_SETUP_PIPE_STATISTICS{0, {}}), 0u);
    EXPECT_EQ(Statistics(sink).Flags, 0u);
    kernel::PauseInterruptTime(false);
}

TEST_F(DriverTransfers, ThePoolHoldsAtLeast128RequestsAndThenRefuses)
{
    HANDLE reader = m_rig.OpenBound(0x88);
    std::vector<std::unique_ptr<PendingRead>> reads;
    // Each pending read holds one request context from the driver's pool; 128 of them must all
    // pend.
    for (int i = 0; i < 128; ++i) {
        reads.push_back(std::make_unique<PendingRead>(reader, 8));
        ASSERT_EQ(reads.back()->Started(), win32::ERROR_IO_PENDING) << i;
    }
    // The 129th read is refused at once with POOL_EMPTY instead of pending.
    PendingRead refused(reader, 8);
    EXPECT_EQ(refused.Started(), STROVA_ERR_POOL_EMPTY);
    ASSERT_TRUE(win32::CancelIo(reader));
    for (auto& read : reads)
        EXPECT_EQ(read->Finish(), 0xE0010000u);
    PendingRead again(reader, 8);
    EXPECT_EQ(again.Started(), win32::ERROR_IO_PENDING) << "the contexts came back";
    // Cancels the last read so it has ended before its PendingRead goes out of scope.
    win32::CancelIo(reader);
}

TEST_F(DriverTransfers, AWriteTheDeviceDoesNotTakeWaitsUntilCancelled)
{
    HANDLE writer = m_rig.OpenBound(0x04);
    // With the device refusing OUT data, a 64 KiB write can neither complete nor be partly taken;
    // it pends until cancelled.
    m_rig.device->SetAcceptingOut(false);
    std::vector<kernel::UCHAR> data(65536);
    win32::OVERLAPPED overlapped{};
    overlapped.hEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
    ASSERT_FALSE(win32::WriteFile(writer, data.data(), 65536, nullptr, &overlapped));
    ASSERT_EQ(win32::GetLastError(), win32::ERROR_IO_PENDING);
    // After 20 ms the event is still unsignalled and a non-waiting GetOverlappedResult reports
    // ERROR_IO_INCOMPLETE, so the request is truly pending.
    EXPECT_EQ(win32::WaitForSingleObject(overlapped.hEvent, 20), win32::WAIT_TIMEOUT);
    DWORD moved = 0;
    EXPECT_FALSE(win32::GetOverlappedResult(writer, &overlapped, &moved, win32::FALSE));
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_IO_INCOMPLETE);
    win32::CancelIo(writer);
    // Once CancelIo returns, the same query reports the write ended with the status every
    // cancelled request in this file gets.
    EXPECT_FALSE(win32::GetOverlappedResult(writer, &overlapped, &moved, win32::FALSE));
    EXPECT_EQ(win32::GetLastError(), 0xE0010000u);
    win32::CloseHandle(overlapped.hEvent);
    m_rig.device->SetAcceptingOut(true);
    // The device starts accepting again only after the cancel, so a count of 0 shows no part of
    // the cancelled write reached the sink.
    EXPECT_EQ(m_rig.device->SinkBytes(), 0u) << "a write is taken whole or not at all";
}

TEST_F(DriverTransfers, IsochronousBuffersAreCheckedBeforeTheyGoOut)
{
    // The interface is switched before 0x83 is bound; the test binds that pipe only after this
    // call.
    ASSERT_EQ(DriverRig::Send(m_control, IOCTL_STROVA_SET_INTERFACE, STROVA_SET_INTERFACE{0, 1, 4096}), 0u);
    HANDLE reader = m_rig.OpenBound(0x83);
    // Builds a buffer laid out as a header, then a table of `packets` entries, then dataLength
    // data bytes; packet i covers bytes i*16 to i*16+15 except the last, which takes the given
    // offset and length, and every status starts as 0xFFFFFFFF so the driver's writes can be seen.
    auto buffer = [](ULONG packets, ULONG dataLength, ULONG lastOffset, ULONG lastLength) {
        std::vector<kernel::UCHAR> bytes(sizeof(STROVA_ISO_TRANSFER_HEADER) + packets * sizeof(STROVA_ISO_PACKET) +
                                         dataLength);
        STROVA_ISO_TRANSFER_HEADER header{packets, 0, 0, 0};
        std::memcpy(bytes.data(), &header, sizeof(header));
        for (ULONG i = 0; i < packets; ++i) {
            STROVA_ISO_PACKET packet{i * 16, 16, 0xFFFFFFFF};
            if (i + 1 == packets)
                packet = {lastOffset, lastLength, 0xFFFFFFFF};
            std::memcpy(bytes.data() + sizeof(header) + i * sizeof(packet), &packet, sizeof(packet));
        }
        return bytes;
    };
    // A four-packet table with no data, cut by one byte so that the table no longer fits the
    // buffer.
    std::vector<kernel::UCHAR> shortTable = buffer(4, 0, 0, 0);
    // Rows from top: 15 bytes cannot hold the header; 513 packets exceed the packet limit; offset
    // 60 plus 8 reaches 68 past 64 data bytes; 0xFFFFFFF8 plus 16 wraps to 8 in 32 bits and must
    // still be refused; offset 48 plus 16 ends exactly at 64 and passes.
    shortTable.pop_back();
    struct Row {
        const char* what;
        std::vector<kernel::UCHAR> bytes;
        DWORD error;
    } rows[] = {
        {"header cut short", std::vector<kernel::UCHAR>(15), STROVA_ERR_INBUF_TOO_SMALL},
        {"packet table cut short", shortTable, STROVA_ERR_INBUF_TOO_SMALL},
        {"more packets than MaxIsoPackets", buffer(513, 0, 0, 0), STROVA_ERR_TOO_MANY_ISO_PACKETS},
        {"packet past the data", buffer(4, 64, 60, 8), STROVA_ERR_INVALID_ISO_PACKET},
        {"offset that wraps", buffer(4, 64, 0xFFFFFFF8, 16), STROVA_ERR_INVALID_ISO_PACKET},
        {"packets inside the data", buffer(4, 64, 48, 16), 0},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        DWORD moved = 0;
        EXPECT_EQ(DriverRig::Transfer(reader, true, row.bytes.data(), static_cast<DWORD>(row.bytes.size()), &moved),
                  row.error);
    }
    std::vector<kernel::UCHAR> good = buffer(4, 64, 48, 16);
    ASSERT_EQ(DriverRig::Transfer(reader, true, good.data(), static_cast<DWORD>(good.size())), 0u);
    // Reads back the fourth packet entry to see what the driver wrote into it.
    STROVA_ISO_PACKET last;
    std::memcpy(&last, good.data() + sizeof(STROVA_ISO_TRANSFER_HEADER) + 3 * sizeof(last), sizeof(last));
    EXPECT_EQ(last.Length, 16u);
    EXPECT_EQ(last.Status, 0u);
    EXPECT_EQ(good.back(), 15) << "the device's pattern filled the last packet";
    // Two successful four-packet transfers, the last table row and the one just above, give 4 + 4
    // = 8 succeeded requests.
    EXPECT_EQ(Statistics(reader).RequestsSucceeded, 8u) << "isochronous requests count per packet";
}

// The two builds map a caller's buffer with different calls: the Windows 2000/XP build with the call that
// takes a cache type and may fail, the Windows 98 build with the older call without one.
TEST_F(DriverTransfers, CallersBuffersAreMappedWithTheCallOfTheBuild)
{
#ifdef QV3SE_WIN98
    constexpr bool Windows98 = true;
#else
    constexpr bool Windows98 = false;
#endif
    // Compares the map call counters with a snapshot taken just before the request, expecting
    // exactly one call of the build's kind and none of the other.
    auto expectMappedOnce = [](const kernel::MdlMapCalls& before) {
        const kernel::MdlMapCalls after = kernel::QueryMdlMapCalls();
        EXPECT_EQ(after.withoutCacheType - before.withoutCacheType, Windows98 ? 1u : 0u);
        EXPECT_EQ(after.withCacheType - before.withCacheType, Windows98 ? 0u : 1u);
    };
    {
        SCOPED_TRACE("descriptor request");
        const kernel::MdlMapCalls before = kernel::QueryMdlMapCalls();
        STROVA_DESCRIPTOR_REQUEST request{};
        request.DescriptorType = kernel::USB_DEVICE_DESCRIPTOR_TYPE;
        kernel::UCHAR descriptor[18] = {};
        ASSERT_EQ(DriverRig::Control(m_control, IOCTL_STROVA_GET_DESCRIPTOR, &request, sizeof(request), descriptor,
                                     sizeof(descriptor)),
                  0u);
        // Byte 1 of a USB descriptor is its type, so a device descriptor there shows the buffer
        // was filled through the mapping.
        EXPECT_EQ(descriptor[1], kernel::USB_DEVICE_DESCRIPTOR_TYPE);
        expectMappedOnce(before);
    }
    {
        SCOPED_TRACE("isochronous transfer");
        ASSERT_EQ(DriverRig::Send(m_control, IOCTL_STROVA_SET_INTERFACE, STROVA_SET_INTERFACE{0, 1, 4096}), 0u);
        HANDLE reader = m_rig.OpenBound(0x83);
        std::vector<kernel::UCHAR> bytes(sizeof(STROVA_ISO_TRANSFER_HEADER) + sizeof(STROVA_ISO_PACKET) + 16);
        const STROVA_ISO_TRANSFER_HEADER header{1, 0, 0, 0};
        const STROVA_ISO_PACKET packet{0, 16, 0xFFFFFFFF};
        std::memcpy(bytes.data(), &header, sizeof(header));
        std::memcpy(bytes.data() + sizeof(header), &packet, sizeof(packet));
        // The snapshot is taken after the interface change and the bind, so only the mapping done
        // by the transfer itself is counted.
        const kernel::MdlMapCalls before = kernel::QueryMdlMapCalls();
        ASSERT_EQ(DriverRig::Transfer(reader, true, bytes.data(), static_cast<DWORD>(bytes.size())), 0u);
        expectMappedOnce(before);
    }
}

} // namespace
