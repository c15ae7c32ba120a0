#include "platform/os/LogViewerSink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace os {

namespace {

// The viewer's socket carries the name of the viewer window the live copy always went to.
constexpr const char* SocketName = "VelkaronLogReader02.sock";
constexpr mode_t PrivateFolderMode = 0700;

bool FolderIsPrivate(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == PrivateFolderMode;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One sending socket for the whole run; sendto on it is safe from every thread.
int SenderSocket() {
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] { fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); });
    return fd;
}

// The socket's path when its folder is fit to send to.
bool UsableSocketPath(sockaddr_un& address) {
    return PrepareLogViewerFolder() && MakeAddress(LogViewerSocketPath(), address);
}

} // namespace

std::string LogViewerFolder() {
    if (const char* overridden = std::getenv("ZUDORAQV3_LOGVIEWER_DIR"); overridden && *overridden)
        return overridden;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/zudoraqv3";
    return "/tmp/zudoraqv3-" + std::to_string(::getuid());
}

std::string LogViewerSocketPath() {
    std::string folder = LogViewerFolder();
    if (folder.back() != '/')
        folder += '/';
    return folder + SocketName;
}

bool PrepareLogViewerFolder() {
    const std::string folder = LogViewerFolder();
    // Made with its final mode in one step, so that it is never open to others, and never adopted when
    // someone else made it first (a shared /tmp): then the check below refuses it.
    if (::mkdir(folder.c_str(), PrivateFolderMode) == 0)
        ::chmod(folder.c_str(), PrivateFolderMode); // the umask may have taken bits away; put exactly 0700
    return FolderIsPrivate(folder);
}

bool LogViewerPresent() {
    sockaddr_un address{};
    if (!UsableSocketPath(address))
        return false;
    struct stat st {};
    if (::lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    // A socket file left behind by a viewer that has gone refuses the connection.
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

bool SendToLogViewer(const void* data, size_t size) {
    const int fd = SenderSocket();
    sockaddr_un address{};
    if (fd < 0 || !UsableSocketPath(address))
        return false;
    const ssize_t sent = ::sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent >= 0 && static_cast<size_t>(sent) == size;
}

} // namespace os
