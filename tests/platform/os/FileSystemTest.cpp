#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/DateTime.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramDir.h"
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

TEST_F(FileSystemTest, TemporaryNamesAreHiddenBesideTheTargetAndFresh) {
    const std::string target = m_dir + "show.lpc";
    const std::string a = os::TempNameBeside(target);
    const std::string b = os::TempNameBeside(target);
    EXPECT_NE(a, b);
    EXPECT_EQ(os::ExtractFilePath(a), m_dir);
    const std::string prefix = ".show.lpc." + std::to_string(::getpid()) + ".";
    EXPECT_EQ(os::ExtractFileName(a).rfind(prefix, 0), 0u) << a;
    EXPECT_EQ(os::ExtractFileExt(a), ".tmp");
}

TEST_F(FileSystemTest, ReplacingWriteSwapsTheWholeFileOrLeavesTheOldOne) {
    const std::string path = Put("data.bin", "old contents");
    ASSERT_TRUE(os::WriteFileReplacing(path, std::string("new\0bytes", 9)));
    EXPECT_EQ(os::ReadWholeFile(path), std::string("new\0bytes", 9));

    // A target that cannot be replaced (a folder in its place) keeps what was there, and no temporary
    // file is left behind.
    ASSERT_TRUE(os::ForceDirectories(m_dir + "blocked"));
    EXPECT_FALSE(os::WriteFileReplacing(m_dir + "blocked", "x"));
    EXPECT_TRUE(os::DirectoryExists(m_dir + "blocked"));
    EXPECT_TRUE(os::FindFiles(m_dir, "*.tmp").empty());
    EXPECT_FALSE(os::WriteFileReplacing(m_dir + "missing/x.bin", "x"));
}

TEST_F(FileSystemTest, ReplacingWriteKeepsAReadOnlyFileReadOnly) {
    const std::string path = Put("locked.lpc", "v1");
    ASSERT_TRUE(os::SetFileReadOnly(path, true));
    ASSERT_TRUE(os::WriteFileReplacing(path, "v2"));
    EXPECT_TRUE(os::FileIsReadOnly(path));
    ASSERT_TRUE(os::SetFileReadOnly(path, false));
    EXPECT_FALSE(os::FileIsReadOnly(path));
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
