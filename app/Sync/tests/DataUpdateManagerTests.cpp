/*
 * Drives DataUpdateManager through a fake subclass whose fetches stay open until a test fulfils or
 * rejects them, so that timing, merging and failure can be checked step by step. Virtual time
 * starts at kStart and moves when a test advances it, which makes the expiry stamp under
 * servers.validUntilKey predictable to the second. A typical test makes a manager, sets the stamp,
 * turns `allowed` on, triggers an update, waits until fetches() shows the request, settles its
 * seal, then inspects stamp, events and completion. That wait is needed because a seal exists only
 * once fetch() has run.
 */
#include "SyncTestSupport.h"

#include "Core/SharedHelpers.h"
#include "Sync/DataUpdateManager.h"

#include "platform/concurrency/VirtualClock.h"

#include <thread>

namespace velmora {
namespace {

using namespace synctest;
using platform::fromSecondsSince1970;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A whole second, so that stamps a fixed number of seconds ahead are exact doubles.
constexpr double kStart = 1702375200.0;

// The mutex belongs to the storage, not the manager, so store() takes it for the append. A value
// is recorded per store() call, which makes an empty `stored` the proof that nothing was written.
struct FakeStorage {
    std::mutex mutex;
    std::vector<std::optional<int>> stored;
};

// A manager whose fetches the test settles by hand.
class FakeManager : public DataUpdateManager<int, FakeStorage> {
public:
    // The identifier `servers` fixes the stamp key that the whole fixture reads and writes. The
    // second base argument can be null because the overridden fetch() sends no request.
    FakeManager(bool periodic, bool canUpdate, std::shared_ptr<platform::UserDefaults> defaults)
        : DataUpdateManager(DataUpdateIdentifier::servers, nullptr, std::make_shared<FakeStorage>(), std::move(defaults)),
          allowed(canUpdate),
          periodic_(periodic) {}

    bool isPeriodic() const override { return periodic_; }
    bool canUpdate() const override { return allowed.load(); }

    // Keeps the seal before handing out the promise, so the fetch count and the seal index stay in
    // step: once fetches() is 1, seal(0) settles that fetch. The promise stays pending until a
    // test does so, which holds the manager in the updating state for as long as the test needs.
    platform::Promise<Outcome> fetch() override {
        auto [promise, seal] = platform::Promise<Outcome>::pending();
        std::lock_guard lock(mutex_);
        seals_.push_back(seal);
        return promise;
    }
    void store(const std::optional<int>& data) override {
        std::lock_guard lock(storage->mutex);
        storage->stored.push_back(data);
        events.push_back("store");
    }
    // Brackets the base call with two events, so a test can tell that storing came first and that
    // the base didUpdate() returned. A full successful update therefore leaves exactly three
    // events.
    void didUpdate() override {
        events.push_back("didUpdate:before");
        DataUpdateManager::didUpdate();
        events.push_back("didUpdate:after");
    }

    size_t fetches() const {
        std::lock_guard lock(mutex_);
        return seals_.size();
    }
    // at() throws for a fetch that has not happened yet, so wait for fetches() to exceed the index
    // first.
    platform::Seal<Outcome> seal(size_t index) const {
        std::lock_guard lock(mutex_);
        return seals_.at(index);
    }

    // Tests change this after construction. Starting with false gives them time to put a stamp in
    // place before the manager may fetch.
    std::atomic<bool> allowed;
    std::vector<std::string> events;  // main queue

protected:
    std::string name() const override { return "FakeManager"; }

private:
    bool periodic_;
    mutable std::mutex mutex_;
    std::vector<platform::Seal<Outcome>> seals_;
};

class DataUpdateManagerTest : public ::testing::Test {
protected:
    // The clock member is set up before a test makes its manager, so the manager sees virtual time
    // from its start. The defaults live in a file in a temporary folder and begin without a stamp.
    DataUpdateManagerTest()
        : clock_(fromSecondsSince1970(kStart)),
          defaults_(std::make_shared<platform::UserDefaults>(folder_.path() / "defaults.json")) {}

