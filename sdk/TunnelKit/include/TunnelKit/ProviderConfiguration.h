#pragma once

#include "TunnelKit/VPNConfig.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"

#include <memory>
#include <optional>
#include <string>

namespace tunnelkit {

// The tunnel-provider protocol that carries one tunnel to the provider program: a few
// protocol fields and the provider configuration, whose "configFileData" is the tunnel
// document (interface and peer settings, with the client's private key).
class ProviderConfiguration {
public:
    // JSON keys of the tunnel document that the provider reads.
    static constexpr const char* privateKeyMember = "private_key";
    static constexpr const char* publicKeyMember = "public_key";
    static constexpr const char* allowedAddressesMember = "allowed_ips";

    static std::shared_ptr<platform::NETunnelProviderProtocol> build(
        const VPNConfig& config, const std::optional<std::string>& providerBundleIdentifier);
    // The UTF-8 tunnel document (pretty-printed JSON).
    static std::string tunnelDocument(const VPNConfig& config);
    // The provider configuration's "tag" when it is text; absent otherwise.
    static std::optional<std::string> tag(const platform::NETunnelProviderProtocol& protocol);
};

} // namespace tunnelkit
