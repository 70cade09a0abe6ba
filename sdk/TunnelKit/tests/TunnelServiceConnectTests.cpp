// A connect through the tunnel service, as the program runs it, against a stand-in service on a
// real socket of the test: what the service is asked, in which order, and how a connect ends
// while the service is gone (needs root: the program takes only root's process for the service).
#include "TestContext.h"
#include "TunnelKit/SystemVPNConfiguration.h"
#include "TunnelKit/VPNManager.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "testsupport/StandInTunnelService.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

using namespace tunnelkit;
using testsupport::waitUntil;
using Json = nlohmann::json;

namespace {

VPNConfig tunnelConfig() {
    VPNConfig config;
    config.name = "Ferrowave Office";
    config.serverIp = "203.0.113.10";
    config.serverPort = 51820;
    config.localIp = "10.6.12.2";
    config.localIpNetmask = "32";
    config.serverPublicKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
    config.clientPrivateKey = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
    config.tag = "gw-1";
    return config;
}

using StandInService = testsupport::StandInTunnelService;

// How the manager's delegate heard of failed connects.
class FailureRecorder final : public VPNManagerDelegate {
public:
    void vpnManagerStateDidChange(const VPNManagerState&) override {}
    void vpnManagerDidFailToConnect() override { ++failed; }
    void vpnManagerDidFailToReachTunnelService() override { ++unreachable; }
    std::atomic<int> failed{0};
    std::atomic<int> unreachable{0};
};

std::vector<std::string> methodsOf(const std::vector<std::pair<std::string, Json>>& requests, std::size_t from = 0) {
    std::vector<std::string> methods;
    for (std::size_t i = from; i < requests.size(); ++i) methods.push_back(requests[i].first);
    return methods;
}

TEST(TunnelServiceConnectTest, AConnectAsksTheServiceToPrepareBeforeItSavesAndStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the program takes only root's process for the service)";
    std::string pattern = "/tmp/velmora-tunnelkit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    {
        StandInService service(folder / "tunnels.sock");
        auto store = platform::NEVPNPreferences::makeForService(platform::NETunnelServiceClient::make(folder / "tunnels.sock"));
        auto profile = platform::NETunnelProviderManager::make(store);
        auto context = test::makeContext(std::make_shared<test::LogRecorder>());
        auto operations = std::make_shared<SystemVPNConfiguration>(context, profile);

        std::atomic<int> done{0};
        operations->createProfile("com.example.provider", tunnelConfig(), [&] { ++done; }, [&](std::exception_ptr) {});
        ASSERT_TRUE(waitUntil([&] { return done == 1; }));
        operations->connect("com.example.provider", tunnelConfig(), std::nullopt, [&] { ++done; },
                            [&](std::exception_ptr) {});
        ASSERT_TRUE(waitUntil([&] { return done == 2; }));
        ASSERT_TRUE(waitUntil([&] { return !service.requests().empty() && service.requests().back().first == "startTunnel"; }));

        const auto requests = service.requests();
        const auto methods = methodsOf(requests);
        // The hint goes first, so that the provider gets going while the connect saves its
        // profile; it names the profile and nothing else.
        EXPECT_EQ(methods, (std::vector<std::string>{"loadProfiles", "saveProfiles", "prepareTunnel", "saveProfiles",
                                                     "startTunnel"}));
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(requests[2].second, (Json{{"identifier", profile->identifier()}}));
        profile->connection()->stopVPNTunnel();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The manager's connect sends the hint before anything else of it: before its status, its save
// and, when a tunnel runs, before the disconnect from the current server; and only once.
TEST(TunnelServiceConnectTest, TheManagersConnectHintsOnceBeforeItsSaveAndBeforeTheDisconnectOfAReconnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the program takes only root's process for the service)";
    std::string pattern = "/tmp/velmora-tunnelkit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    {
        StandInService service(folder / "tunnels.sock");
        platform::NEVPNPreferences::setStandard(
            platform::NEVPNPreferences::makeForService(platform::NETunnelServiceClient::make(folder / "tunnels.sock")));
        auto log = std::make_shared<test::LogRecorder>();
        auto manager = VPNManager::make(test::makeContext(log),
                                        VPNManager::ProviderSettings{[] { return std::string("com.example.provider"); },
                                                                     [] { return true; }});
        const auto state = [&] { return manager->state() ? manager->state()->vpnState : VPNState::initial; };
        ASSERT_TRUE(waitUntil([&] { return manager->state().has_value(); }));

        std::atomic<bool> created{false};
        manager->createProfile(tunnelConfig(), [&] { created = true; }, [](std::exception_ptr) {});
        ASSERT_TRUE(waitUntil([&] { return created.load(); }));
        manager->connect(tunnelConfig(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return state() == VPNState::connected; }));
        const auto first = service.requests();
        EXPECT_EQ(methodsOf(first), (std::vector<std::string>{"loadProfiles", "saveProfiles", "prepareTunnel",
                                                              "saveProfiles", "startTunnel"}));

        // A connect while connected: the hint, then the stop of the running tunnel, and the
        // connect that follows the disconnect sends no other.
        auto other = tunnelConfig();
        other.tag = "gw-2";
        other.serverIp = "203.0.113.20";
        manager->connect(other, std::nullopt);
        ASSERT_TRUE(waitUntil([&] {
            const auto methods = methodsOf(service.requests(), first.size());
            return std::count(methods.begin(), methods.end(), "startTunnel") == 1 && state() == VPNState::connected;
        }));
        const auto reconnect = methodsOf(service.requests(), first.size());
        ASSERT_GE(reconnect.size(), 3u);
        EXPECT_EQ(reconnect.front(), "prepareTunnel");
        EXPECT_EQ(reconnect[1], "stopTunnel");
        EXPECT_EQ(reconnect.back(), "startTunnel");
        EXPECT_EQ(std::count(reconnect.begin(), reconnect.end(), "prepareTunnel"), 1) << ::testing::PrintToString(reconnect);

        manager->disconnect(false);
        ASSERT_TRUE(waitUntil([&] { return state() == VPNState::disconnected; }));
        platform::NEVPNPreferences::setStandard(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The service goes away while a tunnel runs: the tunnel is reported down, and a connect
// meanwhile fails as one that could not reach the service (not as a failed gateway), for the
// same gateway again and for another. Once the service is back, a connect reaches it.
TEST(TunnelServiceConnectTest, AConnectWhileTheServiceIsGoneFailsForWantOfItAndReachesItOnceItIsBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the program takes only root's process for the service)";
    std::string pattern = "/tmp/velmora-tunnelkit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    {
        auto service = std::make_unique<StandInService>(folder / "tunnels.sock");
        platform::NEVPNPreferences::setStandard(
            platform::NEVPNPreferences::makeForService(platform::NETunnelServiceClient::make(folder / "tunnels.sock")));
        auto log = std::make_shared<test::LogRecorder>();
        auto manager = VPNManager::make(test::makeContext(log),
                                        VPNManager::ProviderSettings{[] { return std::string("com.example.provider"); },
                                                                     [] { return true; }});
        auto delegate = std::make_shared<FailureRecorder>();
        manager->setDelegate(delegate);
        const auto state = [&] { return manager->state() ? manager->state()->vpnState : VPNState::initial; };
        ASSERT_TRUE(waitUntil([&] { return manager->state().has_value(); }));
        std::atomic<bool> created{false};
        manager->createProfile(tunnelConfig(), [&] { created = true; }, [](std::exception_ptr) {});
        ASSERT_TRUE(waitUntil([&] { return created.load(); }));
        manager->connect(tunnelConfig(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return state() == VPNState::connected; }));

        service->stop();
        ASSERT_TRUE(waitUntil([&] { return state() == VPNState::disconnected; }));
        EXPECT_EQ(delegate->failed, 0) << "a session that ends is no failed connect";

        auto other = tunnelConfig();
        other.tag = "gw-2";
        other.serverIp = "203.0.113.20";
        int round = 0;
        for (const auto& config : {tunnelConfig(), other}) {
            SCOPED_TRACE(config.tag.value_or(""));
            ++round;
            manager->connect(config, std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return delegate->unreachable == round; }));
            EXPECT_EQ(delegate->failed, 0);
            EXPECT_FALSE(manager->isConnecting());
        }

        service = std::make_unique<StandInService>(folder / "tunnels.sock");
        manager->connect(tunnelConfig(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return state() == VPNState::connected; }));
        const auto methods = methodsOf(service->requests());
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "startTunnel"), 1) << ::testing::PrintToString(methods);
        EXPECT_EQ(delegate->unreachable, 2);
        EXPECT_EQ(delegate->failed, 0);

        manager->disconnect(false);
        ASSERT_TRUE(waitUntil([&] { return state() == VPNState::disconnected; }));
        platform::NEVPNPreferences::setStandard(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace
