#include "app/SleepWatcherRT.h"

#include <QDBusConnection>

#include <utility>

namespace app {

TSleepWatcher::TSleepWatcher(std::function<void()> onSuspend, QObject* parent)
    : QObject(parent), m_onSuspend(std::move(onSuspend)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    m_listening = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                              SLOT(PrepareForSleep(bool)));
}

void TSleepWatcher::PrepareForSleep(bool starting) {
    // The signal comes again with false on waking up; only going to sleep is of interest.
    if (starting && m_onSuspend)
        m_onSuspend();
}

} // namespace app
