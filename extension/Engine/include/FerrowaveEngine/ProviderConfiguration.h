#pragma once

#include <platform/tunnels/NETunnelProviderProtocol.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine {

// What the provider hands the engine: the values that the Ferrowave SDK stores in the
// VPN profile. configFileData is the UTF-8 tunnel document, a JSON object
//   {"interface": {"private_key", "address", "dns", "tunnel_cidrs"},
//    "peer": {"public_key", "endpoint", "allowed_ips", "persistent_keepalive"}}
// and the two switches are the profile's include-all / exclude-local settings.
struct ProviderConfiguration {
    std::string configFileData;
    bool includeAllNetworks = false;
    bool excludeLocalNetworks = false;
    // The dictionary's copies of the lists; the tunnel document is what the engine reads.
    std::optional<std::vector<std::string>> dnsServers;
    std::optional<std::vector<std::string>> tunnelCidrs;

    // Reads the values from the tunnel-provider protocol of the profile. Throws
    // EngineError(invalidConfiguration) when it has no dictionary or no tunnel document.
    static ProviderConfiguration fromProtocol(const platform::NETunnelProviderProtocol& protocol);
};

// Member names of the tunnel document that the SDK writes and the engine reads.
namespace document {
inline constexpr const char* interface = "interface";
inline constexpr const char* peer = "peer";
inline constexpr const char* privateKey = "private_key";
inline constexpr const char* address = "address";
inline constexpr const char* dns = "dns";
inline constexpr const char* tunnelCidrs = "tunnel_cidrs";
inline constexpr const char* publicKey = "public_key";
inline constexpr const char* endpoint = "endpoint";
inline constexpr const char* allowedIps = "allowed_ips";
inline constexpr const char* persistentKeepalive = "persistent_keepalive";
} // namespace document

} // namespace ferrowave::engine
