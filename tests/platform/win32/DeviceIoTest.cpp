/*
 * Checks the win32 layer's file, device-control, read, wait and error-text calls against the
 * driver that DriverRig sets up. Each device test builds its own DriverRig, whose device object
 * lets the test queue status bytes that complete pending reads. Reads need the device configured
 * first with ConfigureAsProgram, and the handle bound to an endpoint through OpenBound or the
 * bind-pipe control code, before queued bytes reach them. The event tests need no rig and pin down
 * auto-reset and manual-reset rules, including which waits consume a signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/driver/DriverRig.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace win32;
using rig::DriverRig;

TEST(DeviceIo, OpenFindsDevicesByLinkOrInterfaceOnly)
{
    DriverRig rig;
    struct Row {
        const char* path;
        DWORD error;
    } rows[] = {
        {"\\\\.\\STROVA_Device0", ERROR_SUCCESS},
        {"\\\\.\\strova_device0", ERROR_SUCCESS},
        {"\\\\.\\STROVA_Device7", ERROR_FILE_NOT_FOUND},
        {"C:\\STROVA_Device0", ERROR_FILE_NOT_FOUND},
        {"\\\\?\\USB#VID_0000&PID_0000#x#{7D3F1B52-9A4E-4C61-B8D2-5E0A6C93F417}", ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        HANDLE handle = CreateFileA(row.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (row.error == ERROR_SUCCESS) {
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(handle));
            // A second close of the same handle must fail with ERROR_INVALID_HANDLE, which shows
            // the first close released it.
            EXPECT_FALSE(CloseHandle(handle));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        } else {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
}

TEST(DeviceIo, OverlappedRequestsReportPendingAndSetTheirEventAlsoWhenDoneAtOnce)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    OVERLAPPED overlapped{};
    // Auto-reset and initially clear, so the two zero-time waits below can tell a single consumed
    // signal from a lasting one.
    overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    driver::STROVA_DRIVER_INFO info{};
    DWORD returned = 0;
    // A request the driver finishes at once returns TRUE with the byte count even though it was
    // sent overlapped, and still sets the event.
    ASSERT_TRUE(DeviceIoControl(handle, driver::IOCTL_STROVA_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info), &returned,
                                &overlapped));
    EXPECT_EQ(returned, sizeof(info));
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 0), WAIT_TIMEOUT) << "an auto-reset event";

    // The test expects this control code to be refused and the driver's own invalid-ioctl error to
    // reach GetLastError unmapped.
    EXPECT_FALSE(DeviceIoControl(handle, 0x80940000, nullptr, 0, nullptr, 0, &returned, &overlapped));
    EXPECT_EQ(GetLastError(), driver::STROVA_ERR_INVALID_IOCTL) << "driver codes pass unchanged";

    // Reads need the device configured first; the test expects 0 from ConfigureAsProgram, and
    // OpenBound then opens a second handle bound to endpoint 0x88.
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    HANDLE reader = rig.OpenBound(0x88);
    kernel::UCHAR buffer[32];
    OVERLAPPED read{}; // without an event: the handle itself is signalled
    ASSERT_FALSE(ReadFile(reader, buffer, sizeof(buffer), nullptr, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // With bWait FALSE, GetOverlappedResult on an unfinished request fails with
    // ERROR_IO_INCOMPLETE instead of blocking.
    EXPECT_FALSE(GetOverlappedResult(reader, &read, &returned, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(reader, 0), WAIT_TIMEOUT);
    // One queued status byte completes the pending 32-byte read with just that byte, so returned
    // is 1 rather than the buffer size.
    rig.device->QueueStatus({0xF6});
    EXPECT_EQ(WaitForSingleObject(reader, support::HangLimitMs), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(reader, &read, &returned, FALSE));
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(buffer[0], 0xF6);
    CloseHandle(overlapped.hEvent);
}

TEST(DeviceIo, AHandleWithoutOverlappedWaitsInTheCall)
{
    DriverRig rig;
    HANDLE handle = CreateFileA("\\\\.\\STROVA_Device0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Configuration goes through a second handle from rig.Open(), while the first handle binds the
    // pipe; returned starts at 99 so the check below proves the call wrote 0.
    ASSERT_EQ(DriverRig::ConfigureAsProgram(rig.Open()), 0u);
    kernel::UCHAR endpoint = 0x88;
    DWORD returned = 99;
    ASSERT_TRUE(DeviceIoControl(handle, driver::IOCTL_STROVA_BIND_PIPE, &endpoint, 1, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    // The feeder queues three bytes after 5 ms, so ReadFile on this non-overlapped handle must
    // block until they arrive and then return 3 for an 8-byte buffer.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rig.device->QueueStatus({1, 2, 3});
    });
    kernel::UCHAR buffer[8];
    EXPECT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &returned, nullptr));
    EXPECT_EQ(returned, 3u);
    feeder.join();
    CloseHandle(handle);
}

// One manual-reset event that starts clear and one auto-reset event that starts set.
TEST(DeviceIo, WaitsServeAnyOrAllOfTheirEvents)
{
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    const HANDLE both[2] = {manual, automatic};
    // Wait-all fails while the manual event is clear and must not consume the automatic one, since
    // the wait-any right after still finds it set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    // Wait-any returns WAIT_OBJECT_0 plus the index of the signalled handle, here 1, and consumes
    // the automatic event.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5), WAIT_TIMEOUT) << "the automatic event reset itself";
    SetEvent(manual);
    SetEvent(automatic);
    // With both set, wait-all returns WAIT_OBJECT_0 and resets only the automatic event, as the
    // two single waits after it show.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual event stays set";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    ResetEvent(manual);
    std::thread setter([&] { SetEvent(automatic); });
    EXPECT_EQ(WaitForSingleObject(automatic, support::HangLimitMs), WAIT_OBJECT_0);
    setter.join();
    // A value no create call returned makes the wait fail with WAIT_FAILED instead of timing out.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
    CloseHandle(manual);
    CloseHandle(automatic);
}

// A signal goes only to the waits it ends: an automatic event to one waiter at a time, and a wait that timed
// out takes nothing from a later signal.
TEST(DeviceIo, AnAutomaticEventReleasesOneWaiterPerSignal)
{
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
    SetEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "the timed-out wait took nothing";

    std::atomic<int> released{0};
    auto waiter = [&] {
        if (WaitForSingleObject(automatic, 10000) == WAIT_OBJECT_0)
            ++released;
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // The 20 ms sleep lets both waiters block before the signal; the loop allows about a second
    // for the first release, and the extra 30 ms gives a wrongly released second waiter time to
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(automatic);
    for (int i = 0; i < 1000 && released.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released.load(), 1);
    // The second signal frees the remaining waiter, so both joins return and nothing is left set.
    SetEvent(automatic);
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "each signal went to a waiter";
    CloseHandle(automatic);
}

// A thread that waits for a request's result sees its end although another thread took the request's
// automatic event first.
TEST(DeviceIo, GetOverlappedResultWaitsForTheRequestNotForTheEventsSignal)
{
    DriverRig rig;
    ASSERT_EQ(DriverRig::ConfigureAsProgram(rig.Open()), 0u);
    HANDLE reader = rig.OpenBound(0x88);
    kernel::UCHAR buffer[8];
    OVERLAPPED read{};
    read.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_FALSE(ReadFile(reader, buffer, sizeof(buffer), nullptr, &read));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread taker([&] {
        // The taker consumes the auto-reset event's only signal, so GetOverlappedResult with bWait
        // TRUE must detect the request's completion some other way to return.
        EXPECT_EQ(WaitForSingleObject(read.hEvent, 10000), WAIT_OBJECT_0);
    });
    std::thread feeder([&] {
        // The 20 ms delay lets the main thread reach its blocking GetOverlappedResult before the
        // byte arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.device->QueueStatus({0xF5});
    });
    DWORD returned = 0;
    EXPECT_TRUE(GetOverlappedResult(reader, &read, &returned, TRUE));
    EXPECT_EQ(returned, 1u);
    taker.join();
    feeder.join();
    CloseHandle(read.hEvent);
}

TEST(ErrorTexts, SystemTextsComeFromTheTableAndDriverCodesHaveNone)
{
    char text[256];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // FormatMessageA returns the count of characters written: the 42 characters of the sentence
    // plus CR LF give 44.
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_FILE_NOT_FOUND, 0x400, text, sizeof(text), nullptr), 44u);
    EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
    EXPECT_GT(FormatMessageA(flags, nullptr, ERROR_OPERATION_ABORTED, 0x400, text, sizeof(text), nullptr), 0u);
    // Driver codes have no text and fail with ERROR_MR_MID_NOT_FOUND; a 10-byte buffer, too small
    // for the text, fails with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(FormatMessageA(flags, nullptr, driver::STROVA_ERR_TIMEOUT, 0x400, text, sizeof(text), nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_FILE_NOT_FOUND, 0x400, text, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // Known statuses map to their Win32 errors, a status built by MakeStatus from a driver code
    // comes back as that code, and the last row's unknown status maps to ERROR_MR_MID_NOT_FOUND.
    const struct {
        kernel::NTSTATUS status;
        DWORD error;
    } rows[] = {
        {kernel::STATUS_SUCCESS, ERROR_SUCCESS},
        {kernel::STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
        {kernel::STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {kernel::STATUS_DELETE_PENDING, ERROR_DELETE_PENDING},
        {kernel::MakeStatus(driver::STROVA_ERR_DEVICE_GONE), driver::STROVA_ERR_DEVICE_GONE},
        {kernel::MakeStatus(0xE0007000), 0xE0007000},
        {kernel::MakeStatus(0xC0001234), ERROR_MR_MID_NOT_FOUND},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(RtlNtStatusToDosError(row.status), row.error);
    }
}

} // namespace
