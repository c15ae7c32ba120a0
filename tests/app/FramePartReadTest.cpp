// Frame files read only in part, imported into a cue through the main window: the cue gets what could be
// read, as before, and the user is told once, in a message naming the file.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>

#include <string>
#include <vector>

#include "app/MainRT.h"
#include "core/BoxExRT.h"
#include "core/FrameListRT.h"
#include "show/CueNumbers.h"
#include "show/WorkRT.h"
#include "tests/app/DamagedFrameFiles.h"
#include "tests/app/MainFormFixture.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/TestEnv.h"

using app::TMainForm;

namespace {

class FramePartRead : public apptest::MainWindow {
protected:
    FramePartRead() { core::InitFrameUnit(); }

    QPoint CellCenter(int n) {
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        TMainForm::CueToCell(n, column, row);
        return form->CellRect(column, row).center();
    }
    void Select(int n) {
        form->tabPages->setCurrentIndex((n - 1) / show::CuesPerPage);
        int column = 0, row = 0;
        TMainForm::CueToCell(n, column, row);
        form->SelectCell(column, row);
    }
};

// An ILDA file whose sections are shorter than their counts say, a KRA file cut short and a frame list with
// a damaged frame, each imported through File > "Import file into cue..." and dropped on the cell: the cue
// holds the frames read (the damaged ones empty) and one message names the file and what was not read.
TEST_F(FramePartRead, ImportedOrDroppedIntoACueEachFileSaysOnceWhatWasNotRead) {
    TMainForm& f = Start(false);
    f.resize(TMainForm::DesignWidth, TMainForm::DesignHeight);
    QApplication::processEvents();
    const struct {
        const char* name;
        std::string path;
        std::vector<int> points; // per frame of the cue
        std::string told;
    } rows[] = {
        {"ILDA sections shorter than their counts", support::WriteTemp("short.ild", apptest::IldaShortSections(10)),
         std::vector<int>(5, 3), "\" is damaged.\r\n5 damaged sections were skipped."},
        {"KRA cut after its first frame",
         support::WriteTemp("cut.kra", apptest::KraCutAfterFirstFrame()),
         {2, 0, 0},
         "\" ends before its last frame is complete.\r\n1 of 3 frames was read; the rest of the file is missing."},
        {"frame list with a damaged frame",
         support::WriteTemp("damaged.lpc", apptest::LpcWithDamagedSecondFrame()),
         {20, 0, 20},
         "\" is damaged.\r\n1 damaged frame was read as an empty frame."},
    };
    for (const auto& row : rows) {
        for (const bool drop : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (drop ? ", dropped" : ", imported"));
            f.Workspace()->ClearCue(4);
            support::Messages().Clear();
            if (drop) {
                f.DropFiles({QString::fromStdString(row.path)}, CellCenter(4));
            } else {
                Select(4);
                dialogs->QueueFiles({QString::fromStdString(row.path)});
                ClickMenuItem(f.mnFile, f.mnOpenFrameFile);
                EXPECT_EQ(dialogs->Pending(), 0u);
            }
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

} // namespace
