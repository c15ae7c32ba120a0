/*
 * Tests the kernel's file and registry services. Files may be opened only under a system root
 * built for the test, and device registry values report sizes and statuses on short buffers. Each
 * test gets its own KernelSystem rooted in that directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/LoopbackUsbDevice.h"

using namespace kernel;

namespace {

// Builds System32\Drivers under the root with a 13-byte file, plus a file directly under the root
// that no \SystemRoot path should reach.
std::filesystem::path MakeSystemRoot()
{
    const auto root = std::filesystem::path(std::getenv("ZUDORAQV3_HOME")) / "SystemRoot";
    std::filesystem::create_directories(root / "System32" / "Drivers");
    std::ofstream(root / "System32" / "Drivers" / "fw.hex", std::ios::binary) << ":00000001FF\r\n";
    std::ofstream(root / "outside.txt") << "x";
    return root;
}

class RegistryTest : public ::testing::Test {
protected:
    // The root is created while the kernel is being constructed, before any test body runs.
    KernelSystem m_kernel{KernelOptions{MakeSystemRoot()}};
};

// Opens an existing plain file for synchronous reading with a kernel handle, matching names
// without regard to case. Directories are refused by FILE_NON_DIRECTORY_FILE.
NTSTATUS OpenSystemFile(const char16_t* name, HANDLE* handle)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK status;
    return ZwCreateFile(handle, GENERIC_READ, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                        FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

TEST_F(RegistryTest, FilesOpenOnlyBelowTheSystemRootWithoutRegardToCase)
{
    HANDLE file;
    // The differently cased path still resolves to fw.hex.
    ASSERT_EQ(OpenSystemFile(u"\\SystemRoot\\system32\\drivers\\FW.HEX", &file), STATUS_SUCCESS);
    FILE_STANDARD_INFORMATION info;
    IO_STATUS_BLOCK status;
    ASSERT_EQ(ZwQueryInformationFile(file, &status, &info, sizeof(info), FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile.QuadPart, 13);
    char buffer[32] = {};
    LARGE_INTEGER offset{};
    // The first read starts at offset 0 and returns all 13 bytes, because the buffer holds 32.
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, buffer, sizeof(buffer), &offset, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(status.Information, 13u);
    EXPECT_EQ(std::string(buffer, 11), ":00000001FF");
    // With no offset given, a synchronous file reads on from its current position, which is now
    // the end, so the read reports end of file.
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &status, buffer, sizeof(buffer), nullptr, nullptr),
              STATUS_END_OF_FILE);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);

    struct Row {
        const char16_t* name;
        NTSTATUS status;
    } rows[] = {
        {u"\\SystemRoot\\system32\\drivers\\missing.hex", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\SystemRoot\\system32\\drivers\\..\\..\\outside.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\SystemRoot\\system32\\\\drivers\\fw.hex", STATUS_OBJECT_NAME_INVALID},
        {u"\\??\\C:\\fw.hex", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRoot\\system32\\drivers", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)).size());
        EXPECT_EQ(OpenSystemFile(row.name, &file), row.status);
    }
}

TEST_F(RegistryTest, ValueQueriesReportSizesAsTheSystemDoes)
{
    UsbBus bus;
    const ULONG port = bus.Plug(std::make_shared<LoopbackUsbDevice>());
    const std::u16string instance = bus.InstanceId(port);
    // The value is written through the Plug and Play instance, then read through a key opened from
    // the physical device object.
    SetDeviceRegistryValue(instance, PLUGPLAY_REGKEY_DRIVER, RegistryValue::Dword(u"Answer", 42));
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceRegistryKey(bus.PhysicalDeviceObject(port), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key),
              STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"answer");
    UCHAR buffer[64];
    ULONG result = 0;
    // The partial-information header has a 12-byte fixed part. A 4-byte buffer cannot hold it, so
    // nothing is returned.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, 4, &result), STATUS_BUFFER_TOO_SMALL);
    // 13 bytes hold the header but not the data, so the query reports overflow and the full size
    // needed: 12 + 4 = 16.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, 13, &result), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(result, 16u);
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    EXPECT_EQ(info->Type, REG_DWORD);
    ULONG value;
    // Copied out because Data follows a 12-byte header and need not be aligned for a ULONG.
    std::memcpy(&value, info->Data, sizeof(value));
    EXPECT_EQ(value, 42u);

    RtlInitUnicodeString(&name, u"Written");
    ULONG written = 7;
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &written, sizeof(written)), STATUS_SUCCESS);
    // A value set through the handle is visible through the instance's store, found by a name of
    // different case.
    EXPECT_EQ(QueryDeviceRegistryValue(instance, PLUGPLAY_REGKEY_DRIVER, u"written")->data.size(), 4u);
    RtlInitUnicodeString(&name, u"Missing");
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

} // namespace
