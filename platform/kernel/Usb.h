/*
 * Declares USB as a function driver programs against it. Descriptor structs are packed to their
 * wire layout and copied out of byte buffers. USBD status codes are signed values whose sign tells
 * success from error. The URB union holds one member per request kind, and each member starts with
 * URB_HEADER, whose Function selects the member. Builders fill URBs, and parsers walk a
 * configuration chain and create a select-configuration URB from an interface list. The bus
 * driver's internal IOCTL codes and its direct-call interface complete the set.
 */
#pragma once

// USB as a function driver sees it: descriptors, request blocks (URBs) and their status codes, the bus
// driver's internal controls and bus interface, and the helpers that parse configurations and build URBs.

#include "platform/kernel/Io.h"

namespace kernel {

// --- Descriptors ------------------------------------------------------------------------------------------
// Packed as on the wire. Read them out of a byte buffer with UsbReadDescriptor, never by casting.

#pragma pack(push, 1)
struct USB_COMMON_DESCRIPTOR {
    // Every descriptor begins with these two bytes, so a walker steps from one descriptor to the
    // next by bLength and dispatches on bDescriptorType.
    UCHAR bLength;
    UCHAR bDescriptorType;
};
struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // bcdUSB is binary-coded decimal: 0x0200 means 2.00.
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    // bMaxPacketSize0 is the largest packet endpoint 0 takes.
    UCHAR bMaxPacketSize0;
    // Packing keeps these USHORTs at their wire offsets: idVendor at byte 8 and idProduct at byte
    // 10.
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    // These three bytes are string descriptor indexes, and 0 means the device has no such string.
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // wTotalLength spans the header plus every interface, endpoint and class descriptor that
    // follows it in the chain.
    USHORT wTotalLength;
    // bNumInterfaces counts interface numbers, not alternate settings.
    UCHAR bNumInterfaces;
    // bConfigurationValue is the value SET_CONFIGURATION passes; 0 there means unconfigured.
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    // Bit 5 of bmAttributes is USB_CONFIG_REMOTE_WAKEUP.
    UCHAR bmAttributes;
    // MaxPower is in units of 2 mA for USB 2.0 devices, not in milliamps.
    UCHAR MaxPower;
};
// A device with alternate settings has one of these per alternate setting, all sharing the
// interface number.
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    // bNumEndpoints leaves out endpoint 0.
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bit 7 of bEndpointAddress is the direction and the low bits are the endpoint number, so 0x81
    // is IN endpoint 1.
    UCHAR bEndpointAddress;
    // The low two bits of bmAttributes give the transfer type, through USB_ENDPOINT_TYPE_MASK.
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
#pragma pack(pop)
// These asserts prove that the packing holds. Without it, padding would make the configuration
// descriptor 10 bytes and the endpoint descriptor 8.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);

using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;

// A copy of the descriptor at `where`; the caller has checked that it lies inside its buffer.
template <typename Descriptor>
Descriptor UsbReadDescriptor(const void* where)
{
    // A byte copy into a local avoids reading a USHORT at an unaligned address inside the buffer.
    Descriptor descriptor;
    RtlCopyMemory(&descriptor, where, sizeof(descriptor));
    return descriptor;
}

// These values are also the high byte of GET_DESCRIPTOR's wValue.
inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 3;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;

inline constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
inline constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
inline constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0;
inline constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 1;
inline constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 2;
inline constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 3;
inline constexpr UCHAR USB_CONFIG_REMOTE_WAKEUP = 0x20;

