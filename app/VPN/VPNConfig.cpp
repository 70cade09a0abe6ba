#include "VPN/VPNConfig.h"

namespace velmora {

VPNConfig::VPNConfig(std::optional<std::string> serverHostname, std::string serverIp,
                     std::optional<std::string> serverPublicKey, std::optional<std::string> serverLocalIp,
                     clientapi::ServerProtocol serverProtocol, VPNCredentials credentials,
                     std::optional<std::string> tag, OnDemandConfig onDemandConfig,
                     std::optional<ThreatBlockConfig> threatBlockConfig,
                     std::optional<std::vector<std::string>> customDNSServers,
                     std::optional<std::vector<std::string>> tunnelCidrs)
    : serverHostname(std::move(serverHostname)),
      serverIp(std::move(serverIp)),
      serverPublicKey(std::move(serverPublicKey)),
      serverLocalIp(std::move(serverLocalIp)),
      serverProtocol(serverProtocol),
      credentials(std::move(credentials)),
      tag(std::move(tag)),
      onDemandConfig(std::move(onDemandConfig)),
      threatBlockConfig(std::move(threatBlockConfig)),
      customDNSServers(std::move(customDNSServers)),
      tunnelCidrs(std::move(tunnelCidrs)) {}

const std::vector<std::string>& VPNConfig::defaultDNSServers() {
    static const std::vector<std::string> servers{"1.1.1.1", "1.0.0.1"};
    return servers;
}

std::vector<std::string> VPNConfig::dnsServers() const {
    if (threatBlockConfig && threatBlockConfig->enabled && threatBlockConfig->dnsServers &&
        !threatBlockConfig->dnsServers->empty()) {
        return *threatBlockConfig->dnsServers;
    }
    if (customDNSServers && !customDNSServers->empty()) return *customDNSServers;
    return defaultDNSServers();
}

} // namespace velmora
