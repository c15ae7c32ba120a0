#pragma once

// Hears the desktop say that the computer is about to sleep (logind's PrepareForSleep on the system bus).
// Without a system bus it hears nothing, and the program works as before.

#include <QObject>

#include <functional>

namespace app {

class TSleepWatcher final : public QObject {
    Q_OBJECT

public:
    TSleepWatcher(std::function<void()> onSuspend, QObject* parent);
    // True when the system bus took the subscription.
    bool Listening() const { return m_listening; }

private slots:
    void PrepareForSleep(bool starting);

private:
    std::function<void()> m_onSuspend;
    bool m_listening = false;
};

} // namespace app
