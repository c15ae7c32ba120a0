#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/RecordingMessages.h"

namespace support {

// What the shared test main sets up before any test runs.
// The message service installed for the whole binary; it is cleared before every test.
RecordingMessages& Messages();
// The binary's own temporary folder, also its program folder ($ZUDORAQV3_HOME), without a trailing '/'; in a
// child that RunInChild started, its parent's.
const std::string& TempDir();
// Writes bytes to a file of that name in TempDir() and gives its path.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes);

// How long a test waits for something that comes at once on a working system before it calls it a hang:
// far beyond any delay of a loaded machine or a sanitizer build, and well inside each test's own CTest
// time-out, so that the test fails with its own message rather than being killed.
inline constexpr std::chrono::seconds HangLimit{30};
inline constexpr uint32_t HangLimitMs = static_cast<uint32_t>(std::chrono::milliseconds(HangLimit).count());

// The floor of the program's time-outs in every test binary (os::ScaledTimeout): the tests scale the program's
// waits down to a few milliseconds, and a reply or a write that a board gives at once may take far longer than
// that on a loaded machine or under a sanitizer. Short enough for the tests that provoke a time-out.
inline constexpr uint32_t TimeoutFloorMs = 1000;

// Reports a wait that never ended as a failure of the running test and ends the binary at once. For
// waits whose work may still be under way (a pending request, a queued callback) and may touch the
// test's memory later, so that the test could neither go on nor clean up.
[[noreturn]] void Hung(const std::string& what);

// Polls done() until it holds, or the limit passes (then false); on the main thread it serves the queued
// main-thread calls meanwhile, as a join there does.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = HangLimit);

} // namespace support
