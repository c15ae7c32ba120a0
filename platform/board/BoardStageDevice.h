#pragma once

// The board stage of the QV3 SE's USB controller as the bus sees it: its descriptors and hardware id, and
// its three bulk endpoints handed to the board. The controller's loader stage is another personality that
// comes before it on the same port; re-enumeration swaps one for the other.

#include <memory>

#include "platform/kernel/SimulatedUsbDevice.h"

namespace board {

// The kernel's fixed-width names, used where the bus's interface speaks them.
using kernel::UCHAR;
using kernel::ULONG;
using kernel::USHORT;

class SimulatedBoard;

inline constexpr USHORT BoardVendorId = 0x1209;
inline constexpr USHORT BoardStageProductId = 0x0C51;

// "USB\VID_1209&PID_0C51": what the driver's installation names to bind the board stage.
std::u16string BoardStageHardwareId();

class BoardStageDevice final : public kernel::SimulatedUsbDevice {
public:
    BoardStageDevice(std::weak_ptr<SimulatedBoard> board, bool highSpeed);

    std::u16string HardwareId() const override;
    bool IsHighSpeed() const override;
    kernel::UsbResponse BulkOut(UCHAR endpointAddress, std::span<const UCHAR> data) override;
    kernel::UsbResponse BulkIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length) override;

    USHORT MaxPacketSize() const;
    // For the board: data or room on an endpoint, and leaving the bus by itself.
    void KickEndpoint(UCHAR endpointAddress);
    void LeaveBus();

protected:
    std::vector<UCHAR> DeviceDescriptor() const override;
    std::vector<UCHAR> ConfigurationDescriptor() const override;
    std::optional<std::u16string> StringDescriptor(UCHAR index) const override;
    void ConfigurationChanged() override;

private:
    std::weak_ptr<SimulatedBoard> m_board;
    bool m_highSpeed;
};

} // namespace board
