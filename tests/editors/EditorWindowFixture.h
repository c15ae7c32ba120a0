#pragma once

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <vector>

#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "editors/MultiFR.h"
#include "editors/NumFR.h"
#include "platform/os/ProgramDir.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"
#include "widgets/GSpinRT.h"

namespace editortest {

// The editor window that a scripted dialog step is handed.
inline editors::TD3Form& Editor(QDialog& dialog) {
    return dynamic_cast<editors::TD3Form&>(dialog);
}

// The menus from the menu bar down to the item: false when the item is in none of them.
inline bool MenuPathTo(const QList<QAction*>& actions, const QAction* item, std::vector<QMenu*>& path) {
    for (QAction* action : actions) {
        QMenu* menu = action->menu();
        if (!menu)
            continue;
        path.push_back(menu);
        if (menu->actions().contains(item) || MenuPathTo(menu->actions(), item, path))
            return true;
        path.pop_back();
    }
    return false;
}

// Chooses an item of the editor's menu bar as a user does: a click on the menu's title in the bar, on each
// submenu on the way, and on the item itself.
inline void ChooseMenuItem(editors::TD3Form& form, QAction* item) {
    std::vector<QMenu*> path;
    ASSERT_TRUE(MenuPathTo(form.MainMenu->actions(), item, path)) << item->text().toStdString();
    const QRect title = form.MainMenu->actionGeometry(path.front()->menuAction());
    ASSERT_FALSE(title.isEmpty());
    QTest::mouseClick(form.MainMenu, Qt::LeftButton, Qt::NoModifier, title.center());
    for (size_t i = 0; i < path.size(); ++i) {
        QMenu* menu = path[i];
        // A submenu opens a moment after the click on its item.
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, support::HangLimitMs))
            << menu->title().toStdString();
        QAction* next = i + 1 < path.size() ? path[i + 1]->menuAction() : item;
        const QRect at = menu->actionGeometry(next);
        ASSERT_FALSE(at.isEmpty()) << next->text().toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at.center());
    }
}

// The editor window opened through DoEditBoxes, which makes its own editor state: a fresh settings file, an
// empty message record, scripted dialogs and a link without a board unless the test gives one.
class EditorWindowTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        editors::DestroyEditorState();
        std::filesystem::remove(os::SettingsFileName());
        support::Messages().Clear();
    }
    void TearDown() override {
        if (!editors::EditorStateExists())
            editors::CreateEditorState();
        EditorTest::TearDown();
    }

    // The next numeric transformation window applies its operation list `passes` times, then OK or Cancel.
    void ExpectTransformWindow(bool ok = true, int passes = 1) {
        dialogs->ExpectForm([ok, passes](QDialog& window) {
            auto& num = dynamic_cast<editors::TNumForm&>(window);
            for (int i = 0; i < passes; ++i)
                num.seXUserClick();
            (ok ? num.bbOk : num.bbCancel)->click();
        });
    }
    // The next visible density window applies the step `passes` times, then OK or Cancel.
    void ExpectDensityWindow(int step, bool ok = true, int passes = 1) {
        dialogs->ExpectForm([step, ok, passes](QDialog& window) {
            auto& multi = dynamic_cast<editors::TMultiForm&>(window);
            multi.seDens->SetValue(step);
            for (int i = 0; i < passes; ++i)
                multi.seDensUserClick();
            (ok ? multi.bbOk : multi.bbCancel)->click();
        });
    }

    editors::TEditorLink link;
    support::ScopedScriptedDialogs dialogs;
};

} // namespace editortest
