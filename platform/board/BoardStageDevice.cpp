/*
 * Gives the board stage its face on the simulated USB bus and forwards its bulk transfers to the
 * SimulatedBoard. The board is held through a weak pointer, so once the board is gone every bulk
 * transfer stalls instead of reaching it. An endpoint that is halted stalls before the board is
 * asked. The board reaches the bus back through KickEndpoint and LeaveBus.
 */
#include "platform/board/BoardStageDevice.h"

#include <cstdio>

#include "platform/board/SimulatedBoard.h"

namespace board {

namespace {

// Bulk packet sizes: 64 bytes at full speed, 512 at high speed.
constexpr UCHAR FullSpeedPacket = 64;
constexpr USHORT HighSpeedPacket = 512;
constexpr UCHAR ConfigurationValue = 1;
constexpr UCHAR SelfPowered = 0xC0;
constexpr UCHAR MaxPowerUnits = 50; // 100 mA
constexpr UCHAR ManufacturerString = 1;
constexpr UCHAR ProductString = 2;

} // namespace

BoardStageDevice::BoardStageDevice(std::weak_ptr<SimulatedBoard> board, bool highSpeed)
    : m_board(std::move(board)), m_highSpeed(highSpeed) {}

std::u16string BoardStageHardwareId() {
    char text[40];
    // The formatted id has 21 characters, which fits in 40 bytes with its terminator.
    std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X", BoardVendorId, BoardStageProductId);
    std::u16string id;
    // Each char is widened on its own, which holds because the text is plain ASCII.
    for (const char* c = text; *c; ++c)
        id += static_cast<char16_t>(*c);
    return id;
}

std::u16string BoardStageDevice::HardwareId() const {
    return BoardStageHardwareId();
}

bool BoardStageDevice::IsHighSpeed() const {
    return m_highSpeed;
}

USHORT BoardStageDevice::MaxPacketSize() const {
    return m_highSpeed ? HighSpeedPacket : FullSpeedPacket;
}

kernel::UsbResponse BoardStageDevice::BulkOut(UCHAR endpointAddress, std::span<const UCHAR> data) {
    if (IsHalted(endpointAddress))
        return kernel::UsbResponse::Stall;
    auto board = m_board.lock();
    if (!board)
        return kernel::UsbResponse::Stall;
    return board->OnBulkOut(*this, endpointAddress, data);
}

kernel::UsbResponse BoardStageDevice::BulkIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length) {
    // Cleared first, so a stall reports no bytes transferred.
    length = 0;
    if (IsHalted(endpointAddress))
        return kernel::UsbResponse::Stall;
    auto board = m_board.lock();
    if (!board)
        return kernel::UsbResponse::Stall;
    return board->OnBulkIn(*this, endpointAddress, buffer, length);
}

void BoardStageDevice::KickEndpoint(UCHAR endpointAddress) {
    Kick(endpointAddress);
}

void BoardStageDevice::LeaveBus() {
    if (auto link = Link())
        link->Detach();
}

std::vector<UCHAR> BoardStageDevice::DeviceDescriptor() const {
    // Always uses the 64-byte size, whatever the speed; only the bulk endpoints in the
    // configuration descriptor follow MaxPacketSize.
    return kernel::UsbDescriptorWriter().Device(BoardVendorId, BoardStageProductId, FullSpeedPacket).End();
}

std::vector<UCHAR> BoardStageDevice::ConfigurationDescriptor() const {
    const USHORT packet = MaxPacketSize();
    // Interface 0 declares three endpoints: command, reply and status, in that order.
    return kernel::UsbDescriptorWriter()
        .Configuration(ConfigurationValue, SelfPowered, MaxPowerUnits)
        .Interface(0, 0, 3)
        .Endpoint(SimulatedBoard::CommandEndpoint, kernel::USB_ENDPOINT_TYPE_BULK, packet)
        .Endpoint(SimulatedBoard::ReplyEndpoint, kernel::USB_ENDPOINT_TYPE_BULK, packet)
        .Endpoint(SimulatedBoard::StatusEndpoint, kernel::USB_ENDPOINT_TYPE_BULK, packet)
        .End();
}

std::optional<std::u16string> BoardStageDevice::StringDescriptor(UCHAR index) const {
    if (index == ManufacturerString)
        return u"QV3";
    if (index == ProductString)
        return u"QV3 SE";
    // Any index other than the two defined has no string.
    return std::nullopt;
}

void BoardStageDevice::ConfigurationChanged() {
    // Configuration changes are passed on only while the board still exists.
    if (auto board = m_board.lock())
        board->OnConfigurationChanged(*this);
}

} // namespace board
