#pragma once

#include "VPN/NetworkStatus.h"

namespace velmora {

// The last network status broadcast. The network counts as reachable for a connect
// request only when a provider is present and says reachable.
class ReachabilityProvider {
public:
    virtual ~ReachabilityProvider() = default;
    virtual NetworkStatus currentStatus() const = 0;
};

} // namespace velmora
