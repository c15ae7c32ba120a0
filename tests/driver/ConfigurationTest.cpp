/*
 * Tests the driver's configuration controls. Each test builds its own DriverRig (kernel, simulated
 * bus, loopback device and the installed driver) and opens handles as the program does. It then
 * sends device controls: set and query the configuration, store a replacement configuration
 * descriptor, unconfigure, set and get an interface, and reset the device. Every call returns 0 or
 * an error code. The tests also check the device's own state, its current configuration and
 * alternate setting, to see what reached it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/SimulatedUsbDevice.h"
#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using rig::DriverRig;
using win32::DWORD;
using win32::HANDLE;

// On a failed query the test is marked failed, but the zero-initialised record is still returned,
// so callers read zero counts.
STROVA_CONFIGURATION_INFO ConfigurationInfo(HANDLE handle)
{
    STROVA_CONFIGURATION_INFO info{};
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION_INFO, info), 0u);
    return info;
}

TEST(DriverConfiguration, ConfiguresAsTheProgramDoesAndReportsInterfacesAndPipes)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    // Before configuring, the driver reports no interfaces.
    EXPECT_EQ(ConfigurationInfo(handle).NbOfInterfaces, 0u);
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    // Configuration index 0 selects the device's configuration value 1.
    EXPECT_EQ(rig.device->CurrentConfiguration(), 1);

    const STROVA_CONFIGURATION_INFO info = ConfigurationInfo(handle);
    ASSERT_EQ(info.NbOfInterfaces, 1u);
    EXPECT_EQ(info.InterfaceInfo[0].InterfaceNumber, 0);
    EXPECT_EQ(info.InterfaceInfo[0].Class, 0xFF);
    EXPECT_EQ(info.InterfaceInfo[0].NumberOfPipes, 4);
    ASSERT_EQ(info.NbOfPipes, 4u);
    // The four bulk pipes are reported in descriptor order. Addresses with bit 0x80 are IN
    // endpoints.
    const kernel::UCHAR addresses[4] = {0x02, 0x86, 0x88, 0x04};
    for (ULONG i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info.PipeInfo[i].EndpointAddress, addresses[i]);
        EXPECT_EQ(info.PipeInfo[i].PipeType, static_cast<ULONG>(kernel::UsbdPipeTypeBulk));
        EXPECT_EQ(info.PipeInfo[i].MaximumPacketSize, 64);
        EXPECT_EQ(info.PipeInfo[i].MaximumTransferSize, 4096u);
        EXPECT_EQ(info.PipeInfo[i].InterfaceNumber, 0);
    }
    kernel::UCHAR value = 0;
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION, value), 0u);
    EXPECT_EQ(value, 1);
    // Asking again for an interface already configured is refused.
    EXPECT_EQ(DriverRig::ConfigureAsProgram(handle), STROVA_ERR_ALREADY_CONFIGURED);
}

// Each row sends one request that must fail and leave the device unconfigured. Because no row
// succeeds, later rows never meet ALREADY_CONFIGURED. Zero interfaces and 33 interfaces are both
// bad parameters. A missing interface or alternate setting is reported as not found. Index 1
// reaches the device, and its stall code is passed back unchanged.
TEST(DriverConfiguration, SetConfigurationRefusesWhatTheDeviceCannotDo)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    struct Row {
        const char* what;
        USHORT configuration;
        USHORT interfaces;
        USHORT interfaceNumber;
        USHORT alternate;
        DWORD error;
    } rows[] = {
        {"no interface", 0, 0, 0, 0, STROVA_ERR_BAD_PARAMETER},
        {"33 interfaces", 0, 33, 0, 0, STROVA_ERR_BAD_PARAMETER},
        {"missing interface", 0, 1, 5, 0, STROVA_ERR_INTERFACE_NOT_FOUND},
        {"missing alternate setting", 0, 1, 0, 3, STROVA_ERR_INTERFACE_NOT_FOUND},
        {"missing configuration (the device stalls)", 1, 1, 0, 0, 0xE0000004},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        STROVA_SET_CONFIGURATION request{};
        request.ConfigurationIndex = row.configuration;
        request.NbOfInterfaces = row.interfaces;
        request.InterfaceList[0] = {row.interfaceNumber, row.alternate, 4096};
        EXPECT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_CONFIGURATION, request), row.error);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 0);
    }
}

TEST(DriverConfiguration, AStoredDescriptorReplacesTheDevicesOwnUntilUnconfigure)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    const std::vector<kernel::UCHAR> single = kernel::UsbDescriptorWriter()
                                                  .Configuration(1, 0x80, 50)
                                                  .Interface(0, 0, 1)
                                                  .Endpoint(0x86, kernel::USB_ENDPOINT_TYPE_BULK, 64)
                                                  .End();
    // A buffer one byte shorter than the built descriptor is refused as too small.
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR, single.data(),
                                 static_cast<DWORD>(single.size() - 1)),
              STROVA_ERR_INBUF_TOO_SMALL);
    std::vector<kernel::UCHAR> broken = single;
    // Byte 9 follows the 9-byte configuration descriptor, so it is the interface descriptor's
    // length. A zero there breaks the chain of descriptors.
    broken[9] = 0; // the interface descriptor's length
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR, broken.data(),
                                 static_cast<DWORD>(broken.size())),
              STROVA_ERR_BAD_PARAMETER);
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR, single.data(),
                                 static_cast<DWORD>(single.size())),
              0u);

    // Once stored, the descriptor is used in place of the device's own, so only its single IN
    // endpoint becomes a pipe.
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    EXPECT_EQ(ConfigurationInfo(handle).NbOfPipes, 1u);
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_UNCONFIGURE_DEVICE), 0u);
    EXPECT_EQ(rig.device->CurrentConfiguration(), 0);
    EXPECT_EQ(ConfigurationInfo(handle).NbOfPipes, 0u);
    // Unconfiguring drops both the configuration and the stored descriptor, so the next configure
    // is back to the device's four pipes.
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    EXPECT_EQ(ConfigurationInfo(handle).NbOfPipes, 4u) << "unconfigure dropped the stored descriptor";
}

// A configuration of 40 interfaces: interface 0 carries the loop's two endpoints, the others none.
std::vector<kernel::UCHAR> ManyInterfaces()
{
    kernel::UsbDescriptorWriter writer;
    writer.Configuration(1, 0x80, 50)
        .Interface(0, 0, 2)
        .Endpoint(kernel::LoopbackUsbDevice::LoopOut, kernel::USB_ENDPOINT_TYPE_BULK, 64)
        .Endpoint(kernel::LoopbackUsbDevice::LoopIn, kernel::USB_ENDPOINT_TYPE_BULK, 64);
    // Interfaces 1 to 39 carry no endpoints. That makes 40 in all, more than the 32 the driver's
    // table takes.
    for (kernel::UCHAR i = 1; i < 40; ++i)
        writer.Interface(i, 0, 0);
    return writer.End();
}

// Asks for interfaces first to first + count - 1, each with alternate setting 0 and 4096 bytes,
// with configuration index left at 0.
DWORD ConfigureInterfaces(HANDLE handle, USHORT first, USHORT count)
{
    STROVA_SET_CONFIGURATION request{};
    request.NbOfInterfaces = count;
    for (USHORT i = 0; i < count; ++i)
        request.InterfaceList[i] = {static_cast<USHORT>(first + i), 0, 4096};
    return DriverRig::Send(handle, IOCTL_STROVA_SET_CONFIGURATION, request);
}

// Bytes written on one handle come back on the other.
void ExpectLoopWorks(HANDLE writer, HANDLE reader, kernel::UCHAR seed)
{
    // The eight bytes run from seed upwards, so each call of the test can tell its data from
    // earlier data.
    kernel::UCHAR out[8];
    for (kernel::UCHAR i = 0; i < sizeof(out); ++i)
        out[i] = static_cast<kernel::UCHAR>(seed + i);
    kernel::UCHAR in[8] = {};
    EXPECT_EQ(DriverRig::Transfer(writer, false, out, sizeof(out)), 0u);
    EXPECT_EQ(DriverRig::Transfer(reader, true, in, sizeof(in)), 0u);
    EXPECT_EQ(std::vector<kernel::UCHAR>(in, in + 8), std::vector<kernel::UCHAR>(out, out + 8));
}

// A second SET_CONFIGURATION that names new interfaces joins them to the current configuration.
// Interfaces already present count once: 0..23 plus 20..31 gives 32. A merge that would pass 32 is
// refused whole and leaves the count as it was. For example, 0..30 plus 30..32 would give 33, so
// the count stays 31.
TEST(DriverConfiguration, AddedInterfacesJoinTheConfigurationWithinTheTableAndBoundHandlesStayBound)
{
    const std::vector<kernel::UCHAR> descriptor = ManyInterfaces();
    struct Row {
        const char* what;
        USHORT first; // interfaces first .. first + count - 1 are configured first
        USHORT count;
        USHORT addedFirst;
        USHORT added;
        DWORD result;
        ULONG interfacesAfter;
    } rows[] = {
        {"a merge within the table", 0, 16, 16, 8, 0, 24},
        {"a merge that fills the table", 0, 24, 20, 12, 0, 32},
        {"a merge past the table", 0, 32, 32, 8, STROVA_ERR_BAD_PARAMETER, 32},
        {"a merge one past the table", 0, 31, 30, 3, STROVA_ERR_BAD_PARAMETER, 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DriverRig rig;
        HANDLE handle = rig.Open();
        ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR, descriptor.data(),
                                     static_cast<DWORD>(descriptor.size())),
                  0u);
        ASSERT_EQ(ConfigureInterfaces(handle, row.first, row.count), 0u);
        HANDLE reader = rig.OpenBound(kernel::LoopbackUsbDevice::LoopIn);
        HANDLE writer = rig.OpenBound(kernel::LoopbackUsbDevice::LoopOut);
        ExpectLoopWorks(writer, reader, 1);

        EXPECT_EQ(ConfigureInterfaces(handle, row.addedFirst, row.added), row.result);
        const STROVA_CONFIGURATION_INFO info = ConfigurationInfo(handle);
        EXPECT_EQ(info.NbOfInterfaces, row.interfacesAfter);
        // Only interface 0 has endpoints, so the pipe count stays 2 however many interfaces are
        // joined.
        ASSERT_EQ(info.NbOfPipes, 2u);
        for (ULONG i = 0; i < info.NbOfInterfaces; ++i)
            EXPECT_EQ(info.InterfaceInfo[i].InterfaceNumber, i);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 1);
        // The handles on interface 0 are still bound and carry data in the new configuration.
        EXPECT_EQ(DriverRig::Bind(reader, kernel::LoopbackUsbDevice::LoopIn), STROVA_ERR_ALREADY_BOUND);
        ExpectLoopWorks(writer, reader, 100);
    }
}

// A device whose configuration descriptor is not what it claims: its total length changes between reads,
// or its chain breaks.
class MisleadingDevice : public kernel::LoopbackUsbDevice {
public:
    // ChangingLength gives a different total length on every read. BrokenChain gives a descriptor
    // whose endpoint length is impossible.
    enum class Fault { ChangingLength, BrokenChain };
    explicit MisleadingDevice(Fault fault) : m_fault(fault) {}

protected:
    std::vector<kernel::UCHAR> ConfigurationDescriptor() const override
    {
        std::vector<kernel::UCHAR> bytes = LoopbackUsbDevice::ConfigurationDescriptor();
        if (m_fault == Fault::BrokenChain) {
            // Offset 18 follows the 9-byte configuration descriptor and the 9-byte interface
            // descriptor, so it is the first endpoint descriptor's length byte.
            bytes[9 + 9] = 1; // the first endpoint descriptor's length
        } else {
            // Each read appends one more zero byte than the last and writes the new size into byte
            // 2, the low byte of the total length. Two reads therefore never agree.
            bytes.resize(bytes.size() + ++m_reads);
            bytes[2] = static_cast<kernel::UCHAR>(bytes.size());
        }
        return bytes;
    }

private:
    Fault m_fault;
    // Mutable so the const override can count its reads.
    mutable int m_reads = 0;
};

// With either fault, the driver must refuse and must not select any configuration on the device.
TEST(DriverConfiguration, ADeviceDescriptorIsCheckedWholeBeforeItIsUsed)
{
    for (auto fault : {MisleadingDevice::Fault::ChangingLength, MisleadingDevice::Fault::BrokenChain}) {
        SCOPED_TRACE(static_cast<int>(fault));
        rig::RigOptions options;
        options.customDevice = std::make_shared<MisleadingDevice>(fault);
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        EXPECT_EQ(DriverRig::ConfigureAsProgram(handle), STROVA_ERR_FAILED);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 0);
    }
}

TEST(DriverConfiguration, OnlyTheConfiguringProcessMayUnconfigureWhileTheCheckIsOn)
{
    // The registry value CheckPidOnUnconfig is tried on and off.
    for (ULONG check : {1u, 0u}) {
        SCOPED_TRACE(check);
        rig::RigOptions options;
        options.parameters = {kernel::RegistryValue::Dword(u"CheckPidOnUnconfig", check)};
        DriverRig rig(options);
        HANDLE mine = rig.Open();
        ASSERT_EQ(DriverRig::ConfigureAsProgram(mine), 0u);
        {
            // The handle opened in this scope is treated as another process's: with the check on,
            // its unconfigure is refused as an invalid process.
            kernel::ScopedProcess other(2000);
            HANDLE theirs = rig.Open();
            EXPECT_EQ(DriverRig::Control(theirs, IOCTL_STROVA_UNCONFIGURE_DEVICE), check ? STROVA_ERR_INVALID_PROCESS : 0u);
            rig.Close(theirs);
        }
        // With the check off, the other handle has already unconfigured the device. This call
        // still returns 0, so unconfiguring an unconfigured device is not an error.
        EXPECT_EQ(DriverRig::Control(mine, IOCTL_STROVA_UNCONFIGURE_DEVICE), 0u);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 0);
    }
}

TEST(DriverConfiguration, SetInterfaceSwitchesPipesAndUnbindsTheOldOnes)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    STROVA_SET_INTERFACE request{0, 1, 1024};
    // Switching an interface needs a configuration first.
    EXPECT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_INTERFACE, request), STROVA_ERR_NOT_CONFIGURED);
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    HANDLE reader = rig.OpenBound(0x86);

    for (STROVA_SET_INTERFACE missing : {STROVA_SET_INTERFACE{3, 0, 64}, STROVA_SET_INTERFACE{0, 7, 64}}) {
        SCOPED_TRACE(missing.InterfaceIndex * 10 + missing.AlternateSettingIndex);
        EXPECT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_INTERFACE, missing), STROVA_ERR_INTERFACE_NOT_FOUND);
    }

    // Alternate setting 1 replaces interface 0's pipes with two: the first is isochronous at 0x83,
    // and the requested 1024 bytes become the maximum transfer size.
    ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_INTERFACE, request), 0u);
    EXPECT_EQ(rig.device->CurrentAlternateSetting(0), 1);
    const STROVA_CONFIGURATION_INFO info = ConfigurationInfo(handle);
    EXPECT_EQ(info.InterfaceInfo[0].AlternateSetting, 1);
    ASSERT_EQ(info.NbOfPipes, 2u);
    EXPECT_EQ(info.PipeInfo[0].EndpointAddress, 0x83);
    EXPECT_EQ(info.PipeInfo[0].PipeType, static_cast<ULONG>(kernel::UsbdPipeTypeIsochronous));
    EXPECT_EQ(info.PipeInfo[1].MaximumTransferSize, 1024u);
    kernel::UCHAR buffer[8];
    // The handle bound to 0x86 under the old setting is unbound by the switch.
    EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer)), STROVA_ERR_NOT_BOUND);

    // The preset 0xFF shows the reply was written. The request carries a 2-byte interface number
    // and gets back a 1-byte alternate setting.
    kernel::UCHAR alternate = 0xFF;
    const kernel::USHORT interfaceNumber = 0;
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_GET_INTERFACE, &interfaceNumber, 2, &alternate, 1), 0u);
    EXPECT_EQ(alternate, 1);
}

TEST(DriverConfiguration, ResetDeviceNeedsAConfigurationAndEndsItsRequests)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_RESET_DEVICE), STROVA_ERR_NOT_CONFIGURED);
    ASSERT_EQ(DriverRig::ConfigureAsProgram(handle), 0u);
    HANDLE reader = rig.OpenBound(0x88);
    // The read must still be pending when the reset comes, so that the test can see how the reset
    // ends it.
    rig::PendingRead read(reader, 64);
    ASSERT_EQ(read.Started(), win32::ERROR_IO_PENDING);

    // A reset ends the pending read with the bus's cancel status, resets the port once,
    // unconfigures the device and removes every pipe. The old handle is left unbound.
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_RESET_DEVICE), 0u);
    EXPECT_EQ(read.Finish(), 0xE0010000u) << "the bus cancelled the read before the reset";
    EXPECT_EQ(rig.device->PortResets(), 1u);
    EXPECT_EQ(rig.device->CurrentConfiguration(), 0);
    EXPECT_EQ(ConfigurationInfo(handle).NbOfPipes, 0u);
    kernel::UCHAR buffer[8];
    EXPECT_EQ(DriverRig::Transfer(reader, true, buffer, sizeof(buffer)), STROVA_ERR_NOT_BOUND);
}

} // namespace
