#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

constexpr ULONG ConfigurationReadTries = 2;

NTSTATUS GetConfigurationDescriptor(DEVICE_EXTENSION* extension, UCHAR index, PVOID buffer, ULONG length,
                                    ULONG* returned)
{
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, index,
                                 0, buffer, nullptr, length, nullptr);
    const NTSTATUS status = SendUrbSynchronously(extension, &urb);
    *returned = urb.UrbControlDescriptorRequest.TransferBufferLength;
    return status;
}

// Reads the whole configuration descriptor from the device: its head first for the total length, then all
// of it. A device whose total length changes between the two reads gets one more try.
NTSTATUS ReadConfigurationDescriptor(DEVICE_EXTENSION* extension, UCHAR index, PUSB_CONFIGURATION_DESCRIPTOR* result,
                                     ULONG* resultLength)
{
    for (ULONG attempt = 0; attempt < ConfigurationReadTries; ++attempt) {
        UCHAR head[sizeof(USB_CONFIGURATION_DESCRIPTOR)];
        ULONG returned = 0;
        NTSTATUS status = GetConfigurationDescriptor(extension, index, head, sizeof(head), &returned);
        if (!NT_SUCCESS(status))
            return status;
        if (returned < sizeof(head))
            return static_cast<NTSTATUS>(STROVA_ERR_FAILED);
        const ULONG total = UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(head).wTotalLength;
        if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR))
            return static_cast<NTSTATUS>(STROVA_ERR_FAILED);
        auto* descriptor =
            static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, total, TagDescriptor));
        if (!descriptor)
            return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
        status = GetConfigurationDescriptor(extension, index, descriptor, total, &returned);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(descriptor, TagDescriptor);
            return status;
        }
        if (returned == total && UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(descriptor).wTotalLength == total) {
            *result = descriptor;
            *resultLength = total;
            return STATUS_SUCCESS;
        }
        ExFreePoolWithTag(descriptor, TagDescriptor);
    }
    return static_cast<NTSTATUS>(STROVA_ERR_FAILED);
}

PUSB_CONFIGURATION_DESCRIPTOR CopyDescriptor(const void* source, ULONG length)
{
    auto* copy = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, length, TagDescriptor));
    if (copy)
        RtlCopyMemory(copy, source, length);
    return copy;
}

INTERFACE_CONTEXT* FindInterface(DEVICE_EXTENSION* extension, ULONG interfaceNumber)
{
    for (ULONG i = 0; i < extension->NumberOfInterfaces; ++i) {
        if (extension->Interfaces[i].InterfaceNumber == interfaceNumber)
            return &extension->Interfaces[i];
    }
    return nullptr;
}

// The pipe record kept from the configuration before, for the same interface and endpoint; it leaves the
// list. Null when there is none.
PIPE_CONTEXT* TakePreviousPipe(PIPE_CONTEXT** previous, ULONG previousCount, UCHAR interfaceNumber,
                               UCHAR endpointAddress)
{
    for (ULONG i = 0; i < previousCount; ++i) {
        PIPE_CONTEXT* pipe = previous[i];
        if (pipe && pipe->InterfaceNumber == interfaceNumber && pipe->Info.EndpointAddress == endpointAddress) {
            previous[i] = nullptr;
            return pipe;
        }
    }
    return nullptr;
}

// Records the pipes of one interface as the bus reported them. A pipe of the configuration before, on the
// same interface and endpoint, carries on with its bound handle, its statistics and its settings. False
// when no memory is left.
BOOLEAN RecordPipes(DEVICE_EXTENSION* extension, const USBD_INTERFACE_INFORMATION& info,
                    PIPE_CONTEXT** previous = nullptr, ULONG previousCount = 0)
{
    for (ULONG i = 0; i < info.NumberOfPipes; ++i) {
        if (extension->NumberOfPipes >= STROVA_MAX_PIPES)
            return TRUE; // more pipes than the records hold stay unused
        PIPE_CONTEXT* pipe =
            TakePreviousPipe(previous, previousCount, info.InterfaceNumber, info.Pipes[i].EndpointAddress);
        if (!pipe) {
            pipe = static_cast<PIPE_CONTEXT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PIPE_CONTEXT), TagPipe));
            if (!pipe)
                return FALSE;
            RtlZeroMemory(pipe, sizeof(*pipe));
            pipe->ShortTransferOk = extension->Parameters.Values[ParamShortTransferOk] ? 1 : 0;
        }
        pipe->Info = info.Pipes[i];
        pipe->InterfaceNumber = info.InterfaceNumber;
        extension->Pipes[extension->NumberOfPipes++] = pipe;
    }
    return TRUE;
}

