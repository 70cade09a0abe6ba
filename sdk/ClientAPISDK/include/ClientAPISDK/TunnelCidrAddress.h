#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clientapi {

// An IPv4 address as the API sends it: four integer members, first octet in byte1.
// Values are kept as received, without a range check.
class TunnelCidrAddress {
public:
    std::optional<std::int64_t> byte1;   // "byte_1"
    std::optional<std::int64_t> byte2;   // "byte_2"
    std::optional<std::int64_t> byte3;   // "byte_3"
    std::optional<std::int64_t> byte4;   // "byte_4"

    TunnelCidrAddress(std::optional<std::int64_t> byte1 = std::nullopt, std::optional<std::int64_t> byte2 = std::nullopt,
                      std::optional<std::int64_t> byte3 = std::nullopt, std::optional<std::int64_t> byte4 = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit TunnelCidrAddress(const J& object) : TunnelCidrAddress(DecodeTag{}, object) {}

    // Dotted decimal; an absent byte is written as 0.
    std::string addressString() const;

    bool operator==(const TunnelCidrAddress&) const = default;

private:
    TunnelCidrAddress(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
