#include "platform/os/Registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"

namespace os {

namespace {

// The store is an INI file: one section per key, named by its full path from the root
// ("HKEY_CURRENT_USER\Software\Classes\.lpc"); "@" names the default value and a named value is quoted,
// so that no value name can pose as another.
constexpr const char* CurrentUserRootName = "HKEY_CURRENT_USER";
constexpr const char* ClassesUnderCurrentUser = "Software\\Classes";
constexpr const char* DefaultValueName = "@";

std::mutex g_storeMutex;
std::string g_storeFile; // empty until SetRegistryFile or the first use

std::string UserHome() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/tmp";
}

std::string DefaultStoreFile() {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else
        config = UserHome() + "/.config";
    return IncludeTrailingPathDelimiter(config) + "zudoraqv3/registry.ini";
}

const std::string& StoreFileLocked() {
    if (g_storeFile.empty())
        g_storeFile = DefaultStoreFile();
    return g_storeFile;
}

// The key's path below the store's one root, with empty pieces dropped ("a\\b\" is "a\b"); nothing when the
// root is one the program may not open (the machine-wide keys are never ours to change).
std::optional<std::string> SectionName(RegRoot root, const std::string& key) {
    std::string path = CurrentUserRootName;
    if (root == RegRoot::LocalMachine)
        return std::nullopt;
    if (root == RegRoot::ClassesRoot)
        path += std::string("\\") + ClassesUnderCurrentUser;
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t end = key.find('\\', pos);
        if (end == std::string::npos)
            end = key.size();
        if (end > pos) {
            const std::string piece = key.substr(pos, end - pos);
            if (piece.find_first_of("\r\n") != std::string::npos)
                return std::nullopt;
            path += "\\" + piece;
        }
        pos = end + 1;
    }
    return path;
}

std::string ValueKey(const std::string& valueName) {
    return valueName.empty() ? std::string(DefaultValueName) : "\"" + valueName + "\"";
}

void AddEmptyKey(TIniFile& store, const std::string& section) {
    if (store.SectionExists(section))
        return;
    // The INI class makes a section only with a value in it; the placeholder leaves the section behind.
    store.WriteString(section, DefaultValueName, "");
    store.DeleteKey(section, DefaultValueName);
}

// The store's folder is private to the user, like the rest of the user's configuration should be.
void PrepareStoreFolder(const std::string& file) {
    const std::string folder = ExtractFilePath(file);
    if (folder.empty() || DirectoryExists(folder))
        return;
    if (ForceDirectories(folder))
        ::chmod(folder.c_str(), 0700);
}

} // namespace

bool RegKeyExists(RegRoot root, const std::string& key) {
    const std::optional<std::string> section = SectionName(root, key);
    if (!section)
        return false;
    if (*section == CurrentUserRootName)
        return true;
    std::scoped_lock lock(g_storeMutex);
    const TIniFile store(StoreFileLocked());
    return store.SectionExists(*section);
}

bool RegCanOpenAllAccess(RegRoot root, const std::string& key) {
    // Everything in the store is the user's own; only the machine-wide root is refused, even for root.
    return root != RegRoot::LocalMachine && RegKeyExists(root, key);
}

RegDisposition RegCreateKeyEx(RegRoot root, const std::string& key) {
    const std::optional<std::string> section = SectionName(root, key);
    if (!section)
        return RegDisposition::Failed;
    if (*section == CurrentUserRootName)
        return RegDisposition::Existed;
    std::scoped_lock lock(g_storeMutex);
    const std::string file = StoreFileLocked();
    TIniFile store(file);
    if (store.SectionExists(*section))
        return RegDisposition::Existed;
    // The parents come into being with the key, each as a section of its own.
    size_t pos = std::string(CurrentUserRootName).size();
    while ((pos = section->find('\\', pos + 1)) != std::string::npos)
        AddEmptyKey(store, section->substr(0, pos));
    AddEmptyKey(store, *section);
    PrepareStoreFolder(file);
    return store.UpdateFile() ? RegDisposition::Created : RegDisposition::Failed;
}

bool RegSetString(RegRoot root, const std::string& key, const std::string& valueName, const std::string& text) {
    const std::optional<std::string> section = SectionName(root, key);
    if (!section || valueName.find_first_of("\r\n\"") != std::string::npos)
        return false;
    std::scoped_lock lock(g_storeMutex);
    const std::string file = StoreFileLocked();
    TIniFile store(file);
    if (*section != CurrentUserRootName && !store.SectionExists(*section))
        return false;
    store.WriteString(*section, ValueKey(valueName), text);
    PrepareStoreFolder(file);
    return store.UpdateFile();
}

std::optional<std::string> RegGetString(RegRoot root, const std::string& key, const std::string& valueName) {
    const std::optional<std::string> section = SectionName(root, key);
    if (!section)
        return std::nullopt;
    std::scoped_lock lock(g_storeMutex);
    const TIniFile store(StoreFileLocked());
    const std::string name = ValueKey(valueName);
    if (!store.ValueExists(*section, name))
        return std::nullopt;
    return store.ReadString(*section, name, "");
}

void SetRegistryFile(const std::string& path) {
    std::scoped_lock lock(g_storeMutex);
    g_storeFile = path;
}

std::string RegistryFile() {
    std::scoped_lock lock(g_storeMutex);
    return StoreFileLocked();
}

} // namespace os
