/*
 * Holds the firmware images as a memory stream (main) and line lists (modules). The constructor
 * copies the built-in images into them. File loads first check that the path is a regular file of
 * at most 1 MB, so no oversized file is read into memory. The binary stored property is a 32-bit
 * length and that many bytes, and reading it refuses a length that runs past the stream's end.
 */
#include "show/FirmwareDM.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace show {

namespace embedded {
// Written by zqfwimages at build time.
extern const uint8_t MainImage[];
extern const size_t MainImageSize;
extern const uint32_t MainImageVersion;
extern const char* const UiKiroLines[];
extern const size_t UiKiroLinesCount;
extern const char* const UiVamLines[];
extern const size_t UiVamLinesCount;
extern const char* const BtLines[];
extern const size_t BtLinesCount;
} // namespace embedded

namespace {

// An image file is a few dozen kilobytes (the main image at most 256 records of 258 bytes); a file far
// larger is no image, and is refused before it is read into memory.
constexpr std::uintmax_t MaxImageFileBytes = 1024 * 1024;

// The error-code overloads report a missing path or an unreadable size through error instead of
// throwing, and either case counts as no fit.
bool ImageFileFits(const std::string& fileName) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        return false;
    const std::uintmax_t size = std::filesystem::file_size(fileName, error);
    return !error && size <= MaxImageFileBytes;
}

std::vector<std::string> ToLines(const char* const* lines, size_t count) {
    return std::vector<std::string>(lines, lines + count);
}

} // namespace

void TBinaryData::SetDataSize(int64_t size) {
    if (size == 0)
        m_data.Clear();
}

void TBinaryData::LoadFromStream(core::TStream* stream) {
    m_data.Clear();
    if (stream)
        m_data.LoadFromStream(*stream);
}

bool TBinaryData::LoadFromFile(const std::string& fileName) {
    m_data.Clear();
    if (!ImageFileFits(fileName))
        return false;
    try {
        m_data.LoadFromFile(fileName);
    } catch (const std::exception&) {
        m_data.Clear();
        return false;
    }
    return true;
}

void TBinaryData::WriteTheData(core::TStream& stream) {
    const int64_t size = m_data.Size();
    // The length goes out as 32 bits, the same field width ReadTheData takes back.
    core::WriteLE<uint32_t>(stream, static_cast<uint32_t>(size));
    if (size > 0)
        stream.WriteBuffer(m_data.Memory(), size);
}

void TBinaryData::ReadTheData(core::TStream& stream) {
    m_data.Clear();
    // The length is read unsigned and then taken as signed, so a field of 0x80000000 or more gives
    // a negative length and leaves the data empty, as a zero length does.
    const auto length = static_cast<int32_t>(core::ReadLE<uint32_t>(stream));
    if (length <= 0)
        return;
    if (length > stream.Remaining())
        throw std::runtime_error("Firmware data is truncated");
    m_data.CopyFrom(stream, length);
    m_data.SetPosition(0);
}

bool TTextData::LoadFromFile(const std::string& fileName) {
    m_lines.clear();
    if (!ImageFileFits(fileName))
        return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // A file with CR LF line ends would otherwise keep the CR at the end of each line; a last
        // line with no newline is still read by getline.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
    }
    return true;
}

TFirmwareModule::TFirmwareModule() {
    core::TMemoryStream main;
    main.WriteBuffer(embedded::MainImage, static_cast<int64_t>(embedded::MainImageSize));
    // Rewound so the load starts at the image's first byte.
    main.SetPosition(0);
    Main.LoadFromStream(&main);
    Main.Version = embedded::MainImageVersion;
    BT.SetLines(ToLines(embedded::BtLines, embedded::BtLinesCount));
    BT.Version = 0;
    UI_KIRO.SetLines(ToLines(embedded::UiKiroLines, embedded::UiKiroLinesCount));
    UI_VAM.SetLines(ToLines(embedded::UiVamLines, embedded::UiVamLinesCount));
}

TFirmwareModule& FirmwareModule() {
    // A function-local static: it is made on the first call, and C++ initialises it once even when
    // first calls come from several threads.
    static TFirmwareModule module;
    return module;
}

} // namespace show
