/*
 * Builds the simulated machine: kernel and USB bus objects, one shared clock, the board driver,
 * then for each board its settings file and, when a card is present, its card file, before
 * plugging the board into the bus. Failures along the way don't stop the build; each adds a
 * sentence to the problem list, which is also logged as warnings. The constructor then polls the
 * device enumeration until every board is listed or five seconds pass. The destructor takes the
 * parts down in reverse order of dependence.
 */
#include "app/MachineRT.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/ProgramRT.h"
#include "core/LogRT.h"
#include "driver/Installation.h"
#include "platform/board/BoardStore.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"
#include "show/UsbDevRT.h"

namespace app {

namespace {

// How long the constructor waits in all for the system to list the boards, and how often it looks.
constexpr auto ArrivalLimit = std::chrono::seconds(5);
constexpr auto ArrivalPoll = std::chrono::milliseconds(2);

} // namespace

int TSimulatedMachine::BoardCountSetting() {
    os::TIniFile ini(os::SettingsFileName());
    // A missing key gives the default. Out-of-range values are clamped, so 12 gives 8 and -1 gives
    // 0.
    return std::clamp(ini.ReadInteger("DEBUG", "SimulatedBoards", DefaultBoardCount), 0, MaxBoardCount);
}

std::string TSimulatedMachine::StoreFolder() {
    return os::ProgramDir() + "Simulator/";
}

TSimulatedMachine::TSimulatedMachine(int boards)
    : m_kernel(std::make_unique<kernel::KernelSystem>()), m_bus(std::make_unique<kernel::UsbBus>()),
      m_clock(board::BoardClock::RealTime()) {
    // The driver goes in before any board is plugged in.
    driver::InstallBoardDriver();
    const std::string folder = StoreFolder();
    // The folder is only made when there are boards; if it cannot be made, the boards are still
    // created.
    if (boards > 0 && !os::ForceDirectories(folder))
        m_problems.push_back("The folder " + folder + " cannot be made: the boards keep their cards in memory only.");
    for (int number = 1; number <= boards; ++number) {
        // Board numbers start at 1, so the first board's files are board-1.ini and board-1.card.
        const std::string base = folder + "board-" + std::to_string(number);
        std::string error;
        // Settings come back even when loading reports an error, which is only noted.
        board::StoredBoardSettings stored = board::LoadBoardSettings(base + ".ini", number, error);
        if (!error.empty())
            m_problems.push_back(error);
        std::shared_ptr<board::SimulatedBoard> added;
        if (stored.settings.cardPresent) {
            std::string notice;
            std::unique_ptr<board::CardFile> file =
                board::CardFile::OpenKeepingDamaged(base + ".card", stored.settings, stored.blankCard, error, notice);
            if (!notice.empty())
                m_problems.push_back(notice);
            // With a usable file, the board takes the card out of it, and the file stays in
            // m_cards for as long as the machine lives.
            if (file) {
                // The serial is copied into the handler, which may run long after this loop's
                // locals are gone.
                file->SetWriteFailureHandler([serial = stored.settings.serial](const std::string& failure) {
                    ReportCardFileFault(serial, failure + " The board now answers as a card that no longer takes "
                                                          "writes: what it was to store is not on the card. Make room "
                                                          "for the file and start the program again to use the card.");
                });
                added = board::SimulatedBoard::Create(stored.settings, m_clock, file->TakeCard());
                m_cards.push_back(std::move(file));
            } else {
                m_problems.push_back(error + " The board runs with a card in memory only.");
                // Without a file, the in-memory card counts as formatted unless the settings said
                // it is blank.
                stored.settings.cardFormatted = !stored.blankCard;
            }
        }
        // Boards without a card, and those whose card file failed, are created without a card
        // object.
        if (!added)
            added = board::SimulatedBoard::Create(stored.settings, m_clock);
        added->PlugInto(*m_bus);
        m_boards.push_back(added);
    }
    for (const std::string& problem : m_problems)
        core::WriteLog("Simulated board: " + problem, core::LogWarning);
    // Arrival completes on the kernel's own threads: wait until the system lists every board.
    const auto deadline = std::chrono::steady_clock::now() + ArrivalLimit;
    // The listed count is compared with the number asked for. With no boards the loop never runs;
    // on timeout the constructor returns anyway with fewer boards listed.
    while (show::EnumirateQV3SE() < static_cast<uint32_t>(boards) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(ArrivalPoll);
}

TSimulatedMachine::~TSimulatedMachine() {
    // The boards leave the bus first, then their card files close, then the bus and the kernel go.
    m_boards.clear();
    m_cards.clear();
    m_bus.reset();
    m_kernel.reset();
    // Recorded card-file faults are dropped last, after every file that could report one has
    // closed.
    ForgetCardFileFaults();
}

} // namespace app
