#pragma once

// The file search: walks a folder tree breadth-first and reports the entries that pass the options, the date
// and size filters and the name masks. TFileSearch is the engine; TEasyFileSearch the component a window
// places on itself, with its published properties and events, which copies them into the engine when it runs.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/os/DateTime.h"

namespace app {

// A small set over an enumeration, as the windows keep their option sets.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E member : members)
            Include(member);
    }
    constexpr bool Contains(E member) const { return (m_bits & Bit(member)) != 0; }
    constexpr void Include(E member) { m_bits |= Bit(member); }
    constexpr void Exclude(E member) { m_bits &= ~Bit(member); }
    constexpr bool Empty() const { return m_bits == 0; }
    friend constexpr bool operator==(TSet, TSet) = default;

private:
    static constexpr uint32_t Bit(E member) { return uint32_t{1} << static_cast<unsigned>(member); }
    uint32_t m_bits = 0;
};

enum class TOptionsKind {
    okIncludeSubfolder,
    okLookForReadOnlyFile,
    okLookForHiddenFile,
    okLookForSystemFile,
    okLookForDirectory,
    okLookForArchiveFile,
    okLookForAnyFile,
};
using TOptions = TSet<TOptionsKind>;

enum class TFilterKind { fkFilterOnDate, fkFilterOnSize };
using TFilter = TSet<TFilterKind>;

enum class TDateFilterAccessKind { dfakCreatedFiles, dfakModifiedFiles, dfakOpenedFiles, dfakAnyFiles };
enum class TDateFilterKind { dfkBetween, dfkBefore, dfkAfter, dfkSame };
enum class TSizeFilterKind { sfkSmallerOrEqualTo, sfkBiggerOrEqualTo };

// The attribute bits of a found entry, as the options select them.
inline constexpr uint32_t faReadOnly = 0x01;  // the owner may not write it
inline constexpr uint32_t faHidden = 0x02;    // its name starts with a dot
inline constexpr uint32_t faSysFile = 0x04;   // neither a regular file nor a folder (device, socket, pipe)
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;   // a regular file

// One found entry. Path is its folder with the trailing delimiter; the times are local.
struct TFileInformations {
    std::string Name;
    std::string Path;
    int64_t Size = 0;
    uint32_t Attributes = 0;
    // The birth time where the file system keeps one, else the last write time.
    os::TDateTime CreationTime = 0;
    os::TDateTime LastAccessTime = 0;
    os::TDateTime LastWriteTime = 0;
};

struct TStatistics {
    uint32_t NbFilesFound = 0;
    // Folders in which at least one file was found.
    uint32_t NbFoldersFound = 0;
    uint32_t NbDirectoriesFound = 0;
    uint32_t TimeElapsed = 0; // milliseconds
};

// A folder the search could not list, and why: its files, and every folder below it, are left out.
struct TUnlistedFolder {
    std::string Path; // with its trailing delimiter
    std::string Reason;
};

using TFileFoundEvent = std::function<void(const TFileInformations& entry)>;
using TAcceptFileEvent = std::function<bool(const TFileInformations& entry)>;
using TChangeFolderEvent = std::function<void(const std::string& newPath)>;
using TStatisticsEvent = std::function<void(const TStatistics& statistics)>;

class TFileSearch {
public:
    bool IncludeSubfolder = true;
    bool LookForReadOnlyFile = true;
    bool LookForHiddenFile = true;
    bool LookForSystemFile = true;
    bool LookForDirectory = true;
    bool LookForArchiveFile = true;
    bool LookForAnyFile = true;

    bool DateFilterOn = false;
    TDateFilterAccessKind DateFilterAccess = TDateFilterAccessKind::dfakAnyFiles;
    TDateFilterKind DateFilterKind = TDateFilterKind::dfkSame;
    os::TDateTime FirstDate = 0;
    os::TDateTime SecondDate = 0;

    bool SizeFilterOn = false;
    TSizeFilterKind SizeFilterKind = TSizeFilterKind::sfkSmallerOrEqualTo;
    int64_t SizeFilterSize = 0;

    std::vector<std::string> FileNames{"*.*"};
    std::vector<std::string> ExcludedFiles;
    std::string RootPath = "./";

    TFileFoundEvent OnFileFound;
    TAcceptFileEvent OnAcceptFile;
    TChangeFolderEvent OnChangeFolder;
    TStatisticsEvent OnStatistics;

    // Runs the search. True when every folder could be listed; a folder that cannot be listed (or not to
    // its end) is logged and stepped over, the search goes on with the others, and it is named in
    // UnlistedFolders. Each folder is listed once however many links lead to it.
    bool Search();
    // The folders the last search could not list, in the order it met them.
    const std::vector<TUnlistedFolder>& UnlistedFolders() const { return m_unlisted; }

    // Whether an entry passes the date filter, the size filter and the masks (the filter switches aside).
    bool PassesDateFilter(const TFileInformations& entry) const;
    bool PassesSizeFilter(const TFileInformations& entry) const;
    bool PassesNameFilters(const TFileInformations& entry) const;

private:
    uint32_t AttributeMask() const;

    std::vector<TUnlistedFolder> m_unlisted;
};

class TEasyFileSearch {
public:
    static constexpr const char* VersionText = "TEasyFileSearch v1.02";

    TEasyFileSearch();

    TOptions SearchOptions{TOptionsKind::okIncludeSubfolder,   TOptionsKind::okLookForReadOnlyFile,
                           TOptionsKind::okLookForHiddenFile,  TOptionsKind::okLookForSystemFile,
                           TOptionsKind::okLookForDirectory,   TOptionsKind::okLookForArchiveFile,
                           TOptionsKind::okLookForAnyFile};
    TFilter FilterKind;
    TDateFilterAccessKind DateFilterFileAccess = TDateFilterAccessKind::dfakAnyFiles;
    TDateFilterKind DateFilterKind = TDateFilterKind::dfkSame;
    os::TDateTime DateFilterFirstDate = 0; // today, from construction
    os::TDateTime DateFilterSecondDate = 0;
    TSizeFilterKind SizeFilterKind = TSizeFilterKind::sfkSmallerOrEqualTo;
    int64_t SizeFilterSize = 0;
    std::vector<std::string> ExcludedFiles;
    std::vector<std::string> FileNames{"*.*"};

    const std::string& RootPath() const { return m_engine.RootPath; }
    void SetRootPath(const std::string& path) { m_engine.RootPath = path; }
    std::string Version() const { return VersionText; }
    // The version is fixed; storing one does nothing.
    void SetVersion(const std::string&) {}

    TFileFoundEvent OnFileFound;
    // Unassigned, every entry is accepted.
    TAcceptFileEvent OnAcceptFile;
    TChangeFolderEvent OnChangeFolder;
    TStatisticsEvent OnStatistics;

    // Copies the properties into the engine and runs the search; its result: true when every folder could
    // be listed.
    bool Execute();
    // The folders the last Execute could not list.
    const std::vector<TUnlistedFolder>& UnlistedFolders() const { return m_engine.UnlistedFolders(); }

private:
    TFileSearch m_engine;
};

} // namespace app
