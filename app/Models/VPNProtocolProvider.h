#pragma once

#include "ClientAPISDK/ServerProtocol.h"

#include <optional>

namespace velmora {

// The member's preferred tunnel technology; none means automatic.
class VPNProtocolProvider {
public:
    virtual ~VPNProtocolProvider() = default;
    virtual std::optional<clientapi::ServerProtocol> preferredProtocol() const = 0;
};

} // namespace velmora
