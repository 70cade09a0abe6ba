/*
 * Turns the provider's JSON tunnel document into a checked EngineConfiguration, or throws
 * invalidConfiguration at the first value it cannot accept. fromProvider takes the keys first,
 * then the local address, DNS servers, tunnel blocks, endpoint, allowed blocks and keepalive,
 * using helpers that look a member up, check its type and name it in the error. The result is
 * returned after the last check, so a caller never gets a half-filled one. The methods after it
 * derive routing answers and the endpoint text from the stored values.
 */
#include "FerrowaveEngine/EngineConfiguration.h"

#include "FerrowaveEngine/EngineError.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace ferrowave::engine {

namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw EngineError(EngineErrorCode::invalidConfiguration, "Ferrowave configuration refused: " + what);
}

// The result is a reference into root, so root has to outlive its use.
const nlohmann::json& section(const nlohmann::json& root, const char* name) {
    const auto it = root.find(name);
    if (it == root.end()) {
        refuse(std::string("the tunnel document has no \"") + name + "\"");
    }
    if (!it->is_object()) {
        refuse(std::string("\"") + name + "\" is not an object");
    }
    return *it;
}

std::string text(const nlohmann::json& object, const char* sectionName, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) {
        refuse(std::string("\"") + sectionName + "\" has no \"" + name + "\"");
    }
    if (!it->is_string()) {
        refuse(std::string("\"") + sectionName + "/" + name + "\" is not a string");
    }
    return it->get<std::string>();
}

WireGuardKey key(const nlohmann::json& object, const char* sectionName, const char* name) {
    auto value = text(object, sectionName, name);
    auto parsed = WireGuardKey::fromBase64(value);
    // The text is overwritten before the check, so a refused key takes this path too. The message
    // below gives the member's name without the value, which may be a private key.
    std::fill(value.begin(), value.end(), '\0');
    if (!parsed) {
        refuse(std::string("\"") + sectionName + "/" + name + "\" is not a 32-byte Base64 key");
    }
    return *parsed;
}

// Comma-separated list; empty text is an empty list; blanks around entries are allowed.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    // The bound includes list.size() so that a trailing comma yields a last, empty entry: "a, b,"
    // gives "a", "b" and "". Such entries are kept and reach the caller's parser.
    while (start <= list.size()) {
        auto comma = list.find(',', start);
        if (comma == std::string::npos) {
            comma = list.size();
        }
        std::string item = list.substr(start, comma - start);
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        items.push_back(item);
        start = comma + 1;
    }
    // Empty or blank text comes out of the loop as one empty entry; that alone means an empty
    // list.
    if (items.size() == 1 && items.front().empty()) {
        items.clear();
    }
    return items;
}

std::vector<IpNetwork> networks(const std::string& list, const char* member) {
    std::vector<IpNetwork> result;
    for (const auto& item : split(list)) {
        auto network = IpNetwork::parse(item);
        if (!network) {
            refuse(std::string("\"") + member + "\" holds \"" + item + "\", which is not a CIDR block");
        }
        result.push_back(*network);
    }
    return result;
}

} // namespace

