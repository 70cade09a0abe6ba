/*
 * Drives the auto-connect manager and the reconnect observers by posting notifications, draining
 * the main queue or calling them directly, and checks which connection calls and log lines result.
 * The stored catalogue, the settings and the helper's status are the inputs; the recording helper,
 * the recording logger and the reports list are the outputs. Nothing here moves the helper's
 * status by itself, so a test sets it before the trigger that should read it. Calls and log lines
 * pile up during a test, which is why the table tests compare what was added since a row began, or
 * clear the calls first.
 */
#include "Core/AppSettings.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ReconnectObservers.h"
#include "VPN/tests/ConnectionTestSupport.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerBundle;
using clientapi::ServerProtocol;
using clientapi::Technology;
using Strings = std::vector<std::string>;

// The two members are independent. Assigning state changes what currentState() answers but
// publishes nothing, and subject stays at disconnected unless a test sends to it.
class FixedAppState final : public AppStateProviding {
public:
    AppState currentState() const override { return state; }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    AppState state = AppState::disconnected();
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

// Flipping enabled notifies nobody, so a test has to post alwaysOnSettingDidChange itself after
// changing it.
class FixedKillSwitch final : public AlwaysOnVPNConditionProvider {
public:
    bool isKillSwitchEnabled() const override { return enabled; }
    bool enabled = false;
};

// Holds the waiter's continuation until the test hands it a status.
class HeldValidWaiter final : public ValidVPNStatusWaiting {
public:
    // There is room for one continuation. A second wait replaces the first, which then never runs.
    void waitForValidStatus(std::function<void(const VPNStatus&)> completion) override { held = std::move(completion); }
    void serve(const VPNStatus& status) {
        // The continuation is moved out and the slot emptied before it runs, so a continuation
        // that asks to wait again can store its successor without having it wiped afterwards. The
        // explicit null is needed because a moved-from std::function has no specified content.
        // With nothing held, serve does nothing.
        auto run = std::move(held);
        held = nullptr;
        if (run) run(status);
    }
    std::function<void(const VPNStatus&)> held;
};

// Records what the rules ask of the connection helper.
class RecordingHelper final : public ConnectionHelperControlling {
public:
    // Returns what the test last assigned. A recorded connect does not turn this into connecting,
    // so a rule triggered again right after a connect still sees the old status.
    VPNStatus connectionStatus() const override { return status; }
    void connect(const ServerBundle& bundle, bool isReconnect) override {
        // Produces "connect 42" or "reconnect 42". A bundle without an id shows up as -1.
        calls.push_back((isReconnect ? "reconnect " : "connect ") + std::to_string(bundle.id.value_or(-1)));
    }
    void connectToBundles(const std::vector<ServerBundle>& bundles, bool isReconnect) override {
        std::string line = isReconnect ? "reconnect list" : "connect list";
        // Ids are appended in the order given, so one bundle with id 43 yields "connect list 43"
        // and a change in order would show as a different string.
        for (const auto& b : bundles) line += " " + std::to_string(b.id.value_or(-1));
        calls.push_back(line);
    }
    void disconnect() override { calls.push_back("disconnect"); }
    VPNStatus status = VPNStatus::disconnected();
    Strings calls;
};

// Makes a leaf of the catalogue: it carries technologies and no nested bundles, the reverse of the
// group bundles in storeCatalogue. The names derive from the id, so 42 gives "gw-42" and "Gateway
// 42".
ServerBundle gatewayWith(int64_t id, std::vector<Technology> technologies) {
    return ServerBundle(id, "gw-" + std::to_string(id), "Gateway " + std::to_string(id), "gateway", std::nullopt,
                        std::move(technologies), std::nullopt);
}

Technology technology(const std::string& identifier, std::vector<int64_t> ids) {
    std::vector<clientapi::TechnologyIp> ips;
    for (auto id : ids) ips.push_back(ConnectionRoad::address(id, 0.0));
    return Technology(identifier, identifier + ".example", std::move(ips));
}

class AutoConnectTest : public ::testing::Test {
protected:
    // The default member initialisers have already run here, so road and bundles exist. The
    // repository reads the same bundles object that storeCatalogue writes to, which is how a
    // catalogue stored after make() still reaches the manager.
    AutoConnectTest() {
        road.signIn();
        repository = std::make_shared<ServersRepository>(bundles, road.users, road.settings);
    }

