/*
 * Turns an on-demand rule into JSON and back, with enums stored as plain integers; reading demands
 * a known action, while a missing member falls back to its default.
 */
#include "platform/tunnels/NEOnDemandRule.h"

namespace platform {

nlohmann::json NEOnDemandRule::toJSON() const {
    nlohmann::json json{{"action", static_cast<int>(action)},
                        {"interfaceTypeMatch", static_cast<int>(interfaceTypeMatch)},
                        {"ssidMatch", ssidMatch},
                        {"dnsSearchDomainMatch", dnsSearchDomainMatch},
                        {"dnsServerAddressMatch", dnsServerAddressMatch}};
    if (probeURL) {
        json["probeURL"] = *probeURL;
    }
    return json;
}

NEOnDemandRule NEOnDemandRule::fromJSON(const nlohmann::json& json) {
    NEOnDemandRule rule;
    const int action = json.at("action").get<int>();
    // Checked before the cast, so 0 or 5 throws here and never reaches the enum.
    if (action < 1 || action > 4) {
        throw nlohmann::json::other_error::create(501, "unknown on-demand action", &json);
    }
    rule.action = static_cast<Action>(action);
    const int match = json.value("interfaceTypeMatch", 0);
    // Out of range is tolerated, unlike the action: 7 becomes any.
    rule.interfaceTypeMatch = (match >= 0 && match <= 3) ? static_cast<InterfaceTypeMatch>(match) : InterfaceTypeMatch::any;
    rule.ssidMatch = json.value("ssidMatch", std::vector<std::string>{});
    rule.dnsSearchDomainMatch = json.value("dnsSearchDomainMatch", std::vector<std::string>{});
    rule.dnsServerAddressMatch = json.value("dnsServerAddressMatch", std::vector<std::string>{});
    // Mirrors toJSON, which writes the key only when a URL is set, so an absent one stays absent.
    if (json.contains("probeURL")) {
        rule.probeURL = json.at("probeURL").get<std::string>();
    }
    return rule;
}

} // namespace platform
