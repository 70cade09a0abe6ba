/*
 * Drives the IKEv2, Ferrowave and OpenVPN drivers from a connect call to the statuses and failures
 * a recording delegate receives. IKEv2 and Ferrowave run over a scripted profile store on a
 * virtual clock, while OpenVPN talks to a played helper over a socket in a temporary home, in real
 * time unless a test opens a clock scope. In the scripted lookups, a connected report goes out
 * first, then a public and an internal address are fetched, and a second connected report carries
 * both. The SDK configurations and the helper SDK's logger are process-wide state, so fixtures and
 * longer tests put them back at the end. The last tests build all three drivers together and run
 * them below the VPN facade.
 */
#include "VPN/FerrowaveDriver.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/OpenVPNDriver.h"
#include "Core/Logger/SDKLogger.h"
#include "VPN/VPN.h"
#include "VPN/VPNDrivers.h"
#include "VPN/tests/ConnectionTestSupport.h"
#include "VPN/tests/DriverTestSupport.h"
#include "VPN/tests/ScriptedIPProvider.h"
#include "VPN/tests/VPNTestSupport.h"

#include "Core/NotificationNames.h"
#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "OpenVPNHelperSDK/HelperInstaller.h"
#include "OpenVPNHelperSDK/OpenVPNHelperAppConnection.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "OpenVPNHelperSDK/OpenVPNHelperServiceConnection.h"
#include "platform/ipc/IpcListener.h"
#include "platform/tunnels/NEVPNManager.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using clientapi::ServerProtocol;
using Kind = VPNStatus::Case;
using testsupport::waitUntil;

// Gives a driver a reason to look at its current status again although nothing changed in the
// backend. What follows depends on that status: the tests expect silence while connected and a
// repeated report while disconnected.
void postBundlesChanged() {
    platform::NotificationCenter::defaultCenter().post(NotificationName::serverBundlesDidChangeNotificationKey);
}

// Runs the main queue for a moment, so work that should not happen gets its chance.
void settleMainQueue() { platform::RunLoop::runFor(100ms); }

// ---- IKEv2 over the personal profile, the scriptable backend behind it ----

class IKEv2PipelineTest : public ::testing::Test {
protected:
    // The reset comes before anything is built because the configuration is static and would
    // otherwise carry a logger or queue over from an earlier test. The facade wraps the same
    // manager that reads env.store, so env.scenario sees the starts the driver causes.
    IKEv2PipelineTest() {
        ikev2::IKEv2NetworkSDKConfiguration::reset();
        system = platform::NEVPNManager::make(env.store, "personal-vpn", platform::NEVPNProfile::Type::personal);
        facade = ikev2::IKEv2VPNManager::make(system);
    }
    // The driver goes first, so late timers find no driver to report through. Timers and main
    // queue work are then run out while the store, the clock and the facade still exist, because
    // members are destroyed only after this body. The static configuration is reset last, when
    // nothing is left to use it.
    ~IKEv2PipelineTest() override {
        driver.reset();
        addresses->dropPending();
        // Several rounds are used instead of one jump of five hours: work that a timer puts on the
        // main queue may set a new timer, and that one needs a later advance to come due.
        for (int i = 0; i < 5; ++i) {
            clock.advance(1h);
            platform::RunLoop::runFor(20ms);
        }
        ikev2::IKEv2NetworkSDKConfiguration::reset();
    }
    // Kept out of the constructor so that a test can pick the address provider, including null. It
    // waits for the first status after the delegate is set, so later counts start from a known
    // point. The void return type is required by the ASSERT macros.
    void makeDriver(std::shared_ptr<IPAddressProvider> ipProvider) {
        driver = IKEv2Driver::make(facade, std::move(ipProvider), "IKEv2", platform::DispatchQueue::makeSerial("test.ikev2"),
                                   platform::DispatchGroup(), std::make_shared<SDKLogger>(sdkLog));
        driver->setDelegate(delegate);
        ASSERT_TRUE(waitUntil([&] { return !delegate->statuses().empty(); }));
    }
    // Counts starts relative to the number before the call, so it also works when a test has
    // connected earlier: from 0 it waits for 1, from 1 for 2. The clock moves after the start has
    // been seen, so that the second passes inside the new session.
    void connectUp() {
        const int before = env.scenario->starts();
        driver->connect(attemptConfig(ServerProtocol::ikev2, "127.0.0.1"));
        ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == before + 1; }));
        clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return driver->status().isConnected(); }));
    }

    // Destruction runs in reverse order, so the temporary home, the clock and the store outlive
    // the facade and the driver that were built on them.
    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    std::shared_ptr<RecordingLogger> sdkLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<platform::NEVPNManager> system;
    std::shared_ptr<ikev2::IKEv2VPNManager> facade;
    // Shared with the driver: lookups stay pending here until the test answers them, which lets a
    // test act between the connected report and its addresses.
    std::shared_ptr<ScriptedIPProvider> addresses = std::make_shared<ScriptedIPProvider>();
    std::shared_ptr<RecordingDriverDelegate> delegate = std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<IKEv2Driver> driver;
};

