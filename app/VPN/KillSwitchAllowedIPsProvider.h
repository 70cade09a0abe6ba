#pragma once

#include <string>
#include <vector>

namespace velmora {

// The gateway addresses that stay reachable while the kill switch blocks everything
// else: every server address of the organization's and the shared gateways, each once,
// in no particular order. The servers repository answers it.
class KillSwitchAllowedIPsProvider {
public:
    virtual ~KillSwitchAllowedIPsProvider() = default;
    virtual std::vector<std::string> killSwitchAllowedIPs() const = 0;
};

} // namespace velmora
