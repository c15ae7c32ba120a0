// The USB access layer against the real driver and the simulated board: finding and opening boards, the
// driver's interface version, error texts, synchronous writes that run out of time, and buffer pools.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "show/UsbDevRT.h"
#include "show/UsbRT.h"
#include "tests/show/BoardLinkFixture.h"

using namespace show;
using namespace showtest;

namespace {

using UsbLayer = BoardLink;

// For 0, 1 and 2 boards, enumeration returns exactly that count. Opening the instance numbered
// with that count, one past the last index, reports STROVA_ERR_NO_SUCH_INSTANCE and leaves the
// object closed. In the round with no boards, instance 0 is already past the end.
TEST_F(UsbLayer, EnumerationCountsEveryPresentBoardAndStopsPastTheLast) {
    for (uint32_t present = 0; present <= 2; ++present) {
        SCOPED_TRACE(present);
        if (present > 0)
            AddBoard();
        EXPECT_EQ(EnumirateQV3SE(), present);

        // The list is created after this round's board is added and destroyed at the end of the
        // round, so no list outlives its round.
        win32::HDEVINFO list = TStrova::CreateDeviceList(QV3InterfaceGuid);
        ASSERT_NE(list, nullptr);
        TStrova strova;
        EXPECT_EQ(strova.Open(present, list, &QV3InterfaceGuid), STROVA_ERR_NO_SUCH_INSTANCE);
        EXPECT_FALSE(strova.IsOpen());
        TStrova::DestroyDeviceList(list);
    }
}

// A second Open on an object that is already open returns 0 and keeps the first handle. The path
// taken from the list keeps the "\\?\" device prefix, and the simulated board reports that it is
// not running at high speed.
TEST_F(UsbLayer, OpenTwiceKeepsTheFirstHandleAndPathNeedsAList) {
    AddBoard();
    win32::HDEVINFO list = TStrova::CreateDeviceList(QV3InterfaceGuid);
    TStrova strova;
    ASSERT_EQ(strova.Open(0, list, &QV3InterfaceGuid), 0u);
    const win32::HANDLE first = strova.Handle();
    EXPECT_EQ(strova.Open(0, list, &QV3InterfaceGuid), 0u);
    EXPECT_EQ(strova.Handle(), first);
    // rfind with position 0 returns 0 only when the path begins with the prefix, so this checks
    // the start of the path rather than a match anywhere in it.
    EXPECT_EQ(strova.DevicePath().rfind("\\\\?\\", 0), 0u) << strova.DevicePath();
    EXPECT_FALSE(strova.IsOperatingAtHighSpeed());

    TStrova other;
    // OpenPath turns down a null list or a null interface GUID with STROVA_ERR_INVALID_PARAMETER.
    // A device control on an object that was never opened returns STROVA_ERR_DEVICE_NOT_OPEN.
    EXPECT_EQ(other.OpenPath(0, nullptr, &QV3InterfaceGuid), STROVA_ERR_INVALID_PARAMETER);
    EXPECT_EQ(other.OpenPath(0, list, nullptr), STROVA_ERR_INVALID_PARAMETER);
    uint32_t returned = 0;
    EXPECT_EQ(other.IoctlSync(driver::IOCTL_STROVA_RESET_DEVICE, nullptr, 0, nullptr, 0, &returned),
              STROVA_ERR_DEVICE_NOT_OPEN);
    // Without a list the numbered device name is used.
    EXPECT_EQ(other.Open(0, nullptr, nullptr), 0u);
    // Opening by the numbered name records no device path.
    EXPECT_TRUE(other.DevicePath().empty());
    TStrova::DestroyDeviceList(list);
}

// Codes in the layer's own table get its text, code 2 falls through to the system's message, and a
// code known to neither gets "Unknown error Code.". Every text starts with the code as eight
// upper-case hex digits, so 2 becomes 00000002.
TEST_F(UsbLayer, ErrorTextComesFromTheTableThenTheSystem) {
    const struct {
        uint32_t code;
        const char* text;
    } rows[] = {
        {0xE000100C, "Error code E000100C: Request timeout interval has expired."},
        {0xE0001021, "Error code E0001021: A different process has opened the device."},
        {0xE0000001, "Error code E0000001: HC Error: Wrong CRC."},
        {2, "Error code 00000002: The system cannot find the file specified."},
        {0x12345678, "Error code 12345678: Unknown error Code."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(TStrova::ErrorText(row.code), row.text);
    }
}

// While the board refuses OUT data, the 20 ms write cannot finish. WriteSync then cancels the
// transfer, waits for it to end, reports that transfer's own nonzero status and sets the in/out
// length to 0 bytes written.
TEST_F(UsbLayer, WriteSyncThatRunsOutCancelsAndWaitsForTheWrite) {
    TQuoravelComm& comm = Connect();
    board->AcceptOutData(false);
    const Bytes lost = {CmdPing};
    uint32_t length = static_cast<uint32_t>(lost.size());
    const uint32_t result = comm.OutputPipe()->WriteSync(lost.data(), length, 20);
    EXPECT_NE(result, 0u);
    EXPECT_NE(result, STROVA_ERR_TIMEOUT) << "the result is the ended transfer's, not the wait's";
    EXPECT_EQ(length, 0u);

    // The cancelled write is over: once the board takes data again only the next write arrives.
    board->AcceptOutData(true);
    // Traffic is cleared first so Received() shows only what arrives afterwards. A ping that was
    // still queued would show up in front of the blackout command.
    board->ClearTraffic();
    ASSERT_TRUE(comm.SendCommand(Bytes{CmdBlackout}));
    EXPECT_EQ(Received(), Bytes{CmdBlackout});
}

// Allocate fails on a pool that already holds buffers, and Release lets it allocate again. The
// pool, not the buffers, owns the memory. Get returns null once all four buffers are out.
TEST(StrovaBufPool, AllocatesOnceAndHandsOutEachBufferOnce) {
    TStrovaBufPool pool;
    ASSERT_TRUE(pool.Allocate(64, 4));
    EXPECT_FALSE(pool.Allocate(128, 2));
    EXPECT_EQ(pool.FreeCount(), 4u);
    std::set<uint8_t*> blocks;
    for (int i = 0; i < 4; ++i) {
        TStrovaBuf* buffer = pool.Get();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->Size(), 64u);
        EXPECT_FALSE(buffer->OwnsData());
        EXPECT_EQ(buffer->Next, nullptr);
        blocks.insert(buffer->Data());
    }
    EXPECT_EQ(pool.Get(), nullptr);
    EXPECT_EQ(pool.FreeCount(), 0u);
    ASSERT_EQ(blocks.size(), 4u);
    // Four distinct 64-byte buffers whose lowest and highest starts lie 3 * 64 = 192 bytes apart
    // can only be adjacent slices of one block.
    EXPECT_EQ(*blocks.rbegin() - *blocks.begin(), 3 * 64) << "cut from one block";
    pool.Release();
    EXPECT_TRUE(pool.Allocate(128, 2)) << "a released pool allocates again";
}

// A buffer built with a size owns its block. Reset frees the block and zeroes the size, Status and
// BytesToTransfer, and leaves an event that exists but is not signalled: a zero-timeout wait on it
// returns WAIT_TIMEOUT. Size 0 allocates nothing.
TEST(StrovaBuf, ResetDropsTheOwnedBlockAndMakesAFreshEvent) {
    TStrovaBuf buffer(100);
    ASSERT_TRUE(buffer.OwnsData());
    buffer.BytesToTransfer = 100;
    buffer.Status = StrovaPending;
    buffer.Reset();
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_FALSE(buffer.OwnsData());
    EXPECT_EQ(buffer.Status, 0u);
    EXPECT_EQ(buffer.BytesToTransfer, 0u);
    ASSERT_NE(buffer.Overlapped.hEvent, nullptr);
    EXPECT_EQ(win32::WaitForSingleObject(buffer.Overlapped.hEvent, 0), win32::WAIT_TIMEOUT);
    EXPECT_EQ(TStrovaBuf(0).Data(), nullptr);
}

// A driver that reports another interface version: the real driver with its device controls filtered.
kernel::PDRIVER_DISPATCH g_realDeviceControl = nullptr;

// Only IOCTL_STROVA_GET_DRIVER_INFO is answered here, with interface version 0x0231 and the real
// driver's version and build. Every other control code goes to the saved real routine. Because
// this branch completes the IRP itself, it must not also pass the IRP on.
kernel::NTSTATUS NewerApiDeviceControl(kernel::PDEVICE_OBJECT device, kernel::PIRP irp) {
    kernel::PIO_STACK_LOCATION stack = kernel::IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != driver::IOCTL_STROVA_GET_DRIVER_INFO)
        return g_realDeviceControl(device, irp);
    const driver::STROVA_DRIVER_INFO info{0x0231, driver::STROVA_DRIVER_VERSION, driver::STROVA_DRIVER_BUILD, 0};
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &info, sizeof(info));
    irp->IoStatus.Status = kernel::STATUS_SUCCESS;
    irp->IoStatus.Information = sizeof(info);
    kernel::IoCompleteRequest(irp, kernel::IO_NO_INCREMENT);
    return kernel::STATUS_SUCCESS;
}

