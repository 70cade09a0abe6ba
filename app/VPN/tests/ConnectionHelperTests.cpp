/*
 * Checks what connect, disconnect and reconnect requests to the connection helper set off in the
 * manager, connector and drivers supplied by ConnectionRoad. A request can be held back by an
 * unreachable network or by the keychain notice, and goes on when a network notification or the
 * wizard's completion arrives; the tests play both by hand, as they do the drivers' status
 * reports. Results are read from the list of attempts, the drivers' recorded configurations and
 * the shared journal. Time is virtual and the main queue is drained around each test, so delayed
 * work runs when a test says so.
 */
#include "Core/AppSettings.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/tests/ConnectionTestSupport.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using clientapi::ServerProtocol;
using Strings = std::vector<std::string>;

class SettableWorkspace final : public WorkspaceStatusProvider {
public:
    WorkspaceStatus status() const override { return value; }
    WorkspaceStatus value = WorkspaceStatus::awake;
};

class FixedThreatBlock final : public ThreatBlockConfigProvider {
public:
    // A recognisable value, so that finding it in a driver's configuration shows it was handed
    // through.
    ThreatBlockConfig threatBlockConfig() const override { return ThreatBlockConfig(true, Strings{"9.9.9.9"}); }
};

// Keeps the completion until finish(), so a test can look at the state while the notice is still
// open. As the slot is emptied before the completion runs, a wizard started from inside it is not
// lost.
class HeldWizard final : public Wizard {
public:
    void start(std::function<void()> completion) override {
        ++starts;
        pending = std::move(completion);
    }
    void finish() {
        auto run = std::move(pending);
        pending = nullptr;
        if (run) run();
    }
    int starts = 0;
    std::function<void()> pending;
};

// Close and show share one list, which makes their order checkable.
class RecordingPopover final : public PopoverDelegate {
public:
    void closePopover() override { events.push_back("close"); }
    void showPopover() override { events.push_back("show"); }
    Strings events;
};

class ConnectionHelperTest : public ::testing::Test {
protected:
    ConnectionHelperTest() {
        // Clears main-queue work left from earlier, before this fixture's objects could be
        // affected by it.
        platform::RunLoop::drainMainQueue();
        road.signIn();
        helper = std::make_shared<ConnectionHelper>(ConnectionHelper::Parts{
            road.manager, road.authenticator, workspace, wizard, std::make_shared<FixedThreatBlock>(), waiter,
            road.reachability, settings, appLog});
        helper->setDelegate(popover);
    }
    // The destructor body runs before the members are destroyed, so queued blocks that refer to
    // the helper or the road still find them alive.
    ~ConnectionHelperTest() override { platform::RunLoop::drainMainQueue(); }

    void networkChanges(NetworkStatus status) {
        // The provider and the notification must agree: a request that resumes on the notification
        // may ask the provider again, and would otherwise still be told the network is down.
        road.reachability->status = status;
        platform::NotificationCenter::defaultCenter().post(NotificationName::networkStatusDidChangeNotificationKey, {},
                                                           networkStatusUserInfo(status));
    }
    // Returns one entry per exact match, so the size tells how often a line was logged.
    Strings helperLines(const std::string& text) {
        Strings result;
        for (const auto& line : appLog->texts("info")) {
            if (line == text) result.push_back(line);
        }
        return result;
    }

    // Declared first so that virtual time is in force before the other members are built and until
    // after they are destroyed.
    platform::VirtualClock::Scope clock;
    ConnectionRoad road;
    std::shared_ptr<RecordingLogger> appLog = std::make_shared<RecordingLogger>();
    std::shared_ptr<ReachabilityObserver> waiter = std::make_shared<ReachabilityObserver>(appLog);
    std::shared_ptr<SettableWorkspace> workspace = std::make_shared<SettableWorkspace>();
    std::shared_ptr<HeldWizard> wizard = std::make_shared<HeldWizard>();
    std::shared_ptr<RecordingPopover> popover = std::make_shared<RecordingPopover>();
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(road.defaults);
    std::shared_ptr<ConnectionHelper> helper;
};

