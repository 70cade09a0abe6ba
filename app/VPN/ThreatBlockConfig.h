#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Whether threat block is on for one connect request, and its DNS servers.
class ThreatBlockConfig {
public:
    ThreatBlockConfig() = default;
    ThreatBlockConfig(bool enabled, std::optional<std::vector<std::string>> dnsServers)
        : enabled(enabled), dnsServers(std::move(dnsServers)) {}

    bool enabled = false;
    std::optional<std::vector<std::string>> dnsServers;

    // The log text: (enabled: true, dnsServers: ["1.2.3.4", "5.6.7.8"]); an absent list reads [].
    std::string description() const;

    friend bool operator==(const ThreatBlockConfig&, const ThreatBlockConfig&) = default;
};

} // namespace velmora
