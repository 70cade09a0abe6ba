#include "Models/ConnectionTag.h"
#include "VPN/VPNError.h"
#include "VPN/VPNStatus.h"
#include "VPN/VPNStatusReducer.h"
#include "VPN/tests/ScriptedDriver.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;
using IKEv2Status = ikev2::IKEv2VPNManagerStatus;
using FerrowaveStatus = ferrowave::FerrowaveManagerStatus;
using openvpnhelper::OpenVPNManagerStatus;

struct TagCase {
    const char* name;
    std::optional<std::string> tag;
    ConnectionTag expected;
};

class ConnectionTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(ConnectionTagTest, Reads) {
    EXPECT_EQ(parseConnectionTag(GetParam().tag), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ConnectionTagTest,
    ::testing::Values(
        TagCase{"full", "42|ikev2_ipsec|gw1", {42, ServerProtocol::ikev2, "gw1"}},
        TagCase{"emptyHost", "42|ikev2_ipsec|", {42, ServerProtocol::ikev2, ""}},
        TagCase{"idOnly", "42", {42, std::nullopt, std::nullopt}},
        TagCase{"unknownTechnology", "42|bogus", {42, std::nullopt, std::nullopt}},
        TagCase{"badId", "x|openvpn_udp|h", {std::nullopt, ServerProtocol::udp, "h"}},
        TagCase{"plusSign", "+7|ferrowave", {7, ServerProtocol::ferrowave, std::nullopt}},
        TagCase{"minusSign", "-7|openvpn_tcp|a|b|c", {-7, ServerProtocol::tcp, "a"}},
        TagCase{"doubleSign", "+-7|ferrowave", {std::nullopt, ServerProtocol::ferrowave, std::nullopt}},
        TagCase{"loneSign", "+|ferrowave", {std::nullopt, ServerProtocol::ferrowave, std::nullopt}},
        TagCase{"spaceInId", " 7|ferrowave", {std::nullopt, ServerProtocol::ferrowave, std::nullopt}},
        TagCase{"maxInt", "9223372036854775807|x", {INT64_MAX, std::nullopt, std::nullopt}},
        TagCase{"minInt", "-9223372036854775808", {INT64_MIN, std::nullopt, std::nullopt}},
        TagCase{"overflow", "9223372036854775808|ferrowave|h", {std::nullopt, ServerProtocol::ferrowave, "h"}},
        TagCase{"capitalTechnology", "1|IKEV2_IPSEC|h", {1, std::nullopt, "h"}},
        TagCase{"blankTechnology", "1| ferrowave|h", {1, std::nullopt, "h"}},
        TagCase{"empty", "", {}},
        TagCase{"absent", std::nullopt, {}}),
    [](const auto& tagCase) { return std::string(tagCase.param.name); });

TEST(TechnologyIdentifierTest, ReadsExactIdentifiersOnly) {
    EXPECT_EQ(serverProtocol("ikev2_ipsec"), ServerProtocol::ikev2);
    EXPECT_EQ(serverProtocol("proxy_ssl_threatblock"), ServerProtocol::proxyThreatBlock);
    EXPECT_EQ(serverProtocol("FERROWAVE"), std::nullopt);
    EXPECT_EQ(serverProtocol(" ferrowave"), std::nullopt);
    EXPECT_EQ(serverProtocol(""), std::nullopt);
}

// One row per SDK case: what the IKEv2 / Ferrowave mapping gives.
struct TunnelCase {
    IKEv2Status::Case sdk;
    VPNStatus::Case expected;
};

TEST(VPNStatusMappingTest, IKEv2AndFerrowaveFixTheirTechnology) {
    const std::vector<TunnelCase> cases = {
        {IKEv2Status::Case::disconnected, VPNStatus::Case::disconnected},
        {IKEv2Status::Case::error, VPNStatus::Case::disconnected},
        {IKEv2Status::Case::connecting, VPNStatus::Case::connecting},
        {IKEv2Status::Case::reasserting, VPNStatus::Case::connecting},
        {IKEv2Status::Case::connected, VPNStatus::Case::connected},
        {IKEv2Status::Case::disconnecting, VPNStatus::Case::disconnecting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sdk));
        auto ikev2 = VPNStatus(IKEv2Status::make(c.sdk, "10.0.0.1", "42|openvpn_tcp|gw1"), "1.2.3.4", "10.6.0.2");
        EXPECT_EQ(ikev2.kind(), c.expected);
        EXPECT_EQ(ikev2.bundleId(), 42);
        EXPECT_EQ(ikev2.serverIp(), "10.0.0.1");
        EXPECT_EQ(ikev2.serverHostname(), "gw1");
        EXPECT_EQ(ikev2.serverProtocol(), ServerProtocol::ikev2);
        bool connected = c.expected == VPNStatus::Case::connected;
        EXPECT_EQ(ikev2.publicIp(), connected ? std::optional<std::string>("1.2.3.4") : std::nullopt);
        EXPECT_EQ(ikev2.internalIp(), connected ? std::optional<std::string>("10.6.0.2") : std::nullopt);

        auto fw = VPNStatus(FerrowaveStatus::make(static_cast<FerrowaveStatus::Case>(c.sdk), "10.0.0.1",
                                                  "42|openvpn_tcp|gw1"),
                            "1.2.3.4", "10.6.0.2");
        EXPECT_EQ(fw.kind(), c.expected);
        EXPECT_EQ(fw.serverProtocol(), ServerProtocol::ferrowave);
        EXPECT_EQ(fw.bundleId(), 42);
    }
    EXPECT_EQ(VPNStatus(IKEv2Status::invalid(), "1.2.3.4", std::nullopt), VPNStatus::invalid());
    EXPECT_EQ(VPNStatus(FerrowaveStatus::invalid(), std::nullopt, std::nullopt), VPNStatus::invalid());
    auto failed = VPNStatus(IKEv2Status::failed("10.0.0.9", "7|ikev2_ipsec|h", ikev2::IKEv2VPNManagerError::connectionFailed),
                            std::nullopt, std::nullopt);
    EXPECT_EQ(failed, VPNStatus::disconnected(7, "10.0.0.9", "h", ServerProtocol::ikev2));
}

