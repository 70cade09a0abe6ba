#include "ClientAPISDK/JSONDecoding.h"
#include "VPN/ThreatBlockConfig.h"
#include "Models/Server.h"
#include "VPN/VPNConfig.h"
#include "Models/VPNCredentials.h"
#include "VPN/tests/VPNTestSupport.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;
using nlohmann::json;

Server makeServer() {
    return Server(7, 42, "gw.example", "10.0.0.1", clientapi::Location(52.5, 13.4), ServerProtocol::ferrowave, "pub",
                  "100.64.0.2", std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"});
}

TEST(ServerJSONTest, MinimalObjectDecodesWithEverythingOptionalAbsent) {
    auto server = Server::fromJSON(json::parse(R"({"id":7,"bundleId":42,"ip":"10.0.0.1","serverProtocol":"openvpn_udp"})"));
    EXPECT_EQ(server.id, 7);
    EXPECT_EQ(server.bundleId, 42);
    EXPECT_EQ(server.ip, "10.0.0.1");
    EXPECT_EQ(server.serverProtocol, ServerProtocol::udp);
    EXPECT_FALSE(server.hostname);
    EXPECT_FALSE(server.location);
    EXPECT_FALSE(server.serverPublicKey);
    EXPECT_FALSE(server.serverLocalIp);
    EXPECT_FALSE(server.tunnelCidrs);
}

TEST(ServerJSONTest, RoundTripKeepsEveryField) {
    auto server = makeServer();
    auto encoded = server.toJSON();
    EXPECT_EQ(encoded, json::parse(R"({"id":7,"bundleId":42,"hostname":"gw.example","ip":"10.0.0.1","lat":52.5,"lon":13.4,
        "serverProtocol":"ferrowave","serverPublicKey":"pub","serverLocalIp":"100.64.0.2",
        "tunnelCidrs":["10.0.0.0/8","192.168.0.0/16"]})"));
    auto decoded = Server::fromJSON(encoded);
    EXPECT_EQ(decoded, server);
    EXPECT_EQ(decoded.location, server.location);
}

TEST(ServerJSONTest, LocationIsReadLeniently) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"("lat":1.5,"lon":2)", true},
        {R"("lat":1.5)", false},
        {R"("lon":2.5)", false},
        {R"("lat":"1.5","lon":2.5)", false},
        {R"("lat":1.5,"lon":null)", false},
        {R"("lat":1.5,"lon":[1])", false},
    };
    for (const auto& [members, located] : cases) {
        SCOPED_TRACE(members);
        auto text = std::string(R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"ikev2_ipsec",)") + members + "}";
        EXPECT_EQ(Server::fromJSON(json::parse(text)).location.has_value(), located);
    }
    Server half(1, 2, std::nullopt, "a", clientapi::Location(1.5, std::nullopt), ServerProtocol::ikev2);
    auto encoded = half.toJSON();
    EXPECT_TRUE(encoded.contains("lat"));
    EXPECT_FALSE(encoded.contains("lon"));
    EXPECT_FALSE(Server::fromJSON(encoded).location);
}

TEST(ServerJSONTest, RequiredKeysAndProtocolAreStrict) {
    const std::vector<const char*> broken = {
        R"({"bundleId":2,"ip":"a","serverProtocol":"ikev2_ipsec"})",
        R"({"id":"1","bundleId":2,"ip":"a","serverProtocol":"ikev2_ipsec"})",
        R"({"id":1,"ip":"a","serverProtocol":"ikev2_ipsec"})",
        R"({"id":1,"bundleId":2,"serverProtocol":"ikev2_ipsec"})",
        R"({"id":1,"bundleId":2,"ip":"a"})",
        R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"IKEV2_IPSEC"})",
        R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"wireguard"})",
        R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":3})",
        R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"ferrowave","hostname":5})",
        R"({"id":1,"bundleId":2,"ip":"a","serverProtocol":"ferrowave","tunnelCidrs":"10.0.0.0/8"})",
        R"([1,2])",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Server::fromJSON(json::parse(text)), clientapi::DecodingError);
    }
}

TEST(ServerTest, EqualityIgnoresLocationOnly) {
    auto base = makeServer();
    auto moved = base;
    moved.location = clientapi::Location(0, 0);
    EXPECT_EQ(base, moved);
    auto reordered = base;
    reordered.tunnelCidrs = std::vector<std::string>{"192.168.0.0/16", "10.0.0.0/8"};
    EXPECT_NE(base, reordered);
    auto noRanges = base;
    noRanges.tunnelCidrs = std::nullopt;
    EXPECT_NE(base, noRanges);
    auto otherKey = base;
    otherKey.serverPublicKey = std::nullopt;
    EXPECT_NE(base, otherKey);
}

