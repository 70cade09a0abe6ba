/*
 * Pins down how a promise settles, hands its result along a chain and combines with others. Tests
 * start from a pending promise and its seal, or from a settled one, attach handlers and wait with
 * settle(), which pumps the main queue where handlers run by default. Handlers write to captured
 * locals, so a chain has to settle before its results are read. Results of when and race are read
 * right after sealing, without pumping, because they settle on the sealing thread.
 */
#include "platform/concurrency/Promise.h"
#include "testsupport/MainQueueWait.h"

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

// Carries its own answer to isCancelled(), so one error type can stand for both a cancellation and
// an ordinary failure.
struct DomainError : std::runtime_error, CancellableError {
    explicit DomainError(bool cancelled) : std::runtime_error("domain"), cancelled_(cancelled) {}
    bool isCancelled() const override { return cancelled_; }
    bool cancelled_;
};

// Pumps the main queue for up to 5 s until the promise is no longer pending. A rejection counts as
// settled too, so callers check the outcome separately.
template <typename T>
bool settle(const Promise<T>& promise) {
    return testsupport::runMainQueueUntil([&] { return !promise.isPending(); }, 5s);
}

// An exception_ptr can't be inspected directly, so the error is rethrown and caught by type. Types
// derived from E match as well. The pointer must not be null.
template <typename E>
bool holds(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

TEST(PromiseTest, SealSettlesOnceAndLaterCallsAreIgnored) {
    auto [promise, seal] = Promise<int>::pending();
    EXPECT_TRUE(promise.isPending());
    EXPECT_TRUE(seal.fulfill(1));
    // Only the first call on a seal wins; the later ones return false and leave the value at 1.
    EXPECT_FALSE(seal.fulfill(2));
    EXPECT_FALSE(seal.reject(TestError()));
    EXPECT_EQ(promise.value(), 1);
    EXPECT_FALSE(promise.error());

    auto [rejected, rejectSeal] = Promise<void>::pending();
    EXPECT_TRUE(rejectSeal.reject(TestError()));
    EXPECT_FALSE(rejectSeal.fulfill());
    EXPECT_TRUE(rejected.isRejected());
    EXPECT_TRUE(holds<TestError>(rejected.error()));

    // A body that throws rejects its promise.
    Promise<int> thrown([](Seal<int>) { throw TestError(); });
    // Read without waiting, as the body runs and throws inside the constructor.
    EXPECT_TRUE(holds<TestError>(thrown.error()));
}

TEST(PromiseTest, ThenMapAndDoneRunOnTheMainQueueInOrder) {
    std::vector<std::string> steps;
    bool onMain = true;
    auto [source, seal] = Promise<int>::pending();
    auto chain = source
                     .then([&](int v) {
                         // The && makes a single run off the main thread stick, whatever later
                         // handlers see.
                         onMain = onMain && isMainThread();
                         steps.push_back("then " + std::to_string(v));
                         return v + 1;
                     })
                     .map([&](int v) {
                         onMain = onMain && isMainThread();
                         steps.push_back("map " + std::to_string(v));
                         return std::to_string(v * 10);
                     })
                     .done([&](const std::string& s) {
                         onMain = onMain && isMainThread();
                         steps.push_back("done " + s);
                     });
    // Settled from another thread; the handlers still hop to the main queue.
    std::thread([seal = seal] { seal.fulfill(4); }).join();
    // The source is already fulfilled, since the thread was joined, but the handlers are still
    // waiting for the main queue to be pumped.
    EXPECT_TRUE(steps.empty());
    ASSERT_TRUE(settle(chain));
    EXPECT_TRUE(chain.isFulfilled());
    EXPECT_TRUE(onMain);
    // 4 goes in, then returns 5, and map turns that into 5 * 10 as the text "50".
    EXPECT_EQ(steps, (std::vector<std::string>{"then 4", "map 5", "done 50"}));
}

TEST(PromiseTest, ThenWaitsForAReturnedPromise) {
    auto [inner, innerSeal] = Promise<std::string>::pending();
    auto chain = Promise<int>::resolved(3).then([inner = inner](int) { return inner; });
    // Runs the then handler, so that from here on the chain is held up only by the unsettled inner
    // promise.
    RunLoop::drainMainQueue();
    EXPECT_TRUE(chain.isPending());
    innerSeal.fulfill("later");
    ASSERT_TRUE(settle(chain));
    EXPECT_EQ(chain.value(), "later");

    // map does not wait: it hands the promise on as the value.
    auto mapped = Promise<int>::resolved(3).map([inner = inner](int) { return inner; });
    ASSERT_TRUE(settle(mapped));
    // The first value() gives the promise returned by the handler, the second the string that
    // promise was fulfilled with.
    EXPECT_EQ(mapped.value()->value(), "later");
}

TEST(PromiseTest, RejectionsSkipHandlersUntilRecoverOrCatch) {
    int thenRuns = 0;
    std::exception_ptr caught;
    // The rejection passes both handlers by and reaches catchError. Once handled there, it is
    // over: the resulting promise is fulfilled.
    auto handled = Promise<int>::rejected(TestError())
                       .then([&](int v) {
                           ++thenRuns;
                           return v;
                       })
                       .map([&](int v) {
                           ++thenRuns;
                           return v;
                       })
                       .catchError([&](std::exception_ptr e) { caught = e; });
    ASSERT_TRUE(settle(handled));
    EXPECT_EQ(thenRuns, 0);
    EXPECT_TRUE(holds<TestError>(caught));
    EXPECT_TRUE(handled.isFulfilled());

    // A throwing handler rejects the next promise.
    auto thrown = Promise<int>::resolved(1).map([](int) -> int { throw TestError(); });
    ASSERT_TRUE(settle(thrown));
    EXPECT_TRUE(holds<TestError>(thrown.error()));

    // Recovering gives a new promise and leaves thrown rejected, so the cases below can start from
    // it again.
    auto recovered = thrown.recover([](std::exception_ptr) { return 42; });
    ASSERT_TRUE(settle(recovered));
    EXPECT_EQ(recovered.value(), 42);

    // A promise returned from recover is waited for and unwrapped, so the result is 7 itself,
    // unlike with map.
    auto recoveredLater = thrown.recover([](std::exception_ptr) { return Promise<int>::resolved(7); });
    ASSERT_TRUE(settle(recoveredLater));
    EXPECT_EQ(recoveredLater.value(), 7);

    // A recover handler that throws passes its own error on; a fulfilled promise passes through.
    auto rethrown = thrown.recover([](std::exception_ptr) -> int { throw std::logic_error("again"); });
    ASSERT_TRUE(settle(rethrown));
    EXPECT_TRUE(holds<std::logic_error>(rethrown.error()));
    int recoverRuns = 0;
    auto untouched = Promise<int>::resolved(5).recover([&](std::exception_ptr) {
        ++recoverRuns;
        return 0;
    });
    ASSERT_TRUE(settle(untouched));
    EXPECT_EQ(untouched.value(), 5);
    EXPECT_EQ(recoverRuns, 0);
}

TEST(PromiseTest, CancellationIsDistinctAndLeftAloneByDefault) {
    EXPECT_TRUE(isCancelled(std::make_exception_ptr(PromiseCancelledError())));
    EXPECT_TRUE(isCancelled(std::make_exception_ptr(DomainError(true))));
    EXPECT_FALSE(isCancelled(std::make_exception_ptr(DomainError(false))));
    EXPECT_FALSE(isCancelled(std::make_exception_ptr(TestError())));
    // A null error counts as not cancelled, so it needs no check beforehand.
    EXPECT_FALSE(isCancelled(nullptr));

    auto cancelled = Promise<int>::rejected(PromiseCancelledError());
    int defaultCatches = 0, allCatches = 0, recovers = 0;
    // By default the handler is skipped for a cancellation, yet the resulting promise is still
    // fulfilled.
    auto caughtByDefault = cancelled.catchError([&](std::exception_ptr) { ++defaultCatches; });
    auto caughtAll =
        cancelled.catchError(DispatchQueue::main(), CatchPolicy::allErrors, [&](std::exception_ptr) { ++allCatches; });
    // Unlike catchError, recover by default passes a cancellation on, so this promise ends up
    // rejected with it. It would have no value to offer otherwise.
    auto notRecovered = cancelled.recover([&](std::exception_ptr) {
        ++recovers;
        return 1;
    });
    // With allErrors a cancellation is treated like any other error and replaced by 2.
    auto recoveredAll = cancelled.recover(DispatchQueue::main(), CatchPolicy::allErrors, [](std::exception_ptr) { return 2; });
    ASSERT_TRUE(settle(caughtByDefault) && settle(caughtAll) && settle(notRecovered) && settle(recoveredAll));
    EXPECT_EQ(defaultCatches, 0);
    EXPECT_TRUE(caughtByDefault.isFulfilled());
    EXPECT_EQ(allCatches, 1);
    EXPECT_EQ(recovers, 0);
    EXPECT_TRUE(isCancelled(notRecovered.error()));
    EXPECT_EQ(recoveredAll.value(), 2);
}

TEST(PromiseTest, EnsureRunsForBothOutcomesAndKeepsTheResult) {
    int runs = 0;
    auto fulfilled = Promise<int>::resolved(9).ensure([&] { ++runs; });
    auto rejected = Promise<int>::rejected(TestError()).ensure([&] { ++runs; });
    // An ensure handler that throws overrides the outcome: the 9 is lost and its own error takes
    // over. It doesn't touch runs, which therefore stops at 2.
    auto failing = Promise<int>::resolved(9).ensure([] { throw std::logic_error("cleanup failed"); });
    ASSERT_TRUE(settle(fulfilled) && settle(rejected) && settle(failing));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(fulfilled.value(), 9);
    EXPECT_TRUE(holds<TestError>(rejected.error()));
    EXPECT_TRUE(holds<std::logic_error>(failing.error()));
}

TEST(PromiseTest, NamedQueuesAndInlineHandlers) {
    auto queue = DispatchQueue::makeSerial("promise.test");
    // Atomic because the handler writes it on the queue's thread while the test runs on another.
    std::atomic<bool> onQueue{false};
    auto promise = Promise<int>::resolved(1).map(queue, [&](int v) {
        onQueue = queue->isCurrent();
        return v;
    });
    ASSERT_TRUE(settle(promise));
    EXPECT_TRUE(onQueue);

    // A null queue runs the handler on the settling thread, at once.
    auto [source, seal] = Promise<int>::pending();
    std::thread::id ranOn;
    auto inlined = source.map(nullptr, [&](int v) {
        ranOn = std::this_thread::get_id();
        return v;
    });
    std::thread::id settler;
    std::thread([&, seal = seal] {
        settler = std::this_thread::get_id();
        seal.fulfill(2);
    }).join();
    // No settle() is needed: the handler ran inside fulfill(), and the join makes its writes
    // visible here.
    EXPECT_EQ(inlined.value(), 2);
    EXPECT_EQ(ranOn, settler);
}

TEST(PromiseTest, WhenGathersInOrderAndRejectsOnTheFirstRejection) {
    auto [a, sealA] = Promise<int>::pending();
    auto [b, sealB] = Promise<int>::pending();
    auto [c, sealC] = Promise<int>::pending();
    // Sealed below in the order c, a, b, yet the values must come out in input order, 1, 2, 3.
    // After two of the three it is still pending.
    auto all = when(std::vector<Promise<int>>{a, b, c});
    sealC.fulfill(3);
    sealA.fulfill(1);
    EXPECT_TRUE(all.isPending());
    sealB.fulfill(2);
    EXPECT_EQ(all.value(), (std::vector<int>{1, 2, 3}));

    auto [x, sealX] = Promise<int>::pending();
    auto [y, sealY] = Promise<int>::pending();
    auto failed = when(std::vector<Promise<int>>{x, y});
    // One rejection is enough to settle the result while x is still pending; the later rejection
    // of x must not replace the error.
    sealY.reject(TestError());
    EXPECT_TRUE(holds<TestError>(failed.error()));
    sealX.reject(std::logic_error("second"));
    EXPECT_TRUE(holds<TestError>(failed.error()));

    // With no promises there is nothing to wait for, so the result is an empty vector at once.
    EXPECT_EQ(when(std::vector<Promise<int>>{}).value(), std::vector<int>{});
    auto voids = when(std::vector<Promise<void>>{Promise<void>::resolved(), Promise<void>::resolved()});
    EXPECT_TRUE(voids.isFulfilled());

    // Promises of different types are gathered into a tuple, in argument order.
    auto mixed = when(Promise<int>::resolved(1), Promise<std::string>::resolved("two"));
    EXPECT_EQ(mixed.value(), std::make_tuple(1, std::string("two")));
    auto mixedFailure = when(Promise<int>::resolved(1), Promise<double>::rejected(TestError()));
    EXPECT_TRUE(holds<TestError>(mixedFailure.error()));
}

TEST(PromiseTest, RaceTakesTheFirstToSettle) {
    auto [slow, slowSeal] = Promise<int>::pending();
    auto [fast, fastSeal] = Promise<int>::pending();
    // The winner is the first to settle, not the first listed: fast gives 2, and the later 1 is
    // ignored.
    auto first = race(std::vector<Promise<int>>{slow, fast});
    fastSeal.fulfill(2);
    slowSeal.fulfill(1);
    EXPECT_EQ(first.value(), 2);

    auto [p, pSeal] = Promise<int>::pending();
    // A rejection wins a race as well, even though p never settles.
    auto failed = race(std::vector<Promise<int>>{p, Promise<int>::rejected(TestError())});
    EXPECT_TRUE(holds<TestError>(failed.error()));
    // Nothing in an empty race could ever settle it, so it is rejected instead of staying pending.
    EXPECT_TRUE(race(std::vector<Promise<int>>{}).isRejected());
}

TEST(PromiseTest, AfterUsesTheSharedClock) {
    // Must be in place before after() is called, so that the 30 s are measured on virtual time.
    VirtualClock::Scope clock;
    auto delayed = after(30s);
    RunLoop::drainMainQueue();
    EXPECT_TRUE(delayed.isPending());
    clock.advance(29s);
    // Draining would deliver a timer that fired too early; at 29 s of 30 there must be none.
    RunLoop::drainMainQueue();
    EXPECT_TRUE(delayed.isPending());
    clock.advance(1s);
    ASSERT_TRUE(settle(delayed));
    EXPECT_TRUE(delayed.isFulfilled());
}

TEST(PromiseTest, ConcurrentSettlingFulfilsExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        auto [promise, seal] = Promise<int>::pending();
        std::atomic<int> wins{0};
        std::atomic<int> handlerRuns{0};
        // With a null queue the handler runs inside the winning fulfill(), so after the joins
        // observed is settled without pumping.
        auto observed = promise.map(nullptr, [&](int v) {
            ++handlerRuns;
            return v;
        });
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i, seal = seal] {
                // Threads 0 and 2 fulfil while 1 and 3 reject, and only the call that settled the
                // promise returns true.
                if (i % 2 == 0 ? seal.fulfill(i) : seal.reject(TestError())) {
                    ++wins;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(wins, 1);
        EXPECT_FALSE(observed.isPending());
        // One run if a fulfil won the round, none if a rejection did.
        EXPECT_LE(handlerRuns, 1);
    }
}
