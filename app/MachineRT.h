#pragma once

// The machine the program runs on: the kernel with the board's driver installed, a USB bus, and the
// simulated boards plugged into it. Each board keeps its settings and its card in files of its own under
// the program folder ("Simulator/board-N.ini", "Simulator/board-N.card"), so that what a user uploads is on
// the card at the next start, as on a real board. Made before the main window connects; nothing above the
// device layer knows the boards are simulated.

#include <memory>
#include <string>
#include <vector>

namespace board {
class BoardClock;
class CardFile;
class SimulatedBoard;
} // namespace board

namespace kernel {
class KernelSystem;
class UsbBus;
} // namespace kernel

namespace app {

class TSimulatedMachine {
public:
    static constexpr int DefaultBoardCount = 1;
    static constexpr int MaxBoardCount = 8;

    // The number of boards the settings file asks for ("DEBUG", "SimulatedBoards"), held to 0..8.
    static int BoardCountSetting();
    // The folder the boards keep their files in.
    static std::string StoreFolder();

    // Installs the driver, plugs in `boards` boards and waits (a few seconds at most) until the system lists
    // them. A damaged card file is kept beside under a new name and a new card file takes its place; a card
    // file that can be read but not written gives its card, whose changes then stay in memory; a board whose
    // files cannot be used at all runs with a card in memory only. Problems says what happened, one sentence
    // or more each, for the user.
    explicit TSimulatedMachine(int boards);
    ~TSimulatedMachine();
    TSimulatedMachine(const TSimulatedMachine&) = delete;
    TSimulatedMachine& operator=(const TSimulatedMachine&) = delete;

    const std::vector<std::shared_ptr<board::SimulatedBoard>>& Boards() const { return m_boards; }
    const std::vector<std::string>& Problems() const { return m_problems; }

private:
    std::unique_ptr<kernel::KernelSystem> m_kernel;
    std::unique_ptr<kernel::UsbBus> m_bus;
    std::shared_ptr<board::BoardClock> m_clock;
    std::vector<std::unique_ptr<board::CardFile>> m_cards;
    std::vector<std::shared_ptr<board::SimulatedBoard>> m_boards;
    std::vector<std::string> m_problems;
};

} // namespace app
