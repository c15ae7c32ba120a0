/*
 * Carries a simulated USB device's side of endpoint 0. Control sends standard requests to
 * StandardRequest, which answers them from the subclass's descriptors, and sends vendor and class
 * requests to a hook the subclass overrides. The configuration value, the per-interface alternate
 * settings, the per-endpoint halts and the remote-wakeup flag share one mutex. Descriptor builders
 * and the ConfigurationChanged hook run outside that mutex. PortReset clears all of that state,
 * and AttachedToPort stores the link that Kick uses to tell the bus an endpoint is ready.
 * UsbDescriptorWriter appends descriptors into one buffer, and End patches the configuration
 * header's totals.
 */
#include "platform/kernel/SimulatedUsbDevice.h"

#include <algorithm>

namespace kernel {

// The base answers isochronous transfers with a stall, so only a device with isochronous endpoints
// overrides these two.
UsbResponse ISimulatedUsbDevice::IsochronousOut(UCHAR, std::span<const UCHAR>)
{
    return UsbResponse::Stall;
}

UsbResponse ISimulatedUsbDevice::IsochronousIn(UCHAR, std::span<UCHAR>, ULONG& length)
{
    // The length is zeroed so that a caller reading it after the stall sees no data.
    length = 0;
    return UsbResponse::Stall;
}

namespace {

// Copies as much of the source as fits and returns the count. For example, an 18-byte device
// descriptor asked for with an 8-byte buffer gives 8.
ULONG CopyOut(const std::vector<UCHAR>& source, std::span<UCHAR> data)
{
    const size_t count = std::min(source.size(), data.size());
    std::copy_n(source.begin(), count, data.begin());
    return static_cast<ULONG>(count);
}

} // namespace

UsbResponse SimulatedUsbDevice::Control(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length)
{
    // Starts at 0 so that every path writing no data reports none.
    length = 0;
    if (setup.Type() == BMREQUEST_STANDARD)
        return StandardRequest(setup, data, length);
    return VendorOrClassRequest(setup, data, length);
}

UsbResponse SimulatedUsbDevice::VendorOrClassRequest(const UsbSetupPacket&, std::span<UCHAR>, ULONG&)
{
    return UsbResponse::Stall;
}

// With no strings, GET_DESCRIPTOR stalls for every string index except 0.
std::optional<std::u16string> SimulatedUsbDevice::StringDescriptor(UCHAR) const
{
    return std::nullopt;
}

bool SimulatedUsbDevice::HasAlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting) const
{
    // The descriptor is checked before it is parsed. One that fails gives false, and SET_INTERFACE
    // then stalls.
    std::vector<UCHAR> configuration = ConfigurationDescriptor();
    if (!UsbValidateConfigurationDescriptor(configuration.data(), static_cast<ULONG>(configuration.size())))
        return false;
    auto* header = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    // The search starts at the header itself. The three -1 values match any class, subclass and
    // protocol.
    return USBD_ParseConfigurationDescriptorEx(header, header, interfaceNumber, alternateSetting, -1, -1, -1) != nullptr;
}

