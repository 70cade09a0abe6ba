#include "platform/RunLoop.h"

#include "platform/DispatchQueue.h"
#include "platform/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

// The loop sleeps with no interval of its own, so each of these ends only because the
// event it waits for woke it.
TEST(RunLoopTest, RunEndsOnAStopFromAnotherThread) {
    std::thread stopper([] {
        std::this_thread::sleep_for(30ms);
        RunLoop::stop();
    });
    const auto started = std::chrono::steady_clock::now();
    RunLoop::run();
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(RunLoopTest, BlocksAndTimersRunInOrderOnTheMainThread) {
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    auto record = [&](int n) {
        if (!isMainThread()) offMain = true;
        order.push_back(n);
    };
    DispatchQueue::main()->asyncAfter(40ms, [&] {
        record(3);
        RunLoop::stop();
    });
    DispatchQueue::main()->asyncAfter(20ms, [&] { record(2); });
    std::thread([&] { DispatchQueue::main()->async([&] { record(1); }); }).join();
    RunLoop::run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(offMain);
}

TEST(RunLoopTest, RunUntilReturnsAtItsDeadlineWhenNothingComes) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunLoop::runUntil([] { return false; }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

TEST(RunLoopTest, AnEarlierTimerIsNotHeldBehindALaterOne) {
    std::atomic<bool> fired{false};
    auto far = DispatchQueue::main()->asyncAfter(1h, [] {});
    DispatchQueue::main()->asyncAfter(20ms, [&] { fired = true; });
    EXPECT_TRUE(RunLoop::runUntil([&] { return fired.load(); }, 10s));
    far->cancel();
}

TEST(RunLoopTest, VirtualTimerWakesTheLoopWhenTheClockIsAdvanced) {
    VirtualClock::Scope clock;
    std::atomic<int> fired{0};
    DispatchQueue::main()->asyncAfter(1h, [&] {
        fired++;
        RunLoop::stop();
    });
    std::thread advancer([&] {
        std::this_thread::sleep_for(30ms);
        clock.advance(1h);
    });
    RunLoop::run();
    advancer.join();
    EXPECT_EQ(fired.load(), 1);
}
