// The card file of the simulated board when it cannot be written, through the program's own start-up (the
// machine with its boards' files, the start-up notice, the main window) and a click on Card > Upload: the
// upload fails, its one message tells which file could not be written and why (and no card going bad), and the
// next start finds the card as it was before the upload. In a program folder that cannot be written (as on a
// read-only mount) the card file is still read: the cues of an earlier session are on the card, the start
// names the folder and then the card file, and what the session uploads stays out of the file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/LogDataRT.h"
#include "app/MachineRT.h"
#include "app/MainRT.h"
#include "app/ProgramRT.h"
#include "core/LogRT.h"
#include "platform/board/BoardStore.h"
#include "platform/board/CardLayout.h"
#include "platform/os/Clock.h"
#include "platform/os/ProgramDir.h"
#include "platform/os/Thread.h"
#include "platform/ui/MsgFormRT.h"
#include "show/QuoravelRT.h"
#include "show/SysAreaRT.h"
#include "show/UsbDevRT.h"
#include "show/WorkRT.h"
#include "tests/app/CardCues.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/SaveFaults.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

using namespace std::chrono_literals;

namespace {

// The card file of a 64 MB card keeps its blocks whole, one after another, behind 8 KiB of header and block
// marks: block b starts here.
constexpr uint64_t CardFileBlockStart(uint32_t block) {
    return 8192 + uint64_t(block) * board::CardBlockSize;
}

class CardFileFaults : public ::testing::Test {
protected:
    CardFileFaults() {
        home = support::TempDir() + "/home-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        ::setenv("ZUDORAQV3_HOME", home.c_str(), 1);
        os::ResetProgramDirCache();
        os::SetUiServices(&uiServices);
        os::SetWaitScale(0.05);
        app::SetProblemDetected(false);
        core::SetSendLogs(false);
        show::SetIgnoreConnectErrors(false);
        core::InitFrameUnit();
        support::Messages().Clear();
        logData = std::make_unique<app::TLogDataModule>();
    }
    ~CardFileFaults() override {
        EndProgram();
        ui::CloseMsgForm();
        logData.reset();
        core::SetSendLogs(false);
        os::SetUiServices(nullptr);
        os::SetWaitScale(1.0);
        ::setenv("ZUDORAQV3_HOME", support::TempDir().c_str(), 1);
        os::ResetProgramDirCache();
    }

    // The program's start as its body runs it: the folder check, the machine with the boards' files, the
    // start-up notice, then the main window and its first hand-shake.
    app::TMainForm& StartProgram() {
        app::ReportStartProblems(app::ProgramFolderProblem(os::ProgramDir()),
                                 (machine = std::make_unique<app::TSimulatedMachine>(1))->Problems());
        form = std::make_unique<app::TMainForm>();
        form->show();
        EXPECT_TRUE(PumpUntil([this] { return form->InitialStartCount() > 0 && !form->InInitialStart(); }));
        EXPECT_TRUE(form->Online());
        return *form;
    }
    void EndProgram() {
        form.reset();
        machine.reset();
    }

    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = support::HangLimit) {
        return support::PumpUntil(done, limit);
    }
    static void Pump(std::chrono::milliseconds time) {
        PumpUntil([] { return false; }, time);
    }

