/*
 * Checks how a request to connect to a gateway becomes a sequence of attempts on scripted drivers,
 * and what the manager broadcasts meanwhile. A test signs a member in, calls connect, then plays
 * the driver by failing or completing the attempt under way; the connector picks the next server,
 * pauses or finishes, and the test reads attempts, statuses and log lines. Time is virtual and the
 * main queue is run by hand, so queued work and pauses take effect when a test or helper drains or
 * advances. Some tests build a fresh ConnectionRoad per case, while others let attempts and log
 * lines pile up over their cases.
 */
#include "Models/OrganizationSettingLookups.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "VPN/tests/ConnectionTestSupport.h"
#include "VPN/tests/NullConnectionParts.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using clientapi::ServerProtocol;
using Strings = std::vector<std::string>;

// Reduces statuses to their kinds, so that a test can compare an order such as connecting,
// connected without spelling out addresses and hostnames.
std::vector<VPNStatus::Case> kinds(const std::vector<VPNStatus>& statuses) {
    std::vector<VPNStatus::Case> result;
    for (const auto& status : statuses) result.push_back(status.kind());
    return result;
}

// The connect road over scripted drivers, on a virtual clock.
class ConnectionManagerTest : public ::testing::Test {
protected:
    // The main queue outlives a single test, so work left there by an earlier one is run off
    // before this test makes its first request.
    ConnectionManagerTest() { platform::RunLoop::drainMainQueue(); }
    // The destructor body runs before the members are destroyed, so work this test still has
    // queued runs while road and clock exist, and does not reach the next test.
    ~ConnectionManagerTest() override { platform::RunLoop::drainMainQueue(); }

    // Moves the time first and then runs the main queue, because work that has fallen due may be
    // waiting there. Without the drain, a check right after a pause could still see the old number
    // of attempts.
    void advance(platform::Duration by) {
        clock.advance(by);
        platform::RunLoop::drainMainQueue();
    }
    Server serverAt(ServerProtocol protocol, size_t index) {
        auto lists = road.listBuilder->buildServerLists(ConnectionRoad::gateway({ConnectionRoad::address(1, 0.5),
                                                                                 ConnectionRoad::address(6, 1.5)}),
                                                        road.users->currentUser()->location);
        return lists->at(protocol).at(index);
    }

    // Declared first, so virtual time is in place before road is built and lasts until road has
    // been destroyed. Service expiry and the pauses between rounds are both measured on it.
    platform::VirtualClock::Scope clock;
    ConnectionRoad road;
    StatusBroadcasts broadcasts;
};