void RecordInterface(INTERFACE_CONTEXT* interface, const USBD_INTERFACE_INFORMATION& info, ULONG maximumTransferSize)
{
    interface->InterfaceNumber = info.InterfaceNumber;
    interface->AlternateSetting = info.AlternateSetting;
    interface->Class = info.Class;
    interface->SubClass = info.SubClass;
    interface->Protocol = info.Protocol;
    interface->NumberOfPipes = static_cast<UCHAR>(info.NumberOfPipes);
    interface->Handle = info.InterfaceHandle;
    interface->MaximumTransferSize = maximumTransferSize;
}

// Takes the pipes (of one interface, or all) out of use: their requests are aborted and have come back,
// no handle stays bound to them, and their records are freed. The caller holds the Plug and Play mutex.
void ReleasePipes(DEVICE_EXTENSION* extension, const INTERFACE_CONTEXT* only)
{
    ULONG kept = 0;
    for (ULONG i = 0; i < extension->NumberOfPipes; ++i) {
        PIPE_CONTEXT* pipe = extension->Pipes[i];
        if (only && pipe->InterfaceNumber != only->InterfaceNumber) {
            extension->Pipes[kept++] = pipe;
            continue;
        }
        AbortPipe(extension, pipe);
        WaitPipeIdle(extension, pipe, 0);
        if (pipe->BoundHandle)
            UnbindHandle(extension, pipe->BoundHandle);
        FreePipe(pipe);
    }
    for (ULONG i = kept; i < extension->NumberOfPipes; ++i)
        extension->Pipes[i] = nullptr;
    extension->NumberOfPipes = kept;
}

// Ends the requests of every pipe and takes the pipe records out of the table into `previous`, their
// handles still bound, for a new configuration to carry on with. Returns how many there are. The caller
// holds the Plug and Play mutex.
ULONG SetPipesAside(DEVICE_EXTENSION* extension, PIPE_CONTEXT** previous)
{
    const ULONG count = extension->NumberOfPipes;
    for (ULONG i = 0; i < count; ++i) {
        PIPE_CONTEXT* pipe = extension->Pipes[i];
        AbortPipe(extension, pipe);
        WaitPipeIdle(extension, pipe, 0);
        previous[i] = pipe;
        extension->Pipes[i] = nullptr;
    }
    extension->NumberOfPipes = 0;
    return count;
}

// Frees the set-aside pipe records that no new pipe took over, unbinding their handles.
void DropPreviousPipes(DEVICE_EXTENSION* extension, PIPE_CONTEXT** previous, ULONG previousCount)
{
    for (ULONG i = 0; i < previousCount; ++i) {
        PIPE_CONTEXT* pipe = previous[i];
        if (!pipe)
            continue;
        if (pipe->BoundHandle)
            UnbindHandle(extension, pipe->BoundHandle);
        FreePipe(pipe);
        previous[i] = nullptr;
    }
}

void ForgetConfiguration(DEVICE_EXTENSION* extension)
{
    ReleasePipes(extension, nullptr);
    extension->NumberOfInterfaces = 0;
    extension->Configured = FALSE;
    extension->ConfigurationHandle = nullptr;
    if (extension->ConfigDescriptor)
        ExFreePoolWithTag(extension->ConfigDescriptor, TagDescriptor);
    extension->ConfigDescriptor = nullptr;
    extension->ConfigDescriptorLength = 0;
}

} // namespace

PIPE_CONTEXT* FindPipe(DEVICE_EXTENSION* extension, UCHAR endpointAddress)
{
    for (ULONG i = 0; i < extension->NumberOfPipes; ++i) {
        if (extension->Pipes[i]->Info.EndpointAddress == endpointAddress)
            return extension->Pipes[i];
    }
    return nullptr;
}

