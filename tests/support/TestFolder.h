#pragma once

#include <cstddef>
#include <string>

namespace support {

// The folder of a test binary (TempDir(), made by the shared test main) and what bounds where it goes.

// Room for the longest socket path that the tests make below TempDir() (a program instance's socket in
// "/s/"); the folder is kept short enough for it, as a socket's path has a fixed limit (107 bytes on Linux).
inline constexpr size_t SocketRoom = 60;

// Where a test binary makes its folder: the temporary folder given ($TMPDIR) when it is an absolute path short
// enough to leave SocketRoom below the folder, else /tmp (as a program instance places its socket); without a
// trailing '/'. The folder is removed when every test passed; a failed run keeps it.
std::string TestFolderParent(const char* temporaryFolder);

} // namespace support
