#pragma once

// The loader stage of the QV3 SE's USB controller: what a fresh attach shows before the driver has loaded
// the controller's firmware. Its built-in loader answers vendor request 0xA0 (internal memory, the CPU control
// registers among it) and 0xA3 (external memory, 0x2000 up). When the CPU is let go after a download, the
// controller drops off the bus and, a little later, comes back on the same port as the board stage that the
// factory makes.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/SimulatedUsbDevice.h"

namespace board {

using kernel::UCHAR;
using kernel::ULONG;
using kernel::USHORT;

inline constexpr USHORT ControllerVendorId = 0x1209;
inline constexpr USHORT ControllerLoaderProductId = 0x0C50;

// Which controller generation the board carries: it decides where the CPU control register lies.
enum class ControllerGeneration { First, Second };

struct ControllerLoaderOptions {
    ControllerGeneration generation = ControllerGeneration::Second;
    // How long the controller stays off the bus once its firmware runs.
    ULONG reenumerationDelayMs = 100;
    bool highSpeed = false;
};

class UsbControllerLoader final : public kernel::SimulatedUsbDevice {
public:
    static constexpr UCHAR RequestInternalMemory = 0xA0;
    static constexpr UCHAR RequestExternalMemory = 0xA3;
    static constexpr USHORT CpuControlFirstGeneration = 0x7F92;
    static constexpr USHORT CpuControlSecondGeneration = 0xE600;
    static constexpr USHORT ExternalMemoryBase = 0x2000;
    static constexpr UCHAR CpuResetBit = 0x01;

    // Makes the device the controller becomes once its firmware runs.
    using BoardStageFactory = std::function<std::shared_ptr<kernel::ISimulatedUsbDevice>()>;

    // One loader request as the controller received it.
    struct LoaderRequest {
        UCHAR request = 0;
        USHORT address = 0;
        bool in = false;
        std::vector<UCHAR> data; // what was written; empty for reads
    };

    explicit UsbControllerLoader(BoardStageFactory boardStage, ControllerLoaderOptions options = {});

    std::u16string HardwareId() const override;
    bool IsHighSpeed() const override;
    kernel::UsbResponse BulkOut(UCHAR endpointAddress, std::span<const UCHAR> data) override;
    kernel::UsbResponse BulkIn(UCHAR endpointAddress, std::span<UCHAR> buffer, ULONG& length) override;

    // What tests look at.
    std::vector<UCHAR> InternalMemory(USHORT address, size_t length) const;
    std::vector<UCHAR> ExternalMemory(USHORT address, size_t length) const;
    bool IsCpuHeld() const;
    // The loaded firmware runs: the controller has left the bus or is about to.
    bool HasStarted() const;
    std::vector<LoaderRequest> Requests() const;

protected:
    std::vector<UCHAR> DeviceDescriptor() const override;
    std::vector<UCHAR> ConfigurationDescriptor() const override;
    kernel::UsbResponse VendorOrClassRequest(const kernel::UsbSetupPacket& setup, std::span<UCHAR> data,
                                             ULONG& length) override;

private:
    USHORT CpuControlAddress() const;
    // The caller holds m_lock. `started` is set when the write lets a loaded CPU run.
    kernel::UsbResponse WriteInternal(USHORT address, std::span<const UCHAR> data, bool& started);
    kernel::UsbResponse WriteExternal(USHORT address, std::span<const UCHAR> data);

    BoardStageFactory m_boardStage;
    ControllerLoaderOptions m_options;
    mutable std::mutex m_lock;
    std::vector<UCHAR> m_internal;
    std::vector<UCHAR> m_external;
    bool m_cpuHeld = true; // a controller without program memory powers up with its CPU in reset
    bool m_loaded = false;
    bool m_started = false;
    std::vector<LoaderRequest> m_requests;
};

} // namespace board
