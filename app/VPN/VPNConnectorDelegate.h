#pragma once

#include "VPN/VPNError.h"

namespace velmora {

// How a connect sequence ends: with an error, or finished (connected or stopped).
class VPNConnectorDelegate {
public:
    virtual ~VPNConnectorDelegate() = default;
    virtual void connectorDidFail(VPNError error) = 0;
    virtual void connectorDidFinish() = 0;
};

} // namespace velmora
