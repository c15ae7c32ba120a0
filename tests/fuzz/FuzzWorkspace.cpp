// Workspace files of both formats: a bad file is refused or loads the cues before its damage, with one
// message, and never inflates far beyond what its cues hold.
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "show/WorkRT.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::WriteInputFile(data, size, "input.olw");
    show::TWorkspace workspace;
    workspace.LoadWorkSpace(path);
    // One working frame for the whole run: a fresh one per input would cost more than the reading.
    static const std::unique_ptr<core::TCadr> frame = std::make_unique<core::TCadr>();
    for (int n = 1; n <= show::CueCount; ++n) {
        if (core::TBoxList* cue = workspace.GetItem(n)) {
            for (int i = 0; i < cue->Count(); ++i)
                cue->GetFrame(i)->ExtractCadr(frame.get());
        }
    }
    return 0;
}
