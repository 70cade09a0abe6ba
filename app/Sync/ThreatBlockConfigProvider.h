#pragma once

#include "Sync/ThreatBlockConfig.h"

namespace velmora {

// The threat-block configuration for one connect request, built anew each time.
class ThreatBlockConfigProvider {
public:
    virtual ~ThreatBlockConfigProvider() = default;
    virtual ThreatBlockConfig threatBlockConfig() = 0;
};

} // namespace velmora
