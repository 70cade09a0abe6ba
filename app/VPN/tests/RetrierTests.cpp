#include "VPN/Retrier.h"
#include "VPN/tests/VPNTestSupport.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Actions run on the global queue; give them a bounded real-time moment to land.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return predicate();
}

// Lets work already handed to the global queue finish before a "nothing ran" check.
void settle() { std::this_thread::sleep_for(50ms); }

TEST(RetryPolicyTest, WaitsStayInsideTheRowAndReachBothEnds) {
    RetryPolicy lowest(RetryPolicy::pushMessageServiceTable(), std::make_shared<ExtremeRandomSource>(false));
    RetryPolicy highest(RetryPolicy::pushMessageServiceTable(), std::make_shared<ExtremeRandomSource>(true));
    const std::vector<std::tuple<int64_t, int64_t, int64_t>> rows = {
        {1, 1, 15}, {2, 15, 30}, {3, 30, 60}, {4, 60, 120}, {5, 120, 180}, {10, 120, 180}};
    for (const auto& [attempt, low, high] : rows) {
        EXPECT_EQ(lowest.timeout(attempt), low) << attempt;
        EXPECT_EQ(highest.timeout(attempt), high) << attempt;
    }
    RetryPolicy seeded(RetryPolicy::networkStatusObserverTable(), std::make_shared<SeededRandomSource>(7));
    std::set<int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto wait = seeded.timeout(2);
        ASSERT_GE(wait, 15);
        ASSERT_LE(wait, 30);
        seen.insert(wait);
    }
    EXPECT_EQ(seen.size(), 16u) << "every whole second of the row, both ends included";
    RetryPolicy system(RetryPolicy::networkStatusObserverTable());
    for (int i = 0; i < 100; ++i) {
        auto wait = system.timeout(3);
        ASSERT_TRUE(wait >= 30 && wait <= 60);
    }
}

TEST(RetryPolicyTest, RefusesOutsideTheTable) {
    RetryPolicy policy(RetryPolicy::networkStatusObserverTable());
    for (int64_t attempt : {0, 4, -1, 100}) EXPECT_THROW(policy.timeout(attempt), RetryPolicy::Error) << attempt;
    EXPECT_THROW(RetryPolicy({}).timeout(1), RetryPolicy::Error);
    RetryPolicy overlapping({{{1, 5}, {7, 7}}, {{1, 1}, {9, 9}}});
    EXPECT_EQ(overlapping.timeout(1), 7) << "the earlier row wins";
}

class RetrierTest : public ::testing::Test {
protected:
    std::shared_ptr<Retrier> make(std::vector<AttemptTimeout> table, std::optional<double> cooldown = std::nullopt) {
        auto policy = std::make_shared<RetryPolicy>(std::move(table), std::make_shared<ExtremeRandomSource>(false));
        auto action = [this] { ++runs; };
        return cooldown ? Retrier::make(policy, *cooldown, action, logger) : Retrier::make(policy, action, logger);
    }

    platform::VirtualClock::Scope clock;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::atomic<int> runs{0};
};

TEST_F(RetrierTest, RunsTheActionWhenTheWaitIsOver) {
    auto retrier = make({{{1, 1}, {5, 5}}, {{2, 2}, {20, 20}}});
    retrier->retry();
    EXPECT_EQ(logger->texts("info"), std::vector<std::string>{"[Retrier] Will retry after 5 seconds timeout"});
    clock.advance(4999ms);
    settle();
    EXPECT_EQ(runs, 0);
    clock.advance(1ms);
    EXPECT_TRUE(eventually([&] { return runs == 1; }));
    retrier->retry();
    EXPECT_EQ(retrier->attempt(), 2);
    clock.advance(20s);
    EXPECT_TRUE(eventually([&] { return runs == 2; }));
}

