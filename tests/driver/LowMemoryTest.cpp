// The driver under the verifier's low-resources run: each request for memory on its main paths fails in
// turn, and every one of them is handled (no crash, no hang, no leak, no verifier stop).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using rig::DriverRig;
using rig::PendingRead;
using win32::DWORD;
using win32::HANDLE;

// More requests than one run of the paths below makes; only a run that never ends reaches it.
constexpr ULONG RequestLimit = 2000;
constexpr auto ReadDeadline = std::chrono::seconds(10);

// A read of the looped bytes that gives up (and cancels itself) when nothing comes.
DWORD ReadBack(HANDLE reader, std::vector<kernel::UCHAR>& data)
{
    PendingRead read(reader, static_cast<DWORD>(data.size()));
    if (read.Started() != win32::ERROR_IO_PENDING && read.Started() != 0)
        return read.Started();
    const auto deadline = std::chrono::steady_clock::now() + ReadDeadline;
    while (!read.IsDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!read.IsDone())
        win32::CancelIo(reader);
    const DWORD result = read.Finish();
    data = read.Data();
    return result;
}

// The paths a board takes with the program: the device arrives and starts (in the rig), a handle opens, the
// device is configured, two handles bind and loop data, a descriptor is read, the device sleeps in D3 and
// wakes, and everything closes and goes (when the rig goes). A step that fails ends the run early, as the
// program would stop there.
void RunMainPaths(DriverRig& rig)
{
    HANDLE control = rig.Open();
    if (control == win32::INVALID_HANDLE_VALUE)
        return;
    if (DriverRig::ConfigureAsProgram(control) != 0)
        return;
    HANDLE writer = rig.Open();
    HANDLE reader = rig.Open();
    if (writer == win32::INVALID_HANDLE_VALUE || reader == win32::INVALID_HANDLE_VALUE)
        return;
    if (DriverRig::Bind(writer, kernel::LoopbackUsbDevice::LoopOut) != 0 ||
        DriverRig::Bind(reader, kernel::LoopbackUsbDevice::LoopIn) != 0)
        return;
    std::vector<kernel::UCHAR> out = {1, 2, 3, 4, 5, 6, 7, 8};
    if (DriverRig::Transfer(writer, false, out.data(), static_cast<DWORD>(out.size())) == 0) {
        std::vector<kernel::UCHAR> in(out.size());
        if (ReadBack(reader, in) == 0) {
            EXPECT_EQ(in, out);
        }
    }
    STROVA_DESCRIPTOR_REQUEST request{};
    request.DescriptorType = kernel::USB_DEVICE_DESCRIPTOR_TYPE;
    kernel::UCHAR descriptor[18] = {};
    DriverRig::Control(control, IOCTL_STROVA_GET_DESCRIPTOR, &request, sizeof(request), descriptor, sizeof(descriptor));
    if (DriverRig::Send(control, IOCTL_STROVA_SET_DEVICE_POWER_STATE, ULONG{3}) == 0)
        DriverRig::Send(control, IOCTL_STROVA_SET_DEVICE_POWER_STATE, ULONG{0});
}

TEST(DriverLowMemory, EachRequestForMemoryOnTheMainPathsMayFail)
{
    // The run without failures shows that the paths work at all.
    {
        DriverRig rig;
        RunMainPaths(rig);
        EXPECT_EQ(rig.device->CurrentConfiguration(), 1);
    }
    ULONG index = 0;
    for (; index < RequestLimit; ++index) {
        SCOPED_TRACE(index);
        {
            rig::RigOptions options;
            options.beforePlug = [index] { kernel::FailResourceRequestAt(index); };
            DriverRig rig(options);
            RunMainPaths(rig);
        } // the handles close and the device goes while the run goes on
        if (!kernel::EndResourceFailures())
            break;
    }
    EXPECT_LT(index, RequestLimit);
    EXPECT_GT(index, 10u) << "the paths ask for memory more often than that";
}

} // namespace
