#pragma once

// The help calls: the program's own HTML help, installed beside the program, opened in the desktop's
// browser at its start page, its contents or its index.

#include <QUrl>

#include <functional>
#include <string>

namespace ui {

// Remembers the help file's path (the main window gives the program's path with ".html").
void SetHelpFile(const std::string& path);
const std::string& HelpFile();

// The start page, the contents and the index. A missing help file gives the message naming where it must be;
// a page the desktop cannot open (no browser) gives a message naming the page's file.
void ShowHelp1();
void ShowHelp2();
void ShowHelp3();

// The URL the help call opens for a view (0 start page, 1 contents, 2 index).
QUrl HelpUrl(int view);
// Opens URLs, true when opened: QDesktopServices in the program; tests put a recorder in its place (nullptr
// puts it back).
void SetUrlOpener(std::function<bool(const QUrl&)> opener);

} // namespace ui
