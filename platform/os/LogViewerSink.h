#pragma once

#include <cstddef>
#include <string>

namespace os {

// The live copy of log lines for a log viewer: a non-blocking Unix datagram socket in a per-user 0700
// folder. The viewer binds the socket; the program only sends, and never waits.
// The folder is $ZUDORAQV3_LOGVIEWER_DIR when set, else $XDG_RUNTIME_DIR/zudoraqv3, else /tmp/zudoraqv3-<uid>.
std::string LogViewerFolder();
std::string LogViewerSocketPath();
// Creates the folder (mode 0700) when missing; false when it is not a folder of this user's with mode 0700,
// in which case nothing is ever sent there.
bool PrepareLogViewerFolder();
// True when a viewer's socket exists to send to (the viewer's window "is present").
bool LogViewerPresent();
// Sends one message; false when there is no viewer or it would block.
bool SendToLogViewer(const void* data, size_t size);

} // namespace os
