#pragma once

#include "TunnelKit/VPNConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowave {

// The settings of one Ferrowave tunnel as the application gives them. Each facade call
// copies them at the moment of the call. Holds the client's private key: never log it.
class FerrowaveConnectionConfig {
public:
    FerrowaveConnectionConfig(std::optional<std::string> name, std::string serverIp, int64_t serverPort,
                              std::optional<std::string> localIp, std::optional<std::string> localIpNetmask,
                              std::optional<std::vector<std::string>> dnsServers,
                              std::optional<std::vector<std::string>> tunnelCidrs, std::string username,
                              std::string serverPublicKey, std::string clientPrivateKey, std::optional<std::string> tag,
                              std::optional<bool> includeAllNetworks, std::optional<bool> excludeLocalNetworks);

    std::optional<std::string> name;
    std::string serverIp;
    int64_t serverPort;
    std::string localIp;         // "10.6.12.2" unless given
    std::string localIpNetmask;  // "32" unless given
    std::optional<std::vector<std::string>> dnsServers;
    std::optional<std::vector<std::string>> tunnelCidrs;
    std::string username;
    std::string serverPublicKey;
    std::string clientPrivateKey;
    std::optional<std::string> tag;
    std::optional<bool> includeAllNetworks;
    std::optional<bool> excludeLocalNetworks;

    // The core record, field by field.
    tunnelkit::VPNConfig vpnConfig() const;
};

} // namespace ferrowave