// Seven failures give eight attempts: Ferrowave twice on .1, IKEv2 on .2, UDP on .4 and TCP on .5,
// then Ferrowave twice more and IKEv2 on its farther server .3.
TEST_F(ConnectionManagerTest, FailedAttemptsWalkThePolicyAndTheListsShowingConnecting) {
    road.signIn();
    road.connect();
    EXPECT_TRUE(road.manager->connectorIsActive());
    EXPECT_TRUE(road.connector->inProgress());
    for (int i = 0; i < 7; ++i) road.failAttempt();
    EXPECT_EQ(road.attempts, (Strings{"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5", "10.0.0.1",
                                      "10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(road.infoLines("[VPN][VPNConnector] Did fail to connect to server").size(), 7u);
    EXPECT_EQ(road.infoLines("[VPN][VPNConnector] Did pick server").size(), 8u);
    // failAttempt reports a disconnected after each connecting, so finding nothing but connecting
    // here shows that those ends were held back. The count is 7 and not 8 because the driver of
    // the eighth attempt has reported nothing yet.
    for (const auto& status : broadcasts.statuses) EXPECT_EQ(status.kind(), VPNStatus::Case::connecting);
    EXPECT_EQ(broadcasts.statuses.size(), 7u) << "one connecting per reported attempt, no attempt end";
    EXPECT_EQ(road.manager->status().kind(), VPNStatus::Case::connecting);
    EXPECT_TRUE(road.manager->connectorIsActive());

    // The last configuration handed to the IKEv2 driver is that of the eighth attempt. Its tag
    // joins the gateway id, the technology and the hostname of server .3.
    const auto& config = road.ike->connects.back();
    EXPECT_EQ(config.tag, std::optional<std::string>("42|ikev2_ipsec|s3.example"));
    EXPECT_TRUE(config.onDemandConfig.enable);
    EXPECT_EQ(road.infoLines("[VPN][VPNConnector] Will try to connect to server: ").back(),
              "[VPN][VPNConnector] Will try to connect to server: " + road.connector->currentServer()->description() +
                  " using ThreatBlock config: <none>");
}

// A server that was connected last is passed over for the first attempt if its technology has
// another one, and comes back for the second. With .1 as the last server and .6 beside it the
// order is .6, .1; with .1 alone there is nothing to turn to and it is tried twice.
TEST_F(ConnectionManagerTest, TheLastServerIsSkippedOnceInASequence) {
    struct Case {
        bool withLastServer;
        bool secondFerrowaveServer;
        Strings expected;  // the first two attempts (both Ferrowave)
    };
    const std::vector<Case> cases = {
        {true, true, {"10.0.0.6", "10.0.0.1"}},
        {true, false, {"10.0.0.1", "10.0.0.1"}},
        {false, true, {"10.0.0.1", "10.0.0.6"}},
    };
    road.signIn();
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The last server is always .1, the nearest Ferrowave address. Clearing it in the third
        // case matters because the connection log belongs to the shared road and would still hold
        // the value of the case before.
        road.connectionLog->setLastServer(c.withLastServer ? std::optional(serverAt(ServerProtocol::ferrowave, 0))
                                                           : std::nullopt);
        road.attempts.clear();
        std::vector<clientapi::TechnologyIp> ferrowave{ConnectionRoad::address(1, 0.5)};
        if (c.secondFerrowaveServer) ferrowave.push_back(ConnectionRoad::address(6, 1.5));
        // connect makes the first attempt and failAttempt brings the second, which gives the two
        // addresses compared below.
        road.connect(ConnectionRoad::gateway(ferrowave));
        road.failAttempt();
        EXPECT_EQ(road.attempts, c.expected) << "case " << i;
        // Ends the sequence under way, so that the connect of the next case begins a new one.
        road.manager->stop();
    }
}

TEST_F(ConnectionManagerTest, AttemptEndsAreHiddenDuringASequenceAndShownAfterStop) {
    road.signIn();
    road.connect();
    road.failAttempt();
    // The driver reported both connecting and disconnected, but the second came from an attempt
    // inside a running sequence and is not broadcast.
    EXPECT_EQ(kinds(broadcasts.statuses), std::vector{VPNStatus::Case::connecting});
    // Drops the connect entries, so that the comparison below sees just what stop asks of the
    // drivers. From here on lastDriver would find no attempt, which is why the late report goes to
    // road.ferrowave directly.
    road.journal->clear();
    road.manager->stop();
    EXPECT_FALSE(road.connector->inProgress());
    EXPECT_FALSE(road.manager->connectorIsActive());
    EXPECT_EQ(*road.journal, (Strings{"IKEv2.deleteProfile", "Ferrowave.deleteProfile", "OpenVPN.deleteProfile"}));
    EXPECT_EQ(road.infoLines("[VPN][VPNConnector] Stopping because app is diconnecting").size(), 1u);
    // The same kind of report that was hidden a moment ago is shown now, because no sequence is
    // running any more.
    road.ferrowave->report(VPNStatus::disconnected(42, "10.0.0.1", "s1.example", ServerProtocol::ferrowave));
    EXPECT_EQ(broadcasts.statuses.back().kind(), VPNStatus::Case::disconnected);
    EXPECT_EQ(road.manager->status().kind(), VPNStatus::Case::disconnected);

    // While idle, stop still removes the three profiles.
    road.journal->clear();
    road.manager->stop();
    EXPECT_EQ(road.journal->size(), 3u);
}

// On success the connector must be finished before observers hear of it: an observer that asks the
// manager during the connected broadcast has to find the connector inactive. The preferred
// protocol decides both the server reached and whether the network name is recorded.
TEST_F(ConnectionManagerTest, ConnectedEndsTheSequenceThenIsBroadcastOnce) {
    struct Case {
        std::optional<ServerProtocol> preferred;
        std::string connectedTo;
        bool recordedForNetwork;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "10.0.0.1", true},           // automatic: the success is recorded for "Office"
        {ServerProtocol::ikev2, "10.0.0.2", false},  // one technology: only the last server is kept
    };
    road.signIn();
    for (const auto& c : cases) {
        // Both records are cleared because the cases share one road. The entry for "Office" left
        // by the first case would otherwise make the second look as if it had recorded one too.
        road.defaults->remove(VPNConnectionLog::ssidLogKey);
        road.connectionLog->setLastServer(std::nullopt);
        road.settings->setPreferredProtocol(c.preferred);
        broadcasts.statuses.clear();
        // Takes a sample inside each broadcast that finds the manager connected. The expected
        // single false therefore checks two things, that connected was announced once and that the
        // connector was already inactive then.
        std::vector<bool> activeWhenConnectedSeen;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::vpnStatusDidChangeNotification, [&](const platform::Notification&) {
                if (road.manager->status().isConnected()) activeWhenConnectedSeen.push_back(road.manager->connectorIsActive());
            });
        road.connect();
        road.succeedAttempt();
        EXPECT_EQ(kinds(broadcasts.statuses), (std::vector{VPNStatus::Case::connecting, VPNStatus::Case::connected}));
        EXPECT_EQ(activeWhenConnectedSeen, std::vector<bool>{false}) << "the connector finished before the broadcast";
        EXPECT_FALSE(road.connector->inProgress());
        EXPECT_FALSE(road.connector->currentServer());
        ASSERT_TRUE(road.connectionLog->lastServer());
        EXPECT_EQ(road.connectionLog->lastServer()->ip, c.connectedTo);
        EXPECT_EQ(road.connectionLog->ssidLog().count("Office") == 1, c.recordedForNetwork);
        // The captured log is not cleared between the cases, so the second one, which is the one
        // with a preferred protocol, finds its own line and that of the first.
        EXPECT_EQ(road.infoLines("[VPN][VPNConnector] Did connect to server: ").size(), c.preferred ? 2u : 1u);
    }
}

