/*
 * Tests the file-backed registry. Each test points os::SetRegistryFile at an ini file in a folder
 * named after the test and emptied first; TearDown restores the previous file. The tests cover key
 * creation with parents and case-insensitive names, string values under existing keys, and
 * ClassesRoot mapping to Software\Classes under CurrentUser. They also cover refusal of
 * LocalMachine, line breaks in names and values, the default store location, and recovery from a
 * garbled store.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/os/FileSystem.h"
#include "platform/os/Registry.h"
#include "tests/support/TestEnv.h"

namespace {

using os::RegRoot;

// Each test keeps its own store, so that keys of one never meet another.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = os::RegistryFile();
        // The test's own name in the folder path gives each test a separate store, and removing
        // the folder lets a rerun start empty.
        m_file = support::TempDir() + "/reg-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                 "/registry.ini";
        std::filesystem::remove_all(os::ExtractFilePath(m_file));
        os::SetRegistryFile(m_file);
    }
    void TearDown() override { os::SetRegistryFile(m_saved); }

    std::string m_saved;
    std::string m_file;
};

TEST_F(RegistryTest, CreatesKeysWithTheirParentsOnceAndReportsWhichHappened) {
    EXPECT_FALSE(os::RegKeyExists(RegRoot::CurrentUser, "Software\\Zq\\Deep"));
    // The first create reports Created; a later create with different letter case reports Existed,
    // and every parent key exists too.
    EXPECT_EQ(os::RegCreateKeyEx(RegRoot::CurrentUser, "Software\\Zq\\Deep"), os::RegDisposition::Created);
    EXPECT_EQ(os::RegCreateKeyEx(RegRoot::CurrentUser, "software\\ZQ\\deep"), os::RegDisposition::Existed);
    EXPECT_TRUE(os::RegKeyExists(RegRoot::CurrentUser, "Software\\Zq"));
    EXPECT_TRUE(os::RegKeyExists(RegRoot::CurrentUser, "SOFTWARE"));
    EXPECT_TRUE(os::RegCanOpenAllAccess(RegRoot::CurrentUser, "Software\\Zq\\Deep"));
    EXPECT_TRUE(os::FileExists(m_file)) << "the store lives where it was put";
}

TEST_F(RegistryTest, StringValuesNeedAnExistingKeyAndReadBack) {
    // A value under a key that was never created is refused, and the store file is not even made.
    EXPECT_FALSE(os::RegSetString(RegRoot::CurrentUser, "Software\\Missing", "", "x"));
    EXPECT_FALSE(os::FileExists(m_file)) << "a refused write writes nothing";

    ASSERT_EQ(os::RegCreateKeyEx(RegRoot::CurrentUser, "Software\\Zq"), os::RegDisposition::Created);
    struct Case {
        const char* name;
        const char* text;
    };
    // The empty name and "@" must stay separate values, and the quoted, empty and padded texts
    // must all read back exactly.
    const Case cases[] = {{"", "default value"},
                          {"@", "a value named like the default"},
                          {"Path", "/opt/zq/zudoraqv3 \"%1\""},
                          {"Empty", ""},
                          {"Spaces", "  padded  "}};
    for (const Case& c : cases)
        ASSERT_TRUE(os::RegSetString(RegRoot::CurrentUser, "Software\\Zq", c.name, c.text)) << c.name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key path is read back with different letter case, so the lookup ignores case.
        EXPECT_EQ(os::RegGetString(RegRoot::CurrentUser, "SOFTWARE\\zq", c.name), std::optional<std::string>(c.text));
    }
    // A missing value reads as nullopt, unlike the empty string stored under Empty.
    EXPECT_EQ(os::RegGetString(RegRoot::CurrentUser, "Software\\Zq", "Nope"), std::nullopt);
}

TEST_F(RegistryTest, ClassesRootIsTheUsersOwnClassesKey) {
    ASSERT_EQ(os::RegCreateKeyEx(RegRoot::ClassesRoot, ".lpc"), os::RegDisposition::Created);
    ASSERT_TRUE(os::RegSetString(RegRoot::ClassesRoot, ".lpc", "", "ZQ.Frames"));
    // A value written under ClassesRoot reads back under CurrentUser\Software\Classes, so both
    // roots name the same key.
    EXPECT_EQ(os::RegGetString(RegRoot::CurrentUser, "Software\\Classes\\.lpc", ""), "ZQ.Frames");
}

TEST_F(RegistryTest, TheMachineWideRootIsNeverOpenedEvenAsRoot) {
    // LocalMachine is refused for every operation whatever the process's user, and no store file
    // is made.
    EXPECT_FALSE(os::RegCanOpenAllAccess(RegRoot::LocalMachine, "Software"));
    EXPECT_EQ(os::RegCreateKeyEx(RegRoot::LocalMachine, "Software\\Zq"), os::RegDisposition::Failed);
    EXPECT_FALSE(os::RegSetString(RegRoot::LocalMachine, "Software", "", "x"));
    EXPECT_FALSE(os::RegKeyExists(RegRoot::LocalMachine, "Software"));
    EXPECT_FALSE(os::FileExists(m_file));
}

TEST_F(RegistryTest, TextWithLineBreaksCannotForgeKeys) {
    ASSERT_EQ(os::RegCreateKeyEx(RegRoot::CurrentUser, "Software\\Zq"), os::RegDisposition::Created);
    // Lines in a value that look like a section header and an entry must not create a key; a line
    // break in a value name or key path is refused instead.
    ASSERT_TRUE(os::RegSetString(RegRoot::CurrentUser, "Software\\Zq", "", "x\n[HKEY_CURRENT_USER\\Evil]\n@=1"));
    EXPECT_FALSE(os::RegKeyExists(RegRoot::CurrentUser, "Evil"));
    EXPECT_FALSE(os::RegSetString(RegRoot::CurrentUser, "Software\\Zq", "a\nb", "x"));
    EXPECT_EQ(os::RegCreateKeyEx(RegRoot::CurrentUser, "Software\\Bad\nKey"), os::RegDisposition::Failed);
}

TEST_F(RegistryTest, DefaultStoreIsInTheUsersConfigurationFolder) {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = before ? before : "";
    ::setenv("XDG_CONFIG_HOME", "/home/someone/.cfg", 1);
    // An empty file name selects the default store under XDG_CONFIG_HOME.
    os::SetRegistryFile("");
    EXPECT_EQ(os::RegistryFile(), "/home/someone/.cfg/zudoraqv3/registry.ini");
    if (before)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RegistryTest, AGarbledStoreReadsAsEmptyAndIsRepairedByTheNextWrite) {
    ASSERT_TRUE(os::ForceDirectories(os::ExtractFilePath(m_file)));
    // Nine bytes that are not valid ini make reads see an empty store, and the next create
    // rewrites the file so the new key then exists.
    ASSERT_TRUE(os::WriteFileReplacing(m_file, std::string("\x01\x02[\xff=\n=\n[", 9)));
    EXPECT_FALSE(os::RegKeyExists(RegRoot::CurrentUser, "Software"));
    EXPECT_EQ(os::RegCreateKeyEx(RegRoot::CurrentUser, "Software\\Zq"), os::RegDisposition::Created);
    EXPECT_TRUE(os::RegKeyExists(RegRoot::CurrentUser, "Software\\Zq"));
}

} // namespace
