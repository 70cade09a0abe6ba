#pragma once

#include "ClientAPISDK/ServerProtocol.h"
#include "VPN/ThreatBlockConfig.h"
#include "VPN/OnDemandConfig.h"
#include "Models/VPNCredentials.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Everything one connection attempt hands to a driver. Built once per attempt.
class VPNConfig {
public:
    VPNConfig(std::optional<std::string> serverHostname, std::string serverIp,
              std::optional<std::string> serverPublicKey, std::optional<std::string> serverLocalIp,
              clientapi::ServerProtocol serverProtocol, VPNCredentials credentials, std::optional<std::string> tag,
              OnDemandConfig onDemandConfig, std::optional<ThreatBlockConfig> threatBlockConfig,
              std::optional<std::vector<std::string>> customDNSServers,
              std::optional<std::vector<std::string>> tunnelCidrs);

    const std::optional<std::string> serverHostname;
    const std::string serverIp;
    const std::optional<std::string> serverPublicKey;
    const std::optional<std::string> serverLocalIp;
    const clientapi::ServerProtocol serverProtocol;
    const VPNCredentials credentials;
    // "<bundleId>|<technology identifier>|<hostname>"; none for the placeholder profiles.
    const std::optional<std::string> tag;
    const OnDemandConfig onDemandConfig;
    const std::optional<ThreatBlockConfig> threatBlockConfig;
    const std::optional<std::vector<std::string>> customDNSServers;
    const std::optional<std::vector<std::string>> tunnelCidrs;

    // The tunnel's DNS servers: threat block's when it is on and has servers, else the
    // gateway's custom servers when there are any, else 1.1.1.1 and 1.0.0.1.
    std::vector<std::string> dnsServers() const;

    static const std::vector<std::string>& defaultDNSServers();
};

} // namespace velmora
