// A connect through the tunnel service, as the program runs it, against a stand-in service on a
// real socket of the test: what the service is asked, in which order (needs root: the program
// takes only root's process for the service).
#include "TestContext.h"
#include "TunnelKit/SystemVPNConfiguration.h"
#include "TunnelKit/VPNManager.h"
#include "platform/IpcListener.h"
#include "platform/NETunnelServiceClient.h"
#include "platform/NEVPNPreferences.h"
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

// Answers every request as the service does when all goes well, and notes each one: a start
// is answered with its session and then reported connected, a stop reported disconnected.
class StandInService {
public:
    explicit StandInService(const std::filesystem::path& socket) {
        listener_ = platform::IpcListener::make(socket);
        listener_->setAcceptHandler([this](const platform::IpcConnectionPtr& connection) {
            std::weak_ptr<platform::IpcConnection> weak = connection;
            connection->setMessageHandler(
                [this, weak](const std::string& method, const Json& params, platform::IpcConnection::Reply reply) {
                    std::uint64_t session = 0;
                    {
                        std::lock_guard lock(mutex_);
                        requests_.emplace_back(method, params);
                        if (method == "startTunnel") session = ++sessions_;
                        else if (method == "stopTunnel") session = sessions_;
                    }
                    if (!reply) return;
                    if (method == "loadProfiles") reply(Json{{"text", ""}});
                    else if (method == "startTunnel") reply(Json{{"session", session}});
                    else reply(Json::object());
                    auto link = weak.lock();
                    if (!link || session == 0) return;
                    const int status = method == "startTunnel" ? 3 : 1;  // connected, disconnected
                    link->send("tunnelStatus",
                               Json{{"identifier", params.value("identifier", "")}, {"session", session}, {"status", status}});
                });
            connection->resume();
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            return true;
        });
        listener_->resume();
    }
    ~StandInService() {
        listener_->invalidate();
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_) connection->invalidate();
    }
    std::vector<std::pair<std::string, Json>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::shared_ptr<platform::IpcListener> listener_;
    std::mutex mutex_;
    std::vector<platform::IpcConnectionPtr> connections_;
    std::vector<std::pair<std::string, Json>> requests_;
    std::uint64_t sessions_ = 0;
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

} // namespace
