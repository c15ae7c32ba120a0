#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/RecordingMessages.h"

namespace support {

// What the shared test main sets up before any test runs.
// The message service installed for the whole binary; it is cleared before every test.
RecordingMessages& Messages();
// The binary's own temporary folder, also its program folder ($ZUDORAQV3_HOME), without a trailing '/'.
const std::string& TempDir();
// Writes bytes to a file of that name in TempDir() and gives its path.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace support
