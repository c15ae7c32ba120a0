// The board's replies to the program's commands, through the whole device stack: the input is a run of
// commands, each a selector byte and then the reply the simulated board sends in place of its own (as long
// as the program waits for, so no wait runs out). Whatever comes back, the commands end with a result and
// what the connection reports stays in its ranges.
#include "driver/Driver.h"
#include "platform/board/BoardProtocol.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/SimulatedBoard.h"
#include "platform/kernel/Kernel.h"
#include "platform/os/Clock.h"
#include "show/QuoravelRT.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/DeviceInterfaces.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The machine the commands run on; made once and kept until the process ends.
struct Machine {
    kernel::KernelSystem kernelSystem;
    std::unique_ptr<kernel::UsbBus> bus = std::make_unique<kernel::UsbBus>();
    std::shared_ptr<board::SimulatedBoard> board;
    std::unique_ptr<show::TQuoravelComm> comm;
};
Machine* g_machine = nullptr;

// The device threads must have ended before the process's own objects go: the connection, the board, the
// bus, then the kernel, as the device-link tests take them down.
void TearDown() {
    g_machine->comm.reset();
    g_machine->board.reset();
    g_machine->bus.reset();
    delete g_machine;
    g_machine = nullptr;
}

// The fixed waits of the program run at this fraction, so that a refused reply costs little.
constexpr double WaitScale = 0.01;

struct Command {
    uint8_t opcode;
    size_t replyLength;
};
constexpr size_t PageReplyLength = 1 + show::CardPageSize + 1;
constexpr std::array<Command, 8> Commands{{
    {board::protocol::RequestInfo, 14},
    {board::protocol::RequestInfo2, 1 + show::InfoBytesCount},
    {board::protocol::BoardInfo, 1 + show::BoardInfoBlockSize + 1},
    {board::protocol::Ping, 1},
    {board::protocol::ReadPage, PageReplyLength},
    {board::protocol::CheckBlock, 2},
    {board::protocol::EraseBlock, 2},
    {board::protocol::WritePage, 3},
}};

void Run(show::TQuoravelComm& comm, uint8_t opcode) {
    std::array<uint8_t, show::CardPageSize> page{};
    switch (opcode) {
    case board::protocol::RequestInfo:
        comm.RequestInfo();
        break;
    case board::protocol::RequestInfo2:
        comm.ASRequestInfo2();
        break;
    case board::protocol::BoardInfo:
        comm.GetBoardInfo();
        break;
    case board::protocol::Ping: {
        int reply = 0;
        comm.Ping(reply);
        break;
    }
    case board::protocol::ReadPage:
        comm.ReadPage(3, 1, page.data());
        break;
    case board::protocol::CheckBlock: {
        bool good = false;
        comm.CheckBlock(3, good);
        break;
    }
    case board::protocol::EraseBlock:
        comm.EraseBlock(3, {});
        break;
    default:
        comm.ASWritePage(3, 1, page.data());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    os::SetWaitScale(WaitScale);
    kernel::DriverInstallation installation;
    installation.hardwareId = board::BoardStageDevice(std::weak_ptr<board::SimulatedBoard>(), false).HardwareId();
    installation.serviceName = u"strova";
    installation.driverEntry = driver::DriverEntry;
    installation.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", u"STROVA_Device")};
    g_machine = new Machine;
    kernel::InstallDriver(installation);
    g_machine->board = board::SimulatedBoard::Create({}, board::BoardClock::RealTime());
    g_machine->board->PlugInto(*g_machine->bus);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (support::InterfacePath(0).empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the board's interface did not arrive\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_machine->comm = std::make_unique<show::TQuoravelComm>();
    g_machine->comm->CreateObjects(0);
    if (g_machine->comm->Offline()) {
        std::fprintf(stderr, "the board could not be opened\n");
        std::abort();
    }
    // Registered last, so it runs before the end of anything the kernel made for itself on the way here.
    std::atexit(TearDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    board::SimulatedBoard& board = *g_machine->board;
    show::TQuoravelComm& comm = *g_machine->comm;
    board.ClearFaults();
    size_t at = 0;
    while (at < size) {
        const Command& command = Commands[data[at++] % Commands.size()];
        std::vector<uint8_t> reply(command.replyLength);
        const size_t n = std::min(command.replyLength, size - at);
        std::copy_n(data + at, n, reply.begin());
        at += n;
        board.InjectReply(command.opcode, std::move(reply));
        Run(comm, command.opcode);
        board.ClearFaults();
    }
    comm.GetCardSizeMB();
    comm.GetSerialText();
    comm.GetVersionText();
    comm.CompareFirmwareVersion();
    comm.FirmwareDiffers();
    if (comm.GetUsableBlockCount() < 0 || comm.FirstUsableBlock() < 0)
        std::abort();
    return 0;
}
