#pragma once

#include <cstddef>
#include <string>

namespace os {

// The live copy of log lines for a log viewer: a non-blocking Unix datagram socket in a per-user 0700
// folder. The viewer binds the socket; the program only sends, and never waits.
std::string LogViewerSocketPath();
// True when a viewer's socket exists to send to (the viewer's window "is present").
bool LogViewerPresent();
// Sends one message; false when there is no viewer or it would block.
bool SendToLogViewer(const void* data, size_t size);

} // namespace os
