/*
 * Tests how the driver downloads controller firmware from an Intel HEX file, using simulated
 * machines with their own system roots. HexLine and HexFile build HEX text from readable records.
 * LoaderMachine installs the driver, plugs a simulated controller loader stage and returns the
 * board stage that replaces it. The tests then check the order of the loader's control writes:
 * hold the CPU, load external memory, hold, load internal memory, hold, release. They also check
 * what lands in each memory, that bad files fail before any write, and the event log texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

// Product id of the board stage that the loader turns into; the arrival test looks for it as
// "PID_0C51" in the interface name.
constexpr USHORT BoardStageProductId = 0x0C51;
// Upper bound on how long WaitForBoardStage polls for the board stage's interface.
constexpr auto ArrivalDeadline = std::chrono::seconds(10);

// --- Intel HEX files built from readable records ----------------------------------------------------------

struct HexRecord {
    // Load address of the record; the loader compares it with the external base to choose a
    // memory.
    USHORT address;
    std::vector<UCHAR> data;
};

// Formats one Intel HEX record, ":LLAAAATT", then the data and a checksum that makes the byte sum
// zero modulo 256. For example, HexLine(0, 0x01, {}) sums to 1 and yields ":00000001FF\r\n".
// HexLine(0, 0x00, {1, 2, 3}) sums to 9 and ends in "F7".
std::string HexLine(USHORT address, UCHAR type, const std::vector<UCHAR>& data)
{
    // The longest text formatted here is ":LLAAAATT" (9 characters plus the terminator), so 16
    // bytes are enough.
    char text[16];
    std::snprintf(text, sizeof(text), ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    // The checksum covers the length, both address bytes, the type and every data byte.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (UCHAR byte : data) {
        std::snprintf(text, sizeof(text), "%02x", byte); // the reader takes either case
        line += text;
        sum += byte;
    }
    // Two's complement of the low byte; the outer mask turns a sum of 0x00 into checksum 00 rather
    // than 0x100.
    std::snprintf(text, sizeof(text), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

// Writes each record as a data record (type 00) in the given order and ends with the end-of-file
// record (type 01) that the reader requires.
std::string HexFile(const std::vector<HexRecord>& records)
{
    std::string file;
    for (const HexRecord& record : records)
        file += HexLine(record.address, 0x00, record.data);
    return file + HexLine(0, 0x01, {});
}

// Records out of address order, on both sides of the default external base: 0x2000 and 0x3000 go
// to external memory and 0x0000 and 0x1F00 to internal. Each memory is then expected to be written
// in the file's own order.
const std::vector<HexRecord> MixedImage = {
    {0x0000, {0x02, 0x01, 0x00}},
    {0x2000, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}},
    {0x1F00, {0xA5, 0x5A, 0xC3}},
    {0x3000, {0xDE, 0xAD, 0xBE, 0xEF}},
};

// --- The machine ------------------------------------------------------------------------------------------

std::filesystem::path MakeSystemRoot()
{
    // Each machine gets a fresh root: anything a previous test left there is removed first.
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
    // Passing a root skips MakeSystemRoot, so that root is neither wiped nor given a firmware
    // file.
    explicit LoaderMachine(std::filesystem::path root = MakeSystemRoot()) : m_root(std::move(root)) {}

    void WriteFirmware(const std::string& contents, const char* name = "qv3sefx.hex")
    {
        // The file goes where the installation template's firmware name is looked up, the root's
        // system32\drivers folder.
        std::ofstream(m_root / "system32" / "drivers" / name, std::ios::binary) << contents;
    }

    // Replaces a value of the loader stage's installation template, or adds one.
    void SetLoaderValue(const RegistryValue& value) { m_loaderValues.push_back(value); }

    // Installs every driver installation, with the values from SetLoaderValue applied only to the
    // loader stage's copy. It then puts a new loader on the bus and remembers its instance id for
    // LoaderState. Values must be set before this call.
    void PlugLoader(ControllerLoaderOptions options = {})
    {
        // Taken by value, so the edits below change this copy and not the list that
        // DriverInstallations returns.
        for (kernel::DriverInstallation installation : DriverInstallations()) {
            if (installation.hardwareId == ControllerLoaderHardwareId) {
                for (const RegistryValue& value : m_loaderValues) {
                    // Removing any value of the same name first means each name appears once, and
                    // a later SetLoaderValue of a name wins.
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
        // Plugging starts the driver on the loader stage; a failing start shows afterwards in
        // LoaderState and the event log.
        const kernel::ULONG port = bus->Plug(loader);
        m_loaderInstance = bus->InstanceId(port);
    }

    kernel::PnpDeviceState LoaderState() const { return kernel::QueryPnpDeviceState(m_loaderInstance); }

    // Waits for the board stage's device interface, as the program's device notification would see it.
    static bool WaitForBoardStage()
    {
        const auto deadline = std::chrono::steady_clock::now() + ArrivalDeadline;
        // Interface index 0 is the first enabled device interface in the whole system, so this
        // only works while the loader stage itself enables none.
        while (DriverRig::InterfacePath(0).empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Lets the remaining plug-and-play work of the arrival finish before the test inspects
        // state.
        kernel::PnpWaitIdle();
        return true;
    }

    std::shared_ptr<kernel::LoopbackUsbDevice> BoardStage()
    {
        std::scoped_lock lock(m_boardLock);
        return m_boardStage;
    }

    // Collects the strings of all event log records into one list in log order. Each record must
    // carry the same error code, so any other kind of record fails the test.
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
    // Declared before kernelSystem, which is built from it; members are initialized in declaration
    // order, so moving it below would pass an empty path.
    std::filesystem::path m_root;
    std::vector<RegistryValue> m_loaderValues;
    std::u16string m_loaderInstance;
    // Guards m_boardStage between the board factory and BoardStage(). Members declared after it,
    // such as bus and loader, are destroyed before it.
    std::mutex m_boardLock;
    std::shared_ptr<kernel::LoopbackUsbDevice> m_boardStage;

public:
    // Public members follow the private ones because their initializers read m_root.
    kernel::KernelSystem kernelSystem{kernel::KernelOptions{m_root}};
    // The comma expression clears the event log after the kernel system exists and before the bus
    // does. Any event a test reads therefore comes from this machine.
    std::unique_ptr<kernel::UsbBus> bus = (kernel::ClearEventLog(), std::make_unique<kernel::UsbBus>());
    // Stays null until PlugLoader; Writes() and the tests dereference it only after plugging.
    std::shared_ptr<UsbControllerLoader> loader;
};

using Request = UsbControllerLoader::LoaderRequest;

// Builds an expected host-to-device write; in is false, so the record matches entries from
// Writes().
Request Write(UCHAR request, USHORT address, std::vector<UCHAR> data)
{
    return Request{request, address, false, std::move(data)};
}

// Compares the whole request list in order. The size assertion comes first so that indexing stays
// in range; in a helper, a failed ASSERT only returns from the helper.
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

constexpr UCHAR A0 = UsbControllerLoader::RequestInternalMemory;
constexpr UCHAR A3 = UsbControllerLoader::RequestExternalMemory;
constexpr USHORT FirstControl = UsbControllerLoader::CpuControlFirstGeneration;
constexpr USHORT SecondControl = UsbControllerLoader::CpuControlSecondGeneration;
// Data written to a CPU control register to hold the controller's CPU; Release lets it run.
const std::vector<UCHAR> Hold = {1};
const std::vector<UCHAR> Release = {0};

// Only the loader stage's installation names a firmware file, so the board stage that arrives
// never starts another download.
TEST(ControllerInstallation, NamesTheHardwareIdsOfBothControllerStages)
{
    EXPECT_EQ(UsbControllerLoader({}).HardwareId(), ControllerLoaderHardwareId);
    EXPECT_EQ(board::BoardStageDevice({}, false).HardwareId(), BoardHardwareId);
    for (const kernel::DriverInstallation& installation : DriverInstallations()) {
        const bool namesFirmware =
            std::any_of(installation.deviceParameters.begin(), installation.deviceParameters.end(),
                        [](const RegistryValue& value) { return value.name == u"FxFwFile"; });
        EXPECT_EQ(namesFirmware, installation.hardwareId == ControllerLoaderHardwareId)
            << "the board stage never downloads again";
    }
}

TEST(ControllerDownload, LoadsBothMemoriesInOrderAndTheBoardStageArrivesInItsPlace)
{
    // The notification is registered before plugging, so no arrival can pass unseen.
    LoaderMachine machine;
    machine.WriteFirmware(HexFile(MixedImage));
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
            // The interface name is copied under the lock because the callback may run on another
            // thread than the test.
            arrivals.emplace_back(reinterpret_cast<const win32::DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name);
        },
        &filter, win32::DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notification, nullptr);

    machine.PlugLoader();
    ASSERT_TRUE(LoaderMachine::WaitForBoardStage());
    // Unregistering before inspecting arrivals keeps the list from changing under the checks.
    win32::UnregisterDeviceNotification(notification);

    EXPECT_TRUE(LoaderMachine::EventTexts().empty());
    EXPECT_TRUE(machine.loader->HasStarted());
    const std::vector<Request> requests = machine.loader->Requests();
    ASSERT_FALSE(requests.empty());
    // The first request, a read, is the check for whether the controller runs its loader; Writes()
    // leaves it out.
    EXPECT_EQ(requests[0].request, A0) << "the loader check comes first";
    EXPECT_TRUE(requests[0].in);
    // Both control registers are written in every hold and in the release, so both controller
    // generations are covered.
    ExpectRequests(machine.Writes(),
                   {Write(A0, FirstControl, Hold), Write(A0, SecondControl, Hold),                         // hold
                    Write(A3, 0x2000, MixedImage[1].data), Write(A3, 0x3000, MixedImage[3].data),          // pass 1
                    Write(A0, FirstControl, Hold), Write(A0, SecondControl, Hold),                         // hold
                    Write(A0, 0x0000, MixedImage[0].data), Write(A0, 0x1F00, MixedImage[2].data),          // pass 2
                    Write(A0, FirstControl, Hold), Write(A0, SecondControl, Hold),                         // hold
                    Write(A0, FirstControl, Release), Write(A0, SecondControl, Release)});                 // release
    // Each record is read back from the memory its address chose, at its own length.
    for (const HexRecord& record : MixedImage) {
        SCOPED_TRACE(record.address);
        const auto memory = record.address >= UsbControllerLoader::ExternalMemoryBase
                                ? machine.loader->ExternalMemory(record.address, record.data.size())
                                : machine.loader->InternalMemory(record.address, record.data.size());
        EXPECT_EQ(memory, record.data);
    }

    std::scoped_lock guard(lock);
    // Exactly one arrival, and it is the board stage's: the loader stage never enabled an
    // interface.
    ASSERT_EQ(arrivals.size(), 1u) << "the loader stage enables no interface";
    EXPECT_NE(arrivals[0].find("PID_0C51"), std::string::npos) << arrivals[0];
    auto board = machine.BoardStage();
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->ControlLog().empty()) << "the board stage's key names no firmware file";
}

// A first-generation controller starts at the write to its own register; the write meant for the other
// generation then finds it gone, and the start has succeeded all the same.
TEST(ControllerDownload, AFirstGenerationControllerStartsAtItsOwnRegister)
{
    LoaderMachine machine;
    machine.WriteFirmware(HexFile(MixedImage));
    ControllerLoaderOptions options;
    // Only the generation changes from the default.
    options.generation = ControllerGeneration::First;
    machine.PlugLoader(options);
    ASSERT_TRUE(LoaderMachine::WaitForBoardStage());
    EXPECT_TRUE(LoaderMachine::EventTexts().empty());
    const auto writes = machine.Writes();
    ASSERT_FALSE(writes.empty());
    // The last recorded write is the release at the first-generation register; the
    // second-generation write that follows it is not recorded.
    EXPECT_EQ(writes.back().address, FirstControl);
    EXPECT_EQ(writes.back().data, Release);
    // Internal memory still holds the image, so the internal pass was completed before the
    // release.
    EXPECT_EQ(machine.loader->InternalMemory(0x1F00, 3), MixedImage[2].data);
}

TEST(ControllerDownload, TheExternalBaseDecidesWhichPassARecordGoesIn)
{
    struct Row {
        const char* name;
        std::optional<kernel::ULONG> externalBase;
        std::vector<USHORT> externalAddresses; // in the order sent
        std::vector<std::u16string> texts;
    };
    // Addresses 0x3800, 0x2800 and 0x1800 fall on different sides of each base tried, and 0x0000
    // is always internal.
    const std::vector<HexRecord> image = {{0x3800, {7, 8}}, {0x0000, {1, 2}}, {0x2800, {5, 6}}, {0x1800, {3, 4}}};
    const Row rows[] = {
        {"default base", std::nullopt, {0x3800, 0x2800}, {}},
        {"every record below the base", 0x4000, {}, {}},
        {"base 0x3000", 0x3000, {0x3800}, {}},
        // The controller's external memory begins at 0x2000: a record for below it is refused.
        {"base below external memory", 0x1000, {0x3800, 0x2800, 0x1800},
         {u"Submit data record to external memory failed."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoaderMachine machine;
        machine.WriteFirmware(HexFile(image));
        if (row.externalBase)
            machine.SetLoaderValue(RegistryValue::Dword(u"FxExtRamBase", *row.externalBase));
        machine.PlugLoader();
        // A row with an expected event text is one whose start must fail.
        const bool loads = row.texts.empty();
        if (loads) {
            ASSERT_TRUE(LoaderMachine::WaitForBoardStage());
        } else {
            // On failure the board stage never arrives, so the test checks the loader stage's
            // state instead of waiting.
            EXPECT_EQ(machine.LoaderState(), kernel::PnpDeviceState::StartFailed);
            EXPECT_TRUE(machine.loader->IsCpuHeld()) << "a controller that failed to load is not let go";
        }
        EXPECT_EQ(LoaderMachine::EventTexts(), row.texts);
        std::vector<USHORT> external;
        std::vector<USHORT> internal;
        for (const Request& write : machine.Writes()) {
            // External writes are told apart by request A3; every A0 write that is not a control
            // register write is an internal record.
            if (write.request == A3)
                external.push_back(write.address);
            else if (write.address != FirstControl && write.address != SecondControl)
                internal.push_back(write.address);
        }
        EXPECT_EQ(external, row.externalAddresses);
        if (!loads)
            continue;
        // Each record is sent once, either externally or internally.
        EXPECT_EQ(external.size() + internal.size(), image.size());
        for (const HexRecord& record : image) {
            // The request lists carry no record boundaries, so a record's memory is decided by
            // whether its address appears among the external writes.
            const bool sentExternal = std::count(external.begin(), external.end(), record.address) != 0;
            EXPECT_EQ(sentExternal ? machine.loader->ExternalMemory(record.address, 2)
                                   : machine.loader->InternalMemory(record.address, 2),
                      record.data);
        }
    }
}

// A file that cannot be read or is damaged anywhere fails the start with its text, before the controller is
// touched: it is neither held in reset nor half-loaded.
TEST(ControllerDownload, ABadFileFailsTheStartBeforeTheControllerIsTouched)
{
    struct Row {
        const char* name;
        // The file written is always "fw.hex"; fileName controls which name the loader looks up.
        std::optional<std::string> contents; // written as "fw.hex"; none: no file
        const char16_t* text;
        std::u16string fileName = u"fw.hex"; // the loader key's "FxFwFile"
    };
    const char16_t* const missingColon = u"Invalid firmware file: missing ':'.";
    const char16_t* const dataRecord = u"Invalid firmware file: data record.";
    const char16_t* const cannotOpen = u"Unable to open FX firmware file.";
    // A valid three-byte data record at address 0 that the rows combine with damage.
    const std::string good = HexLine(0x0000, 0x00, {1, 2, 3});
    const std::string end = HexLine(0, 0x01, {});
    std::string wrongSum = good;
    // The fourth character from the end is the checksum's second digit, before "\r\n". Setting it
    // to '0' or to '1' always changes it; for the good record, F7 becomes F0.
    wrongSum[wrongSum.size() - 3] = wrongSum[wrongSum.size() - 3] == '0' ? '1' : '0';
    const Row rows[] = {
        {"no record at all", "just text\r\n", missingColon},
        {"no end record", good, missingColon},
        {"length not hexadecimal", good + ":G100000000\r\n" + end, u"Invalid firmware file: length field."},
        {"record cut short", good + ":10000000010203", u"Invalid firmware file: unexpected EOF."},
        {"address not hexadecimal", ":0100X00000FF\r\n" + end, u"Invalid firmware file: address field."},
        {"type not hexadecimal", ":010000Z000FF\r\n" + end, u"Invalid firmware file: type field."},
        {"data not hexadecimal", ":01000000QQFF\r\n" + end, dataRecord},
        {"wrong checksum", wrongSum + end, dataRecord},
        {"record type 02", good + HexLine(0, 0x02, {0x10, 0x00}) + end, u"Invalid firmware file: record type."},
        {"damage after good records", good + good + ":0300000001" + end, dataRecord},
        {"missing file", std::nullopt, cannotOpen},
        {"larger than 1 MB", std::string(1024 * 1024 + 1, ':'), u"Unable to allocate buffer for FX firmware file."},
        {"name leaves the folder", std::nullopt, cannotOpen, u"..\\outside.hex"},
        {"name with a folder", std::nullopt, cannotOpen, u"sub/fw.hex"},
        {"name with a drive", std::nullopt, cannotOpen, u"c:fw.hex"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoaderMachine machine;
        if (row.contents)
            machine.WriteFirmware(*row.contents, "fw.hex");
        machine.SetLoaderValue(RegistryValue::String(u"FxFwFile", row.fileName));
        // The lookup name is always set, so even the missing-file rows go through the FxFwFile
        // path.
        machine.PlugLoader();
        EXPECT_EQ(machine.LoaderState(), kernel::PnpDeviceState::StartFailed);
        EXPECT_EQ(LoaderMachine::EventTexts(), std::vector<std::u16string>{row.text});
        EXPECT_TRUE(machine.Writes().empty());
        EXPECT_TRUE(machine.loader->IsCpuHeld());
        // The loader stage enabled no interface, and no board stage arrived.
        EXPECT_EQ(DriverRig::InterfacePath(0), "");
    }
}

// The loader check tells a controller that runs its firmware already from one that waits for it: one that
// does not answer is configured as the board, unless the check is switched off.
TEST(ControllerDownload, AControllerThatDoesNotAnswerTheLoaderCheckIsConfiguredInstead)
{
    struct Row {
        const char* name;
        kernel::ULONG check;
        bool started;
        std::vector<std::u16string> texts;
    };
    const Row rows[] = {
        {"check on", 1, true, {}},
        {"check off", 0, false, {u"Unable to open FX firmware file."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig::RigOptions options;
        // Names a firmware file that is never written, so any download attempt fails on the
        // missing file.
        options.parameters = {RegistryValue::String(u"FxFwFile", u"fw.hex"), RegistryValue::Dword(u"ConfigIndex", 0),
                              RegistryValue::Dword(u"FxBootloaderCheck", row.check)};
        DriverRig rig(options);
        // The rig's loopback device stands in for the controller here; it does not answer the
        // loader check.
        EXPECT_EQ(kernel::QueryPnpDeviceState(rig.Instance()) == kernel::PnpDeviceState::Started, row.started);
        // ConfigIndex 0 leads to configuration 1 when the device is configured as a board; a
        // failed start leaves 0.
        EXPECT_EQ(rig.device->CurrentConfiguration(), row.started ? 1 : 0);
        EXPECT_EQ(DriverRig::InterfacePath(0).empty(), !row.started);
        EXPECT_EQ(LoaderMachine::EventTexts(), row.texts);
        const auto log = rig.device->ControlLog();
        // The check is a single 16-byte vendor read A0; with the check off no control request
        // reaches the device.
        ASSERT_EQ(log.size(), row.check ? 1u : 0u);
        if (row.check) {
            EXPECT_EQ(log[0].bRequest, A0);
            EXPECT_EQ(log[0].wLength, 16);
            EXPECT_TRUE(log[0].IsDeviceToHost());
        }
    }
}

// The file the build installs, read where the installation template points.
TEST(ControllerDownload, OurControllerFirmwareFileLoads)
{
    // Uses the system root the build set up, with its installed firmware file and template,
    // instead of a fresh one.
    LoaderMachine machine(ZQ_KERNEL_SYSTEM_ROOT);
    machine.PlugLoader();
    ASSERT_TRUE(LoaderMachine::WaitForBoardStage());
    EXPECT_TRUE(LoaderMachine::EventTexts().empty());
    EXPECT_TRUE(machine.loader->HasStarted());
    bool external = false;
    for (const Request& write : machine.Writes())
        external = external || write.request == A3;
    EXPECT_TRUE(external) << "the image has a part in external memory";
}

} // namespace
