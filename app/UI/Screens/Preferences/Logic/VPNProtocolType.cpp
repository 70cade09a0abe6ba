/*
 * Translates a protocol choice to and from its stored text, to the keys of its title and
 * description, and to and from the server protocol kept as the preference. Automatic has no server
 * protocol, so it travels as an empty optional in both directions. The switches name each
 * enumerator and have no default, so a compiler that warns about unhandled enumerators points at
 * the switches a new choice must join; the returns after them serve values outside the
 * enumeration.
 */
#include "UI/Screens/Preferences/Logic/VPNProtocolType.h"

namespace velmora {

std::string rawValue(VPNProtocolType type) {
    switch (type) {
    case VPNProtocolType::automatic: return "automatic";
    case VPNProtocolType::ikev2: return "ikev2";
    case VPNProtocolType::ovpnUdp: return "ovpnUdp";
    case VPNProtocolType::ovpnTcp: return "ovpnTcp";
    case VPNProtocolType::ferrowave: return "ferrowave";
    }
    return "";
}

// Searches by way of rawValue, so the two directions cannot drift apart. A new choice is found
// only once it is also in allVPNProtocolTypes. "ikev2" matches on the second pass, while "IKEv2"
// fails all five and gives nullopt.
std::optional<VPNProtocolType> vpnProtocolTypeFromRawValue(std::string_view raw) {
    for (auto type : allVPNProtocolTypes) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

std::string titleKey(VPNProtocolType type) {
    switch (type) {
    case VPNProtocolType::automatic: return "automatic_protocol";
    case VPNProtocolType::ikev2: return "ikev2_protocol";
    case VPNProtocolType::ovpnUdp: return "ovpn_udp_protocol";
    case VPNProtocolType::ovpnTcp: return "ovpn_tcp_protocol";
    case VPNProtocolType::ferrowave: return "ferrowave_protocol";
    }
    return "";
}

// Two keys keep their historical spelling: they are what the text tables hold.
std::string descriptionKey(VPNProtocolType type) {
    switch (type) {
    case VPNProtocolType::automatic: return "automatic_protocol_description";
    case VPNProtocolType::ikev2: return "ikev2_protocol_description";
    case VPNProtocolType::ovpnUdp: return "ovpn_udp_protocol_description";
    case VPNProtocolType::ovpnTcp: return "ovpn_tcp_protocol_descriptiopn";
    case VPNProtocolType::ferrowave: return "ferrowave_protocol_descriptiopn";
    }
    return "";
}

std::optional<clientapi::ServerProtocol> serverProtocol(VPNProtocolType type) {
    switch (type) {
    case VPNProtocolType::automatic: return std::nullopt;
    case VPNProtocolType::ikev2: return clientapi::ServerProtocol::ikev2;
    case VPNProtocolType::ovpnUdp: return clientapi::ServerProtocol::udp;
    case VPNProtocolType::ovpnTcp: return clientapi::ServerProtocol::tcp;
    case VPNProtocolType::ferrowave: return clientapi::ServerProtocol::ferrowave;
    }
    return std::nullopt;
}

std::optional<std::string> technologyIdentifier(VPNProtocolType type) {
    auto stored = serverProtocol(type);
    if (!stored) return std::nullopt;
    return clientapi::rawValue(*stored);
}

// Undoes serverProtocol for all five choices: ovpnTcp is stored as tcp and comes back as ovpnTcp.
// The reverse does not hold, since proxy reads as Automatic, and Automatic is stored as none.
VPNProtocolType vpnProtocolType(const std::optional<clientapi::ServerProtocol>& stored) {
    if (!stored) return VPNProtocolType::automatic;
    switch (*stored) {
    case clientapi::ServerProtocol::ikev2: return VPNProtocolType::ikev2;
    case clientapi::ServerProtocol::udp: return VPNProtocolType::ovpnUdp;
    case clientapi::ServerProtocol::tcp: return VPNProtocolType::ovpnTcp;
    case clientapi::ServerProtocol::ferrowave: return VPNProtocolType::ferrowave;
    case clientapi::ServerProtocol::proxy:
    case clientapi::ServerProtocol::proxyThreatBlock: return VPNProtocolType::automatic;
    }
    return VPNProtocolType::automatic;
}

} // namespace velmora
