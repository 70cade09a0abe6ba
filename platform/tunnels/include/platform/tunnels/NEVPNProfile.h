#pragma once

#include "platform/tunnels/NEOnDemandRule.h"
#include "platform/tunnels/NEVPNProtocol.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// One saved VPN profile as the preferences store keeps it: the application's personal
// (IKEv2) profile or a packet-tunnel provider profile.
struct NEVPNProfile {
    enum class Type { personal, tunnelProvider };

    std::string identifier;
    Type type = Type::tunnelProvider;
    std::string localizedDescription;
    bool enabled = false;
    bool onDemandEnabled = false;
    std::optional<NEOnDemandRules> onDemandRules;
    NEVPNProtocolPtr protocolConfiguration;

    // A copy that shares no protocol object with this one.
    NEVPNProfile deepCopy() const;
    nlohmann::json toJSON() const;
    // Throws nlohmann::json::exception on malformed input.
    static NEVPNProfile fromJSON(const nlohmann::json& json);
};

} // namespace platform
