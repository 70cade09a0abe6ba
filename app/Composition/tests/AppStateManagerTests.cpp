#include "Composition/AppState/AppStateManager.h"
#include "testsupport/MainQueueWait.h"
#include "Core/Logger/LogFactory.h"
#include "Core/NotificationNames.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/storage/UserDefaults.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace velmora;
using clientapi::ServerBundle;
using clientapi::ServerProtocol;

namespace {

ServerBundle gateway(int64_t id, std::string identifier) {
    return ServerBundle(id, std::move(identifier), "Gateway", "private");
}

class ScriptedConnectionHelper final : public AppStateConnectionHelper {
public:
    VPNStatus connectionStatus() const override { return status; }
    void connect(const ServerBundle& bundle, bool isReconnect) override {
        connects.emplace_back(bundle.identifier.value_or(""), isReconnect);
    }
    void reconnectAfterUnexpectedDisconnection(const std::optional<ServerBundle>& bundle) override {
        reconnectEntries.push_back(bundle ? bundle->identifier.value_or("") : "<none>");
    }
    VPNStatus status = VPNStatus::invalid();
    std::vector<std::pair<std::string, bool>> connects;
    std::vector<std::string> reconnectEntries;
};

class Services final : public UserServicesStorageProtocol {
public:
    std::optional<clientapi::UserService> vpnService() override { return service; }
    std::optional<clientapi::UserService> service = clientapi::UserService(1, std::nullopt, std::nullopt);
};

class Bundles final : public BundlesStorageProtocol {
public:
    std::optional<ServerBundle> serverBundle(int64_t id) override {
        auto it = bundles.find(id);
        if (it == bundles.end()) return std::nullopt;
        return it->second;
    }
    std::map<int64_t, ServerBundle> bundles;
};

class Settings final : public UserSettingsRepository {
public:
    Settings() : UserSettingsRepository(nullptr) {}
    UserSettings currentSettings() const override { return settings; }
    UserSettings settings;
};

class Workspace final : public WorkspaceStatusProvider {
public:
    WorkspaceStatus status() const override { return value; }
    WorkspaceStatus value = WorkspaceStatus::awake;
};

class Session final : public UserSessionDataProvider {
public:
    std::shared_ptr<UsersStorageProtocol> sessionUsersStorage() const override { return nullptr; }
    bool updatingUserLocation() const override { return false; }
    SessionReadiness hasCheckedDSPCompliance() const override { return readiness; }
    SessionReadiness readiness = SessionReadiness::ready;
};

class ValidWaiter final : public ValidVPNStatusWaiting {
public:
    void waitForValidStatus(std::function<void(const VPNStatus&)> completion) override {
        pending = std::move(completion);
    }
    std::function<void(const VPNStatus&)> pending;
};

class AppStateManagerTest : public ::testing::Test {
protected:
    // The notifications these tests post also reach observers elsewhere in the process that
    // log; the shared logger must be built in the process's own home, not in a test's.
    static void SetUpTestSuite() { (void)LogFactory::sharedLogger(); }

    AppStateManagerTest() {
        defaults = std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
        appSettings = std::make_shared<AppSettings>(defaults);
        bundles->bundles.emplace(7, gateway(7, "seven"));
        appStateChanges = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::appStateDidChange, [this](const platform::Notification& n) {
                if (auto state = n.objectAs<AppState>()) posted.push_back(*state);
            });
    }

    std::shared_ptr<AppStateManager> make(std::optional<NetworkStatus> network = NetworkStatus::reachable()) {
        auto manager = AppStateManager::create({services, session, helper, bundles, settings, appSettings, workspace,
                                                network, waiter, logger});
        subscription = manager->appState().sink([this](const AppState& state) { published.push_back(state); });
        return manager;
    }

    std::optional<nlohmann::json> lastAppState() const { return defaults->dictionary("lastAppState"); }
    void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

