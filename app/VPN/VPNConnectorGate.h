#pragma once

#include <exception>

namespace velmora {

// The connection attempt a verification gates: go on with the prepared arguments, or end
// with an error. startConnecting throws its refusal (no network, no service ...).
class VPNConnectorGate {
public:
    virtual ~VPNConnectorGate() = default;
    virtual void startConnecting() = 0;
    virtual void connectorDidFail(std::exception_ptr error) = 0;
};

} // namespace velmora
