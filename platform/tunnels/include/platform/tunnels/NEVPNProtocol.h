#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// The protocol part of a VPN profile. Concrete kinds: NEVPNProtocolIKEv2 (the built-in
// IKEv2 client) and NETunnelProviderProtocol (a packet-tunnel provider program).
class NEVPNProtocol {
public:
    enum class Kind { ikev2, tunnelProvider };

    virtual ~NEVPNProtocol() = default;
    virtual Kind kind() const = 0;
    virtual std::shared_ptr<NEVPNProtocol> clone() const = 0;

    std::optional<std::string> serverAddress;
    std::optional<std::string> username;
    // A persistent reference to the keychain item holding the password; never the password.
    std::optional<std::vector<uint8_t>> passwordReference;
    bool includeAllNetworks = false;
    bool excludeLocalNetworks = false;
    bool disconnectOnSleep = false;

    virtual nlohmann::json toJSON() const;
    // Throws nlohmann::json::exception on malformed input.
    static std::shared_ptr<NEVPNProtocol> fromJSON(const nlohmann::json& json);

protected:
    NEVPNProtocol() = default;
    NEVPNProtocol(const NEVPNProtocol&) = default;
    NEVPNProtocol& operator=(const NEVPNProtocol&) = default;
    void readCommon(const nlohmann::json& json);
};

using NEVPNProtocolPtr = std::shared_ptr<NEVPNProtocol>;

} // namespace platform
