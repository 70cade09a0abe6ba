#pragma once

#include "VPN/VPNDriverProtocol.h"
#include "VPN/VPNStatus.h"

#include <memory>
#include <vector>

namespace velmora {

// Merges the statuses of the three drivers into the one status the application sees:
// while one tunnel is up or coming up, another driver's report does not hide it.
class VPNStatusReducer {
public:
    // drivers in the order IKEv2, OpenVPN, Ferrowave. The first that is connected or
    // connecting wins; otherwise `status` comes back. Null entries are passed over.
    VPNStatus reduce(const std::vector<std::shared_ptr<VPNDriverProtocol>>& drivers, const VPNStatus& status) const;
};

} // namespace velmora
