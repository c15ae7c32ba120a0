/*
 * Tests the log viewer sink against a receiving datagram socket. The socket is bound at the path
 * the sink computes, inside a fresh folder that ZUDORAQV3_LOGVIEWER_DIR points to for each test. A
 * test prepares the folder with os::PrepareLogViewerFolder, binds a Receiver at
 * os::LogViewerSocketPath, then checks os::LogViewerPresent and os::SendToLogViewer. Messages must
 * arrive whole and in order. A missing reader, a reader that has left, or a folder not private to
 * the user gives false at once. A full queue makes the send fail instead of waiting.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/os/FileSystem.h"
#include "platform/os/LogViewerSink.h"
#include "tests/support/TestEnv.h"

namespace {

// A stand-in log viewer: binds the socket and reads what arrives without waiting.
class Receiver {
public:
    explicit Receiver(const std::string& path) {
        // A datagram socket keeps each send as one message, and the non-blocking flag means
        // Receive never waits for data.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path into the zeroed address, so a terminating NUL
        // always remains.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // A bind failure is recorded rather than thrown, so each test checks Bound before relying
        // on the receiver.
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Receiver() { Close(); }
    // Setting m_fd to -1 makes a second call do nothing, so an explicit Close followed by the
    // destructor closes only once.
    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool Bound() const { return m_bound; }
    std::string Receive() {
        char buffer[1024];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Any recv error, including an empty queue, returns the marker text "<nothing>", which
        // tests compare against to show that nothing arrived.
        return got < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(got));
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

class LogViewerSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The saved value lets TearDown put the override back; an unset variable is saved as the
        // empty string.
        const char* before = std::getenv("ZUDORAQV3_LOGVIEWER_DIR");
        m_saved = before ? before : "";
        // Short, as the socket's path in it must be; each test starts it afresh.
        m_dir = support::TempDir() + "/viewer";
        // Both removals clear folders a previous test may have left, including the link target
        // made by the link test.
        std::filesystem::remove_all(m_dir);
        std::filesystem::remove_all(m_dir + "-real");
        ::setenv("ZUDORAQV3_LOGVIEWER_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override { ::setenv("ZUDORAQV3_LOGVIEWER_DIR", m_saved.c_str(), 1); }

    std::string m_saved;
    std::string m_dir;
};

TEST_F(LogViewerSinkTest, ABoundViewerReceivesEachMessageWhole) {
    EXPECT_EQ(os::LogViewerSocketPath(), m_dir + "/VelkaronLogReader02.sock");
    ASSERT_TRUE(os::PrepareLogViewerFolder());
    Receiver viewer(os::LogViewerSocketPath());
    ASSERT_TRUE(viewer.Bound());

    EXPECT_TRUE(os::LogViewerPresent());
    // The string is built with an explicit length of 10 so its embedded NUL byte is kept;
    // receiving it equal shows the sink sends by length, not as a C string.
    const std::string first("\x01\x00line one", 10);
    const std::string second(266, 'z');
    EXPECT_TRUE(os::SendToLogViewer(first.data(), first.size()));
    EXPECT_TRUE(os::SendToLogViewer(second.data(), second.size()));
    // Datagrams are read back in the order they were sent, one recv each.
    EXPECT_EQ(viewer.Receive(), first);
    EXPECT_EQ(viewer.Receive(), second);
}

TEST_F(LogViewerSinkTest, NoViewerOrAViewerThatLeftMeansFalseAtOnce) {
    EXPECT_FALSE(os::LogViewerPresent());
    EXPECT_FALSE(os::SendToLogViewer("x", 1));

    ASSERT_TRUE(os::PrepareLogViewerFolder());
    {
        Receiver viewer(os::LogViewerSocketPath());
        ASSERT_TRUE(viewer.Bound());
    }
    // The socket file stays behind; nobody reads it any more.
    EXPECT_TRUE(os::FileExists(os::LogViewerSocketPath()));
    // A socket file with no bound reader does not count as a present viewer.
    EXPECT_FALSE(os::LogViewerPresent());
    EXPECT_FALSE(os::SendToLogViewer("x", 1));
}

TEST_F(LogViewerSinkTest, AViewerThatDoesNotReadNeverBlocksTheSender) {
    ASSERT_TRUE(os::PrepareLogViewerFolder());
    Receiver viewer(os::LogViewerSocketPath());
    ASSERT_TRUE(viewer.Bound());
    const std::string message(266, 'm');
    int sent = 0;
    // Sends until one fails, with a cap of a million so the loop ends even if every send succeeds;
    // the receiver reads nothing meanwhile, so its queue fills.
    while (sent < 1000000 && os::SendToLogViewer(message.data(), message.size()))
        ++sent;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 1000000) << "the queue filled up and the send said so instead of waiting";
    // The first queued message is still intact after the failed sends.
    EXPECT_EQ(viewer.Receive(), message);
}

TEST_F(LogViewerSinkTest, TheFolderIsMadePrivateAndAnOpenFolderIsRefused) {
    ASSERT_TRUE(os::PrepareLogViewerFolder());
    struct stat st {};
    ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
    // The mask keeps all twelve mode bits, so this also checks that no setuid, setgid or sticky
    // bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    Receiver viewer(os::LogViewerSocketPath());
    ASSERT_TRUE(viewer.Bound());
    // After the socket is bound, opening the folder to group and others makes preparing, presence
    // and sending all refuse, and nothing reaches the reader.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    EXPECT_FALSE(os::PrepareLogViewerFolder());
    EXPECT_FALSE(os::LogViewerPresent());
    EXPECT_FALSE(os::SendToLogViewer("secret", 6));
    EXPECT_EQ(viewer.Receive(), "<nothing>");
}

TEST_F(LogViewerSinkTest, ALinkInPlaceOfTheFolderIsRefused) {
    const std::string real = m_dir + "-real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    // The folder path becomes a link to a private folder; preparation must still refuse it.
    ASSERT_EQ(::symlink(real.c_str(), m_dir.c_str()), 0);
    EXPECT_FALSE(os::PrepareLogViewerFolder());
}

TEST_F(LogViewerSinkTest, FolderFollowsTheSessionRuntimeFolderWithoutAnOverride) {
    ::unsetenv("ZUDORAQV3_LOGVIEWER_DIR");
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(os::LogViewerFolder(), "/run/user/4242/zudoraqv3");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(os::LogViewerFolder(), "/tmp/zudoraqv3-" + std::to_string(::getuid()));
    // XDG_RUNTIME_DIR is restored only if it was set before; the override variable stays unset
    // until TearDown sets it again.
    if (before)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

} // namespace
