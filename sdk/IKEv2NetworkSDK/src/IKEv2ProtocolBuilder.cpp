/*
 * Turns a VPNConfig into a new IKEv2 protocol object with a fixed choice of algorithms, ready to
 * be set on the personal VPN profile.
 */
#include "IKEv2NetworkSDK/IKEv2ProtocolBuilder.h"

namespace ikev2 {

std::shared_ptr<platform::NEVPNProtocolIKEv2> IKEv2ProtocolBuilder::build(const VPNConfig& config) {
    using namespace platform;
    auto protocol = std::make_shared<NEVPNProtocolIKEv2>();
    protocol->serverAddress = config.serverIp;
    // Only an absent identifier falls back to the server address; one that is present but empty is
    // passed on as it is.
    protocol->remoteIdentifier = config.remoteIdentifier.value_or(config.serverIp);
    protocol->username = config.username;
    protocol->passwordReference = config.passwordReference;
    // The tag travels as the local identifier; without a tag none is set.
    protocol->localIdentifier = config.tag;
    protocol->useExtendedAuthentication = true;
    protocol->disconnectOnSleep = false;
    protocol->IKESecurityAssociationParameters.encryptionAlgorithm = NEVPNIKEv2EncryptionAlgorithm::algorithmAES256GCM;
    protocol->IKESecurityAssociationParameters.integrityAlgorithm = NEVPNIKEv2IntegrityAlgorithm::SHA384;
    protocol->IKESecurityAssociationParameters.diffieHellmanGroup = NEVPNIKEv2DiffieHellmanGroup::group15;
    // 480 minutes are 8 hours. The child association below gets no lifetime or group here and
    // keeps its defaults.
    protocol->IKESecurityAssociationParameters.lifetimeMinutes = 480;
    protocol->childSecurityAssociationParameters.encryptionAlgorithm = NEVPNIKEv2EncryptionAlgorithm::algorithmAES256;
    protocol->childSecurityAssociationParameters.integrityAlgorithm = NEVPNIKEv2IntegrityAlgorithm::SHA256;
    return protocol;
}

} // namespace ikev2
