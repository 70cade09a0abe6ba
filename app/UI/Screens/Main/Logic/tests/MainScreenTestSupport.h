/*
 * Gives the main screen's tests a working set of objects with fakes only at the edges: the app
 * state, the connection control and the URL opener. Data goes in through the storages and comes
 * back through the repositories and gateway providers, which share those storages and one
 * database. SetUp() builds them from the storages upwards and signs a member in last. The free
 * functions build gateways and the nested catalogue that store() writes.
 */
#pragma once

#include "Models/B2BUser.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/DatabaseTestSupport.h"
#include "Sync/AcknowledgedOrganizationSettingsRepository.h"
#include "UI/Screens/Main/Logic/AppGatewaysDataProvider.h"
#include "UI/Screens/Main/Logic/GatewayConnectionControl.h"
#include "UI/Screens/Main/Logic/MainViewActionsHandler.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// The app state, settable by the test.
class FakeAppState final : public AppStateProviding {
public:
    // The current value and the publisher come from one subject, so a reader and a subscriber
    // cannot see different states; set() updates both.
    AppState currentState() const override { return subject.value(); }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    void set(AppState state) { subject.send(std::move(state)); }
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

// Connection control: a status per gateway id, and the requests it received.
class FakeConnectionControl final : public GatewayConnectionControl {
public:
    VPNStatus status(const std::optional<clientapi::ServerBundle>& bundle) const override {
        // With activeId empty, a bundle that has an id never matches, so it reads as disconnected.
        // A test must set both activeId and activeStatus to make a gateway look connected.
        if (bundle && bundle->id == activeId) return activeStatus;
        return VPNStatus::disconnected();
    }
    // Requests are only written down, in call order. Neither method touches activeId or
    // activeStatus, so a test that needs the status to follow a request has to change it itself.
    void connect(const clientapi::ServerBundle& bundle) override { requests.push_back("connect " + bundle.name.value_or("?")); }
    void disconnect() override { requests.push_back("disconnect"); }

