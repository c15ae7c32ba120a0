#pragma once

// What the driver's installation file says: the hardware ids the driver binds and the values that each new
// device's registry key starts with.

#include <vector>

#include "platform/kernel/IoManager.h"

namespace driver {

inline constexpr char16_t DriverServiceName[] = u"strova";
inline constexpr char16_t DeviceBaseName[] = u"STROVA_Device";

// The board's USB controller before its firmware is loaded, and the board it then becomes. Only the first
// one's key names the firmware file, so that the board itself never starts another download.
inline constexpr char16_t ControllerLoaderHardwareId[] = u"USB\\VID_1209&PID_0C50";
inline constexpr char16_t BoardHardwareId[] = u"USB\\VID_1209&PID_0C51";

// The controller firmware file, in "\SystemRoot\system32\drivers\".
inline constexpr char16_t ControllerFirmwareFile[] = u"qv3sefx.hex";

std::vector<kernel::DriverInstallation> DriverInstallations();
// Installs the driver for both hardware ids.
void InstallStrovaDriver();
// Installs the driver for the board alone: for a machine whose boards arrive with their firmware running.
void InstallBoardDriver();

} // namespace driver