TEST(VPNStatusMappingTest, OpenVPNTakesTheTechnologyFromTheTag) {
    using Case = OpenVPNManagerStatus::Case;
    const std::vector<std::pair<Case, VPNStatus::Case>> cases = {
        {Case::disconnected, VPNStatus::Case::disconnected}, {Case::error, VPNStatus::Case::disconnected},
        {Case::reasserting, VPNStatus::Case::connecting},    {Case::connected, VPNStatus::Case::connected},
        {Case::disconnecting, VPNStatus::Case::disconnecting}, {Case::invalid, VPNStatus::Case::invalid},
    };
    for (const auto& [sdk, expected] : cases) {
        SCOPED_TRACE(openvpnhelper::toString(sdk));
        auto status = VPNStatus(OpenVPNManagerStatus::make(sdk, "10.0.0.1", "42|openvpn_tcp|gw1"), "1.2.3.4", "10.8.0.2");
        EXPECT_EQ(status.kind(), expected);
        if (expected == VPNStatus::Case::invalid) continue;
        EXPECT_EQ(status.serverProtocol(), ServerProtocol::tcp);
        EXPECT_EQ(status.bundleId(), 42);
        EXPECT_EQ(status.serverHostname(), "gw1");
    }
    auto untagged = VPNStatus(OpenVPNManagerStatus::make(Case::connected, "10.0.0.1", "42"), "1.2.3.4", std::nullopt);
    EXPECT_EQ(untagged, VPNStatus::connected(42, "10.0.0.1", std::nullopt, std::nullopt, "1.2.3.4", std::nullopt));
}

