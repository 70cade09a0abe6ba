/*
 * Runs the ten concrete update managers against a real database and a loopback HTTP service, and
 * checks which requests and notifications a trigger causes. World wires stores, service and
 * managers together, and its answer table decides what the service replies. The parameterized test
 * waits for the version check at launch, optionally signs in and loads, runs the case's arrange
 * step, clears the recorded traffic, fires the trigger and compares exact counts. Clearing comes
 * after arranging, so that preparation is not counted. Two kinds of separate tests follow, for the
 * smart access requests and for the freshness rule of the server bundles.
 */
#include "SyncTestSupport.h"

#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalDSPRulesSetStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalTwoFactorConfigurationStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "API/RequestClosures.h"
#include "Sync/AppVersionCheckUpdateManager.h"
#include "Sync/CustomDNSServersUpdateManager.h"
#include "Sync/DSPRulesSetUpdateManager.h"
#include "Sync/OrganizationSettingsUpdateManager.h"
#include "Sync/ServerBundlesUpdateManager.h"
#include "Sync/SmartAccessNameUpdateManager.h"
#include "Sync/ThreatBlockDNSServersUpdateManager.h"
#include "Sync/TwoFactorAuthMethodsUpdateManager.h"
#include "Sync/UserServicesCredentialsUpdateManager.h"
#include "Sync/UserServicesUpdateManager.h"

#include "platform/storage/Keychain.h"

#include <map>

namespace velmora {
namespace {

using namespace synctest;
using testsupport::ScriptedResponse;
namespace N = NotificationName;

// These serve both as keys of the answer table and as names in expected request counts, so they
// must equal the request path exactly. The smart access entry is the exception: its path contains
// a device part and is matched by its ending.
constexpr char kServers[] = "/v1/users/current/servers/bundles";
constexpr char kServices[] = "/v1/users/current/services";
constexpr char kMethods[] = "/v1/users/current/2fa/configuration";
constexpr char kSettings[] = "/v1/settings";
constexpr char kThreatBlock[] = "/v1/dns/wardmesh";
constexpr char kCustomDNS[] = "/v1/custom-dns";
constexpr char kRules[] = "/v1/device-security-posture/platforms/macos/rules";
constexpr char kAppVersion[] = "/v1/app-versions/status";
constexpr char kCredentials[] = "/v1/users/current/services/credentials";
constexpr char kSmartAccess[] = "smartaccess";  // "/v1/devices/<device>/smartaccess"

// One group of type "filtration" holding one gateway, which is why checks on ("private",
// "filtration") expect a single row.
const char* kCatalogue =
    R"([{"id":1,"identifier":"private","name":"Org","type":"filtration","smart_access_enabled":false,)"
    R"("technologies":[],"bundles":[{"id":2,"identifier":"gw","name":"Gateway","type":"gateway","bundles":[]}]}])";

// The smallest settings list that switches device posture on or off, and with it whether the rules
// are fetched.
std::string postureSettings(bool on) {
    return std::string(R"([{"identifier":"device_security_posture","type":"boolean","value":)") + (on ? "true" : "false") +
           "}]";
}

// Expires is one hour after Date, so the next stamp lies 3600 s after local time however old these
// dates are. Lower-case names cover the header lookup over real HTTP.
ScriptedResponse withLifetime(std::string body, bool lowerCaseNames = false) {
    auto response = ScriptedResponse::json(200, std::move(body));
    response.headers.add(lowerCaseNames ? "date" : "Date", "Tue, 12 Dec 2023 10:00:00 GMT");
    response.headers.add(lowerCaseNames ? "expires" : "Expires", "Tue, 12 Dec 2023 11:00:00 GMT");
    return response;
}

// The ten managers over a real database and the loopback service, as the application's
// factory builds them.
struct World {
    // Declared first because the storages below are initialized from its database. Reverse
    // destruction also means that the managers, declared later, release their references before it
    // goes.
    Stores stores;
    apitest::LoopbackAPI service;
    std::shared_ptr<LocalServerBundlesStorage> serverBundles = std::make_shared<LocalServerBundlesStorage>(stores.database);
    std::shared_ptr<LocalUserServicesStorage> userServices = std::make_shared<LocalUserServicesStorage>(stores.database);
    std::shared_ptr<LocalTwoFactorConfigurationStorage> methods =
        std::make_shared<LocalTwoFactorConfigurationStorage>(stores.database);
    std::shared_ptr<LocalCustomDNSServersStorage> customDNS = std::make_shared<LocalCustomDNSServersStorage>(stores.database);
    std::shared_ptr<LocalDSPRulesSetStorage> rules = std::make_shared<LocalDSPRulesSetStorage>(stores.database);
    // The service name ends in the temporary folder's name, which keeps the items of one World
    // apart from those of another. They lie outside that folder, so the destructor removes them
    // explicitly.
    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::Keychain>(
        "com.quillon.macos.crewvane.credentials.test-" + stores.folder.path().filename().string());
    std::shared_ptr<LocalUserServicesCredentialsStorage> credentials =
        std::make_shared<LocalUserServicesCredentialsStorage>(stores.database, keychain);

