// BT sequence list files: a bad file is refused with a message and keeps nothing.
#include "show/BtSequenceRT.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInputFile(data, size, "input.bts");
    show::TBtSequenceList list;
    if (!list.LoadFromFile(path))
        return 0;
    for (int i = 0; i < list.Count(); ++i) {
        const show::TBtSequence* sequence = list.GetItem(i);
        if (sequence->StepCount < 0 || sequence->StepCount > show::TBtSequence::MaxSteps)
            std::abort();
    }
    return 0;
}
