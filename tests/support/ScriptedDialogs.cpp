/*
 * Plays the user for the program's dialogs: each kind of question takes the front of its own
 * queue, in the order the program asks. A modal form gets a script run while it is shown without a
 * nested loop; filter helpers read a filter's entries split on ';;'.
 */
#include "tests/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QRegularExpression>

#include "platform/ui/OpenWork.h"

namespace support {

void ScriptedDialogs::ExpectForm(FormScript script) {
    m_scripts.push_back({nullptr, std::move(script)});
}

void ScriptedDialogs::ExpectForm(FormScript prepare, FormScript script) {
    m_scripts.push_back({std::move(prepare), std::move(script)});
}

void ScriptedDialogs::QueueFiles(QStringList files, int filterIndex) {
    ui::TFileDialogResult result;
    result.accepted = true;
    result.files = std::move(files);
    result.filterIndex = filterIndex;
    m_files.push_back(result);
}

void ScriptedDialogs::QueueFileCancel() {
    m_files.push_back(std::nullopt);
}

void ScriptedDialogs::QueueColor(std::optional<QColor> color) {
    m_colors.push_back(std::move(color));
}

void ScriptedDialogs::QueueFont(std::optional<QFont> font) {
    m_fonts.push_back(std::move(font));
}

size_t ScriptedDialogs::Pending() const {
    return m_scripts.size() + m_files.size() + m_colors.size() + m_fonts.size();
}

int ScriptedDialogs::ExecForm(QDialog& form) {
    // The form is recorded even when no script is left, so FormsShown still lists a form whose
    // question failed.
    const QString name =
        form.objectName().isEmpty() ? QString::fromLatin1(form.metaObject()->className()) : form.objectName();
    m_formsShown.push_back(name);
    if (m_scripts.empty()) {
        ADD_FAILURE() << "no script for the modal form " << name.toStdString();
        return QDialog::Rejected;
    }
    // The script leaves the queue before it runs, so a script that opens another form meets the
    // next script, not itself.
    const Expected expected = std::move(m_scripts.front());
    m_scripts.pop_front();
    // The form runs as the program's modal run: the command that showed it has not returned until it has.
    const ui::TModalRun run;
    // Rejected is set first, so a script that hides the form without accept or reject gives
    // Cancel, and a result from an earlier showing is not returned.
    form.setResult(QDialog::Rejected);
    if (expected.prepare)
        expected.prepare(form);
    form.show();
    // Events are handled before the script so the shown form has laid itself out, and after it so
    // work the script queued is done before isVisible is checked.
    QCoreApplication::processEvents();
    expected.script(form);
    QCoreApplication::processEvents();
    if (form.isVisible()) {
        ADD_FAILURE() << "the script left the modal form " << name.toStdString() << " open";
        form.reject();
    }
    return form.result();
}

ui::TFileDialogResult ScriptedDialogs::NextFile(const ui::TFileDialogRequest& request) {
    m_fileRequests.push_back(request);
    ui::TFileDialogResult cancelled;
    // A cancel keeps the request's filter index, so the caller sees the filter it offered.
    cancelled.filterIndex = request.filterIndex;
    if (m_files.empty()) {
        ADD_FAILURE() << "no answer queued for the file dialog " << request.title.toStdString();
        return cancelled;
    }
    const std::optional<ui::TFileDialogResult> answer = m_files.front();
    m_files.pop_front();
    return answer ? *answer : cancelled;
}

ui::TFileDialogResult ScriptedDialogs::OpenFile(const ui::TFileDialogRequest& request, QWidget*) {
    return NextFile(request);
}

ui::TFileDialogResult ScriptedDialogs::SaveFile(const ui::TFileDialogRequest& request, QWidget*) {
    return NextFile(request);
}

bool ScriptedDialogs::PickColor(QColor& color, QWidget*) {
    if (m_colors.empty()) {
        ADD_FAILURE() << "no answer queued for the colour dialog";
        return false;
    }
    const std::optional<QColor> answer = m_colors.front();
    m_colors.pop_front();
    if (answer)
        color = *answer;
    return answer.has_value();
}

bool ScriptedDialogs::PickFont(QFont& font, QWidget*) {
    if (m_fonts.empty()) {
        ADD_FAILURE() << "no answer queued for the font dialog";
        return false;
    }
    const std::optional<QFont> answer = m_fonts.front();
    m_fonts.pop_front();
    if (answer)
        font = *answer;
    return answer.has_value();
}

bool ScriptedDialogs::SelectFolder(QString& folder, const QString& caption, QWidget*) {
    ui::TFileDialogRequest request;
    request.title = caption;
    request.initialDir = folder;
    const ui::TFileDialogResult answer = NextFile(request);
    // The folder question shares the file queue: a queued cancel or an empty file list both answer
    // no, and the first file becomes the folder.
    if (!answer.accepted || answer.files.isEmpty())
        return false;
    folder = answer.files.front();
    return true;
}

namespace {

// "Name (patterns)", the name itself possibly holding parentheses: the patterns are the last group.
QRegularExpressionMatch FilterEntry(const QString& filter, int index) {
    // The first group is greedy, so in "Images (big) (*.png)" it takes "Images (big) " and the
    // second only "*.png". An index out of range matches against an empty string, which fails, so
    // both groups come out empty.
    static const QRegularExpression entry(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    const QStringList entries = filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    return entry.match(index >= 0 && index < entries.size() ? entries[index] : QString());
}

} // namespace

QStringList ShownFilterNames(const QString& filter) {
    QStringList names;
    const int count = int(filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts).size());
    for (int i = 0; i < count; ++i)
        names << FilterEntry(filter, i).captured(1).trimmed();
    return names;
}

bool FilterLists(const QString& filter, int index, const QString& fileName) {
    // Patterns split on spaces and each becomes a wildcard expression: for an entry "Text (*.txt
    // *.log)" the name "a.log" is listed.
    const QStringList patterns = FilterEntry(filter, index).captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern));
        if (match.match(fileName).hasMatch())
            return true;
    }
    return false;
}

} // namespace support
