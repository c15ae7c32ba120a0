#pragma once

// The firmware images the program carries: the board's main firmware (with its DMX part) as page records,
// and the user-interface (UI) and beam-table effects (BT) module images in Intel HEX. They are built into
// the program; images read from files go into containers of their own, never over these.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Stream.h"

namespace show {

// Binary image data with a version.
class TBinaryData {
public:
    TBinaryData() = default;
    TBinaryData(const TBinaryData&) = delete;
    TBinaryData& operator=(const TBinaryData&) = delete;

    int64_t DataSize() { return m_data.Size(); }
    // 0 empties the data; other values are ignored.
    void SetDataSize(int64_t size);
    uint32_t Version = 0;

    // Copies the whole stream; nullptr empties.
    void LoadFromStream(core::TStream* stream);
    core::TMemoryStream& GetStream() { return m_data; }
    // Empties, then loads the file when it exists (false when it does not, cannot be read, or is larger than
    // any image, 1 MB).
    bool LoadFromFile(const std::string& fileName);
    void Clear() { m_data.Clear(); }

    // The stored property: a 32-bit length and that many bytes. Reading takes no more than the stream holds.
    void WriteTheData(core::TStream& stream);
    void ReadTheData(core::TStream& stream);

private:
    core::TMemoryStream m_data;
};

// Text image data (lines) with a version.
class TTextData {
public:
    const std::vector<std::string>& Lines() const { return m_lines; }
    void SetLines(const std::vector<std::string>& lines) { m_lines = lines; }
    // Reads the lines of a text file; false (and no lines) when it cannot be read or is larger than any
    // image, 1 MB.
    bool LoadFromFile(const std::string& fileName);
    uint32_t Version = 0;

private:
    std::vector<std::string> m_lines;
};

// The images built into the program. Created at start-up, lives until exit.
class TFirmwareModule {
public:
    TFirmwareModule();
    TFirmwareModule(const TFirmwareModule&) = delete;
    TFirmwareModule& operator=(const TFirmwareModule&) = delete;

    TTextData BT;
    TBinaryData Main;
    TTextData UI_KIRO;
    TTextData UI_VAM;

    // The UI module image the update uses.
    const TTextData& GetFirmwareText() const { return UI_VAM; }
};

// The process-wide module (made on first use).
TFirmwareModule& FirmwareModule();

} // namespace show
