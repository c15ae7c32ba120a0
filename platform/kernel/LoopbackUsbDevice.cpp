/*
 * Simulates a USB device whose bulk OUT bytes come back on a bulk IN endpoint, with a second IN
 * endpoint fed by the test, an OUT sink that only counts, two isochronous endpoints and one vendor
 * echo request. Transfer handlers and test controls share m_dataLock, which guards the queues,
 * counters and logs. Each handler answers Ack, Nak or Stall, and a Nak leaves the transfer
 * waiting. After the loop or status queue changes, Kick is called for the endpoint on the other
 * side.
 */
#include "platform/kernel/LoopbackUsbDevice.h"

#include <algorithm>
#include <cstdio>

namespace kernel {

namespace {

// Packet size of the full-speed bulk endpoints, and the size DeviceDescriptor passes whatever the
// speed.
constexpr UCHAR FullSpeedPacket = 64;
constexpr USHORT HighSpeedPacket = 512;
constexpr USHORT IsochronousPacket = 256;
constexpr UCHAR MaxPowerUnits = 50; // 100 mA

} // namespace

LoopbackUsbDevice::LoopbackUsbDevice(LoopbackOptions options) : m_options(options)
{
}

std::u16string LoopbackUsbDevice::HardwareId() const
{
    char text[40];
    // With the default IDs this gives "USB\VID_1209&PID_7E57", 21 characters, inside the 40-byte
    // buffer; %04X keeps each ID at four hex digits.
    std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X", m_options.vendorId, m_options.productId);
    std::u16string id;
    for (const char* c = text; *c; ++c)
        id += static_cast<char16_t>(*c);
    return id;
}

bool LoopbackUsbDevice::IsHighSpeed() const
{
    return m_options.highSpeed;
}

USHORT LoopbackUsbDevice::MaxPacketSize() const
{
    return m_options.highSpeed ? HighSpeedPacket : FullSpeedPacket;
}

std::vector<UCHAR> LoopbackUsbDevice::DeviceDescriptor() const
{
    return UsbDescriptorWriter().Device(m_options.vendorId, m_options.productId, FullSpeedPacket).End();
}

std::vector<UCHAR> LoopbackUsbDevice::ConfigurationDescriptor() const
{
    const USHORT packet = MaxPacketSize();
    // Alternate setting 0 of interface 0 holds the four bulk endpoints, all sized by MaxPacketSize
    // (64 or 512); alternate setting 1 replaces them with the two 256-byte isochronous endpoints.
    return UsbDescriptorWriter()
        .Configuration(1, m_options.configurationAttributes, MaxPowerUnits)
        .Interface(0, 0, 4)
        .Endpoint(LoopOut, USB_ENDPOINT_TYPE_BULK, packet)
        .Endpoint(LoopIn, USB_ENDPOINT_TYPE_BULK, packet)
        .Endpoint(StatusIn, USB_ENDPOINT_TYPE_BULK, packet)
        .Endpoint(SinkOut, USB_ENDPOINT_TYPE_BULK, packet)
        .Interface(0, 1, 2)
        .Endpoint(IsochronousInEndpoint, USB_ENDPOINT_TYPE_ISOCHRONOUS, IsochronousPacket, 1)
        .Endpoint(IsochronousOutEndpoint, USB_ENDPOINT_TYPE_ISOCHRONOUS, IsochronousPacket, 1)
        .End();
}

std::optional<std::u16string> LoopbackUsbDevice::StringDescriptor(UCHAR index) const
{
    if (index == 1)
        return u"zudoraqv3";
    if (index == 2)
        return u"Loopback test device";
    return std::nullopt;
}

UsbResponse LoopbackUsbDevice::VendorOrClassRequest(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length)
{
    std::scoped_lock lock(m_dataLock);
    // Every setup packet is logged before it is checked, so stalled and unanswered requests also
    // show in ControlLog.
    m_controlLog.push_back(setup);
    if (setup.Type() != BMREQUEST_VENDOR)
        return UsbResponse::Stall;
    switch (setup.bRequest) {
    case VendorEcho:
        if (setup.IsDeviceToHost()) {
            // An IN echo returns at most the host's buffer: with 10 bytes stored and a 4-byte
            // buffer, length is 4.
            length = static_cast<ULONG>(std::min(m_vendorBlock.size(), data.size()));
            std::copy_n(m_vendorBlock.begin(), length, data.begin());
        } else {
            // An OUT echo replaces the stored block with the whole data stage.
            m_vendorBlock.assign(data.begin(), data.end());
            length = static_cast<ULONG>(data.size());
        }
        return UsbResponse::Ack;
    case VendorSilent:
        return UsbResponse::Nak;
    default:
        return UsbResponse::Stall;
    }
}

UsbResponse LoopbackUsbDevice::BulkOut(UCHAR endpointAddress, std::span<const UCHAR> data)
{
    if (IsHalted(endpointAddress))
        return UsbResponse::Stall;
    {
        std::scoped_lock lock(m_dataLock);
        // While OUT is held off, every endpoint gets Nak, even one that would otherwise stall.
        if (!m_acceptingOut)
            return UsbResponse::Nak;
        if (endpointAddress == SinkOut) {
            m_sinkBytes += data.size();
            return UsbResponse::Ack;
        }
        if (endpointAddress != LoopOut)
            return UsbResponse::Stall;
        // The loop takes a transfer whole or not at all: with 65,000 of 65,536 bytes queued, a
        // 600-byte OUT gets Nak and nothing is added.
        if (m_loop.size() + data.size() > m_options.loopCapacity)
            return UsbResponse::Nak;
        m_loop.insert(m_loop.end(), data.begin(), data.end());
    }
    Kick(LoopIn);
    return UsbResponse::Ack;
}

UsbResponse LoopbackUsbDevice::BulkIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length)
{
    // Zeroed first so that Stall and Nak answers report no bytes.
    length = 0;
    if (IsHalted(endpointAddress))
        return UsbResponse::Stall;
    std::scoped_lock lock(m_dataLock);
    std::deque<UCHAR>* source = endpointAddress == LoopIn ? &m_loop : endpointAddress == StatusIn ? &m_status : nullptr;
    if (!source)
        return UsbResponse::Stall;
    if (source->empty())
        return UsbResponse::Nak;
    // Takes what fits: 100 queued bytes and a 64-byte buffer give length 64 and leave 36 queued.
    length = static_cast<ULONG>(std::min(source->size(), buffer.size()));
    std::copy_n(source->begin(), length, buffer.begin());
    source->erase(source->begin(), source->begin() + length);
    if (source == &m_loop)
        Kick(LoopOut); // room again for a waiting OUT transfer
    return UsbResponse::Ack;
}

