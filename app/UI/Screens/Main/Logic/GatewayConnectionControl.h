#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "VPN/VPNStatus.h"

#include <optional>

namespace velmora {

// What the main screen asks of connection control: the tunnel's status for one gateway,
// a connect as the member's own request, and a disconnect.
class GatewayConnectionControl {
public:
    virtual ~GatewayConnectionControl() = default;
    // Disconnected without details when the current tunnel does not concern this gateway.
    virtual VPNStatus status(const std::optional<clientapi::ServerBundle>& bundle) const = 0;
    virtual void connect(const clientapi::ServerBundle& bundle) = 0;
    virtual void disconnect() = 0;
};

} // namespace velmora
