// Intel HEX: the driver's controller firmware file (first byte 0 mod 3) and the UI and BT module images read
// as the program reads their files (1 and 2). A bad file is refused; nothing is written outside the tables.
#include "driver/Driver.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        driver::CheckFirmwareHex(data + 1, static_cast<driver::ULONG>(size - 1));
        break;
    default: {
        show::TTextData text;
        if (!text.LoadFromFile(fuzz::WriteInputFile(data + 1, size - 1, "input.hex")))
            return 0;
        if (data[0] % 3 == 1)
            show::LoadUiModuleImage(text.Lines());
        else
            show::LoadBtModuleImage(text.Lines());
        break;
    }
    }
    return 0;
}
