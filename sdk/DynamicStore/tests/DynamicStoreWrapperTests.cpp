/*
 * Exercises the module against real platform stores: keys and patterns, error actions, change
 * delivery, retries and teardown. Writers and notifiers are separate handles that meet through the
 * same store, so a write by one is seen as a change by the other. The retry tests move a virtual
 * clock by hand and then run an empty block on the notifier's serial queue, which makes sure that
 * earlier work there has finished before counts are read.
 */
#include "DynamicStore/DynamicStoreFactory.h"
#include "testsupport/MainQueueWait.h"
#include "DynamicStore/DynamicStoreKeyPatterns.h"
#include "DynamicStore/DynamicStoreNotifier.h"

#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/VirtualClock.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace dynamicstore;
using json = nlohmann::json;
using Action = DynamicStoreError::Action;

namespace {

// Runs the call and gives the action of the error it throws. When nothing is thrown, the returned
// action is only a filler and could equal the expected one, so the recorded failure is what makes
// the test fail.
Action actionOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DynamicStoreError& e) {
        return e.failedAction;
    }
    ADD_FAILURE() << "no DynamicStoreError thrown";
    return Action::makeDynamicStore;
}

// Notes each callout's handle and whether it ran on the expected queue. The mutex is needed
// because callouts arrive on the notifier's queue while the test thread reads the count.
struct RecordingDelegate : DynamicStoreDelegate {
    std::mutex mutex;
    std::vector<std::shared_ptr<DynamicStore>> calls;
    std::vector<bool> onQueue;
    platform::QueuePtr queue;

