#pragma once

#include <map>
#include <string>
#include <vector>

namespace os {

// An INI file with the profile semantics of the original platform: sections and keys match without
// regard to case, integer reads fall back to the default on bad text, booleans are written as 1/0,
// sections the program does not know are kept, and changes reach the disk in one write (UpdateFile).
class TIniFile {
public:
    explicit TIniFile(const std::string& fileName);
    // Writes pending changes as a last resort; the program's own saves call UpdateFile (through
    // core::UpdateSettingsFile), which can report a failure.
    ~TIniFile();

    const std::string& FileName() const { return m_fileName; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    double ReadFloat(const std::string& section, const std::string& key, double def) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void WriteFloat(const std::string& section, const std::string& key, double value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSection(const std::string& section) const; // the keys
    std::vector<std::string> ReadSections() const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);

    // Writes the whole file (temporary file, then rename) when anything changed; false on failure, with
    // LastError saying why. A read-only settings file is not replaced: ask the user first.
    bool UpdateFile();
    // Changes not yet written by UpdateFile.
    bool HasPendingChanges() const { return m_dirty; }
    // Why the last UpdateFile failed, naming the settings file; empty after a success.
    const std::string& LastError() const { return m_lastError; }

private:
    // A line that is no key (a comment, a blank line) is kept as it was, so the file reads the same after a save.
    struct Entry {
        std::string key;
        std::string value;
        bool rawLine = false;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        bool preamble = false; // the lines before the first section header
    };
    Entry* FindEntry(const std::string& section, const std::string& key);
    const Entry* FindEntry(const std::string& section, const std::string& key) const;
    void Load();
    std::string Serialize() const;
    Section* FindSection(const std::string& name);
    const Section* FindSection(const std::string& name) const;

    std::string m_fileName;
    std::vector<Section> m_sections;
    bool m_dirty = false;
    std::string m_lastError;
};

} // namespace os