UsbResponse LoopbackUsbDevice::IsochronousOut(UCHAR endpointAddress, std::span<const UCHAR> data)
{
    if (endpointAddress != IsochronousOutEndpoint)
        return UsbResponse::Stall;
    std::scoped_lock lock(m_dataLock);
    m_isochronousOut.insert(m_isochronousOut.end(), data.begin(), data.end());
    return UsbResponse::Ack;
}

UsbResponse LoopbackUsbDevice::IsochronousIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length)
{
    length = 0;
    if (endpointAddress != IsochronousInEndpoint)
        return UsbResponse::Stall;
    // A counting pattern that wraps through the UCHAR cast, so byte 256 is 0 again; the whole
    // buffer is always filled.
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<UCHAR>(i);
    length = static_cast<ULONG>(buffer.size());
    return UsbResponse::Ack;
}

void LoopbackUsbDevice::PortReset()
{
    // The base reset runs first; then loop and status bytes are dropped, while sink count,
    // isochronous data, vendor block and control log are kept.
    SimulatedUsbDevice::PortReset();
    std::scoped_lock lock(m_dataLock);
    ++m_portResets;
    m_loop.clear();
    m_status.clear();
}

void LoopbackUsbDevice::QueueStatus(const std::vector<UCHAR>& bytes)
{
    {
        std::scoped_lock lock(m_dataLock);
        m_status.insert(m_status.end(), bytes.begin(), bytes.end());
    }
    Kick(StatusIn);
}

void LoopbackUsbDevice::SetAcceptingOut(bool accepting)
{
    {
        std::scoped_lock lock(m_dataLock);
        m_acceptingOut = accepting;
    }
    // Only turning OUT back on calls Kick for the two OUT endpoints; turning it off needs none, as
    // later transfers simply get Nak.
    if (accepting) {
        Kick(LoopOut);
        Kick(SinkOut);
    }
}

ULONGLONG LoopbackUsbDevice::SinkBytes() const
{
    std::scoped_lock lock(m_dataLock);
    return m_sinkBytes;
}

std::vector<UCHAR> LoopbackUsbDevice::IsochronousOutData() const
{
    std::scoped_lock lock(m_dataLock);
    // Each view returns a copy taken under the lock.
    return m_isochronousOut;
}

std::vector<UsbSetupPacket> LoopbackUsbDevice::ControlLog() const
{
    std::scoped_lock lock(m_dataLock);
    return m_controlLog;
}

ULONG LoopbackUsbDevice::PortResets() const
{
    std::scoped_lock lock(m_dataLock);
    return m_portResets;
}

} // namespace kernel
