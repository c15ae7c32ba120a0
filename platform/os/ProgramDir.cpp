/*
 * Works out the program's path and folder once and caches both under a mutex until
 * ResetProgramDirCache marks them stale. An environment override wins over the running
 * executable's own path.
 */
#include "platform/os/ProgramDir.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace os {

namespace {

struct ProgramPaths {
    std::string dir;
    std::string path;
};

std::mutex g_pathsMutex;
ProgramPaths g_paths;
bool g_pathsKnown = false;

ProgramPaths ComputePaths() {
    ProgramPaths paths;
    const char* home = std::getenv("ZUDORAQV3_HOME");
    if (home && *home) {
        paths.dir = home;
        if (paths.dir.back() != '/')
            paths.dir += '/';
        // The override names a folder; the path is that folder plus the fixed program name.
        paths.path = paths.dir + "zudoraqv3";
        return paths;
    }
    paths.path = ExecutablePath();
    const size_t slash = paths.path.find_last_of('/');
    // dir keeps its trailing slash, and a path with no slash gives "./".
    paths.dir = slash == std::string::npos ? std::string("./") : paths.path.substr(0, slash + 1);
    return paths;
}

const ProgramPaths& Paths() {
    std::scoped_lock lock(g_pathsMutex);
    if (!g_pathsKnown) {
        g_paths = ComputePaths();
        g_pathsKnown = true;
    }
    return g_paths;
}

} // namespace

std::string ExecutablePath() {
    char buffer[PATH_MAX + 1];
    // readlink adds no terminator, so only length bytes are used.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return "./zudoraqv3";
    return std::string(buffer, static_cast<size_t>(length));
}

const std::string& ProgramDir() {
    return Paths().dir;
}

const std::string& ProgramPath() {
    return Paths().path;
}

std::string SettingsFileName() {
    // e.g. /opt/app/prog gives /opt/app/prog.ini.
    return ProgramPath() + ".ini";
}

void ResetProgramDirCache() {
    std::scoped_lock lock(g_pathsMutex);
    g_pathsKnown = false;
}

} // namespace os
