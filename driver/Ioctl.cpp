/*
 * Dispatches the driver's device-control requests. DispatchDeviceControl takes an I/O reference
 * and gathers the request into an IOCTL_CONTEXT. It then looks the control code up in IoctlTable
 * and, under the device lock, checks buffer sizes, pipe binding and power state before calling
 * that entry's handler. Handlers read a fixed request record from the system buffer with Input,
 * write a reply record back with Output, and send USB requests as URBs built on the stack and sent
 * synchronously. Data blocks travel through the IRP's MDL, not the system buffer.
 */
#include "driver/Driver.h"

using namespace kernel;

namespace driver {

namespace {

// Everything a handler needs for one request. DispatchDeviceControl fills it before the lookup and
// afterwards reads Information back to complete the IRP.
struct IOCTL_CONTEXT {
    DEVICE_EXTENSION* Extension;
    PIRP Irp;
    HANDLE_CONTEXT* Handle;
    PVOID SystemBuffer; // the request record in, the reply record out
    ULONG InputLength;
    ULONG OutputLength; // of the reply record, or of the data block
    // Bytes returned to the caller. Handlers that move or return data set it; the others leave the
    // zero from the value-initialised context.
    ULONG_PTR Information;
};

using IOCTL_HANDLER = NTSTATUS (*)(IOCTL_CONTEXT& context);

// Checks that DispatchDeviceControl makes from an entry's flags before calling its handler, so
// handlers can assume they hold.
enum IOCTL_FLAGS : UCHAR {
    NeedsPipe = 0x01,     // the handle must be bound to a pipe
    NonEmptyData = 0x02,  // the data block may not be empty
    TalksToDevice = 0x04, // refused while the device is powered down
};

// Copies a Record out of the system buffer. This relies on the dispatcher having checked
// InputLength against the table's InputSize, which for each entry is the size of the record its
// handler reads.
template <typename Record>
Record Input(const IOCTL_CONTEXT& context)
{
    Record record;
    RtlCopyMemory(&record, context.SystemBuffer, sizeof(record));
    return record;
}

// Writes the reply into the same system buffer the request arrived in and reports its size. The
// table's OutputSize guarantees room for it. It always returns success, so handlers can end with
// return Output(...).
template <typename Record>
NTSTATUS Output(IOCTL_CONTEXT& context, const Record& record)
{
    RtlCopyMemory(context.SystemBuffer, &record, sizeof(record));
    context.Information = sizeof(record);
    return STATUS_SUCCESS;
}

// Turns a driver error code into the NTSTATUS that is returned and used to complete the request.
NTSTATUS Failure(ULONG code)
{
    return static_cast<NTSTATUS>(code);
}

// URB functions by recipient: device, interface, endpoint, other (0 where the recipient is not allowed).
constexpr USHORT GetDescriptorFunctions[4] = {URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                              URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE,
                                              URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT, 0};
constexpr USHORT SetDescriptorFunctions[4] = {URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE,
                                              URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE,
                                              URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT, 0};
constexpr USHORT SetFeatureFunctions[4] = {URB_FUNCTION_SET_FEATURE_TO_DEVICE, URB_FUNCTION_SET_FEATURE_TO_INTERFACE,
                                           URB_FUNCTION_SET_FEATURE_TO_ENDPOINT, URB_FUNCTION_SET_FEATURE_TO_OTHER};
constexpr USHORT ClearFeatureFunctions[4] = {URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE,
                                             URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE,
                                             URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT, URB_FUNCTION_CLEAR_FEATURE_TO_OTHER};
constexpr USHORT GetStatusFunctions[4] = {URB_FUNCTION_GET_STATUS_FROM_DEVICE, URB_FUNCTION_GET_STATUS_FROM_INTERFACE,
                                          URB_FUNCTION_GET_STATUS_FROM_ENDPOINT, URB_FUNCTION_GET_STATUS_FROM_OTHER};
constexpr USHORT ClassFunctions[4] = {URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE,
                                      URB_FUNCTION_CLASS_ENDPOINT, URB_FUNCTION_CLASS_OTHER};
constexpr USHORT VendorFunctions[4] = {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE,
                                       URB_FUNCTION_VENDOR_ENDPOINT, URB_FUNCTION_VENDOR_OTHER};

// Maps a request's recipient index to its URB function. An index of 4 or more gives 0, the same as
// a forbidden recipient, so both fail as an invalid recipient. For example, recipient 3 with
// GetDescriptorFunctions gives 0.
USHORT FunctionFor(const USHORT (&functions)[4], ULONG recipient)
{
    return recipient < 4 ? functions[recipient] : 0;
}

// Serves both get and set descriptor. The URB is built as a get-descriptor request and its
// function is then replaced by the one chosen for the recipient. The data block is the caller's
// buffer mapped from the IRP's MDL, with OutputLength as its size.
NTSTATUS DescriptorRequest(IOCTL_CONTEXT& context, const USHORT (&functions)[4])
{
    const auto request = Input<STROVA_DESCRIPTOR_REQUEST>(context);
    const USHORT function = FunctionFor(functions, request.Recipient);
    if (!function)
        return Failure(STROVA_ERR_INVALID_RECIPIENT);
    // The NonEmptyData flag in the table has already ensured that OutputLength is not zero here.
    PVOID buffer = MapCallerBuffer(context.Irp->MdlAddress);
    if (!buffer)
        return Failure(STROVA_ERR_OUT_OF_ADDRESS_SPACE);
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), request.DescriptorType,
                                 request.DescriptorIndex, request.LanguageId, buffer, nullptr, context.OutputLength,
                                 nullptr);
    urb.UrbHeader.Function = function;
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    // The bytes actually moved become the reply size even when the request failed; the dispatcher
    // then reports 0 instead.
    context.Information = urb.UrbControlDescriptorRequest.TransferBufferLength;
    return status;
}

