#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace clientapi {

// What the service knows about the caller's public address.
class IPInsight {
public:
    std::optional<std::string> ip;           // "ip"
    std::optional<std::string> country;      // "country"
    std::optional<std::string> countryCode;  // "country_code"
    std::optional<std::string> city;         // "city"
    std::optional<std::string> isp;          // "isp"
    std::optional<bool> isProtected;         // "protected" (a reserved word in C++)
    std::optional<double> longitude;         // "longitude"
    std::optional<double> latitude;          // "latitude"

    IPInsight(std::optional<std::string> ip = std::nullopt, std::optional<std::string> country = std::nullopt,
              std::optional<std::string> countryCode = std::nullopt, std::optional<std::string> city = std::nullopt,
              std::optional<std::string> isp = std::nullopt, std::optional<bool> isProtected = std::nullopt,
              std::optional<double> longitude = std::nullopt, std::optional<double> latitude = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit IPInsight(const J& object) : IPInsight(DecodeTag{}, object) {}

    bool operator==(const IPInsight&) const = default;

private:
    IPInsight(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