// Follows one session through both connected reports. The first has neither address; the second
// comes after the public lookup and then the internal one have been answered, so a single answer
// is not enough to trigger it.
TEST_F(IKEv2PipelineTest, ConnectedReportThenLookupThenCompleteReport) {
    makeDriver(addresses);
    EXPECT_TRUE(ikev2::IKEv2NetworkSDKConfiguration::logger()) << "queue, group and logger given: the SDK takes them";
    connectUp();
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingPublic() == 1; }));
    // The optional is tested before the fields are read, and the ASSERT ends the test there if no
    // status has arrived.
    auto first = delegate->last();
    ASSERT_TRUE(first && first->isConnected());
    EXPECT_EQ(first->publicIp(), std::nullopt);
    EXPECT_EQ(first->internalIp(), std::nullopt);
    EXPECT_EQ(first->bundleId(), 42);
    EXPECT_EQ(first->serverProtocol(), ServerProtocol::ikev2);

    // The same connected status again (a bundle change re-feeds it): nothing changes.
    postBundlesChanged();
    settleMainQueue();
    EXPECT_EQ(delegate->count(Kind::connected), 1u);
    EXPECT_EQ(addresses->callList().size(), 1u) << "one lookup only";

    addresses->answerPublic("203.0.113.9");
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingInternal() == 1; }));
    EXPECT_EQ(addresses->protocols, std::vector<ServerProtocol>{ServerProtocol::ikev2});
    addresses->answerInternal("10.6.0.11");
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) == 2; }));
    auto complete = delegate->last();
    EXPECT_EQ(complete->publicIp(), "203.0.113.9");
    EXPECT_EQ(complete->internalIp(), "10.6.0.11");
    // The driver's own status has to move along with the report; a reader who asks the driver
    // directly must see the same addresses as the delegate.
    EXPECT_EQ(driver->status(), *complete);
}

// Checks that addresses arriving after a disconnect cannot bring a connected status back.
TEST_F(IKEv2PipelineTest, DisconnectBeforeTheLookupEndsDropsItsResult) {
    makeDriver(addresses);
    connectUp();
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingPublic() == 1; }));
    // The test keeps its own handle because the driver lets go of the task on disconnect. Without
    // it there would be nothing left to ask whether the task was canceled.
    auto task = driver->currentIPAddressTask();
    ASSERT_TRUE(task);
    driver->disconnect(false);
    // Each round gives the backend one virtual second and then up to 50 ms of real time for the
    // report to arrive. The result of waitUntil is ignored because the loop condition and the
    // ASSERT below check the status again.
    for (int i = 0; i < 10 && driver->status().kind() != Kind::disconnected; ++i) {
        clock.advance(1s);
        waitUntil([&] { return driver->status().kind() == Kind::disconnected; }, 50ms);
    }
    ASSERT_EQ(driver->status().kind(), Kind::disconnected);
    EXPECT_TRUE(task->canceled());
    EXPECT_FALSE(driver->currentIPAddressTask());
    // Canceling does not stop the scripted provider: it still takes the public answer and goes on
    // to the internal request. Both answers are therefore delivered in full, and the connected
    // count must stay at the 1 that connectUp produced.
    addresses->answerPublic("203.0.113.9");
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingInternal() == 1; }));
    addresses->answerInternal("10.6.0.11");
    settleMainQueue();
    EXPECT_EQ(delegate->count(Kind::connected), 1u);
    EXPECT_EQ(driver->status().kind(), Kind::disconnected);

    // A bundle change while disconnected reports the disconnected status again.
    auto before = delegate->count(Kind::disconnected);
    postBundlesChanged();
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::disconnected) == before + 1; }));
}

// With no provider there is no lookup to wait for, yet the second connected report still comes.
// Listeners can count on two reports in either case, but not on addresses in the second.
TEST_F(IKEv2PipelineTest, WithoutAddressProviderASecondConnectedFollowsAtOnce) {
    makeDriver(nullptr);
    connectUp();
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) == 2; }));
    EXPECT_EQ(delegate->last()->publicIp(), std::nullopt);
    EXPECT_EQ(delegate->last()->internalIp(), std::nullopt);
}

TEST_F(IKEv2PipelineTest, MissingPasswordReferenceFailsTheAttemptAndTheProfile) {
    makeDriver(addresses);
    auto config = attemptConfig(ServerProtocol::ikev2, "127.0.0.1");
    // Removed after the config has been built, so the config still names credentials whose stored
    // password is gone. The start count of 0 below shows that the attempt ends before it reaches
    // the system.
    credentialsKeychain()->remove("member");
    driver->connect(config);
    ASSERT_TRUE(waitUntil([&] { return !delegate->failures().empty(); }));
    EXPECT_EQ(delegate->failures().front(), VPNError::credentialsDoesNotExist);
    EXPECT_EQ(env.scenario->starts(), 0);

    std::optional<std::string> failure;
    // The result is read straight after the call, without waiting, so this error path has to run
    // its callback before createProfile returns. The callback also writes to a local by reference.
    driver->createProfile(config, nullptr, [&](std::exception_ptr error) { failure = failureDescription(error); });
    EXPECT_EQ(failure, errorDescription(VPNError::credentialsDoesNotExist));
}