    // Replaces the whole catalogue. Organization gateways sit directly under bundle 1, while
    // shared ones sit a level deeper, under "Countries" inside bundle 2, so finding a shared
    // gateway takes a nested search. Empty arguments leave the groups in place with no gateway in
    // them. Tests that want a reaction to the new list post serverBundlesDidChangeNotificationKey
    // afterwards.
    void storeCatalogue(std::vector<ServerBundle> organization, std::vector<ServerBundle> shared) {
        ServerBundle countries(3, "countries", "Countries", "filtration", std::nullopt, std::nullopt, std::move(shared));
        std::vector<ServerBundle> catalogue{
            ServerBundle(1, "private", "Organization", "filtration", std::nullopt, std::nullopt, std::move(organization)),
            ServerBundle(2, "shared", "Shared", "filtration", std::nullopt, std::nullopt, std::vector{countries})};
        // The closure refers to the local catalogue by reference, so it must have run by the time
        // this method returns.
        road.database->write([&](DatabaseConnection* c) { bundles->replaceServerBundles(c, catalogue); });
    }

    // Builds a new manager on the fixture's shared doubles, so two managers made in one test
    // record into the same helper and log. The random source has the fixed seed 1, which keeps
    // picks repeatable. The report callback captures this fixture and must not be called after it
    // is gone. The launch rule has to be switched on before this call, as the launch test does.
    std::shared_ptr<AutoConnectManager> make() {
        return AutoConnectManager::make({appState, road.settings, repository, std::make_shared<ServerPicker>(std::make_shared<SeededRandomSource>(1)),
                                         road.users, helper, killSwitch, waiter, appSettings,
                                         [this](const ServerBundle& b) { reports.push_back(b.id.value_or(-1)); }, log});
    }
    // With nullopt the notification goes out with empty user info, the case in which the manager
    // learns of a change but not of the new status.
    void postNetwork(std::optional<NetworkStatus> status) {
        platform::NotificationCenter::defaultCenter().post(NotificationName::networkStatusDidChangeNotificationKey, {},
                                                           status ? networkStatusUserInfo(*status) : platform::UserInfo{});
    }
    // Sets both halves of the rule together. Leaving out the trusted names clears the stored list,
    // so names from an earlier row cannot leak into the next.
    void untrustedWiFiRule(bool on, Strings trusted = {}) {
        road.settings->setAutoConnectOnUntrustedWifiEnabled(on);
        road.settings->setAutoConnectTrustedSSIDs(trusted);
    }

