// The board driven end to end as the program drives it: Win32 calls, the I/O manager, the real driver,
// the simulated bus and the board.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "driver/Driver.h"
#include "driver/Installation.h"
#include "platform/board/BoardBytes.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/Win32.h"
#include "tests/platform/board/BoardTestKit.h"
#include "tests/support/DeviceInterfaces.h"
#include "tests/support/TestEnv.h"

using namespace board;
using namespace boardtest;
using win32::DWORD;
using win32::HANDLE;

namespace {

// A process id other than the test's own, under which a board is opened and acquired as another
// program would.
constexpr kernel::ULONG_PTR OtherProcess = 2000;
// A safety net for waits on the host's own threads; no test relies on it passing.
constexpr DWORD HostWaitMs = 10000;

// The driver reports a vanished device with either of its two device-gone codes.
bool IsDeviceGone(DWORD error) {
    return error == driver::STROVA_ERR_DEVICE_GONE || error == 0xE0007000;
}

using support::InterfacePath;

// Returns INVALID_HANDLE_VALUE without calling CreateFileA when no interface has that index, so
// callers check one value for both cases. The handle is opened overlapped, so every request on it
// needs an OVERLAPPED with an event.
HANDLE OpenInterface(DWORD index) {
    const std::string path = InterfacePath(index);
    if (path.empty())
        return win32::INVALID_HANDLE_VALUE;
    return win32::CreateFileA(path.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE,
                              win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE, nullptr, win32::OPEN_EXISTING,
                              win32::FILE_FLAG_OVERLAPPED, nullptr);
}

// Sends a device control with no output buffer and waits for it, returning 0 or the Win32 error. A
// pending request is waited for up to support::HangLimitMs, and its result is then read without
// waiting again.
DWORD Control(HANDLE handle, DWORD code, const void* in = nullptr, DWORD inSize = 0) {
    win32::OVERLAPPED overlapped{};
    // Auto-reset event for this one request, closed before returning.
    overlapped.hEvent = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
    DWORD bytes = 0;
    DWORD error = 0;
    if (!win32::DeviceIoControl(handle, code, const_cast<void*>(in), inSize, nullptr, 0, &bytes, &overlapped)) {
        error = win32::GetLastError();
        if (error == win32::ERROR_IO_PENDING) {
            error = 0;
            if (win32::WaitForSingleObject(overlapped.hEvent, support::HangLimitMs) != win32::WAIT_OBJECT_0)
                support::Hung("a device control never completed"); // it would still write to this frame
            if (!win32::GetOverlappedResult(handle, &overlapped, &bytes, win32::FALSE))
                error = win32::GetLastError();
        }
    }
    win32::CloseHandle(overlapped.hEvent);
    return error;
}

// One transfer on its way, as the program's threads keep them.
class Transfer {
public:
    // Starts the read or write at construction; m_data is the buffer the I/O fills or sends, owned
    // here so it lives as long as the request. m_started is 0 when the call completed at once,
    // ERROR_IO_PENDING while in flight, otherwise the error that refused it.
    Transfer(HANDLE handle, bool read, Bytes data) : m_handle(handle), m_data(std::move(data)) {
        // Manual-reset, so IsDone can poll any number of times and Finish still finds it
        // signalled.
        m_overlapped.hEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
        DWORD bytes = 0;
        const auto size = static_cast<DWORD>(m_data.size());
        const win32::BOOL done = read ? win32::ReadFile(handle, m_data.data(), size, &bytes, &m_overlapped)
                                      : win32::WriteFile(handle, m_data.data(), size, &bytes, &m_overlapped);
        m_started = done ? 0 : win32::GetLastError();
    }
    ~Transfer() {
        // A request still in flight is cancelled before the event and buffer go, since it would
        // otherwise complete into freed memory.
        if (!IsDone())
            win32::CancelIo(m_handle);
        win32::CloseHandle(m_overlapped.hEvent);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Done when the start itself failed or the event is signalled; the zero timeout makes this a
    // poll.
    bool IsDone() const {
        return (m_started != 0 && m_started != win32::ERROR_IO_PENDING) ||
               win32::WaitForSingleObject(m_overlapped.hEvent, 0) == win32::WAIT_OBJECT_0;
    }
    // Waits for the end; returns 0 or the error, and the bytes.
    DWORD Finish(Bytes* bytes = nullptr) {
        if (m_started != 0 && m_started != win32::ERROR_IO_PENDING)
            return m_started;
        // Gives WAIT_TIMEOUT after HostWaitMs with the request still in flight; the destructor
        // then cancels it.
        if (win32::WaitForSingleObject(m_overlapped.hEvent, HostWaitMs) != win32::WAIT_OBJECT_0)
            return win32::WAIT_TIMEOUT;
        DWORD count = 0;
        DWORD error = 0;
        if (!win32::GetOverlappedResult(m_handle, &m_overlapped, &count, win32::FALSE))
            error = win32::GetLastError();
        // Only the count the I/O reported is copied: a 64-byte read that got 14 bytes gives 14.
        if (bytes)
            bytes->assign(m_data.begin(), m_data.begin() + count);
        return error;
    }

private:
    HANDLE m_handle;
    Bytes m_data;
    win32::OVERLAPPED m_overlapped{};
    DWORD m_started = 0;
};

// A board opened as the program opens it: the device handle acquired and configured, and one handle
// bound to each of the three endpoints.
class ProgramConnection {
public:
    // Opens in a fixed order: the device handle, acquire, set configuration, then one new handle
    // per endpoint bound with IOCTL_STROVA_BIND_PIPE. openError keeps the first failure, and every
    // later step is skipped; a failed open records GetLastError.
    explicit ProgramConnection(DWORD index = 0) {
        m_device = OpenInterface(index);
        if (m_device == win32::INVALID_HANDLE_VALUE) {
            openError = win32::GetLastError();
            return;
        }
        openError = Control(m_device, driver::IOCTL_STROVA_ACQUIRE_DEVICE);
        driver::STROVA_SET_CONFIGURATION request{};
        request.NbOfInterfaces = 1;
        request.InterfaceList[0] = {0, 0, 4096};
        if (openError == 0)
            openError = Control(m_device, driver::IOCTL_STROVA_SET_CONFIGURATION, &request, sizeof(request));
        // 0x86 carries command replies, 0x88 status messages and 0x02 the out data; Read and
        // Statuses pick between the first two.
        for (auto [endpoint, handle] : {std::pair{0x86, &m_read}, {0x88, &m_status}, {0x02, &m_out}}) {
            if (openError != 0)
                break;
            *handle = OpenInterface(index);
            const auto address = static_cast<kernel::UCHAR>(endpoint);
            openError = Control(*handle, driver::IOCTL_STROVA_BIND_PIPE, &address, 1);
        }
    }
    ~ProgramConnection() {
        // Closes in the reverse of the opening order and skips handles never opened.
        for (HANDLE handle : {m_out, m_status, m_read, m_device}) {
            if (handle != win32::INVALID_HANDLE_VALUE)
                win32::CloseHandle(handle);
        }
    }
    ProgramConnection(const ProgramConnection&) = delete;
    ProgramConnection& operator=(const ProgramConnection&) = delete;

