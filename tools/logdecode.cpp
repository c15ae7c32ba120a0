// zqlogdecode: prints the program's binary log files as text, one line per record.
//
//     zqlogdecode FILE...
//
// Each line shows the clock in milliseconds, the level code, the activity mark and the text; a record with an
// extra data block shows it in hexadecimal after the text. A damaged file is decoded up to the damage, which is
// then reported with its offset.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "core/LogFileFormat.h"
#include "core/Stream.h"
#include "platform/os/DateTime.h"

namespace {

std::string FormatDateTime(os::TDateTime when) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    os::DecodeDate(when, year, month, day);
    os::DecodeTime(when, hour, minute, second, ms);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, ms);
    return text;
}

bool DecodeFile(const std::string& fileName) {
    std::printf("== %s\n", fileName.c_str());
    core::TMemoryStream file;
    try {
        file.LoadFromFile(fileName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zqlogdecode: %s\n", e.what());
        return false;
    }
    try {
        const core::LogFileHeader header = core::ReadLogFileHeader(file);
        std::printf("version %u, started %s, clock %u ms\n", header.version, FormatDateTime(header.started).c_str(),
                    header.clockMs);
        core::LogRecord record;
        long count = 0;
        while (core::ReadLogRecord(file, record)) {
            std::printf("%10u %08X %c ", record.clockMs, static_cast<unsigned>(record.level),
                        record.mark ? record.mark : ' ');
            std::fwrite(record.text.data(), 1, record.text.size(), stdout);
            if (record.hasExtra) {
                std::printf("  [extra %zu bytes:", record.extra.size());
                for (uint8_t byte : record.extra)
                    std::printf(" %02X", byte);
                std::printf("]");
            }
            std::printf("\n");
            ++count;
        }
        std::printf("== %ld records\n", count);
        return true;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zqlogdecode: %s: %s\n", fileName.c_str(), e.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zqlogdecode FILE...\n");
        return 2;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i)
        ok = DecodeFile(argv[i]) && ok;
    // The text goes out buffered: a full disk or a closed pipe shows only at the final flush, and a decode
    // that lost its output must not end as a success.
    const bool written = !std::ferror(stdout);
    const int closeError = std::fclose(stdout) == 0 ? 0 : errno;
    if (!written || closeError != 0) {
        std::fprintf(stderr, "zqlogdecode: cannot write the output: %s\n",
                     std::strerror(closeError != 0 ? closeError : EIO));
        return 1;
    }
    return ok ? 0 : 1;
}
