// Settings files and what reads them: the projector settings with their correction zones, and frame
// parameters with their scan options. Any text gives values in their ranges.
#include "core/FrameParams.h"
#include "platform/os/IniFile.h"
#include "show/ScannerConfigRT.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInputFile(data, size, "input.ini");
    os::TIniFile ini(path);
    for (const std::string& section : ini.ReadSections()) {
        for (const std::string& key : ini.ReadSection(section))
            ini.ReadFloat(section, key, 0.0);
    }
    show::TScannerConfig config;
    config.LoadFromIni(ini);
    core::TFrameParams header;
    core::ReadFrameParams(ini, "Frame", header, size % 2 == 0);
    return 0;
}
