#include "platform/os/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace os {

namespace {

std::atomic<ShellOpenHook> g_shellOpenHook{nullptr};
std::atomic<uint64_t> g_tempCounter{0};

bool StatPath(const std::string& path, struct stat& st) {
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Matched without regard to ASCII case as the original platform's file search did.
bool WildcardMatch(std::string_view name, std::string_view pattern) {
    size_t n = 0, p = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

namespace {

bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::string current;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        current = path.substr(0, end);
        if (!current.empty() && !DirectoryExists(current)) {
            if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST)
                return false;
        }
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return DirectoryExists(path);
}

bool DeleteFile(const std::string& path) {
    return FileExists(path) && ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    // Like the original platform's rename, an existing target is never replaced.
    if (from.empty() || to.empty())
        return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot refuse the replacement itself; check first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
    const std::optional<std::string> bytes = ReadWholeFile(from, SIZE_MAX);
    if (!bytes)
        return false;
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, *bytes);
    return (::close(fd) == 0) && ok;
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

TDateTime FileAge(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return -1;
    constexpr double SecondsPerDay = 86400.0;
    const TDateTime whole = UnixToDateTime(static_cast<int64_t>(st.st_mtim.tv_sec));
    return whole + static_cast<double>(st.st_mtim.tv_nsec) / 1e9 / SecondsPerDay;
}

bool FileIsReadOnly(const std::string& path) {
    // A file nobody may write to is the counterpart of the read-only attribute; permission checks would
    // say "writable" for root and hide the flag the user set.
    struct stat st {};
    if (!StatPath(path, st))
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
    struct stat st {};
    if (!StatPath(path, st))
        return false;
    mode_t mode = st.st_mode & 07777;
    if (readOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0;
}

bool SetCurrentDir(const std::string& path) {
    return !path.empty() && ::chdir(path.c_str()) == 0;
}

std::vector<std::string> FindFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> found;
    const std::string base = IncludeTrailingPathDelimiter(folder.empty() ? std::string(".") : folder);
    DIR* dir = ::opendir(base.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !WildcardMatch(name, pattern))
            continue;
        const std::string full = base + name;
        if (FileExists(full))
            found.push_back(full);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

std::string ExtractFileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return {};
    return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return path + ext;
    return path.substr(0, dot) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == '/')
        return path;
    return path + '/';
}

namespace {

// The piece of a temporary name that ties it to its target: a hash of the target's file name, so that the
// temporary name has one length whatever the target's (a name of 255 bytes, the longest most file systems
// take, gets a temporary name as short as any other's).
std::string TempNameKey(std::string_view targetName) {
    uint64_t hash = 14695981039346656037ull; // FNV-1a, 64 bits
    for (const char c : targetName) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char Digits[] = "0123456789abcdef";
    std::string key(16, '0');
    for (size_t i = key.size(); i-- > 0; hash >>= 4)
        key[i] = Digits[hash & 0xF];
    return key;
}

// The process that made fileName as a temporary file for a save of targetName (TempNameBeside's
// ".KEY.PID.N.tmp"); 0 for any other name.
pid_t TempFileOwner(std::string_view fileName, std::string_view targetName) {
    const std::string prefix = "." + TempNameKey(targetName) + ".";
    constexpr std::string_view suffix = ".tmp";
    if (fileName.size() <= prefix.size() + suffix.size() || !fileName.starts_with(prefix) ||
        !fileName.ends_with(suffix))
        return 0;
    const std::string_view middle = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    const size_t dot = middle.find('.');
    if (dot == std::string_view::npos)
        return 0;
    const std::string_view pidText = middle.substr(0, dot);
    const std::string_view counterText = middle.substr(dot + 1);
    const auto allDigits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!allDigits(pidText) || !allDigits(counterText))
        return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    return error == std::errc() && end == pidText.data() + pidText.size() ? pid : 0;
}

bool ProcessRuns(pid_t pid) {
    // EPERM: it runs, as another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A save that was cut short (the process killed, the power gone) leaves its temporary file behind; the next
// save of the same file removes those whose process no longer runs. A running process's file, this
// process's own included, may be a save still going on and is left alone.
void RemoveStaleTempFiles(const std::string& target) {
    const std::string name = ExtractFileName(target);
    const std::string folder = ExtractFilePath(target);
    for (const std::string& candidate : FindFiles(folder, "*.tmp")) {
        const pid_t owner = TempFileOwner(ExtractFileName(candidate), name);
        if (owner > 0 && !ProcessRuns(owner))
            ::unlink(candidate.c_str());
    }
}

} // namespace

// How many taken temporary names a save steps over before it gives up: far more than any crash leaves.
constexpr int TempNameAttempts = 1000;

std::string TempNameBeside(const std::string& path) {
    const uint64_t counter = ++g_tempCounter;
    return ExtractFilePath(path) + "." + TempNameKey(ExtractFileName(path)) + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter) + ".tmp";
}

