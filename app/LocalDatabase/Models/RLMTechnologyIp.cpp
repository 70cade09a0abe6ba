#include "LocalDatabase/Models/RLMTechnologyIp.h"

namespace velmora {

clientapi::TechnologyIp RLMTechnologyIp::toModel() const& { return RLMTechnologyIp(*this).toModel(); }

clientapi::TechnologyIp RLMTechnologyIp::toModel() && {
    std::optional<clientapi::Location> modelLocation;
    if (location) modelLocation = location->toModel();
    std::vector<clientapi::TunnelCidr> cidrs;
    cidrs.reserve(tunnelCidrs.size());
    for (const auto& cidr : tunnelCidrs) cidrs.push_back(cidr.toModel());
    return clientapi::TechnologyIp(id, std::move(address), version, std::move(modelLocation), std::move(serverKey),
                                   std::move(serverLocalIp), std::move(hostname), std::move(cidrs));
}

} // namespace velmora