// Tests the mapping from VPNConfig to the SDK's configuration alone; no driver, queue or backend
// is needed because makeConnectionConfig is static.
TEST(IKEv2DriverConfigTest, RemoteIdentifierFollowsThreatBlock) {
    testsupport::TempHome home;
    auto base = attemptConfig(ServerProtocol::ikev2, "198.51.100.7");
    struct Case {
        const char* name;
        std::optional<ThreatBlockConfig> threatBlock;
        std::optional<std::string> remoteIdentifier;
    };
    // The middle row carries a threat block value that is switched off and has DNS servers in it.
    // It shows that the switch decides about the remote identifier, not the mere presence of the
    // setting.
    const std::vector<Case> cases = {
        {"threat block on", ThreatBlockConfig(true, std::nullopt), "wardmesh"},
        {"threat block off", ThreatBlockConfig(false, std::vector<std::string>{"9.9.9.9"}), std::nullopt},
        {"no threat block", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The config is built anew for each row from the same base, so the threat block is the one
        // input that differs and the other expectations can be the same for all rows.
        VPNConfig config(base.serverHostname, base.serverIp, std::nullopt, std::nullopt, ServerProtocol::ikev2,
                         base.credentials, base.tag, base.onDemandConfig, c.threatBlock, std::nullopt, std::nullopt);
        auto sdk = IKEv2Driver::makeConnectionConfig("IKEv2", config);
        ASSERT_TRUE(sdk);
        EXPECT_EQ(sdk->remoteIdentifier, c.remoteIdentifier);
        EXPECT_EQ(sdk->serverIp, "198.51.100.7");
        EXPECT_EQ(sdk->username, "member");
        EXPECT_EQ(sdk->name, "IKEv2");
        EXPECT_EQ(sdk->tag, base.tag);
        // IKEv2 receives a reference to the stored password, not the text. The OpenVPN mapping
        // further down differs here: it hands over the password itself.
        EXPECT_EQ(sdk->passwordReference, base.credentials.passwordReference());
    }
}

// ---- Ferrowave over the provider profile, the scriptable backend behind it ----

class FerrowavePipelineTest : public ::testing::Test {
protected:
    // Builds the whole chain once, since these tests differ in keys and server configs rather than
    // in parts. The fixture keeps its own pointers to the keys, the addresses and the facade, so a
    // test can change or inspect them after the driver exists.
    FerrowavePipelineTest() {
        ferrowave::FerrowaveNetworkSDKConfiguration::reset();
        tunnelkit::VPNManager::ProviderSettings settings{[] { return std::string("test.provider"); }, [] { return true; }};
        facade = ferrowave::FerrowaveManager::make(
            tunnelkit::VPNManager::make(ferrowave::FerrowaveNetworkSDKConfiguration::context(), settings));
        keys->key = "client-private-key-text";
        // No queue or group is set, so the driver leaves the SDK's configuration alone even though
        // a logger and a bundle identifier are given. The first test below checks this through
        // isProviderBundleIdentifierSet.
        FerrowaveDriver::Parts parts;
        parts.ferrowaveManager = facade;
        parts.keysProvider = keys;
        parts.providerBundleIdentifier = "com.velmora.macos.sideload.ferrowaveTunnelProvider";
        parts.ipProvider = addresses;
        parts.profileName = "Ferrowave";
        parts.logger = appLog;
        driver = FerrowaveDriver::make(std::move(parts));
        driver->setDelegate(delegate);
    }
    // Follows the same order as the IKEv2 fixture: driver, pending lookups, timers, then the
    // static configuration.
    ~FerrowavePipelineTest() override {
        driver.reset();
        addresses->dropPending();
        for (int i = 0; i < 5; ++i) {
            clock.advance(1h);
            platform::RunLoop::runFor(20ms);
        }
        ferrowave::FerrowaveNetworkSDKConfiguration::reset();
    }

    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    std::shared_ptr<ferrowave::FerrowaveManager> facade;
    std::shared_ptr<FixedKeysProvider> keys = std::make_shared<FixedKeysProvider>();
    std::shared_ptr<ScriptedIPProvider> addresses = std::make_shared<ScriptedIPProvider>();
    std::shared_ptr<RecordingLogger> appLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<RecordingDriverDelegate> delegate = std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<FerrowaveDriver> driver;
};

// Takes the path where the private key is available: connecting, start, connected, both lookups,
// and a complete connected report, with no failure on the way.
TEST_F(FerrowavePipelineTest, ConnectsWithTheKeyAndLooksUpThroughTheGateway) {
    EXPECT_FALSE(ferrowave::FerrowaveNetworkSDKConfiguration::isProviderBundleIdentifierSet())
        << "without queue, group and logger the SDK keeps its defaults";
    // Lets the initial status arrive and then discards it, so that the first entry after the
    // connect is the driver's own connecting report.
    settleMainQueue();
    delegate->clear();
    driver->connect(attemptConfig(ServerProtocol::ferrowave, "127.0.0.1", "c2VydmVyLXB1YmxpYy1rZXk="));
    // The stored key is there at once: the SDK has the connect before the main queue turns.
    EXPECT_TRUE(facade->connectionConfig()) << "the connect waited for a turn of the main queue";
    ASSERT_TRUE(waitUntil([&] { return !delegate->statuses().empty(); }));
    EXPECT_EQ(delegate->statuses().front().kind(), Kind::connecting);
    EXPECT_EQ(delegate->statuses().front().bundleId(), 42);
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 1; }));
    // Read again once the backend has started, to check the values that belong to the started
    // session rather than just that a configuration exists.
    auto sent = facade->connectionConfig();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->serverPort, 51820);
    EXPECT_EQ(sent->clientPrivateKey, "client-private-key-text");
    EXPECT_EQ(sent->localIp, "10.6.12.2");
    // The fixture supplies no tunnel settings, so both routing options stay unset, which is not
    // the same as false. ConfigurationTable shows the values when settings are given.
    EXPECT_EQ(sent->includeAllNetworks, std::nullopt);
    EXPECT_EQ(sent->excludeLocalNetworks, std::nullopt);

    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) == 1; }));
    // Until the lookup ends the public address is a single space, where the IKEv2 driver reports
    // no value at all. A check for the mere presence of a public address therefore does not tell
    // that the lookup is done.
    EXPECT_EQ(delegate->last()->publicIp(), " ");
    // The test does not wait for the public lookup to be pending before it answers. The standing
    // answer covers a lookup that begins after the answerPublic call on the next line.
    addresses->publicAnswer = "203.0.113.9";
    addresses->answerPublic("203.0.113.9");
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingInternal() == 1; }));
    EXPECT_EQ(addresses->protocols, std::vector<ServerProtocol>{ServerProtocol::ferrowave});
    addresses->answerInternal("10.6.12.7");
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) == 2; }));
    EXPECT_EQ(driver->status().internalIp(), "10.6.12.7");
    EXPECT_TRUE(delegate->failures().empty());
}

