#pragma once

#include "ClientAPISDK/Location.h"

#include <optional>
#include <string>

namespace velmora {

// The member's location: coordinates plus the country they fall in.
class UserLocation : public clientapi::Location {
public:
    UserLocation() = default;
    UserLocation(std::optional<double> latitude, std::optional<double> longitude, std::optional<std::string> country,
                 std::optional<std::string> countryCode)
        : clientapi::Location(latitude, longitude), country(std::move(country)), countryCode(std::move(countryCode)) {}

    std::optional<std::string> country;
    std::optional<std::string> countryCode;

    bool operator==(const UserLocation&) const = default;
};

} // namespace velmora
