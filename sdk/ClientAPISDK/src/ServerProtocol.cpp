/*
 * Translates server protocols to their text forms and back, and tells VPN protocols from proxy
 * ones. The reverse lookup runs the forward mapping over the list of protocols, so the spellings
 * live in a single switch.
 */
#include "ClientAPISDK/ServerProtocol.h"

namespace clientapi {

std::string rawValue(ServerProtocol protocol) {
    switch (protocol) {
    case ServerProtocol::ikev2: return "ikev2_ipsec";
    case ServerProtocol::tcp: return "openvpn_tcp";
    case ServerProtocol::udp: return "openvpn_udp";
    case ServerProtocol::ferrowave: return "ferrowave";
    case ServerProtocol::proxy: return "proxy_ssl";
    case ServerProtocol::proxyThreatBlock: return "proxy_ssl_threatblock";
    }
    // Reached for a value outside the named cases, such as one cast from an integer; it yields
    // empty text.
    return {};
}

// The comparison is exact, so "OPENVPN_TCP" gives nullopt. A protocol has to be in
// allServerProtocols to be found here.
std::optional<ServerProtocol> serverProtocolFromRawValue(std::string_view raw) {
    for (auto protocol : allServerProtocols) {
        if (rawValue(protocol) == raw) return protocol;
    }
    return std::nullopt;
}

bool isVPNProtocol(ServerProtocol protocol) {
    switch (protocol) {
    case ServerProtocol::ikev2:
    case ServerProtocol::tcp:
    case ServerProtocol::udp:
    case ServerProtocol::ferrowave: return true;
    case ServerProtocol::proxy:
    case ServerProtocol::proxyThreatBlock: return false;
    }
    return false;
}

} // namespace clientapi