// Covers two ways to fail before the tunnel starts, which leave different statuses behind. A
// missing private key restores the status from before the connect; a missing server key leaves
// connecting in place.
TEST_F(FerrowavePipelineTest, KeyFailureReportsConnectingThenTheEarlierStatusAndForwardsIt) {
    ASSERT_TRUE(waitUntil([&] { return !delegate->statuses().empty(); }));
    // The earlier status is taken once the queue is quiet, because the second report is compared
    // with it as a whole and a late initial report would upset both the value and the count.
    settleMainQueue();
    auto earlier = driver->status();
    delegate->clear();
    // An empty optional makes the key lookup fail. The fixture had set a key, so the failure comes
    // from this line and not from the way the driver was built.
    keys->key.reset();
    driver->connect(attemptConfig(ServerProtocol::ferrowave, "127.0.0.1", "c2VydmVyLXB1YmxpYy1rZXk="));
    ASSERT_TRUE(waitUntil([&] { return delegate->statuses().size() == 2 && delegate->failures().size() == 1; }));
    EXPECT_EQ(delegate->statuses()[0].kind(), Kind::connecting);
    EXPECT_EQ(delegate->statuses()[1], earlier);
    EXPECT_EQ(delegate->failures().front(), std::nullopt) << "the connector moves on to its next attempt";
    EXPECT_EQ(env.scenario->starts(), 0);
    auto errors = appLog->texts("error");
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match at index 0 alone, so this is a test for a
    // prefix. The error details that follow it are left open.
    EXPECT_EQ(errors.front().rfind("[FerrowaveDriver] Encoutered error while retrieving private key. ", 0), 0u);

    // A server without a public key: the connecting status stays and the attempt fails.
    keys->key = "k";
    delegate->clear();
    driver->connect(attemptConfig(ServerProtocol::ferrowave, "127.0.0.1"));
    ASSERT_TRUE(waitUntil([&] { return delegate->failures().size() == 1; }));
    settleMainQueue();
    EXPECT_EQ(driver->status().kind(), Kind::connecting);
    // The log was not cleared between the two halves and still holds the private key error, so the
    // newest entry is the one to compare.
    EXPECT_EQ(appLog->texts("error").back(), "[FerrowaveDriver] Failed to create connection config.");
}

// Answers with the two values given at construction, in the order most traffic, local traffic.
// Both are plain bools, so a swapped call would compile.
class FixedTunnelSettings final : public TunnelSettingsProvider {
public:
    FixedTunnelSettings(bool most, bool local) : most_(most), local_(local) {}
    bool tunnelMostNetworkTraffic() const override { return most_; }
    bool tunnelLocalNetworkTraffic() const override { return local_; }

private:
    bool most_;
    bool local_;
};

