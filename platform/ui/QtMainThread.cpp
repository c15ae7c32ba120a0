#include "platform/ui/QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <mutex>

#include "platform/os/Thread.h"

namespace ui {

namespace {

// Lives on the main thread; the loop calls Serve for each wake that workers post to it.
class MainThreadServer final : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void Serve() { os::ProcessMainThreadCalls(); }
};

std::mutex g_serverLock;
MainThreadServer* g_server = nullptr; // guarded by g_serverLock

// Called on any thread. The call is posted by name, so that Qt itself makes and destroys the queued event:
// a functor posted from a worker would be made on the worker and destroyed on the main thread by code of
// ours, ordered only by Qt's own event-queue lock, which ThreadSanitizer cannot see.
void WakeQtLoop() {
    std::scoped_lock lock(g_serverLock);
    if (g_server)
        QMetaObject::invokeMethod(g_server, "Serve", Qt::QueuedConnection);
}

} // namespace

void InstallQtMainThreadHook() {
    {
        std::scoped_lock lock(g_serverLock);
        if (!g_server)
            g_server = new MainThreadServer;
    }
    os::SetMainThreadWakeHook(&WakeQtLoop);
}

void RemoveQtMainThreadHook() {
    os::SetMainThreadWakeHook(nullptr);
    MainThreadServer* server = nullptr;
    {
        std::scoped_lock lock(g_serverLock);
        std::swap(server, g_server);
    }
    delete server; // drops the wakes still queued for it; the calls stay queued for the next serving
}

} // namespace ui

#include "QtMainThread.moc"