EngineConfiguration EngineConfiguration::fromProvider(const ProviderConfiguration& provider) {
    if (provider.configFileData.empty()) {
        refuse("the provider configuration has no tunnel document");
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, so it ends in
    // the same refusal as a document that is an array or a number.
    const auto root = nlohmann::json::parse(provider.configFileData, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        refuse("the tunnel document is not a JSON object");
    }
    const auto& interface = section(root, document::interface);
    const auto& peer = section(root, document::peer);

    EngineConfiguration result;
    result.privateKey_ = key(interface, document::interface, document::privateKey);
    result.gatewayPublicKey_ = key(peer, document::peer, document::publicKey);

    const auto address = text(interface, document::interface, document::address);
    const auto local = IpNetwork::parse(address, true);
    if (!local) {
        refuse("\"interface/address\" is \"" + address + "\", which is not an address with a prefix length");
    }
    result.localAddress_ = *local;

    // The document always carries "dns" and "tunnel_cidrs"; an older one without them
    // gets the SDK's defaults.
    const auto dnsText = interface.contains(document::dns) ? text(interface, document::interface, document::dns)
                                                           : std::string("1.1.1.1,1.0.0.1");
    // A member that is present but empty does not get the default: "dns" set to "" leaves the
    // server list empty.
    for (const auto& item : split(dnsText)) {
        auto server = IpAddress::parse(item);
        if (!server) {
            refuse("\"interface/dns\" holds \"" + item + "\", which is not an IP address");
        }
        result.dnsServers_.push_back(*server);
    }
    const auto cidrText = interface.contains(document::tunnelCidrs)
                              ? text(interface, document::interface, document::tunnelCidrs)
                              : std::string("0.0.0.0/0");
    result.tunnelCidrs_ = networks(cidrText, "interface/tunnel_cidrs");

    const auto endpoint = text(peer, document::peer, document::endpoint);
    // The last colon separates the port, since an IPv6 host has colons of its own:
    // "[fd00::1]:51820" splits into "[fd00::1]" and "51820", and the brackets are then stripped.
    // Host names are not resolved; the host must be a literal address.
    const auto colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        refuse("\"peer/endpoint\" is \"" + endpoint + "\", which is not address:port");
    }
    auto host = endpoint.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto gateway = IpAddress::parse(host);
    if (!gateway) {
        refuse("the gateway address \"" + host + "\" is not an IP address");
    }
    result.gatewayAddress_ = *gateway;
    const auto portText = endpoint.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so the end pointer is compared to
    // refuse "51820x". The range check covers what five digits can still hold, such as 70000, and
    // 0.
    if (portText.empty() || portText.size() > 5 || error != std::errc() ||
        end != portText.data() + portText.size() || port == 0 || port > 65535) {
        refuse("the gateway port \"" + portText + "\" is not a port number");
    }
    result.gatewayPort_ = static_cast<uint16_t>(port);

    // Without the member, the peer may carry the whole of IPv4 but no IPv6.
    result.allowedIps_ = peer.contains(document::allowedIps)
                             ? networks(text(peer, document::peer, document::allowedIps), "peer/allowed_ips")
                             : networks("0.0.0.0/0", "peer/allowed_ips");
    if (peer.contains(document::persistentKeepalive)) {
        const auto& keepalive = peer.at(document::persistentKeepalive);
        // The range is checked on the wide type before the value is narrowed to int. A fraction
        // such as 25.0 is not an integer to the JSON library and is refused; 0 is accepted.
        if (!keepalive.is_number_integer() || keepalive.get<long long>() < 0 || keepalive.get<long long>() > 65535) {
            refuse("\"peer/persistent_keepalive\" is not a number of seconds");
        }
        result.persistentKeepalive_ = keepalive.get<int>();
    }
    result.includeAllNetworks_ = provider.includeAllNetworks;
    result.excludeLocalNetworks_ = provider.excludeLocalNetworks;
    return result;
}

// Include-all decides by itself, whatever the blocks say. Otherwise one block of length 0 is
// enough, of either family, so "::/0" alone also gives true.
bool EngineConfiguration::routesAllTraffic() const {
    if (includeAllNetworks_) {
        return true;
    }
    for (const auto& cidr : tunnelCidrs_) {
        if (cidr.isDefaultRoute()) {
            return true;
        }
    }
    return false;
}

// False in one case: include-all on with exclude-local off. With include-all off,
// excludeLocalNetworks_ has no effect.
bool EngineConfiguration::keepsLocalNetworksOutside() const {
    return !includeAllNetworks_ || excludeLocalNetworks_;
}

std::string EngineConfiguration::endpointText() const {
    const auto host = gatewayAddress_.isV4() ? gatewayAddress_.toString() : "[" + gatewayAddress_.toString() + "]";
    return host + ":" + std::to_string(gatewayPort_);
}

} // namespace ferrowave::engine