    // With both arguments true and no stamp stored, the manager fetches on its own at start, and
    // tests then wait for fetch number one. Pass `allowed` as false for a quiet start.
    std::shared_ptr<FakeManager> make(bool periodic = true, bool allowed = true) {
        return FakeManager::make<FakeManager>(periodic, allowed, defaults_);
    }
    double now() { return platform::Clock::shared()->secondsSince1970(); }
    // Empty when the key is missing, so a test can tell a removed stamp from an old one.
    std::optional<double> stamp() { return defaults_->doubleValue("servers.validUntilKey"); }

    // Builds what a fetch would deliver. Leave a date out to mimic a missing header, or pass an
    // empty `data` for a successful reply without content; the default 7 stands for a normal
    // payload.
    static FakeManager::Outcome outcome(std::optional<std::string> date, std::optional<std::string> expires,
                                        std::optional<int> data = 7) {
        FakeManager::Outcome result;
        if (date) result.date = httpDateFormatter().parse(*date);
        if (expires) result.expiresAt = httpDateFormatter().parse(*expires);
        result.data = data;
        return result;
    }

    // Declared before defaults_, which is built from this folder's path; members are destroyed in
    // reverse, so the folder also outlives them.
    TempFolder folder_;
    platform::VirtualClock::Scope clock_;
    std::shared_ptr<platform::UserDefaults> defaults_;
};

TEST_F(DataUpdateManagerTest, IdentifiersAndKeys) {
    const char* raw[] = {"servers",         "userServices",           "twoFactorAuthMethods", "organizationSettings",
                         "threatBlockDNSServers", "smartAccessName", "userServicesCredentials", "customDNS",
                         "dspRulesSet",     "appVersionCheck",        "userLocation"};
    // Checks the text in both directions. The spelling is part of the stored stamp key, so a
    // changed raw value would leave existing stamps unread.
    for (const char* text : raw) {
        auto identifier = dataUpdateIdentifier(text);
        ASSERT_TRUE(identifier) << text;
        EXPECT_EQ(rawValue(*identifier), text);
    }
    EXPECT_FALSE(dataUpdateIdentifier("Servers"));
    EXPECT_FALSE(dataUpdateIdentifier(""));
    EXPECT_EQ(make(true, false)->validUntilKey, "servers.validUntilKey");
}

TEST_F(DataUpdateManagerTest, ValidateExpirationTimeKeepsAtMostTwoHoursAhead) {
    struct Case {
        const char* name;
        double ahead;
        bool regenerated;
    };
    // The limit is inclusive: 7200 s ahead is kept and one millisecond more is replaced. A stamp
    // in the past is kept too, since being expired is no reason to regenerate it here.
    const Case cases[] = {
        {"exactly 7200 s ahead", 7200.0, false},
        {"7200.001 s ahead", 7200.001, true},
        {"a day ahead", 86400.0, true},
        {"in the past", -30.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = make(true, false);
        defaults_->set("servers.validUntilKey", now() + c.ahead);
        manager->validateExpirationTime();
        auto after = stamp();
        ASSERT_TRUE(after);
        if (c.regenerated) {
            // A new stamp lies an hour plus a random 60 to 3600 s ahead, hence 3660 to 7200.
            EXPECT_GE(*after - now(), 3660.0);
            EXPECT_LE(*after - now(), 7200.0);
        } else {
            EXPECT_EQ(*after, now() + c.ahead);
        }
    }
}

TEST_F(DataUpdateManagerTest, ExpiryComparesNowWithTheStamp) {
    auto manager = make(true, false);
    // A stamp equal to the present is still valid; expiry begins once now is greater, here one
    // millisecond later.
    defaults_->set("servers.validUntilKey", now());
    EXPECT_FALSE(manager->isExpired());
    clock_.advance(milliseconds(1));
    EXPECT_TRUE(manager->isExpired());
    defaults_->set("servers.validUntilKey", std::string("soon"));
    EXPECT_TRUE(manager->isExpired()) << "a stamp that is no number reads as none";
    defaults_->remove("servers.validUntilKey");
    EXPECT_TRUE(manager->isExpired());
    EXPECT_FALSE(make(false, false)->isExpired()) << "a manager without timer never expires";
}

TEST_F(DataUpdateManagerTest, GeneratedStampsStayWithinTheirRange) {
    // The draw maps linearly onto 60 to 3600 s, and the upper end is reached at maximumDraw
    // itself, not one step before.
    EXPECT_EQ(DataUpdateStamp::randomOffset(0), 60.0);
    EXPECT_EQ(DataUpdateStamp::randomOffset(DataUpdateStamp::maximumDraw), 3600.0);
    EXPECT_LT(DataUpdateStamp::randomOffset(DataUpdateStamp::maximumDraw - 1), 3600.0);
    // Starting values outside the possible range, so the first draw replaces both.
    double lowest = 1e9;
    double highest = 0;
    for (int i = 0; i < 2000; ++i) {
        double ahead = DataUpdateStamp::generate(kStart) - kStart;
        ASSERT_GE(ahead, 3660.0);
        ASSERT_LE(ahead, 7200.0);
        lowest = std::min(lowest, ahead);
        highest = std::max(highest, ahead);
    }
    // 2000 uniform draws over 3540 s leave no gap of 1000 s at either end.
    EXPECT_LT(lowest, 4660.0);
    EXPECT_GT(highest, 6200.0);
}

TEST_F(DataUpdateManagerTest, StampTextIsTheShortestDecimal) {
    EXPECT_EQ(DataUpdateStamp::text(1702375200.0), "1702375200.0");
    EXPECT_EQ(DataUpdateStamp::text(1702375200.25), "1702375200.25");
}

TEST_F(DataUpdateManagerTest, NextStampFollowsTheServersLifetime) {
    struct Case {
        const char* name;
        std::optional<std::string> date;
        std::optional<std::string> expires;
        std::optional<double> lifetime;  // none: generated
    };
    // The lifetime is Expires minus Date, added to local time, so the server's own clock does not
    // matter: 10:30 minus 10:00 in 2020 still gives 1800 s from now. Without two readable dates
    // and a positive difference the stamp is generated.
    const Case cases[] = {
        {"one hour", "Tue, 12 Dec 2023 10:00:00 GMT", "Tue, 12 Dec 2023 11:00:00 GMT", 3600.0},
        {"a year-old server clock", "Sat, 12 Dec 2020 10:00:00 GMT", "Sat, 12 Dec 2020 10:30:00 GMT", 1800.0},
        {"Expires without Date", std::nullopt, "Tue, 12 Dec 2023 11:00:00 GMT", std::nullopt},
        {"Expires: 0", "Tue, 12 Dec 2023 10:00:00 GMT", "0", std::nullopt},
        {"Expires equal to Date", "Tue, 12 Dec 2023 10:00:00 GMT", "Tue, 12 Dec 2023 10:00:00 GMT", std::nullopt},
        {"Expires before Date", "Tue, 12 Dec 2023 10:00:00 GMT", "Tue, 12 Dec 2023 09:00:00 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves time by a second per case, so a stamp computed from an earlier case's time would
        // not match. In the first case now is kStart + 1 and the expected stamp kStart + 3601.
        clock_.advance(seconds(1));
        defaults_->remove("servers.validUntilKey");
        auto manager = make();
        ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
        LogMark mark;
        manager->seal(0).fulfill(outcome(c.date, c.expires));
        ASSERT_TRUE(runUntil([&] { return !manager->updateInProgress() && manager->events.size() == 3; }));
        auto next = stamp();
        ASSERT_TRUE(next);
        auto log = mark.since();
        if (c.lifetime) {
            EXPECT_EQ(*next, now() + *c.lifetime);
            // The newline straight after the stamp is part of the check: it rules out the
            // "(generated)" suffix that the other branch looks for.
            EXPECT_NE(log.find("[DataUpdateManager][servers] Will schedule next update at: " +
                               DataUpdateStamp::text(*next) + "\n"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_GE(*next - now(), 3660.0);
            EXPECT_LE(*next - now(), 7200.0);
            EXPECT_NE(log.find("] Will schedule next update at: " + DataUpdateStamp::text(*next) + " (generated)"),
                      std::string::npos)
                << log;
        }
        EXPECT_NE(log.find("[DataUpdateManager][servers] Did schedule next update at: " + DataUpdateStamp::text(*next)),
                  std::string::npos);
        EXPECT_EQ(manager->events, (std::vector<std::string>{"store", "didUpdate:before", "didUpdate:after"}));
    }
}

TEST_F(DataUpdateManagerTest, HeaderDatesAreFoundInAnyCase) {
    const platform::HttpHeaders spellings[] = {
        {{"Date", "Tue, 12 Dec 2023 10:00:00 GMT"}, {"Expires", "Tue, 12 Dec 2023 11:00:00 GMT"}},
        {{"date", "Tue, 12 Dec 2023 10:00:00 GMT"}, {"expires", "Tue, 12 Dec 2023 11:00:00 GMT"}},
    };
    for (const auto& headers : spellings) {
        // The text body "7" has to be decoded to the number 7, so this covers the payload as well
        // as the header lookup.
        clientapi::Response<std::int64_t> response(headers, std::string("7"), std::nullopt);
        auto result = DataUpdateOutcome<std::int64_t>::from(response);
        ASSERT_TRUE(result.date && result.expiresAt);
        EXPECT_EQ(*result.expiresAt - *result.date, seconds(3600));
        EXPECT_EQ(result.data, 7);
    }
    // No response at all gives an outcome with three empty fields instead of an error.
    auto none = DataUpdateOutcome<std::int64_t>::from(std::nullopt);
    EXPECT_FALSE(none.date || none.expiresAt || none.data);
}

TEST_F(DataUpdateManagerTest, ScheduledRefreshRunsAtTheStamp) {
    auto manager = make(true, false);
    defaults_->set("servers.validUntilKey", now() + 600);
    // Set after the stamp is in place; otherwise the manager could find no stamp and fetch at once
    // instead of scheduling.
    manager->allowed = true;
    manager->updateIfNeeded();
    ASSERT_TRUE(manager->updateTask());
    // One second short of the 600 s stamp nothing may be fetched. The next second reaches it
    // exactly and the task fires.
    clock_.advance(seconds(599));
    settle();
    EXPECT_EQ(manager->fetches(), 0u);
    clock_.advance(seconds(1));
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
    EXPECT_TRUE(manager->updateInProgress());
}

TEST_F(DataUpdateManagerTest, ForcedUpdatesDuringOneFetchMerge) {
    auto manager = make();
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
    std::vector<std::string> heard;
    // The manager holds one completion, so the second call replaces the first, and the first is
    // not called at all.
    manager->update(true, [&](bool ok) { heard.push_back(std::string("first:") + (ok ? "true" : "false")); });
    manager->update(true, [&](bool ok) { heard.push_back(std::string("second:") + (ok ? "true" : "false")); });
    settle();
    EXPECT_EQ(manager->fetches(), 1u);
    // Missing dates do not make a failure: the outcome still carries 7, so the completion hears
    // true.
    manager->seal(0).fulfill(outcome(std::nullopt, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return !heard.empty(); }));
    settle();
    EXPECT_EQ(heard, std::vector<std::string>{"second:true"});
    EXPECT_EQ(manager->fetches(), 1u);
}

TEST_F(DataUpdateManagerTest, FailureReportsFalseAndKeepsTheStamp) {
    auto manager = make(true, false);
    defaults_->set("servers.validUntilKey", now() - 5);
    manager->allowed = true;
    std::optional<bool> heard;
    manager->update(false, [&](bool ok) { heard = ok; });
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
    manager->seal(0).reject(std::runtime_error("offline"));
    ASSERT_TRUE(runUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard, false);
    EXPECT_EQ(stamp(), kStart - 5);
    // Either no task or a cancelled one is accepted, because both mean that no timer is left to
    // retry.
    EXPECT_TRUE(!manager->updateTask() || manager->updateTask()->isCancelled());
    EXPECT_FALSE(manager->updateInProgress());
    EXPECT_TRUE(manager->events.empty());
    // The stamp has passed, so the next trigger asks at once.
    manager->updateIfNeeded();
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 2; }));
}

TEST_F(DataUpdateManagerTest, SuccessWithoutDataIsAFailure) {
    auto manager = make(true, false);
    defaults_->set("servers.validUntilKey", now() - 5);
    manager->allowed = true;
    std::optional<bool> heard;
    LogMark mark;
    manager->update(false, [&](bool ok) { heard = ok; });
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
    // The dates are valid, so if they were used the stamp would move an hour ahead. It has to stay
    // at kStart - 5, since an outcome without data counts as failed.
    manager->seal(0).fulfill(outcome("Tue, 12 Dec 2023 10:00:00 GMT", "Tue, 12 Dec 2023 11:00:00 GMT", std::nullopt));
    ASSERT_TRUE(runUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard, false);
    EXPECT_EQ(stamp(), kStart - 5);
    EXPECT_TRUE(manager->storage->stored.empty());
    EXPECT_EQ(occurrences(mark.since(), "[FakeManager] Response carried no data. Keeping the stored data."), 1u);
}

TEST_F(DataUpdateManagerTest, CancellationNeitherCallsNorDropsTheCompletion) {
    auto manager = make();
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
    int calls = 0;
    manager->update(true, [&](bool) { ++calls; });
    // Cancellation is handled apart from failure: the completion hears nothing and stays held for
    // the next update, which the second fetch then answers.
    manager->seal(0).reject(platform::PromiseCancelledError());
    ASSERT_TRUE(runUntil([&] { return !manager->updateInProgress(); }));
    settle();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(manager->hasUpdateCallback());
    manager->performUpdate();
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 2; }));
    manager->seal(1).fulfill(outcome(std::nullopt, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return calls == 1; }));
}