NTSTATUS GetDescriptor(IOCTL_CONTEXT& context)
{
    return DescriptorRequest(context, GetDescriptorFunctions);
}

NTSTATUS SetDescriptor(IOCTL_CONTEXT& context)
{
    return DescriptorRequest(context, SetDescriptorFunctions);
}

// Set and clear feature share this builder and differ only in the function chosen by recipient.
// There is no data stage, so there is no reply.
NTSTATUS FeatureRequest(IOCTL_CONTEXT& context, const USHORT (&functions)[4])
{
    const auto request = Input<STROVA_FEATURE_REQUEST>(context);
    const USHORT function = FunctionFor(functions, request.Recipient);
    if (!function)
        return Failure(STROVA_ERR_INVALID_RECIPIENT);
    URB urb;
    UsbBuildFeatureRequest(&urb, function, request.FeatureSelector, request.Index, nullptr);
    return SendUrbSynchronously(context.Extension, &urb);
}

NTSTATUS SetFeature(IOCTL_CONTEXT& context)
{
    return FeatureRequest(context, SetFeatureFunctions);
}

NTSTATUS ClearFeature(IOCTL_CONTEXT& context)
{
    return FeatureRequest(context, ClearFeatureFunctions);
}

// Returns the recipient's two-byte status word, matching the table's OutputSize of sizeof(USHORT).
// On failure nothing is written.
NTSTATUS GetStatus(IOCTL_CONTEXT& context)
{
    const auto request = Input<STROVA_STATUS_REQUEST>(context);
    const USHORT function = FunctionFor(GetStatusFunctions, request.Recipient);
    if (!function)
        return Failure(STROVA_ERR_INVALID_RECIPIENT);
    USHORT deviceStatus = 0;
    URB urb;
    UsbBuildGetStatusRequest(&urb, function, request.Index, &deviceStatus, nullptr, nullptr);
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    if (!NT_SUCCESS(status))
        return status;
    return Output(context, deviceStatus);
}

