#include "VPN/AppState.h"
#include "Core/NotificationNames.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "VPN/AlwaysOnVPNConfiguration.h"
#include "VPN/AlwaysOnVPNStatusProvider.h"
#include "Models/KillSwitchCoolDownPeriod.h"
#include "VPN/PredefinedConfigProvider.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/VirtualClock.h"

#include "testsupport/MainQueueWait.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// Records what is asked of the helper; answers at once (switching with `switchAnswer`).
class RecordingManager : public alwayson::AlwaysOnVPNManager {
public:
    void setKillSwitch(bool isEnabled, alwayson::HelperConnectionManager::BoolCompletion completion) override {
        std::lock_guard lock(mutex);
        switches.push_back({isEnabled, platform::Clock::shared()->now()});
        if (completion) completion(switchAnswer);
    }
    bool switchAnswer = true;
    void updateKillSwitchAllowed(std::vector<std::string> ips, alwayson::HelperConnectionManager::BoolCompletion completion) override {
        std::lock_guard lock(mutex);
        allowed.push_back(std::move(ips));
        if (completion) completion(true);
    }
    void getPredefinedConfiguration(std::function<void(alwayson::PredefinedConfigResult)> completion) override {
        completion(predefined);
    }
    std::mutex mutex;
    std::vector<std::pair<bool, platform::WallTime>> switches;
    std::vector<std::vector<std::string>> allowed;
    alwayson::PredefinedConfigResult predefined = alwayson::PredefinedConfigError::fileNotFound();
};

class FakeAppState : public AppStateProviding {
public:
    AppState currentState() const override { return subject.value(); }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

class FixedServers : public KillSwitchAllowedIPsProvider {
public:
    std::vector<std::string> killSwitchAllowedIPs() const override { return ips; }
    std::vector<std::string> ips = {"192.0.2.1", "192.0.2.2"};
};

clientapi::ServerBundle gateway(bool tunnelCidrs) {
    clientapi::TechnologyIp ip;
    ip.address = "192.0.2.1";
    if (tunnelCidrs) ip.tunnelCidrs = std::vector<clientapi::TunnelCidr>{clientapi::TunnelCidr{}};
    clientapi::Technology technology;
    technology.identifier = "ikev2_ipsec";
    technology.ips = std::vector<clientapi::TechnologyIp>{ip};
    clientapi::ServerBundle bundle(7, "gw");
    bundle.technologies = std::vector<clientapi::Technology>{technology};
    return bundle;
}

class AlwaysOnTest : public ::testing::Test {
public:
    void SetUp() override {
        clock = std::make_unique<platform::VirtualClock::Scope>();
        database = std::make_shared<LocalDatabase>();
        settings = std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(database));
        queue = platform::DispatchQueue::makeSerial("AlwaysOnTest");
    }
    void drain() {
        queue->sync([] {});
        queue->sync([] {});
    }
    void advance(platform::Duration d) {
        drain();
        clock->advance(d);
        drain();
    }

    std::unique_ptr<platform::VirtualClock::Scope> clock;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<DeviceSettingsRepository> settings;
    platform::QueuePtr queue;
};

} // namespace

TEST(KillSwitchCoolDownPeriod, LengthByPauseCount) {
    const std::vector<std::pair<int64_t, double>> cases = {{0, 0},    {1, 0},    {2, 0},     {3, 60},     {4, 600},
                                                           {5, 1800}, {6, 3600}, {7, 10800}, {9, 10800}, {-1, 10800}};
    for (const auto& [count, length] : cases) EXPECT_EQ(KillSwitchCoolDownPeriod::coolDownLength(count), length) << count;
}

TEST_F(AlwaysOnTest, CoolDownCountsDownFromTheLastPause) {
    auto t = platform::Clock::shared()->now();
    KillSwitchCoolDownPeriod fourth(4, t);
    EXPECT_EQ(KillSwitchCoolDownPeriod(4, std::nullopt).timeLeft(), 0);
    clock->advance(59s);
    EXPECT_DOUBLE_EQ(fourth.timeLeft(), 541);
    clock->advance(541s);
    EXPECT_EQ(fourth.timeLeft(), 0);
    EXPECT_EQ(KillSwitchCoolDownPeriod(2, platform::Clock::shared()->now()).timeLeft(), 0);
}

