/*
 * Builds the installation records that bind one driver service and entry point to the board's USB
 * controller, first in its loader stage and then as the board, and hands them to the kernel
 * installer. The loader's registry values name the firmware file, while the board's values name
 * the device base.
 */
#include "driver/Installation.h"

#include "driver/Driver.h"

namespace driver {

namespace {

kernel::DriverInstallation BoardInstallation()
{
    kernel::DriverInstallation board;
    board.hardwareId = BoardHardwareId;
    board.serviceName = DriverServiceName;
    board.driverEntry = DriverEntry;
    board.deviceParameters = {kernel::RegistryValue::String(u"DriverDeviceBaseName", DeviceBaseName)};
    return board;
}

} // namespace

std::vector<kernel::DriverInstallation> DriverInstallations()
{
    using kernel::RegistryValue;
    kernel::DriverInstallation loader;
    loader.hardwareId = ControllerLoaderHardwareId;
    loader.serviceName = DriverServiceName;
    loader.driverEntry = DriverEntry;
    // The loader stage gets no device name: it is gone again as soon as its firmware runs.
    loader.deviceParameters = {RegistryValue::String(u"FxFwFile", ControllerFirmwareFile)};
    // The loader record comes first, and InstallStrovaDriver installs the records in this order.
    return {loader, BoardInstallation()};
}

void InstallStrovaDriver()
{
    for (const kernel::DriverInstallation& installation : DriverInstallations())
        kernel::InstallDriver(installation);
}

void InstallBoardDriver()
{
    kernel::InstallDriver(BoardInstallation());
}

} // namespace driver
