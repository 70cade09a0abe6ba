/*
 * Pins down two containers: PointerArray, which holds observers weakly and iterates over a
 * snapshot, and TasksQueue, which runs parked tasks in order and moves on only when the current
 * one calls its completion.
 */
#include "TunnelKit/PointerArray.h"
#include "TunnelKit/TasksQueue.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tunnelkit;

namespace {
struct Observer {
    int id;
};
// Iterating also compacts the array, a side effect the final count check of the first test relies
// on.
std::vector<int> ids(PointerArray<Observer>& array) {
    std::vector<int> out;
    auto iterator = array.makeIterator();
    while (auto next = iterator.next()) out.push_back(next->id);
    return out;
}
} // namespace

TEST(PointerArrayTest, HoldsObserversWeaklyAndRemovesOneRegistrationByIdentity) {
    PointerArray<Observer> array;
    EXPECT_TRUE(ids(array).empty());
    auto a = std::make_shared<Observer>(Observer{1});
    auto b = std::make_shared<Observer>(Observer{2});
    auto twin = std::make_shared<Observer>(Observer{1});  // equal, not identical
    array.add(a);
    array.add(b);
    array.add(a);
    EXPECT_EQ(ids(array), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(array.underestimatedCount(), 0u);

    array.remove(twin);  // never added
    EXPECT_EQ(ids(array), (std::vector<int>{1, 2, 1}));
    // One call drops one registration, the earliest: 1, 2, 1 becomes 2, 1.
    array.remove(a);
    EXPECT_EQ(ids(array), (std::vector<int>{2, 1}));

    b.reset();  // released without unregistering
    EXPECT_EQ(ids(array), (std::vector<int>{1}));
    EXPECT_EQ(array.count(), 1u);  // dropped by the compaction of the iteration
}

TEST(PointerArrayTest, IterationWorksOnASnapshot) {
    PointerArray<Observer> array;
    auto a = std::make_shared<Observer>(Observer{1});
    array.add(a);
    auto iterator = array.makeIterator();
    array.add(std::make_shared<Observer>(Observer{2}));
    array.remove(a);
    // The iterator predates both changes, so it still yields the removed observer and never the
    // added one. The second call past the end checks that it stays exhausted.
    ASSERT_TRUE(iterator.next());
    EXPECT_FALSE(iterator.next());
    EXPECT_FALSE(iterator.next());
}

TEST(TasksQueueTest, RunsParkedTasksOnceInOrderAndEmpties) {
    TasksQueue queue;
    queue.runTasks();  // nothing parked: nothing happens
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        queue.add([&order, i](TasksQueue::Completion done) {
            order.push_back(i);
            // Completing inside the task lets a single runTasks call go through all five.
            done();
        });
    }
    EXPECT_EQ(queue.count(), 5u);
    queue.runTasks();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.count(), 0u);
    queue.runTasks();
    EXPECT_EQ(order.size(), 5u);
}

TEST(TasksQueueTest, ATaskThatCompletesLateStopsTheRunAndRemovesOnlyItself) {
    TasksQueue queue;
    TasksQueue::Completion later;
    std::vector<int> order;
    queue.add([&](TasksQueue::Completion done) {
        order.push_back(0);
        later = done;  // completes after runTasks has returned
    });
    queue.add([&](TasksQueue::Completion done) {
        order.push_back(1);
        done();
    });
    queue.runTasks();
    EXPECT_EQ(order, std::vector<int>{0});
    queue.runTasks();  // the head is still in progress: not started again
    EXPECT_EQ(order, std::vector<int>{0});
    // Completes from another thread; join() makes sure the removal is done before the count is
    // read.
    std::thread([&] { later(); }).join();
    // A count of 1 also shows that the late completion did not start the second task, which would
    // have completed at once and left 0.
    EXPECT_EQ(queue.count(), 1u);
    // The head is now the second task, so a completion that merely popped the head would lose a
    // task that never ran.
    later();  // a second completion removes nothing else
    EXPECT_EQ(queue.count(), 1u);
    queue.runTasks();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_EQ(queue.count(), 0u);
}
