#pragma once

#include "VPN/VPNStatus.h"

#include "ClientAPISDK/ServerBundle.h"

namespace velmora {

// What the data observers need of the connection helper: the connection manager's current
// status, and the connect entry point (`isReconnect` true for reconnects the system starts,
// false for a connect as the member's own).
class ConnectionHelperProtocol {
public:
    virtual ~ConnectionHelperProtocol() = default;
    virtual VPNStatus connectionStatus() const = 0;
    virtual void connect(const clientapi::ServerBundle& bundle, bool isReconnect) = 0;
};

} // namespace velmora
