// The provider program com.velmora.macos.sideload.ferrowaveTunnelProvider under the
// network-extension layer's packet-tunnel backend, carrying a real tunnel to a gateway
// running wireguard-go; everything inside namespaces the test makes (needs root).
#include "TunnelLab.h"

#include <FerrowaveEngine/ResolvedDnsConfigurator.h>
#include <TunnelKit/ProviderConfiguration.h>

#include "platform/NEPacketTunnelBackend.h"
#include "platform/NEVPNProfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

using namespace ferrowave::engine;
using namespace ferrowave::engine::testing;
using namespace std::chrono_literals;

namespace {

struct Report {
    platform::NEVPNStatus status;
    std::optional<platform::ErrorObject> error;
};

// What the backend reports, in order.
class Reports {
public:
    void add(platform::NEVPNStatus status, std::optional<platform::ErrorObject> error) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back({status, std::move(error)});
        }
        changed_.notify_all();
    }
    std::optional<Report> waitFor(platform::NEVPNStatus status, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Report> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& report : reports_) {
                if (report.status == status) {
                    found = report;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<platform::NEVPNStatus> statuses() {
        std::lock_guard lock(mutex_);
        std::vector<platform::NEVPNStatus> list;
        for (const auto& report : reports_) {
            list.push_back(report.status);
        }
        return list;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

class FerrowaveProviderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!canRunTunnels(why)) {
            GTEST_SKIP() << why;
        }
        if (ResolvedDnsConfigurator::isAvailable()) {
            GTEST_SKIP() << "systemd-resolved runs here and cannot see an interface inside a test namespace";
        }
        lab = std::make_unique<TunnelLab>();
        // The backend starts the program it is given; this one runs the real provider
        // program inside the client namespace, with the control socket passed along.
        wrapper = lab->folder() / "provider-in-namespace";
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec " << TunnelLab::ipProgram().string() << " netns exec " << lab->clientNamespace()
               << " " << FERROWAVE_PROVIDER_PROGRAM << " \"$@\"\n";
        script.close();
        ::chmod(wrapper.c_str(), 0700);
    }
    void TearDown() override {
        backend.reset();
        lab.reset();
        ::unsetenv("VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS");
    }

    // The profile exactly as the Ferrowave SDK writes it.
    platform::NEVPNProfile profile(const std::string& gatewayPublicKey) const {
        tunnelkit::VPNConfig config;
        config.serverIp = "198.18.12.1";
        config.serverPort = 51820;
        config.localIp = "10.6.12.2";
        config.localIpNetmask = "32";
        config.dnsServers = std::vector<std::string>{"10.6.12.1"};
        config.tunnelCidrs = std::vector<std::string>{"10.6.12.0/24"};
        config.username = "member";
        config.serverPublicKey = gatewayPublicKey;
        config.clientPrivateKey = lab->clientKey().base64();
        config.tag = "lab";
        platform::NEVPNProfile result;
        result.identifier = "ferrowave-lab";
        result.type = platform::NEVPNProfile::Type::tunnelProvider;
        result.protocolConfiguration =
            tunnelkit::ProviderConfiguration::build(config, "com.velmora.macos.sideload.ferrowaveTunnelProvider");
        return result;
    }

    void start(const platform::NEVPNProfile& vpnProfile) {
        const auto program = wrapper;
        backend = std::make_shared<platform::NEPacketTunnelBackend>(
            [program](const std::string&) -> std::optional<std::filesystem::path> { return program; });
        backend->start(vpnProfile, [this](platform::NEVPNStatus status, std::optional<platform::ErrorObject> error) {
            reports.add(status, std::move(error));
        });
    }

    std::unique_ptr<TunnelLab> lab;
    std::filesystem::path wrapper;
    std::shared_ptr<platform::NEPacketTunnelBackend> backend;
    Reports reports;
};

} // namespace

TEST_F(FerrowaveProviderProgram, CarriesATunnelAndTakesItAllDownOnStop) {
    start(profile(lab->gatewayKey().publicKey().base64()));
    const auto connected = reports.waitFor(platform::NEVPNStatus::connected, 15s);
    ASSERT_TRUE(connected) << "no connected status";
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));

    backend->stop();
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->error) << down->error->localizedDescription;
    EXPECT_EQ(reports.statuses(),
              (std::vector<platform::NEVPNStatus>{platform::NEVPNStatus::connected, platform::NEVPNStatus::disconnected}));
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
    EXPECT_FALSE(lab->pingFromClient("10.6.12.1"));
}

TEST_F(FerrowaveProviderProgram, WrongGatewayKeyFailsWithConnectionFailedAfterTheTimeOut) {
    ::setenv("VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS", "1500", 1);
    start(profile(WireGuardKey::generatePrivate().publicKey().base64()));
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    ASSERT_TRUE(down->error);
    EXPECT_EQ(down->error->domain, "NEVPNErrorDomain");
    EXPECT_EQ(down->error->code, 3); // connectionFailed
    EXPECT_NE(down->error->localizedDescription.find("no handshake with the gateway 198.18.12.1:51820"), std::string::npos)
        << down->error->localizedDescription;
    EXPECT_EQ(reports.statuses(), std::vector<platform::NEVPNStatus>{platform::NEVPNStatus::disconnected});
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
}

TEST_F(FerrowaveProviderProgram, MalformedAddressIsRefusedAsAnInvalidConfiguration) {
    auto vpnProfile = profile(lab->gatewayKey().publicKey().base64());
    auto protocol = std::static_pointer_cast<platform::NETunnelProviderProtocol>(vpnProfile.protocolConfiguration);
    auto& document = std::get<platform::NEProviderData>(protocol->providerConfiguration->at("configFileData"));
    std::string text(document.begin(), document.end());
    text.replace(text.find("10.6.12.2/32"), 12, "10.6.12/32");
    document.assign(text.begin(), text.end());
    start(vpnProfile);
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    ASSERT_TRUE(down->error);
    EXPECT_EQ(down->error->code, 1); // configurationInvalid
    EXPECT_NE(down->error->localizedDescription.find("\"interface/address\" is \"10.6.12/32\""), std::string::npos)
        << down->error->localizedDescription;
    EXPECT_TRUE(lab->clientLeftovers().empty());
}
