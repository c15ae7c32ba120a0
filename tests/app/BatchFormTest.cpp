// The batch window, headless: the "*.krs" search it starts with, its conversion loop over ILDA, KRA and PLT
// files and a broken one, frame files read in part or giving no frame, the wait box it keeps up meanwhile,
// and its screenshot after a run.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/BatchFormRT.h"
#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/BoxExRT.h"
#include "core/SystemRT.h"
#include "platform/os/UiServices.h"
#include "tests/app/DamagedFrameFiles.h"
#include "tests/app/FrameFiles.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

using apptest::IldaTriangle;
using apptest::KraTwoFrames;
using apptest::Text;

// The wait box as the window drives it.
class RecordingUi final : public os::IUiServices {
public:
    // Joins caption and message with "/" so each wait box shown is one string the tests can
    // compare. It also marks the box as up, and MsgFormShowing reports that until CloseMsgForm.
    void ShowMsgForm(const std::u16string& caption, const std::u16string& message, bool) override {
        shown.push_back(Utf8(caption) + "/" + Utf8(message));
        showing = true;
    }
    // Keeps every text update in order, so a test can check the whole sequence: one "Processing:
    // <folder>" per folder searched, then one "Processing i of n" per file.
    void SetMsgText(const std::u16string& message) override { texts.push_back(Utf8(message)); }
    void CloseMsgForm() override { showing = false; }
    bool MsgFormShowing() override { return showing; }
    // Counts beeps; each completed run in these tests is expected to beep once, even when nothing
    // was found.
    void Beep() override { ++beeps; }

    // Goes through QString to UTF-8 so the recorded lines and the expectations are plain
    // std::string.
    static std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

    Lines shown;
    Lines texts;
    bool showing = false;
    int beeps = 0;
};

// RecordLog takes this lock before appending, and the tests take it before clearing or reading
// g_log.
std::mutex g_logLock;
Lines g_log;

// Only the text is kept; the second argument is ignored, and the tests look for substrings of the
// text.
void RecordLog(std::string_view text, int32_t) {
    std::scoped_lock lock(g_logLock);
    g_log.emplace_back(text);
}

class BatchForm : public ::testing::Test {
protected:
    // Each test works in its own folder under the temp directory, named after the test. The folder
    // is removed first so files from an earlier run do not show up in Tree(). The current UI
    // services are saved and replaced by the recorder, and the log is cleared before the hook is
    // installed.
    void SetUp() override {
        core::InitFrameUnit();
        root = support::TempDir() + "/batch-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root);
        m_previousUi = &os::UiServices();
        os::SetUiServices(&ui);
        {
            std::scoped_lock lock(g_logLock);
            g_log.clear();
        }
        core::SetLogHook(&RecordLog);
    }
    // Removes the log hook, puts back the UI services saved in SetUp and resets the log system, so
    // the next test starts without this fixture's recorder.
    void TearDown() override {
        core::SetLogHook(nullptr);
        os::SetUiServices(m_previousUi);
        core::ResetLogSystemForTests();
    }

