// The device stack's speed: a device control through the whole stack (Win32 call, I/O manager, driver,
// bus driver and device), and bulk writes of 64 KB to a sink, two in flight as the direct feed keeps them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "platform/kernel/LoopbackUsbDevice.h"
#include "platform/win32/Win32.h"

namespace {

using namespace win32;

// Each bulk write moves 64 KB, and two writes are kept pending at once.
constexpr DWORD TransferSize = 64 * 1024;
constexpr int TransfersInFlight = 2;

// One board's stack, made once for every benchmark.
struct Stack {
    // The steps run in this order: install the driver, plug the loopback device into a new bus,
    // open the control handle, set a one-interface configuration, then open a second handle and
    // bind it to the device's sink endpoint.
    Stack()
    {
        kernel::DriverInstallation installation;
        installation.hardwareId = u"USB\\VID_1209&PID_7E57";
        installation.serviceName = u"strova";
        installation.driverEntry = driver::DriverEntry;
        // The base name given here is the one Open reaches as STROVA_Device0.
        installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
        kernel::InstallDriver(installation);
        bus = std::make_unique<kernel::UsbBus>();
        device = std::make_shared<kernel::LoopbackUsbDevice>();
        bus->Plug(device);
        control = Open();
        driver::STROVA_SET_CONFIGURATION request{};
        request.NbOfInterfaces = 1;
        request.InterfaceList[0] = {0, 0, 4096};
        Control(driver::IOCTL_STROVA_SET_CONFIGURATION, &request, sizeof(request), nullptr, 0);
        sink = Open();
        kernel::UCHAR endpoint = kernel::LoopbackUsbDevice::SinkOut;
        DWORD returned;
        OVERLAPPED overlapped{};
        // After the bind, writes on the sink handle go to the loopback device's SinkOut endpoint.
        DeviceIoControl(sink, driver::IOCTL_STROVA_BIND_PIPE, &endpoint, 1, nullptr, 0, &returned, &overlapped);
    }

    // The handles are closed before the bus and its device are released.
    ~Stack()
    {
        CloseHandle(sink);
        CloseHandle(control);
        bus.reset();
    }

    static HANDLE Open()
    {
        // Both handles are opened overlapped, so every call on them may complete later and has to
        // be waited on through GetOverlappedResult.
        return CreateFileA("\\\\.\\STROVA_Device0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }

    // A call that finishes at once returns true. A pending call is waited on until it completes.
    // Any other error returns false. The single m_overlapped lets only one control be outstanding
    // at a time.
    bool Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize)
    {
        DWORD returned = 0;
        if (DeviceIoControl(control, code, in, inSize, out, outSize, &returned, &m_overlapped))
            return true;
        return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(control, &m_overlapped, &returned, TRUE);
    }

    // This member is declared first, so it is built before the constructor body installs the
    // driver and is destroyed after the other members.
    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus;
    std::shared_ptr<kernel::LoopbackUsbDevice> device;
    HANDLE control = nullptr;
    HANDLE sink = nullptr;

private:
    OVERLAPPED m_overlapped{};
};

// This pointer is set only while main runs the benchmarks.
Stack* g_stack = nullptr;

// A control the driver answers itself.
void BM_IoctlRoundTrip_DriverInfo(benchmark::State& state)
{
    driver::STROVA_DRIVER_INFO info{};
    for (auto _ : state) {
        if (!g_stack->Control(driver::IOCTL_STROVA_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info)))
            state.SkipWithError("the control failed");
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_IoctlRoundTrip_DriverInfo);

// A control that travels down to the device and back (a standard request on endpoint 0).
void BM_IoctlRoundTrip_DeviceRequest(benchmark::State& state)
{
    kernel::UCHAR configuration = 0;
    for (auto _ : state) {
        if (!g_stack->Control(driver::IOCTL_STROVA_GET_CONFIGURATION, nullptr, 0, &configuration, 1))
            state.SkipWithError("the control failed");
        benchmark::DoNotOptimize(configuration);
    }
}
BENCHMARK(BM_IoctlRoundTrip_DeviceRequest);

void BM_BulkWrite64K(benchmark::State& state)
{
    // Each slot has its own buffer, so a write still in flight never shares memory with the next
    // one.
    std::vector<std::vector<kernel::UCHAR>> buffers(TransfersInFlight, std::vector<kernel::UCHAR>(TransferSize, 0x5A));
    std::vector<OVERLAPPED> overlapped(TransfersInFlight);
    for (auto& entry : overlapped)
        entry.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<bool> busy(TransfersInFlight, false);
    int next = 0;
    for (auto _ : state) {
        OVERLAPPED& slot = overlapped[next];
        DWORD moved = 0;
        // Before a slot is reused, its previous write is waited on, which keeps at most two writes
        // pending. With next going 0, 1, 0, the third iteration waits on the first write while the
        // second is still in flight.
        if (busy[next] && !GetOverlappedResult(g_stack->sink, &slot, &moved, TRUE))
            state.SkipWithError("a write failed");
        if (!WriteFile(g_stack->sink, buffers[next].data(), TransferSize, &moved, &slot) &&
            GetLastError() != ERROR_IO_PENDING)
            state.SkipWithError("a write was refused");
        busy[next] = true;
        next = (next + 1) % TransfersInFlight;
    }
    // Writes still pending are drained before their events are closed.
    for (int i = 0; i < TransfersInFlight; ++i) {
        DWORD moved = 0;
        if (busy[i])
            GetOverlappedResult(g_stack->sink, &overlapped[i], &moved, TRUE);
        CloseHandle(overlapped[i].hEvent);
    }
    // Bytes processed are iterations × 65536, for example 1000 iterations give 65,536,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TransferSize);
}
BENCHMARK(BM_BulkWrite64K);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        // The stack lives in this block, so it is torn down after the benchmarks run and before
        // Shutdown.
        Stack stack;
        g_stack = &stack;
        benchmark::RunSpecifiedBenchmarks();
        g_stack = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