TEST(ServerTest, TextAndTag) {
    Server bare(7, 42, std::nullopt, "10.0.0.1", std::nullopt, ServerProtocol::udp);
    EXPECT_EQ(bare.description(), "(id: 7, hostname: nil, protocol: udp)");
    EXPECT_EQ(makeServer().description(), "(id: 7, hostname: gw.example, protocol: ferrowave)");
    Server ikev2(1, 42, std::nullopt, "10.0.0.1", std::nullopt, ServerProtocol::ikev2);
    EXPECT_EQ(ikev2.connectionTag(), "42|ikev2_ipsec|");
    EXPECT_EQ(makeServer().connectionTag(), "42|ferrowave|gw.example");
}

TEST(ThreatBlockConfigTest, Text) {
    EXPECT_EQ(ThreatBlockConfig(false, std::nullopt).description(), "(enabled: false, dnsServers: [])");
    EXPECT_EQ(ThreatBlockConfig(true, std::vector<std::string>{"1.2.3.4", "5.6.7.8"}).description(),
              R"((enabled: true, dnsServers: ["1.2.3.4", "5.6.7.8"]))");
}

class VPNConfigTest : public ::testing::Test {
protected:
    VPNConfigTest() : keychain_(std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials")) {
        keychain_->set("user", "pw");
    }

    VPNConfig make(std::optional<ThreatBlockConfig> threatBlock, std::optional<std::vector<std::string>> custom) {
        auto server = makeServer();
        return VPNConfig(server.hostname, server.ip, server.serverPublicKey, server.serverLocalIp, server.serverProtocol,
                         *VPNCredentials::make(keychain_, "user"), server.connectionTag(), OnDemandConfig(std::nullopt, true),
                         std::move(threatBlock), std::move(custom), server.tunnelCidrs);
    }

    testsupport::TempHome home_;
    std::shared_ptr<platform::Keychain> keychain_;
};

TEST_F(VPNConfigTest, DNSServersPrecedence) {
    using List = std::vector<std::string>;
    const List threat{"9.9.9.9"};
    const List custom{"10.1.1.1", "10.1.1.2"};
    const List builtIn{"1.1.1.1", "1.0.0.1"};
    struct Case {
        const char* name;
        std::optional<ThreatBlockConfig> threatBlock;
        std::optional<List> custom;
        List expected;
    };
    const std::vector<Case> cases = {
        {"threatBlockWins", ThreatBlockConfig(true, threat), custom, threat},
        {"threatBlockWithoutList", ThreatBlockConfig(true, std::nullopt), custom, custom},
        {"threatBlockEmptyList", ThreatBlockConfig(true, List{}), custom, custom},
        {"threatBlockOff", ThreatBlockConfig(false, threat), custom, custom},
        {"threatBlockOffNoCustom", ThreatBlockConfig(false, threat), std::nullopt, builtIn},
        {"customEmpty", std::nullopt, List{}, builtIn},
        {"nothing", std::nullopt, std::nullopt, builtIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make(c.threatBlock, c.custom).dnsServers(), c.expected);
    }
    EXPECT_EQ(make(std::nullopt, std::nullopt).tag, "42|ferrowave|gw.example");
}

class VPNCredentialsTest : public ::testing::Test {
protected:
    testsupport::TempHome home_;
    VPNLogCapture log_;
    std::shared_ptr<platform::Keychain> keychain_ =
        std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials");
};

TEST_F(VPNCredentialsTest, PasswordIsReadAnewOnEveryAccess) {
    keychain_->set("vpnuser", "first");
    auto credentials = VPNCredentials::make(keychain_, "vpnuser");
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->password(), "first");
    auto reference = credentials->passwordReference();
    ASSERT_TRUE(reference);
    EXPECT_EQ(platform::Keychain::valueForPersistentReference(std::string(reference->begin(), reference->end())), "first");

    keychain_->set("vpnuser", "second");
    EXPECT_EQ(credentials->password(), "second");
    keychain_->remove("vpnuser");
    EXPECT_EQ(credentials->password(), std::nullopt);
    EXPECT_EQ(credentials->passwordReference(), std::nullopt);
    EXPECT_TRUE(log_.logger->lines().empty()) << "a missing item is no keychain error";
}

TEST_F(VPNCredentialsTest, NeitherPasswordNorReferenceFailsWithItsLine) {
    keychain_->set("someone-else", "pw");
    EXPECT_FALSE(VPNCredentials::make(keychain_, "vpnuser"));
    EXPECT_EQ(log_.logger->texts("error"),
              std::vector<std::string>{
                  "[VPNCredentials] Couldn't retrieve neither password ref nor password itself from the keychain."});
}

TEST_F(VPNCredentialsTest, SilentUntilALoggerIsInstalled) {
    VPNWrapper::setLogger(nullptr);
    EXPECT_FALSE(VPNCredentials::make(keychain_, "nobody"));
    EXPECT_TRUE(log_.logger->lines().empty());
}

} // namespace
} // namespace velmora::testing
