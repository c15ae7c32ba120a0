/*
 * Tests the driver's device controls through a DriverRig handle. Controls lists each control with
 * the sizes of its request and reply records. One test sends each control with a record one byte
 * short and on an unbound handle, and checks the error for each case; unknown codes must be
 * refused. The other tests check replies: driver info bytes, standard requests and their
 * recipients, vendor requests in both directions, the request time-out, and bus figures from
 * either source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using rig::DriverRig;
using win32::DWORD;
using win32::HANDLE;

// One row per control: its name, its code, the exact record sizes the driver checks, and whether
// it needs a bound pipe.
struct ControlRow {
    const char* name;
    ULONG code;
    DWORD input;  // the request record
    // A reply size of 0 without nonEmpty means the control accepts an empty output buffer; with
    // nonEmpty, only an empty output is refused.
    DWORD output; // the reply record; 0 with nonEmpty for data blocks that may not be empty
    bool nonEmpty;
    // Pipe controls fail on a handle with no pipe bound, which is what a fresh rig handle is.
    bool needsPipe;
};

// Every control with the sizes of its records.
const ControlRow Controls[] = {
    {"GET_DESCRIPTOR", IOCTL_STROVA_GET_DESCRIPTOR, 8, 0, true, false},
    {"SET_DESCRIPTOR", IOCTL_STROVA_SET_DESCRIPTOR, 8, 0, true, false},
    {"SET_FEATURE", IOCTL_STROVA_SET_FEATURE, 8, 0, false, false},
    {"CLEAR_FEATURE", IOCTL_STROVA_CLEAR_FEATURE, 8, 0, false, false},
    {"GET_STATUS", IOCTL_STROVA_GET_STATUS, 6, 2, false, false},
    {"GET_CONFIGURATION", IOCTL_STROVA_GET_CONFIGURATION, 0, 1, false, false},
    {"GET_INTERFACE", IOCTL_STROVA_GET_INTERFACE, 2, 1, false, false},
    {"STORE_CONFIG_DESCRIPTOR", IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR, 9, 0, false, false},
    {"SET_CONFIGURATION", IOCTL_STROVA_SET_CONFIGURATION, 260, 0, false, false},
    {"UNCONFIGURE_DEVICE", IOCTL_STROVA_UNCONFIGURE_DEVICE, 0, 0, false, false},
    {"SET_INTERFACE", IOCTL_STROVA_SET_INTERFACE, 8, 0, false, false},
    {"CLASS_OR_VENDOR_IN_REQUEST", IOCTL_STROVA_CLASS_OR_VENDOR_IN_REQUEST, 18, 0, false, false},
    {"CLASS_OR_VENDOR_OUT_REQUEST", IOCTL_STROVA_CLASS_OR_VENDOR_OUT_REQUEST, 18, 0, false, false},
    {"GET_DEVICE_PARAMETERS", IOCTL_STROVA_GET_DEVICE_PARAMETERS, 0, 8, false, false},
    {"SET_DEVICE_PARAMETERS", IOCTL_STROVA_SET_DEVICE_PARAMETERS, 8, 0, false, false},
    {"GET_CONFIGURATION_INFO", IOCTL_STROVA_GET_CONFIGURATION_INFO, 0, 776, false, false},
    {"RESET_DEVICE", IOCTL_STROVA_RESET_DEVICE, 0, 0, false, false},
    {"GET_CURRENT_FRAME_NUMBER", IOCTL_STROVA_GET_CURRENT_FRAME_NUMBER, 0, 4, false, false},
    {"SET_DEVICE_POWER_STATE", IOCTL_STROVA_SET_DEVICE_POWER_STATE, 4, 0, false, false},
    {"GET_DEVICE_POWER_STATE", IOCTL_STROVA_GET_DEVICE_POWER_STATE, 0, 4, false, false},
    {"GET_BANDWIDTH_INFO", IOCTL_STROVA_GET_BANDWIDTH_INFO, 0, 16, false, false},
    {"GET_DEVICE_INFO", IOCTL_STROVA_GET_DEVICE_INFO, 0, 16, false, false},
    {"GET_DRIVER_INFO", IOCTL_STROVA_GET_DRIVER_INFO, 0, 12, false, false},
    {"CYCLE_PORT", IOCTL_STROVA_CYCLE_PORT, 0, 0, false, false},
    {"BIND_PIPE", IOCTL_STROVA_BIND_PIPE, 1, 0, false, false},
    {"UNBIND_PIPE", IOCTL_STROVA_UNBIND_PIPE, 0, 0, false, false},
    {"RESET_PIPE", IOCTL_STROVA_RESET_PIPE, 0, 0, false, true},
    {"ABORT_PIPE", IOCTL_STROVA_ABORT_PIPE, 0, 0, false, true},
    {"GET_PIPE_PARAMETERS", IOCTL_STROVA_GET_PIPE_PARAMETERS, 0, 4, false, true},
    {"SET_PIPE_PARAMETERS", IOCTL_STROVA_SET_PIPE_PARAMETERS, 4, 0, false, true},
    {"SETUP_PIPE_STATISTICS", IOCTL_STROVA_SETUP_PIPE_STATISTICS, 12, 0, false, true},
    {"QUERY_PIPE_STATISTICS", IOCTL_STROVA_QUERY_PIPE_STATISTICS, 4, 32, false, true},
    {"PIPE_CONTROL_TRANSFER_IN", IOCTL_STROVA_PIPE_CONTROL_TRANSFER_IN, 12, 0, false, true},
    {"PIPE_CONTROL_TRANSFER_OUT", IOCTL_STROVA_PIPE_CONTROL_TRANSFER_OUT, 12, 0, false, true},
    {"ACQUIRE_DEVICE", IOCTL_STROVA_ACQUIRE_DEVICE, 0, 0, false, false},
    {"RELEASE_DEVICE", IOCTL_STROVA_RELEASE_DEVICE, 0, 0, false, false},
};

TEST(DriverControls, EveryControlChecksItsRecordSizesAndItsPipeBinding)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    ASSERT_NE(handle, win32::INVALID_HANDLE_VALUE);
    // 1024 bytes is more than the largest record listed (776), so every size tried points into
    // valid memory.
    std::vector<unsigned char> in(1024), out(1024);
    for (const ControlRow& row : Controls) {
        SCOPED_TRACE(row.name);
        // Guarded because input - 1 would wrap for a DWORD when a control has no request record.
        if (row.input > 0) {
            // The output size stays correct here, so the error can only come from the input check.
            EXPECT_EQ(DriverRig::Control(handle, row.code, in.data(), row.input - 1, out.data(), row.output),
                      STROVA_ERR_INBUF_TOO_SMALL);
        }
        // For rows with a reply record, it is sent one byte short; for nonEmpty data controls, it
        // is sent empty, since 0 - 1 would wrap.
        if (row.output > 0 || row.nonEmpty) {
            EXPECT_EQ(DriverRig::Control(handle, row.code, in.data(), row.input, out.data(),
                                         row.output > 0 ? row.output - 1 : 0),
                      STROVA_ERR_OUTBUF_TOO_SMALL);
        }
        if (row.needsPipe) {
            // Both sizes are correct, so the error can only come from the missing pipe binding.
            EXPECT_EQ(DriverRig::Control(handle, row.code, in.data(), row.input, out.data(), row.output),
                      STROVA_ERR_NOT_BOUND);
        }
    }
    // Function codes the driver does not handle, a code with a different device type, and the
    // driver info code with its method bits changed (METHOD_BUFFERED is 0, so | 1 gives
    // METHOD_IN_DIRECT).
    for (ULONG code : {StrovaControlCode(0x80E, kernel::METHOD_BUFFERED), StrovaControlCode(0x834, kernel::METHOD_BUFFERED),
                       StrovaControlCode(0x800, kernel::METHOD_BUFFERED),
                       kernel::CTL_CODE(0x8095, 0x81B, kernel::METHOD_BUFFERED, kernel::FILE_ANY_ACCESS),
                       IOCTL_STROVA_GET_DRIVER_INFO | 1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(DriverRig::Control(handle, code, in.data(), 64, out.data(), 64), STROVA_ERR_INVALID_IOCTL);
    }
}

TEST(DriverControls, DriverInfoReportsInterfaceAndDriverVersion)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    unsigned char reply[16];
    // A fill pattern that makes any byte written past the 12-byte record visible in reply[12].
    std::memset(reply, 0xCC, sizeof(reply));
    DWORD returned = 0;
    // 11 bytes is one short of the record, so the call fails before anything is written.
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_GET_DRIVER_INFO, nullptr, 0, reply, 11, &returned),
              STROVA_ERR_OUTBUF_TOO_SMALL);
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_GET_DRIVER_INFO, nullptr, 0, reply, 12, &returned), 0u);
    EXPECT_EQ(returned, 12u);
    const unsigned char expected[12] = {0x30, 0x02, 0x1E, 0x02, 0x56, 0x04, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(reply, expected, sizeof(expected)), 0);
    EXPECT_EQ(reply[12], 0xCC) << "nothing past the record is written";
}

TEST(DriverControls, StandardRequestsCheckTheirRecipient)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    kernel::UCHAR descriptor[64] = {};
    STROVA_DESCRIPTOR_REQUEST request{STROVA_RECIPIENT_DEVICE, 0, kernel::USB_DEVICE_DESCRIPTOR_TYPE, 0};
    DWORD returned = 0;
    // A standard USB device descriptor is 18 bytes, so returned shows the whole descriptor fitted
    // in the 64-byte buffer.
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_GET_DESCRIPTOR, &request, sizeof(request), descriptor,
                                 sizeof(descriptor), &returned),
              0u);
    EXPECT_EQ(returned, 18u);
    // Bytes 8 and 9 of a device descriptor are the little-endian vendor id.
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x1209);
    request.Recipient = STROVA_RECIPIENT_OTHER;
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_GET_DESCRIPTOR, &request, sizeof(request), descriptor,
                                 sizeof(descriptor)),
              STROVA_ERR_INVALID_RECIPIENT);

    kernel::USHORT status = 0xFFFF;
    // GET_STATUS accepts the OTHER recipient that GET_DESCRIPTOR refused just above.
    STROVA_STATUS_REQUEST statusRequest{STROVA_RECIPIENT_OTHER, 0};
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_GET_STATUS, &statusRequest, sizeof(statusRequest), &status,
                                 sizeof(status), &returned),
              0u);
    EXPECT_EQ(returned, 2u);
    // Only the recipient changes between this send and the next, so this failure comes from the
    // recipient alone.
    STROVA_FEATURE_REQUEST feature{4, 1, 0};
    EXPECT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_FEATURE, feature), STROVA_ERR_INVALID_RECIPIENT);
    feature.Recipient = STROVA_RECIPIENT_DEVICE; // remote wake-up
    EXPECT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_FEATURE, feature), 0u);
    // Success was not just reported: the device's own remote wake-up state changed.
    EXPECT_TRUE(rig.device->RemoteWakeupEnabled());
}

TEST(DriverControls, VendorRequestsTravelBothWaysAndCheckTypeAndRecipient)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    STROVA_CLASS_OR_VENDOR_REQUEST request{};
    request.Type = STROVA_REQUEST_TYPE_VENDOR;
    request.Recipient = STROVA_RECIPIENT_DEVICE;
    request.Request = kernel::LoopbackUsbDevice::VendorEcho;
    request.Value = 0xA55A;
    const kernel::UCHAR sent[5] = {9, 8, 7, 6, 5};
    DWORD returned = 0;
    // The echo request stores the five bytes sent, for the IN request below to return.
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_CLASS_OR_VENDOR_OUT_REQUEST, &request, sizeof(request),
                                 const_cast<kernel::UCHAR*>(sent), sizeof(sent), &returned),
              0u);
    EXPECT_EQ(returned, 5u);

    kernel::UCHAR back[16] = {};
    // The IN buffer is 16 bytes but only five come back, so the short-transfer flag is needed for
    // success.
    request.Flags = STROVA_REQUEST_SHORT_TRANSFER_OK;
    ASSERT_EQ(DriverRig::Control(handle, IOCTL_STROVA_CLASS_OR_VENDOR_IN_REQUEST, &request, sizeof(request), back,
                                 sizeof(back), &returned),
              0u);
    EXPECT_EQ(returned, 5u);
    EXPECT_EQ(back[4], 5);
    request.Flags = 0;
    EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_CLASS_OR_VENDOR_IN_REQUEST, &request, sizeof(request), back,
                                 sizeof(back)),
              0xE0000900u)
        << "a short answer is an error unless the request allows it";

    // The first logged setup packet is the OUT echo, which shows that the vendor type and value
    // reach the device unchanged.
    const auto log = rig.device->ControlLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().bmRequestType, kernel::BMREQUEST_VENDOR);
    EXPECT_EQ(log.front().wValue, 0xA55A);

    const struct {
        ULONG type;
        ULONG recipient;
        DWORD error;
    } rows[] = {{0, 0, STROVA_ERR_INVALID_TYPE}, {3, 0, STROVA_ERR_INVALID_TYPE}, {2, 4, STROVA_ERR_INVALID_RECIPIENT},
                {1, 0, 0xE0000004} /* the device stalls class requests */};
    for (const auto& row : rows) {
        // Traces the pair as one number; for example, type 2 and recipient 4 show as 24.
        SCOPED_TRACE(row.type * 10 + row.recipient);
        request.Type = row.type;
        request.Recipient = row.recipient;
        EXPECT_EQ(DriverRig::Control(handle, IOCTL_STROVA_CLASS_OR_VENDOR_IN_REQUEST, &request, sizeof(request), back,
                                     sizeof(back)),
                  row.error);
    }
}

