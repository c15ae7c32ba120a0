/*
 * Builds the URBs that drivers send to the USB bus, and checks and walks the configuration
 * descriptors that devices return. Each builder zeroes the caller's block, writes the header
 * through SetHeader and then fills one member of the URB union, so any field it does not take
 * stays zero. The descriptor walkers step through a buffer by each descriptor's bLength and read
 * headers through UsbReadDescriptor. They return null rather than step past the buffer.
 * USBD_CreateConfigurationRequestEx takes the interface list a driver gathers with the parser and
 * turns it into one pool-allocated select-configuration URB.
 */
#include "platform/kernel/Usb.h"

#include "platform/kernel/KernelInternal.h"

namespace kernel {

// Chosen once for this kernel's USB bus driver.
const GUID USB_BUS_INTERFACE_USBDI_GUID = {0x5D8B2F14, 0x3C6A, 0x4E19, {0xA7, 0x42, 0x91, 0x0C, 0x6E, 0x58, 0xB3, 0x2D}};

namespace {

// Pool tag under which USBD_CreateConfigurationRequestEx allocates its URBs.
constexpr ULONG TagUrb = detail::TagOf("USBD");
// Written into MaximumTransferSize of every pipe of every interface in a configuration request
// built here.
constexpr ULONG DefaultMaximumTransferSize = 4096;

// Status starts as success. The header records whatever length the caller passes, which may be
// more than the union member that gets filled.
void SetHeader(PURB urb, USHORT length, USHORT function)
{
    urb->UrbHeader.Length = length;
    urb->UrbHeader.Function = function;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
}

} // namespace

// The whole `length` of the caller's block is zeroed and recorded in the header; `link` is stored
// as UrbLink, and buffer and MDL are both stored as given.
void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                            PVOID transferBuffer, PMDL transferBufferMdl, ULONG transferBufferLength,
                                            ULONG transferFlags, PURB link)
{
    RtlZeroMemory(urb, length);
    SetHeader(urb, length, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    transfer.PipeHandle = pipeHandle;
    transfer.TransferBuffer = transferBuffer;
    transfer.TransferBufferMDL = transferBufferMdl;
    transfer.TransferBufferLength = transferBufferLength;
    transfer.TransferFlags = transferFlags;
    transfer.UrbLink = link;
}

// Only the fields for reading a descriptor from the device are set; everything else, transfer
// flags included, stays zero from the RtlZeroMemory.
void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                  USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                  ULONG transferBufferLength, PURB link)
{
    RtlZeroMemory(urb, length);
    SetHeader(urb, length, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
    URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    request.DescriptorType = descriptorType;
    request.Index = descriptorIndex;
    request.LanguageId = languageId;
    request.TransferBuffer = transferBuffer;
    request.TransferBufferMDL = transferBufferMdl;
    request.TransferBufferLength = transferBufferLength;
    request.UrbLink = link;
}

// Takes no length: it always zeroes and records sizeof(URB_CONTROL_FEATURE_REQUEST), so urb must
// hold at least that much. `function` is stored as the URB function code, and selector and index
// pass through unchanged.
void UsbBuildFeatureRequest(PURB urb, USHORT function, USHORT featureSelector, USHORT index, PURB link)
{
    RtlZeroMemory(urb, sizeof(URB_CONTROL_FEATURE_REQUEST));
    SetHeader(urb, sizeof(URB_CONTROL_FEATURE_REQUEST), function);
    urb->UrbControlFeatureRequest.FeatureSelector = featureSelector;
    urb->UrbControlFeatureRequest.Index = index;
    urb->UrbControlFeatureRequest.UrbLink = link;
}

// Like UsbBuildFeatureRequest, it sizes itself by its own structure. The transfer length is fixed
// at two bytes, one USHORT status word, so transferBuffer must hold at least that.
void UsbBuildGetStatusRequest(PURB urb, USHORT function, USHORT index, PVOID transferBuffer, PMDL transferBufferMdl,
                              PURB link)
{
    RtlZeroMemory(urb, sizeof(URB_CONTROL_GET_STATUS_REQUEST));
    SetHeader(urb, sizeof(URB_CONTROL_GET_STATUS_REQUEST), function);
    URB_CONTROL_GET_STATUS_REQUEST& request = urb->UrbControlGetStatusRequest;
    request.Index = index;
    request.TransferBuffer = transferBuffer;
    request.TransferBufferMDL = transferBufferMdl;
    request.TransferBufferLength = sizeof(USHORT);
    request.UrbLink = link;
}

// function and reservedBits are stored as given, so this one builder serves class and vendor
// requests to any recipient; transferFlags are stored unchanged.
void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags, UCHAR reservedBits,
                           UCHAR request, USHORT value, USHORT index, PVOID transferBuffer, PMDL transferBufferMdl,
                           ULONG transferBufferLength, PURB link)
{
    RtlZeroMemory(urb, length);
    SetHeader(urb, length, function);
    URB_CONTROL_VENDOR_OR_CLASS_REQUEST& vendor = urb->UrbControlVendorClassRequest;
    vendor.TransferFlags = transferFlags;
    vendor.RequestTypeReservedBits = reservedBits;
    vendor.Request = request;
    vendor.Value = value;
    vendor.Index = index;
    vendor.TransferBuffer = transferBuffer;
    vendor.TransferBufferMDL = transferBufferMdl;
    vendor.TransferBufferLength = transferBufferLength;
    vendor.UrbLink = link;
}

