// ILDA files: the reader must end on any bytes with a list of at least one frame.
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/FrameListRT.h"
#include "core/IldaRT.h"
#include "core/Stream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    core::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    core::TBoxList list;
    core::LoadIldaStream(stream, list, nullptr);
    if (list.Count() < 1)
        std::abort();
    // One working frame for the whole run: a fresh one per input would cost more than the reading.
    static const std::unique_ptr<core::TCadr> frame = std::make_unique<core::TCadr>();
    for (int i = 0; i < list.Count(); ++i) {
        const core::TBoxEx* box = list.GetFrame(i);
        box->ExtractCadr(frame.get());
        // The reader works out each frame's encoding while it reads; it must be the one the points need.
        if (box->Count() > 0 && box->Encoding() != frame->ChooseEncoding())
            std::abort();
    }
    return 0;
}
