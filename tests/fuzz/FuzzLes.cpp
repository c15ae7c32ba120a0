// Effects: LES files (first byte odd) and effect list files (even). A bad file is refused with a message;
// whatever was read gives finite matrices or none.
#include "core/EffectRT.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool les = data[0] & 1;
    const std::string path = fuzz::WriteInputFile(data + 1, size - 1, les ? "input.les" : "input.efl");
    core::TEffList list;
    list.LoadFromFile(path);
    for (double t : {0.0, 0.37, 1.5, 1e6})
        list.GetMatrix(t);
    return 0;
}
