#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Once per fuzzing process: a program folder of its own with logging off, a message service that answers
// without showing anything, and the frame and ILDA units started.
void StartProgramUnits();

} // namespace fuzz
