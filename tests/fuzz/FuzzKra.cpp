// KRA files: a bad file ends in EInvalidFormat or a quiet stop, never anything else.
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/Exceptions.h"
#include "core/FrameListRT.h"
#include "core/KraRT.h"
#include "core/Stream.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    core::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    core::TBoxList list;
    try {
        core::LoadKraStream(stream, list);
    } catch (const core::EInvalidFormat&) {
        return 0;
    }
    // One working frame for the whole run: a fresh one per input would cost more than the reading.
    static const std::unique_ptr<core::TCadr> frame = std::make_unique<core::TCadr>();
    for (int i = 0; i < list.Count(); ++i)
        list.GetFrame(i)->ExtractCadr(frame.get());
    return 0;
}
