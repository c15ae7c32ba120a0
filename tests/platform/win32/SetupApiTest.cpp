/*
 * Checks the SetupAPI enumeration and device notification calls against the bus that DriverRig
 * sets up. Enumeration lists the present interfaces of the driver's interface class through the
 * two-step size query for each interface's detail, and ends with ERROR_NO_MORE_ITEMS. A list from
 * SetupDiGetClassDevsA is a snapshot, so later plugging or unplugging leaves it unchanged. Bad
 * flags and short structure sizes are refused with set errors. NotificationLog gathers arrival and
 * removal callbacks under a mutex and lets the test block until a given number has come.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/driver/DriverRig.h"

namespace {

using namespace win32;
using rig::DriverRig;

// Returns a reference, so callers can pass the GUID's address straight to the SetupAPI calls.
const GUID& InterfaceClass()
{
    return driver::STROVA_INTERFACE_GUID;
}

TEST(SetupApi, ListsThePresentInterfacesAndEndsWithNoMoreItems)
{
    DriverRig rig;
    // A second loopback device plugged before the list is taken gives two interfaces; unplugging
    // it right after checks that the list still holds both.
    const kernel::ULONG second = rig.bus->Plug(std::make_shared<kernel::LoopbackUsbDevice>());
    HDEVINFO list = SetupDiGetClassDevsA(&InterfaceClass(), nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    rig.bus->Unplug(second); // the list is a snapshot

    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    std::vector<std::string> paths;
    DWORD index = 0;
    // Indices run from 0 until enumeration fails, which leaves ERROR_NO_MORE_ITEMS as the last
    // error checked after the loop.
    while (SetupDiEnumDeviceInterfaces(list, nullptr, &InterfaceClass(), index, &data)) {
        EXPECT_TRUE(kernel::IsEqualGUID(data.InterfaceClassGuid, InterfaceClass()));
        DWORD size = 0;
        // The first call has no buffer and only reports the needed size; a buffer one byte short
        // of that size fails with the same ERROR_INSUFFICIENT_BUFFER.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> block(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());
        // cbSize takes the fixed SP_DEVICE_INTERFACE_DETAIL_DATA_A_SIZE_32 value rather than the
        // block size; a cbSize of 4 is refused in RefusesMalformedRequests.
        detail->cbSize = SP_DEVICE_INTERFACE_DETAIL_DATA_A_SIZE_32;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size - 1, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr));
        paths.push_back(detail->DevicePath);
        ++index;
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(paths.size(), 2u);
    // rfind at position 0 tests a prefix: the path starts with the bus and ids of the device and
    // contains the interface class GUID.
    EXPECT_EQ(paths[0].rfind("\\\\?\\USB#VID_1209&PID_7E57#", 0), 0u) << paths[0];
    EXPECT_NE(paths[0].find("#{7D3F1B52-9A4E-4C61-B8D2-5E0A6C93F417}"), std::string::npos) << paths[0];
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    // A destroyed list handle is no longer valid, so a second destroy fails with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SetupApi, RefusesMalformedRequests)
{
    DriverRig rig;
    // Without DIGCF_DEVICEINTERFACE the class call fails with ERROR_INVALID_FLAGS.
    EXPECT_EQ(SetupDiGetClassDevsA(&InterfaceClass(), nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

    HDEVINFO list = SetupDiGetClassDevsA(&InterfaceClass(), nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    // An interface data cbSize 4 bytes short, like a detail cbSize of 4 below, fails with
    // ERROR_INVALID_USER_BUFFER.
    data.cbSize = sizeof(data) - 4;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &InterfaceClass(), 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &InterfaceClass(), 0, &data));
    std::vector<char> block(512);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());
    detail->cbSize = 4;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, 512, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    SetupDiDestroyDeviceInfoList(list);

    // A class GUID the driver does not register gives an empty list whose first enumeration fails
    // with ERROR_NO_MORE_ITEMS.
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    list = SetupDiGetClassDevsA(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &other, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(list);
}

// Collects notifications and lets the test wait for a number of them.
class NotificationLog {
public:
    // Copies only the bytes up to dbcc_name, so the fields are read without treating header as the
    // larger struct, and reads the name as a null-terminated string from that same offset; appends
    // under the lock and wakes every waiter.
    void Add(UINT_PTR event, const DEV_BROADCAST_HDR* header)
    {
        DEV_BROADCAST_DEVICEINTERFACE_A head;
        std::memcpy(&head, header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
        const char* name = reinterpret_cast<const char*>(header) + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
        std::scoped_lock lock(m_lock);
        m_entries.push_back({static_cast<DWORD>(event), head.dbcc_devicetype, name});
        m_changed.notify_all();
    }
    struct Entry {
        DWORD event;
        DWORD type;
        std::string name;
    };
    // Blocks until at least count entries exist or 5 s pass, then returns a copy of all entries; a
    // time-out returns fewer, so callers check the size, and WaitFor(0) returns at once.
    std::vector<Entry> WaitFor(size_t count)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_entries.size() >= count; });
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Registers for the driver's interface class, then plugs and unplugs one device and expects
// exactly an arrival followed by a remove-complete, both naming the path that
// DriverRig::InterfacePath(1) gives.
TEST(DeviceNotifications, ArrivalAndRemovalNameTheInterface)
{
    DriverRig rig;
    NotificationLog log;
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = InterfaceClass();
    HDEVNOTIFY notification = RegisterDeviceNotificationA(
        [&](UINT_PTR event, const DEV_BROADCAST_HDR* header) { log.Add(event, header); }, &filter,
        DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notification, nullptr);

    const kernel::ULONG port = rig.bus->Plug(std::make_shared<kernel::LoopbackUsbDevice>());
    const std::string path = DriverRig::InterfacePath(1);
    rig.bus->Unplug(port);
    const auto entries = log.WaitFor(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].event, DBT_DEVICEARRIVAL);
    EXPECT_EQ(entries[1].event, DBT_DEVICEREMOVECOMPLETE);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.type, DBT_DEVTYP_DEVICEINTERFACE);
        EXPECT_EQ(entry.name, path);
    }

    ASSERT_TRUE(UnregisterDeviceNotification(notification));
    // PnpWaitIdle lets pending notifications drain, so WaitFor(0) would see any that arrived after
    // unregistering.
    rig.bus->Plug(std::make_shared<kernel::LoopbackUsbDevice>());
    kernel::PnpWaitIdle();
    EXPECT_EQ(log.WaitFor(0).size(), 2u) << "nothing arrives after unregistering";

    // Any device type other than DBT_DEVTYP_DEVICEINTERFACE makes registration fail with
    // ERROR_INVALID_DATA.
    filter.dbcc_devicetype = 3;
    EXPECT_EQ(RegisterDeviceNotificationA([](UINT_PTR, const DEV_BROADCAST_HDR*) {}, &filter, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

} // namespace
