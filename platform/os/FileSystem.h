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
// A file name against a mask with the wildcards '*' and '?', without regard to ASCII case.
bool WildcardMatch(std::string_view name, std::string_view pattern);
// Files (not folders) directly in folder whose names match a '*'/'?' pattern; full paths, sorted.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern);

// "a/b/c.txt" -> "c.txt"; "a/b/" for ExtractFilePath; ".txt" for ExtractFileExt ("" when none).
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);

// A fresh temporary name in the same folder as path, for a save that is renamed over path when complete:
// hidden, of one short length whatever the length of path's file name, and tied to that name by a hash.
std::string TempNameBeside(const std::string& path);

// What a failed save tells the user: the file they saved (never the temporary file) and what went wrong,
// from the error code of the step that failed: "Cannot save file "/a/show.lpc": the disk is full".
std::string SaveErrorText(const std::string& path, int error);

// One save of one file, the way every save of the program goes: the bytes go to a hidden temporary file in
// the target's folder; Commit flushes it to the disk, gives it the old file's permissions, renames it over
// the target and syncs the folder, so that once Commit has reported success a power cut cannot bring the
// old file back. A failure at any step leaves the old file as it was and no temporary file behind.
// A read-only target is refused: the caller asks the user first (ConfirmRemoveReadOnlyFlag) and clears the
// flag, so that no save replaces a read-only file unasked.
// A save first removes the temporary files of the same target that a save cut short left behind (their
// process no longer runs); those of a running process are kept.
class TFileSave {
public:
    explicit TFileSave(std::string target);
    ~TFileSave(); // removes the temporary file unless the save was committed
    TFileSave(const TFileSave&) = delete;
    TFileSave& operator=(const TFileSave&) = delete;

    // Writes all bytes at the file position; false, and the save failed, when that cannot be done.
    bool Write(const void* data, size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // The open temporary file, for a stream that also seeks and reads back; -1 once the save failed.
    int Handle() const { return m_fd; }
    // Records a failure met on Handle() (an errno value), so that Commit refuses.
    void Fail(int error);
    // Completes the save; false (with ErrorText) when any step failed.
    bool Commit();

    const std::string& Target() const { return m_target; }
    bool Failed() const { return m_error != 0; }
    // The errno of the first failure, 0 while none.
    int Error() const { return m_error; }
    // SaveErrorText of the first failure; empty while none.
    const std::string& ErrorText() const { return m_errorText; }

private:
    void Abandon();

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    int m_error = 0;
    std::string m_errorText;
    bool m_committed = false;
};

// Saves bytes as path in one TFileSave; on failure error, when given, receives its ErrorText.
bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error = nullptr);
// Makes the file path with bytes, only when no file of that name is there yet (also against another process
// making it at the same moment): true when this call made it. On false, error, when given, receives the
// errno (EEXIST when the name was taken).
bool CreateNewFile(const std::string& path, std::string_view bytes, int* error = nullptr);
// The whole file, or nothing when it is missing, unreadable or larger than maxBytes.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes = 64u << 20);

// Opens a folder in the desktop's file browser (xdg-open); tests replace it through SetShellOpenHook.
void ShellOpenFolder(const std::string& path);
using ShellOpenHook = void (*)(const std::string& path);
void SetShellOpenHook(ShellOpenHook hook);

} // namespace os
