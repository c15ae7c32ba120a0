#include <gtest/gtest.h>

#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/ProgramDir.h"
#include "platform/os/Registry.h"
#include "platform/os/Thread.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFolder.h"

namespace support {

namespace {

RecordingMessages g_messages;
std::string g_tempDir;
constexpr char FolderPattern[] = "zq-test-XXXXXX";

// Every test starts with no recorded messages and no queued answers, and counts its children from one.
class StartEachTestAfresh final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        g_messages.Clear();
        CountChildRunsAfresh();
    }
};

} // namespace

RecordingMessages& Messages() {
    return g_messages;
}

const std::string& TempDir() {
    return g_tempDir;
}

std::string TestFolderParent(const char* temporaryFolder) {
    std::string parent = temporaryFolder ? temporaryFolder : "";
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    constexpr size_t limit = sizeof(sockaddr_un{}.sun_path) - 1;
    const size_t folder = parent.size() + std::strlen(FolderPattern) + 1;
    if (parent.empty() || parent.front() != '/' || parent == "/" || folder + SocketRoom > limit)
        return "/tmp";
    return parent;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = g_tempDir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void Hung(const std::string& what) {
    ADD_FAILURE() << "gave up waiting after " << HangLimit.count() << " s: " << what;
    std::fflush(stdout);
    std::fflush(stderr);
    // The temporary folder stays, as after any failed run.
    std::_Exit(1);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool serving = os::IsMainThread();
    for (;;) {
        if (serving)
            os::ProcessMainThreadCalls();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace support

int main(int argc, char** argv) {
    // Every test binary works in a program folder of its own, never beside the binary, and keeps its
    // registry store and log-viewer socket there too, never in the user's own. The folder goes in the run's
    // temporary folder ($TMPDIR) where the tests' sockets still fit below it. A binary started to run one
    // body of its parent's test works in the parent's folder, so that the test's paths are the same there.
    const std::string parentFolder = support::StartChildRun();
    const bool child = !parentFolder.empty();
    if (child) {
        support::g_tempDir = parentFolder;
    } else {
        std::string pattern = support::TestFolderParent(std::getenv("TMPDIR")) + "/" + support::FolderPattern;
        const char* dir = ::mkdtemp(pattern.data());
        if (!dir) {
            std::perror(("mkdtemp " + pattern).c_str());
            return 2;
        }
        support::g_tempDir = dir;
    }
    ::setenv("ZUDORAQV3_HOME", support::g_tempDir.c_str(), 1);
    ::setenv("ZUDORAQV3_LOGVIEWER_DIR", (support::g_tempDir + "/logviewer").c_str(), 1);
    os::ResetProgramDirCache();
    os::SetRegistryFile(support::g_tempDir + "/registry.ini");
    os::SetMessageService(&support::g_messages);
    os::SetMainThread();
    os::SetTimeoutFloor(support::TimeoutFloorMs);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new support::StartEachTestAfresh);
    const int result = RUN_ALL_TESTS();
    // A child that comes here never came to its call; it leaves the folder to the parent, whose it is.
    if (child)
        support::EndChildRunNotReached();

    os::SetMessageService(nullptr);
    // A failed run keeps its folder for a look at what the tests left.
    if (result == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(support::g_tempDir, ignored);
    }
    return result;
}
