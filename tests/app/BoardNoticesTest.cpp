// The windows that can show laser output hear from the main window when a board comes or goes: the cue
// properties, the geometric correction and the frame editor, each opened offline, show their output controls
// when a board is plugged in and take them away, with the output released, when it is unplugged. Each is on
// the main window's list only while it is open, however it closes.

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/CuePropFormRT.h"
#include "app/GeoCorFormRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "show/OutputPrepRT.h"
#include "show/PlaybackRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "widgets/LightTb.h"

using app::TMainForm;

namespace {

// One of the windows the main window tells, and how its output controls look.
struct TListeningWindow {
    const char* name;
    std::function<void(TMainForm&)> open;
    // The output controls are there and can be used.
    std::function<bool(QDialog&)> outputAvailable;
    // The user turns the output on.
    std::function<void(QDialog&)> turnOutputOn;
    // The output is off and its controls cannot be used.
    std::function<bool(QDialog&)> outputOff;
};

const TListeningWindow Windows[] = {
    {"cue properties", [](TMainForm& f) { f.mnPropertiesClick(); },
     [](QDialog& d) {
         auto& form = dynamic_cast<app::TCuePropForm&>(d);
         return !form.sbPlay->isHidden() && !form.sbNext->isHidden() && form.sbPlay->isEnabled();
     },
     [](QDialog& d) { dynamic_cast<app::TCuePropForm&>(d).sbPlay->OnClick(); },
     [](QDialog& d) {
         auto& form = dynamic_cast<app::TCuePropForm&>(d);
         for (widgets::TLightBtn* button : {form.sbPlay, form.sbStop, form.sbPause, form.sbPrev, form.sbNext})
             if (!button->isHidden())
                 return false;
         return !show::IsPlaybackRunning();
     }},
    {"geometric correction", [](TMainForm& f) { f.mnGeometricCorrectionClick(); },
     [](QDialog& d) { return dynamic_cast<app::TGeoCorForm&>(d).sbUseOutput->isEnabled(); },
     [](QDialog& d) { QTest::mouseClick(dynamic_cast<app::TGeoCorForm&>(d).sbUseOutput, Qt::LeftButton); },
     [](QDialog& d) {
         const widgets::TLightBtn& toggle = *dynamic_cast<app::TGeoCorForm&>(d).sbUseOutput;
         return !toggle.isEnabled() && !toggle.Down();
     }},
    {"frame editor", [](TMainForm& f) { f.mnEditCellClick(); },
     [](QDialog& d) {
         auto& form = dynamic_cast<editors::TD3Form&>(d);
         return form.mnEnableLaserOutput->isEnabled() && form.mnStopLaserOutput->isEnabled() &&
                form.mnPlayAnimation->isEnabled() && form.mnEnableLaserOutput->isChecked();
     },
     [](QDialog&) {},
     [](QDialog& d) {
         auto& form = dynamic_cast<editors::TD3Form&>(d);
         return !form.mnEnableLaserOutput->isEnabled() && !form.mnStopLaserOutput->isEnabled() &&
                !form.mnPlayAnimation->isEnabled() && form.mnStopLaserOutput->isChecked() &&
                !form.mnEnableLaserOutput->isChecked();
     }},
};

class BoardNotices : public apptest::MainWindow {
protected:
    BoardNotices() { core::InitFrameUnit(); }
    ~BoardNotices() override { show::StopPlayback(); }

    // An offline window with a filled cue selected in cell 1.
    void StartOfflineWithACue() {
        Start(false);
        ASSERT_FALSE(form->Online());
        form->Workspace()->SetItem(1, showtest::MakeCue(3, 40, 1));
        form->SelectCell(0, 0);
        form->SetCurrentCue(-1);
    }

    void PlugIn() {
        const int runs = form->InitialStartCount();
        qv3 = AddReadyBoard();
        ASSERT_TRUE(PumpUntil([&] { return form->InitialStartCount() > runs && form->Online(); }));
        ASSERT_EQ(form->Mode(), app::ModeEdit);
    }

    void Unplug() {
        qv3->Unplug();
        ASSERT_TRUE(PumpUntil([&] { return !form->Online(); }));
    }

    std::shared_ptr<board::SimulatedBoard> qv3;
};

class BoardNoticesTo : public BoardNotices, public ::testing::WithParamInterface<int> {
protected:
    const TListeningWindow& Window() const { return Windows[GetParam()]; }
};

TEST_P(BoardNoticesTo, AWindowOpenedOfflineShowsItsOutputWhenABoardComesAndReleasesItWhenItGoes) {
    const TListeningWindow& window = Window();
    StartOfflineWithACue();
    bool scriptRan = false;
    dialogs->ExpectForm([&](QDialog& dialog) {
        scriptRan = true;
        EXPECT_TRUE(form->HasOutputListener(&dialog));
        EXPECT_EQ(form->OutputListenerCount(), 1u);
        EXPECT_TRUE(window.outputOff(dialog)) << "offline";
        PlugIn();
        EXPECT_TRUE(window.outputAvailable(dialog)) << "a board came";
        window.turnOutputOn(dialog);
        EXPECT_TRUE(show::DirectFeedRunning(form->QV()) || show::IsPlaybackRunning()) << "output runs";
        Unplug();
        EXPECT_TRUE(window.outputOff(dialog)) << "the board went";
        dialog.reject();
    });
    window.open(*form);
    EXPECT_TRUE(scriptRan);
    EXPECT_EQ(form->OutputListenerCount(), 0u) << "closed, the window is off the list";
    EXPECT_EQ(form->ExceptionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, BoardNoticesTo, ::testing::Range(0, static_cast<int>(std::size(Windows))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = Windows[info.param].name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(BoardNotices, AWindowThatEndsByAnExceptionLeavesTheList) {
    StartOfflineWithACue();
    for (const TListeningWindow& window : Windows) {
        SCOPED_TRACE(window.name);
        dialogs->ExpectForm([&](QDialog& dialog) {
            EXPECT_TRUE(form->HasOutputListener(&dialog));
            throw std::runtime_error("failed in the window");
        });
        EXPECT_THROW(window.open(*form), std::runtime_error);
        EXPECT_EQ(form->OutputListenerCount(), 0u);
    }
    // The editor's shared state is left behind when an exception unwinds the editing call; the editors of
    // later tests make their own.
    if (editors::EditorStateExists())
        editors::DestroyEditorState();
}

} // namespace
