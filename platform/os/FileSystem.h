#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/DateTime.h"

namespace os {

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
bool CopyFile(const std::string& from, const std::string& to);
// -1 when the file does not exist.
int64_t FileSize(const std::string& path);
// The file's modification time, or -1 when it does not exist.
TDateTime FileAge(const std::string& path);
bool FileIsReadOnly(const std::string& path);
bool SetFileReadOnly(const std::string& path, bool readOnly);
bool SetCurrentDir(const std::string& path);
// Files (not folders) directly in folder whose names match a '*'/'?' pattern; full paths, sorted.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);

// "a/b/c.txt" -> "c.txt"; "a/b/" for ExtractFilePath; ".txt" for ExtractFileExt ("" when none).
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);

// A fresh temporary name in the same folder as path, for a save that is renamed over path when complete.
std::string TempNameBeside(const std::string& path);
// Moves temp over target in one step (rename); false and temp removed when that fails.
bool ReplaceFileWith(const std::string& temp, const std::string& target);

// Writes bytes to a temporary file beside path, flushes it to the disk and renames it over path, so that a
// failure at any step leaves the old file as it was.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);
// The whole file, or nothing when it is missing, unreadable or larger than maxBytes.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes = 64u << 20);

// Opens a folder in the desktop's file browser (xdg-open); tests replace it through SetShellOpenHook.
void ShellOpenFolder(const std::string& path);
using ShellOpenHook = void (*)(const std::string& path);
void SetShellOpenHook(ShellOpenHook hook);

} // namespace os
