#pragma once

#include "IKEv2NetworkSDK/VPNConfig.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"

#include <memory>

namespace ikev2 {

// The IKEv2 protocol of the SDK's profile: the configuration's values and fixed proposals
// (IKE AES-256-GCM, SHA-384, group 15, 480 minutes; child AES-256, SHA-256).
class IKEv2ProtocolBuilder {
public:
    static std::shared_ptr<platform::NEVPNProtocolIKEv2> build(const VPNConfig& config);
};

} // namespace ikev2
