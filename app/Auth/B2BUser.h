/*
 * Plain value type for a member's profile, with no behaviour beyond construction and comparison.
 */
#pragma once

#include "VPN/UserLocation.h"

#include <optional>
#include <string>

namespace velmora {

// The signed-in member of the organization.
class B2BUser {
public:
    B2BUser() = default;
    // Parameters and members share their names: inside the parentheses of the initializer list the
    // name means the parameter, which is moved from.
    B2BUser(std::string identifier, std::optional<std::string> name, std::optional<std::string> email,
            std::optional<UserLocation> location, std::optional<std::string> countryCode, bool showTermsOfService)
        : identifier(std::move(identifier)),
          name(std::move(name)),
          email(std::move(email)),
          location(std::move(location)),
          countryCode(std::move(countryCode)),
          showTermsOfService(showTermsOfService) {}

    std::string identifier;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<UserLocation> location;
    std::optional<std::string> countryCode;
    bool showTermsOfService = false;

    // Compares field by field, so a difference in location alone makes two users unequal, and a
    // newly added field is included automatically.
    friend bool operator==(const B2BUser&, const B2BUser&) = default;
};

} // namespace velmora