    // Shared between the test, which replaces answers midway, and the service's fallback, which
    // reads them during a request; both take answersMutex.
    std::map<std::string, ScriptedResponse> answers;
    std::mutex answersMutex;

    std::shared_ptr<ServerBundlesUpdateManager> serversManager;
    std::shared_ptr<UserServicesUpdateManager> servicesManager;
    std::shared_ptr<TwoFactorAuthMethodsUpdateManager> methodsManager;
    std::shared_ptr<OrganizationSettingsUpdateManager> settingsManager;
    std::shared_ptr<SmartAccessNameUpdateManager> smartAccessManager;
    std::shared_ptr<ThreatBlockDNSServersUpdateManager> threatBlockManager;
    std::shared_ptr<UserServicesCredentialsUpdateManager> credentialsManager;
    std::shared_ptr<CustomDNSServersUpdateManager> customDNSManager;
    std::shared_ptr<DSPRulesSetUpdateManager> rulesManager;
    std::shared_ptr<AppVersionCheckUpdateManager> appVersionManager;

    // Results in the order in which completions were called. An empty list means that none ran,
    // which differs from a completion that heard false.
    std::vector<bool> completions;

    // Answers and fallback come before the managers, because the version check asks as soon as its
    // manager exists. Built the other way round, that request could meet a service with nothing to
    // say.
    World() {
        answer(kServers, withLifetime(kCatalogue, true));
        answer(kServices, withLifetime(
            R"([{"id":1,"expires_at":"2027-03-01 15:30:00","ignore_expires_at":false,)"
            R"("service":{"id":5,"parent_id":null,"name":"VPN","identifier":"vpn"}}])"));
        answer(kMethods, withLifetime(R"([{"method":"totp","enabled":true},{"method":"sms","enabled":false}])"));
        answer(kSettings, withLifetime(postureSettings(true)));
        answer(kThreatBlock, withLifetime(R"([{"ip_address":"10.9.9.1"},{"ip_address":"10.9.9.2"}])"));
        // This answer carries no Date or Expires, and so do those for credentials and smart
        // access. Their managers have to cope without a lifetime from the server.
        answer(kCustomDNS, ScriptedResponse::json(200, R"([{"hostname":"gw.example","custom_dns":"1.1.1.1"}])"));
        answer(kRules, withLifetime(R"({"version_criteria":[{"identifier":"os_version","criteria":">=13"}]})"));
        answer(kAppVersion, withLifetime(R"({"status":"supported"})"));
        answer(kCredentials, ScriptedResponse::json(200, R"({"id":1,"username":"vpn-user","password":"vpn-secret"})"));
        answer(kSmartAccess, ScriptedResponse::json(200, R"({"smart_access_name":"laptop","smart_access_fqdn":"laptop.org"})"));
        // Folds any path ending in /smartaccess into one key, then looks the answer up under the
        // lock. An unknown path gets 404, so an unplanned request fails instead of being mistaken
        // for a success.
        service.service.setFallback([this](const testsupport::RecordedRequest& request) {
            std::lock_guard lock(answersMutex);
            auto key = request.path.ends_with("/smartaccess") ? std::string(kSmartAccess) : request.path;
            auto found = answers.find(key);
            return found != answers.end() ? found->second : ScriptedResponse::json(404, "{}");
        });

        auto api = service.api;
        auto defaults = stores.defaults;
        auto session = stores.session;
        auto db = stores.database;
        serversManager = ServerBundlesUpdateManager::make<ServerBundlesUpdateManager>(api, serverBundles, session, db, defaults);
        servicesManager = UserServicesUpdateManager::make<UserServicesUpdateManager>(api, userServices, session, db, defaults);
        methodsManager = TwoFactorAuthMethodsUpdateManager::make<TwoFactorAuthMethodsUpdateManager>(api, methods, session, db,
                                                                                                    defaults);
        settingsManager = OrganizationSettingsUpdateManager::make<OrganizationSettingsUpdateManager>(
            api, stores.organizationSettings, session, db, defaults);
        smartAccessManager =
            SmartAccessNameUpdateManager::make<SmartAccessNameUpdateManager>(api, stores.userSettings, session, defaults);
        threatBlockManager = ThreatBlockDNSServersUpdateManager::make<ThreatBlockDNSServersUpdateManager>(
            api, stores.threatBlockServers, session, db, defaults);
        credentialsManager = UserServicesCredentialsUpdateManager::make<UserServicesCredentialsUpdateManager>(
            api, credentials, session, db, defaults);
        customDNSManager = CustomDNSServersUpdateManager::make<CustomDNSServersUpdateManager>(api, customDNS, session, db, defaults);
        // The repository wraps the same settings store that settingsManager writes to. That is how
        // a fetched posture value reaches the rules manager and turns its updates on or off.
        rulesManager = DSPRulesSetUpdateManager::make<DSPRulesSetUpdateManager>(
            api, rules, session, std::make_shared<OrganizationSettingsRepository>(stores.organizationSettings), db, defaults);
        appVersionManager = AppVersionCheckUpdateManager::make<AppVersionCheckUpdateManager>(api, stores.deviceSettings, defaults);
    }