    // Writes the bytes to root/relative and makes any missing parent folders. For example,
    // "deep/two.KRS" creates root/deep. Returns the full path, the same form the window shows.
    std::string File(const std::string& relative, const Bytes& bytes) {
        const fs::path path = root + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Reads the rows of a list widget in their displayed order.
    static Lines Items(const QListWidget& list) {
        Lines lines;
        for (int i = 0; i < list.count(); ++i)
            lines.push_back(list.item(i)->text().toStdString());
        return lines;
    }
    // Used where a test compares what was found or written without depending on the order of the
    // search.
    static Lines Sorted(Lines lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Every file under the root, relative to it.
    Lines Tree() const {
        // Only regular files are listed, so folders such as "sub" never appear, only the files
        // inside them.
        Lines files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.push_back(fs::relative(entry.path(), root).string());
        return Sorted(files);
    }
    // Picks the root in the folder dialog and lets the window run.
    void RunFromButton(app::TBatchForm& form) {
        // The folder answer must be queued before the click, because the window asks for it inside
        // the click. Pending() == 0 afterwards shows that the window took exactly that answer.
        dialogs->QueueFiles({QString::fromStdString(root)});
        form.Button1->click();
        EXPECT_EQ(dialogs->Pending(), 0u);
    }

    support::ScopedScriptedDialogs dialogs;
    RecordingUi ui;
    std::string root;

private:
    os::IUiServices* m_previousUi = nullptr;
};

// "two.KRS" is found under the "*.krs" pattern although its case differs, and "skip.ild" is not.
// Each .krs file gives one ERROR row and one log line, two of each in all. Two wait boxes appear,
// one for the search and one for the processing.
TEST_F(BatchForm, SearchesKrsFilesWhichTheFrameListCannotReadAndWritesNothing) {
    File("one.krs", Text("KRS data"));
    File("deep/two.KRS", Text("more"));
    File("deep/skip.ild", IldaTriangle());
    app::TBatchForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Batch"));
    EXPECT_EQ(form.EFS.FileNames, Lines{"*.krs"});
    RunFromButton(form);

    EXPECT_EQ(form.edFolder->text().toStdString(), root);
    EXPECT_EQ(Items(*form.lbFiles), (Lines{root + "/one.krs", root + "/deep/two.KRS"}));
    EXPECT_EQ(Items(*form.lbRes), (Lines{"ERROR: " + root + "/one.krs", "ERROR: " + root + "/deep/two.KRS"}));
    EXPECT_EQ(Tree(), (Lines{"deep/skip.ild", "deep/two.KRS", "one.krs"})) << "nothing is written";
    {
        std::scoped_lock lock(g_logLock);
        EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(),
                                [](const std::string& l) { return l.find("not converted: the frame list cannot read it") !=
                                                                  std::string::npos; }),
                  2);
    }
    EXPECT_EQ(ui.shown, (Lines{"Searching for files/Please wait", "Processing/Please wait"}));
    EXPECT_EQ(ui.texts, (Lines{"Processing: " + root, "Processing: " + root + "/deep", "Processing 1 of 2",
                               "Processing 2 of 2"}));
    EXPECT_FALSE(ui.showing);
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Batch complete"));
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.bbClose->isEnabled());
}

// "PD;" in broken.plt has no coordinates, so that file gets an ERROR row while the other three
// still become .lpc files beside their sources.
TEST_F(BatchForm, ConvertsIldaKraAndPltFilesAndGoesOnAfterABrokenOne) {
    File("tri.ild", IldaTriangle());
    File("sub/anim.kra", KraTwoFrames());
    File("sub/pen.plt", Text("PU0,0\nPD100,100\nPD200,0\n"));
    File("sub/broken.plt", Text("PU0,0\nPD;\n"));
    app::TBatchForm form;
    form.EFS.FileNames = {"*.ild", "*.kra", "*.plt"};
    RunFromButton(form);

    EXPECT_EQ(Sorted(Items(*form.lbFiles)), (Lines{root + "/sub/anim.kra", root + "/sub/broken.plt",
                                                   root + "/sub/pen.plt", root + "/tri.ild"}));
    EXPECT_EQ(Sorted(Items(*form.lbRes)), (Lines{"DONE: " + root + "/sub/anim.lpc", "DONE: " + root + "/sub/pen.lpc",
                                                 "DONE: " + root + "/tri.lpc", "ERROR: " + root + "/sub/broken.plt"}));
    // Each line follows its file's place in the found list.
    for (int i = 0; i < form.lbFiles->count(); ++i) {
        const std::string source = form.lbFiles->item(i)->text().toStdString();
        const std::string line = form.lbRes->item(i)->text().toStdString();
        EXPECT_TRUE(line == "ERROR: " + source || line == "DONE: " + fs::path(source).replace_extension(".lpc").string())
            << line;
    }
    // The outputs are whole LPC files (no temporary file stays), and nothing stands for the broken file.
    EXPECT_EQ(Tree(), (Lines{"sub/anim.kra", "sub/anim.lpc", "sub/broken.plt", "sub/pen.lpc", "sub/pen.plt",
                             "tri.ild", "tri.lpc"}));
    // Expected frame count of each output: the two-frame KRA gives 2, and the triangle and the pen
    // plot give 1 each.
    const struct {
        const char* file;
        int frames;
    } outputs[] = {{"/tri.lpc", 1}, {"/sub/anim.lpc", 2}, {"/sub/pen.lpc", 1}};
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.file);
        core::TBoxList list;
        ASSERT_TRUE(list.LoadFromFile(root + output.file));
        EXPECT_EQ(list.Count(), output.frames);
    }
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Batch complete"));
}

