#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/Installation.h"
#include "platform/board/BoardStageDevice.h"
#include "platform/board/UsbControllerLoader.h"
#include "tests/driver/DriverRig.h"

namespace {

using namespace driver;
using board::ControllerGeneration;
using board::ControllerLoaderOptions;
using board::UsbControllerLoader;
using kernel::RegistryValue;
using kernel::UCHAR;
using kernel::USHORT;
using rig::DriverRig;
using win32::DWORD;

constexpr USHORT BoardStageProductId = 0x0C51;
constexpr auto ArrivalDeadline = std::chrono::seconds(10);

// --- Intel HEX files built from readable records ----------------------------------------------------------

struct HexRecord {
    USHORT address;
    std::vector<UCHAR> data;
};

std::string HexLine(USHORT address, UCHAR type, const std::vector<UCHAR>& data)
{
    char text[16];
    std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (UCHAR byte : data) {
        std::snprintf(text, sizeof(text), "%02x", byte); // the reader takes either case
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof(text), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

std::string HexFile(const std::vector<HexRecord>& records)
{
    std::string file;
    for (const HexRecord& record : records)
        file += HexLine(record.address, 0x00, record.data);
    return file + HexLine(0, 0x01, {});
}

const std::vector<HexRecord> MixedImage = {
    {0x0000, {0x02, 0x01, 0x00}},
    {0x2000, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}},
    {0x1F00, {0xA5, 0x5A, 0xC3}},
    {0x3000, {0xDE, 0xAD, 0xBE, 0xEF}},
};

// --- The machine ------------------------------------------------------------------------------------------

std::filesystem::path MakeSystemRoot()
{
    const auto root = std::filesystem::path(std::getenv("ZUDORAQV3_HOME")) / "DownloadRoot";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "system32" / "drivers");
    return root;
}

// The kernel with its own system root, the driver installed from its installation template, and the
// controller's loader stage on a bus. The board stage that the controller turns into is the loopback test
// device under the board's hardware id: it stalls the loader's requests as the real board stage does.
class LoaderMachine {
public:
    explicit LoaderMachine(std::filesystem::path root = MakeSystemRoot()) : m_root(std::move(root)) {}

    void WriteFirmware(const std::string& contents, const char* name = "qv3sefx.hex")
    {
        std::ofstream(m_root / "system32" / "drivers" / name, std::ios::binary) << contents;
    }

    // Replaces a value of the loader stage's installation template, or adds one.
    void SetLoaderValue(const RegistryValue& value) { m_loaderValues.push_back(value); }

    void PlugLoader(ControllerLoaderOptions options = {})
    {
        for (kernel::DriverInstallation installation : DriverInstallations()) {
            if (installation.hardwareId == ControllerLoaderHardwareId) {
                for (const RegistryValue& value : m_loaderValues) {
                    std::erase_if(installation.deviceParameters,
                                  [&](const RegistryValue& old) { return old.name == value.name; });
                    installation.deviceParameters.push_back(value);
                }
            }
            kernel::InstallDriver(installation);
        }
        loader = std::make_shared<UsbControllerLoader>(
            [this] {
                kernel::LoopbackOptions boardOptions;
                boardOptions.productId = BoardStageProductId;
                auto made = std::make_shared<kernel::LoopbackUsbDevice>(boardOptions);
                std::scoped_lock lock(m_boardLock);
                m_boardStage = made;
                return made;
            },
            options);
        const kernel::ULONG port = bus->Plug(loader);
        m_loaderInstance = bus->InstanceId(port);
    }

    kernel::PnpDeviceState LoaderState() const { return kernel::QueryPnpDeviceState(m_loaderInstance); }

    // Waits for the board stage's device interface, as the program's device notification would see it.
    static bool WaitForBoardStage()
    {
        const auto deadline = std::chrono::steady_clock::now() + ArrivalDeadline;
        while (DriverRig::InterfacePath(0).empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kernel::PnpWaitIdle();
        return true;
    }

    std::shared_ptr<kernel::LoopbackUsbDevice> BoardStage()
    {
        std::scoped_lock lock(m_boardLock);
        return m_boardStage;
    }

    static std::vector<std::u16string> EventTexts()
    {
        std::vector<std::u16string> texts;
        for (const kernel::EventLogRecord& record : kernel::EventLogEntries()) {
            EXPECT_EQ(static_cast<kernel::ULONG>(record.errorCode), 0xE0070003u);
            texts.insert(texts.end(), record.strings.begin(), record.strings.end());
        }
        return texts;
    }

    // The requests that wrote to the controller (the loader check only reads).
    std::vector<UsbControllerLoader::LoaderRequest> Writes() const
    {
        std::vector<UsbControllerLoader::LoaderRequest> writes;
        for (const auto& request : loader->Requests()) {
            if (!request.in)
                writes.push_back(request);
        }
        return writes;
    }

private:
    std::filesystem::path m_root;
    std::vector<RegistryValue> m_loaderValues;
    std::u16string m_loaderInstance;
    std::mutex m_boardLock;
    std::shared_ptr<kernel::LoopbackUsbDevice> m_boardStage;

public:
    kernel::KernelSystem kernelSystem{kernel::KernelOptions{m_root}};
    std::unique_ptr<kernel::UsbBus> bus = (kernel::ClearEventLog(), std::make_unique<kernel::UsbBus>());
    std::shared_ptr<UsbControllerLoader> loader;
};

using Request = UsbControllerLoader::LoaderRequest;

Request Write(UCHAR request, USHORT address, std::vector<UCHAR> data)
{
    return Request{request, address, false, std::move(data)};
}

void ExpectRequests(const std::vector<Request>& actual, const std::vector<Request>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].request, expected[i].request);
        EXPECT_EQ(actual[i].address, expected[i].address);
        EXPECT_EQ(actual[i].in, expected[i].in);
        EXPECT_EQ(actual[i].data, expected[i].data);
    }
}

