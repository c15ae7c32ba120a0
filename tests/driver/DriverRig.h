#pragma once

// A whole device stack for tests: the kernel, a simulated bus with the loopback test device, the driver
// installed for it, and helpers that talk to it as the program does, through the Win32 calls.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "platform/kernel/LoopbackUsbDevice.h"
#include "platform/win32/Win32.h"
#include "tests/support/DeviceInterfaces.h"
#include "tests/support/TestEnv.h"

namespace rig {

using kernel::RegistryValue;
using win32::DWORD;
using win32::HANDLE;

inline constexpr char16_t LoopbackHardwareId[] = u"USB\\VID_1209&PID_7E57";

struct RigOptions {
    kernel::LoopbackOptions device;
    // A device of the test's own in place of the plain loopback device.
    std::shared_ptr<kernel::LoopbackUsbDevice> customDevice;
    kernel::UsbBusOptions bus;
    // Values of the installation, on top of the device base name.
    std::vector<RegistryValue> parameters;
    bool namedDevice = true;
    // Runs just before the device is plugged in (a low-resources run starts there, before add device).
    std::function<void()> beforePlug;
};

inline std::vector<RegistryValue> InstallationValues(const RigOptions& options)
{
    std::vector<RegistryValue> values;
    if (options.namedDevice)
        values.push_back(RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device"));
    values.insert(values.end(), options.parameters.begin(), options.parameters.end());
    return values;
}

class DriverRig {
public:
    explicit DriverRig(RigOptions options = {})
        : m_options(std::move(options))
    {
        kernel::ClearEventLog();
        Install(m_options);
        bus = std::make_unique<kernel::UsbBus>(m_options.bus);
        device = m_options.customDevice ? m_options.customDevice
                                        : std::make_shared<kernel::LoopbackUsbDevice>(m_options.device);
        if (m_options.beforePlug)
            m_options.beforePlug();
        port = bus->Plug(device);
    }

    ~DriverRig()
    {
        for (HANDLE handle : m_open)
            win32::CloseHandle(handle);
        bus.reset();
    }

    static void Install(const RigOptions& options)
    {
        kernel::DriverInstallation installation;
        installation.hardwareId = LoopbackHardwareId;
        installation.serviceName = u"strova";
        installation.driverEntry = driver::DriverEntry;
        installation.deviceParameters = InstallationValues(options);
        kernel::InstallDriver(installation);
    }

    std::u16string Instance() const { return bus->InstanceId(port); }

    static std::string InterfacePath(DWORD index) { return support::InterfacePath(index); }

    // Opens the board as the program does (first interface, overlapped); the rig closes what stays open.
    HANDLE Open(DWORD index = 0)
    {
        const std::string path = InterfacePath(index);
        HANDLE handle = win32::CreateFileA(path.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE,
                                           win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE, nullptr,
                                           win32::OPEN_EXISTING, win32::FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != win32::INVALID_HANDLE_VALUE)
            m_open.push_back(handle);
        return handle;
    }

    void Close(HANDLE handle)
    {
        std::erase(m_open, handle);
        win32::CloseHandle(handle);
    }

    // A device control waited for as the program waits for it; returns 0 or the error.
    static DWORD Control(HANDLE handle, DWORD code, const void* in = nullptr, DWORD inSize = 0, void* out = nullptr,
                         DWORD outSize = 0, DWORD* returned = nullptr)
    {
        win32::OVERLAPPED overlapped{};
        overlapped.hEvent = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
        DWORD bytes = 0;
        DWORD error = 0;
        if (!win32::DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, &bytes, &overlapped)) {
            error = win32::GetLastError();
            if (error == win32::ERROR_IO_PENDING)
                error = FinishOverlapped(handle, overlapped, bytes, "a device control");
        }
        win32::CloseHandle(overlapped.hEvent);
        if (returned)
            *returned = bytes;
        return error;
    }

    template <typename Record>
    static DWORD Send(HANDLE handle, DWORD code, const Record& record)
    {
        return Control(handle, code, &record, sizeof(record));
    }

    template <typename Reply>
    static DWORD Query(HANDLE handle, DWORD code, Reply& reply)
    {
        return Control(handle, code, nullptr, 0, &reply, sizeof(reply));
    }

    // The configuration the program asks for: index 0, interface 0 with alternate setting 0, 4096 bytes.
    static DWORD ConfigureAsProgram(HANDLE handle)
    {
        driver::STROVA_SET_CONFIGURATION request{};
        request.ConfigurationIndex = 0;
        request.NbOfInterfaces = 1;
        request.InterfaceList[0] = {0, 0, 4096};
        return Send(handle, driver::IOCTL_STROVA_SET_CONFIGURATION, request);
    }

    static DWORD Bind(HANDLE handle, kernel::UCHAR endpoint)
    {
        return Control(handle, driver::IOCTL_STROVA_BIND_PIPE, &endpoint, 1);
    }

    // A handle bound to an endpoint of the configured device.
    HANDLE OpenBound(kernel::UCHAR endpoint)
    {
        HANDLE handle = Open();
        EXPECT_EQ(Bind(handle, endpoint), 0u);
        return handle;
    }

    // A synchronous transfer on a bound handle; returns 0 or the error.
    static DWORD Transfer(HANDLE handle, bool read, void* buffer, DWORD length, DWORD* transferred = nullptr)
    {
        win32::OVERLAPPED overlapped{};
        overlapped.hEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
        DWORD bytes = 0;
        DWORD error = 0;
        const win32::BOOL done = read ? win32::ReadFile(handle, buffer, length, &bytes, &overlapped)
                                      : win32::WriteFile(handle, buffer, length, &bytes, &overlapped);
        if (!done) {
            error = win32::GetLastError();
            if (error == win32::ERROR_IO_PENDING)
                error = FinishOverlapped(handle, overlapped, bytes, read ? "a read" : "a write");
        }
        win32::CloseHandle(overlapped.hEvent);
        if (transferred)
            *transferred = bytes;
        return error;
    }

    // Waits, within the hang limit, for the event of a request that is on its way, then gives its result
    // (0 or the error) and its bytes. A request that never ends would still write into the caller's memory
    // later, so the binary ends there with what hung.
    static DWORD FinishOverlapped(HANDLE handle, win32::OVERLAPPED& overlapped, DWORD& bytes, const char* what)
    {
        if (win32::WaitForSingleObject(overlapped.hEvent, support::HangLimitMs) != win32::WAIT_OBJECT_0)
            support::Hung(std::string(what) + " never completed");
        return win32::GetOverlappedResult(handle, &overlapped, &bytes, win32::FALSE) ? 0 : win32::GetLastError();
    }

    std::vector<kernel::EventLogRecord> EventLog() const { return kernel::EventLogEntries(); }

    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus;
    std::shared_ptr<kernel::LoopbackUsbDevice> device;
    kernel::ULONG port = 0;

private:
    RigOptions m_options;
    std::vector<HANDLE> m_open;
};

// One read that stays on its way until the test looks at it.
class PendingRead {
public:
    PendingRead(HANDLE handle, DWORD length) : m_handle(handle), m_buffer(length)
    {
        m_overlapped.hEvent = win32::CreateEventA(nullptr, win32::TRUE, win32::FALSE, nullptr);
        DWORD bytes = 0;
        m_started = win32::ReadFile(handle, m_buffer.data(), length, &bytes, &m_overlapped) ? 0 : win32::GetLastError();
    }
    ~PendingRead() { win32::CloseHandle(m_overlapped.hEvent); }
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;

    DWORD Started() const { return m_started; }
    bool IsDone() const { return win32::WaitForSingleObject(m_overlapped.hEvent, 0) == win32::WAIT_OBJECT_0; }
    // Waits for the end; returns 0 or the error.
    DWORD Finish(DWORD* transferred = nullptr)
    {
        DWORD bytes = 0;
        const DWORD error = DriverRig::FinishOverlapped(m_handle, m_overlapped, bytes, "a read");
        if (transferred)
            *transferred = bytes;
        return error;
    }
    const std::vector<kernel::UCHAR>& Data() const { return m_buffer; }

private:
    HANDLE m_handle;
    std::vector<kernel::UCHAR> m_buffer;
    win32::OVERLAPPED m_overlapped{};
    DWORD m_started = 0;
};

} // namespace rig
