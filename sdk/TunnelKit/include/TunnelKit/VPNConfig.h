#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunnelkit {

// Everything the provider configuration needs to describe one tunnel-provider tunnel.
// The client private key travels in it: never log a VPNConfig.
struct VPNConfig {
    std::optional<std::string> name;
    std::string serverIp;
    int64_t serverPort = 0;
    std::string localIp;
    std::string localIpNetmask;
    std::optional<std::vector<std::string>> dnsServers;
    std::optional<std::vector<std::string>> tunnelCidrs;
    std::string username;
    std::string serverPublicKey;
    std::string clientPrivateKey;
    std::optional<std::string> tag;
    std::optional<bool> includeAllNetworks;
    std::optional<bool> excludeLocalNetworks;

    bool operator==(const VPNConfig&) const = default;
};

} // namespace tunnelkit
