#include "VPN/VPN.h"
#include "VPN/tests/ScriptedDriver.h"
#include "VPN/tests/VPNTestSupport.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/storage/Keychain.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;
using Journal = std::vector<std::string>;

class FixedProtocol final : public VPNProtocolProvider {
public:
    std::optional<ServerProtocol> preferredProtocol() const override { return preferred; }
    std::optional<ServerProtocol> preferred;
};

class RecordingObserver final : public VPNStatusObserver {
public:
    void vpnStatusDidChange(const VPNStatus& status) override { statuses.push_back(status); }
    void vpnDidFailToConnect(std::optional<VPNError> error) override {
        failures.push_back(error);
        onMainThread.push_back(platform::isMainThread());
    }
    std::vector<VPNStatus> statuses;
    std::vector<std::optional<VPNError>> failures;
    std::vector<bool> onMainThread;
};

VPNStatus up(ServerProtocol protocol) { return VPNStatus::connected(7, "10.0.0.1", "gw", protocol, "1.2.3.4", "100.64.0.2"); }
VPNStatus coming(ServerProtocol protocol) { return VPNStatus::connecting(7, "10.0.0.1", "gw", protocol); }
VPNStatus down() { return VPNStatus::disconnected(); }

// Three scripted drivers sharing one journal, under a real facade with a recording logger.
class VPNFacadeTest : public ::testing::Test {
protected:
    VPNFacadeTest() {
        keychain->set("member", "secret");
        for (const auto& driver : {ike, openVPN, ferrowave}) driver->journal = journal;
        vpn = VPN::make(ike, openVPN, ferrowave, protocol, capture.logger);
        vpn->setStatusObserver(observer);
    }

    VPNConfig config(ServerProtocol technology) {
        return VPNConfig("gw", "10.0.0.1", std::nullopt, std::nullopt, technology, credentials(), "7|x|gw",
                         OnDemandConfig(std::nullopt, true), std::nullopt, std::nullopt, std::nullopt);
    }
    VPNCredentials credentials() { return *VPNCredentials::make(keychain, "member"); }

    testsupport::TempHome home;
    VPNLogCapture capture;
    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials");
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<ScriptedDriver> ike = std::make_shared<ScriptedDriver>("IKEv2");
    std::shared_ptr<ScriptedDriver> openVPN = std::make_shared<ScriptedDriver>("OpenVPN");
    std::shared_ptr<ScriptedDriver> ferrowave = std::make_shared<ScriptedDriver>("Ferrowave");
    std::shared_ptr<FixedProtocol> protocol = std::make_shared<FixedProtocol>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<VPN> vpn;
};

