/*
 * Takes in the settings of one tunnel, fills the gaps in the local address and netmask, and copies
 * the result into the core's record.
 */
#include "FerrowaveNetworkSDK/FerrowaveConnectionConfig.h"

namespace ferrowave {

// In the initialisers a name in brackets means the parameter, not the member, so value_or works on
// the optional argument. Only nullopt brings in a default; an empty string counts as given.
FerrowaveConnectionConfig::FerrowaveConnectionConfig(
    std::optional<std::string> name, std::string serverIp, int64_t serverPort, std::optional<std::string> localIp,
    std::optional<std::string> localIpNetmask, std::optional<std::vector<std::string>> dnsServers,
    std::optional<std::vector<std::string>> tunnelCidrs, std::string username, std::string serverPublicKey,
    std::string clientPrivateKey, std::optional<std::string> tag, std::optional<bool> includeAllNetworks,
    std::optional<bool> excludeLocalNetworks)
    : name(std::move(name)),
      serverIp(std::move(serverIp)),
      serverPort(serverPort),
      localIp(localIp.value_or("10.6.12.2")),
      localIpNetmask(localIpNetmask.value_or("32")),
      dnsServers(std::move(dnsServers)),
      tunnelCidrs(std::move(tunnelCidrs)),
      username(std::move(username)),
      serverPublicKey(std::move(serverPublicKey)),
      clientPrivateKey(std::move(clientPrivateKey)),
      tag(std::move(tag)),
      includeAllNetworks(includeAllNetworks),
      excludeLocalNetworks(excludeLocalNetworks) {}

// Builds a new record on each call, private key included. A setting added to the class must be
// copied here too, or the core never gets it.
tunnelkit::VPNConfig FerrowaveConnectionConfig::vpnConfig() const {
    tunnelkit::VPNConfig config;
    config.name = name;
    config.serverIp = serverIp;
    config.serverPort = serverPort;
    config.localIp = localIp;
    config.localIpNetmask = localIpNetmask;
    config.dnsServers = dnsServers;
    config.tunnelCidrs = tunnelCidrs;
    config.username = username;
    config.serverPublicKey = serverPublicKey;
    config.clientPrivateKey = clientPrivateKey;
    config.tag = tag;
    config.includeAllNetworks = includeAllNetworks;
    config.excludeLocalNetworks = excludeLocalNetworks;
    return config;
}

} // namespace ferrowave
