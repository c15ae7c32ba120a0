/*
 * Converts every file matching the search pattern below a chosen root folder into a file beside
 * it, one at a time through a single reused core::TBoxList. Button1Click asks for the folder and
 * hands it to RunBatch, which runs EFS. EFS reports each match through EFSFileFound into lbFiles,
 * and each folder it enters through EFSChangeFolder into the wait message. RunBatch then converts
 * the lbFiles entries in order with ConvertFile and writes one DONE or ERROR line per file into
 * lbRes. It then adds the folders that could not be listed and warns when there were any.
 */
#include "app/BatchFormRT.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <exception>
#include <vector>

#include "core/FrameListRT.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/FileSystem.h"
#include "platform/os/UiServices.h"
#include "platform/ui/DialogService.h"

namespace app {

namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// The dialog owns the one TBoxList that every conversion reuses; the child widgets below are
// parented to the dialog, which deletes them.
TBatchForm::TBatchForm(QWidget* parent) : QDialog(parent), m_list(std::make_unique<core::TBoxList>()) {
    setObjectName(QStringLiteral("BatchForm"));
    setWindowTitle(QStringLiteral("Batch"));
    // The size is fixed at 513 by 454 pixels, so the absolute geometries below stay in place.
    setFixedSize(ClientWidth, ClientHeight);

    edFolder = new QLineEdit(this);
    edFolder->setGeometry(8, 10, 369, 23);
    edFolder->setReadOnly(true);
    Button1 = new QPushButton(QStringLiteral("Set Root folder"), this);
    Button1->setGeometry(385, 9, 120, 25);
    Label1 = new QLabel(QStringLiteral("Found files"), this);
    Label1->setGeometry(8, 42, 200, 16);
    lbFiles = new QListWidget(this);
    lbFiles->setGeometry(8, 60, 497, 165);
    Label2 = new QLabel(QStringLiteral("Results"), this);
    Label2->setGeometry(8, 232, 200, 16);
    lbRes = new QListWidget(this);
    lbRes->setGeometry(8, 250, 497, 163);
    bbClose = new QPushButton(QStringLiteral("Close"), this);
    bbClose->setGeometry(430, 421, 75, 25);
    setTabOrder(Button1, lbFiles);
    setTabOrder(lbFiles, lbRes);
    setTabOrder(lbRes, bbClose);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(bbClose, &QPushButton::clicked, this, &QDialog::accept);

    // Until RunBatch sets a folder, the search looks for "*.krs" from the working directory; both
    // callbacks run inside EFS.Execute while it walks the tree.
    EFS.FileNames = {"*.krs"};
    EFS.SetRootPath("./");
    EFS.OnFileFound = [this](const TFileInformations& entry) { EFSFileFound(entry); };
    EFS.OnChangeFolder = [this](const std::string& newPath) { EFSChangeFolder(newPath); };
}

TBatchForm::~TBatchForm() = default;

void TBatchForm::Button1Click() {
    // The choice starts from the folder shown in edFolder; a cancelled choice leaves the lists and
    // EFS untouched.
    QString folder = edFolder->text();
    if (!ui::Dialogs().SelectFolder(folder, QStringLiteral("Set Root folder"), this))
        return;
    RunBatch(folder.toStdString());
}

void TBatchForm::RunBatch(const std::string& folder) {
    os::IUiServices& ui = os::UiServices();
    // Only the found list is cleared: lbRes keeps the lines of earlier runs in this window, and
    // the new lines follow them.
    lbFiles->clear();
    edFolder->setText(Q(folder));
    EFS.SetRootPath(folder);

    ui.ShowMsgForm(u"Searching for files", u"Please wait", true);
    // Both buttons stay disabled until every file is processed, so no second run and no close can
    // start in the middle of one.
    Button1->setEnabled(false);
    bbClose->setEnabled(false);
    // A folder that cannot be listed is stepped over (and logged there); the results name it after the files.
    std::vector<TUnlistedFolder> unlisted;
    if (!EFS.Execute())
        unlisted = EFS.UnlistedFolders();

    ui.ShowMsgForm(u"Processing", u"Please wait", true);
    // The count is taken after the search, so the files found by this run are converted in the
    // order the search added them.
    const int total = lbFiles->count();
    for (int n = 0; n < total; ++n) {
        ui.SetMsgText(QStringLiteral("Processing %1 of %2").arg(n + 1).arg(total).toStdU16String());
        const std::string source = lbFiles->item(n)->text().toStdString();
        // The output sits beside the source, named by os::ChangeFileExt with the ".lpc" extension.
        const std::string target = os::ChangeFileExt(source, ".lpc");
        if (ConvertFile(source, target))
            lbRes->addItem(Q("DONE: " + target));
        else
            lbRes->addItem(Q("ERROR: " + source));
        // Nothing returns to the event loop inside this loop, so the list is repainted by hand to
        // show each result as it comes.
        lbRes->repaint();
    }
    for (const TUnlistedFolder& folder : unlisted)
        lbRes->addItem(Q("ERROR: " + folder.Path + " could not be searched (" + folder.Reason + ")"));

    Button1->setEnabled(true);
    bbClose->setEnabled(true);
    ui.CloseMsgForm();
    ui.Beep();
    setWindowTitle(QStringLiteral("Batch complete"));
    // One folder gets a sentence of its own; three, for example, give "3 folders could not be
    // searched: ...".
    if (!unlisted.empty()) {
        const std::string text =
            unlisted.size() == 1
                ? std::string("1 folder could not be searched: the files in it and below it were not converted. The "
                              "results list names it.")
                : std::to_string(unlisted.size()) +
                      " folders could not be searched: the files in them and below them were not converted. The "
                      "results list names them.";
        core::WideMessageBox(this, Q(text).toStdU16String(), u"Batch", os::MB_OK | os::MB_ICONWARNING);
    }
}

bool TBatchForm::ConvertFile(const std::string& source, const std::string& target) {
    // Damage lines from a failed load are joined into the reason: two of them give "the frame list
    // cannot read it; <first>; <second>".
    std::vector<std::string> damage;
    std::string reason;
    // An exception from loading or saving becomes the reason, so one bad file ends as an ERROR
    // line and the batch goes on.
    try {
        // The list is cleared before loading so nothing of the previous file remains, and again
        // after, on every path, so no frames are held between calls.
        m_list->Clear();
        if (!m_list->LoadFromFile(source, &damage)) {
            reason = "the frame list cannot read it";
            for (const std::string& line : damage)
                reason += "; " + line;
        } else if (!m_list->SaveAs(target)) {
            reason = "\"" + target + "\" could not be written";
        }
    } catch (const std::exception& e) {
        reason = e.what();
    }
    m_list->Clear();
    // An empty reason is the only sign of success.
    if (reason.empty())
        return true;
    core::WriteLog("Batch: \"" + source + "\" not converted: " + reason, core::LogWarning);
    return false;
}

void TBatchForm::EFSFileFound(const TFileInformations& entry) {
    // The full path is Path and Name joined as they stand; the conversion loop reads that text
    // back from the list.
    lbFiles->addItem(Q(entry.Path + entry.Name));
}

void TBatchForm::EFSChangeFolder(const std::string& newPath) {
    // Shows each folder the search enters in the wait message RunBatch opened.
    os::UiServices().SetMsgText((QStringLiteral("Processing: ") + Q(newPath)).toStdU16String());
}

void ShowBatchForm(QWidget* parent) {
    // The form lives on the stack for the modal run and is destroyed when ExecForm returns.
    TBatchForm form(parent);
    ui::Dialogs().ExecForm(form);
}

} // namespace app