    // Must stay the first member: members are initialised in declaration order, and both bundles
    // and appSettings are built from parts of road.
    ConnectionRoad road;
    std::shared_ptr<LocalServerBundlesStorage> bundles = std::make_shared<LocalServerBundlesStorage>(road.database);
    std::shared_ptr<ServersRepository> repository;
    std::shared_ptr<FixedAppState> appState = std::make_shared<FixedAppState>();
    std::shared_ptr<FixedKillSwitch> killSwitch = std::make_shared<FixedKillSwitch>();
    std::shared_ptr<HeldValidWaiter> waiter = std::make_shared<HeldValidWaiter>();
    std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
    std::shared_ptr<AppSettings> appSettings = std::make_shared<AppSettings>(road.defaults);
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    // Ids passed to the manager's report callback, in call order. The tests expect one entry for
    // each recorded connect and none for a skipped attempt.
    std::vector<int64_t> reports;
};

// The choice goes from the stored launch gateway to an organization gateway and then to a shared
// one, and ends with none.
TEST_F(AutoConnectTest, GatewayChoiceFallsBackFromTheLaunchGatewayToOrganizationThenShared) {
    const auto org = gatewayWith(42, {technology("ikev2_ipsec", {2})});
    const auto shared = gatewayWith(77, {technology("ikev2_ipsec", {7})});
    struct Case {
        const char* name;
        std::vector<ServerBundle> organization, shared;
        std::optional<int64_t> launchId;
        std::optional<int64_t> chosen;
    };
    // In the first row id 77 wins although it is a shared gateway and 42 is available in the
    // organization. In the second, 999 matches nothing stored, so the choice falls through to 42
    // instead of failing.
    const std::vector<Case> cases = {
        {"launch gateway stored", {org}, {shared}, 77, 77},
        {"launch gateway unknown: organization", {org}, {shared}, 999, 42},
        {"no organization gateway: shared", {}, {shared}, std::nullopt, 77},
        {"nothing stored", {}, {}, std::nullopt, std::nullopt},
    };
    // One manager serves all the rows, so the test also requires the choice to be worked out from
    // the stored values at call time, not remembered from construction or from the row before.
    auto manager = make();
    for (const auto& c : cases) {
        storeCatalogue(c.organization, c.shared);
        road.settings->setAutoConnectOnAppLaunchBundleId(c.launchId);
        auto gateway = manager->gatewayForAutoConnect();
        // The gateway's id is itself optional, so both a missing gateway and the expected nullopt
        // compare as plain empty optionals.
        EXPECT_EQ(gateway ? gateway->id : std::nullopt, c.chosen) << c.name;
    }
}

// The steps form one story, not independent cases: the manager remembers the last network name,
// and the expected "from ... to ..." texts depend on the steps before. Inserting or reordering
// steps changes the later expectations.
TEST_F(AutoConnectTest, NetworkChangesDecideByRuleStatusAndNameHistory) {
    storeCatalogue({gatewayWith(42, {technology("ikev2_ipsec", {2})})}, {});
    struct Step {
        std::optional<NetworkStatus> network;
        VPNStatus vpn;
        Strings lines;
        Strings calls;
    };
    const auto office = NetworkStatus::reachable("Office");
    // The empty notification leaves no name behind, so the next step still reads "from null". The
    // nameless and unreachable steps make the manager forget Office. The connected step is stopped
    // by its status, yet its name is remembered, as the following "from Office to: office" shows.
    // The line feed in the last name must reach the log as an escape, so that a network name
    // cannot split a log line.
    const std::vector<Step> steps = {
        {std::nullopt, VPNStatus::disconnected(),
         {"[Auto-connect] Got network status change notification but the current network status is not present. Ignoring this "
          "notification."},
         {}},
        {office, VPNStatus::disconnected(),
         {"[Auto-connect] Got network change from null to: Office", "[Auto-connect] Will evaluate connection with SSID: Office",
          "[Auto-connect] Auto-connecting to the Gateway"},
         {"connect 42"}},
        {office, VPNStatus::disconnected(),
         {"[Auto-connect] Got network change from Office to: Office",
          "[Auto-connect] Skipping because the current SSID is same as before"},
         {}},
        {NetworkStatus::reachable(), VPNStatus::disconnected(),
         {"[Auto-connect] Skipping because there is no current SSID (probably using ethernet or switching between SSIDs)"}, {}},
        {NetworkStatus::notReachable(), VPNStatus::disconnected(), {"[Auto-connect] Skipping because the internet is not reachable"}, {}},
        // The names were cleared: the same network is evaluated again.
        {office, VPNStatus::connected(42, "10.0.0.2", "s2.example", ServerProtocol::ikev2, std::nullopt, std::nullopt),
         {"[Auto-connect] Got network change from null to: Office",
          "[Auto-connect] Skipping because the user is in connection(to the Gateway) state at the moment"},
         {}},
        {NetworkStatus::reachable("office"), VPNStatus::disconnected(),
         {"[Auto-connect] Got network change from Office to: office", "[Auto-connect] Will evaluate connection with SSID: office",
          "[Auto-connect] Skipping the change because current SSID is trusted"},
         {}},
        {NetworkStatus::reachable("Bad\nName"), VPNStatus::disconnected(),
         {"[Auto-connect] Got network change from office to: Bad\\u000AName",
          "[Auto-connect] Will evaluate connection with SSID: Bad\\u000AName", "[Auto-connect] Auto-connecting to the Gateway"},
         {"connect 42"}},
    };
    // The trusted name is lower case on purpose. "Office" is connected to and "office" is skipped,
    // which pins the comparison as case-sensitive.
    untrustedWiFiRule(true, {"office"});
    auto manager = make();
    for (size_t i = 0; i < steps.size(); ++i) {
        // The status has to be in place before the post, because the rule reads it while handling
        // the notification. The results are read straight after the post without draining the main
        // queue, so this handling must stay synchronous.
        helper->status = steps[i].vpn;
        auto linesBefore = log->texts("info").size();
        auto callsBefore = helper->calls.size();
        postNetwork(steps[i].network);
        auto lines = log->texts("info");
        // Compares the complete tail of the log, so an extra, missing or reordered info line fails
        // the step as well.
        EXPECT_EQ(Strings(lines.begin() + static_cast<long>(linesBefore), lines.end()), steps[i].lines) << "step " << i;
        EXPECT_EQ(Strings(helper->calls.begin() + static_cast<long>(callsBefore), helper->calls.end()), steps[i].calls)
            << "step " << i;
    }
    // Two steps out of the eight connect, the first visit to Office and the one with the line feed
    // in its name.
    EXPECT_EQ(reports, (std::vector<int64_t>{42, 42}));
}

// Calls the evaluation directly with the same name in each row. Sent as notifications, the repeats
// would be dropped as an unchanged network before the gates under test were reached.
TEST_F(AutoConnectTest, TrustedWiFiRuleGates) {
    storeCatalogue({gatewayWith(42, {technology("ikev2_ipsec", {2})})}, {});
    struct Case {
        const char* name;
        AppState state;
        bool ruleOn;
        Strings trusted;
        bool withGateway;
        // Empty means the row must log nothing at all, as for an inactive app, in contrast to the
        // other gates, which give their reason.
        std::optional<std::string> line;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"inactive app", AppState::inactive(), true, {}, true, std::nullopt, false},
        {"rule off", AppState::disconnected(), false, {}, true,
         "[Auto-connect] Skipping the change because connectOnUntrustedWiFi is false", false},
        {"trusted", AppState::disconnected(), true, {"Office"}, true,
         "[Auto-connect] Skipping the change because current SSID is trusted", false},
        {"no gateway", AppState::disconnected(), true, {}, false,
         "[Auto-connect] Skipping the change because there is no gateway set for auto-connect", false},
        {"untrusted", AppState::disconnected(), true, {}, true, "[Auto-connect] Auto-connecting to the Gateway", true},
    };
    auto manager = make();
    for (const auto& c : cases) {
        // Each row sets the state, the rule, the trusted names and the catalogue anew, so a row
        // does not depend on what the previous one left.
        appState->state = c.state;
        untrustedWiFiRule(c.ruleOn, c.trusted);
        storeCatalogue(c.withGateway ? std::vector{gatewayWith(42, {technology("ikev2_ipsec", {2})})} : std::vector<ServerBundle>{}, {});
        auto before = log->texts("info").size();
        auto calls = helper->calls.size();
        manager->evaluateTrustedWiFi("Office");
        auto lines = log->texts("info");
        // Looks at the last new line alone, so the verdict counts and lines logged on the way to
        // it do not.
        EXPECT_EQ(lines.size() > before ? std::optional(lines.back()) : std::nullopt, c.line) << c.name;
        EXPECT_EQ(helper->calls.size() - calls, c.connects ? 1u : 0u) << c.name;
    }
}

