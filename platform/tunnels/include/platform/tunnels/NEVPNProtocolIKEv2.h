/*
 * Holds the settings of an IKEv2 tunnel as plain values: the identities and authentication choice,
 * and two separate proposals, one for the IKE association and one for its child. Server address,
 * username and password reference come from the base class, through which callers copy and
 * serialize the object without knowing its concrete type.
 */
#pragma once

#include "platform/tunnels/NEVPNProtocol.h"

namespace platform {

// Security-association proposal values of the IKEv2 client, numbered as the system numbers them.
enum class NEVPNIKEv2EncryptionAlgorithm : int {
    algorithmDES = 1, algorithm3DES = 2, algorithmAES128 = 3, algorithmAES256 = 4,
    algorithmAES128GCM = 5, algorithmAES256GCM = 6, algorithmChaCha20Poly1305 = 7,
};
enum class NEVPNIKEv2IntegrityAlgorithm : int {
    SHA96 = 1, SHA160 = 2, SHA256 = 3, SHA384 = 4, SHA512 = 5,
};
// The values are the group numbers themselves, so they have gaps (2 is followed by 5, 21 by 31):
// don't loop over them or use them as a dense index.
enum class NEVPNIKEv2DiffieHellmanGroup : int {
    invalid = 0, group1 = 1, group2 = 2, group5 = 5, group14 = 14, group15 = 15, group16 = 16,
    group17 = 17, group18 = 18, group19 = 19, group20 = 20, group21 = 21, group31 = 31,
};
enum class NEVPNIKEAuthenticationMethod : int { none = 0, certificate = 1, sharedSecret = 2 };

struct NEVPNIKEv2SecurityAssociationParameters {
    NEVPNIKEv2EncryptionAlgorithm encryptionAlgorithm = NEVPNIKEv2EncryptionAlgorithm::algorithmAES256;
    NEVPNIKEv2IntegrityAlgorithm integrityAlgorithm = NEVPNIKEv2IntegrityAlgorithm::SHA256;
    NEVPNIKEv2DiffieHellmanGroup diffieHellmanGroup = NEVPNIKEv2DiffieHellmanGroup::group14;
    // 1440 minutes is 24 hours.
    int lifetimeMinutes = 1440;

    nlohmann::json toJSON() const;
    static NEVPNIKEv2SecurityAssociationParameters fromJSON(const nlohmann::json& json);
    // Compares all four fields, so proposals that differ only in lifetime are unequal.
    bool operator==(const NEVPNIKEv2SecurityAssociationParameters&) const = default;
};

// The IKEv2 protocol of a personal VPN profile.
class NEVPNProtocolIKEv2 final : public NEVPNProtocol {
public:
    NEVPNProtocolIKEv2() = default;
    Kind kind() const override { return Kind::ikev2; }
    // The copy constructor suffices because every field, inherited ones included, is held by
    // value; a pointer member added later would be shared between the copies.
    std::shared_ptr<NEVPNProtocol> clone() const override { return std::make_shared<NEVPNProtocolIKEv2>(*this); }

    std::optional<std::string> remoteIdentifier;
    std::optional<std::string> localIdentifier;
    bool useExtendedAuthentication = false;
    NEVPNIKEAuthenticationMethod authenticationMethod = NEVPNIKEAuthenticationMethod::none;
    bool enablePFS = false;
    NEVPNIKEv2SecurityAssociationParameters IKESecurityAssociationParameters;
    NEVPNIKEv2SecurityAssociationParameters childSecurityAssociationParameters;

    nlohmann::json toJSON() const override;
    static std::shared_ptr<NEVPNProtocolIKEv2> fromJSONObject(const nlohmann::json& json);
};

} // namespace platform
