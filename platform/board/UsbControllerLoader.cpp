/*
 * Simulates the USB controller before its firmware runs: a device with only endpoint 0 that stalls
 * every bulk transfer and answers two vendor requests, which read and write two 64 KiB memories.
 * Writes to internal memory are taken only while the CPU is held in reset, except writes that
 * cover the CPU control register. Clearing the reset bit after a non-empty download marks the
 * firmware as started. The loader then asks its link to replace it with the factory's board stage,
 * or to detach, and stalls every request after that. Tests read the memories, the reset state and
 * the logged requests.
 */
#include "platform/board/UsbControllerLoader.h"

#include <algorithm>
#include <cstdio>

namespace board {

namespace {

constexpr size_t AddressSpace = 0x10000;
constexpr UCHAR FullSpeedPacket = 64;
constexpr UCHAR ConfigurationValue = 1;
constexpr UCHAR BusPowered = 0x80;
constexpr UCHAR MaxPowerUnits = 50; // 100 mA

// The sum is done in size_t, so it cannot wrap: address 0xFFF0 with 0x20 bytes gives 0x10010,
// which is past 0x10000 and fails.
bool FitsAddressSpace(USHORT address, size_t length)
{
    return address + length <= AddressSpace;
}

} // namespace

UsbControllerLoader::UsbControllerLoader(BoardStageFactory boardStage, ControllerLoaderOptions options)
    : m_boardStage(std::move(boardStage)), m_options(options), m_internal(AddressSpace), m_external(AddressSpace)
{
}

std::u16string UsbControllerLoader::HardwareId() const
{
    char text[40];
    // The ASCII ID (21 characters here) is widened byte by byte into UTF-16.
    std::snprintf(text, sizeof(text), "USB\\VID_%04X&PID_%04X", ControllerVendorId, ControllerLoaderProductId);
    std::u16string id;
    for (const char* c = text; *c; ++c)
        id += static_cast<char16_t>(*c);
    return id;
}

bool UsbControllerLoader::IsHighSpeed() const
{
    return m_options.highSpeed;
}

kernel::UsbResponse UsbControllerLoader::BulkOut(UCHAR, std::span<const UCHAR>)
{
    // The loader has no bulk endpoints, so every bulk transfer stalls.
    return kernel::UsbResponse::Stall;
}

kernel::UsbResponse UsbControllerLoader::BulkIn(UCHAR, std::span<UCHAR>, ULONG& length)
{
    length = 0;
    return kernel::UsbResponse::Stall;
}

std::vector<UCHAR> UsbControllerLoader::DeviceDescriptor() const
{
    return kernel::UsbDescriptorWriter().Device(ControllerVendorId, ControllerLoaderProductId, FullSpeedPacket).End();
}

std::vector<UCHAR> UsbControllerLoader::ConfigurationDescriptor() const
{
    // The loader has nothing but endpoint 0.
    return kernel::UsbDescriptorWriter()
        .Configuration(ConfigurationValue, BusPowered, MaxPowerUnits)
        .Interface(0, 0, 0)
        .End();
}

USHORT UsbControllerLoader::CpuControlAddress() const
{
    return m_options.generation == ControllerGeneration::First ? CpuControlFirstGeneration
                                                                : CpuControlSecondGeneration;
}

kernel::UsbResponse UsbControllerLoader::WriteInternal(USHORT address, std::span<const UCHAR> data, bool& started)
{
    if (!FitsAddressSpace(address, data.size()))
        return kernel::UsbResponse::Stall;
    const USHORT control = CpuControlAddress();
    // Checks whether the written range [address, address + size) covers the control byte; for
    // example, a one-byte write at 0xE600 on a second-generation controller does, and an empty
    // write never does.
    const bool touchesControl = address <= control && control < address + data.size();
    // The loader writes a running CPU's memory only through its control register: anything else would change
    // the program under its feet.
    if (!m_cpuHeld && !touchesControl)
        return kernel::UsbResponse::Stall;
    // The whole range is stored, including any bytes around the control register.
    std::copy(data.begin(), data.end(), m_internal.begin() + address);
    if (!touchesControl) {
        // Only non-empty writes that miss the control register count as a download.
        m_loaded = m_loaded || !data.empty();
        return kernel::UsbResponse::Ack;
    }
    const bool wasHeld = m_cpuHeld;
    // Bit 0 of the control byte holds the CPU: writing 0x01 holds it and 0x00 lets it run.
    m_cpuHeld = (m_internal[control] & CpuResetBit) != 0;
    // A start needs a held-to-running transition with something loaded; releasing an empty CPU
    // only lets it run, after which only writes covering the control register are accepted.
    if (wasHeld && !m_cpuHeld && m_loaded) {
        m_started = true;
        started = true;
    }
    return kernel::UsbResponse::Ack;
}

kernel::UsbResponse UsbControllerLoader::WriteExternal(USHORT address, std::span<const UCHAR> data)
{
    // External writes need the CPU held and a start address of 0x2000 or above.
    if (address < ExternalMemoryBase || !FitsAddressSpace(address, data.size()) || !m_cpuHeld)
        return kernel::UsbResponse::Stall;
    std::copy(data.begin(), data.end(), m_external.begin() + address);
    m_loaded = m_loaded || !data.empty();
    return kernel::UsbResponse::Ack;
}

kernel::UsbResponse UsbControllerLoader::VendorOrClassRequest(const kernel::UsbSetupPacket& setup,
                                                              std::span<UCHAR> data, ULONG& length)
{
    length = 0;
    // Requests of any other type, recipient or number stall without being logged.
    if (setup.Type() != kernel::BMREQUEST_VENDOR || setup.Recipient() != kernel::BMREQUEST_TO_DEVICE)
        return kernel::UsbResponse::Stall;
    if (setup.bRequest != RequestInternalMemory && setup.bRequest != RequestExternalMemory)
        return kernel::UsbResponse::Stall;

    bool started = false;
    kernel::UsbResponse response;
    {
        // State changes happen under the lock, and the link is called only after the lock is
        // released.
        std::scoped_lock lock(m_lock);
        // Once its firmware runs, the controller is no longer its loader.
        if (m_started)
            return kernel::UsbResponse::Stall;
        LoaderRequest logged;
        logged.request = setup.bRequest;
        logged.address = setup.wValue;
        logged.in = setup.IsDeviceToHost();
        // Reads are logged with empty data.
        if (!logged.in)
            logged.data.assign(data.begin(), data.end());
        m_requests.push_back(std::move(logged));

        const std::vector<UCHAR>& memory = setup.bRequest == RequestInternalMemory ? m_internal : m_external;
        if (setup.IsDeviceToHost()) {
            if (setup.bRequest == RequestExternalMemory && setup.wValue < ExternalMemoryBase)
                return kernel::UsbResponse::Stall;
            // Reads are allowed whether or not the CPU is held and are clipped at the end of the
            // space: 64 bytes at 0xFFF0 return 16.
            const size_t count = std::min(data.size(), AddressSpace - setup.wValue);
            std::copy_n(memory.begin() + setup.wValue, count, data.begin());
            length = static_cast<ULONG>(count);
            return kernel::UsbResponse::Ack;
        }
        response = setup.bRequest == RequestInternalMemory ? WriteInternal(setup.wValue, data, started)
                                                           : WriteExternal(setup.wValue, data);
        if (response == kernel::UsbResponse::Ack)
            length = static_cast<ULONG>(data.size());
    }
    if (started) {
        // The firmware renumerates: the loader leaves the bus and the board takes its port.
        if (auto link = Link()) {
            // With no factory, or a factory that returns null, the loader leaves the bus and
            // nothing takes its port; with no link, nothing happens.
            if (auto next = m_boardStage ? m_boardStage() : nullptr)
                link->Replace(std::move(next), m_options.reenumerationDelayMs);
            else
                link->Detach();
        }
    }
    return response;
}

std::vector<UCHAR> UsbControllerLoader::InternalMemory(USHORT address, size_t length) const
{
    std::scoped_lock lock(m_lock);
    // Clipped the same way as a read request, so a range that runs past 0xFFFF returns fewer
    // bytes.
    const size_t count = std::min(length, AddressSpace - address);
    return std::vector<UCHAR>(m_internal.begin() + address, m_internal.begin() + address + count);
}

std::vector<UCHAR> UsbControllerLoader::ExternalMemory(USHORT address, size_t length) const
{
    std::scoped_lock lock(m_lock);
    const size_t count = std::min(length, AddressSpace - address);
    return std::vector<UCHAR>(m_external.begin() + address, m_external.begin() + address + count);
}

bool UsbControllerLoader::IsCpuHeld() const
{
    std::scoped_lock lock(m_lock);
    return m_cpuHeld;
}

bool UsbControllerLoader::HasStarted() const
{
    std::scoped_lock lock(m_lock);
    return m_started;
}

std::vector<UsbControllerLoader::LoaderRequest> UsbControllerLoader::Requests() const
{
    std::scoped_lock lock(m_lock);
    return m_requests;
}

} // namespace board
