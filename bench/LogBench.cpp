// WriteLog from many threads: what a call costs the caller when its line is queued, when the queue is full and
// the line is dropped, and when the Activity setting filters the line out before anything else happens.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ProgramFolder.h"
#include "core/LogRT.h"
#include "core/SystemRT.h"
#include "platform/os/IniFile.h"
#include "platform/os/ProgramDir.h"

namespace {

constexpr int Threads = 8;
// Per thread; 8 x 2000 lines fit the queue of 16383, so every measured call really queues its line.
constexpr int QueuedLinesPerThread = 2000;

// The program folder of the benchmark, and a clock that is ready before anything is measured.
void PrepareProgram() {
    bench::UseOwnProgramFolder();
    // The clock calibrates once, here, outside every measurement.
    core::GetClockMs();
}

// A fresh session with the default settings (memory parts, Activity 1), already started.
void StartSession(const benchmark::State&) {
    PrepareProgram();
    core::ResetLogSystemForTests();
    os::TIniFile ini(os::SettingsFileName());
    ini.WriteInteger("LOG", "Activity", 1);
    ini.WriteInteger("LOG", "FileType", 0);
    ini.UpdateFile();
    core::WriteLog("benchmark session", core::LogInfo);
    core::FlushLogForTests();
}

void EndSession(const benchmark::State&) {
    core::ResetLogSystemForTests();
}

// Distinct texts, so that no line is taken for a repeat of the one before.
std::vector<std::string> Lines(int thread, int count) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        lines.push_back("bench thread " + std::to_string(thread) + " line " + std::to_string(i) +
                        " - a log line of a typical length");
    return lines;
}

void ReportDrops(benchmark::State& state) {
    if (state.thread_index() == 0)
        state.counters["dropped"] = static_cast<double>(core::LogDroppedMessageCount());
    state.SetItemsProcessed(state.iterations());
}

void BM_WriteLogQueued(benchmark::State& state) {
    const std::vector<std::string> lines = Lines(state.thread_index(), QueuedLinesPerThread);
    size_t i = 0;
    for (auto _ : state)
        core::WriteLog(lines[i++ % lines.size()], core::LogInfo);
    ReportDrops(state);
}
BENCHMARK(BM_WriteLogQueued)
    ->Setup(StartSession)
    ->Teardown(EndSession)
    ->Threads(1)
    ->Threads(Threads)
    ->Iterations(QueuedLinesPerThread)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// Callers outrunning the writer for long: once the queue is full the calls drop their lines.
void BM_WriteLogSustained(benchmark::State& state) {
    const std::vector<std::string> lines = Lines(state.thread_index(), 4096);
    size_t i = 0;
    for (auto _ : state)
        core::WriteLog(lines[i++ % lines.size()], core::LogInfo);
    ReportDrops(state);
}
BENCHMARK(BM_WriteLogSustained)->Setup(StartSession)->Teardown(EndSession)->Threads(Threads)->UseRealTime();

// A fine-trace line at the default Activity 1 is filtered out before it costs a clock read or a lock.
void BM_WriteLogFilteredOut(benchmark::State& state) {
    for (auto _ : state)
        core::WriteLog("filtered fine trace line", core::LogTraceFine);
    ReportDrops(state);
}
BENCHMARK(BM_WriteLogFilteredOut)
    ->Setup(StartSession)
    ->Teardown(EndSession)
    ->Threads(1)
    ->Threads(Threads)
    ->UseRealTime();

} // namespace
