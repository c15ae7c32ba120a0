#pragma once

// The USB bus driver with a simulated bus: ports that simulated devices plug into, a physical device object
// per plugged device that answers URBs, and the contract a simulated device implements.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/kernel/Usb.h"

namespace kernel {

// How a simulated device answers one transfer: done, not now (the transfer waits until the device kicks
// its endpoint), or a stall.
enum class UsbResponse { Ack, Nak, Stall };

struct UsbSetupPacket {
    UCHAR bmRequestType = 0;
    UCHAR bRequest = 0;
    USHORT wValue = 0;
    USHORT wIndex = 0;
    USHORT wLength = 0;

    bool IsDeviceToHost() const { return (bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0; }
    UCHAR Type() const { return bmRequestType & BMREQUEST_TYPE_MASK; }
    UCHAR Recipient() const { return bmRequestType & BMREQUEST_RECIPIENT_MASK; }
};

class UsbBus;
struct UsbPort;
class ISimulatedUsbDevice;

// A device's hold on the port it sits on. It outlives neither: once the device has left the port every call
// is ignored.
class UsbPortLink {
public:
    explicit UsbPortLink(std::weak_ptr<UsbPort> port);
    // The endpoint has data or room now: transfers waiting on it are tried again, on the bus's thread.
    void Kick(UCHAR endpointAddress);
    // The device leaves the bus by itself (as after loading its firmware); its removal follows asynchronously.
    void Detach();
    // The device leaves the bus and, `delayMs` later, `next` comes back on the same port in its place (a
    // controller that renumerates with the firmware it was given). Both happen on the bus's thread.
    void Replace(std::shared_ptr<ISimulatedUsbDevice> next, ULONG delayMs);
    // The device signals remote wake-up: a wait-wake request waiting at its port completes.
    void SignalRemoteWakeup();
    ULONG PortNumber() const;

private:
    std::weak_ptr<UsbPort> m_port;
    ULONG m_portNumber;
};

// What a simulated device implements. The bus calls these from several threads, one call per endpoint at a
// time, and never while it holds a lock of the device's; a device must not call into the bus from them
// except through UsbPortLink::Kick.
class ISimulatedUsbDevice {
public:
    virtual ~ISimulatedUsbDevice() = default;

    // "USB\VID_xxxx&PID_xxxx": what the Plug and Play manager binds a driver to.
    virtual std::u16string HardwareId() const = 0;
    virtual bool IsHighSpeed() const = 0;

    // Endpoint 0: standard, class and vendor requests. For a request with data from the device, `data` is
    // wLength bytes to fill and `length` the count filled; for data to it, `data` is what came.
    virtual UsbResponse Control(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length) = 0;
    // Bulk and interrupt OUT: the whole transfer is taken or none of it.
    virtual UsbResponse BulkOut(UCHAR endpointAddress, std::span<const UCHAR> data) = 0;
    // Bulk and interrupt IN: up to buffer.size() bytes; fewer make a short transfer.
    virtual UsbResponse BulkIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length) = 0;
    // One isochronous packet. A Nak means the packet was missed.
    virtual UsbResponse IsochronousOut(UCHAR endpointAddress, std::span<const UCHAR> data);
    virtual UsbResponse IsochronousIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length);

    // The port was reset: the device is unconfigured and its endpoints are clear again.
    virtual void PortReset() {}
    // The device now sits on a port (link set) or has left it (link null).
    virtual void AttachedToPort(std::shared_ptr<UsbPortLink> link) { (void)link; }
};

struct UsbBusOptions {
    // Whether the bus answers the query for its direct-call interface; without it drivers fall back to the
    // bus-information control.
    bool offerBusInterface = true;
    // How long a cycled port stays empty before the device comes back.
    ULONG cyclePortDelayMs = 10;
};

// One bus with its ports. It must go before the kernel does; at its end every device is unplugged and must
// be removed (no handle may stay open).
class UsbBus {
public:
    explicit UsbBus(UsbBusOptions options = {});
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // Plugs the device into the lowest free port and returns the port's number once the Plug and Play manager
    // has bound and started its driver (or found none).
    ULONG Plug(std::shared_ptr<ISimulatedUsbDevice> device);
    // Plugs into a given port (a device coming back after re-enumeration keeps its port). Returns at once.
    void PlugAsync(ULONG port, std::shared_ptr<ISimulatedUsbDevice> device);
    // Pulls the device out: its waiting transfers end with "device gone" and the driver sees surprise removal.
    // Returns once that has been handled; the removal itself waits for the last handle to close.
    void Unplug(ULONG port);
    void UnplugAsync(ULONG port);

    bool IsPlugged(ULONG port) const;
    // A test hook for a host controller slow to give transfers back: while held, an abort of one of the
    // port's pipes succeeds but leaves its waiting transfers waiting. Letting go ends the transfers of every
    // pipe aborted meanwhile as cancelled (those queued after the abort too).
    void HoldAbortedTransfers(ULONG port, bool hold);
    // Remote wake-up as the host sees it: whether a wait-wake request waits at the port, and the device's
    // wake signal (what UsbPortLink::SignalRemoteWakeup does from the device's side).
    bool IsWaitWakePending(ULONG port) const;
    void SignalRemoteWakeup(ULONG port);
    std::u16string InstanceId(ULONG port) const;
    PDEVICE_OBJECT PhysicalDeviceObject(ULONG port) const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace kernel