UsbResponse SimulatedUsbDevice::StandardRequest(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length)
{
    const UCHAR recipient = setup.Recipient();
    // The low byte of wIndex is the endpoint address for endpoint requests and the interface
    // number for interface requests.
    const auto endpoint = static_cast<UCHAR>(setup.wIndex);
    bool changed = false;
    // Nak marks a request the first switch did not handle; this code never returns it to the
    // caller.
    UsbResponse response = UsbResponse::Ack;
    {
        // Requests that touch only the state maps are answered here under the lock. The virtual
        // descriptor calls come after it is released.
        std::scoped_lock lock(m_lock);
        switch (setup.bRequest) {
        case USB_REQUEST_GET_STATUS: {
            // The device reports bit 1 for remote wakeup, and an endpoint reports bit 0 for a
            // halt; other recipients report 0. Reading m_halted through operator[] adds a false
            // entry for an unseen endpoint, which IsHalted treats as not halted.
            USHORT status = 0;
            if (recipient == BMREQUEST_TO_DEVICE)
                status = m_remoteWakeup ? 0x0002 : 0;
            else if (recipient == BMREQUEST_TO_ENDPOINT)
                status = m_halted[endpoint] ? 0x0001 : 0;
            // The status goes out low byte first, so 0x0002 is sent as {0x02, 0x00}.
            const UCHAR bytes[2] = {static_cast<UCHAR>(status), static_cast<UCHAR>(status >> 8)};
            // At most 2 bytes are copied, and fewer if the host's buffer is shorter.
            length = static_cast<ULONG>(std::min<size_t>(2, data.size()));
            std::copy_n(bytes, length, data.begin());
            break;
        }
        case USB_REQUEST_CLEAR_FEATURE:
        case USB_REQUEST_SET_FEATURE: {
            const bool set = setup.bRequest == USB_REQUEST_SET_FEATURE;
            // Only the endpoint-halt and device remote-wakeup features are kept. Any other
            // selector or recipient stalls.
            if (recipient == BMREQUEST_TO_ENDPOINT && setup.wValue == USB_FEATURE_ENDPOINT_STALL)
                m_halted[endpoint] = set;
            else if (recipient == BMREQUEST_TO_DEVICE && setup.wValue == USB_FEATURE_REMOTE_WAKEUP)
                m_remoteWakeup = set;
            else
                response = UsbResponse::Stall;
            break;
        }
        case USB_REQUEST_GET_CONFIGURATION:
            // Reports 0 while unconfigured. An empty buffer gets an Ack with no data.
            if (!data.empty()) {
                data[0] = m_configuration;
                length = 1;
            }
            break;
        case USB_REQUEST_GET_INTERFACE:
            if (m_configuration == 0 || data.empty()) {
                response = UsbResponse::Stall;
            } else {
                // operator[] gives 0 for an interface that no SET_INTERFACE has set.
                data[0] = m_alternates[static_cast<UCHAR>(setup.wIndex)];
                length = 1;
            }
            break;
        default:
            response = UsbResponse::Nak; // answered below, outside the lock
            break;
        }
    }
    if (response != UsbResponse::Nak)
        return response;

    switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        // The high byte of wValue is the descriptor type and the low byte its index, so 0x0302
        // asks for string 2.
        const auto type = static_cast<UCHAR>(setup.wValue >> 8);
        const auto index = static_cast<UCHAR>(setup.wValue);
        if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
            length = CopyOut(DeviceDescriptor(), data);
        } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
            length = CopyOut(ConfigurationDescriptor(), data);
        } else if (type == USB_STRING_DESCRIPTOR_TYPE) {
            std::vector<UCHAR> bytes;
            if (index == 0) {
                bytes = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04}; // English (United States)
            } else if (auto text = StringDescriptor(index)) {
                // The text is capped at 126 characters so that bLength, 2 + 2 × 126 = 254, fits in
                // one byte. "ABC" gives bLength 8.
                const size_t count = std::min<size_t>(text->size(), 126);
                bytes = {static_cast<UCHAR>(2 + 2 * count), USB_STRING_DESCRIPTOR_TYPE};
                for (size_t i = 0; i < count; ++i) {
                    // Each UTF-16 unit goes out low byte first.
                    bytes.push_back(static_cast<UCHAR>((*text)[i]));
                    bytes.push_back(static_cast<UCHAR>((*text)[i] >> 8));
                }
            } else {
                return UsbResponse::Stall;
            }
            length = CopyOut(bytes, data);
        } else {
            return UsbResponse::Stall;
        }
        return UsbResponse::Ack;
    }
    case USB_REQUEST_SET_CONFIGURATION: {
        // A value of 0 unconfigures the device without any check. A nonzero value must equal
        // bConfigurationValue of the one configuration.
        const auto value = static_cast<UCHAR>(setup.wValue);
        std::vector<UCHAR> configuration = ConfigurationDescriptor();
        // The size test comes first so that UsbReadDescriptor never reads past the vector.
        if (value != 0 && (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
                           UsbReadDescriptor<USB_CONFIGURATION_DESCRIPTOR>(configuration.data()).bConfigurationValue != value))
            return UsbResponse::Stall;
        {
            std::scoped_lock lock(m_lock);
            m_configuration = value;
            // Every SET_CONFIGURATION, 0 included, drops the alternate settings and the halts.
            m_alternates.clear();
            m_halted.clear();
        }
        // The hook is deferred until after the lock is released.
        changed = true;
        break;
    }
    case USB_REQUEST_SET_INTERFACE: {
        const auto interfaceNumber = static_cast<UCHAR>(setup.wIndex);
        const auto alternate = static_cast<UCHAR>(setup.wValue);
        // CurrentConfiguration takes m_lock itself, so this check has to run before the lock below
        // is taken.
        if (CurrentConfiguration() == 0 || !HasAlternateSetting(interfaceNumber, alternate))
            return UsbResponse::Stall;
        {
            std::scoped_lock lock(m_lock);
            m_alternates[interfaceNumber] = alternate;
        }
        changed = true;
        break;
    }
    default:
        // Every other standard request stalls, SET_DESCRIPTOR among them.
        return UsbResponse::Stall;
    }
    if (changed)
        ConfigurationChanged();
    return UsbResponse::Ack;
}

void SimulatedUsbDevice::PortReset()
{
    {
        std::scoped_lock lock(m_lock);
        // Returns the device to its unconfigured state with no halts and remote wakeup off, then
        // tells the subclass.
        m_configuration = 0;
        m_alternates.clear();
        m_halted.clear();
        m_remoteWakeup = false;
    }
    ConfigurationChanged();
}

void SimulatedUsbDevice::AttachedToPort(std::shared_ptr<UsbPortLink> link)
{
    std::scoped_lock lock(m_lock);
    m_link = std::move(link);
}

UCHAR SimulatedUsbDevice::CurrentConfiguration() const
{
    std::scoped_lock lock(m_lock);
    return m_configuration;
}

