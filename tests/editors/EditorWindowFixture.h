#pragma once

#include <QDialog>
#include <QPushButton>

#include <filesystem>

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