    std::optional<int64_t> activeId;
    VPNStatus activeStatus = VPNStatus::disconnected();
    std::vector<std::string> requests;
};

// Completes with success before open() returns, so a test can check the result straight after a
// click without waiting.
class RecordingURLOpener final : public URLOpener {
public:
    void open(const std::string& url, std::function<void(bool)> completion) override {
        opened.push_back(url);
        if (completion) completion(true);
    }
    std::vector<std::string> opened;
};

inline clientapi::TechnologyIp address(int64_t id, bool cidrs = false) {
    std::optional<std::vector<clientapi::TunnelCidr>> ranges;
    if (cidrs) ranges = std::vector{clientapi::TunnelCidr(clientapi::TunnelCidrAddress(10, 1, 0, 0), 16)};
    return clientapi::TechnologyIp(id, "10.0.0." + std::to_string(id % 250), 4, std::nullopt, "key" + std::to_string(id),
                                   "100.64.0.1", "s" + std::to_string(id) + ".example", std::move(ranges));
}

inline clientapi::Technology technology(const std::string& identifier, std::vector<clientapi::TechnologyIp> ips) {
    return clientapi::Technology(identifier, identifier + ".example", std::move(ips));
}

// A gateway with the given technologies, each with one address (none for an "empty:" prefix).
inline clientapi::ServerBundle gateway(std::optional<int64_t> id, std::optional<std::string> identifier,
                                       std::string name, const std::vector<std::string>& technologies,
                                       bool tunnelRanges = false) {
    std::vector<clientapi::Technology> list;
    // Address ids start just after ten times the gateway id: gateway 20 gets 201, 202 and so on,
    // and one without an id starts at 71. Up to ten addresses per gateway stay clear of the next
    // id's numbers; an eleventh would repeat the next gateway's first.
    int64_t n = id.value_or(7) * 10;
    for (const auto& t : technologies) {
        // rfind from position 0 matches only at the start. "empty:ferrowave" becomes the
        // technology "ferrowave" with no addresses, and takes no address id.
        if (t.rfind("empty:", 0) == 0) {
            list.push_back(technology(t.substr(6), {}));
        } else {
            list.push_back(technology(t, {address(++n, tunnelRanges)}));
        }
    }
    return clientapi::ServerBundle(id, std::move(identifier), std::move(name), "gateway", std::nullopt, std::move(list),
                                   std::nullopt);
}

// Builds the tree the gateway providers search: organization gateways sit directly under
// "private", while shared ones lie one level deeper, under "shared" and then "countries". These
// containers use ids 1 to 3, so test gateways should take other ids.
inline std::vector<clientapi::ServerBundle> catalogue(std::vector<clientapi::ServerBundle> organization,
                                                      std::vector<clientapi::ServerBundle> shared) {
    clientapi::ServerBundle countries(3, "countries", "Countries", "filtration", std::nullopt, std::nullopt,
                                      std::move(shared));
    return {clientapi::ServerBundle(1, "private", "Organization", "filtration", std::nullopt, std::nullopt,
                                    std::move(organization)),
            clientapi::ServerBundle(2, "shared", "Shared", "filtration", std::nullopt, std::nullopt,
                                    std::vector{countries})};
}

// Keeps the order, so a test can compare a list of gateways by name; a bundle without a name shows
// as "?".
inline std::vector<std::string> namesOf(const std::vector<clientapi::ServerBundle>& bundles) {
    std::vector<std::string> names;
    for (const auto& b : bundles) names.push_back(b.name.value_or("?"));
    return names;
}

// The main screen's objects over a real database in a private folder, a signed-in member,
// a fake app state and fake connection control.
class MainScreenTest : public DatabaseTest {
protected:
    void SetUp() override {
        // Each storage is created once and handed to all that need it, over the same database, so
        // what a test writes through a storage is what the repositories read.
        bundles = std::make_shared<LocalServerBundlesStorage>(database());
        users = std::make_shared<LocalUsersStorage>(database());
        settings = std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database(), users));
        servers = std::make_shared<ServersRepository>(bundles, users, settings);
        organizationStorage = std::make_shared<LocalOrganizationSettingsStorage>(database());
        organizationSettings = std::make_shared<OrganizationSettingsRepository>(organizationStorage);
        acknowledged = std::make_shared<AcknowledgedOrganizationSettingsRepository>(organizationStorage, database());
        appState = std::make_shared<FakeAppState>();
        connection = std::make_shared<FakeConnectionControl>();
        opener = std::make_shared<RecordingURLOpener>();
        // Starts with no delegate; a test that wants to see preferences open assigns one
        // afterwards.
        handler = std::make_shared<MainViewActionsHandler>(appState, connection, settings,
                                                           std::weak_ptr<MainViewActionsHandlerDelegate>(), opener);
        organizationProvider = std::make_shared<OrganizationGatewaysDataProvider>(servers, appState);
        pinnedProvider = std::make_shared<PinnedGatewaysDataProvider>(servers, appState);
        sharedProvider = std::make_shared<SharedGatewaysDataProvider>(servers, appState);
        // Comes last because it writes through the users storage created above.
        signIn();
    }

    void signIn() {
        // The id "u1" is also the one pin() saves settings under; the two must stay the same, or
        // the pins would belong to another member.
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, std::nullopt, "DE", false);
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { users->replaceUser(c, member); }));
    }
    void store(const std::vector<clientapi::ServerBundle>& list) {
        // A failed ASSERT in a helper like this one marks the test as failed but returns only from
        // the helper, so the test body goes on.
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { bundles->replaceServerBundles(c, list); }));
    }
    void storeOrganizationSettings(const std::vector<OrganizationSetting>& list) {
        ASSERT_TRUE(database()->write(
            [&](DatabaseConnection* c) { organizationStorage->replaceOrganizationSettings(c, list); }));
    }
    // Takes pairs of gateway identifier and order and replaces the whole pinned list, so an empty
    // argument unpins everything. It starts from the current settings, which leaves the member's
    // other settings as they were.
    void pin(const std::vector<std::pair<std::string, int64_t>>& pins) {
        auto current = settings->currentSettings();
        current.pinnedServerBundles.clear();
        for (const auto& [identifier, order] : pins) current.pinnedServerBundles.emplace_back(identifier, order);
        // Written straight to the storage under the repository, inside the test's own database
        // write.
        auto storage = settings->storage;
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage->saveSettings(c, "u1", current); }));
    }

    std::shared_ptr<LocalServerBundlesStorage> bundles;
    std::shared_ptr<LocalUsersStorage> users;
    std::shared_ptr<UserSettingsRepository> settings;
    std::shared_ptr<ServersRepository> servers;
    std::shared_ptr<LocalOrganizationSettingsStorage> organizationStorage;
    std::shared_ptr<OrganizationSettingsRepository> organizationSettings;
    std::shared_ptr<AcknowledgedOrganizationSettingsRepository> acknowledged;
    std::shared_ptr<FakeAppState> appState;
    std::shared_ptr<FakeConnectionControl> connection;
    std::shared_ptr<RecordingURLOpener> opener;
    std::shared_ptr<MainViewActionsHandler> handler;
    std::shared_ptr<OrganizationGatewaysDataProvider> organizationProvider;
    std::shared_ptr<PinnedGatewaysDataProvider> pinnedProvider;
    std::shared_ptr<SharedGatewaysDataProvider> sharedProvider;
};

} // namespace velmora::testing