    testsupport::TempHome home;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<AppSettings> appSettings;
    std::shared_ptr<ScriptedConnectionHelper> helper = std::make_shared<ScriptedConnectionHelper>();
    std::shared_ptr<Services> services = std::make_shared<Services>();
    std::shared_ptr<Bundles> bundles = std::make_shared<Bundles>();
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<ValidWaiter> waiter = std::make_shared<ValidWaiter>();
    std::shared_ptr<velmora::testing::RecordingLineLogger> logger = std::make_shared<velmora::testing::RecordingLineLogger>();
    platform::ObserverToken appStateChanges;
    platform::AnyCancellable subscription;
    std::vector<AppState> posted;
    std::vector<AppState> published;
};

TEST_F(AppStateManagerTest, RecomputeRule) {
    const auto now = platform::Clock::shared()->now();
    struct Case {
        std::optional<clientapi::UserService> service;
        std::optional<NetworkStatus> network;
        VPNStatus status;
        AppState expected;
    };
    const clientapi::UserService active(1, std::nullopt, std::nullopt);
    const std::vector<Case> cases = {
        {std::nullopt, NetworkStatus::reachable(), VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i"),
         AppState::inactive()},
        {clientapi::UserService(1, now - std::chrono::hours(1), false), NetworkStatus::reachable(),
         VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i"), AppState::inactive()},
        {active, NetworkStatus::notReachable(), VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i"),
         AppState::noNetwork()},
        {active, NetworkStatus::unknown(), VPNStatus::invalid(), AppState::noNetwork()},
        {active, std::nullopt, VPNStatus::connecting(7, "1.1.1.1", "h", ServerProtocol::udp),
         AppState::connecting(gateway(7, "seven"), "1.1.1.1", ServerProtocol::udp)},
        {active, NetworkStatus::reachable("home"), VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i"),
         AppState::connected(gateway(7, "seven"), "1.1.1.1", ServerProtocol::udp, ServerProtocol::tcp, "p", "i")},
        {active, NetworkStatus::reachable(), VPNStatus::connected(99, "1.1.1.1", "h", ServerProtocol::udp, "p", "i"),
         AppState::connected(std::nullopt, "1.1.1.1", ServerProtocol::udp, ServerProtocol::tcp, "p", "i")},
    };
    settings->settings.preferredProtocol = ServerProtocol::tcp;
    for (size_t i = 0; i < cases.size(); ++i) {
        services->service = cases[i].service;
        helper->status = cases[i].status;
        auto manager = make(cases[i].network);
        manager->updateState();
        EXPECT_EQ(manager->currentState(), cases[i].expected) << i;
        EXPECT_EQ(manager->appState().value(), cases[i].expected) << i;
    }
}

TEST_F(AppStateManagerTest, EqualRecomputesPublishOnceAndLogTwice) {
    settings->settings.autoConnectOnAppLaunchEnabled = true;
    helper->status = VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i");
    auto manager = make();
    logger->clear();
    posted.clear();
    published.clear();
    manager->updateState();
    manager->updateState();
    EXPECT_EQ(posted.size(), 0u);
    EXPECT_EQ(published.size(), 0u);
    EXPECT_EQ(logger->count("info: [AppStateManager] Connected to seven"), 2u);

    helper->status = VPNStatus::disconnected(7, "1.1.1.1", "h", ServerProtocol::udp);
    manager->updateState();
    manager->updateState();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], AppState::disconnected(gateway(7, "seven"), "1.1.1.1", ServerProtocol::udp));
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(helper->reconnectEntries, std::vector<std::string>{"seven"});
    EXPECT_EQ(logger->count("info: [AppStateManager] Disconnected from seven"), 2u);
}

