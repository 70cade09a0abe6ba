// The whole connect road for real, as a desktop member meets it, only inside the network
// namespaces each test makes: the probe program runs the connection helper with the three
// real drivers as a throwaway ordinary user in the client namespace, reaching the tunnels
// only through the root daemons there (the tunnel service and the OpenVPN helper, with their
// default wiring), against real gateways. A round counts only when a ping and a TCP request
// to a lab host behind the gateway were answered through the tunnel.
#include "LocalModeLab.h"
#include "RoadLab.h"

#include "testsupport/Command.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

namespace velmora::road {
namespace {

struct Round {
    std::map<std::string, std::string> values;
    bool disconnected = false;
};

Round nthRound(const std::string& output, int n);

// The probe's "round 1 key=value …" lines.
Round firstRound(const std::string& output) {
    return nthRound(output, 1);
}

Round nthRound(const std::string& output, int n) {
    Round round;
    std::istringstream lines(output);
    static const std::regex pair(R"(([a-z_]+)=(\S+))");
    const auto prefix = "round " + std::to_string(n) + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        if (line == prefix + "disconnected") round.disconnected = true;
        for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
            round.values[(*it)[1]] = (*it)[2];
        }
    }
    return round;
}

struct Case {
    const char* name;
    Tunnel tunnel;
    std::string protocol;
    std::string internalPrefix;
};

class ConnectRoadTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectRoadTest, ConnectionHelperConnectsWithBothAddressesAndDisconnects) {
    const auto& c = GetParam();
    if (auto why = RoadLab::unavailableReason(c.tunnel); !why.empty()) GTEST_SKIP() << why;
    RoadLab lab(c.tunnel);
    auto result = testsupport::Command::run(lab.probeCommand(lab.road()));
    auto round = firstRound(result.output);
    std::string context = result.output + "\ngateway:\n" + lab.gatewayLog();
    ASSERT_EQ(result.exitCode, 0) << context;
    EXPECT_EQ(round.values["protocol"], c.protocol) << context;
    EXPECT_EQ(round.values["traffic"], "ok") << context;
    EXPECT_EQ(round.values["server"], lab.gatewayAddress());
    EXPECT_EQ(round.values["public"], RoadLab::publicAddress);
    EXPECT_EQ(round.values["internal"].rfind(c.internalPrefix, 0), 0u) << round.values["internal"];
    EXPECT_TRUE(round.disconnected) << context;
    for (const auto& leftover : lab.clientLeftovers()) ADD_FAILURE() << leftover;
}

INSTANTIATE_TEST_SUITE_P(Tunnels, ConnectRoadTest,
                         ::testing::Values(Case{"OpenVPN", Tunnel::openVPN, "openvpn_udp", "10.6.20."},
                                           Case{"IKEv2", Tunnel::ikev2, "ikev2_ipsec", "10.6.0."},
                                           Case{"Ferrowave", Tunnel::ferrowave, "ferrowave", RoadLab::ferrowaveMemberAddress}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The program's local mode: velmora-local's service and lab gateways, and the drivers
// trusting the lab's roots only through the local-service setting it wrote (the service's
// own placeholders stay in place of nothing else). The member signs in, gets the gateway
// credentials and the server list, uploads a Ferrowave key, and connects to the lab's
// gateway of each type.
struct LocalCase {
    const char* name;
    std::string protocol;
    std::string technology;
    std::string internalPrefix;
};

class LocalModeRoadTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalModeRoadTest, ConnectsToTheLabGatewayWithTheSettingsRootsAndLeavesNothing) {
    const auto& c = GetParam();
    if (auto why = LocalModeLab::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    LocalModeLab lab;
    auto result = testsupport::Command::run(lab.probeCommand(lab.road(c.protocol)));
    auto round = firstRound(result.output);
    std::string context = result.output + "\nvelmora-local:\n" + lab.serviceOutput() + "\nhelper:\n" + lab.helperLog() +
                          "\ntunnel service:\n" + lab.tunnelServiceLog();
    EXPECT_EQ(result.exitCode, 0) << context;
    EXPECT_EQ(round.values["protocol"], c.technology) << context;
    EXPECT_EQ(round.values["traffic"], "ok") << context;
    EXPECT_EQ(round.values["server"], LocalModeLab::gatewayAddress());
    EXPECT_EQ(round.values["public"], LocalModeLab::gatewayAddress());
    EXPECT_EQ(round.values["internal"].rfind(c.internalPrefix, 0), 0u) << round.values["internal"];
    EXPECT_TRUE(round.disconnected) << context;
    for (const auto& leftover : lab.clientLeftovers()) ADD_FAILURE() << leftover;
    EXPECT_GE(lab.labProcesses().size(), 4u) << "the gateways still run";
    for (const auto& leftover : lab.stop()) ADD_FAILURE() << "left after the run: " << leftover;
}

INSTANTIATE_TEST_SUITE_P(LabGateways, LocalModeRoadTest,
                         ::testing::Values(LocalCase{"IKEv2", "ikev2", "ikev2_ipsec", "10.6.0."},
                                           LocalCase{"OpenVPNUDP", "udp", "openvpn_udp", "10.6.20."},
                                           LocalCase{"OpenVPNTCP", "tcp", "openvpn_tcp", "10.6.21."},
                                           LocalCase{"Ferrowave", "ferrowave", "ferrowave", "10.6.12.2"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The four tunnel kinds one after another in one run of the program, as a member who
// switches protocols: each connects, carries a ping and a request, and goes down before the
// next; the member's location is known from the first sign-in on.
TEST(LocalModeSessionTest, EveryTunnelKindInTurnInOneSessionCarriesTrafficAndLeavesNothing) {
    if (auto why = LocalModeLab::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    LocalModeLab lab;
    const std::vector<std::pair<std::string, std::string>> sequence{
        {"ikev2", "ikev2_ipsec"}, {"udp", "openvpn_udp"}, {"tcp", "openvpn_tcp"}, {"ferrowave", "ferrowave"}};
    std::vector<std::string> protocols;
    for (const auto& [protocol, technology] : sequence) protocols.push_back(protocol);
    auto result = testsupport::Command::run(lab.probeCommand(lab.road(protocols)));
    std::string context = result.output + "\nvelmora-local:\n" + lab.serviceOutput() + "\nhelper:\n" + lab.helperLog() +
                          "\ntunnel service:\n" + lab.tunnelServiceLog();
    EXPECT_EQ(result.exitCode, 0) << context;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto round = nthRound(result.output, static_cast<int>(i + 1));
        EXPECT_EQ(round.values["protocol"], sequence[i].second) << "round " << i + 1 << "\n" << context;
        EXPECT_EQ(round.values["traffic"], "ok") << "round " << i + 1;
        EXPECT_TRUE(round.disconnected) << "round " << i + 1;
    }
    for (const auto& leftover : lab.clientLeftovers()) ADD_FAILURE() << leftover;
    for (const auto& leftover : lab.stop()) ADD_FAILURE() << "left after the run: " << leftover;
}

} // namespace
} // namespace velmora::road