TEST_F(DataUpdateManagerTest, ManagerWithoutTimerHoldsAnUnforcedCompletion) {
    auto manager = make(false);
    settle();
    EXPECT_EQ(manager->fetches(), 0u) << "no timer: nothing is fetched at start";
    std::optional<bool> heard;
    manager->update(false, [&](bool ok) { heard = ok; });
    settle();
    EXPECT_EQ(manager->fetches(), 0u);
    EXPECT_FALSE(heard);
    EXPECT_FALSE(stamp());
    // Without a timer the unforced update just parks its completion. A direct performUpdate()
    // fetches regardless and delivers to it.
    manager->performUpdate();
    ASSERT_TRUE(runUntil([&] { return manager->fetches() == 1; }));
    manager->seal(0).fulfill(outcome(std::nullopt, std::nullopt));
    ASSERT_TRUE(runUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(heard, true);
    EXPECT_FALSE(manager->updateTask()) << "a manager without timer schedules nothing";
}

TEST_F(DataUpdateManagerTest, CannotUpdateLeavesEverythingHeld) {
    auto manager = make(true, false);
    std::optional<bool> heard;
    // Even a forced update is held back by canUpdate(), and it leaves no stamp behind.
    manager->update(true, [&](bool ok) { heard = ok; });
    settle();
    EXPECT_EQ(manager->fetches(), 0u);
    EXPECT_FALSE(heard);
    EXPECT_TRUE(manager->hasUpdateCallback());
    EXPECT_FALSE(stamp());
}

TEST_F(DataUpdateManagerTest, TimerAndForcedRefreshFromTwoThreadsMakeOneRequest) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto manager = make(true, false);
        // The timer falls due 10 s ahead while another thread forces an update, so both triggers
        // compete. Repeating the round gives the two orders more chances to occur.
        defaults_->set("servers.validUntilKey", now() + 10);
        manager->allowed = true;
        manager->updateIfNeeded();
        std::thread other([&] { manager->update(true); });
        clock_.advance(seconds(10));
        // The thread uses `manager` by reference, so it must end before the round does.
        other.join();
        ASSERT_TRUE(runUntil([&] { return manager->fetches() >= 1; }));
        // The wait above accepts one or more fetches; this pause lets a surplus one show up before
        // the exact count.
        settle();
        EXPECT_EQ(manager->fetches(), 1u);
    }
}

} // namespace
} // namespace velmora
