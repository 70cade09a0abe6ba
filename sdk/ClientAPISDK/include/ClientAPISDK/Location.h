#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace clientapi {

// A server's coordinates. A base class: the application's user location derives from it,
// reads its own members from the same JSON object and lets this constructor read these two.
class Location {
public:
    std::optional<double> latitude;    // "latitude", degrees
    std::optional<double> longitude;   // "longitude", degrees

    Location(std::optional<double> latitude = std::nullopt, std::optional<double> longitude = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit Location(const J& object) : Location(DecodeTag{}, object) {}
    virtual ~Location() = default;
    Location(const Location&) = default;
    Location& operator=(const Location&) = default;
    Location(Location&&) = default;
    Location& operator=(Location&&) = default;

    bool operator==(const Location&) const = default;

protected:
    Location(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