TEST_F(AppStateManagerTest, LastAppStateStoredOnlyWhileAwake) {
    settings->settings.autoConnectOnAppLaunchEnabled = true;
    helper->status = VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i");
    auto manager = make();
    EXPECT_EQ(lastAppState(), nlohmann::json({{"connected", 7}}));

    workspace->value = WorkspaceStatus::asleep;
    helper->status = VPNStatus::disconnected(7, "1.1.1.1", "h", ServerProtocol::udp);
    manager->updateState();
    EXPECT_EQ(manager->currentState().kind(), AppState::Case::disconnected);
    EXPECT_EQ(lastAppState(), nlohmann::json({{"connected", 7}}));

    // Waking with the tunnel down: the stored state says connected, so the check reconnects.
    workspace->value = WorkspaceStatus::awake;
    post(NotificationName::workspaceStatusDidChange);
    EXPECT_EQ(helper->connects, (std::vector<std::pair<std::string, bool>>{{"seven", true}}));
    EXPECT_EQ(logger->count("info: [AppStateManager] Last session has unhandled termination, going to reconnect to: seven"),
              1u);
}

TEST_F(AppStateManagerTest, LastSessionCheckAtLaunch) {
    struct Case {
        std::optional<nlohmann::json> stored;
        VPNStatus status;
        bool reconnects;
        std::string line;
    };
    const std::vector<Case> cases = {
        {nlohmann::json({{"connected", 7}}), VPNStatus::disconnected(), true, ""},
        {nlohmann::json({{"connecting", 7}}), VPNStatus::connecting(7, "a", "h", ServerProtocol::udp), true,
         "info: [AppStateManager] Last session check: Trigger reconnect to prevent (possible) indefinite 'connecting' state"},
        {nlohmann::json({{"disconnecting", 7}}), VPNStatus::disconnected(), false, ""},
        {nlohmann::json({{"no_network", "NaN"}}), VPNStatus::disconnected(), false, ""},
        {nlohmann::json({{"inactive", "NaN"}}), VPNStatus::disconnected(), false, ""},
        {nlohmann::json({{"connected", 99}}), VPNStatus::disconnected(), false, ""},
        {std::nullopt, VPNStatus::disconnected(), false, ""},
        {nlohmann::json({{"connected", 7}}), VPNStatus::connected(7, "a", "h", ServerProtocol::udp, "p", "i"), false,
         "info: [AppStateManager] Last session check found that app currently is in connection state"},
        {nlohmann::json({{"connected", 7}}), VPNStatus::disconnecting(7, "a", "h", ServerProtocol::udp), false,
         "info: [AppStateManager] Last session check found that app currently is in connection state"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        helper->connects.clear();
        logger->clear();
        if (cases[i].stored)
            defaults->setObject("lastAppState", *cases[i].stored);
        else
            defaults->remove("lastAppState");
        helper->status = cases[i].status;
        auto manager = make();
        EXPECT_EQ(helper->connects.size(), cases[i].reconnects ? 1u : 0u) << i;
        if (!cases[i].line.empty()) {
            EXPECT_EQ(logger->count(cases[i].line), 1u) << i;
        }
        // Without a reconnect the state is recomputed (and its line logged), except in a connection state.
        if (!cases[i].reconnects && cases[i].line.empty()) {
            EXPECT_EQ(manager->currentState().kind(), AppState::Case::disconnected) << i;
        }
    }
}

TEST_F(AppStateManagerTest, InvalidStatusWaitsForAValidOne) {
    defaults->setObject("lastAppState", nlohmann::json({{"connected", 7}}));
    helper->status = VPNStatus::invalid();
    auto manager = make();
    EXPECT_EQ(logger->count("info: [AppStateManager] Last session check found that app currently is in invalid "
                            "state, so will wait for valid state"),
              1u);
    ASSERT_TRUE(waiter->pending);
    waiter->pending(VPNStatus::connected(7, "a", "h", ServerProtocol::udp, "p", "i"));
    EXPECT_TRUE(helper->connects.empty());
    waiter->pending(VPNStatus::disconnected());
    EXPECT_EQ(helper->connects.size(), 1u);
}

TEST_F(AppStateManagerTest, AutoConnectOnLaunchSkipsTheSessionCheck) {
    settings->settings.autoConnectOnAppLaunchEnabled = true;
    defaults->setObject("lastAppState", nlohmann::json({{"connected", 7}}));
    helper->status = VPNStatus::disconnected();
    auto manager = make();
    EXPECT_TRUE(helper->connects.empty());
    EXPECT_EQ(logger->count("info: [AppStateManager] Disconnected  "), 1u);
}

TEST_F(AppStateManagerTest, NetworkNotificationsAndOtherThreads) {
    settings->settings.autoConnectOnAppLaunchEnabled = true;
    helper->status = VPNStatus::connected(7, "1.1.1.1", "h", ServerProtocol::udp, "p", "i");
    auto manager = make();
    auto& center = platform::NotificationCenter::defaultCenter();

    center.post(NotificationName::networkStatusDidChangeNotificationKey);  // no user info: nothing
    EXPECT_EQ(manager->currentState().kind(), AppState::Case::connected);
    center.post(NotificationName::networkStatusDidChangeNotificationKey, {},
                networkStatusUserInfo(NetworkStatus::notReachable()));
    EXPECT_EQ(manager->currentState(), AppState::noNetwork());

    // From another thread: handed to the main queue, not handled on the poster's thread.
    std::thread poster([&] {
        center.post(NotificationName::networkStatusDidChangeNotificationKey, {},
                    networkStatusUserInfo(NetworkStatus::reachable()));
    });
    poster.join();
    EXPECT_EQ(manager->currentState(), AppState::noNetwork());
    EXPECT_TRUE(testsupport::runMainQueueUntil(
        [&] { return manager->currentState().kind() == AppState::Case::connected; }, std::chrono::seconds(5)));

    services->service.reset();
    post(NotificationName::userServicesDidChangeNotificationKey);
    EXPECT_EQ(manager->currentState(), AppState::inactive());
}

TEST_F(AppStateManagerTest, ConnectionInfo) {
    using Status = ConnectionStatusSummary::Status;
    settings->settings.autoConnectOnAppLaunchEnabled = true;
    struct Case {
        VPNStatus status;
        SessionReadiness readiness;
        bool serviceActive;
        ConnectionStatusSummary expected;
    };
    const std::vector<Case> cases = {
        {VPNStatus::invalid(), SessionReadiness::ready, true, {Status::unknown, std::nullopt}},
        {VPNStatus::invalid(), SessionReadiness::postureCheckPending, true, {Status::notConnected, std::nullopt}},
        {VPNStatus::connecting(7, "a", "h", ServerProtocol::udp), SessionReadiness::ready, true,
         {Status::changing, std::nullopt}},
        {VPNStatus::disconnecting(7, "a", "h", ServerProtocol::udp), SessionReadiness::ready, true,
         {Status::changing, std::nullopt}},
        {VPNStatus::connected(7, "a", "h", ServerProtocol::udp, "p", "10.9.0.2"), SessionReadiness::ready, true,
         {Status::connected, ConnectionData{"10.9.0.2", "a", ServerProtocol::udp}}},
        {VPNStatus::connected(7, "a", "h", ServerProtocol::udp, "p", std::nullopt), SessionReadiness::ready, true,
         {Status::changing, std::nullopt}},
        {VPNStatus::disconnected(), SessionReadiness::ready, true, {Status::notConnected, std::nullopt}},
        {VPNStatus::connected(7, "a", "h", ServerProtocol::udp, "p", "i"), SessionReadiness::ready, false,
         {Status::notConnected, std::nullopt}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        helper->status = cases[i].status;
        session->readiness = cases[i].readiness;
        services->service = cases[i].serviceActive ? std::optional(clientapi::UserService(1)) : std::nullopt;
        auto manager = make();
        EXPECT_EQ(manager->currentConnectionInfo(), cases[i].expected) << i;
    }
}

} // namespace