// ILDA files with frames beyond a frame's 8192 points are converted with what a frame keeps, and each file
// says so once: two such files, two notices.
TEST_F(BatchForm, IldaFilesWithFramesBeyondAFrameAreConvertedAndEachSaysSoOnce) {
    // Each frame has 9000 points, more than the 8192 a frame keeps. one.ild has one such frame and
    // two.ild has two, so their notices count 1 and 2 frames.
    const std::vector<apptest::IldaPoint> huge(9000, apptest::IldaPoint{100, 100, 1});
    File("one.ild", apptest::IldaFile({huge}));
    File("two.ild", apptest::IldaFile({huge, huge}));
    app::TBatchForm form;
    form.EFS.FileNames = {"*.ild"};
    // The message log is cleared just before the run, so Count() holds only this run's notices.
    support::Messages().Clear();
    RunFromButton(form);

    EXPECT_EQ(Sorted(Items(*form.lbRes)), (Lines{"DONE: " + root + "/one.lpc", "DONE: " + root + "/two.lpc"}));
    ASSERT_EQ(support::Messages().Count(), 2u);
    EXPECT_TRUE(support::Messages().Saw("\"" + root + "/one.ild\""));
    EXPECT_TRUE(support::Messages().Saw("1 frame was cut to its first 8192 points."));
    EXPECT_TRUE(support::Messages().Saw("\"" + root + "/two.ild\""));
    EXPECT_TRUE(support::Messages().Saw("2 frames were cut to their first 8192 points."));
    core::TBoxList list;
    ASSERT_TRUE(list.LoadFromFile(root + "/two.lpc"));
    ASSERT_EQ(list.Count(), 2);
    // A kept frame has exactly 8192 points; the other 808 of its 9000 were dropped.
    EXPECT_EQ(list.GetFrame(1)->Count(), 8192);
}

// Files read only in part each say so once, naming the file: an ILDA file whose sections are shorter than
// their counts is converted with what was read, a KRA file cut short is not converted.
TEST_F(BatchForm, FilesReadInPartEachSaySoOnce) {
    File("short.ild", apptest::IldaShortSections(4));
    File("cut.kra", apptest::KraCutAfterFirstFrame());
    app::TBatchForm form;
    form.EFS.FileNames = {"*.ild", "*.kra"};
    support::Messages().Clear();
    RunFromButton(form);

    EXPECT_EQ(Sorted(Items(*form.lbRes)), (Lines{"DONE: " + root + "/short.lpc", "ERROR: " + root + "/cut.kra"}));
    ASSERT_EQ(support::Messages().Count(), 2u);
    EXPECT_TRUE(
        support::Messages().Saw("File \"" + root + "/short.ild\" is damaged.\r\n2 damaged sections were skipped."));
    EXPECT_TRUE(support::Messages().Saw(
        "File \"" + root + "/cut.kra\" ends before its last frame is complete.\r\n1 of 3 frames was read"));
}