TEST_F(RetrierTest, FourthCallOfTheThreeRowTableIsRefusedForGood) {
    auto retrier = make(RetryPolicy::networkStatusObserverTable());
    for (int i = 0; i < 3; ++i) retrier->retry();
    retrier->retry();
    retrier->retry();
    EXPECT_EQ(retrier->attempt(), 5);
    EXPECT_EQ(logger->texts("error"), (std::vector<std::string>{"[Retrier] Failed to retry: noMatchingAttemptRange",
                                                                "[Retrier] Failed to retry: noMatchingAttemptRange"}));
    EXPECT_FALSE(retrier->hasPendingCooldown());
    clock.advance(24h);
    EXPECT_TRUE(eventually([&] { return runs == 3; }));
    settle();
    EXPECT_EQ(runs, 3) << "the refused calls scheduled nothing";
}

TEST_F(RetrierTest, CooldownResetsTheCounterAndRunsTheActionOnce) {
    auto retrier = make(RetryPolicy::pushMessageServiceTable(), RetryPolicy::pushMessageServiceCooldownPeriod);
    for (int i = 0; i < 10; ++i) retrier->retry();
    clock.advance(180s);
    EXPECT_TRUE(eventually([&] { return runs == 10; }));

    retrier->retry();
    retrier->retry();  // a second refusal replaces the pending cool-down instead of adding one
    EXPECT_EQ(retrier->attempt(), 12);
    EXPECT_TRUE(retrier->hasPendingCooldown());
    auto info = logger->texts("info");
    ASSERT_EQ(info.size(), 12u);
    EXPECT_EQ(info[10], "[Retrier] Attempts counter will be reset after cooldown period of 3600.0 seconds");

    clock.advance(3599s);
    settle();
    EXPECT_EQ(runs, 10);
    clock.advance(1s);
    EXPECT_TRUE(eventually([&] { return retrier->attempt() == 0 && runs == 11; }));
    settle();
    EXPECT_EQ(runs, 11);
    clock.advance(3600s);
    settle();
    EXPECT_EQ(runs, 11);

    retrier->retry();
    EXPECT_EQ(retrier->attempt(), 1);
    EXPECT_EQ(logger->texts("info").back(), "[Retrier] Will retry after 1 seconds timeout");
}

TEST_F(RetrierTest, ResetCancelsScheduledRetriesAndTheCooldown) {
    auto retrier = make({{{1, 1}, {30, 30}}}, 60);
    retrier->retry();
    retrier->retry();  // refused: cool-down pending
    ASSERT_TRUE(retrier->hasPendingCooldown());
    retrier->reset();
    EXPECT_EQ(retrier->attempt(), 0);
    EXPECT_FALSE(retrier->hasPendingCooldown());
    clock.advance(1h);
    settle();
    EXPECT_EQ(runs, 0) << "a retry scheduled before a reset must not run after it";
}

TEST_F(RetrierTest, ReleasedRetrierRunsNothing) {
    auto retrier = make({{{1, 1}, {30, 30}}}, 60);
    retrier->retry();
    retrier->retry();
    retrier.reset();
    clock.advance(1h);
    settle();
    EXPECT_EQ(runs, 0);
}

TEST_F(RetrierTest, RetryAndResetFromTwoThreads) {
    auto retrier = make(RetryPolicy::pushMessageServiceTable(), 5);
    std::atomic<bool> go{false};
    std::thread retrying([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 500; ++i) retrier->retry();
    });
    std::thread resetting([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 500; ++i) {
            retrier->reset();
            clock.advance(1s);
        }
    });
    go = true;
    retrying.join();
    resetting.join();
    retrier->reset();
    clock.advance(1h);
    settle();
    const int before = runs;
    clock.advance(1h);
    settle();
    EXPECT_EQ(runs, before) << "nothing stays scheduled after the last reset";
    EXPECT_EQ(retrier->attempt(), 0);
}

TEST(DoubleDescriptionTest, WholeNumbersKeepADecimalPlace) {
    EXPECT_EQ(doubleDescription(3600), "3600.0");
    EXPECT_EQ(doubleDescription(0.5), "0.5");
    EXPECT_EQ(doubleDescription(90.25), "90.25");
}

} // namespace
} // namespace velmora::testing