    ~World() { keychain->removeAll(); }

    void answer(const std::string& path, ScriptedResponse response) {
        std::lock_guard lock(answersMutex);
        answers[path] = std::move(response);
    }
    // Without `info` the notification carries no user info at all, which is a case of its own for
    // location changes.
    void post(const char* name, std::optional<platform::UserInfo> info = std::nullopt) {
        platform::NotificationCenter::defaultCenter().post(name, {}, std::move(info));
    }
    // Smart access requests are counted by the end of the path, matching the fallback, since the
    // full path depends on the device.
    size_t requests(const std::string& path) const {
        if (path == kSmartAccess) {
            size_t n = 0;
            for (const auto& request : service.service.requests()) n += request.path.ends_with("/smartaccess") ? 1 : 0;
            return n;
        }
        return service.service.requestCount(path);
    }
    // The callback keeps a pointer to this World, so it must not be called after World is gone.
    auto completion() {
        return [this](bool ok) { completions.push_back(ok); };
    }

    // Signs a member in and waits until everything a sign-in brings is stored.
    void signInAndLoad(NotificationLog& log) {
        // The session is signed in before the notification goes out, so a manager reacting to it
        // already finds a member.
        stores.signIn();
        post(N::didLoginNotificationKey);
        // Accepts one or more posts, since this step has to reach a loaded state and not count
        // traffic. As this is a helper, a failed assertion ends the helper but not the calling
        // test.
        ASSERT_TRUE(runUntil([&] {
            return log.count(N::customDNSServersDidChangeNotificationKey) >= 1 && log.count(N::dspRulesSetDidChangeKey) >= 1 &&
                   log.count(N::smartAccessDeviceNameDidChange) >= 1 &&
                   log.count(N::threatBlockDNSServersDidChangeNotficationKey) >= 1 &&
                   log.count(N::twoFactorAuthMethodsDidChangeNotficationKey) >= 1 &&
                   log.count(N::userServicesDidChangeNotificationKey) >= 1;
        }));
        // Gives late work time to finish, so that it does not leak into the counts taken after the
        // trigger.
        settle(std::chrono::milliseconds(300));
    }
};

struct Expectation {
    std::map<std::string, size_t> requests;  // every path not named: none
    std::vector<std::string> notifications;  // every data notification not named: none
};

// Together with kPaths this is the full set that the test walks through. A new manager needs an
// entry in both, or its unexpected traffic would go unnoticed.
const std::vector<std::string> kDataNotifications = {
    N::serverBundlesDidChangeNotificationKey,         N::userServicesDidChangeNotificationKey,
    N::twoFactorAuthMethodsDidChangeNotficationKey,   N::organizationSettingsDidChangeNotificationKey,
    N::threatBlockDNSServersDidChangeNotficationKey,  N::userServicesCredentialsDidChangeNotificationKey,
    N::customDNSServersDidChangeNotificationKey,      N::dspRulesSetDidChangeKey,
    N::appVersionCheckDidChangeKey,                   N::smartAccessDeviceNameDidChange,
};
const std::vector<std::string> kPaths = {kServers,  kServices, kMethods,     kSettings,    kThreatBlock,
                                         kCustomDNS, kRules,   kAppVersion, kCredentials, kSmartAccess};

// One row of the table. `arrange` and `check` may be null and are then skipped, but `trigger` is
// called unconditionally.
struct Case {
    const char* name;
    bool signedIn;                                   // signed in and loaded before the trigger
    std::function<void(World&)> arrange;             // after loading, before the trigger
    std::function<void(World&)> trigger;
    Expectation expected;
    std::function<void(World&)> check;
};

// Takes std::any so that a case can send the wrong type. The limit is strict: 500000.0 causes
// nothing, 500000.5 refreshes the servers and custom DNS, and the text "600000" is ignored
// although its number would be large enough.
platform::UserInfo distance(std::any value) {
    platform::UserInfo info;
    info.set(NotificationUserInfoKey::distance, std::move(value));
    return info;
}

class DataUpdateManagersTest : public ::testing::TestWithParam<Case> {};

TEST_P(DataUpdateManagersTest, Trigger) {
    const Case& c = GetParam();
    NotificationLog log;
    World world;
    // Waiting for this first keeps the launch request out of the later counts and shows that the
    // version check needs no sign-in.
    ASSERT_TRUE(runUntil([&] { return log.count(N::appVersionCheckDidChangeKey) == 1; })) << "the version check runs at launch";
    settle();
    EXPECT_EQ(world.service.service.requestCount(), 1u) << "nobody signed in: only the version check asks";
    if (c.signedIn) world.signInAndLoad(log);
    if (c.arrange) c.arrange(world);
    // Work started by `arrange` has to end before the two clears below, or its requests would be
    // charged to the trigger.
    settle();
    world.service.service.clearRequests();
    log.clear();

    c.trigger(world);
    // This first wait asks for at least the expected traffic, so it returns early when things go
    // well. With nothing expected it is true at once, and the pause after it does the waiting.
    ASSERT_TRUE(runUntil([&] {
        for (const auto& name : c.expected.notifications) {
            if (log.count(name) == 0) return false;
        }
        for (const auto& [path, count] : c.expected.requests) {
            if (world.requests(path) < count) return false;
        }
        return true;
    })) << "waiting for the expected requests and notifications";
    // Leaves room for surplus requests and posts, which the exact comparisons below would
    // otherwise miss.
    settle(std::chrono::milliseconds(400));

    for (const auto& path : kPaths) {
        // A path absent from the case counts as zero, so silence is checked as strictly as
        // traffic.
        auto expected = c.expected.requests.count(path) ? c.expected.requests.at(path) : 0;
        EXPECT_EQ(world.requests(path), expected) << "requests to " << path;
    }
    for (const auto& name : kDataNotifications) {
        // Counts how often the name is listed, so a case can expect two posts by naming it twice.
        // A post made by the trigger itself counts too and has to be listed.
        size_t expected = std::count(c.expected.notifications.begin(), c.expected.notifications.end(), name);
        EXPECT_EQ(log.count(name), expected) << "posts of " << name;
    }
    if (c.check) c.check(world);
}

const Case kCases[] = {
    {"SignIn", false, nullptr,
     [](World& w) {
         w.stores.signIn();
         w.post(N::didLoginNotificationKey);
     },
     {{{kServers, 1}, {kServices, 1}, {kMethods, 1}, {kSettings, 1}, {kThreatBlock, 1}, {kCustomDNS, 1}, {kRules, 1},
       {kSmartAccess, 1}},
      {N::serverBundlesDidChangeNotificationKey, N::userServicesDidChangeNotificationKey,
       N::twoFactorAuthMethodsDidChangeNotficationKey, N::organizationSettingsDidChangeNotificationKey,
       N::threatBlockDNSServersDidChangeNotficationKey, N::customDNSServersDidChangeNotificationKey,
       N::dspRulesSetDidChangeKey, N::smartAccessDeviceNameDidChange}},
     [](World& w) {
         // The sizes follow from the prepared answers: one group, one service, two methods
         // including the disabled one, one setting and two addresses.
         EXPECT_EQ(w.serverBundles->serverBundles("private", "filtration").size(), 1u);
         EXPECT_EQ(w.userServices->userServices().size(), 1u);
         EXPECT_EQ(w.methods->authMethods().size(), 2u);
         EXPECT_EQ(w.stores.organizationSettings->organizationSettings().size(), 1u);
         EXPECT_EQ(w.stores.threatBlockServers->threatBlockDNSServers().size(), 2u);
         EXPECT_EQ(w.customDNS->customDNSServers(), std::vector<CustomDNSServer>{CustomDNSServer("gw.example", "1.1.1.1")});
         ASSERT_TRUE(w.rules->rulesSet());
         EXPECT_EQ(w.rules->rulesSet()->versionRules->size(), 1u);
         EXPECT_EQ(w.stores.userSettings->smartAccessDeviceName(), SmartAccessDeviceName("laptop", "laptop.org"));
         // Lower-case "date"/"expires" over real HTTP give the server's one-hour lifetime.
         auto stamp = w.stores.defaults->doubleValue("servers.validUntilKey");
         ASSERT_TRUE(stamp);
         // World uses the running clock, so some time passes between storing the stamp and reading
         // it; 30 s covers that. A generated stamp would lie at least 3660 s ahead and fall
         // outside.
         EXPECT_NEAR(*stamp - platform::Clock::shared()->secondsSince1970(), 3600.0, 30.0);
         EXPECT_FALSE(w.customDNSManager->updateTask()) << "no timer for the custom DNS servers";
         EXPECT_TRUE(w.stores.defaults->contains("dspRulesSet.validUntilKey"));
     }},
    {"SignOut", true, nullptr,
     [](World& w) {
         // The session ends before the post, in the same order as at sign-in. The case expects
         // neither requests nor data notifications, yet the stores must be empty afterwards.
         w.stores.signOut();
         w.post(N::didLogoutNotificationKey);
     },
     {},
     [](World& w) {
         EXPECT_TRUE(w.serverBundles->serverBundles(std::nullopt, std::nullopt).empty());
         EXPECT_TRUE(w.userServices->userServices().empty());
         EXPECT_TRUE(w.methods->authMethods().empty());
         EXPECT_TRUE(w.stores.organizationSettings->organizationSettings().empty());
         EXPECT_TRUE(w.stores.threatBlockServers->threatBlockDNSServers().empty());
         EXPECT_TRUE(w.customDNS->customDNSServers().empty());
         EXPECT_FALSE(w.rules->rulesSet());
     }},
    {"DistanceOfExactly500km", true, nullptr,
     [](World& w) { w.post(N::userLocationDidChangeNotificationKey, distance(500000.0)); }, {}, nullptr},
    {"DistanceJustOver500km", true, nullptr,
     [](World& w) { w.post(N::userLocationDidChangeNotificationKey, distance(500000.5)); },
     {{{kServers, 1}, {kCustomDNS, 1}},
      {N::serverBundlesDidChangeNotificationKey, N::customDNSServersDidChangeNotificationKey}},
     nullptr},
    {"DistanceAsText", true, nullptr,
     [](World& w) { w.post(N::userLocationDidChangeNotificationKey, distance(std::string("600000"))); }, {}, nullptr},
    {"LocationChangeDropsTheHeldCompletion", true,
     [](World& w) {
         // A completion held by an unforced update of a manager whose stamp is fresh.
         w.serversManager->update(false, w.completion());
     },
     [](World& w) { w.post(N::userLocationDidChangeNotificationKey); }, {},
     [](World& w) {
         // A location change without a distance drops the held completion without calling it, and
         // it causes no request either.
         EXPECT_FALSE(w.serversManager->hasUpdateCallback());
         EXPECT_TRUE(w.completions.empty());
     }},
    {"GatewayListChangeForcesCustomDNS", true,
     [](World& w) { w.answer(kCustomDNS, ScriptedResponse::json(200, R"([{"hostname":"gw.example","custom_dns":"9.9.9.9"}])")); },
     [](World& w) { w.post(N::serverBundlesDidChangeNotificationKey); },
     {{{kCustomDNS, 1}}, {N::serverBundlesDidChangeNotificationKey, N::customDNSServersDidChangeNotificationKey}},
     [](World& w) { EXPECT_EQ(w.customDNS->customDNSServer("gw.example")->dns, "9.9.9.9"); }},
    {"PostureOffToOn", true,
     [](World& w) {
         w.answer(kSettings, withLifetime(postureSettings(false)));
         // Forced, because the stamp from loading is an hour ahead and an unforced update would
         // wait for it.
         w.settingsManager->update(true);
         // The change to off must have arrived before the answers are switched back. Otherwise the
         // trigger would go from on to on and start no rules request.
         ASSERT_TRUE(runUntil([&] { return !w.rulesManager->dspEnabled(); }));
         w.answer(kSettings, withLifetime(postureSettings(true)));
         // An empty criteria list differs from the single rule loaded before, so the check can
         // tell new rules from old ones.
         w.answer(kRules, withLifetime(R"({"version_criteria":[]})"));
     },
     [](World& w) { w.settingsManager->update(true); },
     {{{kSettings, 1}, {kRules, 1}}, {N::organizationSettingsDidChangeNotificationKey, N::dspRulesSetDidChangeKey}},
     [](World& w) { EXPECT_TRUE(w.rules->rulesSet()->versionRules->empty()); }},
    {"PostureOnToOffStopsFetchingAndKeepsRules", true,
     [](World& w) { w.answer(kSettings, withLifetime(postureSettings(false))); },
     [](World& w) {
         w.settingsManager->update(true);
         // Once the manager sees posture as off, both the timer path and a forced update are
         // tried, and neither may reach the service.
         ASSERT_TRUE(runUntil([&] { return !w.rulesManager->dspEnabled(); }));
         w.rulesManager->performUpdate();  // what the timer does when the stamp passes
         w.rulesManager->update(true);
     },
     {{{kSettings, 1}}, {N::organizationSettingsDidChangeNotificationKey}},
     [](World& w) {
         // Switching posture off ends the fetching but does not clear what is stored: the one rule
         // from loading remains.
         ASSERT_TRUE(w.rules->rulesSet());
         EXPECT_EQ(w.rules->rulesSet()->versionRules->size(), 1u);
     }},
    {"BodylessSuccessKeepsRowsAndKeychain", true,
     [](World& w) {
         // Signing in does not request credentials, so they are fetched here first. Without this
         // there would be nothing whose survival could be checked.
         w.credentialsManager->update(true);
         ASSERT_TRUE(runUntil([&] { return w.keychain->get("vpn-user").has_value(); }));
         // Status 200 with an empty body: the request succeeds but yields no data, which the
         // managers have to treat as a failure.
         w.answer(kCredentials, ScriptedResponse::json(200, ""));
         w.answer(kServers, ScriptedResponse::json(200, ""));
     },
     [](World& w) {
         w.credentialsManager->update(true, w.completion());
         w.serversManager->update(true, w.completion());
     },
     {{{kCredentials, 1}, {kServers, 1}}, {}},
     [](World& w) {
         // The case expects no notifications, so the test's own wait ends with the requests. The
         // completions may come later and need a wait of their own.
         ASSERT_TRUE(runUntil([&] { return w.completions.size() == 2; }));
         EXPECT_EQ(w.completions, (std::vector<bool>{false, false}));
         EXPECT_EQ(w.keychain->get("vpn-user"), "vpn-secret");
         EXPECT_TRUE(w.credentials->credentials().has_value());
         EXPECT_EQ(w.serverBundles->serverBundles("private", "filtration").size(), 1u);
         // A forced update removes the stamp before asking, and a failed one writes no new stamp.
         // The server list therefore counts as expired until an update succeeds.
         EXPECT_FALSE(w.stores.defaults->contains("servers.validUntilKey")) << "the forced stamp stays removed";
     }},
    {"FailedRequest", true,
     [](World& w) {
         // Two different error statuses, each with a readable JSON body, so a failure must be
         // recognised by status and not by a body that cannot be parsed.
         w.answer(kServers, ScriptedResponse::json(400, R"({"message":"bad"})"));
         w.answer(kThreatBlock, ScriptedResponse::json(404, R"({"message":"no"})"));
     },
     [](World& w) {
         w.serversManager->update(true, w.completion());
         w.threatBlockManager->update(true, w.completion());
     },
     {{{kServers, 1}, {kThreatBlock, 1}}, {}},
     [](World& w) {
         ASSERT_TRUE(runUntil([&] { return w.completions.size() == 2; }));
         EXPECT_EQ(w.completions, (std::vector<bool>{false, false}));
         // The rows from loading are still there, because a failed request must not clear or
         // replace them.
         EXPECT_EQ(w.serverBundles->serverBundles("private", "filtration").size(), 1u);
         EXPECT_EQ(w.stores.threatBlockServers->threatBlockDNSServers().size(), 2u);
     }},
    {"CredentialsPushWhileSignedIn", true, nullptr, [](World& w) { w.credentialsManager->update(true, w.completion()); },
     {{{kCredentials, 1}}, {N::userServicesCredentialsDidChangeNotificationKey}},
     [](World& w) {
         // Exactly one call with true; a second call would make the list longer and fail the
         // comparison.
         EXPECT_EQ(w.completions, std::vector<bool>{true});
         EXPECT_EQ(w.keychain->get("vpn-user"), "vpn-secret");
     }},
};

// Uses the case name as the suffix of the test name, so names must be unique and consist of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Triggers, DataUpdateManagersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(SmartAccessNameRequests, SetAndFetchDecodeTheServicesAnswer) {
    apitest::LoopbackAPI service;
    service.service.setFallback([](const testsupport::RecordedRequest& request) {
        if (!request.path.ends_with("/smartaccess")) return ScriptedResponse::json(404, "{}");
        return ScriptedResponse::json(200, R"({"smart_access_name":"laptop","smart_access_fqdn":"laptop.org.example"})");
    });
    // The outer optional tells whether the callback ran, the inner one whether it received a
    // response. A flat optional could not tell "not called yet" from "called without a response".
    std::optional<std::optional<clientapi::Response<SmartAccessDeviceName>>> set;
    setSmartAccessName(service.api, "laptop").done([&](const auto& response) { set = response; });
    ASSERT_TRUE(runUntil([&] { return set.has_value(); }));
    // Checks both remaining levels, response and data, before the next line dereferences them.
    ASSERT_TRUE(*set && (*set)->data);
    EXPECT_EQ(*(*set)->data, SmartAccessDeviceName("laptop", "laptop.org.example"));
    auto requests = service.service.requests();
    // Setting the name takes a single POST whose reply already holds the resulting names, so no
    // second request is needed to read them back.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_NE(requests[0].body.find("smart_access_name"), std::string::npos);
    EXPECT_NE(requests[0].body.find("laptop"), std::string::npos);

