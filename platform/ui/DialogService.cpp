/*
 * Runs Qt's modal dialogs behind the dialog service: file open and save built from a request, the
 * colour, font and folder pickers, and the program's own forms. Each of them returns without
 * showing anything once EndingWithoutQuestions() is true. Otherwise each runs its modal loop while
 * a TModalRun is held. Dialogs() gives the installed service when there is one, else a built-in Qt
 * one.
 */
#include "platform/ui/DialogService.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>

#include <atomic>

#include "platform/ui/OpenWork.h"

namespace ui {

namespace {

// Atomic, so a service installed on one thread is read whole on another; the pointer is not owned.
std::atomic<IDialogService*> g_installed{nullptr};

// Builds and runs one file dialog. The result always carries a filter index: the request's, or the
// chosen filter's when the dialog is accepted and that filter is found.
TFileDialogResult RunFileDialog(const TFileDialogRequest& request, QWidget* parent, bool save) {
    QFileDialog dialog(parent, request.title, request.initialDir, request.filter);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving takes AnyFile so that a new name can be typed.
    if (save)
        dialog.setFileMode(QFileDialog::AnyFile);
    else
        dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.defaultExt.isEmpty())
        dialog.setDefaultSuffix(request.defaultExt);
    if (save && !request.overwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The index is 1-based over the ";;" entries. For example, "Text (*.txt);;All (*)" with
    // filterIndex 2 selects "All (*)"; 0 or 3 leaves Qt's first filter.
    const QStringList filters = request.filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters[request.filterIndex - 1]);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    TFileDialogResult result;
    result.filterIndex = request.filterIndex;
    // Checked after set-up, so an ending program gets a rejected result that still carries the
    // request's filter index.
    if (EndingWithoutQuestions())
        return result;
    // Held until return, so it covers the whole exec().
    const TModalRun run;
    if (dialog.exec() != QDialog::Accepted)
        return result;
    result.accepted = true;
    result.files = dialog.selectedFiles();
    // indexOf gives -1 when the chosen text is not one of the split entries; the request's index
    // stays then.
    const int index = int(filters.indexOf(dialog.selectedNameFilter()));
    if (index >= 0)
        result.filterIndex = index + 1;
    return result;
}

} // namespace

// Example: ("Pictures", {"png", "mp3", "*"}) gives "Pictures (*.[pP][nN][gG] *.[mM][pP]3 *)".
// Digits have no case, so they stay as they are.
QString NameFilter(const QString& name, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) {
        if (extension == QLatin1String("*")) {
            patterns << extension;
            continue;
        }
        QString pattern = QStringLiteral("*.");
        for (const QChar c : extension) {
            if (c.toLower() != c.toUpper())
                pattern += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
            else
                pattern += c;
        }
        patterns << pattern;
    }
    return name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

IDialogService& Dialogs() {
    // Built on the first call and used whenever nothing is installed.
    static QtDialogService qt;
    IDialogService* installed = g_installed.load();
    return installed ? *installed : qt;
}

void SetDialogService(IDialogService* service) {
    g_installed.store(service);
}

int RunModalForm(QDialog& form) {
    if (EndingWithoutQuestions())
        return QDialog::Rejected;
    const TModalRun run;
    return form.exec();
}

int QtDialogService::ExecForm(QDialog& form) {
    return RunModalForm(form);
}

TFileDialogResult QtDialogService::OpenFile(const TFileDialogRequest& request, QWidget* parent) {
    return RunFileDialog(request, parent, false);
}

TFileDialogResult QtDialogService::SaveFile(const TFileDialogRequest& request, QWidget* parent) {
    return RunFileDialog(request, parent, true);
}

bool QtDialogService::PickColor(QColor& color, QWidget* parent) {
    if (EndingWithoutQuestions())
        return false;
    const TModalRun run;
    // An invalid colour means the user cancelled; the caller's colour is left as it was.
    const QColor picked = QColorDialog::getColor(color, parent);
    if (!picked.isValid())
        return false;
    color = picked;
    return true;
}

bool QtDialogService::PickFont(QFont& font, QWidget* parent) {
    if (EndingWithoutQuestions())
        return false;
    const TModalRun run;
    bool ok = false;
    // On cancel ok stays false and the font is left as it was.
    const QFont picked = QFontDialog::getFont(&ok, font, parent);
    if (ok)
        font = picked;
    return ok;
}

bool QtDialogService::SelectFolder(QString& folder, const QString& caption, QWidget* parent) {
    if (EndingWithoutQuestions())
        return false;
    const TModalRun run;
    // An empty result means cancel; the given folder is only the starting place.
    const QString picked = QFileDialog::getExistingDirectory(parent, caption, folder);
    if (picked.isEmpty())
        return false;
    folder = picked;
    return true;
}

} // namespace ui