// length must cover the whole URB, including the interface records that follow it, as
// USBD_CreateConfigurationRequestEx computes it; this builder fills only the header and the
// descriptor pointer.
void UsbBuildSelectConfigurationRequest(PURB urb, USHORT length, PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor)
{
    RtlZeroMemory(urb, length);
    SetHeader(urb, length, URB_FUNCTION_SELECT_CONFIGURATION);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
}

void UsbBuildSelectInterfaceRequest(PURB urb, USHORT length, USBD_CONFIGURATION_HANDLE configurationHandle,
                                    UCHAR interfaceNumber, UCHAR alternateSetting)
{
    RtlZeroMemory(urb, length);
    SetHeader(urb, length, URB_FUNCTION_SELECT_INTERFACE);
    URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
    select.ConfigurationHandle = configurationHandle;
    // The single interface record gets all of the block past its offset, so the caller sizes
    // length for the pipes it expects. A block of that offset plus GET_USBD_INTERFACE_SIZE(2)
    // gives a record long enough for two pipes.
    select.Interface.Length = static_cast<USHORT>(length - offsetof(URB_SELECT_INTERFACE, Interface));
    select.Interface.InterfaceNumber = interfaceNumber;
    select.Interface.AlternateSetting = alternateSetting;
}

// Accepts a buffer only if its configuration header is sound and the descriptors after it fill
// wTotalLength exactly, with none running past the end. Bytes past wTotalLength are never looked
// at.
bool UsbValidateConfigurationDescriptor(const void* buffer, ULONG bufferLength)
{
    if (!buffer || bufferLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return false;
    const auto header = UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(buffer);
    // wTotalLength may be less than bufferLength but never more, so the walk below stays inside
    // the caller's buffer.
    if (header.bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        header.bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        header.wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || header.wTotalLength > bufferLength)
        return false;
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    ULONG offset = 0;
    // The walk starts at offset 0, so the configuration descriptor is its first step. With a
    // 25-byte total of a configuration (9 bytes), an interface (9) and an endpoint (7), offset
    // goes 0, 9, 18, 25 and the loop ends exactly at the total.
    while (offset < header.wTotalLength) {
        // A tail shorter than a descriptor header cannot hold one, so a trailing fragment fails.
        if (header.wTotalLength - offset < sizeof(USB_COMMON_DESCRIPTOR))
            return false;
        const auto common = UsbReadDescriptor<USB_COMMON_DESCRIPTOR>(bytes + offset);
        // A bLength of 0 would never advance the walk, and one past the total would overrun it, so
        // both are rejected, as is any other length below the header size.
        if (common.bLength < sizeof(USB_COMMON_DESCRIPTOR) || common.bLength > header.wTotalLength - offset)
            return false;
        // Interface and endpoint descriptors must be at least their full size, because the parsers
        // read them whole through UsbReadDescriptor; other types need only the header.
        if (common.bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE && common.bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            return false;
        if (common.bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE && common.bLength < sizeof(USB_ENDPOINT_DESCRIPTOR))
            return false;
        offset += common.bLength;
    }
    return true;
}

// Returns the first descriptor of descriptorType at or after startPosition, so passing a found
// descriptor's own address returns that descriptor again. A start before the buffer, a tail
// shorter than a header, or a malformed length ends the search with null.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType)
{
    auto* begin = static_cast<UCHAR*>(descriptorBuffer);
    auto* end = begin + totalLength;
    auto* position = static_cast<UCHAR*>(startPosition);
    while (position >= begin && end - position >= static_cast<ptrdiff_t>(sizeof(USB_COMMON_DESCRIPTOR))) {
        const auto common = UsbReadDescriptor<USB_COMMON_DESCRIPTOR>(position);
        if (common.bLength < sizeof(USB_COMMON_DESCRIPTOR) || common.bLength > end - position)
            return nullptr;
        if (common.bDescriptorType == descriptorType)
            return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(position);
        position += common.bLength;
    }
    return nullptr;
}

// An argument of -1 matches any value; any other value must equal the descriptor's field. Only
// descriptors within the header's wTotalLength are searched, from startPosition on.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    const auto header = UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(configurationDescriptor);
    auto* position = static_cast<UCHAR*>(startPosition);
    for (;;) {
        PUSB_COMMON_DESCRIPTOR found =
            USBD_ParseDescriptors(configurationDescriptor, header.wTotalLength, position, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (!found)
            return nullptr;
        const auto interface = UsbReadDescriptor<USB_INTERFACE_DESCRIPTOR>(found);
        if ((interfaceNumber == -1 || interface.bInterfaceNumber == interfaceNumber) &&
            (alternateSetting == -1 || interface.bAlternateSetting == alternateSetting) &&
            (interfaceClass == -1 || interface.bInterfaceClass == interfaceClass) &&
            (interfaceSubClass == -1 || interface.bInterfaceSubClass == interfaceSubClass) &&
            (interfaceProtocol == -1 || interface.bInterfaceProtocol == interfaceProtocol))
            return reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(found);
        // Steps past the rejected interface. Its bLength is at least the header size, which
        // USBD_ParseDescriptors checked, so the loop always moves forward and ends with null once
        // no interface is left.
        position = reinterpret_cast<UCHAR*>(found) + interface.bLength;
    }
}

// interfaceList must end with an entry whose InterfaceDescriptor is null. On success, each entry's
// Interface points at its record inside the returned URB. On a null return nothing has been
// allocated and no entry has been changed.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList)
{
    // The size is the part before the interface records plus one GET_USBD_INTERFACE_SIZE per
    // interface, and that size grows with the interface's endpoint count.
    SIZE_T size = offsetof(URB_SELECT_CONFIGURATION, Interface);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor; ++entry) {
        const auto interface = UsbReadDescriptor<USB_INTERFACE_DESCRIPTOR>(entry->InterfaceDescriptor);
        size += GET_USBD_INTERFACE_SIZE(interface.bNumEndpoints);
    }
    // The header's Length is a USHORT, so a request over 0xFFFF bytes cannot be described and is
    // refused.
    if (size > 0xFFFF)
        return nullptr;
    // At least sizeof(URB) is allocated even when the computed size is smaller; the header still
    // records the computed size.
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size < sizeof(URB) ? sizeof(URB) : size, TagUrb));
    if (!urb)
        return nullptr;
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);
    // Records are packed back to back in interfaceList order, each as long as its own Length.
    auto* position = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor; ++entry) {
        const auto interface = UsbReadDescriptor<USB_INTERFACE_DESCRIPTOR>(entry->InterfaceDescriptor);
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(position);
        info->Length = GET_USBD_INTERFACE_SIZE(interface.bNumEndpoints);
        info->InterfaceNumber = interface.bInterfaceNumber;
        info->AlternateSetting = interface.bAlternateSetting;
        info->NumberOfPipes = interface.bNumEndpoints;
        for (ULONG i = 0; i < interface.bNumEndpoints; ++i)
            info->Pipes[i].MaximumTransferSize = DefaultMaximumTransferSize;
        entry->Interface = info;
        position += info->Length;
    }
    return urb;
}

} // namespace kernel