UCHAR SimulatedUsbDevice::CurrentAlternateSetting(UCHAR interfaceNumber) const
{
    std::scoped_lock lock(m_lock);
    auto found = m_alternates.find(interfaceNumber);
    // An interface that was never set reports alternate setting 0.
    return found == m_alternates.end() ? 0 : found->second;
}

bool SimulatedUsbDevice::IsHalted(UCHAR endpointAddress) const
{
    std::scoped_lock lock(m_lock);
    auto found = m_halted.find(endpointAddress);
    // An endpoint with no entry counts as not halted.
    return found != m_halted.end() && found->second;
}

void SimulatedUsbDevice::Halt(UCHAR endpointAddress)
{
    std::scoped_lock lock(m_lock);
    // Sets the same flag that CLEAR_FEATURE(ENDPOINT_STALL) clears and that GET_STATUS reports as
    // bit 0.
    m_halted[endpointAddress] = true;
}

bool SimulatedUsbDevice::RemoteWakeupEnabled() const
{
    std::scoped_lock lock(m_lock);
    return m_remoteWakeup;
}

void SimulatedUsbDevice::Kick(UCHAR endpointAddress)
{
    // The link is copied out under the lock and called without it. With no link attached, nothing
    // happens.
    if (auto link = Link())
        link->Kick(endpointAddress);
}

std::shared_ptr<UsbPortLink> SimulatedUsbDevice::Link() const
{
    std::scoped_lock lock(m_lock);
    return m_link;
}

// ---------------------------------------------------------------------------------------------------------

UsbDescriptorWriter& UsbDescriptorWriter::Device(USHORT vendorId, USHORT productId, UCHAR maxPacketSize0, USHORT bcdUsb)
{
    // This assignment replaces the whole buffer, so a device descriptor is built and taken with
    // End on its own. The bytes are: bcdUSB low byte first, class, subclass and protocol 0xFF,
    // bcdDevice 0x0100, manufacturer and product string indexes 1 and 2, no serial string, and one
    // configuration.
    m_bytes = {18,
               USB_DEVICE_DESCRIPTOR_TYPE,
               static_cast<UCHAR>(bcdUsb),
               static_cast<UCHAR>(bcdUsb >> 8),
               0xFF,
               0xFF,
               0xFF,
               maxPacketSize0,
               static_cast<UCHAR>(vendorId),
               static_cast<UCHAR>(vendorId >> 8),
               static_cast<UCHAR>(productId),
               static_cast<UCHAR>(productId >> 8),
               0x00,
               0x01,
               1,
               2,
               0,
               1};
    return *this;
}

UsbDescriptorWriter& UsbDescriptorWriter::Configuration(UCHAR configurationValue, UCHAR attributes, UCHAR maxPowerUnits)
{
    // Writes a 9-byte header whose total length and interface count stay 0 until End, with no
    // configuration string. Clearing the interface set restarts the count.
    m_bytes = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 0, configurationValue, 0, attributes, maxPowerUnits};
    m_interfaces.clear();
    return *this;
}

UsbDescriptorWriter& UsbDescriptorWriter::Interface(UCHAR number, UCHAR alternateSetting, UCHAR endpoints,
                                                    UCHAR interfaceClass, UCHAR subClass, UCHAR protocol)
{
    // An interface number counts once however many alternate settings it has. Interface 0
    // alternates 0 and 1 plus interface 1 make bNumInterfaces 2.
    m_interfaces[number] = true;
    const UCHAR bytes[] = {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternateSetting, endpoints, interfaceClass,
                           subClass, protocol, 0};
    // Descriptors are appended in call order, so the endpoints written after an interface belong
    // to it.
    m_bytes.insert(m_bytes.end(), std::begin(bytes), std::end(bytes));
    return *this;
}

UsbDescriptorWriter& UsbDescriptorWriter::Endpoint(UCHAR address, UCHAR type, USHORT maxPacketSize, UCHAR interval)
{
    // The transfer type becomes bmAttributes, and wMaxPacketSize is written low byte first.
    const UCHAR bytes[] = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, type, static_cast<UCHAR>(maxPacketSize),
                           static_cast<UCHAR>(maxPacketSize >> 8), interval};
    m_bytes.insert(m_bytes.end(), std::begin(bytes), std::end(bytes));
    return *this;
}

UsbDescriptorWriter& UsbDescriptorWriter::Raw(std::vector<UCHAR> bytes)
{
    // Raw bytes are appended without checks, for example class-specific descriptors. They still
    // count in the total length End writes.
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<UCHAR> UsbDescriptorWriter::End()
{
    // The totals are patched only when the buffer begins with a configuration header; a device
    // descriptor is returned as written. One interface with two endpoints gives 9 + 9 + 7 + 7 =
    // 32, so bytes 2 and 3 become 32 and 0 and byte 4 becomes 1.
    if (m_bytes.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && m_bytes[1] == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
        m_bytes[2] = static_cast<UCHAR>(m_bytes.size());
        m_bytes[3] = static_cast<UCHAR>(m_bytes.size() >> 8);
        m_bytes[4] = static_cast<UCHAR>(m_interfaces.size());
    }
    return std::move(m_bytes);
}

} // namespace kernel
