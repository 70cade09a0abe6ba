#pragma once

#include "ClientAPISDK/ServerBundle.h"

#include <string>
#include <vector>

namespace velmora::testing {

// A gateway as the service sends it: four technologies, each with `addresses` servers.
inline clientapi::ServerBundle makeGateway(int64_t id, int addresses = 4, bool tunnelCidrs = false,
                                           const std::string& tag = "") {
    static const char* kTechnologies[] = {"ikev2_ipsec", "openvpn_udp", "openvpn_tcp", "ferrowave"};
    std::vector<clientapi::Technology> technologies;
    for (int t = 0; t < 4; ++t) {
        std::vector<clientapi::TechnologyIp> ips;
        for (int a = 0; a < addresses; ++a) {
            std::optional<std::vector<clientapi::TunnelCidr>> cidrs;
            if (tunnelCidrs) cidrs = std::vector{clientapi::TunnelCidr(clientapi::TunnelCidrAddress(10, a, 0, 0), 16)};
            int64_t server = id * 100 + t * 10 + a;
            ips.emplace_back(server, "10." + std::to_string(id % 250) + "." + std::to_string(t) + "." + std::to_string(a),
                             4, clientapi::Location(52.0 + a, 13.0 + t), "key-" + std::to_string(server) + tag,
                             "100.64.0." + std::to_string(a), "s" + std::to_string(server) + ".gw.example", cidrs);
        }
        technologies.emplace_back(kTechnologies[t], "gw" + std::to_string(id) + ".example", std::move(ips));
    }
    return clientapi::ServerBundle(id, "gateway-" + std::to_string(id), "Gateway " + std::to_string(id) + tag,
                                   "gateway", id % 2 == 0, std::move(technologies), std::nullopt);
}

// The catalogue's fixed top level: the organization's gateways under "private", the
// shared ones under "shared" / "countries".
inline std::vector<clientapi::ServerBundle> makeCatalogue(int privateGateways, int sharedGateways,
                                                         const std::string& tag = "") {
    std::vector<clientapi::ServerBundle> organization;
    for (int i = 0; i < privateGateways; ++i) organization.push_back(makeGateway(1000 + i, 4, false, tag));
    std::vector<clientapi::ServerBundle> countries;
    for (int i = 0; i < sharedGateways; ++i) countries.push_back(makeGateway(500000 + i, 4, false, tag));
    clientapi::ServerBundle countriesBundle(3, "countries", "Countries", "filtration", std::nullopt, std::nullopt,
                                            std::move(countries));
    return {
        clientapi::ServerBundle(1, "private", "Organization", "filtration", std::nullopt, std::nullopt,
                                std::move(organization)),
        clientapi::ServerBundle(2, "shared", "Shared", "filtration", std::nullopt, std::nullopt,
                                std::vector{countriesBundle}),
    };
}

} // namespace velmora::testing