TEST_F(ConnectionHelperTest, ARequestHandsOnOneIgnoreRuleAndTheThreatBlockConfiguration) {
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    EXPECT_TRUE(helper->isConnectionActive());
    ASSERT_EQ(road.ferrowave->connects.size(), 1u);
    const auto& config = road.ferrowave->connects[0];
    ASSERT_TRUE(config.onDemandConfig.rules);
    ASSERT_EQ(config.onDemandConfig.rules->size(), 1u);
    EXPECT_EQ(config.onDemandConfig.rules->at(0).action, platform::NEOnDemandRule::Action::ignore);
    EXPECT_EQ(config.threatBlockConfig, ThreatBlockConfig(true, Strings{"9.9.9.9"}));
    EXPECT_EQ(road.authenticator->verified.size(), 1u) << "a user's request is confirmed where the gateway wants it";
}

// While offline, requests do not queue up. The newer one replaces the older, and a single
// observation serves both.
TEST_F(ConnectionHelperTest, AnUnreachableNetworkHoldsTheLatestRequestUntilItComesBack) {
    road.reachability->status = NetworkStatus::notReachable();
    auto first = ConnectionRoad::gateway();
    auto second = ConnectionRoad::gateway();
    // A distinct id lets the configuration's tag tell the two requests apart.
    second.id = 43;
    helper->connectToBundle(first, false);
    helper->connectToBundle(second, false);
    EXPECT_TRUE(road.attempts.empty());
    EXPECT_FALSE(road.manager->connectorIsActive());
    EXPECT_FALSE(helper->isConnectionActive());
    EXPECT_TRUE(waiter->isObserving()) << "one waiter for both requests";
    EXPECT_EQ(helperLines("[ConnectionHelper] Network is not reachable, wait for being online before connecting").size(), 2u);

    // Unknown does not count as being online, so the request stays held.
    networkChanges(NetworkStatus::unknown());
    EXPECT_TRUE(road.attempts.empty());
    networkChanges(NetworkStatus::reachable("Office"));
    ASSERT_EQ(road.attempts.size(), 1u);
    // The tag begins with the gateway id and a bar, hence three characters for 43.
    EXPECT_EQ(road.ferrowave->connects[0].tag->substr(0, 3), "43|") << "only the second request runs";
    EXPECT_TRUE(helper->isConnectionActive());
    EXPECT_FALSE(waiter->isObserving());
    networkChanges(NetworkStatus::reachable());
    EXPECT_EQ(road.attempts.size(), 1u);
}

TEST_F(ConnectionHelperTest, TheNetworkComingBackWhileConnectingDropsTheWaitingRequest) {
    road.reachability->status = NetworkStatus::notReachable();
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    // The driver reports a connection to gateway 7 while the request for 42 is waiting. When the
    // network returns, the waiting request must yield to it.
    road.ike->report(VPNStatus::connecting(7, "10.9.9.9", "other", ServerProtocol::ikev2));
    networkChanges(NetworkStatus::reachable());
    EXPECT_TRUE(road.attempts.empty());
    EXPECT_EQ(helperLines("[ConnectionHelper] Skipping because the user is connected to the Gateway at the moment").size(), 1u);
}

TEST_F(ConnectionHelperTest, DisconnectWhileWaitingMeansNothingConnectsLater) {
    road.reachability->status = NetworkStatus::notReachable();
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    helper->disconnect();
    EXPECT_FALSE(waiter->isObserving());
    networkChanges(NetworkStatus::reachable());
    EXPECT_TRUE(road.attempts.empty());
    EXPECT_FALSE(helper->isConnectionActive());
}

// The notice interrupts the request: the popover closes, the wizard runs, and the attempt starts
// once the wizard finishes. The second connect shows that the notice is not repeated.
TEST_F(ConnectionHelperTest, TheKeychainNoticeComesOnceBetweenPopoverCloseAndShow) {
    settings->setShouldInformAboutKeychain(true);
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    EXPECT_EQ(wizard->starts, 1);
    EXPECT_EQ(popover->events, Strings{"close"});
    EXPECT_TRUE(road.attempts.empty());
    wizard->finish();
    EXPECT_FALSE(settings->shouldInformAboutKeychain());
    // Reads the stored value as well, so the flag is cleared in the defaults and not just in the
    // settings object.
    EXPECT_EQ(road.defaults->boolValue(AppSettings::Keys::shouldInformAboutKeychain), std::optional<bool>(false));
    EXPECT_EQ(road.attempts.size(), 1u);
    EXPECT_EQ(popover->events, (Strings{"close", "show"}));

    helper->disconnect();
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    EXPECT_EQ(wizard->starts, 1);
    EXPECT_EQ(road.attempts.size(), 2u);
}

