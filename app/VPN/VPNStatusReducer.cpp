#include "VPN/VPNStatusReducer.h"

namespace velmora {

VPNStatus VPNStatusReducer::reduce(const std::vector<std::shared_ptr<VPNDriverProtocol>>& drivers,
                                   const VPNStatus& status) const {
    for (const auto& driver : drivers) {
        if (!driver) continue;
        VPNStatus current = driver->status();
        if (current.isConnected() || current.isConnecting()) return current;
    }
    return status;
}

} // namespace velmora
