#include "platform/system/SystemLogWriter.h"

#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>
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
        std::filesystem::remove(path_);
    }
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
    EXPECT_EQ(second->rfind("<27>", 0), 0u) << *second;
    EXPECT_EQ(writer.connectAttempts(), 1u);
}

TEST(SystemLogWriterTest, MissingLogIsRetriedWithAGrowingPauseNotPerLine) {
    testsupport::TempHome home;
    VirtualClock::Scope clock;
    const auto path = home.path() / "log";
    SystemLogWriter writer("velmora-test", LOG_USER, path);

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
    EXPECT_TRUE(writer.write(LOG_INFO, "after"));
    auto line = restarted.next();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("]: after"), std::string::npos);
    EXPECT_EQ(writer.connectAttempts(), 2u);
}

TEST(SystemLogWriterTest, ALogThatStopsReadingCostsLinesNeverAWait) {
    testsupport::TempHome home;
    const auto path = home.path() / "log";
    LogTarget log(path);
    SystemLogWriter writer("velmora-test", LOG_DAEMON, path);

    // Nobody reads: the socket's queue fills after a few hundred lines at most. Every write
    // must come back at once, the ones that did not fit with false; the writer runs on its
    // own thread so that a blocked send fails the test instead of hanging it.
    std::promise<std::pair<int, int>> outcome;
    auto finished = outcome.get_future();
    std::thread writing([&] {
        int sent = 0, dropped = 0;
        for (int i = 0; i < 5000; ++i) (writer.write(LOG_INFO, "line " + std::to_string(i)) ? sent : dropped)++;
        outcome.set_value({sent, dropped});
    });
    const bool returned = finished.wait_for(20s) == std::future_status::ready;
    if (!returned) {
        // Unblock the writer so that the thread can be joined: draining makes room.
        while (finished.wait_for(10ms) != std::future_status::ready) {
            while (log.next()) {
            }
        }
    }
    writing.join();
    ASSERT_TRUE(returned) << "a write waited for the log reader";
    auto [sent, dropped] = finished.get();
    EXPECT_GT(sent, 0);
    EXPECT_GT(dropped, 0);

    // Once the log reads again, lines go through on the same connection.
    int queued = 0;
    while (log.next()) ++queued;
    EXPECT_EQ(queued, sent);
    EXPECT_TRUE(writer.write(LOG_INFO, "after"));
    auto after = log.next();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->ends_with("]: after")) << *after;
    EXPECT_EQ(writer.connectAttempts(), 1u);
}