    // Blocks until the write ends; the temporary Transfer is destroyed right after Finish.
    DWORD Write(const Bytes& bytes) { return Transfer(m_out, false, bytes).Finish(); }
    std::unique_ptr<Transfer> StartWrite(const Bytes& bytes) { return std::make_unique<Transfer>(m_out, false, bytes); }
    std::unique_ptr<Transfer> StartRead(bool status) {
        // Each read asks for 64 bytes, one packet.
        return std::make_unique<Transfer>(status ? m_status : m_read, true, Bytes(64));
    }

    // Reads until count bytes have come (each read asks for one packet).
    Bytes Read(bool status, size_t count) {
        // Stops at the first failed or timed-out read, so the result can be shorter than count; it
        // can also be longer, as a read takes whatever is queued up to 64 bytes: with count 1 and
        // a 4-byte message queued it returns 4.
        Bytes all;
        while (all.size() < count) {
            Bytes part;
            if (StartRead(status)->Finish(&part) != 0)
                break;
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    Bytes Command(const Bytes& command, size_t replyLength) {
        // The write result is checked, but the read runs even if the write failed.
        EXPECT_EQ(Write(command), 0u);
        return Read(false, replyLength);
    }
    Bytes Statuses(size_t count) { return Read(true, count); }

    DWORD openError = 0;

private:
    HANDLE m_device = win32::INVALID_HANDLE_VALUE;
    HANDLE m_read = win32::INVALID_HANDLE_VALUE;
    HANDLE m_status = win32::INVALID_HANDLE_VALUE;
    HANDLE m_out = win32::INVALID_HANDLE_VALUE;
};

// The machine: the kernel, the driver installed for the board stage, a bus, and the boards on it.
class BoardStack : public ::testing::Test {
protected:
    // Installs the driver under the board stage's hardware id before any board is plugged in; the
    // kernel and bus members already exist when this body runs.
    BoardStack() {
        kernel::DriverInstallation installation;
        installation.hardwareId = BoardStageHardwareId();
        installation.serviceName = u"strova";
        installation.driverEntry = driver::DriverEntry;
        installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
        kernel::InstallDriver(installation);
    }
    ~BoardStack() override {
        // Closes the program's handles first, then lets the boards and the bus go, all before the
        // kernel member is destroyed.
        connection.reset();
        board.reset();
        boards.clear();
        bus.reset();
    }

    std::shared_ptr<SimulatedBoard> AddBoard(BoardSettings settings = {}) {
        // Every board shares the fixture's stepped clock, so one clock->Advance moves them all.
        auto added = SimulatedBoard::Create(std::move(settings), clock);
        added->PlugInto(*bus);
        boards.push_back(added);
        return added;
    }

    ProgramConnection& Connect(BoardSettings settings = {}) {
        // Replaces board; the board it held stays plugged in and kept in boards.
        board = AddBoard(std::move(settings));
        connection = std::make_unique<ProgramConnection>();
        // A failed open is reported, yet the connection is still returned.
        EXPECT_EQ(connection->openError, 0u);
        return *connection;
    }

    // Waits for the host's threads and the bus's (which retries transfers on its own thread). The board wakes
    // the wait when it changes; a condition on the host's side is looked at again every few milliseconds.
    void WaitFor(const std::function<bool()>& condition) {
        // Each WaitUntil call waits up to 5 ms, so a condition that depends only on the host is
        // polled at that rate until the HostWaitMs deadline. The ASSERT returns from WaitFor
        // alone, so the calling test goes on after a failed wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HostWaitMs);
        while (!board->WaitUntil(condition, std::chrono::milliseconds(5)))
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the host side never got there";
    }

    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus = std::make_unique<kernel::UsbBus>();
    // Stepped: board time moves only when a test advances it.
    std::shared_ptr<BoardClock> clock = BoardClock::Stepped();
    std::vector<std::shared_ptr<SimulatedBoard>> boards;
    std::shared_ptr<SimulatedBoard> board;
    std::unique_ptr<ProgramConnection> connection;
};

// The same layout as the command tests' PageWrite, always with the 0xCF trailer.
Bytes PageWrite(uint16_t block, uint8_t page, const Bytes& data) {
    return Concat({{0xE1, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block), page}, data, {0xCF}});
}

// An 8-byte header, then 8 bytes per point whose second byte is the point's index modulo 256. 8191
// points make 8 + 8191 × 8 = 65536 bytes, one 64 KB write.
Bytes StreamBuffer(size_t points) {
    Bytes bytes = {2, 30, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < points; ++i)
        bytes.insert(bytes.end(), {1, static_cast<uint8_t>(i), 0, 0x08, 255, 0, 0, 255});
    return bytes;
}

} // namespace

TEST_F(BoardStack, InformationRepliesArriveWithCorrectSums) {
    BoardSettings settings;
    settings.serial = 412345;
    ProgramConnection& host = Connect(settings);
    // Each Command reads until the reply's length has arrived: 1 for the ping, 14 for 0xF3, 24 for
    // 0x80, 258 for 0xEE.
    EXPECT_EQ(host.Command({0xF4}, 1), Bytes{0xF4});
    // Default settings here report firmware 6, 50, 0.
    EXPECT_EQ(host.Command({0xF3}, 14), (Bytes{0xF3, 6, 50, 0, 0xEC, 0x76, 0, 0, 1, 16, 32, 0, 1, 0}));
    const Bytes info2 = host.Command({0x80}, 24);
    ASSERT_EQ(info2.size(), 24u);
    // Byte 15 of the 0x80 reply repeats byte 5 of the 0xF3 reply.
    EXPECT_EQ(info2[15], 0x76);
    const Bytes info = host.Command({0xEE}, 258);
    ASSERT_EQ(info.size(), 258u);
    // The serial sits little-endian at offset 5, so 412345 comes back from four bytes.
    EXPECT_EQ(ReadLittleEndian<uint32_t>(info, 5), 412345u);
    EXPECT_EQ(info[257], Sum(info, 1, 256));
}

TEST_F(BoardStack, CardPagesAreWrittenReadErasedAndChecked) {
    BoardSettings settings;
    settings.factoryBadBlocks = {12};
    ProgramConnection& host = Connect(settings);
    Bytes data(528);
    // i * 13 wraps at 256: byte 20 is 260, stored as 4.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(host.Command(PageWrite(10, 4, data), 3), (Bytes{0xE1, Sum(data), 0}));
    const Bytes read = host.Command({0xE0, 0, 10, 4}, 530);
    EXPECT_EQ((Bytes{read.begin() + 1, read.end() - 1}), data);
    EXPECT_EQ(read.back(), Sum(data));

    // Zeros sum to 0, so the reply is E1 00 00.
    EXPECT_EQ(host.Command(PageWrite(11, 0, Bytes(528, 0)), 3), (Bytes{0xE1, 0, 0})) << "marking block 11 bad";
    const struct { uint8_t block, good; } rows[] = {{10, 1}, {11, 0}, {12, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.block));
        EXPECT_EQ(host.Command({0xDC, 0, row.block}, 2), (Bytes{0xDC, row.good}));
    }
    // After erasing block 10 the page written before reads as erased.
    EXPECT_EQ(host.Command({0xDD, 0, 10, 0xCF}, 2), (Bytes{0xDD, 0}));
    EXPECT_EQ(host.Command({0xE0, 0, 10, 4}, 530)[1], 0xFF);
    // Erase fails on factory-bad block 12.
    EXPECT_EQ(host.Command({0xDD, 0, 12, 0xCF}, 2), (Bytes{0xDD, 1}));
}

TEST_F(BoardStack, LiveControlsEchoAndLoopbackComesBackWhole) {
    ProgramConnection& host = Connect();
    EXPECT_EQ(host.Command({106}, 1), Bytes{106});
    // 77 is the value for control 106, sent in its own write after the echo.
    EXPECT_EQ(host.Write({77}), 0u);
    EXPECT_EQ(host.Command({0x7F}, 1), Bytes{0x7F});
    EXPECT_EQ(host.Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0u);
    // A write can complete before the board has applied it; waiting for the twelfth control means
    // all twelve have landed.
    WaitFor([&] { return board->LiveControls()[11] == 12; });
    // Zoom holds 3, the third of the twelve bulk values, so the 77 was overwritten.
    EXPECT_EQ(board->LiveControls()[static_cast<size_t>(LiveControl::Zoom)], 3) << "0x7F came after 106";

    // 2 + 62 = 64 bytes, exactly one packet; each data byte is four times its index.
    Bytes packet = {0x81, 62};
    for (uint8_t i = 1; i <= 62; ++i)
        packet.push_back(static_cast<uint8_t>(i * 4));
    EXPECT_EQ(host.Command(packet, 64), packet);
}

TEST_F(BoardStack, ACueWrittenByHandPlaysWithItsStatusBytes) {
    BoardSettings settings;
    settings.cardFormatted = true;
    ProgramConnection& host = Connect(settings);
    // The cue is written straight onto the card: three frames, the first leading to a loop frame
    // that leads to itself, and a directory entry pointing at the first frame.
    CueBlockWriter block(5);
    const uint32_t first = block.AddFrame(30, true, 1, 0, false, 1, 0, Line(300));
    const uint32_t loop = block.AddFrame(30, false, 0, 1, false, 1, 0, Line(300));
    const uint32_t last = block.AddFrame(30, false, 0, 2, true, 1, 0xFFFFFFFF, Line(300));
    block.Relink(first, loop);
    block.Relink(loop, loop);
    board->WithCard([&](FlashCard& card) {
        block.WriteTo(card);
        SetDirectoryEntry(card, 1, 1, first);
    });

    // Starting the cue queues five status bytes at once.
    ASSERT_EQ(host.Write({1}), 0u);
    EXPECT_EQ(host.Statuses(5), (Bytes{246, 0xC8, 0, 1, 0xFF}));
    // The next status read waits on the board's throttle: still pending at 95 ms, complete at 100
    // ms.
    auto waiting = host.StartRead(true);
    clock->Advance(95ms);
    EXPECT_FALSE(waiting->IsDone()) << "data requests are throttled";
    clock->Advance(5ms);
    Bytes status;
    EXPECT_EQ(waiting->Finish(&status), 0u);
    EXPECT_EQ(status, Bytes{201});
    EXPECT_EQ(host.Write({61}), 0u);

    // Turn the loop into the last frame's way out. The loop frame now drawn was read before the change, so
    // it is drawn twice more (100..120 ms) before the last frame (120..130 ms) ends the cue.
    block.Relink(loop, last);
    board->WithCard([&](FlashCard& card) { block.WriteTo(card); });
    // Board time is now 130 ms in all, and the capture holds 13 frames of 300 points, 3900 points,
    // when the cue reports 245.
    clock->Advance(30ms);
    EXPECT_EQ(host.Statuses(1), Bytes{245});
    EXPECT_EQ(board->Capture().size(), 300u * 13);
}

TEST_F(BoardStack, TheStreamIsPacedAt30KppsAndReportsItsUnderrun) {
    ProgramConnection& host = Connect();
    // 0x00 0xFA starts the stream, and its status byte 249 comes first.
    ASSERT_EQ(host.Write({0x00, 0xFA}), 0u);
    EXPECT_EQ(host.Statuses(1), Bytes{249});

    // Two 64 KB buffers in flight, as the feed thread keeps them.
    const Bytes buffer = StreamBuffer(8191);
    // Two writes outstanding, so the board always has a buffer waiting behind the one it plays.
    auto first = host.StartWrite(buffer);
    auto second = host.StartWrite(buffer);
    // Waits until the board's point queue holds more than 4096 - 512 = 3584 points.
    WaitFor([&] { return board->QueuedStreamPoints() > 4096 - 512; });
    for (int step = 1; step <= 50; ++step) {
        clock->Advance(10ms);
        // 300 points per 10 ms is 30,000 per second; after 50 steps that is 15000 points, more
        // than the 8191 of the first buffer.
        ASSERT_EQ(board->Capture().size(), 300u * step) << "30 K-PPS, whatever the host does";
        // Each step waits until the host has refilled the queue or the second write has ended.
        WaitFor([&] { return board->QueuedStreamPoints() > 4096 - 512 || second->IsDone(); });
    }
    EXPECT_EQ(first->Finish(), 0u);
    const auto capture = board->Capture();
    // Consecutive points lie 33333 board-time ticks apart.
    EXPECT_EQ(capture[1].time - capture[0].time, BoardTime(33333));
    // Index 8191 is the second buffer's first point, whose index byte starts again at 0.
    EXPECT_EQ(capture[8191].x, 0) << "the second buffer follows the first";

    // One more second plays the rest of the second buffer, 2 × 8191 = 16382 points in all, and the
    // emptied queue reports its underrun on the status endpoint.
    clock->Advance(1s);
    EXPECT_EQ(second->Finish(), 0u);
    EXPECT_EQ(host.Statuses(8), (Bytes{250, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(board->Capture().size(), 2u * 8191);

    // Eight zero bytes after the underrun draw status 245.
    ASSERT_EQ(host.Write(Bytes(8, 0)), 0u);
    EXPECT_EQ(host.Statuses(1), Bytes{245});
}

TEST_F(BoardStack, AMainFirmwareUpdateEndsWithTheBoardBackAtItsNewVersion) {
    BoardSettings settings;
    settings.firmware = {6, 42, 0};
    // Added without Connect, so host is a local connection that can be reset in the middle of the
    // test.
    board = AddBoard(settings);
    auto host = std::make_unique<ProgramConnection>(0);
    ASSERT_EQ(host->openError, 0u);
    // 0xFD answers 0xFE; the access string and 0x45 0xBB then each answer 6.
    EXPECT_EQ(host->Command({0xFD}, 1), Bytes{0xFE});
    const std::string access = "quillfernbake";
    EXPECT_EQ(host->Command(Bytes(access.begin(), access.end()), 1), Bytes{6});
    EXPECT_EQ(host->Command({0x45, 0xBB}, 1), Bytes{6});
    // 79 pages, each sent as 0x44, the page number, 256 data bytes and a last byte that makes the
    // packet's byte sum a multiple of 256. For page 0 the sum is 68 + (0 + 1 + ... + 255) = 68 +
    // 32640 = 32708, which is 196 mod 256, so the last byte is 60.
    for (uint8_t page = 0; page < 79; ++page) {
        Bytes packet = {0x44, page};
        unsigned sum = 0x44 + page;
        for (int i = 0; i < 256; ++i) {
            packet.push_back(static_cast<uint8_t>(i + page));
            sum += packet.back();
        }
        // The outer % 256 turns a needed 256 into 0 when the sum is already a multiple of 256.
        packet.push_back(static_cast<uint8_t>((256 - sum % 256) % 256));
        ASSERT_EQ(host->Command(packet, 1), Bytes{6}) << int(page);
    }
    ASSERT_EQ(host->Write({0x4D, 0xB3}), 0u);
    // After 0x4D 0xB3 and 700 ms the reply endpoint holds 35 progress bytes ending in '#'.
    clock->Advance(700ms);
    const Bytes progress = host->Read(false, 35);
    EXPECT_EQ(progress.size(), 35u);
    EXPECT_EQ(progress.back(), '#');
    EXPECT_EQ(host->Command({0x58, 0xA8}, 1), Bytes{6});

    // A status read left pending while the board leaves the bus, and the old device object kept so
    // the renumerated one can be told apart from it.
    auto waiting = host->StartRead(true);
    kernel::PDEVICE_OBJECT old = bus->PhysicalDeviceObject(board->Port());
    clock->Advance(1s);
    EXPECT_TRUE(IsDeviceGone(waiting->Finish())) << "the board dropped off the bus";
    waiting.reset();
    host.reset(); // the old device goes once its handles are closed; the new one takes the port
    ASSERT_TRUE(WaitForNewDevice(*bus, board->Port(), old));
    // The bus shows the new device on its port as it reports the arrival; the driver starts on the PnP
    // thread and lists the device interface a moment later: wait for the interface. It opens as soon as it
    // is listed, although the device instance is the one that was removed before.
    ASSERT_TRUE(support::WaitUntil([] { return !InterfacePath(0).empty(); }))
        << "the renumerated board's interface never came";
    // Opens index 0 again; the board now reports firmware 6.50 where it had 6.42.
    ProgramConnection again(0);
    ASSERT_EQ(again.openError, 0u);
    const Bytes info = again.Command({0xF3}, 14);
    EXPECT_EQ(info[1], 6);
    EXPECT_EQ(info[2], 50);
    EXPECT_EQ(again.Command({0xF4}, 1), Bytes{0xF4});
}

TEST_F(BoardStack, ModuleUpdatesRunWithTheModuleAndTimeOutWithout) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        BoardSettings settings;
        // Both modules use the same presence setting.
        settings.btModule = present ? std::optional<ModuleVersion>(ModuleVersion{1, 1}) : std::nullopt;
        settings.uiModule = settings.btModule;
        // Each pass drops the previous connection and unplugs the previous board before connecting
        // a new one.
        connection.reset();
        if (board)
            board->Unplug();
        ProgramConnection& host = Connect(settings);
        // Each tuple holds one module's start, page and end command and whether its page command
        // answers 6: the first answers {p, 6}, the second only echoes.
        for (auto [start, page, end, ready] : {std::tuple{0xD2, 0xD3, 0xD5, true}, {0xD7, 0xD8, 0xDA, false}}) {
            SCOPED_TRACE(start);
            const auto s = static_cast<uint8_t>(start), p = static_cast<uint8_t>(page), e = static_cast<uint8_t>(end);
            if (!present) {
                // Without a module only the echo of the start command comes; the 6 never does,
                // even after 2 s.
                EXPECT_EQ(host.Command({s, 0xCF}, 1), Bytes{s});
                auto answer = host.StartRead(false);
                clock->Advance(2s);
                EXPECT_FALSE(answer->IsDone()) << "no module, no answer";
                continue;
            }
            EXPECT_EQ(host.Command({s, 0xCF}, 2), (Bytes{s, 6}));
            EXPECT_EQ(host.Command({p, 0xCF}, ready ? 2 : 1), ready ? (Bytes{p, 6}) : Bytes{p});
            // 2 zeros then 128 ones make 130 bytes; the last byte, 256 - 128 = 128, brings the sum
            // to 256, a multiple of 256.
            Bytes packet = {0, 0};
            packet.resize(130, 1);
            packet.push_back(static_cast<uint8_t>(256 - 128));
            EXPECT_EQ(host.Command(packet, 1), Bytes{6});
            EXPECT_EQ(host.Command({e, 0xCF}, 2), (Bytes{e, 6}));
        }
    }
}

TEST_F(BoardStack, EveryFaultHookShowsOnTheHostSide) {
    ProgramConnection& host = Connect();

    board->InjectFault(0xF4, FaultKind::DropReply);
    ASSERT_EQ(host.Write({0xF4}), 0u);
    auto silent = host.StartRead(false);
    clock->Advance(3s);
    EXPECT_FALSE(silent->IsDone()) << "a dropped reply never comes";
    // Destroying the Transfer cancels the read that never completed.
    silent.reset();

    board->InjectFault(0xEE, FaultKind::CorruptSum);
    Bytes info = host.Command({0xEE}, 258);
    // CorruptSum makes the sum byte differ from the sum of the data.
    EXPECT_NE(info[257], Sum(info, 1, 256));
    board->InjectFault(0xF3, FaultKind::WrongFirstByte);
    EXPECT_NE(host.Command({0xF3}, 14)[0], 0xF3);
    // Two failed erases, then one that succeeds.
    board->InjectFault(0xDD, FaultKind::Fail, 2);
    EXPECT_EQ(host.Command({0xDD, 0, 9, 0xCF}, 2), (Bytes{0xDD, 1}));
    EXPECT_EQ(host.Command({0xDD, 0, 9, 0xCF}, 2), (Bytes{0xDD, 1}));
    EXPECT_EQ(host.Command({0xDD, 0, 9, 0xCF}, 2), (Bytes{0xDD, 0}));
    // Delay 400 ms: still pending at 399 ms, complete at 400 ms with the ping byte.
    board->InjectFault(0xF4, FaultKind::Delay, 1, 400ms);
    ASSERT_EQ(host.Write({0xF4}), 0u);
    auto late = host.StartRead(false);
    clock->Advance(399ms);
    EXPECT_FALSE(late->IsDone());
    clock->Advance(1ms);
    Bytes bytes;
    EXPECT_EQ(late->Finish(&bytes), 0u);
    EXPECT_EQ(bytes, Bytes{0xF4});

    // The same five hooks and status bytes as in the command tests, here read through the driver.
    board->Beat();
    board->RaiseError();
    board->Suspend();
    auto card = board->RemoveCard();
    board->InsertCard(std::move(card));
    EXPECT_EQ(host.Statuses(5), (Bytes{254, 255, 252, 247, 248}));

    // The write stays pending while the board refuses out data, even after 1 s of board time; it
    // then completes and the ping is answered.
    board->AcceptOutData(false);
    auto refused = host.StartWrite({0xF4});
    clock->Advance(1s);
    EXPECT_FALSE(refused->IsDone()) << "the board takes no data";
    board->AcceptOutData(true);
    EXPECT_EQ(refused->Finish(), 0u);
    EXPECT_EQ(host.Read(false, 1), Bytes{0xF4});

    ASSERT_EQ(host.Write({0x00, 0xFA}), 0u);
    // Discards the 249 that starting the stream queued.
    host.Statuses(1);
    // Stalled, the queue fills past the threshold and no point leaves it.
    board->StallStream(true);
    auto stalled = host.StartWrite(StreamBuffer(8191));
    WaitFor([&] { return board->QueuedStreamPoints() > 4096 - 512; });
    clock->Advance(1s);
    EXPECT_FALSE(stalled->IsDone()) << "a stalled output takes no more points";
    board->StallStream(false);
    // Up to ten 100 ms steps, 30000 points at 30 K-PPS, more than the 8191 the write carries.
    for (int i = 0; i < 10 && !stalled->IsDone(); ++i) {
        clock->Advance(100ms);
        WaitFor([&] { return board->QueuedStreamPoints() > 4096 - 512 || stalled->IsDone(); });
    }
    EXPECT_EQ(stalled->Finish(), 0u);

    auto pending = host.StartRead(true);
    // Unplugging fails the pending status read with a device-gone code.
    board->Unplug();
    EXPECT_TRUE(IsDeviceGone(pending->Finish()));
}

TEST_F(BoardStack, SeveralBoardsEnumerateAndOneHeldElsewhereCannotBeOpened) {
    for (uint32_t serial : {111111u, 222222u}) {
        BoardSettings settings;
        settings.serial = serial;
        AddBoard(settings);
    }
    // The two boards list as interfaces 0 and 1; index 2 finds none.
    EXPECT_FALSE(InterfacePath(1).empty());
    EXPECT_TRUE(InterfacePath(2).empty());
    std::vector<uint32_t> serials;
    for (DWORD index = 0; index < 2; ++index) {
        ProgramConnection host(index);
        ASSERT_EQ(host.openError, 0u);
        serials.push_back(ReadLittleEndian<uint32_t>(host.Command({0xEE}, 258), 5));
    }
    // The test does not rely on which board gets which index, so the serials are compared sorted.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<uint32_t>{111111, 222222}));

    HANDLE theirs;
    {
        // The handle is opened and the device acquired while the current process is OtherProcess.
        kernel::ScopedProcess other(OtherProcess);
        theirs = OpenInterface(0);
        ASSERT_NE(theirs, win32::INVALID_HANDLE_VALUE);
        ASSERT_EQ(Control(theirs, driver::IOCTL_STROVA_ACQUIRE_DEVICE), 0u);
    }
    // Acquiring under the test's own process fails, and openError keeps
    // STROVA_ERR_DEVICE_ACQUIRED.
    ProgramConnection mine(0);
    EXPECT_EQ(mine.openError, driver::STROVA_ERR_DEVICE_ACQUIRED);
    {
        kernel::ScopedProcess other(OtherProcess);
        // Closed as OtherProcess, the process that opened it.
        win32::CloseHandle(theirs);
    }
}

// A fresh attach is the blank USB controller: the driver loads it with the controller firmware the build
// installs, and the board stage that then takes its port is what the program finds. A power cycle goes the
// same way, through a new loader stage.
TEST(BoardThroughLoader, TheControllerIsLoadedAndTheBoardStageAnswersThePing) {
    // The kernel gets a system root, and the driver is installed by InstallStrovaDriver instead of
    // a test-built installation.
    kernel::KernelSystem kernelSystem{kernel::KernelOptions{ZQ_KERNEL_SYSTEM_ROOT}};
    driver::InstallStrovaDriver();
    auto bus = std::make_unique<kernel::UsbBus>();
    auto board = SimulatedBoard::Create({}, BoardClock::Stepped());
    // The board appears first as the loader; the board stage later takes the same port.
    const kernel::ULONG port = board->PlugThroughLoader(*bus);
    std::shared_ptr<UsbControllerLoader> previous;
    for (int attach = 0; attach < 2; ++attach) {
        SCOPED_TRACE(attach);
        const auto loader = board->Loader();
        ASSERT_NE(loader, nullptr);
        // previous is null on the first pass, so any loader passes; on the second it must be a new
        // one.
        EXPECT_NE(loader, previous) << "every attach starts from a blank controller";
        EXPECT_EQ(loader->HardwareId(), driver::ControllerLoaderHardwareId);
        ASSERT_TRUE(board->WaitForBoardStage());
        EXPECT_TRUE(loader->HasStarted()) << "the driver let the loaded controller run";
        size_t loaded = 0;
        // Reads and writes to a CPU control address are skipped; every other request was a
        // download, and its bytes must now sit in the external or internal memory it targeted.
        for (const auto& request : loader->Requests()) {
            const bool control = request.address == UsbControllerLoader::CpuControlFirstGeneration ||
                                 request.address == UsbControllerLoader::CpuControlSecondGeneration;
            if (request.in || control)
                continue;
            ++loaded;
            const bool external = request.request == UsbControllerLoader::RequestExternalMemory;
            EXPECT_EQ(external ? loader->ExternalMemory(request.address, request.data.size())
                               : loader->InternalMemory(request.address, request.data.size()),
                      request.data);
        }
        EXPECT_GT(loaded, 0u) << "the firmware file was downloaded";
        // The port now holds a board-stage device, its instance id starting with that hardware id
        // and a backslash.
        EXPECT_TRUE(bus->InstanceId(port).starts_with(BoardStageHardwareId() + u"\\"));
        {
            ProgramConnection host;
            ASSERT_EQ(host.openError, 0u);
            EXPECT_EQ(host.Command({0xF4}, 1), Bytes{0xF4});
            // CurrentPage 1 on both passes shows each attach starts afresh.
            EXPECT_EQ(board->CurrentPage(), 1) << "the board starts afresh";
            ASSERT_EQ(host.Write({'4'}), 0u);
        }
        // Kept so the next pass can check it gets a different loader.
        previous = loader;
        // Only the first pass power-cycles, so the second pass goes through a new loader stage.
        if (attach == 0)
            board->PowerCycle();
    }
    // The board goes before the bus it is plugged into.
    board.reset();
    bus.reset();
}
