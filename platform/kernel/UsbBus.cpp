/*
 * Simulates a USB hub bus driver: each plugged simulated device gets a port record and a physical
 * device object, and the function driver's URBs are turned into calls on the device. Bulk,
 * interrupt and control transfers go through per-endpoint queues. A transfer is tried at once when
 * nothing waits ahead of it; one the device naks stays queued until a kick makes the bus's single
 * service thread try it again. Configuration and interface selection parse the configuration
 * descriptor into pipe handles, which later URBs resolve back to endpoint addresses; isochronous
 * transfers are answered at once. Plugging, unplugging, port cycling, delayed reattachment and
 * remote wake-up run as tasks or timed tasks on that thread, and the destructor detaches every
 * port and waits for the removals before stopping it.
 */
#include "platform/kernel/UsbBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/kernel/IoInternal.h"
#include "platform/kernel/IoManager.h"
#include "platform/kernel/Po.h"
#include "platform/kernel/ThreadParker.h"

namespace kernel {

namespace {

// Bandwidth reported as the bus's total by QueryBusInformation and by the get-bus-info request,
// chosen by the device's IsHighSpeed answer; consumed bandwidth is always reported as 0.
constexpr ULONG FullSpeedBandwidth = 12000000;
constexpr ULONG HighSpeedBandwidth = 480000000;
// Plug scans port numbers 1 through this value and takes the first one Attach accepts.
constexpr ULONG MaximumPorts = 127;
// Keeps only the low 11 bits of wMaxPacketSize: 0x0840 becomes 0x0040 and 0x0200 stays 0x0200.
constexpr USHORT MaximumPacketSizeMask = 0x07FF;

std::atomic<ULONG_PTR> g_nextHandle{1};

ULONG_PTR NextHandle()
{
    // The counter is shifted left by 8, so handles are multiples of 256 starting at 256 (counter
    // 1, 2, 3 gives 256, 512, 768); none is 0, which the port uses to mean no configuration.
    return g_nextHandle.fetch_add(1) << 8;
}

} // namespace

// The transfers waiting on one endpoint, served in order.
struct UsbEndpointQueue {
    // The endpoint address as the device knows it, including the direction bit that
    // USB_ENDPOINT_DIRECTION_IN tests; 0 is the default control endpoint.
    UCHAR address = 0;
    std::mutex lock;
    // Front is the next transfer to try; each IRP here has CancelWaitingTransfer set as its cancel
    // routine and this queue stored in DriverContext[0].
    std::deque<PIRP> waiting;
    // Set when a bulk or interrupt transfer stalls; until a reset pipe, a select interface or a
    // port reset clears it, later bulk and interrupt transfers on the endpoint complete at once
    // with the halted status.
    bool halted = false;
};

// What a pipe handle handed out by FillInterface resolves to; FindPipe copies it out under the
// configuration lock.
struct UsbPipeRecord {
    UCHAR address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeBulk;
    UCHAR interfaceNumber = 0;
};

// One per attached device. The bus's port map holds it by shared pointer, the physical device
// object's extension and the bus interface's context hold raw pointers, and kicks and port links
// hold weak pointers.
struct UsbPort {
    UsbBus::Impl* bus = nullptr;
    ULONG number = 0;
    std::u16string instanceId;
    std::shared_ptr<ISimulatedUsbDevice> device;
    PDEVICE_OBJECT pdo = nullptr;
    // Cleared exactly once by Detach (exchange); after that every new transfer, reset or wait-wake
    // on the port fails as device gone.
    std::atomic<bool> connected{true};
    // Start of the port's millisecond clock, read for the current frame number and for an
    // isochronous transfer's start frame.
    std::chrono::steady_clock::time_point attachedAt;

    std::mutex configLock;
    ULONG_PTR configurationHandle = 0; // 0 while unconfigured
    // Kept so SelectInterface can look up other alternate settings of the selected configuration.
    std::vector<UCHAR> configuration;  // the selected configuration's descriptors
    // Keyed by the numeric value of the pipe handle; cleared on unconfigure, port reset and
    // removal, and partly replaced by SelectInterface.
    std::map<ULONG_PTR, UsbPipeRecord> pipes;

    std::mutex endpointsLock;
    // Queues are created on first use and kept for the port's life; unique_ptr keeps each queue at
    // a fixed address, so raw queue pointers held in IRPs and in callers stay valid while the map
    // grows.
    std::map<UCHAR, std::unique_ptr<UsbEndpointQueue>> endpoints;

    // The function driver's wait-wake request, held until the device signals remote wake-up.
    std::mutex wakeLock;
    PIRP waitWake = nullptr;

    // Test hook (UsbBus::HoldAbortedTransfers): while set, an abort leaves the endpoint's transfers waiting.
    std::mutex heldLock;
    bool holdAborts = false;
    std::set<UCHAR> heldEndpoints;

    // Whether an abort of the endpoint is to leave its transfers waiting; if so it is remembered.
    bool HoldAbort(UCHAR address)
    {
        // Both the flag read and the set insertion happen under heldLock, so
        // HoldAbortedTransfers(false) either sees the endpoint in the set or runs before the abort
        // checks the flag.
        std::scoped_lock lock(heldLock);
        if (holdAborts)
            heldEndpoints.insert(address);
        return holdAborts;
    }

    UsbEndpointQueue* Endpoint(UCHAR address)
    {
        std::scoped_lock lock(endpointsLock);
        // operator[] inserts an empty slot for a new address, which the next lines fill with a
        // queue.
        auto& queue = endpoints[address];
        if (!queue) {
            queue = std::make_unique<UsbEndpointQueue>();
            queue->address = address;
        }
        return queue.get();
    }

    // Returns a snapshot so callers can take each queue's own lock without holding endpointsLock.
    std::vector<UsbEndpointQueue*> AllEndpoints()
    {
        std::scoped_lock lock(endpointsLock);
        std::vector<UsbEndpointQueue*> all;
        for (auto& [address, queue] : endpoints)
            all.push_back(queue.get());
        return all;
    }
};

namespace {

// Stored in each physical device object's extension; it is how dispatch and cancel routines get
// from the device object back to its port.
struct PdoExtension {
    UsbPort* port;
};

UsbPort* PortOf(PDEVICE_OBJECT pdo)
{
    return static_cast<PdoExtension*>(pdo->DeviceExtension)->port;
}

} // namespace

// Shared state of one bus. `lock` guards the port map and the attaching set; `serviceLock` guards
// everything the service thread consumes (kicks, tasks, timed, busy, stop, serviceWaiting).
struct UsbBus::Impl {
    UsbBusOptions options;
    PDRIVER_OBJECT driver = nullptr;
    std::u16string driverName;

    mutable std::mutex lock;
    // A port stays here after Detach until its remove request arrives while disconnected, so a
    // number stays taken, and Attach refuses it, until that removal.
    std::map<ULONG, std::shared_ptr<UsbPort>> ports;
    // Reserves a number while Attach creates the device object outside the lock, so two attaches
    // racing for the same port cannot both succeed.
    std::set<ULONG> attaching; // ports whose device is being attached, not published yet

    std::mutex serviceLock;
    // The bus's thread sleeps here until a kick or a task comes.
    std::shared_ptr<ThreadParker> serviceParker = std::make_shared<ThreadParker>();
    bool serviceWaiting = false;                 // it sleeps (or is about to)
    std::condition_variable serviceIdle;         // waits for the bus's thread to run dry wait here
    // Endpoints to retry, each with a weak pointer to its port; a port destroyed before its turn
    // is skipped.
    std::deque<std::pair<std::weak_ptr<UsbPort>, UCHAR>> kicks;
    std::deque<std::function<void()>> tasks;
    // Ordered by due time; the service thread moves due entries to `tasks` and parks no later than
    // the earliest due time.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed; // tasks waiting for their time
    // True while the thread runs a kick or task with serviceLock released; the destructor waits
    // until it is false with both queues empty.
    bool busy = false;
    bool stop = false;
    std::atomic<bool> closing{false}; // the bus is going: devices coming back stay away
    std::thread serviceThread;

    // A kick of an endpoint that waits to be served already adds nothing: that service tries every
    // transfer the endpoint holds then.
    void Kick(const std::weak_ptr<UsbPort>& port, UCHAR address)
    {
        bool wake;
        {
            std::scoped_lock guard(serviceLock);
            const auto same = [&](const std::pair<std::weak_ptr<UsbPort>, UCHAR>& kick) {
                // Two weak pointers share an owner when neither is owner_before the other, which
                // holds even after the port has expired, so the match works without locking the
                // port.
                return kick.second == address && !kick.first.owner_before(port) && !port.owner_before(kick.first);
            };
            if (std::any_of(kicks.begin(), kicks.end(), same))
                return;
            kicks.emplace_back(port, address);
            // The service thread sets serviceWaiting under serviceLock before parking, so a
            // producer reading it under the same lock unparks only when the thread is asleep or
            // about to sleep.
            wake = serviceWaiting;
        }
        if (wake)
            serviceParker->Unpark();
    }