// True for IN endpoints: 0x81 gives true and 0x02 gives false.
inline constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address)
{
    return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

// Standard requests and feature selectors.
inline constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
inline constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
inline constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
inline constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
inline constexpr UCHAR USB_REQUEST_SET_DESCRIPTOR = 0x07;
inline constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
inline constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
inline constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
inline constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;
// These selectors go in wValue of SET_FEATURE and CLEAR_FEATURE. ENDPOINT_STALL is sent to an
// endpoint and REMOTE_WAKEUP to the device.
inline constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;
inline constexpr USHORT USB_FEATURE_REMOTE_WAKEUP = 0x0001;

// bmRequestType bits.
inline constexpr UCHAR BMREQUEST_HOST_TO_DEVICE = 0x00;
// Bit 7 of bmRequestType is the direction of the data stage.
inline constexpr UCHAR BMREQUEST_DEVICE_TO_HOST = 0x80;
inline constexpr UCHAR BMREQUEST_STANDARD = 0x00;
inline constexpr UCHAR BMREQUEST_CLASS = 0x20;
inline constexpr UCHAR BMREQUEST_VENDOR = 0x40;
// Bits 5 and 6 select standard (0x00), class (0x20) or vendor (0x40).
inline constexpr UCHAR BMREQUEST_TYPE_MASK = 0x60;
inline constexpr UCHAR BMREQUEST_TO_DEVICE = 0;
inline constexpr UCHAR BMREQUEST_TO_INTERFACE = 1;
inline constexpr UCHAR BMREQUEST_TO_ENDPOINT = 2;
inline constexpr UCHAR BMREQUEST_TO_OTHER = 3;
// The low five bits name the recipient: device, interface, endpoint or other.
inline constexpr UCHAR BMREQUEST_RECIPIENT_MASK = 0x1F;

// --- Status -----------------------------------------------------------------------------------------------

using USBD_STATUS = LONG;

inline constexpr bool USBD_SUCCESS(USBD_STATUS status)
{
    // Success and pending are non-negative; a code with the top bit set is an error.
    return status >= 0;
}
inline constexpr bool USBD_ERROR(USBD_STATUS status)
{
    return status < 0;
}

inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
// 0x40000000 is positive, so USBD_SUCCESS holds for a pending request.
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
inline constexpr USBD_STATUS USBD_STATUS_CRC = MakeStatus(0xC0000001);
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = MakeStatus(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = MakeStatus(0xC0000005);
inline constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = MakeStatus(0xC0000030);
inline constexpr USBD_STATUS USBD_STATUS_NO_MEMORY = MakeStatus(0x80000100);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = MakeStatus(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = MakeStatus(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_REQUEST_FAILED = MakeStatus(0x80000500);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = MakeStatus(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = MakeStatus(0x80000700);
inline constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = MakeStatus(0x80000900);
inline constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = MakeStatus(0xC0000B00);
inline constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC0001000);
inline constexpr USBD_STATUS USBD_STATUS_INTERFACE_NOT_FOUND = MakeStatus(0xC0003000);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = MakeStatus(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = MakeStatus(0xC0010000);
inline constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = MakeStatus(0xC0020000);

// --- Pipes and interfaces ---------------------------------------------------------------------------------

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// These values equal the endpoint transfer types, so bmAttributes & USB_ENDPOINT_TYPE_MASK
// converts to a pipe type directly.
enum USBD_PIPE_TYPE { UsbdPipeTypeControl = 0, UsbdPipeTypeIsochronous = 1, UsbdPipeTypeBulk = 2,
                      UsbdPipeTypeInterrupt = 3 };

struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

struct USBD_INTERFACE_INFORMATION {
    // Entries sit back to back in a request, and a walker steps from one to the next by this
    // Length.
    USHORT Length; // of this entry, pipes included
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    // Pipes holds NumberOfPipes entries past the single one declared.
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

inline constexpr USHORT GET_USBD_INTERFACE_SIZE(ULONG numberOfEndpoints)
{
    // Zero or one endpoint uses the struct as declared, because Pipes[1] already holds one entry.
    // Three endpoints add 2 × sizeof(USBD_PIPE_INFORMATION).
    return static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                               (numberOfEndpoints > 1 ? numberOfEndpoints - 1 : 0) * sizeof(USBD_PIPE_INFORMATION));
}

// --- Request blocks ---------------------------------------------------------------------------------------

inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
inline constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE = 0x000C;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_DEVICE = 0x000D;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_INTERFACE = 0x000E;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_ENDPOINT = 0x000F;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE = 0x0010;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE = 0x0011;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_DEVICE = 0x0013;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_INTERFACE = 0x0014;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_ENDPOINT = 0x0015;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
inline constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
inline constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
inline constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;
inline constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
inline constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;
inline constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_OTHER = 0x0021;
inline constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_OTHER = 0x0022;
inline constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_OTHER = 0x0023;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT = 0x0024;
inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT = 0x0025;
inline constexpr USHORT URB_FUNCTION_GET_CONFIGURATION = 0x0026;
inline constexpr USHORT URB_FUNCTION_GET_INTERFACE = 0x0027;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;
inline constexpr USHORT URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE = 0x0029;

inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x00000001;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x00000002;
inline constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x00000004;
inline constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x00000008;

// The union is declared ahead because each transfer struct points to the next URB through UrbLink.
union URB;
using PURB = URB*;

struct URB_HEADER {
    // Length is the size of the whole request block; Function picks which union member it holds.
    USHORT Length;
    USHORT Function;
    // Status holds a USBD_STATUS, not an NTSTATUS.
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

struct URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct URB_SELECT_CONFIGURATION {
    URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor; // nullptr unconfigures the device
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface; // the first of the listed interfaces
};

struct URB_SELECT_INTERFACE {
    URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Carries only a pipe handle, for requests such as ABORT_PIPE and RESET_PIPE.
struct URB_PIPE_REQUEST {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct URB_GET_CURRENT_FRAME_NUMBER {
    URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct URB_CONTROL_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    // TransferFlags combines USBD_TRANSFER_DIRECTION_IN, USBD_SHORT_TRANSFER_OK and the other
    // USBD_ flags below.
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    // The 8-byte USB setup packet, in wire order.
    UCHAR SetupPacket[8];
};

struct URB_BULK_OR_INTERRUPT_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
};

struct USBD_ISO_PACKET_DESCRIPTOR {
    // Offset locates a packet's data inside TransferBuffer, and Status is kept per packet.
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
};
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;

struct URB_ISOCH_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    // StartFrame is paired with USBD_START_ISO_TRANSFER_ASAP in TransferFlags.
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    // IsoPacket holds NumberOfPackets entries, sized with GET_ISO_URB_SIZE.
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

struct URB_CONTROL_DESCRIPTOR_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    USHORT Reserved1;
    // Index and DescriptorType are the low and high bytes of the request's wValue. LanguageId is
    // its wIndex, used for string descriptors.
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct URB_CONTROL_GET_STATUS_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    UCHAR Reserved1[4];
    // Index is the request's wIndex: an interface number or an endpoint address, depending on the
    // function.
    USHORT Index;
    USHORT Reserved2;
};

struct URB_CONTROL_FEATURE_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    PVOID Reserved4;
    PMDL Reserved5;
    PURB UrbLink;
    URB_HCD_AREA hca;
    USHORT Reserved0;
    // FeatureSelector takes a USB_FEATURE_ value, and Index names the interface or endpoint it
    // applies to.
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};

struct URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    // Function decides vendor or class and the recipient; these fields fill the remaining parts of
    // the setup packet.
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct URB_CONTROL_GET_INTERFACE_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    UCHAR Reserved1[4];
    // Interface is the interface number whose current alternate setting is read.
    USHORT Interface;
    USHORT Reserved2;
};

struct URB_CONTROL_GET_CONFIGURATION_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    UCHAR Reserved1[8];
};

union URB {
    // Every member begins with URB_HEADER, so UrbHeader.Function can be read before the member it
    // selects.
    URB_HEADER UrbHeader;
    URB_SELECT_INTERFACE UrbSelectInterface;
    URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    URB_PIPE_REQUEST UrbPipeRequest;
    URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    URB_CONTROL_TRANSFER UrbControlTransfer;
    URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    URB_CONTROL_GET_STATUS_REQUEST UrbControlGetStatusRequest;
    URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    URB_CONTROL_GET_INTERFACE_REQUEST UrbControlGetInterfaceRequest;
    URB_CONTROL_GET_CONFIGURATION_REQUEST UrbControlGetConfigurationRequest;
};

inline constexpr ULONG GET_ISO_URB_SIZE(ULONG numberOfPackets)
{
    // Eight packets add 7 × sizeof(USBD_ISO_PACKET_DESCRIPTOR) to the base struct.
    return static_cast<ULONG>(sizeof(URB_ISOCH_TRANSFER) +
                              (numberOfPackets > 1 ? numberOfPackets - 1 : 0) * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
}
inline constexpr USHORT GET_SELECT_INTERFACE_REQUEST_SIZE(ULONG numberOfPipes)
{
    // Sized like GET_USBD_INTERFACE_SIZE, but on top of the URB_SELECT_INTERFACE header.
    return static_cast<USHORT>(sizeof(URB_SELECT_INTERFACE) +
                               (numberOfPipes > 1 ? numberOfPipes - 1 : 0) * sizeof(USBD_PIPE_INFORMATION));
}

// --- Building request blocks ------------------------------------------------------------------------------

void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, PMDL transferBufferMdl, ULONG transferBufferLength,
                                            ULONG transferFlags, PURB link);
void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                  USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, PURB link);
// Function picks device, interface, endpoint or other as the recipient, and SET or CLEAR.
void UsbBuildFeatureRequest(PURB urb, USHORT function, USHORT featureSelector, USHORT index, PURB link);
void UsbBuildGetStatusRequest(PURB urb, USHORT function, USHORT index, PVOID transferBuffer, PMDL transferBufferMdl,
                              PURB link);
void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer, PMDL transferBufferMdl,
                           ULONG transferBufferLength, PURB link);
// A null configuration descriptor makes a request that unconfigures the device.
void UsbBuildSelectConfigurationRequest(PURB urb, USHORT length, PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor);
void UsbBuildSelectInterfaceRequest(PURB urb, USHORT length, USBD_CONFIGURATION_HANDLE configurationHandle,
                                    UCHAR interfaceNumber, UCHAR alternateSetting);

// --- Parsing configurations -------------------------------------------------------------------------------

// Checks a configuration descriptor as a whole chain before anyone walks it: the header of at least 9 bytes,
// a total length inside the buffer, every descriptor at least 2 bytes long and inside the total, interface
// descriptors at least 9 bytes and endpoint descriptors at least 7. Only a checked chain may be parsed.
bool UsbValidateConfigurationDescriptor(const void* buffer, ULONG bufferLength);

// The next descriptor of a type at or after startPosition, or nullptr.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);
// The interface descriptor matching the given values (-1 matches anything), or nullptr.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);

struct USBD_INTERFACE_LIST_ENTRY {
    // The list may repeat no entry past the null terminator; each descriptor is one that
    // USBD_ParseConfigurationDescriptorEx found.
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor; // the list ends with a null descriptor
    PUSBD_INTERFACE_INFORMATION Interface;         // filled in by USBD_CreateConfigurationRequestEx
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

// A select-configuration URB for the listed interfaces, from pool; the caller frees it with ExFreePool.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);

// --- The bus driver's internal controls and interface -----------------------------------------------------

inline constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;
// With METHOD_NEITHER the request's arguments are raw pointers; for SUBMIT_URB the argument is the
// URB.
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS =
    CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_CYCLE_PORT = CTL_CODE(FILE_DEVICE_USB, 7, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_BUS_INFO =
    CTL_CODE(FILE_DEVICE_USB, 264, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Port status bits returned by IOCTL_INTERNAL_USB_GET_PORT_STATUS.
inline constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
inline constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// Filled by IOCTL_INTERNAL_USB_GET_BUS_INFO (Argument1 points at it).
struct USB_BUS_NOTIFICATION {
    ULONG NotificationType;
    ULONG TotalBandwidth; // bits per second
    // Measured in the same bits per second as TotalBandwidth.
    ULONG ConsumedBandwidth;
    ULONG ControllerNameLength;
};

// The bus driver's direct-call interface, asked for with IRP_MN_QUERY_INTERFACE.
extern const GUID USB_BUS_INTERFACE_USBDI_GUID;
inline constexpr USHORT USB_BUSIF_USBDI_VERSION_1 = 1;

struct USB_BUS_INFORMATION_LEVEL_0 {
    ULONG TotalBandwidth;
    ULONG ConsumedBandwidth;
};

using PUSB_BUSIFFN_QUERY_BUS_INFORMATION = NTSTATUS (*)(PVOID busContext, ULONG level, PVOID busInformationBuffer,
                                                        PULONG busInformationBufferLength,
                                                        PULONG busInformationActualLength);
using PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED = BOOLEAN (*)(PVOID busContext);

struct USB_BUS_INTERFACE_USBDI_V1 {
    // Size and Version describe the interface filled in. InterfaceReference and
    // InterfaceDereference take and drop a reference on BusContext for as long as the caller uses
    // the functions.
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
    PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
};

} // namespace kernel