// An invalid status neither connects nor gives up: the evaluation is parked with the waiter and
// decided by the status that is served later.
TEST_F(AutoConnectTest, InvalidStatusWaitsForTheFirstValidOne) {
    storeCatalogue({gatewayWith(42, {technology("ikev2_ipsec", {2})})}, {});
    untrustedWiFiRule(true);
    auto manager = make();
    helper->status = VPNStatus::invalid();
    postNetwork(NetworkStatus::reachable("Cafe"));
    EXPECT_EQ(log->texts("info").back(),
              "[Auto-connect] Network change evaluation found invalid VPN state, so will wait for valid state");
    // Has to be an ASSERT. With nothing held, serve would do nothing and the expectation of no
    // calls below would hold for the wrong reason.
    ASSERT_TRUE(waiter->held);
    waiter->serve(VPNStatus::connecting(42, "10.0.0.2", "s2.example", ServerProtocol::ikev2));
    EXPECT_TRUE(helper->calls.empty()) << "only disconnected goes on";
    // A different name is needed here, since Cafe is already remembered and would be skipped as
    // unchanged. The helper's status is still invalid, so this change is parked too.
    postNetwork(NetworkStatus::reachable("Home"));
    // The served status is what lets the attempt go on; the helper's own status remains invalid
    // throughout.
    waiter->serve(VPNStatus::disconnected());
    EXPECT_EQ(helper->calls, Strings{"connect 42"});
}

