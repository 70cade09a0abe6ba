#pragma once

#include "ClientAPISDK/ServerProtocol.h"

#include "platform/concurrency/Promise.h"

#include <string>

namespace velmora {

// Where a tunnel's two addresses come from: the public address under which the service
// sees this machine, and the address it holds inside the tunnel of the given technology.
class IPAddressProvider {
public:
    virtual ~IPAddressProvider() = default;
    virtual platform::Promise<std::string> publicIP() = 0;
    virtual platform::Promise<std::string> internalIP(clientapi::ServerProtocol serverProtocol) = 0;
};

} // namespace velmora