    void ClickUpload() {
        form->mnCard->popup(form->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(PumpUntil([&] { return form->mnCard->isVisible(); }));
        const QRect item = form->mnCard->actionGeometry(form->mnUpload);
        ASSERT_FALSE(item.isEmpty());
        QTest::mouseClick(form->mnCard, Qt::LeftButton, {}, item.center());
    }

    void PutCue(int n, int frames, bool changed = true) {
        const apptest::PointAt at = [n](int f, int p) {
            return std::pair(-16000.0f + 64.0f * static_cast<float>(p), -8000.0f + 100.0f * static_cast<float>(f + n));
        };
        auto list = apptest::MakeCardCue(frames, 60, 0x0000FF00, at, static_cast<uint16_t>(700 + n), 45000.0 + n);
        show::TCueProps(*list).SetChanged(changed);
        form->Workspace()->SetItem(n, std::move(list));
        form->Workspace()->SetModified(true);
        form->UpdateUploadCaption(true);
    }

    // The card as its file holds it, read while the program is not running.
    std::unique_ptr<board::FlashCard> CardOnFile() const {
        std::string error;
        auto file = board::CardFile::Open(home + "/Simulator/board-1.card", board::BoardSettings{}, false, error);
        EXPECT_TRUE(file) << error;
        return file ? file->TakeCard() : nullptr;
    }

    // The card file's bytes (64 MB, mostly holes), read in one go.
    static std::string ReadAll(const std::string& path) {
        std::string bytes(std::filesystem::file_size(path), '\0');
        std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    std::string home;
    support::RecordingUiServices uiServices;
    support::ScopedScriptedDialogs dialogs;
    std::unique_ptr<app::TLogDataModule> logData;
    std::unique_ptr<app::TSimulatedMachine> machine;
    std::unique_ptr<app::TMainForm> form;
};

TEST_F(CardFileFaults, AnUploadTheCardFileCannotTakeFailsNamesTheFileAndTheCardKeepsItsCues) {
    // A first session puts a cue of several blocks on the card.
    {
        app::TMainForm& f = StartProgram();
        PutCue(1, 200);
        ClickUpload();
        ASSERT_TRUE(f.SystemArea()->HoldsCue(1));
        ASSERT_EQ(support::Messages().Count(), 0u);
        EndProgram();
    }
    const std::unique_ptr<board::FlashCard> before = CardOnFile();
    ASSERT_TRUE(before);
    const size_t storedBefore = before->StoredBlockCount();
    ASSERT_GT(storedBefore, 4u);

    // The next session: the file may grow no further than the blocks it holds (as on a full disk).
    app::TMainForm& f = StartProgram();
    PutCue(1, 200, false);
    ASSERT_FALSE(f.Workspace()->NeedToUpload(1) || f.Workspace()->NeedToDelete(1)) << "the workspace as saved";
    const int nextBlock = f.SystemArea()->FindFreeBlock();
    ASSERT_GT(nextBlock, 3);
    PutCue(2, 20);
    const std::string card = home + "/Simulator/board-1.card";
    // The upload's one message: the cause, first, with no word of a card going bad or of a re-format (which
    // could not help and would empty the card).
    const auto expectOneMessageWithTheCause = [&card] {
        ASSERT_EQ(support::Messages().Count(), 1u);
        const std::string text = support::Messages().Last().TextUtf8();
        EXPECT_NE(text.find("can not upload memory block number"), std::string::npos) << text;
        EXPECT_NE(text.find("The card file " + card + " could not be written"), std::string::npos) << text;
        EXPECT_NE(text.find("File too large"), std::string::npos) << text;
        for (const char* advice : {"re-format", "not writeable", "Writing Error", "Unusable Block"})
            EXPECT_EQ(text.find(advice), std::string::npos) << text;
    };
    {
        support::FileSizeLimit limit(CardFileBlockStart(static_cast<uint32_t>(nextBlock)));
        ClickUpload();
        // Nothing tells the failure again once the job has ended.
        Pump(1s);
    }
    expectOneMessageWithTheCause();
    EXPECT_FALSE(f.SystemArea()->HoldsCue(2));
    EXPECT_TRUE(f.Workspace()->NeedToUpload(2)) << "nothing is called uploaded that is not on the card";
    EXPECT_EQ(f.mnUpload->text(), QStringLiteral("Upload one cue..."));
    EXPECT_TRUE(f.SystemArea()->HoldsCue(1));

    // The file takes no write for the rest of the session: another upload tells the same cause.
    support::Messages().Clear();
    ClickUpload();
    Pump(500ms);
    expectOneMessageWithTheCause();
    EXPECT_FALSE(f.SystemArea()->HoldsCue(2));
    EXPECT_TRUE(f.Workspace()->NeedToUpload(2));
    EndProgram();

    // The next start finds the card file as the first session left it.
    const std::unique_ptr<board::FlashCard> after = CardOnFile();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->StoredBlockCount(), storedBefore);
    const board::SystemAreaView area = board::DecodeSystemArea(*after, 1);
    EXPECT_EQ(area.formatWord, show::TSystemArea::FormatMark);
    EXPECT_TRUE(area.directory[0].present);
    EXPECT_FALSE(area.directory[1].present);
    for (uint32_t block = 0; block < after->BlockCount(); ++block)
        ASSERT_EQ(after->ReadPage(block, 1), before->ReadPage(block, 1)) << "block " << block;
}

// A block the card itself refuses, with the card file sound, is still told as a block going bad: the cause of
// a refused file is not made up where there is none.
TEST_F(CardFileFaults, ABlockTheCardRefusesWithASoundCardFileIsStillToldAsGoingBad) {
    app::TMainForm& f = StartProgram();
    PutCue(1, 20);
    show::SetSimulEraseError(true);
    ClickUpload();
    show::SetSimulEraseError(false);
    const std::vector<support::RecordingMessages::Message> messages = support::Messages().Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].TextUtf8().find("is not writeable"), std::string::npos) << messages[0].TextUtf8();
    EXPECT_NE(messages[0].TextUtf8().find("re-format"), std::string::npos) << messages[0].TextUtf8();
    EXPECT_NE(messages[1].TextUtf8().find("because of Writing Error"), std::string::npos) << messages[1].TextUtf8();
    EXPECT_TRUE(f.Workspace()->NeedToUpload(1));
}

} // namespace