TEST_F(AlwaysOnTest, PushesBecomeBannerStatesWithTheCoolDown) {
    auto provider = AlwaysOnVPNStatusProvider::make(settings, nullptr, queue);
    EXPECT_EQ(provider->alwaysOnStatus.value(), AlwaysOnStatus::unknown());
    struct Case {
        std::string name;
        std::optional<KillSwitchCoolDownPeriod> record;
        bool mandatory;
        nlohmann::json push;
        AlwaysOnStatus published;
    };
    auto now = platform::Clock::shared()->now();
    const std::vector<Case> cases = {
        {"on, no record", std::nullopt, false, {{"status", 1}}, AlwaysOnStatus::on(false)},
        {"on, mandated", std::nullopt, true, {{"status", 1}}, AlwaysOnStatus::on(true)},
        {"on, fourth pause 59 s ago", KillSwitchCoolDownPeriod(4, now - 59s), false, {{"status", 1}}, AlwaysOnStatus::cooldown(541)},
        {"on, cool-down over", KillSwitchCoolDownPeriod(4, now - 600s), true, {{"status", 1}}, AlwaysOnStatus::on(true)},
        {"on, two pauses", KillSwitchCoolDownPeriod(2, now), false, {{"status", 1}}, AlwaysOnStatus::on(false)},
        {"paused whatever the record", KillSwitchCoolDownPeriod(9, now), false, {{"status", 2}, {"timeLeft", 42.5}},
         AlwaysOnStatus::paused(42.5)},
        {"off", std::nullopt, false, {{"status", 0}}, AlwaysOnStatus::off()},
        {"malformed", std::nullopt, false, {{"status", "1"}}, AlwaysOnStatus::unknown()},
    };
    for (const auto& c : cases) {
        settings->setKillSwitchCoolDownPeriod(c.record);
        settings->setIsAlwaysOnVPNMandatory(c.mandatory);
        provider->killSwitchStatusUpdated(c.push);
        EXPECT_EQ(provider->alwaysOnStatus.value(), c.published) << c.name;
    }
}

// While the helper is gone only an off switch is known to hold; any other state shows as
// unknown until the helper reports again.
TEST_F(AlwaysOnTest, ALostHelperLeavesOnlyAnOffSwitchShowing) {
    auto provider = AlwaysOnVPNStatusProvider::make(settings, nullptr, queue);
    const std::vector<std::pair<nlohmann::json, AlwaysOnStatus>> cases = {
        {{{"status", 1}}, AlwaysOnStatus::unknown()},
        {{{"status", 2}, {"timeLeft", 42.5}}, AlwaysOnStatus::unknown()},
        {{{"status", 0}}, AlwaysOnStatus::off()},
        {{{"status", "1"}}, AlwaysOnStatus::unknown()},
    };
    for (const auto& [push, afterLoss] : cases) {
        provider->killSwitchStatusUpdated(push);
        provider->helperConnectionLost();
        EXPECT_EQ(provider->alwaysOnStatus.value(), afterLoss) << push.dump();
    }
    // Back: the helper's report is shown again.
    provider->killSwitchStatusUpdated({{"status", 1}});
    EXPECT_EQ(provider->alwaysOnStatus.value(), AlwaysOnStatus::on(false));
}

// A session that may not reach the helper never learns a status: the banner says why at
// once, instead of checking for ever, and a later loss of a link keeps it so.
TEST_F(AlwaysOnTest, AHelperThisSessionMayNotReachShowsAsSuchNotAsChecking) {
    auto provider = AlwaysOnVPNStatusProvider::make(settings, nullptr, queue);
    ASSERT_EQ(provider->alwaysOnStatus.value(), AlwaysOnStatus::unknown());
    provider->helperNotPermitted();
    EXPECT_EQ(provider->alwaysOnStatus.value(), AlwaysOnStatus::notPermitted());
    provider->helperConnectionLost();
    EXPECT_EQ(provider->alwaysOnStatus.value(), AlwaysOnStatus::notPermitted());
}

// A change the member made hears the helper's answer, on the main queue; the failure is
// logged as for every switch.
TEST_F(AlwaysOnTest, TheMembersChangeHearsWhetherTheHelperSwitched) {
    auto manager = std::make_shared<RecordingManager>();
    auto configuration =
        AlwaysOnVPNConfiguration::make(std::make_shared<FixedServers>(), settings, manager, std::make_shared<FakeAppState>(), queue);
    for (bool answer : {true, false}) {
        manager->switchAnswer = answer;
        std::optional<bool> heard;
        configuration->setKillSwitchStateAndReport([&heard](bool ok) { heard = ok; });
        EXPECT_FALSE(heard.has_value()) << "delivered through the main queue";
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return heard.has_value(); }, 10s));
        EXPECT_EQ(*heard, answer);
    }
}

