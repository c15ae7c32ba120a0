#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

#include "platform/os/Thread.h"

namespace support {

// Runs the event loop and the calls queued for the main thread until done() holds or the limit passes.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A short loop of its own, as the program's loop runs: it waits for events, and the idle handler hears
        // when the queue has emptied.
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        os::ProcessMainThreadCalls();
    }
    return true;
}

} // namespace support
