#pragma once

#include "ClientAPISDK/ServerProtocol.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The member's protocol choices: Automatic or one of the four tunnel protocols. The raw
// values are a stored format (the legacy "vpnProtocol" user default holds one).
enum class VPNProtocolType { automatic, ikev2, ovpnUdp, ovpnTcp, ferrowave };

inline constexpr std::array<VPNProtocolType, 5> allVPNProtocolTypes{
    VPNProtocolType::automatic, VPNProtocolType::ikev2, VPNProtocolType::ovpnUdp, VPNProtocolType::ovpnTcp,
    VPNProtocolType::ferrowave};

std::string rawValue(VPNProtocolType type);
// Exact, case-sensitive match of a raw value.
std::optional<VPNProtocolType> vpnProtocolTypeFromRawValue(std::string_view raw);
std::string titleKey(VPNProtocolType type);
std::string descriptionKey(VPNProtocolType type);
// The technology identifier it stands for; none for Automatic.
std::optional<std::string> technologyIdentifier(VPNProtocolType type);
// The preferred protocol stored for it; none for Automatic.
std::optional<clientapi::ServerProtocol> serverProtocol(VPNProtocolType type);
// A stored preferred protocol read back as a choice: the two proxies and none read as Automatic.
VPNProtocolType vpnProtocolType(const std::optional<clientapi::ServerProtocol>& stored);

} // namespace velmora
