#include "API/B2BException.h"
#include "testsupport/MainQueueWait.h"
#include "API/ModelDecoding.h"
#include "Sync/UserLocationUpdateManager.h"
#include "VPN/tests/ConnectionTestSupport.h"

#include "platform/base/GeoDistance.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Reply = std::optional<clientapi::Response<UserLocation>>;

class Session final : public UserSessionDataProvider {
public:
    explicit Session(std::shared_ptr<UsersStorageProtocol> users) : users_(std::move(users)) {}
    std::shared_ptr<UsersStorageProtocol> sessionUsersStorage() const override { return users_; }
    bool updatingUserLocation() const override { return false; }
    SessionReadiness hasCheckedDSPCompliance() const override { return SessionReadiness::ready; }

private:
    std::shared_ptr<UsersStorageProtocol> users_;
};

class Connection final : public ConnectionStatusProvider {
public:
    ConnectionStatusSummary currentConnectionInfo() const override {
        std::lock_guard lock(mutex);
        return summary;
    }
    void set(ConnectionStatusSummary value) {
        std::lock_guard lock(mutex);
        summary = std::move(value);
    }
    mutable std::mutex mutex;
    ConnectionStatusSummary summary{ConnectionStatusSummary::Status::notConnected, std::nullopt};
};

Reply reply(const std::string& body) { return clientapi::Response<UserLocation>(std::nullopt, body, std::nullopt); }

const ConnectionData kTunnel{"100.64.0.2", "198.51.100.7", clientapi::ServerProtocol::ferrowave};

class UserLocationTest : public ::testing::Test {
protected:
    UserLocationTest() { road.signIn(); }

    std::shared_ptr<UserLocationUpdateManager> make() {
        auto manager = std::shared_ptr<UserLocationUpdateManager>(
            new UserLocationUpdateManager(nullptr, road.users, std::make_shared<Session>(road.users), connection, road.defaults, log));
        manager->insightsRequest = [this] {
            ++insights;
            return ResponsePromise<UserLocation>::resolved(nextInsight);
        };
        manager->openConnectionRequest = [this](const ConnectionData& data) {
            std::lock_guard lock(mutex);
            asked.push_back(data);
            askedAt.push_back(platform::Clock::shared()->now());
            if (failures > 0) {
                --failures;
                return ResponsePromise<UserLocation>::rejected(
                    B2BException(otherError ? B2BException::Case::invalidCredentials : B2BException::Case::connectionLocationCannotBeFound,
                                 301099, "not yet"));
            }
            return ResponsePromise<UserLocation>::resolved(reply(R"({"country":"Latvia","country_code":"LV","latitude":56.9,"longitude":24.1})"));
        };
        return manager;
    }
    std::optional<UserLocation> stored() { return road.users->currentUser()->location; }
    size_t askedCount() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    Strings debugLines() { return log->texts("debug"); }

    platform::VirtualClock::Scope clock;
    ConnectionRoad road;
    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    std::mutex mutex;
    std::vector<ConnectionData> asked;
    std::vector<platform::WallTime> askedAt;
    int failures = 0;
    bool otherError = false;
    std::atomic<int> insights{0};
    Reply nextInsight = reply(R"({"country":"Nowhere","latitude":0.0,"longitude":0.0})");
};

TEST_F(UserLocationTest, TheServiceNotKnowingYetIsAskedAgainEvery300Seconds) {
    connection->set({ConnectionStatusSummary::Status::connected, kTunnel});
    failures = 3;
    auto manager = make();
    bool updated = false;
    manager->update(true, [&](bool ok) { updated = ok; });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return askedCount() == 1; }, 5s));
    auto retryScheduled = [&](size_t attempt) {
        auto lines = debugLines();
        return std::find(lines.begin(), lines.end(),
                         "[OpenConnectionLocationFetcherConstants] Will try to recover by scheduling a retry... Attempt: " +
                             std::to_string(attempt)) != lines.end();
    };
    for (size_t n = 2; n <= 4; ++n) {
        // The wait starts once the failure has been handled on the main queue.
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return retryScheduled(n - 1); }, 5s)) << n;
        clock.advance(299s);
        testsupport::runMainQueueUntil([] { return false; }, 50ms);
        EXPECT_EQ(askedCount(), n - 1);
        clock.advance(1s);
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return askedCount() == n; }, 5s)) << n;
    }
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return updated; }, 5s));
    EXPECT_EQ(askedAt[3] - askedAt[0], 900s);
    EXPECT_EQ(asked[0], kTunnel);
    EXPECT_EQ(stored()->country, "Latvia");
    EXPECT_FALSE(retryScheduled(4));
    EXPECT_FALSE(manager->openConnectionLocationFetcher());
    EXPECT_EQ(log->texts("info").back(), "[UserLocationUpdateManager] User location has been updated.");
}

