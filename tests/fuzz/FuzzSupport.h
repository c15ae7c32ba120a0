#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace core {
class TMemoryStream;
}

namespace fuzz {

// Once per fuzzing process: a program folder of its own with logging off (removed again when the process
// ends), a message service that answers without showing anything, and the frame and ILDA units started.
void StartProgramUnits();

// The program folder StartProgramUnits made.
const std::string& ProgramFolder();

// Writes the bytes to a file of this name in the program folder and returns its path, for readers that
// take a file name. Every run uses the same file.
std::string WriteInputFile(const uint8_t* data, size_t size, const std::string& name);

// Puts the bytes into the stream and sets its position to 0.
void FillStream(core::TMemoryStream& stream, const uint8_t* data, size_t size);

} // namespace fuzz
