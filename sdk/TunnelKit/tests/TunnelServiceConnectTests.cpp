// A connect through the tunnel service, as the program runs it, against a stand-in service on a
// real socket of the test: what the service is asked, in which order (needs root: the program
// takes only root's process for the service).
#include "TestContext.h"
#include "TunnelKit/SystemVPNConfiguration.h"
#include "platform/IpcListener.h"
#include "platform/NETunnelServiceClient.h"
#include "platform/NEVPNPreferences.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

// Answers every request as the service does when all goes well, and notes each one.
class StandInService {
public:
    explicit StandInService(const std::filesystem::path& socket) {
        listener_ = platform::IpcListener::make(socket);
        listener_->setAcceptHandler([this](const platform::IpcConnectionPtr& connection) {
            connection->setMessageHandler(
                [this](const std::string& method, const Json& params, platform::IpcConnection::Reply reply) {
                    {
                        std::lock_guard lock(mutex_);
                        requests_.emplace_back(method, params);
                    }
                    if (!reply) return;
                    if (method == "loadProfiles") reply(Json{{"text", ""}});
                    else if (method == "startTunnel") reply(Json{{"session", 1}});
                    else reply(Json::object());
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
};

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
        std::vector<std::string> methods;
        for (const auto& [method, params] : requests) methods.push_back(method);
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

} // namespace
