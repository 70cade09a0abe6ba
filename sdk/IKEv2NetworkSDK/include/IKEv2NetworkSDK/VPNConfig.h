#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ikev2 {

// The IKEv2 SDK's tunnel record. The password itself never passes through the SDK: only a
// persistent reference to its keychain item.
struct VPNConfig {
    std::optional<std::string> name;
    std::optional<std::string> remoteIdentifier;
    std::string serverDomain;  // always serverIp
    std::string serverIp;
    std::string username;
    std::vector<uint8_t> passwordReference;
    std::optional<std::string> tag;

    bool operator==(const VPNConfig&) const = default;
};

} // namespace ikev2
