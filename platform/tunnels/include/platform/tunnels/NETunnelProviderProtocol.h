#pragma once

#include "platform/tunnels/NEVPNProtocol.h"

#include <map>
#include <variant>

namespace platform {

// A value of a provider configuration dictionary: text, bytes, a list of texts, a flag or a number.
using NEProviderData = std::vector<uint8_t>;
using NEProviderValue = std::variant<std::string, NEProviderData, std::vector<std::string>, bool, int64_t>;
using NEProviderConfiguration = std::map<std::string, NEProviderValue>;

// The protocol of a profile run by a packet-tunnel provider program: which program
// (its bundle identifier) and the dictionary it reads.
class NETunnelProviderProtocol final : public NEVPNProtocol {
public:
    NETunnelProviderProtocol() = default;
    Kind kind() const override { return Kind::tunnelProvider; }
    std::shared_ptr<NEVPNProtocol> clone() const override { return std::make_shared<NETunnelProviderProtocol>(*this); }

    std::optional<std::string> providerBundleIdentifier;
    std::optional<NEProviderConfiguration> providerConfiguration;

    nlohmann::json toJSON() const override;
    static std::shared_ptr<NETunnelProviderProtocol> fromJSONObject(const nlohmann::json& json);

    // The dictionary as tagged JSON ({"type": "data", "value": Base64} and so on), as the
    // profile file and the provider channel carry it.
    static nlohmann::json encodeConfiguration(const NEProviderConfiguration& configuration);
    static NEProviderConfiguration decodeConfiguration(const nlohmann::json& json);
};

} // namespace platform
