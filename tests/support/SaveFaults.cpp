/*
 * Puts the process where saving fails: a file size limit that turns writes past it into errors,
 * file rights that root would pass over, or a child that has given up root. Each guard restores
 * what it changed in its destructor.
 */
#include "tests/support/SaveFaults.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace support {

FileSizeLimit::FileSizeLimit(rlim_t limitBytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &m_oldAction);
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = limitBytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::sigaction(SIGXFSZ, &m_oldAction, nullptr);
}

namespace {

// The rights by which root passes over permission bits: to write and read any file, to search any folder,
// to act as any file's owner.
constexpr int FileRights[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

bool GetRights(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetRights(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

PermissionBitsApply::PermissionBitsApply() {
    // A process that is not root is already bound by the bits, so nothing is changed and m_changed
    // stays false for the destructor.
    if (::geteuid() != 0) {
        m_applies = true;
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!GetRights(data))
        return;
    m_effective[0] = data[0].effective;
    m_effective[1] = data[1].effective;
    // A right's number picks the 32-bit word and the bit within it: a right numbered 35 would
    // clear bit 3 of data[1].
    for (const int right : FileRights)
        data[right / 32].effective &= ~(1u << (right % 32));
    // Only the effective set shrinks and the permitted set keeps the rights, which is what lets
    // the destructor raise the saved effective words again.
    m_changed = m_applies = SetRights(data);
}

PermissionBitsApply::~PermissionBitsApply() {
    if (!m_changed)
        return;
    __user_cap_data_struct data[2] = {};
    if (!GetRights(data))
        return;
    data[0].effective = m_effective[0];
    data[1].effective = m_effective[1];
    SetRights(data);
}

std::optional<std::string> RunWithoutRoot(const std::string& folder, const std::function<std::string()>& body) {
    return RunInChild([&] {
        constexpr uid_t Nobody = 65534;
        if (::chdir(folder.c_str()) != 0) {
            // An exit without the text, which fails the test with this on the child's output.
            std::fprintf(stderr, "RunWithoutRoot cannot enter %s: %s\n", folder.c_str(), std::strerror(errno));
            std::fflush(stdout);
            ::_exit(3);
        }
        // Groups go first, then group ids, then user ids, because once setresuid gives up root the
        // process could no longer change the others.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
                                 ::setresuid(Nobody, Nobody, Nobody) != 0))
            ChildCannotRun();
        return body();
    });
}

} // namespace support