// Follows one flag through its life. The always-on rule sets it when there is no gateway to
// connect to, a list without gateways keeps it, and a connect or a connection already under way
// clears it.
TEST_F(AutoConnectTest, AlwaysOnRuleAndTheDeferredAttempt) {
    killSwitch->enabled = true;
    auto manager = make();
    auto post = [](const char* name) { platform::NotificationCenter::defaultCenter().post(name); };

    // No gateway yet: the flag is set; the next list while disconnected makes one connect.
    post(NotificationName::alwaysOnSettingDidChange);
    EXPECT_TRUE(appSettings->autoconnectOnceOnAlwaysOnVPNEnabled());
    EXPECT_EQ(log->texts("info").back(),
              "[Auto-connect] Skipping because there is no gateway which app could connect to (Always On VPN)");
    post(NotificationName::serverBundlesDidChangeNotificationKey);
    EXPECT_EQ(log->texts("info").back(),
              "[Auto-connect] Skipping because there is no gateway which app could connect once to (Always On VPN)");
    EXPECT_TRUE(appSettings->autoconnectOnceOnAlwaysOnVPNEnabled());
    storeCatalogue({gatewayWith(42, {technology("ikev2_ipsec", {2})})}, {});
    post(NotificationName::serverBundlesDidChangeNotificationKey);
    EXPECT_EQ(helper->calls, Strings{"connect 42"});
    EXPECT_FALSE(appSettings->autoconnectOnceOnAlwaysOnVPNEnabled());
    // The status is still disconnected and gateway 42 is still stored, so the cleared flag is what
    // prevents a second connect.
    post(NotificationName::serverBundlesDidChangeNotificationKey);
    EXPECT_EQ(helper->calls.size(), 1u);

    // With a connection under way the flag is cleared without a connect.
    appSettings->setAutoconnectOnceOnAlwaysOnVPNEnabled(true);
    helper->status = VPNStatus::connecting(42, "10.0.0.2", "s2.example", ServerProtocol::ikev2);
    post(NotificationName::serverBundlesDidChangeNotificationKey);
    EXPECT_FALSE(appSettings->autoconnectOnceOnAlwaysOnVPNEnabled());
    EXPECT_EQ(helper->calls.size(), 1u);

    // The rule itself: disconnected with a gateway connects; an inactive app does not stop it.
    appState->state = AppState::inactive();
    // Back to disconnected, because the connecting status set above would keep the rule from
    // connecting. The kill switch is still on from the start of the test.
    helper->status = VPNStatus::disconnected();
    post(NotificationName::alwaysOnSettingDidChange);
    EXPECT_EQ(helper->calls, (Strings{"connect 42", "connect 42"}));
    EXPECT_EQ(log->texts("info").back(), "[Auto-connect] Auto-connecting to the Gateway (Always On VPN)");
    killSwitch->enabled = false;
    post(NotificationName::alwaysOnSettingDidChange);
    EXPECT_EQ(log->texts("info").back(), "[Auto-connect] Skipping because Always On VPN is disabled");
    // One report comes from the deferred attempt and one from the rule itself. Clearing the flag
    // during a connection reports nothing.
    EXPECT_EQ(reports, (std::vector<int64_t>{42, 42}));
}

// Construction must not connect on the spot; the attempt is queued and runs when the main queue is
// drained.
TEST_F(AutoConnectTest, LaunchRuleConnectsFromTheMainQueue) {
    storeCatalogue({gatewayWith(42, {technology("ikev2_ipsec", {2})})}, {});
    road.settings->setAutoConnectOnAppLaunchEnabled(true);
    auto manager = make();
    EXPECT_TRUE(helper->calls.empty());
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(helper->calls, Strings{"connect 42"});
    appState->state = AppState::inactive();
    // The launch setting is still on and the helper still says disconnected, so the inactive state
    // accounts for the silence of this second manager. The first manager is alive as well, and the
    // unchanged count shows that its launch attempt does not repeat.
    auto silent = make();
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(helper->calls.size(), 1u);
}

