/*
 * Keeps one program-lifetime instance each of the Qt message service, clipboard and UI services.
 * Install hands their addresses to the os layer and adds the main-thread hook; removal undoes both
 * in reverse order.
 */
#include "platform/ui/QtServices.h"

#include "platform/os/Clipboard.h"
#include "platform/os/MessageService.h"
#include "platform/os/UiServices.h"
#include "platform/ui/QtClipboard.h"
#include "platform/ui/QtMainThread.h"
#include "platform/ui/QtMessageService.h"
#include "platform/ui/MsgFormRT.h"

namespace ui {

namespace {

QtMessageService g_messages;
QtClipboard g_clipboard;
QtUiServices g_uiServices;

} // namespace

void InstallQtServices() {
    os::SetMessageService(&g_messages);
    os::SetClipboard(&g_clipboard);
    os::SetUiServices(&g_uiServices);
    InstallQtMainThreadHook();
}

void RemoveQtServices() {
    RemoveQtMainThreadHook();
    os::SetUiServices(nullptr);
    os::SetClipboard(nullptr);
    os::SetMessageService(nullptr);
}

} // namespace ui
