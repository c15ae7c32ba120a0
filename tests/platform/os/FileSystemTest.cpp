#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramDir.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = support::TempDir() + "/fs-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(os::ForceDirectories(m_dir));
    }
    std::string Put(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir + name;
        EXPECT_TRUE(os::WriteFileReplacing(path, bytes));
        return path;
    }

    std::string m_dir;
};

TEST(FileNames, SplitLikeTheOriginalHelpers) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* ext;
        const char* changed; // ChangeFileExt(path, ".bak")
    };
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b/", ".txt", "a/b/c.bak"},
        {"/show.lpc", "show.lpc", "/", ".lpc", "/show.bak"},
        {"a.d/noext", "noext", "a.d/", "", "a.d/noext.bak"},
        {"archive.tar.gz", "archive.tar.gz", "", ".gz", "archive.tar.bak"},
        {"dir/", "", "dir/", "", "dir/.bak"},
        {"zudoraqv3", "zudoraqv3", "", "", "zudoraqv3.bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(os::ExtractFileName(c.path), c.name);
        EXPECT_EQ(os::ExtractFilePath(c.path), c.folder);
        EXPECT_EQ(os::ExtractFileExt(c.path), c.ext);
        EXPECT_EQ(os::ChangeFileExt(c.path, ".bak"), c.changed);
    }
    EXPECT_EQ(os::IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
    EXPECT_EQ(os::IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
}

// The key that ties a temporary name to its target: the piece between the leading dot and the process id.
std::string TempKey(const std::string& target) {
    const std::string name = os::ExtractFileName(os::TempNameBeside(target));
    return name.substr(1, name.find('.', 1) - 1);
}

TEST_F(FileSystemTest, TemporaryNamesAreHiddenBesideTheTargetFreshAndOfOneLength) {
    const std::string target = m_dir + "show.lpc";
    const std::string a = os::TempNameBeside(target);
    const std::string b = os::TempNameBeside(target);
    EXPECT_NE(a, b);
    EXPECT_EQ(os::ExtractFilePath(a), m_dir);
    const std::string prefix = "." + TempKey(target) + "." + std::to_string(::getpid()) + ".";
    EXPECT_EQ(os::ExtractFileName(a).rfind(prefix, 0), 0u) << a;
    EXPECT_EQ(os::ExtractFileExt(a), ".tmp");
    EXPECT_NE(TempKey(target), TempKey(m_dir + "show.lpd"));
    // The longest name a folder takes gets a temporary name no longer than a short one's.
    const std::string longest = m_dir + std::string(251, 'n') + ".olw";
    EXPECT_EQ(os::ExtractFileName(os::TempNameBeside(longest)).size(), os::ExtractFileName(a).size());
}

// Every save goes through a temporary name beside the target: names up to the longest a folder takes save
// as any other, and the one a byte longer is refused with the reason.
TEST_F(FileSystemTest, NamesUpToTheLongestTheFolderTakesSave) {
    for (const size_t length : {size_t{5}, size_t{243}, size_t{244}, size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string path = m_dir + std::string(length - 4, 'n') + ".olw";
        ASSERT_EQ(os::ExtractFileName(path).size(), length);
        std::string error;
        EXPECT_TRUE(os::WriteFileReplacing(path, "first", &error)) << error;
        EXPECT_TRUE(os::WriteFileReplacing(path, "second", &error)) << error;
        EXPECT_EQ(os::ReadWholeFile(path), "second");
        EXPECT_TRUE(os::FindFiles(m_dir, "*.tmp").empty());
    }
    const std::string tooLong = m_dir + std::string(252, 'n') + ".olw";
    std::string error;
    EXPECT_FALSE(os::WriteFileReplacing(tooLong, "never", &error));
    EXPECT_EQ(error, "Cannot save file \"" + tooLong + "\": the name is too long");
}

TEST_F(FileSystemTest, ReplacingWriteSwapsTheWholeFileOrLeavesTheOldOne) {
    const std::string path = Put("data.bin", "old contents");
    ASSERT_TRUE(os::WriteFileReplacing(path, std::string("new\0bytes", 9)));
    EXPECT_EQ(os::ReadWholeFile(path), std::string("new\0bytes", 9));
}

// Every way a save can fail leaves the old file (or none) as it was and no temporary file, and says which
// file failed, by the user's name for it, and why.
TEST_F(FileSystemTest, FailedSavesNameTheFileAndWhatFailed) {
    struct Row {
        const char* what;
        std::string target;
        std::function<void()> arrange;
        const char* reason;
    };
    const std::string kept = "what was saved before";
    const Row rows[] = {
        {"missing folder", m_dir + "missing/show.lpc", [] {}, "the folder does not exist"},
        // The folder is there, but takes no new file: the system's reason, not a missing folder.
        {"folder that takes no files", "/proc/show.lpc", [] {}, "No such file or directory"},
        {"folder in the file's place", m_dir + "blocked", [&] { ASSERT_TRUE(os::ForceDirectories(m_dir + "blocked")); },
         "a folder has that name"},
        {"read-only file", m_dir + "locked.lpc",
         [&] {
             Put("locked.lpc", kept);
             ASSERT_TRUE(os::SetFileReadOnly(m_dir + "locked.lpc", true));
         },
         "the file is read-only"},
        {"file-size limit", m_dir + "full.lpc", [&] { Put("full.lpc", kept); },
         "the file is larger than this process may write"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        const bool existed = os::FileExists(row.target);
        std::string error;
        {
            // A file may grow to 16 bytes: the save below needs more.
            std::optional<support::FileSizeLimit> full;
            if (std::string(row.what) == "file-size limit")
                full.emplace(16);
            EXPECT_FALSE(os::WriteFileReplacing(row.target, std::string(4096, 'n'), &error));
        }
        EXPECT_EQ(error, "Cannot save file \"" + row.target + "\": " + row.reason);
        if (existed)
            EXPECT_EQ(os::ReadWholeFile(row.target), kept);
        else
            EXPECT_FALSE(os::FileExists(row.target));
        EXPECT_TRUE(os::FindFiles(m_dir, "*.tmp").empty());
    }
    EXPECT_TRUE(os::FileIsReadOnly(m_dir + "locked.lpc")) << "the refused save left the flag as it was";
    EXPECT_TRUE(os::DirectoryExists(m_dir + "blocked"));
}

TEST_F(FileSystemTest, SaveIntoAReadOnlyFolderSaysThereIsNoPermission) {
    Put("show.lpc", "old");
    ASSERT_EQ(::chmod(m_dir.c_str(), 0555), 0);
    const std::optional<std::string> error = support::RunWithoutRoot(m_dir, [] {
        std::string text;
        if (os::WriteFileReplacing("show.lpc", "new", &text))
            return std::string("saved");
        return text;
    });
    ::chmod(m_dir.c_str(), 0755);
    if (!error)
        GTEST_SKIP() << "cannot run as a user other than root here, and root writes into read-only folders";
    EXPECT_EQ(*error, "Cannot save file \"show.lpc\": no permission to write there");
    EXPECT_EQ(os::ReadWholeFile(m_dir + "show.lpc"), "old");
    EXPECT_TRUE(os::FindFiles(m_dir, "*.tmp").empty());
}

TEST_F(FileSystemTest, SavesKeepTheOldFilesPermissions) {
    for (mode_t mode : {0600, 0640, 0664, 0604}) {
        SCOPED_TRACE(mode);
        const std::string path = Put("kept.lpc", "v1");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(os::WriteFileReplacing(path, "v2"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(os::ReadWholeFile(path), "v2");
    }
    // A read-only file saves once its flag is cleared, and stays as the user left it: writable by its owner
    // only when it was so before.
    const std::string path = Put("once-locked.lpc", "v1");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(os::WriteFileReplacing(path, "v2"));
    ASSERT_TRUE(os::SetFileReadOnly(path, false));
    ASSERT_TRUE(os::WriteFileReplacing(path, "v2"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A new file gets the permissions any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::string fresh = Put("fresh.lpc", "v1");
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(FileSystemTest, AnAbandonedSaveLeavesNothing) {
    const std::string path = Put("kept.lpc", "old");
    {
        os::TFileSave save(path);
        ASSERT_FALSE(save.Failed());
        EXPECT_TRUE(save.Write("new, never committed"));
        EXPECT_EQ(os::FindFiles(m_dir, "*.tmp").size(), 1u);
    }
    EXPECT_EQ(os::ReadWholeFile(path), "old");
    EXPECT_TRUE(os::FindFiles(m_dir, "*.tmp").empty());
}

// The temporary files that saves killed halfway left behind go with the next save of the same file, once
// their process has ended; a running process's may be a save still going on and stay, as do those of other
// files and names that only look alike.
TEST_F(FileSystemTest, ASaveRemovesTheTemporaryFilesOfItsTargetLeftByEndedProcesses) {
    // The id of a process that has ended: a child that exits at once, reaped.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::string alive = std::to_string(::getpid());

    const std::string target = Put("show.lpc", "old");
    const std::string key = TempKey(target);
    const std::vector<std::string> stale = {"." + key + "." + dead + ".1.tmp", "." + key + "." + dead + ".17.tmp"};
    const std::vector<std::string> kept = {
        "." + key + "." + alive + ".3.tmp",                         // a save of this process still going on
        "." + key + ".1.tmp",                                       // no process id and counter
        "." + TempKey(m_dir + "other.lpc") + "." + dead + ".1.tmp", // another file's
        "." + key + ".x" + dead + ".1.tmp",                         // not a process id
        "." + key + "." + dead + ".1.tmp~",                         // not a temporary file
        ".show.lpc." + dead + ".1.tmp",                             // not a key
    };
    for (const std::string& name : stale)
        std::ofstream(m_dir + name) << "half a save";
    for (const std::string& name : kept)
        std::ofstream(m_dir + name) << "half a save";

    ASSERT_TRUE(os::WriteFileReplacing(target, "new"));
    EXPECT_EQ(os::ReadWholeFile(target), "new");
    for (const std::string& name : stale)
        EXPECT_FALSE(std::filesystem::exists(m_dir + name)) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(m_dir + name)) << name;
}

// A process that ended and had this process's id left its temporary files: the clean-up keeps them (the id
// runs), and a save steps over the names they hold to the next free one instead of failing.
TEST_F(FileSystemTest, ASaveStepsOverTemporaryNamesLeftUnderThisProcesssId) {
    const std::string target = Put("show.lpc", "old");
    const std::string taken = os::TempNameBeside(target);
    const std::string prefix = taken.substr(0, taken.rfind('.', taken.size() - 5) + 1);
    const uint64_t counter = std::stoull(taken.substr(prefix.size()));
    std::vector<std::string> leftovers;
    for (uint64_t n = counter + 1; n <= counter + 3; ++n) {
        leftovers.push_back(prefix + std::to_string(n) + ".tmp");
        std::ofstream(leftovers.back()) << "half a save";
    }
    std::string error;
    ASSERT_TRUE(os::WriteFileReplacing(target, "new", &error)) << error;
    EXPECT_EQ(os::ReadWholeFile(target), "new");
    for (const std::string& name : leftovers)
        EXPECT_EQ(os::ReadWholeFile(name), "half a save") << "left alone: " << name;
    EXPECT_EQ(os::FindFiles(m_dir, "*.tmp").size(), leftovers.size());
}

TEST_F(FileSystemTest, ReadWholeFileRefusesMoreThanItsLimit) {
    const std::string path = Put("big.bin", std::string(1000, 'x'));
    EXPECT_EQ(os::ReadWholeFile(path, 1000)->size(), 1000u);
    EXPECT_FALSE(os::ReadWholeFile(path, 999).has_value());
    EXPECT_FALSE(os::ReadWholeFile(m_dir + "none").has_value());
    EXPECT_FALSE(os::ReadWholeFile(m_dir).has_value()) << "a folder is no file";
}

TEST_F(FileSystemTest, FindFilesMatchesWildcardsWithoutCaseAndSkipsFolders) {
    Put("b.LOG", "");
    Put("a.log", "");
    Put("a.log1", "");
    Put("c.txt", "");
    ASSERT_TRUE(os::ForceDirectories(m_dir + "d.log"));
    EXPECT_EQ(os::FindFiles(m_dir, "*.log"), (std::vector<std::string>{m_dir + "a.log", m_dir + "b.LOG"}));
    EXPECT_EQ(os::FindFiles(m_dir, "?.txt"), (std::vector<std::string>{m_dir + "c.txt"}));
    EXPECT_EQ(os::FindFiles(m_dir, "*").size(), 4u);
    EXPECT_TRUE(os::FindFiles(m_dir + "nothing-here", "*").empty());
}

TEST_F(FileSystemTest, RenameNeverReplacesAnExistingFile) {
    const std::string from = Put("from.txt", "from");
    const std::string to = Put("to.txt", "to");
    EXPECT_FALSE(os::RenameFile(from, to));
    EXPECT_EQ(os::ReadWholeFile(to), "to");
    ASSERT_TRUE(os::DeleteFile(to));
    EXPECT_TRUE(os::RenameFile(from, to));
    EXPECT_FALSE(os::FileExists(from));
    EXPECT_EQ(os::ReadWholeFile(to), "from");
}

TEST_F(FileSystemTest, CopySizeAgeAndDelete) {
    const std::string from = Put("a.bin", "12345");
    ASSERT_TRUE(os::CopyFile(from, m_dir + "b.bin"));
    EXPECT_EQ(os::FileSize(m_dir + "b.bin"), 5);
    EXPECT_EQ(os::FileSize(m_dir + "none"), -1);
    EXPECT_EQ(os::FileAge(m_dir + "none"), -1);
    EXPECT_NEAR(os::FileAge(from), os::Now(), 60.0 / 86400);
    EXPECT_TRUE(os::DeleteFile(from));
    EXPECT_FALSE(os::DeleteFile(from));
    EXPECT_FALSE(os::DeleteFile(m_dir)) << "folders are not deleted as files";
    EXPECT_FALSE(os::CopyFile(from, m_dir + "c.bin"));
}

TEST_F(FileSystemTest, ForceDirectoriesMakesEveryMissingParent) {
    const std::string deep = m_dir + "x/y/z";
    EXPECT_TRUE(os::ForceDirectories(deep));
    EXPECT_TRUE(os::DirectoryExists(deep));
    EXPECT_TRUE(os::ForceDirectories(deep + "/"));
    const std::string file = Put("plain", "");
    EXPECT_FALSE(os::ForceDirectories(file + "/sub")) << "a file stands in the way";
}

std::vector<std::string> g_opened;

TEST(ShellOpen, GoesToTheInstalledHookWithTheFolderAsOneArgument) {
    os::SetShellOpenHook([](const std::string& path) { g_opened.push_back(path); });
    g_opened.clear();
    const std::string odd = support::TempDir() + "/Log/\"; rm -rf ~ #";
    os::ShellOpenFolder(odd);
    os::SetShellOpenHook(nullptr);
    EXPECT_EQ(g_opened, (std::vector<std::string>{odd}));
}

} // namespace

namespace {

TEST(ProgramDir, HomeVariableOverridesTheExecutablesFolder) {
    EXPECT_EQ(os::ProgramDir(), support::TempDir() + "/");
    EXPECT_EQ(os::ProgramPath(), support::TempDir() + "/zudoraqv3");
    EXPECT_EQ(os::SettingsFileName(), support::TempDir() + "/zudoraqv3.ini");

    const std::string home = std::getenv("ZUDORAQV3_HOME");
    ::unsetenv("ZUDORAQV3_HOME");
    os::ResetProgramDirCache();
    const std::string exe = os::ProgramPath();
    const std::string dir = os::ProgramDir();
    ::setenv("ZUDORAQV3_HOME", home.c_str(), 1);
    os::ResetProgramDirCache();

    EXPECT_EQ(os::ExtractFileName(exe), "test_os");
    EXPECT_EQ(dir, os::ExtractFilePath(exe));
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(os::ProgramDir(), support::TempDir() + "/");
}

} // namespace