// Checks the mapping without a driver, including the line between an empty key and no key.
TEST(FerrowaveDriverConfigTest, ConfigurationTable) {
    testsupport::TempHome home;
    auto withKey = attemptConfig(ServerProtocol::ferrowave, "198.51.100.8", "", "10.6.12.40");
    auto settings = std::make_shared<FixedTunnelSettings>(true, true);
    auto config = FerrowaveDriver::makeFerrowaveVPNConfig("Ferrowave", "", settings, withKey);
    ASSERT_TRUE(config) << "an empty public key is still a key (the placeholder profile)";
    EXPECT_EQ(config->serverPort, 51820);
    EXPECT_EQ(config->localIp, "10.6.12.40");
    EXPECT_EQ(config->localIpNetmask, "32");
    EXPECT_EQ(config->includeAllNetworks, true);
    // The setting is turned around on its way to the SDK: tunnelling local traffic (true) becomes
    // excluding local networks (false). The option for all networks one line up keeps its sense,
    // true to true.
    EXPECT_EQ(config->excludeLocalNetworks, false);
    EXPECT_EQ(config->dnsServers, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
    EXPECT_EQ(config->name, "Ferrowave");
    // This config names no server public key, and that yields no configuration. In the first call
    // the key was present but empty, which was enough.
    EXPECT_FALSE(FerrowaveDriver::makeFerrowaveVPNConfig(
        "Ferrowave", "k", settings, attemptConfig(ServerProtocol::ferrowave, "198.51.100.8")));
}

// ---- OpenVPN against a helper the test plays on a real socket ----

// Answers the version probe, records connects, and pushes states to the application.
class PlayedHelper {
public:
    // Sets the handlers before resuming, both for the listener and for each link, so that no early
    // connection or message arrives without a handler. The handlers capture this, which is why the
    // destructor has to end the listener and the links.
    explicit PlayedHelper(std::filesystem::path path) {
        listener_ = platform::IpcListener::make(path);
        listener_->setAcceptHandler([this](const platform::IpcConnectionPtr& c) {
            // The message handler is stored in the connection itself. A strong pointer captured
            // there would make the connection own itself and keep it alive for good.
            std::weak_ptr<platform::IpcConnection> weak = c;
            c->setMessageHandler([this, weak](const std::string& method, const nlohmann::json&,
                                              const platform::IpcConnection::Reply& reply) {
                using Service = openvpnhelper::OpenVPNHelperServiceConnection;
                using App = openvpnhelper::OpenVPNHelperAppConnection;
                if (method == Service::helperVersionMethod) reply({{"version", "3.3.1"}});
                // Counted before the followsRequests check, so tests that push states by hand can
                // still wait for the connect to arrive. Of the requests handled here, the version
                // query alone gets a reply; connect and disconnect are answered by state messages,
                // if at all.
                if (method == Service::connectMethod) ++connects;
                // Playing a tunnel that comes up and goes down when asked.
                auto link = weak.lock();
                // The link may have ended while its message was being handled; there is then
                // nobody to send a state to.
                if (!followsRequests || !link) return;
                if (method == Service::connectMethod) link->send(App::stateChangedMethod, {{"state", 0}, {"identifier", "x"}});
                if (method == Service::disconnectMethod) link->send(App::stateChangedMethod, {{"state", 1}, {"identifier", "x"}});
            });
            c->resume();
            // The list is filled by the accept handler and read by the test's push and stop calls,
            // so both sides take the mutex.
            std::lock_guard l(mutex_);
            apps_.push_back(c);
            return true;
        });
        listener_->resume();
    }
    // After an explicit stop() this runs a second time: the list is then empty, and the listener
    // is invalidated once more.
    ~PlayedHelper() { stop(); }
    // The helper goes away: it stops listening and its links end.
    void stop() {
        // The listener ends before the links are cleared, so new applications are turned away
        // first and the list is not filled again behind the loop.
        listener_->invalidate();
        std::lock_guard l(mutex_);
        for (auto& app : apps_) app->invalidate();
        apps_.clear();
    }
    // 0 connected, 1 disconnected (the helper's state numbers).
    void pushState(int state) {
        // Goes to the links accepted so far and is not kept for later ones. Tests wait until a
        // connect has been counted before they push.
        std::lock_guard l(mutex_);
        for (auto& app : apps_) {
            app->send(openvpnhelper::OpenVPNHelperAppConnection::stateChangedMethod, {{"state", state}, {"identifier", "x"}});
        }
    }
    void pushFailure() {
        std::lock_guard l(mutex_);
        for (auto& app : apps_) app->send(openvpnhelper::OpenVPNHelperAppConnection::failedToConnectMethod, nlohmann::json::object());
    }
    // Atomic because the handler counts while the test polls. It counts across all links of this
    // helper, and a new PlayedHelper starts again from 0.
    std::atomic<int> connects{0};
    // Off, the test decides when states arrive. On, a connect is followed by state 0 and a
    // disconnect by state 1 on the same link.
    std::atomic<bool> followsRequests{false};

private:
    std::shared_ptr<platform::IpcListener> listener_;
    std::mutex mutex_;
    std::vector<platform::IpcConnectionPtr> apps_;
};

// Refuses every installation, so nothing is installed on the machine and the played helper is the
// one that can answer.
struct NoInstaller : openvpnhelper::HelperInstaller {
    bool installHelper() override { return false; }
};

class OpenVPNPipelineTest : public ::testing::Test {
protected:
    // The resource files and the listening helper are in place before the manager is made, so its
    // first contact finds both. The file contents are mere filler. At the end the initial status
    // is let through and cleared, so each test starts with an empty record.
    OpenVPNPipelineTest() {
        std::filesystem::create_directories(home.path() / "res");
        std::ofstream(home.path() / "res" / "ca.crt") << "CA";
        std::ofstream(home.path() / "res" / "tls-auth.key") << "KEY";
        openvpnhelper::OpenVPNManagerOptions options;
        options.socketPath = home.path() / "helper.sock";
        options.templateResources = home.path() / "res";
        options.installer = std::make_shared<NoInstaller>();
        helper = std::make_unique<PlayedHelper>(options.socketPath);
        manager = openvpnhelper::OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane",
                                                      options);
        driver = OpenVPNDriver::make(manager, addresses, "OpenVPN");
        driver->setDelegate(delegate);
        settleMainQueue();
        delegate->clear();
    }
    // There is no virtual clock in this fixture and so no timers to run out. The manager is
    // declared after the helper and is therefore destroyed before it, while the other end of the
    // link still exists.
    ~OpenVPNPipelineTest() override {
        driver.reset();
        addresses->dropPending();
        openvpnhelper::OpenVPNHelperSDK::setLogger(nullptr);
    }

    testsupport::TempHome home;
    std::unique_ptr<PlayedHelper> helper;
    std::shared_ptr<openvpnhelper::OpenVPNManager> manager;
    std::shared_ptr<ScriptedIPProvider> addresses = std::make_shared<ScriptedIPProvider>();
    std::shared_ptr<RecordingDriverDelegate> delegate = std::make_shared<RecordingDriverDelegate>();
    std::shared_ptr<OpenVPNDriver> driver;
};

// The driver's own status turns to connecting within the call, while the delegate hears of it on a
// later turn of the main queue. Code that reads both can see them differ for that moment.
TEST_F(OpenVPNPipelineTest, OwnConnectingFirstThenTheHelpersStatuses) {
    driver->connect(attemptConfig(ServerProtocol::tcp, "203.0.113.5"));
    EXPECT_TRUE(delegate->statuses().empty()) << "the report goes through the main queue";
    EXPECT_EQ(driver->status().kind(), Kind::connecting);
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connecting) == 1; }));
    auto connecting = delegate->statuses().front();
    EXPECT_EQ(connecting.bundleId(), 42);
    EXPECT_EQ(connecting.serverHostname(), "gw1.example");
    EXPECT_EQ(connecting.serverProtocol(), ServerProtocol::tcp);
    ASSERT_TRUE(waitUntil([&] { return helper->connects == 1; }));

    helper->pushState(0);
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) == 1; }));
    EXPECT_EQ(delegate->last()->publicIp(), " ");
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingPublic() == 1; }));
    addresses->answerPublic("203.0.113.9");
    ASSERT_TRUE(waitUntil([&] { return addresses->pendingInternal() == 1; }));
    EXPECT_EQ(addresses->protocols, std::vector<ServerProtocol>{ServerProtocol::tcp});
    addresses->answerInternal("10.6.0.6");
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) == 2; }));
    EXPECT_EQ(delegate->last()->internalIp(), "10.6.0.6");

    // Sent while the session is up, and it still reaches the delegate as one failure; the driver
    // does not hold it back because the connect had already succeeded.
    helper->pushFailure();
    ASSERT_TRUE(waitUntil([&] { return delegate->failures().size() == 1; }));
}

