#include "tests/support/ChildRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

extern char** environ;

namespace support {

namespace {

// What the parent hands its child in the environment: its temporary folder, which call of the test the
// child runs the body of, and the descriptor the body's text goes to.
constexpr char FolderVariable[] = "ZQ_TEST_CHILD_FOLDER";
constexpr char CallVariable[] = "ZQ_TEST_CHILD_CALL";
constexpr char ResultVariable[] = "ZQ_TEST_CHILD_RESULT_FD";

// How a child ends. HandedBack, with the text after Handed in its file, means the text is complete; a child's
// own main never ends with it, and the mark tells it from an exit with 0 that something else made.
constexpr char Handed = '+';
enum ChildExit : int {
    HandedBack = 0,
    CannotRun = 70,
    Failed = 71,
    NotReached = 72,
    NotHandedBack = 73,
};

// A child starts a whole test binary and runs its test up to the call before body, so it is given more than
// a wait for something that comes at once: twice HangLimit, scaled with the sanitizer builds' CTest
// time-outs: half of a test's CTest time-out.
constexpr std::chrono::milliseconds ChildLimit = 2 * ZQ_TEST_TIMEOUT_SCALE * HangLimit;

// The most of a child's output that a failure message quotes: its end, where the child stopped.
constexpr size_t OutputQuoted = 16000;

// In a child: the call whose body it runs (from 1; 0 in a run of its own) and where the text goes.
int g_childCall = 0;
int g_resultFd = -1;
// The RunInChild calls of the running test so far.
int g_calls = 0;

void FlushOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
}

[[noreturn]] void EndChild(ChildExit code, const char* why) {
    if (why)
        std::fprintf(stderr, "RunInChild: %s\n", why);
    FlushOutput();
    ::_exit(code);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The whole content of a file the child wrote through its own descriptor of it.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

std::string Quoted(const std::string& output) {
    if (output.size() <= OutputQuoted)
        return output;
    return "[... " + std::to_string(output.size() - OutputQuoted) + " bytes before]\n" +
           output.substr(output.size() - OutputQuoted);
}

// A descriptor of a file in memory, closed with this object.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : m_fd(::memfd_create(name, MFD_CLOEXEC)) {}
    ~MemoryFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

enum class End { Ended, Running, Lost };

// Waits until child has ended and reaps it (Ended, with its status), or until the deadline has passed
// (Running). Lost when the child cannot be waited for (another part of this process has reaped it). The
// child's descriptor wakes the wait as it ends; a kernel without such descriptors (before Linux 5.3) has the
// wait look again every few milliseconds.
End WaitForEnd(pid_t child, std::chrono::steady_clock::time_point deadline, int& status) {
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    End end = End::Running;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            end = End::Ended;
            break;
        }
        if (done < 0 && errno != EINTR) {
            end = End::Lost;
            break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (watch >= 0) {
            pollfd ends{watch, POLLIN, 0};
            ::poll(&ends, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(5)));
        }
    }
    const int error = errno;
    if (watch >= 0)
        ::close(watch);
    errno = error;
    return end;
}

// This process's environment for the child: without what would make the child's GoogleTest write this
// run's reports or take a share of its tests, and without what an earlier parent handed this process, with
// what this one hands the child.
std::vector<std::string> ChildEnvironment(int call, int resultFd) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name.rfind("GTEST_", 0) == 0 || name.rfind("ZQ_TEST_CHILD_", 0) == 0 || name == "XML_OUTPUT_FILE" ||
            name == "TEST_PREMATURE_EXIT_FILE" || name == "TEST_TOTAL_SHARDS" || name == "TEST_SHARD_INDEX" ||
            name == "TEST_SHARD_STATUS_FILE")
            continue;
        env.push_back(variable);
    }
    env.push_back(std::string(FolderVariable) + "=" + TempDir());
    env.push_back(std::string(CallVariable) + "=" + std::to_string(call));
    env.push_back(std::string(ResultVariable) + "=" + std::to_string(resultFd));
    return env;
}