// The same error ends differently by the way the request came. A reconnect skips the authenticator
// and its error is logged with no broadcast; a confirmed request fails through connectorDidFail,
// which also broadcasts a bare disconnected. A refusal is logged with a text of its own and leaves
// the status invalid.
TEST_F(ConnectionManagerTest, EveryErrorPath) {
    using Setup = std::function<void(ConnectionRoad&)>;
    // thrown is a reconnect that fails before any attempt, delegate a confirmed request that fails
    // after the authenticator let it through, unauthorized a refusal, and connects a request that
    // reaches a driver.
    enum class Path { thrown, delegate, unauthorized, connects };
    struct Case {
        std::string name;
        Setup setup;
        bool isReconnect;
        Path path;
        std::string error;
    };
    // Read from the fixture's virtual clock, which stands still during the loop. A service set to
    // end at now - 1s is thus expired by exactly one second in each case that uses it. The flag
    // that ignores expiry helps only where an expiry date exists: without a date the result is
    // still serviceIsExpired.
    auto now = platform::Clock::shared()->now();
    const std::vector<Case> cases = {
        {"no user", [](ConnectionRoad&) {}, true, Path::thrown, "usedDoesNotExist"},
        {"no servers", [](ConnectionRoad& r) { r.signIn(); }, true, Path::thrown, "noAvailableServers"},
        {"not reachable", [](ConnectionRoad& r) { r.signIn(); r.reachability->status = NetworkStatus::notReachable(); },
         true, Path::thrown, "noNetwork"},
        {"unknown network", [](ConnectionRoad& r) { r.signIn(); r.reachability->status = NetworkStatus::unknown(); },
         true, Path::thrown, "noNetwork"},
        {"no service", [](ConnectionRoad& r) { r.signIn(); r.dropService(); }, true, Path::thrown, "serviceIsNotAvailable"},
        {"expired", [now](ConnectionRoad& r) { r.signIn(); r.setService(now - 1s, std::nullopt); }, true, Path::thrown,
         "serviceIsExpired"},
        {"no expiry, ignored", [](ConnectionRoad& r) { r.signIn(); r.setService(std::nullopt, true); }, true,
         Path::thrown, "serviceIsExpired"},
        {"expired, ignored", [now](ConnectionRoad& r) { r.signIn(); r.setService(now - 1s, true); }, true,
         Path::connects, ""},
        {"no credentials", [](ConnectionRoad& r) { r.signIn(false); }, true, Path::thrown, "credentialsDoesNotExist"},
        {"not reachable, confirmed", [](ConnectionRoad& r) { r.signIn(); r.reachability->status = NetworkStatus::notReachable(); },
         false, Path::delegate, "noNetwork"},
        {"expired, confirmed", [now](ConnectionRoad& r) { r.signIn(); r.setService(now - 1s, false); }, false,
         Path::delegate, "serviceIsExpired"},
        {"refused", [](ConnectionRoad& r) { r.signIn(); r.authenticator->mode = ScriptedAuthenticator::Mode::refuse; },
         false, Path::unauthorized, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new road for each case keeps sign-in, services and log lines apart, so the error list
        // can be compared as a whole.
        ConnectionRoad r;
        StatusBroadcasts seen;
        c.setup(r);
        // The bundle for "no servers" is built without technologies, so there is nothing to make a
        // server list from although the member and the service are in order.
        auto bundle = c.name == "no servers" ? clientapi::ServerBundle(42, "gw-42", "Empty", "private")
                                             : ConnectionRoad::gateway();
        r.connect(bundle, c.isReconnect);
        EXPECT_FALSE(r.connector->inProgress() && c.path != Path::connects);
        auto errors = r.capture.logger->texts("error");
        switch (c.path) {
        case Path::thrown:
            EXPECT_TRUE(seen.statuses.empty());
            EXPECT_EQ(errors, Strings{"[VPN][VPNConnector] did fail to connect with error: " + c.error});
            EXPECT_FALSE(r.manager->connectorIsActive());
            break;
        case Path::delegate:
            EXPECT_EQ(seen.statuses, std::vector<VPNStatus>{VPNStatus::disconnected()});
            EXPECT_EQ(errors, Strings{"[VPN][VPNConnector] did fail to connect with error: " + c.error});
            EXPECT_FALSE(r.manager->connectorIsActive());
            break;
        case Path::unauthorized:
            EXPECT_TRUE(seen.statuses.empty());
            EXPECT_EQ(r.manager->status(), VPNStatus::invalid());
            EXPECT_EQ(errors, Strings{"[VPN][VPNConnector] Did fail biometric verification."});
            EXPECT_FALSE(r.manager->connectorIsActive());
            break;
        case Path::connects:
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(r.attempts.size(), 1u);
            EXPECT_TRUE(r.manager->connectorIsActive());
            break;
        }
        // The journal records what the drivers are asked to do, so an empty one shows that the
        // request failed before it touched a tunnel or a profile.
        EXPECT_TRUE(r.journal->empty() || c.path == Path::connects);
    }
}

// While the answer is awaited the manager already counts the connector as active, though no
// sequence is in progress and no driver has been called. The request with id 42 starts inside
// answer(true).
TEST_F(ConnectionManagerTest, AConfirmedRequestStartsOnlyWhenTheAuthenticatorAnswers) {
    road.signIn();
    road.authenticator->mode = ScriptedAuthenticator::Mode::hold;
    road.connect();
    EXPECT_EQ(road.authenticator->verified, (std::vector<std::optional<int64_t>>{42}));
    EXPECT_TRUE(road.attempts.empty());
    EXPECT_FALSE(road.connector->inProgress());
    EXPECT_TRUE(road.manager->connectorIsActive());
    road.authenticator->answer(true);
    EXPECT_EQ(road.attempts.size(), 1u);
    EXPECT_TRUE(road.connector->inProgress());

    // A reconnect is not confirmed again.
    road.manager->stop();
    road.connect(ConnectionRoad::gateway(), true);
    // The count stays at 1 even though the authenticator is still in hold mode. Had the reconnect
    // gone through it, the second attempt below would not have started.
    EXPECT_EQ(road.authenticator->verified.size(), 1u);
    EXPECT_EQ(road.attempts.size(), 2u);
}

// Counts how often the set-up is offered. The callback passed to start is dropped and never
// called, so a wizard in this test never finishes.
class CountingWizard final : public Wizard {
public:
    void start(std::function<void()>) override { ++starts; }
    int starts = 0;
};

TEST_F(ConnectionManagerTest, TheApplicationsVerificationDrivesTheConnector) {
    road.signIn();
    auto bundles = std::make_shared<LocalServerBundlesStorage>(road.database);
    // Stores gateway 42 inside the organization's bundle. The verification looks gateways up
    // there, and the id alone separates the two requests of this test: 42 is held to the
    // biometrics setting, 77 is not found and passes.
    road.database->write([&](DatabaseConnection* c) {
        bundles->replaceServerBundles(c, std::vector{clientapi::ServerBundle(1, "private", "Organization", "filtration",
                                                                             std::nullopt, std::nullopt,
                                                                             std::vector{ConnectionRoad::gateway()})});
    });
    auto wizard = std::make_shared<CountingWizard>();
    auto verification = std::make_shared<LocalVPNAuthenticator>(
        bundles, std::make_shared<NoLocalAuthenticator>(),
        [] {
            return std::optional(std::vector{OrganizationSetting(organizationsettings::biometricsEnabled,
                                                                 std::nullopt, std::nullopt, std::nullopt, "true")});
        },
        wizard);
    // Replaces the connector and manager built by the road's constructor, which used the scripted
    // authenticator. Database, drivers and attempts stay the same.
    road.wire(verification);

    // The organization wants biometrics and none is set up: refused, the set-up offered.
    road.connect();
    EXPECT_TRUE(road.attempts.empty());
    EXPECT_TRUE(broadcasts.statuses.empty());
    EXPECT_FALSE(road.manager->connectorIsActive());
    EXPECT_EQ(wizard->starts, 1);
    EXPECT_EQ(road.capture.logger->texts("error"), Strings{"[VPN][VPNConnector] Did fail biometric verification."});

    // A gateway that is not the organization's goes on at once.
    auto elsewhere = ConnectionRoad::gateway();
    elsewhere.id = 77;
    road.connect(elsewhere);
    EXPECT_EQ(road.attempts.size(), 1u);
    EXPECT_TRUE(road.connector->inProgress());
}

// Four reasons end the sequence after one attempt, since the next server would meet the same
// obstacle. The member is shown a bare disconnected, and the late reports of the failed attempt
// must not replace it.
TEST_F(ConnectionManagerTest, ADriverReasonThatAnotherAttemptCannotMendEndsTheSequence) {
    for (auto error : {VPNError::credentialsDoesNotExist, VPNError::invalidConfiguration, VPNError::helperIsNotAvailable,
                       VPNError::tunnelServiceIsNotAvailable}) {
        ConnectionRoad r;
        StatusBroadcasts seen;
        r.signIn();
        r.connect();
        r.failAttempt(error);
        EXPECT_EQ(r.attempts.size(), 1u);
        EXPECT_FALSE(r.connector->inProgress());
        EXPECT_FALSE(r.manager->connectorIsActive());
        EXPECT_EQ(seen.statuses.back(), VPNStatus::disconnected());
        EXPECT_EQ(r.capture.logger->texts("error"),
                  (Strings{std::string("[VPN][VPNConnector] Did fail with error: ") + caseName(error),
                           std::string("[VPN][VPNConnector] did fail to connect with error: ") + caseName(error)}));
        // Only a helper that could be neither reached nor started is the screen's to explain.
        EXPECT_EQ(r.manager->helperUnavailable.value(), error == VPNError::helperIsNotAvailable) << caseName(error);
        // The driver's late reports of that attempt going down name its gateway; shown, they
        // would read as a working tunnel's unexpected end, which the program reconnects.
        const auto& config = r.lastDriver()->connects.back();
        r.lastDriver()->report(VPNStatus::disconnecting(42, config.serverIp, config.serverHostname, config.serverProtocol));
        r.lastDriver()->report(VPNStatus::disconnected(42, config.serverIp, config.serverHostname, config.serverProtocol));
        platform::RunLoop::drainMainQueue();
        // A bare disconnected carries no gateway. If one of the two late reports had been
        // recorded, the status would name gateway 42 and this comparison would fail.
        EXPECT_EQ(r.manager->status(), VPNStatus::disconnected());
        EXPECT_EQ(seen.statuses.back(), VPNStatus::disconnected());
        // A tunnel that does come up is shown, and so is its end.
        r.lastDriver()->report(VPNStatus::connected(42, config.serverIp, config.serverHostname, config.serverProtocol,
                                                    "1.2.3.4", "100.64.0.2"));
        r.lastDriver()->report(VPNStatus::disconnected(42, config.serverIp, config.serverHostname, config.serverProtocol));
        platform::RunLoop::drainMainQueue();
        // The end of a tunnel that was up does keep its gateway id, unlike the bare status above.
        // This shows that the hiding stops once a connected has been reported.
        EXPECT_EQ(r.manager->status().bundleId(), std::optional<int64_t>(42));
        EXPECT_FALSE(r.manager->helperUnavailable.value()) << "a tunnel came up since: " << caseName(error);
    }
    // Any other reason, or none, goes on with the next attempt.
    road.signIn();
    road.connect();
    road.failAttempt(VPNError::noNetwork);
    road.failAttempt();
    // One attempt from connect and one more for each of the two failures.
    EXPECT_EQ(road.attempts.size(), 3u);
    EXPECT_TRUE(road.connector->inProgress());
}

TEST_F(ConnectionManagerTest, AFailureReportedFromTheSDKThreadStartsTheNextAttemptOnTheMainQueue) {
    road.signIn();
    road.connect();
    // Fails the attempt on a foreign thread and joins it before anything is read, so attempts is
    // never touched by two threads at once. The count must stay at 1 until the main queue is
    // drained, which shows that the next attempt is queued and not started on the reporting
    // thread.
    std::thread sdk([&] { road.ferrowave->fail(); });
    sdk.join();
    EXPECT_EQ(road.attempts.size(), 1u);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(road.attempts.size(), 2u);
}

TEST_F(ConnectionManagerTest, AfterEveryServerHasFailedEachRoundWaitsLonger) {
    road.signIn();
    road.connect();
    // The wait doubles from 2 s up to 32 s and then stays at 60 s, where another doubling would
    // give 64. The second 60 checks that it holds there.
    const std::vector<int> waits = {2, 4, 8, 16, 32, 60, 60};
    for (int wait : waits) {
        // Fails attempts until the connector pauses. The bound of 20 keeps a connector that never
        // pauses from looping for ever, and the assertion below then reports it.
        for (int i = 0; i < 20 && !road.connector->isPausing(); ++i) road.failAttempt();
        ASSERT_TRUE(road.connector->isPausing());
        auto lines = road.infoLines("[VPN][VPNConnector] Every server did fail");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "[VPN][VPNConnector] Every server did fail, next attempt in " + std::to_string(wait) + " s");
        auto before = road.attempts.size();
        // Stops one millisecond short of the wait, where nothing may have started, and then takes
        // the last millisecond. After a wait of 2 s this checks 1999 ms and 2000 ms. The attempt
        // that begins there is the first to be failed in the next round.
        advance(std::chrono::seconds(wait) - 1ms);
        EXPECT_EQ(road.attempts.size(), before) << wait;
        advance(1ms);
        EXPECT_EQ(road.attempts.size(), before + 1) << wait;
    }
    for (const auto& status : broadcasts.statuses) EXPECT_EQ(status.kind(), VPNStatus::Case::connecting);
}

