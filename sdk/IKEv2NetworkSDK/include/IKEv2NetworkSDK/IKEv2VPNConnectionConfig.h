#pragma once

#include "IKEv2NetworkSDK/VPNConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ikev2 {

// The settings of one IKEv2 connection as the application gives them.
class IKEv2VPNConnectionConfig {
public:
    IKEv2VPNConnectionConfig(std::optional<std::string> name, std::optional<std::string> remoteIdentifier,
                             std::string serverIp, std::string username, std::vector<uint8_t> passwordReference,
                             std::optional<std::string> tag)
        : name(std::move(name)),
          remoteIdentifier(std::move(remoteIdentifier)),
          serverIp(std::move(serverIp)),
          username(std::move(username)),
          passwordReference(std::move(passwordReference)),
          tag(std::move(tag)) {}

    std::optional<std::string> name;
    std::optional<std::string> remoteIdentifier;
    std::string serverIp;
    std::string username;
    std::vector<uint8_t> passwordReference;
    std::optional<std::string> tag;

    // The SDK's record: the same fields, and serverIp as serverDomain too.
    VPNConfig vpnConfig() const {
        return VPNConfig{name, remoteIdentifier, serverIp, serverIp, username, passwordReference, tag};
    }
};

} // namespace ikev2
