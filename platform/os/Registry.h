#pragma once

#include <optional>
#include <string>

namespace os {

// The per-user registry store behind the system's registry calls. It keeps its keys in a file of the
// user's own (never a system-wide place, even as root); HKEY_LOCAL_MACHINE cannot be opened for writing.
enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine };

enum class RegDisposition { Failed = -1, Created = 1, Existed = 2 };

bool RegKeyExists(RegRoot root, const std::string& key);
bool RegCanOpenAllAccess(RegRoot root, const std::string& key);
RegDisposition RegCreateKeyEx(RegRoot root, const std::string& key);
// Writes a REG_SZ value ("" names the default value) under an existing key.
bool RegSetString(RegRoot root, const std::string& key, const std::string& valueName, const std::string& text);
std::optional<std::string> RegGetString(RegRoot root, const std::string& key, const std::string& valueName);
// The file the store keeps; tests point it into their own folder.
void SetRegistryFile(const std::string& path);
std::string RegistryFile();

} // namespace os