// Disconnecting while a connect is retrying, as the connection helper does it: the sequence
// stops, then the driver is asked to disconnect, and a driver that is down already says
// nothing. The member must see the tunnel down, never "connecting" for ever.
TEST_F(ConnectionManagerTest, StoppingARetryingConnectEndsDisconnected) {
    struct Case {
        const char* when;
        std::function<void(ConnectionRoad&)> before;
        // Tells whether the driver has reported connecting and so owes a report of its end. If
        // not, the sequence itself has to bring the status down to disconnected.
        bool driverStillComingUp;
    };
    const Case cases[] = {
        {"between two attempts", [](ConnectionRoad& r) { r.failAttempt(); }, false},
        {"in the pause after every server failed",
         [](ConnectionRoad& r) {
             for (int i = 0; i < 20 && !r.connector->isPausing(); ++i) r.failAttempt();
         },
         false},
        {"while an attempt is coming up",
         [](ConnectionRoad& r) {
             r.failAttempt();
             auto& config = r.lastDriver()->connects.back();
             r.lastDriver()->report(VPNStatus::connecting(42, config.serverIp, config.serverHostname, config.serverProtocol));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        ConnectionRoad r;
        StatusBroadcasts seen;
        r.signIn();
        r.connect();
        c.before(r);
        // Each case has to begin from connecting, or the disconnected expected at the end would
        // prove nothing.
        ASSERT_EQ(r.manager->status().kind(), VPNStatus::Case::connecting);
        auto driver = r.lastDriver();
        // The connector is stopped directly and not through the manager, and before the driver is
        // asked. In the other order, an end reported by the driver would still belong to a running
        // sequence and be hidden.
        r.connector->stop();
        driver->disconnect(true);
        platform::RunLoop::drainMainQueue();
        EXPECT_FALSE(r.connector->isPausing());
        if (c.driverStillComingUp) {
            // That driver still has something to end, and says so when it has.
            EXPECT_EQ(r.manager->status().kind(), VPNStatus::Case::connecting);
            driver->report(VPNStatus::disconnected());
        }
        EXPECT_EQ(r.manager->status(), VPNStatus::disconnected());
        ASSERT_FALSE(seen.statuses.empty());
        EXPECT_EQ(seen.statuses.back(), VPNStatus::disconnected());
        EXPECT_FALSE(r.manager->connectorIsActive());
    }
    // A connect that comes up is not touched by its own end.
    road.signIn();
    road.connect();
    road.succeedAttempt();
    EXPECT_EQ(road.manager->status().kind(), VPNStatus::Case::connected);
    EXPECT_EQ(broadcasts.statuses.back().kind(), VPNStatus::Case::connected);
}

TEST_F(ConnectionManagerTest, StopAndANewRequestCancelThePause) {
    road.signIn();
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stop" : "new request");
        road.connect();
        // Eight failures use up the default gateway: five attempts in the first pass over the
        // technologies and three in the second. The eighth failure begins the pause.
        for (int i = 0; i < 8; ++i) road.failAttempt();
        ASSERT_TRUE(road.connector->isPausing());
        // Attempts add up over both passes of the loop, so the checks are made against the count
        // at this point.
        auto before = road.attempts.size();
        if (stopFirst) {
            road.manager->stop();
            EXPECT_FALSE(road.connector->isPausing());
            // Far longer than the first pause of 2 s, so a timer that had survived the stop would
            // have started an attempt by now.
            advance(60s);
            EXPECT_EQ(road.attempts.size(), before);
        } else {
            road.connect();
            EXPECT_FALSE(road.connector->isPausing());
            EXPECT_EQ(road.attempts.size(), before + 1) << "a new request starts at once";
            // The count must stay at the one attempt of the new request. A second one here would
            // come from the pause that the request was to cancel.
            advance(60s);
            EXPECT_EQ(road.attempts.size(), before + 1);
        }
        road.manager->stop();
    }
}

// The data refreshes read the status from their own queue (the location refresh asks
// whether a tunnel is up) while the main queue records the drivers' reports: every copy
// they take is one whole status that was recorded, never one half-replaced.
TEST_F(ConnectionManagerTest, TheStatusCanBeReadFromAnotherThreadWhileTheMainQueueRecordsIt) {
    // The two statuses differ in id, address, hostname and kind, so a mixture of them equals
    // neither. The hostnames are longer than the usual small-string buffer, so copying them
    // involves heap memory as well.
    const std::vector<VPNStatus> recorded = {
        VPNStatus::connected(42, "10.0.0.1", "first-gateway-with-a-long-name.example", ServerProtocol::ferrowave,
                             "203.0.113.200", "100.64.0.2"),
        VPNStatus::disconnected(43, "10.0.0.2", "second-gateway-with-a-longer-name.example", ServerProtocol::ikev2)};
    std::atomic<bool> recording{true};
    std::atomic<int> reads{0};
    std::atomic<int> foreign{0};
    std::thread refresh([&] {
        // Bounded: at most this many reads, however slow the recording side is.
        for (int i = 0; i < 200000 && recording.load(); ++i) {
            const VPNStatus copy = road.manager->status();
            // invalid is accepted because the reader may get its first copy before the main thread
            // has recorded anything.
            const bool known = copy.kind() == VPNStatus::Case::invalid ||
                               std::find(recorded.begin(), recorded.end(), copy) != recorded.end();
            if (!known) foreign.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    // Calls the manager's handler directly, switching between the two statuses. The last index is
    // 1999, and 1999 % 2 is 1, so recorded[1] is the status left at the end.
    for (int i = 0; i < 2000; ++i) road.manager->vpnStatusDidChange(recorded[i % recorded.size()]);
    // Lets the reader leave its loop before the join. Its counters are read only after the join,
    // when they no longer change.
    recording = false;
    refresh.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(foreign.load(), 0) << "a copy mixed two statuses";
    EXPECT_EQ(road.manager->status(), recorded[1]);
}

} // namespace
} // namespace velmora::testing