// ---- reconnect observers

class ReconnectObserversTest : public AutoConnectTest {
protected:
    // Answers what the test assigns, with no link to the Wi-Fi settings that untrustedWiFiRule
    // writes.
    struct Untrusted final : UntrustedWiFiProvider {
        bool isOnUntrustedWiFi() const override { return value; }
        bool value = false;
    };
    std::shared_ptr<Untrusted> untrusted = std::make_shared<Untrusted>();
    VPNStatus connectedTo(int64_t gateway, const std::string& ip, ServerProtocol protocol) {
        return VPNStatus::connected(gateway, ip, "host", protocol, std::nullopt, std::nullopt);
    }
};

// When a new list arrives, the observer compares it with the connected gateway, address and
// protocol, and then does nothing, reconnects, moves to another gateway or disconnects.
TEST_F(ReconnectObserversTest, NewGatewayListTable) {
    auto observer = ServerBundlesObserver::make(repository, helper, untrusted, road.settings, log);
    const auto ike = technology("ikev2_ipsec", {2});
    struct Case {
        const char* name;
        std::vector<ServerBundle> organization, shared;
        VPNStatus status;
        std::optional<ServerProtocol> preferred;
        bool untrustedWiFi;
        Strings lines;
        Strings calls;
    };
    const auto onIKE = connectedTo(42, "10.0.0.2", ServerProtocol::ikev2);
    const std::vector<Case> cases = {
        {"not connected", {gatewayWith(43, {ike})}, {}, VPNStatus::disconnected(), std::nullopt, false, {}, {}},
        {"still there", {gatewayWith(42, {ike})}, {}, onIKE, std::nullopt, false, {}, {}},
        {"server gone", {gatewayWith(42, {technology("ikev2_ipsec", {3})})}, {}, onIKE, std::nullopt, false,
         {"[ServerBundlesObserver] Currently connected server was deleted. Will reconnect."}, {"reconnect 42"}},
        {"server under another technology only", {gatewayWith(42, {technology("ikev2_ipsec", {3}), technology("ferrowave", {2})})},
         {}, onIKE, std::nullopt, false,
         {"[ServerBundlesObserver] Currently connected server was deleted. Will reconnect."}, {"reconnect 42"}},
        {"preferred became available", {gatewayWith(42, {ike, technology("ferrowave", {1})})}, {}, onIKE, ServerProtocol::ferrowave,
         false, {"[ServerBundlesObserver] Preferred protocol became available. Will reconnect."}, {"reconnect 42"}},
        {"preferred is current", {gatewayWith(42, {ike, technology("ferrowave", {1})})}, {}, onIKE, ServerProtocol::ikev2, false,
         {}, {}},
        {"gateway gone, trusted network", {gatewayWith(43, {ike})}, {}, onIKE, std::nullopt, false,
         {"[ServerBundlesObserver] Currently connected gateway was deleted.", "[ServerBundlesObserver] Disconnecting."},
         {"disconnect"}},
        {"gateway gone, untrusted: organization list", {gatewayWith(43, {ike})}, {gatewayWith(77, {ike})}, onIKE, std::nullopt,
         true,
         {"[ServerBundlesObserver] Currently connected gateway was deleted.",
          "[ServerBundlesObserver] Will reconnect to the best gateway because auto-connect on untrusted Wi-Fi is ON.",
          "[ServerBundlesObserver] Will reconnect to the best organization gateway."},
         {"connect list 43"}},
        {"gateway gone, untrusted: shared list", {}, {gatewayWith(77, {ike})}, onIKE, std::nullopt, true,
         {"[ServerBundlesObserver] Currently connected gateway was deleted.",
          "[ServerBundlesObserver] Will reconnect to the best gateway because auto-connect on untrusted Wi-Fi is ON.",
          "[ServerBundlesObserver] Will reconnect to the best shared gateway."},
         {"connect list 77"}},
        {"gateway gone, untrusted: nothing left", {}, {}, onIKE, std::nullopt, true,
         {"[ServerBundlesObserver] Currently connected gateway was deleted.",
          "[ServerBundlesObserver] Will reconnect to the best gateway because auto-connect on untrusted Wi-Fi is ON.",
          "[ServerBundlesObserver] There is no gateways to reconnect to. Disconnecting."},
         {"disconnect"}},
    };
    for (const auto& c : cases) {
        // The catalogue, status, preference and network answer must all be set before the post,
        // which is the moment the observer reads them.
        storeCatalogue(c.organization, c.shared);
        helper->status = c.status;
        road.settings->setPreferredProtocol(c.preferred);
        untrusted->value = c.untrustedWiFi;
        auto lines = log->texts("info").size();
        helper->calls.clear();
        platform::NotificationCenter::defaultCenter().post(NotificationName::serverBundlesDidChangeNotificationKey);
        auto all = log->texts("info");
        EXPECT_EQ(Strings(all.begin() + static_cast<long>(lines), all.end()), c.lines) << c.name;
        EXPECT_EQ(helper->calls, c.calls) << c.name;
    }
}

