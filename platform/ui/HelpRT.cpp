/*
 * Keeps the help file's path and a URL opener in function-local statics, and builds each view's
 * URL from that path. A help call first checks that the file exists and names the expected path if
 * it does not. It then opens the URL with the installed opener or QDesktopServices, and warns when
 * nothing opened it.
 */
#include "platform/ui/HelpRT.h"

#include <QDesktopServices>
#include <QString>

#include "platform/os/FileSystem.h"
#include "platform/os/MessageService.h"

namespace ui {

namespace {

std::string& RememberedHelpFile() {
    static std::string path;
    return path;
}

std::function<bool(const QUrl&)>& Opener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

void ShowHelp(int view) {
    const std::string& path = RememberedHelpFile();
    // An empty path counts as missing without asking the file system.
    if (path.empty() || !os::FileExists(path)) {
        const std::string text = "Help file not found. Help file must be located at \"" + path + "\"";
        os::Messages().MessageDialog(os::Utf8ToUtf16(text), os::mtInformation, os::mbOK, 0);
        return;
    }
    const QUrl url = HelpUrl(view);
    // An installed opener replaces QDesktopServices entirely, and its result alone decides the
    // warning.
    const bool opened = Opener() ? Opener()(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        // Without a browser the desktop opens nothing and says nothing: the user learns where the page is.
        const std::string text = "The help page could not be opened: the desktop has no program to show it.\r\n\r\n"
                                 "The help page is \"" + path + "\"";
        os::Messages().MessageBox(nullptr, os::Utf8ToUtf16(text), u"Help", os::MB_OK | os::MB_ICONWARNING);
    }
}

} // namespace

void SetHelpFile(const std::string& path) {
    RememberedHelpFile() = path;
}

const std::string& HelpFile() {
    return RememberedHelpFile();
}

QUrl HelpUrl(int view) {
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(RememberedHelpFile()));
    if (view == 1)
        url.setFragment(QStringLiteral("contents"));
    else if (view == 2)
        url.setFragment(QStringLiteral("index"));
    return url;
}

// An empty function makes Opener() test false, which puts QDesktopServices back.
void SetUrlOpener(std::function<bool(const QUrl&)> opener) {
    Opener() = std::move(opener);
}

// ShowHelp1, ShowHelp2 and ShowHelp3 map to views 0, 1 and 2.
void ShowHelp1() {
    ShowHelp(0);
}

void ShowHelp2() {
    ShowHelp(1);
}

void ShowHelp3() {
    ShowHelp(2);
}

} // namespace ui
