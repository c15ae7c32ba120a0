#pragma once

// For benchmarks of the main window, which run inside the program's own Qt application: a pump that runs the
// event loop while waiting, and the body of their main.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "app/ProgramRT.h"
#include "core/BoxExRT.h"
#include "core/SystemRT.h"
#include "platform/os/Thread.h"
#include "platform/os/UiServices.h"
#include "platform/ui/MsgFormRT.h"

namespace bench {

// Runs the event loop and the calls queued for the main thread until done() holds; false if the limit
// passed first.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
        os::ProcessMainThreadCalls();
    }
    return true;
}

// Starts the program's units and its Qt application (headless unless QT_QPA_PLATFORM says otherwise), runs
// the benchmarks the command line names with services installed (the program's own when none are given),
// then atEnd, while the application still exists.
inline int RunMainWindowBenchmarks(int argc, char** argv, os::IUiServices* services = nullptr,
                                   const std::function<void()>& atEnd = {}) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    os::SetMainThread();
    core::InitSystemUnit();
    core::InitFrameUnit();
    app::TZudoraApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ui::QtUiServices programServices;
    os::SetUiServices(services ? services : &programServices);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd)
        atEnd();
    os::SetUiServices(nullptr);
    return 0;
}

} // namespace bench