// Both observers listen at once, so each row also shows that the other one stays quiet: a single
// reconnect is expected even though two objects could issue it.
TEST_F(ReconnectObserversTest, PreferredProtocolAndSettingsChanges) {
    storeCatalogue({gatewayWith(42, {technology("ikev2_ipsec", {2}), technology("ferrowave", {1})})}, {});
    auto preferred = PreferredVPNProtocolObserver::make(repository, helper, road.settings);
    auto settings = VPNSettingsChangeObserver::make(repository, helper, log);
    // This observer is started explicitly, while the preferred-protocol one is used as make()
    // returns it.
    settings->startObserving();
    // Draining after the post lets work that was put on the main queue finish before the calls are
    // checked.
    auto post = [](const char* name) {
        platform::NotificationCenter::defaultCenter().post(name);
        platform::RunLoop::drainMainQueue();
    };
    struct Case {
        const char* name;
        const char* notification;
        VPNStatus status;
        std::optional<ServerProtocol> preferred;
        Strings calls;
    };
    const auto onIKE = VPNStatus::connecting(42, "10.0.0.2", "host", ServerProtocol::ikev2);
    const auto onFerrowave = connectedTo(42, "10.0.0.1", ServerProtocol::ferrowave);
    // A fixed protocol reconnects even while still connecting, but automatic (no preference) does
    // not. The tunnel options matter on Ferrowave and are ignored on IKEv2, whereas the threat
    // block reconnects on IKEv2 too. Gateway 99 is not in the catalogue, so there is no bundle to
    // reconnect to.
    const std::vector<Case> cases = {
        {"fixed protocol while connecting", NotificationName::vpnProtocolDidChangeKey, onIKE, ServerProtocol::tcp, {"reconnect 42"}},
        {"automatic", NotificationName::vpnProtocolDidChangeKey, onIKE, std::nullopt, {}},
        {"fixed protocol while disconnected", NotificationName::vpnProtocolDidChangeKey, VPNStatus::disconnected(), ServerProtocol::tcp, {}},
        {"tunnel option on IKEv2", NotificationName::tunnelMostNetworkTrafficDidChangeKey, onIKE, std::nullopt, {}},
        {"tunnel option on Ferrowave", NotificationName::tunnelLocalNetworkTrafficDidChangeKey, onFerrowave, std::nullopt, {"reconnect 42"}},
        {"threat block on IKEv2", NotificationName::threatBlockDidChangeKey, onIKE, std::nullopt, {"reconnect 42"}},
        {"threat block, gateway unknown", NotificationName::threatBlockDidChangeKey, connectedTo(99, "10.0.0.9", ServerProtocol::ikev2),
         std::nullopt, {}},
    };
    for (const auto& c : cases) {
        helper->status = c.status;
        road.settings->setPreferredProtocol(c.preferred);
        helper->calls.clear();
        post(c.notification);
        EXPECT_EQ(helper->calls, c.calls) << c.name;
    }
    // Depends on the unknown-gateway row being the last in the table; a row after it that logs an
    // info line would break this check.
    EXPECT_EQ(log->texts("info").back(), "[ThreatBlockObserver] Couldn't determine current bundle");
}

} // namespace
} // namespace velmora::testing
