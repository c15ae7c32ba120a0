// A test's body run in a child: the child is the test binary started afresh, which runs the test again up
// to the call in the same temporary folder; each call's text comes back whole, and a child that hands back
// nothing fails the test with its own output, unless a signal or the body itself ended it so; one that
// does not end in time is killed.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildRun.h"
#include "tests/support/TestEnv.h"

using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::optional<std::string> text;
    std::vector<std::string> failures;
};

// Runs body as RunInChild does (with its own limit unless one is given), with the failures it adds to the
// test taken aside.
Outcome RunAside(const std::function<std::string()>& body, std::optional<std::chrono::milliseconds> limit = {}) {
    Outcome outcome;
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter taken(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        outcome.text = limit ? support::RunInChild(body, *limit) : support::RunInChild(body);
    }
    for (int i = 0; i < failures.size(); ++i)
        outcome.failures.emplace_back(failures.GetTestPartResult(i).message());
    return outcome;
}

std::string Joined(const std::vector<std::string>& failures) {
    std::string text;
    for (const std::string& failure : failures)
        text += failure + "\n";
    return text;
}

TEST(ChildRun, EachCallsBodyRunsInAChildInTheSameFolderAndItsTextComesBackWhole) {
    // Every byte value, and more than a pipe holds at once.
    std::string bytes;
    for (int i = 0; i < (1 << 20); ++i)
        bytes += static_cast<char>(i * 7 % 256);
    const Outcome first = RunAside([&] { return bytes; });
    EXPECT_TRUE(first.failures.empty()) << Joined(first.failures);
    EXPECT_TRUE(first.text == bytes) << "the first call's text, " << (first.text ? first.text->size() : 0) << " bytes";

    const Outcome second = RunAside([] { return std::to_string(::getpid()) + " " + support::TempDir(); });
    EXPECT_TRUE(second.failures.empty()) << Joined(second.failures);
    const std::string text = second.text.value_or("nothing");
    const size_t space = text.find(' ');
    EXPECT_TRUE(space != std::string::npos && text.substr(space + 1) == support::TempDir())
        << "the second call's body, in this folder: " << text.substr(0, 100);
    EXPECT_NE(text.substr(0, space), std::to_string(::getpid())) << "in another process";
}

TEST(ChildRun, AChildThatHandsBackNoTextFailsTheTestWithItsOutputUnlessASignalOrItsBodyEndedIt) {
    // Rows whose child runs the rows before again, each in a child of its own; the slow one comes last.
    const struct {
        const char* what;
        std::function<std::string()> body;
        std::optional<std::chrono::milliseconds> limit;
        const char* failure; // nullptr: none
    } rows[] = {
        {"exit",
         []() -> std::string {
             std::fputs("the body's last words\n", stderr);
             ::_exit(5);
         },
         {},
         "the body's last words"},
        {"cannot run here", []() -> std::string { support::ChildCannotRun(); }, {}, nullptr},
        {"signal",
         [] {
             ::raise(SIGKILL);
             return std::string("after the signal");
         },
         {},
         nullptr},
        {"never returns",
         []() -> std::string {
             for (;;)
                 ::pause();
         },
         1s, "did not end within 1000 ms, so it was killed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Outcome outcome = RunAside(row.body, row.limit);
        EXPECT_FALSE(outcome.text.has_value()) << *outcome.text;
        if (!row.failure) {
            EXPECT_TRUE(outcome.failures.empty()) << Joined(outcome.failures);
            continue;
        }
        ASSERT_EQ(outcome.failures.size(), 1u) << Joined(outcome.failures);
        EXPECT_NE(outcome.failures[0].find(row.failure), std::string::npos) << outcome.failures[0];
    }
}

// Tells whether the test runs for the first time in this folder: the parent makes the mark, so its child,
// which runs the test again, finds it. The parent removes it again before its end.
bool FirstRun(const std::string& mark) {
    const bool first = !std::filesystem::exists(support::TempDir() + "/" + mark);
    std::ofstream(support::TempDir() + "/" + mark) << "made";
    return first;
}

// A child whose run of the test before the call goes otherwise than its parent's: its body does not run, or
// its test ends without the call; either fails the test with the child's output, never as an empty text.
TEST(ChildRun, AChildWhoseTestFailsBeforeTheCallRunsNoBody) {
    EXPECT_TRUE(FirstRun("fails-in-the-child")) << "the set-up before the call cannot be repeated";
    const Outcome outcome = RunAside([] { return std::string("ran"); });
    std::filesystem::remove(support::TempDir() + "/fails-in-the-child");
    EXPECT_FALSE(outcome.text.has_value()) << *outcome.text;
    ASSERT_EQ(outcome.failures.size(), 1u) << Joined(outcome.failures);
    EXPECT_NE(outcome.failures[0].find("the set-up before the call cannot be repeated"), std::string::npos)
        << outcome.failures[0];
    EXPECT_NE(outcome.failures[0].find("its body was not run"), std::string::npos) << outcome.failures[0];
}

TEST(ChildRun, AChildWhoseTestEndsWithoutTheCallFailsTheTest) {
    if (!FirstRun("no-call-in-the-child"))
        return;
    const Outcome outcome = RunAside([] { return std::string("ran"); });
    std::filesystem::remove(support::TempDir() + "/no-call-in-the-child");
    EXPECT_FALSE(outcome.text.has_value()) << *outcome.text;
    ASSERT_EQ(outcome.failures.size(), 1u) << Joined(outcome.failures);
    EXPECT_NE(outcome.failures[0].find("without coming to its RunInChild call 1"), std::string::npos)
        << outcome.failures[0];
}

} // namespace
