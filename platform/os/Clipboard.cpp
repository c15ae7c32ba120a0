/*
 * Keeps the process's single table of clipboard format numbers, plus a fallback clipboard held in
 * memory. FormatRegistry maps case-folded names to numbers, and numbers back to names, under one
 * mutex. The memory clipboard asks the registry whether a format has a name before it stores data.
 * Clipboard() returns whatever SetClipboard last installed, or the built-in memory clipboard while
 * none is installed.
 */
#include "platform/os/Clipboard.h"

#include <atomic>
#include <map>
#include <mutex>

namespace os {

namespace {

// Registered formats are numbered from here, as the original platform numbered them.
constexpr uint32_t FirstRegisteredFormat = 0xC000;

// Folds only ASCII A to Z. Other bytes, including those of multibyte UTF-8, pass unchanged, so
// names that differ only in non-ASCII case stay distinct.
std::string FoldCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The process's format numbers.
class FormatRegistry {
public:
    // A name seen before, in any case, returns its first number and leaves m_next alone: "Foo"
    // gives 0xC000, then "FOO" gives 0xC000 again, and "Bar" gives 0xC001.
    uint32_t Register(const std::string& name) {
        if (name.empty())
            return 0;
        std::scoped_lock lock(m_mutex);
        const auto [it, added] = m_byName.try_emplace(FoldCase(name), m_next);
        if (added) {
            // Only the first spelling is kept, so Name(0xC000) in the example above stays "Foo".
            m_names[m_next] = name;
            ++m_next;
        }
        return it->second;
    }
    std::string Name(uint32_t format) {
        std::scoped_lock lock(m_mutex);
        const auto it = m_names.find(format);
        return it == m_names.end() ? std::string() : it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, uint32_t> m_byName; // names folded to lower case
    std::map<uint32_t, std::string> m_names;  // the name as first registered
    uint32_t m_next = FirstRegisteredFormat;
};

// The registry is built on first use, so registering works even from another static initialiser.
FormatRegistry& Formats() {
    static FormatRegistry registry;
    return registry;
}

// The clipboard until the GUI installs the desktop's: private to this process, which is all a test or a
// command-line run needs.
class MemoryClipboard final : public IClipboard {
public:
    // Open never fails and is not exclusive: any number of callers may have it open at once, and
    // one Close closes it for all of them.
    bool Open() override {
        std::scoped_lock lock(m_mutex);
        m_open = true;
        return true;
    }
    void Close() override {
        std::scoped_lock lock(m_mutex);
        m_open = false;
    }
    // Clears even while closed. HasFormat likewise ignores the open state, while SetData and
    // GetData need it.
    bool Empty() override {
        std::scoped_lock lock(m_mutex);
        m_data.clear();
        return true;
    }
    bool SetData(uint32_t format, const std::vector<uint8_t>& bytes) override {
        std::scoped_lock lock(m_mutex);
        // Any number with no registered name, 0 included, is refused. Taking the registry's lock
        // inside this one fixes the lock order as clipboard first, then registry.
        if (!m_open || ClipboardFormatName(format).empty())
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
    std::map<uint32_t, std::vector<uint8_t>> m_data;
    bool m_open = false;
};

MemoryClipboard g_memoryClipboard;
std::atomic<IClipboard*> g_clipboard{nullptr};

} // namespace

uint32_t RegisterClipboardFormat(const std::string& name) {
    return Formats().Register(name);
}

std::string ClipboardFormatName(uint32_t format) {
    return Formats().Name(format);
}

IClipboard& Clipboard() {
    IClipboard* clipboard = g_clipboard.load();
    return clipboard ? *clipboard : g_memoryClipboard;
}

// Passing null hands Clipboard() back to the built-in memory clipboard. Nothing is owned, so an
// installed clipboard must outlive its use.
void SetClipboard(IClipboard* clipboard) {
    g_clipboard.store(clipboard);
}

// Each call makes a separate instance that shares nothing with the built-in one except the format
// numbers.
std::unique_ptr<IClipboard> CreateMemoryClipboard() {
    return std::make_unique<MemoryClipboard>();
}

} // namespace os
