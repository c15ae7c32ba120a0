// The file search over a temporary tree: nested folders, a link back up the tree, masks, the size and
// date filters, the options, the accept event, the statistics and a folder that cannot be listed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/EasyFileSearch.h"
#include "core/LogRT.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using namespace app;

namespace {

// Every access to g_log goes through g_logLock, both in RecordLog and in the test that reads the
// lines back.
std::mutex g_logLock;
std::vector<std::string> g_log;

// The log hook that SetUp installs; it keeps only the text and drops the second argument.
void RecordLog(std::string_view text, int32_t) {
    std::scoped_lock lock(g_logLock);
    g_log.emplace_back(text);
}

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree is named after the running test, so each test gets its own folder, and
        // remove_all clears whatever an earlier run left there before File writes into it.
        root = support::TempDir() + "/search-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        // root: a.krs (10 bytes), b.txt (5000), sub/ (c.krs, d.krs, deeper/ (e.KRS, up -> the root))
        File("a.krs", 10);
        File("b.txt", 5000);
        File("sub/c.krs", 20);
        File("sub/d.krs", 30);
        File("sub/deeper/e.KRS", 40);
        // The link "../.." in sub/deeper resolves to the root itself, which gives the walk a
        // cycle. The tests expect it reported as an entry named "up" but never listed as a folder.
        fs::create_directory_symlink("../..", root + "/sub/deeper/up");
        {
            std::scoped_lock lock(g_logLock);
            // Lines from earlier tests are dropped before the hook is installed, so only this
            // test's lines can satisfy the log check.
            g_log.clear();
        }
        core::SetLogHook(&RecordLog);
    }
    void TearDown() override {
        // The hook is removed before the log system is reset and the tree deleted.
        core::SetLogHook(nullptr);
        core::ResetLogSystemForTests();
        fs::remove_all(root);
    }

    // Parent folders are made first. The temporary ofstream is closed at the end of the statement,
    // so the file holds all of its size bytes before any search runs.
    void File(const std::string& relative, size_t size) {
        const fs::path path = root + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }

    // The search with every entry it found, as folder-relative names ("sub/c.krs").
    std::vector<std::string> Run(TEasyFileSearch& search, bool* result = nullptr) {
        std::vector<std::string> found;
        search.SetRootPath(root);
        // Path is the folder with a trailing slash, so substr(root.size() + 1) drops the root and
        // its slash. For example, Path root + "/sub/" with Name "c.krs" gives "sub/c.krs", and an
        // entry in the root gives just its name.
        search.OnFileFound = [&](const TFileInformations& e) {
            found.push_back(e.Path.substr(root.size() + 1) + e.Name);
        };
        const bool ok = search.Execute();
        if (result)
            *result = ok;
        // Found entries are sorted because the callback order follows the listing order, which the
        // file system decides.
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string root;
};

using Names = std::vector<std::string>;

// e.KRS is found by "*.krs", so mask matching ignores case. Only the *.krs files match, which is
// why no folder entry is counted.
TEST_F(FileSearch, WalksNestedFoldersOnceAndDoesNotFollowALinkBackUp) {
    TEasyFileSearch search;
    search.FileNames = {"*.krs"};
    std::vector<std::string> folders;
    TStatistics statistics;
    int statisticsCalls = 0;
    search.OnChangeFolder = [&](const std::string& folder) { folders.push_back(folder); };
    search.OnStatistics = [&](const TStatistics& s) {
        statistics = s;
        ++statisticsCalls;
    };
    bool result = false;
    EXPECT_EQ(Run(search, &result), (Names{"a.krs", "sub/c.krs", "sub/d.krs", "sub/deeper/e.KRS"}));
    EXPECT_TRUE(result);
    // Breadth-first, root first; the link back to the root is not listed again.
    EXPECT_EQ(folders, (Names{root, root + "/sub", root + "/sub/deeper"}));
    // OnStatistics comes once per Execute, after the walk, with the totals.
    ASSERT_EQ(statisticsCalls, 1);
    EXPECT_EQ(statistics.NbFilesFound, 4u);
    // Three folders hold found files: the root (a.krs), sub (c.krs, d.krs) and deeper (e.KRS).
    EXPECT_EQ(statistics.NbFoldersFound, 3u) << "a folder counts once however many of its files are found";
    EXPECT_EQ(statistics.NbDirectoriesFound, 0u);
}

TEST_F(FileSearch, EntryInformationCarriesFolderSizeAndAttributes) {
    TEasyFileSearch search;
    // The mask "sub" matches the folder itself, which is reported as an entry like a file.
    search.FileNames = {"b.txt", "sub"};
    std::vector<TFileInformations> entries;
    search.SetRootPath(root);
    search.OnFileFound = [&](const TFileInformations& e) { entries.push_back(e); };
    ASSERT_TRUE(search.Execute());
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    EXPECT_EQ(entries[0].Name, "b.txt");
    EXPECT_EQ(entries[0].Path, root + "/");
    EXPECT_EQ(entries[0].Size, 5000);
    EXPECT_EQ(entries[0].Attributes, faArchive);
    // TDateTime counts in days, as 15.0 / 24 for 15:00 shows below, so the file must have been
    // written within a day of now.
    EXPECT_NEAR(entries[0].LastWriteTime, os::Now(), 1.0);
    EXPECT_EQ(entries[1].Name, "sub");
    EXPECT_EQ(entries[1].Attributes, faDirectory);
}

