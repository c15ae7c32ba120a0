#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/DialogService.h"

namespace support {

// The tests' dialog service. A modal form is shown (without a nested loop), the pending events are handled,
// and the next queued script runs against it: it sets controls and presses OK or Cancel, and the form's result
// is returned as exec() would.
// File, colour and font questions take the next queued answer. A question without a queued answer, or a
// script that leaves its form open, fails the test and answers Cancel.
class ScriptedDialogs final : public ui::IDialogService {
public:
    using FormScript = std::function<void(QDialog& form)>;

    void ExpectForm(FormScript script);
    // As ExpectForm, with prepare run on the form before it is shown. A form that starts work by itself (a
    // start-up timer) may run it inside the show, before the script, on a slow machine; what prepare puts in
    // place (watchers of that work, checks of the form's first state) sees it whatever the timing.
    void ExpectForm(FormScript prepare, FormScript script);
    // A queued file answer: the files chosen, or none for Cancel. A folder question takes the next file
    // answer too (its first file is the folder).
    void QueueFiles(QStringList files, int filterIndex = 1);
    void QueueFileCancel();
    void QueueColor(std::optional<QColor> color);
    void QueueFont(std::optional<QFont> font);

    // The forms shown so far, by object name (the class name when the form has none).
    const std::vector<QString>& FormsShown() const { return m_formsShown; }
    // The file requests asked so far.
    const std::vector<ui::TFileDialogRequest>& FileRequests() const { return m_fileRequests; }
    // Answers still queued (a test may check all were used).
    size_t Pending() const;

    int ExecForm(QDialog& form) override;
    ui::TFileDialogResult OpenFile(const ui::TFileDialogRequest& request, QWidget* parent) override;
    ui::TFileDialogResult SaveFile(const ui::TFileDialogRequest& request, QWidget* parent) override;
    bool PickColor(QColor& color, QWidget* parent) override;
    bool PickFont(QFont& font, QWidget* parent) override;
    bool SelectFolder(QString& folder, const QString& caption, QWidget* parent) override;

private:
    ui::TFileDialogResult NextFile(const ui::TFileDialogRequest& request);

    struct Expected {
        FormScript prepare;
        FormScript script;
    };
    std::deque<Expected> m_scripts;
    std::deque<std::optional<ui::TFileDialogResult>> m_files;
    std::deque<std::optional<QColor>> m_colors;
    std::deque<std::optional<QFont>> m_fonts;
    std::vector<QString> m_formsShown;
    std::vector<ui::TFileDialogRequest> m_fileRequests;
};

// A file dialog's filter text read as the dialog reads it: the name each entry shows (its patterns hidden),
// and whether entry index (0-based) lists a file name, its patterns matched with letter case as the dialogs
// of some desktops match them.
QStringList ShownFilterNames(const QString& filter);
bool FilterLists(const QString& filter, int index, const QString& fileName);

// Installs a ScriptedDialogs for the life of the guard.
class ScopedScriptedDialogs {
public:
    ScopedScriptedDialogs() { ui::SetDialogService(&m_dialogs); }
    ~ScopedScriptedDialogs() { ui::SetDialogService(nullptr); }
    ScopedScriptedDialogs(const ScopedScriptedDialogs&) = delete;
    ScopedScriptedDialogs& operator=(const ScopedScriptedDialogs&) = delete;

    ScriptedDialogs* operator->() { return &m_dialogs; }
    ScriptedDialogs& Dialogs() { return m_dialogs; }

private:
    ScriptedDialogs m_dialogs;
};

} // namespace support
