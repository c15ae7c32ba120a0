// What the program tells the user once at start: a damaged card file of a simulated board is kept beside
// under a new name while a new card file takes its place, and a program folder that cannot be written is
// named with what this run cannot keep, followed by what the boards found with their files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/MachineRT.h"
#include "app/ProgramRT.h"
#include "platform/board/BoardStore.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramDir.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/TestEnv.h"

namespace {

using support::RecordingMessages;

// Runs the machine's start as the program does, in the program folder the test chose.
void StartMachine(size_t boardsWanted) {
    const std::string folderProblem = app::ProgramFolderProblem(os::ProgramDir());
    app::TSimulatedMachine machine(1);
    EXPECT_EQ(machine.Boards().size(), boardsWanted) << "the board runs whatever its files";
    app::ReportStartProblems(folderProblem, machine.Problems());
}

// Points the program folder elsewhere for one test.
class ProgramFolderAt {
public:
    explicit ProgramFolderAt(const std::string& folder) : m_old(os::ProgramDir()) {
        ::setenv("ZUDORAQV3_HOME", folder.c_str(), 1);
        os::ResetProgramDirCache();
    }
    ~ProgramFolderAt() {
        ::setenv("ZUDORAQV3_HOME", m_old.c_str(), 1);
        os::ResetProgramDirCache();
    }

private:
    std::string m_old;
};

TEST(StartProblems, ADamagedCardFileIsKeptBesideANewOneIsMadeAndTheUserIsToldOnce) {
    const std::string home = support::TempDir() + "/damaged-card";
    ProgramFolderAt at(home);
    const std::string card = app::TSimulatedMachine::StoreFolder() + "board-1.card";
    std::filesystem::create_directories(app::TSimulatedMachine::StoreFolder());
    std::ofstream(card, std::ios::binary) << std::string(100, 'Z');

    StartMachine(1);
    ASSERT_EQ(support::Messages().Count(), 1u);
    const RecordingMessages::Message message = support::Messages().Last();
    EXPECT_EQ(message.source, RecordingMessages::Source::Box);
    EXPECT_EQ(message.flags & 0xF0, os::MB_ICONWARNING);
    EXPECT_NE(message.TextUtf8().find(card + " is not a card file"), std::string::npos) << message.TextUtf8();
    EXPECT_NE(message.TextUtf8().find("kept as " + card + ".damaged"), std::string::npos) << message.TextUtf8();
    EXPECT_EQ(std::filesystem::file_size(card + ".damaged"), 100u);
    std::string error;
    EXPECT_TRUE(board::CardFile::Open(card, board::BoardSettings{}, false, error)) << error;

    support::Messages().Clear();
    StartMachine(1);
    EXPECT_EQ(support::Messages().Count(), 0u) << "a start with good files says nothing";
}

TEST(StartProblems, AProgramFolderThatCannotBeWrittenIsNamedOnceWithWhatIsNotKept) {
    // Permission bits do not stop root, so the folder that always fails lies under a regular file.
    std::ofstream(support::TempDir() + "/plain-file") << "x";
    const std::string home = support::TempDir() + "/plain-file/home/";
    {
        ProgramFolderAt at(home);
        StartMachine(1);
    }
    ASSERT_EQ(support::Messages().Count(), 1u) << "one message, though the boards' files failed too";
    const std::string text = support::Messages().Last().TextUtf8();
    EXPECT_NE(text.find("The program folder " + home + " cannot be written"), std::string::npos) << text;
    EXPECT_NE(text.find("Settings, logs, workspaces"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot be kept"), std::string::npos) << text;
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Program folder cannot be written");
    EXPECT_NE(text.find("\r\n\r\nThe folder " + home + "Simulator/ cannot be made"), std::string::npos)
        << "the boards' notices follow the folder's: " << text;

    const std::string fresh = support::TempDir() + "/fresh/home/";
    EXPECT_EQ(app::ProgramFolderProblem(fresh), "") << "a missing folder is made";
    EXPECT_TRUE(os::DirectoryExists(fresh));
    EXPECT_TRUE(std::filesystem::is_empty(fresh)) << "the try leaves nothing";

    // A folder without write permission, tried by a user other than root.
    const std::string locked = support::TempDir() + "/locked";
    std::filesystem::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::optional<std::string> refused =
        support::RunWithoutRoot(locked, [] { return app::ProgramFolderProblem("./"); });
    ::chmod(locked.c_str(), 0755);
    if (!refused)
        GTEST_SKIP() << "cannot run as a user other than root here, and root writes into read-only folders";
    EXPECT_NE(refused->find("The program folder ./ cannot be written (Permission denied)"), std::string::npos)
        << *refused;
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

TEST(StartProblems, NothingToSayShowsNothing) {
    app::ReportStartProblems("", {});
    EXPECT_EQ(support::Messages().Count(), 0u);
    app::ReportStartProblems("", {"First.", "Second."});
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "First.\r\n\r\nSecond.");
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Simulated board");
}

TEST(StartProblems, TheBoardsNoticesFollowTheFoldersInOneBox) {
    app::ReportStartProblems("Folder.", {"First.", "Second."});
    ASSERT_EQ(support::Messages().Count(), 1u);
    EXPECT_EQ(support::Messages().Last().TextUtf8(), "Folder.\r\n\r\nFirst.\r\n\r\nSecond.");
    EXPECT_EQ(support::Messages().Last().CaptionUtf8(), "Program folder cannot be written");
}

} // namespace
