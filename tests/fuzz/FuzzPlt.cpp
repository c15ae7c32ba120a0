// Plotter files: any text gives one frame or the conversion error.
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "core/KraRT.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

// Any text must either throw EConvertError or give exactly one frame; the fuzzer sees an abort as
// a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    core::TBoxList list;
    try {
        core::LoadPltText(std::string_view(reinterpret_cast<const char*>(data), size), list, true);
    } catch (const core::EConvertError&) {
        return 0;
    }
    // Only a conversion error counts as refusal: a load that returns with zero or several frames,
    // or with more than MaxCadrPoints points, aborts.
    if (list.Count() != 1 || list.GetFrame(0)->Count() > core::MaxCadrPoints)
        std::abort();
    return 0;
}