    // Tasks run one at a time in posting order on the service thread, after any kicks already
    // queued.
    void Post(std::function<void()> task)
    {
        bool wake;
        {
            std::scoped_lock guard(serviceLock);
            tasks.push_back(std::move(task));
            wake = serviceWaiting;
        }
        if (wake)
            serviceParker->Unpark();
    }

    // Runs the task on the bus's thread once the delay has passed, without holding the thread up meanwhile.
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> task)
    {
        bool wake;
        {
            std::scoped_lock guard(serviceLock);
            timed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
            wake = serviceWaiting;
        }
        if (wake)
            serviceParker->Unpark();
    }

    // Returns a port even after it was detached; callers check `connected` themselves where it
    // matters.
    std::shared_ptr<UsbPort> FindPort(ULONG number) const
    {
        std::scoped_lock guard(lock);
        auto found = ports.find(number);
        return found == ports.end() ? nullptr : found->second;
    }

    bool Attach(ULONG number, std::shared_ptr<ISimulatedUsbDevice> device);
    void Detach(ULONG number);
    void SignalRemoteWakeup(UsbPort& port);
    void ServiceEndpoint(const std::shared_ptr<UsbPort>& port, UCHAR address);
    void ServiceThreadMain();
};

// ---------------------------------------------------------------------------------------------------------
// The port link

UsbPortLink::UsbPortLink(std::weak_ptr<UsbPort> port) : m_port(std::move(port)), m_portNumber(0)
{
    // The number is cached now, so PortNumber still answers after the port is gone.
    if (auto locked = m_port.lock())
        m_portNumber = locked->number;
}

void UsbPortLink::Kick(UCHAR endpointAddress)
{
    // Passes the link's own weak pointer so the kick compares equal to other kicks of the same
    // port.
    if (auto port = m_port.lock())
        port->bus->Kick(m_port, endpointAddress);
}

void UsbPortLink::Detach()
{
    if (auto port = m_port.lock()) {
        UsbBus::Impl* bus = port->bus;
        const ULONG number = port->number;
        // Only the number is captured; the detach runs on the service thread after earlier tasks,
        // and Detach itself ignores a port that is already disconnected or gone.
        bus->Post([bus, number] { bus->Detach(number); });
    }
}

ULONG UsbPortLink::PortNumber() const
{
    return m_portNumber;
}

void UsbPortLink::SignalRemoteWakeup()
{
    // The bus ignores the signal when the port is no longer connected.
    if (auto port = m_port.lock())
        port->bus->SignalRemoteWakeup(*port);
}

// ---------------------------------------------------------------------------------------------------------
// Transfers

