#pragma once

// A generic simulated device for the driver's own tests and benchmarks: bulk OUT 0x02 loops back to bulk
// IN 0x86, bulk IN 0x88 carries bytes a test queues, bulk OUT 0x04 is a sink, and alternate setting 1 of
// interface 0 has isochronous endpoints 0x83 (IN) and 0x03 (OUT).

#include <deque>
#include <mutex>
#include <vector>

#include "platform/kernel/SimulatedUsbDevice.h"

namespace kernel {

struct LoopbackOptions {
    USHORT vendorId = 0x1209;
    USHORT productId = 0x7E57;
    bool highSpeed = false;
    // Bytes the loop holds before OUT transfers on 0x02 wait.
    size_t loopCapacity = 64 * 1024;
    UCHAR configurationAttributes = 0x80;
};

class LoopbackUsbDevice : public SimulatedUsbDevice {
public:
    static constexpr UCHAR LoopOut = 0x02;
    static constexpr UCHAR LoopIn = 0x86;
    static constexpr UCHAR StatusIn = 0x88;
    static constexpr UCHAR SinkOut = 0x04;
    static constexpr UCHAR IsochronousInEndpoint = 0x83;
    static constexpr UCHAR IsochronousOutEndpoint = 0x03;
    // Vendor request 0x01 stores its data (OUT) or gives it back (IN); 0x02 is never answered.
    static constexpr UCHAR VendorEcho = 0x01;
    static constexpr UCHAR VendorSilent = 0x02;

    explicit LoopbackUsbDevice(LoopbackOptions options = {});

    std::u16string HardwareId() const override;
    bool IsHighSpeed() const override;
    UsbResponse BulkOut(UCHAR endpointAddress, std::span<const UCHAR> data) override;
    UsbResponse BulkIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length) override;
    UsbResponse IsochronousOut(UCHAR endpointAddress, std::span<const UCHAR> data) override;
    UsbResponse IsochronousIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length) override;
    void PortReset() override;

    // Test controls and views.
    void QueueStatus(const std::vector<UCHAR>& bytes);
    // While false, OUT transfers on 0x02 and 0x04 wait.
    void SetAcceptingOut(bool accepting);
    ULONGLONG SinkBytes() const;
    std::vector<UCHAR> IsochronousOutData() const;
    std::vector<UsbSetupPacket> ControlLog() const;
    ULONG PortResets() const;
    USHORT MaxPacketSize() const;

protected:
    std::vector<UCHAR> DeviceDescriptor() const override;
    std::vector<UCHAR> ConfigurationDescriptor() const override;
    std::optional<std::u16string> StringDescriptor(UCHAR index) const override;
    UsbResponse VendorOrClassRequest(const UsbSetupPacket& setup, std::span<UCHAR> data, ULONG& length) override;

private:
    LoopbackOptions m_options;
    mutable std::mutex m_dataLock;
    std::deque<UCHAR> m_loop;
    std::deque<UCHAR> m_status;
    bool m_acceptingOut = true;
    ULONGLONG m_sinkBytes = 0;
    std::vector<UCHAR> m_isochronousOut;
    std::vector<UCHAR> m_vendorBlock;
    std::vector<UsbSetupPacket> m_controlLog;
    ULONG m_portResets = 0;
};

} // namespace kernel
