#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/ChildRun.h"

namespace support {

// While it lives, a write that would take any file of this process past limitBytes fails as on a full
// disk (the write returns EFBIG; SIGXFSZ, which would end the process, is ignored). The old limit and
// signal handling come back when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limitBytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    struct sigaction m_oldAction {};
};

// While it lives, the calling thread, and the threads it starts meanwhile, meet the permission bits of files
// and folders as their owner does, also when the tests run as root: root's rights to pass over them are put
// out of use (they stay held, and come back when it goes). Applies tells whether the bits apply now; it is
// false for a root that cannot put its rights out of use.
class PermissionBitsApply {
public:
    PermissionBitsApply();
    ~PermissionBitsApply();
    PermissionBitsApply(const PermissionBitsApply&) = delete;
    PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

    bool Applies() const { return m_applies; }

private:
    bool m_applies = false;
    bool m_changed = false;
    uint32_t m_effective[2] = {};
};

// Runs body in a child (see RunInChild, with everything the test does before this call done again there)
// that has given up root when the tests run as root, as in CI, so that a folder's permission bits apply to
// it; body's text comes back. Nothing when the child cannot give up root. The child starts in folder, so
// body may use names relative to it (a user without rights to the test's parent folders could not reach it
// by its full path).
std::optional<std::string> RunWithoutRoot(const std::string& folder, const std::function<std::string()>& body);

} // namespace support