    std::optional<bool> fetched;
    // Becomes false when the response or its data is missing, so the wait still ends and the check
    // below reports the failure.
    fetchSmartAccessName(service.api).done([&](const auto& response) { fetched = response && response->data; });
    ASSERT_TRUE(runUntil([&] { return fetched.has_value(); }));
    EXPECT_EQ(fetched, true);
    EXPECT_EQ(service.service.requests().back().method, "GET");
}

TEST(ServerBundlesUpdateManagerFreshness, FollowsTheLocationFlagAndTheStamp) {
    Stores stores;
    apitest::LoopbackAPI service;
    // No sign-in takes place here, since the rule under test needs just the session's location
    // flag and the stored stamp.
    auto manager = ServerBundlesUpdateManager::make<ServerBundlesUpdateManager>(
        service.api, std::make_shared<LocalServerBundlesStorage>(stores.database), stores.session, stores.database,
        stores.defaults);
    // Read once and reused for the whole table. The offsets of -10 and 100 s are wide enough that
    // the time spent in the loop does not change which side of now a stamp is on.
    const double now = platform::Clock::shared()->secondsSince1970();
    struct Case {
        bool updatingLocation;
        std::optional<double> stampAhead;
        bool fresh;
    };
    // Fresh means that the location is being updated and no stamp lies ahead. With the flag set, a
    // missing stamp or one 10 s old gives true and one 100 s ahead gives false; without the flag
    // the answer is false throughout.
    const Case cases[] = {
        {false, std::nullopt, false}, {false, -10.0, false}, {false, 100.0, false},
        {true, std::nullopt, true},   {true, -10.0, true},   {true, 100.0, false},
    };
    for (const auto& c : cases) {
        stores.session->updatingLocation = c.updatingLocation;
        if (c.stampAhead) {
            stores.defaults->set("servers.validUntilKey", now + *c.stampAhead);
        } else {
            // Needed because the rows share one defaults store: a stamp left by the row before
            // would turn "no stamp" into another case.
            stores.defaults->remove("servers.validUntilKey");
        }
        EXPECT_EQ(manager->isServerDataFresh(), c.fresh) << c.updatingLocation << " " << c.stampAhead.value_or(0);
    }
}

} // namespace
} // namespace velmora
