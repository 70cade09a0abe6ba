#pragma once

#include "VPN/ThreatBlockConfig.h"

namespace velmora {

// Where the connection helper takes the threat-block configuration of every connect request.
class ThreatBlockConfigProvider {
public:
    virtual ~ThreatBlockConfigProvider() = default;
    virtual ThreatBlockConfig threatBlockConfig() const = 0;
};

} // namespace velmora
