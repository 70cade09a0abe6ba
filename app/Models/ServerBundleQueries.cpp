#include "Models/ServerBundleQueries.h"

#include "Models/ConnectionTag.h"

#include <algorithm>

namespace velmora {

using clientapi::ServerProtocol;

std::optional<ServerLists> serversByProtocol(const clientapi::ServerBundle& bundle) {
    if (!bundle.technologies) return std::nullopt;
    std::optional<ServerLists> result;
    for (const auto& technology : *bundle.technologies) {
        if (!technology.identifier) continue;
        auto protocol = serverProtocol(*technology.identifier);
        if (!protocol || !clientapi::isVPNProtocol(*protocol)) continue;
        if (!technology.ips || technology.ips->empty()) continue;
        std::vector<Server> servers;
        for (const auto& ip : *technology.ips) {
            if (!bundle.id || !ip.id || !ip.address) continue;
            // No list and an empty one (as the stored catalogue gives back an absent list)
            // both mean a gateway for all traffic: an empty list would give the tunnel no
            // route at all.
            std::optional<std::vector<std::string>> cidrs;
            if (ip.hasTunnelCidrs()) {
                cidrs.emplace();
                for (const auto& cidr : *ip.tunnelCidrs) cidrs->push_back(cidr.cidrString());
            }
            servers.emplace_back(*ip.id, *bundle.id, ip.hostname, *ip.address, ip.location, *protocol, ip.serverKey,
                                 ip.serverLocalIp, std::move(cidrs));
        }
        if (!result) result.emplace();
        auto& list = (*result)[*protocol];
        list.insert(list.end(), std::make_move_iterator(servers.begin()), std::make_move_iterator(servers.end()));
    }
    return result;
}

bool hasServers(const clientapi::ServerBundle& bundle, std::optional<ServerProtocol> protocol) {
    if (!bundle.technologies) return false;
    const auto& technologies = *bundle.technologies;
    if (!protocol) {
        return std::any_of(technologies.begin(), technologies.end(),
                           [](const clientapi::Technology& t) { return t.ips && !t.ips->empty(); });
    }
    const std::string identifier = clientapi::rawValue(*protocol);
    auto first = std::find_if(technologies.begin(), technologies.end(),
                              [&](const clientapi::Technology& t) { return t.identifier == identifier; });
    return first != technologies.end() && first->ips && !first->ips->empty();
}

clientapi::ServerBundle& removeIKEv2Technologies(clientapi::ServerBundle& bundle) {
    if (!bundle.hasTunnelCidrs() || !bundle.technologies) return bundle;
    const std::string ikev2 = clientapi::rawValue(ServerProtocol::ikev2);
    std::erase_if(*bundle.technologies, [&](const clientapi::Technology& t) { return t.identifier == ikev2; });
    return bundle;
}

} // namespace velmora