    void dynamicStoreDidChange(const std::shared_ptr<DynamicStore>& store) override {
        std::lock_guard lock(mutex);
        calls.push_back(store);
        // Stays false when no queue was set, so a test that checks onQueue has to set queue before
        // starting.
        onQueue.push_back(queue && queue->isCurrent());
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// A factory whose first attempts fail the way a store that cannot be made does.
struct FailingFactory : DynamicStoreFactoryInterface {
    int failures;
    int attempts = 0;
    DynamicStoreFactory real{"tests"};
    explicit FailingFactory(int count) : failures(count) {}

    std::shared_ptr<DynamicStore> makeDynamicStore() override { return makeDynamicStore(nullptr); }
    std::shared_ptr<DynamicStore> makeDynamicStore(const std::shared_ptr<DynamicStoreContext>& context) override {
        // Counted before the throw, so attempts covers failed and successful calls alike.
        ++attempts;
        // The old value is compared: with 3 failures the calls see 3, 2 and 1 and throw, and the
        // fourth sees 0 and makes a real store.
        if (failures-- > 0) {
            throw DynamicStoreError(Action::makeDynamicStore,
                                    platform::DynamicStoreError(platform::DynamicStoreStatus::storeUnavailable, "refused"));
        }
        return real.makeDynamicStore(context);
    }
};

} // namespace

TEST(DynamicStoreWrapperTest, KeysAndDefaultPatterns) {
    EXPECT_EQ(DynamicStoreKey::globalIPv4().cfString, "Setup:/Network/Global/IPv4");
    // Compares addresses, not text: both calls must return the one shared object.
    EXPECT_EQ(&DynamicStoreKey::globalIPv4(), &DynamicStoreKey::globalIPv4());
    EXPECT_EQ(DynamicStoreKey::serviceDNS("S1").cfString, "State:/Network/Service/S1/DNS");
    const auto& patterns = DynamicStoreKeyPatterns::defaultPatterns();
    EXPECT_EQ(patterns.keys, std::vector<std::string>{"Setup:/Network/Global/IPv4"});
    EXPECT_EQ(patterns.patterns,
              (std::vector<std::string>{"Setup:/Network/Service/.+/Interface", "State:/Network/Interface/.+/AirPort",
                                        "State:/Network/Interface/.+/Link", "State:/Network/Service/.+"}));
}

TEST(DynamicStoreWrapperTest, OperationsThrowTheirActionAndMissingKeysAreNone) {
    testsupport::TempHome home;
    auto store = DynamicStoreFactory("tests").makeDynamicStore();
    EXPECT_EQ(store->getValue({"State:/Network/Global/DNS"}), std::nullopt);
    store->setValue(json{{"ServerAddresses", {"10.0.0.1"}}}, DynamicStoreKey::serviceDNS("S1"));
    EXPECT_EQ(store->getValue(DynamicStoreKey::serviceDNS("S1")), (json{{"ServerAddresses", {"10.0.0.1"}}}));
    store->removeValue(DynamicStoreKey::serviceDNS("S1"));

    // The key was removed just above, so this second removal meets a missing key and has to fail.
    EXPECT_EQ(actionOf([&] { store->removeValue(DynamicStoreKey::serviceDNS("S1")); }), Action::removeValue);
    // A default-made json is null, which the store does not accept as a value.
    EXPECT_EQ(actionOf([&] { store->setValue(json(), {"k"}); }), Action::setValue);
    // An unclosed parenthesis is not a valid regular expression, so the pattern is refused.
    EXPECT_EQ(actionOf([&] { store->setNotificationKeys({}, {"("}); }), Action::setNotificationKeys);

    // A read that fails for another reason than a missing key throws.
    store->setValue(1, {"k"});
    {
        // Overwrites the store's file with text that is not valid JSON, so the read of "k" has to
        // fail on the contents although the key was written before.
        std::ofstream out(platform::DynamicStore::defaultOptions().path, std::ios::trunc);
        out << "[damaged";
    }
    // Written out instead of using actionOf because the platform status inside the error is
    // checked too.
    try {
        store->getValue({"k"});
        ADD_FAILURE() << "read of a damaged store did not throw";
    } catch (const DynamicStoreError& e) {
        EXPECT_EQ(e.failedAction, Action::getValue);
        EXPECT_EQ(e.underlyingError.status(), platform::DynamicStoreStatus::damagedStore);
    }
}

TEST(DynamicStoreWrapperTest, ChangesReachTheDelegateOnTheNotifierQueueWithTheSameHandle) {
    testsupport::TempHome home;
    auto notifier = DynamicStoreNotifier::make(std::make_shared<DynamicStoreFactory>("tests"));
    auto delegate = std::make_shared<RecordingDelegate>();
    // Set before start, so that the first callout is already compared with the right queue.
    delegate->queue = notifier->notificationQueue();
    notifier->context()->setDelegate(delegate);
    const auto& patterns = DynamicStoreKeyPatterns::defaultPatterns();
    std::shared_ptr<DynamicStore> started;
    // Capturing by reference works because start calls the handler before it returns.
    notifier->start(patterns.keys, patterns.patterns, [&](const std::shared_ptr<DynamicStore>& s) { started = s; });
    ASSERT_TRUE(started);

    auto writer = DynamicStoreFactory("writer").makeDynamicStore();
    writer->setValue(json{{"ServiceOrder", {"S1"}}}, DynamicStoreKey::globalIPv4());
    // Waiting here keeps the first callout apart from the next write, so that the two can be
    // counted one by one.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return delegate->count() == 1; }, std::chrono::seconds(10)));
    writer->setValue(json{{"Router", "10.0.0.1"}}, {"State:/Network/Global/IPv4"}); // not watched
    // Matches the link pattern, so the count is expected to go from 1 to 2 through this write and
    // not through the unwatched one above.
    writer->setValue(json{{"Active", true}}, {"State:/Network/Interface/en0/Link"});
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return delegate->count() == 2; }, std::chrono::seconds(10)));

    // A second start only hands over the same handle.
    std::shared_ptr<DynamicStore> again;
    notifier->start(patterns.keys, patterns.patterns, [&](const std::shared_ptr<DynamicStore>& s) { again = s; });
    EXPECT_EQ(again, started);

    // The notifier is still running, so the recorded lists are read under the delegate's lock.
    std::lock_guard lock(delegate->mutex);
    for (size_t i = 0; i < delegate->calls.size(); ++i) {
        EXPECT_EQ(delegate->calls[i], started);
        EXPECT_TRUE(delegate->onQueue[i]);
    }
}

TEST(DynamicStoreWrapperTest, FailedStartThenRetriesEverySecondUntilOneWorks) {
    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    // Of the three failures, start uses up one and the first two retries the others, so the third
    // retry is the one that works.
    auto factory = std::make_shared<FailingFactory>(3);
    auto notifier = DynamicStoreNotifier::make(factory);
    auto delegate = std::make_shared<RecordingDelegate>();
    notifier->context()->setDelegate(delegate);
    const auto& patterns = DynamicStoreKeyPatterns::defaultPatterns();

    bool handled = false;
    EXPECT_EQ(actionOf([&] { notifier->start(patterns.keys, patterns.patterns, [&](auto&) { handled = true; }); }),
              Action::makeDynamicStore);
    // The set-up throws before the handler is reached, so a failed start must not call it.
    EXPECT_FALSE(handled);

    notifier->retryStart(patterns.keys, patterns.patterns);
    // The queue is serial, so this empty block returns only after the blocks queued before it have
    // run.
    auto settle = [&] { notifier->notificationQueue()->sync([] {}); };
    clock.advance(std::chrono::milliseconds(999));
    settle();
    // At 999 ms the retry is not yet due, so the one attempt counted is that of start; the next
    // millisecond completes the 1000 ms interval.
    EXPECT_EQ(factory->attempts, 1);
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(factory->attempts, 2); // fails
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(factory->attempts, 3); // fails
    EXPECT_EQ(delegate->count(), 0u);
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(factory->attempts, 4); // works
    EXPECT_EQ(delegate->count(), 1u);
    // Five more intervals pass without a new attempt or callout, which shows that a success ends
    // the chain of retries.
    clock.advance(std::chrono::seconds(5));
    settle();
    EXPECT_EQ(factory->attempts, 4);
    EXPECT_EQ(delegate->count(), 1u);
}

