// Vector fonts: KR font files (first byte odd) and the font stream form (even). A bad font is refused with a
// message or keeps what was read.
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "core/VFontRT.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    core::TVFont font;
    if (data[0] & 1) {
        if (!font.ImportKrFontFile(fuzz::WriteInputFile(data + 1, size - 1, "input.krf")))
            return 0;
    } else {
        core::TMemoryStream stream;
        fuzz::FillStream(stream, data + 1, size - 1);
        try {
            font.LoadFromStream(stream);
        } catch (const core::Exception&) {
            // A stream that ends early: the font keeps what was read.
        }
    }
    font.CalcBounds();
    return 0;
}