namespace {

// The program folder and the board's files as a read-only mount shows them; as they were when it goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& home)
        : m_paths{home, home + "/Simulator", home + "/Simulator/board-1.card", home + "/Simulator/board-1.ini"} {
        for (const std::string& path : m_paths) {
            struct stat info {};
            ::stat(path.c_str(), &info);
            m_modes.push_back(info.st_mode & 07777);
            ::chmod(path.c_str(), info.st_mode & 0555);
        }
    }
    ~ReadOnlyFolder() {
        for (size_t i = 0; i < m_paths.size(); ++i)
            ::chmod(m_paths[i].c_str(), m_modes[i]);
    }

private:
    std::vector<std::string> m_paths;
    std::vector<mode_t> m_modes;
};

} // namespace

TEST_F(CardFileFaults, InAFolderThatCannotBeWrittenTheCardFileIsReadAndTheStartNamesBoth) {
    constexpr int Cues = 3;
    int freeBlocks = 0;
    {
        app::TMainForm& f = StartProgram();
        for (int n = 1; n <= Cues; ++n)
            PutCue(n, 20);
        ClickUpload();
        for (int n = 1; n <= Cues; ++n)
            ASSERT_TRUE(f.SystemArea()->HoldsCue(n)) << n;
        freeBlocks = f.SystemArea()->CountFreeBlocks();
        ASSERT_EQ(support::Messages().Count(), 0u);
        EndProgram();
    }
    const std::string card = home + "/Simulator/board-1.card";
    const std::string before = ReadAll(card);

    ReadOnlyFolder readOnly(home);
    // The start runs on this thread: it meets the permission bits as a user other than root would.
    support::PermissionBitsApply bits;
    if (!bits.Applies())
        GTEST_SKIP() << "root's rights over permission bits cannot be put out of use here";
    app::TMainForm& f = StartProgram();
    ASSERT_EQ(support::Messages().Count(), 1u) << "one message at start";
    const support::RecordingMessages::Message message = support::Messages().Last();
    EXPECT_EQ(message.CaptionUtf8(), "Program folder cannot be written");
    const std::string text = message.TextUtf8();
    const size_t folderAt = text.find("The program folder " + os::ProgramDir() + " cannot be written");
    const size_t cardAt =
        text.find("\r\n\r\nThe card file " + card + " can be read but not written (Permission denied).");
    EXPECT_EQ(folderAt, 0u) << text;
    EXPECT_NE(cardAt, std::string::npos) << "the board's notice follows the folder's: " << text;
    EXPECT_NE(text.find("is not stored.", cardAt), std::string::npos) << text;

    // The workspace as the first session saved it: its cues are on the card, none is to be uploaded.
    for (int n = 1; n <= Cues; ++n) {
        PutCue(n, 20, false);
        EXPECT_TRUE(f.SystemArea()->HoldsCue(n)) << n;
        EXPECT_FALSE(f.Workspace()->NeedToUpload(n)) << n;
    }
    EXPECT_EQ(f.SystemArea()->CountFreeBlocks(), freeBlocks);

    // An upload goes to the card in memory, without a failure, and never into the file.
    PutCue(Cues + 1, 20);
    ClickUpload();
    EXPECT_TRUE(f.SystemArea()->HoldsCue(Cues + 1));
    EXPECT_FALSE(f.Workspace()->NeedToUpload(Cues + 1));
    EXPECT_EQ(support::Messages().Count(), 1u) << support::Messages().Last().TextUtf8();
    EndProgram();
    EXPECT_EQ(ReadAll(card), before);
}
