#pragma once

#include "ClientAPISDK/Location.h"
#include "ClientAPISDK/TunnelCidr.h"

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clientapi {

// One server of a technology.
class TechnologyIp {
public:
    using LocationType = Location;

    std::optional<std::int64_t> id;                        // "id": identifies the server
    std::optional<std::string> address;                    // "address": the server's IP address
    std::optional<std::int64_t> version;                   // "version"
    std::optional<Location> location;                      // "location"
    std::optional<std::string> serverKey;                  // "server_key": Ferrowave public key
    std::optional<std::string> serverLocalIp;              // "ferrowave_local_ip"
    std::optional<std::string> hostname;                   // "hostname"
    std::optional<std::vector<TunnelCidr>> tunnelCidrs;    // "technology_tunnel_cidrs"

    TechnologyIp(std::optional<std::int64_t> id = std::nullopt, std::optional<std::string> address = std::nullopt,
                 std::optional<std::int64_t> version = std::nullopt, std::optional<Location> location = std::nullopt,
                 std::optional<std::string> serverKey = std::nullopt,
                 std::optional<std::string> serverLocalIp = std::nullopt,
                 std::optional<std::string> hostname = std::nullopt,
                 std::optional<std::vector<TunnelCidr>> tunnelCidrs = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit TechnologyIp(const J& object) : TechnologyIp(DecodeTag{}, object) {}

    // A present, non-empty tunnel CIDR list.
    bool hasTunnelCidrs() const { return tunnelCidrs && !tunnelCidrs->empty(); }

    // Field by field; an absent and an empty tunnel CIDR list count as the same.
    bool operator==(const TechnologyIp& other) const;

private:
    TechnologyIp(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
