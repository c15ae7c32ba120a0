#include "platform/os/Clipboard.h"

#include <atomic>
#include <map>
#include <mutex>

namespace os {

namespace {

// Registered formats are numbered from here, as the original platform numbered them.
constexpr uint32_t FirstRegisteredFormat = 0xC000;

std::string FoldCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The clipboard until the GUI installs the desktop's: private to this process, which is all a test or a
// command-line run needs.
class MemoryClipboard final : public IClipboard {
public:
    uint32_t RegisterFormat(const std::string& name) override {
        if (name.empty())
            return 0;
        std::scoped_lock lock(m_mutex);
        const auto [it, added] = m_formats.try_emplace(FoldCase(name), m_nextFormat);
        if (added)
            ++m_nextFormat;
        return it->second;
    }
    bool Open() override {
        std::scoped_lock lock(m_mutex);
        m_open = true;
        return true;
    }
    void Close() override {
        std::scoped_lock lock(m_mutex);
        m_open = false;
    }
    bool Empty() override {
        std::scoped_lock lock(m_mutex);
        m_data.clear();
        return true;
    }
    bool SetData(uint32_t format, const std::vector<uint8_t>& bytes) override {
        std::scoped_lock lock(m_mutex);
        if (!m_open || format == 0)
            return false;
        m_data[format] = bytes;
        return true;
    }
    bool HasFormat(uint32_t format) override {
        std::scoped_lock lock(m_mutex);
        return m_data.count(format) != 0;
    }
    std::optional<std::vector<uint8_t>> GetData(uint32_t format) override {
        std::scoped_lock lock(m_mutex);
        if (!m_open)
            return std::nullopt;
        const auto it = m_data.find(format);
        if (it == m_data.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, uint32_t> m_formats;
    uint32_t m_nextFormat = FirstRegisteredFormat;
    std::map<uint32_t, std::vector<uint8_t>> m_data;
    bool m_open = false;
};

MemoryClipboard g_memoryClipboard;
std::atomic<IClipboard*> g_clipboard{nullptr};

} // namespace

IClipboard& Clipboard() {
    IClipboard* clipboard = g_clipboard.load();
    return clipboard ? *clipboard : g_memoryClipboard;
}

void SetClipboard(IClipboard* clipboard) {
    g_clipboard.store(clipboard);
}

std::unique_ptr<IClipboard> CreateMemoryClipboard() {
    return std::make_unique<MemoryClipboard>();
}

} // namespace os
