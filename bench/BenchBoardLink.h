#pragma once

#include <memory>

#include "driver/Driver.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/BoardClock.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "show/QuoravelRT.h"

namespace bench {

// One board on its own bus, opened by the program's board connection.
struct BoardLink {
    explicit BoardLink(std::shared_ptr<board::BoardClock> clock = board::BoardClock::RealTime()) {
        kernel::DriverInstallation installation;
        installation.hardwareId = board::BoardStageDevice(std::weak_ptr<board::SimulatedBoard>(), false).HardwareId();
        installation.serviceName = u"strova";
        installation.driverEntry = driver::DriverEntry;
        installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
        kernel::InstallDriver(installation);
        bus = std::make_unique<kernel::UsbBus>();
        board::BoardSettings settings;
        // Keep the board's inspection records small: a long run must not grow them.
        settings.trafficLimitBytes = 64 * 1024;
        settings.captureLimitPoints = 4096;
        board = board::SimulatedBoard::Create(settings, std::move(clock));
        board->PlugInto(*bus);
        comm = std::make_unique<show::TQuoravelComm>();
        comm->CreateObjects(0);
    }
    ~BoardLink() {
        comm.reset();
        board.reset();
        bus.reset();
    }
    BoardLink(const BoardLink&) = delete;
    BoardLink& operator=(const BoardLink&) = delete;

    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus;
    std::shared_ptr<board::SimulatedBoard> board;
    std::unique_ptr<show::TQuoravelComm> comm;
};

} // namespace bench
