/*
 * Drives device power changes through the driver's power controls and through system power
 * requests, then checks the states and errors the driver reports. SetState and GetState wrap the
 * set and get controls, and TalkToDevice probes whether the driver currently marks the device as
 * powered down. The cases cover allowed transitions, registry limits on sleep depth, reads ended
 * by power-down (including a bus that holds aborted transfers), and the wait-wake request that
 * follows the remote-wakeup option. WaitUntil polls for the effects that the driver's work items
 * produce later.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using kernel::RegistryValue;
using rig::DriverRig;
using rig::PendingRead;
using win32::DWORD;
using win32::HANDLE;

// Configuration attributes that announce remote wakeup; a row uses 0x80 alone to leave the wakeup
// bit out.
constexpr kernel::UCHAR RemoteWakeupAttributes = 0x80 | kernel::USB_CONFIG_REMOTE_WAKEUP;
constexpr auto SettleDeadline = std::chrono::seconds(10);

DWORD SetState(HANDLE handle, ULONG state)
{
    return DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_POWER_STATE, state);
}

ULONG GetState(HANDLE handle)
{
    // 99 matches no state, so a failed query shows as a wrong state as well as a failed check;
    // EXPECT rather than ASSERT lets the caller go on.
    ULONG state = 99;
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_POWER_STATE, state), 0u);
    return state;
}

// A control that needs the device awake: it fails while the device is marked powered down.
DWORD TalkToDevice(HANDLE handle)
{
    kernel::UCHAR configuration = 0;
    return DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION, configuration);
}

template <typename Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + SettleDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(DriverPower, DeviceStatesChangeOnlyThroughTheWorkingStateAndOnlyWhilePresent)
{
    struct Step {
        ULONG state;
        DWORD result;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        ULONG finalState;
        bool unplugFirst = false;
    };
    // From one sleep state the driver refuses another unless D0 comes in between, so D3 then D2
    // fails and the device stays in D3; asking for the current state succeeds, values above 3 are
    // bad parameters, and after removal every request reports the device gone.
    const Row rows[] = {
        {"D3 then D2 is refused", {{3, 0}, {2, STROVA_ERR_INVALID_POWER_STATE}}, 3},
        {"D0 in between allows D2", {{3, 0}, {0, 0}, {2, 0}}, 2},
        {"D1 then D3 is refused", {{1, 0}, {3, STROVA_ERR_INVALID_POWER_STATE}}, 1},
        {"the current state needs nothing", {{0, 0}, {2, 0}, {2, 0}}, 2},
        {"out of range", {{4, STROVA_ERR_BAD_PARAMETER}, {0xFFFFFFFF, STROVA_ERR_BAD_PARAMETER}}, 0},
        {"after removal", {{3, STROVA_ERR_DEVICE_GONE}}, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverRig rig;
        HANDLE handle = rig.Open();
        if (row.unplugFirst)
            rig.bus->Unplug(rig.port);
        for (const Step& step : row.steps)
            EXPECT_EQ(SetState(handle, step.state), step.result) << step.state;
        // After an unplug no final state is read, since the device is gone.
        if (!row.unplugFirst) {
            EXPECT_EQ(GetState(handle), row.finalState);
        }
    }
}

TEST(DriverPower, ASleepDeeperThanTheRegistryAllowsIsRefused)
{
    struct Row {
        const char* name;
        ULONG minUnused;
        ULONG minUsed;
        bool handleOpen;
        bool allowed;
    };
    // The bus maps every sleep state to D3.
    const Row rows[] = {
        {"no handle, D2 at most", 2, 3, false, false},
        {"no handle, D3 allowed", 3, 3, false, true},
        {"a handle open, D2 at most", 3, 2, true, false},
        {"a handle open, D3 allowed", 2, 3, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig::RigOptions options;
        options.parameters = {RegistryValue::Dword(u"MinPowerStateUnused", row.minUnused),
                              RegistryValue::Dword(u"MinPowerStateUsed", row.minUsed)};
        DriverRig rig(options);
        // The handle is opened before the query only in the rows that test it, because whether a
        // handle is open selects which limit applies.
        HANDLE handle = row.handleOpen ? rig.Open() : win32::INVALID_HANDLE_VALUE;
        const kernel::NTSTATUS query = kernel::PowerQuerySystemState(rig.Instance(), kernel::PowerSystemSleeping3);
        EXPECT_EQ(query, row.allowed ? kernel::STATUS_SUCCESS : kernel::STATUS_UNSUCCESSFUL);
        if (!row.handleOpen)
            handle = rig.Open();
        // An allowed query already marks the device as powered down, so the probe fails before any
        // state change is set.
        EXPECT_EQ(TalkToDevice(handle), row.allowed ? STROVA_ERR_INVALID_DEVICE_STATE : 0u)
            << "an allowed sleep marks the device powered down";
        if (!row.allowed)
            continue;
        // Sleep followed by a return to working must bring the device back to D0, and then it
        // answers again.
        ASSERT_EQ(kernel::PowerSetSystemState(rig.Instance(), kernel::PowerSystemSleeping3), kernel::STATUS_SUCCESS);
        EXPECT_EQ(GetState(handle), 3u);
        ASSERT_EQ(kernel::PowerSetSystemState(rig.Instance(), kernel::PowerSystemWorking), kernel::STATUS_SUCCESS);
        EXPECT_EQ(GetState(handle), 0u);
        EXPECT_EQ(TalkToDevice(handle), 0u);
    }
}

TEST(DriverPower, PendingReadsEndWithPowerDownAndNewOnesAreRefused)
{
    DriverRig rig;
    HANDLE control = rig.Open();
    ASSERT_EQ(DriverRig::ConfigureAsProgram(control), 0u);
    HANDLE status = rig.OpenBound(kernel::LoopbackUsbDevice::StatusIn);
    PendingRead pending(status, 16);
    ASSERT_EQ(pending.Started(), win32::ERROR_IO_PENDING);
    // Powering down ends the outstanding status read with STROVA_ERR_POWER_DOWN, and new reads are
    // refused until D0.
    ASSERT_EQ(SetState(control, 3), 0u);
    EXPECT_EQ(pending.Finish(), STROVA_ERR_POWER_DOWN);
    char buffer[16];
    EXPECT_EQ(DriverRig::Transfer(status, true, buffer, sizeof(buffer)), STROVA_ERR_INVALID_DEVICE_STATE);
    ASSERT_EQ(SetState(control, 0), 0u);
    rig.device->QueueStatus({0xF5});
    DWORD got = 0;
    EXPECT_EQ(DriverRig::Transfer(status, true, buffer, sizeof(buffer), &got), 0u);
    // The single status byte queued after D0 arrives, so the read path works again after the
    // power-up.
    EXPECT_EQ(got, 1u);
}

// A bus slow to give aborted transfers back: the power-down waits its five seconds for the read it aborted,
// then powers the device down without it. The read ends when the bus lets it go.
TEST(DriverPower, PowerDownGoesOnAfterItsWaitWhenAnAbortedReadStaysOutstanding)
{
    DriverRig rig;
    HANDLE control = rig.Open();
    ASSERT_EQ(DriverRig::ConfigureAsProgram(control), 0u);
    HANDLE status = rig.OpenBound(kernel::LoopbackUsbDevice::StatusIn);
    PendingRead pending(status, 16);
    ASSERT_EQ(pending.Started(), win32::ERROR_IO_PENDING);
    rig.bus->HoldAbortedTransfers(rig.port, true);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SetState(control, 3), 0u);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The window of 5000 to 9000 ms checks both that the power-down waits its full time and that
    // it still finishes while the read is held.
    EXPECT_GE(waited, std::chrono::milliseconds(5000)) << "the power-down waits for the aborted read";
    EXPECT_LT(waited, std::chrono::milliseconds(9000)) << "and goes on after its wait";
    EXPECT_EQ(GetState(control), 3u);
    EXPECT_EQ(TalkToDevice(control), STROVA_ERR_INVALID_DEVICE_STATE);
    // The device is already in D3, yet the read stays outstanding until the bus releases it below.
    EXPECT_FALSE(pending.IsDone()) << "the bus still holds the read";

    rig.bus->HoldAbortedTransfers(rig.port, false);
    EXPECT_EQ(pending.Finish(), STROVA_ERR_POWER_DOWN);
    ASSERT_EQ(SetState(control, 0), 0u);
    rig.device->QueueStatus({0xF5});
    char buffer[16];
    DWORD got = 0;
    EXPECT_EQ(DriverRig::Transfer(status, true, buffer, sizeof(buffer), &got), 0u);
    EXPECT_EQ(got, 1u);
}

TEST(DriverPower, AWaitWakeRequestIsHeldOnlyWhileRemoteWakeupIsEnabled)
{
    struct Row {
        const char* name;
        kernel::UCHAR attributes;
        ULONG option;
        bool held;
    };
    // The request is held only when the configuration announces remote wakeup and
    // EnableRemoteWakeup is 1; if either is missing, nothing is pending.
    const Row rows[] = {
        {"announced and enabled", RemoteWakeupAttributes, 1, true},
        {"not announced", 0x80, 1, false},
        {"not enabled", RemoteWakeupAttributes, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig::RigOptions options;
        options.device.configurationAttributes = row.attributes;
        options.parameters = {RegistryValue::Dword(u"EnableRemoteWakeup", row.option)};
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        EXPECT_FALSE(rig.bus->IsWaitWakePending(rig.port)) << "nothing before the configuration";
        ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
        EXPECT_EQ(rig.bus->IsWaitWakePending(rig.port), row.held);
        // Unconfiguring must cancel a held request; in rows with nothing held, this checks that
        // nothing appears.
        ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_UNCONFIGURE_DEVICE), 0u);
        EXPECT_FALSE(rig.bus->IsWaitWakePending(rig.port)) << "unconfiguring cancels it";
    }
}

TEST(DriverPower, RemoteWakeupFollowsTheOptionAndAWakeSignalBringsTheDeviceBack)
{
    rig::RigOptions options;
    options.device.configurationAttributes = RemoteWakeupAttributes;
    DriverRig rig(options);
    HANDLE handle = rig.Open();
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    EXPECT_FALSE(rig.bus->IsWaitWakePending(rig.port)) << "the option is off by default";

    // The current parameters are read first so that each set changes only the remote-wakeup bit.
    STROVA_DEVICE_PARAMETERS parameters{};
    ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_PARAMETERS, parameters), 0u);
    parameters.Options |= STROVA_ENABLE_REMOTE_WAKEUP;
    ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_PARAMETERS, parameters), 0u);
    EXPECT_TRUE(rig.bus->IsWaitWakePending(rig.port));
    parameters.Options &= ~STROVA_ENABLE_REMOTE_WAKEUP;
    ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_PARAMETERS, parameters), 0u);
    EXPECT_FALSE(rig.bus->IsWaitWakePending(rig.port)) << "turning the option off cancels the request";
    parameters.Options |= STROVA_ENABLE_REMOTE_WAKEUP;
    ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_PARAMETERS, parameters), 0u);
    ASSERT_TRUE(rig.bus->IsWaitWakePending(rig.port));

    ASSERT_EQ(SetState(handle, 3), 0u);
    // The wake signal brings the device back to D0 before GetState returns, so no polling is
    // needed for the state.
    rig.bus->SignalRemoteWakeup(rig.port);
    EXPECT_EQ(GetState(handle), 0u) << "the wake signal asks for D0";
    EXPECT_EQ(TalkToDevice(handle), 0u);
    // The power-up's work item arms the next request.
    EXPECT_TRUE(WaitUntil([&] { return rig.bus->IsWaitWakePending(rig.port); }));
    // The request still held goes with the device when it is pulled out.
}

} // namespace
