// The board's main firmware image (first byte even) and the stored binary image property (odd): a bad image
// leaves the page table unloaded.
#include "core/Stream.h"
#include "show/FirmwareDM.h"
#include "show/FirmwareUpdateRT.h"
#include "tests/fuzz/FuzzSupport.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    core::TMemoryStream stream;
    fuzz::FillStream(stream, data + 1, size - 1);
    if (data[0] & 1) {
        show::TBinaryData image;
        try {
            image.ReadTheData(stream);
        } catch (const std::exception&) {
            return 0; // a length beyond the stream
        }
        image.GetStream().SetPosition(0);
        show::LoadFirmwareImage(image.GetStream());
    } else {
        show::LoadFirmwareImage(stream);
    }
    return 0;
}