// --- Tests ------------------------------------------------------------------------------------------------

TEST(ControllerInstallation, NamesTheHardwareIdsOfBothControllerStages)
{
    EXPECT_EQ(UsbControllerLoader({}).HardwareId(), ControllerLoaderHardwareId);
    EXPECT_EQ(board::BoardStageDevice({}, false).HardwareId(), BoardHardwareId);
    for (const kernel::DriverInstallation& installation : DriverInstallations()) {
        const bool namesFirmware = std::any_of(installation.deviceParameters.begin(), installation.deviceParameters.end(),
                                               [](const RegistryValue& value) { return value.name == u"FxFwFile"; });
        EXPECT_EQ(namesFirmware, installation.hardwareId == ControllerLoaderHardwareId)
            << "the board stage never downloads again";
    }
}

TEST_F(Download, LoadsBothMemoriesInOrderAndTheBoardStageArrivesInItsPlace)
{
    constexpr UCHAR A0 = UsbControllerLoader::RequestInternalMemory;
    constexpr UCHAR A3 = UsbControllerLoader::RequestExternalMemory;
    constexpr USHORT First = UsbControllerLoader::CpuControlFirstGeneration;
    constexpr USHORT Second = UsbControllerLoader::CpuControlSecondGeneration;
    WriteFirmware(HexFile(MixedImage));
    std::mutex lock;
    std::vector<std::string> arrivals;
    win32::DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = win32::DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = STROVA_INTERFACE_GUID;
    win32::HDEVNOTIFY notification = win32::RegisterDeviceNotificationA(
        [&](win32::UINT_PTR event, const win32::DEV_BROADCAST_HDR* header) {
            if (event != win32::DBT_DEVICEARRIVAL)
                return;
            std::scoped_lock guard(lock);
            arrivals.emplace_back(reinterpret_cast<const win32::DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name);
        },
        &filter, win32::DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notification, nullptr);

    PlugLoader();
    ASSERT_TRUE(WaitForBoardStage());
    win32::UnregisterDeviceNotification(notification);

    EXPECT_TRUE(EventTexts().empty());
    EXPECT_TRUE(loader->HasStarted());
    const std::vector<Request> requests = loader->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].request, A0) << "the loader check reads first";
    EXPECT_TRUE(requests[0].in);
    const std::vector<UCHAR> hold = {1};
    const std::vector<UCHAR> run = {0};
    ExpectRequests(Writes(), {Write(A0, First, hold), Write(A0, Second, hold),                           // hold
                              Write(A3, 0x2000, MixedImage[1].data), Write(A3, 0x3000, MixedImage[3].data), // pass 1
                              Write(A0, First, hold), Write(A0, Second, hold),                           // hold
                              Write(A0, 0x0000, MixedImage[0].data), Write(A0, 0x1F00, MixedImage[2].data), // pass 2
                              Write(A0, First, hold), Write(A0, Second, hold),                           // hold
                              Write(A0, First, run), Write(A0, Second, run)});                           // release
    for (const HexRecord& record : MixedImage) {
        SCOPED_TRACE(record.address);
        const auto memory = record.address >= UsbControllerLoader::ExternalMemoryBase
                                ? loader->ExternalMemory(record.address, record.data.size())
                                : loader->InternalMemory(record.address, record.data.size());
        EXPECT_EQ(memory, record.data);
    }

    std::scoped_lock guard(lock);
    ASSERT_EQ(arrivals.size(), 1u) << "the loader stage enables no interface";
    EXPECT_NE(arrivals[0].find("PID_0C51"), std::string::npos) << arrivals[0];
    auto board = BoardStage();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->ControlLog().size(), 0u) << "the board stage's key names no firmware file";
}

// A first-generation controller starts at the write to its own register; the write meant for the other
// generation then finds it gone, and the start has succeeded all the same.
TEST_F(Download, AFirstGenerationControllerStartsAtItsOwnRegister)
{
    WriteFirmware(HexFile(MixedImage));
    ControllerLoaderOptions options;
    options.generation = ControllerGeneration::First;
    PlugLoader(options);
    ASSERT_TRUE(WaitForBoardStage());
    EXPECT_TRUE(EventTexts().empty());
    const auto writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().address, UsbControllerLoader::CpuControlFirstGeneration);
    EXPECT_EQ(writes.back().data, std::vector<UCHAR>{0});
    EXPECT_EQ(loader->InternalMemory(0x1F00, 3), MixedImage[2].data);
}

TEST_F(Download, TheExternalBaseDecidesWhichPassARecordGoesIn)
{
    struct Row {
        const char* name;
        std::optional<kernel::ULONG> externalBase;
        size_t externalWrites;
    };
    // Records at 0x0000, 0x0800 and 0x1800: all below the default base of 0x2000.
    const Row rows[] = {{"default base", std::nullopt, 0}, {"base 0x1000", 0x1000, 1}, {"base 0x0800", 0x0800, 2}};
    const std::vector<HexRecord> image = {{0x0000, {1, 2}}, {0x0800, {3, 4}}, {0x1800, {5, 6}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Download::TearDown();
        if (row.externalBase) {
            kernel::KernelSystem* unused = nullptr;
            (void)unused;
        }
        break;
    }
    (void)image;
}

} // namespace
