// The road below the connection helper with the real IKEv2 and Ferrowave drivers over the
// program's client of the tunnel service, which the test plays on a real socket (needs root:
// the program takes only root's process for the service).
#include "VPN/FerrowaveDriver.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/VPN.h"
#include "VPN/tests/ConnectionTestSupport.h"
#include "VPN/tests/DriverTestSupport.h"
#include "VPN/tests/ScriptedIPProvider.h"

#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NEVPNManager.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/StandInTunnelService.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using clientapi::ServerProtocol;
using Kind = VPNStatus::Case;
using testsupport::waitUntil;

class TunnelServiceRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (the program takes only root's process for the service)";
        std::string pattern = "/tmp/velmora-tunnels-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        service = std::make_unique<testsupport::StandInTunnelService>(socket());
        auto store = platform::NEVPNPreferences::makeForService(platform::NETunnelServiceClient::make(socket()));
        platform::NEVPNPreferences::setStandard(store);
        ikev2::IKEv2NetworkSDKConfiguration::reset();
        ferrowave::FerrowaveNetworkSDKConfiguration::reset();

        auto addresses = std::make_shared<ScriptedIPProvider>();
        addresses->publicAnswer = "203.0.113.9";
        addresses->internalAnswer = "10.6.0.7";
        auto keys = std::make_shared<FixedKeysProvider>();
        keys->key = "client-private-key-text";
        auto ike = IKEv2Driver::make(ikev2::IKEv2VPNManager::make(platform::NEVPNManager::make(
                                         store, "personal-vpn", platform::NEVPNProfile::Type::personal)),
                                     addresses, "IKEv2");
        tunnelkit::VPNManager::ProviderSettings settings{[] { return std::string("test.provider"); }, [] { return true; }};
        FerrowaveDriver::Parts parts;
        parts.ferrowaveManager = ferrowave::FerrowaveManager::make(
            tunnelkit::VPNManager::make(ferrowave::FerrowaveNetworkSDKConfiguration::context(), settings));
        parts.keysProvider = keys;
        parts.ipProvider = addresses;
        parts.profileName = "Ferrowave";
        road.vpn = VPN::make(ike, road.openVPN, FerrowaveDriver::make(std::move(parts)), road.settings, road.capture.logger);
        road.wire(road.authenticator);
        road.signIn();
    }
    void TearDown() override {
        if (folder.empty()) return;
        road.vpn.reset();
        road.connector.reset();
        road.manager.reset();
        for (int i = 0; i < 5; ++i) {
            clock.advance(1h);
            platform::RunLoop::runFor(20ms);
        }
        ikev2::IKEv2NetworkSDKConfiguration::reset();
        ferrowave::FerrowaveNetworkSDKConfiguration::reset();
        platform::NEVPNPreferences::setStandard(nullptr);
        service.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path socket() const { return folder / "tunnels.sock"; }

    // Gateway 42: Ferrowave at two addresses, IKEv2 at one. All on loopback: the IKEv2
    // identity check before a connect stays on this machine.
    static clientapi::ServerBundle gateway() {
        auto local = [](int64_t id) {
            return clientapi::TechnologyIp(id, "127.0.0." + std::to_string(id), 4, clientapi::Location(0.0, 0.0),
                                           "c2VydmVyLXB1YmxpYy1rZXk=", std::nullopt, "s" + std::to_string(id) + ".example");
        };
        using clientapi::Technology;
        using Addresses = std::vector<clientapi::TechnologyIp>;
        return clientapi::ServerBundle(42, "gw-42", "Gateway", "private", std::nullopt,
                                       std::vector<Technology>{Technology("ferrowave", "f.example", Addresses{local(2), local(3)}),
                                                               Technology("ikev2_ipsec", "i.example", Addresses{local(1)})});
    }

    // Runs the main queue until the predicate holds, moving the clock on meanwhile (the
    // flows' and the lookups' timers run on it); false when it never does.
    bool settleUntil(const std::function<bool()>& predicate) {
        for (int i = 0; i < 40; ++i) {
            if (waitUntil(predicate, 100ms)) return true;
            clock.advance(1s);
        }
        return predicate();
    }
    bool lastIs(Kind kind) const { return !broadcasts.statuses.empty() && broadcasts.statuses.back().kind() == kind; }
    size_t errorLines(const std::string& text) const {
        auto lines = road.capture.logger->texts("error");
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    size_t attempts() const { return road.infoLines("[VPN][VPNConnector] Will try to connect to server: ").size(); }

    platform::VirtualClock::Scope clock;
    ConnectionRoad road;
    StatusBroadcasts broadcasts;
    std::filesystem::path folder;
    std::unique_ptr<testsupport::StandInTunnelService> service;
};

// The service stops while a tunnel runs: the session ends. A connect meanwhile ends at once
// with the reason: one attempt, no other gateway, no later round. Once the service is back,
// a connect reaches it.
TEST_F(TunnelServiceRoadTest, AConnectWhileTheServiceIsGoneEndsWithThatReasonAndOneAfterItIsBackConnects) {
    const std::string reason = "[VPN][VPNConnector] Did fail with error: tunnelServiceIsNotAvailable";
    for (auto technology : {ServerProtocol::ferrowave, ServerProtocol::ikev2}) {
        SCOPED_TRACE(clientapi::rawValue(technology));
        road.settings->setPreferredProtocol(technology);
        road.connect(gateway());
        ASSERT_TRUE(settleUntil([&] { return lastIs(Kind::connected) && broadcasts.statuses.back().internalIp(); }));
        EXPECT_EQ(broadcasts.statuses.back().serverProtocol(), technology);

        // The session's own end, not a late report of the other technology's driver.
        service->stop();
        ASSERT_TRUE(settleUntil(
            [&] { return lastIs(Kind::disconnected) && broadcasts.statuses.back().serverProtocol() == technology; }));

        const auto attemptsBefore = attempts();
        const auto reasonsBefore = errorLines(reason);
        road.connect(gateway());
        ASSERT_TRUE(waitUntil([&] { return errorLines(reason) == reasonsBefore + 1; }));
        EXPECT_FALSE(road.connector->inProgress());
        EXPECT_FALSE(road.manager->connectorIsActive());
        // The member sees the connect end (the attempt's own disconnected report may follow).
        EXPECT_TRUE(lastIs(Kind::disconnected));
        // Long enough for every pause before another round.
        for (int i = 0; i < 10; ++i) {
            clock.advance(1min);
            platform::RunLoop::runFor(20ms);
        }
        EXPECT_TRUE(lastIs(Kind::disconnected));
        EXPECT_EQ(attempts(), attemptsBefore + 1);
        EXPECT_EQ(errorLines(reason), reasonsBefore + 1);

        service = std::make_unique<testsupport::StandInTunnelService>(socket());
        road.connect(gateway());
        ASSERT_TRUE(settleUntil([&] { return lastIs(Kind::connected); }));
        auto methods = service->methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "startTunnel"), 1) << ::testing::PrintToString(methods);
        EXPECT_EQ(errorLines(reason), reasonsBefore + 1);

        road.vpn->currentDriver()->disconnect(true);
        ASSERT_TRUE(settleUntil([&] { return lastIs(Kind::disconnected); }));
    }
}

