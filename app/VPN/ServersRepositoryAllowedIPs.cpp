#include "VPN/ServersRepositoryAllowedIPs.h"

#include "VPN/ServerBundleQueries.h"

#include <set>

namespace velmora {

std::vector<std::string> ServersRepositoryAllowedIPs::killSwitchAllowedIPs() const {
    auto bundles = serversRepository_->organizationBundles();
    auto shared = serversRepository_->serverBundles();
    bundles.insert(bundles.end(), shared.begin(), shared.end());
    std::set<std::string> ips;
    for (const auto& bundle : bundles) {
        auto lists = serversByProtocol(bundle);
        if (!lists) continue;
        for (const auto& [protocol, servers] : *lists)
            for (const auto& server : servers) ips.insert(server.ip);
    }
    return {ips.begin(), ips.end()};
}

} // namespace velmora
