/*
 * Turns the provider configuration dictionary into a settings value, or into nothing. The
 * document's bytes are parsed as JSON, its members copied into the fields and its comma-separated
 * lists cut into items; both keys and the endpoint are then checked before the result is returned.
 * The two profile switches keep their default of false here, and startTunnel fills them in from
 * the protocol afterwards.
 */
#include "TunnelProvider/FerrowaveTunnelSettings.h"

#include <nlohmann/json.hpp>

namespace tunnelprovider {

namespace {
// Empty items are dropped, so "a,,b," gives a and b, and an empty text gives an empty list. Spaces
// around an item are kept.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

bool isKey(const std::string& text) {
    // 32 bytes in standard Base64: 43 characters and one "=".
    if (text.size() != 44 || text[43] != '=') return false;
    for (size_t i = 0; i < 43; ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}
} // namespace

std::optional<FerrowaveTunnelSettings> FerrowaveTunnelSettings::read(const platform::NEProviderConfiguration& configuration) {
    auto document = configuration.find("configFileData");
    if (document == configuration.end()) return std::nullopt;
    const auto* bytes = std::get_if<platform::NEProviderData>(&document->second);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, damaged text comes back as a discarded value instead of a throw.
    auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    // at() throws for an absent member and get() for one of the wrong type; both end in the catch
    // below as an empty result.
    try {
        const auto& interface = json.at("interface");
        const auto& peer = json.at("peer");
        FerrowaveTunnelSettings settings;
        settings.privateKey = interface.at("private_key").get<std::string>();
        settings.address = interface.at("address").get<std::string>();
        settings.dns = split(interface.at("dns").get<std::string>());
        settings.tunnelCidrs = split(interface.at("tunnel_cidrs").get<std::string>());
        settings.peerPublicKey = peer.at("public_key").get<std::string>();
        settings.endpoint = peer.at("endpoint").get<std::string>();
        settings.allowedIps = peer.at("allowed_ips").get<std::string>();
        settings.persistentKeepalive = peer.at("persistent_keepalive").get<int64_t>();
        if (!isKey(settings.privateKey) || !isKey(settings.peerPublicKey) || settings.endpoint.empty()) {
            return std::nullopt;
        }
        // The tag is optional: absent or not a string, it stays empty and the read still succeeds.
        if (auto tag = configuration.find("tag"); tag != configuration.end()) {
            if (const auto* text = std::get_if<std::string>(&tag->second)) settings.tag = *text;
        }
        return settings;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace tunnelprovider