TEST(VPNStatusTest, EqualityAndAddressBlindComparison) {
    auto a = VPNStatus::connected(1, "10.0.0.1", "gw", ServerProtocol::udp, "1.1.1.1", "10.8.0.2");
    auto b = VPNStatus::connected(1, "10.0.0.1", "gw", ServerProtocol::udp, "2.2.2.2", "10.8.0.2");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.isEqualIgnoringAddresses(b));
    EXPECT_FALSE(a.isEqualIgnoringAddresses(std::nullopt));
    EXPECT_FALSE(VPNStatus::invalid().isEqualIgnoringAddresses(std::nullopt));
    EXPECT_TRUE(VPNStatus::invalid().isEqualIgnoringAddresses(VPNStatus::invalid()));
    EXPECT_FALSE(a.isEqualIgnoringAddresses(VPNStatus::connected(1, "10.0.0.1", "gw", ServerProtocol::tcp, "1.1.1.1", "10.8.0.2")));
    EXPECT_FALSE(a.isEqualIgnoringAddresses(VPNStatus::connecting(1, "10.0.0.1", "gw", ServerProtocol::udp)));
    EXPECT_NE(VPNStatus::disconnected(1), VPNStatus::disconnected());
    EXPECT_EQ(VPNStatus(), VPNStatus::disconnected());
}

TEST(VPNStatusTest, Descriptions) {
    EXPECT_EQ(VPNStatus::connected(42, "ip", "gw1", ServerProtocol::udp, "p", "i").description(),
              "Connected(id: 42, hostName: gw1)");
    EXPECT_EQ(VPNStatus::connecting(-3, std::nullopt, "h", std::nullopt).description(), "Connecting(id: -3, hostName: h)");
    EXPECT_EQ(VPNStatus::disconnected().description(), "Disconnected(id: <nil>, hostName: <nil>)");
    EXPECT_EQ(VPNStatus::disconnecting(5, "ip", std::nullopt, std::nullopt).description(),
              "Disconnecting(id: 5, hostName: <nil>)");
    EXPECT_EQ(VPNStatus::invalid().description(), "Invalid");
}

TEST(VPNErrorTest, DescriptionsNameTheCase) {
    const std::vector<std::pair<VPNError, const char*>> cases = {
        {VPNError::noNetwork, "VPNError (noNetwork)"},
        {VPNError::usedDoesNotExist, "VPNError (usedDoesNotExist)"},
        {VPNError::credentialsDoesNotExist, "VPNError (credentialsDoesNotExist)"},
        {VPNError::serviceIsNotAvailable, "VPNError (serviceIsNotAvailable)"},
        {VPNError::serviceIsExpired, "VPNError (serviceIsExpired)"},
        {VPNError::noAvailableServers, "VPNError (noAvailableServers)"},
        {VPNError::invalidConfiguration, "VPNError (invalidConfiguration)"},
        {VPNError::unauthorized, "VPNError (unauthorized)"},
        {VPNError::helperIsNotAvailable, "VPNError (helperIsNotAvailable)"},
        {VPNError::tunnelServiceIsNotAvailable, "VPNError (tunnelServiceIsNotAvailable)"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errorDescription(error), text);
        EXPECT_STREQ(VPNErrorException(error).what(), text);
    }
}


TEST(VPNStatusReducerTest, FirstDriverUpOrComingUpWins) {
    auto make = [](VPNStatus status) { return std::make_shared<ScriptedDriver>("driver", std::move(status)); };
    auto ikev2Down = VPNStatus::disconnected(1, "a", "h", ServerProtocol::ikev2);
    auto openVPNUp = VPNStatus::connected(2, "b", "h", ServerProtocol::udp, std::nullopt, std::nullopt);
    auto ferrowaveComing = VPNStatus::connecting(3, "c", "h", ServerProtocol::ferrowave);
    VPNStatusReducer reducer;

    EXPECT_EQ(reducer.reduce({make(ikev2Down), make(openVPNUp), make(ferrowaveComing)}, VPNStatus::disconnected()), openVPNUp);
    EXPECT_EQ(reducer.reduce({make(ikev2Down), make(ikev2Down), make(ferrowaveComing)}, VPNStatus::disconnected()),
              ferrowaveComing);
    auto down = std::vector<std::shared_ptr<VPNDriverProtocol>>{make(ikev2Down), make(VPNStatus::disconnecting(2, "b", "h", ServerProtocol::tcp)),
                                                                make(VPNStatus::invalid())};
    EXPECT_EQ(reducer.reduce(down, VPNStatus::invalid()), VPNStatus::invalid());
    EXPECT_EQ(reducer.reduce(down, ikev2Down), ikev2Down);
    EXPECT_EQ(reducer.reduce({}, openVPNUp), openVPNUp);
}

} // namespace
} // namespace velmora::testing
