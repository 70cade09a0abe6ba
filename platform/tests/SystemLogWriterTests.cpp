/*
 * Checks how SystemLogWriter formats its lines and when it connects, against a datagram socket
 * that takes the place of the system log. The tests write through the writer, read the datagrams
 * back from LogTarget, and use connectAttempts() to tell a reused connection from a new one. The
 * retry test runs on a virtual clock, so its pauses pass only when the test advances them.
 */
#include "platform/SystemLogWriter.h"

#include "platform/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A system log stand-in: a datagram socket bound at a path, read without blocking.
class LogTarget {
public:
    explicit LogTarget(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.string().size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~LogTarget() {
        ::close(fd_);
        // Closing a Unix socket leaves its file behind, and a later bind to the same path would
        // fail on it; the restart test binds there twice.
        std::filesystem::remove(path_);
    }
    // One recv takes one datagram, so each result is one written line. The socket does not block,
    // so an empty queue gives nullopt at once.
    std::optional<std::string> next() {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace

TEST(SystemLogWriterTest, LinesCarryPriorityNameAndProcessOverOneConnection) {
    testsupport::TempHome home;
    const auto path = home.path() / "log";
    LogTarget target(path);
    SystemLogWriter writer("velmora-test", LOG_DAEMON, path);

    EXPECT_TRUE(writer.write(LOG_NOTICE, "first line"));
    EXPECT_TRUE(writer.write(LOG_ERR, "second line"));
    auto first = target.next();
    auto second = target.next();
    ASSERT_TRUE(first && second);
    const std::string tail = " velmora-test[" + std::to_string(::getpid()) + "]: ";
    EXPECT_EQ(first->rfind("<29>", 0), 0u) << *first;  // daemon facility (3 << 3) + notice (5)
    EXPECT_NE(first->find(tail + "first line"), std::string::npos) << *first;
    // Daemon facility 3 << 3 = 24, plus 3 for an error, gives 27.
    EXPECT_EQ(second->rfind("<27>", 0), 0u) << *second;
    EXPECT_EQ(writer.connectAttempts(), 1u);
}

TEST(SystemLogWriterTest, MissingLogIsRetriedWithAGrowingPauseNotPerLine) {
    testsupport::TempHome home;
    VirtualClock::Scope clock;
    const auto path = home.path() / "log";
    SystemLogWriter writer("velmora-test", LOG_USER, path);

    // Only the first write tries to connect; the clock stands still, so the other 99 fall inside
    // the pause.
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(writer.write(LOG_INFO, "lost"));
    EXPECT_EQ(writer.connectAttempts(), 1u);

    clock.advance(SystemLogWriter::firstRetryDelay);
    EXPECT_FALSE(writer.write(LOG_INFO, "lost"));
    EXPECT_EQ(writer.connectAttempts(), 2u);

    // The pause doubled: one first pause later it is still waiting.
    clock.advance(SystemLogWriter::firstRetryDelay);
    EXPECT_FALSE(writer.write(LOG_INFO, "lost"));
    EXPECT_EQ(writer.connectAttempts(), 2u);

    LogTarget target(path);
    // Two first pauses have now passed since the second attempt, which is the doubled pause, so
    // this write tries again and finds the target bound just above.
    clock.advance(SystemLogWriter::firstRetryDelay);
    EXPECT_TRUE(writer.write(LOG_INFO, "back"));
    EXPECT_EQ(writer.connectAttempts(), 3u);
    auto line = target.next();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("]: back"), std::string::npos);

    // Once connected again, the pause starts from the first one.
    clock.advance(SystemLogWriter::longestRetryDelay);
    EXPECT_TRUE(writer.write(LOG_INFO, "still"));
    EXPECT_EQ(writer.connectAttempts(), 3u);
}

TEST(SystemLogWriterTest, RestartedLogIsReconnectedWithoutLosingTheLine) {
    testsupport::TempHome home;
    const auto path = home.path() / "log";
    SystemLogWriter writer("velmora-test", LOG_USER, path);
    {
        LogTarget target(path);
        EXPECT_TRUE(writer.write(LOG_INFO, "before"));
    }
    LogTarget restarted(path);
    // The writer is still connected to the socket that was closed, so this one call has to notice
    // the failure, connect to the new socket and send the same line again.
    EXPECT_TRUE(writer.write(LOG_INFO, "after"));
    auto line = restarted.next();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("]: after"), std::string::npos);
    EXPECT_EQ(writer.connectAttempts(), 2u);
}
