#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace support {

// Runs body in a child process and gives body's text back. The child is this test binary started afresh,
// never a copy of this process: the other threads of this one may hold locks at the copy that the copy
// would wait on for ever. The child runs the calling test alone from its start, in this run's temporary
// folder (TempDir(), also the program folder), until it comes to this call; there it runs body, hands its
// text back and ends. So everything the test did before this call it does once more, in the same folder:
// that must be safe to repeat and come out the same (a file made before the call is made again over this
// one's, a folder the fixture empties is emptied again). Calls are told apart by their order within the
// test, so a test makes them in the same order on every run, and from its own thread.
//
// Nothing comes back when a signal ended the child (its output then goes to this process's error output),
// or when body ended it with ChildCannotRun(). Otherwise a child that hands back no text fails the test
// with the child's own output, and nothing comes back either: one that did not end within limit (it is
// killed), whose test failed before the call or in body, that ended before the call or never came to it.
// Unless given, the limit is half of the test's CTest time-out (twice HangLimit without sanitizers).
std::optional<std::string> RunInChild(const std::function<std::string()>& body);
std::optional<std::string> RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit);

// Ends the child that runs a RunInChild body, when the body finds it cannot do its work here (not a fault
// of the test's, such as a system that keeps root's rights): RunInChild gives nothing and adds no failure.
[[noreturn]] void ChildCannotRun();

// For the shared test main.
// At its start: when RunInChild started this process to run one body, takes over what it was handed
// (which call, where the text goes) and gives the parent's temporary folder, which this process takes as
// its own and never removes; else empty.
std::string StartChildRun();
// As each test starts: the test's RunInChild calls count from its start.
void CountChildRunsAfresh();
// In a process that RunInChild started, once its test has ended without coming to the call: ends the
// process, saying so on its output, so that the parent fails the test with it.
[[noreturn]] void EndChildRunNotReached();

} // namespace support
