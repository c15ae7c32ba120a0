// The test binaries' own folder: made in the run's temporary folder ($TMPDIR) as every program's temporary
// files are, unless that is unusable or too long for the sockets the tests make below the folder; then in /tmp.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"
#include "tests/support/TestFolder.h"

extern char** environ;

namespace {

TEST(TestFolder, LiesInTheTemporaryFolderWhenItIsAbsoluteAndShortEnough) {
    // "/" and 31 more: the folder ("/zq-test-XXXXXX") and SocketRoom below it just fit a socket's path.
    const std::string longest = "/" + std::string(31, 't');
    const std::string tooLong = longest + "t";
    const std::string longestWithSlash = longest + "/";
    const struct {
        const char* tmpdir;
        std::string expected;
    } rows[] = {
        {nullptr, "/tmp"},          {"", "/tmp"},
        {"relative/tmp", "/tmp"},   {"/", "/tmp"},
        {"/var/tmp", "/var/tmp"},   {"/run/user/1000//", "/run/user/1000"},
        {longest.c_str(), longest}, {longestWithSlash.c_str(), longest},
        {tooLong.c_str(), "/tmp"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tmpdir ? row.tmpdir : "(unset)");
        EXPECT_EQ(support::TestFolderParent(row.tmpdir), row.expected);
    }
}

// A run of this binary with TMPDIR set makes its folder there, and removes it as its tests pass.
TEST(TestFolder, ARunMakesItsFolderInTMPDIRAndRemovesItWhenItPasses) {
    if (const char* report = std::getenv("ZQ_TEST_FOLDER_REPORT")) {
        // The run started below: it tells where its folder is.
        std::ofstream(report) << support::TempDir();
        return;
    }
    // A temporary folder of the run that is short wherever this binary's own folder is.
    char pattern[] = "/tmp/zq-tmpdir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string tmpdir = pattern;
    const std::unique_ptr<const char, void (*)(const char*)> removeTmpdir(pattern, [](const char* dir) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    const std::string report = support::TempDir() + "/folder.txt";

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind("TMPDIR=", 0) != 0)
            env.emplace_back(*entry);
    }
    env.push_back("TMPDIR=" + tmpdir + "/");
    env.push_back("ZQ_TEST_FOLDER_REPORT=" + report);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=TestFolder.ARunMakesItsFolderInTMPDIRAndRemovesItWhenItPasses";
    char* argv[] = {program.data(), filter.data(), nullptr};

    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    std::ifstream in(report);
    const std::string folder{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(folder.rfind(tmpdir + "/zq-test-", 0), 0u) << folder;
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir));
}

} // namespace