std::string SaveErrorText(const std::string& path, int error) {
    const char* reason = nullptr;
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        reason = "the disk is full";
        break;
    case EFBIG: // the file-size limit of the process (ulimit -f), or the largest file the file system holds
        reason = "the file is larger than this process may write";
        break;
    case EACCES:
    case EPERM:
        reason = "no permission to write there";
        break;
    case EROFS:
        reason = "the disk is read-only";
        break;
    case ENOENT:
    case ENOTDIR:
        // A folder that exists and still takes no new file (as /proc) gets the system's own words.
        if (const std::string folder = ExtractFilePath(path); !DirectoryExists(folder.empty() ? "." : folder))
            reason = "the folder does not exist";
        break;
    case EISDIR:
        reason = "a folder has that name";
        break;
    case ENAMETOOLONG:
        reason = "the name is too long";
        break;
    case EIO:
        reason = "the disk reported a write error";
        break;
    default:
        break;
    }
    std::string text = "Cannot save file \"" + path + "\": ";
    if (reason)
        return text + reason;
    char buffer[256];
    // The GNU form returns the text, which need not be in the buffer.
    return text + ::strerror_r(error, buffer, sizeof buffer);
}

TFileSave::TFileSave(std::string target) : m_target(std::move(target)) {
    struct stat st {};
    if (::stat(m_target.c_str(), &st) == 0) {
        // Caught before anything is written: a workspace of many megabytes would otherwise be written in
        // full only to fail at the rename.
        if (S_ISDIR(st.st_mode)) {
            Fail(EISDIR);
            return;
        }
        if (FileIsReadOnly(m_target)) {
            m_error = EACCES;
            m_errorText = "Cannot save file \"" + m_target + "\": the file is read-only";
            return;
        }
    }
    RemoveStaleTempFiles(m_target);
    // A name already taken is a file left by an ended process that had this process's id (the clean-up above
    // keeps the files of running ids), or a save of this process still going on: neither is touched, and the
    // save goes on under the next name.
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        m_temp = TempNameBeside(m_target);
        m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd >= 0 || errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        m_temp.clear();
        Fail(error);
    }
}

TFileSave::~TFileSave() {
    if (!m_committed)
        Abandon();
}

void TFileSave::Abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

void TFileSave::Fail(int error) {
    if (m_error != 0)
        return;
    m_error = error != 0 ? error : EIO;
    m_errorText = SaveErrorText(m_target, m_error);
    Abandon();
}

bool TFileSave::Write(const void* data, size_t size) {
    if (m_error != 0)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(m_fd, bytes + done, size - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
            return false;
        }
        if (written == 0) {
            Fail(ENOSPC);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

bool TFileSave::Commit() {
    if (m_error != 0)
        return false;
    if (m_committed)
        return true;
    // The new file takes the old one's permissions, so a save never widens or narrows who may read it.
    struct stat st {};
    if (::stat(m_target.c_str(), &st) == 0 && ::fchmod(m_fd, st.st_mode & 07777) != 0) {
        Fail(errno);
        return false;
    }
    if (::fsync(m_fd) != 0) {
        Fail(errno);
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        Fail(errno);
        return false;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Fail(errno);
        return false;
    }
    m_temp.clear();
    m_committed = true;
    // The rename lives in the folder: until the folder reaches the disk, a power cut may bring the old file
    // back after success was reported. A file system that cannot sync folders (EINVAL) keeps its own order.
    std::string folder = ExtractFilePath(m_target);
    if (folder.empty())
        folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        m_error = errno;
        m_errorText = SaveErrorText(m_target, m_error);
        return false;
    }
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    const int syncError = errno;
    ::close(dir);
    if (!synced) {
        m_error = syncError;
        m_errorText = SaveErrorText(m_target, m_error);
        return false;
    }
    return true;
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error) {
    TFileSave save(path);
    if (save.Write(bytes) && save.Commit())
        return true;
    if (error)
        *error = save.ErrorText();
    return false;
}

bool CreateNewFile(const std::string& path, std::string_view bytes, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    // Once made, the file is this caller's even when its bytes cannot all be written.
    WriteAll(fd, bytes);
    ::close(fd);
    if (error)
        *error = 0;
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        // The file may grow while it is read; the limit still holds.
        if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return bytes;
}

void ShellOpenFolder(const std::string& path) {
    if (ShellOpenHook hook = g_shellOpenHook.load()) {
        hook(path);
        return;
    }
    // The folder goes to the browser as one argument, never through a shell, so no folder name can change
    // the command. A relative name that starts with '-' would read as an option; anchor it first.
    std::string argument = path;
    if (!argument.empty() && argument[0] == '-')
        argument = "./" + argument;
    char program[] = "xdg-open";
    std::vector<char> argumentBuffer(argument.begin(), argument.end());
    argumentBuffer.push_back('\0');
    char* argv[] = {program, argumentBuffer.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return;
    // Reap the browser launcher without making the caller wait for it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void SetShellOpenHook(ShellOpenHook hook) {
    g_shellOpenHook.store(hook);
}

} // namespace os
