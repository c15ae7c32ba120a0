#include "platform/ui/QtServices.h"

#include "platform/os/Clipboard.h"
#include "platform/os/MessageService.h"
#include "platform/ui/QtClipboard.h"
#include "platform/ui/QtMainThread.h"
#include "platform/ui/QtMessageService.h"

namespace ui {

namespace {

QtMessageService g_messages;
QtClipboard g_clipboard;

} // namespace

void InstallQtServices() {
    os::SetMessageService(&g_messages);
    os::SetClipboard(&g_clipboard);
    InstallQtMainThreadHook();
}

void RemoveQtServices() {
    RemoveQtMainThreadHook();
    os::SetClipboard(nullptr);
    os::SetMessageService(nullptr);
}

} // namespace ui
