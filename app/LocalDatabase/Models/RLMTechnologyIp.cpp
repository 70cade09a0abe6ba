#include "LocalDatabase/Models/RLMTechnologyIp.h"

namespace velmora {

RLMTechnologyIp::RLMTechnologyIp(const clientapi::TechnologyIp& ip)
    : id(ip.id.value_or(0)),
      address(ip.address.value_or("")),
      version(ip.version.value_or(0)),
      serverKey(ip.serverKey),
      serverLocalIp(ip.serverLocalIp),
      hostname(ip.hostname) {
    if (ip.location) location.emplace(*ip.location);
    if (ip.tunnelCidrs) {
        tunnelCidrs.reserve(ip.tunnelCidrs->size());
        for (const auto& cidr : *ip.tunnelCidrs) tunnelCidrs.emplace_back(cidr);
    }
}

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
