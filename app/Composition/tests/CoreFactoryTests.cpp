/*
 * Builds a CoreFactory over a temporary home, a loopback HTTP service and recording fakes, then
 * checks which objects it creates, how they are wired, and which requests, stored values and
 * notifications result. FactoryWorld owns what a factory depends on; a test usually prepares
 * stored data, calls make and reads a component. Reading a component is what builds it, so data
 * its creation looks at must be stored beforehand. Much of the work ends asynchronously, so tests
 * poll for an expected effect and let a fixed time pass before concluding that nothing more
 * happened.
 */
#include "Composition/CoreFactory.h"
#include "Auth/LocalPasscodeStorage.h"

#include "API/tests/APITestSupport.h"
#include "API/LocalTokensStorage.h"
#include "Composition/AppState/ModernLocalNotificator.h"
#include "Core/NotificationNames.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/tests/DrivenReachability.h"
#include "VPN/tests/ScriptedDriver.h"

#include "ClientAPISDK/Tokens.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/desktop/PackageManagedUpdater.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace velmora {
namespace {

using testing::DrivenReachability;

using testsupport::ScriptedResponse;

constexpr char kAppVersion[] = "/v1/app-versions/status";
constexpr char kCredentials[] = "/v1/users/current/services/credentials";

// Each search resumes behind the whole match, so overlapping matches count once: "aaaa" contains
// "aa" twice. The line must not be empty, or the search would never move forward.
size_t occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

// The always-on helper's entry without a helper: every request is recorded and answered
// at once.
class RecordingAlwaysOn final : public alwayson::AlwaysOnVPNManager {
public:
    void setKillSwitch(bool isEnabled, alwayson::HelperConnectionManager::BoolCompletion completion) override {
        add(std::string("setKillSwitch ") + (isEnabled ? "on" : "off"));
        // Callers of the kill switch methods may pass an empty completion. The two query methods
        // below call theirs unconditionally, so those need a real one.
        if (completion) completion(true);
    }
    void updateKillSwitchAllowed(std::vector<std::string> ips, alwayson::HelperConnectionManager::BoolCompletion completion) override {
        // Only the number of addresses is recorded, so an empty list becomes
        // "updateKillSwitchAllowed 0", the call the launch test looks for.
        add("updateKillSwitchAllowed " + std::to_string(ips.size()));
        if (completion) completion(true);
    }
    void pauseKillSwitch(alwayson::HelperConnectionManager::BoolCompletion completion) override {
        add("pause");
        if (completion) completion(true);
    }
    void unpauseKillSwitch(alwayson::HelperConnectionManager::BoolCompletion completion) override {
        add("unpause");
        if (completion) completion(true);
    }
    void getKillSwitchStatus(std::function<void(std::optional<alwayson::KillSwitchStatus>)> completion) override {
        add("status");
        completion(std::nullopt);
    }
    void getPredefinedConfiguration(std::function<void(alwayson::PredefinedConfigResult)> completion) override {
        add("predefined");
        completion(alwayson::PredefinedConfigError::fileNotFound());
    }

