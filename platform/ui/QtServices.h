#pragma once

namespace ui {

// Puts the Qt message dialogs, the desktop clipboard, the wait box and the Qt event loop's service of main-thread calls
// in place of the plain defaults. Called on the GUI thread once the QApplication exists.
void InstallQtServices();
// Puts the defaults back (before the QApplication goes away).
void RemoveQtServices();

} // namespace ui
