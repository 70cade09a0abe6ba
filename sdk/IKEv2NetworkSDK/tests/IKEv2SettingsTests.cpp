/*
 * Checks the settings side of the SDK without opening a tunnel: how a connection configuration
 * becomes an IKEv2 protocol object, which timeouts the shared configuration accepts, and how
 * manager states become status objects with plain numbers. The configuration is static and shared
 * by the whole process, so the test that changes it resets it before and after.
 */
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/IKEv2ProtocolBuilder.h"
#include "IKEv2NetworkSDK/IKEv2VPNConnectionConfig.h"
#include "IKEv2NetworkSDK/IKEv2VPNManagerStatus.h"

#include <gtest/gtest.h>

using namespace ikev2;
using namespace platform;

namespace {
// Puts all three levels into one list, so a test can compare the exact lines and their order
// whatever level they were logged at.
class Logger : public IKEv2NetworkSDKLogger {
public:
    void info(const std::string& t) override { lines.push_back(t); }
    void debug(const std::string& t) override { lines.push_back(t); }
    void error(const std::string& t) override { lines.push_back(t); }
    std::vector<std::string> lines;
};
} // namespace

TEST(IKEv2ProtocolBuilderTest, FixedProposalsWhateverTheConfiguration) {
    // No domain is given, so the record's serverDomain falls back to the address, and the remote
    // identifier follows it. The missing tag leaves the local identifier empty.
    IKEv2VPNConnectionConfig config("Office", std::nullopt, "198.51.100.4", "member", {9, 8, 7}, std::nullopt);
    auto record = config.vpnConfig();
    EXPECT_EQ(record.serverDomain, "198.51.100.4");
    auto protocol = IKEv2ProtocolBuilder::build(record);
    EXPECT_EQ(protocol->serverAddress, "198.51.100.4");
    EXPECT_EQ(protocol->remoteIdentifier, "198.51.100.4");  // defaults to the server
    EXPECT_FALSE(protocol->localIdentifier);
    EXPECT_EQ(protocol->username, "member");
    EXPECT_EQ(protocol->passwordReference, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_TRUE(protocol->useExtendedAuthentication);
    EXPECT_FALSE(protocol->disconnectOnSleep);
    EXPECT_EQ(protocol->IKESecurityAssociationParameters.encryptionAlgorithm,
              NEVPNIKEv2EncryptionAlgorithm::algorithmAES256GCM);
    // The raw numbers are checked as well as the name above, so renumbering an enum fails here
    // even though code using the names would still compile.
    EXPECT_EQ(static_cast<int>(protocol->IKESecurityAssociationParameters.encryptionAlgorithm), 6);
    EXPECT_EQ(static_cast<int>(protocol->IKESecurityAssociationParameters.integrityAlgorithm), 4);
    EXPECT_EQ(static_cast<int>(protocol->IKESecurityAssociationParameters.diffieHellmanGroup), 15);
    EXPECT_EQ(protocol->IKESecurityAssociationParameters.lifetimeMinutes, 480);
    EXPECT_EQ(static_cast<int>(protocol->childSecurityAssociationParameters.encryptionAlgorithm), 4);
    EXPECT_EQ(static_cast<int>(protocol->childSecurityAssociationParameters.integrityAlgorithm), 3);
    // Untouched values keep the defaults of a new protocol.
    NEVPNProtocolIKEv2 fresh;
    EXPECT_EQ(protocol->childSecurityAssociationParameters.diffieHellmanGroup,
              fresh.childSecurityAssociationParameters.diffieHellmanGroup);
    EXPECT_EQ(protocol->childSecurityAssociationParameters.lifetimeMinutes,
              fresh.childSecurityAssociationParameters.lifetimeMinutes);
    EXPECT_EQ(protocol->authenticationMethod, fresh.authenticationMethod);
    EXPECT_EQ(protocol->includeAllNetworks, fresh.includeAllNetworks);

    // The opposite case: a given domain becomes the remote identifier in place of the address, and
    // the tag becomes the local identifier.
    IKEv2VPNConnectionConfig tagged("Office", "gw.example", "198.51.100.4", "member", {}, "gw-3");
    auto withTag = IKEv2ProtocolBuilder::build(tagged.vpnConfig());
    EXPECT_EQ(withTag->remoteIdentifier, "gw.example");
    EXPECT_EQ(withTag->localIdentifier, "gw-3");
}

TEST(IKEv2NetworkSDKConfigurationTest, TimeOutOnlyFromOneToSixtySeconds) {
    IKEv2NetworkSDKConfiguration::reset();
    EXPECT_EQ(IKEv2NetworkSDKConfiguration::vpnOperationQueue()->label(), "IKEv2NetworkSDK.VPNOperationQueue");
    EXPECT_EQ(IKEv2NetworkSDKConfiguration::connectionTimeoutInterval(), 10.0);
    auto logger = std::make_shared<Logger>();
    IKEv2NetworkSDKConfiguration::setWithLogger(logger);
    const std::string refusal =
        "[IKEv2NetworkSDKConfiguration] Invalid timeout interval provided. Timeout interval should be in range from "
        "1 to 60 seconds.";
    // The nearest values outside the range on either side. Each is refused, leaves the earlier 10
    // seconds in place and logs one line.
    for (unsigned bad : {0u, 61u}) {
        IKEv2NetworkSDKConfiguration::setWithConnectionTimeoutInterval(bad);
        EXPECT_EQ(IKEv2NetworkSDKConfiguration::connectionTimeoutInterval(), 10.0) << bad;
    }
    // Comparing the whole list also shows that nothing but the two refusals was logged.
    EXPECT_EQ(logger->lines, (std::vector<std::string>{refusal, refusal}));
    // Both ends of the range are accepted. The upper one is read through the context, the route by
    // which VPNManager gets its timeout.
    IKEv2NetworkSDKConfiguration::setWithConnectionTimeoutInterval(1);
    EXPECT_EQ(IKEv2NetworkSDKConfiguration::connectionTimeoutInterval(), 1.0);
    IKEv2NetworkSDKConfiguration::setWithConnectionTimeoutInterval(60);
    EXPECT_EQ(IKEv2NetworkSDKConfiguration::context()->timeout(), 60.0);
    IKEv2NetworkSDKConfiguration::reset();
}

TEST(IKEv2VPNManagerStatusTest, StatusObjectsCarryPlainNumbers) {
    tunnelkit::VPNManagerState state;
    state.vpnState = tunnelkit::VPNState::error;
    // The 3 is the platform's own code. The status object below reports 1 instead, the position of
    // the matching SDK error case.
    state.error = ErrorObject{"NEVPNErrorDomain", 3, "failed"};
    IKEv2VPNManagerStatusObject failed(IKEv2VPNManagerStatus::from(state));
    EXPECT_EQ(static_cast<int>(failed.state()), 6);
    ASSERT_TRUE(failed.error());
    EXPECT_EQ(failed.error()->code, 1);  // connectionFailed is the second case
    state.vpnState = tunnelkit::VPNState::disconnected;
    EXPECT_EQ(static_cast<int>(IKEv2VPNManagerStatusObject(IKEv2VPNManagerStatus::from(state)).state()), 5);
    // The error set above is still in the state, so the missing error below shows that an initial
    // state does not pass it on.
    state.vpnState = tunnelkit::VPNState::initial;
    IKEv2VPNManagerStatusObject invalid(IKEv2VPNManagerStatus::from(state));
    EXPECT_EQ(static_cast<int>(invalid.state()), 0);
    EXPECT_FALSE(invalid.serverIp());
    EXPECT_FALSE(invalid.error());
    // The error state is 6, so 7 is the first number past it and gives an empty result rather than
    // a made-up state.
    EXPECT_FALSE(ikev2VPNManagerStateFromRaw(7));
    EXPECT_EQ(ikev2VPNManagerStateFromRaw(2), IKEv2VPNManagerState::connected);
}
