/*
 * Copies VPN profiles and turns them into JSON and back. toJSON() and fromJSON() mirror each
 * other: the optional parts, the on-demand rules and the protocol, are written when set and stay
 * unset when their key is absent. Rules and protocol convert themselves, and their exceptions pass
 * through.
 */
#include "platform/tunnels/NEVPNProfile.h"

namespace platform {

NEVPNProfile NEVPNProfile::deepCopy() const {
    NEVPNProfile copy = *this;
    // The plain copy shares the protocol object through its pointer; without the clone an edit
    // through one profile would show in the other.
    if (protocolConfiguration) {
        copy.protocolConfiguration = protocolConfiguration->clone();
    }
    return copy;
}

nlohmann::json NEVPNProfile::toJSON() const {
    nlohmann::json json{{"identifier", identifier},
                        {"type", type == Type::personal ? "personal" : "tunnelProvider"},
                        {"localizedDescription", localizedDescription},
                        {"enabled", enabled},
                        {"onDemandEnabled", onDemandEnabled}};
    if (onDemandRules) {
        auto rules = nlohmann::json::array();
        for (const auto& rule : *onDemandRules) rules.push_back(rule.toJSON());
        json["onDemandRules"] = std::move(rules);
    }
    if (protocolConfiguration) {
        json["protocolConfiguration"] = protocolConfiguration->toJSON();
    }
    return json;
}

NEVPNProfile NEVPNProfile::fromJSON(const nlohmann::json& json) {
    NEVPNProfile profile;
    profile.identifier = json.at("identifier").get<std::string>();
    // Any type other than "personal" reads as a tunnel provider, while a missing one throws, as
    // at() does.
    profile.type = json.at("type").get<std::string>() == "personal" ? Type::personal : Type::tunnelProvider;
    profile.localizedDescription = json.value("localizedDescription", std::string());
    profile.enabled = json.value("enabled", false);
    profile.onDemandEnabled = json.value("onDemandEnabled", false);
    if (json.contains("onDemandRules")) {
        NEOnDemandRules rules;
        for (const auto& rule : json.at("onDemandRules")) rules.push_back(NEOnDemandRule::fromJSON(rule));
        profile.onDemandRules = std::move(rules);
    }
    if (json.contains("protocolConfiguration")) {
        profile.protocolConfiguration = NEVPNProtocol::fromJSON(json.at("protocolConfiguration"));
    }
    return profile;
}

} // namespace platform
