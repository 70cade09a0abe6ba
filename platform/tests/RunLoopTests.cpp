#include "platform/RunLoop.h"

#include "platform/DispatchQueue.h"
#include "platform/VirtualClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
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

namespace {

// A pipe whose read end is a run-loop source; the callback empties it and counts.
struct WatchedPipe {
    int fds[2] = {-1, -1};
    RunLoop::SourceId id = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> offMain{false};
    // Runs in the callback, after the pipe is emptied.
    std::function<void()> then;

    WatchedPipe() {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2";
    }
    ~WatchedPipe() {
        if (id) RunLoop::removeSource(id);
        for (int fd : fds) ::close(fd);
    }
    void watch() {
        id = RunLoop::addSource(fds[0], [this] {
            if (!isMainThread()) offMain = true;
            char buffer[64];
            while (::read(fds[0], buffer, sizeof buffer) > 0) {
            }
            ++calls;
            if (then) then();
        });
    }
    void poke() { [[maybe_unused]] auto written = ::write(fds[1], "x", 1); }
};

} // namespace

TEST(RunLoopSources, AReadableSourceRunsItsCallbackOnTheMainThread) {
    WatchedPipe pipe;
    pipe.watch();
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        pipe.poke();
    });
    EXPECT_TRUE(RunLoop::runUntil([&] { return pipe.calls.load() > 0; }, 10s));
    writer.join();
    EXPECT_FALSE(pipe.offMain);
    // Emptied by its callback, it is not readable any more and stays quiet.
    RunLoop::drainMainQueue();
    EXPECT_EQ(pipe.calls.load(), 1);
}

// A source added by another thread while the main thread sleeps is watched from then on: the
// sleeper wakes to take it up instead of sleeping until its deadline.
TEST(RunLoopSources, ASourceAddedWhileTheLoopSleepsIsWatchedAtOnce) {
    WatchedPipe pipe;
    std::thread adder([&] {
        std::this_thread::sleep_for(20ms);
        pipe.watch();
        pipe.poke();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunLoop::runUntil([&] { return pipe.calls.load() > 0; }, 30s));
    adder.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// Removed by another thread while the main thread sleeps with its fd in the poll set, a
// source's callback is not run, though its fd turns readable right after.
TEST(RunLoopSources, ASourceRemovedFromAnotherThreadIsNotRunAgain) {
    WatchedPipe pipe;
    pipe.watch();
    std::atomic<bool> done{false};
    std::thread remover([&] {
        std::this_thread::sleep_for(20ms);
        RunLoop::removeSource(pipe.id);
        pipe.poke();
        // One more wake-up, after the fd turned readable.
        std::this_thread::sleep_for(20ms);
        DispatchQueue::main()->async([&] { done = true; });
    });
    EXPECT_TRUE(RunLoop::runUntil([&] { return done.load(); }, 10s));
    remover.join();
    pipe.id = 0;
    RunLoop::drainMainQueue();
    EXPECT_EQ(pipe.calls.load(), 0);
    EXPECT_FALSE(RunLoop::runSource(pipe.id));
    for (const auto& source : RunLoop::sources()) EXPECT_NE(source.fd, pipe.fds[0]);
}

// Callers that spin on drainMainQueue instead of sleeping in the loop still see sources
// served, without waiting for one that is not readable.
TEST(RunLoopSources, DrainingServesReadableSourcesWithoutWaiting) {
    WatchedPipe quiet;
    quiet.watch();
    WatchedPipe ready;
    std::vector<int> order;
    // What the callback queues runs in the same drain.
    ready.then = [&] {
        order.push_back(1);
        DispatchQueue::main()->async([&] { order.push_back(2); });
    };
    ready.watch();
    ready.poke();
    RunLoop::drainMainQueue();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(quiet.calls.load(), 0);
}

// The loop's deadline is kept to the nanosecond, never rounded down to an earlier wake-up,
// with sources in the wait or not.
TEST(RunLoopSources, RunUntilNeverReturnsBeforeItsDeadline) {
    WatchedPipe quiet;
    for (bool withSource : {false, true}) {
        if (withSource) quiet.watch();
        for (auto limit : {1ms, 2ms, 7ms}) {
            const auto started = std::chrono::steady_clock::now();
            EXPECT_FALSE(RunLoop::runUntil([] { return false; }, limit));
            EXPECT_GE(std::chrono::steady_clock::now() - started, limit) << limit.count() << " ms";
        }
    }
}
