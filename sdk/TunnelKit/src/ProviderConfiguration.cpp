/*
 * Turns a VPNConfig into the protocol object that a profile stores for its tunnel provider. The
 * connection settings travel as a JSON document under configFileData, next to a few plain entries
 * such as the tag, which is read back later to label the reported state.
 */
#include "TunnelKit/ProviderConfiguration.h"

#include <nlohmann/json.hpp>

namespace tunnelkit {

namespace {
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += items[i];
    }
    return out;
}
} // namespace

// Defaults apply when a list is absent, not when it is empty: an empty dnsServers gives an empty
// string. The ordered JSON type keeps members in the order written here.
std::string ProviderConfiguration::tunnelDocument(const VPNConfig& config) {
    nlohmann::ordered_json interface;
    interface[privateKeyMember] = config.clientPrivateKey;
    interface["address"] = config.localIp + "/" + config.localIpNetmask;
    interface["dns"] = config.dnsServers ? join(*config.dnsServers) : std::string("1.1.1.1,1.0.0.1");
    interface["tunnel_cidrs"] = config.tunnelCidrs ? join(*config.tunnelCidrs) : std::string("0.0.0.0/0");
    nlohmann::ordered_json peer;
    peer[publicKeyMember] = config.serverPublicKey;
    peer["endpoint"] = config.serverIp + ":" + std::to_string(config.serverPort);
    peer[allowedAddressesMember] = "0.0.0.0/0";
    peer["persistent_keepalive"] = 25;
    nlohmann::ordered_json document;
    document["interface"] = std::move(interface);
    document["peer"] = std::move(peer);
    return document.dump(2);
}

std::shared_ptr<platform::NETunnelProviderProtocol> ProviderConfiguration::build(
    const VPNConfig& config, const std::optional<std::string>& providerBundleIdentifier) {
    auto protocol = std::make_shared<platform::NETunnelProviderProtocol>();
    protocol->providerBundleIdentifier = providerBundleIdentifier;
    protocol->serverAddress = config.serverIp;
    protocol->username = config.username;
    const std::string document = tunnelDocument(config);
    platform::NEProviderConfiguration dictionary;
    // Holds the private key; deletePassword erases this entry and leaves the others.
    dictionary["configFileData"] = platform::NEProviderData(document.begin(), document.end());
    dictionary["tag"] = config.tag.value_or("");
    if (config.dnsServers) dictionary["dnsServers"] = *config.dnsServers;
    if (config.tunnelCidrs) dictionary["tunnelCidrs"] = *config.tunnelCidrs;
    // A split tunnel with routes of its own is never an include-all-networks tunnel.
    const bool hasRoutes = config.tunnelCidrs && !config.tunnelCidrs->empty();
    // With includeAllNetworks true and one route in tunnelCidrs the result is false; an absent or
    // empty list leaves it true.
    protocol->includeAllNetworks = config.includeAllNetworks.value_or(false) && !hasRoutes;
    protocol->excludeLocalNetworks = config.excludeLocalNetworks.value_or(false);
    protocol->providerConfiguration = std::move(dictionary);
    return protocol;
}

// Gives nullopt when the dictionary, the entry or a string value is missing. build stores an empty
// string for a config without a tag, so that case comes back as an empty string.
std::optional<std::string> ProviderConfiguration::tag(const platform::NETunnelProviderProtocol& protocol) {
    if (!protocol.providerConfiguration) return std::nullopt;
    auto it = protocol.providerConfiguration->find("tag");
    if (it == protocol.providerConfiguration->end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::nullopt;
}

} // namespace tunnelkit