namespace {

NTSTATUS FinishUrb(PIRP irp, PURB urb, USBD_STATUS usbdStatus, NTSTATUS status)
{
    // A null URB (requests that are not URBs, or a URB too short to trust) gets only the IRP
    // status set.
    if (urb)
        urb->UrbHeader.Status = usbdStatus;
    irp->IoStatus.Status = status;
    // A host controller finishes its transfers in its DPC: the completion routines of the drivers above run
    // at DISPATCH_LEVEL, whichever thread the request ends on here.
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(irql);
    // Returning the status lets dispatch routines pass it straight back as their own result.
    return status;
}

NTSTATUS StatusForUsbd(USBD_STATUS usbdStatus)
{
    // Every successful USBD status maps to success; failures not listed below become
    // STATUS_UNSUCCESSFUL, so a stall gives STATUS_UNSUCCESSFUL.
    if (USBD_SUCCESS(usbdStatus))
        return STATUS_SUCCESS;
    switch (usbdStatus) {
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION:
        return STATUS_INVALID_PARAMETER;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

PURB UrbOf(PIRP irp)
{
    // The URB pointer travels in Argument1 of the current stack location for
    // IOCTL_INTERNAL_USB_SUBMIT_URB.
    return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}

// The data of a control-type or bulk URB: every such block begins with the same fields as a control
// transfer, so they are read through that view.
bool TransferData(PURB urb, UCHAR*& buffer, ULONG& length)
{
    URB_CONTROL_TRANSFER& common = urb->UrbControlTransfer;
    length = common.TransferBufferLength;
    buffer = nullptr;
    // An MDL takes precedence over TransferBuffer when both are set.
    if (common.TransferBufferMDL) {
        // An MDL shorter than the asked length is refused: a 512-byte MDL with
        // TransferBufferLength 1024 returns false.
        if (MmGetMdlByteCount(common.TransferBufferMDL) < length)
            return false;
        buffer = static_cast<UCHAR*>(detail::MapMdlForController(common.TransferBufferMDL));
    } else {
        buffer = static_cast<UCHAR*>(common.TransferBuffer);
    }
    // A zero-length transfer needs no buffer; any nonzero length without a buffer returns false.
    return length == 0 || buffer != nullptr;
}

// Covers the URB functions that become a request on a control endpoint; SubmitUrb sends anything
// else not handled earlier back as an invalid URB function.
bool IsControlFunction(USHORT function)
{
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER:
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER:
    case URB_FUNCTION_GET_CONFIGURATION:
    case URB_FUNCTION_GET_INTERFACE:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_CONTROL_TRANSFER:
        return true;
    default:
        return false;
    }
}

// The setup packet a control-type URB stands for. `shortOk` tells whether fewer bytes than asked are fine.
UsbSetupPacket SetupFor(PURB urb, ULONG length, bool& shortOk)
{
    UsbSetupPacket setup;
    // Standard descriptor, feature, status, configuration and interface requests always accept a
    // short answer; only raw control transfers and class or vendor requests take it from their
    // transfer flags.
    shortOk = true;
    const USHORT function = urb->UrbHeader.Function;
    // Maps a function code to the recipient field by comparing it with that family's device,
    // interface and endpoint codes; anything else, such as the *_TO_OTHER codes, is sent to the
    // other recipient.
    auto recipientOf = [](USHORT f, USHORT device, USHORT interface, USHORT endpoint) -> UCHAR {
        if (f == device)
            return BMREQUEST_TO_DEVICE;
        if (f == interface)
            return BMREQUEST_TO_INTERFACE;
        if (f == endpoint)
            return BMREQUEST_TO_ENDPOINT;
        return BMREQUEST_TO_OTHER;
    };
    // Truncates to 16 bits; SubmitUrb refuses buffer lengths above 0xFFFF before a control
    // transfer gets here.
    setup.wLength = static_cast<USHORT>(length);
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT: {
        const bool get = function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
                         function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ||
                         function == URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT;
        const URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
        const UCHAR recipient = get ? recipientOf(function, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                                  URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE,
                                                  URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT)
                                    : recipientOf(function, URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE,
                                                  URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE,
                                                  URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT);
        setup.bmRequestType = static_cast<UCHAR>((get ? BMREQUEST_DEVICE_TO_HOST : 0) | recipient);
        setup.bRequest = get ? USB_REQUEST_GET_DESCRIPTOR : USB_REQUEST_SET_DESCRIPTOR;
        // Descriptor type goes in the high byte and the index in the low one: type 1, index 0
        // gives 0x0100.
        setup.wValue = static_cast<USHORT>(request.DescriptorType << 8 | request.Index);
        setup.wIndex = request.LanguageId;
        break;
    }
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER: {
        const bool set = function == URB_FUNCTION_SET_FEATURE_TO_DEVICE ||
                         function == URB_FUNCTION_SET_FEATURE_TO_INTERFACE ||
                         function == URB_FUNCTION_SET_FEATURE_TO_ENDPOINT || function == URB_FUNCTION_SET_FEATURE_TO_OTHER;
        // Only the recipient is set: direction host-to-device and type standard are both zero
        // bits.
        setup.bmRequestType = set ? recipientOf(function, URB_FUNCTION_SET_FEATURE_TO_DEVICE,
                                                URB_FUNCTION_SET_FEATURE_TO_INTERFACE, URB_FUNCTION_SET_FEATURE_TO_ENDPOINT)
                                  : recipientOf(function, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE,
                                                URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE,
                                                URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT);
        setup.bRequest = set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE;
        setup.wValue = urb->UrbControlFeatureRequest.FeatureSelector;
        setup.wIndex = urb->UrbControlFeatureRequest.Index;
        // Feature requests carry no data stage, so wLength is forced to 0 whatever buffer length
        // the URB names.
        setup.wLength = 0;
        break;
    }
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER:
        setup.bmRequestType = static_cast<UCHAR>(
            BMREQUEST_DEVICE_TO_HOST | recipientOf(function, URB_FUNCTION_GET_STATUS_FROM_DEVICE,
                                                   URB_FUNCTION_GET_STATUS_FROM_INTERFACE,
                                                   URB_FUNCTION_GET_STATUS_FROM_ENDPOINT));
        setup.bRequest = USB_REQUEST_GET_STATUS;
        setup.wIndex = urb->UrbControlGetStatusRequest.Index;
        break;
    case URB_FUNCTION_GET_CONFIGURATION:
        setup.bmRequestType = BMREQUEST_DEVICE_TO_HOST;
        setup.bRequest = USB_REQUEST_GET_CONFIGURATION;
        break;
    case URB_FUNCTION_GET_INTERFACE:
        setup.bmRequestType = BMREQUEST_DEVICE_TO_HOST | BMREQUEST_TO_INTERFACE;
        setup.bRequest = USB_REQUEST_GET_INTERFACE;
        setup.wIndex = urb->UrbControlGetInterfaceRequest.Interface;
        break;
    case URB_FUNCTION_CONTROL_TRANSFER: {
        const UCHAR* packet = urb->UrbControlTransfer.SetupPacket;
        setup.bmRequestType = packet[0];
        setup.bRequest = packet[1];
        // Setup packet fields are little-endian: bytes 0x00 and 0x01 at positions 2 and 3 give
        // wValue 0x0100.
        setup.wValue = static_cast<USHORT>(packet[2] | packet[3] << 8);
        setup.wIndex = static_cast<USHORT>(packet[4] | packet[5] << 8);
        // The data stage is the smaller of the buffer and the packet's own wLength: a 255-byte
        // buffer with a packet asking 18 gives 18, an 8-byte buffer with the same packet gives 8.
        setup.wLength = static_cast<USHORT>(std::min<ULONG>(length, static_cast<ULONG>(packet[6] | packet[7] << 8)));
        shortOk = (urb->UrbControlTransfer.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
        break;
    }
    default: { // class and vendor requests
        const URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb->UrbControlVendorClassRequest;
        const bool vendor = function == URB_FUNCTION_VENDOR_DEVICE || function == URB_FUNCTION_VENDOR_INTERFACE ||
                            function == URB_FUNCTION_VENDOR_ENDPOINT || function == URB_FUNCTION_VENDOR_OTHER;
        const UCHAR recipient = vendor ? recipientOf(function, URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE,
                                                     URB_FUNCTION_VENDOR_ENDPOINT)
                                       : recipientOf(function, URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE,
                                                     URB_FUNCTION_CLASS_ENDPOINT);
        const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        setup.bmRequestType = static_cast<UCHAR>((in ? BMREQUEST_DEVICE_TO_HOST : 0) |
                                                 (vendor ? BMREQUEST_VENDOR : BMREQUEST_CLASS) | recipient |
                                                 request.RequestTypeReservedBits);
        setup.bRequest = request.Request;
        setup.wValue = request.Value;
        setup.wIndex = request.Index;
        shortOk = (request.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
        break;
    }
    }
    return setup;
}

// Tries one transfer with the device; the caller holds the endpoint's lock. Nak leaves it to wait.
UsbResponse Attempt(UsbPort& port, UsbEndpointQueue& queue, PIRP irp, USBD_STATUS& usbdStatus)
{
    PURB urb = UrbOf(irp);
    // Ack is returned with failing statuses too (device gone, bad buffer, halted, stall, short
    // transfer): anything but Nak means the transfer is finished and must be completed, never
    // re-queued.
    usbdStatus = USBD_STATUS_SUCCESS;
    if (!port.connected) {
        usbdStatus = USBD_STATUS_DEVICE_GONE;
        return UsbResponse::Ack;
    }
    UCHAR* buffer;
    ULONG length;
    if (!TransferData(urb, buffer, length)) {
        usbdStatus = USBD_STATUS_INVALID_PARAMETER;
        return UsbResponse::Ack;
    }
    // Reached only with `connected` true; once Detach clears the flag the check above ends every
    // transfer before the device is called.
    ISimulatedUsbDevice& device = *port.device;
    ULONG moved = 0;
    UsbResponse response;
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        // Only bulk and interrupt transfers honour the halt; control transfers on the same
        // endpoint still reach the device.
        if (queue.halted) {
            usbdStatus = USBD_STATUS_ENDPOINT_HALTED;
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
            return UsbResponse::Ack;
        }
        const bool in = USB_ENDPOINT_DIRECTION_IN(queue.address);
        if (in) {
            response = device.BulkIn(queue.address, std::span<UCHAR>(buffer, length), moved);
        } else {
            response = device.BulkOut(queue.address, std::span<const UCHAR>(buffer, length));
            // An OUT the device acks counts as fully written; the device reports no count for it.
            moved = length;
        }
        // Nak leaves the URB untouched so the same IRP can be tried again on the next kick.
        if (response == UsbResponse::Nak)
            return response;
        if (response == UsbResponse::Stall) {
            // The stall sticks to the queue, so transfers behind this one fail as halted without
            // reaching the device.
            queue.halted = true;
            usbdStatus = USBD_STATUS_STALL_PID;
            moved = 0;
        } else if (in && moved < length && !(urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_SHORT_TRANSFER_OK)) {
            usbdStatus = USBD_STATUS_ERROR_SHORT_TRANSFER;
        }
        // Clamped so a device reporting more than the buffer holds cannot make the length exceed
        // it.
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = std::min(moved, length);
        return UsbResponse::Ack;
    }

    bool shortOk;
    const UsbSetupPacket setup = SetupFor(urb, length, shortOk);
    // The device sees only the data-stage part of the buffer; for feature requests wLength is 0,
    // so the span is empty.
    std::span<UCHAR> data(buffer, setup.wLength);
    response = device.Control(setup, data, moved);
    if (response == UsbResponse::Nak)
        return response;
    if (response == UsbResponse::Stall) {
        usbdStatus = USBD_STATUS_STALL_PID;
        moved = 0;
    } else if (!setup.IsDeviceToHost()) {
        // A host-to-device control transfer the device acks counts its whole data stage as sent.
        moved = setup.wLength;
    } else if (moved < setup.wLength && !shortOk) {
        usbdStatus = USBD_STATUS_ERROR_SHORT_TRANSFER;
    }
    // Written through the control-transfer view, whose length field sits at the same place in
    // every control-type URB.
    urb->UrbControlTransfer.TransferBufferLength = std::min<ULONG>(moved, setup.wLength);
    return UsbResponse::Ack;
}

// A standard request the bus itself sends (set configuration, set interface, clear halt), answered at once.
USBD_STATUS SendStandardRequest(UsbPort& port, UCHAR bmRequestType, UCHAR request, USHORT value, USHORT index)
{
    if (!port.connected)
        return USBD_STATUS_DEVICE_GONE;
    UsbEndpointQueue* control = port.Endpoint(0);
    // Holding endpoint 0's queue lock keeps this request from running on the device at the same
    // time as a control transfer being attempted on that endpoint.
    std::scoped_lock lock(control->lock);
    UsbSetupPacket setup;
    setup.bmRequestType = bmRequestType;
    setup.bRequest = request;
    setup.wValue = value;
    setup.wIndex = index;
    ULONG moved = 0;
    // No data stage, and a nak is not retried: it becomes DEV_NOT_RESPONDING at once, and any
    // other answer counts as a stall.
    switch (port.device->Control(setup, {}, moved)) {
    case UsbResponse::Ack:
        return USBD_STATUS_SUCCESS;
    case UsbResponse::Nak:
        return USBD_STATUS_DEV_NOT_RESPONDING;
    default:
        return USBD_STATUS_STALL_PID;
    }
}

void CancelWaitingTransfer(PDEVICE_OBJECT pdo, PIRP irp);
void AttachWhenFree(UsbBus::Impl* impl, ULONG port, std::shared_ptr<ISimulatedUsbDevice> device);

// Takes every waiting transfer of the queue that is not being cancelled already.
std::vector<PIRP> TakeWaiting(UsbEndpointQueue& queue)
{
    std::vector<PIRP> taken;
    std::scoped_lock lock(queue.lock);
    for (auto it = queue.waiting.begin(); it != queue.waiting.end();) {
        // IoSetCancelRoutine returns the previous routine; a null result means the cancel routine
        // has already claimed this IRP, so it is left for that routine to remove and complete.
        if (IoSetCancelRoutine(*it, nullptr)) {
            taken.push_back(*it);
            it = queue.waiting.erase(it);
        } else {
            ++it; // its cancel routine runs and takes it off
        }
    }
    return taken;
}

void FailAll(const std::vector<PIRP>& irps, USBD_STATUS usbdStatus)
{
    // The IRPs are already off their queue and no longer cancelable, so they are completed here
    // without the queue lock.
    for (PIRP irp : irps) {
        PURB urb = UrbOf(irp);
        // Zeroing through the control-transfer view works for bulk URBs as well, since the length
        // field shares its place.
        urb->UrbControlTransfer.TransferBufferLength = 0;
        irp->IoStatus.Information = 0;
        FinishUrb(irp, urb, usbdStatus, StatusForUsbd(usbdStatus));
    }
}

void FailEndpoints(UsbPort& port, USBD_STATUS usbdStatus, bool includeControl)
{
    for (UsbEndpointQueue* queue : port.AllEndpoints()) {
        // Address 0 is the default control endpoint; callers that keep the device configured skip
        // it.
        if (queue->address == 0 && !includeControl)
            continue;
        FailAll(TakeWaiting(*queue), usbdStatus);
    }
}

NTSTATUS QueueTransfer(UsbPort& port, UCHAR address, PIRP irp)
{
    UsbEndpointQueue* queue = port.Endpoint(address);
    PURB urb = UrbOf(irp);
    USBD_STATUS usbdStatus = USBD_STATUS_SUCCESS;
    {
        std::unique_lock lock(queue->lock);
        // A transfer is tried at once only when nothing waits ahead of it, so transfers on one
        // endpoint finish in submission order.
        if (queue->waiting.empty() && Attempt(port, *queue, irp, usbdStatus) != UsbResponse::Nak) {
            // Completion happens after the queue lock is released, since completion routines above
            // may submit again to this endpoint.
            lock.unlock();
            return FinishUrb(irp, urb, usbdStatus, StatusForUsbd(usbdStatus));
        }
        IoMarkIrpPending(irp);
        // Lets CancelWaitingTransfer find the queue; the pointer stays valid because queues live
        // as long as their port.
        irp->Tail.Overlay.DriverContext[0] = queue;
        IoSetCancelRoutine(irp, CancelWaitingTransfer);
        // Closes the race with a cancel issued before the routine was set: if the IRP is already
        // cancelled and this code reclaims the routine, it completes as cancelled; STATUS_PENDING
        // is still returned because the IRP was marked pending.
        if (IoIsIrpCancelled(irp) && IoSetCancelRoutine(irp, nullptr)) {
            lock.unlock();
            FinishUrb(irp, urb, USBD_STATUS_CANCELED, STATUS_CANCELLED);
            return STATUS_PENDING;
        }
        // If the cancel routine won the race above, it waits on this queue lock, so it finds the
        // IRP here and erases it after the push.
        queue->waiting.push_back(irp);
    }
    return STATUS_PENDING;
}

void CancelWaitingTransfer(PDEVICE_OBJECT pdo, PIRP irp)
{
    // The cancel spin lock is dropped first, so the mutexes below are never taken while it is
    // held.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* queue = static_cast<UsbEndpointQueue*>(irp->Tail.Overlay.DriverContext[0]);
    UsbPort* port = PortOf(pdo);
    {
        std::scoped_lock lock(queue->lock);
        // The IRP may already be gone from the queue; erasing a missing element does nothing.
        std::erase(queue->waiting, irp);
    }
    PURB urb = UrbOf(irp);
    urb->UrbControlTransfer.TransferBufferLength = 0;
    irp->IoStatus.Information = 0;
    FinishUrb(irp, urb, USBD_STATUS_CANCELED, STATUS_CANCELLED);
    // The transfer behind it may go now.
    std::shared_ptr<UsbPort> self = port->bus->FindPort(port->number);
    if (self && self.get() == port)
        port->bus->Kick(self, queue->address);
}

// ---------------------------------------------------------------------------------------------------------
// Configuration

// The endpoint descriptors that follow an interface descriptor, up to the next interface.
std::vector<USB_ENDPOINT_DESCRIPTOR> EndpointsOf(const std::vector<UCHAR>& configuration, const UCHAR* interface)
{
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
    const UCHAR* end = configuration.data() + configuration.size();
    // Scanning starts after the interface descriptor itself, skipped by its bLength.
    const UCHAR* position = interface + UsbReadDescriptor<USB_COMMON_DESCRIPTOR>(interface).bLength;
    while (end - position >= static_cast<ptrdiff_t>(sizeof(USB_COMMON_DESCRIPTOR))) {
        const auto common = UsbReadDescriptor<USB_COMMON_DESCRIPTOR>(position);
        // The next interface descriptor, including another alternate setting of the same
        // interface, ends the list; class-specific descriptors in between are skipped.
        if (common.bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (common.bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE)
            endpoints.push_back(UsbReadDescriptor<USB_ENDPOINT_DESCRIPTOR>(position));
        position += common.bLength;
    }
    return endpoints;
}

// Fills one interface entry from the port's configuration and records its pipes; the caller holds the
// configuration lock.
USBD_STATUS FillInterface(UsbPort& port, USBD_INTERFACE_INFORMATION& info)
{
    std::vector<UCHAR>& configuration = port.configuration;
    auto* header = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    // Finds the interface by number and alternate setting within the stored configuration; the -1
    // arguments leave class, subclass and protocol unmatched.
    PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(header, header, info.InterfaceNumber,
                                                                          info.AlternateSetting, -1, -1, -1);
    if (!found)
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    const auto interface = UsbReadDescriptor<USB_INTERFACE_DESCRIPTOR>(found);
    const std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints = EndpointsOf(configuration, reinterpret_cast<UCHAR*>(found));
    // The caller's entry must have room for every endpoint's pipe information; an entry sized for
    // two pipes fails for an interface with three endpoints.
    if (info.Length < GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(endpoints.size())))
        return USBD_STATUS_INVALID_PARAMETER;
    info.Class = interface.bInterfaceClass;
    info.SubClass = interface.bInterfaceSubClass;
    info.Protocol = interface.bInterfaceProtocol;
    // Every fill hands out fresh handles, so handles from an earlier selection no longer resolve.
    info.InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(NextHandle());
    info.NumberOfPipes = static_cast<ULONG>(endpoints.size());
    for (size_t i = 0; i < endpoints.size(); ++i) {
        USBD_PIPE_INFORMATION& pipe = info.Pipes[i];
        pipe.EndpointAddress = endpoints[i].bEndpointAddress;
        pipe.MaximumPacketSize = static_cast<USHORT>(endpoints[i].wMaxPacketSize & MaximumPacketSizeMask);
        pipe.Interval = endpoints[i].bInterval;
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoints[i].bmAttributes & USB_ENDPOINT_TYPE_MASK);
        const ULONG_PTR handle = NextHandle();
        pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(handle);
        // The maximum transfer size asked for is kept but not enforced: the program writes larger transfers.
        port.pipes[handle] = UsbPipeRecord{pipe.EndpointAddress, pipe.PipeType, info.InterfaceNumber};
    }
    return USBD_STATUS_SUCCESS;
}

NTSTATUS SelectConfiguration(UsbPort& port, PIRP irp, PURB urb)
{
    URB_SELECT_CONFIGURATION& select = urb->UrbSelectConfiguration;
    // Too short to hold even the descriptor pointer: fails without touching the URB's status.
    if (select.Hdr.Length < offsetof(URB_SELECT_CONFIGURATION, Interface))
        return FinishUrb(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
    // Transfers waiting on data endpoints are cancelled before the configuration changes; the
    // control endpoint keeps its queue.
    FailEndpoints(port, USBD_STATUS_CANCELED, false);
    // A null descriptor unconfigures the device: SET_CONFIGURATION 0 is sent and the port's state
    // is cleared even when the device refuses it.
    if (!select.ConfigurationDescriptor) {
        const USBD_STATUS status =
            SendStandardRequest(port, BMREQUEST_HOST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION, 0, 0);
        std::scoped_lock lock(port.configLock);
        port.configurationHandle = 0;
        port.configuration.clear();
        port.pipes.clear();
        return FinishUrb(irp, urb, status, StatusForUsbd(status));
    }
    const auto header = UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(select.ConfigurationDescriptor);
    // The descriptor is checked against its own wTotalLength before any of it is copied or parsed.
    if (!UsbValidateConfigurationDescriptor(select.ConfigurationDescriptor, header.wTotalLength))
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    USBD_STATUS status = SendStandardRequest(port, BMREQUEST_HOST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION,
                                             header.bConfigurationValue, 0);
    if (!USBD_SUCCESS(status))
        return FinishUrb(irp, urb, status, StatusForUsbd(status));
    std::scoped_lock lock(port.configLock);
    const auto* bytes = reinterpret_cast<const UCHAR*>(select.ConfigurationDescriptor);
    // The bus keeps its own copy, so later SelectInterface calls do not depend on the caller's
    // buffer.
    port.configuration.assign(bytes, bytes + header.wTotalLength);
    port.pipes.clear();
    // Zero until every interface entry is filled, so a selection that fails partway leaves the
    // port unconfigured for SelectInterface.
    port.configurationHandle = 0;
    auto* position = reinterpret_cast<UCHAR*>(&select.Interface);
    auto* end = reinterpret_cast<UCHAR*>(urb) + select.Hdr.Length;
    // Walks the variable-length interface entries that follow the URB header, each advanced by its
    // own Length, until fewer bytes than an entry's fixed part remain.
    while (end - position >= static_cast<ptrdiff_t>(offsetof(USBD_INTERFACE_INFORMATION, Pipes))) {
        auto& info = *reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(position);
        // An entry shorter than its fixed part or running past the URB's end stops the whole
        // selection.
        if (info.Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) || info.Length > end - position)
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        // Alternate setting 0 is assumed to be active after SET_CONFIGURATION, so only other
        // settings are sent to the device.
        if (info.AlternateSetting != 0) {
            status = SendStandardRequest(port, BMREQUEST_HOST_TO_DEVICE | BMREQUEST_TO_INTERFACE,
                                         USB_REQUEST_SET_INTERFACE, info.AlternateSetting, info.InterfaceNumber);
            if (!USBD_SUCCESS(status))
                return FinishUrb(irp, urb, status, StatusForUsbd(status));
        }
        status = FillInterface(port, info);
        if (!USBD_SUCCESS(status))
            return FinishUrb(irp, urb, status, StatusForUsbd(status));
        position += info.Length;
    }
    port.configurationHandle = NextHandle();
    select.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(port.configurationHandle);
    return FinishUrb(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

NTSTATUS SelectInterface(UsbPort& port, PIRP irp, PURB urb)
{
    URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
    // The URB must hold at least one entry's fixed part, and that entry must fit in what follows
    // the header.
    if (select.Hdr.Length < offsetof(URB_SELECT_INTERFACE, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
        select.Interface.Length > select.Hdr.Length - offsetof(URB_SELECT_INTERFACE, Interface))
        return FinishUrb(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
    std::vector<UCHAR> oldEndpoints;
    {
        std::scoped_lock lock(port.configLock);
        // The handle must match the current configuration; an unconfigured port (handle 0) refuses
        // every select interface.
        if (!port.configurationHandle ||
            reinterpret_cast<ULONG_PTR>(select.ConfigurationHandle) != port.configurationHandle)
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        auto* header = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(port.configuration.data());
        if (!USBD_ParseConfigurationDescriptorEx(header, header, select.Interface.InterfaceNumber,
                                                 select.Interface.AlternateSetting, -1, -1, -1))
            return FinishUrb(irp, urb, USBD_STATUS_INTERFACE_NOT_FOUND, STATUS_UNSUCCESSFUL);
        // Remembers the endpoints of the interface's current setting so their waiting transfers
        // can be cancelled and their halts cleared.
        for (const auto& [handle, pipe] : port.pipes) {
            if (pipe.interfaceNumber == select.Interface.InterfaceNumber)
                oldEndpoints.push_back(pipe.address);
        }
    }
    // Cancelled without the configuration lock held, since completion may reach drivers that
    // submit again.
    for (UCHAR address : oldEndpoints)
        FailAll(TakeWaiting(*port.Endpoint(address)), USBD_STATUS_CANCELED);
    const USBD_STATUS status =
        SendStandardRequest(port, BMREQUEST_HOST_TO_DEVICE | BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE,
                            select.Interface.AlternateSetting, select.Interface.InterfaceNumber);
    if (!USBD_SUCCESS(status))
        return FinishUrb(irp, urb, status, StatusForUsbd(status));
    // The old pipes are dropped only after the device accepts SET_INTERFACE; on refusal the
    // earlier handles stay valid.
    std::scoped_lock lock(port.configLock);
    std::erase_if(port.pipes, [&](const auto& entry) {
        return entry.second.interfaceNumber == select.Interface.InterfaceNumber;
    });
    for (UCHAR address : oldEndpoints)
        port.Endpoint(address)->halted = false;
    // FillInterface writes the new pipes into the caller's entry and records them in the port's
    // pipe map.
    const USBD_STATUS fill = FillInterface(port, select.Interface);
    return FinishUrb(irp, urb, fill, StatusForUsbd(fill));
}

bool FindPipe(UsbPort& port, USBD_PIPE_HANDLE handle, UsbPipeRecord& record)
{
    std::scoped_lock lock(port.configLock);
    auto found = port.pipes.find(reinterpret_cast<ULONG_PTR>(handle));
    if (found == port.pipes.end())
        return false;
    // Copies the record so the caller can use it after the configuration lock is released.
    record = found->second;
    return true;
}

NTSTATUS Isochronous(UsbPort& port, PIRP irp, PURB urb, const UsbPipeRecord& pipe)
{
    URB_ISOCH_TRANSFER& transfer = urb->UrbIsochronousTransfer;
    // Only isochronous pipes are accepted, and the URB must be big enough for every packet
    // descriptor it claims.
    if (pipe.type != UsbdPipeTypeIsochronous || transfer.NumberOfPackets == 0 ||
        transfer.Hdr.Length < GET_ISO_URB_SIZE(transfer.NumberOfPackets))
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    UCHAR* buffer;
    ULONG length;
    if (!TransferData(urb, buffer, length))
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    USBD_ISO_PACKET_DESCRIPTOR* packets = transfer.IsoPacket;
    for (ULONG i = 0; i < transfer.NumberOfPackets; ++i) {
        // Every packet must lie inside the buffer; the sum is done in 64 bits so offset plus
        // length cannot wrap: offset 0xFFFFFF00 plus length 0x200 is above any 32-bit length.
        if (static_cast<ULONGLONG>(packets[i].Offset) + packets[i].Length > length)
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    UsbEndpointQueue* queue = port.Endpoint(pipe.address);
    ULONG errors = 0;
    {
        // Packets are exchanged at once under the endpoint's lock; isochronous transfers never
        // wait in the queue.
        std::scoped_lock lock(queue->lock);
        const bool in = USB_ENDPOINT_DIRECTION_IN(pipe.address);
        for (ULONG i = 0; i < transfer.NumberOfPackets; ++i) {
            std::span<UCHAR> slice(buffer + packets[i].Offset, packets[i].Length);
            ULONG moved = 0;
            const UsbResponse response = in ? port.device->IsochronousIn(pipe.address, slice, moved)
                                            : port.device->IsochronousOut(pipe.address, slice);
            if (response == UsbResponse::Ack) {
                packets[i].Status = USBD_STATUS_SUCCESS;
                // An IN packet's length becomes what the device returned, capped at its slot; an
                // OUT packet keeps its length.
                packets[i].Length = in ? std::min(moved, packets[i].Length) : packets[i].Length;
            } else {
                // A nak means the packet was not transferred; IN packets that fail carry no data.
                packets[i].Status = response == UsbResponse::Nak ? USBD_STATUS_ISO_NOT_ACCESSED_BY_HW : USBD_STATUS_STALL_PID;
                if (in)
                    packets[i].Length = 0;
                ++errors;
            }
        }
    }
    transfer.ErrorCount = errors;
    // The start frame is the port's millisecond clock, the same clock that answers the
    // current-frame-number request.
    transfer.StartFrame =
        static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - port.attachedAt)
                               .count());
    // The URB fails only when every packet failed: 8 packets with 8 errors fails, 8 with 7
    // succeeds with ErrorCount 7.
    const USBD_STATUS status = errors == transfer.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
    return FinishUrb(irp, urb, status, StatusForUsbd(status));
}

NTSTATUS SubmitUrb(UsbPort& port, PIRP irp, PURB urb)
{
    const USHORT function = urb->UrbHeader.Function;
    // Once the port is detached every URB fails as device gone before any function is looked at.
    if (!port.connected)
        return FinishUrb(irp, urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return SelectConfiguration(port, irp, urb);
    case URB_FUNCTION_SELECT_INTERFACE:
        return SelectInterface(port, irp, urb);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        urb->UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - port.attachedAt)
                .count());
        return FinishUrb(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_RESET_PIPE: {
        UsbPipeRecord pipe;
        if (!FindPipe(port, urb->UrbPipeRequest.PipeHandle, pipe))
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
        UsbEndpointQueue* queue = port.Endpoint(pipe.address);
        if (function == URB_FUNCTION_ABORT_PIPE) {
            // Under the HoldAbortedTransfers hook the abort succeeds but the endpoint's waiting
            // transfers stay queued until the hook is released.
            if (!port.HoldAbort(pipe.address))
                FailAll(TakeWaiting(*queue), USBD_STATUS_CANCELED);
            return FinishUrb(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
        }
        // Reset sends CLEAR_FEATURE for the endpoint's stall, then clears the halt even when the
        // device refuses, and kicks the endpoint so transfers waiting behind the stall are tried.
        const USBD_STATUS status = SendStandardRequest(port, BMREQUEST_HOST_TO_DEVICE | BMREQUEST_TO_ENDPOINT,
                                                       USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, pipe.address);
        {
            std::scoped_lock lock(queue->lock);
            queue->halted = false;
        }
        port.bus->Kick(port.bus->FindPort(port.number), pipe.address);
        return FinishUrb(irp, urb, status, StatusForUsbd(status));
    }
    case URB_FUNCTION_ISOCH_TRANSFER: {
        UsbPipeRecord pipe;
        if (!FindPipe(port, urb->UrbIsochronousTransfer.PipeHandle, pipe))
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
        return Isochronous(port, irp, urb, pipe);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
        UsbPipeRecord pipe;
        if (!FindPipe(port, urb->UrbBulkOrInterruptTransfer.PipeHandle, pipe))
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
        if (pipe.type != UsbdPipeTypeBulk && pipe.type != UsbdPipeTypeInterrupt)
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        return QueueTransfer(port, pipe.address, irp);
    }
    default:
        break;
    }
    // Only control-type functions remain; any other code is refused.
    if (!IsControlFunction(function))
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER);
    UCHAR address = 0;
    // Control transfers go to endpoint 0 unless they name a pipe without
    // USBD_DEFAULT_PIPE_TRANSFER, in which case that pipe must be a control pipe.
    if (function == URB_FUNCTION_CONTROL_TRANSFER && !(urb->UrbControlTransfer.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER)) {
        UsbPipeRecord pipe;
        if (!FindPipe(port, urb->UrbControlTransfer.PipeHandle, pipe))
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
        if (pipe.type != UsbdPipeTypeControl)
            return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        address = pipe.address;
    }
    // The length is read through the control-transfer view for every control-type URB and must fit
    // in a setup packet's 16-bit wLength.
    if (urb->UrbControlTransfer.TransferBufferLength > 0xFFFF)
        return FinishUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    return QueueTransfer(port, address, irp);
}

void ResetPort(UsbPort& port)
{
    // Every waiting transfer, including those on the control endpoint, is cancelled before the
    // configuration is dropped.
    FailEndpoints(port, USBD_STATUS_CANCELED, true);
    {
        std::scoped_lock lock(port.configLock);
        port.configurationHandle = 0;
        port.configuration.clear();
        port.pipes.clear();
    }
    // Halts are cleared after the queues are emptied, so a reconfigured device starts with no
    // stalled endpoints.
    for (UsbEndpointQueue* queue : port.AllEndpoints()) {
        std::scoped_lock lock(queue->lock);
        queue->halted = false;
    }
    // The device is told last, once the bus has dropped all state for it.
    port.device->PortReset();
}

// ---------------------------------------------------------------------------------------------------------
// The bus driver's dispatch routines for its physical device objects

NTSTATUS QueryBusInformation(PVOID busContext, ULONG level, PVOID buffer, PULONG bufferLength, PULONG actualLength)
{
    auto* port = static_cast<UsbPort*>(busContext);
    if (level != 0)
        return STATUS_NOT_SUPPORTED;
    *actualLength = sizeof(USB_BUS_INFORMATION_LEVEL_0);
    if (*bufferLength < sizeof(USB_BUS_INFORMATION_LEVEL_0))
        return STATUS_BUFFER_TOO_SMALL;
    USB_BUS_INFORMATION_LEVEL_0 info{};
    info.TotalBandwidth = port->device->IsHighSpeed() ? HighSpeedBandwidth : FullSpeedBandwidth;
    info.ConsumedBandwidth = 0;
    RtlCopyMemory(buffer, &info, sizeof(info));
    return STATUS_SUCCESS;
}

BOOLEAN IsDeviceHighSpeed(PVOID busContext)
{
    return static_cast<UsbPort*>(busContext)->device->IsHighSpeed() ? TRUE : FALSE;
}

// Reference and dereference do nothing; no count is kept for the bus interface.
void InterfaceReference(PVOID)
{
}

NTSTATUS PdoInternalDeviceControl(PDEVICE_OBJECT pdo, PIRP irp)
{
    UsbPort& port = *PortOf(pdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
        if (!urb)
            return FinishUrb(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
        return SubmitUrb(port, irp, urb);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
        if (!port.connected)
            return FinishUrb(irp, nullptr, 0, STATUS_DEVICE_NOT_CONNECTED);
        ResetPort(port);
        return FinishUrb(irp, nullptr, 0, STATUS_SUCCESS);
    case IOCTL_INTERNAL_USB_CYCLE_PORT: {
        if (!port.connected)
            return FinishUrb(irp, nullptr, 0, STATUS_DEVICE_NOT_CONNECTED);
        UsbBus::Impl* bus = port.bus;
        const ULONG number = port.number;
        std::shared_ptr<ISimulatedUsbDevice> device = port.device;
        // The device object is captured by shared pointer so the same device is reattached to the
        // same port number after the configured delay, once the detached port has been removed.
        bus->Post([bus, number, device] {
            bus->Detach(number);
            bus->PostAfter(std::chrono::milliseconds(bus->options.cyclePortDelayMs),
                           [bus, number, device] { AttachWhenFree(bus, number, device); });
        });
        return FinishUrb(irp, nullptr, 0, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        if (!status)
            return FinishUrb(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
        *status = port.connected ? (USBD_PORT_ENABLED | USBD_PORT_CONNECTED) : 0;
        return FinishUrb(irp, nullptr, 0, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_GET_BUS_INFO: {
        auto* info = static_cast<USB_BUS_NOTIFICATION*>(stack->Parameters.Others.Argument1);
        if (!info)
            return FinishUrb(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
        // The notification fields are filled directly; no controller name is given.
        info->NotificationType = 0;
        info->TotalBandwidth = port.device->IsHighSpeed() ? HighSpeedBandwidth : FullSpeedBandwidth;
        info->ConsumedBandwidth = 0;
        info->ControllerNameLength = 0;
        return FinishUrb(irp, nullptr, 0, STATUS_SUCCESS);
    }
    default:
        return FinishUrb(irp, nullptr, 0, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Remote wake-up: one wait-wake request per port waits for the device's signal.

void CancelWaitWake(PDEVICE_OBJECT pdo, PIRP irp)
{
    // The spin lock is released before wakeLock is taken, as in the transfer cancel routine.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    UsbPort* port = PortOf(pdo);
    {
        std::scoped_lock lock(port->wakeLock);
        // Clears only if this IRP is still the held one, since FinishWaitWake may have taken it
        // and a new request may have arrived.
        if (port->waitWake == irp)
            port->waitWake = nullptr;
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS HoldWaitWake(UsbPort& port, PIRP irp)
{
    std::unique_lock lock(port.wakeLock);
    NTSTATUS refusal = STATUS_SUCCESS;
    // A port holds at most one wait-wake request; a second while one waits is refused.
    if (!port.connected)
        refusal = STATUS_NO_SUCH_DEVICE;
    else if (port.waitWake)
        refusal = STATUS_INVALID_DEVICE_STATE; // one at a time
    if (!NT_SUCCESS(refusal)) {
        lock.unlock();
        irp->IoStatus.Status = refusal;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return refusal;
    }
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelWaitWake);
    // Same cancel race as for transfers: a request cancelled before its routine was set is
    // completed as cancelled here.
    if (IoIsIrpCancelled(irp) && IoSetCancelRoutine(irp, nullptr)) {
        lock.unlock();
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    port.waitWake = irp;
    return STATUS_PENDING;
}

// Completes the waiting wait-wake request, unless its cancellation has taken it already.
void FinishWaitWake(UsbPort& port, NTSTATUS status)
{
    PIRP irp = nullptr;
    {
        std::scoped_lock lock(port.wakeLock);
        // The request is taken only if its cancel routine can still be reclaimed; otherwise
        // CancelWaitWake completes it.
        if (port.waitWake && IoSetCancelRoutine(port.waitWake, nullptr)) {
            irp = port.waitWake;
            port.waitWake = nullptr;
        }
    }
    if (irp) {
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

NTSTATUS PdoPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    UsbPort& port = *PortOf(pdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Requests this driver does not handle keep the status already in the IRP.
    NTSTATUS status = irp->IoStatus.Status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
        capabilities->Removable = 1;
        capabilities->SurpriseRemovalOK = 0;
        capabilities->Address = port.number;
        capabilities->UINumber = port.number;
        capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        // Every sleeping system state maps to D3 and only the working state to D0.
        for (int state = PowerSystemSleeping1; state < PowerSystemMaximum; ++state)
            capabilities->DeviceState[state] = PowerDeviceD3;
        capabilities->SystemWake = PowerSystemSleeping1;
        capabilities->DeviceWake = PowerDeviceD2;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_INTERFACE: {
        const auto& query = stack->Parameters.QueryInterface;
        // The bus interface is offered only when the bus was built with offerBusInterface and the
        // caller's buffer is large enough; otherwise the IRP's existing status is returned.
        if (port.bus->options.offerBusInterface && query.InterfaceType &&
            IsEqualGUID(*query.InterfaceType, USB_BUS_INTERFACE_USBDI_GUID) &&
            query.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V1)) {
            USB_BUS_INTERFACE_USBDI_V1 busInterface{};
            busInterface.Size = sizeof(busInterface);
            busInterface.Version = USB_BUSIF_USBDI_VERSION_1;
            // The interface's context is the raw port pointer, which QueryBusInformation and
            // IsDeviceHighSpeed cast back.
            busInterface.BusContext = &port;
            busInterface.InterfaceReference = InterfaceReference;
            busInterface.InterfaceDereference = InterfaceReference;
            busInterface.QueryBusInformation = QueryBusInformation;
            busInterface.IsDeviceHighSpeed = IsDeviceHighSpeed;
            RtlCopyMemory(query.Interface, &busInterface, sizeof(busInterface));
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IRP_MN_REMOVE_DEVICE: {
        // A remove while still plugged cancels the waiting transfers; after an unplug they fail as
        // device gone.
        FailEndpoints(port, port.connected ? USBD_STATUS_CANCELED : USBD_STATUS_DEVICE_GONE, true);
        FinishWaitWake(port, STATUS_NO_SUCH_DEVICE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // Only a detached port loses its device object and map entry; a removal while still
        // plugged keeps both and only drops the configuration.
        if (!port.connected) {
            // The device is gone for good: its physical device object and port go with it.
            UsbBus::Impl* bus = port.bus;
            const ULONG number = port.number;
            IoDeleteDevice(pdo);
            std::shared_ptr<UsbPort> keep;
            {
                std::scoped_lock lock(bus->lock);
                auto found = bus->ports.find(number);
                // The entry is erased only if it still is this port, and it is moved into `keep`
                // so the port is destroyed after the bus lock is released rather than under it.
                if (found != bus->ports.end() && found->second.get() == &port) {
                    keep = std::move(found->second);
                    bus->ports.erase(found);
                }
            }
        } else {
            std::scoped_lock lock(port.configLock);
            port.configurationHandle = 0;
            port.configuration.clear();
            port.pipes.clear();
        }
        return STATUS_SUCCESS;
    }
    default:
        break;
    }
    // Completes the states handled above and every request that fell through to the default.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PdoPower(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Called first for every power request, including a wait-wake that stays pending.
    PoStartNextPowerIrp(irp);
    if (stack->MinorFunction == IRP_MN_WAIT_WAKE)
        return HoldWaitWake(*PortOf(pdo), irp);
    // Set-power and query-power succeed; other power requests keep their existing status.
    NTSTATUS status = irp->IoStatus.Status;
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER)
        status = STATUS_SUCCESS;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Installs the three dispatch routines the bus's physical device objects need; the bus creates no
// device object of its own here.
NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PdoInternalDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = PdoPnp;
    driver->MajorFunction[IRP_MJ_POWER] = PdoPower;
    return STATUS_SUCCESS;
}

std::atomic<ULONG> g_busCount{0};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The bus

void UsbBus::Impl::ServiceEndpoint(const std::shared_ptr<UsbPort>& port, UCHAR address)
{
    // Runs on the service thread after a kick; it tries waiting transfers front to back and stops
    // at the first one the device naks, keeping their order.
    UsbEndpointQueue* queue = port->Endpoint(address);
    std::vector<std::pair<PIRP, USBD_STATUS>> done;
    {
        std::scoped_lock guard(queue->lock);
        while (!queue->waiting.empty()) {
            PIRP irp = queue->waiting.front();
            // A front IRP whose cancel routine cannot be reclaimed is being cancelled; the cancel
            // routine removes it and kicks again, so the rest waits for that kick.
            if (!IoSetCancelRoutine(irp, nullptr))
                break; // being cancelled: its cancel routine takes it off and kicks again
            USBD_STATUS status;
            // The cancel routine was taken away for the attempt, so it is restored before the IRP
            // goes back to waiting.
            if (Attempt(*port, *queue, irp, status) == UsbResponse::Nak) {
                IoSetCancelRoutine(irp, CancelWaitingTransfer);
                // A cancel that arrived during the attempt found no routine to run, so it is
                // honoured here and the next transfer is tried.
                if (IoIsIrpCancelled(irp) && IoSetCancelRoutine(irp, nullptr)) {
                    queue->waiting.pop_front();
                    done.emplace_back(irp, USBD_STATUS_CANCELED);
                    continue;
                }
                break;
            }
            queue->waiting.pop_front();
            done.emplace_back(irp, status);
        }
    }
    // Completion happens after the queue lock is dropped, so completion routines can submit new
    // transfers to this endpoint.
    for (auto [irp, status] : done) {
        if (status == USBD_STATUS_CANCELED) {
            UrbOf(irp)->UrbControlTransfer.TransferBufferLength = 0;
            irp->IoStatus.Information = 0;
        }
        FinishUrb(irp, UrbOf(irp), status, StatusForUsbd(status));
    }
}

void UsbBus::Impl::ServiceThreadMain()
{
    SetCurrentThreadProcessId(SystemProcessId);
    std::unique_lock guard(serviceLock);
    for (;;) {
        // The clock is read only when timed tasks exist; with none, the loop below does not run
        // and the value is unused.
        const auto now = timed.empty() ? std::chrono::steady_clock::time_point() : std::chrono::steady_clock::now();
        while (!timed.empty() && timed.begin()->first <= now) {
            tasks.push_back(std::move(timed.begin()->second));
            timed.erase(timed.begin());
        }
        // Kicks are served before tasks, so pending endpoint retries run ahead of attaches and
        // detaches posted at the same time.
        if (!kicks.empty()) {
            auto [weakPort, address] = kicks.front();
            kicks.pop_front();
            busy = true;
            guard.unlock();
            if (auto port = weakPort.lock())
                ServiceEndpoint(port, address);
            guard.lock();
        } else if (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            busy = true;
            guard.unlock();
            task();
            guard.lock();
        } else if (stop) {
            return;
        } else {
            // Set under the lock before parking so Kick, Post and PostAfter know to unpark; the
            // park ends no later than the earliest timed task.
            serviceWaiting = true;
            const auto until = timed.empty() ? std::chrono::steady_clock::time_point::max() : timed.begin()->first;
            guard.unlock();
            serviceParker->ParkUntil(until);
            guard.lock();
            serviceWaiting = false;
            continue;
        }
        // Idle waiters are woken only when both queues are empty after the work finished; timed
        // tasks do not count.
        busy = false;
        if (kicks.empty() && tasks.empty())
            serviceIdle.notify_all();
    }
}

bool UsbBus::Impl::Attach(ULONG number, std::shared_ptr<ISimulatedUsbDevice> device)
{
    {
        std::scoped_lock guard(lock);
        // Refused while the number is mapped, including a detached port still waiting for its
        // removal, or while another attach is creating it.
        if (ports.count(number) || attaching.count(number))
            return false;
        attaching.insert(number);
    }
    auto port = std::make_shared<UsbPort>();
    port->bus = this;
    port->number = number;
    port->device = device;
    port->attachedAt = std::chrono::steady_clock::now();
    const std::u16string hardwareId = device->HardwareId();
    // The instance id is the hardware id, a fixed text and the port number in decimal: port 12
    // appends "12".
    std::u16string instance = hardwareId + u"\\5&1F2E3D4C&0&";
    for (char c : std::to_string(number))
        instance += static_cast<char16_t>(c);
    port->instanceId = instance;
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(PdoExtension), nullptr, FILE_DEVICE_USB,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        VerifierStop("the USB bus could not make a device object for port %u", number);
    // The extension gets a raw pointer; the port map's shared pointer is what keeps the port
    // alive.
    static_cast<PdoExtension*>(pdo->DeviceExtension)->port = port.get();
    pdo->Flags |= DO_POWER_PAGABLE;
    // The flag is cleared before the arrival is reported, so the device object can receive
    // requests as soon as it is announced.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    port->pdo = pdo;
    // The port is published and its arrival reported under one hold of the lock: whoever finds the port (an
    // unplug, the bus's end) reports its removal after the arrival, never before it.
    std::scoped_lock guard(lock);
    attaching.erase(number);
    ports[number] = port;
    device->AttachedToPort(std::make_shared<UsbPortLink>(port));
    IoReportDeviceArrival(pdo, hardwareId, instance);
    return true;
}

void UsbBus::Impl::Detach(ULONG number)
{
    std::shared_ptr<UsbPort> port = FindPort(number);
    // The exchange makes only the first detach of a connected port go on; a second call, or one
    // for an empty number, returns at once.
    if (!port || !port->connected.exchange(false))
        return;
    // The device is unlinked first, then every waiting transfer and wait-wake is failed, and only
    // then is the port reported gone.
    port->device->AttachedToPort(nullptr);
    FailEndpoints(*port, USBD_STATUS_DEVICE_GONE, true);
    FinishWaitWake(*port, STATUS_NO_SUCH_DEVICE);
    IoReportDeviceGone(port->pdo);
}

void UsbBus::Impl::SignalRemoteWakeup(UsbPort& port)
{
    // A signal from a detached port completes nothing.
    if (port.connected)
        FinishWaitWake(port, STATUS_SUCCESS);
}

UsbBus::UsbBus(UsbBusOptions options) : m_impl(std::make_shared<Impl>())
{
    m_impl->options = options;
    // Each bus makes its own driver object, so several buses can exist side by side.
    std::u16string name = u"\\Driver\\usbhub";
    for (char c : std::to_string(g_busCount.fetch_add(1)))
        name += static_cast<char16_t>(c);
    m_impl->driverName = name;
    UNICODE_STRING driverName;
    RtlInitUnicodeString(&driverName, m_impl->driverName.c_str());
    if (!NT_SUCCESS(IoCreateDriver(&driverName, BusDriverEntry)))
        VerifierStop("the USB bus driver could not be made");
    m_impl->driver = IoFindDriver(m_impl->driverName.c_str());
    // The thread is given the raw Impl pointer; the destructor joins it before m_impl can go away.
    m_impl->serviceThread = std::thread([impl = m_impl.get()] { impl->ServiceThreadMain(); });
}

UsbBus::~UsbBus()
{
    {
        // A device on its way back (a renumerating controller, a cycled port) stays away now.
        std::scoped_lock guard(m_impl->serviceLock);
        m_impl->closing = true;
        // Setting `closing` makes waiting reattach tasks give up, and clearing `timed` drops
        // delayed ones that have not come due.
        m_impl->timed.clear();
    }
    std::vector<ULONG> plugged;
    {
        std::scoped_lock guard(m_impl->lock);
        for (const auto& [number, port] : m_impl->ports)
            plugged.push_back(number);
    }
    // Detach ignores numbers whose ports are already disconnected, so ports unplugged earlier are
    // not reported twice.
    for (ULONG number : plugged)
        m_impl->Detach(number);
    PnpWaitIdle();
    {
        std::unique_lock guard(m_impl->serviceLock);
        // Waits until the service thread has run every queued kick and task, including ones posted
        // while detaching.
        m_impl->serviceIdle.wait(guard,
                                 [&] { return m_impl->tasks.empty() && m_impl->kicks.empty() && !m_impl->busy; });
    }
    PnpWaitIdle();
    {
        std::scoped_lock guard(m_impl->lock);
        // Ports leave the map only through their remove request; one still mapped means its
        // removal never came.
        if (!m_impl->ports.empty())
            VerifierStop("the USB bus goes while the device on port %u is not removed (a handle is still open?)",
                         m_impl->ports.begin()->first);
    }
    {
        std::scoped_lock guard(m_impl->serviceLock);
        // stop is read only when no kicks or tasks remain, so the thread finishes all queued work
        // before returning.
        m_impl->stop = true;
    }
    m_impl->serviceParker->Unpark();
    m_impl->serviceThread.join();
    IoDeleteDriver(m_impl->driver);
}

ULONG UsbBus::Plug(std::shared_ptr<ISimulatedUsbDevice> device)
{
    // Ports are tried in order, so the lowest free number wins; a number whose detached port
    // awaits removal counts as taken.
    for (ULONG number = 1; number <= MaximumPorts; ++number) {
        if (m_impl->Attach(number, device)) {
            PnpWaitIdle();
            return number;
        }
    }
    VerifierStop("every port of the USB bus is taken");
}

namespace {

// A port whose last device still waits for its removal takes the new one once it is free.
void AttachWhenFree(UsbBus::Impl* impl, ULONG port, std::shared_ptr<ISimulatedUsbDevice> device)
{
    constexpr auto RetryDelay = std::chrono::milliseconds(5);
    impl->Post([impl, port, device] {
        // Tasks already queued when the bus starts closing end without attaching.
        if (impl->closing)
            return;
        // A port still held by its previous device is retried every 5 ms until it frees or the bus
        // closes.
        if (!impl->Attach(port, device))
            impl->PostAfter(RetryDelay, [impl, port, device] { AttachWhenFree(impl, port, device); });
    });
}

} // namespace

void UsbPortLink::Replace(std::shared_ptr<ISimulatedUsbDevice> next, ULONG delayMs)
{
    auto port = m_port.lock();
    if (!port)
        return;
    UsbBus::Impl* bus = port->bus;
    const ULONG number = port->number;
    // The old device is detached on the service thread, and the next one is offered to the same
    // number after delayMs, retrying until the old port is removed.
    bus->Post([bus, number, next = std::move(next), delayMs] {
        bus->Detach(number);
        bus->PostAfter(std::chrono::milliseconds(delayMs), [bus, number, next] { AttachWhenFree(bus, number, next); });
    });
}

void UsbBus::PlugAsync(ULONG port, std::shared_ptr<ISimulatedUsbDevice> device)
{
    // Returns without waiting; the attach happens on the service thread once the number is free.
    AttachWhenFree(m_impl.get(), port, std::move(device));
}

void UsbBus::Unplug(ULONG port)
{
    // Detaches on the caller's thread, then waits for PnP processing as Plug does.
    m_impl->Detach(port);
    PnpWaitIdle();
}

void UsbBus::UnplugAsync(ULONG port)
{
    Impl* impl = m_impl.get();
    // Only posts the detach; nothing waits for the removal.
    impl->Post([impl, port] { impl->Detach(port); });
}

bool UsbBus::IsPlugged(ULONG port) const
{
    auto found = m_impl->FindPort(port);
    // A detached port still waiting for its removal counts as unplugged.
    return found && found->connected;
}

void UsbBus::HoldAbortedTransfers(ULONG port, bool hold)
{
    auto found = m_impl->FindPort(port);
    if (!found)
        return;
    std::set<UCHAR> released;
    {
        std::scoped_lock lock(found->heldLock);
        // Turning the hook on affects later aborts only; turning it off hands back the endpoints
        // that aborts left waiting.
        found->holdAborts = hold;
        if (!hold)
            released.swap(found->heldEndpoints);
    }
    // Released endpoints have their waiting transfers cancelled just as the held aborts would have
    // done.
    for (UCHAR address : released)
        FailAll(TakeWaiting(*found->Endpoint(address)), USBD_STATUS_CANCELED);
}

bool UsbBus::IsWaitWakePending(ULONG port) const
{
    auto found = m_impl->FindPort(port);
    if (!found)
        return false;
    std::scoped_lock lock(found->wakeLock);
    // Read under wakeLock so it agrees with HoldWaitWake, FinishWaitWake and CancelWaitWake.
    return found->waitWake != nullptr;
}

void UsbBus::SignalRemoteWakeup(ULONG port)
{
    if (auto found = m_impl->FindPort(port))
        m_impl->SignalRemoteWakeup(*found);
}

std::u16string UsbBus::InstanceId(ULONG port) const
{
    auto found = m_impl->FindPort(port);
    // Empty once the port has left the bus's map; a detached port awaiting removal still reports
    // its id.
    return found ? found->instanceId : std::u16string();
}

PDEVICE_OBJECT UsbBus::PhysicalDeviceObject(ULONG port) const
{
    auto found = m_impl->FindPort(port);
    // Null once the port has left the map; a detached port still waiting for removal returns its
    // device object.
    return found ? found->pdo : nullptr;
}

} // namespace kernel
