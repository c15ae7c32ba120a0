// The program's clipboard blocks: frames (first byte even) and effects (odd). A block that cannot be read
// leaves the frames as they were, or throws the program's own exceptions.
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/EffectRT.h"
#include "core/Exceptions.h"
#include "core/FrameListRT.h"
#include "core/MyListRT.h"
#include "platform/os/Clipboard.h"
#include "tests/fuzz/FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    core::RegisterClipboardFormats();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool frames = (data[0] & 1) == 0;
    const uint32_t format = frames ? core::CF_ZQSBoxList : core::CF_ZQSEffList;
    os::IClipboard& clipboard = os::Clipboard();
    clipboard.Open();
    clipboard.Empty();
    clipboard.SetData(format, std::vector<uint8_t>(data + 1, data + size));
    clipboard.Close();
    if (frames) {
        core::TBoxList list;
        list.PasteFromClipboard();
        // One working frame for the whole run: a fresh one per input would cost more than the reading.
        static const std::unique_ptr<core::TCadr> frame = std::make_unique<core::TCadr>();
        for (int i = 0; i < list.Count(); ++i)
            list.GetFrame(i)->ExtractCadr(frame.get());
        return 0;
    }
    core::TEffList list;
    try {
        core::PasteListFromClipboard(format, list);
    } catch (const core::Exception&) {
        return 0;
    }
    list.GetMatrix(0.5);
    return 0;
}
