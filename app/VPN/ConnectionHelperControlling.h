#pragma once

#include "VPN/ConnectionHelperProtocol.h"

#include <vector>

namespace velmora {

// What the reconnect rules need of the connection helper beyond the status and the connect
// to one gateway: the connect to the best of a list, and the disconnect.
class ConnectionHelperControlling : public ConnectionHelperProtocol {
public:
    virtual void connectToBundles(const std::vector<clientapi::ServerBundle>& bundles, bool isReconnect) = 0;
    virtual void disconnect() = 0;
};

} // namespace velmora