TEST(DriverControls, AnUnansweredControlRequestEndsAfterTheRequestTimeout)
{
    DriverRig rig;
    HANDLE handle = rig.Open();
    STROVA_DEVICE_PARAMETERS parameters{};
    ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_PARAMETERS, parameters), 0u);
    // Defaults before any change: a time-out of 1000 and unconfigure on close.
    EXPECT_EQ(parameters.RequestTimeout, 1000u);
    EXPECT_EQ(parameters.Options, STROVA_UNCONFIGURE_ON_CLOSE);
    // A 30 time-out keeps the wait for the silent request short.
    parameters.RequestTimeout = 30;
    ASSERT_EQ(DriverRig::Send(handle, IOCTL_STROVA_SET_DEVICE_PARAMETERS, parameters), 0u);

    STROVA_CLASS_OR_VENDOR_REQUEST request{};
    request.Type = STROVA_REQUEST_TYPE_VENDOR;
    request.Request = kernel::LoopbackUsbDevice::VendorSilent;
    // VendorSilent is never answered, so only the time-out can end the request.
    EXPECT_EQ(DriverRig::Send(handle, IOCTL_STROVA_CLASS_OR_VENDOR_OUT_REQUEST, request), STROVA_ERR_TIMEOUT);
    // The device answers again after the time-out.
    kernel::UCHAR value = 0xFF;
    EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CONFIGURATION, value), 0u);
    // The rig's device starts unconfigured, so its configuration reads 0.
    EXPECT_EQ(value, 0);
}

