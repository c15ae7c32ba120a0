#pragma once

// Every modal question the windows ask, and the modal showing of the program's own forms, goes through one
// service: the program's runs Qt's modal loop (exec()); the tests' fake shows the form and runs the test's
// script against it instead, so a whole modal routine, result and restore included, runs in a test.
// Message boxes keep to the message service (os::Messages()), which already has both sides.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace ui {

struct TFileDialogRequest {
    QString title;
    QString filter;      // Qt filter text, entries separated by ";;"
    int filterIndex = 1; // 1-based, as the forms keep it
    QString initialDir;
    QString fileName;
    QString defaultExt; // without the dot
    bool multiSelect = false;
    bool overwritePrompt = true; // save dialogs
};

struct TFileDialogResult {
    bool accepted = false;
    QStringList files;
    int filterIndex = 1;
};

class IDialogService {
public:
    virtual ~IDialogService() = default;
    // Shows the form modally and gives its result (QDialog::Accepted, QDialog::Rejected or the done() code).
    virtual int ExecForm(QDialog& form) = 0;
    virtual TFileDialogResult OpenFile(const TFileDialogRequest& request, QWidget* parent) = 0;
    virtual TFileDialogResult SaveFile(const TFileDialogRequest& request, QWidget* parent) = 0;
    // True with the picked value when the user confirmed.
    virtual bool PickColor(QColor& color, QWidget* parent) = 0;
    virtual bool PickFont(QFont& font, QWidget* parent) = 0;
    // Asks for an existing folder, starting at folder; true with the chosen one when the user confirmed.
    virtual bool SelectFolder(QString& folder, const QString& caption, QWidget* parent) = 0;
};

// One entry of a file dialog's filter: the name the dialog shows (the patterns are not shown) and the
// extensions, without the dot, matched in any letter case ("*" for every file). Some desktops' dialogs match
// patterns by case, so each letter is given as a class of both cases.
QString NameFilter(const QString& name, const QStringList& extensions);

// Shows the form modally in Qt's modal loop, as the program's own modal run, and gives its result; once the
// program ends without questions it is not shown and gives QDialog::Rejected. The Qt service's forms go
// through it, and so do the forms that always run in Qt's loop.
int RunModalForm(QDialog& form);

// The service in use: the installed one, else the Qt one.
IDialogService& Dialogs();
// Installs a service (not owned); nullptr puts the Qt one back.
void SetDialogService(IDialogService* service);

// Qt's modal dialogs.
class QtDialogService final : public IDialogService {
public:
    int ExecForm(QDialog& form) override;
    TFileDialogResult OpenFile(const TFileDialogRequest& request, QWidget* parent) override;
    TFileDialogResult SaveFile(const TFileDialogRequest& request, QWidget* parent) override;
    bool PickColor(QColor& color, QWidget* parent) override;
    bool PickFont(QFont& font, QWidget* parent) override;
    bool SelectFolder(QString& folder, const QString& caption, QWidget* parent) override;
};

} // namespace ui