// Runs this call's body in the child it is for: hands back the text and ends. A test that failed before
// the call in the child did not come there as in its parent, so the body is not run; and a body that failed
// an assertion hands back no text, as the parent would never see the failure.
[[noreturn]] void RunHere(const std::function<std::string()>& body) {
    if (::testing::Test::HasFailure())
        EndChild(Failed, "the test failed before this call, so its body was not run");
    const std::string text = Handed + body();
    if (::testing::Test::HasFailure())
        EndChild(Failed, "the body failed, so its text is not handed back");
    if (!WriteAll(g_resultFd, text))
        EndChild(NotHandedBack,
                 ("the body's text could not be handed back: " + std::string(std::strerror(errno))).c_str());
    EndChild(HandedBack, nullptr);
}

} // namespace

std::optional<std::string> RunInChild(const std::function<std::string()>& body) {
    return RunInChild(body, ChildLimit);
}

std::optional<std::string> RunInChild(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    const int call = ++g_calls;
    if (call == g_childCall)
        RunHere(body);

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "RunInChild runs a body only within a test";
        return std::nullopt;
    }
    const MemoryFile result("child-text");
    const MemoryFile output("child-output");
    if (result.Fd() < 0 || output.Fd() < 0) {
        ADD_FAILURE() << "RunInChild cannot make its files: " << std::strerror(errno);
        return std::nullopt;
    }

    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string plain = "--gtest_color=no";
    char* argv[] = {program.data(), filter.data(), disabled.data(), plain.data(), nullptr};
    std::vector<std::string> env = ChildEnvironment(call, result.Fd());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The child reads nothing, writes its output where this process can read it once it has ended, and
    // keeps the text's descriptor open across its start (a descriptor given to itself loses close-on-exec).
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output.Fd(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, output.Fd(), STDERR_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, result.Fd(), result.Fd());
    pid_t child = 0;
    const int started = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ADD_FAILURE() << "RunInChild cannot start " << program << ": " << std::strerror(started);
        return std::nullopt;
    }

    int status = 0;
    const End end = WaitForEnd(child, std::chrono::steady_clock::now() + limit, status);
    if (end == End::Lost) {
        const int error = errno;
        ADD_FAILURE() << "RunInChild cannot wait for its child: " << std::strerror(error) << ". Its output:\n"
                      << Quoted(ReadAll(output.Fd()));
        return std::nullopt;
    }
    if (end == End::Running) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ADD_FAILURE() << "RunInChild: the child did not end within " << limit.count()
                      << " ms, so it was killed. Its output:\n"
                      << Quoted(ReadAll(output.Fd()));
        return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == HandedBack) {
        const std::string text = ReadAll(result.Fd());
        if (!text.empty() && text.front() == Handed)
            return text.substr(1);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == CannotRun)
        return std::nullopt;
    if (WIFSIGNALED(status)) {
        // A test may mean its child to be ended by a signal, so this is no failure of its own; the output
        // is there for when it was not meant.
        std::cerr << "RunInChild: the child was ended by signal " << WTERMSIG(status) << ". Its output:\n"
                  << Quoted(ReadAll(output.Fd())) << std::endl;
        return std::nullopt;
    }
    ADD_FAILURE() << "RunInChild: the child ended with " << WEXITSTATUS(status)
                  << " without handing back its text. Its output:\n"
                  << Quoted(ReadAll(output.Fd()));
    return std::nullopt;
}

void ChildCannotRun() {
    EndChild(CannotRun, nullptr);
}

std::string StartChildRun() {
    const char* folder = std::getenv(FolderVariable);
    const char* call = std::getenv(CallVariable);
    const char* result = std::getenv(ResultVariable);
    if (!folder || !call || !result)
        return {};
    std::string parentFolder = folder;
    g_childCall = std::atoi(call);
    g_resultFd = std::atoi(result);
    // Nothing that this process starts is taken for such a child, nor keeps the text's descriptor.
    ::unsetenv(FolderVariable);
    ::unsetenv(CallVariable);
    ::unsetenv(ResultVariable);
    ::fcntl(g_resultFd, F_SETFD, FD_CLOEXEC);
    return parentFolder;
}

void CountChildRunsAfresh() {
    g_calls = 0;
}

void EndChildRunNotReached() {
    EndChild(NotReached, ("the test ended without coming to its RunInChild call " + std::to_string(g_childCall) +
                          ", whose body this process was started to run")
                             .c_str());
}

} // namespace support
