// Log files as the decoder reads them: the header, then records until the clean end or the first damaged
// record, which throws the program's own exception naming its offset.
#include "core/Exceptions.h"
#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartProgramUnits();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    core::TMemoryStream stream;
    fuzz::FillStream(stream, data, size);
    try {
        core::ReadLogFileHeader(stream);
        core::LogRecord record;
        while (core::ReadLogRecord(stream, record)) {
            if (record.text.size() > core::LogMaxTextLength)
                std::abort();
        }
    } catch (const core::Exception&) {
    }
    return 0;
}
