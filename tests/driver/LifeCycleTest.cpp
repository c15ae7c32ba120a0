/*
 * Tests the driver's device life cycle through DriverRig and the simulated kernel. This covers
 * device holding per process, what the last close does, surprise and orderly removal, port
 * cycling, device naming, event log entries at start, and power state rules. ScopedProcess makes
 * the calls inside its scope run as process OtherProcess, so each test can play two processes
 * against one device. Many checks come after a change in the plug-and-play state, so they first
 * wait or poll until the change has finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using rig::DriverRig;
using rig::PendingRead;
using win32::DWORD;
using win32::HANDLE;

// Process id the tests switch to with ScopedProcess to act as a second process.
constexpr kernel::ULONG_PTR OtherProcess = 2000;

TEST(DriverLifeCycle, OneProcessAtATimeHoldsTheDevice)
{
    DriverRig rig;
    HANDLE mine = rig.Open();
    ASSERT_EQ(DriverRig::Control(mine, IOCTL_STROVA_ACQUIRE_DEVICE), 0u);
    // A second acquire by the holding process succeeds without error.
    EXPECT_EQ(DriverRig::Control(mine, IOCTL_STROVA_ACQUIRE_DEVICE), 0u) << "the holder may ask again";
    {
        kernel::ScopedProcess other(OtherProcess);
        EXPECT_EQ(rig.Open(), win32::INVALID_HANDLE_VALUE);
        // While one process holds the device, another cannot even open it.
        EXPECT_EQ(win32::GetLastError(), STROVA_ERR_DEVICE_ACQUIRED);
    }
    ASSERT_EQ(DriverRig::Control(mine, IOCTL_STROVA_RELEASE_DEVICE), 0u);
    HANDLE theirs;
    {
        kernel::ScopedProcess other(OtherProcess);
        theirs = rig.Open();
        ASSERT_NE(theirs, win32::INVALID_HANDLE_VALUE);
    }
    // Acquiring needs this process to be the only one with the device open.
    EXPECT_EQ(DriverRig::Control(mine, IOCTL_STROVA_ACQUIRE_DEVICE), STROVA_ERR_DEVICE_OPENED);
    {
        kernel::ScopedProcess other(OtherProcess);
        // The handle table is per process, so the other process cannot close this one's handle.
        EXPECT_EQ(win32::CloseHandle(mine), win32::FALSE) << "a handle belongs to its process";
        EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_HANDLE);
        ASSERT_EQ(DriverRig::Control(theirs, IOCTL_STROVA_ACQUIRE_DEVICE), STROVA_ERR_DEVICE_OPENED);
        rig.Close(theirs);
    }
}

// A handle that reaches another process (as an inherited one would) cannot end the holder's use.
TEST(DriverLifeCycle, AReleaseFromAProcessThatDoesNotHoldTheDeviceChangesNothing)
{
    DriverRig rig;
    // Opens the device by its kernel name so that one file object can be used from both processes,
    // as an inherited handle would be.
    const std::u16string path = u"\\DosDevices\\STROVA_Device0";
    kernel::PFILE_OBJECT file = nullptr;
    ASSERT_EQ(kernel::IoUserOpen(path, &file), kernel::STATUS_SUCCESS);
    auto control = [&](ULONG code) {
        // Starts as STATUS_PENDING and relies on the completion callback running before
        // IoUserDeviceControl returns.
        kernel::NTSTATUS result = kernel::STATUS_PENDING;
        kernel::IoUserDeviceControl(file, code, nullptr, 0, nullptr, 0,
                                    [&](kernel::NTSTATUS status, kernel::ULONG_PTR) { result = status; });
        return static_cast<DWORD>(result);
    };
    ASSERT_EQ(control(IOCTL_STROVA_ACQUIRE_DEVICE), 0u);
    {
        kernel::ScopedProcess other(OtherProcess);
        // The call succeeds but has no effect, as the next line shows: the open is still refused.
        EXPECT_EQ(control(IOCTL_STROVA_RELEASE_DEVICE), 0u);
        kernel::PFILE_OBJECT theirs = nullptr;
        EXPECT_EQ(static_cast<DWORD>(kernel::IoUserOpen(path, &theirs)), STROVA_ERR_DEVICE_ACQUIRED);
    }
    // The holding process's own release does end the hold.
    ASSERT_EQ(control(IOCTL_STROVA_RELEASE_DEVICE), 0u);
    {
        kernel::ScopedProcess other(OtherProcess);
        kernel::PFILE_OBJECT theirs = nullptr;
        ASSERT_EQ(kernel::IoUserOpen(path, &theirs), kernel::STATUS_SUCCESS);
        kernel::IoUserClose(theirs);
    }
    kernel::IoUserClose(file);
}

TEST(DriverLifeCycle, TheLastCloseUnconfiguresOrResetsAsItsOptionsSay)
{
    struct Row {
        const char* what;
        ULONG options;
        kernel::UCHAR configuration; // after the last close
        ULONG resets;
    } rows[] = {
        {"unconfigure (default)", STROVA_UNCONFIGURE_ON_CLOSE, 0, 0},
        {"reset wins over unconfigure", STROVA_RESET_DEVICE_ON_CLOSE | STROVA_UNCONFIGURE_ON_CLOSE, 0, 1},
        {"neither", 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DriverRig rig;
        HANDLE first = rig.Open();
        HANDLE second = rig.Open();
        // Configuring through the first handle makes that process the configuring one, which the
        // last line of the loop checks is forgotten.
        ASSERT_EQ(DriverRig::ConfigureAsProgram(first), 0u);
        ASSERT_EQ(DriverRig::Send(first, IOCTL_STROVA_SET_DEVICE_PARAMETERS, STROVA_DEVICE_PARAMETERS{row.options, 1000}),
                  0u);
        ASSERT_EQ(DriverRig::Control(first, IOCTL_STROVA_ACQUIRE_DEVICE), 0u);
        // The first handle held the device; closing it while the second is still open must not run
        // the last-close actions.
        rig.Close(first);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 1) << "not the last close yet";
        rig.Close(second);
        EXPECT_EQ(rig.device->CurrentConfiguration(), row.configuration);
        // The reset row counts one port reset, and the other rows count none.
        EXPECT_EQ(rig.device->PortResets(), row.resets);
        // Another process can open only if the hold ended, and can unconfigure only if no
        // configuring process is remembered.
        kernel::ScopedProcess other(OtherProcess);
        HANDLE later = rig.Open();
        EXPECT_NE(later, win32::INVALID_HANDLE_VALUE) << "the holding ended with the last close";
        EXPECT_EQ(DriverRig::Control(later, IOCTL_STROVA_UNCONFIGURE_DEVICE), 0u) << "the configuring process is forgotten";
        rig.Close(later);
    }
}

// A device in a low-power state cannot be reset at the last close; the next open still configures it.
TEST(DriverLifeCycle, AResetOnCloseInALowPowerStateLeavesTheNextOpenUnconfigured)
{
    for (ULONG state : {1u, 2u, 3u}) {
        SCOPED_TRACE(state);
        rig::RigOptions options;
        // Enables reset on close from the registry instead of through SET_DEVICE_PARAMETERS.
        options.parameters = {kernel::RegistryValue::Dword(u"ResetDeviceOnClose", 1)};
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
        // Runs for power states 1 to 3; each state is entered from the working state.
        ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_POWER_STATE, state), 0u);
        rig.Close(handle);

        HANDLE again = rig.Open();
        ASSERT_NE(again, win32::INVALID_HANDLE_VALUE);
        ULONG now = 99;
        EXPECT_EQ(DriverRig::Query(again, IOCTL_STROVA_GET_DEVICE_POWER_STATE, now), 0u);
        EXPECT_EQ(now, 0u) << "the first open powers the device up";
        // Configuring succeeds again, so the close left the device unconfigured even though it
        // could not be reset.
        EXPECT_EQ(DriverRig::ConfigureAsProgram(again), 0u);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 1);
        HANDLE reader = rig.OpenBound(kernel::LoopbackUsbDevice::LoopIn);
        HANDLE writer = rig.OpenBound(kernel::LoopbackUsbDevice::LoopOut);
        kernel::UCHAR out[4] = {1, 2, 3, 4};
        kernel::UCHAR in[4] = {};
        // Data written to LoopOut comes back from LoopIn, which shows the new configuration works
        // end to end.
        EXPECT_EQ(DriverRig::Transfer(writer, false, out, sizeof(out)), 0u);
        EXPECT_EQ(DriverRig::Transfer(reader, true, in, sizeof(in)), 0u);
        EXPECT_EQ(std::vector<kernel::UCHAR>(in, in + 4), std::vector<kernel::UCHAR>(out, out + 4));
    }
}

TEST(DriverLifeCycle, SurpriseRemovalEndsRequestsAndTheDeviceGoesWithItsLastHandle)
{
    DriverRig rig;
    HANDLE control = rig.Open();
    ASSERT_EQ(DriverRig::ConfigureAsProgram(control), 0u);
    HANDLE reader = rig.OpenBound(0x88);
    // A read that stays pending until something ends it, here the unplug.
    PendingRead read(reader, 64);
    ASSERT_EQ(read.Started(), win32::ERROR_IO_PENDING);

    // Saved before the unplug because the state query below still needs it.
    const std::u16string instance = rig.Instance();
    rig.bus->Unplug(rig.port);
    EXPECT_EQ(read.Finish(), 0xE0007000u) << "the bus's device-gone status";
    EXPECT_EQ(kernel::QueryPnpDeviceState(instance), kernel::PnpDeviceState::SurpriseRemoved);
    STROVA_DRIVER_INFO info{};
    EXPECT_EQ(DriverRig::Query(control, IOCTL_STROVA_GET_DRIVER_INFO, info), STROVA_ERR_DEVICE_GONE);
    kernel::UCHAR buffer[8];
    EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer)), STROVA_ERR_DEVICE_GONE);
    EXPECT_EQ(DriverRig::InterfacePath(0), "");
    // The symbolic name still exists while handles are open, but opening it fails as
    // delete-pending.
    EXPECT_EQ(win32::CreateFileA("\\\\.\\STROVA_Device0", win32::GENERIC_READ, 0, nullptr, win32::OPEN_EXISTING,
                                 win32::FILE_FLAG_OVERLAPPED, nullptr),
              win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_DELETE_PENDING);

    rig.Close(reader);
    rig.Close(control);
    // The final removal happens after the last close; waiting lets it finish before the state and
    // driver checks.
    kernel::PnpWaitIdle();
    EXPECT_EQ(kernel::QueryPnpDeviceState(instance), kernel::PnpDeviceState::Removed);
    EXPECT_EQ(kernel::IoFindDriver(u"\\Driver\\strova"), nullptr) << "the driver unloaded, its pool all freed";
}

TEST(DriverLifeCycle, DeviceNamesTakeTheFirstFreeNumber)
{
    DriverRig rig;
    // A second device on the same bus; the rig's own device holds number 0, so this one must take
    // 1.
    const kernel::ULONG second = rig.bus->Plug(std::make_shared<kernel::LoopbackUsbDevice>());
    for (const char* path : {"\\\\.\\STROVA_Device0", "\\\\.\\STROVA_Device1"}) {
        SCOPED_TRACE(path);
        HANDLE handle = win32::CreateFileA(path, win32::GENERIC_READ, 0, nullptr, win32::OPEN_EXISTING,
                                           win32::FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(handle, win32::INVALID_HANDLE_VALUE);
        win32::CloseHandle(handle);
    }
    EXPECT_NE(DriverRig::InterfacePath(1), "");
    // The name of the board that left is free again for the next one.
    rig.bus->Unplug(rig.port);
    // The third device takes number 0, the lowest free number, not 2.
    const kernel::ULONG third = rig.bus->Plug(std::make_shared<kernel::LoopbackUsbDevice>());
    HANDLE handle = win32::CreateFileA("\\\\.\\STROVA_Device0", win32::GENERIC_READ, 0, nullptr, win32::OPEN_EXISTING,
                                       win32::FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(handle, win32::INVALID_HANDLE_VALUE);
    win32::CloseHandle(handle);
    // Unplugs the extra devices so only the rig's own device is left for the rig to tear down.
    rig.bus->Unplug(second);
    rig.bus->Unplug(third);
}

TEST(DriverLifeCycle, ABaseNameThatIsNoPlainNameGivesAnUnnamedDevice)
{
    rig::RigOptions options;
    // Tells the rig not to open the device by name, since the rejected base name produces none.
    options.namedDevice = false;
    options.parameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"..\\Evil")};
    DriverRig rig(options);
    // The name built from the rejected base name does not exist.
    EXPECT_EQ(win32::CreateFileA("\\\\.\\..\\Evil0", win32::GENERIC_READ, 0, nullptr, win32::OPEN_EXISTING, 0, nullptr),
              win32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win32::GetLastError(), win32::ERROR_FILE_NOT_FOUND);
    EXPECT_NE(rig.Open(), win32::INVALID_HANDLE_VALUE) << "the device interface still finds it";
}

TEST(DriverLifeCycle, StartUpWritesItsFailuresToTheEventLog)
{
    struct Row {
        const char* what;
        std::vector<kernel::RegistryValue> parameters;
        kernel::NTSTATUS code;
        const char16_t* text;
        kernel::UCHAR configuration;
    } rows[] = {
        {"a user GUID that is no GUID",
         {kernel::RegistryValue::String(u"DriverUserInterfaceGuid", u"{not-a-guid}")},
         STROVA_EVENT_GUID_WARNING,
         u"Cannot convert user interface GUID string, invalid format.",
         0},
        {"a start configuration the device lacks",
         {kernel::RegistryValue::Dword(u"ConfigIndex", 0), kernel::RegistryValue::Dword(u"Interface", 4)},
         STROVA_EVENT_ERROR,
         u"Unable to configure the device during startup.",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rig::RigOptions options;
        options.parameters = row.parameters;
        DriverRig rig(options);
        const auto log = rig.EventLog();
        // Each bad setting leaves exactly one event with one string.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].errorCode, row.code);
        ASSERT_EQ(log[0].strings.size(), 1u);
        EXPECT_EQ(log[0].strings[0], row.text);
        // Neither failure stops the start; only the named feature is skipped.
        EXPECT_NE(rig.Open(), win32::INVALID_HANDLE_VALUE) << "the device started anyway";
        EXPECT_EQ(rig.device->CurrentConfiguration(), row.configuration);
    }
}

TEST(DriverLifeCycle, AStartConfigurationAndAUserInterfaceAreSetUpAtStart)
{
    rig::RigOptions options;
    const kernel::GUID userGuid = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
    // ConfigIndex 0 leads to configuration 1 at start, and MaxTransferSize sets the transfer size
    // of the pipes.
    options.parameters = {kernel::RegistryValue::Dword(u"ConfigIndex", 0),
                          kernel::RegistryValue::Dword(u"MaxTransferSize", 2048),
                          kernel::RegistryValue::String(u"DriverUserInterfaceGuid",
                                                        u"{11223344-5566-7788-99AA-BBCCDDEEFF00}")};
    DriverRig rig(options);
    EXPECT_TRUE(rig.EventLog().empty());
    EXPECT_EQ(rig.device->CurrentConfiguration(), 1);
    HANDLE handle = rig.Open();
    STROVA_CONFIGURATION_INFO info{};
    ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION_INFO, info), 0u);
    EXPECT_EQ(info.PipeInfo[0].MaximumTransferSize, 2048u);
    // The user GUID adds a second interface; the driver's own interface is still enabled.
    EXPECT_EQ(kernel::EnabledDeviceInterfaces(userGuid).size(), 1u);
    EXPECT_EQ(kernel::EnabledDeviceInterfaces(STROVA_INTERFACE_GUID).size(), 1u);
}

TEST(DriverLifeCycle, CyclingThePortBringsTheDeviceBackAsANewArrival)
{
    DriverRig rig;
    std::mutex lock;
    std::vector<DWORD> events;
    win32::DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = win32::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = STROVA_INTERFACE_GUID;
    win32::HDEVNOTIFY notification = win32::RegisterDeviceNotificationA(
        [&](win32::UINT_PTR event, const win32::DEV_BROADCAST_HDR*) {
            std::scoped_lock guard(lock);
            events.push_back(static_cast<DWORD>(event));
        },
        &filter, win32::DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notification, nullptr);

    HANDLE handle = rig.Open();
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_CYCLE_PORT), 0u);
    STROVA_DRIVER_INFO info{};
    // Polls for up to about 200 ms until the cycled device stops answering, which shows the port
    // cycle has taken the device away.
    for (int i = 0; i < 200 && DriverRig::Query(handle, IOCTL_STROVA_GET_DRIVER_INFO, info) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DRIVER_INFO, info), STROVA_ERR_DEVICE_GONE);
    rig.Close(handle);
    // Then polls for up to about 500 ms for the device to come back with an interface.
    for (int i = 0; i < 500 && DriverRig::InterfacePath(0).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kernel::PnpWaitIdle();
    EXPECT_NE(rig.Open(), win32::INVALID_HANDLE_VALUE);
    win32::UnregisterDeviceNotification(notification);
    std::scoped_lock guard(lock);
    // The cycle is seen as a complete removal followed by a new arrival, in that order.
    EXPECT_EQ(events, (std::vector<DWORD>{win32::DBT_DEVICEREMOVECOMPLETE, win32::DBT_DEVICEARRIVAL}));
}

TEST(DriverLifeCycle, AnOrderlyRemovalWaitsForTheLastHandleAndARebalanceKeepsTheDevice)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    // A disable with a handle open is refused, because the open handle blocks the removal.
    EXPECT_EQ(kernel::PnpDisableDevice(rig.Instance()), kernel::STATUS_SHARING_VIOLATION);
    // The configuration is still in place, so the refused disable changed nothing.
    EXPECT_EQ(DriverRig::ConfigureAsProgram(handle), STROVA_ERR_ALREADY_CONFIGURED)
        << "the cancelled removal left the device in use";

    rig.Close(handle);
    // A rebalance stops and restarts the device; with no handle open it succeeds.
    ASSERT_EQ(kernel::PnpRebalanceDevice(rig.Instance()), kernel::STATUS_SUCCESS);
    handle = rig.Open();
    EXPECT_EQ(DriverRig::ConfigureAsProgram(handle), 0u) << "stop forgot the configuration; start brought the device back";
    rig.Close(handle);

    // With no handles open, the disable goes through and the device interface goes away with it.
    ASSERT_EQ(kernel::PnpDisableDevice(rig.Instance()), kernel::STATUS_SUCCESS);
    EXPECT_EQ(DriverRig::InterfacePath(0), "");
    ASSERT_EQ(kernel::PnpEnableDevice(rig.Instance()), kernel::STATUS_SUCCESS);
    EXPECT_NE(rig.Open(), win32::INVALID_HANDLE_VALUE);
}

TEST(DriverLifeCycle, DevicePowerStatesChangeOnlyThroughTheWorkingState)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    auto setState = [&](ULONG state) { return DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_POWER_STATE, state); };
    auto getState = [&] {
        ULONG state = 99;
        EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_POWER_STATE, state), 0u);
        return state;
    };
    EXPECT_EQ(getState(), 0u);
    // 4 is outside the accepted range of 0 to 3.
    EXPECT_EQ(setState(4), STROVA_ERR_BAD_PARAMETER);
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    ASSERT_EQ(setState(3), 0u);
    EXPECT_EQ(getState(), 3u);
    // Moving from one low-power state to another is refused; a change must pass through state 0.
    EXPECT_EQ(setState(2), STROVA_ERR_INVALID_POWER_STATE);
    kernel::UCHAR value = 0;
    // While powered down, requests that reach the device are refused.
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION, value), STROVA_ERR_INVALID_DEVICE_STATE);
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_CYCLE_PORT), STROVA_ERR_INVALID_DEVICE_STATE);
    // A reset refused while powered down leaves the configuration alone.
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_RESET_DEVICE), STROVA_ERR_INVALID_DEVICE_STATE);
    STROVA_CONFIGURATION_INFO info{};
    ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION_INFO, info), 0u);
    // The configuration info is still answered while powered down, and it still lists the
    // configured device's four pipes.
    EXPECT_EQ(info.NbOfPipes, 4u);
    ASSERT_EQ(setState(0), 0u);
    // State 2 is reachable from state 0.
    ASSERT_EQ(setState(2), 0u);
    ASSERT_EQ(setState(0), 0u);
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION, value), 0u);
    // The configuration survived the trip through two low-power states.
    EXPECT_EQ(value, 1);
}

} // namespace