// Two changes, connected and then disconnected, arrive while the main queue stands still. Two
// reports follow, but both say disconnected: a report shows the status at the time it is handled,
// not the one that set it off.
TEST_F(OpenVPNPipelineTest, ConnectedThenDisconnectedBeforeTheFirstHopReportsDisconnectedTwice) {
    driver->connect(attemptConfig(ServerProtocol::udp, "203.0.113.5"));
    ASSERT_TRUE(waitUntil([&] { return helper->connects == 1 && delegate->count(Kind::connecting) == 1; }));
    delegate->clear();
    helper->pushState(0);
    helper->pushState(1);
    // Both statuses reach the SDK and queue their handling before the main queue runs.
    for (int i = 0; i < 200 && manager->status().kind != openvpnhelper::OpenVPNManagerStatus::Case::disconnected; ++i) {
        // Plain sleep leaves the main queue standing. waitUntil would let it run, and the
        // connected status could then be handled on its own. The bound is 200 rounds of 10 ms, two
        // seconds at most.
        std::this_thread::sleep_for(10ms);
    }
    // The manager's status can already be visible while its handling is still being queued; this
    // pause gives the second one time to get there.
    std::this_thread::sleep_for(100ms);
    // Waits for at least two reports and settles before the exact count, so that a third, late
    // report would make the test fail.
    ASSERT_TRUE(waitUntil([&] { return delegate->statuses().size() >= 2; }));
    settleMainQueue();
    auto reports = delegate->statuses();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind(), Kind::disconnected);
    EXPECT_EQ(reports[1].kind(), Kind::disconnected);
}

// Two configs fail before the helper is asked: one for another protocol, one whose password is
// gone. Neither produces a connecting report, unlike the failures of the Ferrowave driver.
TEST_F(OpenVPNPipelineTest, ConfigurationsThatCannotStartEndTheAttempt) {
    driver->connect(attemptConfig(ServerProtocol::ikev2, "203.0.113.5"));
    ASSERT_TRUE(waitUntil([&] { return delegate->failures().size() == 1; }));
    EXPECT_EQ(delegate->failures()[0], VPNError::invalidConfiguration);

    auto config = attemptConfig(ServerProtocol::udp, "203.0.113.5");
    credentialsKeychain()->remove("member");
    driver->connect(config);
    ASSERT_TRUE(waitUntil([&] { return delegate->failures().size() == 2; }));
    EXPECT_EQ(delegate->failures()[1], VPNError::credentialsDoesNotExist);
    settleMainQueue();
    EXPECT_EQ(delegate->count(Kind::connecting), 0u);
    EXPECT_EQ(helper->connects, 0);

    std::optional<std::string> failure;
    // The config that failed in connect for missing credentials comes back from createProfile as
    // an invalid configuration. The IKEv2 driver names the missing credentials in both calls, so
    // callers cannot treat the two drivers alike.
    driver->createProfile(config, nullptr, [&](std::exception_ptr error) { failure = failureDescription(error); });
    EXPECT_EQ(failure, errorDescription(VPNError::invalidConfiguration));
}

// The helper stops in the middle of a session: the session ends, and a connect meanwhile
// fails with the reason that no helper could be reached (which ends the connector's run
// instead of trying gateway after gateway). Once the helper is back, connects reach it.
TEST_F(OpenVPNPipelineTest, AConnectWhileTheHelperIsGoneFailsWithThatReason) {
    // The played tunnel comes up by itself here, because the test is about losing the helper and
    // not about the order of states.
    helper->followsRequests = true;
    driver->connect(attemptConfig(ServerProtocol::udp, "203.0.113.5"));
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) >= 1; }));
    delegate->clear();
    helper->stop();
    // The end of the session has to be reported before the next connect, or its disconnected
    // status could be taken for the one that follows the failed attempt.
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::disconnected) >= 1; }));

    delegate->clear();
    driver->connect(attemptConfig(ServerProtocol::udp, "203.0.113.5"));
    ASSERT_TRUE(waitUntil([&] { return delegate->failures().size() == 1; }));
    EXPECT_EQ(delegate->failures()[0], VPNError::helperIsNotAvailable);
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::disconnected) >= 1; }));

    // The new helper takes the same socket path before the assignment destroys the old one. This
    // works because stop() has already ended the old listener.
    helper = std::make_unique<PlayedHelper>(home.path() / "helper.sock");
    helper->followsRequests = true;
    delegate->clear();
    driver->connect(attemptConfig(ServerProtocol::udp, "203.0.113.5"));
    ASSERT_TRUE(waitUntil([&] { return delegate->count(Kind::connected) >= 1; }));
    // The new helper's counter began at 0, so 1 means that this connect alone reached it and the
    // failed attempt was not sent again later.
    EXPECT_EQ(helper->connects, 1);
    EXPECT_TRUE(delegate->failures().empty());
}

