/*
 * Exercises serial and main queues, delayed blocks, groups, semaphores and operation queues
 * through their public calls. Blocks write into locals captured by reference, so the tests wait
 * for them, often with an empty sync, before reading the results. Timer tests install a virtual
 * clock first and step it by hand, while tests on the main queue must pump the run loop to get
 * their blocks run.
 */
#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/DispatchSemaphore.h"
#include "platform/concurrency/OperationQueue.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(DispatchQueueTest, SerialQueueRunsBlocksInOrderOneAtATime) {
    auto queue = DispatchQueue::makeSerial("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            // fetch_add returns the count before the add, so anything but 0 means another block
            // was still running.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // The empty block queues up behind the 200 others, so once sync returns, order is complete and
    // can be read here.
    queue->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
}

TEST(DispatchQueueTest, SyncFromManyThreadsIsSerialized) {
    auto queue = DispatchQueue::makeSerial("test.sync");
    int counter = 0;  // guarded only by the queue
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) queue->sync([&] { ++counter; });
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads times 500 increments; overlapping blocks could lose updates and leave less.
    EXPECT_EQ(counter, 4000);
}

TEST(DispatchQueueTest, SyncOnOwnQueueRunsInlineAndCurrentIsKnown) {
    auto queue = DispatchQueue::makeSerial("test.inline");
    bool inner = false;
    bool current = false;
    queue->sync([&] {
        current = queue->isCurrent() && DispatchQueue::current() == queue;
        // Queued behind the block that is running now, this sync would wait for itself forever, so
        // it has to run inline.
        queue->sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueueTest, MainQueueRunsOnlyWhenDrainedOnTheMainThread) {
    std::atomic<bool> ran{false};
    // The join guarantees the block is queued before the first check. It stores isMainThread(), so
    // the later wait succeeds only if it ran on the main thread.
    std::thread([&] { DispatchQueue::main()->async([&] { ran = isMainThread(); }); }).join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(RunLoop::runUntil([&] { return ran.load(); }, 10s));
}

TEST(DispatchQueueTest, BlocksQueuedBeforeTheLastReferenceGoesStillRun) {
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::makeSerial("test.release");
        for (int i = 0; i < 50; ++i) queue->async([&] { ran++; });
    }
    // Nothing is left to sync on, so the count is read as soon as the last reference has gone.
    EXPECT_EQ(ran.load(), 50);
}

TEST(DispatchQueueTest, AsyncAfterFollowsTheVirtualClock) {
    // Installed before asyncAfter, so that the deadlines are counted on the virtual uptime.
    VirtualClock::Scope clock;
    auto queue = DispatchQueue::makeSerial("test.after");
    std::atomic<int> fired{0};
    queue->asyncAfter(5s, [&] { fired++; });
    // Adding 100 makes a cancelled block that still ran stand out from the expected total of 1.
    auto cancelled = queue->asyncAfter(5s, [&] { fired += 100; });
    cancelled->cancel();
    clock.advance(4999ms);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0);
    // 4999 ms plus 1 ms lands exactly on the 5 s deadline, which must already count as due.
    clock.advance(1ms);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 1);
}

TEST(DispatchQueueTest, AsyncAfterOnMainQueueWithRealClock) {
    std::atomic<bool> fired{false};
    DispatchQueue::main()->asyncAfter(20ms, [&] { fired = true; });
    EXPECT_TRUE(RunLoop::runUntil([&] { return fired.load(); }, 10s));
}

TEST(DispatchQueueTest, VirtualTimersFireInDeadlineOrder) {
    VirtualClock::Scope clock;
    auto queue = DispatchQueue::makeSerial("test.order");
    std::vector<int> order;
    queue->asyncAfter(3s, [&] { order.push_back(3); });
    queue->asyncAfter(1s, [&] { order.push_back(1); });
    queue->asyncAfter(2s, [&] { order.push_back(2); });
    // One step passes all three deadlines, so the order 1, 2, 3 must come from the deadlines and
    // not from the scheduling order 3, 1, 2.
    clock.advance(10s);
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchGroupTest, WaitAndNotifyAfterEveryBlock) {
    DispatchGroup group;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        DispatchQueue::global()->async(group, [&] {
            std::this_thread::sleep_for(1ms);
            done++;
        });
    }
    std::atomic<bool> notified{false};
    group.notify(DispatchQueue::main(), [&] { notified = true; });
    EXPECT_TRUE(group.wait(5s));
    EXPECT_EQ(done.load(), 20);
    // This thread was blocked in wait() until now, so the notify block can run only once the main
    // queue is pumped here.
    EXPECT_TRUE(RunLoop::runUntil([&] { return notified.load(); }, 10s));
}

// The waiter's group or semaphore lives on its stack and goes as soon as the wait returns,
// while the thread whose leave or signal let it return may still be inside that call.
TEST(DispatchGroupTest, AGroupOrSemaphoreMayGoAsSoonAsItsWaitReturns) {
    struct Case {
        const char* name;
        std::function<bool(const QueuePtr& other)> handOverOnce;  // true when the wait ended in time
    };
    const std::vector<Case> cases = {
        {"group",
         [](const QueuePtr& other) {
             DispatchGroup group;
             // Entered before the block is queued; otherwise wait() could find the group empty and
             // return before leave() is called.
             group.enter();
             other->async([&group] { group.leave(); });
             return group.wait(5s);
         }},
        {"semaphore",
         [](const QueuePtr& other) {
             DispatchSemaphore semaphore;
             other->async([&semaphore] { semaphore.signal(); });
             return semaphore.wait(5s);
         }},
    };
    auto other = DispatchQueue::makeSerial("test.other");
    for (const auto& c : cases) {
        // Repeated 300 times per case because the overlap between the wait returning and the other
        // call finishing is short.
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(c.handOverOnce(other)) << c.name << " " << i;
    }
    // Lets the last leave or signal call finish before the test ends.
    other->sync([] {});
}

TEST(DispatchGroupTest, WaitTimesOutWhileEntered) {
    DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.wait(10ms));
    group.leave();
    EXPECT_TRUE(group.wait(10ms));
    // The one enter is already balanced, so a further leave throws.
    EXPECT_THROW(group.leave(), std::logic_error);
}

TEST(OperationQueueTest, RunsInOrderAndCancelsPending) {
    OperationQueue queue("test.operations");
    std::vector<int> order;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    // Holds the queue until release is set, so the second operation is still pending when the
    // cancel comes.
    queue.addOperation([&] {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
        order.push_back(0);
        EXPECT_EQ(OperationQueue::current(), &queue);
    });
    queue.addOperation([&] { order.push_back(1); });
    while (!started) std::this_thread::sleep_for(1ms);
    // Operation 0 has started and runs to its end, 1 is dropped, and 2 is added after the cancel
    // and so unaffected, which gives {0, 2}.
    queue.cancelAllOperations();
    queue.addOperation([&] { order.push_back(2); });
    release = true;
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<int>{0, 2}));
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(DispatchQueueTest, CancelledTimersDoNotPileUp) {
    VirtualClock::Scope clock;
    auto queue = DispatchQueue::makeSerial("test.rearm");
    std::atomic<int> fired{0};
    // A debounce re-arms one timer per event; the cancelled ones must not accumulate.
    WorkItemPtr pending;
    for (int i = 0; i < 10000; ++i) {
        if (pending) pending->cancel();
        pending = queue->asyncAfter(std::chrono::hours(1), [&] { fired++; });
    }
    // The clock stood still during the loop, so no timer was due before this step. Of the 10000
    // only the last was not cancelled, hence one firing.
    clock.advance(std::chrono::hours(2));
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 1);
}