TEST(DriverControls, BusFiguresComeFromTheBusInterfaceOrItsInformationControl)
{
    // Runs once with the bus interface offered and once without, so the driver has to use the
    // bus's information control.
    for (bool busInterface : {true, false}) {
        SCOPED_TRACE(busInterface);
        rig::RigOptions options;
        options.bus.offerBusInterface = busInterface;
        options.device.highSpeed = true;
        DriverRig rig(options);
        HANDLE handle = rig.Open();
        STROVA_BANDWIDTH_INFO bandwidth{};
        ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_BANDWIDTH_INFO, bandwidth), 0u);
        // A high-speed device reports 480000000 total bandwidth either way.
        EXPECT_EQ(bandwidth.TotalBandwidth, 480000000u);
        STROVA_DEVICE_INFO info{};
        ASSERT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_DEVICE_INFO, info), 0u);
        // The high-speed flag is reported only when the bus interface is available; without it the
        // flag is 0.
        EXPECT_EQ(info.Flags, busInterface ? STROVA_DEVICE_INFO_HIGH_SPEED : 0u);
        EXPECT_EQ(info.OpenedCount, 1u);
        ULONG frame = 0;
        // Only success is checked; the frame number of the simulated bus is not fixed.
        EXPECT_EQ(DriverRig::Query(handle, IOCTL_STROVA_GET_CURRENT_FRAME_NUMBER, frame), 0u);
    }
}

} // namespace
