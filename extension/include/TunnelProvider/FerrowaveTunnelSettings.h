#pragma once

#include "platform/tunnels/NETunnelProviderProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunnelprovider {

// What a Ferrowave tunnel needs, read from the provider configuration that the Ferrowave
// SDK writes: the tunnel document in "configFileData" (interface and peer) and the
// "tag". Holds the private key: never log it.
struct FerrowaveTunnelSettings {
    std::string privateKey;             // interface / private_key (Base64 of 32 bytes)
    std::string address;                // interface / address, "10.6.12.2/32"
    std::vector<std::string> dns;       // interface / dns, split at ","
    std::vector<std::string> tunnelCidrs;  // interface / tunnel_cidrs, split at ","
    std::string peerPublicKey;          // peer / public_key
    std::string endpoint;               // peer / endpoint, "host:port"
    std::string allowedIps;             // peer / allowed_ips
    int64_t persistentKeepalive = 0;    // peer / persistent_keepalive
    std::string tag;
    // The profile's switches (protocol fields, not part of the dictionary).
    bool includeAllNetworks = false;
    bool excludeLocalNetworks = false;

    // Nothing when the dictionary has no usable tunnel document (absent, not JSON, a
    // member missing or of the wrong type, a key that is not 32 bytes of Base64).
    static std::optional<FerrowaveTunnelSettings> read(const platform::NEProviderConfiguration& configuration);
};

} // namespace tunnelprovider
