#include "platform/concurrency/RunLoop.h"

#include "concurrency/src/MainQueue.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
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
    // The block from another thread is queued before the timers are set: a thread's start
    // may take longer than a timer's delay (it does under ThreadSanitizer).
    std::thread([&] { DispatchQueue::main()->async([&] { record(1); }); }).join();
    DispatchQueue::main()->asyncAfter(40ms, [&] {
        record(3);
        RunLoop::stop();
    });
    DispatchQueue::main()->asyncAfter(20ms, [&] { record(2); });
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
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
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
    const size_t sourcesBefore = RunLoop::sourceCount();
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
    EXPECT_EQ(RunLoop::sourceCount(), sourcesBefore);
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

// Two sources found ready in one wait: the first callback to run removes the other, closes
// its fd and puts a new source on the same number. The other's readiness, taken in with the
// same wait, runs neither its callback nor the newcomer's (which nothing made readable); the
// newcomer is watched from then on.
TEST(RunLoopSources, ASourceReplacedOnTheSameFdNumberFromACallbackGetsNoneOfTheOldReadiness) {
    WatchedPipe first;
    WatchedPipe second;
    WatchedPipe replacement;
    WatchedPipe* removed = nullptr;
    auto replaceTheOther = [&](WatchedPipe& other) {
        return [&] {
            if (removed) return;
            removed = &other;
            RunLoop::removeSource(other.id);
            other.id = 0;
            // The replacement's read end takes the number the other's read end had.
            const int original = replacement.fds[0];
            ASSERT_EQ(::dup3(original, other.fds[0], O_CLOEXEC), other.fds[0]);
            ::close(original);
            replacement.fds[0] = other.fds[0];
            other.fds[0] = -1;
            replacement.watch();
        };
    };
    first.then = replaceTheOther(second);
    second.then = replaceTheOther(first);
    first.watch();
    second.watch();
    first.poke();
    second.poke();
    RunLoop::drainMainQueue();
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(first.calls.load() + second.calls.load(), 1);
    EXPECT_EQ(replacement.calls.load(), 0);

    replacement.poke();
    EXPECT_TRUE(RunLoop::runUntil([&] { return replacement.calls.load() > 0; }, 10s));
    EXPECT_EQ(removed->calls.load(), 0);
}

// Inside the platform, a source may wait for its fd to turn writable: its callback learns
// what was ready, and a change of what it waits for holds from the next wait on.
TEST(RunLoopSources, AWriteInterestSourceRunsWhenItsSocketTurnsWritable) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    // Full, the socket is not writable until its peer reads.
    std::vector<char> chunk(65536, 'x');
    while (::write(ends[0], chunk.data(), chunk.size()) > 0) {
    }
    std::vector<std::uint32_t> seen;
    auto& loop = mainQueueImpl();
    auto id = loop.addSource(ends[0], EPOLLOUT, [&](std::uint32_t ready) { seen.push_back(ready); });
    ASSERT_NE(id, 0u);
    RunLoop::drainMainQueue();
    EXPECT_TRUE(seen.empty());

    std::thread reader([&] {
        while (::read(ends[1], chunk.data(), chunk.size()) > 0) {
        }
    });
    reader.join();
    ASSERT_TRUE(RunLoop::runUntil([&] { return !seen.empty(); }, 10s));
    EXPECT_TRUE(seen.back() & EPOLLOUT);

    // Writable all along, it is now watched for reading only.
    ASSERT_TRUE(loop.modifySource(id, EPOLLIN));
    seen.clear();
    RunLoop::drainMainQueue();
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(::write(ends[1], "y", 1), 1);
    ASSERT_TRUE(RunLoop::runUntil([&] { return !seen.empty(); }, 10s));
    EXPECT_EQ(seen.back() & (EPOLLIN | EPOLLOUT), static_cast<std::uint32_t>(EPOLLIN));

    loop.removeSource(id);
    EXPECT_FALSE(loop.modifySource(id, EPOLLOUT));
    ::close(ends[0]);
    ::close(ends[1]);
}
