// Single frame records: the scrambled record of frame-list streams and the direct layout. A frame read
// from the direct layout is also written as a scrambled record and read back, so the record's body reader
// sees frames whose checksums hold.
#include "core/BoxExRT.h"
#include "core/CadrRT.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

namespace {

void UseFrame(const core::TBoxEx& box) {
    // One working frame for the whole run: a fresh one per input would cost more than the reading.
    static const std::unique_ptr<core::TCadr> frame = std::make_unique<core::TCadr>();
    box.ExtractCadr(frame.get());
    core::TPointRec point;
    for (int n = 1; n <= box.Count(); ++n) {
        try {
            box.GetDot(n, point);
        } catch (const core::Exception&) {
            break; // an encoding without single points
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    core::TMemoryStream stream;
    stream.WriteBuffer(data + 1, static_cast<int64_t>(size - 1));
    stream.SetPosition(0);
    core::TBoxEx box;
    std::vector<std::string> messages;
    if (data[0] & 1) {
        if (box.LoadFromStream(stream, 0, &messages))
            UseFrame(box);
        return 0;
    }
    if (!box.LoadDirect(stream))
        return 0;
    UseFrame(box);
    try {
        core::TMemoryStream record;
        box.SaveToStream(record);
        record.SetPosition(0);
        core::TBoxEx back;
        if (!back.LoadFromStream(record, 0, &messages))
            std::abort(); // a record just written must read back
        UseFrame(back);
    } catch (const core::Exception&) {
        // A frame the writer refuses (an encoding outside the list) is no finding.
    }
    return 0;
}