TEST(OpenVPNDriverConfigTest, DNSServersAndTransport) {
    testsupport::TempHome home;
    auto base = attemptConfig(ServerProtocol::tcp, "203.0.113.5");
    VPNConfig custom(base.serverHostname, base.serverIp, std::nullopt, std::nullopt, ServerProtocol::tcp, base.credentials,
                     base.tag, base.onDemandConfig, ThreatBlockConfig(false, std::vector<std::string>{"9.9.9.9"}),
                     std::vector<std::string>{"10.0.0.53"}, std::vector<std::string>{"10.10.0.0/16"});
    auto sdk = OpenVPNDriver::makeConnectionConfig(custom);
    ASSERT_TRUE(sdk);
    EXPECT_EQ(sdk->connectionProtocol, openvpnhelper::OpenVPNConnectionProtocol::tcp);
    EXPECT_EQ(sdk->dnsServers, (std::vector<std::string>{"10.0.0.53"}));
    EXPECT_EQ(sdk->tunnelCidrs, (std::vector<std::string>{"10.10.0.0/16"}));
    EXPECT_EQ(sdk->password, "secret");
    // Unlike the other two drivers' mappings, this one takes no profile name, so the name stays
    // unset.
    EXPECT_EQ(sdk->name, std::nullopt);
    EXPECT_EQ(OpenVPNDriver::makeConnectionConfig(base)->dnsServers, (std::vector<std::string>{"1.1.1.1", "1.0.0.1"}));
}

// Checks the assembly as the application uses it: names, loggers and the bundle identifier are
// expected to come from VPNDrivers::make, since the test sets none of them on the SDKs.
TEST(VPNDriversTest, BuildsTheThreeDriversForTheFacade) {
    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    ikev2::IKEv2NetworkSDKConfiguration::reset();
    ferrowave::FerrowaveNetworkSDKConfiguration::reset();
    std::filesystem::create_directories(home.path() / "res");
    openvpnhelper::OpenVPNManagerOptions options;
    options.socketPath = home.path() / "helper.sock";
    options.templateResources = home.path() / "res";
    options.installer = std::make_shared<NoInstaller>();
    PlayedHelper helper(options.socketPath);

    VPNDrivers::Inputs inputs;
    inputs.keysProvider = std::make_shared<FixedKeysProvider>();
    inputs.logger = std::make_shared<RecordingLogger>();
    // Counted through a reference to see how often the factory is used. A provider shared by all
    // drivers would give 1 instead of 3.
    int providers = 0;
    inputs.makeIPProvider = [&providers] {
        ++providers;
        return std::make_shared<ScriptedIPProvider>();
    };
    inputs.ikeManager = ikev2::IKEv2VPNManager::make(
        platform::NEVPNManager::make(env.store, "personal-vpn", platform::NEVPNProfile::Type::personal));
    inputs.openVPNManager = openvpnhelper::OpenVPNManager::make(VPNDrivers::helperMachServiceName,
                                                                VPNDrivers::appBundleIdentifier, options);
    tunnelkit::VPNManager::ProviderSettings settings{[] { return std::string("test.provider"); }, [] { return true; }};
    inputs.ferrowaveManager = ferrowave::FerrowaveManager::make(
        tunnelkit::VPNManager::make(ferrowave::FerrowaveNetworkSDKConfiguration::context(), settings));
    auto drivers = VPNDrivers::make(inputs);

    EXPECT_EQ(providers, 3) << "each driver has an address source of its own";
    EXPECT_EQ(drivers.ike->profileName(), "Velmora IKEv2");
    EXPECT_EQ(drivers.openVPN->profileName(), "Velmora OpenVPN");
    EXPECT_EQ(drivers.ferrowave->profileName(), "Velmora Ferrowave");
    EXPECT_TRUE(ikev2::IKEv2NetworkSDKConfiguration::logger());
    EXPECT_TRUE(openvpnhelper::OpenVPNHelperSDK::logger());
    EXPECT_EQ(ferrowave::FerrowaveNetworkSDKConfiguration::providerBundleIdentifier(),
              "com.velmora.macos.sideload.ferrowaveTunnelProvider");

    // The facade is made without its last two arguments to show that the wiring does not depend on
    // them. It makes itself the delegate of the IKEv2 driver, which is also the current one until
    // something else is chosen.
    auto facade = VPN::make(drivers.ike, drivers.openVPN, drivers.ferrowave, nullptr, nullptr);
    EXPECT_EQ(drivers.ike->delegate(), facade);
    EXPECT_EQ(facade->currentDriver(), drivers.ike);

    // Drivers and facade are let go before the clock moves, so that the remaining timers run out
    // without them and the static configurations are reset with no driver in use.
    drivers = {};
    facade.reset();
    for (int i = 0; i < 5; ++i) {
        clock.advance(1h);
        platform::RunLoop::runFor(20ms);
    }
    openvpnhelper::OpenVPNHelperSDK::setLogger(nullptr);
    ikev2::IKEv2NetworkSDKConfiguration::reset();
    ferrowave::FerrowaveNetworkSDKConfiguration::reset();
}