    size_t count(const std::string& call) const {
        // The lock lets a test poll the count while calls are being recorded on another thread.
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The sleep/wake source the test drives (beside the driven network monitor), and a fixed
// Wi-Fi name, so that no factory here listens to the machine's own network or logind.
class FiredSleepSource final : public platform::SleepWakeSource {
public:
    bool start(Handler handler) override {
        ++starts;
        handler_ = std::move(handler);
        return true;
    }
    // Runs the handler on the calling thread. It needs an earlier start, since calling an empty
    // std::function throws.
    void fire(Event event) { handler_(event); }
    std::atomic<int> starts{0};

private:
    Handler handler_;
};

class FixedSSID final : public SSIDProviderProtocol {
public:
    std::optional<std::string> currentSSID() const override { return "Office"; }
};

// A factory over a private home, the loopback service and a recording always-on helper.
struct FactoryWorld {
    // Members are initialised in order, so the temporary home is in place before the defaults and
    // the database are created, and it is removed after them.
    testsupport::TempHome home;
    apitest::LoopbackAPI service;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard();
    std::shared_ptr<LocalDatabase> database = std::make_shared<LocalDatabase>();
    std::shared_ptr<RecordingAlwaysOn> alwaysOn = std::make_shared<RecordingAlwaysOn>();
    std::atomic<int> keysProvided{0};
    std::shared_ptr<DrivenReachability> reachability = std::make_shared<DrivenReachability>();
    std::shared_ptr<FiredSleepSource> sleepSource = std::make_shared<FiredSleepSource>();
    std::shared_ptr<FixedSSID> ssid = std::make_shared<FixedSSID>();
    // Declared last and so destroyed first, while the fakes and the counter that its callbacks
    // reach through this still exist.
    std::unique_ptr<CoreFactory> factory;

    FactoryWorld() {
        // Launching the singletons requests the version status, so every world has an answer
        // ready.
        service.service.respond("GET", kAppVersion, ScriptedResponse::json(200, R"({"status":"supported"})"));
    }

    // Overwrites the inputs listed here and keeps the others, so a test can hand in its own
    // workspace provider, for example, but not its own database. A second call replaces the
    // factory, and references returned earlier become invalid.
    CoreFactory& make(CoreFactory::Inputs inputs = {}) {
        inputs.reachability = reachability;
        inputs.sleepWakeSource = sleepSource;
        inputs.vpn.ssidProvider = ssid;
        inputs.database = database;
        inputs.api = service.api;
        inputs.useTunnelDrivers = false;
        inputs.defaults = defaults;
        inputs.makeAlwaysOnVPNManager = [this](std::weak_ptr<alwayson::AppConnection>) { return alwaysOn; };
        inputs.provideFerrowaveKeys = [this] { ++keysProvided; };
        // No desktop of the machine running the tests is ever notified.
        inputs.notificator = std::make_shared<ModernLocalNotificator>(
            std::make_shared<platform::UserNotificationCenter>("unix:path=/nonexistent/velmora-tests-bus"));
        factory = std::make_unique<CoreFactory>(std::move(inputs));
        return *factory;
    }

    // Writes to the shared database without going through the factory, so a member can be present
    // before the factory is made.
    void storeMember() {
        LocalUsersStorage users(database);
        B2BUser member("member-1", std::string("Member"), std::string("m@example.com"), std::nullopt, std::nullopt,
                       std::string("LT"), false);
        database->write([&](DatabaseConnection* c) { users.replaceUser(c, member); });
    }
    bool hasMember() { return LocalUsersStorage(database).currentUser().has_value(); }
    // Opens the same keychain service as the factory, which lets a test plant tokens beforehand
    // and inspect them afterwards.
    LocalTokensStorage tokens() {
        return LocalTokensStorage(std::make_shared<platform::Keychain>(CoreFactory::tokensKeychainService));
    }
};

TEST(CoreFactory, LaunchListCreatesEachSingletonOnce) {
    FactoryWorld world;
    auto& factory = world.make();
    factory.forceLaunchSingletons();

    // Each side effect of creation happened exactly once.
    EXPECT_TRUE(world.service.service.waitForRequests(1, std::chrono::seconds(20), std::string(kAppVersion)));
    // Creating the singletons sends the helper an empty list of allowed addresses, and this may
    // happen after the launch call has returned.
    EXPECT_TRUE(apitest::runUntil([&] { return world.alwaysOn->count("updateKillSwitchAllowed 0") == 1; }));
    EXPECT_TRUE(world.defaults->boolValue(platform::PackageManagedUpdater::automaticChecksKey).has_value());

    // These pointers stay alive across the second launch. A singleton created anew could therefore
    // not reuse the old address, and the comparisons below would notice it.
    auto servers = factory.serverBundlesUpdateManager();
    auto appState = factory.appStateManager();
    auto observer = factory.appStateObserver();
    auto version = factory.appVersionManager();
    auto mqtt = factory.mqttDataUpdater();
    auto location = factory.userLocationUpdateManager();
    auto autoConnect = factory.autoConnectManager();
    auto bundlesObserver = factory.serverBundlesObserver();
    auto protocolObserver = factory.preferredVPNProtocolObserver();
    auto settingsObserver = factory.vpnSettingsChangeObserver();
    auto network = factory.networkStatusObserver();
    auto workspace = factory.workspaceStatusObserver();
    auto monitor = factory.systemExtensionMonitor();
    factory.forceLaunchSingletons();
    EXPECT_EQ(monitor, factory.systemExtensionMonitor());
    EXPECT_EQ(servers, factory.serverBundlesUpdateManager());
    EXPECT_EQ(appState, factory.appStateManager());
    EXPECT_EQ(observer, factory.appStateObserver());
    EXPECT_EQ(version, factory.appVersionManager());
    EXPECT_EQ(mqtt, factory.mqttDataUpdater());
    EXPECT_EQ(location, factory.userLocationUpdateManager());
    EXPECT_EQ(autoConnect, factory.autoConnectManager());
    EXPECT_EQ(bundlesObserver, factory.serverBundlesObserver());
    EXPECT_EQ(protocolObserver, factory.preferredVPNProtocolObserver());
    EXPECT_EQ(settingsObserver, factory.vpnSettingsChangeObserver());
    EXPECT_EQ(network, factory.networkStatusObserver());
    EXPECT_EQ(workspace, factory.workspaceStatusObserver());
    // Each source is started when its observer is created, so one start shows that the second
    // launch added no further observer.
    EXPECT_EQ(world.reachability->starts.load(), 1);
    EXPECT_EQ(world.sleepSource->starts.load(), 1);

    // The condition is never true, so this runs for the full 200 ms and gives a repeated request
    // or helper call time to arrive before the counts are checked.
    apitest::runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(world.service.service.requestCount(kAppVersion), 1u);
    EXPECT_EQ(world.alwaysOn->count("updateKillSwitchAllowed 0"), 1u);
    EXPECT_EQ(world.alwaysOn->count("predefined"), 0u);  // only when something reads it
    EXPECT_EQ(servers->validUntilKey, "servers.validUntilKey");
}

// Without an authenticator of its own the program gets one local authenticator, the one
// connection control asks before a connection to the organization's gateways.
TEST(CoreFactory, ConnectionControlAsksTheFactorysLocalAuthenticator) {
    FactoryWorld world;
    auto& factory = world.make();
    auto authenticator = factory.localAuthenticator();
    ASSERT_TRUE(authenticator);
    // The authenticator the factory made is written back into both input slots; the one under vpn
    // is what connection control uses.
    EXPECT_EQ(factory.inputs().localAuthenticator, authenticator);
    EXPECT_EQ(factory.inputs().vpn.localAuthenticator, authenticator);
    EXPECT_FALSE(authenticator->hasFallbackPasscode());
    authenticator->setFallbackPasscode(std::string("2468"));
    // The passcode lands in the factory's passcode keychain.
    LocalPasscodeStorage stored(std::make_shared<platform::Keychain>(CoreFactory::passcodeKeychainService));
    // A separate storage object over the same keychain service finds the passcode, so it was
    // really stored and not just remembered by the authenticator.
    EXPECT_TRUE(stored.hasPasscode());
    EXPECT_TRUE(authenticator->fallbackPasscodeMatches("2468"));
}

TEST(CoreFactory, ConnectionControlHearsTheFactorysNetworkObservers) {
    FactoryWorld world;
    auto& factory = world.make();
    factory.appStateManager();  // reads both observers' current status while it is built
    // Held by reference to read the providers the factory has filled in, not the inputs as the
    // test passed them.
    const auto& vpn = factory.inputs().vpn;
    auto network = factory.networkStatusObserver();
    auto workspace = factory.workspaceStatusObserver();
    // The observers are converted to their provider base before comparing, because a base part may
    // lie at another address than the whole object.
    EXPECT_EQ(vpn.reachabilityProvider.get(), static_cast<ReachabilityProvider*>(network.get()));
    EXPECT_EQ(vpn.workspaceStatusProvider.get(), static_cast<WorkspaceStatusProvider*>(workspace.get()));
    EXPECT_TRUE(vpn.reachabilityObserver);
    EXPECT_EQ(vpn.ssidProvider, world.ssid);

    // What they observe reaches the providers connection control reads.
    world.reachability->deliver(ReachabilityStatus::reachable(NetworkInterface::ethernetOrWiFi));
    // The driven monitor reports just the interface; the name Office comes from FixedSSID, so the
    // status joins both sources.
    EXPECT_EQ(vpn.reachabilityProvider->currentStatus(), NetworkStatus::reachable("Office"));
    // By now the workspace observer has started the source, so there is a handler to fire.
    world.sleepSource->fire(platform::SleepWakeSource::Event::willSleep);
    EXPECT_EQ(vpn.workspaceStatusProvider->status(), WorkspaceStatus::asleep);
    world.sleepSource->fire(platform::SleepWakeSource::Event::didWake);
    EXPECT_EQ(vpn.workspaceStatusProvider->status(), WorkspaceStatus::awake);
}

TEST(CoreFactory, HandedInNetworkProvidersAreKept) {
    class Asleep final : public WorkspaceStatusProvider {
    public:
        WorkspaceStatus status() const override { return WorkspaceStatus::asleep; }
    };
    FactoryWorld world;
    CoreFactory::Inputs inputs;
    // Both objects are kept in locals so that the slots can be compared with them after the
    // factory has built its parts.
    auto asleep = std::make_shared<Asleep>();
    auto waiter = std::make_shared<ReachabilityObserver>();
    inputs.vpn.workspaceStatusProvider = asleep;
    inputs.vpn.reachabilityObserver = waiter;
    auto& factory = world.make(std::move(inputs));
    // Reading the helper makes the factory assemble connection control, the moment at which an
    // empty provider slot would be filled.
    factory.connectionHelper();
    EXPECT_EQ(factory.inputs().vpn.workspaceStatusProvider, asleep);
    EXPECT_EQ(factory.inputs().vpn.reachabilityObserver, waiter);
    EXPECT_EQ(world.sleepSource->starts.load(), 0);  // no observer of its own was made
}

TEST(CoreFactory, EverySDKLogsThroughTheApplicationLogger) {
    FactoryWorld world;
    auto& factory = world.make();
    auto logger = factory.sdkLogger();
    ASSERT_TRUE(logger);
    // One logger object implements the interface of each SDK, and each SDK holds it in a static
    // configuration. The cast selects the matching base so that the addresses can be compared.
    EXPECT_EQ(ikev2::IKEv2NetworkSDKConfiguration::logger().get(), static_cast<ikev2::IKEv2NetworkSDKLogger*>(logger.get()));
    EXPECT_EQ(ferrowave::FerrowaveNetworkSDKConfiguration::logger().get(),
              static_cast<ferrowave::FerrowaveNetworkSDKLogger*>(logger.get()));
    EXPECT_EQ(openvpnhelper::OpenVPNHelperSDK::logger().get(), static_cast<openvpnhelper::OpenVPNHelperSDKLogger*>(logger.get()));
    EXPECT_EQ(alwayson::AlwaysOnVPNHelperPackage::logger().get(), static_cast<alwayson::AlwaysOnVPNHelperLogger*>(logger.get()));
    // A line written through one SDK's registered logger must show up in the application's log.
    // The log text is polled, so the line may arrive late.
    ikev2::IKEv2NetworkSDKConfiguration::logger()->error("[IKEv2NetworkSDK] a line from the SDK");
    EXPECT_TRUE(apitest::runUntil(
        [] { return apitest::allLogText().find("[IKEv2NetworkSDK] a line from the SDK") != std::string::npos; }));
}

TEST(CoreFactory, ReadingTheAppStateManagerFirstBuildsWhatItNeeds) {
    FactoryWorld world;
    auto& factory = world.make();
    // Nothing was launched beforehand, so the manager has to bring up its own dependencies,
    // whatever the order of reads.
    auto manager = factory.appStateManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->currentState(), AppState::disconnected());
    // The session it was built over is the shared one.
    EXPECT_EQ(factory.userSessionManager(), factory.userSessionManager());
}

TEST(CoreFactory, ConcurrentFirstReadsGetOneInstance) {
    FactoryWorld world;
    auto& factory = world.make();
    constexpr int threads = 8;
    std::vector<std::thread> readers;
    std::mutex mutex;
    // A set keeps one entry per address, so a size of 1 after eight insertions means that all
    // threads got the same object.
    std::set<void*> sessions, links, repositories;
    std::atomic<int> ready{0};
    for (int i = 0; i < threads; ++i) {
        readers.emplace_back([&] {
            // Each thread reports in and then spins until all eight have started, so the first
            // reads overlap. Without this, one thread could finish creating the objects before the
            // next begins.
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            auto session = factory.userSessionManager();
            auto link = factory.deepLinkManager();
            auto repository = factory.sharedServersRepository();
            // Taken only after the three reads; locking earlier would run the threads one after
            // another and hide a race in the factory.
            std::lock_guard lock(mutex);
            sessions.insert(session.get());
            links.insert(link.get());
            repositories.insert(repository.get());
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(repositories.size(), 1u);
}

TEST(CoreFactory, SessionCheckWhenTheSessionManagerIsBuilt) {
    struct Case {
        const char* name;
        bool member;
        bool tokens;
        bool memberAfter;
        bool tokensAfter;
        const char* line;
    };
    // A member and tokens survive only together: if one half is missing, the other is removed.
    // Rows without a line check the stored data alone.
    const Case cases[] = {
        {"tokens without a member are cleared", false, true, false, false, nullptr},
        {"a member without tokens is logged out", true, false, false, false,
         "[UserSessionManager] Tokens does not exist. Logging out."},
        {"a member with tokens stays", true, true, true, true,
         "[UserSessionManager] Will skip user location update because DSP Location specific policy is enabled"},
        {"nothing stored stays empty", false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryWorld world;
        if (c.member) world.storeMember();
        if (c.tokens) world.tokens().setTokens(clientapi::Tokens(7, std::string("token"), std::string("renew")));
        // The log text carries over from earlier rows, so the count is taken before the manager is
        // built and exactly one more occurrence is expected afterwards.
        size_t before = c.line ? occurrences(apitest::allLogText(), c.line) : 0;
        // Building the manager is all it takes to run the session check, so the stored data must
        // be complete by this point.
        world.make().userSessionManager();
        EXPECT_TRUE(apitest::runUntil([&] { return world.hasMember() == c.memberAfter; }));
        EXPECT_EQ(world.tokens().retrieveTokens().has_value(), c.tokensAfter);
        if (c.line) {
            EXPECT_TRUE(apitest::runUntil([&] { return occurrences(apitest::allLogText(), c.line) == before + 1; }));
        }
    }
}

TEST(CoreFactory, DeviceSettingsMigrationRunsOnceForAStoredMember) {
    struct Case {
        const char* name;
        bool member;
        std::optional<bool> migrated;
        size_t posts;
    };
    // An unset flag and a false one both mean that the migration is still due. Without a member it
    // does not run, even though the flag is unset.
    const Case cases[] = {
        {"a member, never migrated", true, std::nullopt, 1},
        {"a member, flag false", true, false, 1},
        {"a member, already migrated", true, true, 0},
        {"nobody signed in", false, std::nullopt, 0},
    };
    constexpr char kList[] = "/v1/device-settings";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FactoryWorld world;
        world.service.service.respond("POST", kList, ScriptedResponse::json(200, "{}"));
        if (c.member) {
            world.storeMember();
            world.tokens().setTokens(clientapi::Tokens(7, std::string("token"), std::string("renew")));
        }
        // An unset flag is left unwritten, because storing false would turn the first row into the
        // second.
        if (c.migrated) world.defaults->set(AppSettings::Keys::hasMigratedToDeviceSettingsTracking, *c.migrated);
        // The migration starts when the service is first read, after the member, the tokens and
        // the flag are in place.
        world.make().deviceSettingsTrackingService();
        if (c.posts) {
            EXPECT_TRUE(world.service.service.waitForRequests(c.posts, std::chrono::seconds(20), std::string(kList)));
            // The request reaches the service before its answer has been handled, so the flag is
            // awaited separately.
            EXPECT_TRUE(apitest::runUntil([&] {
                return world.defaults->boolValue(AppSettings::Keys::hasMigratedToDeviceSettingsTracking) == true;
            }));
        }
        // Waits the full 300 ms, so that an unwanted post in the zero rows, or a second one in the
        // others, would be counted.
        apitest::runUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(world.service.service.requestCount(kList), c.posts);
    }
}

// A member signing in leaves the "inactive" state (no VPN service stored) once the member's
// services are stored, whether the network was reported before the sign-in (the state was
// inactive already) or only after it.
TEST(CoreFactory, SignInBringsTheAccountOutOfInactive) {
    for (bool networkFirst : {true, false}) {
        SCOPED_TRACE(networkFirst ? "network reported first" : "signed in first");
        FactoryWorld world;
        auto& http = world.service.service;
        // Signing in loads the member, the settings, the credentials and the services. The service
        // list holds the VPN entry that lets the account leave inactive.
        http.respond("GET", "/v1/users/current",
                     ScriptedResponse::json(200, R"({"identifier":"member-1","name":"Ada","email":"ada@acme.io","show_tos":false})"));
        http.respond("GET", "/v1/settings",
                     ScriptedResponse::json(200, R"([{"identifier":"device_security_posture","value":"false"}])"));
        http.respond("GET", kCredentials, ScriptedResponse::json(200, R"({"id":1,"username":"vpn-user","password":"vpn-secret"})"));
        http.respond("GET", "/v1/users/current/services",
                     ScriptedResponse::json(200, R"([{"id":3,"ignore_expires_at":true,"service":{"id":1,"name":"VPN","identifier":"vpn"}}])"));
        auto& factory = world.make();
        factory.forceLaunchSingletons();
        auto appState = factory.appStateManager();
        const auto reachable = ReachabilityStatus::reachable(NetworkInterface::ethernetOrWiFi);
        if (networkFirst) {
            world.reachability->deliver(reachable);
            // The state must really be inactive before the sign-in starts; otherwise this round
            // could pass without testing the way out of it.
            ASSERT_TRUE(apitest::runUntil([&] { return appState->currentState() == AppState::inactive(); }));
        }
        auto signIn = factory.userSessionManager()->startSession(UserAuthData(std::string("access-1"), std::string("renew-1")));
        ASSERT_TRUE(apitest::runUntil([&] { return !signIn.isPending(); }));
        ASSERT_TRUE(signIn.isFulfilled());
        // In the second round the network is reported only once the sign-in has completed, so the
        // services are loaded while reachability is still unknown.
        if (!networkFirst) world.reachability->deliver(reachable);
        // Only the kind is compared, because a disconnected state can also carry a gateway and
        // other details.
        EXPECT_TRUE(apitest::runUntil([&] { return appState->currentState().kind() == AppState::Case::disconnected; }))
            << appState->currentState().statusDescription();
    }
}

TEST(CoreFactory, AppDataLoaderStoresTheCredentialsThenPostsTheLogin) {
    FactoryWorld world;
    auto& factory = world.make();
    // Scripting the answer after make is early enough, because the credentials are requested only
    // when the loader is told to load them.
    world.service.service.respond("GET", kCredentials,
                                  ScriptedResponse::json(200, R"({"id":1,"username":"vpn-user","password":"vpn-secret"})"));
    int logins = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(NotificationName::didLoginNotificationKey,
                                                                          [&](const platform::Notification&) { ++logins; });
    auto loader = factory.makeAppDataLoader();
    auto promise = loader->loadUserServicesCredentials();
    ASSERT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
    // The promise has settled by now, so not being rejected means it was fulfilled.
    EXPECT_FALSE(promise.isRejected());
    EXPECT_EQ(logins, 1);
    // The callback handed in as provideFerrowaveKeys must run once per successful load; the
    // failure test below expects it not to run.
    EXPECT_EQ(world.keysProvided.load(), 1);
    // A second storage over the same database and keychain service reads the result, so the check
    // does not depend on anything the loader keeps in memory.
    LocalUserServicesCredentialsStorage stored(world.database, std::make_shared<platform::Keychain>(CoreFactory::credentialsKeychainService));
    auto credentials = stored.credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->username, "vpn-user");
}

TEST(CoreFactory, AppDataLoaderFailureStoresAndPostsNothing) {
    FactoryWorld world;
    auto& factory = world.make();
    // A 400 answer makes the load fail, and the promise has to be rejected rather than stay
    // pending.
    world.service.service.respond("GET", kCredentials, ScriptedResponse::json(400, R"({"message":"refused"})"));
    int logins = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(NotificationName::didLoginNotificationKey,
                                                                          [&](const platform::Notification&) { ++logins; });
    auto promise = factory.makeAppDataLoader()->loadUserServicesCredentials();
    ASSERT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(promise.isRejected());
    // The login post, the key callback and the storing all depend on a successful answer, so a
    // failure must leave no trace of them.
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(world.keysProvided.load(), 0);
    LocalUserServicesCredentialsStorage stored(world.database, std::make_shared<platform::Keychain>(CoreFactory::credentialsKeychainService));
    EXPECT_FALSE(stored.credentials());
}

// The program's factory runs the Ferrowave key pair: loading the credentials starts an
// upload whose pair lands in the credentials keychain, and the drivers it was given stay.
TEST(CoreFactory, TunnelDriversBringTheFerrowaveKeyPair) {
    FactoryWorld world;
    // The inputs are filled here instead of through make, which would switch the tunnel drivers
    // off and replace the key handling with a counter.
    CoreFactory::Inputs inputs;
    inputs.database = world.database;
    inputs.api = world.service.api;
    inputs.defaults = world.defaults;
    inputs.makeAlwaysOnVPNManager = [&world](std::weak_ptr<alwayson::AppConnection>) { return world.alwaysOn; };
    auto ike = std::make_shared<testing::ScriptedDriver>("IKEv2");
    inputs.vpn.ikeDriver = ike;
    inputs.vpn.openVPNDriver = std::make_shared<testing::ScriptedDriver>("OpenVPN");
    inputs.vpn.ferrowaveDriver = std::make_shared<testing::ScriptedDriver>("Ferrowave");
    // Declared after world and so destroyed before it, which matters because the helper callback
    // refers to world.
    CoreFactory factory(std::move(inputs));
    ASSERT_TRUE(factory.sharedFerrowaveKeysManager());
    EXPECT_EQ(factory.connectionManager(), factory.connectionManager());
    // The delegate of the handed-in driver is the factory's own VPN object, which proves that this
    // driver was wired up and not replaced by another.
    EXPECT_EQ(ike->delegate().get(), static_cast<VPNDriverDelegate*>(factory.vpnFactory().vpn().get()));

    // Tokens are cleared before and after the test, so it neither depends on stored ones nor
    // leaves its own behind.
    apitest::clearTokens();
    world.service.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, "access", "renew"));
    world.service.service.respond("GET", kCredentials,
                                  ScriptedResponse::json(200, R"({"id":1,"username":"vpn-user","password":"vpn-secret"})"));
    world.service.service.respond("POST", "/v1/users/ferrowave-keys", ScriptedResponse::json(200, "{}"));
    auto loader = factory.makeAppDataLoader();
    auto promise = loader->loadUserServicesCredentials();
    ASSERT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
    platform::Keychain keychain(CoreFactory::credentialsKeychainService);
    // The settled promise covers the credentials, while the key pair may arrive later, so the
    // keychain is polled for it.
    ASSERT_TRUE(apitest::runUntil([&] { return keychain.contains("client-private-key"); }));
    // Once the private key is stored, its upload has been requested, and exactly one request shows
    // that a single load does not upload twice.
    EXPECT_EQ(world.service.service.requestCount("/v1/users/ferrowave-keys"), 1u);
    // The reset removes the stored key before it returns, so the next check needs no waiting.
    factory.sharedFerrowaveKeysManager()->reset();
    EXPECT_FALSE(keychain.contains("client-private-key"));
    apitest::clearTokens();
}

} // namespace
} // namespace velmora
