#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace clientapi {

// The tunnel technologies. The raw value is the technology identifier the API puts into
// Technology::identifier; it is what gets stored and sent, there is no other JSON form.
enum class ServerProtocol { ikev2, tcp, udp, ferrowave, proxy, proxyThreatBlock };

inline constexpr std::array<ServerProtocol, 6> allServerProtocols{
    ServerProtocol::ikev2, ServerProtocol::tcp, ServerProtocol::udp,
    ServerProtocol::ferrowave, ServerProtocol::proxy, ServerProtocol::proxyThreatBlock};

std::string rawValue(ServerProtocol protocol);
// The case whose raw value equals the text exactly (case-sensitive).
std::optional<ServerProtocol> serverProtocolFromRawValue(std::string_view raw);
// True for the four tunnel protocols, false for the two proxies.
bool isVPNProtocol(ServerProtocol protocol);

} // namespace clientapi
