#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The threat-block part of a tunnel's configuration: whether DNS filtering is on and the
// service's filtering DNS servers (none while it is off).
class ThreatBlockConfig {
public:
    ThreatBlockConfig() = default;
    ThreatBlockConfig(bool enabled, std::optional<std::vector<std::string>> dnsServers)
        : enabled(enabled), dnsServers(std::move(dnsServers)) {}

    bool enabled = false;
    std::optional<std::vector<std::string>> dnsServers;

    // "(enabled: true, dnsServers: [\"10.0.0.1\", \"10.0.0.2\"])"; an absent list reads [].
    std::string description() const;

    friend bool operator==(const ThreatBlockConfig&, const ThreatBlockConfig&) = default;
};

} // namespace velmora
