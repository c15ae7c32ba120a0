#include "driver/Installation.h"

#include "driver/Driver.h"

namespace driver {

std::vector<kernel::DriverInstallation> DriverInstallations()
{
    using kernel::RegistryValue;
    kernel::DriverInstallation loader;
    loader.hardwareId = ControllerLoaderHardwareId;
    loader.serviceName = DriverServiceName;
    loader.driverEntry = DriverEntry;
    // The loader stage gets no device name: it is gone again as soon as its firmware runs.
    loader.deviceParameters = {RegistryValue::String(u"FxFwFile", ControllerFirmwareFile)};

    kernel::DriverInstallation board;
    board.hardwareId = BoardHardwareId;
    board.serviceName = DriverServiceName;
    board.driverEntry = DriverEntry;
    board.deviceParameters = {RegistryValue::String(u"DriverDeviceBaseName", DeviceBaseName)};
    return {loader, board};
}

void InstallStrovaDriver()
{
    for (const kernel::DriverInstallation& installation : DriverInstallations())
        kernel::InstallDriver(installation);
}

} // namespace driver
