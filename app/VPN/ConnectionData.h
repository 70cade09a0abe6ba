#pragma once

#include "ClientAPISDK/ServerProtocol.h"

#include <string>

namespace velmora {

// One open connection: the Mac's address inside the tunnel, the gateway server's
// address and the tunnel technology.
struct ConnectionData {
    std::string privateIp;
    std::string serverIp;
    clientapi::ServerProtocol serverProtocol;

    friend bool operator==(const ConnectionData&, const ConnectionData&) = default;
};

} // namespace velmora
