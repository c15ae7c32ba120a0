// The program's glyph stores: the windows' light buttons take their pictures from the store module, so the
// program holds the same eight stores however many windows are open (three in the store module, the tool
// bar's, the BT panel's and three in the frame editor).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <set>
#include <vector>

#include "app/CuePropFormRT.h"
#include "app/PlaybackFormRT.h"
#include "app/StoreModuleRT.h"
#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/SubDrFR.h"
#include "editors/TextInFR.h"
#include "editors/ToolsRT.h"
#include "show/PlaybackRT.h"
#include "show/WorkRT.h"
#include "tests/app/MainFormFixture.h"
#include "tests/show/ShowFixtures.h"
#include "widgets/ActPanel.h"
#include "widgets/LightTb.h"

using app::TMainForm;

namespace {

class GlyphStores : public apptest::MainWindow {
protected:
    GlyphStores() { core::InitFrameUnit(); }
    ~GlyphStores() override { show::StopPlayback(); }

    // The glyph stores among an object's descendants (the store class has no meta-object of its own, so the
    // objects are told apart by their type).
    static std::set<widgets::TGlyphStorage*> StoresIn(const QObject& owner) {
        std::set<widgets::TGlyphStorage*> stores;
        for (QObject* object : owner.findChildren<QObject*>())
            if (auto* store = dynamic_cast<widgets::TGlyphStorage*>(object))
                stores.insert(store);
        return stores;
    }
    // Every glyph store that exists: the application's (the store module's) and every window's.
    static std::set<widgets::TGlyphStorage*> Stores() {
        std::set<widgets::TGlyphStorage*> stores = StoresIn(*QCoreApplication::instance());
        for (QWidget* window : QApplication::topLevelWidgets())
            stores.merge(StoresIn(*window));
        return stores;
    }

    // The buttons take their pictures from the store module's GS, and the window has no store of its own.
    static void ExpectSharedGlyphs(QWidget& window, const std::vector<widgets::TLightBtn*>& buttons) {
        EXPECT_TRUE(StoresIn(window).empty()) << "a store of its own";
        for (widgets::TLightBtn* button : buttons) {
            EXPECT_EQ(button->GlyphStorage(), app::StoreModule().GS) << button->accessibleName().toStdString();
            EXPECT_GE(button->IndNormal(), 0) << button->accessibleName().toStdString();
        }
    }
};

TEST_F(GlyphStores, TheWindowsTakeTheirGlyphsFromTheStoreModuleAndTheProgramHoldsEightStores) {
    AddReadyBoard();
    Start();
    ASSERT_TRUE(form->Online());
    form->Workspace()->SetItem(1, showtest::MakeCue(3, 40, 1));
    form->SelectCell(0, 0);
    form->SetCurrentCue(-1);
    EXPECT_EQ(Stores().size(), 5u) << "the store module's three, the tool bar's and the BT panel's";

    // The cue properties.
    bool propertiesShown = false;
    dialogs->ExpectForm([&](QDialog& dialog) {
        propertiesShown = true;
        auto& properties = dynamic_cast<app::TCuePropForm&>(dialog);
        ExpectSharedGlyphs(properties, {properties.sbPlay, properties.sbStop, properties.sbPause, properties.sbPrev,
                                        properties.sbNext});
        EXPECT_EQ(Stores().size(), 5u);
        dialog.reject();
    });
    form->mnPropertiesClick();
    EXPECT_TRUE(propertiesShown);

    // The frame editor, and from it the playback window and the text window.
    bool playbackShown = false, textShown = false;
    dialogs->ExpectForm([&](QDialog& dialog) {
        auto& editor = dynamic_cast<editors::TD3Form&>(dialog);
        EXPECT_EQ(Stores().size(), 8u) << "with the editor's three";
        dialogs->ExpectForm([&](QDialog& window) {
            playbackShown = true;
            auto& playback = dynamic_cast<app::TPlaybackForm&>(window);
            ExpectSharedGlyphs(playback,
                               {playback.sbPrev, playback.sbPlay, playback.sbStop, playback.sbPause, playback.sbNext});
            EXPECT_EQ(Stores().size(), 8u);
            window.reject();
        });
        editor.mnPlayAnimation->trigger();

        editor.resize(800, 600);
        QCoreApplication::processEvents();
        QTest::mouseClick(editor.ToolButton(editors::Tool::Text), Qt::LeftButton, {}, QPoint(5, 5));
        dialogs->ExpectForm([&](QDialog& window) {
            textShown = true;
            auto& text = dynamic_cast<editors::TTextInForm&>(window);
            ExpectSharedGlyphs(text, std::vector<widgets::TLightBtn*>(text.sb.begin(), text.sb.end()));
            // Row by row, as the buttons lie.
            for (int i = 1; i < 9; ++i)
                EXPECT_EQ(text.sb[static_cast<size_t>(i)]->IndNormal(), text.sb[0]->IndNormal() + i);
            EXPECT_EQ(Stores().size(), 8u);
            text.bbCancel->click();
        });
        QTest::mouseClick(editor.Canvas->PB, Qt::LeftButton, {}, editor.Canvas->PB->rect().center());
        dialog.reject();
    });
    form->mnEditCellClick();
    EXPECT_TRUE(playbackShown);
    EXPECT_TRUE(textShown);
    EXPECT_EQ(Stores().size(), 5u);
}

} // namespace
