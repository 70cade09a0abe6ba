/*
 * Runs the preferences window coordinator against three update managers and a loopback service,
 * and checks that starting it refetches all three kinds and that switching off a two-factor method
 * raises a single alert. RefreshWorld builds the managers and waits out their first fetches, so
 * each path's request count stands at one when the test begins. The test then wires the
 * coordinator's dependencies to those managers and, while the run loop turns, watches the request
 * counts and the collected alerts.
 */
#include "Sync/tests/SyncTestSupport.h"

#include "LocalDatabase/Stores/LocalTwoFactorConfigurationStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "Sync/OrganizationSettingsUpdateManager.h"
#include "Sync/TwoFactorAuthMethodsUpdateManager.h"
#include "Sync/UserServicesUpdateManager.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Preferences/Logic/PreferencesWindowCoordinator.h"

#include <chrono>

namespace velmora {
namespace {

using testsupport::ScriptedResponse;

constexpr char kServices[] = "/v1/users/current/services";
constexpr char kMethods[] = "/v1/users/current/2fa/configuration";
constexpr char kSettings[] = "/v1/settings";

// The three data kinds the preferences refresh, with the real managers over a real
// database and the loopback service.
struct RefreshWorld {
    // Declared first because methodStorage below is initialised from its database. Destruction
    // runs in reverse, so the managers' references are released before the service and the stores.
    synctest::Stores stores;
    apitest::LoopbackAPI service;
    std::shared_ptr<OrganizationSettingsUpdateManager> settings;
    std::shared_ptr<UserServicesUpdateManager> services;
    std::shared_ptr<TwoFactorAuthMethodsUpdateManager> methods;
    std::shared_ptr<LocalTwoFactorConfigurationStorage> methodStorage =
        std::make_shared<LocalTwoFactorConfigurationStorage>(stores.database);

    RefreshWorld() {
        stores.signIn();
        // Installed before the managers are made, since each of them sends its first request at
        // the start and would otherwise find no answer prepared.
        service.service.setFallback([](const testsupport::RecordedRequest& request) {
            if (request.path == kSettings) return ScriptedResponse::json(200, "[]");
            if (request.path == kServices) return ScriptedResponse::json(200, "[]");
            if (request.path == kMethods) {
                // The answer stays the same for each fetch, with totp on and sms off. That agrees
                // with the sms change the test later reports to the coordinator.
                return ScriptedResponse::json(200, R"([{"method":"totp","enabled":true},{"method":"sms","enabled":false}])");
            }
            return ScriptedResponse::json(404, "{}");
        });
        auto api = service.api;
        auto db = stores.database;
        settings = OrganizationSettingsUpdateManager::make<OrganizationSettingsUpdateManager>(
            api, stores.organizationSettings, stores.session, db, stores.defaults);
        services = UserServicesUpdateManager::make<UserServicesUpdateManager>(
            api, std::make_shared<LocalUserServicesStorage>(db), stores.session, db, stores.defaults);
        methods = TwoFactorAuthMethodsUpdateManager::make<TwoFactorAuthMethodsUpdateManager>(api, methodStorage, stores.session,
                                                                                             db, stores.defaults);
        // Started without a stamp, each manager fetches its kind once; that is over before a
        // test counts requests of its own (a fixed wait is not enough on a busy machine).
        initialFetchesDone = synctest::runUntil([this] {
            // A count of one shows only that the request reached the service; the manager may
            // still be handling the answer. The second half waits for that too, so a forced update
            // does not overlap the first one.
            return requests(kSettings) == 1 && requests(kServices) == 1 && requests(kMethods) == 1 &&
                   !settings->updateInProgress() && !services->updateInProgress() && !methods->updateInProgress();
        });
    }

    size_t requests(const char* path) const { return service.service.requestCount(path); }

