/*
 * Follows values and completions from subjects through operators to their subscribers. A
 * subscription ends with its AnyCancellable, so the tests keep that handle even where they don't
 * use it again. Plain subjects and operators such as map and merge deliver on the sending thread,
 * so results can be compared straight after send(). receiveOn and debounce deliver through the
 * main queue, which has to be drained first, and debounce also waits for the clock to be advanced.
 */
#include "platform/concurrency/CancellableSet.h"
#include "testsupport/MainQueueWait.h"
#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/PassthroughSubject.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {
struct TestError : std::runtime_error {
    TestError() : std::runtime_error("test error") {}
};

// Records what a subscription receives.
template <typename T>
struct Recorder {
    std::vector<T> values;
    std::vector<Completion> completions;

    // The handlers hold this, so the recorder must neither move nor go away while subscribed.
    // Declaring it before the handle ensures that, as locals are destroyed in reverse order.
    AnyCancellable attach(const Publisher<T>& publisher) {
        return publisher.sink([this](const T& v) { values.push_back(v); },
                              [this](const Completion& c) { completions.push_back(c); });
    }
};
} // namespace

TEST(SubjectTest, PassthroughDeliversToCurrentSubscribersUntilCompletion) {
    PassthroughSubject<int> subject;
    subject.send(0);  // nobody listens yet
    Recorder<int> first, second;
    auto a = first.attach(subject);
    subject.send(1);
    // Joins after 1 was sent and gets no replay, so second records only 2.
    auto b = second.attach(subject);
    EXPECT_EQ(subject.subscriberCount(), 2u);
    subject.send(2);
    subject.send(Completion::finished());
    // The subject has finished, so neither this value nor the failure after it reaches anyone, and
    // each recorder keeps a single completion.
    subject.send(3);
    subject.send(Completion::failure(std::make_exception_ptr(TestError())));
    EXPECT_EQ(first.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(second.values, (std::vector<int>{2}));
    ASSERT_EQ(first.completions.size(), 1u);
    EXPECT_TRUE(first.completions[0].isFinished());
    EXPECT_EQ(second.completions.size(), 1u);

    // A late subscriber learns of the end at once.
    Recorder<int> late;
    auto c = late.attach(subject);
    EXPECT_TRUE(late.values.empty());
    EXPECT_EQ(late.completions.size(), 1u);
}

TEST(SubjectTest, CurrentValueGivesTheLatestValueToNewSubscribers) {
    CurrentValueSubject<std::string> subject("initial");
    Recorder<std::string> early;
    auto a = early.attach(subject);
    subject.send("second");
    EXPECT_EQ(subject.value(), "second");
    Recorder<std::string> late;
    // Receives "second", the value held at this moment, during the subscribe call itself;
    // "initial" is gone for it.
    auto b = late.attach(subject);
    subject.send("third");
    EXPECT_EQ(early.values, (std::vector<std::string>{"initial", "second", "third"}));
    EXPECT_EQ(late.values, (std::vector<std::string>{"second", "third"}));

    subject.send(Completion::failure(std::make_exception_ptr(TestError())));
    ASSERT_EQ(early.completions.size(), 1u);
    EXPECT_FALSE(early.completions[0].isFinished());
    // After the failure a value is neither delivered nor stored, so value() stays at "third".
    subject.send("ignored");
    EXPECT_EQ(subject.value(), "third");
}

TEST(SubjectTest, CancellationStopsDelivery) {
    PassthroughSubject<int> subject;
    Recorder<int> cancelled, destroyed, stored, kept;
    auto a = cancelled.attach(subject);
    auto keep = kept.attach(subject);
    CancellableSet set;
    // The set takes over the handle; without it the temporary would end the subscription at the
    // end of this statement.
    stored.attach(subject).store(set);
    {
        // Lives only to the end of this block, so it sees 1 and misses 2.
        auto b = destroyed.attach(subject);
        subject.send(1);
    }
    EXPECT_EQ(set.size(), 1u);
    a.cancel();
    a.cancel();  // twice is harmless
    EXPECT_TRUE(a.isCancelled());
    subject.send(2);
    // Ends the stored subscription after 1 and 2, leaving keep as the only subscriber for 3.
    set.cancelAll();
    EXPECT_TRUE(set.empty());
    subject.send(3);
    EXPECT_EQ(cancelled.values, (std::vector<int>{1}));
    EXPECT_EQ(destroyed.values, (std::vector<int>{1}));
    EXPECT_EQ(stored.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(kept.values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(subject.subscriberCount(), 1u);

    // Assigning over a held subscription ends it.
    keep = AnyCancellable();
    subject.send(4);
    EXPECT_EQ(kept.values.size(), 3u);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(SubjectTest, ASubscriberMayCancelItselfWhileReceiving) {
    PassthroughSubject<int> subject;
    std::vector<int> seen;
    // Declared ahead of the sink so the lambda can reach it. The lambda first runs on a send, when
    // self already holds the subscription.
    AnyCancellable self;
    self = subject.sink([&](int v) {
        seen.push_back(v);
        if (v == 2) {
            // 2 is already recorded when the cancel happens; 3 and 4 are sent but no longer
            // arrive.
            self.cancel();
        }
    });
    for (int i = 1; i <= 4; ++i) {
        subject.send(i);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(PublisherOperatorTest, MapFilterDropFirstAndRemoveDuplicates) {
    PassthroughSubject<int> subject;
    Recorder<std::string> mapped;
    Recorder<int> filtered, dropped, unique, uniqueByParity;
    auto a = mapped.attach(subject.map([](int v) { return "#" + std::to_string(v); }));
    auto b = filtered.attach(subject.filter([](int v) { return v % 2 == 0; }));
    auto c = dropped.attach(subject.dropFirst(2));
    // Compares neighbours only, so the 1 after the 3 comes through again.
    auto d = unique.attach(subject.removeDuplicates());
    // Two values are equal here if both are odd or both even. Of 1, 1, 2, 2, 2, 3, 1, 4 the second
    // 1 after the 3 is dropped as odd after odd, leaving 1, 2, 3, 4.
    auto e = uniqueByParity.attach(subject.removeDuplicates([](int x, int y) { return x % 2 == y % 2; }));
    for (int v : {1, 1, 2, 2, 2, 3, 1, 4}) {
        subject.send(v);
    }
    subject.send(Completion::finished());
    EXPECT_EQ(mapped.values, (std::vector<std::string>{"#1", "#1", "#2", "#2", "#2", "#3", "#1", "#4"}));
    EXPECT_EQ(filtered.values, (std::vector<int>{2, 2, 2, 4}));
    EXPECT_EQ(dropped.values, (std::vector<int>{2, 2, 2, 3, 1, 4}));
    EXPECT_EQ(unique.values, (std::vector<int>{1, 2, 3, 1, 4}));
    EXPECT_EQ(uniqueByParity.values, (std::vector<int>{1, 2, 3, 4}));
    for (const auto* r : {&filtered, &dropped, &unique}) {
        EXPECT_EQ(r->completions.size(), 1u);
    }
    EXPECT_EQ(mapped.completions.size(), 1u);

    // Each subscription counts for itself.
    Recorder<int> laterDropped;
    CurrentValueSubject<int> current(10);
    // The current value 10 counts as the first one and is dropped, so 11 arrives. The dropFirst
    // above, on another subscription, has no effect on this count.
    auto f = laterDropped.attach(current.dropFirst());
    current.send(11);
    EXPECT_EQ(laterDropped.values, (std::vector<int>{11}));
}

TEST(PublisherOperatorTest, MergeInterleavesAndFinishesWhenBothHave) {
    PassthroughSubject<int> left, right;
    Recorder<int> merged;
    auto a = merged.attach(left.merge(right));
    left.send(1);
    right.send(2);
    left.send(3);
    // One finished side doesn't finish the merge: right can still deliver 4.
    left.send(Completion::finished());
    right.send(4);
    EXPECT_TRUE(merged.completions.empty());
    right.send(Completion::finished());
    EXPECT_EQ(merged.values, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(merged.completions.size(), 1u);

    PassthroughSubject<int> x, y;
    Recorder<int> failed;
    auto b = failed.attach(x.merge(y));
    // A failure on one side, unlike a finish, ends the merge at once, so neither the 5 nor the
    // finish from y is passed on.
    x.send(Completion::failure(std::make_exception_ptr(TestError())));
    y.send(5);
    y.send(Completion::finished());
    EXPECT_TRUE(failed.values.empty());
    ASSERT_EQ(failed.completions.size(), 1u);
    EXPECT_FALSE(failed.completions[0].isFinished());

    // Cancelling the merged subscription ends both upstream ones.
    PassthroughSubject<int> p, q;
    Recorder<int> cancelled;
    auto c = cancelled.attach(p.merge(q));
    c.cancel();
    // The sum is 0 only if neither side still has a subscriber.
    EXPECT_EQ(p.subscriberCount() + q.subscriberCount(), 0u);
}

TEST(PublisherOperatorTest, ReceiveOnHopsToTheQueueInOrder) {
    PassthroughSubject<int> subject;
    std::vector<int> values;
    bool allOnMain = true;
    int completions = 0;
    auto a = subject.receiveOn(DispatchQueue::main())
                 .sink(
                     [&](int v) {
                         allOnMain = allOnMain && isMainThread();
                         values.push_back(v);
                     },
                     [&](const Completion&) { ++completions; });
    std::thread([&] {
        for (int i = 0; i < 50; ++i) {
            subject.send(i);
        }
        subject.send(Completion::finished());
    }).join();
    // All sends are done after the join, but their deliveries are still queued, as the main queue
    // has not been pumped yet.
    EXPECT_TRUE(values.empty());
    // The completion is queued behind the 50 values, so once it has arrived they must all be
    // there. A plain int will do because it is written and read on the main thread.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return completions == 1; }, 5s));
    EXPECT_TRUE(allOnMain);
    ASSERT_EQ(values.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(values[static_cast<size_t>(i)], i);
    }

    // Values already queued are dropped once the subscription is cancelled.
    std::vector<int> late;
    // This subject has finished already, so b gets no values; only fresh could add to late.
    auto b = subject.receiveOn(DispatchQueue::main()).sink([&](int v) { late.push_back(v); });
    PassthroughSubject<int> fresh;
    auto c = fresh.receiveOn(DispatchQueue::main()).sink([&](int v) { late.push_back(v); });
    fresh.send(1);
    // The 1 is waiting on the main queue at this point, and the drain below must not deliver it.
    c.cancel();
    RunLoop::drainMainQueue();
    EXPECT_TRUE(late.empty());
}

TEST(PublisherOperatorTest, DebounceOnTheVirtualClock) {
    VirtualClock::Scope clock;
    PassthroughSubject<int> subject;
    Recorder<int> debounced;
    auto a = debounced.attach(subject.debounce(5s));

    // A burst less than 5 s apart gives its last value, 5 s after it.
    subject.send(1);
    clock.advance(3s);
    subject.send(2);
    clock.advance(4s);
    subject.send(3);
    // Each send restarts the 5 s wait. 3 was sent at 7 s and is due at 12 s, so this step stops 1
    // ms short, at 11.999 s.
    clock.advance(4999ms);
    RunLoop::drainMainQueue();
    EXPECT_TRUE(debounced.values.empty());
    clock.advance(1ms);
    RunLoop::drainMainQueue();
    EXPECT_EQ(debounced.values, (std::vector<int>{3}));

    // Values further apart each come through.
    subject.send(4);
    // Exactly 5 s after the send is enough for 4 to be due; 5 gets 6 s.
    clock.advance(5s);
    RunLoop::drainMainQueue();
    subject.send(5);
    clock.advance(6s);
    RunLoop::drainMainQueue();
    EXPECT_EQ(debounced.values, (std::vector<int>{3, 4, 5}));

    // A pending value is delivered before the completion.
    subject.send(6);
    // The clock isn't advanced after this, so 6 must be released by the completion itself and not
    // by its timer.
    subject.send(Completion::finished());
    RunLoop::drainMainQueue();
    EXPECT_EQ(debounced.values, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(debounced.completions.size(), 1u);

    // Cancelling drops a pending value.
    PassthroughSubject<int> other;
    Recorder<int> cancelled;
    auto b = cancelled.attach(other.debounce(1s));
    other.send(7);
    b.cancel();
    // Goes past the 1 s deadline, so the silence is due to the cancel and not to a timer still
    // waiting.
    clock.advance(2s);
    RunLoop::drainMainQueue();
    EXPECT_TRUE(cancelled.values.empty());
}

TEST(PublisherOperatorTest, OperatorsCompose) {
    VirtualClock::Scope clock;
    CurrentValueSubject<int> subject(0);
    std::vector<std::string> seen;
    auto a = subject.dropFirst()
                 .removeDuplicates()
                 .filter([](int v) { return v > 0; })
                 .map([](int v) { return std::to_string(v); })
                 .debounce(1s)
                 .sink([&](const std::string& s) { seen.push_back(s); });
    // The initial 0 is lost to dropFirst, the second 1 to removeDuplicates and -1 to the filter. 1
    // and 2 reach the debounce at the same virtual time, so only 2 is left after 1 s.
    for (int v : {1, 1, -1, 2}) {
        subject.send(v);
    }
    clock.advance(1s);
    RunLoop::drainMainQueue();
    EXPECT_EQ(seen, (std::vector<std::string>{"2"}));
}

TEST(SubjectTest, ConcurrentSendsNeverOverlapInOneSubscriber) {
    PassthroughSubject<int> subject;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> received{0};
    auto a = subject.sink([&](int) {
        // Four threads send at once, yet calls into one subscriber must take turns, so the count
        // before each add has to be 0.
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        ++received;
        inside.fetch_sub(1);
    });
    std::atomic<bool> stop{false};
    // Subscriptions come and go while values fly.
    std::thread churn([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            // Subscribes and unsubscribes on each pass, so the subject's subscribers keep changing
            // during the sends.
            auto c = subject.sink([](int) {});
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                subject.send(i);
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    // Ends the churn early once all senders are done. After its join each of its subscriptions is
    // gone, which leaves just a to be counted.
    stop = true;
    churn.join();
    EXPECT_FALSE(overlapped);
    // 4 threads times 500 values, with none lost or delivered twice.
    EXPECT_EQ(received, 2000);
    EXPECT_EQ(subject.subscriberCount(), 1u);
}