TEST_F(ConnectionHelperTest, AnAsleepWorkspaceIsOnlyLogged) {
    for (auto status : {WorkspaceStatus::asleep, WorkspaceStatus::powerOff}) {
        workspace->value = status;
        helper->connectToBundle(ConnectionRoad::gateway(), false);
    }
    EXPECT_EQ(helperLines("[ConnectionHelper] Let's attempt to connect while the workspace is asleep").size(), 2u);
    EXPECT_EQ(road.attempts.size(), 2u);
}

TEST_F(ConnectionHelperTest, ProfilePasswordIsRemovedUnlessIdleIsAskedForAndATunnelIsUp) {
    struct Case {
        // Empty means no new report, so the last row keeps the disconnected status of the row
        // before it.
        std::optional<VPNStatus> status;  // reported by the IKEv2 driver outside a sequence
        bool onlyWhenIdle;
        bool deletes;
    };
    const std::vector<Case> cases = {
        {VPNStatus::connecting(42, "a", "h", ServerProtocol::ikev2), true, false},
        {VPNStatus::connected(42, "a", "h", ServerProtocol::ikev2, std::nullopt, std::nullopt), true, false},
        {VPNStatus::connected(42, "a", "h", ServerProtocol::ikev2, std::nullopt, std::nullopt), false, true},
        {VPNStatus::disconnected(), true, true},
        {std::nullopt, true, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        if (c.status) road.ike->report(*c.status);
        // Cleared after the report, so entries caused by the report itself do not mix with the
        // deletions. Deleting addresses all three drivers in a fixed order, whichever of them is
        // active.
        road.journal->clear();
        helper->deleteVPNProfilePassword(c.onlyWhenIdle);
        const Strings deletes{"IKEv2.deletePassword", "Ferrowave.deletePassword", "OpenVPN.deletePassword"};
        EXPECT_EQ(*road.journal, c.deletes ? deletes : Strings()) << "case " << i;
    }
}

TEST_F(ConnectionHelperTest, DisconnectStopsTheSequenceAndTheActiveDriver) {
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "gateway with confirmation" : "plain gateway");
        road.authenticator->needsConfirmation = confirmed;
        helper->connectToBundle(ConnectionRoad::gateway(), false);
        road.ferrowave->report(VPNStatus::connecting(42, "10.0.0.1", "s1.example", ServerProtocol::ferrowave));
        road.journal->clear();
        helper->disconnect();
        EXPECT_FALSE(road.connector->inProgress());
        EXPECT_FALSE(helper->isConnectionActive());
        Strings expected{"Ferrowave.disconnect(true)"};
        // For a gateway that needs confirmation, disconnecting also removes the stored profile
        // passwords, and does so after the driver was told to stop.
        if (confirmed) {
            expected.insert(expected.end(), {"IKEv2.deletePassword", "Ferrowave.deletePassword", "OpenVPN.deletePassword"});
        }
        EXPECT_EQ(*road.journal, expected);
        EXPECT_EQ(road.authenticator->asked.back(), std::optional<int64_t>(42));
        // Brings the driver back to idle so that the second pass does not start with a connection
        // still reported.
        road.ferrowave->report(VPNStatus::disconnected());
    }
}

