#pragma once

#include "VPN/VPNConnectorGate.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

// What the connector and the connection helper ask of the local verification.
class VPNAuthenticator {
public:
    virtual ~VPNAuthenticator() = default;
    virtual bool requiresAuthentication(std::optional<std::int64_t> serverId) = 0;
    virtual void verifyBeforeConnectToBundles(std::optional<std::int64_t> serverId,
                                              std::weak_ptr<VPNConnectorGate> connector) = 0;
    virtual void verifyBeforeConnectToBundle(std::optional<std::int64_t> serverId,
                                             std::weak_ptr<VPNConnectorGate> connector) = 0;
};

} // namespace velmora
