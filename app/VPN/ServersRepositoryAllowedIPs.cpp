#include "VPN/ServersRepositoryAllowedIPs.h"

#include "Models/ServerBundleQueries.h"

#include <set>

namespace velmora {

std::vector<std::string> ServersRepositoryAllowedIPs::killSwitchAllowedIPs() const {
    // The answer is a set, so the shared gateways' order does not matter: one read of the
    // catalogue and no sorting.
    auto gateways = serversRepository_->unorderedGateways();
    std::set<std::string> ips;
    auto add = [&](const std::vector<clientapi::ServerBundle>& bundles) {
        for (const auto& bundle : bundles) {
            auto lists = serversByProtocol(bundle);
            if (!lists) continue;
            for (const auto& [protocol, servers] : *lists)
                for (const auto& server : servers) ips.insert(server.ip);
        }
    };
    add(gateways.organization);
    add(gateways.shared);
    return {ips.begin(), ips.end()};
}

} // namespace velmora