TEST_F(VPNFacadeTest, ConnectSwitchesOffTheOtherTunnelsFirst) {
    struct Case {
        ServerProtocol chosen;
        VPNStatus ike, openVPN, ferrowave;
        Journal expected;
    };
    const std::vector<Case> cases = {
        {ServerProtocol::ferrowave, down(), up(ServerProtocol::udp), down(), {"OpenVPN.disconnect(true)", "Ferrowave.connect"}},
        {ServerProtocol::ikev2, up(ServerProtocol::ikev2), down(), down(), {"IKEv2.connect"}},
        {ServerProtocol::tcp, coming(ServerProtocol::ikev2), down(), up(ServerProtocol::ferrowave),
         {"IKEv2.disconnect(true)", "Ferrowave.disconnect(true)", "OpenVPN.connect"}},
        {ServerProtocol::udp, down(), up(ServerProtocol::tcp), down(), {"OpenVPN.connect"}},
        {ServerProtocol::ikev2, down(), coming(ServerProtocol::udp), up(ServerProtocol::ferrowave),
         {"OpenVPN.disconnect(true)", "Ferrowave.disconnect(true)", "IKEv2.connect"}},
        {ServerProtocol::ferrowave, VPNStatus::disconnecting(7, "a", "h", ServerProtocol::ikev2), VPNStatus::invalid(), down(),
         {"Ferrowave.connect"}},
        // No driver of its own: nothing is switched off and nothing connects.
        {ServerProtocol::proxy, up(ServerProtocol::ikev2), down(), down(), {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        journal->clear();
        ike->setStatus(c.ike);
        openVPN->setStatus(c.openVPN);
        ferrowave->setStatus(c.ferrowave);
        vpn->connect(config(c.chosen));
        EXPECT_EQ(*journal, c.expected) << "case " << i;
    }
    ASSERT_FALSE(openVPN->connects.empty());
    EXPECT_EQ(openVPN->connects.back().serverProtocol, ServerProtocol::udp) << "the configuration reaches the driver as given";
}

TEST_F(VPNFacadeTest, CurrentDriverIsTheOneUpElseThePreferredProtocols) {
    struct Case {
        VPNStatus ike, openVPN, ferrowave;
        std::optional<ServerProtocol> preferred;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {down(), down(), down(), ServerProtocol::udp, "OpenVPN"},
        {down(), down(), down(), ServerProtocol::tcp, "OpenVPN"},
        {down(), down(), down(), std::nullopt, "IKEv2"},
        {down(), down(), down(), ServerProtocol::ferrowave, "Ferrowave"},
        {down(), down(), down(), ServerProtocol::ikev2, "IKEv2"},
        {down(), down(), down(), ServerProtocol::proxy, "IKEv2"},
        {down(), down(), coming(ServerProtocol::ferrowave), ServerProtocol::udp, "Ferrowave"},
        {down(), up(ServerProtocol::tcp), up(ServerProtocol::ferrowave), std::nullopt, "OpenVPN"},
        {up(ServerProtocol::ikev2), up(ServerProtocol::tcp), down(), ServerProtocol::ferrowave, "IKEv2"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ike->setStatus(c.ike);
        openVPN->setStatus(c.openVPN);
        ferrowave->setStatus(c.ferrowave);
        protocol->preferred = c.preferred;
        EXPECT_EQ(vpn->currentDriver()->profileName(), c.expected) << "case " << i;
    }
}

TEST_F(VPNFacadeTest, ProfilesAreCreatedIKEv2FirstAndStopAtItsFailure) {
    int successes = 0;
    std::vector<std::string> failures;
    auto onSuccess = [&] { ++successes; };
    auto onFailure = [&](std::exception_ptr error) { failures.push_back(failureDescription(error)); };

    ike->profileFailure = std::make_exception_ptr(std::runtime_error("permission denied"));
    vpn->createProfile(credentials(), onSuccess, onFailure);
    EXPECT_EQ(*journal, (Journal{"IKEv2.createProfile"}));
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(failures, (std::vector<std::string>{"permission denied"}));

    ike->profileFailure = std::exception_ptr();  // a failure without a reason
    vpn->createProfile(credentials(), onSuccess, onFailure);
    EXPECT_EQ(failures.back(), "Unknown error");

    journal->clear();
    ike->profileFailure.reset();
    vpn->createProfile(credentials(), onSuccess, onFailure);
    EXPECT_EQ(*journal, (Journal{"IKEv2.createProfile", "Ferrowave.createProfile"}));
    EXPECT_EQ(successes, 1);
    ASSERT_EQ(ike->profileConfigs.size(), 3u);
    const auto& placeholder = ike->profileConfigs.back();
    EXPECT_EQ(placeholder.serverIp, "127.0.0.1");
    EXPECT_EQ(placeholder.serverProtocol, ServerProtocol::ikev2);
    EXPECT_FALSE(placeholder.serverPublicKey);
    EXPECT_FALSE(placeholder.tag);
    EXPECT_FALSE(placeholder.onDemandConfig.enable);
    ASSERT_EQ(ferrowave->profileConfigs.size(), 1u);
    EXPECT_EQ(ferrowave->profileConfigs[0].serverProtocol, ServerProtocol::ferrowave);
    EXPECT_EQ(ferrowave->profileConfigs[0].serverPublicKey, std::optional<std::string>(""));
    EXPECT_TRUE(openVPN->profileConfigs.empty());

    std::vector<bool> answers;
    for (auto [ikeSet, ferrowaveSet] : std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, true}}) {
        ike->profileSet = ikeSet;
        ferrowave->profileSet = ferrowaveSet;
        vpn->isProfileSet([&](bool set) { answers.push_back(set); });
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

TEST_F(VPNFacadeTest, AReportIsMergedAndLogged) {
    openVPN->setStatus(up(ServerProtocol::tcp));
    ferrowave->report(down());
    ASSERT_EQ(observer->statuses.size(), 1u);
    EXPECT_EQ(observer->statuses[0], up(ServerProtocol::tcp)) << "a switched-off tunnel does not hide the one that is up";
    openVPN->report(down());
    EXPECT_EQ(observer->statuses.back(), down());
    auto lines = capture.logger->texts("info");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[VPN] Status of 'Ferrowave' did change to: " + down().description());
}

TEST_F(VPNFacadeTest, AFailureReportedOnAnotherThreadReachesTheObserverOnTheMainQueue) {
    platform::RunLoop::drainMainQueue();
    std::thread sdk([&] {
        ferrowave->fail(VPNError::credentialsDoesNotExist);
        ike->fail();
    });
    sdk.join();
    EXPECT_TRUE(observer->failures.empty()) << "nothing is handled on the reporting thread";
    platform::RunLoop::drainMainQueue();
    ASSERT_EQ(observer->failures.size(), 2u);
    EXPECT_EQ(observer->failures[0], VPNError::credentialsDoesNotExist);
    EXPECT_EQ(observer->failures[1], std::nullopt);
    EXPECT_EQ(observer->onMainThread, (std::vector<bool>{true, true}));
}

TEST_F(VPNFacadeTest, TheFacadeIsEveryDriversDelegate) {
    for (const auto& driver : {ike, openVPN, ferrowave}) EXPECT_EQ(driver->delegate(), vpn);
    EXPECT_EQ(VPNWrapper::logger(), capture.logger) << "the facade installs the logger it is given";
}

} // namespace
} // namespace velmora::testing
