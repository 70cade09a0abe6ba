#pragma once

#include "OpenVPNHelperSDK/ManagementCommands.h"

#include <cstdint>

namespace openvpnhelper {

// What the management client reports to its driver, on the client's own thread.
class ClientDriverDelegate {
public:
    virtual ~ClientDriverDelegate() = default;
    virtual void clientDriverStateChange(const StateCommand& command) = 0;
    virtual void clientDriverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) = 0;
    virtual void clientDriverFailed() = 0;
};

} // namespace openvpnhelper