    // Carries the result of the wait out of the constructor, where gtest's ASSERT macros cannot be
    // used. The test asserts it before anything else.
    bool initialFetchesDone = false;
};

// A window with no UI behind it: it reports itself open at any time and keeps the raw value of
// each screen it is asked to show, so the last entry tells which tab was shown most recently.
class Windowless final : public PreferencesWindowing {
public:
    void showScreen(PreferencesToolbarItem item) override { screens.push_back(PreferencesToolbarItems::rawValue(item)); }
    void makeKeyAndOrderFront() override {}
    void orderOut() override {}
    void close() override {}
    bool isOpen() const override { return true; }
    std::vector<std::string> screens;
};

TEST(PreferencesForcedRefreshTest, OpeningRefetchesFreshDataAndAMethodRemovalAlertsOnce) {
    RefreshWorld world;
    ASSERT_TRUE(world.initialFetchesDone);
    // Each kind is fresh: only a forced refresh fetches it now.
    for (const auto& key : {world.settings->validUntilKey, world.services->validUntilKey, world.methods->validUntilKey}) {
        // The stamp is in seconds since the epoch, here 3000 s (50 minutes) ahead, far longer than
        // the test runs.
        world.stores.defaults->set(key, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 3000);
    }
    std::vector<std::string> order;
    auto window = std::make_shared<Windowless>();
    std::vector<TwoFactorAlert> alerts;
    PreferencesWindowCoordinator::Dependencies d;
    d.makeWindow = [&](const auto&, auto, auto) { return window; };
    d.refreshOrganizationSettings = [&](std::function<void(bool)> done) {
        // The stamp's key doubles as a label for the kind, so the vector records the order in
        // which the coordinator asks for refreshes.
        order.push_back(world.settings->validUntilKey);
        world.settings->update(true, std::move(done));
    };
    d.refreshUserServices = [&](std::function<void(bool)> done) {
        order.push_back(world.services->validUntilKey);
        world.services->update(true, std::move(done));
    };
    d.refreshTwoFactorMethods = [&](std::function<void(bool)> done) {
        order.push_back(world.methods->validUntilKey);
        world.methods->update(true, std::move(done));
    };
    auto storage = world.methodStorage;
    d.storedTwoFactorMethods = [storage]() -> std::optional<std::vector<TwoFactorAuthMethod>> {
        auto stored = storage->authMethods();
        // An empty store is reported as nullopt, which lets the coordinator tell "nothing stored"
        // from a list of methods.
        if (stored.empty()) return std::nullopt;
        return stored;
    };
    d.presentTwoFactorAlert = [&](const TwoFactorAlert& alert) { alerts.push_back(alert); };
    // The callbacks refer to locals declared above. The coordinator is declared after them, so the
    // test's reference to it goes first.
    auto coordinator = PreferencesWindowCoordinator::make({}, std::move(d));
    coordinator->start();

    // Checked before the run loop turns again, so start() itself has to ask for all three
    // refreshes, in this order, without waiting for one to finish.
    EXPECT_EQ(order, (std::vector<std::string>{"organizationSettings.validUntilKey", "userServices.validUntilKey",
                                               "twoFactorAuthMethods.validUntilKey"}));
    // Two per path: the manager's initial fetch plus the forced one.
    ASSERT_TRUE(synctest::runUntil([&] {
        return world.requests(kSettings) == 2 && world.requests(kServices) == 2 && world.requests(kMethods) == 2;
    })) << world.requests(kSettings) << " " << world.requests(kServices) << " " << world.requests(kMethods);

    // One method turned off: the refresh that follows ends with one alert and a fresh Account tab.
    coordinator->twoFactorSettingDidChange(TwoFactorAuthMethod(TwoFactorAuthMethod::Method::sms, false, std::nullopt), false);
    ASSERT_TRUE(synctest::runUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].subtitle, localizedString("2fa_disabled_success_subtitle"));
    EXPECT_EQ(window->screens.back(), "account");

    // Later refreshes of the methods (a push, the window opening again) show nothing more.
    bool refreshed = false;
    world.methods->update(true, [&](bool) { refreshed = true; });
    ASSERT_TRUE(synctest::runUntil([&] { return refreshed; })) << world.requests(kMethods);
    // The absence of an alert cannot be waited for, so the loop runs another 100 ms to give a late
    // one time to arrive before the count is checked.
    platform::RunLoop::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(alerts.size(), 1u);
}

} // namespace
} // namespace velmora
