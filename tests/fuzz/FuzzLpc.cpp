// Frame-list streams (the body of LPC files), in the file form and the memory form. The first byte picks
// the form. Readers report bad streams by exceptions of the program's own kinds or by damage lines.
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/Exceptions.h"
#include "core/FrameListRT.h"
#include "core/Stream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    core::TMemoryStream stream;
    stream.WriteBuffer(data + 1, static_cast<int64_t>(size - 1));
    stream.SetPosition(0);
    core::TBoxList list;
    std::vector<std::string> messages;
    try {
        if (data[0] & 1)
            list.ReadFromStreamFast(stream);
        else
            list.LoadFromStream(stream, &messages);
    } catch (const core::Exception&) {
        return 0;
    }
    // One working frame for the whole run: a fresh one per input would cost more than the reading.
    static const std::unique_ptr<core::TCadr> frame = std::make_unique<core::TCadr>();
    for (int i = 0; i < list.Count(); ++i)
        list.GetFrame(i)->ExtractCadr(frame.get());
    list.RenderFrameAt(frame.get(), nullptr, 0.25);
    return 0;
}
