#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os {

// Clipboard formats are numbered by name once for the whole process, not by each clipboard: every clipboard
// (the desktop's, the memory one, a test's) knows every format, whichever was registered or installed first.
// The same name, in any case, always gives the same non-zero number, counted from 0xC000; "" gives 0.
uint32_t RegisterClipboardFormat(const std::string& name);
// The name a format number was first registered with; "" for 0 and for a number never given out.
std::string ClipboardFormatName(uint32_t format);

// The clipboard, carrying data under the registered formats (Qt MIME types in the program, memory in tests).
class IClipboard {
public:
    virtual ~IClipboard() = default;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool Empty() = 0;
    // False for a format never registered, and while the clipboard is not open.
    virtual bool SetData(uint32_t format, const std::vector<uint8_t>& bytes) = 0;
    virtual bool HasFormat(uint32_t format) = 0;
    virtual std::optional<std::vector<uint8_t>> GetData(uint32_t format) = 0;
};

// The clipboard in use (not owned); an in-memory one until the GUI installs its own.
IClipboard& Clipboard();
void SetClipboard(IClipboard* clipboard);
// A fresh private clipboard in memory (what Clipboard() gives before the GUI starts); tests use their own.
std::unique_ptr<IClipboard> CreateMemoryClipboard();

} // namespace os
