// The main window's menus against the cue they act on: the grid's context menu names its items in its own
// words and enables them by the cue under the right click; PC playback that ends because the board left the
// bus leaves the window offline.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabBar>
#include <QTest>

#include <map>
#include <string>

#include "app/MainSharedRT.h"
#include "show/CueNumbers.h"
#include "show/PlaybackRT.h"
#include "show/QuoravelRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "tests/support/RecordingMessages.h"

using app::TMainForm;

namespace {

class MainMenus : public apptest::MainWindow {
protected:
    MainMenus() { core::InitFrameUnit(); }
    ~MainMenus() override { show::StopPlayback(); }

    // The context menu's items by caption, with their enabled state.
    std::map<std::string, QAction*> PopupItems() const {
        std::map<std::string, QAction*> items;
        for (QAction* item : form->pmGridPopup->actions()) {
            if (!item->isSeparator())
                items[item->text().toStdString()] = item;
        }
        return items;
    }
};

TEST_F(MainMenus, ContextMenuItemsFollowTheCueUnderTheClick) {
    AddReadyBoard();
    TMainForm& f = Start();
    ASSERT_TRUE(f.Online());
    f.Workspace()->SetItem(3, showtest::MakeCue(2, 40, 3));

    // Caption, and whether it is enabled over a filled cell and over an empty one (nothing is on the clipboard).
    struct Row {
        const char* caption;
        bool filled;
        bool empty;
    };
    const Row rows[] = {{"Set link", true, false},         {"Delete cue", true, false},
                        {"Properties...", true, false},    {"Save as...", true, false},
                        {"Designate to be uploaded", true, false}, {"Copy cue", true, false},
                        {"Cut cue", true, false},          {"Paste cue", false, false},
                        {"Edit...", true, true}};
    for (const int n : {3, 4}) {
        SCOPED_TRACE("cue " + std::to_string(n));
        RightClickCue(n);
        ASSERT_TRUE(f.pmGridPopup->isVisible());
        const auto items = PopupItems();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.caption);
            ASSERT_EQ(items.count(row.caption), 1u);
            EXPECT_EQ(items.at(row.caption)->isEnabled(), n == 3 ? row.filled : row.empty);
        }
        EXPECT_EQ(items.count("Delete cue..."), 0u) << "the menu bar's caption stays in the menu bar";
        EXPECT_EQ(items.count("Cue properties..."), 0u);
        f.pmGridPopup->close();
    }

    // The context menu's own items run the cue commands.
    RightClickCue(3);
    f.pmGridPopup->close();
    support::Messages().QueueAnswer(os::mrYes);
    PopupItems().at("Delete cue")->trigger();
    const core::TBoxList* left = f.Workspace()->GetItem(3);
    EXPECT_TRUE(!left || left->Count() == 0) << "the cue was deleted";
}

TEST_F(MainMenus, PlaybackEndedByAGoneBoardLeavesTheWindowOffline) {
    AddReadyBoard();
    TMainForm& f = Start();
    ASSERT_EQ(f.Mode(), app::ModeEdit);
    f.OnPlaybackExited();
    EXPECT_EQ(f.Mode(), app::ModeEdit) << "with the board still there, playback ends in EDIT";

    // The board's reader sets the flag when the device leaves the bus; the removal is handled later, from the
    // event loop.
    win32::SetEvent(f.QV()->Event(show::evDeviceGone));
    f.OnPlaybackExited();
    EXPECT_EQ(f.Mode(), app::ModeOffline);
    win32::ResetEvent(f.QV()->Event(show::evDeviceGone));
}

TEST(MessageText, FillsThePlacesInOrderAndNeverInsideAValue) {
    struct Row {
        const char* format;
        std::initializer_list<std::string> values;
        const char* expected;
    };
    const Row rows[] = {
        {"%s of %s", {"1", "2"}, "1 of 2"},
        {"%s can not load %s", {"Prismet", "a %s b.OLW"}, "Prismet can not load a %s b.OLW"},
        {"rate: %s %%.", {"40"}, "rate: 40 %."},
        {"%s and %s", {"one"}, "one and %s"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(app::Fill(row.format, row.values), row.expected) << row.format;
}

} // namespace