NTSTATUS SetConfiguration(DEVICE_EXTENSION* extension, const STROVA_SET_CONFIGURATION& request)
{
    if (request.NbOfInterfaces < 1 || request.NbOfInterfaces > STROVA_MAX_INTERFACES)
        return static_cast<NTSTATUS>(STROVA_ERR_BAD_PARAMETER);

    // Interfaces configured already are skipped; the rest join them in one new configuration.
    STROVA_INTERFACE_SETTING settings[2 * STROVA_MAX_INTERFACES];
    ULONG count = 0;
    ULONG added = 0;
    if (extension->Configured) {
        for (ULONG i = 0; i < extension->NumberOfInterfaces; ++i) {
            const INTERFACE_CONTEXT& interface = extension->Interfaces[i];
            settings[count++] = STROVA_INTERFACE_SETTING{interface.InterfaceNumber, interface.AlternateSetting,
                                                         interface.MaximumTransferSize};
        }
    }
    for (ULONG i = 0; i < request.NbOfInterfaces; ++i) {
        const STROVA_INTERFACE_SETTING& wanted = request.InterfaceList[i];
        BOOLEAN listed = FALSE;
        for (ULONG j = 0; j < count; ++j)
            listed = listed || settings[j].InterfaceIndex == wanted.InterfaceIndex;
        if (!listed) {
            settings[count++] = wanted;
            ++added;
        }
    }
    if (added == 0)
        return static_cast<NTSTATUS>(STROVA_ERR_ALREADY_CONFIGURED);
    // The interface table has room for STROVA_MAX_INTERFACES: a merge that would go past it is refused
    // before anything changes.
    if (count > STROVA_MAX_INTERFACES)
        return static_cast<NTSTATUS>(STROVA_ERR_BAD_PARAMETER);

    PUSB_CONFIGURATION_DESCRIPTOR descriptor = nullptr;
    ULONG length = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (extension->StoredDescriptor) {
        length = extension->StoredDescriptorLength;
        descriptor = CopyDescriptor(extension->StoredDescriptor, length);
        if (!descriptor)
            return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    } else {
        status = ReadConfigurationDescriptor(extension, static_cast<UCHAR>(request.ConfigurationIndex), &descriptor,
                                             &length);
        if (!NT_SUCCESS(status))
            return status;
    }
    // A device's descriptor is outside data: the whole chain is checked before it is walked.
    if (!UsbValidateConfigurationDescriptor(descriptor, length)) {
        ExFreePoolWithTag(descriptor, TagDescriptor);
        return static_cast<NTSTATUS>(STROVA_ERR_FAILED);
    }

    USBD_INTERFACE_LIST_ENTRY list[STROVA_MAX_INTERFACES + 1];
    RtlZeroMemory(list, sizeof(list));
    for (ULONG i = 0; i < count; ++i) {
        list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
            descriptor, descriptor, settings[i].InterfaceIndex, settings[i].AlternateSettingIndex, -1, -1, -1);
        if (!list[i].InterfaceDescriptor) {
            ExFreePoolWithTag(descriptor, TagDescriptor);
            return static_cast<NTSTATUS>(STROVA_ERR_INTERFACE_NOT_FOUND);
        }
    }
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    if (!urb) {
        ExFreePoolWithTag(descriptor, TagDescriptor);
        return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    }
    for (ULONG i = 0; i < count; ++i) {
        for (ULONG pipe = 0; pipe < list[i].Interface->NumberOfPipes; ++pipe)
            list[i].Interface->Pipes[pipe].MaximumTransferSize = settings[i].MaximumTransferSize;
    }

    LockPnp(extension);
    // The new configuration replaces every pipe handle of the bus, but the handles bound to the pipes of
    // interfaces that stay configured stay bound: their pipe records carry on in the new configuration.
    PIPE_CONTEXT* previous[STROVA_MAX_PIPES] = {};
    ULONG previousCount = 0;
    if (extension->Configured) {
        previousCount = SetPipesAside(extension, previous);
        ForgetConfiguration(extension);
    }
    status = SendUrbSynchronously(extension, urb);
    if (NT_SUCCESS(status)) {
        extension->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        for (ULONG i = 0; i < count; ++i) {
            RecordInterface(&extension->Interfaces[extension->NumberOfInterfaces++], *list[i].Interface,
                            settings[i].MaximumTransferSize);
            if (!RecordPipes(extension, *list[i].Interface, previous, previousCount))
                status = static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
        }
        extension->ConfigDescriptor = descriptor;
        extension->ConfigDescriptorLength = length;
        extension->Configured = TRUE;
        extension->ConfiguringProcess = PsGetCurrentProcessId();
        if (!NT_SUCCESS(status))
            ForgetConfiguration(extension);
    } else {
        ExFreePoolWithTag(descriptor, TagDescriptor);
    }
    DropPreviousPipes(extension, previous, previousCount);
    UnlockPnp(extension);
    ExFreePool(urb);
    // A failed change may have dropped the old configuration as well.
    EvaluateRemoteWakeup(extension);
    return status;
}

