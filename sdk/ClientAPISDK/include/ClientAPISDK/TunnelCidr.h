#pragma once

#include "ClientAPISDK/TunnelCidrAddress.h"

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clientapi {

// A network that a split-tunnel gateway routes through the tunnel.
class TunnelCidr {
public:
    std::optional<TunnelCidrAddress> address;   // "address"
    std::optional<std::int64_t> maskLength;     // "mask_length", prefix length in bits

    TunnelCidr(std::optional<TunnelCidrAddress> address = std::nullopt,
               std::optional<std::int64_t> maskLength = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit TunnelCidr(const J& object) : TunnelCidr(DecodeTag{}, object) {}

    // "a.b.c.d/n": "<undefined>" for an absent address, 0 for an absent mask length.
    std::string cidrString() const;

    bool operator==(const TunnelCidr&) const = default;

private:
    TunnelCidr(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
