/*
 * Walks a folder tree breadth-first from RootPath, describes each entry with stat, and passes the
 * entries that clear the attribute, date, size and name checks and the OnAcceptFile event to
 * OnFileFound. Search keeps a queue of folders still to list and a set of device/inode pairs, so a
 * folder reached again through a link is not listed twice. Folders that cannot be opened or read
 * to their end go into m_unlisted and the walk moves on. Execute copies the component's properties
 * into its engine on every call, so a property change takes effect only at the next Execute.
 * Statistics are counted during the walk and handed to OnStatistics once, at the end.
 */
#include "app/EasyFileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include "core/LogRT.h"
#include "platform/os/Clock.h"
#include "platform/os/FileSystem.h"

namespace app {

namespace {

// Only whole seconds are kept; the nanosecond part of the timespec is dropped.
os::TDateTime ToDateTime(const struct timespec& t) {
    return os::UnixToDateTime(static_cast<int64_t>(t.tv_sec));
}

// The entry's size, attributes and times. A link is described by what it leads to; a link that leads
// nowhere by itself.
bool Describe(const std::string& path, const std::string& name, TFileInformations& entry, dev_t& device,
              ino_t& inode) {
    // stat follows a link to its target; when that fails, as for a link that leads nowhere, lstat
    // describes the link itself, and the entry is skipped only if both fail.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    entry.Size = static_cast<int64_t>(st.st_size);
    // Exactly one of the directory, archive or system bits is set, chosen by file type; the
    // read-only and hidden bits are added on top of it.
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= faDirectory;
    else if (S_ISREG(st.st_mode))
        attributes |= faArchive;
    else
        attributes |= faSysFile;
    // Only the owner's write bit is tested, not whether the running user may write.
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= faReadOnly;
    if (!name.empty() && name[0] == '.')
        attributes |= faHidden;
    entry.Attributes = attributes;
    entry.LastAccessTime = ToDateTime(st.st_atim);
    entry.LastWriteTime = ToDateTime(st.st_mtim);
    // The creation time starts as the write time; statx replaces it only when the file system
    // reports a birth time in stx_mask.
    entry.CreationTime = entry.LastWriteTime;
#ifdef STATX_BTIME
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
        entry.CreationTime = os::UnixToDateTime(static_cast<int64_t>(sx.stx_btime.tv_sec));
#endif
    // A folder reports size 0 whatever stat gave, so a "smaller or equal to 0" size filter keeps
    // every folder.
    if (S_ISDIR(st.st_mode))
        entry.Size = 0;
    return true;
}

// An empty mask list never matches.
bool MatchesAny(const std::string& name, const std::vector<std::string>& masks) {
    for (const std::string& mask : masks) {
        if (os::WildcardMatch(name, mask))
            return true;
    }
    return false;
}

} // namespace

// An entry is a candidate when it shares any bit with this mask. For example, LookForDirectory and
// LookForHiddenFile alone give 0x12, so a hidden regular file (0x22) still qualifies through its
// hidden bit.
uint32_t TFileSearch::AttributeMask() const {
    uint32_t mask = 0;
    if (LookForReadOnlyFile)
        mask |= faReadOnly;
    if (LookForHiddenFile)
        mask |= faHidden;
    if (LookForSystemFile)
        mask |= faSysFile;
    if (LookForDirectory)
        mask |= faDirectory;
    if (LookForArchiveFile)
        mask |= faArchive;
    return mask;
}

// Whole days are compared: floor drops the time of day from the limits and from the entry's time.
// With FirstDate 45000.7 and a file written at 45000.2, dfkSame matches. Only dfkBetween reads
// SecondDate, and it includes both ends.
bool TFileSearch::PassesDateFilter(const TFileInformations& entry) const {
    const double first = std::floor(FirstDate);
    const double second = std::floor(SecondDate);
    const auto fits = [&](os::TDateTime time) {
        const double day = std::floor(time);
        switch (DateFilterKind) {
        case TDateFilterKind::dfkBetween:
            return first <= day && day <= second;
        case TDateFilterKind::dfkBefore:
            return day < first;
        case TDateFilterKind::dfkAfter:
            return day > first;
        case TDateFilterKind::dfkSame:
            return day == first;
        }
        return false;
    };
    // With dfakAnyFiles, one matching time out of the three is enough.
    switch (DateFilterAccess) {
    case TDateFilterAccessKind::dfakCreatedFiles:
        return fits(entry.CreationTime);
    case TDateFilterAccessKind::dfakModifiedFiles:
        return fits(entry.LastWriteTime);
    case TDateFilterAccessKind::dfakOpenedFiles:
        return fits(entry.LastAccessTime);
    case TDateFilterAccessKind::dfakAnyFiles:
        return fits(entry.CreationTime) || fits(entry.LastWriteTime) || fits(entry.LastAccessTime);
    }
    return false;
}

// Both kinds include the limit itself.
bool TFileSearch::PassesSizeFilter(const TFileInformations& entry) const {
    return SizeFilterKind == TSizeFilterKind::sfkSmallerOrEqualTo ? entry.Size <= SizeFilterSize
                                                                   : entry.Size >= SizeFilterSize;
}

// Exclusion is checked first, so a name that matches both lists is left out. With an empty
// FileNames list, no entry passes.
bool TFileSearch::PassesNameFilters(const TFileInformations& entry) const {
    if (MatchesAny(entry.Name, ExcludedFiles))
        return false;
    if (MatchesAny(entry.Name, FileNames))
        return true;
    // "*.*" asks for everything: a folder name without a dot stays in.
    if ((entry.Attributes & faDirectory) != 0) {
        for (const std::string& mask : FileNames) {
            if (mask == "*.*")
                return true;
        }
    }
    return false;
}

bool TFileSearch::Search() {
    const uint32_t started = os::GetTickCount();
    TStatistics statistics;
    const uint32_t mask = AttributeMask();

    // Links may lead back up the tree: each folder is listed once, known by its device and inode.
    std::set<std::pair<dev_t, ino_t>> visited;
    // Folders waiting to be listed, in the order they were found, which makes the walk
    // breadth-first; folder holds the one being listed.
    std::deque<std::string> queue;
    std::string folder = RootPath;
    // Cleared so that UnlistedFolders reports only this run.
    m_unlisted.clear();
    // Moves the front of the queue into folder; false once the queue is empty, which ends the
    // outer loop.
    const auto nextFolder = [&queue, &folder] {
        if (queue.empty())
            return false;
        folder = std::move(queue.front());
        queue.pop_front();
        return true;
    };
    // A folder that cannot be listed leaves out what is below it, not the folders beside it.
    const auto unlisted = [this](const std::string& path, int error) {
        const std::string reason = std::strerror(error);
        core::WriteLog("File search: folder \"" + path + "\" cannot be listed: " + reason + "; it is left out",
                       core::LogWarning);
        m_unlisted.push_back({path, reason});
    };
    for (;;) {
        // The event gets the path as queued, before the trailing delimiter is added.
        if (OnChangeFolder)
            OnChangeFolder(folder);
        // The delimiter lets folder + name form a full path, and it gives entry.Path its trailing
        // delimiter.
        folder = os::IncludeTrailingPathDelimiter(folder);

        DIR* dir = ::opendir(folder.c_str());
        // This also covers the root itself; Search then returns false.
        if (!dir) {
            unlisted(folder, errno);
            if (!nextFolder())
                break;
            continue;
        }
        struct stat self {};
        // The folder is recorded through its open descriptor, so the root, which is never queued
        // by inode, is known too, and a link back to it is not followed.
        if (::fstat(::dirfd(dir), &self) == 0)
            visited.emplace(self.st_dev, self.st_ino);

        bool fileFoundHere = false;
        for (;;) {
            // readdir returns null both at the end and on an error; only a set errno tells them
            // apart. Entries already reported from this folder stay reported.
            errno = 0;
            const struct dirent* item = ::readdir(dir);
            if (!item) {
                if (errno != 0)
                    unlisted(folder, errno);
                break;
            }
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            TFileInformations entry;
            entry.Name = name;
            entry.Path = folder;
            dev_t device = 0;
            ino_t inode = 0;
            if (!Describe(folder + name, name, entry, device, inode))
                continue; // gone since the listing
            const bool isDirectory = (entry.Attributes & faDirectory) != 0;
            // Subfolders are queued before the filters run, so a folder that is filtered out is
            // still searched. It is marked when queued, so two links to it in one listing queue it
            // once.
            if (isDirectory && IncludeSubfolder && !visited.contains({device, inode})) {
                visited.emplace(device, inode);
                queue.push_back(folder + name);
            }

            // LookForAnyFile admits every non-folder whatever its bits; folders come in only
            // through the mask bits.
            const bool candidate = (entry.Attributes & mask) != 0 || (LookForAnyFile && !isDirectory);
            if (!candidate)
                continue;
            // OnAcceptFile sees only entries that passed every other check.
            if (DateFilterOn && !PassesDateFilter(entry))
                continue;
            if (SizeFilterOn && !PassesSizeFilter(entry))
                continue;
            if (!PassesNameFilters(entry))
                continue;
            if (OnAcceptFile && !OnAcceptFile(entry))
                continue;
            // fileFoundHere is reset for each folder, so NbFoldersFound rises at most once per
            // folder, at its first found file.
            if (isDirectory) {
                ++statistics.NbDirectoriesFound;
            } else {
                ++statistics.NbFilesFound;
                if (!fileFoundHere) {
                    fileFoundHere = true;
                    ++statistics.NbFoldersFound;
                }
            }
            if (OnFileFound)
                OnFileFound(entry);
        }
        ::closedir(dir);

        if (!nextFolder())
            break;
    }
    // Unsigned subtraction gives the right span even when the tick count wraps between the two
    // readings.
    statistics.TimeElapsed = os::GetTickCount() - started;
    if (OnStatistics)
        OnStatistics(statistics);
    return m_unlisted.empty();
}

TEasyFileSearch::TEasyFileSearch() {
    // floor drops the time of day, so both limits start as today's date.
    const os::TDateTime today = std::floor(os::Now());
    DateFilterFirstDate = today;
    DateFilterSecondDate = today;
}

bool TEasyFileSearch::Execute() {
    // Every setting is copied on each call; RootPath is not copied because SetRootPath writes it
    // straight into the engine.
    TFileSearch& e = m_engine;
    e.IncludeSubfolder = SearchOptions.Contains(TOptionsKind::okIncludeSubfolder);
    e.LookForReadOnlyFile = SearchOptions.Contains(TOptionsKind::okLookForReadOnlyFile);
    e.LookForHiddenFile = SearchOptions.Contains(TOptionsKind::okLookForHiddenFile);
    e.LookForSystemFile = SearchOptions.Contains(TOptionsKind::okLookForSystemFile);
    e.LookForDirectory = SearchOptions.Contains(TOptionsKind::okLookForDirectory);
    e.LookForArchiveFile = SearchOptions.Contains(TOptionsKind::okLookForArchiveFile);
    e.LookForAnyFile = SearchOptions.Contains(TOptionsKind::okLookForAnyFile);
    e.DateFilterOn = FilterKind.Contains(TFilterKind::fkFilterOnDate);
    e.DateFilterAccess = DateFilterFileAccess;
    e.DateFilterKind = DateFilterKind;
    e.FirstDate = DateFilterFirstDate;
    e.SecondDate = DateFilterSecondDate;
    e.SizeFilterOn = FilterKind.Contains(TFilterKind::fkFilterOnSize);
    e.SizeFilterKind = SizeFilterKind;
    e.SizeFilterSize = SizeFilterSize;
    e.FileNames = FileNames;
    e.ExcludedFiles = ExcludedFiles;
    e.OnFileFound = OnFileFound;
    e.OnAcceptFile = OnAcceptFile;
    e.OnChangeFolder = OnChangeFolder;
    e.OnStatistics = OnStatistics;
    return e.Search();
}

} // namespace app