TEST_F(UserLocationTest, AnotherErrorIsNotRetried) {
    connection->set({ConnectionStatusSummary::Status::connected, kTunnel});
    failures = 1;
    otherError = true;
    auto manager = make();
    std::optional<bool> outcome;
    manager->update(true, [&](bool ok) { outcome = ok; });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return outcome.has_value(); }, 5s));
    EXPECT_FALSE(*outcome);
    clock.advance(900s);
    testsupport::runMainQueueUntil([] { return false; }, 100ms);
    EXPECT_EQ(askedCount(), 1u);
    EXPECT_EQ(debugLines().back(), "[OpenConnectionLocationFetcherConstants] Cannot recover from: not yet. Rethrowing..");
    EXPECT_EQ(stored()->country, "Nowhere") << "the stored location stays";
}

TEST_F(UserLocationTest, ADroppedFetcherAsksNothingMore) {
    failures = 2;
    auto fetcher = OpenConnectionLocationFetcher::make(kTunnel, nullptr, log, [this](const ConnectionData& data) {
        std::lock_guard lock(mutex);
        asked.push_back(data);
        --failures;
        return ResponsePromise<UserLocation>::rejected(B2BException(B2BException::Case::connectionLocationCannotBeFound));
    });
    bool failed = false;
    fetcher->fetch().catchError([&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return askedCount() == 1 && fetcher->retryCounter() == 1; }, 5s));
    fetcher.reset();
    clock.advance(300s);
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return failed; }, 5s));
    EXPECT_EQ(askedCount(), 1u);
}

TEST_F(UserLocationTest, StoreTable) {
    using N = std::optional<UserLocation>;
    struct Case {
        const char* name;
        N before, after;
        bool countryPosted, locationPosted;
        std::optional<std::optional<double>> distance;  // present when the location notification carries "distanceKey"
    };
    const UserLocation riga(56.95, 24.1, "Latvia", "LV");
    const UserLocation vilnius(54.69, 25.28, "Lithuania", "LT");
    const std::vector<Case> cases = {
        {"first location", std::nullopt, riga, true, true, std::nullopt},
        {"same coordinates, new country", riga, UserLocation(56.95, 24.1, "Latvija", "LV"), true, false, std::nullopt},
        {"same country, new coordinates", riga, UserLocation(54.69, 25.28, "Latvia", "LV"), false, true,
         platform::GeoDistance::metres(56.95, 24.1, 54.69, 25.28)},
        {"old without latitude", UserLocation(std::nullopt, 24.1, "Latvia", "LV"), riga, false, true, std::optional<double>()},
        {"cleared", riga, std::nullopt, true, true, std::nullopt},
        {"country code alone", riga, UserLocation(56.95, 24.1, "Latvia", "XX"), false, false, std::nullopt},
        {"both absent", std::nullopt, std::nullopt, false, false, std::nullopt},
        {"another place", riga, vilnius, true, true, platform::GeoDistance::metres(56.95, 24.1, 54.69, 25.28)},
    };
    auto manager = make();
    for (const auto& c : cases) {
        road.database->write([&](DatabaseConnection* conn) { road.users->updateUserLocation(conn, c.before); });
        int countries = 0;
        std::vector<platform::Notification> locations;
        auto t1 = platform::NotificationCenter::defaultCenter().addObserver(NotificationName::userCountryDidChangeKey,
                                                                            [&](const platform::Notification&) { ++countries; });
        auto t2 = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::userLocationDidChangeNotificationKey, [&](const platform::Notification& n) {
                locations.push_back(n);
                EXPECT_EQ(stored(), c.after) << "listeners read the new value";
            });
        manager->store(c.after);
        EXPECT_EQ(stored(), c.after) << c.name;
        EXPECT_EQ(countries, c.countryPosted ? 1 : 0) << c.name;
        ASSERT_EQ(locations.size(), c.locationPosted ? 1u : 0u) << c.name;
        if (!c.locationPosted) continue;
        auto& info = locations[0].userInfo;
        if (!c.distance) {
            EXPECT_FALSE(info && info->contains(NotificationUserInfoKey::distance)) << c.name;
        } else {
            ASSERT_TRUE(info) << c.name;
            auto distance = info->get<std::optional<double>>(NotificationUserInfoKey::distance);
            ASSERT_TRUE(distance) << c.name;
            EXPECT_EQ(*distance, *c.distance) << c.name;
        }
    }
}

TEST_F(UserLocationTest, NoRefreshWithoutAMemberOrWhileTheConnectionChanges) {
    auto manager = make();
    struct Case {
        ConnectionStatusSummary summary;
        bool can;
    };
    const std::vector<Case> cases = {
        {{ConnectionStatusSummary::Status::notConnected, std::nullopt}, true},
        {{ConnectionStatusSummary::Status::connected, kTunnel}, true},
        {{ConnectionStatusSummary::Status::connected, std::nullopt}, false},
        {{ConnectionStatusSummary::Status::changing, std::nullopt}, false},
        {{ConnectionStatusSummary::Status::unknown, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        connection->set(c.summary);
        EXPECT_EQ(manager->canUpdate(), c.can);
    }
    connection->set({ConnectionStatusSummary::Status::notConnected, std::nullopt});
    road.database->write([&](DatabaseConnection* conn) { road.users->deleteAll(conn); });
    EXPECT_FALSE(manager->canUpdate());
}

} // namespace
} // namespace velmora::testing
