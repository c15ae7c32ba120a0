/*
 * Tests the settings-file reader and writer on a file written fresh for each test. Each test
 * writes raw text with WriteRaw, opens a TIniFile on it, then reads typed values or makes changes.
 * It then flushes with UpdateFile, or lets the destructor flush, and compares the exact text on
 * disk through ReadRaw. Nothing reaches the disk before a flush. A failed flush keeps its changes
 * pending, so a later UpdateFile can still write them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/FileSystem.h"
#include "platform/os/IniFile.h"
#include "tests/support/TestEnv.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // The file is named after the running test, so no two tests share one. The file and the folder
    // are removed first, so nothing left by an earlier run is read back, and
    // FailedFlushReportsFailureAndLeavesNoFile starts with its folder missing.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = support::TempDir() + "/" + info->name() + ".ini";
        std::filesystem::remove_all(m_path);
        std::filesystem::remove_all(support::TempDir() + "/no-such-folder");
    }

    void WriteRaw(const std::string& text) { ASSERT_TRUE(os::WriteFileReplacing(m_path, text)); }
    // A missing file reads as "<missing>" rather than as empty, so it fails every text comparison
    // visibly.
    std::string ReadRaw() const { return os::ReadWholeFile(m_path).value_or("<missing>"); }

    std::string m_path;
};

TEST_F(IniFileTest, MatchesSectionsAndKeysWithoutRegardToCase) {
    WriteRaw("[Log]\nActivity=2\n");
    os::TIniFile ini(m_path);
    // The file spells the names "Log" and "Activity"; upper-case lookups still find them.
    EXPECT_EQ(ini.ReadInteger("LOG", "ACTIVITY", 0), 2);
    EXPECT_TRUE(ini.SectionExists("log"));
    EXPECT_TRUE(ini.ValueExists("lOg", "activity"));

    // A write under another spelling changes the existing key and keeps the file's spelling.
    ini.WriteInteger("LOG", "activity", 1);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadRaw(), "[Log]\nActivity=1\n");
}

TEST_F(IniFileTest, ReadsIntegersLikeTheOriginalAndFallsBackOnBadText) {
    struct Case {
        const char* text;
        int expected;
    };
    // A leading "$" or "0x" in either case means hex, and spaces around the number are accepted.
    // "$FFFFFFFF" fits in 32 bits and reads as -1. Decimal "2147483648" is out of int range and,
    // like "$100000000", yields the default -99.
    const Case cases[] = {
        {"42", 42},
        {"-17", -17},
        {"+5", 5},
        {" 7 ", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"0XfF", 255},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -99},
        {"$100000000", -99},
        {"", -99},
        {"abc", -99},
        {"12abc", -99},
        {"1.5", -99},
        {"$", -99},
        {"0x", -99},
        {"- 3", -99},
    };
    // Each case becomes key K<i> in one section, so row i is checked by reading K<i>.
    std::string text = "[S]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "K" + std::to_string(i) + "=" + cases[i].text + "\n";
    WriteRaw(text);
    const os::TIniFile ini(m_path);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("value \"") + cases[i].text + "\"");
        EXPECT_EQ(ini.ReadInteger("S", "K" + std::to_string(i), -99), cases[i].expected);
    }
    // A missing key and a missing section both return the given default.
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 8), 8);
    EXPECT_EQ(ini.ReadInteger("NoSuchSection", "K0", 9), 9);
}

TEST_F(IniFileTest, BooleansAreOneAndZeroAndAnyOtherNumberReadsTrue) {
    WriteRaw("[UI]\nTwo=2\nZero=0\nJunk=yes\n");
    os::TIniFile ini(m_path);
    EXPECT_TRUE(ini.ReadBool("UI", "Two", false));
    EXPECT_FALSE(ini.ReadBool("UI", "Zero", true));
    // "yes" is no number, so ReadBool returns whichever default it is given, true or false.
    EXPECT_TRUE(ini.ReadBool("UI", "Junk", true));
    EXPECT_FALSE(ini.ReadBool("UI", "Junk", false));

    ini.WriteBool("UI", "On", true);
    ini.WriteBool("UI", "Off", false);
    ASSERT_TRUE(ini.UpdateFile());
    // New keys are appended after the section's last key, in the order they were written.
    EXPECT_EQ(ReadRaw(), "[UI]\nTwo=2\nZero=0\nJunk=yes\nOn=1\nOff=0\n");
}

TEST_F(IniFileTest, FloatsUseThePointAndRoundTrip) {
    WriteRaw("[N]\nA=1.25\nB=1,25\nC=-3e2\nD=nan\n");
    os::TIniFile ini(m_path);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "A", 0), 1.25);
    // Only the point is a decimal separator. "1,25" and, below, "nan" both give the default.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "B", 7), 7);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "C", 0), -300);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "D", 7), 7);

    ini.WriteFloat("N", "E", 0.1);
    ini.WriteFloat("N", "F", 0.1 + 0.2);
    EXPECT_EQ(ini.ReadString("N", "E", ""), "0.1");
    // The sum 0.1 + 0.2 is not exactly 0.3 as a double, yet it is written as "0.3".
    EXPECT_EQ(ini.ReadString("N", "F", ""), "0.3");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "E", 0), 0.1);
}

TEST_F(IniFileTest, KeepsUnknownSectionsCommentsAndOrderOnSave) {
    const std::string original = "; written by hand\n"
                                 "\n"
                                 "[Unknown]\n"
                                 "Mine=keep me\n"
                                 "not a key line\n"
                                 "\n"
                                 "[LOG]\n"
                                 "; the level\n"
                                 "Activity=1\n"
                                 "\n"
                                 "[Later]\n"
                                 "X = spaced value \n";
    WriteRaw(original);
    {
        os::TIniFile ini(m_path);
        // The space before '=' is dropped from the key, while the value keeps its surrounding
        // spaces.
        EXPECT_EQ(ini.ReadString("Later", "X", ""), " spaced value ");
        EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Unknown", "LOG", "Later"}));
        EXPECT_EQ(ini.ReadSection("LOG"), (std::vector<std::string>{"Activity"}));
        ini.WriteInteger("LOG", "FileType", 1);
        ini.WriteString("New", "Key", "v");
    }
    // Comments, blank lines and the line without '=' stay in place. FileType goes after LOG's last
    // key, ahead of the blank line. The new section is added at the end with no blank line before
    // it. Key lines are written back as key=value, so "X =" becomes "X=".
    EXPECT_EQ(ReadRaw(), "; written by hand\n"
                         "\n"
                         "[Unknown]\n"
                         "Mine=keep me\n"
                         "not a key line\n"
                         "\n"
                         "[LOG]\n"
                         "; the level\n"
                         "Activity=1\n"
                         "FileType=1\n"
                         "\n"
                         "[Later]\n"
                         "X= spaced value \n"
                         "[New]\n"
                         "Key=v\n");
}

TEST_F(IniFileTest, WritesOnlyOnFlushAndOnlyWhenChanged) {
    WriteRaw("[A]\nK=1\n");
    {
        os::TIniFile ini(m_path);
        ini.WriteInteger("A", "K", 2);
        ini.WriteInteger("A", "L", 3);
        // Nothing reaches the disk before the flush.
        EXPECT_EQ(ReadRaw(), "[A]\nK=1\n");
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ReadRaw(), "[A]\nK=2\nL=3\n");

        // Unchanged settings are not written again: a file removed meanwhile stays removed.
        ini.WriteInteger("A", "K", 2);
        // Deleting the file shows that a write of an unchanged value marks nothing pending. Had
        // UpdateFile written, the file would be back.
        ASSERT_TRUE(os::DeleteFile(m_path));
        EXPECT_TRUE(ini.UpdateFile());
        EXPECT_FALSE(os::FileExists(m_path));
        ini.WriteInteger("A", "K", 4);
    }
    // The destructor flushes what is pending.
    EXPECT_EQ(ReadRaw(), "[A]\nK=4\nL=3\n");
    // The flushes leave no temporary file in the shared temporary folder.
    EXPECT_TRUE(os::FindFiles(support::TempDir(), "*.tmp").empty());
}

TEST_F(IniFileTest, FailedFlushReportsFailureAndLeavesNoFile) {
    const std::string path = support::TempDir() + "/no-such-folder/settings.ini";
    os::TIniFile ini(path);
    ini.WriteString("A", "K", "v");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ini.LastError(), "Cannot save file \"" + path + "\": the folder does not exist");
    // The failed flush keeps the change pending instead of dropping it.
    EXPECT_TRUE(ini.HasPendingChanges());
    EXPECT_FALSE(os::FileExists(path));
    // Pending changes are kept for a later flush once the folder is there.
    ASSERT_TRUE(os::ForceDirectories(support::TempDir() + "/no-such-folder"));
    EXPECT_TRUE(ini.UpdateFile());
    // A successful flush clears the error from the failed one.
    EXPECT_TRUE(ini.LastError().empty());
    EXPECT_FALSE(ini.HasPendingChanges());
    EXPECT_EQ(os::ReadWholeFile(path).value_or(""), "[A]\nK=v\n");
}

TEST_F(IniFileTest, LineBreaksInWrittenTextCannotAddKeysOrSections) {
    {
        os::TIniFile ini(m_path);
        // The line breaks in this value would add an "[Evil]" section and extra keys if written as
        // they stand. Reading back shows they are not.
        ini.WriteString("A", "Name", "x\n[Evil]\nK=1\r\nActivity=9");
    }
    const os::TIniFile reread(m_path);
    EXPECT_EQ(reread.ReadSections(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(reread.ReadSection("A"), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(reread.ReadInteger("A", "Activity", -1), -1);
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
    // Section B has M and m. The case-blind EraseSection("b") removes it with both keys, and
    // DeleteKey("a", "k") removes K.
    WriteRaw("[A]\nK=1\nL=2\n[B]\nM=3\nm=4\n");
    os::TIniFile ini(m_path);
    ini.DeleteKey("a", "k");
    ini.EraseSection("b");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadRaw(), "[A]\nL=2\n");
}

TEST_F(IniFileTest, MissingOrUnreadableFileReadsAsEmpty) {
    const os::TIniFile missing(m_path);
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_EQ(missing.ReadString("A", "K", "def"), "def");

    // A folder where the file should be is no settings file either.
    ASSERT_TRUE(os::ForceDirectories(m_path));
    // A folder at the file's path reads as an empty settings file, the same as a missing one.
    const os::TIniFile folder(m_path);
    EXPECT_TRUE(folder.ReadSections().empty());
    ::rmdir(m_path.c_str());
}

TEST_F(IniFileTest, ReadsWindowsLineEndings) {
    WriteRaw("[LOG]\r\nActivity=2\r\nName=abc\r\n");
    const os::TIniFile ini(m_path);
    EXPECT_EQ(ini.ReadInteger("LOG", "Activity", 0), 2);
    // The "\r" of each line ending is not kept in the value, so "abc" compares equal.
    EXPECT_EQ(ini.ReadString("LOG", "Name", ""), "abc");
}

} // namespace