// Row 1 excludes every .krs file; the folders have no dot in their names, yet "*.*" keeps them.
// Row 2 matches a, c, d and e with "?.KRS", then "e.*" takes e.KRS back out. Row 3 drops
// okIncludeSubfolder, so only the root is read. Row 4 asks for folders only.
TEST_F(FileSearch, MasksOptionsAndTheAcceptEventChooseTheEntries) {
    const struct {
        const char* what;
        Names fileNames;
        Names excluded;
        TOptions options;
        bool rejectD;
        Names expected;
    } rows[] = {
        {"*.* keeps dotless folders", {"*.*"}, {"*.krs"}, TEasyFileSearch().SearchOptions, false,
         {"b.txt", "sub", "sub/deeper", "sub/deeper/up"}},
        {"a named mask drops dotless folders", {"*.txt", "?.KRS"}, {"e.*"}, TEasyFileSearch().SearchOptions, false,
         {"a.krs", "b.txt", "sub/c.krs", "sub/d.krs"}},
        {"without subfolders", {"*.krs"}, {}, TOptions{TOptionsKind::okLookForAnyFile}, false, {"a.krs"}},
        {"folders only", {"*"}, {}, TOptions{TOptionsKind::okIncludeSubfolder, TOptionsKind::okLookForDirectory},
         false, {"sub", "sub/deeper", "sub/deeper/up"}},
        {"the accept event refuses d.krs", {"*.krs"}, {}, TEasyFileSearch().SearchOptions, true,
         {"a.krs", "sub/c.krs", "sub/deeper/e.KRS"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TEasyFileSearch search;
        search.FileNames = row.fileNames;
        search.ExcludedFiles = row.excluded;
        search.SearchOptions = row.options;
        // OnAcceptFile is set only for the refusing row; the other rows leave it unset.
        if (row.rejectD)
            search.OnAcceptFile = [](const TFileInformations& e) { return e.Name != "d.krs"; };
        EXPECT_EQ(Run(search), row.expected);
    }
}

TEST_F(FileSearch, SizeAndDateFiltersTakeSixtyFourBitSizesAndWholeDays) {
    // A sparse file beyond 4 GiB shows the size is not cut to 32 bits.
    const std::string big = root + "/big.krs";
    // An empty file is resized to 5 << 30 = 5368709120 bytes, which is sparse on most file
    // systems. This is larger than any 32-bit size.
    std::ofstream(big).close();
    fs::resize_file(big, (int64_t{5} << 30));
    // Last write times: a.krs on 2020-03-10 15:00, c.krs on 2020-03-12 01:00, the rest today.
    const auto setWrite = [&](const std::string& relative, os::TDateTime when) {
        // The access time is left as it is (UTIME_OMIT); the write time is set to whole seconds.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(os::DateTimeToUnix(when)), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + relative).c_str(), times, 0), 0);
    };
    const os::TDateTime day10 = os::EncodeDate(2020, 3, 10);
    const os::TDateTime day12 = os::EncodeDate(2020, 3, 12);
    setWrite("a.krs", day10 + 15.0 / 24);
    setWrite("sub/c.krs", day12 + 1.0 / 24);

    // Worked cases. "size <= 20" keeps a (10) and c (20), so the bound is inclusive. "same day" at
    // day10 + 0.9 (21:36) matches a at 15:00. "before day12" drops c, which falls on day 12
    // itself. "after day10 + 0.99" with size <= 35 keeps c (20) and d (30); big.krs is excluded by
    // its size and e.KRS by its 40 bytes.
    const struct {
        const char* what;
        TFilter filter;
        TSizeFilterKind sizeKind;
        int64_t size;
        TDateFilterKind dateKind;
        os::TDateTime first, second;
        Names expected;
    } rows[] = {
        {"size <= 20", {TFilterKind::fkFilterOnSize}, TSizeFilterKind::sfkSmallerOrEqualTo, 20,
         TDateFilterKind::dfkSame, 0, 0, {"a.krs", "sub/c.krs"}},
        {"size >= 4 GiB", {TFilterKind::fkFilterOnSize}, TSizeFilterKind::sfkBiggerOrEqualTo, int64_t{4} << 30,
         TDateFilterKind::dfkSame, 0, 0, {"big.krs"}},
        {"same day, any hour", {TFilterKind::fkFilterOnDate}, TSizeFilterKind::sfkSmallerOrEqualTo, 0,
         TDateFilterKind::dfkSame, day10 + 0.9, 0, {"a.krs"}},
        {"between, both ends inside", {TFilterKind::fkFilterOnDate}, TSizeFilterKind::sfkSmallerOrEqualTo, 0,
         TDateFilterKind::dfkBetween, day10, day12 + 0.5, {"a.krs", "sub/c.krs"}},
        {"before", {TFilterKind::fkFilterOnDate}, TSizeFilterKind::sfkSmallerOrEqualTo, 0,
         TDateFilterKind::dfkBefore, day12, 0, {"a.krs"}},
        {"after and small", {TFilterKind::fkFilterOnDate, TFilterKind::fkFilterOnSize},
         TSizeFilterKind::sfkSmallerOrEqualTo, 35, TDateFilterKind::dfkAfter, day10 + 0.99, 0, {"sub/c.krs", "sub/d.krs"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TEasyFileSearch search;
        // Only *.krs files are candidates, so b.txt never appears but big.krs does.
        search.FileNames = {"*.krs"};
        search.FilterKind = row.filter;
        search.SizeFilterKind = row.sizeKind;
        search.SizeFilterSize = row.size;
        // Modified files are filtered on their last write time, which setWrite changed.
        search.DateFilterFileAccess = TDateFilterAccessKind::dfakModifiedFiles;
        search.DateFilterKind = row.dateKind;
        search.DateFilterFirstDate = row.first;
        search.DateFilterSecondDate = row.second;
        EXPECT_EQ(Run(search), row.expected);
    }
}

// A folder that cannot be listed is stepped over: the folders after it are still searched, the result is
// false, the folder is named with its reason and logged, and the statistics still come.
TEST_F(FileSearch, AFolderThatCannotBeListedIsSteppedOverNamedAndLogged) {
    // With tub added there are two folders directly below the root, either of which may be reached
    // first.
    File("tub/f.krs", 50);
    TEasyFileSearch search;
    search.FileNames = {"*.krs"};
    int statisticsCalls = 0;
    search.OnStatistics = [&](const TStatistics&) { ++statisticsCalls; };
    // The first folder below the root goes between its discovery and its listing, which then fails even
    // where permissions do not; which of the two it is depends on the listing order.
    std::string gone;
    // The first folder other than the root that is announced is renamed before it is listed. Its
    // listing then fails with ENOENT whatever the permissions are.
    search.OnChangeFolder = [&](const std::string& folder) {
        if (gone.empty() && folder != root) {
            gone = folder;
            fs::rename(folder, folder + "-gone");
        }
    };
    bool result = true;
    const Names found = Run(search, &result);
    ASSERT_TRUE(gone == root + "/sub" || gone == root + "/tub") << gone;
    // If sub is lost, deeper is lost with it, because deeper is reached only through sub; that
    // leaves a.krs and tub/f.krs. If tub is lost, all four files under sub are still found.
    EXPECT_EQ(found, gone == root + "/sub" ? (Names{"a.krs", "tub/f.krs"})
                                           : (Names{"a.krs", "sub/c.krs", "sub/d.krs", "sub/deeper/e.KRS"}));
    EXPECT_FALSE(result);
    ASSERT_EQ(search.UnlistedFolders().size(), 1u);
    EXPECT_EQ(search.UnlistedFolders()[0].Path, gone + "/");
    // Reason is the system's message for ENOENT.
    EXPECT_EQ(search.UnlistedFolders()[0].Reason, std::strerror(ENOENT));
    EXPECT_EQ(statisticsCalls, 1);
    {
        std::scoped_lock lock(g_logLock);
        // The log line must carry both the folder path with its slash and the words "cannot be
        // listed".
        EXPECT_TRUE(std::any_of(g_log.begin(), g_log.end(), [&](const std::string& line) {
            return line.find(gone + "/") != std::string::npos && line.find("cannot be listed") != std::string::npos;
        }));
    }

    // The next search starts with none left out.
    search.OnChangeFolder = {};
    // The renamed folder is now listed under its "-gone" name. Either way the run finds five
    // files: a.krs, three under sub or sub-gone, and f.krs under tub or tub-gone.
    EXPECT_EQ(Run(search, &result).size(), 5u);
    EXPECT_TRUE(result);
    // The folders left out by the earlier Execute are not carried into this one.
    EXPECT_TRUE(search.UnlistedFolders().empty());
}

TEST(EasyFileSearch, PublishedDefaults) {
    TEasyFileSearch search;
    EXPECT_TRUE(search.SearchOptions.Contains(TOptionsKind::okIncludeSubfolder));
    EXPECT_TRUE(search.SearchOptions.Contains(TOptionsKind::okLookForAnyFile));
    EXPECT_TRUE(search.FilterKind.Empty());
    EXPECT_EQ(search.DateFilterFileAccess, TDateFilterAccessKind::dfakAnyFiles);
    EXPECT_EQ(search.DateFilterKind, TDateFilterKind::dfkSame);
    // The first date defaults to today with the time of day cut off.
    EXPECT_EQ(search.DateFilterFirstDate, std::floor(os::Now()));
    EXPECT_EQ(search.FileNames, (Names{"*.*"}));
    EXPECT_EQ(search.RootPath(), "./");
    // Version stays fixed whatever SetVersion is given.
    search.SetVersion("something else");
    EXPECT_EQ(search.Version(), "TEasyFileSearch v1.02");
}

} // namespace
