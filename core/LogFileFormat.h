#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "platform/os/DateTime.h"

namespace core {

// The binary log file, shared by the log writer and the decoder tool.
//
// File: header (u16 version, u32 clock ms, f64 date-time of the part's start), then records.
// Record: u8 key, u16 body size, body scrambled with the key. Body: u32 clock ms, u32 level code, u8 activity
// mark, u16 text length, the text, and optionally u16 block length and an extra data block.

constexpr uint16_t LogFileVersion = 1;
constexpr size_t LogScrambleTableSize = 767;
// Its values are part of the file format: files written with one table cannot be read with another.
extern const std::array<uint8_t, LogScrambleTableSize> LogScrambleTable;

constexpr size_t LogRecordPrefixSize = 3; // key and body size
constexpr size_t LogBodyFixedSize = 11;   // clock, level, mark, text length
constexpr size_t LogExtraLengthSize = 2;
constexpr size_t LogMaxBodySize = 0xFFFF;
// The longest text a record holds without an extra block; longer texts are cut to this many bytes.
constexpr size_t LogMaxTextLength = LogMaxBodySize - LogBodyFixedSize;
// The key's two low bits are free of the random part; the lowest one tells that an extra block follows.
constexpr uint8_t LogKeyExtraFlag = 0x01;
constexpr uint8_t LogKeyRandomMask = 0xFC;

struct LogFileHeader {
    uint16_t version = LogFileVersion;
    uint32_t clockMs = 0;
    os::TDateTime started = 0;
};

// One record as read back.
struct LogRecord {
    uint8_t key = 0;
    uint32_t clockMs = 0;
    int32_t level = 0;
    char mark = ' ';
    std::string text;
    bool hasExtra = false;
    std::vector<uint8_t> extra;
};

// random is any value 0..254; the key keeps its upper six bits and flags the extra block.
uint8_t MakeLogRecordKey(uint8_t random, bool hasExtra);
// XORs body byte i with table byte (i + key) mod 767; applying it twice restores the body.
void ScrambleLogBody(uint8_t* body, size_t size, uint8_t key);
// Cuts text to at most maxBytes without splitting a UTF-8 sequence.
std::string_view CapLogText(std::string_view text, size_t maxBytes = LogMaxTextLength);

void WriteLogFileHeader(TStream& out, const LogFileHeader& header);
// Throws EInvalidFormat when the stream does not begin with a log file header.
LogFileHeader ReadLogFileHeader(TStream& in);

// Builds one complete record at the start of scratch and returns its length: the key is made from random
// (any value 0..254) and flags the extra block. The text is cut so that the body fits its 16-bit size; an extra
// block that cannot fit throws EWriteError.
int64_t BuildLogRecord(TMemoryStream& scratch, uint8_t random, uint32_t clockMs, int32_t level, char mark,
                       std::string_view text, const std::vector<uint8_t>* extra = nullptr);
// Builds the record in scratch and writes it to out in one piece.
void WriteLogRecord(TStream& out, TMemoryStream& scratch, uint8_t random, uint32_t clockMs, int32_t level, char mark,
                    std::string_view text, const std::vector<uint8_t>* extra = nullptr);
// Reads the next record; false at the clean end of the stream. A truncated or inconsistent record throws
// EInvalidFormat naming its offset.
bool ReadLogRecord(TStream& in, LogRecord& record);

// "zudoraqv3_Dec_12_2026_09-5-AM": program name, month, day, year and the 12-hour time of the run's start.
std::string LogFileBaseName(const std::string& programName, os::TDateTime when);
// The name of part n of a run whose files begin with stem: stem + "_Part" + n + ".log".
std::string LogPartFileName(const std::string& stem, int part);
// The next part's name: the current name without ".log" and its trailing digits, then part + ".log".
std::string NextLogPartName(const std::string& current, int part);

} // namespace core
