/*
 * Declares what the driver and the program must agree on: control codes, packed request and reply
 * records, and status codes. Each control code is built from the driver's device type with
 * CTL_CODE, and static_asserts pin a sample of codes and every record size, so a change in layout
 * fails to build instead of breaking the program. Status codes are NTSTATUS values in the customer
 * error range and reach the program as they are.
 */
#pragma once

// The boundary between the board's driver and the program: the control codes a handle on the driver's
// device accepts, their request and reply records, the driver's status codes and its device interface.
// Records are little-endian and packed; both sides copy them in and out whole.

#include "platform/kernel/BaseTypes.h"

namespace driver {

using kernel::GUID;
using kernel::UCHAR;
using kernel::ULONG;
using kernel::ULONGLONG;
using kernel::USHORT;

// The class of the driver's device interface, through which the program finds boards. Fixed for good.
inline constexpr GUID STROVA_INTERFACE_GUID = {0x7D3F1B52, 0x9A4E, 0x4C61, {0xB8, 0xD2, 0x5E, 0x0A, 0x6C, 0x93, 0xF4, 0x17}};

// --- Control codes ----------------------------------------------------------------------------------------

inline constexpr ULONG FILE_DEVICE_STROVA = 0x8094;

// CTL_CODE packs device type << 16, access << 14, function << 2 and method; FILE_ANY_ACCESS is 0,
// so only the function and the transfer method vary between the codes below.
inline constexpr ULONG StrovaControlCode(ULONG function, ULONG method)
{
    return kernel::CTL_CODE(FILE_DEVICE_STROVA, function, method, kernel::FILE_ANY_ACCESS);
}

// METHOD_BUFFERED copies through a system buffer, while the DIRECT methods give the driver an MDL
// of the caller's output (OUT_DIRECT) or input (IN_DIRECT) buffer, used here for descriptor, class
// or vendor and pipe control data.
inline constexpr ULONG IOCTL_STROVA_GET_DESCRIPTOR = StrovaControlCode(0x801, kernel::METHOD_OUT_DIRECT);
inline constexpr ULONG IOCTL_STROVA_SET_DESCRIPTOR = StrovaControlCode(0x802, kernel::METHOD_IN_DIRECT);
inline constexpr ULONG IOCTL_STROVA_SET_FEATURE = StrovaControlCode(0x803, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_CLEAR_FEATURE = StrovaControlCode(0x804, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_STATUS = StrovaControlCode(0x805, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_CONFIGURATION = StrovaControlCode(0x806, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_INTERFACE = StrovaControlCode(0x807, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR = StrovaControlCode(0x808, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_SET_CONFIGURATION = StrovaControlCode(0x809, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_UNCONFIGURE_DEVICE = StrovaControlCode(0x80A, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_SET_INTERFACE = StrovaControlCode(0x80B, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_CLASS_OR_VENDOR_IN_REQUEST = StrovaControlCode(0x80C, kernel::METHOD_OUT_DIRECT);
inline constexpr ULONG IOCTL_STROVA_CLASS_OR_VENDOR_OUT_REQUEST = StrovaControlCode(0x80D, kernel::METHOD_IN_DIRECT);
inline constexpr ULONG IOCTL_STROVA_GET_DEVICE_PARAMETERS = StrovaControlCode(0x80F, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_SET_DEVICE_PARAMETERS = StrovaControlCode(0x810, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_CONFIGURATION_INFO = StrovaControlCode(0x814, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_RESET_DEVICE = StrovaControlCode(0x815, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_CURRENT_FRAME_NUMBER = StrovaControlCode(0x816, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_SET_DEVICE_POWER_STATE = StrovaControlCode(0x817, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_DEVICE_POWER_STATE = StrovaControlCode(0x818, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_BANDWIDTH_INFO = StrovaControlCode(0x819, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_DEVICE_INFO = StrovaControlCode(0x81A, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_DRIVER_INFO = StrovaControlCode(0x81B, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_CYCLE_PORT = StrovaControlCode(0x81C, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_BIND_PIPE = StrovaControlCode(0x81E, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_UNBIND_PIPE = StrovaControlCode(0x81F, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_RESET_PIPE = StrovaControlCode(0x820, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_ABORT_PIPE = StrovaControlCode(0x821, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_GET_PIPE_PARAMETERS = StrovaControlCode(0x823, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_SET_PIPE_PARAMETERS = StrovaControlCode(0x824, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_SETUP_PIPE_STATISTICS = StrovaControlCode(0x825, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_QUERY_PIPE_STATISTICS = StrovaControlCode(0x826, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_PIPE_CONTROL_TRANSFER_IN = StrovaControlCode(0x828, kernel::METHOD_OUT_DIRECT);
inline constexpr ULONG IOCTL_STROVA_PIPE_CONTROL_TRANSFER_OUT = StrovaControlCode(0x829, kernel::METHOD_IN_DIRECT);
inline constexpr ULONG IOCTL_STROVA_ACQUIRE_DEVICE = StrovaControlCode(0x832, kernel::METHOD_BUFFERED);
inline constexpr ULONG IOCTL_STROVA_RELEASE_DEVICE = StrovaControlCode(0x833, kernel::METHOD_BUFFERED);

// For example 0x8094 << 16 is 0x80940000, function 0x801 << 2 is 0x2004 and METHOD_OUT_DIRECT is
// 2, giving 0x80942006.
static_assert(IOCTL_STROVA_GET_DESCRIPTOR == 0x80942006);
static_assert(IOCTL_STROVA_SET_DESCRIPTOR == 0x80942009);
static_assert(IOCTL_STROVA_CLASS_OR_VENDOR_OUT_REQUEST == 0x80942035);
static_assert(IOCTL_STROVA_GET_DRIVER_INFO == 0x8094206C);
static_assert(IOCTL_STROVA_PIPE_CONTROL_TRANSFER_IN == 0x809420A2);
static_assert(IOCTL_STROVA_RELEASE_DEVICE == 0x809420CC);

// --- Records ----------------------------------------------------------------------------------------------

inline constexpr ULONG STROVA_MAX_INTERFACES = 32;
// Both limits fix the array lengths of the configuration records and with them their asserted
// sizes.
inline constexpr ULONG STROVA_MAX_PIPES = 32;

// Recipients of standard and class/vendor requests.
inline constexpr ULONG STROVA_RECIPIENT_DEVICE = 0;
inline constexpr ULONG STROVA_RECIPIENT_INTERFACE = 1;
inline constexpr ULONG STROVA_RECIPIENT_ENDPOINT = 2;
inline constexpr ULONG STROVA_RECIPIENT_OTHER = 3;

// These equal the type values of a USB setup packet's request type field, as the recipient
// constants above equal its recipient values.
inline constexpr ULONG STROVA_REQUEST_TYPE_CLASS = 1;
inline constexpr ULONG STROVA_REQUEST_TYPE_VENDOR = 2;

// Flag bit of class/vendor requests and pipe control transfers.
inline constexpr ULONG STROVA_REQUEST_SHORT_TRANSFER_OK = 0x00000001;
// Pipe flag.
inline constexpr ULONG STROVA_PIPE_SHORT_TRANSFER_OK = 0x00010000;

// Device options.
inline constexpr ULONG STROVA_RESET_DEVICE_ON_CLOSE = 0x00000001;
inline constexpr ULONG STROVA_UNCONFIGURE_ON_CLOSE = 0x00000002;
inline constexpr ULONG STROVA_ENABLE_REMOTE_WAKEUP = 0x00000004;

inline constexpr ULONG STROVA_DEVICE_INFO_HIGH_SPEED = 0x00100000;

inline constexpr USHORT STROVA_API_VERSION = 0x0230;
inline constexpr USHORT STROVA_DRIVER_VERSION = 0x021E;
inline constexpr ULONG STROVA_DRIVER_BUILD = 1110;

// Statistics: the averaging interval's bounds, the reset flags of a query, and the flag that says the
// reported rate is valid.
inline constexpr ULONG STROVA_AVERAGING_INTERVAL_MIN = 10;
// SetupPipeStatistics clamps a nonzero interval into this range; 0 is kept and turns averaging
// off.
inline constexpr ULONG STROVA_AVERAGING_INTERVAL_MAX = 5000;
// The reset flags may be combined; each clears one counter after the query has read it.
inline constexpr ULONG STROVA_RESET_BYTES_TRANSFERRED = 0x00000001;
inline constexpr ULONG STROVA_RESET_REQUESTS_SUCCEEDED = 0x00000002;
inline constexpr ULONG STROVA_RESET_REQUESTS_FAILED = 0x00000004;
// Set in a statistics reply only while averaging is on; without it AverageRate is 0.
inline constexpr ULONG STROVA_STATISTICS_AVERAGING = 0x00000001;

#pragma pack(push, 1)

struct STROVA_DESCRIPTOR_REQUEST {
    ULONG Recipient;
    UCHAR DescriptorIndex;
    UCHAR DescriptorType;
    USHORT LanguageId;
};

struct STROVA_FEATURE_REQUEST {
    ULONG Recipient;
    USHORT FeatureSelector;
    USHORT Index;
};

struct STROVA_STATUS_REQUEST {
    ULONG Recipient;
    USHORT Index;
};

struct STROVA_INTERFACE_SETTING {
    USHORT InterfaceIndex;
    USHORT AlternateSettingIndex;
    ULONG MaximumTransferSize;
};

// InterfaceList always holds STROVA_MAX_INTERFACES entries whatever NbOfInterfaces says, so the
// record is 2 + 2 + 32 * 8 = 260 bytes.
struct STROVA_SET_CONFIGURATION {
    USHORT ConfigurationIndex;
    USHORT NbOfInterfaces;
    STROVA_INTERFACE_SETTING InterfaceList[STROVA_MAX_INTERFACES];
};

using STROVA_SET_INTERFACE = STROVA_INTERFACE_SETTING;

struct STROVA_CLASS_OR_VENDOR_REQUEST {
    ULONG Flags;
    ULONG Type;
    ULONG Recipient;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
};

struct STROVA_DEVICE_PARAMETERS {
    ULONG Options;
    ULONG RequestTimeout; // ms
};

struct STROVA_INTERFACE_CONFIGURATION_INFO {
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR NumberOfPipes;
    UCHAR Reserved1;
    UCHAR Reserved2;
};

struct STROVA_PIPE_CONFIGURATION_INFO {
    ULONG PipeType;
    ULONG MaximumTransferSize;
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR InterfaceNumber;
    UCHAR Reserved1;
    UCHAR Reserved2;
    UCHAR Reserved3;
};

// 4 + 4 + 32 * 8 + 32 * 16 = 776 bytes, each pipe entry being 16 bytes including its reserved
// bytes.
struct STROVA_CONFIGURATION_INFO {
    ULONG NbOfInterfaces;
    ULONG NbOfPipes;
    STROVA_INTERFACE_CONFIGURATION_INFO InterfaceInfo[STROVA_MAX_INTERFACES];
    STROVA_PIPE_CONFIGURATION_INFO PipeInfo[STROVA_MAX_PIPES];
};

struct STROVA_BANDWIDTH_INFO {
    ULONG TotalBandwidth;
    ULONG ConsumedBandwidth;
    ULONG Reserved1;
    ULONG Reserved2;
};

struct STROVA_DEVICE_INFO {
    ULONG Flags;
    ULONG OpenedCount;
    ULONG Reserved1;
    ULONG Reserved2;
};

struct STROVA_DRIVER_INFO {
    USHORT ApiVersion;
    USHORT DriverVersion;
    ULONG DriverBuild;
    ULONG Flags;
};

struct STROVA_PIPE_PARAMETERS {
    ULONG Flags;
};

struct STROVA_SETUP_PIPE_STATISTICS {
    ULONG AveragingInterval; // ms; 0 stops the averaging
    UCHAR Reserved[8];
};

struct STROVA_QUERY_PIPE_STATISTICS {
    ULONG Flags; // STROVA_RESET_*
};

// AverageRate is 0 when averaging is off or no ring entry is younger than the interval;
// BytesTransferred is 64-bit so it doesn't wrap like the request counters.
struct STROVA_PIPE_STATISTICS {
    ULONG Flags;
    ULONG AverageRate; // bytes per second
    ULONGLONG BytesTransferred;
    ULONG RequestsSucceeded;
    ULONG RequestsFailed;
    ULONG Reserved1;
    ULONG Reserved2;
};

struct STROVA_PIPE_CONTROL_TRANSFER {
    ULONG Flags;
    UCHAR SetupPacket[8];
};

// The head of an isochronous read or write buffer, followed by one packet entry per packet and the data.
struct STROVA_ISO_TRANSFER_HEADER {
    // Must be at least 1 and at most the driver's ParamMaxIsoPackets, and the header plus that
    // many 12-byte entries must fit in the request. StartFrame and ErrorCount are outputs written
    // on completion.
    ULONG NumberOfPackets;
    ULONG Flags;
    ULONG StartFrame;
    ULONG ErrorCount;
};

struct STROVA_ISO_PACKET {
    ULONG Offset; // from the start of the data, behind the packet entries
    // Set by the caller, then replaced on completion by the bytes the packet actually moved.
    ULONG Length;
    // Filled on completion with the packet's bus status; a packet whose status fails USBD_SUCCESS
    // counts as a failed request in the pipe statistics.
    ULONG Status;
};

#pragma pack(pop)

// With packing at 1 each size is the plain sum of its fields, for example 4 + 1 + 1 + 2 = 8 for
// the descriptor request and 4 + 2 = 6 for the status request, which natural alignment would pad
// to 8.
static_assert(sizeof(STROVA_DESCRIPTOR_REQUEST) == 8);
static_assert(sizeof(STROVA_FEATURE_REQUEST) == 8);
static_assert(sizeof(STROVA_STATUS_REQUEST) == 6);
static_assert(sizeof(STROVA_SET_CONFIGURATION) == 260);
static_assert(sizeof(STROVA_SET_INTERFACE) == 8);
static_assert(sizeof(STROVA_CLASS_OR_VENDOR_REQUEST) == 18);
static_assert(sizeof(STROVA_DEVICE_PARAMETERS) == 8);
static_assert(sizeof(STROVA_CONFIGURATION_INFO) == 776);
static_assert(sizeof(STROVA_BANDWIDTH_INFO) == 16);
static_assert(sizeof(STROVA_DEVICE_INFO) == 16);
static_assert(sizeof(STROVA_DRIVER_INFO) == 12);
static_assert(sizeof(STROVA_PIPE_PARAMETERS) == 4);
static_assert(sizeof(STROVA_SETUP_PIPE_STATISTICS) == 12);
static_assert(sizeof(STROVA_PIPE_STATISTICS) == 32);
static_assert(sizeof(STROVA_PIPE_CONTROL_TRANSFER) == 12);
static_assert(sizeof(STROVA_ISO_TRANSFER_HEADER) == 16);
static_assert(sizeof(STROVA_ISO_PACKET) == 12);

// --- Status codes -----------------------------------------------------------------------------------------
// A request ends with one of these as its status; the program sees them unchanged as errors.

inline constexpr ULONG STROVA_ERR_SUCCESS = 0;
// The driver's own codes start at 0xE0001000. StatusFromUsb ORs a bus status with 0xE0000000, so
// those results share the 0xE prefix, and the one equal to STROVA_ERR_FAILED is moved to
// 0xE8001000.
inline constexpr ULONG STROVA_ERR_FAILED = 0xE0001000;
inline constexpr ULONG STROVA_ERR_INBUF_TOO_SMALL = 0xE0001001;
inline constexpr ULONG STROVA_ERR_OUTBUF_TOO_SMALL = 0xE0001002;
inline constexpr ULONG STROVA_ERR_NO_MEMORY = 0xE0001003;
inline constexpr ULONG STROVA_ERR_ALREADY_CONFIGURED = 0xE0001005;
inline constexpr ULONG STROVA_ERR_NOT_CONFIGURED = 0xE0001006;
inline constexpr ULONG STROVA_ERR_ALREADY_BOUND = 0xE0001008;
// DispatchTransfer reports this for an unbound handle on a started device.
inline constexpr ULONG STROVA_ERR_NOT_BOUND = 0xE0001009;
inline constexpr ULONG STROVA_ERR_DEVICE_GONE = 0xE000100A;
inline constexpr ULONG STROVA_ERR_TIMEOUT = 0xE000100C;
inline constexpr ULONG STROVA_ERR_INVALID_RECIPIENT = 0xE000100D;
inline constexpr ULONG STROVA_ERR_INVALID_TYPE = 0xE000100E;
inline constexpr ULONG STROVA_ERR_INVALID_IOCTL = 0xE000100F;
inline constexpr ULONG STROVA_ERR_INVALID_DIRECTION = 0xE0001010;
inline constexpr ULONG STROVA_ERR_TOO_MANY_ISO_PACKETS = 0xE0001011;
// Returned when every preallocated request context is in use; the request is not queued.
inline constexpr ULONG STROVA_ERR_POOL_EMPTY = 0xE0001012;
inline constexpr ULONG STROVA_ERR_PIPE_NOT_FOUND = 0xE0001013;
inline constexpr ULONG STROVA_ERR_INVALID_ISO_PACKET = 0xE0001014;
inline constexpr ULONG STROVA_ERR_OUT_OF_ADDRESS_SPACE = 0xE0001015;
inline constexpr ULONG STROVA_ERR_INTERFACE_NOT_FOUND = 0xE0001016;
inline constexpr ULONG STROVA_ERR_INVALID_DEVICE_STATE = 0xE0001017;
inline constexpr ULONG STROVA_ERR_BAD_PARAMETER = 0xE0001018;
inline constexpr ULONG STROVA_ERR_INVALID_POWER_STATE = 0xE000101A;
// Given by TransferComplete to a request cancelled while the device is powered down.
inline constexpr ULONG STROVA_ERR_POWER_DOWN = 0xE000101B;
inline constexpr ULONG STROVA_ERR_INVALID_PROCESS = 0xE000101F;
inline constexpr ULONG STROVA_ERR_DEVICE_ACQUIRED = 0xE0001020;
inline constexpr ULONG STROVA_ERR_DEVICE_OPENED = 0xE0001021;

} // namespace driver
