#include "platform/ui/QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/os/Thread.h"

namespace ui {

namespace {

// Called on any thread: posting to the application object is safe from every thread.
void WakeQtLoop() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [] { os::ProcessMainThreadCalls(); }, Qt::QueuedConnection);
}

} // namespace

void InstallQtMainThreadHook() {
    os::SetMainThreadWakeHook(&WakeQtLoop);
}

void RemoveQtMainThreadHook() {
    os::SetMainThreadWakeHook(nullptr);
}

} // namespace ui