// Frame lists that give no frame (the head of an empty list whose count says one frame, alone and with a
// stray byte) are not converted: each says so once, naming the file, and stays as it was.
TEST_F(BatchForm, FrameListsThatGiveNoFrameEachSaySoOnceAndStayAsTheyWere) {
    // Each frameless file is copied into root, so afterwards the copy can be checked byte for byte
    // against its source.
    const std::vector<apptest::FramelessFrameFile> rows = apptest::FramelessFrameFiles();
    Lines found, results, names;
    for (const auto& row : rows) {
        const std::string name = fs::path(row.path).filename().string();
        fs::copy_file(row.path, root + "/" + name);
        found.push_back(root + "/" + name);
        results.push_back("ERROR: " + root + "/" + name);
        names.push_back(name);
    }
    app::TBatchForm form;
    form.EFS.FileNames = {"*.lpc"};
    support::Messages().Clear();
    RunFromButton(form);

    EXPECT_EQ(Sorted(Items(*form.lbFiles)), Sorted(found));
    EXPECT_EQ(Sorted(Items(*form.lbRes)), Sorted(results));
    EXPECT_EQ(Tree(), Sorted(names)) << "nothing else is written";
    ASSERT_EQ(support::Messages().Count(), rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = root + "/" + fs::path(row.path).filename().string();
        EXPECT_TRUE(support::Messages().Saw("File \"" + path + row.told));
        // The copy is unchanged in both size and contents; a failed conversion leaves the input as
        // it was.
        EXPECT_EQ(fs::file_size(path), row.size);
        std::ifstream original(row.path, std::ios::binary), kept(path, std::ios::binary);
        EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(original), std::istreambuf_iterator<char>(),
                               std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()));
    }
}

// The first click is cancelled: the title stays "Batch" and no wait box is shown. The second run
// finds only readme.txt, which matches no pattern, yet still completes with empty lists and one
// beep.
TEST_F(BatchForm, AFolderWithoutMatchesStillCompletesAndCancelDoesNothing) {
    File("readme.txt", Text("nothing to convert"));
    app::TBatchForm form;
    dialogs->QueueFileCancel();
    form.Button1->click();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Batch"));
    EXPECT_TRUE(ui.shown.empty());

    RunFromButton(form);
    EXPECT_EQ(form.lbFiles->count(), 0);
    EXPECT_EQ(form.lbRes->count(), 0);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Batch complete"));
    EXPECT_EQ(ui.beeps, 1);
}

TEST_F(BatchForm, ShowBatchFormRunsModallyUntilClose) {
    // The scripted handler clicks Close as soon as the form is shown. That ends the modal run, so
    // ShowBatchForm returns and FormsShown has recorded the form's name.
    dialogs->ExpectForm([](QDialog& form) {
        auto& batch = dynamic_cast<app::TBatchForm&>(form);
        batch.bbClose->click();
    });
    app::ShowBatchForm();
    EXPECT_EQ(dialogs->FormsShown(), std::vector<QString>{QStringLiteral("BatchForm")});
}

// The screenshot of the window after a run. Screenshot tests share their suite name across the binary,
// so this one runs the fixture by hand.
class BatchScreenshot final : public BatchForm {
public:
    // Calls the fixture's steps by hand, because the TEST below registers under the shared Screens
    // suite rather than under BatchForm.
    void Run() {
        SetUp();
        TestBody();
        TearDown();
    }
    void TestBody() override {
        File("logo.ild", IldaTriangle());
        File("shows/opening.kra", KraTwoFrames());
        File("shows/old.krs", Text("KRS"));
        File("shows/sketch.plt", Text("PU0,0\nPD100,100\n"));
        app::TBatchForm form;
        form.EFS.FileNames = {"*.ild", "*.kra", "*.krs", "*.plt"};
        RunFromButton(form);
        // The check stops here unless all four files produced a row, so the screenshot always
        // shows a full result list. The form is shown before capture.
        ASSERT_EQ(form.lbRes->count(), 4);
        form.show();
        EXPECT_FALSE(support::SaveScreenshot(form, QStringLiteral("TBatchForm")).isEmpty());
    }
};

// Builds the fixture and runs its body once.
TEST(Screens, BatchForm) {
    BatchScreenshot().Run();
}

} // namespace