// The road below the connection helper with the three real drivers: the member's preferred
// protocol picks the technology, and the connected status that leaves the connection
// manager carries both addresses.
TEST(RealDriversRoadTest, EachTechnologyConnectsWithItsAddressesAndDisconnects) {
    // Declared first and so destroyed last: the store, the road and the drivers below can still
    // refer to the virtual clock while they go away.
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    ConnectionRoad road;
    ikev2::IKEv2NetworkSDKConfiguration::reset();
    ferrowave::FerrowaveNetworkSDKConfiguration::reset();
    std::filesystem::create_directories(road.home.path() / "res");
    std::ofstream(road.home.path() / "res" / "ca.crt") << "CA";
    std::ofstream(road.home.path() / "res" / "tls-auth.key") << "KEY";
    openvpnhelper::OpenVPNManagerOptions options;
    options.socketPath = road.home.path() / "helper.sock";
    options.templateResources = road.home.path() / "res";
    options.installer = std::make_shared<NoInstaller>();
    PlayedHelper helper(options.socketPath);
    // Set before any driver connects, so the OpenVPN round runs without a push from the test.
    helper.followsRequests = true;

    // One provider serves all three drivers, with both answers set in advance. Lookups then finish
    // by themselves, and the loop below can treat the technologies alike.
    auto addresses = std::make_shared<ScriptedIPProvider>();
    addresses->publicAnswer = "203.0.113.9";
    addresses->internalAnswer = "10.6.0.7";
    auto keys = std::make_shared<FixedKeysProvider>();
    keys->key = "client-private-key-text";
    auto ike = IKEv2Driver::make(ikev2::IKEv2VPNManager::make(platform::NEVPNManager::make(
                                     env.store, "personal-vpn", platform::NEVPNProfile::Type::personal)),
                                 addresses, "IKEv2");
    auto openVPN = OpenVPNDriver::make(
        openvpnhelper::OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", options),
        addresses, "OpenVPN");
    tunnelkit::VPNManager::ProviderSettings settings{[] { return std::string("test.provider"); }, [] { return true; }};
    FerrowaveDriver::Parts parts;
    parts.ferrowaveManager = ferrowave::FerrowaveManager::make(
        tunnelkit::VPNManager::make(ferrowave::FerrowaveNetworkSDKConfiguration::context(), settings));
    parts.keysProvider = keys;
    parts.ipProvider = addresses;
    parts.profileName = "Ferrowave";
    auto ferrowaveDriver = FerrowaveDriver::make(std::move(parts));
    road.vpn = VPN::make(ike, openVPN, ferrowaveDriver, road.settings, road.capture.logger);
    road.wire(road.authenticator);
    road.signIn();
    StatusBroadcasts broadcasts;

    // Every server on loopback: the IKEv2 identity check before a connect stays on this machine.
    auto local = [](int64_t id) {
        return clientapi::TechnologyIp(id, "127.0.0." + std::to_string(id), 4, clientapi::Location(0.0, 0.0),
                                       "c2VydmVyLXB1YmxpYy1rZXk=", std::nullopt, "s" + std::to_string(id) + ".example");
    };
    using clientapi::Technology;
    using Addresses = std::vector<clientapi::TechnologyIp>;
    // Ferrowave stands first in the bundle, yet the first round prefers IKEv2. The order of the
    // list must not decide the choice; the preferred protocol must.
    clientapi::ServerBundle bundle(42, "gw-42", "Gateway", "private", std::nullopt,
                                   std::vector<Technology>{Technology("ferrowave", "f.example", Addresses{local(2)}),
                                                           Technology("ikev2_ipsec", "i.example", Addresses{local(1)}),
                                                           Technology("openvpn_udp", "u.example", Addresses{local(3)})});
    struct Case {
        ServerProtocol preferred;
        std::string serverIp;
    };
    for (const auto& c : {Case{ServerProtocol::ikev2, "127.0.0.1"}, Case{ServerProtocol::ferrowave, "127.0.0.2"},
                          Case{ServerProtocol::udp, "127.0.0.3"}}) {
        SCOPED_TRACE(clientapi::rawValue(c.preferred));
        road.settings->setPreferredProtocol(c.preferred);
        // Without this, the statuses of the previous round could satisfy the condition below
        // before the new connect has done anything.
        broadcasts.statuses.clear();
        road.connect(bundle);
        // Waits for the internal address because it arrives last. A public address would not do as
        // the sign, since Ferrowave and OpenVPN put a single space there in their first connected
        // report.
        auto complete = [&] {
            return !broadcasts.statuses.empty() && broadcasts.statuses.back().isConnected() &&
                   broadcasts.statuses.back().internalIp().has_value();
        };
        // Real time is tried first and the clock moves when that was not enough, so virtual time
        // does not run on after the session is complete. At most 20 virtual seconds pass.
        for (int i = 0; i < 20 && !complete(); ++i) {
            if (waitUntil(complete, 100ms)) break;
            clock.advance(1s);
        }
        ASSERT_TRUE(complete());
        auto connected = broadcasts.statuses.back();
        EXPECT_EQ(connected.serverProtocol(), c.preferred);
        EXPECT_EQ(connected.serverIp(), c.serverIp);
        EXPECT_EQ(connected.bundleId(), 42);
        EXPECT_EQ(connected.publicIp(), "203.0.113.9");
        EXPECT_EQ(connected.internalIp(), "10.6.0.7");

        road.vpn->currentDriver()->disconnect(true);
        // Reading the last entry needs no check for an empty list: it is not cleared after the
        // connect and holds at least the complete connected status.
        auto down = [&] { return broadcasts.statuses.back().kind() == Kind::disconnected; };
        for (int i = 0; i < 20 && !down(); ++i) {
            if (waitUntil(down, 100ms)) break;
            clock.advance(1s);
        }
        // The next protocol starts from a finished session; otherwise a late status from this
        // driver could mix with those of the next one.
        ASSERT_TRUE(down());
    }
    // The drivers are still held by locals here, unlike in the fixtures, so the remaining timers
    // run with them alive. The static loggers and configurations are put back after that.
    for (int i = 0; i < 5; ++i) {
        clock.advance(1h);
        platform::RunLoop::runFor(20ms);
    }
    openvpnhelper::OpenVPNHelperSDK::setLogger(nullptr);
    ikev2::IKEv2NetworkSDKConfiguration::reset();
    ferrowave::FerrowaveNetworkSDKConfiguration::reset();
}

} // namespace
} // namespace velmora::testing
