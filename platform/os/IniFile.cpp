/*
 * Keeps a whole INI file in memory as an ordered list of sections, each an ordered list of
 * entries, so a save writes every comment, blank line and unknown key back in its place. The
 * constructor loads once. After that, reads and writes work on the in-memory list only, matching
 * sections and keys with SameText, and each write that changes something sets m_dirty. UpdateFile,
 * or the destructor as a fallback, serializes the list and replaces the file only while m_dirty is
 * set, and clears it on success.
 */
#include "platform/os/IniFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/os/FileSystem.h"

namespace os {

namespace {

// Settings files are small; anything far larger is not one of ours and is read as empty.
constexpr size_t MaxIniFileBytes = 16u << 20;

// Compares byte for byte after folding only ASCII A–Z to lower case; strings of different length
// never match, and bytes outside ASCII must be identical.
bool SameText(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Strips only spaces and tabs from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// A line break inside a written name or value would split it into lines the next read takes for keys or
// sections of their own.
std::string OneLine(const std::string& text) {
    std::string line = text;
    // Each CR or LF becomes a space, so "a\nb" is stored as "a b".
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

// The integer reading of the original's settings: decimal, or hexadecimal after "$" or "0x" (which may
// run up to 32 bits and wraps into the sign), with an optional sign; anything else is no number.
bool ParseInteger(const std::string& raw, int& value) {
    // Blanks around the whole number are allowed; a blank between sign, prefix and digits makes
    // from_chars fail and the text counts as no number.
    const std::string text = Trim(raw);
    size_t pos = 0;
    bool negative = false;
    // from_chars for an unsigned type takes no sign, so the sign is read here and applied to the
    // magnitude afterwards.
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (pos < text.size() && text[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    // An empty string, or a sign or prefix with no digits after it, is no number.
    if (pos >= text.size())
        return false;
    uint64_t magnitude = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, magnitude, base);
    // end != last rejects trailing text such as "12abc"; a magnitude past 64 bits comes back as an
    // error.
    if (error != std::errc() || end != last)
        return false;
    if (base == 16) {
        if (magnitude > 0xFFFFFFFFull)
            return false;
        // Hexadecimal wraps through 32 bits: "$FFFFFFFF" gives 0xFFFFFFFF, read as -1, and "-$1"
        // gives 0u - 1, also -1.
        const auto bits = static_cast<uint32_t>(negative ? 0u - static_cast<uint32_t>(magnitude) : magnitude);
        value = static_cast<int32_t>(bits);
        return true;
    }
    // Decimal keeps to the int range: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<int>(-static_cast<int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

bool ParseFloat(const std::string& raw, double& value) {
    // Always '.' whatever the locale, so a file reads the same on every desktop.
    const std::string text = Trim(raw);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes a leading '-' but not '+', so a plus is skipped here.
    if (first != last && *first == '+')
        ++first;
    double parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed);
    // Empty text fails here, and so do "nan" and "inf", which parse but are refused by isfinite,
    // so the caller's default wins.
    if (first == last || error != std::errc() || end != last || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::string FormatFloat(double value) {
    // Fifteen significant digits, as the original wrote them: 0.1 stays "0.1".
    char buffer[64];
    // General format at 15 significant digits gives "1e+20" for 1e20; on a conversion error "0" is
    // written.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (error != std::errc())
        return "0";
    return std::string(buffer, end);
}

} // namespace

TIniFile::TIniFile(const std::string& fileName) : m_fileName(fileName) {
    // When Load finds no bytes the list stays empty and m_dirty false, so no file is written until
    // something changes.
    Load();
}

TIniFile::~TIniFile() {
    // The result is dropped, so a failed save here goes unreported apart from LastError.
    UpdateFile();
}

void TIniFile::Load() {
    const std::optional<std::string> bytes = ReadWholeFile(m_fileName, MaxIniFileBytes);
    // No bytes back from ReadWholeFile leaves the list empty.
    if (!bytes)
        return;
    Section* current = nullptr;
    size_t pos = 0;
    // Splits on LF; a final line without LF is still read, and a trailing LF adds no empty line.
    while (pos < bytes->size()) {
        size_t end = bytes->find('\n', pos);
        if (end == std::string::npos)
            end = bytes->size();
        std::string line = bytes->substr(pos, end - pos);
        pos = end + 1;
        // The CR of a CRLF pair is dropped, so Serialize writes the file back with LF endings
        // only.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = Trim(line);
        // Brackets at both trimmed ends are all a header needs: "[]" makes a section with an empty
        // name, and a repeated name makes a second section that FindSection never returns.
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            m_sections.push_back(Section{Trim(trimmed.substr(1, trimmed.size() - 2)), {}, false});
            // current is reset after every push_back, because growing the vector can move the
            // section it pointed at.
            current = &m_sections.back();
            continue;
        }
        if (!current) {
            // Lines ahead of the first header go into a preamble section whose lines are all kept
            // raw.
            m_sections.push_back(Section{{}, {}, true});
            current = &m_sections.back();
        }
        const size_t equals = line.find('=');
        // A raw line keeps the whole untrimmed line in key. For a key line the key is trimmed but
        // the value keeps everything after the first '=', so "a = 1" stores the value " 1".
        if (current->preamble || trimmed.empty() || trimmed.front() == ';' || equals == std::string::npos)
            current->entries.push_back(Entry{line, {}, true});
        else
            current->entries.push_back(Entry{Trim(line.substr(0, equals)), line.substr(equals + 1), false});
    }
}

std::string TIniFile::Serialize() const {
    std::string text;
    for (const Section& section : m_sections) {
        if (!section.preamble)
            text += "[" + section.name + "]\n";
        for (const Entry& entry : section.entries)
            text += entry.rawLine ? entry.key + "\n" : entry.key + "=" + entry.value + "\n";
    }
    return text;
}

TIniFile::Section* TIniFile::FindSection(const std::string& name) {
    for (Section& section : m_sections) {
        // The preamble has no name and is never found; the first section with a matching name
        // wins.
        if (!section.preamble && SameText(section.name, name))
            return &section;
    }
    return nullptr;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const {
    // Reuses the non-const lookup; the pointer it gives back is const again, so nothing is changed
    // through it.
    return const_cast<TIniFile*>(this)->FindSection(name);
}

TIniFile::Entry* TIniFile::FindEntry(const std::string& section, const std::string& key) {
    Section* found = FindSection(section);
    if (!found)
        return nullptr;
    for (Entry& entry : found->entries) {
        // Comment and blank lines are skipped even when their text matches; the first matching key
        // wins.
        if (!entry.rawLine && SameText(entry.key, key))
            return &entry;
    }
    return nullptr;
}

const TIniFile::Entry* TIniFile::FindEntry(const std::string& section, const std::string& key) const {
    return const_cast<TIniFile*>(this)->FindEntry(section, key);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    const Entry* entry = FindEntry(section, key);
    // The value comes back as stored, with any blanks after '=' still in it.
    return entry ? entry->value : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    const Entry* entry = FindEntry(section, key);
    int value = 0;
    // A missing key and text that is no integer both give def.
    return (entry && ParseInteger(entry->value, value)) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    // Any non-zero integer reads as true; text such as "true" is no integer and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
    const Entry* entry = FindEntry(section, key);
    double value = 0;
    return (entry && ParseFloat(entry->value, value)) ? value : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string cleanValue = OneLine(value);
    if (Entry* entry = FindEntry(section, key)) {
        // The comparison uses the cleaned value, so writing the same text again leaves m_dirty
        // unset.
        if (entry->value != cleanValue) {
            entry->value = cleanValue;
            m_dirty = true;
        }
        return;
    }
    Section* target = FindSection(section);
    if (!target) {
        // A section that does not exist yet is added at the end of the file.
        m_sections.push_back(Section{OneLine(Trim(section)), {}, false});
        target = &m_sections.back();
    }
    // A new key goes after the section's last key, ahead of the blank lines that part it from the next.
    auto insertAt = target->entries.end();
    // Example: for entries a=1, "", "" the new key goes in at index 1; a trailing comment is not
    // blank, so the new key lands below it.
    while (insertAt != target->entries.begin() && std::prev(insertAt)->rawLine &&
           Trim(std::prev(insertAt)->key).empty())
        --insertAt;
    target->entries.insert(insertAt, Entry{OneLine(Trim(key)), cleanValue, false});
    m_dirty = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
    WriteString(section, key, FormatFloat(value));
}

bool TIniFile::SectionExists(const std::string& section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return FindEntry(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    if (const Section* found = FindSection(section)) {
        for (const Entry& entry : found->entries) {
            if (!entry.rawLine)
                keys.push_back(entry.key);
        }
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const Section& section : m_sections) {
        if (!section.preamble)
            names.push_back(section.name);
    }
    return names;
}

void TIniFile::EraseSection(const std::string& section) {
    const auto before = m_sections.size();
    // Every section with that name is removed; the preamble is never touched.
    std::erase_if(m_sections, [&](const Section& s) { return !s.preamble && SameText(s.name, section); });
    if (m_sections.size() != before)
        m_dirty = true;
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    Section* found = FindSection(section);
    if (!found)
        return;
    const auto before = found->entries.size();
    // Every entry with that key is removed, not only the first.
    std::erase_if(found->entries, [&](const Entry& e) { return !e.rawLine && SameText(e.key, key); });
    if (found->entries.size() != before)
        m_dirty = true;
}

bool TIniFile::UpdateFile() {
    if (!m_dirty)
        return true;
    // On failure m_dirty stays set, so a later call tries again, and m_lastError holds the reason
    // WriteFileReplacing gave.
    if (!WriteFileReplacing(m_fileName, Serialize(), &m_lastError))
        return false;
    m_lastError.clear();
    m_dirty = false;
    return true;
}

} // namespace os
