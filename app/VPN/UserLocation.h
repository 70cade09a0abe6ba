#pragma once

#include <optional>
#include <string>

namespace velmora {

// The member's location: coordinates plus the country they fall in.
class UserLocation {
public:
    UserLocation() = default;
    UserLocation(std::optional<double> latitude, std::optional<double> longitude, std::optional<std::string> country,
                 std::optional<std::string> countryCode)
        : latitude(latitude), longitude(longitude), country(std::move(country)), countryCode(std::move(countryCode)) {}

    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> country;
    std::optional<std::string> countryCode;

    friend bool operator==(const UserLocation&, const UserLocation&) = default;
};

} // namespace velmora
