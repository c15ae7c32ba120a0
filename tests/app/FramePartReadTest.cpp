// Frame files read only in part, imported into a cue through the main window: the cue gets what could be
// read, as before, and the user is told once, in a message naming the file. A frame list that gives no frame
// leaves the cue as it was and says so once, naming the file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>

#include <filesystem>
#include <string>
#include <vector>

#include "app/MainRT.h"
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "show/CueNumbers.h"
#include "show/WorkRT.h"
#include "tests/app/DamagedFrameFiles.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestEnv.h"

using app::TMainForm;

namespace {

class FramePartRead : public apptest::MainWindow {
protected:
    FramePartRead() { core::InitFrameUnit(); }
};

// An ILDA file whose sections are shorter than their counts say, a KRA file cut short and a frame list with
// a damaged frame, each imported through File > "Import file into cue..." and dropped on the cell: the cue
// holds the frames read (the damaged ones empty) and one message names the file and what was not read.
TEST_F(FramePartRead, ImportedOrDroppedIntoACueEachFileSaysOnceWhatWasNotRead) {
    TMainForm& f = Start(false);
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    QApplication::processEvents();
    const std::vector<apptest::DamagedFrameFile> rows = apptest::DamagedFrameFiles(10);
    for (const auto& row : rows) {
        for (const bool drop : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (drop ? ", dropped" : ", imported"));
            f.Workspace()->ClearCue(4);
            support::Messages().Clear();
            ImportInto(4, row.path, drop);
            const core::TBoxList* cue = f.Workspace()->GetItem(4);
            ASSERT_TRUE(cue);
            std::vector<int> points;
            for (int i = 0; i < cue->Count(); ++i)
                points.push_back(cue->GetFrame(i)->Count());
            EXPECT_EQ(points, row.points);
            EXPECT_EQ(support::Messages().Count(), 1u);
            EXPECT_TRUE(support::Messages().Saw("File \"" + row.path + row.told));
        }
    }
}

// The head of an empty list whose count says one frame, alone and with a stray byte after it, imported into
// a cue of three frames through File > "Import file into cue..." and dropped on its cell: the cue stays as
// it was, the workspace unmodified, and one message names the file and says that no frame was read.
TEST_F(FramePartRead, AFrameListThatGivesNoFrameLeavesTheCueAndSaysSoOnce) {
    TMainForm& f = Start(false);
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    QApplication::processEvents();
    f.Workspace()->SetItem(4, showtest::MakeCue(3, 40, 4));
    const std::string before = showtest::CueBytes(*f.Workspace()->GetItem(4));
    for (const auto& row : apptest::FramelessFrameFiles()) {
        ASSERT_EQ(std::filesystem::file_size(row.path), row.size) << row.name;
        for (const bool drop : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (drop ? ", dropped" : ", imported"));
            f.Workspace()->SetModified(false);
            support::Messages().Clear();
            ImportInto(4, row.path, drop);
            core::TBoxList* cue = f.Workspace()->GetItem(4);
            ASSERT_TRUE(cue);
            EXPECT_EQ(showtest::CueBytes(*cue), before);
            EXPECT_FALSE(f.Workspace()->Modified());
            ASSERT_EQ(support::Messages().Count(), 1u);
            EXPECT_EQ(support::Messages().Last().TextUtf8(), "File \"" + row.path + row.told);
        }
    }
}

} // namespace
