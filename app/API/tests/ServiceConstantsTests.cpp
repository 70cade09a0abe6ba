#include "API/ActivityLoggingEndpoint.h"
#include "API/B2BEndpoint.h"
#include "API/ServiceConstants.h"
#include "API/TwoFactorEndpoint.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// The service keys its behaviour on these texts; a change here breaks the service's
// recognition of this client.
TEST(ServiceConstantsTest, WireValuesStayAsTheServiceKnowsThem) {
    namespace sc = ServiceConstants;
    EXPECT_STREQ(sc::platformName, "macos");
    EXPECT_STREQ(sc::userAgentSystemName, "Mac OS X");
    EXPECT_STREQ(sc::userAgentDistribution, "Sideload");
    EXPECT_EQ(sc::pushPlatformId, 100);
    EXPECT_STREQ(sc::renewTokenKey, "renew_token");
    EXPECT_STREQ(sc::pushClientIdKey, "app_user_uid");
    EXPECT_STREQ(sc::analyticsEventsPath, "/v1/events");
    EXPECT_STREQ(sc::serverAddressKey, "server_ip");
    EXPECT_STREQ(sc::tokensKeychainService, "com.quillon.macos.crewvane.tokens");
}

TEST(ServiceConstantsTest, ActivityNamesPerTechnology) {
    using clientapi::ServerProtocol;
    const std::vector<std::pair<ServerProtocol, std::string>> names{
        {ServerProtocol::ikev2, "ikev2"},         {ServerProtocol::tcp, "openvpn-tcp"},
        {ServerProtocol::udp, "openvpn-udp"},     {ServerProtocol::ferrowave, "ferrowave"},
        {ServerProtocol::proxy, "proxy-ssl"},     {ServerProtocol::proxyThreatBlock, "proxy-ssl-threatblock"},
    };
    for (const auto& [protocol, name] : names) {
        EXPECT_EQ(ActivityLoggingEndpoint::activityName(protocol), name);
        bool ownName = protocol == ServerProtocol::ikev2 || protocol == ServerProtocol::tcp || protocol == ServerProtocol::udp;
        if (ownName) {
            EXPECT_NE(name, clientapi::rawValue(protocol));
        }
    }
}

TEST(ServiceConstantsTest, ActivateSendsTheTokenOnlyWhenTheFlowHasOne) {
    auto with = TwoFactorEndpoint::activate("st", "totp", "act", "1")->parameters();
    auto without = TwoFactorEndpoint::activate("st", "totp", std::nullopt, "1")->parameters();
    ASSERT_TRUE(with && without);
    EXPECT_EQ((*with)["token"], "act");
    EXPECT_FALSE(without->contains("token"));
    EXPECT_EQ((*B2BEndpoint::refreshTokens("r")->parameters())["renew_token"], "r");
}

TEST(ServiceConstantsTest, PathValuesAreEscaped) {
    EXPECT_EQ(percentEscapedPathSegment("a/b?c#d e"), "a%2Fb%3Fc%23d%20e");
    EXPECT_EQ(percentEscapedPathSegment("Az09-._~"), "Az09-._~");
    EXPECT_EQ(TwoFactorEndpoint::remove("../x")->path(), "/v1/users/current/2fa/..%2Fx");
}

} // namespace
} // namespace velmora
