#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os {

// The clipboard with formats registered by name (Qt MIME types in the program, memory in tests).
class IClipboard {
public:
    virtual ~IClipboard() = default;
    // The same name always gives the same non-zero format number.
    virtual uint32_t RegisterFormat(const std::string& name) = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool Empty() = 0;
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
