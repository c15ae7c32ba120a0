/*
 * Checks how the driver reads its per-device values from the driver registry key: which values it
 * creates with defaults when missing, which types it accepts, how it bounds isochronous packet
 * counts, and how it turns power values into device states. Each case seeds
 * `RigOptions::parameters` before the rig plugs the device in, opens a handle, and reads the
 * result back either from the registry or through the driver's query controls. Registry checks
 * work on the rig's instance, so they need no open handle.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using kernel::RegistryValue;
using rig::DriverRig;
using win32::DWORD;
using win32::HANDLE;

// One row per registry value: its default, and whether the driver is expected to create the value
// when it is missing.
struct Parameter {
    const char16_t* name;
    ULONG defaultValue;
    bool writtenBack;
};

// The eleven rows marked true come first, which is what the first test's name refers to; the rest
// must stay absent after start.
const Parameter Parameters[] = {
    {u"RequestTimeout", 1000, true},        {u"ShortTransferOk", 1, true},
    {u"UnconfigureOnClose", 1, true},       {u"ResetDeviceOnClose", 0, true},
    {u"EnableRemoteWakeup", 0, true},       {u"MaxIsoPackets", 512, true},
    {u"PowerStateOnOpen", 0, true},         {u"PowerStateOnClose", 0, true},
    {u"MinPowerStateUsed", 3, true},        {u"MinPowerStateUnused", 3, true},
    {u"AbortPipesOnPowerDown", 1, true},    {u"SuppressPnPRemoveDlg", 1, false},
    {u"DeferCancelledIrps", 1, false},      {u"CheckPidOnUnconfig", 1, false},
    {u"ConfigIndex", 255, false},           {u"Interface", 0, false},
    {u"AlternateSetting", 0, false},        {u"MaxTransferSize", 0xFFFF, false},
    {u"DisableDefaultInterface", 0, false}, {u"FxBootloaderCheck", 1, false},
    {u"FxExtRamBase", 0x2000, false},
};

TEST(DriverParameters, MissingValuesTakeTheirDefaultsAndTheFirstElevenAreWrittenBack)
{
    DriverRig rig;
    for (const Parameter& parameter : Parameters) {
        // Narrows each char16_t to char for the trace; this reads correctly because every name in
        // the table is ASCII.
        SCOPED_TRACE(std::string(parameter.name, parameter.name + std::char_traits<char16_t>::length(parameter.name)));
        const auto value = kernel::QueryDeviceRegistryValue(rig.Instance(), kernel::PLUGPLAY_REGKEY_DRIVER, parameter.name);
        ASSERT_EQ(value.has_value(), parameter.writtenBack);
        if (value) {
            EXPECT_EQ(value->type, kernel::REG_DWORD);
            ULONG written = 0;
            // A size check before the copy, so memcpy never reads past a value shorter than a
            // DWORD.
            ASSERT_EQ(value->data.size(), sizeof(written));
            std::memcpy(&written, value->data.data(), sizeof(written));
            EXPECT_EQ(written, parameter.defaultValue);
        }
    }
    HANDLE handle = rig.Open();
    STROVA_DEVICE_PARAMETERS device{};
    ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_PARAMETERS, device), 0u);
    EXPECT_EQ(device.RequestTimeout, 1000u);
    // ShortTransferOk's default does not appear in Options; the next test finds it as the pipe
    // flag STROVA_PIPE_SHORT_TRANSFER_OK instead.
    EXPECT_EQ(device.Options, STROVA_UNCONFIGURE_ON_CLOSE);
}

TEST(DriverParameters, AValueOfAnotherTypeTakesTheDefaultAndStaysAsItWas)
{
    struct Row {
        const char* what;
        std::vector<RegistryValue> values;
        ULONG timeout;
        ULONG pipeFlags;
    } rows[] = {
        {"plain DWORDs", {RegistryValue::Dword(u"RequestTimeout", 250), RegistryValue::Dword(u"ShortTransferOk", 0)},
         250, 0},
        {"a string and an 8-byte binary",
         {RegistryValue::String(u"RequestTimeout", u"250"),
          RegistryValue::Binary(u"ShortTransferOk", {0, 0, 0, 0, 0, 0, 0, 0})},
         1000, STROVA_PIPE_SHORT_TRANSFER_OK},
        {"a 2-byte binary", {RegistryValue::Binary(u"RequestTimeout", {0xFA, 0x00})}, 1000, STROVA_PIPE_SHORT_TRANSFER_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        rig::RigOptions options;
        options.parameters = row.values;
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        STROVA_DEVICE_PARAMETERS device{};
        ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_PARAMETERS, device), 0u);
        EXPECT_EQ(device.RequestTimeout, row.timeout);
        // A pipe can only be bound after configuring, so this must come before OpenBound.
        ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
        HANDLE reader = rig.OpenBound(0x86);
        STROVA_PIPE_PARAMETERS pipe{};
        ASSERT_EQ(DriverRig::Query(reader, IOCTL_STROVA_GET_PIPE_PARAMETERS, pipe), 0u);
        EXPECT_EQ(pipe.Flags, row.pipeFlags);
        const auto kept = kernel::QueryDeviceRegistryValue(rig.Instance(), kernel::PLUGPLAY_REGKEY_DRIVER, u"RequestTimeout");
        ASSERT_TRUE(kept.has_value());
        // Compares against the first seeded value, which is RequestTimeout in every row.
        EXPECT_EQ(kept->type, row.values[0].type) << "a value that is there is never overwritten";
    }
}

// An isochronous read of `packets` empty packets.
std::vector<kernel::UCHAR> IsochronousRequest(ULONG packets)
{
    // Header followed by one zeroed STROVA_ISO_PACKET per packet; for example, 100 packets take
    // sizeof(header) + 100 * sizeof(STROVA_ISO_PACKET) bytes, and only the header's first field
    // carries the count.
    std::vector<kernel::UCHAR> bytes(sizeof(STROVA_ISO_TRANSFER_HEADER) + packets * sizeof(STROVA_ISO_PACKET));
    const STROVA_ISO_TRANSFER_HEADER header{packets, 0, 0, 0};
    std::memcpy(bytes.data(), &header, sizeof(header));
    return bytes;
}

TEST(DriverParameters, MaxIsoPacketsIsHeldBetween16And1024)
{
    struct Row {
        ULONG stored;
        ULONG effective;
    } rows[] = {{5, 16}, {5000, 1024}, {100, 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        rig::RigOptions options;
        options.parameters = {RegistryValue::Dword(u"MaxIsoPackets", row.stored)};
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
        ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_INTERFACE, STROVA_SET_INTERFACE{0, 1, 4096}), 0u);
        HANDLE reader = rig.OpenBound(0x83);
        std::vector<kernel::UCHAR> fits = IsochronousRequest(row.effective);
        std::vector<kernel::UCHAR> tooMany = IsochronousRequest(row.effective + 1);
        EXPECT_EQ(DriverRig::Transfer(reader, true, fits.data(), static_cast<DWORD>(fits.size())), 0u);
        EXPECT_EQ(DriverRig::Transfer(reader, true, tooMany.data(), static_cast<DWORD>(tooMany.size())),
                  STROVA_ERR_TOO_MANY_ISO_PACKETS);
    }
}

TEST(DriverParameters, PowerValuesNameDeviceStates)
{
    struct Row {
        ULONG stored;
        ULONG state; // after the first open
    } rows[] = {{0, 0}, {2, 2}, {3, 3}, {0xFFFFFFFF, 0}, {7, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        rig::RigOptions options;
        options.parameters = {RegistryValue::Dword(u"PowerStateOnOpen", row.stored)};
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        // 99 is no device state, so a query that returns success without writing still fails the
        // check.
        ULONG state = 99;
        ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_POWER_STATE, state), 0u);
        EXPECT_EQ(state, row.state);
    }
}

} // namespace
