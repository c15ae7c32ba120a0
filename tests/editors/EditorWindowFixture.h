#pragma once

#include <QDialog>

#include <filesystem>

#include "editors/D3FormRT.h"
#include "editors/EditorState.h"
#include "platform/os/ProgramDir.h"
#include "tests/editors/EditorFixtures.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestEnv.h"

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

    editors::TEditorLink link;
    support::ScopedScriptedDialogs dialogs;
};

} // namespace editortest