TEST_F(AlwaysOnTest, SignInAndConnectedStateClearTheCoolDownRecordOtherStatesDoNot) {
    auto provider = AlwaysOnVPNStatusProvider::make(settings, nullptr, queue);
    auto& center = platform::NotificationCenter::defaultCenter();
    settings->setKillSwitchCoolDownPeriod(KillSwitchCoolDownPeriod(3, platform::Clock::shared()->now()));
    center.post(NotificationName::appStateDidChange, AppState::connecting());
    drain();
    EXPECT_TRUE(settings->killSwitchCoolDownPeriod());
    center.post(NotificationName::appStateDidChange, AppState::connected());
    drain();
    EXPECT_FALSE(settings->killSwitchCoolDownPeriod());
    settings->setKillSwitchCoolDownPeriod(KillSwitchCoolDownPeriod(5, platform::Clock::shared()->now()));
    center.post(NotificationName::didLoginNotificationKey);
    drain();
    EXPECT_FALSE(settings->killSwitchCoolDownPeriod());
}

TEST_F(AlwaysOnTest, WhetherTheKillSwitchShouldBeOn) {
    struct Case {
        std::string name;
        AppState state;
        bool mandatory;
        bool userSwitch;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"connected to a gateway with tunnel networks, mandated", AppState::connected(gateway(true)), true, true, false},
        {"connected to a full-tunnel gateway, user switch on", AppState::connected(gateway(false)), false, true, true},
        {"disconnected, mandated, user switch off", AppState::disconnected(), true, false, true},
        {"disconnected, nothing asked", AppState::disconnected(), false, false, false},
        {"connecting to a gateway with tunnel networks, user switch on", AppState::connecting(gateway(true)), false, true, true},
    };
    auto manager = std::make_shared<RecordingManager>();
    auto appState = std::make_shared<FakeAppState>();
    auto configuration = AlwaysOnVPNConfiguration::make(std::make_shared<FixedServers>(), settings, manager, appState, queue);
    for (const auto& c : cases) {
        appState->subject.send(c.state);
        settings->setIsAlwaysOnVPNMandatory(c.mandatory);
        settings->setEnableAlwaysOnVPN(c.userSwitch);
        EXPECT_EQ(configuration->isKillSwitchEnabled(), c.enabled) << c.name;
    }
}

TEST_F(AlwaysOnTest, TheHelperIsToldTwoSecondsAfterTheLastStateEveryTime) {
    auto manager = std::make_shared<RecordingManager>();
    auto appState = std::make_shared<FakeAppState>();
    settings->setEnableAlwaysOnVPN(true);
    auto start = platform::Clock::shared()->now();
    auto configuration = AlwaysOnVPNConfiguration::make(std::make_shared<FixedServers>(), settings, manager, appState, queue);
    advance(2s);
    ASSERT_EQ(manager->switches.size(), 1u);  // the state at start
    EXPECT_EQ(manager->switches[0], std::make_pair(true, start + 2s));

    // Three states within a second, then quiet: one request, 2 s after the last.
    appState->subject.send(AppState::connecting());
    advance(400ms);
    appState->subject.send(AppState::connected(gateway(true)));
    advance(400ms);
    appState->subject.send(AppState::connected(gateway(false)));
    auto last = platform::Clock::shared()->now();
    for (int i = 0; i < 6; ++i) advance(500ms);
    ASSERT_EQ(manager->switches.size(), 2u);
    EXPECT_EQ(manager->switches[1], std::make_pair(true, last + 2s));

    // The same state again is sent again.
    appState->subject.send(AppState::connected(gateway(false)));
    advance(2s);
    EXPECT_EQ(manager->switches.size(), 3u);
}

TEST_F(AlwaysOnTest, AllowedAddressesGoOutAtStartOnConnectionAndOnGatewayRefresh) {
    auto manager = std::make_shared<RecordingManager>();
    auto appState = std::make_shared<FakeAppState>();
    auto servers = std::make_shared<FixedServers>();
    auto configuration = AlwaysOnVPNConfiguration::make(servers, settings, manager, appState, queue);
    EXPECT_EQ(manager->allowed.size(), 1u);
    appState->subject.send(AppState::connecting());
    EXPECT_EQ(manager->allowed.size(), 1u);
    appState->subject.send(AppState::connected());
    EXPECT_EQ(manager->allowed.size(), 2u);
    servers->ips = {};
    platform::NotificationCenter::defaultCenter().post(NotificationName::serverBundlesDidChangeNotificationKey);
    ASSERT_EQ(manager->allowed.size(), 3u);
    EXPECT_TRUE(manager->allowed.back().empty());  // still sent
}

TEST_F(AlwaysOnTest, PredefinedOrganizationIsPublishedOnceOrStaysAbsent) {
    auto manager = std::make_shared<RecordingManager>();
    EXPECT_EQ(PredefinedConfigProvider(manager).organization.value(), std::nullopt);
    manager->predefined = alwayson::PredefinedConfig{"acme"};
    EXPECT_EQ(PredefinedConfigProvider(manager).organization.value(), std::optional<std::string>("acme"));
}
