#pragma once

#include <string>

namespace os {

// The program's folder: the executable's folder, or $ZUDORAQV3_HOME when set. Ends with '/'. Computed once.
const std::string& ProgramDir();
// The program's path: the executable's path, or ProgramDir() + "zudoraqv3" under $ZUDORAQV3_HOME.
const std::string& ProgramPath();
// The running executable's own path, wherever the program folder is.
std::string ExecutablePath();
// The settings file: ProgramPath() + ".ini".
std::string SettingsFileName();
// Forgets the cached folder so that the next call reads the environment again (tests only).
void ResetProgramDirCache();

} // namespace os
