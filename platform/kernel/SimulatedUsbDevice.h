#pragma once

// A base for simulated devices: it answers the standard requests of endpoint 0 from the device's
// descriptors and keeps the configuration, alternate settings and endpoint halts.

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel/UsbBus.h"

namespace kernel {

class SimulatedUsbDevice : public ISimulatedUsbDevice {
public:
    UsbResponse Control(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length) override;
    void PortReset() override;
    void AttachedToPort(std::shared_ptr<UsbPortLink> link) override;

    UCHAR CurrentConfiguration() const;
    UCHAR CurrentAlternateSetting(UCHAR interfaceNumber) const;
    bool IsHalted(UCHAR endpointAddress) const;
    // Halts an endpoint as the device would on an error: its transfers stall until the host clears it.
    void Halt(UCHAR endpointAddress);
    bool RemoteWakeupEnabled() const;

protected:
    virtual std::vector<UCHAR> DeviceDescriptor() const = 0;
    // The one configuration, its interface and endpoint descriptors included.
    virtual std::vector<UCHAR> ConfigurationDescriptor() const = 0;
    virtual std::optional<std::u16string> StringDescriptor(UCHAR index) const;
    virtual UsbResponse VendorOrClassRequest(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length);
    // Called after the host changed the configuration or an alternate setting, and after a port reset.
    virtual void ConfigurationChanged() {}

    // Tells the bus that an endpoint has data or room again (a no-op while the device is unplugged).
    void Kick(UCHAR endpointAddress);
    std::shared_ptr<UsbPortLink> Link() const;

private:
    UsbResponse StandardRequest(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length);
    bool HasAlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting) const;

    mutable std::mutex m_lock;
    UCHAR m_configuration = 0;
    std::map<UCHAR, UCHAR> m_alternates;
    std::map<UCHAR, bool> m_halted;
    bool m_remoteWakeup = false;
    std::shared_ptr<UsbPortLink> m_link;
};

// Writes descriptors the way a device's firmware lays them out, so that tests build them from readable code.
class UsbDescriptorWriter {
public:
    UsbDescriptorWriter& Device(USHORT vendorId, USHORT productId, UCHAR maxPacketSize0, USHORT bcdUsb = 0x0200);
    // Starts the configuration; End() fills in its total length and interface count.
    UsbDescriptorWriter& Configuration(UCHAR configurationValue, UCHAR attributes, UCHAR maxPowerUnits);
    UsbDescriptorWriter& Interface(UCHAR number, UCHAR alternateSetting, UCHAR endpoints, UCHAR interfaceClass = 0xFF,
                                   UCHAR subClass = 0, UCHAR protocol = 0);
    UsbDescriptorWriter& Endpoint(UCHAR address, UCHAR type, USHORT maxPacketSize, UCHAR interval = 0);
    UsbDescriptorWriter& Raw(std::vector<UCHAR> bytes);
    std::vector<UCHAR> End();

private:
    std::vector<UCHAR> m_bytes;
    std::map<UCHAR, bool> m_interfaces;
};

} // namespace kernel
