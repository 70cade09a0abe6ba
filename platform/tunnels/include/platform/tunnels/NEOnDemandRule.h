#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// One rule of a VPN profile's on-demand list: what to do (connect, disconnect,
// evaluate, ignore) when the network matches. A rule without matches matches always.
class NEOnDemandRule {
public:
    enum class Action { connect = 1, disconnect = 2, evaluateConnection = 3, ignore = 4 };
    enum class InterfaceTypeMatch { any = 0, ethernet = 1, wiFi = 2, cellular = 3 };

    NEOnDemandRule() = default;
    explicit NEOnDemandRule(Action action) : action(action) {}
    // The "connect" rule with its default properties.
    static NEOnDemandRule connectRule() { return NEOnDemandRule(Action::connect); }
    static NEOnDemandRule disconnectRule() { return NEOnDemandRule(Action::disconnect); }

    Action action = Action::connect;
    InterfaceTypeMatch interfaceTypeMatch = InterfaceTypeMatch::any;
    std::vector<std::string> ssidMatch;
    std::vector<std::string> dnsSearchDomainMatch;
    std::vector<std::string> dnsServerAddressMatch;
    std::optional<std::string> probeURL;

    nlohmann::json toJSON() const;
    // Throws nlohmann::json::exception on a malformed rule.
    static NEOnDemandRule fromJSON(const nlohmann::json& json);

    bool operator==(const NEOnDemandRule&) const = default;
};

using NEOnDemandRules = std::vector<NEOnDemandRule>;

} // namespace platform