TEST(DynamicStoreWrapperTest, UnreachableStoreFolderFailsAtSetDispatchQueueUntilItExists) {
    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    // A plain file stands where the store's path needs a folder, so the store's file cannot be
    // created under it.
    const auto blocker = home.path() / "store";
    { std::ofstream(blocker) << "a file where the store's folder belongs"; }
    auto factory = std::make_shared<DynamicStoreFactory>(
        "tests", platform::DynamicStore::Options{blocker / "DynamicStore.json", false});
    auto notifier = DynamicStoreNotifier::make(factory);
    auto delegate = std::make_shared<RecordingDelegate>();
    notifier->context()->setDelegate(delegate);

    // Making the handle and setting its keys still succeed here; the failure appears only when the
    // queue is attached. A null handler is allowed, since start tests it before calling.
    EXPECT_EQ(actionOf([&] { notifier->start({"State:/x"}, {}, nullptr); }), Action::setDispatchQueue);
    notifier->retryStart({"State:/x"}, {});
    clock.advance(std::chrono::seconds(1));
    notifier->notificationQueue()->sync([] {});
    // The blocking file is still there during the first retry, so it fails too and queues another.
    EXPECT_EQ(delegate->count(), 0u);

    // With the file out of the way the folder can be made, and the retry due one second later
    // succeeds and tells the delegate.
    std::filesystem::remove(blocker);
    clock.advance(std::chrono::seconds(1));
    notifier->notificationQueue()->sync([] {});
    EXPECT_EQ(delegate->count(), 1u);
}

TEST(DynamicStoreWrapperTest, ReleasedDelegateOrNotifierHearsNothingMore) {
    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    auto writer = DynamicStoreFactory("writer").makeDynamicStore();

    // A released delegate: successful retries and callouts find nobody and do nothing.
    {
        auto factory = std::make_shared<FailingFactory>(1);
        auto notifier = DynamicStoreNotifier::make(factory);
        auto delegate = std::make_shared<RecordingDelegate>();
        notifier->context()->setDelegate(delegate);
        notifier->retryStart({"State:/a"}, {});
        // The context holds the delegate weakly, so dropping this pointer destroys it while the
        // retry is still pending.
        delegate.reset();
        // The first round uses up the single failure and the second makes the store, hence two
        // attempts, with no delegate left to tell.
        for (int i = 0; i < 2; ++i) {
            clock.advance(std::chrono::seconds(1));
            notifier->notificationQueue()->sync([] {});
        }
        EXPECT_EQ(factory->attempts, 2);
        writer->setValue(1, {"State:/a"});
        notifier->notificationQueue()->sync([] {});
    }

    // A destroyed notifier stops its pending retries and detaches its handle.
    auto factory = std::make_shared<FailingFactory>(1);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto notifier = DynamicStoreNotifier::make(factory);
    notifier->context()->setDelegate(delegate);
    notifier->retryStart({"State:/b"}, {});
    // Kept separately because the queue has to be flushed after the notifier itself is gone.
    auto queue = notifier->notificationQueue();
    notifier.reset();
    // Long enough for three attempts, yet none is made: the pending block finds its weak pointer
    // expired and returns without queuing another.
    clock.advance(std::chrono::seconds(3));
    queue->sync([] {});
    EXPECT_EQ(factory->attempts, 0);

    auto started = DynamicStoreNotifier::make(std::make_shared<DynamicStoreFactory>("tests"));
    started->context()->setDelegate(delegate);
    started->start({"State:/b"}, {}, nullptr);
    auto startedQueue = started->notificationQueue();
    started.reset();
    startedQueue->sync([] {}); // the detach has run
    writer->setValue(2, {"State:/b"});
    // Another watcher proves the change was published before we look.
    auto witness = DynamicStoreNotifier::make(std::make_shared<DynamicStoreFactory>("witness"));
    auto witnessDelegate = std::make_shared<RecordingDelegate>();
    witness->context()->setDelegate(witnessDelegate);
    // Started after the value 2 was written, so the one change it is expected to hear of is the
    // write of 3.
    witness->start({"State:/b"}, {}, nullptr);
    writer->setValue(3, {"State:/b"});
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return witnessDelegate->count() == 1; }, std::chrono::seconds(10)));
    // Lets a callout that might still be waiting on the detached notifier's queue run first, so
    // that the zero below is not just a matter of timing.
    startedQueue->sync([] {});
    EXPECT_EQ(delegate->count(), 0u);
}
