#pragma once

// Finding the driver's device interfaces as the program does, for the tests of the device stack.

#include <string>
#include <vector>

#include "driver/public/StrovaIoctl.h"
#include "platform/win32/Win32.h"

namespace support {

// The path of the n-th present interface of the driver's class, or "" when there is none.
inline std::string InterfacePath(win32::DWORD index)
{
    using namespace win32;
    HDEVINFO list =
        SetupDiGetClassDevsA(&driver::STROVA_INTERFACE_GUID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    std::string path;
    if (SetupDiEnumDeviceInterfaces(list, nullptr, &driver::STROVA_INTERFACE_GUID, index, &data)) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
        std::vector<char> block(size);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(block.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(list);
    return path;
}

} // namespace support
