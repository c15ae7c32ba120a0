#pragma once

#include <memory>

#include "driver/Installation.h"
#include "platform/board/BoardClock.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "show/QuoravelRT.h"

namespace bench {

// One simulated board on its own bus, behind the board's driver.
struct BoardOnBus {
    explicit BoardOnBus(std::shared_ptr<board::BoardClock> clock = board::BoardClock::RealTime(),
                        board::BoardSettings settings = {}) {
        driver::InstallBoardDriver();
        bus = std::make_unique<kernel::UsbBus>();
        // Keep the board's inspection records small: a long run must not grow them.
        settings.trafficLimitBytes = 64 * 1024;
        settings.captureLimitPoints = 4096;
        board = board::SimulatedBoard::Create(settings, std::move(clock));
        board->PlugInto(*bus);
    }
    ~BoardOnBus() {
        board.reset();
        bus.reset();
    }
    BoardOnBus(const BoardOnBus&) = delete;
    BoardOnBus& operator=(const BoardOnBus&) = delete;

    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus;
    std::shared_ptr<board::SimulatedBoard> board;
};

// One board on its own bus, opened by the program's board connection.
struct BoardLink : BoardOnBus {
    explicit BoardLink(std::shared_ptr<board::BoardClock> clock = board::BoardClock::RealTime(),
                       board::BoardSettings settings = {})
        : BoardOnBus(std::move(clock), std::move(settings)), comm(std::make_unique<show::TQuoravelComm>()) {
        comm->CreateObjects(0);
    }
    ~BoardLink() { comm.reset(); }

    std::unique_ptr<show::TQuoravelComm> comm;
};

} // namespace bench
