#pragma once

// The machine the device-link tests run on: the kernel, the board's driver installed for the board stage,
// a bus and simulated boards on it, and board connections opened through the program's own code.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/Driver.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "platform/os/Clock.h"
#include "platform/os/Thread.h"
#include "show/QuoravelRT.h"
#include "tests/support/DeviceInterfaces.h"
#include "tests/support/TestEnv.h"

namespace showtest {

using Bytes = std::vector<uint8_t>;

// A safety net for waits on the other threads; no test relies on it passing. It is the hang limit, so that a
// loaded machine never runs it out before the other thread has had its turn.
inline constexpr std::chrono::milliseconds HostWait{support::HangLimit};

inline void InstallBoardDriver(kernel::PDRIVER_INITIALIZE entry = driver::DriverEntry) {
    kernel::DriverInstallation installation;
    installation.hardwareId = board::BoardStageDevice(std::weak_ptr<board::SimulatedBoard>(), false).HardwareId();
    installation.serviceName = u"strova";
    installation.driverEntry = entry;
    installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
    kernel::InstallDriver(installation);
}

inline uint8_t Sum(const Bytes& bytes, size_t from = 0, size_t count = SIZE_MAX) {
    unsigned sum = 0;
    for (size_t i = from; i < bytes.size() && i - from < count; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// How often a command's bytes appear, back to back, in what the board received (overlapping ones each count).
// A searcher, not a comparison at every byte: tests wait on whole frames of records in a stream that grows while
// they look, and a byte-by-byte comparison of each frame there takes minutes under the sanitizers.
inline size_t Occurrences(const Bytes& haystack, const Bytes& needle) {
    if (needle.empty())
        return haystack.size() + 1;
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    size_t count = 0;
    for (auto at = haystack.begin();; ++at) {
        at = std::search(at, haystack.end(), searcher);
        if (at == haystack.end())
            return count;
        ++count;
    }
}

class BoardLink : public ::testing::Test {
protected:
    // The fixed waits of the program run at this fraction, so that time-outs come in milliseconds.
    static constexpr double TestWaitScale = 0.05;

    BoardLink() {
        InstallBoardDriver();
        os::SetWaitScale(TestWaitScale);
    }
    ~BoardLink() override {
        comms.clear();
        boards.clear();
        bus.reset();
        os::SetWaitScale(1.0);
    }

    std::shared_ptr<board::SimulatedBoard> AddBoard(board::BoardSettings settings = {}) {
        auto added = board::SimulatedBoard::Create(std::move(settings), clock);
        added->PlugInto(*bus);
        boards.push_back(added);
        // Arrival and removal run on the kernel's own threads: wait until the interfaces listed are exactly
        // the boards on the bus, so that an index never names a board that is still leaving.
        const size_t wanted = boards.size();
        EXPECT_TRUE(WaitServing([wanted] {
            return !support::InterfacePath(static_cast<win32::DWORD>(wanted - 1)).empty() &&
                   support::InterfacePath(static_cast<win32::DWORD>(wanted)).empty();
        })) << "the board's interface did not arrive";
        return added;
    }

    // A connection on board index, opened as the program opens it (it may have failed: see its status).
    show::TQuoravelComm& Open(int index = 0) {
        comms.push_back(std::make_unique<show::TQuoravelComm>());
        comms.back()->CreateObjects(index);
        return *comms.back();
    }

    // A board and an open connection on it.
    show::TQuoravelComm& Connect(board::BoardSettings settings = {}) {
        board = AddBoard(std::move(settings));
        show::TQuoravelComm& comm = Open(static_cast<int>(boards.size()) - 1);
        EXPECT_FALSE(comm.Offline()) << show::UsbStatusText(comm.Status());
        return comm;
    }

    // Waits on the main thread while it serves the calls the device threads hand to it.
    static bool WaitServing(const std::function<bool()>& done, std::chrono::milliseconds limit = HostWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool reached = false;
        os::WaitServingMainThread([&] {
            reached = done();
            return reached || std::chrono::steady_clock::now() > deadline;
        });
        return reached;
    }

    Bytes Received() const { return board->BytesOn(board::SimulatedBoard::CommandEndpoint); }

    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus = std::make_unique<kernel::UsbBus>();
    std::shared_ptr<board::BoardClock> clock = board::BoardClock::RealTime();
    std::vector<std::shared_ptr<board::SimulatedBoard>> boards;
    std::shared_ptr<board::SimulatedBoard> board;
    std::vector<std::unique_ptr<show::TQuoravelComm>> comms;
};

} // namespace showtest