NTSTATUS SetInterface(DEVICE_EXTENSION* extension, const STROVA_SET_INTERFACE& request)
{
    if (!extension->Configured)
        return static_cast<NTSTATUS>(STROVA_ERR_NOT_CONFIGURED);
    INTERFACE_CONTEXT* interface = FindInterface(extension, request.InterfaceIndex);
    if (!interface)
        return static_cast<NTSTATUS>(STROVA_ERR_INTERFACE_NOT_FOUND);
    PUSB_INTERFACE_DESCRIPTOR found =
        USBD_ParseConfigurationDescriptorEx(extension->ConfigDescriptor, extension->ConfigDescriptor,
                                            request.InterfaceIndex, request.AlternateSettingIndex, -1, -1, -1);
    if (!found)
        return static_cast<NTSTATUS>(STROVA_ERR_INTERFACE_NOT_FOUND);
    const ULONG endpoints = UsbReadDescriptor<USB_INTERFACE_DESCRIPTOR>(found).bNumEndpoints;
    const USHORT size = GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints);
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size < sizeof(URB) ? sizeof(URB) : size, TagUrb));
    if (!urb)
        return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    UsbBuildSelectInterfaceRequest(urb, size, extension->ConfigurationHandle, static_cast<UCHAR>(request.InterfaceIndex),
                                   static_cast<UCHAR>(request.AlternateSettingIndex));
    USBD_INTERFACE_INFORMATION& info = urb->UrbSelectInterface.Interface;
    info.NumberOfPipes = endpoints;
    for (ULONG i = 0; i < endpoints; ++i)
        info.Pipes[i].MaximumTransferSize = request.MaximumTransferSize;

    LockPnp(extension);
    ReleasePipes(extension, interface);
    interface->NumberOfPipes = 0;
    NTSTATUS status = SendUrbSynchronously(extension, urb);
    if (NT_SUCCESS(status)) {
        RecordInterface(interface, info, request.MaximumTransferSize);
        if (!RecordPipes(extension, info))
            status = static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    }
    UnlockPnp(extension);
    ExFreePoolWithTag(urb, TagUrb);
    return status;
}

NTSTATUS Unconfigure(DEVICE_EXTENSION* extension, BOOLEAN sendRequest)
{
    NTSTATUS status = STATUS_SUCCESS;
    LockPnp(extension);
    ForgetConfiguration(extension);
    if (sendRequest && IsPresent(extension)) {
        URB urb;
        UsbBuildSelectConfigurationRequest(&urb, sizeof(URB_SELECT_CONFIGURATION), nullptr);
        status = SendUrbSynchronously(extension, &urb);
    }
    DropStoredDescriptor(extension);
    CancelWaitWake(extension);
    extension->ConfiguringProcess = nullptr;
    UnlockPnp(extension);
    return status;
}

NTSTATUS ResetDevice(DEVICE_EXTENSION* extension)
{
    // The checks come first, so that a refused reset leaves the configuration as it was.
    if (IsPoweredDown(extension))
        return static_cast<NTSTATUS>(STROVA_ERR_INVALID_DEVICE_STATE);
    if (!extension->Configured)
        return static_cast<NTSTATUS>(STROVA_ERR_NOT_CONFIGURED);
    Unconfigure(extension, FALSE);
    return SendInternalControl(extension, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
}

NTSTATUS StoreConfigDescriptor(DEVICE_EXTENSION* extension, const void* descriptor, ULONG length)
{
    const ULONG total = UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(descriptor).wTotalLength;
    if (total > length)
        return static_cast<NTSTATUS>(STROVA_ERR_INBUF_TOO_SMALL);
    if (!UsbValidateConfigurationDescriptor(descriptor, total))
        return static_cast<NTSTATUS>(STROVA_ERR_BAD_PARAMETER);
    PUSB_CONFIGURATION_DESCRIPTOR copy = CopyDescriptor(descriptor, total);
    if (!copy)
        return static_cast<NTSTATUS>(STROVA_ERR_NO_MEMORY);
    DropStoredDescriptor(extension);
    extension->StoredDescriptor = copy;
    extension->StoredDescriptorLength = total;
    return STATUS_SUCCESS;
}

void DropStoredDescriptor(DEVICE_EXTENSION* extension)
{
    if (extension->StoredDescriptor)
        ExFreePoolWithTag(extension->StoredDescriptor, TagDescriptor);
    extension->StoredDescriptor = nullptr;
    extension->StoredDescriptorLength = 0;
}

} // namespace driver
