/*
 * Drives the roller, which starts a new log file once the current one is more than a day old. Each
 * message restarts a wait of five seconds, and only when it ends is the stored timestamp read and
 * compared with the clock. The settings count those reads, which lets the tests count checks. Time
 * is virtual: the clock is advanced first and the main queue drained after it.
 */
#include "Core/Logger/LogFileRoller.h"
#include "Core/Logger/LogFormatter.h"
#include "Core/Logger/Logger.h"

#include "LogTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace std::chrono_literals;
using velmora::testing::CountingLogSettings;

namespace {
// Whole seconds, so that "exactly a day" is exact in floating point.
const platform::WallTime kStart = platform::fromSecondsSince1970(1709647629);

class LogFileRollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto manager = std::make_shared<LogFileManager>(settings, home.path(), LogFileManager::defaultDateFormat, "Velmora");
        // The sink's own timer is off, so only the roller rolls.
        sink = std::make_shared<LogFileSink>(manager, 1'000'000, 0);
        sink->set_formatter(std::make_unique<LogFormatter>());
        roller = std::make_shared<LogFileRoller>(sink, settings, 5.0);
    }
    void TearDown() override {
        // Cancelled before the queue is drained, so that a check still waiting cannot touch a test
        // that is ending.
        roller->cancelPendingCheck();
        platform::RunLoop::drainMainQueue();
    }
    // Each check reads the stored timestamp once, so the number of reads stands for the number of
    // checks.
    int checks() const { return settings->timestampReads.load(); }
    void advanceAndDrain(platform::Duration by) {
        clock.advance(by);
        platform::RunLoop::drainMainQueue();
    }

    testsupport::TempHome home;
    // Declared before the sink and the roller, so both are destroyed while the virtual clock is
    // still in place.
    platform::VirtualClock::Scope clock{kStart};
    std::shared_ptr<CountingLogSettings> settings = std::make_shared<CountingLogSettings>();
    std::shared_ptr<LogFileSink> sink;
    std::shared_ptr<LogFileRoller> roller;
};
} // namespace

TEST_F(LogFileRollerTest, BurstRunsOneCheckFiveSecondsAfterItsLastMessage) {
    // Messages arrive at 0, 1, 2 and 3 s and each one moves the deadline. With the last at 4 s the
    // check is due at 9 s: nothing has happened by 8.9 s, and one check has run 0.1 s later.
    for (int i = 0; i < 4; ++i) {
        roller->scheduleRollCheck();
        advanceAndDrain(1s);
    }
    roller->scheduleRollCheck();  // the last message, at 4 s
    advanceAndDrain(4900ms);
    EXPECT_EQ(checks(), 0);
    EXPECT_TRUE(roller->hasPendingCheck());
    advanceAndDrain(100ms);
    EXPECT_EQ(checks(), 1);
    EXPECT_FALSE(roller->hasPendingCheck());
    // A check does not repeat by itself; without new messages a whole minute stays quiet.
    advanceAndDrain(60s);
    EXPECT_EQ(checks(), 1);

    // A later message starts a new debounce.
    roller->scheduleRollCheck();
    advanceAndDrain(5s);
    EXPECT_EQ(checks(), 2);
}

TEST_F(LogFileRollerTest, RollsOnlyWhenTheFileIsStrictlyOlderThanADay) {
    // Opens the first file and stores the virtual time as its start.
    sink->rollLogFile();
    const auto first = sink->currentLogFilePath();
    const double begun = settings->timestamp.load();
    EXPECT_EQ(begun, platform::toSecondsSince1970(kStart));

    // At exactly 86400 s the file is not yet old enough. One millisecond more makes the roll
    // happen and stores a new start.
    clock.advance(86400s);
    roller->rollIfNeeded();
    EXPECT_EQ(sink->currentLogFilePath(), first);
    EXPECT_EQ(settings->timestamp.load(), begun);

    clock.advance(1ms);
    roller->rollIfNeeded();
    EXPECT_NE(sink->currentLogFilePath(), first);
    EXPECT_DOUBLE_EQ(settings->timestamp.load(), begun + 86400.001);
}

TEST_F(LogFileRollerTest, NeverStoredTimestampRollsAtTheFirstCheck) {
    Logger logger(sink, roller, nullptr);
    logger.info("[Test] first");
    logger.flush();
    const auto first = sink->currentLogFilePath();
    // Set after the first line, because opening the file has stored a time. Zero puts the start in
    // 1970, which is more than a day ago for any check.
    settings->timestamp = 0;  // as on an installation that never stored one

    advanceAndDrain(5s);
    EXPECT_EQ(checks(), 1);
    EXPECT_NE(sink->currentLogFilePath(), first);
    EXPECT_DOUBLE_EQ(settings->timestamp.load(), platform::toSecondsSince1970(kStart) + 5);
}

TEST_F(LogFileRollerTest, MessagesFromManyThreadsLeaveExactlyOnePendingCheck) {
    Logger logger(sink, roller, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Half of the 4000 calls go straight to the roller and half through the logger.
                // The clock stands still meanwhile, so each call asks for the same deadline, 5 s
                // after the start.
                if (i % 2 == 0) {
                    roller->scheduleRollCheck();
                } else {
                    logger.debug("[Thread " + std::to_string(t) + "] message " + std::to_string(i));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    logger.flush();
    EXPECT_TRUE(roller->hasPendingCheck());
    // A second timer left behind by a race would show as a count of 2. One millisecond short of
    // the deadline there is no check, and after it exactly one.
    advanceAndDrain(4999ms);
    EXPECT_EQ(checks(), 0);
    advanceAndDrain(1ms);
    EXPECT_EQ(checks(), 1);
    advanceAndDrain(30s);
    EXPECT_EQ(checks(), 1);
    EXPECT_FALSE(roller->hasPendingCheck());
}