// Built by hand: only the get-configuration part of the URB is zeroed, and the header's Length
// declares that size. The one-byte reply is the current configuration value.
NTSTATUS GetConfiguration(IOCTL_CONTEXT& context)
{
    UCHAR value = 0;
    URB urb;
    RtlZeroMemory(&urb, sizeof(URB_CONTROL_GET_CONFIGURATION_REQUEST));
    urb.UrbHeader.Length = sizeof(URB_CONTROL_GET_CONFIGURATION_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_GET_CONFIGURATION;
    urb.UrbControlGetConfigurationRequest.TransferBuffer = &value;
    urb.UrbControlGetConfigurationRequest.TransferBufferLength = sizeof(value);
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    if (!NT_SUCCESS(status))
        return status;
    return Output(context, value);
}

// The request record is just the interface number, and the reply is that interface's current
// alternate setting as one byte.
NTSTATUS GetInterface(IOCTL_CONTEXT& context)
{
    const auto interfaceNumber = Input<USHORT>(context);
    UCHAR value = 0;
    URB urb;
    RtlZeroMemory(&urb, sizeof(URB_CONTROL_GET_INTERFACE_REQUEST));
    urb.UrbHeader.Length = sizeof(URB_CONTROL_GET_INTERFACE_REQUEST);
    urb.UrbHeader.Function = URB_FUNCTION_GET_INTERFACE;
    urb.UrbControlGetInterfaceRequest.Interface = interfaceNumber;
    urb.UrbControlGetInterfaceRequest.TransferBuffer = &value;
    urb.UrbControlGetInterfaceRequest.TransferBufferLength = sizeof(value);
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    if (!NT_SUCCESS(status))
        return status;
    return Output(context, value);
}

// Passes the whole input buffer rather than just the fixed record, so a descriptor longer than
// USB_CONFIGURATION_DESCRIPTOR reaches StoreConfigDescriptor. The table only demands the header
// size.
NTSTATUS StoreConfigDescriptorControl(IOCTL_CONTEXT& context)
{
    return StoreConfigDescriptor(context.Extension, context.SystemBuffer, context.InputLength);
}

NTSTATUS SetConfigurationControl(IOCTL_CONTEXT& context)
{
    return SetConfiguration(context.Extension, Input<STROVA_SET_CONFIGURATION>(context));
}

// When ParamCheckPidOnUnconfig is set and a configuring process is recorded, only that process may
// unconfigure. With no process recorded, any caller may.
NTSTATUS UnconfigureDevice(IOCTL_CONTEXT& context)
{
    DEVICE_EXTENSION* extension = context.Extension;
    if (extension->Parameters.Values[ParamCheckPidOnUnconfig] && extension->ConfiguringProcess &&
        extension->ConfiguringProcess != PsGetCurrentProcessId())
        return Failure(STROVA_ERR_INVALID_PROCESS);
    return Unconfigure(extension, TRUE);
}

NTSTATUS SetInterfaceControl(IOCTL_CONTEXT& context)
{
    return SetInterface(context.Extension, Input<STROVA_SET_INTERFACE>(context));
}

// The request type picks the class or vendor table, and the recipient picks the entry. Only IN
// transfers get a direction flag, and short-transfer tolerance is honoured only for them. A zero
// OutputLength passes no MDL, so the request has no data stage.
NTSTATUS ClassOrVendorRequest(IOCTL_CONTEXT& context, BOOLEAN in)
{
    const auto request = Input<STROVA_CLASS_OR_VENDOR_REQUEST>(context);
    const USHORT(*functions)[4] = nullptr;
    if (request.Type == STROVA_REQUEST_TYPE_CLASS)
        functions = &ClassFunctions;
    else if (request.Type == STROVA_REQUEST_TYPE_VENDOR)
        functions = &VendorFunctions;
    else
        return Failure(STROVA_ERR_INVALID_TYPE);
    const USHORT function = FunctionFor(*functions, request.Recipient);
    if (!function)
        return Failure(STROVA_ERR_INVALID_RECIPIENT);
    ULONG flags = 0;
    if (in) {
        flags |= USBD_TRANSFER_DIRECTION_IN;
        if (request.Flags & STROVA_REQUEST_SHORT_TRANSFER_OK)
            flags |= USBD_SHORT_TRANSFER_OK;
    }
    URB urb;
    UsbBuildVendorRequest(&urb, function, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags,
                          request.RequestTypeReservedBits, request.Request, request.Value, request.Index, nullptr,
                          context.OutputLength ? context.Irp->MdlAddress : nullptr, context.OutputLength, nullptr);
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    // As with descriptors, the bytes actually moved become the reply size.
    context.Information = urb.UrbControlVendorClassRequest.TransferBufferLength;
    return status;
}

NTSTATUS ClassOrVendorIn(IOCTL_CONTEXT& context)
{
    return ClassOrVendorRequest(context, TRUE);
}

NTSTATUS ClassOrVendorOut(IOCTL_CONTEXT& context)
{
    return ClassOrVendorRequest(context, FALSE);
}

// RequestTimeout is stored as a LONG accessed atomically, so it is read with ReadAcquire and cast
// back to the ULONG the record carries.
NTSTATUS GetDeviceParameters(IOCTL_CONTEXT& context)
{
    return Output(context, STROVA_DEVICE_PARAMETERS{context.Extension->Options,
                                                    static_cast<ULONG>(ReadAcquire(&context.Extension->RequestTimeout))});
}

// Options is stored directly, but the timeout goes through InterlockedExchange.
// EvaluateRemoteWakeup runs after both are stored, so it sees the new values.
NTSTATUS SetDeviceParameters(IOCTL_CONTEXT& context)
{
    const auto parameters = Input<STROVA_DEVICE_PARAMETERS>(context);
    context.Extension->Options = parameters.Options;
    InterlockedExchange(&context.Extension->RequestTimeout, static_cast<LONG>(parameters.RequestTimeout));
    EvaluateRemoteWakeup(context.Extension);
    return STATUS_SUCCESS;
}

// Copies interface and pipe descriptions into the fixed tables of the reply. The reply is zeroed
// first, so unused entries read as zero.
NTSTATUS GetConfigurationInfo(IOCTL_CONTEXT& context)
{
    DEVICE_EXTENSION* extension = context.Extension;
    STROVA_CONFIGURATION_INFO info;
    RtlZeroMemory(&info, sizeof(info));
    // The reply has room for as many entries as the tables hold, and never reports more.
    const ULONG interfaces =
        extension->NumberOfInterfaces < STROVA_MAX_INTERFACES ? extension->NumberOfInterfaces : STROVA_MAX_INTERFACES;
    const ULONG pipes = extension->NumberOfPipes < STROVA_MAX_PIPES ? extension->NumberOfPipes : STROVA_MAX_PIPES;
    info.NbOfInterfaces = interfaces;
    for (ULONG i = 0; i < interfaces; ++i) {
        const INTERFACE_CONTEXT& interface = extension->Interfaces[i];
        STROVA_INTERFACE_CONFIGURATION_INFO& entry = info.InterfaceInfo[i];
        entry.InterfaceNumber = interface.InterfaceNumber;
        entry.AlternateSetting = interface.AlternateSetting;
        entry.Class = interface.Class;
        entry.SubClass = interface.SubClass;
        entry.Protocol = interface.Protocol;
        entry.NumberOfPipes = interface.NumberOfPipes;
    }
    info.NbOfPipes = pipes;
    // Each pipe entry combines the pipe's Info with the number of the interface it belongs to.
    for (ULONG i = 0; i < pipes; ++i) {
        const PIPE_CONTEXT& pipe = *extension->Pipes[i];
        STROVA_PIPE_CONFIGURATION_INFO& entry = info.PipeInfo[i];
        entry.PipeType = pipe.Info.PipeType;
        entry.MaximumTransferSize = pipe.Info.MaximumTransferSize;
        entry.MaximumPacketSize = pipe.Info.MaximumPacketSize;
        entry.EndpointAddress = pipe.Info.EndpointAddress;
        entry.Interval = pipe.Info.Interval;
        entry.InterfaceNumber = pipe.InterfaceNumber;
    }
    return Output(context, info);
}

NTSTATUS ResetDeviceControl(IOCTL_CONTEXT& context)
{
    return ResetDevice(context.Extension);
}

// The frame number comes back inside the URB itself; there is no transfer buffer.
NTSTATUS GetCurrentFrameNumber(IOCTL_CONTEXT& context)
{
    URB urb;
    RtlZeroMemory(&urb, sizeof(URB_GET_CURRENT_FRAME_NUMBER));
    urb.UrbHeader.Length = sizeof(URB_GET_CURRENT_FRAME_NUMBER);
    urb.UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    if (!NT_SUCCESS(status))
        return status;
    return Output(context, urb.UrbGetCurrentFrameNumber.FrameNumber);
}

// The caller names the state as 0 to 3, which is added to PowerDeviceD0; for example, 2 becomes
// PowerDeviceD2. Any larger value is refused.
NTSTATUS SetDevicePowerStateControl(IOCTL_CONTEXT& context)
{
    const auto state = Input<ULONG>(context);
    if (state > 3)
        return Failure(STROVA_ERR_BAD_PARAMETER);
    return SetDevicePowerState(context.Extension, static_cast<DEVICE_POWER_STATE>(PowerDeviceD0 + state));
}

// Reverses that mapping. It fails if the stored state lies outside D0 to D3, for instance when it
// is PowerDeviceUnspecified.
NTSTATUS GetDevicePowerState(IOCTL_CONTEXT& context)
{
    const LONG state = ReadAcquire(&context.Extension->DevicePowerState);
    if (state < PowerDeviceD0 || state > PowerDeviceD3)
        return Failure(STROVA_ERR_INVALID_POWER_STATE);
    return Output(context, static_cast<ULONG>(state - PowerDeviceD0));
}

// Asks the bus interface for level-0 bus information when the device has one, and otherwise falls
// back to the internal get-bus-info request. Either way, only total and consumed bandwidth are
// reported.
NTSTATUS GetBandwidthInfo(IOCTL_CONTEXT& context)
{
    DEVICE_EXTENSION* extension = context.Extension;
    STROVA_BANDWIDTH_INFO info;
    RtlZeroMemory(&info, sizeof(info));
    if (extension->HasBusInterface) {
        USB_BUS_INFORMATION_LEVEL_0 level0{};
        ULONG length = sizeof(level0);
        ULONG actual = 0;
        const NTSTATUS status =
            extension->BusInterface.QueryBusInformation(extension->BusInterface.BusContext, 0, &level0, &length, &actual);
        if (!NT_SUCCESS(status))
            return status;
        info.TotalBandwidth = level0.TotalBandwidth;
        info.ConsumedBandwidth = level0.ConsumedBandwidth;
    } else {
        USB_BUS_NOTIFICATION notification{};
        const NTSTATUS status = SendInternalControl(extension, IOCTL_INTERNAL_USB_GET_BUS_INFO, &notification);
        if (!NT_SUCCESS(status))
            return status;
        info.TotalBandwidth = notification.TotalBandwidth;
        info.ConsumedBandwidth = notification.ConsumedBandwidth;
    }
    return Output(context, info);
}

// High speed is reported only when a bus interface exists to ask; otherwise the flag stays clear.
// OpenedCount is a snapshot of OpenCount.
NTSTATUS GetDeviceInfo(IOCTL_CONTEXT& context)
{
    DEVICE_EXTENSION* extension = context.Extension;
    STROVA_DEVICE_INFO info;
    RtlZeroMemory(&info, sizeof(info));
    if (extension->HasBusInterface && extension->BusInterface.IsDeviceHighSpeed(extension->BusInterface.BusContext))
        info.Flags |= STROVA_DEVICE_INFO_HIGH_SPEED;
    info.OpenedCount = static_cast<ULONG>(ReadAcquire(&extension->OpenCount));
    return Output(context, info);
}

NTSTATUS GetDriverInfo(IOCTL_CONTEXT& context)
{
    // Values built into the driver; the last field is zero.
    return Output(context, STROVA_DRIVER_INFO{STROVA_API_VERSION, STROVA_DRIVER_VERSION, STROVA_DRIVER_BUILD, 0});
}

// Checks the power state itself, because its table entry carries no TalksToDevice flag.
NTSTATUS CyclePort(IOCTL_CONTEXT& context)
{
    if (IsPoweredDown(context.Extension))
        return Failure(STROVA_ERR_INVALID_DEVICE_STATE);
    return SendInternalControl(context.Extension, IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
}

// Refuses if this handle already has a pipe, if no pipe has the given endpoint address, or if a
// different handle holds that pipe.
NTSTATUS BindPipeControl(IOCTL_CONTEXT& context)
{
    DEVICE_EXTENSION* extension = context.Extension;
    const auto endpointAddress = Input<UCHAR>(context);
    if (context.Handle->Pipe)
        return Failure(STROVA_ERR_ALREADY_BOUND);
    PIPE_CONTEXT* pipe = FindPipe(extension, endpointAddress);
    if (!pipe)
        return Failure(STROVA_ERR_PIPE_NOT_FOUND);
    if (pipe->BoundHandle && pipe->BoundHandle != context.Handle)
        return Failure(STROVA_ERR_ALREADY_BOUND);
    BindPipe(extension, context.Handle, pipe);
    return STATUS_SUCCESS;
}

// Always reports success and leaves the unbinding itself to UnbindHandle.
NTSTATUS UnbindPipeControl(IOCTL_CONTEXT& context)
{
    UnbindHandle(context.Extension, context.Handle);
    return STATUS_SUCCESS;
}

// Resets the pipe bound to this handle; the NeedsPipe flag guarantees that Handle->Pipe is set.
NTSTATUS ResetPipe(IOCTL_CONTEXT& context)
{
    URB urb;
    RtlZeroMemory(&urb, sizeof(URB_PIPE_REQUEST));
    urb.UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
    urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_RESET_PIPE;
    urb.UrbPipeRequest.PipeHandle = context.Handle->Pipe->Info.PipeHandle;
    return SendUrbSynchronously(context.Extension, &urb);
}

NTSTATUS AbortPipeControl(IOCTL_CONTEXT& context)
{
    return AbortPipe(context.Extension, context.Handle->Pipe);
}

// ShortTransferOk is kept as an atomic 0 or 1 and shown to callers as
// STROVA_PIPE_SHORT_TRANSFER_OK. Other flag bits read as zero on get.
NTSTATUS GetPipeParameters(IOCTL_CONTEXT& context)
{
    const ULONG flags = ReadAcquire(&context.Handle->Pipe->ShortTransferOk) ? STROVA_PIPE_SHORT_TRANSFER_OK : 0;
    return Output(context, STROVA_PIPE_PARAMETERS{flags});
}

NTSTATUS SetPipeParameters(IOCTL_CONTEXT& context)
{
    const auto parameters = Input<STROVA_PIPE_PARAMETERS>(context);
    // Only the short-transfer bit is looked at, and every other bit of the caller's flags is
    // ignored.
    InterlockedExchange(&context.Handle->Pipe->ShortTransferOk, (parameters.Flags & STROVA_PIPE_SHORT_TRANSFER_OK) ? 1 : 0);
    return STATUS_SUCCESS;
}

NTSTATUS SetupPipeStatisticsControl(IOCTL_CONTEXT& context)
{
    const auto setup = Input<STROVA_SETUP_PIPE_STATISTICS>(context);
    return SetupPipeStatistics(context.Extension, context.Handle->Pipe, setup.AveragingInterval);
}

// The query flags go straight to QueryPipeStatistics, which fills the record returned as the
// reply.
NTSTATUS QueryPipeStatisticsControl(IOCTL_CONTEXT& context)
{
    const auto query = Input<STROVA_QUERY_PIPE_STATISTICS>(context);
    STROVA_PIPE_STATISTICS statistics;
    QueryPipeStatistics(context.Extension, context.Handle->Pipe, query.Flags, &statistics);
    return Output(context, statistics);
}

// A raw control transfer on the bound pipe. The caller supplies the whole setup packet, and the
// data block is the IRP's MDL, absent when OutputLength is zero. Direction and short-transfer
// flags work as in ClassOrVendorRequest.
NTSTATUS PipeControlTransfer(IOCTL_CONTEXT& context, BOOLEAN in)
{
    const auto request = Input<STROVA_PIPE_CONTROL_TRANSFER>(context);
    URB urb;
    RtlZeroMemory(&urb, sizeof(URB_CONTROL_TRANSFER));
    urb.UrbHeader.Length = sizeof(URB_CONTROL_TRANSFER);
    urb.UrbHeader.Function = URB_FUNCTION_CONTROL_TRANSFER;
    URB_CONTROL_TRANSFER& transfer = urb.UrbControlTransfer;
    transfer.PipeHandle = context.Handle->Pipe->Info.PipeHandle;
    if (in) {
        transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
        if (request.Flags & STROVA_REQUEST_SHORT_TRANSFER_OK)
            transfer.TransferFlags |= USBD_SHORT_TRANSFER_OK;
    }
    transfer.TransferBufferLength = context.OutputLength;
    transfer.TransferBufferMDL = context.OutputLength ? context.Irp->MdlAddress : nullptr;
    RtlCopyMemory(transfer.SetupPacket, request.SetupPacket, sizeof(transfer.SetupPacket));
    const NTSTATUS status = SendUrbSynchronously(context.Extension, &urb);
    // The bytes actually transferred become the reply size.
    context.Information = transfer.TransferBufferLength;
    return status;
}

NTSTATUS PipeControlTransferIn(IOCTL_CONTEXT& context)
{
    return PipeControlTransfer(context, TRUE);
}

NTSTATUS PipeControlTransferOut(IOCTL_CONTEXT& context)
{
    return PipeControlTransfer(context, FALSE);
}

// Grants exclusive use. A repeat call by the holder succeeds, and a different holder blocks the
// request. It also fails while any open handle belongs to another process: with handles from the
// caller and one other process open, it returns STROVA_ERR_DEVICE_OPENED.
NTSTATUS AcquireDevice(IOCTL_CONTEXT& context)
{
    DEVICE_EXTENSION* extension = context.Extension;
    const HANDLE caller = PsGetCurrentProcessId();
    if (extension->AcquiringProcess == caller)
        return STATUS_SUCCESS;
    if (extension->AcquiringProcess)
        return Failure(STROVA_ERR_DEVICE_ACQUIRED);
    // This walk over the handle list runs under the device lock taken by the dispatcher.
    for (PLIST_ENTRY entry = extension->Handles.Flink; entry != &extension->Handles; entry = entry->Flink) {
        if (CONTAINING_RECORD(entry, HANDLE_CONTEXT, Link)->ProcessId != caller)
            return Failure(STROVA_ERR_DEVICE_OPENED);
    }
    extension->AcquiringProcess = caller;
    return STATUS_SUCCESS;
}

NTSTATUS ReleaseDevice(IOCTL_CONTEXT& context)
{
    // Only the holder lets go; another process cannot end someone else's exclusive use.
    if (context.Extension->AcquiringProcess == PsGetCurrentProcessId())
        context.Extension->AcquiringProcess = nullptr;
    return STATUS_SUCCESS;
}

// One row per control: its code, the minimum input and output sizes checked before the handler
// runs, its flags, and its handler.
struct IOCTL_ENTRY {
    ULONG Code;
    ULONG InputSize;  // the request record
    ULONG OutputSize; // the reply record (0 for data blocks and for controls without a reply)
    UCHAR Flags;
    IOCTL_HANDLER Handler;
};

// Searched linearly by code, so the first row with a matching code wins.
const IOCTL_ENTRY IoctlTable[] = {
    {IOCTL_STROVA_GET_DESCRIPTOR, sizeof(STROVA_DESCRIPTOR_REQUEST), 0, NonEmptyData | TalksToDevice, GetDescriptor},
    {IOCTL_STROVA_SET_DESCRIPTOR, sizeof(STROVA_DESCRIPTOR_REQUEST), 0, NonEmptyData | TalksToDevice, SetDescriptor},
    {IOCTL_STROVA_SET_FEATURE, sizeof(STROVA_FEATURE_REQUEST), 0, TalksToDevice, SetFeature},
    {IOCTL_STROVA_CLEAR_FEATURE, sizeof(STROVA_FEATURE_REQUEST), 0, TalksToDevice, ClearFeature},
    {IOCTL_STROVA_GET_STATUS, sizeof(STROVA_STATUS_REQUEST), sizeof(USHORT), TalksToDevice, GetStatus},
    {IOCTL_STROVA_GET_CONFIGURATION, 0, sizeof(UCHAR), TalksToDevice, GetConfiguration},
    {IOCTL_STROVA_GET_INTERFACE, sizeof(USHORT), sizeof(UCHAR), TalksToDevice, GetInterface},
    {IOCTL_STROVA_STORE_CONFIG_DESCRIPTOR, sizeof(USB_CONFIGURATION_DESCRIPTOR), 0, 0, StoreConfigDescriptorControl},
    {IOCTL_STROVA_SET_CONFIGURATION, sizeof(STROVA_SET_CONFIGURATION), 0, TalksToDevice, SetConfigurationControl},
    {IOCTL_STROVA_UNCONFIGURE_DEVICE, 0, 0, 0, UnconfigureDevice},
    {IOCTL_STROVA_SET_INTERFACE, sizeof(STROVA_SET_INTERFACE), 0, TalksToDevice, SetInterfaceControl},
    {IOCTL_STROVA_CLASS_OR_VENDOR_IN_REQUEST, sizeof(STROVA_CLASS_OR_VENDOR_REQUEST), 0, TalksToDevice, ClassOrVendorIn},
    {IOCTL_STROVA_CLASS_OR_VENDOR_OUT_REQUEST, sizeof(STROVA_CLASS_OR_VENDOR_REQUEST), 0, TalksToDevice,
     ClassOrVendorOut},
    {IOCTL_STROVA_GET_DEVICE_PARAMETERS, 0, sizeof(STROVA_DEVICE_PARAMETERS), 0, GetDeviceParameters},
    {IOCTL_STROVA_SET_DEVICE_PARAMETERS, sizeof(STROVA_DEVICE_PARAMETERS), 0, 0, SetDeviceParameters},
    {IOCTL_STROVA_GET_CONFIGURATION_INFO, 0, sizeof(STROVA_CONFIGURATION_INFO), 0, GetConfigurationInfo},
    {IOCTL_STROVA_RESET_DEVICE, 0, 0, 0, ResetDeviceControl},
    {IOCTL_STROVA_GET_CURRENT_FRAME_NUMBER, 0, sizeof(ULONG), TalksToDevice, GetCurrentFrameNumber},
    {IOCTL_STROVA_SET_DEVICE_POWER_STATE, sizeof(ULONG), 0, 0, SetDevicePowerStateControl},
    {IOCTL_STROVA_GET_DEVICE_POWER_STATE, 0, sizeof(ULONG), 0, GetDevicePowerState},
    {IOCTL_STROVA_GET_BANDWIDTH_INFO, 0, sizeof(STROVA_BANDWIDTH_INFO), 0, GetBandwidthInfo},
    {IOCTL_STROVA_GET_DEVICE_INFO, 0, sizeof(STROVA_DEVICE_INFO), 0, GetDeviceInfo},
    {IOCTL_STROVA_GET_DRIVER_INFO, 0, sizeof(STROVA_DRIVER_INFO), 0, GetDriverInfo},
    {IOCTL_STROVA_CYCLE_PORT, 0, 0, 0, CyclePort},
    {IOCTL_STROVA_BIND_PIPE, sizeof(UCHAR), 0, 0, BindPipeControl},
    {IOCTL_STROVA_UNBIND_PIPE, 0, 0, 0, UnbindPipeControl},
    {IOCTL_STROVA_RESET_PIPE, 0, 0, NeedsPipe | TalksToDevice, ResetPipe},
    {IOCTL_STROVA_ABORT_PIPE, 0, 0, NeedsPipe, AbortPipeControl},
    {IOCTL_STROVA_GET_PIPE_PARAMETERS, 0, sizeof(STROVA_PIPE_PARAMETERS), NeedsPipe, GetPipeParameters},
    {IOCTL_STROVA_SET_PIPE_PARAMETERS, sizeof(STROVA_PIPE_PARAMETERS), 0, NeedsPipe, SetPipeParameters},
    {IOCTL_STROVA_SETUP_PIPE_STATISTICS, sizeof(STROVA_SETUP_PIPE_STATISTICS), 0, NeedsPipe, SetupPipeStatisticsControl},
    {IOCTL_STROVA_QUERY_PIPE_STATISTICS, sizeof(STROVA_QUERY_PIPE_STATISTICS), sizeof(STROVA_PIPE_STATISTICS), NeedsPipe,
     QueryPipeStatisticsControl},
    {IOCTL_STROVA_PIPE_CONTROL_TRANSFER_IN, sizeof(STROVA_PIPE_CONTROL_TRANSFER), 0, NeedsPipe | TalksToDevice,
     PipeControlTransferIn},
    {IOCTL_STROVA_PIPE_CONTROL_TRANSFER_OUT, sizeof(STROVA_PIPE_CONTROL_TRANSFER), 0, NeedsPipe | TalksToDevice,
     PipeControlTransferOut},
    {IOCTL_STROVA_ACQUIRE_DEVICE, 0, 0, 0, AcquireDevice},
    {IOCTL_STROVA_RELEASE_DEVICE, 0, 0, 0, ReleaseDevice},
};

// Returns null for a code not in the table, which the dispatcher reports as an invalid control.
const IOCTL_ENTRY* FindControl(ULONG code)
{
    for (const IOCTL_ENTRY& entry : IoctlTable) {
        if (entry.Code == code)
            return &entry;
    }
    return nullptr;
}

} // namespace

// The I/O reference is taken before anything else touches the device and is released only after
// the IRP is completed. If it cannot be taken, the request fails at once as device gone.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    DEVICE_EXTENSION* extension = ExtensionOf(deviceObject);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (!AcquireIoReference(extension))
        return CompleteRequest(irp, Failure(STROVA_ERR_DEVICE_GONE), 0);

    IOCTL_CONTEXT context{};
    context.Extension = extension;
    context.Irp = irp;
    // Per-handle state, such as the bound pipe, is reached through the file object's FsContext.
    context.Handle = static_cast<HANDLE_CONTEXT*>(stack->FileObject->FsContext);
    context.SystemBuffer = irp->AssociatedIrp.SystemBuffer;
    context.InputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    context.OutputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;

    // Controls run one at a time per device.
    LockDevice(extension);
    // The checks run in a fixed order, so a request that fails several of them reports the first:
    // device gone, unknown code, short input, short output or empty data block, unbound pipe,
    // powered down. For example, an unknown code on a removed device reports device gone.
    const IOCTL_ENTRY* entry = FindControl(stack->Parameters.DeviceIoControl.IoControlCode);
    NTSTATUS status;
    if (!IsPresent(extension))
        status = Failure(STROVA_ERR_DEVICE_GONE);
    else if (!entry)
        status = Failure(STROVA_ERR_INVALID_IOCTL);
    else if (context.InputLength < entry->InputSize)
        status = Failure(STROVA_ERR_INBUF_TOO_SMALL);
    else if (context.OutputLength < entry->OutputSize || ((entry->Flags & NonEmptyData) && context.OutputLength == 0))
        status = Failure(STROVA_ERR_OUTBUF_TOO_SMALL);
    else if ((entry->Flags & NeedsPipe) && !context.Handle->Pipe)
        status = Failure(STROVA_ERR_NOT_BOUND);
    else if ((entry->Flags & TalksToDevice) && IsPoweredDown(extension))
        status = Failure(STROVA_ERR_INVALID_DEVICE_STATE);
    else
        status = entry->Handler(context);
    // The lock is released before the IRP is completed, so completion never runs while it is held.
    UnlockDevice(extension);

    // Information is reported only on success; failures complete with zero bytes.
    CompleteRequest(irp, status, NT_SUCCESS(status) ? context.Information : 0);
    ReleaseIoReference(extension);
    return status;
}

} // namespace driver