// The real DriverEntry has to run first so that its device-control routine is in the table before
// it is saved and replaced. In the other order a null routine would be saved, and the real driver
// would overwrite the filter.
kernel::NTSTATUS NewerApiDriverEntry(kernel::PDRIVER_OBJECT driverObject, kernel::PUNICODE_STRING registryPath) {
    const kernel::NTSTATUS status = driver::DriverEntry(driverObject, registryPath);
    g_realDeviceControl = driverObject->MajorFunction[kernel::IRP_MJ_DEVICE_CONTROL];
    driverObject->MajorFunction[kernel::IRP_MJ_DEVICE_CONTROL] = NewerApiDeviceControl;
    return status;
}

// The interface version check happens inside Open, which closes the handle it just opened.
// Enumeration does not open the board, so it still counts it.
TEST_F(UsbLayer, DriverOfAnotherInterfaceVersionIsRefusedAndClosed) {
    InstallBoardDriver(NewerApiDriverEntry);
    AddBoard();
    win32::HDEVINFO list = TStrova::CreateDeviceList(QV3InterfaceGuid);
    TStrova strova;
    EXPECT_EQ(strova.Open(0, list, &QV3InterfaceGuid), STROVA_ERR_VERSION_MISMATCH);
    EXPECT_FALSE(strova.IsOpen());
    TStrova::DestroyDeviceList(list);
    EXPECT_EQ(EnumirateQV3SE(), 1u) << "a board that does not open still counts";
}

} // namespace
