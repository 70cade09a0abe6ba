#pragma once

#include <string>

namespace platform {

// Whether a profile's server names one gateway, as charon reads its remote address. charon
// also takes ranges ("10.0.0.1-10.0.0.9"), subnets, "%any" and the unspecified addresses as
// "whoever answers", so a profile could have it initiate towards, or accept, a gateway the
// member never named. Only a single unicast address or a host name passes: an address
// neither unspecified, multicast nor broadcast, and a host name of letters, digits, hyphens
// (not at a label's ends) and underscores in dot-separated labels, whose last label holds a
// letter (so no range or address in disguise).
class GatewayAddress {
public:
    static bool namesOneGateway(const std::string& text);
};

} // namespace platform