TEST_F(ConnectionHelperTest, DisconnectCancelsThePauseBetweenRounds) {
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    // Eight failures use up a round here and put the connector into its pause. The ASSERT that
    // follows matters, because without a pause the rest of the test would prove nothing.
    for (int i = 0; i < 8; ++i) road.failAttempt();
    ASSERT_TRUE(road.connector->isPausing());
    auto before = road.attempts.size();
    helper->disconnect();
    EXPECT_FALSE(road.connector->isPausing());
    // Moves virtual time on by a minute and drains the queue, so a retry that had survived the
    // disconnect would show up as a further attempt.
    clock.advance(60s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(road.attempts.size(), before);
}

// Two conditions meet here: the user must still want the tunnel, and no sequence may be running.
// The steps change one after the other and watch the attempt count go from 0 to 1 to 2 and stay
// there.
TEST_F(ConnectionHelperTest, ReconnectAfterAnUnexpectedDisconnectionOnlyWhileTheUserWantsIt) {
    const std::string line = "[ConnectionHelper] Unexpected disconnection occured, going to reconnect to: gw-42";
    // No gateway, or the user never connected: nothing.
    helper->reconnectAfterUnexpectedDisconnection(std::nullopt);
    helper->reconnectAfterUnexpectedDisconnection(ConnectionRoad::gateway());
    EXPECT_TRUE(road.attempts.empty());

    // During a sequence: nothing.
    helper->connectToBundle(ConnectionRoad::gateway(), false);
    helper->reconnectAfterUnexpectedDisconnection(ConnectionRoad::gateway());
    EXPECT_EQ(road.attempts.size(), 1u);

    // Missing credentials end the sequence; the user still wants the tunnel, so a later
    // unexpected disconnection reconnects, without asking for confirmation again.
    road.failAttempt(VPNError::credentialsDoesNotExist);
    EXPECT_FALSE(road.manager->connectorIsActive());
    // The wish outlives the failed sequence, so this is true while the connector is already
    // inactive.
    EXPECT_TRUE(helper->isConnectionActive());
    helper->reconnectAfterUnexpectedDisconnection(ConnectionRoad::gateway());
    EXPECT_EQ(road.attempts.size(), 2u);
    EXPECT_EQ(helperLines(line).size(), 1u);
    EXPECT_EQ(road.authenticator->verified.size(), 1u);

    // After the user's disconnect: nothing.
    helper->disconnect();
    helper->reconnectAfterUnexpectedDisconnection(ConnectionRoad::gateway());
    EXPECT_EQ(road.attempts.size(), 2u);
}

// A row gets the current status when its gateway id equals the one in that status, and
// disconnected otherwise. With 42 connected, row 42 shows the connection and row 43 does not.
// Before the first report, an absent gateway gets invalid.
TEST_F(ConnectionHelperTest, StatusForAGatewayRow) {
    auto gateway42 = ConnectionRoad::gateway();
    auto other = ConnectionRoad::gateway();
    other.id = 43;
    auto noId = ConnectionRoad::gateway();
    noId.id = std::nullopt;
    EXPECT_EQ(helper->status(std::nullopt), VPNStatus::invalid());
    EXPECT_EQ(helper->status(gateway42), VPNStatus::disconnected());
    auto up = VPNStatus::connected(42, "a", "h", ServerProtocol::ikev2, "1.2.3.4", std::nullopt);
    road.ike->report(up);
    EXPECT_EQ(helper->status(gateway42), up);
    EXPECT_EQ(helper->status(other), VPNStatus::disconnected());
    EXPECT_EQ(helper->status(std::nullopt), VPNStatus::disconnected());
    road.ike->report(VPNStatus::disconnected());
    EXPECT_EQ(helper->status(noId), VPNStatus::disconnected()) << "absent equals absent";
    EXPECT_EQ(helper->status(std::nullopt), VPNStatus::disconnected());
}

TEST_F(ConnectionHelperTest, ProfilesNeedStoredCredentials) {
    int successes = 0;
    Strings failures;
    auto onFailure = [&](std::exception_ptr error) { failures.push_back(failureDescription(error)); };
    helper->createVPNProfile([&] { ++successes; }, onFailure);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(road.ike->profileConfigs.at(0).credentials.username, "member");

    // Removes the stored credentials, so the second creation must take the failure path and leave
    // the success count at 1.
    road.database->write([&](DatabaseConnection* c) { road.credentials->replaceCredentials(c, std::nullopt); });
    helper->createVPNProfile([&] { ++successes; }, onFailure);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, Strings{errorDescription(VPNError::credentialsDoesNotExist)});
    EXPECT_EQ(helperLines("[ConnectionHelper] Did fail to create VPN profile: " +
                          errorDescription(VPNError::credentialsDoesNotExist)).size(), 1u);
}

} // namespace
} // namespace velmora::testing