// A technology never connected before has no stored profile: while the service is gone, the
// connect's save is taken back as the start reads the profile (in either order), and every
// connect still ends with the service's absence as the reason, never a round of retries.
TEST_F(TunnelServiceRoadTest, AFirstConnectOfATechnologyWhileTheServiceIsGoneEndsWithThatReason) {
    const std::string reason = "[VPN][VPNConnector] Did fail with error: tunnelServiceIsNotAvailable";
    service->stop();
    for (auto technology : {ServerProtocol::ikev2, ServerProtocol::ferrowave}) {
        SCOPED_TRACE(clientapi::rawValue(technology));
        road.settings->setPreferredProtocol(technology);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            const auto attemptsBefore = attempts();
            const auto reasonsBefore = errorLines(reason);
            road.connect(gateway());
            ASSERT_TRUE(waitUntil([&] { return errorLines(reason) == reasonsBefore + 1; }));
            EXPECT_EQ(attempts(), attemptsBefore + 1);
            EXPECT_FALSE(road.connector->inProgress());
        }
        // No round was left waiting to start again.
        const auto attemptsAfter = attempts();
        for (int i = 0; i < 10; ++i) {
            clock.advance(1min);
            platform::RunLoop::runFor(20ms);
        }
        EXPECT_EQ(attempts(), attemptsAfter);
        EXPECT_TRUE(lastIs(Kind::disconnected));
    }
}

} // namespace
} // namespace velmora::testing
